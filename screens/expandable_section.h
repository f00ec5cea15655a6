// An expandable section: a header button with an arrow over a content area.
// Collapsing hides the contents but keeps them; the identifier is the
// section's objectName. A collapsed section can make its contents when it is
// first expanded, so a first frame pays only for what it shows.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;
class QVBoxLayout;
class QLabel;

namespace vok::screens {

class ExpandableSection : public QWidget {
public:
    ExpandableSection(const QString& identifier, const QString& title, bool expanded,
                      const QString& subtitle = QString(), QWidget* parent = nullptr);
    [[nodiscard]] bool isExpanded() const;
    void setExpanded(bool expanded);
    [[nodiscard]] QToolButton* header() const noexcept { return m_header; }
    [[nodiscard]] QVBoxLayout* contentLayout() const noexcept { return m_contentLayout; }
    [[nodiscard]] QWidget* content() const noexcept { return m_content; }

    // Makes the contents (into contentLayout() and content()) when the section
    // is first expanded, by the user or by setExpanded; at once if it already
    // is. Once made, they are kept, and Tab reaches them right after the
    // header, as if they had been made with the section.
    void makeContentsWhenExpanded(std::function<void()> make);
    // Whether contents are still waiting for the first expansion.
    [[nodiscard]] bool contentsPending() const noexcept { return static_cast<bool>(m_make); }

private:
    void makePendingContents();

    std::function<void()> m_make;
    QToolButton* m_header;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

}  // namespace vok::screens
