// The screens' one widget kit: plain-text labels (outside text never renders
// as HTML), headings, status lines and warning lines, the primary and
// secondary buttons, form rows, read-only views of long public texts, the
// divider line, and the website-text frame that holds every text the website
// wrote.
// Every screen and panel builds its controls from these, so that they look
// and announce alike.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

class QAbstractButton;
class QBoxLayout;
class QFrame;
class QLabel;
class QScrollArea;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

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
// Scrolls the view the widget is shown in (its nearest scroll area) so that
// the whole widget is in sight, once the layouts have placed a widget just
// shown or changed. Nothing when it is in no scroll area, or gone by then.
void revealInView(QWidget* widget);
// The nearest scroll area the widget is shown in, or null.
[[nodiscard]] QScrollArea* enclosingScrollArea(const QWidget* widget);

// A warning line in the signer's voice: plain, semi-bold, in the theme's
// error colour.
[[nodiscard]] QLabel* warningLine(const QString& identifier, const QString& text, QWidget* parent);
// An address line: monospace, selectable, reached by Tab.
[[nodiscard]] QLabel* addressLine(const QString& identifier, const QString& text, QWidget* parent);

// The website-text frame: every text the website wrote (a title, terms, a
// description, a decision's reason) is shown only in one of these, apart
// from the signer's own lines. A tinted, bordered box captioned as the
// website's, holding the text as frameText shows it (invisible, direction and
// format characters as visible marks, blank runs collapsed, mark stacks
// escaped) in a read-only view that wraps anywhere and is capped at a few
// lines with its own scroll bar, so no website text can push the signer's
// lines out of view or widen the body; below it, a warning line for each word
// that mixes scripts.
//
// Identifiers, for a frame made with identifier <id>:
//   <id>-frame      the box
//   <id>-caption    the caption ("Terms from the website")
//   <id>            the view (selectable; its accessible name is the caption)
//   <id>-warning-n  the look-alike warnings, n = 0, 1, …

// The signer's warning lines for the words of a text that mix scripts, one
// label per word, identifiers <base>0, <base>1, …; hidden when there is none.
class LookAlikeWarnings : public QWidget {
    Q_OBJECT

public:
    LookAlikeWarnings(QString identifierBase, QWidget* parent);
    void setText(QStringView text);
    [[nodiscard]] const QStringList& warnings() const noexcept { return m_warnings; }

private:
    QString m_base;
    QVBoxLayout* m_lines = nullptr;
    QStringList m_warnings;
};

class WebsiteTextFrame : public QFrame {
    Q_OBJECT

public:
    // maxLines: how many lines of text the view shows before it scrolls.
    WebsiteTextFrame(const QString& identifier, const QString& caption, int maxLines, QWidget* parent);

    // Shows the text as received (it is escaped for display here).
    void setWebsiteText(QStringView text);

    [[nodiscard]] QTextEdit* view() const noexcept { return m_view; }
    [[nodiscard]] QLabel* caption() const noexcept { return m_caption; }
    // The text as the view shows it.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] const QStringList& warnings() const noexcept { return m_warnings->warnings(); }
    // The tallest the view may be, in pixels.
    [[nodiscard]] int capHeight() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The tint and the dashed border, drawn here rather than by a style sheet.
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();

    int m_maxLines;
    QLabel* m_caption = nullptr;
    QTextEdit* m_view = nullptr;
    LookAlikeWarnings* m_warnings = nullptr;
};

}  // namespace vok::screens
