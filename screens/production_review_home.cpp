/*
 * Builds the signer's home screen and runs its identity actions: open, create, unlock, recover and
 * export. A button calls start(), which runs _run() and through it one action coroutine; the
 * action changes members, and refresh() then brings the widgets in line with them and the session.
 * Since a lock or the destructor can come during any wait, m_generation is raised by both, and a
 * coroutine that resumes under an older number leaves the screen alone. m_busy admits one such
 * action at a time, while saving a backup has its own flag and may overlap them.
 */
#include "screens/production_review_home.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "identity/production_identity.h"
#include "screens/expandable_section.h"
#include "screens/idle_lock.h"
#include "screens/production_contract_panel.h"
#include "screens/production_funding_panel.h"
#include "screens/production_spend_panel.h"
#include "screens/production_transfer_panel.h"
#include "screens/production_withdrawal_panel.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"
#include "screens/theme.h"

namespace vok::screens {

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The order matters: build() hands the clock to the transfer panel and makes the fields connected
// below. The first refresh() also makes the recovery section, which build() leaves out, and only
// then does the opening of storage start.
ProductionReviewHome::ProductionReviewHome(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs)) {
    if (!m_in.clock) m_in.clock = systemClock();
    // A click on the background focuses the screen itself, which keeps Ctrl+L working there, while
    // Tab still passes it by.
    setFocusPolicy(Qt::ClickFocus);
    build();
    if (m_in.lifecycle) {
        m_lifecycleConnection = connect(m_in.lifecycle, &Lifecycle::changed, this, [this](Qt::ApplicationState state) {
            // Leaving the active state locks at once, without delay.
            if (state != Qt::ApplicationActive) _lock();
        });
    }
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submitPassphrase(/*fromRepeat=*/false); });
    connect(m_repeat, &QLineEdit::returnPressed, this, [this] { submitPassphrase(/*fromRepeat=*/true); });
    refresh();
    start(Action::Open);
}

// The generation goes up first because a QPointer to this screen turns null only later, in the
// base class destructor. A coroutine resumed by lock() would still find the pointer set, but
// current() already answers false. The lifecycle connection is cut before the fields are cleared,
// so no state change can call _lock() on a screen half taken down.
ProductionReviewHome::~ProductionReviewHome() {
    ++m_generation;
    m_in.session->lock();
    disconnect(m_lifecycleConnection);
    clearSecret(m_password);
    clearSecret(m_repeat);
    m_backup->clear();
}

