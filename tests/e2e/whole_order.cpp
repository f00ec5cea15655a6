// The end-to-end run: one whole order between vok-demo-market and the real
// signer window under Xvfb, from an empty keychain. The identity is created
// through the window, its recovery verified with the backup the window shows
// and the passphrase, the window locked and unlocked again; then every request of the order (connect, contract,
// funding, payout, withdrawal) is opened through the window's file dialog,
// reviewed, its transfer code compared with the one the marketplace printed,
// confirmed, approved, saved through the save dialog and accepted by the
// marketplace, until the order is done.
//   vok_e2e_whole_order <pointer|keyboard> <picture folder> <vok-demo-market>
// With "keyboard" every action after the window is shown is a key sent to the
// focused widget (see e2e/hands.h); a passphrase field's action runs on
// Return. Both modes check where the focus waits after the first start, the
// lock and every approval. Pictures and the marketplace transcript go
// to the picture folder, named after the mode.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "demo/walk_support.h"
#include "e2e/hands.h"
#include "e2e/identity_steps.h"
#include "handoff/transfer_kinds.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Passed to accept as the --to value of the payout stage.
constexpr const char* WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";

// The order's requests in the order the marketplace hands them out (by the
// marketplace's name of the stage), the request kind the window must review
// each as (whose action it must then offer) and what `accept` needs besides
// the approval file.
struct Stage {
    const char* name;
    handoff::TransferKind kind;
    QStringList acceptOptions;
};

const Stage STAGES[] = {
    {"connect", handoff::TransferKind::Connect, {}},
    {"contract", handoff::TransferKind::Contract, {}},
    {"funding", handoff::TransferKind::Funding, {}},
    {"payout",
     handoff::TransferKind::Spend,
     {QStringLiteral("--to"), QString::fromLatin1(WALLET), QStringLiteral("--fee"), QStringLiteral("1000")}},
    {"withdrawal", handoff::TransferKind::OrderWithdrawal, {}},
};

struct Run {
    QString mode;
    QString folder;
    host::MainWindow* window = nullptr;
    test::Hands* hands = nullptr;
    test::MarketRun* market = nullptr;
    screens::ProductionReviewHome* home = nullptr;
    test::Checks checks;
    int pictures = 0;

    // A check that the run cannot go on without.
    bool must(bool condition, const char* what) { return checks.expect(condition, what); }
    void picture(const QString& name, QWidget* of = nullptr) {
        QTest::qWait(200);  // lets the last change paint; the states were waited for already
        test::savePicture(of != nullptr ? of : window, folder,
                          QStringLiteral("%1-%2-%3").arg(mode).arg(++pictures, 2, 10, QLatin1Char('0')).arg(name));
    }
    // A picture of the first stage's dialogs, with the path entered.
    std::function<void(QWidget*)> look(const Stage& stage, const char* name) {
        if (&stage != &STAGES[0]) return {};
        return [this, name](QWidget* dialog) { picture(QString::fromLatin1(name), dialog); };
    }
    template <typename T = QWidget>
    T* get(const char* id) const {
        return window->findChild<T*>(QString::fromLatin1(id));
    }
};

// Typed for creating the identity and again for verifying recovery, which have to use the same
// text. fromUtf16 without a length reads up to the terminating zero.
const QString PASSPHRASE = QString::fromUtf16(test::TEST_PASSPHRASE);

// A lock, as when the user steps away, then the unlock that the remembered
// recovery check makes ready at once.
bool lockAndUnlock(Run& run, test::IdentitySteps& identity) {
    if (!run.hands->lock()) return false;
    if (!run.must(run.home->status() == QLatin1String(screens::LOCKED_TEXT), "the window locks") ||
        !run.hands->focusIs(QStringLiteral("production-password"), "after the lock"))
        return false;
    if (!run.hands->type(QStringLiteral("production-password"), PASSPHRASE) ||
        !run.hands->submit(QStringLiteral("production-password"), QStringLiteral("production-unlock")))
        return false;
    return run.must(identity.idle(test::SCRYPT_WAIT_MS), "the unlock finishes") &&
           run.must(run.home->status() == QLatin1String(screens::UNLOCKED_READY_TEXT), "the identity is ready again");
}

