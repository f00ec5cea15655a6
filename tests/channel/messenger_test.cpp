// Named channels: calls reach the handler through the codec on a later turn of
// the event loop, answers come back the same way, and each kind of answer (or
// its absence) reaches the caller as its documented result or failure.
#include "channel/messenger.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <memory>
#include <vector>

#include "channel/event_loop.h"

namespace vok::channel {
namespace {

using testing::awaitTask;

const QString CHANNEL = QStringLiteral("test/channel");

// GoogleTest builds a new fixture for each test, so a handler or a logged call from one test
// cannot reach the next.
class MessengerTest : public ::testing::Test {
protected:
    // The members are built before this body runs. The tests post events and one starts a timer,
    // which in Qt need an application object. Inside vok::channel the plain name testing is this
    // project's own namespace, which is why GoogleTest's is written with a leading ::.
    MessengerTest() { (void)testing::app(); }

    // Installs a handler that records every call and answers with answer().
    void answerWith(std::function<void(const MethodCall&, const MethodResult&)> answer) {
        // The handler copies answer but reaches calls through this, so it must not run once the
        // fixture is gone. Installing it replaces whatever handler the channel had.
        messenger.setMethodCallHandler(CHANNEL, [this, answer](const MethodCall& call, MethodResult result) {
            // Logged before answering, so calls counts deliveries even when the answer itself
            // turns out to be an error.
            calls.push_back(call);
            answer(call, result);
        });
    }

