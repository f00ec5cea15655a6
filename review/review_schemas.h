// The schemas of the requests the reviews read and of the approvals they
// return, as string constants only, so that code which only names them (the
// transfer kinds, the public-file service) need not include the reviews.
#pragma once

namespace vok::review {

// The contract review's request and the proof its sign returns.
inline constexpr const char* CONTRACT_REQUEST_SCHEMA = "vok-production-contract-request-v1";
inline constexpr const char* CONTRACT_PROOF_SCHEMA = "vok-production-contract-proof-v1";
// The funding review's request and the consent its sign returns.
inline constexpr const char* FUNDING_REQUEST_SCHEMA = "vok-production-funding-request-v1";
inline constexpr const char* FUNDING_PROOF_SCHEMA = "vok-production-funding-proof-v1";
// The payout review's request and the signed document its sign returns.
inline constexpr const char* SPEND_REQUEST_SCHEMA = "vok-production-spend-request-v1";
inline constexpr const char* SPEND_SIGNED_SCHEMA = "vok-production-spend-signed-v2";

}  // namespace vok::review
