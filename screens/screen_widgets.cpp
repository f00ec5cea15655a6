/*
 * Builds the labels, buttons, form rows and text views the screens share, and the two widgets that
 * present website text. The small builders stack: a warning, address or status line starts as a
 * plain label and then gets its font, colour or selection. WebsiteTextFrame passes incoming text
 * to its view and to a LookAlikeWarnings below it, then sizes the view to the text up to a line
 * cap, and sizes it again when the viewport is resized. The fixed-width font is the one piece of
 * state shared between the functions.
 */
#include "screens/screen_widgets.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "screens/display_text.h"
#include "screens/theme.h"

namespace vok::screens {

namespace {

// The Maximum policy and left alignment keep the button no wider than its text needs. With a null
// layout the button is only parented, and the caller places it.
QPushButton* button(const QString& identifier, const QString& text, bool primary, QWidget* parent, QBoxLayout* into) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(identifier);
    b->setAccessibleName(text);
    setLook(b, primary);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    if (into != nullptr) into->addWidget(b, 0, Qt::AlignLeft);
    return b;
}

}  // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like HTML; fixing it
    // to plain text shows markup characters literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* plainLabel(const QString& identifier, const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(identifier);
    label->setAccessibleName(text);
    return label;
}

// Once an accessible name is set, setText does not change it. Updating both here keeps a screen
// reader from announcing the old text.
void setLabel(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}

QFont strongFont(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

QLabel* heading(QLabel* label) {
    QFont font = strongFont(label->font());
    // Scales from the label's present size, so 10 pt becomes 11.5 pt; calling it twice on one
    // label would enlarge it twice.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

void makeSelectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must come after the flags: setTextInteractionFlags chooses a focus policy itself, one
    // reached by click only. StrongFocus adds the Tab key, without which keyboard selection could
    // not be started.
    label->setFocusPolicy(Qt::StrongFocus);
}

QLabel* statusLine(const QString& identifier, QWidget* parent) {
    QLabel* line = plainLabel(identifier, QString(), parent);
    makeSelectable(line);
    line->setFont(strongFont(line->font()));
    return line;
}

void showStatus(QLabel* line, const QString& status) {
    setLabel(line, status);
    // An empty status hides the line, so it takes no room in its layout. A line fresh from
    // statusLine is empty but not yet hidden; that happens at the first call here.
    line->setVisible(!status.isEmpty());
}

QPushButton* primaryButton(const QString& identifier, const QString& text, QWidget* parent, QBoxLayout* into) {
    return button(identifier, text, /*primary=*/true, parent, into);
}

QPushButton* secondaryButton(const QString& identifier, const QString& text, QWidget* parent, QBoxLayout* into) {
    return button(identifier, text, /*primary=*/false, parent, into);
}

void setButtonText(QAbstractButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
}

// The buddy link ties the caption to the field for keyboard and accessibility use. A caption has
// one buddy, so with two fields in a row the last one added holds it.
void FormRow::add(QWidget* field) const {
    caption->setBuddy(field);
    box->layout()->addWidget(field);
}

// The row comes back with its caption only; FormRow::add puts the field beneath it through the
// box's layout.
FormRow formRow(const QString& caption, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    QLabel* label = plainLabel(caption, box);
    layout->addWidget(label);
    return FormRow{box, label};
}

namespace {

// The system's fixed font and its line spacing, resolved once: every field
// and view of the window asks for them.
struct FixedFont {
    QFont font;
    int lineSpacing;
};

// The first call needs a running application object, because the font database depends on it;
// later calls reuse the stored pair.
const FixedFont& fixedFont() {
    // Never destroyed: fonts must not outlive the application at exit.
    static const FixedFont* const fixed = [] {
        const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return new FixedFont{font, QFontMetrics(font).lineSpacing()};
    }();
    return *fixed;
}

}  // namespace

QFont monospace() {
    return fixedFont().font;
}

int linesHeight(int lines) {
    // With a line spacing of 16, three lines give 16 * 3 + 14 = 62 pixels.
    return fixedFont().lineSpacing * lines + 14;
}

QPlainTextEdit* textView(const QString& identifier, int lines, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(identifier);
    view->setReadOnly(true);
    // Set after setReadOnly, which replaces the interaction flags with its own choice.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setTabChangesFocus(true);
    view->setFont(monospace());
    // Long unbroken runs, such as hex strings, may break anywhere; otherwise they would run past
    // the edge.
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setFixedHeight(linesHeight(lines));
    return view;
}

QString viewText(const QPlainTextEdit* view) {
    // The raw text keeps non-breaking spaces, which toPlainText would turn into ordinary ones. In
    // exchange it separates blocks with U+2029, so those are changed back to newlines.
    QString text = view->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QScrollArea* enclosingScrollArea(const QWidget* widget) {
    // The walk starts at the parent, so a widget that is itself a scroll area is not its own
    // answer, and the nearest enclosing one wins.
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) return scroll;
    return nullptr;
}

void revealInView(QWidget* widget) {
    // The zero timer waits for the event loop, so the caller can finish showing or filling widgets
    // before the position is used. Passing the widget as context cancels the call if it is
    // destroyed first.
    QTimer::singleShot(0, widget, [widget] {
        if (QScrollArea* scroll = enclosingScrollArea(widget)) scroll->ensureWidgetVisible(widget, 0, 8);
    });
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QLabel* warningLine(const QString& identifier, const QString& text, QWidget* parent) {
    QLabel* line = plainLabel(identifier, text, parent);
    line->setFont(strongFont(line->font()));
    QPalette palette = line->palette();
    // A label draws its text in the WindowText role, so changing that one colour leaves the rest
    // of the palette alone.
    palette.setColor(QPalette::WindowText, Theme::fromSeed(QColor::fromRgba(SEED_COLOR)).error);
    line->setPalette(palette);
    return line;
}

QLabel* addressLine(const QString& identifier, const QString& text, QWidget* parent) {
    QLabel* line = plainLabel(identifier, text, parent);
    line->setFont(monospace());
    makeSelectable(line);
    return line;
}
namespace {

// The frame's tint and border, the caption's and the warnings' colours: the
// website's words never look like the signer's.
constexpr QRgb FRAME_TINT = 0xf3f0e6;
// These values have no alpha byte. The QColor(QRgb) constructor ignores alpha and makes them
// opaque; QColor::fromRgba would make them fully transparent.
constexpr QRgb FRAME_BORDER = 0x8a8370;
constexpr qreal FRAME_RADIUS = 6;
constexpr QRgb FRAME_TEXT = 0x2b2a25;
constexpr QRgb CAPTION_COLOUR = 0x5e5a4c;

QLabel* captionLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setItalic(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(CAPTION_COLOUR));
    label->setPalette(palette);
    return label;
}

}  // namespace

// Begins hidden, since there are no warnings until setText finds some.
LookAlikeWarnings::LookAlikeWarnings(QString identifierBase, QWidget* parent)
    : QWidget(parent), m_base(std::move(identifierBase)) {
    m_lines = new QVBoxLayout(this);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(2);
    setVisible(false);
}

void LookAlikeWarnings::setText(QStringView text) {
    // The lines are rebuilt on each call. takeAt hands over the item, and an item does not own its
    // widget, so both are deleted here.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_warnings.clear();
    for (const QString& word : mixedScriptWords(text)) m_warnings.append(mixedScriptWarning(word));
    for (qsizetype i = 0; i < m_warnings.size(); ++i) {
        // Numbering restarts at 0 on each call, so a base of "reason-warning-" gives
        // "reason-warning-0", then "reason-warning-1".
        QLabel* line = warningLine(m_base + QString::number(i), m_warnings[i], this);
        m_lines->addWidget(line);
    }
    setVisible(!m_warnings.isEmpty());
}

WebsiteTextFrame::WebsiteTextFrame(const QString& identifier, const QString& caption, int maxLines, QWidget* parent)
    : QFrame(parent), m_maxLines(maxLines) {
    setObjectName(identifier + QStringLiteral("-frame"));
    // Ignoring the width hint keeps long website text from widening the form; the frame takes the
    // width it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(2);

    m_caption = captionLabel(caption, this);
    m_caption->setObjectName(identifier + QStringLiteral("-caption"));
    m_caption->setAccessibleName(caption);
    layout->addWidget(m_caption);

    m_view = new QTextEdit(this);
    m_view->setObjectName(identifier);
    m_view->setAccessibleName(caption);
    m_view->setReadOnly(true);
    m_view->setAcceptRichText(false);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setFocusPolicy(Qt::StrongFocus);
    m_view->setTabChangesFocus(true);
    m_view->setFrameShape(QFrame::NoFrame);
    // The view shows the frame's tint through it.
    QPalette viewPalette = m_view->palette();
    viewPalette.setColor(QPalette::Base, Qt::transparent);
    viewPalette.setColor(QPalette::Text, QColor(FRAME_TEXT));
    m_view->setPalette(viewPalette);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setLineWrapMode(QTextEdit::WidgetWidth);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_view->document()->setDocumentMargin(2);
    // The filter watches the viewport and not the frame, because the text wraps at the viewport's
    // width, which also shrinks when the vertical scroll bar appears.
    m_view->viewport()->installEventFilter(this);
    layout->addWidget(m_view);

    m_warnings = new LookAlikeWarnings(identifier + QStringLiteral("-warning-"), this);
    layout->addWidget(m_warnings);
    fit();
}

void WebsiteTextFrame::setWebsiteText(QStringView text) {
    // Plain text only: a website's markup is never rendered.
    m_view->setPlainText(frameText(text));
    // The warnings are computed from the text as received, not from what frameText made of it for
    // display.
    m_warnings->setText(text);
    m_view->verticalScrollBar()->setValue(0);
    fit();
}

void WebsiteTextFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(FRAME_TINT));
    painter.setPen(QPen(QColor(FRAME_BORDER), 1, Qt::DashLine));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), FRAME_RADIUS, FRAME_RADIUS);
}

