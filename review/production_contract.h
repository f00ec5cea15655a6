// The contract review: the strict parser of a contract request (the order's
// contract and a short-lived challenge), the review it makes, and the proof
// that signs the challenge with the identity key once the user confirmed.
// Everything the contract commits to that can be recomputed is recomputed:
// hashes, the order keys, the escrow witness script and output script, the
// payout scripts. The proof approves the contract review only; it authorizes
// no payment and no funding.
//
// The class also carries the field checks every request parser shares
// (sats, hex, digest, exact, origin), under the names the other parsers use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "review/production_order_keys.h"
#include "review/review_checks.h"
#include "review/review_inputs.h"
#include "review/review_schemas.h"

namespace vok::review {

// A contract request may have at most this many UTF-16 code units; longer
// texts are refused before they are decoded.
inline constexpr std::size_t MAX_CONTRACT_REQUEST_TEXT = 40'000;
// The snapshot's title, description and terms: 1 to this many UTF-16 code units.
inline constexpr std::size_t MAX_SNAPSHOT_TEXT = 10'000;
// The largest contract revision: 2^53 - 1.
inline constexpr std::int64_t MAX_CONTRACT_REVISION = 9'007'199'254'740'991;
inline constexpr std::uint64_t MIN_SELLER_PRICE_SATS = 546;
inline constexpr std::uint64_t MIN_BUYER_FEE_RESERVE_SATS = 1'000;
inline constexpr std::uint64_t MAX_BUYER_FEE_RESERVE_SATS = 100'000;

// The contract the request carries and the contract's preflight (the
// request's and the proof's schemas are in review_schemas.h).
inline constexpr const char* CONTRACT_SCHEMA = "vok-production-contract-review-v3";
inline constexpr const char* PREFLIGHT_SCHEMA = "vok-escrow-order-preflight-v1";
// The challenge and what it is for.
inline constexpr const char* CONTRACT_CHALLENGE_SCHEMA = "vok-production-contract-challenge-v1";
inline constexpr const char* CONTRACT_CHALLENGE_PURPOSE = "review-production-contract-not-payment";
// What the identity key signs: the SHA-256 of this text (it ends in one line
// feed) followed by the canonical text of the challenge.
inline constexpr std::string_view CONTRACT_MESSAGE_PREFIX =
    "VOK Market: production contract review only, NOT a payment or funding authorization. v1\n";

// Which check refused a request or a signing. The user sees one fixed message
// whatever the reason; the reason lets tests see that a document was refused
// for the right cause. Listed in the order the checks run, as
// X(Reason, "name", message) entries (see review/review_checks.h).
#define VOK_CONTRACT_REVIEW_REASONS(X)                                                                                 \
    /* The text, before decoding. */                                                                                   \
    X(RequestTooLong, "request too long",                                                                              \
      core::CONTRACT_MISMATCH) /* more than MAX_CONTRACT_REQUEST_TEXT code units */                                    \
    X(OriginSelfTest, "origin self-test",                                                                              \
      core::CONTRACT_MISMATCH) /* the configured marketplace origin fails its self-test */                             \
    /* The request. */                                                                                                 \
    X(TopLevelNotObject, "top level not an object", core::CONTRACT_MISMATCH)                                           \
    X(RequestMembers, "request members", core::CONTRACT_MISMATCH)                                                      \
    X(RequestSchema, "request schema", core::CONTRACT_MISMATCH)                                                        \
    /* The contract. */                                                                                                \
    X(ContractMembers, "contract members", core::CONTRACT_MISMATCH)                                                    \
    X(ContractSchema, "contract schema", core::CONTRACT_MISMATCH)                                                      \
    X(ContractFundingEnabled, "contract fundingEnabled", core::CONTRACT_MISMATCH) /* not the JSON value false */       \
    X(ContractOrigin, "contract origin", core::CONTRACT_MISMATCH)                                                      \
    X(RevisionNotInteger, "revision not an integer", core::CONTRACT_MISMATCH)                                          \
    X(RevisionNotPositive, "revision not positive", core::CONTRACT_MISMATCH)                                           \
    X(RevisionTooLarge, "revision too large", core::CONTRACT_MISMATCH)                                                 \
    X(ChainProfile, "chain profile", core::CONTRACT_MISMATCH) /* digest differs from the production chain profile's */ \
    /* The preflight. */                                                                                               \
    X(PreflightMembers, "preflight members", core::CONTRACT_MISMATCH)                                                  \
    X(PreflightSchema, "preflight schema", core::CONTRACT_MISMATCH)                                                    \
    X(PreflightFundingEnabled, "preflight fundingEnabled", core::CONTRACT_MISMATCH)                                    \
    X(PreflightSigningEnabled, "preflight signingEnabled", core::CONTRACT_MISMATCH)                                    \
    X(PaymentMode, "payment mode", core::CONTRACT_MISMATCH)                                                            \
    X(PreflightHashForm, "preflight hash form",                                                                        \
      core::CONTRACT_MISMATCH) /* snapshotHash, accountBindingHash or preflightHash not in hash form */                \
    X(PreflightHash, "preflight hash",                                                                                 \
      core::CONTRACT_MISMATCH) /* preflightHash is not the digest of the preflight without it */                       \
    /* The snapshot. */                                                                                                \
    X(SnapshotMembers, "snapshot members", core::CONTRACT_MISMATCH)                                                    \
    X(OrderIdForm, "order id form", core::CONTRACT_MISMATCH) /* the preflight's orderId */                             \
    X(SnapshotOrderId, "snapshot order id",                                                                            \
      core::CONTRACT_MISMATCH) /* the snapshot's orderId differs from the preflight's */                               \
    X(Delivery, "delivery", core::CONTRACT_MISMATCH)                                                                   \
    X(SnapshotHash, "snapshot hash", core::CONTRACT_MISMATCH)                                                          \
    X(Title, "title", core::CONTRACT_MISMATCH)                                                                         \
    X(Description, "description", core::CONTRACT_MISMATCH)                                                             \
    X(Terms, "terms", core::CONTRACT_MISMATCH)                                                                         \
    X(TotalVokForm, "totalVok form", core::CONTRACT_MISMATCH)                                                          \
    /* The amounts. */                                                                                                 \
    X(SellerPriceSats, "sellerPriceSats amount", core::CONTRACT_MISMATCH)         /* not an amount in satoshis */      \
    X(BuyerFeeReserveSats, "buyerFeeReserveSats amount", core::CONTRACT_MISMATCH) /* not an amount in satoshis */      \
    X(TotalDepositSats, "totalDepositSats amount", core::CONTRACT_MISMATCH)       /* not an amount in satoshis */      \
    X(SellerPriceMinimum, "seller price minimum", core::CONTRACT_MISMATCH)        /* below MIN_SELLER_PRICE_SATS */    \
    X(PreflightSellerPrice, "preflight seller price",                                                                  \
      core::CONTRACT_MISMATCH) /* the preflight's sellerPriceSats is not the same decimal text */                      \
    X(TotalVokValue, "totalVok value",                                                                                 \
      core::CONTRACT_MISMATCH) /* totalVok in satoshis differs from the seller price */                                \
    X(BuyerFeeReserveRange, "buyer fee reserve range", core::CONTRACT_MISMATCH)                                        \
    X(TotalDeposit, "total deposit", core::CONTRACT_MISMATCH) /* not price plus reserve */                             \
    X(FeePolicy, "fee policy", core::CONTRACT_MISMATCH)                                                                \
    /* The keys. */                                                                                                    \
    X(KeysMembers, "keys members", core::CONTRACT_MISMATCH)                                                            \
    X(KeyForm, "key form", core::CONTRACT_MISMATCH) /* not a string of the pattern ^0[23][a-f0-9]{64}$ */              \
    X(KeysNotDistinct, "keys not distinct", core::CONTRACT_MISMATCH)                                                   \
    X(RoleUnknown, "role unknown", core::CONTRACT_MISMATCH)                                                            \
    X(SignerKeyMismatch, "signer key mismatch",                                                                        \
      core::CONTRACT_MISMATCH) /* the role's member of keys is not the signer's public key */                          \
    X(MarketKeyMismatch, "market key mismatch",                                                                        \
      core::CONTRACT_MISMATCH) /* keys.market is not the configured market key */                                      \
    /* What is recomputed from the keys. */                                                                            \
    X(OrderKeys, "order keys", core::CONTRACT_MISMATCH)                                                                \
    X(WitnessScript, "witness script", core::CONTRACT_MISMATCH)                                                        \
    X(ScriptPubKey, "scriptPubKey", core::CONTRACT_MISMATCH)                                                           \
    X(PayoutScripts, "payout scripts", core::CONTRACT_MISMATCH)                                                        \
    /* The contract hash. */                                                                                           \
    X(ContractHashForm, "contract hash form", core::CONTRACT_MISMATCH) /* the given hash is not in hash form */        \
    X(ContractHashGiven, "contract hash given",                                                                        \
      core::CONTRACT_MISMATCH) /* the given hash differs from the contract's contractHash */                           \
    X(ContractHashDigest, "contract hash digest",                                                                      \
      core::CONTRACT_MISMATCH) /* contractHash is not the digest of the contract without it */                         \
    /* The challenge. */                                                                                               \
    X(ChallengeMembers, "challenge members", core::CONTRACT_MISMATCH)                                                  \
    X(ChallengeSchema, "challenge schema", core::CONTRACT_MISMATCH)                                                    \
    X(ChallengePurpose, "challenge purpose", core::CONTRACT_MISMATCH)                                                  \
    X(ChallengeOrigin, "challenge origin", core::CONTRACT_MISMATCH)                                                    \
    X(ChallengeContractHash, "challenge contract hash", core::CONTRACT_MISMATCH)                                       \
    X(ChallengeOrderId, "challenge order id", core::CONTRACT_MISMATCH)                                                 \
    X(ChallengeRevision, "challenge revision", core::CONTRACT_MISMATCH)                                                \
    X(ChallengeRole, "challenge role", core::CONTRACT_MISMATCH)                                                        \
    X(ChallengePublicKey, "challenge public key", core::CONTRACT_MISMATCH)                                             \
    X(ChallengeNonce, "challenge nonce", core::CONTRACT_MISMATCH)                                                      \
    VOK_WINDOW_REASONS(X, core::CONTRACT_MISMATCH)                                                                     \
    /* Signing. */                                                                                                     \
    VOK_SIGNING_REASONS(X, core::CONTRACT_MISMATCH)
VOK_REVIEW_REASONS(ContractReviewReason, VOK_CONTRACT_REVIEW_REASONS)

// A refusal by the contract review. what() is always
// "Production contract review mismatch." (core::CONTRACT_MISMATCH).
using ContractReviewFailure = ReviewFailure<ContractReviewReason>;

// A parsed contract request: immutable, and cheap to copy (copies share it).
class ProductionContractReview {
public:
    // Parses and tests a contract request. In order: the text has at most
    // MAX_CONTRACT_REQUEST_TEXT code units; the configured origin passes its
    // self-test; the text decodes; the request, contract, preflight,
    // snapshot, amounts, fee policy, keys, role, order keys and scripts,
    // contract hash and challenge pass their tests (the challenge window
    // against the signer's review time). The first failing
    // test decides.
    //
    // config supplies the marketplace origin, the market key (66 lowercase
    // hex) and the production chain profile; contractHash is the hash the
    // user copied independently; signer the identity key the request must be
    // for, its role ("buyer", "seller" or "market") and the review time.
    //
    // Throws:
    // - ContractReviewFailure ("Production contract review mismatch.") for
    //   every test of the request, with the reason of the one that failed;
    // - core::JsonDecodeFailure when the text is not one strict JSON document;
    // - ObjectRequiredFailure (a core::TypeFailure) when contract, preflight,
    //   snapshot, keys or challenge is not an object;
    // - InvalidPointFailure when a member of keys has the key pattern but is
    //   not a point on secp256k1;
    // - OrderKeyFailure with its own message when the order keys cannot be
    //   derived ("Invalid order tweak. New review required.", "Distinct order
    //   keys required.").
    [[nodiscard]] static ProductionContractReview parse(const core::Config& config, std::u16string_view requestText,
                                                        HashText contractHash, const Signer& signer);

