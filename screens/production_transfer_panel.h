// ProductionTransferPanel: the guided flow of the home screen. It takes the
// user from a request file downloaded on the signed-in order page to a public
// approval returned to the website: open the file, review the request and
// its transfer code, confirm twice, approve, then return the approval through
// the return link or save it as a file. It never handles private material:
// the identity session signs.
//
// Controls, by identifier (objectName; each also carries an accessible name):
//   production-transfer-heading         "Review an order from the website"
//   production-transfer-intro           the instructions
//   production-transfer-open            button "Open order request from website"
//   production-transfer-locked-hint     the unlock-first hint
//   production-transfer-review          button "Review imported order"
//   production-transfer-status          the status line
//   production-transfer-refusal         beside a refusal for lateness: when the request expired, what to do
//   production-transfer-code            selectable "Transfer code: …"
//   production-transfer-code-confirm    first check box (the code matches)
//   production-transfer-action-heading  the action label as a heading
//   production-transfer-title           the title, in a website-text frame
//   production-transfer-connect-title   a connect request's fixed title
//   production-transfer-order           "Order: …"
//   production-transfer-role            "My role: …"
//   production-transfer-origin          the marketplace origin
//   production-transfer-terms           the terms, in a website-text frame
//   production-transfer-connect-terms   a connect request's fixed terms
//   production-transfer-description     the contract's description, in a frame
//   production-transfer-line-<n>        the kind's computed lines, n = 0, 1, …
//   production-transfer-reason          a payout decision's reason, in a frame
//   production-transfer-wallet-address  field "Your wallet's receive address"
//                                       (withdrawal only)
//   production-transfer-wallet-mismatch the line shown when it differs
//   production-transfer-notice          the kind's notice
//   production-transfer-expiry          contract and funding: when the challenge expires, minutes left
//   production-transfer-details         section "Technical details"
//   production-transfer-request-json    the request, indented
//   production-transfer-action-confirm  second check box (checked and approve)
//   production-transfer-approve         button labelled with the action label
//   production-transfer-return          button "Return approval to website"
//   production-transfer-save            button "Save approval file instead"
// Every text from the website is shown as plain text, never as rich text,
// and only inside a website-text frame of the widget kit.
//
// Threads: UI thread only. open, save, returnApproval and incoming are
// coroutines guarded by a QPointer: one that ends after the panel has gone
// changes nothing. inspect and approve run within one event.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handoff/desktop_public_files.h"
#include "handoff/production_transfer.h"
#include "identity/production_identity_session.h"
#include "screens/clock.h"
#include "screens/lifecycle.h"
#include "screens/review_lines.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vok::screens {

class ExpandableSection;
class WebsiteTextFrame;
class ExpiryLine;

// The panel's fixed texts.
inline constexpr const char* TRANSFER_LOADED_TEXT =
    "Request loaded. Unlock, then review this order. A first-time backup check may be required.";
inline constexpr const char* TRANSFER_NO_FILE_TEXT = "No file selected.";
inline constexpr const char* TRANSFER_OPEN_FAILED_TEXT = "Could not open the public request file.";
inline constexpr const char* TRANSFER_REVIEW_FAILED_TEXT =
    "Request could not be reviewed. Check the account role, recovery, order and expiry. Return to your order and "
    "open a fresh request if it expired.";
inline constexpr const char* TRANSFER_APPROVED_TEXT =
    "Approval created. Tap Return approval to website to save it to your order. Nothing was broadcast.";
inline constexpr const char* TRANSFER_APPROVAL_STOPPED_TEXT = "Approval stopped. Review the current request again.";
inline constexpr const char* TRANSFER_RETURN_FAILED_TEXT =
    "Could not open the website. Save the approval file instead.";
inline constexpr const char* TRANSFER_SAVED_TEXT = "Return to your order and choose the saved approval file.";
inline constexpr const char* TRANSFER_SAVE_CANCELLED_TEXT = "Save cancelled. Review again if the app locked.";
inline constexpr const char* TRANSFER_SAVE_FAILED_TEXT =
    "Approval could not be saved. Review and approve again if the app locked.";
inline constexpr const char* TRANSFER_WALLET_LABEL = "Your wallet's receive address";
inline constexpr const char* TRANSFER_WALLET_MISMATCH_TEXT =
    "This request pays a different address than the one you pasted from your wallet. Do not approve it.";
// How many lines of each website text the review shows before it scrolls.
inline constexpr int TITLE_LINES = 2;
inline constexpr int TERMS_LINES = 3;
inline constexpr int DESCRIPTION_LINES = 2;
inline constexpr int REASON_LINES = 2;
inline constexpr const char* TRANSFER_LOCKED_HINT =
    "Before reviewing: unlock your identity and complete the recovery check above. The review button becomes "
    "available after Recovery verified.";

class ProductionTransferPanel : public QWidget {
public:
    // The kinds the panel accepts, by the switch of each kind's row in
    // handoff's kinds table; in this edition funding and payout (spend and
    // order withdrawal) on, dispute decisions off.
    struct Switches {
        bool funding = true;
        bool payout = true;
        bool dispute = false;

