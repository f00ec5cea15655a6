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

// Makes the line edit a secret field: every character shown as "•", no
// input-method prediction or learning, one line.
void makeSecret(QLineEdit* field);

// Reads the secret field once into a Passphrase and empties the field. The
// temporary UTF-16 copy is overwritten over its whole capacity once the field
// has let go of it. (Qt's own buffers behind the field, its undo record and
// the key events that carried the characters are freed without wiping.)
[[nodiscard]] identity::Passphrase takePassphrase(QLineEdit* field);

// Overwrites the string's buffer over its whole capacity when this is its only
// holder, then empties it.
void scrub(QString& text) noexcept;

}  // namespace vok::screens
