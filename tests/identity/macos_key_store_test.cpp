// The key store client: requests that break the rules are refused before
// anything is sent, answers are checked before they are believed, host errors
// pass through, and against the real host (over the in-memory and the file
// keychain) the write-once protocol holds end to end.
#include "identity/macos_key_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "core/errors.h"
#include "host/file_keychain.h"
#include "host/identity_channel.h"
#include "host/memory_keychain.h"
#include "host/store_fixtures.h"

namespace vok::identity {
namespace {

using channel::ChannelList;
using channel::ChannelMap;
using channel::ChannelValue;
using testing::awaitTask;
using testing::identityNamespace;
using testing::recordOfBytes;

// The fixture's handlers and the direct host call both use this name. It must be the one the
// client sends on, or the client's requests would never reach a handler registered here.
const QString CHANNEL = QStringLiteral("vokmarket/macos-identity");

// The message of the failure a task ends with, checked to be of type F.
template <typename F, typename T>
std::string failureOf(QCoro::Task<T> task) {
    // Awaiting rethrows the task's failure here. The F handler stands first so that the general
    // one below only sees failures of another type; a type derived from F counts as F too.
    try {
        (void)awaitTask(std::move(task));
    } catch (const F& failure) {
        return failure.what();
    } catch (const std::exception& other) {
        // The prefix keeps a failure of another type from matching an expected message, even if
        // its text is the same, and shows the real text in the test output.
        return std::string("wrong failure: ") + other.what();
    }
    // A fixed text for success lets tests compare one string for both outcomes.
    return "no failure";
}

// The client in front of the real host handler over an in-memory keychain;
// every call that reaches the channel is counted and recorded.
class KeyStoreTest : public ::testing::Test {
protected:
    KeyStoreTest() {
        (void)testing::app();
        // The members already exist when this body runs, so the handler can be built over the
        // store. Tests that need a different host call serveWith or answerWith again.
        serveWith(host::IdentityChannelHandler(store));
    }

    void serveWith(std::function<void(const channel::MethodCall&, const channel::MethodResult&)> handler) {
        messenger.setMethodCallHandler(CHANNEL,
                                       [this, handler](const channel::MethodCall& call, channel::MethodResult result) {
                                           // Recorded before the handler runs, so a call the host
                                           // refuses still counts as sent.
                                           sent.push_back(call);
                                           handler(call, result);
                                       });
    }
    // A host that answers every call with the given value.
    void answerWith(const ChannelValue& answer) {
        // The answer is captured by value because the handler runs on a later turn, when the
        // caller's value may be gone. The method name is ignored, so reads and writes get the same
        // answer.
        serveWith(
            [answer](const channel::MethodCall&, const channel::MethodResult& result) { result.success(answer); });
    }

    // Declaration order matters: the store is built from the keychain and the client from the
    // messenger, so each must come after what it uses. Each test gets a new fixture and so starts
    // with an empty keychain.
    channel::Messenger messenger;
    host::MemoryKeychain keychain;
    host::ImmutableKeychain store{keychain};
    MacOSKeyStore keyStore{messenger};
    std::vector<channel::MethodCall> sent;
    const QString ns = identityNamespace();
};

TEST_F(KeyStoreTest, RequestsCarryExactlyTheProtocolArguments) {
    QCoro::Task<void> writing = keyStore.write(ns, QStringLiteral("record"));
    EXPECT_FALSE(writing.isReady());  // the answer comes on a later turn
    awaitTask(std::move(writing));
    EXPECT_EQ(awaitTask(keyStore.read(ns)), QStringLiteral("record"));

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, QStringLiteral("write"));
    // The whole map is compared, so an extra or missing argument fails as well as a wrong one.
    EXPECT_EQ(sent[0].arguments, ChannelValue(ChannelMap{{"namespace", ns}, {"record", "record"}}));
    EXPECT_EQ(sent[1].method, QStringLiteral("read"));
    EXPECT_EQ(sent[1].arguments, ChannelValue(ChannelMap{{"namespace", ns}}));
}

TEST_F(KeyStoreTest, WriteOnceAgainstTheHost) {
    EXPECT_EQ(awaitTask(keyStore.read(ns)), std::nullopt);
    awaitTask(keyStore.write(ns, QStringLiteral("first")));
    awaitTask(keyStore.write(ns, QStringLiteral("first")));  // the same record again: confirmed

    // Written out instead of using failureOf, which returns only the text, because the error code
    // is checked too.
    try {
        awaitTask(keyStore.write(ns, QStringLiteral("second")));
        ADD_FAILURE() << "a different record was accepted";
    } catch (const channel::PlatformError& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("storage"));
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Keychain unavailable or existing identity differs. Existing records preserved."));
    }
    // The refused write must have left the first record in place.
    EXPECT_EQ(awaitTask(keyStore.read(ns)), QStringLiteral("first"));

