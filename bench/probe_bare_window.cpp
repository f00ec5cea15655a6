// Cold-start probe for comparison: a bare Qt Widgets window of the signer's
// size, ending at its first frame or its first answered key press
// (probe_end.h).
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "probe_end.h"

int main(int argc, char** argv) {
    const std::optional<ProbeEnd> end = takeProbeEnd(argc, argv);
    if (!end || *end == ProbeEnd::Ready) return 64;
    QApplication app(argc, argv);
    QWidget window;
    window.resize(880, 720);
    ProbeWatch watch(*end);
    (void)window.winId();
    watch.watchWindow(window.windowHandle());
    window.show();
    return QApplication::exec();
}
