// The screens' one widget kit: plain-text labels (outside text never renders
// as HTML), headings and status lines, the primary and secondary buttons,
// form rows, read-only views of long public texts and the divider line.
// Every screen and panel builds its controls from these, so that they look
// and announce alike.
#pragma once

#include <QFont>
#include <QString>

class QAbstractButton;
class QBoxLayout;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vok::screens {

// A word-wrapped label that shows its text as plain text.
[[nodiscard]] QLabel* plainLabel(const QString& text, QWidget* parent);
// The same with an identifier; it also announces its text as its
// accessible name, and setLabel keeps the two together.
[[nodiscard]] QLabel* plainLabel(const QString& identifier, const QString& text, QWidget* parent);
void setLabel(QLabel* label, const QString& text);

// Semi-bold at the font's own size: status lines and notices.
[[nodiscard]] QFont strongFont(QFont font);
// Gives the label the heading face (1.15 times its size, semi-bold) and
// returns it.
QLabel* heading(QLabel* label);
// Selectable text that Tab reaches.
void makeSelectable(QLabel* label);

// A status line: empty, selectable, semi-bold; showStatus shows it only
// while it holds a text.
[[nodiscard]] QLabel* statusLine(const QString& identifier, QWidget* parent);
void showStatus(QLabel* line, const QString& status);

// A button announcing its label, as wide as its label. Given a layout, it is
// added there at the start of its row.
QPushButton* primaryButton(const QString& identifier, const QString& text, QWidget* parent, QBoxLayout* into = nullptr);
QPushButton* secondaryButton(const QString& identifier, const QString& text, QWidget* parent,
                             QBoxLayout* into = nullptr);
// A new label, announced as well.
void setButtonText(QAbstractButton* button, const QString& text);

// A caption close above its field, in one box that carries both (a row the
// home screen moves between sections takes its caption along).
struct FormRow {
    QWidget* box;
    QLabel* caption;
    // Puts the field, made with the box as its parent, under the caption,
    // which names it.
    void add(QWidget* field) const;
};
[[nodiscard]] FormRow formRow(const QString& caption, QWidget* parent);

[[nodiscard]] QFont monospace();
// The height of a text area of `lines` monospace lines.
[[nodiscard]] int linesHeight(int lines);
// A read-only, selectable view of a long text that Tab reaches, `lines` lines
// high: stays responsive with the indented review of a deeply nested request
// (many megabytes).
[[nodiscard]] QPlainTextEdit* textView(const QString& identifier, int lines, QWidget* parent);
// The view's text as set: Qt keeps every line break as U+2029, given back as
// "\n".
[[nodiscard]] QString viewText(const QPlainTextEdit* view);
[[nodiscard]] QFrame* divider(QWidget* parent);

}  // namespace vok::screens
