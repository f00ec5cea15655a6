// How a cold-start probe ends, named by its one argument (taken out of the
// arguments before Qt sees them):
//   "frame"   at the window's first expose: start to the first frame;
//   "input"   a key press posted at the first expose, once it has been
//             handled: start to the first answered input, so whatever was
//             queued to run just after the first frame counts here;
//   "ready"   at the first expose or later, once a watched widget has been
//             shown (the signer's identity line, shown when identity storage
//             is open).
// A probe that has not ended after PROBE_TIMEOUT_MS exits with 2, so a broken
// probe fails its benchmark instead of hanging it.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <optional>

enum class ProbeEnd { Frame, Input, Ready };

inline constexpr int PROBE_TIMEOUT_MS = 20000;
// The exit status of a probe whose end never came.
inline constexpr int PROBE_TIMED_OUT = 2;

// The probe's end from argv[1] ("frame" when absent), removed from argc/argv;
// none for any other word.
inline std::optional<ProbeEnd> takeProbeEnd(int& argc, char** argv) {
    if (argc < 2) return ProbeEnd::Frame;
    const char* word = argv[1];
    std::optional<ProbeEnd> end;
    if (std::strcmp(word, "frame") == 0) end = ProbeEnd::Frame;
    if (std::strcmp(word, "input") == 0) end = ProbeEnd::Input;
    if (std::strcmp(word, "ready") == 0) end = ProbeEnd::Ready;
    for (int i = 1; i < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    return end;
}

class ProbeWatch : public QObject {
public:
    explicit ProbeWatch(ProbeEnd end) : m_end(end) {}

    // Call before the window is shown; the application must exist.
    void watchWindow(QWindow* window) {
        m_window = window;
        window->installEventFilter(this);
        QTimer::singleShot(PROBE_TIMEOUT_MS, this, [] { QCoreApplication::exit(PROBE_TIMED_OUT); });
    }
    // The widget whose first showing means ready (ProbeEnd::Ready).
    void watchReadyWidget(QObject* widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed() && !m_exposed) {
            m_exposed = true;
            if (m_end == ProbeEnd::Frame || (m_end == ProbeEnd::Ready && m_ready)) QCoreApplication::exit(0);
            if (m_end == ProbeEnd::Input) {
                // Posted events run in order: the marker after the key arrives
                // once the key's handler has returned.
                QCoreApplication::postEvent(m_window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
        } else if (watched != m_window && event->type() == QEvent::Show && !m_ready) {
            m_ready = true;
            if (m_end == ProbeEnd::Ready && m_exposed) QCoreApplication::exit(0);
        }
        return false;
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            QCoreApplication::exit(0);
            return true;
        }
        return QObject::event(event);
    }

private:
    ProbeEnd m_end;
    QWindow* m_window = nullptr;
    bool m_exposed = false;
    bool m_ready = false;
};
