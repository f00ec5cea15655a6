// The host's main function, in a form that tests and probes call in-process:
// it hardens the process, creates the application and the window, registers
// the plug-ins, serves the identity channel from the file-backed keychain in
// the application data folder, runs the start routine and the event loop.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/config.h"
#include "screens/clock.h"

namespace vok::host {

class MainWindow;

// The window's icon in the icon theme; the package installs it.
inline constexpr const char* WINDOW_ICON_NAME = "vok-signer-buyer";

struct HostOptions {
    // The keychain folder; by default "keychain" in the application data
    // folder (QStandardPaths::AppDataLocation).
    std::optional<QString> keychainFolder;
    // The configuration; by default the build's.
    std::optional<core::Config> config;
    // The clock of reviews and signatures; by default the system clock.
    screens::Clock clock;
    // Called with the window after the start routine, before it is shown.
    std::function<void(MainWindow&)> beforeShow;
};

// The keychain folder inside the application data folder.
[[nodiscard]] QString defaultKeychainFolder();

// Runs the signer; returns the process's exit status. When the session's
// configuration check fails, writes its message to standard error and returns
// 1 without showing a window.
int runHost(int& argc, char** argv, HostOptions options = {});

}  // namespace vok::host
