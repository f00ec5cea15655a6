#include "e2e/hands.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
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

bool isHeaderOf(const QWidget* widget, const QString& section) {
    const auto* parent = dynamic_cast<const screens::ExpandableSection*>(widget->parentWidget());
    return parent != nullptr && parent->objectName() == section && parent->header() == widget;
}

}  // namespace

Hands::Hands(QWidget* window) : m_window(window) {}

bool Hands::fail(const QString& what) {
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
    return false;
}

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

bool Hands::chooseFile(const QString& path, const std::function<void(QWidget*)>& look) {
    QFileDialog* dialog = shownFileDialog(UI_WAIT_MS);
    if (dialog == nullptr) return fail(QStringLiteral("the file dialog is shown"));
    // A modal dialog takes the keyboard from the window when it is shown.
    if (!waitFor([&] { return QApplication::activeWindow() == dialog; }, UI_WAIT_MS))
        return fail(QStringLiteral("the file dialog becomes the active window"));
    if (!enterPath(dialog, path)) return false;
    QWidget* name = QApplication::focusWidget();
    if (name == nullptr || name->objectName() != QLatin1String("fileNameEdit"))
        return fail(QStringLiteral("the dialog's file name field has the focus"));
    if (look) look(dialog);
    QTest::keyClick(name, Qt::Key_Return);
    if (!waitFor([&] { return !dialog->isVisible(); }, UI_WAIT_MS))
        return fail(QStringLiteral("the file dialog closes"));
    if (!waitFor([&] { return QApplication::activeWindow() == m_window; }, UI_WAIT_MS))
        return fail(QStringLiteral("the window is active again after the dialog"));
    return true;
}

// Pointer.

PointerHands::PointerHands(QWidget* window)
    : Hands(window), m_scroll(window->findChild<QScrollArea*>(QStringLiteral("production-scroll"))) {}

bool PointerHands::click(QWidget* control) {
    if (m_scroll != nullptr && m_scroll->isAncestorOf(control)) m_scroll->ensureWidgetVisible(control, 10, 10);
    QPoint at = control->rect().center();
    // A check box answers a click on its box or its text, which need not
    // reach the middle of a wide row.
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

bool PointerHands::type(const QString& id, const QString& text) {
    QWidget* field = usable(id);
    if (field == nullptr || !click(field)) return false;
    if (QApplication::focusWidget() != field) return fail(QStringLiteral("a click puts the focus in ") + id);
    QTest::keyClicks(field, text);
    return true;
}

bool PointerHands::press(const QString& id) {
    QWidget* control = usable(id);
    return control != nullptr && click(control);
}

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
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    return true;
}

bool PointerHands::enterPath(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr || !name->isVisible()) return fail(QStringLiteral("the dialog shows its file name field"));
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, path);
    return true;
}

// Keyboard.

KeyboardHands::KeyboardHands(QWidget* window) : Hands(window) {}

void KeyboardHands::key(int key, Qt::KeyboardModifiers modifiers) {
    // Where a user's key goes: the focused widget, or the active window when
    // nothing in it has the focus yet.
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) target = QApplication::activeWindow();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

bool KeyboardHands::reach(const std::function<bool(const QWidget*)>& wanted, const QString& what) {
    for (int presses = 0;; ++presses) {
        const QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && wanted(focus)) return true;
        if (presses == MAX_TAB_PRESSES) break;
        key(Qt::Key_Tab);
        ++m_tabs;
    }
    const QWidget* last = QApplication::focusWidget();
    return fail(QStringLiteral("Tab reaches %1 (not within %2 presses; the focus is on \"%3\")")
                    .arg(what)
                    .arg(MAX_TAB_PRESSES)
                    .arg(last != nullptr ? last->objectName() : QStringLiteral("nothing")));
}

bool KeyboardHands::reach(const QString& id) {
    return reach([&](const QWidget* w) { return w->objectName() == id && w->window() == QApplication::activeWindow(); },
                 id);
}

bool KeyboardHands::type(const QString& id, const QString& text) {
    if (!reach(id)) return false;
    QTest::keyClicks(QApplication::focusWidget(), text);
    return true;
}

bool KeyboardHands::press(const QString& id) {
    if (!reach(id)) return false;
    key(Qt::Key_Space);
    return true;
}

bool KeyboardHands::expand(const QString& section) {
    if (!reach([&](const QWidget* w) { return isHeaderOf(w, section); }, QStringLiteral("the header of ") + section))
        return false;
    key(Qt::Key_Space);
    return true;
}

bool KeyboardHands::copyShownBackup() {
    if (!reach(QStringLiteral("production-encrypted-backup"))) return false;
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    return true;
}

bool KeyboardHands::paste(const QString& id) {
    if (!reach(id)) return false;
    key(Qt::Key_V, Qt::ControlModifier);
    return true;
}

bool KeyboardHands::enterPath(QFileDialog* dialog, const QString& path) {
    (void)dialog;
    if (!reach(QStringLiteral("fileNameEdit"))) return false;
    key(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), path);
    return true;
}

}  // namespace vok::test
