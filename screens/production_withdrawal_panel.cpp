/*
 * Supplies the withdrawal form with its table of texts and fields and the two hooks the base panel
 * calls. The base runs review() to parse the field texts into m_review, and later sign(), which
 * reads the fields again and has the session sign them. Both hooks look fields up by their names
 * in the table, so the names must change together.
 */
#include "screens/production_withdrawal_panel.h"

#include "channel/qt_text.h"
#include "core/json.h"

namespace vok::screens {

namespace {

// The base keeps a reference to this table, not a copy, so it has to outlive the panel.
const PanelTable WITHDRAWAL_TABLE{
    .prefix = "withdrawal",
    .title = "Withdraw to my wallet",
    .notice =
        "Move a received refund or seller payment to your VOK wallet. Copy the receive address directly from "
        "your wallet. Check the amount and fee. This offline app cannot verify current confirmations or "
        "whether the output is unspent. Your signature authorizes spending; no second signer is required.",
    .fields = {{"destination", "Receive address copied from my VOK wallet", 90, 2},
               {"fee", "Maximum network fee (sats, at most 10000)", 5, 1, WITHDRAWAL_DEFAULT_FEE_LIMIT},
               {"payout", "Independently copied withdrawal request hash", 64, 1},
               {"request", "Public withdrawal request JSON", MAX_WITHDRAWAL_REQUEST_UNITS, 6}},
    .clearLabel = "Clear public withdrawal fields",
    .reviewLabel = "Review withdrawal",
    .confirmLabel = "I checked my wallet address, amount and fee and authorize this withdrawal.",
    .signLabel = "Sign withdrawal to my wallet",
    .copyLabel = "Copy withdrawal signature",
    .resultName = "Withdrawal signature",
    .reviewFailedText = WITHDRAWAL_REVIEW_FAILED_TEXT,
    .signedText = WITHDRAWAL_SIGNED_TEXT,
    .signStoppedText = WITHDRAWAL_STOPPED_TEXT,
    .invalidation = Invalidation::Edit,
};

}  // namespace

ProductionWithdrawalPanel::ProductionWithdrawalPanel(Inputs inputs, QWidget* parent)
    : ReviewedRequestPanel(WITHDRAWAL_TABLE, std::move(inputs), parent) {
    start();
}

void ProductionWithdrawalPanel::review() {
    // inspect() calls this hook only after ready() has found a public key, so value() has one to
    // return.
    const std::string publicKey = session().publicKey().value();
    const QString request = text("request");
    const QString destination = text("destination");
    const QString requestHash = text("payout");
    const QString feeLimit = text("fee");
    // Assigned only once parse() returns, so a throw leaves m_review empty.
    m_review = review::ProductionWithdrawalReview::parse(
        session().config(), channel::units(request), channel::units(destination),
        review::HashText(channel::units(requestHash)), channel::units(feeLimit), review::KeyText(publicKey));
}

QString ProductionWithdrawalPanel::sign() {
    // The fixed true rests on approve(), which throws first unless a review is held and the box is
    // ticked.
    const core::Json signedWithdrawal =
        session().signWithdrawal(text("request"), /*confirmed=*/true, text("destination"), text("payout"), text("fee"));
    return QString::fromStdString(core::writeCompact(signedWithdrawal));
}

}  // namespace vok::screens
