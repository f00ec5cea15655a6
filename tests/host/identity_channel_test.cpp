// The identity channel handler, called through a real messenger (so every
// request and answer crosses the codec): arguments are examined before the
// method, each request shape gets its documented answer, and every store
// outcome becomes its code with the fixed message and null details.
#include "host/identity_channel.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "host/memory_keychain.h"
#include "host/store_fixtures.h"

namespace vok::host {
namespace {

using channel::ChannelList;
using channel::ChannelMap;
using channel::ChannelValue;
using testing::identityNamespace;
using testing::recordOfBytes;

// Must equal the service name the store uses, because the tests reach into the fake keychain with
// it through putItem and storedItem.
const QString SERVICE = QStringLiteral("vokmarket.signer.identity.v1");
const QString CHANNEL = QStringLiteral("vokmarket/macos-identity");
// Expected with "storage" and with the "keychain_" codes alike, so the code alone tells those
// failures apart.
const QString STORE_FAILURE =
    QStringLiteral("Keychain unavailable or existing identity differs. Existing records preserved.");

// What came back for one call.
struct Answer {
    // Starts as NoAnswer, which none of the expectations accepts, so an Answer that was not filled
    // in cannot pass for a result.
    enum class Kind { Value, Error, NotImplemented, NoAnswer } kind = Kind::NoAnswer;
    // Filled for Value, while the three fields below are filled for Error; fields that do not
    // belong to the kind keep their defaults.
    ChannelValue value;
    QString code;
    QString message;
    ChannelValue details;
};

class IdentityChannelTest : public ::testing::Test {
protected:
    IdentityChannelTest() {
        (void)testing::app();
        // The members are already built when this body runs, so the handler is opened over a store
        // that has its keychain.
        openIdentityChannel(messenger, store);
    }

    // Sends one request, waits for it, and turns the ways a call can end into a kind: a returned
    // value, a PlatformError or a NotImplementedError. Another exception leaves this function and
    // fails the test.
    Answer call(const QString& method, const ChannelValue& arguments) {
        Answer answer;
        try {
            answer.value = testing::awaitTask(messenger.invokeMethod(CHANNEL, method, arguments));
            answer.kind = Answer::Kind::Value;
        } catch (const channel::PlatformError& failure) {
            answer.kind = Answer::Kind::Error;
            answer.code = failure.code();
            answer.message = failure.message();
            answer.details = failure.details();
        } catch (const channel::NotImplementedError&) {
            answer.kind = Answer::Kind::NotImplemented;
        }
        return answer;
    }
    Answer read(const QString& target) { return call(QStringLiteral("read"), ChannelMap{{"namespace", target}}); }
    Answer write(const QString& target, const QString& record) {
        return call(QStringLiteral("write"), ChannelMap{{"namespace", target}, {"record", record}});
    }

    static void expectValue(const Answer& answer, const ChannelValue& value) {
        // Streams the code so that an unexpected error shows which one it was.
        EXPECT_EQ(answer.kind, Answer::Kind::Value) << answer.code.toStdString();
        EXPECT_EQ(answer.value, value);
    }
    static void expectError(const Answer& answer, const QString& code) {
        // ASSERT returns from this helper alone, so the calling test is marked failed but runs on.
        // It also keeps the empty fields of a non-error answer from being compared.
        ASSERT_EQ(answer.kind, Answer::Kind::Error);
        EXPECT_EQ(answer.code, code);
        EXPECT_EQ(answer.message,
                  code == QStringLiteral("invalid") ? QStringLiteral("Invalid identity request") : STORE_FAILURE);
        EXPECT_TRUE(answer.details.isNull());
    }

