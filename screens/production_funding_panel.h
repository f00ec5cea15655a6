// ProductionFundingPanel: the manual form for a funding consent. The user
// pastes the public funding request and types the contract hash and the
// funding terms hash copied independently from the website; the panel shows
// the exact deposit terms, asks for an explicit confirmation and creates the
// public funding consent to copy. Any change of a field's text, cursor or
// selection discards the review.
#pragma once

#include "review/production_funding.h"
#include "screens/request_panel.h"

namespace vok::screens {

inline constexpr const char* FUNDING_REVIEW_FAILED_TEXT =
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry.";
inline constexpr const char* FUNDING_CREATED_TEXT =
    "Public funding consent created. No transaction was signed or sent.";
inline constexpr const char* FUNDING_STOPPED_TEXT = "Funding approval stopped. Review the current request again.";
inline constexpr int MAX_FUNDING_REQUEST_UNITS = 50'000;

class ProductionFundingPanel final : public ReviewedRequestPanel<review::ProductionFundingReview> {
    Q_OBJECT

public:
    explicit ProductionFundingPanel(Inputs inputs, QWidget* parent = nullptr);

private:
    void review() override;
    [[nodiscard]] QString sign() override;
    [[nodiscard]] std::optional<std::int64_t> challengeExpiry() const override;
};

}  // namespace vok::screens
