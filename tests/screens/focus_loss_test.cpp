// The real focus path under a window system (Xvfb, or a nested Weston with
// QT_QPA_PLATFORM=wayland): the signer's window maps with its title and
// becomes active, a second Qt process shows and activates its own window, and
// the signer must show the lock text without anyone feeding the lifecycle by
// hand.
//   vok_focus_loss_test <path of vok_focus_thief> [<screenshot program> <png>]
// The screenshot program (weston-screenshooter) is run in a scratch folder
// once the home screen is ready, and the picture it leaves is kept as <png>.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "host/host_main.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Runs the screenshot program in a scratch folder and moves the one PNG it
// writes there to <target>.
bool takeScreenshot(const QString& program, const QString& target) {
    QTemporaryDir scratch;
    QProcess shooter;
    shooter.setWorkingDirectory(scratch.path());
    shooter.start(program, QStringList());
    if (!shooter.waitForFinished(20'000) || shooter.exitCode() != 0) return false;
    const QStringList pictures = QDir(scratch.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    if (pictures.size() != 1) return false;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    const bool kept = QFile::rename(scratch.filePath(pictures.front()), target);
    std::printf("%s: %s\n", kept ? "saved" : "NOT saved", qPrintable(target));
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <focus thief> [<screenshot program> <png>]\n", argv[0]);
        return 2;
    }
    const QString thiefPath = QString::fromLocal8Bit(argv[1]);
    const QString shooterPath = argc == 4 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString screenshotPath = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    QTemporaryDir data;
    test::Checks checks;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&](host::MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, &checks, &thiefPath, &shooterPath, &screenshotPath] {
            std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
            screens::ProductionReviewHome* home = test::homeOf(window);
            if (checks.expect(home != nullptr, "the home screen is shown")) {
                checks.expect(test::waitFor([&] {
                                  return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
                              }),
                              "the window maps");
                checks.expect(window.windowHandle() != nullptr &&
                                  window.windowHandle()->title() == QLatin1String(screens::APP_TITLE),
                              "the mapped window carries the signer's title");
                checks.expect(
                    test::waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }),
                    "the signer's window becomes active");
                checks.expect(test::waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");
                checks.expect(home->status().isEmpty(), "no status before the focus moves");
                if (!shooterPath.isEmpty()) {
                    QTest::qWait(500);  // the home screen's last frame reaches the compositor
                    checks.expect(takeScreenshot(shooterPath, screenshotPath), "the screenshot is taken");
                }
                QProcess thief;
                thief.start(thiefPath, QStringList());
                checks.expect(thief.waitForStarted(10'000), "the second process starts");
                checks.expect(
                    test::waitFor([&] { return home->status() == QLatin1String(screens::LOCKED_TEXT); }, 15'000),
                    "the signer locks when another window takes the focus");
                thief.kill();
                thief.waitForFinished(5'000);
            }
            window.close();
        });
    };
    int hostArgc = 1;
    const int status = host::runHost(hostArgc, argv, options);
    std::printf("%d failed checks\n", checks.failures);
    return checks.failures == 0 && status == 0 ? 0 : 1;
}
