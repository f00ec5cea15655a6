// The window takes its icon from the icon theme just after its first frame:
// none while the window is built, the theme's icon once the first expose has
// been handled. The icon theme is a scratch one holding the icon, as the
// package installs it into hicolor. Exits with 0 when both hold.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "host/host_main.h"
#include "host/main_window.h"

namespace {

// At the window's first expose, queues a look at the icon and a close; the
// host's own first-frame work, watched from later, was queued before it.
class LookAfterFirstFrame final : public QObject {
public:
    explicit LookAfterFirstFrame(vok::host::MainWindow& window) : m_window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    after = QGuiApplication::windowIcon().name();
                    m_window.close();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    QString after = QStringLiteral("(no first frame)");

private:
    vok::host::MainWindow& m_window;
    bool m_seen = false;
};

}  // namespace

// A hicolor theme in the folder with one 16 px icon of that name.
bool writeTheme(const QString& folder) {
    const QString theme = folder + QStringLiteral("/hicolor");
    if (!QDir().mkpath(theme + QStringLiteral("/16x16/apps"))) return false;
    QFile index(theme + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly)) return false;
    index.write("[Icon Theme]\nName=hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    return image.save(theme + QStringLiteral("/16x16/apps/") + QLatin1String(vok::host::WINDOW_ICON_NAME) +
                      QStringLiteral(".png"));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir data;
    if (!writeTheme(data.path())) return 2;
    QIcon::setThemeSearchPaths({data.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QString before;
    std::unique_ptr<LookAfterFirstFrame> look;
    vok::host::HostOptions options;
    options.keychainFolder = data.path() + QStringLiteral("/keychain");
    options.beforeShow = [&](vok::host::MainWindow& window) {
        before = QGuiApplication::windowIcon().name();
        look = std::make_unique<LookAfterFirstFrame>(window);
        (void)window.winId();
        window.windowHandle()->installEventFilter(look.get());
    };
    const int status = vok::host::runHost(argc, argv, options);
    const QString after = look ? look->after : QString();
    std::printf("status %d, icon before the first frame '%s', after '%s'\n", status, qPrintable(before),
                qPrintable(after));
    return status == 0 && before.isEmpty() && after == QLatin1String(vok::host::WINDOW_ICON_NAME) ? 0 : 1;
}
