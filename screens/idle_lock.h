// IdleLock: locks a signer left unattended. It watches the keyboard and
// pointer input that reaches any of the application's windows (its own file
// dialogs and questions included, through one application-wide event filter)
// and announces `idle` once IDLE_LOCK_MS pass without any. The next input
// starts the wait again.
//
// Time is read from a clock rather than counted by a timer, so a suspended
// computer that wakes after the limit locks at the first check. The clock and
// the interval between checks can be replaced, so tests move time by hand.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

#include "screens/clock.h"

namespace vok::screens {

// Five minutes without keyboard or pointer input.
inline constexpr std::int64_t IDLE_LOCK_MS = 5 * 60 * 1000;
// How often the clock is read: the lock comes at most this late.
inline constexpr int IDLE_CHECK_MS = 1000;

// Milliseconds of a clock that never jumps with the wall clock.
[[nodiscard]] Clock steadyClock();

class IdleLock : public QObject {
    Q_OBJECT
public:
    struct Timing {
        Clock clock;  // by default steadyClock()
        int checkEveryMs = IDLE_CHECK_MS;
    };

    explicit IdleLock(QObject* parent = nullptr) : IdleLock(Timing{}, parent) {}
    IdleLock(Timing timing, QObject* parent = nullptr);
    ~IdleLock() override;
    IdleLock(const IdleLock&) = delete;
    IdleLock& operator=(const IdleLock&) = delete;

    // Replaces the clock and the interval, and starts the wait again from the
    // new clock's present.
    void setTiming(Timing timing);

signals:
    void idle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    Timing m_timing;
    QTimer m_checks;
    std::int64_t m_lastInputMs = 0;
    bool m_announced = false;
};

}  // namespace vok::screens
