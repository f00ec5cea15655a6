/*
 * Turns the generic reviewed-request form into one that signs an exact payout. The table supplies
 * the texts and four fields, review() parses the field texts into m_review, and sign() hands the
 * same fields to the session and returns the signature as text. Both read the fields afresh when
 * they run, so review and signature match because an edit in between discards the review.
 */
#include "screens/production_spend_panel.h"

#include "channel/qt_text.h"
#include "core/json.h"

namespace vok::screens {

namespace {

// The first string of each field is the key that review() and sign() pass to text(), so a renamed
// key must change there too.
const PanelTable SPEND_TABLE{
    .prefix = "spend",
    .title = "Exact payout signing",
    .notice =
        "A payout signature can authorize spending. Independently compare the contract, funding and payout "
        "hashes. Inspect every output and fee. This offline app does not verify live confirmations or "
        "broadcast transactions.",
    .fields = {{"contract", "Independently copied contract hash", 64, 1},
               {"terms", "Independently copied funding terms hash", 64, 1},
               {"payout", "Independently copied payout request hash", 64, 1},
               {"request", "Public payout request JSON", MAX_SPEND_REQUEST_UNITS, 6}},
    .clearLabel = "Clear public payout fields",
    .reviewLabel = "Review exact payout",
    .confirmLabel = "I checked the recipients, amounts, fee and decision and authorize this exact payout.",
    .signLabel = "Create public payout signature",
    .copyLabel = "Copy public payout signature",
    .resultName = "Public payout signature",
    .reviewFailedText = SPEND_REVIEW_FAILED_TEXT,
    .signedText = SPEND_SIGNED_TEXT,
    .signStoppedText = SPEND_STOPPED_TEXT,
    .invalidation = Invalidation::Edit,
};

}  // namespace

ProductionSpendPanel::ProductionSpendPanel(Inputs inputs, QWidget* parent)
    : ReviewedRequestPanel(SPEND_TABLE, std::move(inputs), parent) {
    // Called here and not in the base constructor, where virtual calls would not yet reach this
    // class's overrides.
    start();
}

void ProductionSpendPanel::review() {
    // value() throws when the session holds no public key, so m_review is then not assigned.
    const std::string publicKey = session().publicKey().value();
    const QString request = text("request");
    const QString contract = text("contract");
    const QString terms = text("terms");
    const QString payout = text("payout");
    const core::Config& config = session().config();
    // A payout request has no challenge window: the review takes no time.
    m_review = review::ProductionSpendReview::parse(
        config, channel::units(request), review::HashText(channel::units(contract)),
        review::HashText(channel::units(terms)), review::HashText(channel::units(payout)),
        review::Signer::of(config, review::KeyText(publicKey), 0));
}

QString ProductionSpendPanel::sign() {
    // The confirmed flag is fixed to true: this method tests no tick box and relies on being
    // called after the confirmation.
    const core::Json signedPayout =
        session().signSpend(text("request"), /*confirmed=*/true, text("contract"), text("terms"), text("payout"));
    return QString::fromStdString(core::writeCompact(signedPayout));
}

}  // namespace vok::screens
