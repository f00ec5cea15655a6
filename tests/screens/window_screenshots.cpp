// The screenshot run: starts the real window through the host's main function
// under Xvfb, takes it through the first screen, the ready state and a
// reviewed contract, opening each collapsed section for the first time on the
// way, and saves each as PNG for a person to look at.
//   vok_window_screenshots <folder> <scale factor>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "core/crypto_init.h"
#include "screens/expandable_section.h"
#include "screens/screen_rig.h"
#include "screens/screenshot_run.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

void drive(host::MainWindow& window, const QString& folder, const QString& suffix, test::Checks& checks,
           std::int64_t* now) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = test::caseNamed(file, "base");
    screens::ProductionReviewHome* home = test::openedHome(window, checks);
    if (home == nullptr) return;
    QWidget* body = window.findChild<QWidget*>(QStringLiteral("production-body"));
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("first-screen") + suffix), "first screen saved");

    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"))
        ->setExpanded(true);
    test::fillRestoreForm(window, file.config, test::text(base, "signerKey"));
    QTest::qWait(100);
    checks.expect(test::savePicture(body, folder, QStringLiteral("restore-form") + suffix), "restore form saved");
    test::submitRestore(window, home, checks);
    window.findChild<QPushButton*>(QStringLiteral("production-enrollment"))->click();
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("ready") + suffix), "ready state saved");
    // Each collapsed section opened for the first time by its header, alone.
    for (const char* section : {"production-public-identity", "production-withdraw", "production-advanced"}) {
        auto* opened = window.findChild<screens::ExpandableSection*>(QString::fromLatin1(section));
        opened->header()->click();
        QTest::qWait(100);
        checks.expect(test::savePicture(body, folder, QStringLiteral("opened-") + QLatin1String(section) + suffix),
                      "opened section saved");
        opened->header()->click();
    }

    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-advanced"))->setExpanded(true);
    window.findChild<QPlainTextEdit*>(QStringLiteral("production-request"))->setPlainText(test::qtext(base, "request"));
    window.findChild<QLineEdit*>(QStringLiteral("production-hash"))->setText(test::qtext(base, "contractHash"));
    *now = base.at("nowMs").asInteger();
    window.findChild<QPushButton*>(QStringLiteral("production-review"))->click();
    checks.expect(home->hasReview(), "the contract is reviewed");
    window.findChild<QCheckBox*>(QStringLiteral("production-confirm"))->click();
    *now = base.at("signTimeMs").asInteger();
    window.findChild<QPushButton*>(QStringLiteral("production-sign"))->click();
    checks.expect(home->status() == QLatin1String(screens::APPROVED_TEXT), "the contract is approved");
    for (const char* section : {"production-public-identity", "production-withdraw"})
        window.findChild<screens::ExpandableSection*>(QString::fromLatin1(section))->setExpanded(true);
    QTest::qWait(300);
    // The window kept its own frame, and the body fits its width: nothing is
    // cut off for want of a horizontal scroll bar.
    checks.expect(window.size() == QSize(host::WINDOW_WIDTH, host::WINDOW_HEIGHT), "the window keeps its frame");
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));
    checks.expect(body->minimumSizeHint().width() <= scroll->viewport()->width(), "the body fits the window's width");
    checks.expect(test::savePicture(body, folder, QStringLiteral("reviewed-contract") + suffix),
                  "reviewed contract saved");
    checks.expect(test::savePicture(&window, folder, QStringLiteral("reviewed-contract-window") + suffix),
                  "reviewed window saved");
}

}  // namespace

int main(int argc, char** argv) {
    return test::runScaled(argc, argv, drive);
}
