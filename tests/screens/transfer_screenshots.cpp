// The guided transfer's screenshot run: starts the real window through the
// host's main function under Xvfb, restores the vectors' buyer identity,
// reviews a contract request (with the line that says when it expires), opens
// a payout request file through the real (non-native) open dialog, reviews
// it, approves it and saves the approval through the real save dialog, and
// saves the panel as PNG at each step for a person to look at.
//   vok_transfer_screenshots <folder>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>

#include "screens/expandable_section.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/screenshot_run.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Answers the file dialog that the panel opened with the path, after saving
// its picture as picture (when given) in folder.
bool answerDialog(const QString& path, const QString& folder = QString(), const QString& picture = QString()) {
    // With no dialog on screen there is nothing to type into, so the caller gets false and records
    // a failed check.
    QFileDialog* dialog = test::shownFileDialog();
    if (dialog == nullptr) return false;
    QTest::qWait(300);
    // A picture that can't be saved ends the call before the path is typed, which leaves the
    // dialog open and unanswered.
    if (!picture.isEmpty() && !test::savePicture(dialog, folder, picture)) return false;
    // As the user types the path and presses Return.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return false;
    name->setText(path);
    // The dialog may be destroyed while waitFor handles events, and a raw pointer would then
    // dangle. QPointer turns null instead, and the lambda tests for that before it asks
    // isVisible().
    const QPointer<QFileDialog> guard(dialog);  // deleted once it has answered
    QTest::keyClick(name, Qt::Key_Return);
    return test::waitFor([&] { return guard.isNull() || !guard->isVisible(); });
}

// Puts the common prefix before the name, so control<QPushButton>(window, "open") looks up
// "production-transfer-open". The result is null when no child has both that name and type T, and
// most callers use it without testing.
template <typename T = QWidget>
T* control(host::MainWindow& window, const char* name) {
    return window.findChild<T*>(QStringLiteral("production-transfer-") + QLatin1String(name));
}

