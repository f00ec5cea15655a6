// The window's style, drawn as a user sees it: each control's fill, border
// and focus border in the theme's colours, a secret field's dots, and
// taking the keyboard focus never shrinking what a control shows (a control
// keeps the size it was laid out at when unfocused, so a focus border wider
// than the room kept for it eats into the text: a focused "Save approval
// file instead" once lost its first letter).
#include "screens/theme.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>

#include "screens/expandable_section.h"
#include "screens/screen_rig.h"
#include "screens/text_fields.h"

using namespace vok;

namespace {

const screens::Theme& theme() {
    static const screens::Theme t = screens::Theme::standard();
    return t;
}

QRect contentsRect(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
        return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    }
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->viewport()->geometry();
    return w->contentsRect();
}

// Where the control draws its text, as "x,y width x height".
std::string contentsOf(QWidget* w) {
    const QRect r = contentsRect(w);
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

QPushButton* lookButton(const char* text, bool primary) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    screens::setLook(b, primary);
    return b;
}

// A window in the theme's palette and style, holding a button that takes the
// focus away and the control under test.
struct Stage {
    bool app = (test::guiApp(), true);
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPushButton* other = new QPushButton(QStringLiteral("elsewhere"));
    QWidget* control = nullptr;

    explicit Stage(QWidget* made) : control(made) {
        screens::useThemeStyle(theme());
        window->setPalette(theme().palette());
        window->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(window.get());
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(other);
        layout->addWidget(control);
        layout->addStretch();
        window->show();
        window->activateWindow();
    }
    [[nodiscard]] bool focus(QWidget* w) const {
        w->setFocus();
        return test::waitFor([w] { return w->hasFocus(); });
    }
    // The colour shown at a point of the control.
    [[nodiscard]] QColor at(QPoint point) const {
        const QImage shot = window->grab().toImage();
        return shot.pixelColor(control->mapTo(window.get(), point));
    }
};

std::string named(const QColor& c) {
    return c.name(QColor::HexRgb).toStdString();
}

// Colours within a few steps of each other (edges are antialiased).
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
           std::abs(a.blue() - b.blue()) <= 6;
}

}  // namespace

TEST(Theme, EachControlIsDrawnInTheThemesColours) {
    (void)test::guiApp();
    enum class State { Resting, Focused, Disabled };
    // Points of a control: the middle of its top edge's second row (inside a
    // focus border, on the fill or the resting outline otherwise) and a point
    // inside its left edge.
    const auto topEdge = [](QWidget* w) { return QPoint(w->width() / 2, 1); };
    const auto firstRow = [](QWidget* w) { return QPoint(w->width() / 2, 0); };
    const auto inside = [](QWidget* w) { return QPoint(3, w->height() / 2); };
    const QColor white(Qt::white);
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        State state;
        std::function<QPoint(QWidget*)> where;
        QColor expected;
    };
    const Case cases[] = {
        {"primary button fill", [] { return lookButton("Review contract", true); }, State::Resting, inside,
         theme().primary},
        {"secondary button fill", [] { return lookButton("Copy public result", false); }, State::Resting, inside,
         theme().surfaceContainerHighest},
        {"secondary button focus border", [] { return lookButton("Copy public result", false); }, State::Focused,
         topEdge, theme().primary},
        {"disabled primary button", [] { return lookButton("Review contract", true); }, State::Disabled, inside,
         theme().surfaceContainerHighest},
        {"line edit outline", [] { return new QLineEdit; }, State::Resting, firstRow, theme().outline},
        {"line edit inside", [] { return new QLineEdit; }, State::Resting, inside, white},
        {"line edit focus border", [] { return new QLineEdit; }, State::Focused, topEdge, theme().primary},
        {"disabled line edit", [] { return new QLineEdit; }, State::Disabled, inside, theme().surfaceContainerHighest},
        {"text edit outline", [] { return new QPlainTextEdit; }, State::Resting, firstRow, theme().outline},
        {"text edit focus border", [] { return new QPlainTextEdit; }, State::Focused, topEdge, theme().primary},
        {"disabled text edit", [] { return new QPlainTextEdit; }, State::Disabled, inside,
         theme().surfaceContainerHighest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(c.make());
        ASSERT_TRUE(QTest::qWaitForWindowActive(stage.window.get()));
        ASSERT_TRUE(stage.focus(c.state == State::Focused ? stage.control : stage.other));
        if (c.state == State::Disabled) stage.control->setEnabled(false);
        const QColor shown = stage.at(c.where(stage.control));
        EXPECT_TRUE(near(shown, c.expected)) << named(shown) << " instead of " << named(c.expected);
    }
}

TEST(Theme, TakingTheFocusNeverShrinksAControlsContents) {
    (void)test::guiApp();
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"primary button", [] { return lookButton("Return approval to website", true); }},
        {"secondary button", [] { return lookButton("Save approval file instead", false); }},
        {"line edit", [] { return new QLineEdit(QStringLiteral("bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy")); }},
        {"text edit", [] { return new QPlainTextEdit(QStringLiteral("{\"schema\":\"vok-signer-transfer-v1\"}")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(c.make());
        ASSERT_TRUE(QTest::qWaitForWindowActive(stage.window.get()));
        ASSERT_TRUE(stage.focus(stage.other));
        const std::string resting = contentsOf(stage.control);
        ASSERT_TRUE(stage.focus(stage.control));
        EXPECT_EQ(contentsOf(stage.control), resting);
    }
}

TEST(Theme, ASecretFieldShowsADotForEveryCharacter) {
    (void)test::guiApp();
    auto* field = new QLineEdit;
    field->setMaxLength(64);
    screens::makeSecret(field);
    Stage stage(field);
    ASSERT_TRUE(QTest::qWaitForWindowActive(stage.window.get()));
    ASSERT_TRUE(stage.focus(field));
    QTest::keyClicks(field, QStringLiteral("abc d"));
    EXPECT_EQ(field->displayText(), QString(5, QChar(screens::SECRET_MASK)));
}

TEST(Theme, ASectionHeaderIsFlatWithAFocusFrame) {
    (void)test::guiApp();
    auto* section = new screens::ExpandableSection(QStringLiteral("test-section"), QStringLiteral("My public identity"),
                                                   /*expanded=*/true);
    Stage stage(section);
    ASSERT_TRUE(QTest::qWaitForWindowActive(stage.window.get()));
    QToolButton* header = section->header();
    const QPoint edge = header->mapTo(section, QPoint(header->width() / 2, 0));
    const QPoint middle = header->mapTo(section, QPoint(header->width() - 4, header->height() / 2));
    ASSERT_TRUE(stage.focus(stage.other));
    // Expanded (checked) yet flat: the window shows through.
    EXPECT_TRUE(near(stage.at(middle), theme().surface)) << named(stage.at(middle));
    ASSERT_TRUE(stage.focus(header));
    EXPECT_TRUE(near(stage.at(edge), theme().primary)) << named(stage.at(edge));
}
