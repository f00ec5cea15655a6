// The write-once store over an in-memory keychain that gives any answer a
// real keychain might: records are added once, confirmed by read-back, never
// replaced, and every refusal happens with the stored item untouched.
#include "host/immutable_keychain.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "channel/event_loop.h"
#include "host/memory_keychain.h"
#include "host/store_fixtures.h"

namespace vok::host {
namespace {

using Kind = IdentityStorageError::Kind;
using testing::identityNamespace;
using testing::recordOfBytes;

// Spelled out here instead of taken from the store, so a changed service name fails the tests;
// items stored under the old name would no longer be found.
const QString SERVICE = QStringLiteral("vokmarket.signer.identity.v1");

class ImmutableKeychainTest : public ::testing::Test {
protected:
    // Runs the operation and gives the kind of the IdentityStorageError it threw, or nullopt if it
    // returned normally. Nullopt therefore means "did not throw", not "found nothing". Other
    // exceptions pass through and fail the test.
    template <typename F>
    static std::optional<Kind> storageKind(F&& operation) {
        try {
            operation();
        } catch (const IdentityStorageError& failure) {
            return failure.kind();
        }
        return std::nullopt;
    }

    MemoryKeychain keychain;
    ImmutableKeychain store{keychain};
    const QString ns = identityNamespace();
};

TEST_F(ImmutableKeychainTest, AFirstWriteAddsTheItemAndReadsItBack) {
    // Covers UTF-8 sequences of one to four bytes: 8 ASCII characters, then characters of 2, 3 and
    // 4 bytes, 17 bytes in all. As a QString it has 12 code units, the last character being a
    // surrogate pair.
    const QString record = QString::fromUtf8("{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}");
    // A namespace without an item reads as nullopt and does not throw, which keeps "not there yet"
    // apart from a failure.
    EXPECT_EQ(store.read(ns), std::nullopt);
    store.write(ns, record);

    EXPECT_EQ(store.read(ns), record);
    // One generic item: our service, the namespace as account, never synchronised, the UTF-8 bytes.
    EXPECT_EQ(keychain.storedItem(SERVICE, ns), record.toUtf8());
    EXPECT_EQ(keychain.itemCount(), 1u);
    EXPECT_EQ(keychain.lastAddSynchronizable(), false);
    EXPECT_EQ(store.service(), SERVICE);
}

TEST_F(ImmutableKeychainTest, TheSameRecordAgainSucceedsAndADifferentOneIsRefused) {
    store.write(ns, QStringLiteral("first"));
    store.write(ns, QStringLiteral("first"));
    EXPECT_EQ(keychain.addCalls(), 2);  // the second add met the existing item and compared

    EXPECT_EQ(storageKind([&] { store.write(ns, QStringLiteral("second")); }), Kind::replacement);
    // A prefix of the stored record, 4 bytes against 5, shows that the comparison covers the whole
    // length.
    EXPECT_EQ(storageKind([&] { store.write(ns, QStringLiteral("firs")); }), Kind::replacement);
    EXPECT_EQ(store.read(ns), QStringLiteral("first"));
    EXPECT_EQ(keychain.storedItem(SERVICE, ns), QByteArray("first"));
}

TEST_F(ImmutableKeychainTest, BadNamespacesAreRefusedBeforeTheKeychain) {
    for (const auto& row : testing::namespaceCases()) {
        SCOPED_TRACE(row.name);
        MemoryKeychain fresh;
        const ImmutableKeychain local(fresh);
        // The read runs before the write, so for a valid namespace it also covers a keychain that
        // is still empty.
        const auto readKind = storageKind([&] { (void)local.read(row.ns); });
        const auto writeKind = storageKind([&] { local.write(row.ns, QStringLiteral("r")); });
        if (row.valid) {
            EXPECT_EQ(readKind, std::nullopt);
            EXPECT_EQ(writeKind, std::nullopt);
            // Having thrown nothing is not enough for a valid namespace; the write must also have
            // left its item.
            EXPECT_EQ(fresh.itemCount(), 1u);
        } else {
            EXPECT_EQ(readKind, Kind::invalid);
            EXPECT_EQ(writeKind, Kind::invalid);
            EXPECT_EQ(fresh.addCalls() + fresh.copyCalls(), 0);
        }
    }
}

TEST_F(ImmutableKeychainTest, RecordsAreMeasuredInUtf8Bytes) {
    // Counting code units would let both 2731-unit rows through, although 8193 is 3 times 2731 and
    // one byte over the limit. Lone or swapped surrogates have no UTF-8 form, and a lossy
    // conversion would store a different text from the one given.
    const struct {
        const char* name;
        QString record;
        bool accepted;
    } rows[] = {
        {"one byte", QStringLiteral("x"), true},
        {"8192 bytes in 2731 code units", recordOfBytes(8192), true},
        {"8192 ASCII bytes", QString(8192, QLatin1Char('a')), true},
        {"8193 bytes in 2731 code units", recordOfBytes(8193), false},
        {"8193 ASCII bytes", QString(8193, QLatin1Char('a')), false},
        {"empty", QString(), false},
        {"lone high surrogate", QStringLiteral("ab") + QChar(char16_t{0xD83D}), false},
        {"lone low surrogate", QChar(char16_t{0xDE00}) + QStringLiteral("ab"), false},
        {"swapped surrogate pair", QString(QChar(char16_t{0xDE00})) + QChar(char16_t{0xD83D}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryKeychain fresh;
        const ImmutableKeychain local(fresh);
        const auto kind = storageKind([&] { local.write(ns, row.record); });
        if (row.accepted) {
            EXPECT_EQ(kind, std::nullopt);
            // Read back as text, to show that a record at the limit returns whole.
            EXPECT_EQ(local.read(ns), row.record);
        } else {
            EXPECT_EQ(kind, Kind::invalid);
            // The record is checked before the add, so a refused one does not reach the keychain.
            EXPECT_EQ(fresh.addCalls(), 0);
        }
    }
}

TEST_F(ImmutableKeychainTest, StoredItemsThatAreNoRecordAreReportedAndLeftAlone) {
    // Each row breaks one rule for stored bytes. ED A0 80 would decode to the surrogate U+D800,
    // and F4 90 80 80 to U+110000, one past the last code point. The empty item matters too: it
    // exists, so it must not read as a missing record.
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"empty item", QByteArray()},
        {"8193 bytes", QByteArray(8193, 'a')},
        {"truncated sequence", QByteArray("ab\xC3")},
        {"overlong slash", QByteArray("\xC0\xAF")},
        {"encoded surrogate", QByteArray("\xED\xA0\x80")},
        {"above U+10FFFF", QByteArray("\xF4\x90\x80\x80")},
        {"stray continuation byte", QByteArray("a\x80")},
        {"byte 0xff", QByteArray("\xFF")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryKeychain fresh;
        const ImmutableKeychain local(fresh);
        fresh.putItem(SERVICE, ns, row.bytes);
        EXPECT_EQ(storageKind([&] { (void)local.read(ns); }), Kind::unavailable);
        // A write meets the item, cannot read it back, and changes nothing.
        EXPECT_EQ(storageKind([&] { local.write(ns, QStringLiteral("r")); }), Kind::unavailable);
        // Compared byte for byte after both the read and the write, since neither may repair or
        // remove an item it cannot understand.
        EXPECT_EQ(fresh.storedItem(SERVICE, ns), row.bytes);
    }
}

TEST_F(ImmutableKeychainTest, AnItemValueThatIsNotDataIsUnavailable) {
    keychain.putItem(SERVICE, ns, QByteArray("r"));
    keychain.answerCopyWithNonData(true);
    EXPECT_EQ(storageKind([&] { (void)store.read(ns); }), Kind::unavailable);
    // The switch affects the answer and not the item, so the same record is readable again once it
    // is off.
    keychain.answerCopyWithNonData(false);
    EXPECT_EQ(store.read(ns), QStringLiteral("r"));
}

TEST_F(ImmutableKeychainTest, KeychainStatusesBecomeStatusErrors) {
    const KeychainStatus statuses[] = {-25308, -34018, -25293, -1, INT_MIN, 1};
    for (const KeychainStatus status : statuses) {
        SCOPED_TRACE(status);
        // Counterpart of storageKind for KeychainStatusError. It yields nullopt when nothing is
        // thrown, which then fails the comparison with the expected status.
        const auto statusOf = [](auto&& operation) -> std::optional<KeychainStatus> {
            try {
                operation();
            } catch (const KeychainStatusError& failure) {
                EXPECT_STREQ(KeychainStatusError::DOMAIN, "VOKKeychain");
                return failure.status();
            }
            return std::nullopt;
        };
        MemoryKeychain fresh;
        const ImmutableKeychain local(fresh);

        fresh.forceAddStatus(status);
        EXPECT_EQ(statusOf([&] { local.write(ns, QStringLiteral("r")); }), status);
        EXPECT_EQ(fresh.itemCount(), 0u);
        EXPECT_EQ(fresh.copyCalls(), 0);  // a failed add is not read back

        // The forced add status has to be cleared first, or the write below would stop at the add
        // and not reach its read-back.
        fresh.forceAddStatus(std::nullopt);
        fresh.forceCopyStatus(status);
        // Nothing is stored at this point, yet the read reports the status and not a missing item.
        EXPECT_EQ(statusOf([&] { (void)local.read(ns); }), status);
        // The add succeeds, the read-back fails with the status.
        EXPECT_EQ(statusOf([&] { local.write(ns, QStringLiteral("r")); }), status);
    }
}

TEST_F(ImmutableKeychainTest, AWriteThatCannotBeConfirmedIsAReplacementFailure) {
    // Success and duplicate both lead to the read-back, and that decides. Item-not-found from the
    // copy therefore ends as replacement here, while the other forced copy statuses come out as a
    // KeychainStatusError.
    const struct {
        const char* name;
        std::function<void(MemoryKeychain&)> setUp;
    } rows[] = {
        {"add succeeds but the item is not found again", [](MemoryKeychain& k) { k.forgetAdds(true); }},
        {"add reports duplicate but nothing is there",
         [](MemoryKeychain& k) { k.forceAddStatus(KEYCHAIN_DUPLICATE_ITEM); }},
        {"read-back returns other bytes", [](MemoryKeychain& k) { k.answerCopyWith(QByteArray("other")); }},
        {"copy answers item-not-found", [](MemoryKeychain& k) { k.forceCopyStatus(KEYCHAIN_ITEM_NOT_FOUND); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryKeychain fresh;
        const ImmutableKeychain local(fresh);
        row.setUp(fresh);
        // Replacement covers an item that is missing at the read-back as well as one that differs:
        // in both cases the record is not known to be stored.
        EXPECT_EQ(storageKind([&] { local.write(ns, QStringLiteral("record")); }), Kind::replacement);
    }
}

}  // namespace
}  // namespace vok::host
