/*
 * Assembles the application and hands the host one widget to show. startForHost() prepares the
 * crypto libraries and calls startApplication(), which settles the configuration, looks at its
 * role, and builds either the fallback screen or the session, the public-files service and the
 * root widget. The root passes both services on to the home screen and fixes the order of
 * teardown: home screen first, then its own members, then the remaining child objects.
 */
#include "screens/production_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "core/crypto_init.h"
#include "core/errors.h"
#include "identity/macos_key_store.h"
#include "screens/production_review_home.h"

namespace vok::screens {

QLocale supportedLocale() {
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

ProductionReviewApp::ProductionReviewApp(std::shared_ptr<identity::ProductionIdentitySession> session,
                                         std::shared_ptr<handoff::DesktopPublicFiles> files, std::string marketKey,
                                         Services services, QWidget* parent)
    : QWidget(parent),
      m_session(std::move(session)),
      m_files(std::move(files)),
      m_marketKey(std::move(marketKey)),
      m_theme(Theme::fromSeed(QColor::fromRgba(SEED_COLOR))) {
    setObjectName(QStringLiteral("production-app"));
    setWindowTitle(QString::fromLatin1(APP_TITLE));
    setLocale(supportedLocale());
    useThemeStyle(m_theme);
    setPalette(m_theme.palette());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_home = new ProductionReviewHome(
        ProductionReviewHome::Inputs{m_session, m_files, m_marketKey, services.lifecycle, std::move(services.clock),
                                     services.clipboard, services.fileDialogs, services.fileAccess},
        this);
    layout->addWidget(m_home);
}

// Left to itself, QWidget would delete the home screen as a child in its base destructor, after
// m_session and m_files had already given up their references.
ProductionReviewApp::~ProductionReviewApp() {
    delete m_home;
    m_home = nullptr;
}

std::unique_ptr<QWidget> configurationFallback() {
    auto screen = std::make_unique<QWidget>();
    screen->setObjectName(QStringLiteral("configuration-fallback-screen"));
    screen->setWindowTitle(QString());
    screen->setLocale(supportedLocale());
    auto* layout = new QVBoxLayout(screen.get());
    auto* text = new QLabel(QString::fromLatin1(FALLBACK_TEXT), screen.get());
    text->setObjectName(QString::fromLatin1(FALLBACK_ID));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return screen;
}

std::unique_ptr<QWidget> startApplication(StartContext context) {
    // The widgets and the clipboard need the application object first.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw core::StateFailure("The application object must exist before the start routine");
    const core::Config config = context.config ? *context.config : core::Config::fromBuild();
    const std::string& role = config.role;
    // Returns before the messenger is touched, so the fallback needs none. For the two accepted
    // roles the next step dereferences it, so it must not be null there.
    if (role != "buyer" && role != "seller") return configurationFallback();
    auto session =
        std::make_shared<identity::ProductionIdentitySession>(config, identity::MacOSKeyStore(*context.messenger));
    auto files = std::make_shared<handoff::DesktopPublicFiles>(
        config, handoff::DesktopPublicFiles::Plugins{context.plugins.fileDialogs, context.plugins.fileAccess,
                                                     context.plugins.urlLauncher});
    Lifecycle* lifecycle = context.lifecycle;
    std::unique_ptr<Lifecycle> ownLifecycle;
    if (lifecycle == nullptr) {
        // Fed from the application itself.
        ownLifecycle = std::make_unique<Lifecycle>();
        // Only changes arrive here: until the first one, state() stays at the inactive value a
        // Lifecycle starts with.
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, ownLifecycle.get(), &Lifecycle::feed);
        // This pointer stays valid when ownership passes to the root below, since the object
        // itself does not move. If building the root throws, ownLifecycle still frees it.
        lifecycle = ownLifecycle.get();
    }
    Clock clock = context.clock ? std::move(context.clock) : systemClock();
    auto root = std::make_unique<ProductionReviewApp>(
        std::move(session), std::move(files), config.marketKey,
        ProductionReviewApp::Services{lifecycle, std::move(clock), context.plugins.clipboard,
                                      context.plugins.fileDialogs, context.plugins.fileAccess});
    // Owned by the root; a QObject child outlives the home screen, which the
    // root deletes first.
    if (ownLifecycle) ownLifecycle.release()->setParent(root.get());
    return root;
}

StartResult startForHost(StartContext context) {
    // Stands outside the try, so an exception from here would reach the host as an exception and
    // not as a StartResult.
    core::initCrypto();
    try {
        // The fallback screen also comes back this way, as a root with an empty failure text.
        return StartResult{startApplication(std::move(context)), {}};
    } catch (const core::Failure& failure) {
        // Only core::Failure and types derived from it become a message; other exceptions pass
        // through to the host.
        return StartResult{nullptr, failure.what()};
    }
}

}  // namespace vok::screens
