// The marketplace's payout and withdrawal documents: the funding
// authorization with all three funding consents, the payout request with its
// transaction and unsigned PSBT, the withdrawal request that moves the
// buyer's payout output on to the buyer's wallet, the order withdrawal
// request that carries both, and the checks of the signatures that come back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "demo/market_documents.h"

namespace vok::demo {

inline constexpr const char* SPEND_REQUEST_SCHEMA = "vok-production-spend-request-v1";
inline constexpr const char* ORDER_WITHDRAWAL_SCHEMA = "vok-order-withdrawal-request-v1";

struct Decision {
    std::string scenario = "release";  // "release", "refund" or "split-refund"
    bool disputed = false;
    std::string reason;
    std::uint64_t networkFeeSats = 2000;
    std::optional<std::uint64_t> sellerAwardSats;  // split-refund only
};

struct Deposit {
    std::string txid;  // display order
    std::uint32_t vout = 0;
    std::string fundingBlockHash;
};

// The funding authorization: the funding request's bundle and terms, the
// three parties' funding consents and their acceptance times, and its hash.
[[nodiscard]] core::Json fundingAuthorization(const core::Json& fundingRequest, const core::Json& proofs,
                                              const core::Json& acceptedAt);

// The payouts of a decision: buyer P - A + R - F, seller A, each listed
// only when above 0, in the order buyer, seller. Throws DemoError-free
// std::invalid_argument when the decision cannot be paid (A above P, a
// payout below 546, a fee outside 1000 ..= R).
[[nodiscard]] core::Json payoutOutputs(const core::Json& contract, const Decision& decision);

// The payout request for the escrow deposit and the decision.
[[nodiscard]] core::Json spendRequest(const core::Json& authorization, const Deposit& deposit,
                                      const Decision& decision);

// The withdrawal of the buyer's output of a payout to the destination script
// (the address as typed, and its output script as hex).
[[nodiscard]] core::Json withdrawalRequest(const core::Config& config, const core::Json& payoutRequest,
                                           std::string_view buyerKey, std::string_view destination,
                                           std::string_view destinationScriptHex, std::uint64_t feeSats);
// {schema, payoutRequest, withdrawal}: the guided form of a withdrawal.
[[nodiscard]] core::Json orderWithdrawalRequest(const core::Json& payoutRequest, const core::Json& withdrawal);

// Checks the buyer's signed payout against the payout request: the document
// names this request, order and key, and its PSBT is the one handed out plus
// the buyer's order-key partial signature over the unified digest.
// Throws ApprovalRefused.
void checkSpendApproval(const core::Json& approval, const core::Json& request, std::string_view buyerKey);
// Checks the buyer's signed withdrawal (inside the order withdrawal result):
// the request's hash and key, and a signature by the buyer's identity key
// over the withdrawal's unified digest. Throws ApprovalRefused.
void checkWithdrawalApproval(const core::Json& approval, const core::Json& orderWithdrawal, std::string_view buyerKey);

}  // namespace vok::demo
