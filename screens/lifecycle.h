// Lifecycle: the application state as the screens see it. The host feeds it
// from QGuiApplication::applicationStateChanged; tests feed it directly,
// because offscreen the application never changes state by itself.
#pragma once

#include <QObject>
#include <Qt>

namespace vok::screens {

class Lifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] Qt::ApplicationState state() const noexcept { return m_state; }

public slots:
    // Records the new state and announces it, every time it is fed.
    void feed(Qt::ApplicationState state) {
        m_state = state;
        emit changed(state);
    }

signals:
    void changed(Qt::ApplicationState state);

private:
    Qt::ApplicationState m_state = Qt::ApplicationInactive;
};

}  // namespace vok::screens