// Makes once everything that lives as long as the screen. Two kinds of content come later: the
// recovery section, which refresh() makes anew for each identity state, and the contents of the
// collapsed sections, whose pointers must be checked for null until then.
void ProductionReviewHome::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("production-title-bar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::AlternateBase);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 10, 12, 10);
    auto* title =
        plainLabel(QStringLiteral("VOK Escrow \u00b7 ") + QString::fromStdString(m_in.session->config().role), bar);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    title->setFont(titleFont);
    barLayout->addWidget(title, 1);
    m_lockButton = new QPushButton(QStringLiteral("Lock"), bar);
    m_lockButton->setObjectName(QStringLiteral("production-lock"));
    m_lockButton->setToolTip(QStringLiteral("Lock (Ctrl+L)"));
    setLook(m_lockButton, TEXT_LOOK);
    connect(m_lockButton, &QPushButton::clicked, this, [this] { _lock(); });
    barLayout->addWidget(m_lockButton);
    outer->addWidget(bar);
    // A build with the demo marketplace's key, whose private key is public,
    // says so in the header, above everything that scrolls.
    if (m_in.marketKey == DEMO_MARKET_KEY) {
        auto* demo = plainLabel(QString::fromLatin1(DEMO_BUILD_TEXT), this);
        demo->setObjectName(QStringLiteral("production-demo-build"));
        demo->setContentsMargins(20, 8, 20, 0);
        QPalette warning = demo->palette();
        warning.setColor(QPalette::WindowText, Theme::standard().error);
        demo->setPalette(warning);
        QFont demoFont = demo->font();
        demoFont.setWeight(QFont::DemiBold);
        demo->setFont(demoFont);
        outer->addWidget(demo);
    }
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
    // The shortcut answers while the focus is on this screen or anything inside it, so it also
    // works from within the text fields.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { _lock(); });
    // Left unattended, the signer locks as Ctrl+L does.
    auto* idleLock = new IdleLock(this);
    idleLock->setObjectName(QStringLiteral("production-idle-lock"));
    connect(idleLock, &IdleLock::idle, this, [this] { _lock(); });

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes Qt draw a moving busy bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    outer->addWidget(m_progress);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("production-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab stops on the body too (its arrow keys scroll): announced by the
    // title above it.
    scroll->setAccessibleName(title->text());
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("production-body"));
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(20, 12, 20, 20);
    m_body->setSpacing(10);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_body->addWidget(plainLabel(QString::fromLatin1(INTRO_TEXT), content));
    auto* origin = plainLabel(QString::fromStdString(m_in.session->config().origin), content);
    origin->setObjectName(QStringLiteral("production-origin"));
    makeSelectable(origin);
    m_body->addWidget(origin);

    m_statusLine = statusLine(QString::fromLatin1(STATUS_LINE_ID), content);
    m_body->addWidget(m_statusLine);

    m_openButton =
        primaryButton(QStringLiteral("production-open"), QStringLiteral("Open secure storage"), this, m_body);
    connect(m_openButton, &QPushButton::clicked, this, [this] { start(Action::Open); });

    m_identityBox = new QWidget(content);
    auto* identity = new QVBoxLayout(m_identityBox);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(10);
    m_body->addWidget(m_identityBox);
    m_identityLine = heading(plainLabel(QString(), m_identityBox));
    m_identityLine->setObjectName(QStringLiteral("production-status"));
    identity->addWidget(m_identityLine);

    m_notReadyBox = new QWidget(m_identityBox);
    m_notReadyLayout = new QVBoxLayout(m_notReadyBox);
    m_notReadyLayout->setContentsMargins(0, 0, 0, 0);
    m_notReadyLayout->setSpacing(8);
    identity->addWidget(m_notReadyBox);
    m_passphraseHint = plainLabel(QString(), m_notReadyBox);
    m_notReadyLayout->addWidget(m_passphraseHint);
    m_password = lineField(m_notReadyLayout, QStringLiteral("password"), QStringLiteral("Recovery passphrase"),
                           MAX_PASSPHRASE_FIELD_UNITS, /*secret=*/true, &m_passwordRow, &m_passwordLabel);
    m_repeat = lineField(m_notReadyLayout, QStringLiteral("repeat"), QStringLiteral("Repeat recovery passphrase"),
                         MAX_PASSPHRASE_FIELD_UNITS, /*secret=*/true, &m_repeatRow);
    m_createButton = primaryButton(QStringLiteral("production-create"),
                                   QStringLiteral("Create a separate production identity"), this, m_notReadyLayout);
    connect(m_createButton, &QPushButton::clicked, this, [this] { start(Action::Create); });
    m_unlockHint = plainLabel(QStringLiteral("Use your backup passphrase to unlock. After a successful backup check on "
                                             "this device, you do not need to paste the backup each time."),
                              m_notReadyBox);
    m_notReadyLayout->addWidget(m_unlockHint);
    m_unlockButton = primaryButton(QStringLiteral("production-unlock"), QStringLiteral("Unlock existing identity"),
                                   this, m_notReadyLayout);
    connect(m_unlockButton, &QPushButton::clicked, this, [this] { start(Action::Unlock); });

    // The backup field outlives every rebuild of the recovery section.
    {
        // textField() wants a layout to add its row to, but the section that will show the row
        // does not exist yet. This one is a throwaway: deleting a Qt layout does not delete the
        // widgets in it, and rebuildRecoverySection() later places the row.
        auto* holder = new QVBoxLayout;
        m_backup =
            textField(holder, QStringLiteral("backup"), QStringLiteral("Paste your saved encrypted recovery backup"),
                      MAX_BACKUP_FIELD_UNITS, 4, &m_backupRow);
        m_backup->setFont(monospace());
        delete holder;
    }
    // Keeps the place of the recovery section between the not-ready box and the enrollment button,
    // so that each rebuilt section lands at the same spot.
    m_recoverySlot = new QVBoxLayout;
    m_recoverySlot->setContentsMargins(0, 0, 0, 0);
    identity->addLayout(m_recoverySlot);

    m_enrollmentButton = secondaryButton(QStringLiteral("production-enrollment"),
                                         QStringLiteral("Show public enrollment"), this, identity);
    connect(m_enrollmentButton, &QPushButton::clicked, this, [this] { showEnrollment(); });

    // Made at once, unlike the request panels, because it stands outside the collapsed sections.
    // For that reason refresh() updates it directly and not through refreshSections().
    m_transferPanel = new ProductionTransferPanel(
        ProductionTransferPanel::Inputs{m_in.session, m_in.marketKey, m_generation, ProductionTransferPanel::Switches{},
                                        m_in.files, m_in.lifecycle, m_in.clock},
        m_identityBox);
    identity->addWidget(m_transferPanel);

    // The three collapsed sections make their contents when first expanded.
    m_advanced = new ExpandableSection(
        QStringLiteral("production-advanced"), QStringLiteral("Advanced: manual requests"),
        /*expanded=*/false, QStringLiteral("Only use these forms if guided transfer is unavailable."), m_identityBox);
    identity->addWidget(m_advanced);
    m_advanced->makeContentsWhenExpanded([this] {
        QVBoxLayout* manual = m_advanced->contentLayout();
        // The contract panel is the one request panel here that is given this screen as its
        // outlet, so its status and result arrive through showStatus() and showResult().
        m_contractPanel = new ProductionContractPanel(panelInputs(), *this, m_advanced->content());
        manual->addWidget(m_contractPanel);
        m_fundingPanel = new ProductionFundingPanel(panelInputs(), m_advanced->content());
        manual->addWidget(m_fundingPanel);
        m_spendPanel = new ProductionSpendPanel(panelInputs(), m_advanced->content());
        manual->addWidget(m_spendPanel);
        // A section can be opened while an action runs. Without this call its new panels would not
        // learn of the busy state until the next refresh().
        refreshSections();
    });

    m_resultBlock = new QWidget(m_identityBox);
    auto* resultLayout = new QVBoxLayout(m_resultBlock);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    m_resultView = textView(QStringLiteral("production-public-result"), 6, m_resultBlock);
    // The shown words that name it, as in "Copy public result" below.
    m_resultView->setAccessibleName(QStringLiteral("Public result"));
    resultLayout->addWidget(m_resultView);
    m_copyPublic = secondaryButton(QStringLiteral("production-copy-public"), QStringLiteral("Copy public result"), this,
                                   resultLayout);
    connect(m_copyPublic, &QPushButton::clicked, this, [this] { copy(m_result, /*concealed=*/false); });
    identity->addWidget(m_resultBlock);

    m_publicIdentity =
        new ExpandableSection(QStringLiteral("production-public-identity"), QStringLiteral("My public identity"),
                              /*expanded=*/false, QString(), m_identityBox);
    identity->addWidget(m_publicIdentity);
    m_publicIdentity->makeContentsWhenExpanded([this] {
        m_publicKey = plainLabel(QString(), m_publicIdentity->content());
        m_publicKey->setObjectName(QStringLiteral("production-public-key"));
        m_publicKey->setFont(monospace());
        makeSelectable(m_publicKey);
        m_publicIdentity->contentLayout()->addWidget(m_publicKey);
        // Fills the label just made; until the next refresh() it would otherwise stand empty.
        refreshSections();
    });

    m_withdraw = new ExpandableSection(QStringLiteral("production-withdraw"), QStringLiteral("Withdraw to my wallet"),
                                       /*expanded=*/false, QString(), m_identityBox);
    identity->addWidget(m_withdraw);
    m_withdraw->makeContentsWhenExpanded([this] {
        m_withdrawalPanel = new ProductionWithdrawalPanel(panelInputs(), m_withdraw->content());
        m_withdraw->contentLayout()->addWidget(m_withdrawalPanel);
        refreshSections();
    });

    m_body->addStretch(1);
}

