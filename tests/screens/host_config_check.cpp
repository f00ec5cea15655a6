// The host's answer to a configuration that fails the session's check at
// start: no window, the failure's message on standard error, exit status 1.
// The process is hardened before anything else: not dumpable, no core file.
// Runs runHost in-process with an origin that fails its self-test, with
// standard error sent to a file that is read back afterwards.
#include <sys/prctl.h>
#include <sys/resource.h>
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
    rlimit core{};
    const bool hardened = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &core) == 0 &&
                          core.rlim_cur == 0 && core.rlim_max == 0;
    std::printf("status %d, window %s, message %s, process %s\n", status, shown ? "shown" : "not shown",
                named ? "written" : "missing", hardened ? "hardened" : "NOT hardened");
    return status == 1 && !shown && named && hardened ? 0 : 1;
}
