// Fuzz target for the funding request parser. Any text either makes a review
// or is refused with one of the parser's documented failures: the funding
// mismatch (or the shared member set check's message), a party's contract
// review refusal passed through unchanged, the JSON reader's decoding
// failure, a member that must be an object holding another type, a key that
// is not a curve point, or an order-key derivation refusal. Anything else
// escaping is a bug. A review that is made shows a text that reads back to
// the very terms it holds, and the consent it signs passes the strict
// verifier.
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
#include "core/signature.h"
#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_order_keys.h"

namespace {

using vok::core::Json;
using vok::fuzz::demoConfig;
using vok::fuzz::undocumented;
using vok::review::ProductionFundingReview;

constexpr std::u16string_view CONTRACT_HASH = u"40218e98bc57f2d3a7f3f17a13de233caa0d9847c2b81475faf2bcbaa29c0f70";
constexpr std::u16string_view FUNDING_TERMS_HASH = u"4ce495e4d8c8b9721026802b511bed2afe14b09df6ad727f9008dec23a9e6ea9";
constexpr std::string_view SIGNER_PUBLIC_KEY = "032bad2b3119a6ddb4d7bc62dd5e423c32f5ffd1b7cf68133cb80aed435a82351b";
// The buyer's identity key of the vectors' order (public test data).
constexpr std::string_view SIGNER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";
constexpr std::int64_t NOW_MS = 1'798'000'300'000;

std::optional<ProductionFundingReview> parse(std::u16string_view text) {
    try {
        return ProductionFundingReview::parse(
            demoConfig(), text, vok::review::HashText(CONTRACT_HASH), vok::review::HashText(FUNDING_TERMS_HASH),
            vok::review::Signer{vok::review::KeyText(SIGNER_PUBLIC_KEY), "buyer", NOW_MS});
    } catch (const vok::review::FundingReviewFailure& failure) {
        if (std::strcmp(failure.what(), vok::review::FUNDING_MISMATCH) != 0 &&
            std::strcmp(failure.what(), vok::core::CONTRACT_MISMATCH) != 0)
            undocumented(failure.what());
    } catch (const std::exception& failure) {
        if (!vok::fuzz::isContractParseFailure(failure)) undocumented(failure.what());
    }
    return std::nullopt;
}

void check(std::u16string_view text) {
    const std::optional<ProductionFundingReview> review = parse(text);
    if (!review) return;
    if (vok::core::parseJsonUtf8(review->reviewJson()) != review->terms()) undocumented("review text");
    static const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(SIGNER_KEY);
    try {
        const Json consent = review->sign(key, /*confirmed=*/true, NOW_MS);
        ProductionFundingReview::verify(review->signerPublicKey(),
                                        vok::core::hex(ProductionFundingReview::messageHash(consent.at("challenge"))),
                                        consent.at("signature"));
        if (consent.at("challenge") != review->challenge()) undocumented("consent challenge");
    } catch (const vok::core::Failure& failure) {
        undocumented(failure.what());
    }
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
