// Small widget builders the screens share: plain-text labels (outside text
// never renders as HTML), the fixed-width font, read-only views of long
// public texts, and the divider line.
#pragma once

#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace vok::screens {

// A word-wrapped label that shows its text as plain text.
[[nodiscard]] QLabel* plainLabel(const QString& text, QWidget* parent);
[[nodiscard]] QFont monospace();
// A read-only, selectable view of a long text that Tab reaches, `lines` lines
// high: stays responsive with the indented review of a deeply nested request
// (many megabytes).
[[nodiscard]] QPlainTextEdit* textView(const QString& identifier, int lines, QWidget* parent);
// The view's text as set: Qt keeps every line break as U+2029, given back as
// "\n".
[[nodiscard]] QString viewText(const QPlainTextEdit* view);
[[nodiscard]] QFrame* divider(QWidget* parent);

}  // namespace vok::screens