// One request: open, review, compare, confirm, approve, save, accept.
// Answers the marketplace's answer to the approval.
bool approveStage(Run& run, const Stage& stage, test::MarketRun::Output& out) {
    auto* panel = run.get<screens::ProductionTransferPanel>("guided-transfer-panel");
    if (!run.must(panel != nullptr, "the transfer panel is shown")) return false;
    const QString request =
        out.lines.isEmpty() ? QString() : QDir::cleanPath(QDir(run.market->work()).filePath(out.lines.last()));
    const QString printed = test::codeOf(out.lines);
    QFile requestFile(request);
    if (!run.must(!printed.isEmpty() && requestFile.open(QIODevice::ReadOnly),
                  "the marketplace printed a transfer code and wrote the request file"))
        return false;
    const QString requestText = QString::fromUtf8(requestFile.readAll());

    if (!run.hands->press(QStringLiteral("production-transfer-open")) ||
        !run.hands->chooseFile(request, run.look(stage, "open-dialog")))
        return false;
    if (!run.must(
            test::waitFor([&] { return panel->requestText().has_value() && !panel->opening(); }, test::UI_WAIT_MS),
            "the request file is opened") ||
        !run.must(*panel->requestText() == requestText, "the panel holds the file's text") ||
        !run.must(panel->status() == QLatin1String(screens::TRANSFER_LOADED_TEXT), "the panel says it is loaded"))
        return false;

    if (!run.hands->press(QStringLiteral("production-transfer-review"))) return false;
    if (!run.must(panel->transfer().has_value(), "the request is reviewed") ||
        !run.must(panel->transfer()->kind() == stage.kind, "the request is reviewed as the stage's kind"))
        return false;
    const auto* code = run.get<QLabel>("production-transfer-code");
    const auto* approve = run.get<QPushButton>("production-transfer-approve");
    if (!run.must(code != nullptr && code->text() == printed, "the window shows the printed transfer code") ||
        !run.must(approve != nullptr && approve->text() == QLatin1String(handoff::actionLabel(stage.kind)),
                  "the window offers the request's action"))
        return false;
    run.picture(QString::fromLatin1(stage.name) + QStringLiteral("-review"));

    if (!run.hands->press(QStringLiteral("production-transfer-code-confirm")) ||
        !run.must(panel->codeConfirmed(), "the code is confirmed"))
        return false;
    // A withdrawal waits for the receive address pasted from the buyer's own
    // wallet; the action box opens only when it is the request's destination.
    if (panel->transfer()->destination().has_value() &&
        (!run.hands->type(QStringLiteral("production-transfer-wallet-address"), QString::fromLatin1(WALLET)) ||
         !run.must(run.get<QCheckBox>("production-transfer-action-confirm")->isEnabled(),
                   "the wallet address matches the request's destination")))
        return false;
    if (!run.hands->press(QStringLiteral("production-transfer-action-confirm")) ||
        !run.must(panel->actionConfirmed(), "the action is confirmed") ||
        !run.hands->press(QStringLiteral("production-transfer-approve")) ||
        !run.must(panel->approvalText().has_value(), "the approval is created"))
        return false;
    // The next step waits under the keyboard.
    if (!run.hands->focusIs(QStringLiteral("production-transfer-return"), "after the approval")) return false;

    const QString approval = QDir(run.market->work()).filePath(QStringLiteral("vok-buyer-public-approval.json"));
    QFile::remove(approval);
    if (!run.hands->press(QStringLiteral("production-transfer-save")) ||
        !run.hands->chooseFile(approval, run.look(stage, "save-dialog")))
        return false;
    if (!run.must(test::waitFor([&] { return panel->status() == QLatin1String(screens::TRANSFER_SAVED_TEXT); },
                                test::UI_WAIT_MS),
                  "the panel says the approval is saved"))
        return false;
    QFile saved(approval);
    if (!run.must(saved.open(QIODevice::ReadOnly) && QString::fromUtf8(saved.readAll()) == *panel->approvalText(),
                  "the saved file holds the approval"))
        return false;
    run.picture(QString::fromLatin1(stage.name) + QStringLiteral("-saved"));

    out = run.market->run(QStringList{QStringLiteral("accept"), approval} + stage.acceptOptions);
    return run.must(out.succeeded, "the marketplace accepts the approval");
}

// Every kind the guided panel reviews in this edition has a stage; a kind
// the run forgets fails by its name.
bool everyKindHasAStage(Run& run) {
    bool all = true;
    for (const handoff::TransferKindRow& row : handoff::TRANSFER_KINDS) {
        if (!screens::ProductionTransferPanel::Switches{}.accepts(row.panelSwitch)) continue;
        const bool staged = std::any_of(std::begin(STAGES), std::end(STAGES),
                                        [&](const Stage& stage) { return stage.kind == row.kind; });
        const std::string what = std::string("a stage of the ") + row.name + " kind";
        all = run.must(staged, what.c_str()) && all;
    }
    return all;
}

