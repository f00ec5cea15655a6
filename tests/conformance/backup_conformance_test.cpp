// The encrypted identity backup against the independent vectors (backup.json):
// records made from a known key, passphrase, salt and nonce come out byte for
// byte; every listed variant restores; every damaged record fails with its
// exact problem, text and message, and inspect agrees on it.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "identity/backup_crypto.h"
#include "identity/production_identity.h"
#include "identity/scripted_random.h"
#include "support/vectors.h"

using namespace vok;
using identity::IdentityFailure;
using identity::IdentityProblem;
using identity::Passphrase;
using identity::ProductionIdentity;

namespace {

// The helpers report a broken vector with runtime_error, which is not an IdentityFailure. It
// therefore passes through problemOf and fails the test instead of counting as a refused record.
std::string utf8Of(const std::u16string& text) {
    auto converted = core::utf16ToUtf8(text);
    if (!converted) throw std::runtime_error("vector text holds an unpaired surrogate");
    return *converted;
}

core::Bytes unhexOrThrow(const std::string& text) {
    auto bytes = core::unhex(text);
    if (!bytes) throw std::runtime_error("vector member is not hex");
    return *bytes;
}

core::Bytes base64OrThrow(const std::u16string& text) {
    auto bytes = core::base64Decode(std::u16string_view(text));
    if (!bytes) throw std::runtime_error("vector member is not Base64");
    return *bytes;
}

// Returns a view, not a copy, so the bytes passed in must outlive it. The size is checked first
// because a fixed-length span built over a different length is undefined behaviour.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const core::Bytes& bytes) {
    if (bytes.size() != N) throw std::runtime_error("vector member has the wrong length");
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

// The problem a call raised, or nullopt when it returned normally.
template <typename F>
std::optional<IdentityProblem> problemOf(F&& call, std::string* what = nullptr) {
    // Other exceptions pass through, and what is written only on a caught failure, so a caller's
    // string keeps its old value when the call returns normally.
    try {
        call();
    } catch (const IdentityFailure& failure) {
        if (what != nullptr) *what = failure.what();
        return failure.problem();
    }
    return std::nullopt;
}

void checkBackupCase(const core::Json& c, const core::Config& config) {
    const core::Bytes key = unhexOrThrow(test::text(c, "key"));
    const core::Bytes salt = base64OrThrow(test::text16(c, "salt"));
    const core::Bytes nonce = base64OrThrow(test::text16(c, "nonce"));
    const Passphrase passphrase = Passphrase::fromUtf16(test::text16(c, "passphrase"));
    const std::string expectedRecord = utf8Of(test::text16(c, "record"));
    // The length is counted in UTF-8 bytes, not UTF-16 units: U+00E9 is one unit but two bytes.
    ASSERT_EQ(static_cast<std::int64_t>(passphrase.utf8().size()), c.at("passphraseBytes").asInteger());

    // The key enters through generation, served by the random source; then
    // the backup draws salt and nonce in that order.
    test::ScriptedRandom random;
    // The script must follow the order of the draws. With salt and nonce swapped, the record could
    // not match.
    random.add(key).add(salt).add(nonce);
    const ProductionIdentity identity = ProductionIdentity::generate(config, random);
    EXPECT_EQ(identity.publicKey(), test::text(c, "publicKey"));
    const std::string record = identity.backup(passphrase, config, random);
    EXPECT_EQ(record, expectedRecord);
    // The sizes asked for are 32 bytes of key, 16 of salt and 12 of nonce. Comparing the whole
    // list also catches an extra draw or one split in two.
    EXPECT_EQ(random.requests(), (std::vector<std::size_t>{32, 16, 12}));
    EXPECT_EQ(random.remaining(), 0u);

    // The pieces, through the wrappers the backup is built on.
    const std::string aad = core::canonicalText(core::parseJsonUtf8(record).without("sealed"));
    // The additional data is the canonical text of the record without its "sealed" member, so a
    // change to any other member makes decryption fail.
    EXPECT_EQ(aad, utf8Of(test::text16(c, "aad")));
    const core::SecretBytes derived =
        identity::scrypt(passphrase.utf8(), salt, identity::RECORD_SCRYPT, identity::RECORD_KEY_BYTES);
    EXPECT_EQ(core::hex(derived.span()), test::text(c, "derivedKey"));
    // The derived key is copied out of its SecretBytes because fixed() takes plain Bytes.
    const core::Bytes derivedBytes(derived.span().begin(), derived.span().end());
    // Taken from the vector's record rather than the one just made, so the checks below stay
    // independent of backup().
    const core::Bytes sealed = base64OrThrow(core::parseJsonUtf8(expectedRecord).at("sealed").asString());
    // What gets sealed is the raw 32-byte private key, not a text form of it.
    EXPECT_EQ(identity::aesGcmSeal(fixed<32>(derivedBytes), fixed<12>(nonce), core::asBytes(aad), key), sealed);
    const auto opened = identity::aesGcmOpen(fixed<32>(derivedBytes), fixed<12>(nonce), core::asBytes(aad), sealed);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->equals(key));