// Hands over the generation of this moment, so a panel made after several locks starts with the
// current number and not with an old one.
RequestPanel::Inputs ProductionReviewHome::panelInputs() const {
    return RequestPanel::Inputs{m_in.session, m_in.lifecycle, m_in.clock, m_in.clipboard, m_generation};
}

// Adds a captioned one-line field to the layout and hands back its row, so that caption and field
// can be hidden or moved together. row must not be null; labelOut may be, and is wanted only where
// the caption changes later, as the password's does.
QLineEdit* ProductionReviewHome::lineField(QVBoxLayout* into, const QString& name, const QString& label, int limit,
                                           bool secret, QWidget** row, QLabel** labelOut) {
    const FormRow form = formRow(label, this);
    auto* edit = new QLineEdit(form.box);
    edit->setObjectName(QStringLiteral("production-") + name);
    edit->setMaxLength(limit);
    // On-screen keyboards are asked not to predict words or capitalise by themselves, since either
    // could change a passphrase whose characters are hidden.
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    if (secret) makeSecret(edit);
    form.add(edit);
    into->addWidget(form.box);
    *row = form.box;
    if (labelOut) *labelOut = form.caption;
    return edit;
}

// The multi-line counterpart of lineField(). The row it hands back must be stored by the caller;
// row must not be null.
LimitedPlainTextEdit* ProductionReviewHome::textField(QVBoxLayout* into, const QString& name, const QString& label,
                                                      int limit, int lines, QWidget** row) {
    const FormRow form = formRow(label, this);
    auto* edit = new LimitedPlainTextEdit(limit, form.box);
    edit->setObjectName(QStringLiteral("production-") + name);
    edit->setFixedHeight(linesHeight(lines));
    form.add(edit);
    into->addWidget(form.box);
    *row = form.box;
    return edit;
}

