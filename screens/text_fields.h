// The screens' text-field helpers: the multi-line field that keeps its length
// limit on every edit (typing, paste, drop) and reads back the text as typed,
// the secret one-line field, and the passphrase helper that reads a secret
// field once and empties it.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <cstddef>

#include "identity/production_identity.h"

class QLineEdit;

namespace vok::screens {

// A multi-line text field holding at most `limit` UTF-16 code units. No
// counter is shown: an edit that would pass the limit keeps only what fits.
class LimitedPlainTextEdit : public QPlainTextEdit {
public:
    LimitedPlainTextEdit(int limit, QWidget* parent = nullptr);
    [[nodiscard]] int limit() const noexcept { return m_limit; }

    // The text as typed or pasted. toPlainText() would rewrite U+2028, no-break
    // spaces and the like; the raw text keeps them. Line breaks come back as
    // "\n". Qt itself stores every line break as U+2029, so a typed U+2029 and
    // a CRLF pair also come back as "\n": those two cannot be kept.
    [[nodiscard]] QString rawText() const;

private:
    void trimToLimit();

    int m_limit;
    int m_lastEditEnd = 0;
    bool m_trimming = false;
};

// Makes the line edit a secret field: every character shown as "•" (the
// window's style draws it, theme.h), no input-method prediction or learning,
// one line, and a text buffer of the field's whole length limit (set the
// limit first). Qt grows a line edit's text by reallocating it and frees the
// old buffer unwiped; with room for every character it may hold, typing and
// pasting never move it.
void makeSecret(QLineEdit* field);

// Reads the secret field once into a Passphrase and empties the field. The
// field's buffer (and with it the temporary UTF-16 copy) is overwritten over
// its whole capacity once the field has let go of it for a fresh one, and its
// undo record is dropped. (The key events that carried the characters, one
// each, and the undo record's memory, one character per entry, are freed
// without wiping by Qt.)
[[nodiscard]] identity::Passphrase takePassphrase(QLineEdit* field);

// Empties the secret field as takePassphrase does, without reading it.
// QLineEdit::clear() would only set the length to zero and leave the
// characters in the buffer.
void clearSecret(QLineEdit* field);

// Overwrites the string's whole buffer (from its allocation's start, which
// can lie before the text after an edit at the front) when this is its only
// holder, then empties it.
void scrub(QString& text) noexcept;

}  // namespace vok::screens
