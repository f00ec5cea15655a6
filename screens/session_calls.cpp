#include "screens/session_calls.h"

namespace vok::screens {

review::ProductionContractReview reviewContractRequest(const core::Config& config, const QString& requestText,
                                                       const QString& contractHash, const std::string& marketKey,
                                                       std::int64_t nowMs, const std::string& signerPublicKey,
                                                       const std::string& role) {
    return review::ProductionContractReview::parse(config, utf16View(requestText), utf16View(contractHash), marketKey,
                                                   nowMs, signerPublicKey, role);
}

core::Json signContractRequest(const identity::ProductionIdentitySession& session, const QString& requestText,
                               bool confirmed, const QString& contractHash, std::int64_t nowMs) {
    return session.signReview(requestText, confirmed, contractHash, nowMs);
}

}  // namespace vok::screens
