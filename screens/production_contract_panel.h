// ProductionContractPanel: the manual contract review of the home screen.
// The user pastes the public contract request and types the contract hash
// copied independently from the website; the panel shows the indented
// review, asks for an explicit confirmation and creates the public contract
// approval. Its status and its result are the home screen's: they go to the
// one status line and the public result, which the contract review shares
// with the identity actions and the enrollment. Any change of a field's text
// discards the review and the shown result, and keeps the status.
#pragma once

#include "review/production_contract.h"
#include "screens/request_panel.h"

namespace vok::screens {

inline constexpr const char* REVIEW_FAILED_TEXT =
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and expiry.";
inline constexpr const char* APPROVED_TEXT = "Public contract approval created. No payment was signed or sent.";
inline constexpr const char* APPROVAL_STOPPED_TEXT = "Approval stopped. Review the current request again.";

// Field limits, in UTF-16 code units.
inline constexpr int MAX_HASH_FIELD_UNITS = 64;
inline constexpr int MAX_REQUEST_FIELD_UNITS = 40000;

class ProductionContractPanel final : public ReviewedRequestPanel<review::ProductionContractReview> {
    Q_OBJECT

public:
    // The outlet (the home screen) shows the status and the result; it
    // outlives the panel.
    ProductionContractPanel(Inputs inputs, PanelOutlet& outlet, QWidget* parent = nullptr);

private:
    void review() override;
    [[nodiscard]] QString sign() override;
    [[nodiscard]] std::optional<std::int64_t> challengeExpiry() const override;
};

}  // namespace vok::screens
