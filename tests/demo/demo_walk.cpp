// The recorded walk: one whole order between vok-demo-market and the real
// signer window under Xvfb, as a user does it. The program runs the demo
// marketplace's commands (their output goes to walk.txt), opens each request
// file through the window's own file dialog, reviews it, compares the
// transfer code with the one the marketplace printed, approves, saves the
// approval file through the save dialog and hands it to `accept`; each stage
// is saved as a picture.
//   vok_demo_walk <folder> <vok-demo-market>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>

#include "demo/walk_support.h"
#include "screens/expandable_section.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Plays the user's part with real clicks and keys while a MarketRun plays the marketplace. main
// sets up the folders and the transcript and hands drive to the window driver; drive restores the
// identity and then repeats one round for each of five stages. The last output line of one
// marketplace command names the request for the next round, so the rounds depend on each other.
// Failures are counted in the shared Walk; drive stops early only at some of the checks, and the
// count decides the exit status.
constexpr const char* BUYER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";
// Used twice and must agree: accept receives it with the payout approval, and the withdrawal stage
// has it typed into the window.
constexpr const char* WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";

struct Walk {
    QString folder;
    // Borrowed from main, which sets it before drive starts. It is null until then, and run uses
    // it without a check.
    test::MarketRun* market = nullptr;
    test::Checks checks;
    // Counts open and save dialogs together, so their pictures are numbered in the order in which
    // they appeared.
    int dialogs = 0;

    // Runs one marketplace command; answers its output.
    QStringList run(const QStringList& args) {
        // A failed command is counted, but its lines are still returned and the walk goes on with
        // them.
        test::MarketRun::Output out = market->run(args);
        checks.expect(out.succeeded, "the marketplace command succeeds");
        return out.lines;
    }

    // Waits for the window's file dialog and chooses the path in it.
    bool choose(const QString& path) {
        QFileDialog* dialog = test::shownFileDialog();
        if (!checks.expect(dialog != nullptr, "the file dialog is shown")) return false;
        // As a user does: go to the folder, type the file name, press Enter.
        const QFileInfo file(path);
        // Set first, so that the name field needs only the bare file name. The pause after it
        // gives the dialog time to show the folder.
        dialog->setDirectory(file.absolutePath());
        QTest::qWait(500);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!checks.expect(name != nullptr, "the dialog has its file name field")) return false;
        name->setFocus();
        QTest::keyClicks(name, file.fileName());
        QTest::qWait(200);
        // Taken before Enter, since the dialog is gone afterwards.
        test::savePicture(dialog, folder, QStringLiteral("walk-dialog-") + QString::number(++dialogs));
        // The guard turns null if the dialog is deleted, so the wait below can tell that from a
        // dialog merely hidden and does not touch a dead pointer.
        const QPointer<QFileDialog> guard(dialog);  // deleted once it has answered
        QTest::keyClick(name, Qt::Key_Return);
        return checks.expect(test::waitFor([&] { return guard.isNull() || !guard->isVisible(); }), "the dialog closes");
    }
};

