/*
 * Checks the public JSON texts that enter and leave by file or browser link, and builds that link.
 * Each check goes through object(), which converts the text to strict UTF-8, applies the caller's
 * byte limit, parses and insists on an object; the caller then tests members against the
 * configured origin and role or the fixed schemas. returnUri() also runs approval() on the result
 * embedded in its envelope before encoding anything.
 */
#include "handoff/public_transfer.h"

#include <optional>

#include "core/errors.h"
#include "core/field_checks.h"
#include "core/utf.h"

namespace vok::handoff {

namespace {

// The bytes that encodeURIComponent in JavaScript leaves as they are; bytes of 0x80 and above
// match nothing here, so non-ASCII text is always escaped.
bool unreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '!':
        case '~':
        case '*':
        case '\'':
        case '(':
        case ')':
            return true;
        default:
            return false;
    }
}

// The strict UTF-8 of a text: QString::toUtf8 would turn an unpaired
// surrogate into "?" and count a text that has no UTF-8 form at all.
std::string utf8Of(std::u16string_view text) {
    std::optional<std::string> utf8 = core::utf16ToUtf8(text);
    if (!utf8) throw core::JsonDecodeFailure();
    return std::move(*utf8);
}

}  // namespace

QByteArray percentEncodeComponent(std::string_view utf8) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    QByteArray out;
    // Worst case, every byte becomes three characters, so the appends below never need to grow the
    // buffer.
    out.reserve(static_cast<qsizetype>(utf8.size()) * 3);
    for (const char ch : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative and c >> 4 would index
        // before HEX. As unsigned it gives 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.append(static_cast<char>(c));
        } else {
            out.append('%');
            out.append(HEX[c >> 4]);
            out.append(HEX[c & 0x0f]);
        }
    }
    return out;
}

core::Json DesktopPublicTransfer::object(std::u16string_view text, std::size_t limitBytes) const {
    const std::string utf8 = utf8Of(text);
    // The limit counts UTF-8 bytes, not UTF-16 units: "é" is one unit but two bytes. Testing it
    // before the parse keeps an oversized text from being decoded.
    if (utf8.size() > limitBytes) throw core::FormatFailure(PUBLIC_FILE_TOO_LARGE);
    core::Json value = core::parseJsonUtf8(utf8);
    if (!value.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    return value;
}

std::u16string_view DesktopPublicTransfer::request(std::u16string_view text) const {
    const core::Json envelope = object(text, MAX_REQUEST_FILE_BYTES);
    const core::Json* schema = envelope.find("schema");
    const core::Json* origin = envelope.find("origin");
    const core::Json* role = envelope.find("role");
    const core::Json* request = envelope.find("request");
    // Four members in total, with these four names all found, leaves no room for an extra one.
    const bool right = envelope.size() == 4 && schema != nullptr && core::isText(*schema, TRANSFER_SCHEMA) &&
                       origin != nullptr && core::isText(*origin, m_origin) && role != nullptr &&
                       core::isText(*role, m_role) && request != nullptr && request->isObject();
    if (!right) throw core::FormatFailure(WRONG_PUBLIC_REQUEST);
    // The view still points into the caller's buffer, so it must not outlive that text.
    return text;
}

std::u16string_view DesktopPublicTransfer::approval(std::u16string_view text) const {
    const core::Json approval = object(text, MAX_APPROVAL_BYTES);
    const core::Json* schema = approval.find("schema");
    bool known = false;
    for (const char* candidate : APPROVAL_SCHEMAS)
        known = known || (schema != nullptr && core::isText(*schema, candidate));
    if (!known) throw core::FormatFailure(NOT_A_PUBLIC_APPROVAL);
    return text;
}

QByteArray DesktopPublicTransfer::returnUri(std::u16string_view text) const {
    const core::Json envelope = object(text, MAX_RETURN_BYTES);
    const core::Json* schema = envelope.find("schema");
    const core::Json* result = envelope.find("result");
    const core::Json* sellerId = envelope.find("sellerId");
    // The third member may have any name; a "sellerId" must be null or a text.
    const bool right = envelope.size() == 3 && schema != nullptr && core::isText(*schema, RETURN_SCHEMA) &&
                       result != nullptr && result->isObject() &&
                       (sellerId == nullptr || sellerId->isNull() || sellerId->isString());
    if (!right) throw core::FormatFailure(WRONG_RETURN_ENVELOPE);
    // The embedded approval answers for its own size and schema.
    const std::optional<std::u16string> resultText = core::utf8ToUtf16(core::writeCompact(*result));
    if (!resultText) throw core::JsonDecodeFailure();
    (void)approval(*resultText);
    QByteArray link = QByteArray::fromStdString(m_origin) + RETURN_PATH + percentEncodeComponent(utf8Of(text));
    // Escaping can triple the length, so a text within MAX_RETURN_BYTES may still exceed the link
    // limit; only the finished link can be measured.
    if (static_cast<std::size_t>(link.size()) > MAX_RETURN_LINK_CHARS) throw core::FormatFailure(RETURN_TOO_LARGE);
    return link;
}

}  // namespace vok::handoff