    Messenger messenger;
    std::vector<MethodCall> calls;
};

TEST_F(MessengerTest, TheAnswerArrivesOnALaterTurnOfTheEventLoop) {
    answerWith([](const MethodCall& call, const MethodResult& result) { result.success(call.arguments); });
    // Mixes a map, a list, an integer, a fraction and raw bytes. The explicit length 2 matters:
    // read as a C string, the byte array would end at its leading zero byte and be empty.
    const ChannelValue arguments = ChannelMap{{"k", ChannelList{1, 2.5, QByteArray("\x00\xff", 2)}}};

    // A QCoro task starts at once and runs to its first suspension, so the call is already queued
    // when this line returns.
    QCoro::Task<ChannelValue> task = messenger.invokeMethod(CHANNEL, QStringLiteral("echo"), arguments);
    // Neither the handler nor the answer ran inside the call.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(task.isReady());
    // One turn delivers the call; the handler answers inside it, and the
    // answer travels as an event of its own.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    // Fatal on purpose, because the checks below index calls[0].
    ASSERT_EQ(calls.size(), 1u);

    EXPECT_EQ(awaitTask(std::move(task)), arguments);
    EXPECT_EQ(calls[0].method, QStringLiteral("echo"));
    EXPECT_EQ(calls[0].arguments, arguments);
}

// The handler answers with the method's own name and the tasks are awaited as c, a, b, so an
// answer handed to the wrong caller would show up as a wrong name.
TEST_F(MessengerTest, CallsReachTheHandlerInTheOrderSent) {
    answerWith([](const MethodCall& call, const MethodResult& result) { result.success(call.method); });
    QCoro::Task<ChannelValue> first = messenger.invokeMethod(CHANNEL, QStringLiteral("a"));
    QCoro::Task<ChannelValue> second = messenger.invokeMethod(CHANNEL, QStringLiteral("b"));
    QCoro::Task<ChannelValue> third = messenger.invokeMethod(CHANNEL, QStringLiteral("c"));
    EXPECT_EQ(awaitTask(std::move(third)), ChannelValue("c"));
    EXPECT_EQ(awaitTask(std::move(first)), ChannelValue("a"));
    EXPECT_EQ(awaitTask(std::move(second)), ChannelValue("b"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, QStringLiteral("a"));
    EXPECT_EQ(calls[1].method, QStringLiteral("b"));
    EXPECT_EQ(calls[2].method, QStringLiteral("c"));
}

TEST_F(MessengerTest, EveryCallCrossesTheCodecBothWays) {
    // A lone surrogate, a key that is not a string and a null value are the kinds of content a
    // plain text or JSON encoding would lose or refuse.
    const ChannelValue arguments = ChannelMap{{"record", QString(QChar(char16_t{0xD800}))}, {7, ChannelValue()}};
    QByteArray seen;
    // The raw handler below holds this by reference, so assigning a new value later changes the
    // next reply without installing another handler.
    QByteArray answer = encodeReply(ReplySuccess{ChannelList{true}});
    messenger.setMessageHandler(CHANNEL, [&seen, &answer](const QByteArray& message, BinaryReply reply) {
        seen = message;
        reply.send(answer);
    });
    EXPECT_EQ(awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m"), arguments)),
              ChannelValue(ChannelList{true}));
    // The raw message is exactly the encoded call, with no framing of the messenger's own around
    // it.
    EXPECT_EQ(seen, encodeMethodCall({QStringLiteral("m"), arguments}));

    // An answer that is not a reply envelope fails the call as such.
    answer = QByteArray("\x00\x00\x00", 3);
    try {
        (void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m")));
        ADD_FAILURE() << "no failure";
    } catch (const ChannelCodecError& failure) {
        // The decoding error leaves the awaited task as it is, not wrapped in a PlatformError. The
        // reason given is that bytes were left over after decoding.
        EXPECT_EQ(failure.reason(), ChannelCodecError::Reason::TrailingData);
    }
}

TEST_F(MessengerTest, AnErrorAnswerRaisesPlatformErrorWithItsFields) {
    const ChannelValue details = ChannelMap{{"status", -25308}};
    answerWith([details](const MethodCall&, const MethodResult& result) {
        result.error(QStringLiteral("keychain_-25308"), QStringLiteral("Keychain unavailable"), details);
    });
    // Caught by hand instead of with EXPECT_THROW because the fields of the exception are
    // compared.
    try {
        (void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("read")));
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("keychain_-25308"));
        EXPECT_EQ(failure.message(), QStringLiteral("Keychain unavailable"));
        // what() carries the message alone; the code and details must be read through their own
        // accessors.
        EXPECT_STREQ(failure.what(), "Keychain unavailable");
        EXPECT_EQ(failure.details(), details);
    }
}

// Each way a call can go unanswered or be declined, and the failure the
// caller sees: not-implemented is a missing plug-in of its own subtype.
TEST_F(MessengerTest, MissingAnswersRaiseMissingPluginError) {
    // Each value stands for one exception type below: NotImplementedError, MissingPluginError or
    // PlatformError, in that order.
    enum class Expect { NotImplemented, NoAnswer, HandlerFailed };
    const struct {
        const char* name;
        std::function<void(Messenger&)> setUp;
        Expect expect;
    } rows[] = {
        {"handler answers not implemented",
         [](Messenger& m) {
             m.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult r) { r.notImplemented(); });
         },
         Expect::NotImplemented},
        {"no handler on the channel", [](Messenger&) {}, Expect::NoAnswer},
        {"handler removed",
         [](Messenger& m) {
             // This handler would answer 1, so a removal that had no effect would end in the "no
             // failure" branch.
             m.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult r) { r.success(1); });
             // An empty function takes the handler off the channel.
             m.setMethodCallHandler(CHANNEL, {});
         },
         Expect::NoAnswer},
        {"handler drops its result unanswered",
         [](Messenger& m) { m.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult) {}); },
         Expect::NoAnswer},
        {"raw handler never replies",
         [](Messenger& m) { m.setMessageHandler(CHANNEL, [](const QByteArray&, BinaryReply) {}); }, Expect::NoAnswer},
        {"handler throws before answering",
         [](Messenger& m) {
             // The thrown text must not reach the caller. The PlatformError branch therefore
             // expects the fixed code and message and null details.
             m.setMethodCallHandler(CHANNEL,
                                    [](const MethodCall&, MethodResult) { throw std::runtime_error("secret detail"); });
         },
         Expect::HandlerFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A messenger per row keeps the handler of an earlier row from answering a row that sets
        // none.
        Messenger local;
        row.setUp(local);
        // The order of the catch clauses matters: NotImplementedError derives from
        // MissingPluginError, so behind its base it would be taken for a missing answer and fail
        // the first row.
        try {
            (void)awaitTask(local.invokeMethod(CHANNEL, QStringLiteral("delete")));
            ADD_FAILURE() << "no failure";
        } catch (const NotImplementedError& failure) {
            EXPECT_EQ(row.expect, Expect::NotImplemented);
            EXPECT_EQ(failure.method(), QStringLiteral("delete"));
        } catch (const MissingPluginError& failure) {
            // A handler that lets its result go unanswered looks the same to the caller as a
            // channel without a handler, so the call fails instead of waiting forever.
            EXPECT_EQ(row.expect, Expect::NoAnswer);
            EXPECT_EQ(failure.channel(), CHANNEL);
            EXPECT_STREQ(failure.what(), MissingPluginError::MESSAGE);
        } catch (const PlatformError& failure) {
            EXPECT_EQ(row.expect, Expect::HandlerFailed);
            EXPECT_EQ(failure.code(), QString::fromLatin1(HANDLER_FAILED_CODE));
            EXPECT_EQ(failure.message(), QString::fromLatin1(HANDLER_FAILED_MESSAGE));
            EXPECT_TRUE(failure.details().isNull());
        }
    }
}