    // A record of exactly 8192 UTF-8 bytes goes both ways.
    const QString full = recordOfBytes(8192);
    // The recovery namespace begins with the same 64 characters as ns but is a separate entry, so
    // the record already stored under ns doesn't block this write.
    awaitTask(keyStore.write(testing::recoveryNamespace(), full));
    EXPECT_EQ(awaitTask(keyStore.read(testing::recoveryNamespace())), full);
}

// The client's rule and the host's agree: a namespace the client would send
// is one the host accepts, and every other form is refused on both sides.
TEST_F(KeyStoreTest, NamespacesAreCheckedBeforeSendingAndAgreeWithTheHost) {
    for (const auto& row : testing::namespaceCases()) {
        SCOPED_TRACE(row.name);
        // Cleared for each row so that the count at the end covers this row's three attempts only.
        sent.clear();
        const std::string readFailure = failureOf<core::ArgumentFailure>(keyStore.read(row.ns));
        const std::string writeFailure = failureOf<core::ArgumentFailure>(keyStore.write(row.ns, QStringLiteral("r")));
        // Straight to the host, bypassing the client's check.
        std::string hostCode = "accepted";
        // Only a PlatformError changes hostCode; a failure of another type would leave the loop
        // and fail the test.
        try {
            (void)awaitTask(messenger.invokeMethod(CHANNEL, QStringLiteral("read"), ChannelMap{{"namespace", row.ns}}));
        } catch (const channel::PlatformError& failure) {
            hostCode = failure.code().toStdString();
        }
        if (row.valid) {
            EXPECT_EQ(readFailure, "no failure");
            EXPECT_EQ(writeFailure, "no failure");
            EXPECT_EQ(hostCode, "accepted");
        } else {
            // A refusal by the host would arrive as a PlatformError and read "wrong failure: ...",
            // so this match shows that the client itself refused.
            EXPECT_EQ(readFailure, "Invalid storage namespace");
            EXPECT_EQ(writeFailure, "Invalid storage namespace");
            EXPECT_EQ(hostCode, "storage");
            EXPECT_EQ(sent.size(), 1u);  // only the direct call reached the channel
        }
    }
}

