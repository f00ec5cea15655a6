// What the screenshot runs share: the real window started through the host's
// main function with its keychain in a temporary folder and a settable clock,
// the vector case by name, and the restore of a vector key through the
// window's own form.
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "host/host_main.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

namespace vok::test {

// The home screen once its storage is open; null when there is none.
inline screens::ProductionReviewHome* openedHome(host::MainWindow& window, Checks& checks) {
    screens::ProductionReviewHome* home = homeOf(window);
    if (!checks.expect(home != nullptr, "the home screen is shown")) return nullptr;
    checks.expect(waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");
    return home;
}

// Puts the backup of keyHex and the test passphrase into the restore form.
inline void fillRestoreForm(host::MainWindow& window, const core::Config& config, const std::string& keyHex) {
    window.findChild<QPlainTextEdit*>(QStringLiteral("production-backup"))->setPlainText(backupOfKey(config, keyHex));
    QTest::keyClicks(window.findChild<QLineEdit*>(QStringLiteral("production-password")),
                     QString::fromUtf16(TEST_PASSPHRASE));
}

// Sends the filled restore form and checks that the identity is recovered.
inline void submitRestore(host::MainWindow& window, screens::ProductionReviewHome* home, Checks& checks) {
    window.findChild<QPushButton*>(QStringLiteral("production-recover"))->click();
    checks.expect(waitFor([&] { return !home->busy(); }, SCRYPT_WAIT_MS), "restore finishes");
    checks.expect(home->status() == QLatin1String(screens::RECOVERED_TEXT), "recovery verified");
}

// Drives the shown window; dataFolder is the run's temporary folder, *now the
// host's clock.
using Drive =
    std::function<void(host::MainWindow& window, const QString& dataFolder, Checks& checks, std::int64_t* now)>;

// Runs the host's main function, drives its window once and closes it; the
// exit status is 0 only when the host ended well and every check held.
inline int runDriven(char** argv, const Drive& drive) {
    QTemporaryDir data;
    Checks checks;
    std::int64_t now = 0;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.clock = [&now] { return now; };
    const QString dataFolder = data.path();
    options.beforeShow = [&](host::MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, &dataFolder, &checks, &now, &drive] {
            drive(window, dataFolder, checks, &now);
            window.close();
        });
    };
    int hostArgc = 1;
    const int status = host::runHost(hostArgc, argv, options);
    std::printf("%d failed checks\n", checks.failures);
    return checks.failures == 0 && status == 0 ? 0 : 1;
}

// Drives the window at one scale factor; each picture's name ends in suffix.
using ScaledDrive = void (*)(host::MainWindow& window, const QString& folder, const QString& suffix, Checks& checks,
                             std::int64_t* now);

// The run of a program called with <folder> <scale factor>: the pictures of a
// factor other than 1 are named with "-scale<factor>" after them.
inline int runScaled(int argc, char** argv, ScaledDrive drive) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <scale factor>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray scale(argv[2]);
    const QString suffix = scale == "1" ? QString() : QStringLiteral("-scale") + QString::fromLatin1(scale);
    qputenv("QT_SCALE_FACTOR", scale);
    return runDriven(argv, [&](host::MainWindow& window, const QString&, Checks& checks, std::int64_t* now) {
        drive(window, folder, suffix, checks, now);
    });
}

}  // namespace vok::test
