// MainWindow: the signer's one window. It opens at its own frame (chosen so
// the home screen needs no horizontal scrolling on a 1280x800 screen), stays
// resizable, and takes the application's root widget as its content, keeping
// its frame instead of the content's preferred size.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <memory>

namespace vok::host {

inline constexpr int WINDOW_WIDTH = 880;
inline constexpr int WINDOW_HEIGHT = 720;

class MainWindow : public QMainWindow {
public:
    MainWindow();
    // Makes the root the window's content and its title the window's title,
    // then sets the frame read before back.
    void setRoot(std::unique_ptr<QWidget> root);
    [[nodiscard]] QWidget* root() const { return centralWidget(); }
    // The frame the window opens at: WINDOW_WIDTH x WINDOW_HEIGHT, centred on
    // the primary screen's available area (or at its top left when smaller).
    [[nodiscard]] static QRect openingFrame();
};

}  // namespace vok::host
