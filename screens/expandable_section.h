// An expandable section: a header button with an arrow over a content area.
// Collapsing hides the contents but keeps them; the identifier is the
// section's objectName.
#pragma once

#include <QString>
#include <QWidget>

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

private:
    QToolButton* m_header;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

}  // namespace vok::screens
