// Helpers for tests of code that runs on the Qt event loop: the one
// QCoreApplication of the test process, a wait for a task that returns its
// value or rethrows its exception (QCoro 0.8's waitFor never returns from a
// task that throws), and readable gtest output for channel values and texts.
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <exception>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "channel/channel_value.h"

namespace vok::testing {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "vok_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

template <typename T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

template <typename T>
struct Settled {
    std::optional<TaskValue<T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Settled<T>* out, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value.emplace();
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

}  // namespace detail

// Runs the event loop until the task has finished; returns its value or
// rethrows what it threw. A task still running after timeoutMs aborts the
// test process (it would otherwise hang the whole run).
template <typename T>
TaskValue<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 10'000) {
    (void)app();
    QEventLoop loop;
    detail::Settled<T> settled;
    QCoro::Task<void> runner = detail::settle(std::move(task), &settled, &loop);
    if (!settled.done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!settled.done) qFatal("A task did not finish within %d ms", timeoutMs);
    if (settled.error) std::rethrow_exception(settled.error);
    return std::move(*settled.value);
}

}  // namespace vok::testing

namespace vok::channel {
inline void PrintTo(const ChannelValue& value, std::ostream* os) {
    *os << describe(value);
}
}  // namespace vok::channel

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
