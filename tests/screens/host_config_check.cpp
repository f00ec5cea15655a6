// The host's answer to a configuration that fails the session's check at
// start: no window, the failure's message on standard error, exit status 1.
// Runs runHost in-process with an origin that fails its self-test, with
// standard error sent to a file that is read back afterwards.
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "core/config.h"
#include "host/host_main.h"

int main(int argc, char** argv) {
    (void)argc;
    QTemporaryDir data;
    vok::host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    vok::core::Config config = vok::core::Config::fromBuild();
    config.origin = "http://vokmarket.example";
    options.config = config;
    bool shown = false;
    options.beforeShow = [&shown](vok::host::MainWindow&) { shown = true; };
    const QString errorsPath = data.path() + QStringLiteral("/stderr.txt");
    std::fflush(stderr);
    const int savedStderr = dup(2);
    if (std::freopen(errorsPath.toLocal8Bit().constData(), "w", stderr) == nullptr) return 2;
    int hostArgc = 1;
    const int status = vok::host::runHost(hostArgc, argv, options);
    std::fflush(stderr);
    dup2(savedStderr, 2);
    QFile errors(errorsPath);
    if (!errors.open(QIODevice::ReadOnly)) return 2;
    const QByteArray written = errors.readAll();
    const bool named = written.contains("Production contract review mismatch.\n");
    std::printf("status %d, window %s, message %s\n", status, shown ? "shown" : "not shown",
                named ? "written" : "missing");
    return status == 1 && !shown && named ? 0 : 1;
}