    // The shared field checks.
    // An amount in satoshis; throws core::FormatFailure(CONTRACT_MISMATCH)
    // unless the value is a string matching ^(0|[1-9][0-9]{0,15})$ of at
    // most 2100000000000000.
    [[nodiscard]] static std::uint64_t sats(const core::Json& value);
    // True only for a string of 64 lowercase hex characters; never fails.
    [[nodiscard]] static bool hex(const core::Json& value) { return core::isHashForm(value); }
    // Lowercase hex SHA-256 of the UTF-8 canonical text; never fails.
    [[nodiscard]] static std::string digest(const core::Json& value) { return core::digest(value); }
    // Throws core::FormatFailure(CONTRACT_MISMATCH) unless the object has
    // exactly the named members (any order); core::TypeFailure when it is
    // not an object.
    static void exact(const core::Json& object, std::initializer_list<std::string_view> names);
    // The origin self-test of config.origin; throws
    // core::FormatFailure(CONTRACT_MISMATCH) when it fails.
    static void origin(const core::Config& config) { core::checkOrigin(config); }

    // The request's contract object, members in the order received.
    [[nodiscard]] const core::Json& contract() const { return m_state->contract; }
    // The request's challenge object, members in the order received.
    [[nodiscard]] const core::Json& challenge() const { return m_state->challenge; }
    // The identity public key (66 lowercase hex) the request was tested for.
    [[nodiscard]] const std::string& signerPublicKey() const { return m_state->signerPublicKey; }
    // The contract indented by two spaces per level, members in the order
    // received: what the user is shown.
    [[nodiscard]] std::string reviewJson() const { return core::writeIndented(m_state->contract); }
    // The identity public key, parsed.
    [[nodiscard]] const core::PublicKey& signerKey() const { return m_state->signerKey; }
    // SHA-256 of CONTRACT_MESSAGE_PREFIX followed by the canonical text of
    // the challenge.
    [[nodiscard]] const core::Digest32& messageHash() const { return m_state->messageHash; }

    // Signs the challenge. In order: confirmed must be true; privateKey's
    // public key must be signerPublicKey; issuedAt <= signingTimeMs <
    // expiresAt; messageHash is signed by the signature
    // rule and the signature must verify. Returns the proof: an object with
    // schema (CONTRACT_PROOF_SCHEMA), challenge (a copy, members in the order
    // received) and signature (standard padded Base64 of the DER bytes).
    // Throws ContractReviewFailure ("Production contract review mismatch.")
    // with the reason of the failed step; nothing is returned then.
    [[nodiscard]] core::Json sign(const core::PrivateKey& privateKey, bool confirmed, std::int64_t signingTimeMs) const;

private:
    struct State {
        core::Json contract;
        core::Json challenge;
        std::string signerPublicKey;
        core::PublicKey signerKey;
        core::Digest32 messageHash{};
        std::int64_t issuedAt = 0;
        std::int64_t expiresAt = 0;
    };
    explicit ProductionContractReview(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> m_state;
};

}  // namespace vok::review
