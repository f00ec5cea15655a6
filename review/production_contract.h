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

inline constexpr const char* CONTRACT_REQUEST_SCHEMA = "vok-production-contract-request-v1";
inline constexpr const char* CONTRACT_SCHEMA = "vok-production-contract-review-v3";
inline constexpr const char* PREFLIGHT_SCHEMA = "vok-escrow-order-preflight-v1";
inline constexpr const char* CONTRACT_CHALLENGE_SCHEMA = "vok-production-contract-challenge-v1";
inline constexpr const char* CONTRACT_CHALLENGE_PURPOSE = "review-production-contract-not-payment";
inline constexpr const char* CONTRACT_PROOF_SCHEMA = "vok-production-contract-proof-v1";
// What the identity key signs: the SHA-256 of this text (it ends in one line
// feed) followed by the canonical text of the challenge.
inline constexpr std::string_view CONTRACT_MESSAGE_PREFIX =
    "VOK Market: production contract review only, NOT a payment or funding authorization. v1\n";

// Which check refused a request or a signing. The user sees one fixed message
// whatever the reason; the reason lets tests see that a document was refused
// for the right cause. Listed in the order the checks run.
enum class ContractReviewReason {
    // The text, before decoding.
    RequestTooLong,  // more than MAX_CONTRACT_REQUEST_TEXT code units
    OriginSelfTest,  // the configured marketplace origin fails its self-test
    // The request.
    TopLevelNotObject,
    RequestMembers,
    RequestSchema,
    // The contract.
    ContractMembers,
    ContractSchema,
    ContractFundingEnabled,  // not the JSON value false
    ContractOrigin,
    RevisionNotInteger,
    RevisionNotPositive,
    RevisionTooLarge,
    ChainProfile,  // digest differs from the production chain profile's
    // The preflight.
    PreflightMembers,
    PreflightSchema,
    PreflightFundingEnabled,
    PreflightSigningEnabled,
    PaymentMode,
    PreflightHashForm,  // snapshotHash, accountBindingHash or preflightHash not in hash form
    PreflightHash,      // preflightHash is not the digest of the preflight without it
    // The snapshot.
    SnapshotMembers,
    OrderIdForm,      // the preflight's orderId
    SnapshotOrderId,  // the snapshot's orderId differs from the preflight's
    Delivery,
    SnapshotHash,
    Title,
    Description,
    Terms,
    TotalVokForm,
    // The amounts.
    SellerPriceSats,       // not an amount in satoshis
    BuyerFeeReserveSats,   // not an amount in satoshis
    TotalDepositSats,      // not an amount in satoshis
    SellerPriceMinimum,    // below MIN_SELLER_PRICE_SATS
    PreflightSellerPrice,  // the preflight's sellerPriceSats is not the same decimal text
    TotalVokValue,         // totalVok in satoshis differs from the seller price
    BuyerFeeReserveRange,
    TotalDeposit,  // not price plus reserve
    FeePolicy,
    // The keys.
    KeysMembers,
    KeyForm,  // not a string of the pattern ^0[23][a-f0-9]{64}$
    KeysNotDistinct,
    RoleUnknown,
    SignerKeyMismatch,  // the role's member of keys is not the signer's public key
    MarketKeyMismatch,  // keys.market is not the configured market key
    // What is recomputed from the keys.
    OrderKeys,
    WitnessScript,
    ScriptPubKey,
    PayoutScripts,
    // The contract hash.
    ContractHashForm,    // the given hash is not in hash form
    ContractHashGiven,   // the given hash differs from the contract's contractHash
    ContractHashDigest,  // contractHash is not the digest of the contract without it
    // The challenge.
    ChallengeMembers,
    ChallengeSchema,
    ChallengePurpose,
    ChallengeOrigin,
    ChallengeContractHash,
    ChallengeOrderId,
    ChallengeRevision,
    ChallengeRole,
    ChallengePublicKey,
    ChallengeNonce,
    WindowNotIntegers,
    WindowIssuedNegative,
    WindowExpiresTooLate,
    WindowLength,
    WindowNotYetValid,  // review time before issuedAt
    WindowExpired,      // review time at or after expiresAt
    // Signing.
    NotConfirmed,
    SigningKeyMismatch,      // the private key is not the one the review was made for
    SigningOutsideWindow,    // signing time before issuedAt or at or after expiresAt
    SignatureDoesNotVerify,  // the fresh signature failed its own verification
};

