// Fuzz target for the payout request parser. Any text either makes a review
// or is refused with one of the parser's documented failures: the payout
// mismatch (or the shared checks' message), a party's funding review refusal
// passed through unchanged (with the contract review refusals beneath it),
// the strict verifier's refusal of a funding proof, the PSBT's own refusals
// and its decoders', the JSON reader's decoding failure and a member that
// must be an object holding another type. Anything else escaping is a bug.
// A text refused only for its request or authorization hash is sealed again
// and parsed once more, so mutations reach the checks behind the hashes. A
// review that is made signs, and the signed PSBT parses, writes back to
// itself and reviews with the new partial signature.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/escrow_signer.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_order_keys.h"
#include "review/production_spend.h"
#include "review/transaction.h"

namespace {

using vok::core::Json;
using vok::fuzz::demoConfig;
using vok::fuzz::undocumented;
using vok::review::ProductionSpendReview;
using vok::review::SpendReviewFailure;
using Reason = vok::review::SpendReviewReason;

constexpr std::u16string_view CONTRACT_HASH = u"40218e98bc57f2d3a7f3f17a13de233caa0d9847c2b81475faf2bcbaa29c0f70";
constexpr std::u16string_view FUNDING_TERMS_HASH = u"4ce495e4d8c8b9721026802b511bed2afe14b09df6ad727f9008dec23a9e6ea9";
constexpr std::string_view SIGNER_PUBLIC_KEY = "032bad2b3119a6ddb4d7bc62dd5e423c32f5ffd1b7cf68133cb80aed435a82351b";
// The buyer's identity key of the vectors' order (public test data).
constexpr std::string_view SIGNER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";

// The request's own requestHash when it carries one as text, so inputs made
// from a valid request reach the checks behind the hash.
std::u16string ownRequestHash(const Json& request) {
    const Json* hash = request.isObject() ? request.find("requestHash") : nullptr;
    return hash != nullptr && hash->isString() ? hash->asString() : std::u16string();
}

bool documented(const std::exception& failure) {
    if (const auto* spend = dynamic_cast<const SpendReviewFailure*>(&failure))
        return std::strcmp(spend->what(), vok::review::PAYOUT_MISMATCH) == 0 ||
               std::strcmp(spend->what(), vok::core::CONTRACT_MISMATCH) == 0;
    if (const auto* funding = dynamic_cast<const vok::review::FundingReviewFailure*>(&failure))
        return std::strcmp(funding->what(), vok::review::FUNDING_MISMATCH) == 0 ||
               std::strcmp(funding->what(), vok::core::CONTRACT_MISMATCH) == 0;
    return vok::fuzz::isContractParseFailure(failure) ||
           dynamic_cast<const vok::review::PsbtFailure*>(&failure) != nullptr ||
           dynamic_cast<const vok::review::TransactionFailure*>(&failure) != nullptr;
}

using Outcome = vok::fuzz::ParseOutcome<ProductionSpendReview>;

Outcome parse(std::u16string_view text, std::u16string_view requestHash) {
    try {
        return {ProductionSpendReview::parse(demoConfig(), text, vok::review::HashText(CONTRACT_HASH),
                                             vok::review::HashText(FUNDING_TERMS_HASH),
                                             vok::review::HashText(requestHash),
                                             vok::review::Signer{vok::review::KeyText(SIGNER_PUBLIC_KEY), "buyer", 0})};
    } catch (const SpendReviewFailure& failure) {
        if (!documented(failure)) undocumented(failure.what());
        return {std::nullopt,
                failure.reason() == Reason::RequestHashDigest || failure.reason() == Reason::AuthorizationHash};
    } catch (const std::exception& failure) {
        if (!documented(failure)) undocumented(failure.what());
    }
    return {};
}

// The request with its authorization hash and request hash computed again.
Json sealed(Json request) {
    Json* authorization = nullptr;
    for (vok::core::JsonMember& m : request.asObject())
        if (m.name == u"authorization") authorization = &m.value;
    if (authorization != nullptr && authorization->isObject())
        authorization->set("authorizationHash",
                           Json::string(vok::core::digest(authorization->without("authorizationHash"))));
    request.set("requestHash", Json::string(vok::core::digest(request.without("requestHash"))));
    return request;
}

void checkReview(const ProductionSpendReview& review) {
    if (vok::core::parseJsonUtf8(review.reviewJson()).at("decision") != review.request().at("decision"))
        undocumented("review text");
    static const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(SIGNER_KEY);
    try {
        const Json signedPayout = review.sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
        const std::u16string& psbtText = signedPayout.at("psbt").asString();
        const vok::review::EscrowPsbt psbt = vok::review::EscrowPsbt::parse(psbtText);
        if (vok::core::u16(psbt.serialize()) != psbtText) undocumented("signed PSBT does not write back");
        if (psbt.inputMaps().at(0).size() != 4) undocumented("signed PSBT has no partial signature");
        (void)psbt.review(
            {{review.request().at("deposit").at("txid").asUtf8() + ":" +
                  std::to_string(review.request().at("deposit").at("vout").asInteger()),
              review.request().at("deposit").at("valueSats").asUtf8()}},
            review.request().at("decision").at("networkFeeSats").asUtf8(),
            review.request().at("authorization").at("bundle").at("contract").at("witnessScript").asUtf8());
    } catch (const vok::core::Failure& failure) {
        undocumented(failure.what());
    }
}

void check(std::u16string_view text) {
    vok::fuzz::parseSealingAgain(
        text, [](std::u16string_view t, const Json& request) { return parse(t, ownRequestHash(request)); }, sealed,
        checkReview);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::u16string> text = vok::core::utf8ToUtf16(bytes)) check(*text);
    return 0;
}