// Makes the recovery section for the given state, or returns false and leaves it alone if the
// present one already fits. The widgets made here die with their section, so refresh() must call
// this before it touches the export, copy, save or recover buttons or the backup view.
bool ProductionReviewHome::rebuildRecoverySection(bool ready, bool unlocked) {
    // The object name doubles as the record of the state the section was made for. A locked screen
    // gives "production-recovery-options-false-false"; unlocking an identity that is still
    // unverified gives "...-false-true", which differs and so causes a rebuild.
    const QString identifier = QStringLiteral("production-recovery-options-%1-%2")
                                   .arg(ready ? QStringLiteral("true") : QStringLiteral("false"),
                                        unlocked ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_recovery && m_recovery->objectName() == identifier) return false;
    // The password and backup fields keep their widgets (and the backup its
    // text) across the rebuild.
    if (m_recovery && m_passwordRow->parentWidget() == m_recovery->content()) m_passwordRow->setParent(m_notReadyBox);
    // Both rows have to leave the old section before it is deleted, because Qt deletes children
    // with their parent. The pasted backup and the pointers to the fields would go with it.
    m_backupRow->setParent(this);
    m_backupRow->hide();
    if (m_recovery) {
        // Possibly inside the click of one of its own buttons: detach now, delete later.
        m_recovery->hide();
        m_recovery->setParent(nullptr);
        m_recovery->deleteLater();
    }
    // Starts open just when the identity is unlocked but not verified, the state in which the
    // recovery steps inside are the next thing to do.
    m_recovery = new ExpandableSection(identifier, QStringLiteral("Advanced: backup and recovery"),
                                       /*expanded=*/unlocked && !ready, QString(), m_identityBox);
    QVBoxLayout* section = m_recovery->contentLayout();
    QWidget* inside = m_recovery->content();
    m_nextText = plainLabel(QStringLiteral("Next: enter the original recovery passphrase above and paste your saved "
                                           "encrypted backup below, then tap Verify recovery. This checks your "
                                           "existing identity; it does not create a new one."),
                            inside);
    section->addWidget(m_nextText);
    // There is one passphrase field for both places. Once recovery is verified, the not-ready box
    // is hidden, so the row moves in here; in the other states it belongs up there beside the
    // unlock and create buttons.
    if (ready) {
        m_passwordLabel->setText(QStringLiteral("Backup passphrase (only for backup operations)"));
        m_passwordRow->setParent(inside);
        section->addWidget(m_passwordRow);
    } else {
        m_passwordLabel->setText(QStringLiteral("Recovery passphrase"));
        // Moving the row to another parent made Qt drop it from this layout, so a negative index
        // means that it must be put back. Index 1 is its old place, after the hint at 0 and before
        // the repeat row. If it never left, it is not inserted again.
        if (m_notReadyLayout->indexOf(m_passwordRow) < 0) m_notReadyLayout->insertWidget(1, m_passwordRow);
    }
    m_passwordRow->show();
    m_exportButton =
        secondaryButton(QStringLiteral("production-export"), QStringLiteral("Show encrypted backup"), this, section);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { start(Action::Export); });
    m_backupBlock = new QWidget(inside);
    auto* block = new QVBoxLayout(m_backupBlock);
    block->setContentsMargins(0, 0, 0, 0);
    auto* backupCaption = plainLabel(QStringLiteral("Encrypted recovery backup \u2014 keep private."), m_backupBlock);
    block->addWidget(backupCaption);
    m_backupView = textView(QStringLiteral("production-encrypted-backup"), 8, m_backupBlock);
    // Ties the caption to the view, so that assistive tools can announce the view by it.
    backupCaption->setBuddy(m_backupView);
    block->addWidget(m_backupView);
    // The two ways to keep the backup, side by side, and what became of the
    // last one below them.
    auto* keep = new QHBoxLayout;
    keep->setContentsMargins(0, 0, 0, 0);
    m_copyBackup =
        secondaryButton(QStringLiteral("production-copy-backup"), QStringLiteral("Copy encrypted backup"), this, keep);
    connect(m_copyBackup, &QPushButton::clicked, this, [this] { copyBackup(); });
    m_saveBackup = secondaryButton(QStringLiteral("production-save-backup"),
                                   QStringLiteral("Save encrypted backup to file\u2026"), this, keep);
    // Saving does not go through start(), so it does not set m_busy: the other actions stay
    // available while the dialog is open.
    connect(m_saveBackup, &QPushButton::clicked, this, [this] {
        QCoro::Task<void> task = _saveBackup();
        (void)task;
    });
    keep->addStretch(1);
    block->addLayout(keep);
    m_backupNoteLine = plainLabel(QStringLiteral("production-backup-note"), QString(), m_backupBlock);
    makeSelectable(m_backupNoteLine);
    block->addWidget(m_backupNoteLine);
    section->addWidget(m_backupBlock);
    m_backupRow->setParent(inside);
    section->addWidget(m_backupRow);
    m_backupRow->show();
    // Its label and look follow the identity state (refresh).
    m_recoverButton = secondaryButton(QStringLiteral("production-recover"), QString(), this, section);
    connect(m_recoverButton, &QPushButton::clicked, this, [this] { start(Action::Recover); });
    m_recoverySlot->addWidget(m_recovery);
    // A section made anew joins the end of the focus chain, and the fields
    // moved into it keep their old places: put Tab back in the order on
    // screen, from the open button above to the enrollment button below.
    std::vector<QWidget*> order{m_openButton};
    // Buttons and fields that are hidden in this state may be listed as well, since Tab passes
    // over hidden widgets. The password stands in one of two places, depending on where its row
    // was put above.
    if (!ready) order.insert(order.end(), {m_password, m_repeat, m_createButton, m_unlockButton});
    order.push_back(m_recovery->header());
    if (ready) order.push_back(m_password);
    order.insert(order.end(), {m_exportButton, m_backupView, m_copyBackup, m_saveBackup, m_backupNoteLine, m_backup,
                               m_recoverButton, m_enrollmentButton});
    // Each call places one widget right after its predecessor, so the pairs must be linked from
    // first to last. For A, B, C the calls are A to B, then B to C.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    return true;
}

