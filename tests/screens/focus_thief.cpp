// A second small Qt process for the focus-loss test: it shows a window and
// asks for the input focus, then stays until it is killed (or 20 s pass).
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("focus thief"));
    window.resize(200, 100);
    window.show();
    window.raise();
    window.activateWindow();
    QTimer::singleShot(20'000, &app, &QApplication::quit);
    return QApplication::exec();
}
