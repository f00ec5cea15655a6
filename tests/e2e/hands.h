// The two ways the end-to-end run works the real window. PointerHands
// clicks a control (scrolled into view first) and types into the field it
// clicked; KeyboardHands uses keys only: it reaches a control by pressing Tab
// until the control has the focus, presses buttons and ticks check boxes with
// Space, and types, selects, copies and pastes with the usual keys. Every key
// goes where Qt sends a key from the keyboard: an open popup first, else the
// focused widget. Each action answers whether it was done; a failure is
// printed with what was wanted.
#pragma once

#include <QString>
#include <Qt>
#include <functional>

class QFileDialog;
class QScrollArea;
class QWidget;

namespace vok::test {

// How many Tab presses reaching one control may take: more than every
// control the screen and a file dialog show at once.
inline constexpr int MAX_TAB_PRESSES = 150;
// How long a dialog may take to show or close, and a file to be read or
// written, on a loaded machine under the sanitizers.
inline constexpr int UI_WAIT_MS = 30'000;
// How long a hand waits for the window to show the last change before it
// clicks.
inline constexpr int SETTLE_MS = 50;

class Hands {
public:
    explicit Hands(QWidget* window);
    virtual ~Hands() = default;
    Hands(const Hands&) = delete;
    Hands& operator=(const Hands&) = delete;

    // Types text into the field with the identifier.
    virtual bool type(const QString& id, const QString& text) = 0;
    // Presses the button, or toggles the check box, with the identifier.
    virtual bool press(const QString& id) = 0;
    // Opens the expandable section with the identifier through its header.
    virtual bool expand(const QString& section) = 0;
    // Puts the encrypted backup the screen shows on the clipboard.
    virtual bool copyShownBackup() = 0;
    // Pastes the clipboard into the field with the identifier.
    virtual bool paste(const QString& id) = 0;
    // Runs the action of a field that has one (Return in a passphrase
    // field): the keyboard presses Return in the field, the pointer clicks
    // the action's button.
    virtual bool submit(const QString& field, const QString& button) = 0;
    // Locks the signer: Ctrl+L from the keyboard, the Lock button by pointer.
    virtual bool lock() = 0;
    // Whether the keyboard is in the control with the identifier now; a
    // failure names what has it instead.
    bool focusIs(const QString& id, const char* when) const;
    // In the file dialog just shown: enters the absolute path, lets look see
    // the dialog (when given) and accepts it with Return; answers once the
    // dialog has closed and the window has the keyboard again.
    bool chooseFile(const QString& path, const std::function<void(QWidget*)>& look = {});

    [[nodiscard]] QWidget* window() const { return m_window; }

protected:
    // The control with the identifier, when it is shown and enabled.
    [[nodiscard]] QWidget* usable(const QString& id) const;
    // Puts the path into the dialog's file name field, which keeps the focus.
    virtual bool enterPath(QFileDialog* dialog, const QString& path) = 0;
    static bool fail(const QString& what);
    // Where a key pressed now goes, and pressing or typing there.
    [[nodiscard]] static QWidget* keyTarget();
    static void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static void typeKeys(const QString& text);

private:
    QWidget* m_window;
};

class PointerHands final : public Hands {
public:
    explicit PointerHands(QWidget* window);
    bool type(const QString& id, const QString& text) override;
    bool press(const QString& id) override;
    bool expand(const QString& section) override;
    bool copyShownBackup() override;
    bool paste(const QString& id) override;
    bool submit(const QString& field, const QString& button) override;
    bool lock() override;

private:
    bool enterPath(QFileDialog* dialog, const QString& path) override;
    // Scrolls the control into view and clicks it where a user would.
    bool click(QWidget* control);
    QScrollArea* m_scroll;
};

class KeyboardHands final : public Hands {
public:
    explicit KeyboardHands(QWidget* window);
    bool type(const QString& id, const QString& text) override;
    bool press(const QString& id) override;
    bool expand(const QString& section) override;
    bool copyShownBackup() override;
    bool paste(const QString& id) override;
    bool submit(const QString& field, const QString& button) override;
    bool lock() override;

    // Tab presses so far.
    [[nodiscard]] int tabs() const { return m_tabs; }

private:
    bool enterPath(QFileDialog* dialog, const QString& path) override;
    // Presses Tab until the focused widget is the wanted one, at most
    // MAX_TAB_PRESSES times; what names the wanted widget in a failure.
    bool reach(const std::function<bool(const QWidget*)>& wanted, const QString& what);
    bool reach(const QString& id);
    int m_tabs = 0;
};

}  // namespace vok::test