// A short English name of the reason, for test output.
[[nodiscard]] std::string_view reasonName(ContractReviewReason reason);

// A refusal by the contract review. what() is always
// "Production contract review mismatch." (core::CONTRACT_MISMATCH).
class ContractReviewFailure : public core::FormatFailure {
public:
    explicit ContractReviewFailure(ContractReviewReason reason)
        : core::FormatFailure(core::CONTRACT_MISMATCH), m_reason(reason) {}
    [[nodiscard]] ContractReviewReason reason() const noexcept { return m_reason; }

private:
    ContractReviewReason m_reason;
};

// A member that must be an object holds another JSON type. A type failure,
// as every wrong JSON type is; member() names it ("contract", "preflight",
// "snapshot", "keys", "challenge"). what() is "JSON value has the wrong type."
class ObjectRequiredFailure : public core::TypeFailure {
public:
    explicit ObjectRequiredFailure(const char* member)
        : core::TypeFailure("JSON value has the wrong type."), m_member(member) {}
    [[nodiscard]] const char* member() const noexcept { return m_member; }

private:
    const char* m_member;
};

// A parsed contract request: immutable, and cheap to copy (copies share it).
class ProductionContractReview {
public:
    // Parses and tests a contract request. In order: the text has at most
    // MAX_CONTRACT_REQUEST_TEXT code units; the configured origin passes its
    // self-test; the text decodes; the request, contract, preflight,
    // snapshot, amounts, fee policy, keys, role, order keys and scripts,
    // contract hash and challenge pass their tests (the challenge window
    // against nowMs, milliseconds since the Unix epoch). The first failing
    // test decides.
    //
    // config supplies the marketplace origin and the production chain
    // profile; contractHash is the hash the user copied independently;
    // marketKey the configured market key (66 lowercase hex); signerPublicKey
    // the identity key the request must be for; role "buyer", "seller" or
    // "market".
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
                                                        std::u16string_view contractHash, std::string_view marketKey,
                                                        std::int64_t nowMs, std::string_view signerPublicKey,
                                                        std::string_view role);

    // The shared field checks.
    // An amount in satoshis; throws core::FormatFailure(CONTRACT_MISMATCH)
    // unless the value is a string matching ^(0|[1-9][0-9]{0,15})$ of at
    // most 2100000000000000.
    [[nodiscard]] static std::uint64_t sats(const core::Json& value) { return core::sats(value); }
    // True only for a string of 64 lowercase hex characters; never fails.
    [[nodiscard]] static bool hex(const core::Json& value) { return core::isHashForm(value); }
    // Lowercase hex SHA-256 of the UTF-8 canonical text; never fails.
    [[nodiscard]] static std::string digest(const core::Json& value) { return core::digest(value); }
    // Throws core::FormatFailure(CONTRACT_MISMATCH) unless the object has
    // exactly the named members (any order); core::TypeFailure when it is
    // not an object.
    static void exact(const core::Json& object, std::initializer_list<std::string_view> names) {
        core::exact(object, names);
    }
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
    // 64 lowercase hex: SHA-256 of CONTRACT_MESSAGE_PREFIX followed by the
    // canonical text of the challenge.
    [[nodiscard]] const std::string& messageHash() const { return m_state->messageHash; }

    // Signs the challenge. In order: confirmed must be true; privateKey's
    // public key must be signerPublicKey; issuedAt <= signingTimeMs <
    // expiresAt; the 32 bytes of messageHash are signed by the signature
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
        std::string messageHash;
        std::int64_t issuedAt = 0;
        std::int64_t expiresAt = 0;
    };
    explicit ProductionContractReview(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> m_state;
};

}  // namespace vok::review
