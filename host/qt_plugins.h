// The desktop implementations of the platform plug-ins: Qt's non-native file
// dialogs awaited through their finished signal, the desktop's URL handler,
// and the system clipboard.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include "channel/platform_plugins.h"

namespace vok::host {

// Non-native dialogs: a native or portal dialog takes the foreground from the
// application, which would lock the signer in the middle of a save.
class QtFileDialogs final : public channel::FileDialogs {
public:
    // Dialogs open over the parent (may be null).
    explicit QtFileDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> openFile(QString title, QString filter) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                               QString filter) override;

private:
    QPointer<QWidget> m_parent;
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
    static constexpr int CONCEALED_CLEAR_MS = 60'000;
    explicit QtClipboard(int clearAfterMs = CONCEALED_CLEAR_MS) : m_clearAfterMs(clearAfterMs) {}
    void copyText(const QString& text, bool concealed) override;

private:
    int m_clearAfterMs;
    QObject m_timers;
};

}  // namespace vok::host
