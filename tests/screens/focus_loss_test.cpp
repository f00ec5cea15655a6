// The real focus path under Xvfb: the signer's window is active, a second Qt
// process shows and activates its own window, and the signer must show the
// lock text without anyone feeding the lifecycle by hand.
//   vok_focus_loss_test <path of vok_focus_thief>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "host/host_main.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

// Starts the real host with a temporary keychain folder and runs its checks from inside the host's
// event loop, while a second process takes the focus away. The beforeShow hook queues the checks,
// which end by closing the window so that runHost can return. The exit code is 0 only if no check
// failed and the host itself ended with 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <focus thief>\n", argv[0]);
        return 2;
    }
    const QString thiefPath = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir data;
    test::Checks checks;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&](host::MainWindow& window) {
        // The zero timer puts the checks off until the event loop runs, and the window as context
        // drops them if it is destroyed first.
        QTimer::singleShot(0, &window, [&window, &checks, &thiefPath] {
            screens::ProductionReviewHome* home = test::homeOf(window);
            if (checks.expect(home != nullptr, "the home screen is shown")) {
                // The window must be active first, or there would be no focus to lose.
                checks.expect(
                    test::waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
                    "the signer's window becomes active");
                checks.expect(test::waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");
                checks.expect(home->status().isEmpty(), "no status before the focus moves");
                QProcess thief;
                thief.start(thiefPath, QStringList());
                checks.expect(thief.waitForStarted(10'000), "the second process starts");
                // The limit of 15 s is shorter than the 20 s the other process stays, so its
                // window is still there while this waits.
                checks.expect(
                    test::waitFor([&] { return home->status() == QLatin1String(screens::LOCKED_TEXT); }, 15'000),
                    "the signer locks when another window takes the focus");
                thief.kill();
                thief.waitForFinished(5'000);
            }
            // Outside the if, so the host also ends when no home screen was found.
            window.close();
        });
    };
    // Hides the extra argument from the host, which sees only the program name.
    int hostArgc = 1;
    const int status = host::runHost(hostArgc, argv, options);
    std::printf("%d failed checks\n", checks.failures);
    return checks.failures == 0 && status == 0 ? 0 : 1;
}
