/*
 * Carries method calls to handlers and their answers back as encoded bytes. A call is encoded in
 * invokeOn and queued by send; on a later event-loop turn deliverNext hands the bytes to the
 * channel's handler, and the answer travels through BinaryReply::send and post, on a further turn,
 * to the waiting coroutine. Copies of a BinaryReply share one State, whose sent flag permits a
 * single answer and whose destructor supplies a missing one.
 */
#include "channel/messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace vok::channel {
namespace {

// Answers go through the application object rather than the messenger, so an
// answer reaches its caller even when the messenger is already gone.
void post(ReplyCallback onReply, std::optional<QByteArray> reply) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) qFatal("Method channels need a QCoreApplication");
    QMetaObject::invokeMethod(
        app, [onReply = std::move(onReply), reply = std::move(reply)]() mutable { onReply(std::move(reply)); },
        Qt::QueuedConnection);
}

// Parameters are taken by value so that they live in the coroutine frame: channel and method are
// needed after the suspension to build the exceptions. A codec failure before or after the wait is
// thrown inside the coroutine, so it reaches whoever awaits the task.
QCoro::Task<ChannelValue> invokeOn(Messenger* messenger, QString channel, QString method, ChannelValue arguments) {
    QByteArray message = encodeMethodCall(MethodCall{method, std::move(arguments)});
    // The messenger is used only up to here: the call is on its way before the
    // first suspension, so the task does not need the messenger afterwards.
    PendingReply pending = messenger->send(channel, std::move(message));
    std::optional<QByteArray> reply = co_await std::move(pending);
    // Empty means nobody answered. A handler that succeeds with null still sends two bytes, the
    // success tag 0x00 and the null tag 0x00.
    if (!reply) throw MissingPluginError(channel, method);
    MethodReply answer = decodeReply(*reply);
    if (auto* success = std::get_if<ReplySuccess>(&answer)) co_return std::move(success->result);
    if (auto* error = std::get_if<ReplyError>(&answer)) {
        throw PlatformError(std::move(error->code), std::move(error->message), std::move(error->details));
    }
    throw NotImplementedError(channel, method);
}

}  // namespace

// The base is initialized before the members, so what() gets its text before m_message takes the
// string over.
PlatformError::PlatformError(QString code, QString message, ChannelValue details)
    : ChannelError(message.toStdString()),
      m_code(std::move(code)),
      m_message(std::move(message)),
      m_details(std::move(details)) {}

MissingPluginError::MissingPluginError(QString channel, QString method)
    : MissingPluginError(std::move(channel), std::move(method), MESSAGE) {}

MissingPluginError::MissingPluginError(QString channel, QString method, const char* message)
    : ChannelError(message), m_channel(std::move(channel)), m_method(std::move(method)) {}

// MESSAGE is this class's own constant, which hides the base's; the protected three-argument
// constructor carries it to what().
NotImplementedError::NotImplementedError(QString channel, QString method)
    : MissingPluginError(std::move(channel), std::move(method), MESSAGE) {}

