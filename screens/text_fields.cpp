#include "screens/text_fields.h"

#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <string_view>

#include "channel/qt_text.h"
#include "core/secret.h"

namespace vok::screens {

namespace {

// An empty text with room for the field's whole limit. Setting it also drops
// the field's undo record; the field holds the buffer alone once `empty` goes.
void giveFullBuffer(QLineEdit* field) {
    QString empty;
    empty.reserve(std::max(field->maxLength(), 1));
    field->setText(empty);
}

}  // namespace

LimitedPlainTextEdit::LimitedPlainTextEdit(int limit, QWidget* parent) : QPlainTextEdit(parent), m_limit(limit) {
    setTabChangesFocus(true);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { m_lastEditEnd = position + added; });
    connect(this, &QPlainTextEdit::textChanged, this, [this] { trimToLimit(); });
}

QString LimitedPlainTextEdit::rawText() const {
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void LimitedPlainTextEdit::trimToLimit() {
    if (m_trimming) return;
    // characterCount counts the document's final block end as one more.
    const int length = document()->characterCount() - 1;
    if (length <= m_limit) return;
    m_trimming = true;
    // Drop the excess from the end of the edit that passed the limit, so what
    // was there before stays whole.
    const int end = std::min(m_lastEditEnd, length);
    const int start = std::max(0, end - (length - m_limit));
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // A limit still passed (an edit position we did not see) is cut at the end.
    const int left = document()->characterCount() - 1;
    if (left > m_limit) {
        cursor.setPosition(m_limit);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    m_trimming = false;
}

void makeSecret(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhHiddenText);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    giveFullBuffer(field);
}

identity::Passphrase takePassphrase(QLineEdit* field) {
    QString text = field->text();
    // The field takes a fresh buffer and releases its reference, so `text`
    // holds the typed one alone and scrub can overwrite it in place.
    giveFullBuffer(field);
    identity::Passphrase passphrase = identity::Passphrase::fromUtf16(channel::units(text));
    scrub(text);
    return passphrase;
}

void clearSecret(QLineEdit* field) {
    QString text = field->text();
    giveFullBuffer(field);
    scrub(text);
}

void scrub(QString& text) noexcept {
    QString::DataPointer& data = text.data_ptr();
    if (data.constAllocatedCapacity() > 0 && !data.needsDetach()) {
        core::secureWipe(data.data() - data.freeSpaceAtBegin(),
                         static_cast<std::size_t>(data.constAllocatedCapacity()) * sizeof(char16_t));
    }
    text.clear();
}

}  // namespace vok::screens
