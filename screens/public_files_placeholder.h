// The public-files service as the start routine builds it until the guided
// flow fills it in: it carries what the service is built with (the role, the
// service's channel name, the file dialog and URL launcher plug-ins) and its
// busy flag, cleared.
#pragma once

#include <QString>
#include <string>

#include "channel/platform_plugins.h"

namespace vok::screens {

struct PublicFilesPlaceholder {
    std::string role;
    QString channelName;
    channel::FileDialogs* fileDialogs = nullptr;
    channel::UrlLauncher* urlLauncher = nullptr;
    bool busy = false;
};

}  // namespace vok::screens
