// An expandable section that makes its contents when first expanded: made
// once, kept while collapsed, and reached by Tab in the same order as
// contents made with the section.
#include "screens/expandable_section.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "screens/screen_rig.h"

using namespace vok;

namespace {

// Hands the same button back so that the call can sit inside addWidget. The focus policy is set
// outright because tabWalk lists only widgets that take Tab focus.
QPushButton* named(QPushButton* b, const char* name) {
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// Two fields and a button inside the section, the inner field nested one
// container deeper.
void fill(screens::ExpandableSection& section) {
    // Widgets join the window's focus chain in the order they are added to it, so the order of
    // these steps is the Tab order the tests expect.
    auto* first = new QLineEdit(section.content());
    first->setObjectName(QStringLiteral("inside-first"));
    section.contentLayout()->addWidget(first);
    // The box has no name and takes no focus, so the walk passes over it and lists only the field
    // within.
    auto* box = new QWidget(section.content());
    auto* boxLayout = new QVBoxLayout(box);
    auto* nested = new QLineEdit(box);
    nested->setObjectName(QStringLiteral("inside-nested"));
    boxLayout->addWidget(nested);
    section.contentLayout()->addWidget(box);
    section.contentLayout()->addWidget(named(new QPushButton(QStringLiteral("Go"), section.content()), "inside-go"));
}

// A window: a button, the section, a button after it.
struct Page {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Not owned here: the window deletes it as its child.
    screens::ExpandableSection* section = nullptr;

    explicit Page(bool lazy) {
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(named(new QPushButton(QStringLiteral("Before")), "before"));
        section = new screens::ExpandableSection(QStringLiteral("test-section"), QStringLiteral("Section"), false);
        section->header()->setObjectName(QStringLiteral("header"));
        layout->addWidget(section);
        // Filled before the After button exists, so these contents come ahead of it in the focus
        // chain without further work.
        if (!lazy) fill(*section);
        layout->addWidget(named(new QPushButton(QStringLiteral("After")), "after"));
        // The After button is in the chain by now, and widgets made later join at the end by Qt's
        // default. The section has to place them behind its header instead.
        if (lazy) section->makeContentsWhenExpanded([s = section] { fill(*s); });
    }
    // The names met by Tab from "before" until it comes back.
    [[nodiscard]] std::string tabWalk() const {
        auto* start = window->findChild<QWidget*>(QStringLiteral("before"));
        std::string walk = "before";
        // The chain is a ring, so the walk ends on coming back to the start. Visibility is not
        // looked at: contents that exist are listed even while collapsed.
        for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus && !w->objectName().isEmpty())
                walk += " " + w->objectName().toStdString();
        return walk;
    }
};

}  // namespace

TEST(ExpandableSection, ContentsWaitForTheFirstExpansionAndAreMadeOnce) {
    (void)test::guiApp();
    screens::ExpandableSection section(QStringLiteral("test-section"), QStringLiteral("Section"), false);
    int made = 0;
    section.makeContentsWhenExpanded([&] {
        ++made;
        fill(section);
    });
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(section.contentsPending());
    EXPECT_EQ(section.findChild<QLineEdit*>(QStringLiteral("inside-first")), nullptr);

    section.header()->click();  // as the user does
    ASSERT_EQ(made, 1);
    auto* field = section.findChild<QLineEdit*>(QStringLiteral("inside-first"));
    ASSERT_NE(field, nullptr);
    // Typed text would be gone if the contents were made anew, so it backs up the pointer
    // comparison below.
    field->setText(QStringLiteral("kept"));
    section.setExpanded(false);
    section.setExpanded(true);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(section.findChild<QLineEdit*>(QStringLiteral("inside-first")), field);
    EXPECT_EQ(field->text(), "kept");
    EXPECT_FALSE(section.contentsPending());
}

TEST(ExpandableSection, AnExpandedSectionMakesItsContentsAtOnce) {
    (void)test::guiApp();
    screens::ExpandableSection section(QStringLiteral("test-section"), QStringLiteral("Section"), true);
    // No expansion follows this call, so the contents have to be made within it.
    section.makeContentsWhenExpanded([&] { fill(section); });
    EXPECT_NE(section.findChild<QLineEdit*>(QStringLiteral("inside-first")), nullptr);
}

TEST(ExpandableSection, TabReachesLateContentsRightAfterTheHeader) {
    (void)test::guiApp();
    const Page eager(false);
    eager.section->setExpanded(true);
    const Page lazy(true);
    lazy.section->setExpanded(true);
    const std::string expected = "before header inside-first inside-nested inside-go after";
    // The eager page is the reference for the order that the late contents are then held to.
    EXPECT_EQ(eager.tabWalk(), expected);
    EXPECT_EQ(lazy.tabWalk(), expected);
}
