// The session's signing operations: the gate, a fresh parse with the
// session's own key and role, and the signature with the identity key. The
// requests are the vector files' own, signed by an identity restored from a
// backup of the vectors' buyer key.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_identity_session.h"
#include "identity/scripted_random.h"
#include "support/vectors.h"

using namespace vok;
using identity::Passphrase;
using identity::ProductionIdentity;
using identity::ProductionIdentitySession;
using vok::testing::awaitTask;

namespace {

constexpr char16_t PASSPHRASE[] = u"signing test passphrase";

QString qtext(const core::Json& c, std::string_view member) {
    const std::u16string& s = c.at(member).asString();
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// A session over an in-memory store, ready to sign with the identity whose
// private key is keyHex (restored from a fresh backup of it), or merely
// unlocked when `verified` is false.
struct SigningRig {
    SigningRig(const core::Config& config, const std::string& keyHex, bool verified = true) : store(keychain) {
        (void)vok::testing::app();
        host::openIdentityChannel(messenger, store);
        session = std::make_unique<ProductionIdentitySession>(config, identity::MacOSKeyStore(messenger));
        const auto key = core::unhex(keyHex);
        test::ScriptedRandom random({*key});
        const ProductionIdentity identity = ProductionIdentity::generate(config, random);
        const QString backup = QString::fromStdString(identity.backup(Passphrase::fromUtf16(PASSPHRASE), config));
        awaitTask(session->open());
        if (verified) {
            awaitTask(session->restoreEmpty(backup, Passphrase::fromUtf16(PASSPHRASE)), 60'000);
        } else {
            store.write(session->identityNamespace(), backup);
            awaitTask(session->open());
            awaitTask(session->unlock(Passphrase::fromUtf16(PASSPHRASE)), 60'000);
        }
    }
    host::MemoryKeychain keychain;
    host::ImmutableKeychain store;
    channel::Messenger messenger;
    std::unique_ptr<ProductionIdentitySession> session;
};

const core::Json& caseNamed(const test::VectorFile& file, std::string_view name) {
    for (const core::Json& c : file.cases.asArray())
        if (test::caseName(c) == name) return c;
    throw std::runtime_error("no such vector case");
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "succeeded";
}

}  // namespace

TEST(SessionSigning, SignReviewSignsAFreshParseOfTheGivenText) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    SigningRig rig(file.config, test::text(base, "signerKey"));
    ASSERT_TRUE(rig.session->readyToSign());
    const core::Json proof = rig.session->signReview(qtext(base, "request"), true, qtext(base, "contractHash"),
                                                     base.at("signTimeMs").asInteger());
    EXPECT_EQ(core::writeCompact(proof), test::text(base, "proof"));

    // Refused and nothing returned: signed after its window, not confirmed.
    const core::Json& late = caseNamed(file, "sign-at-expiresAt");
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(late, "request"), true, qtext(late, "contractHash"),
                                                late.at("signTimeMs").asInteger());
              }),
              core::CONTRACT_MISMATCH);
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(base, "request"), false, qtext(base, "contractHash"),
                                                base.at("signTimeMs").asInteger());
              }),
              core::CONTRACT_MISMATCH);
}

TEST(SessionSigning, SignFundingSignsAFreshParseWithBothCopiedHashes) {
    const test::VectorFile file = test::loadVectorFile("funding.json");
    const core::Json& base = caseNamed(file, "base");
    SigningRig rig(file.config, test::text(base, "signerKey"));
    const auto sign = [&](const core::Json& c, bool confirmed, const QString& termsHash) {
        return rig.session->signFunding(qtext(c, "request"), confirmed, qtext(c, "contractHash"), termsHash,
                                        c.at("signTimeMs").asInteger());
    };
    EXPECT_EQ(core::writeCompact(sign(base, true, qtext(base, "fundingTermsHash"))), test::text(base, "consent"));
    const char* const funding = "Production funding consent mismatch.";
    EXPECT_EQ(messageOf([&] { (void)sign(base, false, qtext(base, "fundingTermsHash")); }), funding);
    EXPECT_EQ(messageOf([&] { (void)sign(base, true, qtext(base, "fundingTermsHash").toUpper()); }), funding);
    const core::Json& late = caseNamed(file, "sign-at-expiresAt");
    EXPECT_EQ(messageOf([&] { (void)sign(late, true, qtext(late, "fundingTermsHash")); }), funding);
}

TEST(SessionSigning, AnotherIdentityCannotSignTheRequest) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    // The seller's identity: the request names the buyer's key for role buyer.
    const core::Json& sellerCase = caseNamed(file, "sign-with-seller-key");
    SigningRig rig(file.config, test::text(sellerCase, "signerKey"));
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(base, "request"), true, qtext(base, "contractHash"),
                                                base.at("signTimeMs").asInteger());
              }),
              core::CONTRACT_MISMATCH);
}

TEST(SessionSigning, EverySigningOperationIsGatedOnVerifiedRecovery) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    SigningRig rig(file.config, test::text(base, "signerKey"), /*verified=*/false);
    ASSERT_TRUE(rig.session->publicKey().has_value());
    ASSERT_FALSE(rig.session->recoveryVerified());
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(base, "request"), true, qtext(base, "contractHash"),
                                                base.at("signTimeMs").asInteger());
              }),
              identity::VERIFY_BEFORE_SIGNING);
    const test::VectorFile fundingFile = test::loadVectorFile("funding.json");
    const core::Json& funding = caseNamed(fundingFile, "base");
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signFunding(qtext(funding, "request"), true, qtext(funding, "contractHash"),
                                                 qtext(funding, "fundingTermsHash"),
                                                 funding.at("signTimeMs").asInteger());
              }),
              identity::VERIFY_BEFORE_FUNDING);
    EXPECT_EQ(messageOf([&] { (void)rig.session->enrollment(); }), identity::VERIFY_BEFORE_ENROLLMENT);
    EXPECT_EQ(messageOf([&] { rig.session->signResolution({}, {}, {}, {}, 0); }), identity::MEDIATOR_REQUIRED);
    rig.session->lock();
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(base, "request"), true, qtext(base, "contractHash"),
                                                base.at("signTimeMs").asInteger());
              }),
              identity::VERIFY_BEFORE_SIGNING);
}
