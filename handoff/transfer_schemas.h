// The schemas of the transfer envelope's requests and approvals that no
// review owns (the others are in review/review_schemas.h), as string
// constants only: the public-file service names them without including the
// envelope, the identity session or the reviews.
#pragma once

namespace vok::handoff {

// Connecting the signer to an order, and the selection its approval returns.
inline constexpr const char* CONNECT_REQUEST_SCHEMA = "vok-signer-connect-request-v1";
inline constexpr const char* SIGNER_SELECTION_SCHEMA = "vok-signer-selection-v1";
// A dispute decision, and its approval (never produced by this edition).
inline constexpr const char* RESOLUTION_REQUEST_SCHEMA = "vok-production-resolution-request-v1";
inline constexpr const char* RESOLUTION_PROOF_SCHEMA = "vok-production-resolution-proof-v1";
// The withdrawal of an order's payout: a payout request together with the
// withdrawal that spends it. Not the manual withdrawal request of the
// withdrawal review, which carries the withdrawal alone.
inline constexpr const char* ORDER_WITHDRAWAL_REQUEST_SCHEMA = "vok-order-withdrawal-request-v1";
inline constexpr const char* ORDER_WITHDRAWAL_SIGNED_SCHEMA = "vok-order-withdrawal-signed-v1";

}  // namespace vok::handoff
