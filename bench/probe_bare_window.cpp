// Cold-start probe for comparison: a bare Qt Widgets window of the signer's
// size that exits at its first expose.
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "exit_at_first_expose.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(880, 720);
    ExitAtFirstExpose exitAtExpose;
    (void)window.winId();
    window.windowHandle()->installEventFilter(&exitAtExpose);
    window.show();
    return QApplication::exec();
}