    channel::Messenger messenger;
    // Declared before the store, which is built from it and keeps using it: what a test later sets
    // on the keychain shows in the store's answers.
    MemoryKeychain keychain;
    ImmutableKeychain store{keychain};
    const QString ns = identityNamespace();
};

TEST_F(IdentityChannelTest, WriteOnceReadAlways) {
    expectValue(read(ns), ChannelValue());  // never written: null, not an error

    expectValue(write(ns, QStringLiteral("first")), true);
    EXPECT_EQ(keychain.addCalls(), 1);
    // One copy for the read that found nothing and one for the write's own confirmation make 2; a
    // write that skipped its read-back would leave 1.
    EXPECT_EQ(keychain.copyCalls(), 2);  // the first read, then the read-back

    expectValue(write(ns, QStringLiteral("first")), true);  // duplicate, equal
    expectError(write(ns, QStringLiteral("second")), QStringLiteral("storage"));
    expectValue(read(ns), ChannelValue("first"));
    // Looks past the store into the fake, to show that the refused "second" left the first bytes
    // in place.
    EXPECT_EQ(keychain.storedItem(SERVICE, ns), QByteArray("first"));
}

TEST_F(IdentityChannelTest, RecordsOfExactly8192BytesCrossBothWays) {
    const QString record = recordOfBytes(8192);
    expectValue(write(ns, record), true);
    expectValue(read(ns), record);
    // Goes to a different namespace, so the refusal comes from the size and not from the record
    // already stored under ns.
    expectError(write(identityNamespace('b'), recordOfBytes(8193)), QStringLiteral("storage"));
}

// Every request shape: "invalid" when the arguments themselves are unusable
// (whatever the method), then the method's own shape rules ("storage"), then
// not-implemented for other methods. None of the refusals reaches the keychain.
TEST_F(IdentityChannelTest, RequestShapes) {
    enum class Expect { Invalid, Storage, NotImplemented };
    // Swaps one character for a capital A and keeps the length. The channel still accepts it as
    // text, so the refusal has to come from the store's own namespace check.
    const QString bad = identityNamespace().replace(30, 1, QStringLiteral("A"));
    // Rows that differ in one point fix the order of the checks: "delete" with an empty map is
    // invalid, yet with a namespace it is not implemented. "list" with an extra entry is also not
    // implemented, since the entry count matters just for read and write.
    const struct {
        const char* name;
        const char* method;
        ChannelValue arguments;
        Expect expect;
    } rows[] = {
        {"no arguments", "read", ChannelValue(), Expect::Invalid},
        {"arguments a list", "read", ChannelList{"namespace", ns}, Expect::Invalid},
        {"arguments a text", "write", ns, Expect::Invalid},
        {"empty map", "read", ChannelMap{}, Expect::Invalid},
        {"non-text key alone", "read", ChannelMap{{1, ns}}, Expect::Invalid},
        {"non-text key beside the namespace", "write", ChannelMap{{"namespace", ns}, {2, "r"}}, Expect::Invalid},
        {"namespace missing", "write", ChannelMap{{"record", "r"}, {"other", "x"}}, Expect::Invalid},
        {"namespace an int", "read", ChannelMap{{"namespace", 5}}, Expect::Invalid},
        {"namespace null", "read", ChannelMap{{"namespace", ChannelValue()}}, Expect::Invalid},
        {"namespace as bytes", "read", ChannelMap{{"namespace", ns.toUtf8()}}, Expect::Invalid},
        {"other method, empty map", "delete", ChannelMap{}, Expect::Invalid},
        {"other method, no namespace", "delete", ChannelMap{{"record", "r"}}, Expect::Invalid},
        {"read with an extra entry", "read", ChannelMap{{"namespace", ns}, {"extra", "x"}}, Expect::Storage},
        {"write without record", "write", ChannelMap{{"namespace", ns}}, Expect::Storage},
        {"write with a non-text record", "write", ChannelMap{{"namespace", ns}, {"record", 5}}, Expect::Storage},
        {"write with another second entry", "write", ChannelMap{{"namespace", ns}, {"other", "r"}}, Expect::Storage},
        {"write with three entries", "write", ChannelMap{{"namespace", ns}, {"record", "r"}, {"x", "y"}},
         Expect::Storage},
        {"read of a bad namespace", "read", ChannelMap{{"namespace", bad}}, Expect::Storage},
        {"write to a bad namespace", "write", ChannelMap{{"namespace", bad}, {"record", "r"}}, Expect::Storage},
        {"empty record", "write", ChannelMap{{"namespace", ns}, {"record", ""}}, Expect::Storage},
        {"record with a lone surrogate", "write",
         ChannelMap{{"namespace", ns}, {"record", QStringLiteral("r") + QChar(char16_t{0xD800})}}, Expect::Storage},
        {"method delete", "delete", ChannelMap{{"namespace", ns}}, Expect::NotImplemented},
        {"method in capitals", "READ", ChannelMap{{"namespace", ns}}, Expect::NotImplemented},
        {"other method with extra entries", "list", ChannelMap{{"namespace", ns}, {"x", 1}}, Expect::NotImplemented},
    };
    // The rows can share one store because none of them gets as far as storing anything.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = call(QString::fromLatin1(row.method), row.arguments);
        switch (row.expect) {
            case Expect::Invalid:
                expectError(answer, QStringLiteral("invalid"));
                break;
            case Expect::Storage:
                expectError(answer, QStringLiteral("storage"));
                break;
            case Expect::NotImplemented:
                EXPECT_EQ(answer.kind, Answer::Kind::NotImplemented);
                break;
        }
    }
    // Counts cannot be negative, so a sum of 0 means no add and no copy over the whole table,
    // including the rows the store itself refuses.
    EXPECT_EQ(keychain.addCalls() + keychain.copyCalls(), 0);
}

TEST_F(IdentityChannelTest, EveryFailingKeychainStatusBecomesItsCode) {
    // Mixes negative and positive values and the lowest int, since the code has to carry whatever
    // number the keychain gives. Duplicate and not-found are left out because the store handles
    // them as outcomes of their own.
    const KeychainStatus statuses[] = {-25308, -34018, -25293, -50, -1, INT_MIN, 7};
    // The first and third rows force the same copy status; isRead decides whether it strikes a
    // plain read or the confirmation that follows a successful add.
    const struct {
        const char* name;
        std::function<void(MemoryKeychain&, KeychainStatus)> setUp;
        bool isRead;
    } paths[] = {
        {"read: copy fails", [](MemoryKeychain& k, KeychainStatus s) { k.forceCopyStatus(s); }, true},
        {"write: add fails", [](MemoryKeychain& k, KeychainStatus s) { k.forceAddStatus(s); }, false},
        {"write: read-back fails", [](MemoryKeychain& k, KeychainStatus s) { k.forceCopyStatus(s); }, false},
    };
    for (const auto& path : paths) {
        for (const KeychainStatus status : statuses) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(status));
            // A new keychain for each pair of path and status, 3 times 7 rounds, so a forced
            // status cannot carry over into the next one.
            MemoryKeychain fresh;
            const ImmutableKeychain local(fresh);
            // Opening the channel again on the same messenger puts this round's store behind it.
            // It has to happen before the call, as the previous round's keychain is gone by now.
            openIdentityChannel(messenger, local);
            path.setUp(fresh, status);
            const Answer answer = path.isRead ? read(ns) : write(ns, QStringLiteral("r"));
            // The number is appended as it is: -50 gives "keychain_-50" and 7 gives "keychain_7",
            // without a plus sign.
            expectError(answer, QStringLiteral("keychain_") + QString::number(status));
        }
    }
    // The signed decimal form, spelled out once.
    MemoryKeychain fresh;
    const ImmutableKeychain local(fresh);
    openIdentityChannel(messenger, local);
    fresh.forceCopyStatus(INT_MIN);
    // Written as a literal so that the check does not lean on QString::number as the loop does.
    // INT_MIN has no positive counterpart in an int, so formatting that negates first would break
    // here.
    expectError(read(ns), QStringLiteral("keychain_-2147483648"));
}

