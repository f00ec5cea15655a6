// Closing the window while the home screen's automatic open still waits for
// the identity channel: the process ends cleanly (under AddressSanitizer, no
// access to a session or channel already gone).
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "host/host_main.h"
#include "host/main_window.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"

int main(int argc, char** argv) {
    (void)argc;
    QTemporaryDir data;
    vok::host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [](vok::host::MainWindow& window) {
        // The open's read is queued on the channel; close before it is answered.
        QTimer::singleShot(0, &window, [&window] {
            auto* app = qobject_cast<vok::screens::ProductionReviewApp*>(window.root());
            std::printf("open pending at close: %s\n", app && app->home()->busy() ? "yes" : "no");
            window.close();
        });
    };
    int hostArgc = 1;
    const int status = vok::host::runHost(hostArgc, argv, options);
    std::printf("status %d\n", status);
    return status;
}
