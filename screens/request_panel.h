// RequestPanel: the common body of the manual request panels (contract,
// funding, payout, withdrawal). A panel is described by a table (its
// identifier prefix, texts, fields with their labels, limits and lines) and
// supplies its own review and signing; the base builds the controls, attaches
// the invalidation to the fields, follows the lifecycle and the home screen's
// generation, and keeps the status line (its own, or its host's through an
// outlet), the busy state and the enabling rules.
//
// Threads: UI thread only; review and signing complete within one event.
#pragma once

#include <QMetaObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "channel/platform_plugins.h"
#include "identity/production_identity_session.h"
#include "screens/clock.h"
#include "screens/lifecycle.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vok::screens {

class LookAlikeWarnings;
class ExpiryLine;

// One text field of a panel: its name (the identifier is the panel's prefix,
// "-" and the name), its label, its limit in UTF-16 code units, its lines
// (one line is a line edit, more a multi-line field) and its first text.
struct PanelField {
    const char* name;
    const char* label;
    int limit;
    int lines;
    const char* initial = "";
};

// Which changes of a field discard the review.
enum class Invalidation {
    Edit,        // the text
    EditOrCaret  // the text, the cursor or the selection
};

// How a panel lays itself out.
enum class PanelLook {
    // A room of its own: margins above and below, some room above each
    // caption, and one-line fields as wide as their longest text.
    Own,
    // A part of the host's form: no margins, each caption close above its
    // field, every field as wide as the form.
    Form
};

// The names of a panel's controls (each identifier is the panel's prefix,
// "-" and the name). A panel whose controls carry other identifiers (the
// contract review's "production-clear-public") overrides those.
struct PanelNames {
    const char* panel = "panel";
    const char* clear = "clear";
    const char* review = "review";
    const char* status = "status";
    const char* reviewed = "reviewed";
    const char* confirm = "confirm";
    const char* sign = "sign";
    const char* result = "result";
    const char* copy = "copy";
};

// Where a panel's status and result go when its host shows them: the home
// screen's one status line and public result, which the contract review
// shares with the identity actions and the enrollment. Calls arrive on the UI
// thread, within the panel's own handling of an event.
class PanelOutlet {
public:
    virtual void showStatus(const QString& status) = 0;
    virtual void showResult(const QString& result) = 0;

protected:
    ~PanelOutlet() = default;
};

// A panel's fixed texts and fields, top to bottom.
struct PanelTable {
    const char* prefix;  // "funding": keys "funding-panel", "funding-review", ...
    const char* title;
    const char* notice;
    std::vector<PanelField> fields;  // in the order shown
    const char* clearLabel;
    const char* reviewLabel;
    const char* confirmLabel;
    const char* signLabel;
    const char* copyLabel;
    // The result view's accessible name: the shown words that name it, as in
    // the copy button's label. (The review view is named by the title.)
    const char* resultName;
    const char* reviewFailedText;
    const char* signedText;
    const char* signStoppedText;
    Invalidation invalidation;
    PanelLook look = PanelLook::Own;
    int reviewLines = 14;  // the review view's height
    PanelNames names = {};
};

class RequestPanel : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<identity::ProductionIdentitySession> session;
        Lifecycle* lifecycle = nullptr;
        Clock clock;
        channel::Clipboard* clipboard = nullptr;
        std::uint64_t generation = 0;
        // Set: the host shows the status and the result, and the panel has
        // neither a status line nor a result view of its own. Not owned; it
        // outlives the panel.
        PanelOutlet* outlet = nullptr;
    };

    // Unsubscribes from the lifecycle and the fields first, then empties the
    // fields.
    ~RequestPanel() override;
    RequestPanel(const RequestPanel&) = delete;
    RequestPanel& operator=(const RequestPanel&) = delete;

    // The home screen hands its generation on every rebuild: a new value
    // discards the review; any value brings the enabling rules up to date
    // with the session.
    void setGeneration(std::uint64_t generation);
    // While the home screen runs an identity action, every control waits.
    void setBusy(bool busy);

    [[nodiscard]] std::uint64_t generation() const noexcept { return m_in.generation; }
    [[nodiscard]] bool busy() const noexcept { return m_busy; }
    // The panel's own status and result (empty when the host shows them).
    [[nodiscard]] const QString& status() const noexcept { return m_status; }
    [[nodiscard]] const QString& result() const noexcept { return m_result; }
    [[nodiscard]] bool confirmed() const noexcept { return m_confirmed; }
    [[nodiscard]] bool reviewed() const { return hasReview(); }

    // Discards the review, the confirmation, the result and the panel's own
    // status line; the field texts stay. A host's status line also speaks for
    // the host's own actions: it changes only with the panel's review and
    // signing.
    void invalidate();

