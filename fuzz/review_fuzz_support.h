// What the request-parser fuzz targets share: the demo marketplace the seed
// requests are made for, the abort on an undocumented outcome, the test of
// whether a failure is one a contract parse documents, and the second parse
// of a text refused only for a hash a mutation changed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace vok::fuzz {

inline const core::Config& demoConfig() {
    static const core::Config config{"buyer", "https://vokmarket.example",
                                     "03756eb96785864d872442623765cdfc9e1841fbd410966a7274ab4ea42030f374",
                                     core::productionChainProfile()};
    return config;
}

[[noreturn]] inline void undocumented(const char* what) {
    std::fprintf(stderr, "undocumented outcome: %s\n", what);
    std::abort();
}

// The failures a contract parse documents: its mismatch, the JSON reader's
// decoding failure, a member that must be an object holding another type, a
// key that is not a curve point, and the two order-key derivation refusals
// that a contract can reach.
inline bool isContractParseFailure(const std::exception& failure) {
    if (dynamic_cast<const review::ContractReviewFailure*>(&failure) != nullptr ||
        dynamic_cast<const core::JsonDecodeFailure*>(&failure) != nullptr ||
        dynamic_cast<const review::ObjectRequiredFailure*>(&failure) != nullptr ||
        dynamic_cast<const review::InvalidPointFailure*>(&failure) != nullptr)
        return true;
    return dynamic_cast<const review::OrderKeyFailure*>(&failure) != nullptr &&
           (std::strcmp(failure.what(), review::INVALID_ORDER_TWEAK) == 0 ||
            std::strcmp(failure.what(), review::DISTINCT_ORDER_KEYS_REQUIRED) == 0);
}

// What one parse of a request made: the review, or none with sealHashes set
// when the text was refused only for a hash that a mutation changed.
template <typename Review>
struct ParseOutcome {
    std::optional<Review> review;
    bool sealHashes = false;
};

// Parses text (with its JSON reading, or null when it is no JSON) through
// parse; a text refused only for its hashes is sealed again by seal, written
// compactly and parsed once more. A review that is made goes to checkReview.
template <typename Parse, typename Seal, typename CheckReview>
void parseSealingAgain(std::u16string_view text, Parse parse, Seal seal, CheckReview checkReview) {
    core::Json request;
    try {
        request = core::parseJson(text);
    } catch (const core::JsonDecodeFailure&) {
    }
    auto outcome = parse(text, std::as_const(request));
    if (outcome.sealHashes) {
        const core::Json resealed = seal(std::move(request));
        const std::optional<std::u16string> again = core::utf8ToUtf16(core::writeCompact(resealed));
        if (!again) undocumented("compact text");
        outcome = parse(*again, resealed);
    }
    if (outcome.review) checkReview(*outcome.review);
}

}  // namespace vok::fuzz
