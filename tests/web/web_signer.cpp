// The signer's side of the web end-to-end run: the real window over a fresh
// keychain under Xvfb, worked by pointer, taking one command a line on
// standard input from the run's browser side (tests/web/web_order.py) and
// answering "OK ..." or "FAILED ..." on standard output:
//   APPROVE <request file> <transfer code> return|save <approval file> [<wallet address>]
//       open the request through the window's file dialog, review it, check
//       the code, confirm, approve, then press "Return approval to website"
//       (the real URL launcher) or save it with "Save approval file instead"
//   LINK <envelope file>   build the return link of the envelope in the file
//       and hand it to the real URL launcher; answers its length and SHA-256
//   SCREEN <name>          a picture of the whole screen (the signer beside
//       the browser)
//   QUIT
//   vok_web_signer <identity|none> <picture folder>
// With "identity" the run first creates the identity and verifies its
// recovery, then says "READY"; with "none" it says "READY" at once.
#include <poll.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/config.h"
#include "core/sha.h"
#include "core/utf.h"
#include "demo/walk_support.h"
#include "e2e/hands.h"
#include "e2e/identity_steps.h"
#include "handoff/public_transfer.h"
#include "host/qt_plugins.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

void answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The next command, read while the window keeps running.
std::string nextCommand() {
    for (;;) {
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
            std::string line;
            if (!std::getline(std::cin, line)) return "QUIT";
            return line;
        }
        QTest::qWait(50);
    }
}

QStringList words(const std::string& line) {
    return QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct Signer {
    host::MainWindow* window = nullptr;
    test::Hands* hands = nullptr;
    test::IdentitySteps* identity = nullptr;
    test::Checks checks;
    QString folder;

    bool must(bool condition, const char* what) { return checks.expect(condition, what); }
    void picture(const QString& name) {
        QTest::qWait(200);
        test::savePicture(window, folder, QStringLiteral("signer-") + name);
    }
    // The signer in front again, as a user clicks back on it and a window
    // manager gives it the keyboard. The display has no window manager, and
    // X ignores a focus request older than the browser's, which is what
    // activateWindow sends: so the focus is set at the current time.
    bool inFront() {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!must(x11 != nullptr, "the signer runs on X")) return false;
        xcb_connection_t* connection = x11->connection();
        const auto id = static_cast<xcb_window_t>(window->winId());
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return must(QTest::qWaitForWindowActive(window, test::UI_WAIT_MS), "the signer window is active again");
    }

    bool approve(const QStringList& args) {
        if (!must(args.size() >= 5, "APPROVE has its arguments")) return false;
        const QString request = args[1];
        const QString code = QStringLiteral("Transfer code: ") + QString(args[2]).replace(QLatin1Char('_'), ' ');
        const bool viaReturn = args[3] == QLatin1String("return");
        const QString approvalFile = args[4];
        auto* panel = window->findChild<screens::ProductionTransferPanel*>(QStringLiteral("guided-transfer-panel"));
        if (!must(panel != nullptr, "the transfer panel is shown") || !inFront() || !identity->unlockIfLocked())
            return false;
        QFile file(request);
        if (!must(file.open(QIODevice::ReadOnly), "the downloaded request file can be read")) return false;
        const QString requestText = QString::fromUtf8(file.readAll());

        if (!hands->press(QStringLiteral("production-transfer-open")) || !hands->chooseFile(request)) return false;
        if (!must(
                test::waitFor([&] { return panel->requestText().has_value() && !panel->opening(); }, test::UI_WAIT_MS),
                "the request file is opened") ||
            !must(*panel->requestText() == requestText, "the panel holds the downloaded file's text") ||
            !hands->press(QStringLiteral("production-transfer-review")) ||
            !must(panel->transfer().has_value(), "the request is reviewed"))
            return false;
        const auto* shown = window->findChild<QLabel*>(QStringLiteral("production-transfer-code"));
        if (!must(shown != nullptr && shown->text() == code, "the window shows the order page's transfer code"))
            return false;
        if (!hands->press(QStringLiteral("production-transfer-code-confirm"))) return false;
        // The guided withdrawal is approved only once the wallet's receive
        // address has been pasted and matches the request's destination.
        if (args.size() >= 6) {
            if (!must(window->findChild<QLineEdit*>(QStringLiteral("production-transfer-wallet-address")) != nullptr,
                      "the withdrawal asks for the wallet's receive address") ||
                !hands->type(QStringLiteral("production-transfer-wallet-address"), args[5]))
                return false;
        }
        if (!hands->press(QStringLiteral("production-transfer-action-confirm")) ||
            !hands->press(QStringLiteral("production-transfer-approve")) ||
            !must(panel->approvalText().has_value(), "the approval is created"))
            return false;
        picture(QFileInfo(request).baseName() + QStringLiteral("-approved"));

        if (viaReturn) {
            if (!hands->press(QStringLiteral("production-transfer-return"))) return false;
            // The launcher answers once xdg-open has started; a failure shows
            // the return failure line.
            QTest::qWait(1000);
            return must(panel->status() != QLatin1String(screens::TRANSFER_RETURN_FAILED_TEXT),
                        "the return link was handed to the browser");
        }
        QFile::remove(approvalFile);
        if (!hands->press(QStringLiteral("production-transfer-save")) || !hands->chooseFile(approvalFile)) return false;
        return must(test::waitFor([&] { return panel->status() == QLatin1String(screens::TRANSFER_SAVED_TEXT); },
                                  test::UI_WAIT_MS),
                    "the approval file is saved");
    }
};

