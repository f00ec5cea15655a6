// Cold-start probe: starts the signer's window through the host's main
// function and exits at the window's first expose. Its keychain is a fresh
// temporary folder, so every start finds empty storage.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWindow>

#include "exit_at_first_expose.h"
#include "host/host_main.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
    QTemporaryDir data;
    ExitAtFirstExpose exitAtExpose;
    vok::host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&exitAtExpose](vok::host::MainWindow& window) {
        (void)window.winId();
        window.windowHandle()->installEventFilter(&exitAtExpose);
    };
    return vok::host::runHost(argc, argv, options);
}
