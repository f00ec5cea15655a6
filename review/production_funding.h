// The funding review: the strict parser of a funding request (the order's
// contract with all three parties' contract approvals, the acceptance
// receipt, the funding terms and a short-lived funding challenge), the review
// it makes, and the funding consent that signs the challenge with the
// identity key once the user confirmed. Every party's approval is checked
// again (its contract review at the moment it was accepted, and its
// signature), the receipt and the funding terms are rebuilt from the contract
// and compared by digest. The consent authorizes one exact escrow deposit and
// grants no spending permission.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/signature.h"
#include "review/production_contract.h"
#include "review/review_checks.h"
#include "review/review_schemas.h"

namespace vok::review {

// A funding request may have at most this many UTF-16 code units; longer
// texts are refused before they are decoded.
inline constexpr std::size_t MAX_FUNDING_REQUEST_TEXT = 50'000;
// The deposit must have at least this many confirmations (a JSON integer).
inline constexpr std::int64_t FUNDING_MINIMUM_CONFIRMATIONS = 3;

inline constexpr const char* FUNDING_MISMATCH = "Production funding consent mismatch.";

// The receipt of the three contract approvals, rebuilt from the bundle.
inline constexpr const char* CONTRACT_RECEIPT_SCHEMA = "vok-production-contract-review-receipt-v1";
// The funding terms and the three policies they state.
inline constexpr const char* FUNDING_TERMS_SCHEMA = "vok-production-funding-terms-v1";
inline constexpr const char* DEPOSIT_POLICY = "one-exact-output-other-outputs-require-review";
inline constexpr const char* LATE_DEPOSIT_POLICY = "permanent-monitoring-no-automatic-unlock";
inline constexpr const char* REPLACEMENT_POLICY = "not-authorized";
// The funding challenge (the request's and the consent's schemas are in
// review_schemas.h).
inline constexpr const char* FUNDING_CHALLENGE_SCHEMA = "vok-production-funding-challenge-v1";
inline constexpr const char* FUNDING_CHALLENGE_PURPOSE = "authorize-exact-escrow-deposit";
// What the identity key signs: the SHA-256 of this text (it ends in one line
// feed) followed by the canonical text of the funding challenge.
inline constexpr std::string_view FUNDING_MESSAGE_PREFIX =
    "VOK Market: authorize this exact production escrow deposit; no spending permission. v1\n";

// Which check refused a request, a signature or a signing. The user sees one
// fixed message whatever the reason; the reason lets tests see that a
// document was refused for the right cause. Listed in the order the checks
// run, as X(Reason, "name", message) entries (see review/review_checks.h).
#define VOK_FUNDING_REVIEW_REASONS(X)                                                                                \
    /* The text, before decoding. */                                                                                 \
    X(RequestTooLong, "request too long", FUNDING_MISMATCH) /* more than MAX_FUNDING_REQUEST_TEXT code units */      \
    /* The request and its bundle. The member set reasons report the shared */                                       \
    /* member set check's message (see FundingReviewFailure). */                                                     \
    X(RequestMembers, "request members", core::CONTRACT_MISMATCH)                                                    \
    X(RequestSchema, "request schema", FUNDING_MISMATCH)                                                             \
    X(BundleMembers, "bundle members", core::CONTRACT_MISMATCH)                                                      \
    X(ProofsMembers, "proofs members", core::CONTRACT_MISMATCH)                                                      \
    X(AcceptedAtMembers, "acceptedAt members", core::CONTRACT_MISMATCH)                                              \
    /* The signer. */                                                                                                \
    X(RoleUnknown, "role unknown", FUNDING_MISMATCH) /* the given role is not buyer, seller or market */             \
    X(SignerKeyMismatch, "signer key mismatch",                                                                      \
      FUNDING_MISMATCH) /* the contract's keys at the role is not the signer's public key */                         \
    /* Each party's approval, buyer, seller, market in turn. */                                                      \
    X(ApprovalMembers, "approval members", core::CONTRACT_MISMATCH)                                                  \
    X(ApprovalSchema, "approval schema", FUNDING_MISMATCH)                                                           \
    X(AcceptedAtNotInteger, "acceptedAt not an integer", FUNDING_MISMATCH)                                           \
    X(ApprovalSignature, "approval signature", FUNDING_MISMATCH) /* the approval's signature does not pass verify */ \
    /* What is rebuilt from the contract. */                                                                         \
    X(Receipt, "receipt", FUNDING_MISMATCH) /* the receipt's digest differs from the rebuilt receipt's */            \
    X(FundingTermsHashForm, "funding terms hash form",                                                               \
      FUNDING_MISMATCH) /* the given funding terms hash is not in hash form */                                       \
    X(FundingTermsHash, "funding terms hash",                                                                        \
      FUNDING_MISMATCH)                 /* the given funding terms hash is not the digest of the rebuilt terms */    \
    X(Terms, "terms", FUNDING_MISMATCH) /* the terms' digest differs from the rebuilt terms plus their hash */       \
    /* The funding challenge. */                                                                                     \
    X(ChallengeMembers, "challenge members", core::CONTRACT_MISMATCH)                                                \
    X(ChallengeSchema, "challenge schema", FUNDING_MISMATCH)                                                         \
    X(ChallengePurpose, "challenge purpose", FUNDING_MISMATCH)                                                       \
    X(ChallengeOrigin, "challenge origin", FUNDING_MISMATCH)                                                         \
    X(ChallengeOrderId, "challenge order id", FUNDING_MISMATCH)                                                      \
    X(ChallengeContractHash, "challenge contract hash", FUNDING_MISMATCH)                                            \
    X(ChallengeFundingTermsHash, "challenge funding terms hash", FUNDING_MISMATCH)                                   \
    X(ChallengeRole, "challenge role", FUNDING_MISMATCH)                                                             \
    X(ChallengePublicKey, "challenge public key", FUNDING_MISMATCH)                                                  \
    X(ChallengeNonce, "challenge nonce", FUNDING_MISMATCH)                                                           \
    VOK_WINDOW_REASONS(X, FUNDING_MISMATCH)                                                                          \
    X(ChallengePredatesApproval, "challenge predates an approval",                                                   \
      FUNDING_MISMATCH) /* issuedAt before some party's acceptedAt */                                                \
    /* The strict signature verifier. */                                                                             \
    X(Signature, "signature", FUNDING_MISMATCH)                                                                      \
    /* Signing. */                                                                                                   \
    VOK_SIGNING_REASONS(X, FUNDING_MISMATCH)
VOK_REVIEW_REASONS(FundingReviewReason, VOK_FUNDING_REVIEW_REASONS)

// A refusal by the funding review. what() is "Production funding consent
// mismatch." (FUNDING_MISMATCH), except for the member set reasons
// (RequestMembers, BundleMembers, ProofsMembers, AcceptedAtMembers,
// ApprovalMembers, ChallengeMembers), which keep the shared member set
// check's "Production contract review mismatch." (core::CONTRACT_MISMATCH).
// signatureCheck() names the failed step of the strict verifier for the
// reasons Signature, ApprovalSignature and SignatureDoesNotVerify.
using FundingReviewFailure = ReviewFailure<FundingReviewReason>;

// A parsed funding request: immutable, and cheap to copy (copies share it).
class ProductionFundingReview {
public:
    // Parses and tests a funding request. In order, the first failing test
    // deciding:
    //  1. the text has at most MAX_FUNDING_REQUEST_TEXT code units;
    //  2. it decodes to an object with exactly schema, bundle, terms, challenge;
    //  3. the request schema;
    //  4. bundle is an object with exactly contract, proofs, acceptedAt,
    //     receipt, and the first three are objects;
    //  5. proofs and acceptedAt have exactly the members buyer, seller, market;
    //  6. role is buyer, seller or market, and the contract's keys at the role
    //     is the signer's public key;
    //  7. for buyer, seller, market in turn: the approval has exactly schema,
    //     challenge, signature; its schema; the party's acceptedAt is a JSON
    //     integer; the contract request rebuilt from the bundle's contract and
    //     the approval's challenge (compact text) passes
    //     ProductionContractReview::parse at the party's acceptedAt, for the
    //     party's key from the contract and the party's role; the approval's
    //     signature passes verify over that contract review's message hash;
    //  8. the receipt's digest is the rebuilt receipt's;
    //  9. fundingTermsHash is in hash form and the digest of the rebuilt terms;
    // 10. the terms' digest is that of the rebuilt terms plus fundingTermsHash;
    // 11. the challenge has exactly its 11 members, then schema, purpose,
    //     origin, orderId, contractHash, fundingTermsHash, role, publicKey,
    //     nonce;
    // 12. the challenge validity window against the signer's review time;
    // 13. issuedAt is at least every party's acceptedAt.
    //
    // config supplies the marketplace origin, the market key (66 lowercase
    // hex) and the production chain profile; contractHash and
    // fundingTermsHash are the hashes the user copied independently; signer
    // the identity key the request must be for, its role ("buyer", "seller"
    // or "market") and the review time.
    //
    // Throws:
    // - FundingReviewFailure with the reason of the failed test (its message
    //   as documented there);
    // - core::JsonDecodeFailure when the text is not one strict JSON document;
    // - ObjectRequiredFailure (a core::TypeFailure) when the request, bundle,
    //   contract, proofs, acceptedAt, the contract's keys, a party's approval
    //   or the challenge is not an object (member() names it: "request",
    //   "bundle", "contract", "proofs", "acceptedAt", "keys", "buyer",
    //   "seller", "market", "challenge");
    // - whatever ProductionContractReview::parse throws for a party's
    //   rebuilt request, unchanged (ContractReviewFailure "Production
    //   contract review mismatch.", ObjectRequiredFailure,
    //   InvalidPointFailure, OrderKeyFailure).
    [[nodiscard]] static ProductionFundingReview parse(const core::Config& config, std::u16string_view requestText,
                                                       HashText contractHash, HashText fundingTermsHash,
                                                       const Signer& signer);

