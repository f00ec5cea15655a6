// The platform plug-ins the app library calls besides the identity channel:
// file dialogs, file access, the URL launcher and the clipboard. The host registers its
// desktop implementations; tests register fakes. QtCore only, so the host
// depends on nothing above channel/ for them.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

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

// A file that could not be opened or read. The message is always MESSAGE: no
// system text crosses this interface.
class FileReadError : public std::runtime_error {
public:
    static constexpr const char* MESSAGE = "The file could not be read";
    FileReadError() : std::runtime_error(MESSAGE) {}
};

// Reading and writing files by path.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    // Streams at most `length` bytes of the file from byte `start`, handing
    // each chunk to `chunk` as it is read; stops reading (no further chunk is
    // read) as soon as `chunk` answers false. Never reads more than `length`
    // bytes, so a large file is never read whole. Throws FileReadError when
    // the file cannot be opened or a read fails.
    [[nodiscard]] virtual QCoro::Task<void> read(QString path, qint64 start, qint64 length,
                                                 std::function<bool(const QByteArray&)> chunk) = 0;
    // Replaces the file at `path` (or creates it) with exactly `bytes`, all or
    // nothing: true only once the new content is committed in place; false
    // when anything failed, and then whatever file was there is unchanged.
    [[nodiscard]] virtual QCoro::Task<bool> replace(QString path, QByteArray bytes) = 0;
    // As replace, for a file of the user's own (an encrypted backup): the
    // file that takes the place is readable and writable by the user alone
    // (mode 0600), whatever the file it replaces allowed.
    [[nodiscard]] virtual QCoro::Task<bool> replacePrivate(QString path, QByteArray bytes) = 0;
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
// clipboard managers not to keep it, and is cleared after
// CONCEALED_CLEAR_MS if the clipboard still holds exactly that copy.
class Clipboard {
public:
    static constexpr int CONCEALED_CLEAR_MS = 60'000;
    virtual ~Clipboard() = default;
    virtual void copyText(const QString& text, bool concealed) = 0;
};

// What the host registers. Every pointer must outlive the application objects.
struct PlatformPlugins {
    FileDialogs* fileDialogs = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    Clipboard* clipboard = nullptr;
    FileAccess* fileAccess = nullptr;
};

}  // namespace vok::channel
