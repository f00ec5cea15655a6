/*
 * Takes a form through editing, review, confirmation, signing and copying. The signals connected
 * in attach() change the shared state (the derived class's review, m_confirmed, m_result and
 * m_status), and refresh() then carries that state to the widgets. An edit goes through
 * invalidate(), which drops all four, so a signature on show belongs to the texts now in the
 * fields. build() must run before attach(), and start() after both, from the derived constructor,
 * because refresh() calls the virtual hooks.
 */
#include "screens/request_panel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/errors.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"
#include "screens/theme.h"

namespace vok::screens {

namespace {

// With a line spacing of 16 pixels, a field of 6 lines gets 6 * 16 + 14 = 110 pixels.
int linesHeight(int lines) {
    return QFontMetrics(monospace()).lineSpacing() * lines + 14;
}

}  // namespace

RequestPanel::RequestPanel(const PanelTable& table, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_table(table), m_in(std::move(inputs)) {
    // now() calls the clock without a check, so an unset one is replaced here.
    if (!m_in.clock) m_in.clock = systemClock();
    setObjectName(QString::fromLatin1(m_table.prefix) + QStringLiteral("-panel"));
    // Focus parks on the panel itself when a control it was on goes away.
    setFocusPolicy(Qt::ClickFocus);
    // build() also sets the fields' first texts. Were the signals connected by then, a textChanged
    // would reach invalidate() and call dropReview(), which is still pure virtual during this
    // constructor.
    build();
    attach();
}

void RequestPanel::start() {
    refresh();
}

RequestPanel::~RequestPanel() {
    // The derived part is already destroyed here. Emptying a connected field would emit
    // textChanged, and invalidate() would call the pure virtual dropReview().
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    emptyFields();
}

void RequestPanel::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(divider(this));
    auto* title = plainLabel(QString::fromUtf8(m_table.title), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(plainLabel(QString::fromUtf8(m_table.notice), this));

    const QString prefix = QString::fromLatin1(m_table.prefix) + QLatin1Char('-');
    for (const PanelField& row : m_table.fields) {
        const QString label = QString::fromUtf8(row.label);
        auto* caption = plainLabel(label, this);
        QWidget* field = nullptr;
        // The other methods rely on this choice: a field that is not a QLineEdit is cast to the
        // multi-line type without a check, so a third kind of field would need changes there too.
        if (row.lines == 1) {
            auto* edit = new QLineEdit(QString::fromUtf8(row.initial), this);
            edit->setMaxLength(row.limit);
            edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
            field = edit;
        } else {
            auto* edit = new LimitedPlainTextEdit(row.limit, this);
            edit->setPlainText(QString::fromUtf8(row.initial));
            edit->setFixedHeight(linesHeight(row.lines));
            field = edit;
        }
        field->setObjectName(prefix + QString::fromLatin1(row.name));
        field->setAccessibleName(label);
        field->setFont(monospace());
        // A one-line field is as wide as its longest text (a fee of five
        // digits does not need the whole row).
        if (row.lines == 1)
            field->setMaximumWidth(QFontMetrics(field->font()).horizontalAdvance(QString(row.limit, QLatin1Char('0'))) +
                                   24);
        caption->setBuddy(field);
        layout->addSpacing(2);
        layout->addWidget(caption);
        layout->addWidget(field);
        m_fields.push_back(field);
    }

    // Adds the button to the panel's layout at once, so the place of the call decides the place on
    // screen.
    auto button = [&](const char* name, const char* label, bool primary) {
        auto* b = new QPushButton(QString::fromUtf8(label), this);
        if (name) b->setObjectName(prefix + QString::fromLatin1(name));
        b->setAccessibleName(b->text());
        setLook(b, primary);
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        layout->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
    m_clear = button("clear", m_table.clearLabel, false);
    // This m_review is the button; the member of the same name in ReviewedRequestPanel holds the
    // parsed review.
    m_review = button("review", m_table.reviewLabel, true);

    m_statusLine = plainLabel(QString(), this);
    m_statusLine->setObjectName(prefix + QStringLiteral("status"));
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // setTextInteractionFlags() picks a focus policy of its own, so this line must follow it; with
    // StrongFocus, Tab reaches the message too.
    m_statusLine->setFocusPolicy(Qt::StrongFocus);
    QFont statusFont = m_statusLine->font();
    statusFont.setWeight(QFont::DemiBold);
    m_statusLine->setFont(statusFont);
    layout->addWidget(m_statusLine);

    m_reviewView = textView(prefix + QStringLiteral("reviewed"), 14, this);
    // Announced by the panel's title, the heading a sighted user reads it under.
    m_reviewView->setAccessibleName(QString::fromUtf8(m_table.title));
    layout->addWidget(m_reviewView);
    m_confirm = new QCheckBox(QString::fromUtf8(m_table.confirmLabel), this);
    m_confirm->setObjectName(prefix + QStringLiteral("confirm"));
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setTristate(false);
    layout->addWidget(m_confirm);
    m_sign = button("sign", m_table.signLabel, true);

    // The result and its copy button share one parent, so refresh() shows or hides them with one
    // call.
    m_resultBlock = new QWidget(this);
    auto* resultLayout = new QVBoxLayout(m_resultBlock);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    m_resultView = textView(prefix + QStringLiteral("result"), 5, m_resultBlock);
    m_resultView->setAccessibleName(QString::fromUtf8(m_table.resultName));
    resultLayout->addWidget(m_resultView);
    m_copy = new QPushButton(QString::fromUtf8(m_table.copyLabel), m_resultBlock);
    m_copy->setObjectName(prefix + QStringLiteral("copy"));
    m_copy->setAccessibleName(m_copy->text());
    setLook(m_copy, false);
    m_copy->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    resultLayout->addWidget(m_copy, 0, Qt::AlignLeft);
    layout->addWidget(m_resultBlock);

    // Tab follows the order on screen.
    std::vector<QWidget*> chain(m_fields);
    for (QWidget* w :
         {static_cast<QWidget*>(m_clear), static_cast<QWidget*>(m_review), static_cast<QWidget*>(m_statusLine),
          static_cast<QWidget*>(m_reviewView), static_cast<QWidget*>(m_confirm), static_cast<QWidget*>(m_sign),
          static_cast<QWidget*>(m_resultView), static_cast<QWidget*>(m_copy)})
        chain.push_back(w);
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void RequestPanel::attach() {
    const auto dropAll = [this] { invalidate(); };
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
    m_connections.push_back(connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_in.clipboard && !m_result.isEmpty()) m_in.clipboard->copyText(m_result, /*concealed=*/false);
    }));
    if (m_in.lifecycle) {
        m_connections.push_back(connect(m_in.lifecycle, &Lifecycle::changed, this, [this](Qt::ApplicationState state) {
            // This drops a finished signature along with the review, so it has to be copied before
            // the application stops being active.
            if (state != Qt::ApplicationActive) invalidate();
        }));
    }
}

void RequestPanel::setGeneration(std::uint64_t generation) {
    if (generation != m_in.generation) {
        m_in.generation = generation;
        invalidate();
        return;
    }
    refresh();
}

void RequestPanel::setBusy(bool busy) {
    if (busy == m_busy) return;
    // Being busy only disables controls: the review, the tick and the result are kept and usable
    // again afterwards.
    m_busy = busy;
    refresh();
}

bool RequestPanel::ready() const {
    return m_in.session->publicKey().has_value() && m_in.session->readyToSign();
}

// Returns the first field in table order whose identifier matches. An unknown name throws, and
// when that happens inside review() or sign(), the catch blocks turn it into the ordinary failure
// text, so a misspelt name gives no other sign.
QString RequestPanel::text(const char* name) const {
    const QString identifier = QString::fromLatin1(m_table.prefix) + QLatin1Char('-') + QString::fromLatin1(name);
    for (QWidget* field : m_fields) {
        if (field->objectName() != identifier) continue;
        if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
        return static_cast<LimitedPlainTextEdit*>(field)->rawText();
    }
    throw core::StateFailure("Unknown panel field.");
}

void RequestPanel::invalidate() {
    dropReview();
    m_confirmed = false;
    m_result.clear();
    m_status.clear();
    refresh();
}

void RequestPanel::inspect() {
    // Dropped before the new attempt, so a failed review cannot leave the previous one open to
    // signing.
    invalidate();
    try {
        // The button's enabled state is only as fresh as the last refresh(), so the session is
        // asked again.
        if (!ready()) throw core::StateFailure("Recovery required.");
        review();
    } catch (...) {
        // Covers a hook that set its review and then threw.
        dropReview();
        m_status = QString::fromUtf8(m_table.reviewFailedText);
    }
    refresh();
}

void RequestPanel::approve() {
    try {
        if (!hasReview() || !m_confirmed) throw core::StateFailure("Confirm the reviewed request.");
        m_result = sign();
        // One tick covers one signature: the review stays on show, but signing again needs a new
        // tick.
        m_confirmed = false;
        m_status = QString::fromUtf8(m_table.signedText);
    } catch (...) {
        invalidate();
        // Set after invalidate(), which would clear it.
        m_status = QString::fromUtf8(m_table.signStoppedText);
    }
    refresh();
}

void RequestPanel::emptyFields() {
    for (QWidget* field : m_fields) {
        if (auto* line = qobject_cast<QLineEdit*>(field))
            line->clear();
        else
            static_cast<LimitedPlainTextEdit*>(field)->clear();
    }
}

void RequestPanel::clearFields() {
    // The fields end up empty, not back at their first texts: the withdrawal fee goes from 1000 to
    // nothing.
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
    // These conditions repeat those of the setVisible and setEnabled calls below for the listed
    // controls. A change to one of those calls needs the same change here, or the focus moves on
    // by itself.
    const bool losing = (focused == m_sign && !canSign) || (focused == m_review && !canReview) ||
                        (focused == m_copy && (m_result.isEmpty() || !idle)) ||
                        (focused == m_confirm && (!review || !idle)) || (focused == m_reviewView && !review) ||
                        (focused == m_resultView && m_result.isEmpty()) ||
                        (focused == m_statusLine && m_status.isEmpty()) || (focused == m_clear && !idle);
    if (losing && isAncestorOf(focused)) {
        // After a successful signing with the focus on the sign button, the review is still held
        // but the tick is spent, so canSign is false and the focus goes to the tick box. While
        // busy that box is disabled as well, so a result view with text, which stays enabled,
        // comes next, and the panel itself is last.
        if (review && idle && focused != m_confirm)
            m_confirm->setFocus(Qt::OtherFocusReason);
        else if (!m_result.isEmpty() && focused != m_resultView)
            m_resultView->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }

    m_statusLine->setText(m_status);
    m_statusLine->setAccessibleName(m_status);
    m_statusLine->setVisible(!m_status.isEmpty());
    // reviewText() reads through the optional review without a check, so it may be called only
    // when one is held.
    const QString shown = review ? reviewText() : QString();
    // Setting the text again would reset the cursor, selection and scroll position, and refresh()
    // runs on a mere tick of the box, so an unchanged text is left alone.
    if (viewText(m_reviewView) != shown) m_reviewView->setPlainText(shown);
    m_reviewView->setVisible(review);
    m_confirm->setVisible(review);
    if (m_confirm->isChecked() != m_confirmed) {
        // Without the blocker, setChecked() would emit stateChanged and its handler would start a
        // second refresh() inside this one.
        const QSignalBlocker blocker(m_confirm);
        m_confirm->setChecked(m_confirmed);
    }
    if (viewText(m_resultView) != m_result) m_resultView->setPlainText(m_result);
    m_resultBlock->setVisible(!m_result.isEmpty());

    for (QWidget* field : m_fields) field->setEnabled(idle);
    m_clear->setEnabled(idle);
    m_review->setEnabled(canReview);
    m_confirm->setEnabled(idle);
    m_sign->setEnabled(canSign);
    m_copy->setEnabled(idle);
}

}  // namespace vok::screens
