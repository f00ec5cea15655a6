/*
 * Runs a table-driven form whose fields are reviewed, confirmed and then signed. inspect() turns
 * the fields into a review through review(), a full tick sets the confirmation, and approve()
 * takes the signed text from sign(). Edits, a new generation and the application leaving the
 * active state go through invalidate(), which drops review, confirmation and result together.
 * Handlers change the members first, then refresh() copies that state to the widgets. Status and
 * result go to the outlet if there is one, otherwise to the panel's own views.
 */
#include "screens/request_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "screens/challenge_expiry.h"
#include "screens/display_text.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"

namespace vok::screens {

RequestPanel::RequestPanel(const PanelTable& table, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_table(table), m_in(std::move(inputs)) {
    // Has to precede build(), which hands this clock to the expiry line.
    if (!m_in.clock) m_in.clock = systemClock();
    setObjectName(QString::fromLatin1(m_table.prefix) + QLatin1Char('-') + QString::fromLatin1(m_table.names.panel));
    // Focus parks on the panel itself when a control it was on goes away.
    setFocusPolicy(Qt::ClickFocus);
    // build() puts the initial texts into the fields before attach() connects their signals, so
    // filling them does not set off an invalidation. attach() also needs the widgets to exist.
    build();
    attach();
}

// Makes the first refresh, which the constructor leaves out; until then the widgets stand as
// build() left them.
void RequestPanel::start() {
    refresh();
}

RequestPanel::~RequestPanel() {
    // Disconnect before emptying: clearing a field emits textChanged, which would run invalidate()
    // on an object whose derived part is already destroyed.
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    emptyFields();
}

// A row of one line becomes a QLineEdit, any other a LimitedPlainTextEdit. attach(), text() and
// emptyFields() tell the two apart by a cast to QLineEdit and cast the rest without a check, so a
// third kind of field would need changes there too.
QWidget* RequestPanel::makeField(const PanelField& row, const QString& identifier, QWidget* parent) const {
    QWidget* field = nullptr;
    if (row.lines == 1) {
        auto* edit = new QLineEdit(QString::fromUtf8(row.initial), parent);
        // Also cuts an initial text that is longer than the limit.
        edit->setMaxLength(row.limit);
        edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        field = edit;
    } else {
        auto* edit = new LimitedPlainTextEdit(row.limit, parent);
        edit->setPlainText(QString::fromUtf8(row.initial));
        edit->setFixedHeight(linesHeight(row.lines));
        field = edit;
    }
    field->setObjectName(identifier);
    field->setAccessibleName(QString::fromUtf8(row.label));
    field->setFont(monospace());
    // In a room of its own a one-line field is as wide as its longest text
    // (a fee of five digits does not need the whole row).
    if (row.lines == 1 && m_table.look == PanelLook::Own)
        field->setMaximumWidth(QFontMetrics(field->font()).horizontalAdvance(QString(row.limit, QLatin1Char('0'))) +
                               24);
    return field;
}

void RequestPanel::build() {
    const bool own = m_table.look == PanelLook::Own;
    const PanelNames& names = m_table.names;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, own ? 4 : 0, 0, own ? 4 : 0);
    layout->setSpacing(8);
    layout->addWidget(divider(this));
    layout->addWidget(heading(plainLabel(QString::fromUtf8(m_table.title), this)));
    layout->addWidget(plainLabel(QString::fromUtf8(m_table.notice), this));

    const QString prefix = QString::fromLatin1(m_table.prefix) + QLatin1Char('-');
    // Object names are prefix, hyphen, name. text() rebuilds the same form to find a field, so the
    // two must change together.
    const auto id = [&prefix](const char* name) { return prefix + QString::fromLatin1(name); };
    for (const PanelField& row : m_table.fields) {
        const QString label = QString::fromUtf8(row.label);
        QWidget* field = nullptr;
        if (own) {
            QLabel* caption = plainLabel(label, this);
            field = makeField(row, id(row.name), this);
            caption->setBuddy(field);
            layout->addSpacing(2);
            layout->addWidget(caption);
            layout->addWidget(field);
        } else {
            const FormRow form = formRow(label, this);
            field = makeField(row, id(row.name), form.box);
            form.add(field);
            layout->addWidget(form.box);
        }
        m_fields.push_back(field);
    }

    m_clear = secondaryButton(id(names.clear), QString::fromUtf8(m_table.clearLabel), this, layout);
    m_review = primaryButton(id(names.review), QString::fromUtf8(m_table.reviewLabel), this, layout);
    // With an outlet the status line is not created and m_statusLine stays null; the same goes for
    // the result block, its view and the copy button below. Later uses have to allow for that.
    if (!m_in.outlet) {
        m_statusLine = statusLine(id(names.status), this);
        layout->addWidget(m_statusLine);
    }
    m_refusalLine = plainLabel(id("refusal"), QString(), this);
    layout->addWidget(m_refusalLine);

    m_reviewView = textView(id(names.reviewed), m_table.reviewLines, this);
    // Announced by the panel's title, the heading a sighted user reads it under.
    m_reviewView->setAccessibleName(QString::fromUtf8(m_table.title));
    layout->addWidget(m_reviewView);
    m_reviewWarnings = new LookAlikeWarnings(prefix + QStringLiteral("review-warning-"), this);
    layout->addWidget(m_reviewWarnings);
    // The hasReview() test keeps an expiry from being shown once its review has been dropped.
    m_expiryLine = new ExpiryLine(
        id("expiry"), [this] { return hasReview() ? challengeExpiry() : std::nullopt; }, m_in.clock, this);
    layout->addWidget(m_expiryLine);
    m_confirm = new QCheckBox(QString::fromUtf8(m_table.confirmLabel), this);
    m_confirm->setObjectName(id(names.confirm));
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setTristate(false);
    layout->addWidget(m_confirm);
    m_sign = primaryButton(id(names.sign), QString::fromUtf8(m_table.signLabel), this, layout);

    if (!m_in.outlet) {
        m_resultBlock = new QWidget(this);
        auto* resultLayout = new QVBoxLayout(m_resultBlock);
        resultLayout->setContentsMargins(0, 0, 0, 0);
        m_resultView = textView(id(names.result), 5, m_resultBlock);
        m_resultView->setAccessibleName(QString::fromUtf8(m_table.resultName));
        resultLayout->addWidget(m_resultView);
        m_copy = secondaryButton(id(names.copy), QString::fromUtf8(m_table.copyLabel), m_resultBlock, resultLayout);
        layout->addWidget(m_resultBlock);
    }

    // Tab follows the order on screen.
    std::vector<QWidget*> chain(m_fields);
    // Widgets left out because of an outlet are null here and are skipped, so their neighbours are
    // linked directly.
    for (QWidget* w :
         {static_cast<QWidget*>(m_clear), static_cast<QWidget*>(m_review), static_cast<QWidget*>(m_statusLine),
          static_cast<QWidget*>(m_reviewView), static_cast<QWidget*>(m_confirm), static_cast<QWidget*>(m_sign),
          static_cast<QWidget*>(m_resultView), static_cast<QWidget*>(m_copy)})
        if (w != nullptr) chain.push_back(w);
    // Links neighbours pairwise: two fields followed by the clear button give first to second,
    // then second to clear.
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void RequestPanel::attach() {
    const auto dropAll = [this] { invalidate(); };
    // In this mode moving the caret or changing a selection discards the review, even though the
    // text stays the same. That is why refresh() must be careful about where focus goes.
    const bool caret = m_table.invalidation == Invalidation::EditOrCaret;
    for (QWidget* field : m_fields) {
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            m_connections.push_back(connect(line, &QLineEdit::textChanged, this, dropAll));
            if (caret) {
                m_connections.push_back(connect(line, &QLineEdit::cursorPositionChanged, this, dropAll));
                m_connections.push_back(connect(line, &QLineEdit::selectionChanged, this, dropAll));
            }
        } else {
            auto* edit = static_cast<QPlainTextEdit*>(field);
            m_connections.push_back(connect(edit, &QPlainTextEdit::textChanged, this, dropAll));
            if (caret) {
                m_connections.push_back(connect(edit, &QPlainTextEdit::cursorPositionChanged, this, dropAll));
                m_connections.push_back(connect(edit, &QPlainTextEdit::selectionChanged, this, dropAll));
            }
        }
    }
    m_connections.push_back(connect(m_clear, &QPushButton::clicked, this, [this] { clearFields(); }));
    m_connections.push_back(connect(m_review, &QPushButton::clicked, this, [this] { inspect(); }));
    m_connections.push_back(connect(m_sign, &QPushButton::clicked, this, [this] { approve(); }));
    m_connections.push_back(connect(m_confirm, &QCheckBox::stateChanged, this, [this](int state) {
        // Only a full tick confirms.
        m_confirmed = state == Qt::Checked;
        refresh();
    }));
    if (m_copy) {
        m_connections.push_back(connect(m_copy, &QPushButton::clicked, this, [this] {
            if (m_in.clipboard && !m_result.isEmpty()) m_in.clipboard->copyText(m_result, /*concealed=*/false);
        }));
    }
    // Leaving the active state discards review, tick and result, but the field texts stay, so the
    // user can review again without retyping.
    if (m_in.lifecycle) {
        m_connections.push_back(connect(m_in.lifecycle, &Lifecycle::changed, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) invalidate();
        }));
    }
}