struct BinaryReply::State {
    explicit State(ReplyCallback callback) : onReply(std::move(callback)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Every message is answered exactly once, if only with "no answer".
    ~State() {
        if (!sent) post(std::move(onReply), std::nullopt);
    }
    ReplyCallback onReply;
    bool sent = false;
};

void BinaryReply::send(std::optional<QByteArray> reply) const {
    if (m_state->sent) qFatal("A channel message was answered twice");
    m_state->sent = true;
    post(m_state->onReply, std::move(reply));
}

bool BinaryReply::sent() const {
    return m_state->sent;
}

void MethodResult::success(ChannelValue result) const {
    if (answered()) qFatal("A method call was answered twice");
    QByteArray bytes;
    try {
        bytes = encodeReply(ReplySuccess{std::move(result)});
    } catch (const ChannelCodecError&) {
        // The substitute holds only short fixed texts and null details, so it stays within the
        // codec's limits. A result of 65 nested lists, one more than MAX_CHANNEL_DEPTH, reaches
        // the caller as this error.
        bytes =
            encodeReply(ReplyError{QStringLiteral("error"), QStringLiteral("Method result could not be encoded"), {}});
    }
    m_reply.send(std::move(bytes));
}

void MethodResult::error(QString code, QString message, ChannelValue details) const {
    if (answered()) qFatal("A method call was answered twice");
    QByteArray bytes;
    try {
        bytes = encodeReply(ReplyError{std::move(code), std::move(message), std::move(details)});
    } catch (const ChannelCodecError&) {
        bytes =
            encodeReply(ReplyError{QStringLiteral("error"), QStringLiteral("Method result could not be encoded"), {}});
    }
    m_reply.send(std::move(bytes));
}

void MethodResult::notImplemented() const {
    if (answered()) qFatal("A method call was answered twice");
    m_reply.send(encodeReply(ReplyNotImplemented{}));
}

Messenger::Messenger() : m_context(std::make_unique<QObject>()) {}

Messenger::~Messenger() {
    // Drop the queued turns first, then answer what was waiting for them.
    m_context.reset();
    // Where an entry holds the last reply handle, destroying it makes ~State post std::nullopt.
    m_queue.clear();
}

void Messenger::setMessageHandler(const QString& channel, MessageHandler handler) {
    if (handler) {
        m_handlers.insert(channel, std::move(handler));
    } else {
        m_handlers.remove(channel);
    }
}

bool Messenger::hasHandler(const QString& channel) const {
    return m_handlers.contains(channel);
}

void Messenger::send(const QString& channel, QByteArray message, ReplyCallback onReply) {
    // Each send adds one entry and one queued call, and each call takes one entry from the front,
    // so messages are delivered in the order sent.
    m_queue.push_back(
        {channel, std::move(message), BinaryReply(std::make_shared<BinaryReply::State>(std::move(onReply)))});
    QMetaObject::invokeMethod(
        m_context.get(), [this] { deliverNext(); }, Qt::QueuedConnection);
}

PendingReply Messenger::send(const QString& channel, QByteArray message) {
    auto state = std::make_shared<PendingReply::State>();
    send(channel, std::move(message), [state](std::optional<QByteArray> reply) {
        state->reply = std::move(reply);
        // The reply is stored first because the resumed coroutine reads it at once. The handle is
        // empty when nobody has awaited yet, and await_ready then finds the reply, or when the
        // PendingReply is gone.
        if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
    });
    return PendingReply(state);
}

void Messenger::deliverNext() {
    if (m_queue.empty()) return;
    // Taken off the queue before the handler runs, so a handler that spins a nested event loop
    // gets the next message there, not this one again.
    const Delivery delivery = std::move(m_queue.front());
    m_queue.pop_front();
    const auto found = m_handlers.constFind(delivery.channel);
    if (found == m_handlers.constEnd()) {
        delivery.reply.send(std::nullopt);
        return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    const MessageHandler handler = found.value();
    try {
        handler(delivery.message, delivery.reply);
    } catch (...) {
        // Nothing may escape into the event loop; an unanswered message gets
        // "no answer" when its last reply handle goes.
    }
}

void Messenger::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
    if (!handler) {
        setMessageHandler(channel, {});
        return;
    }
    setMessageHandler(channel, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
        std::optional<MethodCall> call;
        try {
            call = decodeMethodCall(message);
        } catch (const ChannelCodecError&) {
            return;  // unreadable: no answer
        }
        // This handle stays here while the handler works on a copy, so the catch can tell whether
        // an answer was given. If a handler stores its copy and then throws unanswered, the error
        // below is the one answer, and answering through the stored copy later aborts.
        const MethodResult result(std::move(reply));
        try {
            handler(*call, result);
        } catch (...) {
            if (!result.answered()) result.error(HANDLER_FAILED_CODE, HANDLER_FAILED_MESSAGE);
        }
    });
}

QCoro::Task<ChannelValue> Messenger::invokeMethod(QString channel, QString method, ChannelValue arguments) {
    return invokeOn(this, std::move(channel), std::move(method), std::move(arguments));
}

}  // namespace vok::channel
