// What the request-parser fuzz targets share: the demo marketplace the seed
// requests are made for, the abort on an undocumented outcome, and the test
// of whether a failure is one a contract parse documents.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/config.h"
#include "core/errors.h"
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

}  // namespace vok::fuzz