// An unchanged value still redraws, because ready() reads the session afresh and its answer may
// differ. A new value drops the review, and invalidate() does the redraw.
void RequestPanel::setGeneration(std::uint64_t generation) {
    if (generation != m_in.generation) {
        m_in.generation = generation;
        invalidate();
        return;
    }
    refresh();
}

// Being busy disables the controls but keeps the review and the tick, which are usable again when
// it ends.
void RequestPanel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    refresh();
}

// Needs a non-null session. inspect() checks this as well as refresh(), so a review does not
// depend on the button's state alone.
bool RequestPanel::ready() const {
    return m_in.session->publicKey().has_value() && m_in.session->readyToSign();
}

// Takes the name from the field's table row, without the prefix. An unknown name throws; when
// review() or sign() is the caller, inspect() or approve() turns that into the table's failure
// text.
QString RequestPanel::text(const char* name) const {
    const QString identifier = QString::fromLatin1(m_table.prefix) + QLatin1Char('-') + QString::fromLatin1(name);
    for (QWidget* field : m_fields) {
        if (field->objectName() != identifier) continue;
        if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
        return static_cast<LimitedPlainTextEdit*>(field)->rawText();
    }
    throw core::StateFailure("Unknown panel field.");
}

// Does not redraw the panel's own line: callers finish with refresh(). With an outlet m_status
// stays empty.
void RequestPanel::setStatus(const QString& status) {
    if (m_in.outlet)
        m_in.outlet->showStatus(status);
    else
        m_status = status;
}

