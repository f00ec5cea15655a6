// The one place where the screens call the contract review and the session's
// signing operation, so that a change of their signatures touches one file.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "identity/production_identity_session.h"
#include "review/production_contract.h"

namespace vok::screens {

// ProductionContractReview::parse of the request against the configuration
// (origin, market key, chain profile) for the identity key in the role at
// nowMs; throws what the parse throws.
[[nodiscard]] review::ProductionContractReview reviewContractRequest(const core::Config& config,
                                                                     const QString& requestText,
                                                                     const QString& contractHash, std::int64_t nowMs,
                                                                     const std::string& signerPublicKey,
                                                                     const std::string& role);

// The session's contract proof for the request at nowMs; throws what the
// session throws.
[[nodiscard]] core::Json signContractRequest(const identity::ProductionIdentitySession& session,
                                             const QString& requestText, bool confirmed, const QString& contractHash,
                                             std::int64_t nowMs);

}  // namespace vok::screens
