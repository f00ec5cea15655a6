// DesktopPublicFiles: the public-file service the transfer panel calls. It
// has the shape of a method channel (a name, method calls with a map of
// arguments, asynchronous answers) but carries out every method itself with
// the platform's file dialogs, file access and URL launcher: "takeIncoming",
// "open" (the request file), "save" (the approval file) and "returnApproval"
// (the return link in the browser). Only public documents pass through it.
//
// Threads: UI thread only. `busy` admits one dialog, read, write or browser
// hand-off at a time; a second call fails at once instead of waiting.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstddef>
#include <string>

#include "channel/channel_value.h"
#include "channel/errors.h"
#include "channel/platform_plugins.h"
#include "core/config.h"
#include "handoff/public_transfer.h"

namespace vok::handoff {

// The request file read cap: at most this many bytes are asked for, and more
// than MAX_REQUEST_FILE_BYTES gathered fails.
inline constexpr qint64 REQUEST_READ_CAP_BYTES = 100'001;

inline constexpr const char* PUBLIC_FILES_CHANNEL_NAME = "vokmarket/desktop-public-files";
inline constexpr const char* PUBLIC_JSON_FILTER = "VOK public JSON (*.json)";

// State failures.
inline constexpr const char* FINISH_DIALOG_FIRST = "Finish the file dialog first";
inline constexpr const char* BROWSER_UNAVAILABLE = "Browser unavailable";
inline constexpr const char* FILE_NOT_WRITTEN = "Approval file not written";
inline constexpr const char* PLUGIN_UNAVAILABLE = "Public file service unavailable";
// The missing-handler failure's text.
inline constexpr const char* UNSUPPORTED_PUBLIC_FILE_OPERATION = "Unsupported public file operation";

// A method the service does not serve: the toolkit's missing-handler failure
// (catching channel::MissingPluginError catches it), whose what() is
// UNSUPPORTED_PUBLIC_FILE_OPERATION.
class UnsupportedPublicFileOperation : public channel::MissingPluginError {
public:
    UnsupportedPublicFileOperation(QString channel, QString method)
        : channel::MissingPluginError(std::move(channel), std::move(method), UNSUPPORTED_PUBLIC_FILE_OPERATION) {}
};

class DesktopPublicFiles {
public:
    struct Plugins {
        channel::FileDialogs* dialogs = nullptr;
        channel::FileAccess* files = nullptr;
        channel::UrlLauncher* launcher = nullptr;
    };

    // With the configured origin and role; the plug-ins must outlive the
    // service (a missing one makes its methods fail with PLUGIN_UNAVAILABLE).
    DesktopPublicFiles(const core::Config& config, Plugins plugins);
    DesktopPublicFiles(const DesktopPublicFiles&) = delete;
    DesktopPublicFiles& operator=(const DesktopPublicFiles&) = delete;

    // Carries out one method call:
    // - "takeIncoming": a request handed over by another route than the open
    //   dialog; this edition has no such route, so null at once, whatever
    //   `busy` says, without touching it.
    // - any other name while busy: core::StateFailure(FINISH_DIALOG_FIRST),
    //   `busy` left set. Otherwise `busy` is set, and cleared on every way out.
    // - "open": the open dialog with the public JSON filter; null when
    //   cancelled; reads at most REQUEST_READ_CAP_BYTES and stops as soon as
    //   more than MAX_REQUEST_FILE_BYTES arrived (FormatFailure
    //   "Request too large"); strict UTF-8 (core::JsonDecodeFailure); then
    //   DesktopPublicTransfer::request. Answers the text.
    // - "save": "content" must be a text (core::TypeFailure) passing
    //   DesktopPublicTransfer::approval, checked before any dialog; the save
    //   dialog with the suggested name; false when cancelled; true once the
    //   file is replaced whole, core::StateFailure(FILE_NOT_WRITTEN) when the
    //   write failed (the old file is then unchanged).
    // - "returnApproval": "content" a text, DesktopPublicTransfer::returnUri,
    //   then the launcher; core::StateFailure(BROWSER_UNAVAILABLE) unless it
    //   answers true. Answers true.
    // - any other name: UnsupportedPublicFileOperation.
    [[nodiscard]] QCoro::Task<channel::ChannelValue> invoke(QString method, channel::ChannelMap arguments);

    [[nodiscard]] bool busy() const noexcept { return m_busy; }
    [[nodiscard]] const QString& channelName() const noexcept { return m_channelName; }
    [[nodiscard]] const std::string& role() const noexcept { return m_transfer.role(); }
    // "vok-" + role + "-public-approval.json".
    [[nodiscard]] QString suggestedName() const;
    [[nodiscard]] const DesktopPublicTransfer& transfer() const noexcept { return m_transfer; }

private:
    QCoro::Task<channel::ChannelValue> _open();
    QCoro::Task<channel::ChannelValue> _save(channel::ChannelMap arguments);
    QCoro::Task<channel::ChannelValue> _returnApproval(channel::ChannelMap arguments);

    QString m_channelName;
    DesktopPublicTransfer m_transfer;
    Plugins m_plugins;
    bool m_busy = false;
};

}  // namespace vok::handoff
