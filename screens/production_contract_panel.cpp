/*
 * Gives the reviewed-request panel what is particular to contracts: its texts, how the two fields
 * become a review, where the expiry is read, and how the approval is signed. review() and sign()
 * read the same "request" and "hash" fields, and each takes the time anew from now(), so signing
 * does not reuse the time of the review.
 */
#include "screens/production_contract_panel.h"

#include "channel/qt_text.h"
#include "core/json.h"
#include "screens/challenge_expiry.h"

namespace vok::screens {

namespace {

// The field names "hash" and "request" are the keys text() is called with below, so a rename has
// to be made in both places.
const PanelTable CONTRACT_TABLE{
    .prefix = "production",
    .title = "Contract review",
    .notice =
        "Public JSON and hashes stay filled when switching apps. Private fields and approval state are cleared. "
        "Closing the app can discard the form.",
    .fields = {{"hash", "Independently copied contract hash", MAX_HASH_FIELD_UNITS, 1},
               {"request", "Public contract request JSON", MAX_REQUEST_FIELD_UNITS, 6}},
    .clearLabel = "Clear public contract fields",
    .reviewLabel = "Review contract",
    .confirmLabel = "I checked the terms, amounts, keys and network. This approves the contract review only.",
    .signLabel = "Create public contract approval",
    // The home screen's public result shows the approval, and its
    // "Copy public result" copies it.
    .copyLabel = nullptr,
    .resultName = nullptr,
    .reviewFailedText = REVIEW_FAILED_TEXT,
    .signedText = APPROVED_TEXT,
    .signStoppedText = APPROVAL_STOPPED_TEXT,
    .invalidation = Invalidation::Edit,
    .look = PanelLook::Form,
    .reviewLines = 18,
    .names = {.panel = "contract-panel", .clear = "clear-public", .reviewed = "reviewed-contract"},
};

// Sets the outlet on its own copy before the base constructor receives the inputs. Only the
// address is stored, so the outlet must live as long as the panel uses it.
RequestPanel::Inputs hosted(RequestPanel::Inputs inputs, PanelOutlet& outlet) {
    inputs.outlet = &outlet;
    return inputs;
}

}  // namespace

ProductionContractPanel::ProductionContractPanel(Inputs inputs, PanelOutlet& outlet, QWidget* parent)
    : ReviewedRequestPanel(CONTRACT_TABLE, hosted(std::move(inputs), outlet), parent) {
    // Called here, with the base complete: during a base constructor, virtual calls would not yet
    // reach this class.
    start();
}

// m_review is assigned only once parse() has returned, so if parsing throws it keeps its earlier
// value.
void ProductionContractPanel::review() {
    const std::string publicKey = session().publicKey().value();
    const QString request = text("request");
    const QString hash = text("hash");
    const core::Config& config = session().config();
    // The configured role: the same text as "buyer" in this edition, and
    // right for a seller build too.
    m_review =
        review::ProductionContractReview::parse(config, channel::units(request), review::HashText(channel::units(hash)),
                                                review::Signer::of(config, review::KeyText(publicKey), now()));
}

// Reads the request field as it stands now, not the parsed m_review.
std::optional<std::int64_t> ProductionContractPanel::challengeExpiry() const {
    return challengeExpiresAt(channel::units(text("request")), /*envelope=*/false);
}

QString ProductionContractPanel::sign() {
    // The confirmation is passed as a constant, so this may be called only after the user has
    // given it. The field texts go in again, not m_review.
    const core::Json proof = session().signReview(text("request"), /*confirmed=*/true, text("hash"), now());
    return QString::fromStdString(core::writeCompact(proof));
}

}  // namespace vok::screens