// Sets every widget from the members and the session, so code that changes state has only to
// change members and call this. It can run at any moment after build(), also in the middle of an
// action, and repeated calls with the same state leave texts, selections and opened sections as
// they are.
void ProductionReviewHome::refresh() {
    const identity::ProductionIdentitySession& session = *m_in.session;
    // The session's public key stands for being unlocked. Verification counts only on top of that,
    // so ready without unlocked does not occur.
    const bool unlocked = session.publicKey().has_value();
    const bool ready = unlocked && session.recoveryVerified();
    const bool saved = session.hasSavedIdentity();

    m_progress->setVisible(m_busy);
    // A new status of the identity actions or the lock is brought into view:
    // the control that wrote it may stand far below. (The contract review's
    // statuses come through showStatus and stay where the view is.)
    const bool newStatus = m_status != m_shownStatus && !m_status.isEmpty();
    showStatus(m_status);
    if (newStatus) revealInView(m_statusLine);
    m_openButton->setVisible(!m_storageReady);
    m_identityBox->setVisible(m_storageReady);

    m_identityLine->setText(ready      ? QStringLiteral("Recovery verified")
                            : unlocked ? QStringLiteral("Identity unlocked \u2014 recovery verification required")
                            : saved    ? QStringLiteral("Production identity saved")
                                       : QStringLiteral("No production identity saved"));
    m_notReadyBox->setVisible(!ready);
    m_passphraseHint->setText(saved ? QStringLiteral("Unlock with your original backup passphrase. Switching apps "
                                                     "locks the signer.")
                                    : QStringLiteral("Choose a private passphrase of at least 16 characters for a new "
                                                     "identity, or restore your saved backup with its original "
                                                     "passphrase."));
    m_repeatRow->setVisible(!saved);
    m_createButton->setVisible(!saved);
    m_unlockHint->setVisible(saved);
    m_unlockButton->setVisible(saved);

    // From here on the section's widgets belong to the present state. A rebuild leaves the new
    // buttons with their defaults, which the lines below then set.
    const bool rebuilt = rebuildRecoverySection(ready, unlocked);
    m_nextText->setVisible(!ready);
    m_exportButton->setVisible(unlocked);
    // The backup, once there, is shown in an open section: it is the one way
    // back, and the user must not have to look for it.
    const bool backupShown = !m_backupText.isEmpty();
    // The section is forced open when a backup first appears, or when a rebuild has replaced the
    // open section. On later refreshes it is left alone, so a user who folds it while the backup
    // is there does not see it spring open again.
    if (backupShown && (rebuilt || !m_backupWasShown)) m_recovery->setExpanded(true);
    m_backupWasShown = backupShown;
    m_backupBlock->setVisible(backupShown);
    // The note tells what became of the backup on screen, so it goes when that backup does and
    // cannot be read as being about the next one.
    if (!backupShown) m_backupNote.clear();
    m_backupNoteLine->setText(m_backupNote);
    m_backupNoteLine->setVisible(!m_backupNote.isEmpty());
    // Written only on a difference, because setting the text again would drop the user's selection
    // and scroll position.
    if (m_backupView->toPlainText() != m_backupText) m_backupView->setPlainText(m_backupText);
    // The label follows the same question that _recover() asks the session, so the button names
    // the operation that will run.
    setButtonText(m_recoverButton,
                  saved ? QStringLiteral("Verify recovery") : QStringLiteral("Restore existing production identity"));
    setLook(m_recoverButton, !ready);
    m_enrollmentButton->setVisible(ready);

    showResult(m_result);
    m_publicIdentity->setVisible(unlocked);

    // Every field and every button but Lock waits while an action runs.
    for (QWidget* field :
         {static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_repeat), static_cast<QWidget*>(m_backup)})
        field->setEnabled(!m_busy);
    const bool idle = !m_busy;
    m_openButton->setEnabled(idle);
    m_createButton->setEnabled(idle);
    m_unlockButton->setEnabled(idle);
    m_exportButton->setEnabled(idle);
    m_recoverButton->setEnabled(idle);
    m_copyBackup->setEnabled(idle);
    // The save button also waits for its own dialog, which does not count as busy; a second click
    // cannot open a second one.
    m_saveBackup->setEnabled(idle && !m_savingBackup);
    m_enrollmentButton->setEnabled(idle);
    m_copyPublic->setEnabled(idle);
    // Lock stays available during an action, since it is the way to abandon one that is still
    // waiting.
    m_lockButton->setEnabled(true);

    // After storage opens and after every lock, the passphrase is the next
    // thing to type.
    if (m_focusPassphrase && m_password->isVisibleTo(this) && m_password->isEnabled()) {
        // The request is dropped only once it is met. _open() sets it while the fields are still
        // disabled, so it waits for the refresh() that ends the action.
        m_focusPassphrase = false;
        m_password->setFocus(Qt::OtherFocusReason);
    }

    // A number the panel has not seen tells it that a lock took place.
    m_transferPanel->setGeneration(m_generation);
    refreshSections();
}

