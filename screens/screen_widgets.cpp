#include "screens/screen_widgets.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "screens/theme.h"

namespace vok::screens {

namespace {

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
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

void makeSelectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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

void FormRow::add(QWidget* field) const {
    caption->setBuddy(field);
    box->layout()->addWidget(field);
}

FormRow formRow(const QString& caption, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    QLabel* label = plainLabel(caption, box);
    layout->addWidget(label);
    return FormRow{box, label};
}

QFont monospace() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

int linesHeight(int lines) {
    return QFontMetrics(monospace()).lineSpacing() * lines + 14;
}

QPlainTextEdit* textView(const QString& identifier, int lines, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(identifier);
    view->setReadOnly(true);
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
