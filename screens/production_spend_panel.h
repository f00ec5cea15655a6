// ProductionSpendPanel: the manual form for a payout signature. The user
// pastes the public payout request and the contract, funding terms and
// payout request hashes copied independently from the website; the panel
// shows the exact payout, asks for an explicit confirmation and creates the
// public payout signature to copy. Nothing is broadcast. Any edit of a field
// discards the review.
#pragma once

#include "review/production_spend.h"
#include "screens/request_panel.h"

namespace vok::screens {

inline constexpr const char* SPEND_REVIEW_FAILED_TEXT =
    "Payout request could not be reviewed. Check all independent hashes, keys, origin and outputs.";
inline constexpr const char* SPEND_SIGNED_TEXT =
    "Public payout signature created. It can authorize spending when combined with another required signature. "
    "Nothing was broadcast.";
inline constexpr const char* SPEND_STOPPED_TEXT = "Payout signing stopped. Review the current request again.";
inline constexpr int MAX_SPEND_REQUEST_UNITS = 50'000;

class ProductionSpendPanel final : public ReviewedRequestPanel<review::ProductionSpendReview> {
    Q_OBJECT

public:
    explicit ProductionSpendPanel(Inputs inputs, QWidget* parent = nullptr);

private:
    void review() override;
    [[nodiscard]] QString sign() override;
};

}  // namespace vok::screens
