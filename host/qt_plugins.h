// The desktop implementations of the platform plug-ins: Qt's non-native file
// dialogs awaited through their finished signal, file access through QFile
// and QSaveFile, the desktop's URL handler, and the system clipboard.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include "channel/platform_plugins.h"

namespace vok::host {

// Non-native dialogs: a native or portal dialog takes the foreground from the
// application, which would lock the signer in the middle of a save.
//
// The first dialog opens in the user's download folder, where a browser puts
// the website's request file; every later one where the last one ended: the
// folder of the file chosen, or the folder shown when it was cancelled (a
// folder typed as a path included). Each opens at DIALOG_WIDTH x
// DIALOG_HEIGHT (or the screen's size when smaller) with its columns fitted
// to the folder's contents, and a save
// over an existing file asks first in a question wide enough for its title.
class QtFileDialogs final : public channel::FileDialogs {
public:
    static constexpr int DIALOG_WIDTH = 800;
    static constexpr int DIALOG_HEIGHT = 520;
    // Room beside a title for a window manager's title bar: its icon and
    // buttons on both sides of a centred title.
    static constexpr int TITLE_BAR_ROOM = 200;

    // Dialogs open over the parent (may be null). startFolder: the first
    // dialog's folder, by default downloadFolder().
    explicit QtFileDialogs(QWidget* parent = nullptr, QString startFolder = QString());
    void setParent(QWidget* parent) { m_parent = parent; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> openFile(QString title, QString filter) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                               QString filter) override;
    // Where the next dialog opens.
    [[nodiscard]] const QString& nextFolder() const noexcept { return m_folder; }

    // The desktop's download folder when it exists, else the home folder.
    [[nodiscard]] static QString downloadFolder();

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> run(QString title, QString filter, bool save,
                                                          QString suggestedName);

    QPointer<QWidget> m_parent;
    QString m_folder;
};

// Reads in chunks of READ_CHUNK_BYTES, never past the range asked for; writes
// through QSaveFile, so a write that fails partway leaves the old file as it
// was and answers false. A private file is written 0600 before it takes the
// old one's place, so it is never readable by others, not even for a moment.
class QtFileAccess final : public channel::FileAccess {
public:
    static constexpr qint64 READ_CHUNK_BYTES = 16 * 1024;
    [[nodiscard]] QCoro::Task<void> read(QString path, qint64 start, qint64 length,
                                         std::function<bool(const QByteArray&)> chunk) override;
    [[nodiscard]] QCoro::Task<bool> replace(QString path, QByteArray bytes) override;
    [[nodiscard]] QCoro::Task<bool> replacePrivate(QString path, QByteArray bytes) override;
};

class QtUrlLauncher final : public channel::UrlLauncher {
public:
    // Parses the link strictly, so that the launched URL is byte for byte the
    // one built, and hands it to QDesktopServices.
    [[nodiscard]] bool openUrl(const QByteArray& encodedLink) override;
};

// The system clipboard. A concealed copy carries the "x-kde-passwordManagerHint"
// = "secret" hint and is cleared after clearAfterMs if the clipboard still
// holds our copy and its text is unchanged.
class QtClipboard final : public channel::Clipboard {
public:
    explicit QtClipboard(int clearAfterMs = CONCEALED_CLEAR_MS) : m_clearAfterMs(clearAfterMs) {}
    void copyText(const QString& text, bool concealed) override;

private:
    int m_clearAfterMs;
    QObject m_timers;
};

}  // namespace vok::host