// files: the user's download folder, where the request file lies.
void drive(host::MainWindow& window, const QString& folder, const QString& files, test::Checks& checks,
           std::int64_t* now) {
    const test::VectorFile file = test::loadVectorFile("transfer.json");
    const core::Json& payout = test::caseNamed(file, "spend-release");
    screens::ProductionReviewHome* home = test::openedHome(window, checks);
    if (home == nullptr) return;
    auto* panel = window.findChild<screens::ProductionTransferPanel*>(QStringLiteral("guided-transfer-panel"));
    if (!checks.expect(panel != nullptr, "the transfer panel is shown")) return;
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));

    // The signer key comes from the payout case, but the restored identity serves the contract
    // request below as well.
    test::fillRestoreForm(window, file.config, test::text(payout, "signerKey"));
    test::submitRestore(window, home, checks);

    // A contract request first: its review says when it expires.
    {
        const core::Json& contract = test::caseNamed(file, "contract");
        const QString path = files + QStringLiteral("/contract-request.json");
        QFile out(path);
        checks.expect(out.open(QIODevice::WriteOnly), "contract request file written");
        out.write(QByteArray::fromStdString(test::utf8Text(contract, "envelope")));
        // Closing writes out QFile's buffer. The panel reads the file by its path, so the bytes
        // must be on disk before the dialog is answered.
        out.close();
        *now = contract.at("nowMs").asInteger();
        // click() has to return while the dialog is still open, because the next statement is what
        // answers it. A dialog run with exec() would block here.
        control<QPushButton>(window, "open")->click();
        checks.expect(answerDialog(path), "the open dialog is answered for the contract");
        // The text arrives through the event loop after the dialog has closed, so both conditions
        // are polled: the text is there and the panel has finished opening.
        checks.expect(test::waitFor([&] { return panel->requestText().has_value() && !panel->opening(); }),
                      "the contract request is loaded");
        control<QPushButton>(window, "review")->click();
        // Tested without waitFor, so the review has to be complete by the time click() returns.
        checks.expect(panel->transfer().has_value(), "the contract is reviewed");
        auto* expiry = control<QLabel>(window, "expiry");
        // Just the fixed start of the line is compared. The time that follows it is left to the
        // person who looks at the picture.
        checks.expect(expiry != nullptr && expiry->isVisible() &&
                          expiry->text().startsWith(QStringLiteral("This request expires at ")),
                      "the contract review says when it expires");
        scroll->ensureWidgetVisible(expiry);
        QTest::qWait(200);
        // Grabbing the panel draws all of it, including what is scrolled out of sight. The window
        // picture below shows the visible part alone, which is why the expiry line was scrolled
        // into view first.
        checks.expect(test::savePicture(panel, folder, QStringLiteral("transfer-reviewed-contract")),
                      "contract review saved");
        checks.expect(test::savePicture(&window, folder, QStringLiteral("transfer-reviewed-contract-window")),
                      "contract review window saved");
        // Removed so that the download folder no longer lists it when the open dialog is pictured
        // for the payout.
        QFile::remove(path);
    }

    // The request file, opened through the real dialog.
    const QString request = files + QStringLiteral("/order-request.json");
    {
        // There is no close() here: the end of the block destroys the QFile, which flushes and
        // closes it before the open dialog is used.
        QFile out(request);
        checks.expect(out.open(QIODevice::WriteOnly), "request file written");
        out.write(QByteArray::fromStdString(test::utf8Text(payout, "envelope")));
    }
    *now = payout.at("nowMs").asInteger();
    control<QPushButton>(window, "open")->click();
    checks.expect(answerDialog(request, folder, QStringLiteral("transfer-open-dialog")), "the open dialog is answered");
    checks.expect(test::waitFor([&] { return panel->requestText().has_value(); }), "the request is loaded");
    // click() does nothing on a disabled button, so this check tells a button that stayed disabled
    // from a review that failed.
    checks.expect(control<QPushButton>(window, "review")->isEnabled(), "the review button is enabled");
    // The zero margins replace the 50 pixels that ensureWidgetVisible keeps around a widget by
    // default.
    scroll->ensureWidgetVisible(panel, 0, 0);
    QTest::qWait(200);
    checks.expect(test::savePicture(panel, folder, QStringLiteral("transfer-loaded")), "loaded request saved");
    checks.expect(test::savePicture(&window, folder, QStringLiteral("transfer-loaded-window")), "window saved");

    control<QPushButton>(window, "review")->click();
    checks.expect(panel->transfer().has_value(), "the payout is reviewed");
    // The expected code is read from the vector and not from the panel, so a code that the panel
    // derives wrongly fails here.
    checks.expect(control<QLabel>(window, "code")->text() == "Transfer code: " + test::qtext(payout, "code"),
                  "the code is shown");
    // Opened for the picture and folded again after it, so the later pictures show the section
    // closed.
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
    // Only the widget's position matters here, so the default type QWidget is enough.
    scroll->ensureWidgetVisible(control(window, "save"));
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("transfer-approval-ready-window")),
                  "approval window saved");

    // The approval file, through the real save dialog.
    const QString saved = files + QStringLiteral("/vok-buyer-public-approval.json");
    control<QPushButton>(window, "save")->click();
    checks.expect(answerDialog(saved), "the save dialog is answered");
    // Waiting for the saved status first keeps the comparison below from reading a file that is
    // still being written.
    checks.expect(test::waitFor([&] { return panel->status() == QLatin1String(screens::TRANSFER_SAVED_TEXT); }),
                  "the approval is saved");
    QFile in(saved);
    // The whole content is compared as UTF-8 bytes, so even an added line break at the end would
    // fail. If the file can't be opened, && skips the read.
    checks.expect(in.open(QIODevice::ReadOnly) && in.readAll() == panel->approvalText()->toUtf8(),
                  "the saved file holds the approval");

    // Saved again under the same name: the dialog asks before replacing it.
    in.close();
    {
        // WriteOnly empties the approval saved before, leaving the two bytes "{}". Without this
        // the file would already hold the approval, and the last check would pass even if nothing
        // had been replaced.
        QFile older(saved);
        checks.expect(older.open(QIODevice::WriteOnly) && older.write("{}") == 2, "an older file stands there");
    }
    control<QPushButton>(window, "save")->click();
    // answerDialog doesn't fit here: it waits for the dialog to close after Return, while this
    // dialog stays open behind its question.
    QFileDialog* again = test::shownFileDialog();
    checks.expect(again != nullptr, "the save dialog shows again");
    if (again == nullptr) return;
    QTest::qWait(300);
    checks.expect(test::savePicture(again, folder, QStringLiteral("transfer-save-dialog")), "save dialog saved");
    auto* name = again->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->setText(saved);
    QTest::keyClick(name, Qt::Key_Return);
    QMessageBox* question = nullptr;
    // The question is created after the key press, so each poll searches again. The last search
    // leaves its result in question for the code below.
    checks.expect(test::waitFor([&] {
                      question = again->findChild<QMessageBox*>(QStringLiteral("file-dialog-replace-question"));
                      return question != nullptr && question->isVisible();
                  }),
                  "the dialog asks before replacing the file");
    if (question == nullptr) return;
    QTest::qWait(300);
    checks.expect(test::savePicture(question, folder, QStringLiteral("transfer-replace-question")),
                  "replace question saved");
    question->button(QMessageBox::Yes)->click();
    // The status may still be the one from the first save, so the file itself is polled. It is
    // opened anew each time, and a half-written one simply fails the comparison and is read again.
    checks.expect(test::waitFor([&] {
                      QFile replaced(saved);
                      return replaced.open(QIODevice::ReadOnly) &&
                             replaced.readAll() == panel->approvalText()->toUtf8();
                  }),
                  "the approval replaced the older file");
}

}  // namespace

// Returns 2 when the argument or the folder setup is wrong, before any window starts; otherwise
// the result is that of runDriven.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The desktop's download folder, named by the user's configuration: the
    // open dialog starts there.
    QTemporaryDir config;
    const QString downloads = config.path() + QStringLiteral("/Downloads");
    QDir().mkpath(downloads);
    // Qt looks for this file in XDG_CONFIG_HOME to find the user's folders. The temporary folder
    // lives until main returns, so it outlasts the whole run and is then deleted with the request
    // and approval files in it.
    QFile dirs(config.path() + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly) || dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n") < 0)
        return 2;
    dirs.close();
    // Must be set before runDriven starts the host, so that the first lookup of the download
    // folder already finds the temporary one.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    return test::runDriven(argv, [&](host::MainWindow& window, const QString&, test::Checks& checks,
                                     std::int64_t* now) { drive(window, folder, downloads, checks, now); });
}
