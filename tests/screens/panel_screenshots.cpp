// The request panels' screenshot run: starts the real window through the
// host's main function under Xvfb, restores the vectors' buyer key, and
// takes each of the funding, payout and withdrawal panels through a review
// and a signature with a vector request, saving each panel as PNG for a
// person to look at.
//   vok_panel_screenshots <folder> <scale factor>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>

#include "screens/expandable_section.h"
#include "screens/panel_fills.h"
#include "screens/request_panel.h"
#include "screens/screen_rig.h"
#include "screens/screenshot_run.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// A panel taken through a review and a signature with one vector case.
struct Shot {
    const test::PanelFill& fill;
    const char* caseName;
};

void drive(host::MainWindow& window, const QString& folder, const QString& suffix, test::Checks& checks,
           std::int64_t* now) {
    screens::ProductionReviewHome* home = test::openedHome(window, checks);
    if (home == nullptr) return;

    const test::VectorFile funding = test::loadVectorFile("funding.json");
    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"))
        ->setExpanded(true);
    test::fillRestoreForm(window, funding.config, test::text(test::caseNamed(funding, "base"), "signerKey"));
    test::submitRestore(window, home, checks);

    const std::vector<Shot> shots{
        {test::FUNDING_FILL, "base"},
        {test::SPEND_FILL, "release-undisputed-buyer"},
        {test::WITHDRAWAL_FILL, "from-refund-payout-p2wpkh"},
    };
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));
    for (const Shot& shot : shots) {
        const test::PanelFill& fill = shot.fill;
        const QString prefix = QString::fromLatin1(fill.prefix) + QLatin1Char('-');
        const test::VectorFile file = test::loadVectorFile(fill.file);
        const core::Json& c = test::caseNamed(file, shot.caseName);
        window.findChild<screens::ExpandableSection*>(QString::fromLatin1(fill.section))->setExpanded(true);
        auto* panel = window.findChild<screens::RequestPanel*>(prefix + QStringLiteral("panel"));
        if (!checks.expect(panel != nullptr, "the panel is placed")) continue;
        for (const test::FieldFill& field : fill.fields)
            test::setFieldText(window.findChild<QWidget*>(prefix + QString::fromLatin1(field.name)),
                               test::qtext(c, field.member));
        if (fill.reviewTime) *now = c.at(fill.reviewTime).asInteger();
        window.findChild<QPushButton*>(prefix + QStringLiteral("review"))->click();
        checks.expect(panel->reviewed(), "the request is reviewed");
        QTest::qWait(150);
        checks.expect(test::savePicture(panel, folder, prefix + QStringLiteral("reviewed") + suffix),
                      "reviewed panel saved");
        window.findChild<QCheckBox*>(prefix + QStringLiteral("confirm"))->click();
        if (fill.signTime) *now = c.at(fill.signTime).asInteger();
        window.findChild<QPushButton*>(prefix + QStringLiteral("sign"))->click();
        checks.expect(panel->result().toStdString() == test::utf8Text(c, fill.output),
                      "the panel's output is the vector's");
        // The body's layout settles first, then the signature is scrolled into view.
        QTest::qWait(150);
        scroll->ensureWidgetVisible(window.findChild<QWidget*>(prefix + QStringLiteral("copy")));
        QTest::qWait(150);
        checks.expect(panel->width() <= scroll->viewport()->width(), "the panel fits the window's width");
        checks.expect(test::savePicture(panel, folder, prefix + QStringLiteral("signed") + suffix),
                      "signed panel saved");
        checks.expect(test::savePicture(&window, folder, prefix + QStringLiteral("signed-window") + suffix),
                      "signed window saved");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return test::runScaled(argc, argv, drive);
}