// The return link of the envelope in the file, through the real launcher.
std::string launch(const QString& envelopeFile) {
    QFile file(envelopeFile);
    if (!file.open(QIODevice::ReadOnly)) return "FAILED the envelope file cannot be read";
    const std::string envelope = file.readAll().toStdString();
    QByteArray link;
    try {
        link = handoff::DesktopPublicTransfer(core::Config::fromBuild()).returnUri(core::u16(envelope));
    } catch (const std::exception&) {
        return "FAILED the signer refuses to build this return link";
    }
    host::QtUrlLauncher launcher;
    if (!launcher.openUrl(link)) return "FAILED the URL launcher did not take the link";
    return "OK " + std::to_string(link.size()) + " " + core::hex(core::sha256(link.toStdString()));
}

}  // namespace

int main(int argc, char** argv) {
    const bool known = argc == 3 && (std::strcmp(argv[1], "identity") == 0 || std::strcmp(argv[1], "none") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: %s <identity|none> <picture folder>\n", argv[0]);
        return 2;
    }
    const bool withIdentity = std::strcmp(argv[1], "identity") == 0;
    Signer signer;
    signer.folder = QString::fromLocal8Bit(argv[2]);
    bool quit = false;
    const int status = test::driveFreshWindow(argv, [&](host::MainWindow& window) {
        window.move(0, 0);
        test::PointerHands hands(&window);
        signer.window = &window;
        signer.hands = &hands;
        test::IdentitySteps identity{&window, &hands, test::homeOf(window), &signer.checks,
                                     [&signer](const QString& name) { signer.picture(name); }};
        signer.identity = &identity;
        if (!signer.must(QTest::qWaitForWindowActive(&window, test::UI_WAIT_MS), "the window becomes active") ||
            !signer.must(identity.home != nullptr, "the home screen is shown") ||
            (withIdentity && (!identity.createIdentity() || !identity.verifyRecovery()))) {
            answer("FAILED the signer did not start");
            return;
        }
        answer("READY");
        while (!quit) {
            const std::string line = nextCommand();
            const QStringList args = words(line);
            const QString command = args.isEmpty() ? QString() : args.front();
            const int failuresBefore = signer.checks.failures;
            if (command == QLatin1String("QUIT")) {
                quit = true;
            } else if (command == QLatin1String("APPROVE")) {
                const bool done = signer.approve(args);
                answer(done && signer.checks.failures == failuresBefore ? "OK" : "FAILED " + line);
            } else if (command == QLatin1String("LINK") && args.size() == 2) {
                answer(launch(args[1]));
            } else if (command == QLatin1String("SCREEN") && args.size() == 2) {
                const QString path = signer.folder + QLatin1Char('/') + args[1] + QStringLiteral(".png");
                const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
                answer(saved ? "OK " + path.toStdString() : "FAILED the screen picture was not saved");
            } else {
                answer("FAILED unknown command: " + line);
            }
        }
    });
    return status == 0 && signer.checks.failures == 0 && quit ? 0 : 1;
}
