// The website-text frame on its own: what it shows of a text, how tall it
// may grow, that it never asks for more width than it is given, and its
// look-alike warnings.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "screens/screen_rig.h"
#include "screens/screen_widgets.h"

using namespace vok;
using screens::WebsiteTextFrame;

namespace {

// Puts one frame into a shown window of fixed starting size. The window owns the frame through
// Qt's parent link, so the raw pointer is valid as long as the window. guiApp() comes first
// because no QWidget may exist before the application.
struct FrameRig {
    FrameRig() {
        (void)test::guiApp();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        frame =
            new WebsiteTextFrame(QStringLiteral("terms"), QStringLiteral("Terms from the website"), 4, window.get());
        layout->addWidget(frame);
        // The stretch takes the spare height, so the frame isn't pulled up to the window's 800
        // pixels.
        layout->addStretch(1);
        window->resize(600, 800);
        window->show();
    }
    void show(const QString& text) {
        frame->setWebsiteText(text);
        // Runs the pending layout work, so the heights and positions the tests read belong to the
        // new text.
        QApplication::processEvents();
    }
    std::unique_ptr<QWidget> window;
    WebsiteTextFrame* frame = nullptr;
};

TEST(WebsiteTextFrame, ShortTextTakesItsOwnHeightAndLongTextStopsAtTheCap) {
    FrameRig rig;
    rig.show(QStringLiteral("Delivery within 14 days."));
    const int oneLine = rig.frame->view()->height();
    EXPECT_LT(oneLine, rig.frame->capHeight());
    QString lines;
    for (int i = 0; i < 400; ++i) lines += QStringLiteral("line %1\n").arg(i);
    rig.show(lines);
    EXPECT_EQ(rig.frame->view()->height(), rig.frame->capHeight());
    EXPECT_TRUE(rig.frame->view()->verticalScrollBar()->isVisible());
    EXPECT_EQ(rig.frame->view()->verticalScrollBar()->value(), 0);
}

TEST(WebsiteTextFrame, AnUnbrokenLineWrapsInsteadOfWideningTheWindow) {
    FrameRig rig;
    // 1500 letters without a space give word wrapping no place to break, so the line has to be
    // broken inside the word.
    rig.show(QString(1500, QLatin1Char('W')));
    EXPECT_LE(rig.window->minimumSizeHint().width(), 200);
    EXPECT_LE(rig.frame->geometry().right(), rig.window->width());
    // Wrapped inside the view: no line is wider than it.
    EXPECT_LE(rig.frame->view()->document()->idealWidth(), rig.frame->view()->viewport()->width());
    EXPECT_EQ(rig.frame->view()->height(), rig.frame->capHeight());
}

TEST(WebsiteTextFrame, ShowsMarksAndPlainTextAndWarnsOfMixedScripts) {
    FrameRig rig;
    rig.show(QStringLiteral("<b>bold</b> \u202e03\u202c days, p\u0430ypal"));
    EXPECT_EQ(rig.frame->shownText(), QStringLiteral("<b>bold</b> ⟨U+202E⟩03⟨U+202C⟩ days, p\u0430ypal"));
    // ASSERT and not EXPECT, because warnings()[0] is read below.
    ASSERT_EQ(rig.frame->warnings().size(), 1);
    auto* warning = rig.frame->findChild<QLabel*>(QStringLiteral("terms-warning-0"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), rig.frame->warnings()[0]);
    EXPECT_EQ(rig.frame->view()->accessibleName(), QStringLiteral("Terms from the website"));
    // A new text takes the old warnings away.
    rig.show(QStringLiteral("plain"));
    // findChild finds hidden labels too, so the old one must be gone and not just hidden.
    EXPECT_EQ(rig.frame->findChild<QLabel*>(QStringLiteral("terms-warning-0")), nullptr);
}

}  // namespace