// What the sections made on first expansion show: only those made so far.
void ProductionReviewHome::refreshSections() {
    // After a lock there is no key, and the label is emptied instead of keeping the former one.
    const std::optional<std::string> publicKey = m_in.session->publicKey();
    if (m_publicKey) m_publicKey->setText(publicKey ? QString::fromStdString(*publicKey) : QString());
    for (RequestPanel* panel :
         {static_cast<RequestPanel*>(m_contractPanel), static_cast<RequestPanel*>(m_fundingPanel),
          static_cast<RequestPanel*>(m_spendPanel), static_cast<RequestPanel*>(m_withdrawalPanel)}) {
        if (panel == nullptr) continue;  // its section not opened yet
        panel->setBusy(m_busy);
        panel->setGeneration(m_generation);
    }
}

// Shows a status at once, for the contract panel as well as for refresh(). Recording it as already
// shown keeps the next refresh() from taking it for new and scrolling the view away from the panel
// the user is working in.
void ProductionReviewHome::showStatus(const QString& status) {
    m_status = status;
    m_shownStatus = status;
    // The qualified name selects the free function; without it the call would find this member.
    screens::showStatus(m_statusLine, m_status);
}

// Shows the public result shared by the contract panel and the enrollment, and hides the whole
// block, copy button included, when there is none.
void ProductionReviewHome::showResult(const QString& result) {
    m_result = result;
    m_resultBlock->setVisible(!m_result.isEmpty());
    if (m_resultView->toPlainText() != m_result) m_resultView->setPlainText(m_result);
}

// Nobody awaits the task, so an exception leaving it would reach no one; _run() therefore catches
// what the action throws and turns it into a status.
void ProductionReviewHome::start(Action action) {
    // The task runs on by itself; its frame goes when it finishes.
    QCoro::Task<void> task = _run(action);
    (void)task;
}

// To be asked after each wait and before any member is touched. The pointer is tested first, since
// reading the generation of a deleted screen would be invalid. For example, an action begun at
// generation 4 is no longer current once a lock has made it 5.
bool ProductionReviewHome::current(const QPointer<ProductionReviewHome>& self, std::uint64_t g) {
    return !self.isNull() && self->m_generation == g;
}

// The frame around each identity action: it marks the screen busy, empties the old status and
// result, awaits the action and reports its outcome. The action itself need not refresh at its end
// or catch anything, as both happen here.
QCoro::Task<void> ProductionReviewHome::_run(Action action) {
    // A second action is dropped, not queued.
    if (m_busy) co_return;
    QPointer<ProductionReviewHome> self(this);
    const std::uint64_t g = m_generation;
    // The button that started the action is about to be disabled; Qt would
    // hand its focus to the next field, selecting that field's text.
    setFocus(Qt::OtherFocusReason);
    m_busy = true;
    m_status.clear();
    m_result.clear();
    refresh();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> task = _action(action, g);
        co_await std::move(task);
    } catch (...) {
        // Kept for later so that success and failure both pass the test below first. A failure
        // that arrives after a lock must not replace the lock's message.
        failure = std::current_exception();
    }
    // Returns without resetting m_busy on purpose. _lock() has already done so, and another action
    // may have started since; clearing the flag here would let a third run beside it.
    if (!current(self, g)) co_return;
    if (failure) {
        // Drops the contract review, its confirmation and the result.
        if (m_contractPanel) m_contractPanel->invalidate();
        m_status = failureText(failure);
    }
    m_busy = false;
    // The passphrases go whether the action succeeded or failed, so each new attempt needs them
    // typed again. The pasted backup is not touched here.
    clearSecret(m_password);
    clearSecret(m_repeat);
    refresh();
}

// Only picks the coroutine and is not one itself; what the coroutine throws travels in the
// returned task and comes out at the co_await in _run().
QCoro::Task<void> ProductionReviewHome::_action(Action action, std::uint64_t g) {
    switch (action) {
        case Action::Open:
            return _open(g);
        case Action::Create:
            return _create(g);
        case Action::Unlock:
            return _unlock(g);
        case Action::Recover:
            return _recover(g);
        case Action::Export:
            return _export(g);
    }
    // A value that matches no case is treated as Open.
    return _open(g);
}

