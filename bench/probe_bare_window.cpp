// Cold-start probe for comparison: a bare Qt Widgets window of the signer's
// size that exits at its first expose.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

class ExitAtFirstExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) QCoreApplication::exit(0);
        return false;
    }
};

}  // namespace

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