bool wholeOrder(Run& run) {
    if (!everyKindHasAStage(run)) return false;
    if (!run.must(QTest::qWaitForWindowActive(run.window, test::UI_WAIT_MS), "the window becomes active")) return false;
    run.home = test::homeOf(*run.window);
    if (!run.must(run.home != nullptr, "the home screen is shown")) return false;
    test::IdentitySteps identity{run.window, run.hands, run.home, &run.checks,
                                 [&run](const QString& name) { run.picture(name); }};
    if (!run.must(test::waitFor([&] { return run.home->storageReady() && !run.home->busy(); }, test::UI_WAIT_MS),
                  "storage opens") ||
        // The passphrase is the first thing to type.
        !run.hands->focusIs(QStringLiteral("production-password"), "at first start"))
        return false;
    if (!identity.createIdentity() || !identity.verifyRecovery() || !lockAndUnlock(run, identity)) return false;
    test::MarketRun::Output out = run.market->run({QStringLiteral("new")});
    if (!run.must(out.succeeded, "the marketplace opens an order")) return false;
    for (const Stage& stage : STAGES) {
        std::printf("== %s\n", stage.name);
        if (!approveStage(run, stage, out)) return false;
    }
    if (!run.must(out.lines.join(QLatin1Char('\n')).contains(QStringLiteral("Withdrawal signature verified")),
                  "the marketplace verified the withdrawal signature"))
        return false;
    const test::MarketRun::Output status = run.market->run({QStringLiteral("status")});
    // "Order <id>: <stage>" after the demo banner.
    const auto order = std::find_if(status.lines.begin(), status.lines.end(),
                                    [](const QString& line) { return line.startsWith(QStringLiteral("Order ")); });
    return run.must(status.succeeded && order != status.lines.end() && order->endsWith(QStringLiteral(": done")),
                    "the order is done");
}

}  // namespace

// Exits with 2 for wrong arguments or a failed setup, 1 when the order or the window's run failed,
// and 0 otherwise.
int main(int argc, char** argv) {
    const bool modeKnown = argc == 4 && (std::strcmp(argv[1], "pointer") == 0 || std::strcmp(argv[1], "keyboard") == 0);
    if (!modeKnown) {
        std::fprintf(stderr, "usage: %s <pointer|keyboard> <picture folder> <vok-demo-market>\n", argv[0]);
        return 2;
    }
    // Holds the marketplace's state and the request and approval files, and is removed when main
    // returns. Pictures and transcript go to the picture folder and stay.
    QTemporaryDir work;
    Run run;
    run.mode = QString::fromLatin1(argv[1]);
    run.folder = QString::fromLocal8Bit(argv[2]);
    // Has to come before MarketRun, whose constructor opens the transcript in this folder; opening
    // a file does not create its folder.
    QDir().mkpath(run.folder);
    test::MarketRun market(QString::fromLocal8Bit(argv[3]), work.path(),
                           run.folder + QLatin1Char('/') + run.mode + QStringLiteral("-market.txt"));
    if (!work.isValid() || !market.transcriptOpen()) return 2;
    run.market = &market;
    bool completed = false;
    // Stays at -1 in pointer mode or when the callback never ran, and then no count is printed.
    int tabs = -1;
    // A fresh keychain: nothing is saved before this run.
    const int status = test::driveFreshWindow(argv, [&](host::MainWindow& window) {
        // The hands live only as long as this callback, which is why run.hands is cleared at its
        // end.
        std::unique_ptr<test::Hands> hands;
        if (run.mode == QLatin1String("keyboard"))
            hands = std::make_unique<test::KeyboardHands>(&window);
        else
            hands = std::make_unique<test::PointerHands>(&window);
        run.window = &window;
        run.hands = hands.get();
        completed = wholeOrder(run);
        if (auto* keyboard = dynamic_cast<test::KeyboardHands*>(hands.get())) tabs = keyboard->tabs();
        run.hands = nullptr;
    });
    if (tabs >= 0) std::printf("%d Tab presses\n", tabs);
    std::printf("%s: %s; transcript %s\n", qPrintable(run.mode),
                completed ? "the whole order completed" : "the order did NOT complete (see FAILED above)",
                qPrintable(market.transcriptPath()));
    // A completed order still counts as a failure when the window's event loop ended with a status
    // other than 0.
    return completed && status == 0 ? 0 : 1;
}
