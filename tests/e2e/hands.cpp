/*
 * Drives the window and its file dialogs through simulated mouse clicks and key presses, in a
 * pointer flavour and a keyboard flavour behind one set of actions. Pointer actions look a control
 * up by object name, check that it can be used, then click it. Keyboard actions press Tab until
 * the focus satisfies a predicate, then send the key. Keys from both go through a shared router
 * that picks its target afresh for each one, so the application's current focus is the state that
 * links the steps. A step that fails prints what was expected and returns false, which callers
 * pass straight up.
 */
#include "e2e/hands.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>

#include "demo/walk_support.h"
#include "screens/expandable_section.h"
#include "screens/screen_rig.h"

namespace vok::test {

namespace {

// A section's header is recognised by its place, not by its own object name: its direct parent
// must be the section with that name, and that section must report this widget as its header.
// Other children of the section therefore do not match.
bool isHeaderOf(const QWidget* widget, const QString& section) {
    const auto* parent = dynamic_cast<const screens::ExpandableSection*>(widget->parentWidget());
    return parent != nullptr && parent->objectName() == section && parent->header() == widget;
}

}  // namespace

Hands::Hands(QWidget* window) : m_window(window) {}

// The answer holds for one key only, since that key may open a popup or move the focus. It is null
// when there is no popup, no focus and no active window.
QWidget* Hands::keyTarget() {
    // As Qt routes a key from the keyboard: an open popup (the file name
    // field's completer list) takes it first, then the focused widget, then
    // the active window when nothing in it has the focus.
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    return QApplication::activeWindow();
}

void Hands::pressKey(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(keyTarget(), static_cast<Qt::Key>(key), modifiers);
}

void Hands::typeKeys(const QString& text) {
    // One key at a time: a popup that opens while typing takes the rest.
    for (const QChar c : text) QTest::keyClicks(keyTarget(), QString(c));
}

bool Hands::fail(const QString& what) {
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
    return false;
}

// The message names the condition that was wanted, not the fault: a hidden "production-lock"
// prints "FAILED: production-lock is shown". The null test has to come first because the later
// ones dereference the control.
QWidget* Hands::usable(const QString& id) const {
    auto* control = m_window->findChild<QWidget*>(id);
    const char* problem = control == nullptr      ? " exists"
                          : !control->isVisible() ? " is shown"
                          : !control->isEnabled() ? " is enabled"
                                                  : nullptr;
    if (problem == nullptr) return control;
    fail(id + QLatin1String(problem));
    return nullptr;
}

// The flavour-specific part is only enterPath; waiting, accepting and closing are the same for
// both. Each wait must pass before the next step, because keys go to whatever is active at that
// moment.
bool Hands::chooseFile(const QString& path, const std::function<void(QWidget*)>& look) {
    QFileDialog* dialog = shownFileDialog(UI_WAIT_MS);
    if (dialog == nullptr) return fail(QStringLiteral("the file dialog is shown"));
    // A modal dialog takes the keyboard from the window when it is shown.
    if (!waitFor([&] { return QApplication::activeWindow() == dialog; }, UI_WAIT_MS))
        return fail(QStringLiteral("the file dialog becomes the active window"));
    const QPointer<QFileDialog> guard(dialog);  // deleted once it has answered
    if (!enterPath(dialog, path)) return false;
    // Return is about to be sent to the focused widget, so the focus must still be in the name
    // field once the path is typed.
    QWidget* name = QApplication::focusWidget();
    if (name == nullptr || name->objectName() != QLatin1String("fileNameEdit"))
        return fail(QStringLiteral("the dialog's file name field has the focus"));
    if (look) look(dialog);
    pressKey(Qt::Key_Return);
    // Closing shows up either as a deleted dialog or as a hidden one. The null test guards the
    // visibility call.
    if (!waitFor([&] { return guard.isNull() || !guard->isVisible(); }, UI_WAIT_MS))
        return fail(QStringLiteral("the file dialog closes"));
    // Without this wait the caller's next key or focus check could run before the window has the
    // keyboard back.
    if (!waitFor([&] { return QApplication::activeWindow() == m_window; }, UI_WAIT_MS))
        return fail(QStringLiteral("the window is active again after the dialog"));
    return true;
}

// Looks once, without waiting. With no focus the message reads like: after the lock: the focus is
// on nothing (not on "production-password").
bool Hands::focusIs(const QString& id, const char* when) const {
    const QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus->objectName() == id) return true;
    return fail(
        QStringLiteral("%1: the focus is on %2 (not on \"%3\")")
            .arg(QString::fromLatin1(when), focus != nullptr ? focus->objectName() : QStringLiteral("nothing"), id));
}

// Pointer.

PointerHands::PointerHands(QWidget* window)
    : Hands(window), m_scroll(window->findChild<QScrollArea*>(QStringLiteral("production-scroll"))) {}

