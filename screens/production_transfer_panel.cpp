/*
 * Takes one order request from the website through to a returned approval: the request text is
 * loaded, parsed against the session into a transfer, shown for comparison, approved, and then
 * sent back or saved. Widgets hold no decisions of their own apart from the wallet text; handlers
 * change the members and then call refresh, which derives visibility and enabling from them. Each
 * stage needs the one before it: request text, then review, then the confirmations, then approval
 * text. Losing the active application state or getting a new generation drops the review and
 * approval but keeps the request text. File and browser work runs in coroutines that check the
 * panel still exists before touching it again.
 */
#include "screens/production_transfer_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "channel/channel_value.h"
#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/json.h"
#include "review/bech32.h"
#include "screens/challenge_expiry.h"
#include "screens/display_text.h"
#include "screens/expandable_section.h"
#include "screens/review_lines.h"
#include "screens/screen_widgets.h"

namespace vok::screens {

namespace {

using handoff::TransferKind;

// Room left above the transfer code when the review scrolls into view.
constexpr int REVIEW_TOP_MARGIN = 8;

}  // namespace

// The session must be set, because build already reads its origin; files and lifecycle may be null
// and are tested where they are used.
ProductionTransferPanel::ProductionTransferPanel(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_in(std::move(inputs)) {
    // The default clock must be in place before build, which hands the clock to the expiry line;
    // inspect and approve also call it without testing it.
    if (!m_in.clock) m_in.clock = systemClock();
    setObjectName(QStringLiteral("guided-transfer-panel"));
    // A click can give the panel itself the focus, but Tab does not stop on it.
    setFocusPolicy(Qt::ClickFocus);
    build();
    // Brings the new widgets in line with the empty state, so that the review box and the later
    // buttons are hidden before the panel is first shown.
    refresh();
}

ProductionTransferPanel::~ProductionTransferPanel() {
    // Stops lifecycle changes from reaching the handler before the members it uses are destroyed.
    // If the panel was never shown the connection is empty, and disconnecting it does nothing.
    disconnect(m_lifecycleConnection);
}

void ProductionTransferPanel::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(divider(this));
    layout->addWidget(heading(plainLabel(QStringLiteral("production-transfer-heading"),
                                         QStringLiteral("Review an order from the website"), this)));
    layout->addWidget(plainLabel(
        QStringLiteral("production-transfer-intro"),
        QStringLiteral("On your signed-in order page, download the current desktop signer request. Open that file "
                       "below, unlock and verify recovery, then review the matching code and terms. Return your "
                       "approval to the website to save it."),
        this));

    m_openButton = primaryButton(QStringLiteral("production-transfer-open"),
                                 QStringLiteral("Open order request from website"), this, layout);
    connect(m_openButton, &QPushButton::clicked, this, [this] { open(); });
    m_lockedHint =
        plainLabel(QStringLiteral("production-transfer-locked-hint"), QString::fromLatin1(TRANSFER_LOCKED_HINT), this);
    layout->addWidget(m_lockedHint);
    m_reviewButton = primaryButton(QStringLiteral("production-transfer-review"),
                                   QStringLiteral("Review imported order"), this, layout);
    connect(m_reviewButton, &QPushButton::clicked, this, [this] { inspect(); });
    m_statusLine = statusLine(QStringLiteral("production-transfer-status"), this);
    layout->addWidget(m_statusLine);
    m_refusalLine = plainLabel(QStringLiteral("production-transfer-refusal"), QString(), this);
    makeSelectable(m_refusalLine);
    layout->addWidget(m_refusalLine);

    // Titles, terms and reasons come from the website: every label shows
    // plain text, never rich text.
    m_reviewBox = new QWidget(this);
    auto* review = new QVBoxLayout(m_reviewBox);
    review->setContentsMargins(0, 0, 0, 0);
    review->setSpacing(6);
    layout->addWidget(m_reviewBox);
    m_code = plainLabel(QStringLiteral("production-transfer-code"), QString(), m_reviewBox);
    // The code stands out: large, monospace, semi-bold.
    QFont codeFont = strongFont(monospace());
    // Scales whatever size the monospace font has, so a 10 point font gives a 13 point code.
    codeFont.setPointSizeF(codeFont.pointSizeF() * 1.3);
    m_code->setFont(codeFont);
    makeSelectable(m_code);
    review->addWidget(m_code);
    m_codeConfirm =
        new QCheckBox(QStringLiteral("This code matches the code on my signed-in order page."), m_reviewBox);
    m_codeConfirm->setObjectName(QStringLiteral("production-transfer-code-confirm"));
    m_codeConfirm->setAccessibleName(m_codeConfirm->text());
    // Any change of the first box takes back the second and the approval.
    connect(m_codeConfirm, &QCheckBox::toggled, this, [this](bool on) {
        m_codeConfirmed = on;
        m_actionConfirmed = false;
        m_approvalText.reset();
        refresh();
    });
    review->addWidget(m_codeConfirm);
    m_actionHeading = heading(plainLabel(QStringLiteral("production-transfer-action-heading"), QString(), m_reviewBox));
    review->addWidget(m_actionHeading);
    // The website's title, terms and description each in a frame of their
    // own; a connect request's fixed texts are the signer's, shown as such.
    m_title = new WebsiteTextFrame(QStringLiteral("production-transfer-title"),
                                   QStringLiteral("Title from the website"), TITLE_LINES, m_reviewBox);
    review->addWidget(m_title);
    m_connectTitle = plainLabel(QStringLiteral("production-transfer-connect-title"), QString(), m_reviewBox);
    review->addWidget(m_connectTitle);
    m_order = plainLabel(QStringLiteral("production-transfer-order"), QString(), m_reviewBox);
    review->addWidget(m_order);
    m_role = plainLabel(QStringLiteral("production-transfer-role"), QString(), m_reviewBox);
    review->addWidget(m_role);
    // Shows the origin the session was configured with, not one read from the request. It is set
    // once here and showReview leaves it alone.
    review->addWidget(plainLabel(QStringLiteral("production-transfer-origin"),
                                 QString::fromStdString(m_in.session->config().origin), m_reviewBox));
    m_terms = new WebsiteTextFrame(QStringLiteral("production-transfer-terms"),
                                   QStringLiteral("Terms from the website"), TERMS_LINES, m_reviewBox);
    review->addWidget(m_terms);
    m_connectTerms = plainLabel(QStringLiteral("production-transfer-connect-terms"), QString(), m_reviewBox);
    review->addWidget(m_connectTerms);
    m_description =
        new WebsiteTextFrame(QStringLiteral("production-transfer-description"),
                             QStringLiteral("Description from the website"), DESCRIPTION_LINES, m_reviewBox);
    review->addWidget(m_description);
    m_linesBox = new QWidget(m_reviewBox);
    m_lines = new QVBoxLayout(m_linesBox);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(4);
    review->addWidget(m_linesBox);

    // A withdrawal pays only the address the user pastes from their own
    // wallet: the action box waits until it equals the request's destination.
    m_walletBox = new QWidget(m_reviewBox);
    auto* wallet = new QVBoxLayout(m_walletBox);
    wallet->setContentsMargins(0, 4, 0, 0);
    wallet->setSpacing(4);
    auto* walletLabel = plainLabel(QStringLiteral("production-transfer-wallet-address-label"),
                                   QString::fromLatin1(TRANSFER_WALLET_LABEL), m_walletBox);
    wallet->addWidget(walletLabel);
    m_wallet = new QLineEdit(m_walletBox);
    m_wallet->setObjectName(QStringLiteral("production-transfer-wallet-address"));
    m_wallet->setAccessibleName(QString::fromLatin1(TRANSFER_WALLET_LABEL));
    m_wallet->setMaxLength(static_cast<int>(review::MAX_ADDRESS_TEXT));
    m_wallet->setFont(monospace());
    walletLabel->setBuddy(m_wallet);
    wallet->addWidget(m_wallet);
    m_walletMismatch = warningLine(QStringLiteral("production-transfer-wallet-mismatch"),
                                   QString::fromLatin1(TRANSFER_WALLET_MISMATCH_TEXT), m_walletBox);
    wallet->addWidget(m_walletMismatch);
    review->addWidget(m_walletBox);
    // Any edit takes back the second box and the approval.
    connect(m_wallet, &QLineEdit::textChanged, this, [this] {
        m_actionConfirmed = false;
        m_approvalText.reset();
        refresh();
    });

    m_notice = plainLabel(QStringLiteral("production-transfer-notice"), QString(), m_reviewBox);
    m_notice->setFont(strongFont(m_notice->font()));
    review->addWidget(m_notice);
    // The line gets a callback instead of a time because reviews come and go after build;
    // reviewExpiresAt answers with nothing while no review is open.
    m_expiry = new ExpiryLine(
        QStringLiteral("production-transfer-expiry"), [this] { return reviewExpiresAt(); }, m_in.clock, m_reviewBox);
    review->addWidget(m_expiry);
    m_details =
        new ExpandableSection(QStringLiteral("production-transfer-details"), QStringLiteral("Technical details"),
                              /*expanded=*/false, QString(), m_reviewBox);
    m_details->header()->setAccessibleName(QStringLiteral("Technical details"));
    m_requestJson = textView(QStringLiteral("production-transfer-request-json"), 14, m_details->content());
    // Announced by the heading of the section it sits in.
    m_requestJson->setAccessibleName(QStringLiteral("Technical details"));
    m_details->contentLayout()->addWidget(m_requestJson);
    review->addWidget(m_details);
    m_actionConfirm = new QCheckBox(
        QStringLiteral("I checked the order, terms, recipients and amounts and approve this action."), m_reviewBox);
    m_actionConfirm->setObjectName(QStringLiteral("production-transfer-action-confirm"));
    m_actionConfirm->setAccessibleName(m_actionConfirm->text());
    // Only records the tick. Whether it counts is worked out in refresh for the button and tested
    // again in approve.
    connect(m_actionConfirm, &QCheckBox::toggled, this, [this](bool on) {
        m_actionConfirmed = on;
        refresh();
    });
    review->addWidget(m_actionConfirm);
    // Labelled with the action of the request under review (showReview).
    m_approveButton = primaryButton(QStringLiteral("production-transfer-approve"), QString(), this, review);
    connect(m_approveButton, &QPushButton::clicked, this, [this] { approve(); });

    m_approvedBox = new QWidget(this);
    auto* approved = new QHBoxLayout(m_approvedBox);
    approved->setContentsMargins(0, 0, 0, 0);
    m_returnButton = primaryButton(QStringLiteral("production-transfer-return"),
                                   QStringLiteral("Return approval to website"), m_approvedBox);
    approved->addWidget(m_returnButton);
    m_saveButton = secondaryButton(QStringLiteral("production-transfer-save"),
                                   QStringLiteral("Save approval file instead"), m_approvedBox);
    approved->addWidget(m_saveButton);
    approved->addStretch(1);
    connect(m_returnButton, &QPushButton::clicked, this, [this] { returnApproval(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    layout->addWidget(m_approvedBox);
}

// Asks the session on every call and keeps no copy, so inspect and approve see a lock at once. The
// widgets follow only at the next refresh. A public key alone is not enough: recovery must be
// verified too.
bool ProductionTransferPanel::ready() const {
    return m_in.session->publicKey().has_value() && m_in.session->recoveryVerified();
}

// Shows the members' current state without changing it, so it can run after any change. With no
// request only the open step is offered; a loaded request adds the review button, and the hint as
// well while ready is false. A review replaces both with the review box, and an approval swaps the
// approve button for the return and save buttons.
void ProductionTransferPanel::refresh() {
    const bool loaded = m_requestText.has_value();
    const bool reviewing = m_transfer.has_value();
    const bool approved = m_approvalText.has_value();
    m_openButton->setEnabled(!m_opening);
    m_lockedHint->setVisible(loaded && !reviewing && !ready());
    m_reviewButton->setVisible(loaded && !reviewing);
    m_reviewButton->setEnabled(ready());
    showStatus(m_statusLine, m_status);
    setLabel(m_refusalLine, m_refusal);
    m_refusalLine->setVisible(!m_refusal.isEmpty());
    m_reviewBox->setVisible(reviewing);
    m_expiry->refreshLine();
    // Signals are blocked because setChecked would emit toggled, and that handler discards the
    // approval and calls refresh again from inside refresh. The second box is treated alike: after
    // approve clears m_actionConfirmed, the box is unticked here without running its handler.
    if (m_codeConfirm->isChecked() != m_codeConfirmed) {
        const QSignalBlocker blocker(m_codeConfirm);
        m_codeConfirm->setChecked(m_codeConfirmed);
    }
    if (m_actionConfirm->isChecked() != m_actionConfirmed) {
        const QSignalBlocker blocker(m_actionConfirm);
        m_actionConfirm->setChecked(m_actionConfirmed);
    }
    // The code box is always enabled; the second needs the first, and for a
    // withdrawal the user's own wallet address equal to the destination.
    const std::optional<QString> destination = reviewing ? m_transfer->destination() : std::nullopt;
    // Requests without a destination count as matching, so the wallet field holds up withdrawals
    // only. The comparison is exact: nothing is trimmed and case matters, so the right address
    // with a trailing space still leaves the second box disabled.
    const bool walletMatches = !destination || m_wallet->text() == *destination;
    m_walletBox->setVisible(destination.has_value());
    // An empty field also fails to match, but shows no warning, since the user has not entered
    // anything yet.
    m_walletMismatch->setVisible(destination && !m_wallet->text().isEmpty() && !walletMatches);
    m_codeConfirm->setEnabled(true);
    m_actionConfirm->setEnabled(m_codeConfirmed && walletMatches);
    m_approveButton->setVisible(reviewing && !approved);
    // The ready state is not part of this condition; approve tests it at the moment of the click.
    m_approveButton->setEnabled(m_codeConfirmed && m_actionConfirmed && walletMatches);
    m_approvedBox->setVisible(reviewing && approved);
}

std::optional<std::int64_t> ProductionTransferPanel::reviewExpiresAt() const {
    // Only the contract and funding requests carry a challenge of their own:
    // every kind's member set is exact.
    return m_transfer ? challengeExpiresAt(m_transfer->request()) : std::nullopt;
}

// Works from the raw request text because both callers have already run invalidate, and a failed
// parse never produced a transfer. That text still has its outer envelope, hence the flag that
// reviewExpiresAt does not pass. nowMs must be the clock reading used by the refused attempt, so
// that the explanation judges the same moment. Any failure not put down to lateness leaves
// m_refusal empty, and refresh hides the line.
void ProductionTransferPanel::explainRefusal(const std::exception_ptr& failure, std::int64_t nowMs) {
    const std::optional<std::int64_t> expiresAt =
        m_requestText ? challengeExpiresAt(channel::units(*m_requestText), /*envelope=*/true) : std::nullopt;
    m_refusal = refusedForLateness(failure, expiresAt, nowMs) ? expiredRefusalLine(*expiresAt, nowMs) : QString();
}

// A different generation ends the current review, approval and wallet entry, while the same number
// keeps them. The refresh runs in both cases, because the session's ready state can change without
// a new generation and the hint and review button depend on it.
void ProductionTransferPanel::setGeneration(std::uint64_t generation) {
    if (generation != m_in.generation) {
        m_in.generation = generation;
        invalidate();
    }
    refresh();
}

void ProductionTransferPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Listening and the first takeIncoming call are set up once. Later show events stop here;
    // otherwise each would add another connection, and one lifecycle change would run the handler
    // several times.
    if (m_shown) return;
    m_shown = true;
    if (m_in.lifecycle) {
        m_lifecycleConnection = connect(m_in.lifecycle, &Lifecycle::changed, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                incoming();
            } else {
                // Every state other than active ends the review, so the user has to review and
                // tick again on return. The request text stays, so the file need not be opened a
                // second time.
                invalidate();
                refresh();
            }
        });
    }
    incoming();
}

// Drops everything that rests on a review but keeps the request text, status and refusal, which
// callers clear themselves where needed. It does not update the widgets, so every caller must
// follow it with refresh.
void ProductionTransferPanel::invalidate() {
    m_transfer.reset();
    m_approvalText.reset();
    m_codeConfirmed = false;
    m_actionConfirmed = false;
    // Clearing the field would otherwise emit textChanged and run refresh in the middle of the
    // caller's own changes.
    const QSignalBlocker blocker(m_wallet);
    m_wallet->clear();
}

// The task can be let go because a QCoro coroutine starts at once and runs to its end without
// anyone holding the task. The wrappers for save, returnApproval and incoming rely on the same
// rule.
void ProductionTransferPanel::open() {
    QCoro::Task<void> task = _open();
    (void)task;
}

void ProductionTransferPanel::save() {
    QCoro::Task<void> task = _save();
    (void)task;
}

void ProductionTransferPanel::returnApproval() {
    QCoro::Task<void> task = _returnApproval();
    (void)task;
}

void ProductionTransferPanel::incoming() {
    QCoro::Task<void> task = _incoming();
    (void)task;
}

QCoro::Task<void> ProductionTransferPanel::_open() {
    QPointer<ProductionTransferPanel> self(this);
    // The old request goes before the dialog opens, so cancelling or failing leaves no request
    // loaded instead of falling back to the earlier one.
    invalidate();
    m_requestText.reset();
    m_status.clear();
    m_refusal.clear();
    // The Open button is about to be disabled; Qt would otherwise hand its
    // focus to the next field.
    setFocus(Qt::OtherFocusReason);
    // Keeps the open button disabled while the answer is pending, so a second click cannot start
    // another open. It is reset only after the wait, once the panel is known to exist.
    m_opening = true;
    refresh();
    // The local copy keeps the file service alive through the wait even if the panel, and m_in
    // with it, is destroyed meanwhile.
    std::shared_ptr<handoff::DesktopPublicFiles> files = m_in.files;
    std::optional<channel::ChannelValue> answer;
    if (files) {
        try {
            QCoro::Task<channel::ChannelValue> opening = files->invoke(QStringLiteral("open"), channel::ChannelMap());
            answer = co_await std::move(opening);
        } catch (...) {
            answer.reset();
        }
    }
    // Must come before any member is used: the panel may have been deleted during the wait.
    if (self.isNull()) co_return;
    // There are three outcomes: no answer means the service is absent or threw, a text is the
    // loaded request, and an answer of any other type is reported as no file chosen.
    if (!answer) {
        m_status = QString::fromLatin1(TRANSFER_OPEN_FAILED_TEXT);
    } else if (const QString* text = answer->as<QString>()) {
        m_requestText = *text;
        m_status = QString::fromLatin1(TRANSFER_LOADED_TEXT);
    } else {
        m_status = QString::fromLatin1(TRANSFER_NO_FILE_TEXT);
    }
    m_opening = false;
    refresh();
}

// Starts from a clean state, so a failed review never leaves an earlier one on screen. The clock
// is read once and serves both the parse and the explanation of a refusal.
void ProductionTransferPanel::inspect() {
    invalidate();
    m_refusal.clear();
    const std::int64_t nowMs = m_in.clock();
    try {
        // Tested again here, because the session may have changed since refresh last enabled the
        // button.
        if (!ready()) throw core::StateFailure("Recovery required");
        if (!m_requestText) throw core::StateFailure("Request required");
        handoff::ProductionTransfer transfer =
            handoff::ProductionTransfer::parse(channel::units(*m_requestText), *m_in.session, nowMs, m_in.marketKey);
        // The kind is known only after parsing, so its feature switch is tested here, before the
        // transfer is stored. A kind that is switched off ends in the same general failure text as
        // a request that does not parse.
        if (!m_in.switches.accepts(handoff::kindRow(transfer.kind()).panelSwitch))
            throw core::StateFailure("Feature disabled");
        // Must be stored before showReview, which reads m_transfer. If filling the widgets throws,
        // the catch block drops it again and refresh hides the half-filled box.
        m_transfer = std::move(transfer);
        showReview();
        // Only queues the scroll; the refresh at the end of this method makes the box visible
        // before the queued step runs.
        scrollToReview();
        m_status = QStringLiteral("Compare the transfer code with your order on ") +
                   QUrl(QString::fromStdString(m_in.session->config().origin)).host() +
                   QStringLiteral(". Then read the terms and amounts below.");
    } catch (...) {
        invalidate();
        m_status = QString::fromLatin1(TRANSFER_REVIEW_FAILED_TEXT);
        explainRefusal(std::current_exception(), nowMs);
    }
    refresh();
}

void ProductionTransferPanel::addLines(const std::vector<ReviewLine>& lines) {
    for (const ReviewLine& line : lines) {
        if (line.look == ReviewLine::Look::Website) {
            // The one website text among the computed lines (a payout's
            // reason): in its own frame, outside the numbering.
            auto* frame = new WebsiteTextFrame(QStringLiteral("production-transfer-reason"), line.caption, REASON_LINES,
                                               m_linesBox);
            frame->setWebsiteText(line.text);
            m_lines->addWidget(frame);
            continue;
        }
        // The number runs on across calls within one review. If the price lines took 0 and 1, the
        // first deposit line becomes production-transfer-line-2. showReview sets it back to 0 for
        // the next review.
        const QString identifier = QStringLiteral("production-transfer-line-%1").arg(m_lineCount++);
        QLabel* label = nullptr;
        if (line.look == ReviewLine::Look::Address) {
            label = addressLine(identifier, line.text, m_linesBox);
        } else if (line.look == ReviewLine::Look::Warning) {
            label = warningLine(identifier, line.text, m_linesBox);
        } else {
            label = plainLabel(identifier, line.text, m_linesBox);
            // The receive address stays selectable whole, for copying.
            if (line.text.startsWith(QStringLiteral("Receive address: "))) makeSelectable(label);
        }
        m_lines->addWidget(label);
    }
}

// Fills the review from the open transfer; throws core::TypeFailure when a
// shown member of the contract is not a text.
void ProductionTransferPanel::showReview() {
    const handoff::ProductionTransfer& transfer = *m_transfer;
    setLabel(m_code, QStringLiteral("Transfer code: ") + transfer.code());
    setLabel(m_actionHeading, transfer.action());
    setButtonText(m_approveButton, transfer.action());
    const TransferKind kind = transfer.kind();
    // A connect request has no website texts, so the frames give way to plain labels and its
    // contract description is never read.
    const bool website = kind != TransferKind::Connect;
    m_title->setVisible(website);
    m_terms->setVisible(website);
    m_description->setVisible(website);
    m_connectTitle->setVisible(!website);
    m_connectTerms->setVisible(!website);
    if (website) {
        m_title->setWebsiteText(transfer.title());
        m_terms->setWebsiteText(transfer.terms());
        m_description->setWebsiteText(
            channel::fromUnits(transfer.contract().at("snapshot").at("description").asString()));
    } else {
        setLabel(m_connectTitle, transfer.title());
        setLabel(m_connectTerms, transfer.terms());
    }
    setLabel(m_order, QStringLiteral("Order: ") + transfer.orderId());
    setLabel(m_role, QStringLiteral("My role: ") + QString::fromStdString(m_in.session->config().role));
    // takeAt hands over the layout item but not its widget, so both are deleted. Deleting at once,
    // not later, means old and new lines never exist together under the same object names.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_lineCount = 0;
    const core::Json& request = transfer.request();
    const core::Json& contract = transfer.contract();
    // The order of the addLines calls is both the order on screen and the order of the line
    // numbers. Connect adds nothing, which leaves the layout empty and hides m_linesBox below.
    switch (transfer.kind()) {
        case TransferKind::Connect:
            break;
        case TransferKind::OrderWithdrawal:
            addLines(withdrawalLines(request.at("withdrawal")));
            break;
        case TransferKind::Contract:
        case TransferKind::Funding:
            addLines(priceLines(contract));
            addLines(depositLines(contract));
            break;
        case TransferKind::Resolution:
            addLines(priceLines(contract));
            break;
        case TransferKind::Spend:
            addLines(priceLines(contract));
            addLines(payoutLines(request, contract));
            break;
    }
    m_linesBox->setVisible(m_lines->count() > 0);
    // Lines made anew join the end of the focus chain: put Tab back in the
    // order on screen, after the description and before the wallet field.
    QWidget* previous = m_description->view();
    for (int i = 0; i < m_lines->count(); ++i) {
        QWidget* line = m_lines->itemAt(i)->widget();
        auto* frame = qobject_cast<WebsiteTextFrame*>(line);
        QWidget* stop = frame != nullptr ? frame->view() : line;
        // Lines that do not take Tab are passed over and previous stays at the last real stop.
        // With a plain line, a focusable line and a website frame, the chain runs from the
        // description to the focusable line and then to the frame's text view.
        if (stop->focusPolicy() & Qt::TabFocus) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    setLabel(m_notice, QString::fromLatin1(handoff::kindRow(transfer.kind()).notice));
    // Invisible and direction characters as JSON escapes: a copy is still
    // the same request.
    m_requestJson->setPlainText(jsonText(QString::fromStdString(core::writeIndented(request))));
    m_details->setExpanded(false);
}

void ProductionTransferPanel::scrollToReview() {
    QPointer<ProductionTransferPanel> self(this);
    // Once the review box is laid out: it has only just been shown.
    QTimer::singleShot(0, this, [self] {
        if (self.isNull() || !self->m_transfer) return;
        QScrollArea* area = enclosingScrollArea(self);
        if (area == nullptr || area->widget() == nullptr) return;
        // Applies any pending layout now; the position read next could otherwise be the one from
        // before the review appeared.
        if (QLayout* layout = area->widget()->layout()) layout->activate();
        const int top = self->m_code->mapTo(area->widget(), QPoint(0, 0)).y();
        // The position is measured within the scrolled widget, so it serves directly as a scroll
        // value: a code at 640 scrolls to 632. The scroll bar limits the value to its range, so a
        // code at 5 gives 0 and not -3.
        area->verticalScrollBar()->setValue(top - REVIEW_TOP_MARGIN);
        area->horizontalScrollBar()->setValue(0);
    });
}

void ProductionTransferPanel::approve() {
    m_refusal.clear();
    const std::int64_t nowMs = m_in.clock();
    try {
        // Repeats the conditions behind the enabled button and adds the session's state, so a lock
        // since the last refresh stops the approval here.
        if (!m_transfer || !m_codeConfirmed || !m_actionConfirmed || !ready())
            throw core::StateFailure("Review required");
        const std::optional<QString> destination = m_transfer->destination();
        if (destination && m_wallet->text() != *destination) throw core::StateFailure("Wallet address differs");
        // Given the same clock reading that explainRefusal gets if this throws.
        const core::Json approval = m_transfer->approve(*m_in.session, nowMs, m_wallet->text());
        m_approvalText = QString::fromStdString(core::writeCompact(approval));
        // A tick covers one approval only. The transfer itself is kept, because refresh and
        // _returnApproval need it as well as the approval text.
        m_actionConfirmed = false;
        m_status = QString::fromLatin1(TRANSFER_APPROVED_TEXT);
    } catch (...) {
        // A failed approval also ends the review, including the wallet entry. The request text
        // remains, so the user can go straight back to the review button.
        invalidate();
        m_status = QString::fromLatin1(TRANSFER_APPROVAL_STOPPED_TEXT);
        explainRefusal(std::current_exception(), nowMs);
    }
    // Has to come before the focus and scroll steps, since it is what makes the return button
    // visible.
    refresh();
    // The approve button is gone: the keyboard waits on the next step, and
    // the view shows it and, above it, the status that says what happened.
    if (m_approvalText) {
        m_returnButton->setFocus(Qt::OtherFocusReason);
        revealInView(m_returnButton);
    }
    revealInView(m_statusLine);
}

QCoro::Task<void> ProductionTransferPanel::_save() {
    QPointer<ProductionTransferPanel> self(this);
    if (!m_approvalText || !m_in.files) co_return;
    std::shared_ptr<handoff::DesktopPublicFiles> files = m_in.files;
    // The approval is copied into the arguments before the wait, so dropping the review meanwhile
    // does not change what is written.
    channel::ChannelMap arguments{{channel::ChannelValue("content"), channel::ChannelValue(*m_approvalText)}};
    std::optional<bool> written;
    try {
        QCoro::Task<channel::ChannelValue> saving = files->invoke(QStringLiteral("save"), std::move(arguments));
        const channel::ChannelValue answer = co_await std::move(saving);
        const bool* flag = answer.as<bool>();
        // True means saved, and false or an answer that is not a bool means cancelled. Only an
        // exception leaves written empty, which is reported as a failure.
        written = flag != nullptr && *flag;
    } catch (...) {
        written.reset();
    }
    if (self.isNull()) co_return;
    m_status = QString::fromLatin1(!written   ? TRANSFER_SAVE_FAILED_TEXT
                                   : *written ? TRANSFER_SAVED_TEXT
                                              : TRANSFER_SAVE_CANCELLED_TEXT);
    refresh();
    revealInView(m_statusLine);
}

QCoro::Task<void> ProductionTransferPanel::_returnApproval() {
    QPointer<ProductionTransferPanel> self(this);
    if (!m_approvalText || !m_transfer || !m_in.files) co_return;
    std::shared_ptr<handoff::DesktopPublicFiles> files = m_in.files;
    bool returned = false;
    try {
        // The return envelope's members in their fixed order.
        core::Json envelope = core::Json::object();
        envelope.set("schema", core::Json::string(handoff::RETURN_SCHEMA));
        // The approval text is parsed back into JSON so that it sits in the envelope as a nested
        // value, not as a quoted string. A parse failure lands in the catch block and counts as
        // not returned.
        envelope.set("result", core::parseJson(channel::units(*m_approvalText)));
        envelope.set("sellerId", core::Json::null());
        channel::ChannelMap arguments{{channel::ChannelValue("content"),
                                       channel::ChannelValue(QString::fromStdString(core::writeCompact(envelope)))}};
        QCoro::Task<channel::ChannelValue> returning =
            files->invoke(QStringLiteral("returnApproval"), std::move(arguments));
        const channel::ChannelValue answer = co_await std::move(returning);
        const bool* flag = answer.as<bool>();
        // Unlike saving, this makes no difference between refused and failed: false, an answer
        // that is not a bool and an exception all show the same failure text.
        returned = flag != nullptr && *flag;
    } catch (...) {
        returned = false;
    }
    if (self.isNull()) co_return;
    // On success the browser shows the order; the panel stays as it is.
    if (!returned) m_status = QString::fromLatin1(TRANSFER_RETURN_FAILED_TEXT);
    refresh();
    if (!returned) revealInView(m_statusLine);
}

// Runs on the first showing and on each return to the active state. The answer is discarded and no
// member is used after the wait, so no check of the panel is needed there.
QCoro::Task<void> ProductionTransferPanel::_incoming() {
    QPointer<ProductionTransferPanel> self(this);
    std::shared_ptr<handoff::DesktopPublicFiles> files = m_in.files;
    if (!files) co_return;
    try {
        QCoro::Task<channel::ChannelValue> taking =
            files->invoke(QStringLiteral("takeIncoming"), channel::ChannelMap());
        (void)co_await std::move(taking);
    } catch (...) {
        // Failures are ignored; no request ever arrives this way.
    }
    (void)self;
}

}  // namespace vok::screens