protected:
    RequestPanel(const PanelTable& table, Inputs inputs, QWidget* parent);
    // Shows the first state; the panel's own constructor calls it last (the
    // review hooks below are not there before).
    void start();

    // The field's text exactly as typed (no trimming).
    [[nodiscard]] QString text(const char* name) const;
    [[nodiscard]] identity::ProductionIdentitySession& session() const { return *m_in.session; }
    [[nodiscard]] std::int64_t now() const { return m_in.clock(); }

    // The panel's own review of the current fields: sets the review or
    // throws. Called only when the session is ready to sign.
    virtual void review() = 0;
    // The panel's own signing of the current fields (the session parses them
    // afresh); returns the signed document as compact JSON or throws.
    [[nodiscard]] virtual QString sign() = 0;
    [[nodiscard]] virtual bool hasReview() const = 0;
    // The review's indented text.
    [[nodiscard]] virtual QString reviewText() const = 0;
    virtual void dropReview() = 0;
    // When the request in the fields stops being approvable: its own
    // challenge's expiresAt, for the kinds whose request carries one (read
    // from the field, so a refused request answers too). None by default.
    [[nodiscard]] virtual std::optional<std::int64_t> challengeExpiry() const { return std::nullopt; }

private:
    void build();
    [[nodiscard]] QWidget* makeField(const PanelField& row, const QString& identifier, QWidget* parent) const;
    void attach();
    void setStatus(const QString& status);
    void setResult(const QString& result);
    void inspect();
    // The refusal's second line when failure was the request's lateness.
    void explainRefusal(const std::exception_ptr& failure);
    void approve();
    void emptyFields();
    void clearFields();
    void refresh();
    [[nodiscard]] bool ready() const;

    const PanelTable& m_table;
    Inputs m_in;
    bool m_busy = false;
    bool m_confirmed = false;
    QString m_result;
    QString m_status;
    // Beside a review or approval refused for lateness: when the request
    // expired and what to do.
    QString m_refusal;

    std::vector<QWidget*> m_fields;  // QLineEdit or LimitedPlainTextEdit, in table order
    QPushButton* m_clear = nullptr;
    QPushButton* m_review = nullptr;
    // The status line and the result block (its view and copy button) exist
    // only without an outlet.
    QLabel* m_statusLine = nullptr;
    QLabel* m_refusalLine = nullptr;
    ExpiryLine* m_expiryLine = nullptr;
    QPlainTextEdit* m_reviewView = nullptr;
    LookAlikeWarnings* m_reviewWarnings = nullptr;
    QCheckBox* m_confirm = nullptr;
    QPushButton* m_sign = nullptr;
    QWidget* m_resultBlock = nullptr;
    QPlainTextEdit* m_resultView = nullptr;
    QPushButton* m_copy = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
};

// A panel over one review type: holds the review and shows its indented
// text.
template <typename Review>
class ReviewedRequestPanel : public RequestPanel {
protected:
    using RequestPanel::RequestPanel;
    std::optional<Review> m_review;

private:
    [[nodiscard]] bool hasReview() const override { return m_review.has_value(); }
    [[nodiscard]] QString reviewText() const override { return QString::fromStdString(m_review->reviewJson()); }
    void dropReview() override { m_review.reset(); }
};

}  // namespace vok::screens
