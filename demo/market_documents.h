// The marketplace's side of the order documents: what the demo marketplace
// writes for the signer (the connect request, the contract request with its
// challenge, the funding request with the three parties' contract approvals
// and the review receipt, the transfer envelope) and the checks it runs on
// the approvals that come back. Built from the order's inputs alone, so the
// documents can be compared byte for byte with independently made ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"

namespace vok::demo {

inline constexpr const char* TRANSFER_SCHEMA = "vok-signer-transfer-v1";
inline constexpr const char* CONNECT_REQUEST_SCHEMA = "vok-signer-connect-request-v1";
inline constexpr const char* SELECTION_SCHEMA = "vok-signer-selection-v1";
inline constexpr const char* ENROLLMENT_SCHEMA = "vok-production-enrollment-v1";
inline constexpr const char* RETURN_SCHEMA = "vok-signer-return-v1";
inline constexpr const char* RETURN_PATH = "/market/signer-return#";
// The validity window of every challenge, in milliseconds.
inline constexpr std::int64_t CHALLENGE_WINDOW_MS = 900'000;

// The snapshot members that the listing fills in; each any JSON value except
// that title, description and terms are strings.
struct Listing {
    core::Json listingId;
    core::Json sellerProfileId;
    core::Json destinationCountry;
    core::Json shipping;
    core::Json platformFeePolicy;
    core::Json title;
    core::Json description;
    core::Json terms;
};

// Everything a contract is made of.
struct OrderTerms {
    std::string orderId;             // order id form
    std::int64_t revision = 1;       // 1 ..= 2^53 - 1
    std::string accountBindingHash;  // hash form
    std::string paymentMode;         // "direct" or "escrow_setup"
    std::uint64_t sellerPriceSats = 0;
    std::uint64_t buyerFeeReserveSats = 0;
    Listing listing;
    core::Json keys;  // {buyer, seller, market}: identity public keys, 66 hex each
};

// A challenge's variable parts: the nonce (64 hex) and its issue time.
struct ChallengeSeed {
    std::string nonce;
    std::int64_t issuedAt = 0;
};

// The seller price as whole coins: "0.5" for 50000000, "12" for 1200000000.
[[nodiscard]] std::string totalVok(std::uint64_t sats);

// The transfer envelope {schema, origin, role, request} for the configured
// origin and role.
[[nodiscard]] core::Json transferEnvelope(const core::Config& config, core::Json request);
// The transfer code of an envelope: the first 16 hex characters of its
// digest in four groups of four, joined by blanks.
[[nodiscard]] std::string transferCode(const core::Json& envelope);

// The connect request for an order whose preflight hash is known.
[[nodiscard]] core::Json connectRequest(const core::Config& config, std::string_view orderId,
                                        std::string_view preflightHash);

// The contract: snapshot, preflight (with its hash), keys, amounts, fee
// policy, the order keys and escrow scripts recomputed from the keys, and
// the contract hash. Throws what the order-key derivation throws.
[[nodiscard]] core::Json buildContract(const core::Config& config, const OrderTerms& terms);
// The preflight hash of a contract's terms, known before the buyer's key is:
// the preflight binds no identity key.
[[nodiscard]] std::string preflightHash(const OrderTerms& terms);

// The contract challenge for one party of the contract.
[[nodiscard]] core::Json contractChallenge(const core::Config& config, const core::Json& contract,
                                           std::string_view role, const ChallengeSeed& seed);
// The contract request {schema, contract, challenge}.
[[nodiscard]] core::Json contractRequest(const core::Json& contract, const core::Json& challenge);
// The message digest a contract approval signs.
[[nodiscard]] core::Digest32 contractMessage(const core::Json& challenge);
// A party's contract approval {schema, challenge, signature}, signed by the
// signature rule with the party's identity key.
[[nodiscard]] core::Json contractProof(const core::Json& challenge, const core::PrivateKey& key);

// The funding request: the bundle (contract, the three approvals, their
// acceptance times, the review receipt), the funding terms with their hash
// and the buyer's funding challenge. proofs and acceptedAt are objects with
// the members buyer, seller, market.
[[nodiscard]] core::Json fundingRequest(const core::Config& config, const core::Json& contract,
                                        const core::Json& proofs, const core::Json& acceptedAt,
                                        const ChallengeSeed& seed);
// A party's funding challenge, and its funding consent signed with the
// party's identity key.
[[nodiscard]] core::Json fundingChallenge(const core::Config& config, const core::Json& contract,
                                          std::string_view fundingTermsHash, std::string_view role,
                                          const ChallengeSeed& seed);
[[nodiscard]] core::Json fundingProof(const core::Json& challenge, const core::PrivateKey& key);
// The message digest a funding consent signs.
[[nodiscard]] core::Digest32 fundingMessage(const core::Json& challenge);

// Why an approval is refused; each with a fixed message for the user.
enum class ApprovalProblem {
    NotAnApproval,     // not a JSON object of the expected schema and members
    WrongOrder,        // for another order, preflight or challenge
    WrongKey,          // a key other than the buyer's enrolled one
    BadSignature,      // the signature does not verify
    ChallengeExpired,  // the challenge's window has run out
};
[[nodiscard]] const char* approvalProblemMessage(ApprovalProblem problem);

// A refusal of an approval; what() is approvalProblemMessage(problem()).
class ApprovalRefused : public std::exception {
public:
    explicit ApprovalRefused(ApprovalProblem problem) : m_problem(problem) {}
    [[nodiscard]] ApprovalProblem problem() const { return m_problem; }
    [[nodiscard]] const char* what() const noexcept override { return approvalProblemMessage(m_problem); }

private:
    ApprovalProblem m_problem;
};

// Checks a signer selection against the connect request it answers; returns
// the enrolled buyer key (66 hex). Throws ApprovalRefused.
[[nodiscard]] std::string checkSelection(const core::Config& config, const core::Json& approval,
                                         const core::Json& connect);
// Checks a contract approval or funding consent: exactly {schema, challenge,
// signature}, the challenge the one issued, still inside its window at nowMs,
// signed by buyerKey. Throws ApprovalRefused.
void checkContractApproval(const core::Json& approval, const core::Json& issued, std::string_view buyerKey,
                           std::int64_t nowMs);
void checkFundingApproval(const core::Json& approval, const core::Json& issued, std::string_view buyerKey,
                          std::int64_t nowMs);

// What the signer hands back, in any of its three forms: the return link,
// the return envelope, or the approval itself. Answers the approval object.
// Throws ApprovalRefused(NotAnApproval) when the text is none of them.
[[nodiscard]] core::Json approvalFromText(const core::Config& config, std::string_view text);

}  // namespace vok::demo