TEST_F(MessengerTest, AHandlerMayAnswerLater) {
    // Keeping a copy of the result here is what leaves the call open after the handler returns.
    // Without it the result would be dropped and the call would fail with MissingPluginError.
    std::optional<MethodResult> pending;
    messenger.setMethodCallHandler(CHANNEL, [&pending](const MethodCall&, MethodResult result) { pending = result; });
    // The timer is armed before the call is sent, yet its lambda reads pending without a check. It
    // relies on the queued call being delivered within the 20 ms.
    QTimer::singleShot(20, [&pending] { pending->success(QStringLiteral("late")); });
    EXPECT_EQ(awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m"))), ChannelValue("late"));
}

TEST_F(MessengerTest, ReplacingTheHandlerRedirectsLaterDeliveries) {
    messenger.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult r) { r.success(1); });
    // No turn of the loop runs between this call and the replacement below, so the call is still
    // waiting when the handler changes.
    QCoro::Task<ChannelValue> queued = messenger.invokeMethod(CHANNEL, QStringLiteral("m"));
    // Replaced before the queued call is delivered: the new handler answers it.
    messenger.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult r) { r.success(2); });
    // The answer 2 shows that the handler is looked up at delivery, not when the call is sent.
    EXPECT_EQ(awaitTask(std::move(queued)), ChannelValue(2));
}

TEST_F(MessengerTest, ArgumentsTheCodecRefusesFailTheCallWithoutSendingIt) {
    answerWith([](const MethodCall&, const MethodResult& result) { result.success(true); });
    ChannelValue tooDeep;
    // The bound is inclusive, so the null ends up inside MAX_CHANNEL_DEPTH + 1 lists, one more
    // than the limit: a limit of 2 would give 3 lists.
    for (int i = 0; i <= MAX_CHANNEL_DEPTH; ++i) tooDeep = ChannelList{tooDeep};
    EXPECT_THROW((void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m"), tooDeep)), ChannelCodecError);
    // A later call is answered, and it is the only one the handler saw.
    EXPECT_EQ(awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m"))), ChannelValue(true));
    // A refused call that had still been queued would have been delivered ahead of the second one
    // and made this 2.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MessengerTest, AResultTheCodecRefusesBecomesAnErrorAnswer) {
    ChannelValue tooDeep;
    for (int i = 0; i <= MAX_CHANNEL_DEPTH; ++i) tooDeep = ChannelList{tooDeep};
    // The value fails to encode on the handler's side, so the caller sees a PlatformError.
    // Arguments that fail to encode raise ChannelCodecError instead, as the test above shows.
    answerWith([tooDeep](const MethodCall&, const MethodResult& result) { result.success(tooDeep); });
    try {
        (void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m")));
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("error"));
        EXPECT_EQ(failure.message(), QStringLiteral("Method result could not be encoded"));
    }
}

TEST_F(MessengerTest, DestroyingTheMessengerAnswersQueuedCallsWithNoAnswer) {
    // Held by pointer so that the test can destroy it while the task lives on.
    auto doomed = std::make_unique<Messenger>();
    int handled = 0;
    doomed->setMethodCallHandler(CHANNEL, [&handled](const MethodCall&, MethodResult r) {
        ++handled;
        r.success(1);
    });
    QCoro::Task<ChannelValue> task = doomed->invokeMethod(CHANNEL, QStringLiteral("m"));
    // The loop has not turned since the call, so the call is still undelivered. Its task must
    // finish with a failure rather than stay suspended.
    doomed.reset();
    EXPECT_THROW((void)awaitTask(std::move(task)), MissingPluginError);
    // The queued call is failed without running the handler, even though one was still installed.
    EXPECT_EQ(handled, 0);
}

TEST_F(MessengerTest, ACallWhoseTaskWasDroppedStillCompletesSafely) {
    int handled = 0;
    answerWith([&handled](const MethodCall& call, const MethodResult& result) {
        ++handled;
        result.success(call.method);
    });
    { QCoro::Task<ChannelValue> dropped = messenger.invokeMethod(CHANNEL, QStringLiteral("dropped")); }
    // Answers come back in order: once this one is in, the dropped call's
    // answer has resumed (and finished) its abandoned coroutine.
    EXPECT_EQ(awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("next"))), ChannelValue("next"));
    // Dropping the task does not withdraw the call: the handler saw both.
    EXPECT_EQ(handled, 2);
}

TEST_F(MessengerTest, ASecondAnswerAborts) {
    // In this style the death test starts the test program again for the child process instead of
    // continuing from a plain fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child alone, so the parent's messenger never gets this handler. The
    // text is matched against what the child writes to its error stream.
    EXPECT_DEATH(
        {
            messenger.setMethodCallHandler(CHANNEL, [](const MethodCall&, MethodResult r) {
                // This first answer is legitimate. The one after it is of another kind, which does
                // not excuse it: one result takes one answer.
                r.success(1);
                r.error(QStringLiteral("late"), QStringLiteral("second answer"));
            });
            (void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("m")));
        },
        "answered twice");
}

}  // namespace
}  // namespace vok::channel
