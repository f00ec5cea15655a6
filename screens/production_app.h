// The start routine and the root application object. The host calls
// startApplication once, on the UI thread, after it has created the window,
// registered the plug-ins and opened the identity channel; what it returns is
// the window's content: the application shell around the home screen, or the
// configuration fallback screen.
#pragma once

#include <QColor>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "channel/messenger.h"
#include "channel/platform_plugins.h"
#include "core/config.h"
#include "handoff/desktop_public_files.h"
#include "identity/production_identity_session.h"
#include "screens/clock.h"
#include "screens/lifecycle.h"
#include "screens/theme.h"

// Marks what the vok_app shared library exports to the host.
#if __has_include("core/export.h")
#include "core/export.h"
#endif
#ifndef VOK_EXPORT
#define VOK_EXPORT __attribute__((visibility("default")))
#endif

namespace vok::screens {

class ProductionReviewHome;

inline constexpr const char* APP_TITLE = "VOK Escrow Review";
inline constexpr const char* FALLBACK_TEXT = "Desktop signer configuration invalid. No identity opened.";
// The identifier of the fallback screen's only text.
inline constexpr const char* FALLBACK_ID = "configuration-fallback";

// ProductionReviewApp: the application shell (title, theme, locale) with the
// home screen as its only screen. It holds the identity session and the
// public-files service for the life of the process.
class ProductionReviewApp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor seedColor READ seedColor CONSTANT)
    Q_PROPERTY(QColor primaryColor READ primaryColor CONSTANT)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor CONSTANT)
public:
    struct Services {
        Lifecycle* lifecycle = nullptr;
        Clock clock;
        channel::Clipboard* clipboard = nullptr;
        // For the user's own files (the encrypted backup), apart from the
        // public-file service.
        channel::FileDialogs* fileDialogs = nullptr;
        channel::FileAccess* fileAccess = nullptr;
    };

    ProductionReviewApp(std::shared_ptr<identity::ProductionIdentitySession> session,
                        std::shared_ptr<handoff::DesktopPublicFiles> files, std::string marketKey, Services services,
                        QWidget* parent = nullptr);
    // The home screen goes first, while the session it locks still exists.
    ~ProductionReviewApp() override;

    [[nodiscard]] const Theme& theme() const noexcept { return m_theme; }
    [[nodiscard]] QColor seedColor() const { return m_theme.seed; }
    [[nodiscard]] QColor primaryColor() const { return m_theme.primary; }
    [[nodiscard]] QColor secondaryColor() const { return m_theme.surfaceContainerHighest; }
    [[nodiscard]] ProductionReviewHome* home() const noexcept { return m_home; }
    [[nodiscard]] const std::shared_ptr<identity::ProductionIdentitySession>& session() const noexcept {
        return m_session;
    }
    [[nodiscard]] const std::shared_ptr<handoff::DesktopPublicFiles>& publicFiles() const noexcept { return m_files; }
    [[nodiscard]] const std::string& marketKey() const noexcept { return m_marketKey; }

private:
    std::shared_ptr<identity::ProductionIdentitySession> m_session;
    std::shared_ptr<handoff::DesktopPublicFiles> m_files;
    std::string m_marketKey;
    Theme m_theme;
    ProductionReviewHome* m_home = nullptr;
};

// What the host hands the start routine. The messenger, plug-ins and
// lifecycle must outlive the returned widget.
struct StartContext {
    // By default the build's configuration.
    std::optional<core::Config> config;
    channel::Messenger* messenger = nullptr;
    channel::PlatformPlugins plugins;
    // By default one owned by the root widget and fed from the application's
    // state changes.
    Lifecycle* lifecycle = nullptr;
    // By default the system clock.
    Clock clock;
};

// What the start routine gives the host: the window's content, or the
// message of the configuration check that stopped the start.
struct StartResult {
    std::unique_ptr<QWidget> root;
    std::string failure;
};

// The start routine. Needs a QApplication. A role other than "buyer" and
// "seller" gives the fallback screen (empty title, no theme, nothing else
// created). Otherwise builds the session (whose configuration check throws
// core::FormatFailure: "Production recovery data is invalid or does not
// match." for the role, the origin self-test's message for the origin), the
// public-files service and the root object, and returns the root object,
// whose home screen has started opening identity storage.
[[nodiscard]] std::unique_ptr<QWidget> startApplication(StartContext context);

// The start routine as the host calls it across the library boundary: starts
// the crypto libraries, then runs startApplication; a configuration check that
// fails comes back as its message instead of an exception.
[[nodiscard]] VOK_EXPORT StartResult startForHost(StartContext context);

// The configuration fallback screen.
[[nodiscard]] std::unique_ptr<QWidget> configurationFallback();

// English (United States), the only supported locale.
[[nodiscard]] QLocale supportedLocale();

}  // namespace vok::screens