// With an outlet m_result stays empty, so code that finds it non-empty may rely on m_resultView
// existing.
void RequestPanel::setResult(const QString& result) {
    if (m_in.outlet)
        m_in.outlet->showResult(result);
    else
        m_result = result;
}

// Clears the result in the outlet too, but not the outlet's status: m_status is just the panel's
// own line. Field texts are kept.
void RequestPanel::invalidate() {
    dropReview();
    m_confirmed = false;
    setResult(QString());
    m_status.clear();
    m_refusal.clear();
    refresh();
}

void RequestPanel::inspect() {
    invalidate();
    // invalidate() leaves an outlet's status standing, so the previous message is removed here.
    setStatus(QString());
    try {
        if (!ready()) throw core::StateFailure("Recovery required.");
        review();
    } catch (...) {
        // review() may throw after storing part of its outcome; dropping it again ensures that a
        // refusal leaves nothing to confirm.
        dropReview();
        setStatus(QString::fromUtf8(m_table.reviewFailedText));
        explainRefusal(std::current_exception());
    }
    refresh();
}

// Both callers have dropped the review by now, so challengeExpiry() is read here without one. The
// dereference below relies on refusedForLateness() being false when there is no expiry.
void RequestPanel::explainRefusal(const std::exception_ptr& failure) {
    // Read after the refusal: a review refused for lateness was read at this
    // moment or before.
    const std::int64_t nowMs = now();
    const std::optional<std::int64_t> expiresAt = challengeExpiry();
    m_refusal = refusedForLateness(failure, expiresAt, nowMs) ? expiredRefusalLine(*expiresAt, nowMs) : QString();
}

