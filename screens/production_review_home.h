// ProductionReviewHome: the signer's only screen. It takes the user through
// opening identity storage, creating or restoring the identity, unlocking it
// and verifying recovery from a separately kept backup; it places the request
// panels (the contract review by hand among them), shows public results for
// copying, and keeps the one status line that its own actions and the
// contract review write. Everything private it holds (the passphrase fields, the pasted backup, the
// last result) is cleared on every lock, the panels clear their reviews, and
// it locks whenever the application stops being the active one.
//
// Threads: UI thread only. Identity actions are coroutines that remember the
// generation they started with and drop their outcome when it changed; a
// QPointer guards every continuation, so an action outliving the screen
// lands nowhere.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "channel/platform_plugins.h"
#include "handoff/desktop_public_files.h"
#include "identity/production_identity_session.h"
#include "screens/clock.h"
#include "screens/lifecycle.h"
#include "screens/production_contract_panel.h"
#include "screens/request_panel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vok::screens {

class ExpandableSection;
class LimitedPlainTextEdit;
class ProductionFundingPanel;
class ProductionSpendPanel;
class ProductionTransferPanel;
class ProductionWithdrawalPanel;

// The screen's fixed texts.
inline constexpr const char* INTRO_TEXT =
    "Desktop escrow signer. Private keys stay on this computer. Public approvals and signatures are not proof of "
    "payment.";
inline constexpr const char* DEMO_BUILD_TEXT =
    "Demo build: the marketplace key of this build is public. Do not use it for real funds.";
inline constexpr const char* GENERAL_FAILURE_TEXT =
    "Could not complete this step. Keep your backup and reopen the app before retrying. No payment was sent.";
inline constexpr const char* CREATED_TEXT =
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to verify recovery.";
inline constexpr const char* UNLOCKED_READY_TEXT =
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.";
inline constexpr const char* UNLOCKED_VERIFY_TEXT =
    "Identity unlocked. Verify your separate backup once on this device before approving.";
inline constexpr const char* RECOVERED_TEXT =
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.";
// What became of the encrypted backup's copy or save, beside its buttons.
inline constexpr const char* BACKUP_COPIED_TEXT = "Encrypted backup copied. The clipboard is cleared in %1 seconds.";
inline constexpr const char* BACKUP_SAVED_TEXT =
    "Encrypted backup saved to %1. Keep that file on another medium, and its passphrase apart from it.";
inline constexpr const char* BACKUP_NOT_SAVED_TEXT = "Backup not saved: no file was chosen.";
inline constexpr const char* BACKUP_SAVE_FAILED_TEXT =
    "Could not save the encrypted backup there. Choose another folder or medium and try again.";
inline constexpr const char* LOCKED_TEXT =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review again before "
    "approving.";
// The identifier of the status line (the identity line is "production-status").
inline constexpr const char* STATUS_LINE_ID = "status-line";
// The demo marketplace's market key, whose private key is public.
inline constexpr const char* DEMO_MARKET_KEY = "03756eb96785864d872442623765cdfc9e1841fbd410966a7274ab4ea42030f374";

// Field limits, in UTF-16 code units.
inline constexpr int MAX_PASSPHRASE_FIELD_UNITS = 1024;
inline constexpr int MAX_BACKUP_FIELD_UNITS = 4096;

class ProductionReviewHome : public QWidget, private PanelOutlet {
public:
    struct Inputs {
        std::shared_ptr<identity::ProductionIdentitySession> session;
        std::shared_ptr<handoff::DesktopPublicFiles> files;
        std::string marketKey;
        Lifecycle* lifecycle = nullptr;
        Clock clock;
        channel::Clipboard* clipboard = nullptr;
        // The encrypted backup's "Save encrypted backup to file…".
        channel::FileDialogs* fileDialogs = nullptr;
        channel::FileAccess* fileAccess = nullptr;
    };

    // Registers for lifecycle changes and starts opening identity storage.
    explicit ProductionReviewHome(Inputs inputs, QWidget* parent = nullptr);
    // Raises the generation, locks the session, stops listening and empties
    // the password, repeat and backup fields (the contract review empties its
    // request and hash fields as it goes).
    ~ProductionReviewHome() override;
    ProductionReviewHome(const ProductionReviewHome&) = delete;
    ProductionReviewHome& operator=(const ProductionReviewHome&) = delete;

    [[nodiscard]] std::uint64_t generation() const noexcept { return m_generation; }
    [[nodiscard]] bool busy() const noexcept { return m_busy; }
    [[nodiscard]] bool storageReady() const noexcept { return m_storageReady; }
    [[nodiscard]] const QString& status() const noexcept { return m_status; }
    [[nodiscard]] const QString& result() const noexcept { return m_result; }
    [[nodiscard]] const QString& backupText() const noexcept { return m_backupText; }
    // The contract review's.
    [[nodiscard]] bool hasReview() const { return m_contractPanel && m_contractPanel->reviewed(); }
    [[nodiscard]] bool confirmed() const noexcept { return m_contractPanel && m_contractPanel->confirmed(); }

private:
    enum class Action { Open, Create, Unlock, Recover, Export };

