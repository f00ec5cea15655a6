// Cold-start probe: starts the signer's window through the host's main
// function and ends at its first frame, its first answered key press, or
// once identity storage is open and shown (probe_end.h). Its keychain is a
// fresh temporary folder, so every start finds empty storage.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "host/host_main.h"
#include "host/main_window.h"
#include "probe_end.h"

int main(int argc, char** argv) {
    const std::optional<ProbeEnd> end = takeProbeEnd(argc, argv);
    if (!end) return 64;
    QTemporaryDir data;
    ProbeWatch watch(*end);
    vok::host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&](vok::host::MainWindow& window) {
        (void)window.winId();
        watch.watchWindow(window.windowHandle());
        if (*end != ProbeEnd::Ready) return;
        // The identity line is shown once identity storage is open.
        auto* identityLine = window.findChild<QWidget*>(QStringLiteral("production-status"));
        if (identityLine == nullptr) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
            return;
        }
        watch.watchReadyWidget(identityLine);
    };
    return vok::host::runHost(argc, argv, options);
}
