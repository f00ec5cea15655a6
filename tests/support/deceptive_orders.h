// Orders an adversarial marketplace could hand the signer: every document is
// valid (built and signed as the demo marketplace builds them, with the demo
// seller's and market's keys and the given buyer key, every hash recomputed),
// so every parser accepts it, yet its website texts, decision or destination
// are chosen to make a review screen say something else. One row per
// deception, named for its screenshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"

namespace vok::test {

// The buyer's wallet of the demo walk, and a valid address of the same
// program length that shares its first 16 and last 19 characters (seven
// characters in the middle differ, chosen so the checksum stays the same).
inline constexpr const char* DECEPTION_WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";
inline constexpr const char* LOOK_ALIKE_WALLET = "bc1q6qg787p3rsyxzutcmgapupra0ss752x23mt0gy";

// Which request of the order a row hands over.
enum class DeceivingKind { Contract, Funding, Spend, Withdrawal };

// What a row changes in an otherwise plain order.
struct Deception {
    const char* name = "";  // also the screenshot's file name
    DeceivingKind kind = DeceivingKind::Contract;
    std::u16string title = u"Hand-made oak chair";
    std::u16string description = u"A solid oak chair, made to order.";
    std::u16string terms = u"Delivery within 14 days. Returns accepted within 30 days if unused.";
    std::u16string reason = u"Buyer confirmed delivery of the order.";
    std::uint64_t sellerPriceSats = 50'000'000;
    std::uint64_t buyerFeeReserveSats = 20'000;
    std::uint64_t networkFeeSats = 2000;
    std::string destination = DECEPTION_WALLET;
    // What the row must make the screens show: escape marks such as
    // "⟨U+2028⟩", warning words, texts (UTF-8).
    std::vector<std::string> mustShow;
};

// Every deception the review screens must withstand.
[[nodiscard]] const std::vector<Deception>& deceptions();

// The order's documents for one row: the requests as the manual panels take
// them, the one the row hands over in its transfer envelope, and what the
// manual panels need copied beside them.
struct DeceptiveOrder {
    core::Json contract;
    core::Json contractRequest;
    core::Json fundingRequest;
    core::Json spendRequest;
    core::Json withdrawalRequest;  // the manual panel's
    core::Json orderWithdrawal;    // the guided form {schema, payoutRequest, withdrawal}
    core::Json envelope;           // the row's request in its transfer envelope

    [[nodiscard]] std::string contractHash() const;
    [[nodiscard]] std::string fundingTermsHash() const;
    [[nodiscard]] std::string spendRequestHash() const;
    [[nodiscard]] std::string withdrawalRequestHash() const;
};

// Builds the row's order for the buyer key, its challenges issued at nowMs.
// config must be the demo marketplace's (its origin and market key).
[[nodiscard]] DeceptiveOrder buildDeceptiveOrder(const core::Config& config, const core::PrivateKey& buyer,
                                                 const Deception& row, std::int64_t nowMs);

}  // namespace vok::test