    void build();
    [[nodiscard]] RequestPanel::Inputs panelInputs() const;
    QLineEdit* lineField(QVBoxLayout* into, const QString& name, const QString& label, int limit, bool secret,
                         QWidget** row, QLabel** labelOut = nullptr);
    LimitedPlainTextEdit* textField(QVBoxLayout* into, const QString& name, const QString& label, int limit, int lines,
                                    QWidget** row);
    void refresh();
    void refreshSections();
    // Whether the section was made anew.
    bool rebuildRecoverySection(bool ready, bool unlocked);
    // The contract review's outlet; refresh shows the two as well.
    void showStatus(const QString& status) override;
    void showResult(const QString& result) override;

    void start(Action action);
    QCoro::Task<void> _run(Action action);
    // g: the generation the action started in; a lock since then drops its outcome.
    QCoro::Task<void> _action(Action action, std::uint64_t g);
    QCoro::Task<void> _open(std::uint64_t g);
    QCoro::Task<void> _create(std::uint64_t g);
    QCoro::Task<void> _unlock(std::uint64_t g);
    QCoro::Task<void> _recover(std::uint64_t g);
    QCoro::Task<void> _export(std::uint64_t g);
    // Whether the screen still exists and no lock came since generation g.
    [[nodiscard]] static bool current(const QPointer<ProductionReviewHome>& self, std::uint64_t g);
    [[nodiscard]] static QString failureText(const std::exception_ptr& failure);

    void _lock();
    void _clear();
    void showEnrollment();
    void copy(const QString& text, bool concealed);
    void copyBackup();
    QCoro::Task<void> _saveBackup();
    // Return in a passphrase field: the action its filled fields ask for,
    // when that action's button is there and enabled.
    void submitPassphrase(bool fromRepeat);

    Inputs m_in;

    bool m_busy = false;
    bool m_storageReady = false;
    std::uint64_t m_generation = 0;
    QString m_status;
    QString m_result;
    QString m_backupText;
    // What became of the backup's copy or save; goes with the backup text.
    QString m_backupNote;
    bool m_savingBackup = false;
    // Whether the last refresh showed the backup: the section opens when it
    // comes.
    bool m_backupWasShown = false;
    // The status line as last shown: the view moves to it when it changes.
    QString m_shownStatus;
    // The passphrase field takes the focus at the next refresh that shows it
    // enabled: after storage opens and after every lock.
    bool m_focusPassphrase = false;

    QVBoxLayout* m_body = nullptr;
    QPushButton* m_lockButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_statusLine = nullptr;
    QPushButton* m_openButton = nullptr;
    QWidget* m_identityBox = nullptr;
    QLabel* m_identityLine = nullptr;
    QWidget* m_notReadyBox = nullptr;
    QVBoxLayout* m_notReadyLayout = nullptr;
    QLabel* m_passphraseHint = nullptr;
    QWidget* m_passwordRow = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QWidget* m_repeatRow = nullptr;
    QLineEdit* m_repeat = nullptr;
    QPushButton* m_createButton = nullptr;
    QLabel* m_unlockHint = nullptr;
    QPushButton* m_unlockButton = nullptr;
    QVBoxLayout* m_recoverySlot = nullptr;
    ExpandableSection* m_recovery = nullptr;
    QLabel* m_nextText = nullptr;
    QPushButton* m_exportButton = nullptr;
    QWidget* m_backupBlock = nullptr;
    QPlainTextEdit* m_backupView = nullptr;
    QPushButton* m_copyBackup = nullptr;
    QPushButton* m_saveBackup = nullptr;
    QLabel* m_backupNoteLine = nullptr;
    QWidget* m_backupRow = nullptr;
    LimitedPlainTextEdit* m_backup = nullptr;
    QPushButton* m_recoverButton = nullptr;
    QPushButton* m_enrollmentButton = nullptr;
    ProductionTransferPanel* m_transferPanel = nullptr;
    ExpandableSection* m_advanced = nullptr;
    ProductionContractPanel* m_contractPanel = nullptr;
    ProductionFundingPanel* m_fundingPanel = nullptr;
    ProductionSpendPanel* m_spendPanel = nullptr;
    QWidget* m_resultBlock = nullptr;
    QPlainTextEdit* m_resultView = nullptr;
    QPushButton* m_copyPublic = nullptr;
    ExpandableSection* m_publicIdentity = nullptr;
    QLabel* m_publicKey = nullptr;
    ExpandableSection* m_withdraw = nullptr;
    ProductionWithdrawalPanel* m_withdrawalPanel = nullptr;

    QMetaObject::Connection m_lifecycleConnection;
};

}  // namespace vok::screens
