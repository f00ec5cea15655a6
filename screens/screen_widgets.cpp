/*
 * Builds Qt widgets with the screens' common settings. Each belongs to the parent passed in, which
 * deletes it, so callers can keep a plain pointer.
 */
#include "screens/screen_widgets.h"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace vok::screens {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QFont monospace() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

QPlainTextEdit* textView(const QString& identifier, int lines, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(identifier);
    view->setReadOnly(true);
    // setReadOnly() sets interaction flags of its own, so these have to come after it.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setTabChangesFocus(true);
    view->setFont(monospace());
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetrics metrics(view->font());
    view->setFixedHeight(metrics.lineSpacing() * lines + 14);
    return view;
}

QString viewText(const QPlainTextEdit* view) {
    // toPlainText() would turn non-breaking spaces into ordinary ones, and a caller that compares
    // the result with the string it set would see a difference.
    QString text = view->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

}  // namespace vok::screens