// Turns an exception into a status text. A failure of the identity layer gives its message and
// name, so message "M" with name "N" reads "M [N]". Anything else gives one general text, which
// keeps details of internal errors off the screen. The pointer must hold an exception.
QString ProductionReviewHome::failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const identity::IdentityFailure& identityFailure) {
        return fromUtf8(identityFailure.message()) + QStringLiteral(" [") + fromUtf8(identityFailure.name()) +
               QStringLiteral("]");
    } catch (...) {
        return QString::fromLatin1(GENERAL_FAILURE_TEXT);
    }
}

// Opens the storage and then reveals the identity part of the screen. The flag is lowered first
// and raised only on success, so after a failure, or a lock during the wait, the open button is
// still there for another try.
QCoro::Task<void> ProductionReviewHome::_open(std::uint64_t g) {
    QPointer<ProductionReviewHome> self(this);
    m_storageReady = false;
    refresh();
    QCoro::Task<void> opening = m_in.session->open();
    co_await std::move(opening);
    if (!current(self, g)) co_return;
    m_storageReady = true;
    m_focusPassphrase = true;
}

// Creates an identity from the two passphrase fields and keeps the returned backup for display.
// Being unlocked but unverified afterwards, the session makes refresh() show the recovery section.
QCoro::Task<void> ProductionReviewHome::_create(std::uint64_t g) {
    QPointer<ProductionReviewHome> self(this);
    // Checked before the passphrases are taken, so an empty field ends the action without calling
    // the session.
    if (m_password->text().isEmpty() || m_repeat->text().isEmpty())
        throw core::StateFailure("Passphrase and repetition required");
    identity::Passphrase passphrase = takePassphrase(m_password);
    const identity::Passphrase repeated = takePassphrase(m_repeat);
    // Compares the UTF-8 bytes, so two entries that look alike but are encoded differently count
    // as different.
    if (!std::ranges::equal(passphrase.utf8(), repeated.utf8()))
        throw core::StateFailure("Passphrase and repetition differ");
    QCoro::Task<QString> creating = m_in.session->create(std::move(passphrase));
    QString backup = co_await std::move(creating);
    // A backup that arrives after a lock is dropped here; storing it would bring it back onto a
    // screen that _clear() has just emptied.
    if (!current(self, g)) co_return;
    m_backupText = std::move(backup);
    m_status = QString::fromLatin1(CREATED_TEXT);
}

QCoro::Task<void> ProductionReviewHome::_unlock(std::uint64_t g) {
    QPointer<ProductionReviewHome> self(this);
    QCoro::Task<void> unlocking = m_in.session->unlock(takePassphrase(m_password));
    co_await std::move(unlocking);
    if (!current(self, g)) co_return;
    // An unlocked identity may still be unable to sign, so the session is asked again, after the
    // wait, which of the two messages applies.
    m_status = QString::fromLatin1(m_in.session->readyToSign() ? UNLOCKED_READY_TEXT : UNLOCKED_VERIFY_TEXT);
}

// Serves two cases with the same fields: a saved identity is checked against the backup, and
// without one the identity is restored from it.
QCoro::Task<void> ProductionReviewHome::_recover(std::uint64_t g) {
    QPointer<ProductionReviewHome> self(this);
    // The text is copied before the first wait, because a lock during the wait empties the field.
    const QString backup = m_backup->rawText();
    identity::Passphrase passphrase = takePassphrase(m_password);
    if (m_in.session->hasSavedIdentity()) {
        QCoro::Task<void> verifying = m_in.session->verifyRecovery(backup, std::move(passphrase));
        co_await std::move(verifying);
    } else {
        QCoro::Task<void> restoring = m_in.session->restoreEmpty(backup, std::move(passphrase));
        co_await std::move(restoring);
    }
    if (!current(self, g)) co_return;
    // Reached on success only. A wrong passphrase throws past these lines, so the pasted backup
    // stays in its field and just the passphrase has to be typed again.
    m_backup->clear();
    m_backupText.clear();
    m_status = QString::fromLatin1(RECOVERED_TEXT);
}

// Fetches the encrypted backup for display. It sets no status: the appearance of the backup, in a
// section that refresh() opens for it, is the answer.
QCoro::Task<void> ProductionReviewHome::_export(std::uint64_t g) {
    QPointer<ProductionReviewHome> self(this);
    QCoro::Task<QString> exporting = m_in.session->exportBackup();
    QString backup = co_await std::move(exporting);
    if (!current(self, g)) co_return;
    m_backupText = std::move(backup);
}

// Locks the session and empties the screen, from the button, the shortcut, the idle timer or a
// change of the application state. The generation is raised before anything else, so that whatever
// lock() may resume is already out of date.
void ProductionReviewHome::_lock() {
    ++m_generation;
    m_in.session->lock();
    _clear();
    // An action still waiting will find itself out of date and return without resetting the flag,
    // so it has to be done here; otherwise every field would stay disabled.
    m_busy = false;
    m_status = QString::fromLatin1(LOCKED_TEXT);
    m_focusPassphrase = true;
    refresh();
}

