// The guided review's computed lines, read from a request that has passed
// its parser: what the signature commits to, in the order and words of the
// review, each amount followed by its readable form, each fee by its share
// of what moves (and a warning above 5%), each payout output by its address
// and whose key it pays, the escrow's deposit address beside the exact
// deposit, and the withdrawal destination in groups of four. The one
// website text among them (a payout decision's reason) is marked to be shown
// in a frame.
#pragma once

#include <QString>
#include <vector>

#include "core/json.h"

namespace vok::screens {

struct ReviewLine {
    enum class Look {
        Plain,    // the signer's own line
        Address,  // an address in groups of four, in a monospace face
        Warning,  // the signer's warning
        Website,  // website text: shown in a frame captioned `caption`
    };
    Look look = Look::Plain;
    QString text;
    QString caption;

    friend bool operator==(const ReviewLine&, const ReviewLine&) = default;
};

// A withdrawal (the request's "withdrawal" object): the receive address, the
// same address in groups of four, the receive amount, the network fee with
// its share of the spent output, and the comparison notice.
[[nodiscard]] std::vector<ReviewLine> withdrawalLines(const core::Json& withdrawal);
// Every kind with a contract: the item price and the buyer fee reserve.
[[nodiscard]] std::vector<ReviewLine> priceLines(const core::Json& contract);
// A contract or funding request: the exact deposit and the escrow's deposit
// address (bech32 of its P2WSH script).
[[nodiscard]] std::vector<ReviewLine> depositLines(const core::Json& contract);
// A payout request: the outcome, the reason (website text), the network fee
// with its share of the escrow, and each output with its address and whose
// key it pays.
[[nodiscard]] std::vector<ReviewLine> payoutLines(const core::Json& request, const core::Json& contract);

}  // namespace vok::screens
