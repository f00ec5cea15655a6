// The platform plug-ins the app library calls besides the identity channel:
// file dialogs, the URL launcher and the clipboard. The host registers its
// desktop implementations; tests register fakes. QtCore only, so the host
// depends on nothing above channel/ for them.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vok::channel {

// Open and save dialogs with a type filter ("JSON files (*.json)"). The
// dialogs never take the foreground from the application (a native dialog
// would, and that locks the signer).
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file's path, or std::nullopt when the user cancelled.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> openFile(QString title, QString filter) = 0;
    // The chosen path to save to, or std::nullopt when the user cancelled.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                                       QString filter) = 0;
};

// Opens a link in the default browser. The link is given as its encoded
// bytes and opened byte for byte; false when it is not a valid URL or the
// desktop refused it.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    [[nodiscard]] virtual bool openUrl(const QByteArray& encodedLink) = 0;
};

// Writes text to the clipboard. A concealed copy carries the hint that tells
// clipboard managers not to keep it, and is cleared after a while if the
// clipboard still holds exactly that copy.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void copyText(const QString& text, bool concealed) = 0;
};

// What the host registers. Every pointer must outlive the application objects.
struct PlatformPlugins {
    FileDialogs* fileDialogs = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    Clipboard* clipboard = nullptr;
};

}  // namespace vok::channel
