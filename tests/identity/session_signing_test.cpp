// The session's signing operations: the gate, a fresh parse with the
// session's own key and role, and the signature with the identity key. The
// requests are the vector files' own, signed by an identity restored from a
// backup of the vectors' buyer key.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>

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
#include "support/spend_vectors.h"
#include "support/vectors.h"

using namespace vok;
using identity::Passphrase;
using identity::ProductionIdentity;
using identity::ProductionIdentitySession;
using test::caseNamed;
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
    const test::VectorFile spendFile = test::loadVectorFile("spend.json");
    const core::Json& spend = caseNamed(spendFile, "release-undisputed-buyer");
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signSpend(qtext(spend, "request"), true, qtext(spend, "contractHash"),
                                               qtext(spend, "fundingTermsHash"), qtext(spend, "requestHash"));
              }),
              identity::VERIFY_BEFORE_PAYOUT);
    const test::VectorFile withdrawalFile = test::loadVectorFile("withdrawal.json");
    const core::Json& withdrawal = caseNamed(withdrawalFile, "from-refund-payout-p2wpkh");
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signWithdrawal(qtext(withdrawal, "request"), true,
                                                    qtext(withdrawal, "destination"), qtext(withdrawal, "requestHash"),
                                                    qtext(withdrawal, "feeLimit"));
              }),
              identity::VERIFY_BEFORE_WITHDRAWAL);
    EXPECT_EQ(messageOf([&] { (void)rig.session->enrollment(); }), identity::VERIFY_BEFORE_ENROLLMENT);
    EXPECT_EQ(messageOf([&] { rig.session->signResolution({}, {}, {}, {}, 0); }), identity::MEDIATOR_REQUIRED);
    rig.session->lock();
    EXPECT_EQ(messageOf([&] {
                  (void)rig.session->signReview(qtext(base, "request"), true, qtext(base, "contractHash"),
                                                base.at("signTimeMs").asInteger());
              }),
              identity::VERIFY_BEFORE_SIGNING);
}

namespace {

// The identity private keys of the vectors' order, by public key, and one
// identity that belongs to no role of it.
std::string identityKeyFor(const std::string& publicKey) {
    const test::VectorFile file = test::loadVectorFile("order_keys.json");
    const core::Json& keys = caseNamed(file, "base").at("identityKeys");
    for (const core::JsonMember& m : keys.asObject()) {
        const std::string key = m.value.asUtf8();
        if (core::PrivateKey::fromHex(key).publicKeyHex() == publicKey) return key;
    }
    return core::hex(core::sha256(std::string_view("vok-test-identity-of-no-role")));
}

// Ready sessions by configured role and identity key, made once each.
class RigPool {
public:
    SigningRig& rig(const core::Config& config, const std::string& role, const std::string& keyHex) {
        auto found = m_rigs.find({role, keyHex});
        if (found != m_rigs.end()) return *found->second;
        core::Config roleConfig = config;
        roleConfig.role = role;
        auto made = std::make_unique<SigningRig>(roleConfig, keyHex);
        SigningRig& rig = *made;
        m_rigs.emplace(std::make_pair(role, keyHex), std::move(made));
        return rig;
    }

private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<SigningRig>> m_rigs;
};

// A refused case through the session: a failure with the case's message (any
// failure where the case says "*"), and no signed document.
void expectSessionRefusal(const core::Json& c, const std::function<core::Json()>& sign) {
    try {
        const core::Json signedDocument = sign();
        ADD_FAILURE() << "signed: " << core::writeCompact(signedDocument);
    } catch (const core::Failure& failure) {
        test::expectMessage(failure, test::text(c, "error"));
    }
}

// How one vector file goes through a session signing operation.
struct SessionCases {
    std::function<bool(const core::Json&)> isValid;
    std::function<std::string(const core::Json&)> role;    // the session's configured role
    std::function<std::string(const core::Json&)> keyHex;  // the session's identity
    std::function<core::Json(ProductionIdentitySession&, const core::Json&, bool confirmed)> sign;
    const char* notConfirmed;  // the message of a valid case signed without confirmation
};

// Every case of the file through the operation with a ready session: the
// valid ones give the vectors' signed document (and nothing unconfirmed), the
// refused ones sign nothing.
void checkEveryCase(const test::VectorFile& file, const SessionCases& cases) {
    RigPool pool;
    std::size_t valid = 0;
    std::size_t refused = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        SigningRig& rig = pool.rig(file.config, cases.role(c), cases.keyHex(c));
        ASSERT_TRUE(rig.session->readyToSign());
        if (cases.isValid(c)) {
            EXPECT_EQ(core::writeCompact(cases.sign(*rig.session, c, true)), test::text(c, "signed"));
            EXPECT_EQ(messageOf([&] { (void)cases.sign(*rig.session, c, false); }), cases.notConfirmed);
            ++valid;
        } else {
            expectSessionRefusal(c, [&] { return cases.sign(*rig.session, c, true); });
            ++refused;
        }
    }
    EXPECT_GT(valid, 0U);
    EXPECT_GT(refused, 0U);
}

}  // namespace

// Every payout case through signSpend, by a ready session of the case's role
// whose identity is the case's signer. A request for another identity is
// tried with an identity of no role of the order.
TEST(SessionSigning, SignSpendSignsEveryValidPayoutAndNoRefusedOne) {
    checkEveryCase(test::loadVectorFile("spend.json"),
                   {test::isValidSpendCase, [](const core::Json& c) { return test::text(c, "role"); },
                    [](const core::Json& c) {
                        return test::isValidSpendCase(c) ? test::text(c, "signerKey")
                                                         : identityKeyFor(test::text(c, "signerPublicKey"));
                    },
                    [](ProductionIdentitySession& session, const core::Json& c, bool confirmed) {
                        return session.signSpend(qtext(c, "request"), confirmed, qtext(c, "contractHash"),
                                                 qtext(c, "fundingTermsHash"), qtext(c, "requestHash"));
                    },
                    review::PAYOUT_MISMATCH});
}

// Every withdrawal case through signWithdrawal, by a ready buyer session of
// the case's signer (the request's own key, or the key a refused signing
// names).
TEST(SessionSigning, SignWithdrawalSignsEveryValidWithdrawalAndNoRefusedOne) {
    const test::VectorFile file = test::loadVectorFile("withdrawal.json");
    checkEveryCase(file, {test::isValidWithdrawalCase, [&](const core::Json&) { return file.config.role; },
                          [](const core::Json& c) {
                              return c.find("signerKey") != nullptr ? test::text(c, "signerKey")
                                                                    : identityKeyFor(test::text(c, "publicKey"));
                          },
                          [](ProductionIdentitySession& session, const core::Json& c, bool confirmed) {
                              return session.signWithdrawal(qtext(c, "request"), confirmed, qtext(c, "destination"),
                                                            qtext(c, "requestHash"), qtext(c, "feeLimit"));
                          },
                          review::WITHDRAWAL_MISMATCH});
}
