/*
 * Builds a header button over a content widget and lets the button's checked state decide the
 * arrow, the visibility and when waiting contents are made. A click and setExpanded() both end in
 * the button's toggled signal, whose handler runs a waiting callback before it shows the content.
 * The callback is used up by that run, and the widgets it made are then moved in the tab order to
 * follow the header.
 */
#include "screens/expandable_section.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "screens/screen_widgets.h"
#include "screens/theme.h"

namespace vok::screens {

ExpandableSection::ExpandableSection(const QString& identifier, const QString& title, bool expanded,
                                     const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_header(new QToolButton(this)), m_content(new QWidget(this)) {
    setObjectName(identifier);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_header->setText(title);
    m_header->setCheckable(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFocusPolicy(Qt::StrongFocus);
    setLook(m_header, SECTION_LOOK);
    QFont headerFont = m_header->font();
    headerFont.setWeight(QFont::DemiBold);
    m_header->setFont(headerFont);
    layout->addWidget(m_header);
    if (!subtitle.isEmpty()) layout->addWidget(plainLabel(subtitle, this));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(12, 4, 0, 4);
    m_contentLayout->setSpacing(8);
    layout->addWidget(m_content);
    connect(m_header, &QToolButton::toggled, this, [this](bool on) {
        m_header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        if (on) makePendingContents();
        m_content->setVisible(on);
    });
    m_header->setChecked(expanded);
    // A new button is unchecked, so setChecked(false) emits no toggled signal: without these two
    // lines a section that starts collapsed would show its content and no arrow.
    m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

void ExpandableSection::makeContentsWhenExpanded(std::function<void()> make) {
    m_make = std::move(make);
    if (isExpanded()) makePendingContents();
}

void ExpandableSection::makePendingContents() {
    if (!m_make) return;
    // Emptied before the call, so that a toggle from inside make() cannot run it again. A
    // moved-from function is not certain to be empty, hence the explicit null.
    const std::function<void()> make = std::move(m_make);
    m_make = nullptr;
    make();
    // New widgets join the end of the window's focus chain: move the
    // contents' focusable widgets, in their own order, to follow the header.
    QWidget* top = window();
    // Collected first, because setTabOrder() relinks the very chain this loop walks. The chain is
    // a ring: coming back to the window ends it.
    std::vector<QWidget*> inside;
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain())
        if (m_content->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) inside.push_back(w);
    // With new fields A and B this links header to A, then A to B.
    QWidget* previous = m_header;
    for (QWidget* w : inside) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

bool ExpandableSection::isExpanded() const {
    return m_header->isChecked();
}

void ExpandableSection::setExpanded(bool expanded) {
    m_header->setChecked(expanded);
}

}  // namespace vok::screens