    // SHA-256 of FUNDING_MESSAGE_PREFIX followed by the canonical text of the
    // challenge. Never fails.
    [[nodiscard]] static core::Digest32 messageHash(const core::Json& challenge);

    // The strict signature verifier: signature must be a JSON string of at
    // most 100 characters, the canonical standard padded Base64 of a strict
    // DER signature (8 to 72 bytes, no superfluous leading zero, no negative
    // integer, no trailing bytes) with 0 < r < n and 0 < s <= n/2, that
    // verifies under publicKeyHex (a point on secp256k1) over the 32 bytes of
    // messageHashHex. Returns nothing when it does. Throws
    // FundingReviewFailure(Signature) ("Production funding consent
    // mismatch.") otherwise, whatever the JSON type of signature, with the
    // failed step in signatureCheck().
    static void verify(std::string_view publicKeyHex, std::string_view messageHashHex, const core::Json& signature);
    // The same verifier for a parsed key and the 32 bytes of a message hash.
    static void verify(const core::PublicKey& publicKey, const core::Digest32& messageHash,
                       const core::Json& signature);

    // The request's terms object, members in the order received.
    [[nodiscard]] const core::Json& terms() const { return m_state->terms; }
    // The request's funding challenge, members in the order received.
    [[nodiscard]] const core::Json& challenge() const { return m_state->challenge; }
    // The identity public key (66 lowercase hex) the request was tested for.
    [[nodiscard]] const std::string& signerPublicKey() const { return m_state->signerPublicKey; }
    // The terms indented by two spaces per level, members in the order
    // received: what the user is shown.
    [[nodiscard]] std::string reviewJson() const { return core::writeIndented(m_state->terms); }

    // Signs the funding challenge. In order: confirmed must be true;
    // privateKey's public key must be signerPublicKey; issuedAt <= nowMs <
    // expiresAt; messageHash(challenge) is signed by the
    // signature rule and the Base64 of the DER bytes must pass verify.
    // Returns the funding consent: an object with schema
    // (FUNDING_PROOF_SCHEMA), challenge (a copy, members in the order
    // received) and signature (standard padded Base64 of the DER bytes), in
    // that order. Throws FundingReviewFailure ("Production funding consent
    // mismatch.") with the reason of the failed step; nothing is returned
    // then.
    [[nodiscard]] core::Json sign(const core::PrivateKey& privateKey, bool confirmed, std::int64_t nowMs) const;

private:
    struct State {
        core::Json terms;
        core::Json challenge;
        std::string signerPublicKey;
        std::int64_t issuedAt = 0;
        std::int64_t expiresAt = 0;
    };
    explicit ProductionFundingReview(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> m_state;
};

}  // namespace vok::review
