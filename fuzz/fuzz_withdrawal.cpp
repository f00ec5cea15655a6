// Fuzz target for the withdrawal request parser. Any text either makes a
// review or is refused with one of the parser's documented failures: the
// withdrawal mismatch (or the shared member set check's message), the JSON
// reader's decoding failure, a member that must be an object holding another
// type, the address decoder's refusal of the destination, or the transaction
// decoder's refusal of the parent. Anything else
// escaping is a bug. The destination and fee limit are the request's own (as
// when a withdrawal arrives with its payout), and a text refused only for its
// request hash is sealed again and parsed once more. A review that is made
// signs, and its bare DER signature verifies over the unified digest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/production_contract.h"
#include "review/production_withdrawal.h"
#include "review/transaction.h"

namespace {

using vok::core::Json;
using vok::fuzz::demoConfig;
using vok::fuzz::undocumented;
using vok::review::ProductionWithdrawalReview;
using vok::review::WithdrawalReviewFailure;
using Reason = vok::review::WithdrawalReviewReason;

constexpr std::string_view PUBLIC_KEY = "032bad2b3119a6ddb4d7bc62dd5e423c32f5ffd1b7cf68133cb80aed435a82351b";
// The buyer's identity key of the vectors' order (public test data).
constexpr std::string_view SIGNER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";

std::u16string ownText(const Json& request, std::string_view name) {
    const Json* value = request.isObject() ? request.find(name) : nullptr;
    return value != nullptr && value->isString() ? value->asString() : std::u16string();
}

using Outcome = vok::fuzz::ParseOutcome<ProductionWithdrawalReview>;

Outcome parse(std::u16string_view text, const Json& request) {
    try {
        const std::u16string requestHash = ownText(request, "requestHash");
        return {ProductionWithdrawalReview::parse(demoConfig(), text, ownText(request, "destination"),
                                                  vok::review::HashText(requestHash), ownText(request, "feeSats"),
                                                  vok::review::KeyText(PUBLIC_KEY))};
    } catch (const WithdrawalReviewFailure& failure) {
        if (std::strcmp(failure.what(), vok::review::WITHDRAWAL_MISMATCH) != 0 &&
            std::strcmp(failure.what(), vok::core::CONTRACT_MISMATCH) != 0)
            undocumented(failure.what());
        return {std::nullopt, failure.reason() == Reason::RequestHashDigest};
    } catch (const vok::review::AddressFailure& failure) {
        if (std::strcmp(failure.what(), vok::review::WITHDRAWAL_MISMATCH) != 0) undocumented(failure.what());
    } catch (const vok::core::JsonDecodeFailure&) {
    } catch (const vok::review::ObjectRequiredFailure&) {
    } catch (const vok::review::TransactionFailure&) {
    } catch (const std::exception& failure) {
        undocumented(failure.what());
    }
    return {};
}

void checkReview(const ProductionWithdrawalReview& review) {
    if (vok::core::parseJsonUtf8(review.reviewJson()).at("requestHash") != review.request().at("requestHash"))
        undocumented("review text");
    static const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(SIGNER_KEY);
    try {
        const Json signedWithdrawal = review.sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
        const std::optional<vok::core::Bytes> der = vok::core::base64Decode(signedWithdrawal.at("signature").asUtf8());
        if (!der || !key.publicKey().verifyDer(*der, review.digest())) undocumented("signature");
        if (review.unsignedWithdrawal().size() != 82 && review.unsignedWithdrawal().size() != 94)
            undocumented("withdrawal size");
    } catch (const vok::core::Failure& failure) {
        undocumented(failure.what());
    }
}

// The request with its request hash computed again.
Json sealed(Json request) {
    request.set("requestHash", Json::string(vok::core::digest(request.without("requestHash"))));
    return request;
}

void check(std::u16string_view text) {
    vok::fuzz::parseSealingAgain(text, parse, sealed, checkReview);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::u16string> text = vok::core::utf8ToUtf16(bytes)) check(*text);
    return 0;
}
