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
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QStringView>

class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace vok::screens {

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

private:
    void fit();

    int m_maxLines;
    QLabel* m_caption = nullptr;
    QTextEdit* m_view = nullptr;
    LookAlikeWarnings* m_warnings = nullptr;
};

}  // namespace vok::screens
