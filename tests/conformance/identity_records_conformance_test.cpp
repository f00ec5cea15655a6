// Storage namespaces, the recovery-check record, the enrollment and the
// remembered-recovery answer against identity_records.json.
#include <gtest/gtest.h>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity_session.h"
#include "support/session_test_access.h"
#include "support/vectors.h"

using namespace vok;

namespace {

// Reads the member's UTF-16 units directly as QChars, which are also 16 bits wide. Passing the
// length keeps embedded NULs, and QString copies the units, so the result doesn't depend on the
// lifetime of c.
QString qtext(const core::Json& c, std::string_view member) {
    const std::u16string& s = c.at(member).asString();
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// Expects hex that decodes to at most 32 bytes. 64 digits fill the digest; fewer would leave zeros
// at the end, because out starts zeroed.
core::Digest32 digestOf(const std::string& hex) {
    const auto bytes = core::unhex(hex);
    core::Digest32 out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

TEST(IdentityRecordVectors, EveryCaseMatches) {
    (void)vok::testing::app();
    const test::VectorFile file = test::loadVectorFile("identity_records.json");
    channel::Messenger messenger;
    const identity::MacOSKeyStore store(messenger);
    // This session uses the file's own config and serves the identity and remembered cases.
    // Namespace cases vary the config and build a session of their own.
    const identity::ProductionIdentitySession session(file.config, store);
    // Recovery records by case name, filled as the loop runs, so a case can refer only to one that
    // stands earlier in the file.
    std::map<std::string, QString> recoveryRecords;
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        const std::string name = test::caseName(c);
        SCOPED_TRACE(name);
        const std::string kind = test::text(c, "kind");
        if (kind == "namespace") {
            // Works on a copy, so this case's role and origin don't reach later cases.
            core::Config config = file.config;
            config.role = test::text(c, "role");
            config.origin = test::text(c, "origin");
            const core::Json scope = identity::ProductionIdentitySession::namespaceScope(config);
            EXPECT_EQ(core::canonicalText(scope), test::text(c, "canonicalText"));
            const identity::ProductionIdentitySession other(config, store);
            EXPECT_EQ(other.identityNamespace(), qtext(c, "namespace"));
            EXPECT_EQ(other.recoveryNamespace(), qtext(c, "recoveryNamespace"));
        } else if (kind == "identity") {
            const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "key"));
            // A wrong public key would make each later comparison fail for the same reason. ASSERT
            // returns from the test body, so the remaining cases aren't run either.
            ASSERT_EQ(key.publicKeyHex(), test::text(c, "publicKey"));
            const QString record = qtext(c, "record");
            EXPECT_EQ(session.identityNamespace(), qtext(c, "namespace"));
            EXPECT_EQ(session.recoveryNamespace(), qtext(c, "recoveryNamespace"));
            const core::Json body = session.recoveryBody(record, key.publicKeyHex());
            // The backup hash is compared before the whole body, which separates a wrong hash of
            // the record from a wrong layout around it.
            EXPECT_EQ(body.at("backupHash").asUtf8(), test::text(c, "backupHash"));
            EXPECT_EQ(core::writeCompact(body), test::text(c, "recoveryBody"));
            EXPECT_EQ(core::digest(body), test::text(c, "recoveryBodyDigest"));
            // The signature covers the digest of the recovery body. Both the DER bytes and the
            // number of attempts are pinned, so signing must be deterministic: a random nonce
            // would fail here even with a valid signature.
            const core::Signature signature = key.signWithAttempts(digestOf(core::digest(body)));
            EXPECT_EQ(core::hex(signature.der), test::text(c, "signatureDer"));
            EXPECT_EQ(static_cast<std::int64_t>(signature.attempts), c.at("signatureAttempts").asInteger());
            const QString check = identity::SessionTestAccess::recoveryCheckRecord(session, record, key);
            EXPECT_EQ(check, qtext(c, "recoveryRecord"));
            // Closes the circle: the record made with the private key must be accepted given just
            // the public key and the same identity record.
            EXPECT_TRUE(session.recoveryCheckHolds(check, record, key.publicKey()));
            EXPECT_EQ(core::writeCompact(identity::SessionTestAccess::enrollmentFor(file.config, key.publicKeyHex())),
                      test::text(c, "enrollment"));
            if (const core::Json* same = c.find("sameRecoveryRecordAs")) {
                // Checked first because operator[] would insert an empty QString for an unknown
                // name and turn a bad reference into a confusing mismatch.
                ASSERT_TRUE(recoveryRecords.count(same->asUtf8()));
                EXPECT_EQ(check, recoveryRecords[same->asUtf8()]);
            }
            // Stored after the comparison above, so a case that names itself fails the lookup
            // instead of matching itself.
            recoveryRecords[name] = check;
        } else if (kind == "remembered") {
            const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "key"));
            ASSERT_EQ(key.publicKeyHex(), test::text(c, "publicKey"));
            // Here the recovery record comes from the vector instead of being made by the session,
            // and the expected answer may be false as well as true.
            EXPECT_EQ(session.recoveryCheckHolds(qtext(c, "recoveryRecord"), qtext(c, "record"), key.publicKey()),
                      c.at("remembered").asBool());
        } else {
            ADD_FAILURE() << "unknown case kind " << kind;
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
