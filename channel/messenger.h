// Named method channels inside one process: the host registers a handler for a
// channel name, the app library calls methods on it and awaits the answer.
// Every call and every answer is encoded to bytes and decoded on the other
// side (channel/codec.h), and every delivery is queued on the event loop: a
// handler never runs inside the call that sent to it, and an answer never
// reaches the caller inside the handler that gave it.
//
// Threads: a Messenger and everything it delivers live on the thread of the
// QCoreApplication, which must exist before the first send.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "channel/channel_value.h"
#include "channel/codec.h"
#include "channel/errors.h"

namespace vok::channel {

class Messenger;

// The handler's side of one message: the way to send its answer back. Copies
// share the answer. Exactly one answer goes back: when the last copy goes away
// unanswered, "no answer" is sent on its behalf.
class BinaryReply {
public:
    // Queues the answer for the sender (std::nullopt: no answer). A second
    // answer for the same message is a programming error and aborts.
    void send(std::optional<QByteArray> reply) const;
    [[nodiscard]] bool sent() const;

private:
    friend class Messenger;
    struct State;
    explicit BinaryReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// What co_await on Messenger::send gives: the answer bytes, or std::nullopt
// when nobody answered.
class PendingReply {
public:
    struct State {
        std::optional<std::optional<QByteArray>> reply;
        std::coroutine_handle<> waiter;
    };
    explicit PendingReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    PendingReply(PendingReply&& other) noexcept = default;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    PendingReply& operator=(PendingReply&&) = delete;
    // A coroutine frame destroyed while waiting must not be resumed later.
    ~PendingReply() {
        if (m_state) m_state->waiter = {};
    }

    [[nodiscard]] bool await_ready() const noexcept { return m_state->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
    [[nodiscard]] std::optional<QByteArray> await_resume() { return std::move(*m_state->reply); }

private:
    std::shared_ptr<State> m_state;
};

// The handler's side of one method call. Copies share the answer; exactly one
// of success, error and notImplemented may be called, once (a second answer
// aborts). A result dropped unanswered reaches the caller as
// MissingPluginError.
class MethodResult {
public:
    // The caller's task returns the value. A value the codec refuses (nested
    // too deep, too large) is answered instead as the error
    // "error" / "Method result could not be encoded".
    void success(ChannelValue result) const;
    // The caller's task throws PlatformError(code, message, details).
    void error(QString code, QString message, ChannelValue details = {}) const;
    // The caller's task throws NotImplementedError.
    void notImplemented() const;
    [[nodiscard]] bool answered() const { return m_reply.sent(); }

private:
    friend class Messenger;
    explicit MethodResult(BinaryReply reply) : m_reply(std::move(reply)) {}
    BinaryReply m_reply;
};

// A handler that throws before answering is answered for: the error
// HANDLER_FAILED_CODE / HANDLER_FAILED_MESSAGE with null details (the
// exception's own text never crosses the channel).
inline constexpr const char* HANDLER_FAILED_CODE = "error";
inline constexpr const char* HANDLER_FAILED_MESSAGE = "Method call handler failed";

using MessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;
using ReplyCallback = std::function<void(std::optional<QByteArray> reply)>;
using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;

class Messenger {
public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Installs the handler for messages on the channel, replacing any earlier
    // one; an empty handler removes it. Messages already queued go to whatever
    // handler is installed when they are delivered.
    void setMessageHandler(const QString& channel, MessageHandler handler);
    [[nodiscard]] bool hasHandler(const QString& channel) const;

    // Queues the message for the channel's handler; onReply runs later on the
    // event loop with the answer, or with std::nullopt when there is no
    // handler or the handler answered nothing. If the messenger is destroyed
    // before delivering, onReply still runs, with std::nullopt.
    void send(const QString& channel, QByteArray message, ReplyCallback onReply);
    // The same, for co_await.
    [[nodiscard]] PendingReply send(const QString& channel, QByteArray message);

    // Installs a method-call handler: messages on the channel are decoded as
    // method calls and the handler's answer is encoded as a reply envelope. A
    // message that is not a valid method call gets no answer. An empty handler
    // removes it.
    void setMethodCallHandler(const QString& channel, MethodCallHandler handler);

    // Calls the method on the channel. The task returns the handler's success
    // value; it throws PlatformError for an error answer, NotImplementedError
    // for a not-implemented answer, MissingPluginError when nobody answered,
    // and ChannelCodecError when the arguments cannot be encoded or the answer
    // cannot be decoded. The call is sent before this returns; the task
    // finishes on a later turn of the event loop.
    [[nodiscard]] QCoro::Task<ChannelValue> invokeMethod(QString channel, QString method, ChannelValue arguments = {});

private:
    struct Delivery {
        QString channel;
        QByteArray message;
        BinaryReply reply;
    };
    void deliverNext();

    // Messages wait here, in order, for their turn of the event loop. Our own
    // queue rather than the captures of the queued calls, so that destroying
    // the messenger answers every waiting message with "no answer" at a point
    // we control.
    std::deque<Delivery> m_queue;
    // Context of the queued calls: Qt drops them when the messenger goes away.
    std::unique_ptr<QObject> m_context;
    QHash<QString, MessageHandler> m_handlers;
};

// One named channel on a messenger: the app library's handle for calling it
// and the host's for answering it. Cheap to copy; the messenger must outlive
// it (tasks already started do not need either).
class MethodChannel {
public:
    MethodChannel(Messenger& messenger, QString name) : m_messenger(&messenger), m_name(std::move(name)) {}
    [[nodiscard]] const QString& name() const noexcept { return m_name; }
    [[nodiscard]] Messenger& messenger() const noexcept { return *m_messenger; }

    // Messenger::invokeMethod on this channel (same results and failures).
    [[nodiscard]] QCoro::Task<ChannelValue> invokeMethod(QString method, ChannelValue arguments = {}) const {
        return m_messenger->invokeMethod(m_name, std::move(method), std::move(arguments));
    }
    // Messenger::setMethodCallHandler on this channel.
    void setMethodCallHandler(MethodCallHandler handler) const {
        m_messenger->setMethodCallHandler(m_name, std::move(handler));
    }

private:
    Messenger* m_messenger;
    QString m_name;
};

}  // namespace vok::channel
