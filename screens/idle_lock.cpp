#include "screens/idle_lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>

namespace vok::screens {

namespace {

// Input from the user: what the window system delivers (spontaneous), never
// an event the application sends itself, such as the moves Qt makes up when
// a widget appears under a resting pointer. An input method's text counts
// however it arrives: an input method sends it to the window itself.
bool isUserInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::InputMethod:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return event.spontaneous();
        default:
            return false;
    }
}

}  // namespace

Clock steadyClock() {
    return [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

IdleLock::IdleLock(Timing timing, QObject* parent) : QObject(parent) {
    connect(&m_checks, &QTimer::timeout, this, [this] { check(); });
    setTiming(std::move(timing));
    // Every window of the application, its dialogs included.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

IdleLock::~IdleLock() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void IdleLock::setTiming(Timing timing) {
    m_timing = std::move(timing);
    if (!m_timing.clock) m_timing.clock = steadyClock();
    m_lastInputMs = m_timing.clock();
    m_announced = false;
    m_checks.start(m_timing.checkEveryMs);
}

bool IdleLock::eventFilter(QObject* watched, QEvent* event) {
    if (event != nullptr && isUserInput(*event)) {
        m_lastInputMs = m_timing.clock();
        m_announced = false;
    }
    return QObject::eventFilter(watched, event);
}

void IdleLock::check() {
    if (m_announced || m_timing.clock() - m_lastInputMs < IDLE_LOCK_MS) return;
    // Once per stretch without input: the next input starts a new wait.
    m_announced = true;
    emit idle();
}

}  // namespace vok::screens
