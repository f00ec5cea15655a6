// The screenshot run: starts the real window through the host's main function
// under Xvfb, takes it through the first screen, the ready state and a
// reviewed contract, and saves each as PNG for a person to look at.
//   vok_window_screenshots <folder> <scale factor>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "core/crypto_init.h"
#include "host/host_main.h"
#include "screens/expandable_section.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

const core::Json& caseNamed(const test::VectorFile& file, std::string_view name) {
    for (const core::Json& c : file.cases.asArray())
        if (test::caseName(c) == name) return c;
    std::fprintf(stderr, "no vector case %s\n", std::string(name).c_str());
    std::exit(2);
}

void drive(host::MainWindow& window, const QString& folder, const QString& suffix, test::Checks& checks,
           std::int64_t* now) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    screens::ProductionReviewHome* home = test::homeOf(window);
    if (!checks.expect(home != nullptr, "the home screen is shown")) return;
    QWidget* body = window.findChild<QWidget*>(QStringLiteral("production-body"));
    checks.expect(test::waitFor([&] { return home->storageReady() && !home->busy(); }), "storage opens");
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("first-screen") + suffix), "first screen saved");

    auto* backup = window.findChild<QPlainTextEdit*>(QStringLiteral("production-backup"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("production-password"));
    auto* recover = window.findChild<QPushButton*>(QStringLiteral("production-recover"));
    window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"))
        ->setExpanded(true);
    backup->setPlainText(test::backupOfKey(file.config, test::text(base, "signerKey")));
    QTest::keyClicks(password, QString::fromUtf16(test::TEST_PASSPHRASE));
    QTest::qWait(100);
    checks.expect(test::savePicture(body, folder, QStringLiteral("restore-form") + suffix), "restore form saved");
    recover->click();
    checks.expect(test::waitFor([&] { return !home->busy(); }, test::SCRYPT_WAIT_MS), "restore finishes");
    checks.expect(home->status() == QLatin1String(screens::RECOVERED_TEXT), "recovery verified");
    window.findChild<QPushButton*>(QStringLiteral("production-enrollment"))->click();
    QTest::qWait(200);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("ready") + suffix), "ready state saved");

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <scale factor>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray scale(argv[2]);
    const QString suffix = scale == "1" ? QString() : QStringLiteral("-scale") + QString::fromLatin1(scale);
    qputenv("QT_SCALE_FACTOR", scale);
    QTemporaryDir data;
    test::Checks checks;
    std::int64_t now = 0;
    host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.clock = [&now] { return now; };
    options.beforeShow = [&](host::MainWindow& window) {
        QTimer::singleShot(0, &window, [&window, &folder, &suffix, &checks, &now] {
            drive(window, folder, suffix, checks, &now);
            window.close();
        });
    };
    int hostArgc = 1;
    const int status = host::runHost(hostArgc, argv, options);
    std::printf("%d failed checks\n", checks.failures);
    return checks.failures == 0 && status == 0 ? 0 : 1;
}
