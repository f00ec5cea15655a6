/*
 * Sorts vector cases by the exact set of their member names and feeds their texts to the review
 * parsers. The shape checks look at names alone, not at values, so a caller settles which kind a
 * case is before parsing it or reading its expected results. The digest function works on a spend
 * review that has already been parsed, and takes its inputs from the request inside that review.
 */
#include "support/spend_vectors.h"

#include <array>
#include <initializer_list>
#include <set>
#include <string>

#include "review/escrow_signer.h"
#include "review/unified_digest.h"
#include "support/vectors.h"

namespace vok::test {
namespace {

// The set must match exactly: the eight names here plus the extra ones. A misspelt, missing or
// additional member makes the case match no shape, so a new member in the vectors has to be added
// here or in the caller's list.
bool hasSpendShape(const core::Json& c, std::initializer_list<const char*> extra) {
    std::set<std::string> names = {"name",      "request",     "contractHash",    "fundingTermsHash",
                                   "marketKey", "requestHash", "signerPublicKey", "role"};
    names.insert(extra.begin(), extra.end());
    return memberNames(c) == names;
}

// The same exact match over six common names. There is no market key among them, which is why the
// withdrawal parse uses the given config as it is.
bool hasWithdrawalShape(const core::Json& c, std::initializer_list<const char*> extra) {
    std::set<std::string> names = {"name", "request", "destination", "requestHash", "feeLimit", "publicKey"};
    names.insert(extra.begin(), extra.end());
    return memberNames(c) == names;
}

}  // namespace

bool isValidSpendCase(const core::Json& c) {
    return hasSpendShape(c, {"signerKey", "escrowDigest", "reviewJson", "signed"});
}

// Nine names in all against twelve for a valid case, so no case can satisfy both predicates.
bool isRefusedSpendCase(const core::Json& c) {
    return hasSpendShape(c, {"error"});
}

review::ProductionSpendReview parseSpendCase(const core::Config& config, const core::Json& c) {
    // The market key differs from case to case, so it is replaced in a copy and the caller's
    // config stays unchanged for the next case.
    core::Config caseConfig = config;
    caseConfig.marketKey = text(c, "marketKey");
    const std::string publicKey = text(c, "signerPublicKey");
    const std::string role = text(c, "role");
    const std::u16string contractHash = text16(c, "contractHash");
    const std::u16string fundingTermsHash = text16(c, "fundingTermsHash");
    const std::u16string requestHash = text16(c, "requestHash");
    return review::ProductionSpendReview::parse(caseConfig, text16(c, "request"), review::HashText(contractHash),
                                                review::HashText(fundingTermsHash), review::HashText(requestHash),
                                                review::Signer{review::KeyText(publicKey), role, 0});
}

core::Digest32 spendEscrowDigest(const review::ProductionSpendReview& spend) {
    const core::Json& request = spend.request();
    const core::Json& contract = request.at("authorization").at("bundle").at("contract");
    const review::EscrowPsbt psbt = review::EscrowPsbt::parse(request.at("transaction").at("psbt").asString());
    const auto witnessScript = core::unhex(contract.at("witnessScript").asUtf8());
    const auto escrowScript = core::unhex(contract.at("scriptPubKey").asUtf8());
    // The amount is decimal text in the request; stoull throws if it does not start with a number.
    const std::array<std::uint64_t, 1> amounts = {std::stoull(request.at("deposit").at("valueSats").asUtf8())};
    const std::array<core::Bytes, 1> scripts = {*escrowScript};
    // Input 0 is the one signed. The amounts and scripts hold one entry each, so they describe a
    // transaction with a single input.
    return review::escrowDigest(psbt.transaction(), 0, *witnessScript, amounts, scripts);
}

bool isValidWithdrawalCase(const core::Json& c) {
    return hasWithdrawalShape(c, {"signerKey", "reviewJson", "digest", "signed"});
}

bool isRefusedWithdrawalCase(const core::Json& c) {
    return hasWithdrawalShape(c, {"error"});
}

// A signing key next to the error tells these apart: eight names, against seven for a refused case
// and ten for a valid one.
bool isRefusedWithdrawalSigning(const core::Json& c) {
    return hasWithdrawalShape(c, {"signerKey", "error"});
}

review::ProductionWithdrawalReview parseWithdrawalCase(const core::Config& config, const core::Json& c) {
    const std::u16string requestHash = text16(c, "requestHash");
    const std::string publicKey = text(c, "publicKey");
    return review::ProductionWithdrawalReview::parse(config, text16(c, "request"), text16(c, "destination"),
                                                     review::HashText(requestHash), text16(c, "feeLimit"),
                                                     review::KeyText(publicKey));
}

}  // namespace vok::test