TEST_F(IdentityChannelTest, AnItemThatIsNotUtf8IsReportedAsStorageAndKept) {
    // 0xE9 opens a three-byte UTF-8 sequence, but the item ends there, so the bytes cannot be
    // decoded. The length 4 leaves out the literal's terminating zero.
    const QByteArray latin1("caf\xE9", 4);
    // Placed directly in the keychain, because the store takes text and writes it as UTF-8 and so
    // could not produce these bytes.
    keychain.putItem(SERVICE, ns, latin1);
    expectError(read(ns), QStringLiteral("storage"));
    // The same word in UTF-8 is 5 bytes, ending in C3 A9, against the 4 stored. It must not count
    // as equal, nor replace them.
    expectError(write(ns, QStringLiteral("caf\u00e9")), QStringLiteral("storage"));
    EXPECT_EQ(keychain.storedItem(SERVICE, ns), latin1);
}

TEST_F(IdentityChannelTest, AWriteNotFoundAgainOrReadBackDifferentIsStorage) {
    // The add reports success but the item is not kept, so the read-back finds nothing.
    keychain.forgetAdds(true);
    expectError(write(ns, QStringLiteral("r")), QStringLiteral("storage"));
    // Switched off again so that the second half fails for one reason alone: the read-back returns
    // bytes other than those written.
    keychain.forgetAdds(false);
    keychain.answerCopyWith(QByteArray("other"));
    expectError(write(ns, QStringLiteral("r")), QStringLiteral("storage"));
}

}  // namespace
}  // namespace vok::host
