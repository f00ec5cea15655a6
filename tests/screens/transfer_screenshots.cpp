// The guided transfer's screenshot run: starts the real window through the
// host's main function under Xvfb, restores the vectors' buyer identity, opens
// a payout request file through the real (non-native) open dialog, reviews
// it, approves it and saves the approval through the real save dialog, and
// saves the panel as PNG at each step for a person to look at.
//   vok_transfer_screenshots <folder>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <cstdio>

#include "screens/expandable_section.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/screenshot_run.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Answers the file dialog that the panel opened with the path.
bool answerDialog(const QString& path) {
    QFileDialog* dialog = test::shownFileDialog();
    if (dialog == nullptr) return false;
    QTest::qWait(300);
    // As the user types the path and presses Return.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return false;
    name->setText(path);
    const QPointer<QFileDialog> guard(dialog);  // deleted once it has answered
    QTest::keyClick(name, Qt::Key_Return);
    return test::waitFor([&] { return guard.isNull() || !guard->isVisible(); });
}

template <typename T = QWidget>
T* control(host::MainWindow& window, const char* name) {
    return window.findChild<T*>(QStringLiteral("production-transfer-") + QLatin1String(name));
}

void drive(host::MainWindow& window, const QString& folder, const QString& files, test::Checks& checks,
           std::int64_t* now) {
    const test::VectorFile file = test::loadVectorFile("transfer.json");
    const core::Json& payout = test::caseNamed(file, "spend-release");
    screens::ProductionReviewHome* home = test::openedHome(window, checks);
    if (home == nullptr) return;
    auto* panel = window.findChild<screens::ProductionTransferPanel*>(QStringLiteral("guided-transfer-panel"));
    if (!checks.expect(panel != nullptr, "the transfer panel is shown")) return;
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));

    test::fillRestoreForm(window, file.config, test::text(payout, "signerKey"));
    test::submitRestore(window, home, checks);

    // The request file, opened through the real dialog.
    const QString request = files + QStringLiteral("/order-request.json");
    {
        QFile out(request);
        checks.expect(out.open(QIODevice::WriteOnly), "request file written");
        out.write(QByteArray::fromStdString(test::utf8Text(payout, "envelope")));
    }
    *now = payout.at("nowMs").asInteger();
    control<QPushButton>(window, "open")->click();
    checks.expect(answerDialog(request), "the open dialog is answered");
    checks.expect(test::waitFor([&] { return panel->requestText().has_value(); }), "the request is loaded");
    checks.expect(control<QPushButton>(window, "review")->isEnabled(), "the review button is enabled");
    scroll->ensureWidgetVisible(panel, 0, 0);
    QTest::qWait(200);
    checks.expect(test::savePicture(panel, folder, QStringLiteral("transfer-loaded")), "loaded request saved");
    checks.expect(test::savePicture(&window, folder, QStringLiteral("transfer-loaded-window")), "window saved");

    control<QPushButton>(window, "review")->click();
    checks.expect(panel->transfer().has_value(), "the payout is reviewed");
    checks.expect(control<QLabel>(window, "code")->text() == "Transfer code: " + test::qtext(payout, "code"),
                  "the code is shown");
    control<screens::ExpandableSection>(window, "details")->setExpanded(true);
    QTest::qWait(200);
    checks.expect(test::savePicture(panel, folder, QStringLiteral("transfer-reviewed-payout")), "review saved");
    control<screens::ExpandableSection>(window, "details")->setExpanded(false);

    control<QCheckBox>(window, "code-confirm")->click();
    control<QCheckBox>(window, "action-confirm")->click();
    control<QPushButton>(window, "approve")->click();
    checks.expect(panel->approvalText().has_value(), "the approval is created");
    QTest::qWait(200);
    checks.expect(test::savePicture(panel, folder, QStringLiteral("transfer-approval-ready")), "approval saved");
    scroll->ensureWidgetVisible(control(window, "save"));
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("transfer-approval-ready-window")),
                  "approval window saved");

    // The approval file, through the real save dialog.
    const QString saved = files + QStringLiteral("/vok-buyer-public-approval.json");
    control<QPushButton>(window, "save")->click();
    checks.expect(answerDialog(saved), "the save dialog is answered");
    checks.expect(test::waitFor([&] { return panel->status() == QLatin1String(screens::TRANSFER_SAVED_TEXT); }),
                  "the approval is saved");
    QFile in(saved);
    checks.expect(in.open(QIODevice::ReadOnly) && in.readAll() == panel->approvalText()->toUtf8(),
                  "the saved file holds the approval");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    return test::runDriven(argv, [&folder](host::MainWindow& window, const QString& files, test::Checks& checks,
                                           std::int64_t* now) { drive(window, folder, files, checks, now); });
}
