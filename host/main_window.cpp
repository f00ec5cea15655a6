/*
 * Computes the window's opening frame and keeps the current frame when content is installed.
 */
#include "host/main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace vok::host {

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("main-window"));
    setGeometry(openingFrame());
}

QRect MainWindow::openingFrame() {
    QRect frame(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        frame.moveCenter(area.center());
        // An area 700 high at top 0 would put the 720 high frame at -10; moving it to 0 keeps the
        // title edge reachable.
        if (frame.top() < area.top()) frame.moveTop(area.top());
        if (frame.left() < area.left()) frame.moveLeft(area.left());
    }
    return frame;
}

void MainWindow::setRoot(std::unique_ptr<QWidget> root) {
    const QRect frame = geometry();
    // Read before release(), which leaves root null.
    setWindowTitle(root->windowTitle());
    setCentralWidget(root.release());
    setGeometry(frame);
}

}  // namespace vok::host