void drive(host::MainWindow& window, Walk& walk) {
    screens::ProductionReviewHome* home = test::homeOf(window);
    if (!walk.checks.expect(home != nullptr, "the home screen is shown")) return;
    // Both conditions are needed before the form is used: the storage is open and no work is
    // running.
    walk.checks.expect(test::waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");
    // The identity: restored from a backup (the walk's identity is the
    // vectors' buyer), which verifies recovery at once.
    auto get = [&](const char* id) { return test::find<QWidget>(&window, QString::fromLatin1(id)); };
    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"))
        ->setExpanded(true);
    static_cast<QPlainTextEdit*>(get("production-backup"))
        ->setPlainText(test::backupOfKey(core::Config::fromBuild(), BUYER_KEY));
    QTest::keyClicks(static_cast<QLineEdit*>(get("production-password")), QString::fromUtf16(test::TEST_PASSPHRASE));
    static_cast<QPushButton*>(get("production-recover"))->click();
    // Restoring takes a slow scrypt derivation, hence a longer limit than the other waits use.
    walk.checks.expect(test::waitFor([&] { return !home->busy(); }, test::SCRYPT_WAIT_MS), "restore finishes");
    walk.checks.expect(home->status() == QLatin1String(screens::RECOVERED_TEXT), "recovery verified");
    test::savePicture(&window, walk.folder, QStringLiteral("walk-0-ready"));

    QStringList out = walk.run({QStringLiteral("new")});
    // In the order in which the marketplace asks. The names label the pictures and pick out the
    // payout; the request itself comes from the command's output.
    const QStringList stages = {QStringLiteral("connect"), QStringLiteral("contract"), QStringLiteral("funding"),
                                QStringLiteral("payout"), QStringLiteral("withdrawal")};
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("production-scroll"));
    auto* panel = test::find<screens::ProductionTransferPanel>(&window, QStringLiteral("guided-transfer-panel"));
    if (!walk.checks.expect(panel != nullptr, "the transfer panel is shown")) return;
    for (int i = 0; i < stages.size(); ++i) {
        // Taken from the output of the command before: `new` in the first round, `accept` in the
        // later ones. The name is relative to the work folder.
        const QString request = out.isEmpty() ? QString() : out.last();
        const QString printed = test::codeOf(out);
        if (!walk.checks.expect(QFile::exists(walk.market->work() + QLatin1Char('/') + request),
                                "a request file was written"))
            return;
        static_cast<QPushButton*>(get("production-transfer-open"))->click();
        if (!walk.choose(QDir(walk.market->work()).filePath(request))) return;
        // Waits for the text and for the end of loading, because review works on the file that has
        // been opened.
        if (!walk.checks.expect(test::waitFor([&] { return panel->requestText().has_value() && !panel->opening(); }),
                                "the request file is opened"))
            return;
        static_cast<QPushButton*>(get("production-transfer-review"))->click();
        QTest::qWait(300);
        auto* code = static_cast<QLabel*>(get("production-transfer-code"));
        // The two codes come from separate programs, the one printed and the one worked out by the
        // signer from the file, so their match shows that both mean the same request.
        walk.checks.expect(code != nullptr && code->text() == printed, "the window shows the printed transfer code");
        scroll->ensureWidgetVisible(code, 0, 0);
        QTest::qWait(300);
        // The first round gives walk-1-connect, with -review, -wallet or -approved added to it.
        const QString name = QStringLiteral("walk-%1-%2").arg(i + 1).arg(stages[i]);
        test::savePicture(&window, walk.folder, name + QStringLiteral("-review"));
        static_cast<QCheckBox*>(get("production-transfer-code-confirm"))->click();
        // The withdrawal pays only the address pasted from the buyer's wallet.
        if (auto* wallet = static_cast<QLineEdit*>(get("production-transfer-wallet-address"));
            wallet != nullptr && wallet->isVisible()) {
            QTest::keyClicks(wallet, QString::fromLatin1(WALLET));
            QTest::qWait(300);
            test::savePicture(&window, walk.folder, name + QStringLiteral("-wallet"));
        }
        static_cast<QCheckBox*>(get("production-transfer-action-confirm"))->click();
        static_cast<QPushButton*>(get("production-transfer-approve"))->click();
        QTest::qWait(300);
        const QString approval = walk.market->work() + QStringLiteral("/vok-buyer-public-approval.json");
        // Each stage saves under the same name. A file left from the round before would satisfy
        // the wait below at once, and the dialog could ask about replacing it.
        QFile::remove(approval);
        auto* save = static_cast<QPushButton*>(get("production-transfer-save"));
        walk.checks.expect(save->isEnabled(), "the approval can be saved");
        save->click();
        if (!walk.choose(approval)) return;
        walk.checks.expect(test::waitFor([&] { return QFile::exists(approval); }), "the approval file is saved");
        QTest::qWait(300);
        scroll->ensureWidgetVisible(save, 0, 0);
        QTest::qWait(300);
        test::savePicture(&window, walk.folder, name + QStringLiteral("-approved"));
        QStringList args = {QStringLiteral("accept"), QStringLiteral("vok-buyer-public-approval.json")};
        // Accepting the payout is what produces the withdrawal request, so the address and the fee
        // have to be given here, one round before the window asks for the address.
        if (stages[i] == QLatin1String("payout"))
            args << QStringLiteral("--to") << QString::fromLatin1(WALLET) << QStringLiteral("--fee")
                 << QStringLiteral("1000");
        // Closes the circle: the next round reads its request and code from these lines.
        out = walk.run(args);
    }
    walk.checks.expect(!out.isEmpty() && out.last().contains(QStringLiteral("done")), "the order is done");
    (void)walk.run({QStringLiteral("status")});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <vok-demo-market>\n", argv[0]);
        return 2;
    }
    // Holds the marketplace's working files and is deleted at the end. Pictures and transcript go
    // to the folder named by the caller, so they remain.
    QTemporaryDir work;
    Walk walk;
    walk.folder = QString::fromLocal8Bit(argv[1]);
    // Needed before the MarketRun is made, because its transcript is opened inside this folder.
    QDir().mkpath(walk.folder);
    test::MarketRun market(QString::fromLocal8Bit(argv[2]), work.path(), walk.folder + QStringLiteral("/walk.txt"));
    // Status 2 means that the walk could not start; 1 is kept for a walk that ran and failed.
    if (!market.transcriptOpen()) return 2;
    walk.market = &market;
    // The function holds a reference to walk, so the checks made in the window are counted in the
    // object read below.
    const int status = test::driveFreshWindow(argv, [&walk](host::MainWindow& window) { drive(window, walk); });
    std::printf("%d failed checks; transcript %s\n", walk.checks.failures, qPrintable(market.transcriptPath()));
    // Success needs both: no failed check, and a clean end of the window driver.
    return walk.checks.failures == 0 && status == 0 ? 0 : 1;
}