        [[nodiscard]] constexpr bool accepts(handoff::PanelSwitch gate) const noexcept {
            switch (gate) {
                case handoff::PanelSwitch::None:
                    return true;
                case handoff::PanelSwitch::Funding:
                    return funding;
                case handoff::PanelSwitch::Payout:
                    return payout;
                case handoff::PanelSwitch::Dispute:
                    return dispute;
            }
            return false;
        }
    };
    struct Inputs {
        std::shared_ptr<identity::ProductionIdentitySession> session;
        std::string marketKey;
        // The home screen's generation: the count of its identity changes.
        std::uint64_t generation = 0;
        Switches switches;
        std::shared_ptr<handoff::DesktopPublicFiles> files;
        Lifecycle* lifecycle = nullptr;
        Clock clock;
    };

    explicit ProductionTransferPanel(Inputs inputs, QWidget* parent = nullptr);
    ~ProductionTransferPanel() override;
    ProductionTransferPanel(const ProductionTransferPanel&) = delete;
    ProductionTransferPanel& operator=(const ProductionTransferPanel&) = delete;

    // The home screen's generation: a new value invalidates the review. Also
    // redraws, since the session's state may have changed.
    void setGeneration(std::uint64_t generation);
    [[nodiscard]] std::uint64_t generation() const noexcept { return m_in.generation; }
    void refresh();

    // The operations, as the controls and the lifecycle start them. inspect
    // reviews the opened request; incoming asks the public-file service for
    // a request handed over by another route, of which this edition has none.
    void open();
    void inspect();
    void approve();
    void save();
    void returnApproval();
    void incoming();
    // Drops the review and the approval and unticks both boxes; keeps the
    // request text and the status line.
    void invalidate();

    [[nodiscard]] const std::optional<QString>& requestText() const noexcept { return m_requestText; }
    [[nodiscard]] const std::optional<handoff::ProductionTransfer>& transfer() const noexcept { return m_transfer; }
    [[nodiscard]] const std::optional<QString>& approvalText() const noexcept { return m_approvalText; }
    [[nodiscard]] const QString& status() const noexcept { return m_status; }
    [[nodiscard]] bool codeConfirmed() const noexcept { return m_codeConfirmed; }
    [[nodiscard]] bool actionConfirmed() const noexcept { return m_actionConfirmed; }
    [[nodiscard]] bool opening() const noexcept { return m_opening; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void showReview();
    void addLines(const std::vector<ReviewLine>& lines);
    // Scrolls the home screen's body so that the review starts at the top
    // of the window: the transfer code and every computed line in view.
    void scrollToReview();
    [[nodiscard]] bool ready() const;
    QCoro::Task<void> _open();
    QCoro::Task<void> _save();
    QCoro::Task<void> _returnApproval();
    QCoro::Task<void> _incoming();

    // The open review's challenge expiry (contract and funding only).
    [[nodiscard]] std::optional<std::int64_t> reviewExpiresAt() const;
    // The refusal's second line when failure was the request's lateness.
    void explainRefusal(const std::exception_ptr& failure, std::int64_t nowMs);

    Inputs m_in;

    std::optional<QString> m_requestText;
    std::optional<handoff::ProductionTransfer> m_transfer;
    std::optional<QString> m_approvalText;
    QString m_status;
    QString m_refusal;
    bool m_codeConfirmed = false;
    bool m_actionConfirmed = false;
    bool m_opening = false;
    bool m_shown = false;

    QPushButton* m_openButton = nullptr;
    QLabel* m_lockedHint = nullptr;
    QPushButton* m_reviewButton = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_refusalLine = nullptr;
    ExpiryLine* m_expiry = nullptr;
    QWidget* m_reviewBox = nullptr;
    QLabel* m_code = nullptr;
    QCheckBox* m_codeConfirm = nullptr;
    QLabel* m_actionHeading = nullptr;
    WebsiteTextFrame* m_title = nullptr;
    QLabel* m_connectTitle = nullptr;
    QLabel* m_order = nullptr;
    QLabel* m_role = nullptr;
    WebsiteTextFrame* m_terms = nullptr;
    QLabel* m_connectTerms = nullptr;
    WebsiteTextFrame* m_description = nullptr;
    QWidget* m_linesBox = nullptr;
    QVBoxLayout* m_lines = nullptr;
    int m_lineCount = 0;
    QWidget* m_walletBox = nullptr;
    QLineEdit* m_wallet = nullptr;
    QLabel* m_walletMismatch = nullptr;
    QLabel* m_notice = nullptr;
    ExpandableSection* m_details = nullptr;
    QPlainTextEdit* m_requestJson = nullptr;
    QCheckBox* m_actionConfirm = nullptr;
    QPushButton* m_approveButton = nullptr;
    QWidget* m_approvedBox = nullptr;
    QPushButton* m_returnButton = nullptr;
    QPushButton* m_saveButton = nullptr;

    QMetaObject::Connection m_lifecycleConnection;
};

}  // namespace vok::screens
