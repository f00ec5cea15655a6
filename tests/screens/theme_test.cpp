// The window's style sheet: taking the keyboard focus must not shrink what a
// control shows. A control keeps the size it was laid out at when unfocused,
// so a focus border wider than the resting one eats into the text (a focused
// "Save approval file instead" lost its first letter).
#include "screens/theme.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <functional>
#include <memory>
#include <string>

#include "screens/screen_rig.h"

using namespace vok;

namespace {

QRect rectOf(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    }
    auto* e = qobject_cast<QLineEdit*>(w);
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = 1;
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
}

// Where the control draws its text, as "x,y width x height".
std::string contentsOf(QWidget* w) {
    const QRect r = rectOf(w);
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

}  // namespace

TEST(Theme, TakingTheFocusNeverShrinksAControlsContents) {
    (void)test::guiApp();
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"primary button",
         [] {
             auto* b = new QPushButton(QStringLiteral("Return approval to website"));
             screens::setLook(b, true);
             return b;
         }},
        {"secondary button",
         [] {
             auto* b = new QPushButton(QStringLiteral("Save approval file instead"));
             screens::setLook(b, false);
             return b;
         }},
        {"line edit", [] { return new QLineEdit(QStringLiteral("bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy")); }},
    };
    const screens::Theme theme = screens::Theme::fromSeed(QColor::fromRgba(screens::SEED_COLOR));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<QWidget>();
        window->setStyleSheet(theme.styleSheet());
        auto* layout = new QHBoxLayout(window.get());
        auto* other = new QPushButton(QStringLiteral("elsewhere"));
        QWidget* control = c.make();
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(other);
        layout->addWidget(control);
        layout->addStretch();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return other->hasFocus(); }));
        const std::string resting = contentsOf(control);
        control->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return control->hasFocus(); }));
        EXPECT_EQ(contentsOf(control), resting);
    }
}
