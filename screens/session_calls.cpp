/*
 * Passes the screens' Qt strings on to the contract review and to the session's signing call.
 * Neither function keeps any state or catches an exception.
 */
#include "screens/session_calls.h"

#include "channel/qt_text.h"

namespace vok::screens {

review::ProductionContractReview reviewContractRequest(const core::Config& config, const QString& requestText,
                                                       const QString& contractHash, std::int64_t nowMs,
                                                       const std::string& signerPublicKey, const std::string& role) {
    // Nothing is trimmed here, so a space pasted along with the hash reaches the parser.
    return review::ProductionContractReview::parse(config, channel::units(requestText),
                                                   review::HashText(channel::units(contractHash)),
                                                   review::Signer{review::KeyText(signerPublicKey), role, nowMs});
}

core::Json signContractRequest(const identity::ProductionIdentitySession& session, const QString& requestText,
                               bool confirmed, const QString& contractHash, std::int64_t nowMs) {
    // The confirmed flag is passed on as given; the caller has to settle it with the user first.
    return session.signReview(requestText, confirmed, contractHash, nowMs);
}

}  // namespace vok::screens
