#include "screens/session_calls.h"

namespace vok::screens {

review::ProductionContractReview reviewContractRequest(const core::Config& config, const QString& requestText,
                                                       const QString& contractHash, const std::string& marketKey,
                                                       std::int64_t nowMs, const std::string& signerPublicKey,
                                                       const std::string& role) {
    core::Config parserConfig = config;
    parserConfig.marketKey = marketKey;
    return review::ProductionContractReview::parse(parserConfig, utf16View(requestText),
                                                   review::HashText(utf16View(contractHash)),
                                                   review::Signer{review::KeyText(signerPublicKey), role, nowMs});
}

core::Json signContractRequest(const identity::ProductionIdentitySession& session, const QString& requestText,
                               bool confirmed, const QString& contractHash, std::int64_t nowMs) {
    return session.signReview(requestText, confirmed, contractHash, nowMs);
}

}  // namespace vok::screens