void RequestPanel::approve() {
    try {
        // Checked here again, so that signing does not rest on the button being disabled.
        if (!hasReview() || !m_confirmed) throw core::StateFailure("Confirm the reviewed request.");
        const QString signedText = sign();
        // One tick covers one signature: the review stays on screen, but refresh() unticks the box
        // and disables the button until the user confirms again.
        m_confirmed = false;
        setResult(signedText);
        setStatus(QString::fromUtf8(m_table.signedText));
    } catch (...) {
        // Must come before the next two calls, since it clears the status and the refusal line
        // they set.
        invalidate();
        setStatus(QString::fromUtf8(m_table.signStoppedText));
        explainRefusal(std::current_exception());
    }
    refresh();
}

// While the signals are connected, each field that held text triggers invalidate() as it is
// cleared; the destructor disconnects first.
void RequestPanel::emptyFields() {
    for (QWidget* field : m_fields) {
        if (auto* line = qobject_cast<QLineEdit*>(field))
            line->clear();
        else
            static_cast<LimitedPlainTextEdit*>(field)->clear();
    }
}

void RequestPanel::clearFields() {
    emptyFields();
    // Emptying fields that are empty already emits nothing: clear the panel
    // here as well.
    invalidate();
}

void RequestPanel::refresh() {
    const bool idle = !m_busy;
    const bool review = hasReview();
    const bool canReview = idle && ready();
    const bool canSign = canReview && review && m_confirmed;

    // Disabling or hiding the focused control would pass focus on to the
    // next field, whose select-all is a selection change that discards the
    // review: park focus on a control that stays, or on the panel, first.
    QWidget* focused = focusWidget();
    // The null test matters beyond the usual: with an outlet m_copy, m_resultView and m_statusLine
    // are null and would compare equal to a null focus.
    const bool losing =
        focused != nullptr &&
        ((focused == m_sign && !canSign) || (focused == m_review && !canReview) ||
         (focused == m_copy && (m_result.isEmpty() || !idle)) || (focused == m_confirm && (!review || !idle)) ||
         (focused == m_reviewView && !review) || (focused == m_resultView && m_result.isEmpty()) ||
         (focused == m_statusLine && m_status.isEmpty()) || (focused == m_clear && !idle));
    if (losing && isAncestorOf(focused)) {
        // After a successful approval the sign button has focus but canSign is false, so focus
        // moves to the check box. After an invalidation with focus on the check box there is
        // neither review nor result, so the panel itself takes it.
        if (review && idle && focused != m_confirm)
            m_confirm->setFocus(Qt::OtherFocusReason);
        else if (!m_result.isEmpty() && focused != m_resultView)
            m_resultView->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }

    if (m_statusLine) showStatus(m_statusLine, m_status);
    setLabel(m_refusalLine, m_refusal);
    m_refusalLine->setVisible(!m_refusal.isEmpty());
    m_expiryLine->refreshLine();
    // Invisible and direction characters as JSON escapes, so that a copy of
    // the shown review is still the same JSON value.
    const QString document = review ? reviewText() : QString();
    // The view gets the escaped text, while the warnings get the unescaped document, in which the
    // characters in question are still present.
    const QString shown = jsonText(document);
    // Rewriting an unchanged text would lose the reader's selection and caret on every refresh.
    if (viewText(m_reviewView) != shown) {
        m_reviewView->setPlainText(shown);
        m_reviewWarnings->setText(document);
    }
    m_reviewView->setVisible(review);
    m_confirm->setVisible(review);
    if (m_confirm->isChecked() != m_confirmed) {
        // Without the blocker setChecked() would emit stateChanged, whose handler calls refresh()
        // again from inside this one.
        const QSignalBlocker blocker(m_confirm);
        m_confirm->setChecked(m_confirmed);
    }
    if (m_resultBlock) {
        if (viewText(m_resultView) != m_result) m_resultView->setPlainText(m_result);
        m_resultBlock->setVisible(!m_result.isEmpty());
    }

    for (QWidget* field : m_fields) field->setEnabled(idle);
    m_clear->setEnabled(idle);
    // Enabling comes last, after focus has been parked above; moving these calls up would let Qt
    // pass focus on to a field.
    m_review->setEnabled(canReview);
    m_confirm->setEnabled(idle);
    m_sign->setEnabled(canSign);
    if (m_copy) m_copy->setEnabled(idle);
}

}  // namespace vok::screens