TEST_F(KeyStoreTest, RecordsAreCheckedBeforeSending) {
    // The limit counts UTF-8 bytes, not UTF-16 units. recordOfBytes(8193) is 2731 three-byte
    // characters, so a check on the string's length would let it through; 8192 bytes are 2730 such
    // characters plus two "x". An unpaired surrogate has no valid UTF-8 form and is refused at any
    // length.
    const struct {
        const char* name;
        QString record;
        bool accepted;
    } rows[] = {
        {"8192 bytes of three-byte characters", recordOfBytes(8192), true},
        {"8192 ASCII bytes", QString(8192, QLatin1Char('a')), true},
        {"one byte", QStringLiteral("x"), true},
        {"8193 bytes in 2731 code units", recordOfBytes(8193), false},
        {"8193 ASCII bytes", QString(8193, QLatin1Char('a')), false},
        {"empty", QString(), false},
        {"unpaired high surrogate", QStringLiteral("{\"a\":\"") + QChar(char16_t{0xD800}) + QStringLiteral("\"}"),
         false},
        {"unpaired low surrogate", QString(QChar(char16_t{0xDFFF})), false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sent.clear();
        // Each row writes to its own namespace, since a write-once store would refuse a second,
        // different record. The first row uses 64 times "0", the next 64 times "1"; the ten digits
        // allow at most ten rows.
        const QString target = identityNamespace("0123456789"[n++]);
        const std::string failure = failureOf<core::ArgumentFailure>(keyStore.write(target, row.record));
        if (row.accepted) {
            EXPECT_EQ(failure, "no failure");
            // Reading back shows that the accepted record arrived unchanged, not merely that the
            // write was confirmed.
            EXPECT_EQ(awaitTask(keyStore.read(target)), row.record);
        } else {
            EXPECT_EQ(failure, "Invalid identity record");
            EXPECT_TRUE(sent.empty());
        }
    }
    // The namespace is checked first.
    EXPECT_EQ(failureOf<core::ArgumentFailure>(keyStore.write(QStringLiteral("bad"), QString())),
              "Invalid storage namespace");
}

TEST_F(KeyStoreTest, ReadAnswersAreCheckedBeforeTheyAreBelieved) {
    // Text that breaks the record rules and an answer that isn't text end in different failure
    // types, so they are separate cases. Null means that no record exists, while empty text is an
    // invalid record.
    enum class Expect { Record, Nothing, Invalid, WrongType };
    const struct {
        const char* name;
        ChannelValue answer;
        Expect expect;
    } rows[] = {
        {"null: no record", ChannelValue(), Expect::Nothing},
        {"text of 8192 bytes", recordOfBytes(8192), Expect::Record},
        {"empty text", QString(), Expect::Invalid},
        {"text of 8193 bytes", recordOfBytes(8193), Expect::Invalid},
        {"text with an unpaired surrogate", QStringLiteral("r") + QChar(char16_t{0xDBFF}), Expect::Invalid},
        {"true", true, Expect::WrongType},
        {"an int", 5, Expect::WrongType},
        {"the record as bytes", QByteArray("record"), Expect::WrongType},
        {"a list holding text", ChannelList{"record"}, Expect::WrongType},
        {"a map", ChannelMap{{"record", "r"}}, Expect::WrongType},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // This replaces the previous row's handler. Nothing is stored, so the rows can share one
        // namespace.
        answerWith(row.answer);
        switch (row.expect) {
            case Expect::Record:
                // The answer is dereferenced as text, so a row marked Record must hold a QString.
                EXPECT_EQ(awaitTask(keyStore.read(ns)), *row.answer.as<QString>());
                break;
            case Expect::Nothing:
                EXPECT_EQ(awaitTask(keyStore.read(ns)), std::nullopt);
                break;
            case Expect::Invalid:
                EXPECT_EQ(failureOf<core::StateFailure>(keyStore.read(ns)),
                          "Invalid stored identity; existing record preserved");
                break;
            case Expect::WrongType:
                EXPECT_EQ(failureOf<core::TypeFailure>(keyStore.read(ns)), "Stored identity answer is not text.");
                break;
        }
    }
}

TEST_F(KeyStoreTest, OnlyExactlyTrueConfirmsAWrite) {
    // Several of these would pass a loose truth test, such as 1, 1.0 or a list holding true. The
    // client must accept only the boolean itself.
    const ChannelValue notConfirmations[] = {
        false, ChannelValue(), 1, "true", ChannelList{true}, ChannelMap{{"ok", true}}, QByteArray("\x01"), 1.0,
    };
    for (const auto& answer : notConfirmations) {
        SCOPED_TRACE(channel::describe(answer));
        answerWith(answer);
        EXPECT_EQ(failureOf<core::StateFailure>(keyStore.write(ns, QStringLiteral("r"))),
                  "Identity write not confirmed");
    }
    // The same write succeeds once the answer is true, which shows that the failures above came
    // from the answers and not from the request.
    answerWith(true);
    EXPECT_EQ(failureOf<core::StateFailure>(keyStore.write(ns, QStringLiteral("r"))), "no failure");
}

TEST_F(KeyStoreTest, HostAndChannelFailuresPassThrough) {
    // The code differs from the "storage" the real handler gives, so finding it below shows that
    // the client passes on the host's own code.
    serveWith([](const channel::MethodCall&, const channel::MethodResult& result) {
        result.error(QStringLiteral("keychain_-25308"), QStringLiteral("host message"), ChannelValue());
    });
    try {
        (void)awaitTask(keyStore.read(ns));
        ADD_FAILURE() << "no failure";
    } catch (const channel::PlatformError& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("keychain_-25308"));
    }
    // An empty handler leaves the channel with nobody to answer. The namespace and record are
    // valid, so the write gets past the client's checks and fails at the channel.
    messenger.setMethodCallHandler(CHANNEL, {});
    EXPECT_EQ(failureOf<channel::MissingPluginError>(keyStore.write(ns, QStringLiteral("r"))),
              channel::MissingPluginError::MESSAGE);
}

TEST(KeyStoreOnFiles, TheProtocolHoldsOverTheFileKeychain) {
    (void)testing::app();
    // Declared first and so destroyed last: the folder is removed only after both keychains on it
    // are gone.
    QTemporaryDir dir;
    host::FileKeychain files(dir.filePath(QStringLiteral("keychain")));
    const host::ImmutableKeychain store(files);
    channel::Messenger messenger;
    // The host registers itself here, without the CHANNEL constant above, so this test also shows
    // that client and host agree on the channel name.
    host::openIdentityChannel(messenger, store);
    const MacOSKeyStore keyStore(messenger);
    const QString ns = identityNamespace('7');

    EXPECT_EQ(awaitTask(keyStore.read(ns)), std::nullopt);
    // The euro sign takes three bytes in UTF-8, so the record also checks that text beyond ASCII
    // survives the file. Writing it twice must succeed, as an identical record is confirmed.
    awaitTask(keyStore.write(ns, QStringLiteral("backup \u20ac")));
    awaitTask(keyStore.write(ns, QStringLiteral("backup \u20ac")));
    EXPECT_EQ(failureOf<channel::PlatformError>(keyStore.write(ns, QStringLiteral("other"))),
              "Keychain unavailable or existing identity differs. Existing records preserved.");
    // A later process sees the record.
    host::FileKeychain again(dir.filePath(QStringLiteral("keychain")));
    // Read directly from a second keychain on the same folder, without the channel, so the record
    // can only have come from the files.
    const host::ImmutableKeychain reopened(again);
    EXPECT_EQ(reopened.read(ns), QStringLiteral("backup \u20ac"));
}

}  // namespace
}  // namespace vok::identity
