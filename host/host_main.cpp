#include "host/host_main.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "channel/messenger.h"
#include "host/file_keychain.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/main_window.h"
#include "host/process_hardening.h"
#include "host/qt_plugins.h"
#include "screens/production_app.h"

namespace vok::host {

namespace {

// Runs `then` once, just after the window's first frame: queued when its
// first expose is handled, so it runs after it.
class AfterFirstFrame final : public QObject {
public:
    AfterFirstFrame(QWindow* window, std::function<void()> then) : QObject(window), m_then(std::move(then)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_then();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

void afterFirstFrame(QWindow* window, std::function<void()> then) {
    new AfterFirstFrame(window, std::move(then));  // owned by the window
}

void writeError(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
}

}  // namespace

QString defaultKeychainFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/keychain");
}

int runHost(int& argc, char** argv, HostOptions options) {
    (void)hardenProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("vokmarket"));
    QCoreApplication::setApplicationName(QStringLiteral("vok-signer-buyer"));
    std::optional<QApplication> ownApp;
    {
        // Fontconfig reads its configuration and font caches, a few
        // milliseconds, while the application connects to the display;
        // the window's first text would wait for it otherwise.
        const std::jthread fonts([] { (void)FcInit(); });
        if (QCoreApplication::instance() == nullptr) ownApp.emplace(argc, argv);
    }
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(screens::APP_TITLE));
    // The installed desktop file (package/vok-signer-buyer.desktop): desktops
    // match the window to it for its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vok-signer-buyer"));

    // The non-native file dialog keeps its history in QtProject.conf: the
    // user-scope settings go to a folder removed at exit, so nothing but the
    // keychain records outlives the process.
    QTemporaryDir settings;
    if (settings.isValid()) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    }

    // Declared before the window: they outlive everything the window holds.
    FileKeychain keychain(options.keychainFolder.value_or(defaultKeychainFolder()));
    ImmutableKeychain store(keychain);
    QtUrlLauncher urls;
    QtClipboard clipboard;
    QtFileDialogs dialogs;
    QtFileAccess files;

    MainWindow window;
    // Declared after the window, so it goes first: a call still waiting for
    // its answer at exit is answered (with nothing) while the session that
    // waits for it still exists.
    channel::Messenger messenger;
    dialogs.setParent(&window);
    // The channel is served before the start routine, so the home screen's
    // automatic open finds its handler.
    openIdentityChannel(messenger, store);
    screens::StartResult started = screens::startForHost(
        screens::StartContext{options.config, &messenger, channel::PlatformPlugins{&dialogs, &urls, &clipboard, &files},
                              nullptr, options.clock});
    if (!started.root) {
        writeError(started.failure.c_str());
        return 1;
    }
    window.setRoot(std::move(started.root));
    if (options.beforeShow) options.beforeShow(window);
    // The icon the package installs into the hicolor theme (the SVG and its
    // PNG sizes), so window managers show it instead of a generic one. Its
    // theme lookup and drawing (some 5 ms) wait until the first frame is up;
    // window managers follow a changed icon.
    (void)window.winId();
    afterFirstFrame(window.windowHandle(),
                    [] { QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(WINDOW_ICON_NAME))); });
    window.show();
    window.raise();
    window.activateWindow();
    return QApplication::exec();
}

}  // namespace vok::host
