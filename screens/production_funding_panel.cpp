/*
 * Supplies what a funding consent adds to the common reviewed-request form: a table of texts,
 * field limits and invalidation rule, and three overrides. review() parses the three fields into
 * m_review against the session's key, configuration and clock; sign() reads the fields again and
 * returns the session's consent as compact JSON. Both depend on an unlocked session or fail.
 */
#include "screens/production_funding_panel.h"

#include "channel/qt_text.h"
#include "core/json.h"
#include "screens/challenge_expiry.h"

namespace vok::screens {

namespace {

const PanelTable FUNDING_TABLE{
    .prefix = "funding",
    .title = "Separate funding authorization",
    .notice =
        "After all three funding approvals, this order requires permanent deposit reconciliation. The earlier "
        "unfunded withdrawal action will no longer unlock it. This consent does not authorize spending.",
    .fields = {{"contract", "Independently copied contract hash", 64, 1},
               {"terms", "Independently copied funding terms hash", 64, 1},
               {"request", "Public funding request JSON", MAX_FUNDING_REQUEST_UNITS, 6}},
    .clearLabel = "Clear public funding fields",
    .reviewLabel = "Review exact deposit authorization",
    .confirmLabel = "I authorize the exact deposit terms and permanent reconciliation requirement.",
    .signLabel = "Create public funding consent",
    .copyLabel = "Copy public funding consent",
    .resultName = "Public funding consent",
    .reviewFailedText = FUNDING_REVIEW_FAILED_TEXT,
    .signedText = FUNDING_CREATED_TEXT,
    .signStoppedText = FUNDING_STOPPED_TEXT,
    .invalidation = Invalidation::EditOrCaret,
};

}  // namespace

ProductionFundingPanel::ProductionFundingPanel(Inputs inputs, QWidget* parent)
    : ReviewedRequestPanel(FUNDING_TABLE, std::move(inputs), parent) {
    // Called in this body because, while the base constructor runs, virtual calls would not yet
    // reach the overrides below.
    start();
}

void ProductionFundingPanel::review() {
    // A session without a public key makes value() throw, so m_review is not assigned.
    const std::string publicKey = session().publicKey().value();
    const QString request = text("request");
    const QString contract = text("contract");
    const QString terms = text("terms");
    const core::Config& config = session().config();
    m_review = review::ProductionFundingReview::parse(
        config, channel::units(request), review::HashText(channel::units(contract)),
        review::HashText(channel::units(terms)), review::Signer::of(config, review::KeyText(publicKey), now()));
}

std::optional<std::int64_t> ProductionFundingPanel::challengeExpiry() const {
    return challengeExpiresAt(channel::units(text("request")), /*envelope=*/false);
}

// The confirmation is passed as a fixed true, so call this only after the user has confirmed. The
// texts and the time are taken anew, not from m_review.
QString ProductionFundingPanel::sign() {
    const core::Json consent =
        session().signFunding(text("request"), /*confirmed=*/true, text("contract"), text("terms"), now());
    return QString::fromStdString(core::writeCompact(consent));
}

}  // namespace vok::screens