// Empties all that was typed or shown. The members are cleared but the views are not, so a
// refresh() must follow, as in _lock().
void ProductionReviewHome::_clear() {
    clearSecret(m_password);
    clearSecret(m_repeat);
    m_backup->clear();
    m_backupText.clear();
    m_result.clear();
    // The panels, the contract review among them, drop their reviews and
    // confirmations when refresh hands them the new generation.
}

// Runs without waiting and therefore outside _run(). If the session refuses, the result is
// emptied, so an older result cannot pass for the enrollment.
void ProductionReviewHome::showEnrollment() {
    try {
        m_result = QString::fromStdString(core::writeCompact(m_in.session->enrollment()));
    } catch (const core::Failure&) {
        m_result.clear();
    }
    refresh();
}

// Does nothing without a clipboard or with an empty text, so an empty result does not overwrite
// what the user has copied. concealed is passed on to the clipboard.
void ProductionReviewHome::copy(const QString& text, bool concealed) {
    if (m_in.clipboard && !text.isEmpty()) m_in.clipboard->copyText(text, concealed);
}

void ProductionReviewHome::copyBackup() {
    if (m_in.clipboard == nullptr || m_backupText.isEmpty()) return;
    copy(m_backupText, /*concealed=*/true);
    // The delay is kept in milliseconds and shown in whole seconds; the division drops any
    // remainder.
    m_backupNote = QString::fromLatin1(BACKUP_COPIED_TEXT).arg(channel::Clipboard::CONCEALED_CLEAR_MS / 1000);
    refresh();
}

// Asks for a file name and writes the backup shown at the time of the click. The text is copied
// first and compared after the dialog, since that wait can last long enough for a lock, a recovery
// or a new export.
QCoro::Task<void> ProductionReviewHome::_saveBackup() {
    if (m_savingBackup || m_backupText.isEmpty()) co_return;
    QPointer<ProductionReviewHome> self(this);
    const std::uint64_t g = m_generation;
    const QString backup = m_backupText;
    // Qt's own save dialog and a private file, never the public-file service:
    // this is not a public document.
    std::optional<QString> path;
    // Without a dialog or file service the steps below are skipped and the failure note appears at
    // once.
    bool failed = m_in.fileDialogs == nullptr || m_in.fileAccess == nullptr;
    if (!failed) {
        m_savingBackup = true;
        refresh();
        try {
            QCoro::Task<std::optional<QString>> choosing = m_in.fileDialogs->saveFile(
                QStringLiteral("Save encrypted backup"),
                QStringLiteral("vok-") + QString::fromStdString(m_in.session->config().role) +
                    QStringLiteral("-encrypted-recovery-backup.json"),
                QStringLiteral("VOK encrypted backup (*.json)"));
            path = co_await std::move(choosing);
        } catch (...) {
            failed = true;
        }
        if (self.isNull()) co_return;
        // Reset before the generation is tested, because _lock() does not touch this flag.
        // Returning first would leave the save button disabled after a lock.
        m_savingBackup = false;
    }
    // A lock (or another backup) came while the dialog was open: that backup
    // is no longer on screen and is not written anywhere.
    if (!current(self, g) || m_backupText != backup) {
        refresh();
        co_return;
    }
    // No path and no failure means that the user closed the dialog; nothing is written then, and
    // the last of the three notes below says so.
    if (!failed && path) {
        try {
            QCoro::Task<bool> writing = m_in.fileAccess->replacePrivate(*path, backup.toUtf8());
            failed = !co_await std::move(writing);
        } catch (...) {
            failed = true;
        }
        // After a lock the outcome is not reported, as the backup it speaks of has left the
        // screen.
        if (!current(self, g)) co_return;
    }
    // Failure is tested first because a path is also present when the writing itself failed.
    m_backupNote = failed ? QString::fromLatin1(BACKUP_SAVE_FAILED_TEXT)
                   : path ? QString::fromLatin1(BACKUP_SAVED_TEXT).arg(QDir::toNativeSeparators(*path))
                          : QString::fromLatin1(BACKUP_NOT_SAVED_TEXT);
    refresh();
}

// Decides which button the Enter key presses. With no saved identity, a filled repeat field means
// creating and needs both entries; otherwise a pasted backup means recovery, and a saved identity
// alone means unlocking. With nothing saved, no repetition and no backup, Enter does nothing.
void ProductionReviewHome::submitPassphrase(bool fromRepeat) {
    const bool saved = m_in.session->hasSavedIdentity();
    QPushButton* action = nullptr;
    if (fromRepeat || (!saved && !m_repeat->text().isEmpty()))
        action = !m_password->text().isEmpty() && !m_repeat->text().isEmpty() ? m_createButton : nullptr;
    else if (!m_backup->rawText().isEmpty())
        action = m_recoverButton;
    else if (saved)
        action = m_unlockButton;
    // Pressing the real button keeps Enter bound by the same conditions as the mouse. Once
    // recovery is verified, for example, the unlock button is hidden, and Enter in the password
    // field does not unlock again.
    if (action != nullptr && action->isVisibleTo(this) && action->isEnabled()) action->click();
}

}  // namespace vok::screens