QString WebsiteTextFrame::shownText() const {
    return m_view->toPlainText();
}

int WebsiteTextFrame::capHeight() const {
    const QFontMetrics metrics(m_view->font());
    const double margin = m_view->document()->documentMargin();
    // Whole lines only: no part of the next one peeks in under the cap.
    return metrics.lineSpacing() * m_maxLines + static_cast<int>(std::ceil(2 * margin));
}

bool WebsiteTextFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) fit();
    // The event is only observed; passing it on lets the view handle its own resize.
    return QFrame::eventFilter(watched, event);
}

// The view as tall as its text at the present width, up to the cap.
void WebsiteTextFrame::fit() {
    QTextDocument* document = m_view->document();
    // The floor of 40 keeps a viewport that has no real width yet from wrapping the text into a
    // very tall column.
    const int width = std::max(m_view->viewport()->width(), 40);
    document->setTextWidth(width);
    const int needed = static_cast<int>(std::ceil(document->size().height())) + 2;
    // Against a cap of 68, a document 52.3 high needs 53 + 2 = 55 and gets it; one 84 high needs
    // 86, gets 68 and scrolls.
    const int height = std::min(needed, capHeight());
    // Changing the height resizes the viewport, which calls fit() again through the event filter;
    // skipping an unchanged height lets that settle.
    if (m_view->height() != height) m_view->setFixedHeight(height);
}

}  // namespace vok::screens