    // Stored records are UTF-8: restore them through that form.
    EXPECT_EQ(ProductionIdentity::restore(std::string_view(expectedRecord), passphrase, config).publicKey(),
              test::text(c, "publicKey"));
}

void checkRestoreCase(const core::Json& c, const core::Config& config) {
    const std::u16string record = test::text16(c, "record");
    const Passphrase passphrase = Passphrase::fromUtf16(test::text16(c, "passphrase"));
    EXPECT_NO_THROW(ProductionIdentity::checkRecovery(record, passphrase, config));
    // An accepted record is described by ten entries, the same number a failure case expects when
    // inspect accepts its record.
    EXPECT_EQ(ProductionIdentity::inspect(record, config).size(), 10u);
    const ProductionIdentity restored = ProductionIdentity::restore(record, passphrase, config);
    EXPECT_EQ(restored.publicKey(), test::text(c, "publicKey"));
    // Role and origin are expected to be those of the configuration the record is restored under.
    EXPECT_EQ(restored.role(), config.role);
    EXPECT_EQ(restored.origin(), config.origin);
}

void checkFailureCase(const core::Json& c, const core::Config& config) {
    const std::u16string record = test::text16(c, "record");
    // Empty when the record holds an unpaired surrogate. Such text exists only in the UTF-16 form,
    // so the UTF-8 checks below are skipped for it.
    const std::optional<std::string> recordUtf8 = core::utf16ToUtf8(record);
    const Passphrase passphrase = Passphrase::fromUtf16(test::text16(c, "passphrase"));
    const std::optional<IdentityProblem> expected = identity::problemFromName(test::text(c, "problem"));
    ASSERT_TRUE(expected.has_value()) << "unknown problem name";
    EXPECT_EQ(identity::problemMessage(*expected), utf8Of(test::text16(c, "message")));

    std::string what;
    EXPECT_EQ(problemOf([&] { (void)ProductionIdentity::restore(record, passphrase, config); }, &what), expected);
    // Two texts belong to each problem: what() is compared with the vector's "error" and message()
    // with its "message".
    EXPECT_EQ(what, test::text(c, "error"));
    EXPECT_EQ(IdentityFailure(*expected).message(), utf8Of(test::text16(c, "message")));

    // checkRecovery stops short of decryption: it passes exactly the records
    // that fail only there. Both text forms answer alike.
    const std::optional<IdentityProblem> checked = *expected == IdentityProblem::Decrypt ? std::nullopt : expected;
    EXPECT_EQ(problemOf([&] { ProductionIdentity::checkRecovery(record, passphrase, config); }), checked);
    if (recordUtf8) {
        EXPECT_EQ(
            problemOf([&] { ProductionIdentity::checkRecovery(std::string_view(*recordUtf8), passphrase, config); }),
            checked);
        // Records that fail at decryption are restored above in UTF-16 form only; their UTF-8 form
        // goes through checkRecovery alone.
        if (*expected != IdentityProblem::Decrypt) {
            EXPECT_EQ(problemOf([&] {
                          (void)ProductionIdentity::restore(std::string_view(*recordUtf8), passphrase, config);
                      }),
                      expected);
        }
    }

    // The vector states this separately from the problem because inspect takes no passphrase: a
    // record can look right to it and still fail to restore.
    if (c.at("inspectAccepts").asBool()) {
        EXPECT_EQ(ProductionIdentity::inspect(record, config).size(), 10u);
        EXPECT_EQ(ProductionIdentity::examine(record, config), identity::RecoveryRecordCheck::Pass);
    } else {
        // inspect reports with core::FormatFailure, which problemOf does not catch. The text is
        // the same fixed one whatever the damage.
        try {
            (void)ProductionIdentity::inspect(record, config);
            ADD_FAILURE() << "inspect accepted the record";
        } catch (const core::FormatFailure& failure) {
            EXPECT_STREQ(failure.what(), identity::RECOVERY_MISMATCH);
        }
        // Which check failed is left open; the vectors settle only that it is not Pass.
        EXPECT_NE(ProductionIdentity::examine(record, config), identity::RecoveryRecordCheck::Pass);
    }
}

}  // namespace

// A fatal assertion inside a helper ends that helper, not this loop, so the remaining cases still
// run and the failed one is still counted as checked.
TEST(BackupVectors, EveryCaseHoldsForItsKind) {
    const test::VectorFile file = test::loadVectorFile("backup.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        const std::string kind = test::text(c, "kind");
        if (kind == "backup") {
            checkBackupCase(c, file.config);
        } else if (kind == "restore") {
            checkRestoreCase(c, file.config);
        } else if (kind == "failure") {
            checkFailureCase(c, file.config);
        } else {
            ADD_FAILURE() << "unknown case kind: " << kind;
            // Skips the count, so the reported number covers known kinds alone.
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
