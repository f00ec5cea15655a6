// ProductionWithdrawalPanel: the form for moving a received refund or
// payment from the user's own output to the user's wallet. The user types
// the wallet's receive address and a fee limit and pastes the public
// withdrawal request and its independently copied hash; the panel shows the
// withdrawal, asks for an explicit confirmation and creates the withdrawal
// signature to copy. It needs no second signer; nothing is broadcast. Any
// edit of a field discards the review.
#pragma once

#include "review/production_withdrawal.h"
#include "screens/request_panel.h"

namespace vok::screens {

inline constexpr const char* WITHDRAWAL_REVIEW_FAILED_TEXT =
    "Withdrawal could not be reviewed. Check your wallet address, request hash, fee limit and recovery "
    "verification.";
inline constexpr const char* WITHDRAWAL_SIGNED_TEXT =
    "Withdrawal signature created. It authorizes this transfer without another signer. Nothing was broadcast.";
inline constexpr const char* WITHDRAWAL_STOPPED_TEXT = "Withdrawal stopped. Review the current request again.";
inline constexpr const char* WITHDRAWAL_DEFAULT_FEE_LIMIT = "1000";
inline constexpr int MAX_WITHDRAWAL_REQUEST_UNITS = 220'000;

class ProductionWithdrawalPanel final : public ReviewedRequestPanel<review::ProductionWithdrawalReview> {
    Q_OBJECT

public:
    explicit ProductionWithdrawalPanel(Inputs inputs, QWidget* parent = nullptr);

private:
    void review() override;
    [[nodiscard]] QString sign() override;
};

}  // namespace vok::screens
