// Fuzz target for the contract request parser. Any text either makes a
// review or is refused with one of the parser's documented failures: the
// review mismatch, the JSON reader's decoding failure, a member that must be
// an object holding another type, a key that is not a curve point, or an
// order-key derivation refusal. Anything else escaping is a bug. A review
// that is made shows a text that reads back to the very contract it holds,
// and the request rebuilt from its two objects as compact text (what the
// funding review hands back to this parser) makes the same review.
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
#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace {

using vok::core::Json;
using vok::fuzz::demoConfig;
using vok::fuzz::undocumented;
using vok::review::ProductionContractReview;

constexpr std::string_view SIGNER_KEY = "032bad2b3119a6ddb4d7bc62dd5e423c32f5ffd1b7cf68133cb80aed435a82351b";
constexpr std::u16string_view BASE_CONTRACT_HASH = u"40218e98bc57f2d3a7f3f17a13de233caa0d9847c2b81475faf2bcbaa29c0f70";
constexpr std::int64_t NOW_MS = 1'798'000'060'000;

// The contract's own contractHash when the text carries one, so inputs
// derived from any valid request reach the challenge checks; the base
// request's hash otherwise.
std::u16string copiedHash(std::u16string_view text) {
    try {
        const Json request = vok::core::parseJson(text);
        const Json* contract = request.isObject() ? request.find("contract") : nullptr;
        const Json* hash = contract != nullptr && contract->isObject() ? contract->find("contractHash") : nullptr;
        if (hash != nullptr && hash->isString()) return hash->asString();
    } catch (const vok::core::Failure&) {
    }
    return std::u16string(BASE_CONTRACT_HASH);
}

std::optional<ProductionContractReview> parse(std::u16string_view text, std::u16string_view hash) {
    try {
        return ProductionContractReview::parse(demoConfig(), text, vok::review::HashText(hash),
                                               vok::review::Signer{vok::review::KeyText(SIGNER_KEY), "buyer", NOW_MS});
    } catch (const std::exception& failure) {
        if (!vok::fuzz::isContractParseFailure(failure)) undocumented(failure.what());
    }
    return std::nullopt;
}

void check(std::u16string_view text) {
    const std::u16string hash = copiedHash(text);
    const std::optional<ProductionContractReview> review = parse(text, hash);
    if (!review) return;
    if (vok::core::parseJsonUtf8(review->reviewJson()) != review->contract()) undocumented("review text");
    const std::u16string rebuilt = vok::core::u16(vok::core::writeCompact(Json::object({
        {"schema", Json::string(vok::review::CONTRACT_REQUEST_SCHEMA)},
        {"contract", review->contract()},
        {"challenge", review->challenge()},
    })));
    // Floating literals can grow when written back ("1e5" is "100000.0").
    if (rebuilt.size() > vok::review::MAX_CONTRACT_REQUEST_TEXT) return;
    const std::optional<ProductionContractReview> again = parse(rebuilt, hash);
    if (!again || again->messageHash() != review->messageHash() || again->reviewJson() != review->reviewJson())
        undocumented("rebuilt request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::u16string> text = vok::core::utf8ToUtf16(bytes)) {
        check(*text);
    } else {
        // Not UTF-8: the bytes as UTF-16 code units, as a text field holds them.
        std::u16string units(size / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        check(units);
    }
    return 0;
}