// True means only that the click was sent. Callers that depend on its effect, such as the focus
// landing in a field, check that themselves.
bool PointerHands::click(QWidget* control) {
    // A hand clicks what the screen shows: let the window lay out and draw
    // what the last action changed (a review just opened, a field shown)
    // before aiming, or the click lands where a control used to be.
    QTest::qWait(SETTLE_MS);
    // Only descendants of the scroll area are scrolled, with a margin of 10 pixels on each side;
    // anything else is clicked where it stands.
    if (m_scroll != nullptr && m_scroll->isAncestorOf(control)) m_scroll->ensureWidgetVisible(control, 10, 10);
    QPoint at = control->rect().center();
    // A check box answers a click on its box or its text, which need not
    // reach the middle of a wide row.
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        // The style computes where it draws the box from this option, which has to carry the
        // widget's current size and state first.
        QStyleOptionButton option;
        option.initFrom(box);
        at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// Existing text is not cleared; the keys go in wherever the click left the cursor.
bool PointerHands::type(const QString& id, const QString& text) {
    QWidget* field = usable(id);
    if (field == nullptr || !click(field)) return false;
    if (QApplication::focusWidget() != field) return fail(QStringLiteral("a click puts the focus in ") + id);
    typeKeys(text);
    return true;
}

bool PointerHands::press(const QString& id) {
    QWidget* control = usable(id);
    return control != nullptr && click(control);
}

// Tests the section's own visibility and then clicks its header; whether the section actually
// opened is left to the caller to check.
bool PointerHands::expand(const QString& section) {
    auto* box = window()->findChild<screens::ExpandableSection*>(section);
    if (box == nullptr || !box->isVisible()) return fail(section + QStringLiteral(" is shown"));
    return click(box->header());
}

bool PointerHands::copyShownBackup() {
    return press(QStringLiteral("production-copy-backup"));
}

bool PointerHands::paste(const QString& id) {
    QWidget* field = usable(id);
    if (field == nullptr || !click(field)) return false;
    if (QApplication::focusWidget() != field) return fail(QStringLiteral("a click puts the focus in ") + id);
    pressKey(Qt::Key_V, Qt::ControlModifier);
    return true;
}

// The pointer needs only the button, so the field goes unused.
bool PointerHands::submit(const QString& field, const QString& button) {
    (void)field;
    return press(button);
}

bool PointerHands::lock() {
    return press(QStringLiteral("production-lock"));
}

// Ctrl+A selects any name already in the field, so the first typed character replaces it instead
// of being added to it.
bool PointerHands::enterPath(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr || !name->isVisible()) return fail(QStringLiteral("the dialog shows its file name field"));
    QTest::mouseClick(name, Qt::LeftButton);
    if (QApplication::focusWidget() != name)
        return fail(QStringLiteral("a click puts the focus in the file name field"));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    typeKeys(path);
    return true;
}

// Keyboard.

KeyboardHands::KeyboardHands(QWidget* window) : Hands(window) {}

// The focus is tested before each press, so a widget that already has it costs no Tab. With a
// limit of 150, the loop makes at most 150 presses and 151 tests, the last one after the final
// press.
bool KeyboardHands::reach(const std::function<bool(const QWidget*)>& wanted, const QString& what) {
    for (int presses = 0;; ++presses) {
        const QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && wanted(focus)) return true;
        if (presses == MAX_TAB_PRESSES) break;
        pressKey(Qt::Key_Tab);
        // Adds up over all calls, unlike the local count, which restarts for each target.
        ++m_tabs;
    }
    const QWidget* last = QApplication::focusWidget();
    return fail(QStringLiteral("Tab reaches %1 (not within %2 presses; the focus is on \"%3\")")
                    .arg(what)
                    .arg(MAX_TAB_PRESSES)
                    .arg(last != nullptr ? last->objectName() : QStringLiteral("nothing")));
}

// Requiring the active window keeps a widget of the same name in another window from being
// accepted.
bool KeyboardHands::reach(const QString& id) {
    return reach([&](const QWidget* w) { return w->objectName() == id && w->window() == QApplication::activeWindow(); },
                 id);
}

bool KeyboardHands::type(const QString& id, const QString& text) {
    if (!reach(id)) return false;
    typeKeys(text);
    return true;
}

bool KeyboardHands::press(const QString& id) {
    if (!reach(id)) return false;
    pressKey(Qt::Key_Space);
    return true;
}

bool KeyboardHands::expand(const QString& section) {
    if (!reach([&](const QWidget* w) { return isHeaderOf(w, section); }, QStringLiteral("the header of ") + section))
        return false;
    pressKey(Qt::Key_Space);
    return true;
}

// Relies on the focused backup view handling select-all and copy itself, so no button is involved.
bool KeyboardHands::copyShownBackup() {
    if (!reach(QStringLiteral("production-encrypted-backup"))) return false;
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_C, Qt::ControlModifier);
    return true;
}

bool KeyboardHands::paste(const QString& id) {
    if (!reach(id)) return false;
    pressKey(Qt::Key_V, Qt::ControlModifier);
    return true;
}

// Return in the field triggers the action, so the button goes unused.
bool KeyboardHands::submit(const QString& field, const QString& button) {
    (void)button;
    if (!reach(field)) return false;
    pressKey(Qt::Key_Return);
    return true;
}

// Sent without moving the focus first, so the shortcut has to work from wherever the focus is.
bool KeyboardHands::lock() {
    pressKey(Qt::Key_L, Qt::ControlModifier);
    return true;
}

// The dialog pointer is not needed: chooseFile has already waited for the dialog to be the active
// window, and reach accepts only widgets in that window.
bool KeyboardHands::enterPath(QFileDialog* dialog, const QString& path) {
    (void)dialog;
    if (!reach(QStringLiteral("fileNameEdit"))) return false;
    pressKey(Qt::Key_A, Qt::ControlModifier);
    typeKeys(path);
    return true;
}

}  // namespace vok::test
