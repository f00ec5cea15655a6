/*
 * Reads JSON text into Json values and writes them back as compact, canonical (sorted names) or
 * indented text. A strict recursive-descent reader works on UTF-16 units; UTF-8 input is converted
 * first, and ill-formed input ends in the same decode failure as bad JSON. The compact and
 * canonical writers share one recursive routine that takes the member order as a parameter, while
 * the indented writer has its own layout and borrows the compact one for scalars. Strings may hold
 * unpaired surrogates, which the writers put out as escapes so that the text reads back unchanged.
 * Two notions of equality exist: operator== is exact, sameValue ignores member order and number
 * kind.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/ascii_runs.h"
#include "core/errors.h"
#include "core/json_internal.h"
#include "core/utf.h"

namespace vok::core {
namespace {

// One text for a value of the wrong kind and for a missing member alike, so a caller cannot tell
// the two apart from the message.
constexpr const char* WRONG_TYPE = "JSON value has the wrong type.";

[[noreturn]] void wrongType() {
    throw TypeFailure(WRONG_TYPE);
}

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Takes both letter cases; -1 marks a unit that is no hex digit, so callers must test the sign
// before using the result.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Objects up to this size look for repeated names by comparing every pair;
// wider ones sort their names first, so a wide hostile object stays cheap.
constexpr std::size_t LINEAR_DUPLICATE_SCAN = 16;

// Holds one position in a borrowed text, which must outlive the reader. Each read function is
// entered with m_pos on the first unit of its construct and leaves it just past the last one;
// separators and white space belong to the caller. Any error throws, so a half-built value is
// dropped.
class Reader {
public:
    explicit Reader(std::u16string_view text) : m_text(text) {}

    // Exactly one value may stand in the text: "1 2" fails because m_pos is not at the end after
    // the second skip. A leading U+FEFF is not white space here and is refused as well.
    Json document() {
        skipWhiteSpace();
        Json value = readValue(0);
        skipWhiteSpace();
        if (m_pos != m_text.size()) fail();
        return value;
    }

private:
    [[noreturn]] static void fail() { throw JsonDecodeFailure(); }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Does no bounds check: atEnd() must have been ruled out first.
    char16_t peek() const { return m_text[m_pos]; }

    void skipWhiteSpace() { m_pos += ascii::whiteSpacePrefix(m_text.data() + m_pos, m_text.size() - m_pos); }

    // substr shortens itself near the end of the text, so a cut-off "tru" compares unequal instead
    // of reading past it. In "trueish" the word matches, and the leftover "ish" is refused by
    // whichever caller looks for a separator or the end.
    void expectWord(std::u16string_view word) {
        if (m_text.substr(m_pos, word.size()) != word) fail();
        m_pos += word.size();
    }

    // depth counts the containers around this value. Scalars pass it by, and an object or array
    // goes one deeper, so the outermost container has depth 1 and exactly MAX_JSON_DEPTH nested
    // ones are accepted.
    Json readValue(std::size_t depth) {
        if (atEnd()) fail();
        switch (peek()) {
            case u'{':
                return readObject(depth + 1);
            case u'[':
                return readArray(depth + 1);
            case u'"':
                return Json::string(readString());
            case u't':
                expectWord(u"true");
                return Json::boolean(true);
            case u'f':
                expectWord(u"false");
                return Json::boolean(false);
            case u'n':
                expectWord(u"null");
                return Json();
            default:
                // Everything else is tried as a number, so a stray unit such as "]" or "+" fails
                // there on its first unit.
                return readNumber();
        }
    }

    Json readObject(std::size_t depth) {
        // Checked before anything is read, because every level is a further recursion and
        // unbounded nesting would exhaust the stack.
        if (depth > MAX_JSON_DEPTH) fail();
        ++m_pos;  // {
        Json object = Json::object();
        Json::Members& members = object.asObject();
        skipWhiteSpace();
        if (!atEnd() && peek() == u'}') {
            ++m_pos;
            return object;
        }
        // Each turn reads one member and then needs a comma or the closing brace. After a comma
        // the loop insists on a quotation mark, which is how a trailing comma as in {"a":1,} is
        // refused.
        while (true) {
            skipWhiteSpace();
            if (atEnd() || peek() != u'"') fail();
            std::u16string name = readString();
            skipWhiteSpace();
            if (atEnd() || peek() != u':') fail();
            ++m_pos;
            skipWhiteSpace();
            Json value = readValue(depth);
            // The new name is compared with those already stored, before it is added. The 16th
            // member is still checked here (15 are stored), while the 17th is not; from then on
            // the sort after the loop covers all the names. The two limits must stay matched, or
            // an object of some size would go unchecked.
            if (members.size() < LINEAR_DUPLICATE_SCAN) {
                for (const JsonMember& m : members)
                    if (m.name == name) fail();
            }
            members.push_back(JsonMember{std::move(name), std::move(value)});
            skipWhiteSpace();
            if (atEnd()) fail();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() == u'}') {
                ++m_pos;
                break;
            }
            fail();
        }
        if (members.size() > LINEAR_DUPLICATE_SCAN) {
            std::vector<const std::u16string*> names;
            names.reserve(members.size());
            // The pointers are taken only now that the object is complete, since a growing vector
            // would move its members and leave them dangling. Sorting pointers also leaves the
            // members in the order of the text.
            for (const JsonMember& m : members) names.push_back(&m.name);
            std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
            // Equal names are neighbours once sorted, so one pass over adjacent pairs finds any
            // repeat.
            for (std::size_t i = 1; i < names.size(); ++i)
                if (*names[i - 1] == *names[i]) fail();
        }
        return object;
    }

    Json readArray(std::size_t depth) {
        if (depth > MAX_JSON_DEPTH) fail();
        ++m_pos;  // [
        Json array = Json::array();
        Json::Array& elements = array.asArray();
        skipWhiteSpace();
        if (!atEnd() && peek() == u']') {
            ++m_pos;
            return array;
        }
        while (true) {
            skipWhiteSpace();
            // After a comma another value is required: in [1,] the bracket reaches readNumber and
            // fails.
            elements.push_back(readValue(depth));
            skipWhiteSpace();
            if (atEnd()) fail();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() == u']') {
                ++m_pos;
                return array;
            }
            fail();
        }
    }

    // The end of the run of text from pos that stands for itself: no
    // quotation mark, backslash or control character, surrogates only in
    // pairs.
    std::size_t plainRunEnd(std::size_t pos) const {
        while (true) {
            // Plain ASCII in blocks, then unit by unit as long as the text is
            // not ASCII.
            pos += ascii::plainPrefix(m_text.data() + pos, m_text.size() - pos);
            // Units from U+0080 up are stepped over here, a valid pair as two units. The run ends
            // on an unpaired surrogate, which leaves the caller to refuse it.
            while (pos < m_text.size() && m_text[pos] >= 0x80) {
                const char16_t c = m_text[pos];
                if (isLowSurrogate(c)) return pos;
                if (isHighSurrogate(c)) {
                    if (pos + 1 >= m_text.size() || !isLowSurrogate(m_text[pos + 1])) return pos;
                    ++pos;
                }
                ++pos;
            }
            // Past the end, or at an ASCII unit that is not plain (the run's
            // end), or at one that is (the next block).
            if (pos >= m_text.size() || !ascii::isPlain(m_text[pos])) return pos;
        }
    }

    // Alternates between copying a plain run and handling the one unit that ended it: the closing
    // quotation mark, an escape, or something not allowed in raw text. The result owns its units
    // and does not refer to the text.
    std::u16string readString() {
        ++m_pos;  // opening quotation mark
        std::u16string out;
        while (true) {
            // Plain text is copied a run at a time; request texts are mostly that.
            const std::size_t end = plainRunEnd(m_pos);
            out.append(m_text.data() + m_pos, end - m_pos);
            m_pos = end;
            // A run that reaches the end of the text means the closing quotation mark is missing.
            if (atEnd()) fail();
            const char16_t c = m_text[m_pos++];
            if (c == u'"') return out;
            if (c < 0x20) fail();
            if (c == u'\\') {
                if (atEnd()) fail();
                const char16_t e = m_text[m_pos++];
                switch (e) {
                    case u'"':
                        out.push_back(u'"');
                        break;
                    case u'\\':
                        out.push_back(u'\\');
                        break;
                    case u'/':
                        out.push_back(u'/');
                        break;
                    case u'b':
                        out.push_back(u'\b');
                        break;
                    case u'f':
                        out.push_back(u'\f');
                        break;
                    case u'n':
                        out.push_back(u'\n');
                        break;
                    case u'r':
                        out.push_back(u'\r');
                        break;
                    case u't':
                        out.push_back(u'\t');
                        break;
                    case u'u': {
                        if (m_text.size() - m_pos < 4) fail();
                        unsigned unit = 0;
                        for (int k = 0; k < 4; ++k) {
                            const int h = hexValue(m_text[m_pos++]);
                            if (h < 0) fail();
                            unit = unit * 16 + static_cast<unsigned>(h);
                        }
                        // Escaped surrogates are kept as they are, paired or not.
                        out.push_back(static_cast<char16_t>(unit));
                        break;
                    }
                    default:
                        fail();
                }
                continue;
            }
            // Raw text must be well-formed: an unpaired surrogate code unit
            // cannot have come from valid UTF-8.
            if (isHighSurrogate(c)) {
                if (atEnd() || !isLowSurrogate(peek())) fail();
                out.push_back(c);
                out.push_back(m_text[m_pos++]);
                continue;
            }
            if (isLowSurrogate(c)) fail();
            out.push_back(c);
        }
    }

    // First walks the JSON grammar, which is narrower than what from_chars accepts, then converts
    // the literal it measured. A literal with neither fraction nor exponent becomes an Integer,
    // any other a Float: 1 and 1.0 give different kinds.
    Json readNumber() {
        const std::size_t start = m_pos;
        bool isFloat = false;
        if (!atEnd() && peek() == u'-') ++m_pos;
        if (atEnd()) fail();
        // A leading zero stands alone. For "01" the number ends after the 0, and the caller then
        // refuses the 1 because it is no separator.
        if (peek() == u'0') {
            ++m_pos;
        } else if (peek() >= u'1' && peek() <= u'9') {
            while (!atEnd() && isAsciiDigit(peek())) ++m_pos;
        } else {
            fail();
        }
        if (!atEnd() && peek() == u'.') {
            isFloat = true;
            ++m_pos;
            if (atEnd() || !isAsciiDigit(peek())) fail();
            while (!atEnd() && isAsciiDigit(peek())) ++m_pos;
        }
        if (!atEnd() && (peek() == u'e' || peek() == u'E')) {
            isFloat = true;
            ++m_pos;
            if (!atEnd() && (peek() == u'+' || peek() == u'-')) ++m_pos;
            if (atEnd() || !isAsciiDigit(peek())) fail();
            while (!atEnd() && isAsciiDigit(peek())) ++m_pos;
        }
        // The literal is pure ASCII by now.
        std::string literal(m_pos - start, '\0');
        for (std::size_t i = start; i < m_pos; ++i) literal[i - start] = static_cast<char>(m_text[i]);
        const char* first = literal.data();
        const char* last = literal.data() + literal.size();
        if (!isFloat) {
            std::int64_t value = 0;
            const auto [end, ec] = std::from_chars(first, last, value);
            // An integer outside the signed 64-bit range is refused rather than turned into a
            // rounded double: 9223372036854775807 is read, 9223372036854775808 is not.
            if (ec != std::errc() || end != last) fail();
            return Json::integer(value);
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
        // A literal too large for a double, such as 1e400, is refused, so no infinity comes out of
        // a parsed document.
        if (ec != std::errc() || end != last || !std::isfinite(value)) fail();
        return Json::floating(value);
    }

    std::u16string_view m_text;
    std::size_t m_pos = 0;
};

// Written through a small buffer: the common case costs one store per code
// unit instead of a capacity check per byte. No unit takes more than six
// bytes (an escape; a surrogate pair takes four for its two units).
void writeString(std::string& out, std::u16string_view s) {
    // Lowercase digits, so that a given unit has a single escaped form in the output.
    static constexpr char DIGITS[] = "0123456789abcdef";
    constexpr std::size_t CAPACITY = 1024;
    constexpr std::size_t MAX_UNIT_BYTES = 6;
    char buffer[CAPACITY];
    std::size_t n = 0;
    // At least one byte a unit and the quotation marks: a long string grows
    // the text once, not block by block.
    out.reserve(out.size() + s.size() + 2);
    const auto escapeUnit = [&](unsigned unit) {
        buffer[n++] = '\\';
        buffer[n++] = 'u';
        buffer[n++] = DIGITS[(unit >> 12) & 0xF];
        buffer[n++] = DIGITS[(unit >> 8) & 0xF];
        buffer[n++] = DIGITS[(unit >> 4) & 0xF];
        buffer[n++] = DIGITS[unit & 0xF];
    };
    buffer[n++] = '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Flushed while room remains for one unit, the closing quotation mark
        // and at least one byte of an ASCII run (a run with no room would
        // never advance).
        if (n + MAX_UNIT_BYTES + 2 > CAPACITY) {
            out.append(buffer, n);
            n = 0;
        }
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0x80) {
            if (c == u'"' || c == u'\\') {
                buffer[n++] = '\\';
                buffer[n++] = static_cast<char>(c);
                continue;
            }
            // A run of ASCII that needs no escape, one byte a unit, as far as
            // the buffer has room (the check above left at least one byte
            // for the run and one for the closing quotation mark).
            const std::size_t room = std::min(s.size() - i, CAPACITY - 1 - n);
            // The run is at least one unit long, since c itself is plain and room is at least 1.
            // That keeps run - 1 from wrapping; the loop's own ++i adds the missing step.
            const std::size_t run = ascii::copyPlain(s.data() + i, room, buffer + n);
            n += run;
            i += run - 1;
            continue;
        }
        switch (c) {
            case u'\b':
                buffer[n++] = '\\';
                buffer[n++] = 'b';
                continue;
            case u'\t':
                buffer[n++] = '\\';
                buffer[n++] = 't';
                continue;
            case u'\n':
                buffer[n++] = '\\';
                buffer[n++] = 'n';
                continue;
            case u'\f':
                buffer[n++] = '\\';
                buffer[n++] = 'f';
                continue;
            case u'\r':
                buffer[n++] = '\\';
                buffer[n++] = 'r';
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            escapeUnit(c);
        } else if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            // Joins the pair into one code point, written as four bytes. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, hence F0 9F 98 80.
            const std::uint32_t cp = 0x10000u + ((static_cast<std::uint32_t>(c) - 0xD800u) << 10) +
                                     (static_cast<std::uint32_t>(s[i + 1]) - 0xDC00u);
            buffer[n++] = static_cast<char>(0xF0u | (cp >> 18));
            buffer[n++] = static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu));
            buffer[n++] = static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu));
            buffer[n++] = static_cast<char>(0x80u | (cp & 0x3Fu));
            // The low half has been consumed here; without this step it would be met again as an
            // unpaired surrogate and escaped.
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            escapeUnit(c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 becomes C3 A9. The branch below takes three bytes, as
            // for U+20AC, which becomes E2 82 AC.
            buffer[n++] = static_cast<char>(0xC0u | (c >> 6));
            buffer[n++] = static_cast<char>(0x80u | (c & 0x3Fu));
        } else {
            buffer[n++] = static_cast<char>(0xE0u | (c >> 12));
            buffer[n++] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            buffer[n++] = static_cast<char>(0x80u | (c & 0x3Fu));
        }
    }
    buffer[n++] = '"';
    out.append(buffer, n);
}

void writeInteger(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and ec needs no check.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Selects the order of object members only; array elements keep their order under both.
enum class Order { Insertion, Sorted };

void writeCompactTo(std::string& out, const Json& value, Order order);

void writeMembersCompact(std::string& out, const Json::Members& members, Order order) {
    out.push_back('{');
    if (order == Order::Insertion || members.size() < 2) {
        bool first = true;
        for (const JsonMember& m : members) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, m.name);
            out.push_back(':');
            writeCompactTo(out, m.value, order);
        }
    } else {
        std::vector<const JsonMember*> sorted;
        sorted.reserve(members.size());
        for (const JsonMember& m : members) sorted.push_back(&m);
        // Names are ordered by UTF-16 code unit, not by code point or locale: U+1F600, whose first
        // unit is D83D, comes before U+E000. Any change here alters the canonical text. Pointers
        // are sorted, so the value itself keeps its order.
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
        bool first = true;
        for (const JsonMember* m : sorted) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, m->name);
            out.push_back(':');
            // The order is passed down, so objects nested at any depth, also inside arrays, are
            // sorted too.
            writeCompactTo(out, m->value, order);
        }
    }
    out.push_back('}');
}

void writeCompactTo(std::string& out, const Json& value, Order order) {
    switch (value.kind()) {
        case JsonKind::Null:
            out += "null";
            return;
        case JsonKind::Bool:
            out += value.asBool() ? "true" : "false";
            return;
        case JsonKind::Integer:
            writeInteger(out, value.asInteger());
            return;
        case JsonKind::Float:
            out += formatFloat(value.asFloat());
            return;
        case JsonKind::String:
            writeString(out, value.asString());
            return;
        case JsonKind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Json& e : value.asArray()) {
                if (!first) out.push_back(',');
                first = false;
                writeCompactTo(out, e, order);
            }
            out.push_back(']');
            return;
        }
        case JsonKind::Object:
            writeMembersCompact(out, value.asObject(), order);
            return;
    }
}

void indent(std::string& out, std::size_t level) {
    out.append(level * 2, ' ');
}

// The caller has already placed the cursor: the value's first line gets no indentation here, and
// no line break follows the last bracket. Members keep their stored order, each level adds two
// spaces, and empty containers stay on one line as [] or {}.
void writeIndentedTo(std::string& out, const Json& value, std::size_t level) {
    switch (value.kind()) {
        case JsonKind::Array: {
            const Json::Array& elements = value.asArray();
            if (elements.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < elements.size(); ++i) {
                indent(out, level + 1);
                writeIndentedTo(out, elements[i], level + 1);
                out += i + 1 < elements.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out.push_back(']');
            return;
        }
        case JsonKind::Object: {
            const Json::Members& members = value.asObject();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (std::size_t i = 0; i < members.size(); ++i) {
                indent(out, level + 1);
                writeString(out, members[i].name);
                out += ": ";
                writeIndentedTo(out, members[i].value, level + 1);
                out += i + 1 < members.size() ? ",\n" : "\n";
            }
            indent(out, level);
            out.push_back('}');
            return;
        }
        case JsonKind::Null:
        case JsonKind::Bool:
        case JsonKind::Integer:
        case JsonKind::Float:
        case JsonKind::String:
            writeCompactTo(out, value, Order::Insertion);
            return;
    }
}

// Both values must be numbers; the mixed case relies on exactly one of them being an integer. Two
// floats compare by value, so 0.0 equals -0.0.
bool sameNumber(const Json& a, const Json& b) {
    if (a.isInteger() && b.isInteger()) return a.asInteger() == b.asInteger();
    if (a.isFloat() && b.isFloat()) return a.asFloat() == b.asFloat();
    const std::int64_t i = a.isInteger() ? a.asInteger() : b.asInteger();
    const double d = a.isFloat() ? a.asFloat() : b.asFloat();
    // Exact comparison: the double must be a whole number inside the 64-bit
    // range and convert to the very same integer.
    constexpr double TWO_63 = 9223372036854775808.0;
    // The range test must come before the cast, as converting a double out of range is undefined;
    // its negated form also rejects NaN. Going from double to integer keeps the comparison exact:
    // 9007199254740993 differs from 9007199254740992.0, though turning the integer into a double
    // would make them equal.
    if (!(d >= -TWO_63 && d < TWO_63) || std::trunc(d) != d) return false;
    return static_cast<std::int64_t>(d) == i;
}

}  // namespace

Json Json::boolean(bool value) {
    Json j;
    j.m_kind = JsonKind::Bool;
    j.m_bool = value;
    return j;
}

Json Json::integer(std::int64_t value) {
    Json j;
    j.m_kind = JsonKind::Integer;
    j.m_integer = value;
    return j;
}

Json Json::floating(double value) {
    Json j;
    j.m_kind = JsonKind::Float;
    j.m_float = value;
    return j;
}

Json Json::string(std::u16string value) {
    Json j;
    j.m_kind = JsonKind::String;
    j.m_string = std::move(value);
    return j;
}

// Ill-formed UTF-8 counts as the caller's mistake and throws ArgumentFailure, unlike in
// parseJsonUtf8, where it is a decode failure.
Json Json::string(std::string_view utf8) {
    auto converted = utf8ToUtf16(utf8);
    if (!converted) throw ArgumentFailure("Text is not valid UTF-8.");
    return string(std::move(*converted));
}

Json Json::array() {
    return array(Array{});
}

Json Json::array(Array elements) {
    Json j;
    j.m_kind = JsonKind::Array;
    j.m_array = std::move(elements);
    return j;
}

Json Json::object() {
    Json j;
    j.m_kind = JsonKind::Object;
    return j;
}

Json Json::object(std::initializer_list<std::pair<std::string_view, Json>> members) {
    Json j = object();
    // Going through set keeps names unique: a name listed twice stays at its first place with its
    // last value.
    for (const auto& [name, value] : members) j.set(name, value);
    return j;
}

bool Json::asBool() const {
    if (m_kind != JsonKind::Bool) wrongType();
    return m_bool;
}

std::int64_t Json::asInteger() const {
    if (m_kind != JsonKind::Integer) wrongType();
    return m_integer;
}

// An Integer is not converted: asking for 1 as a float throws TypeFailure, so callers that accept
// both kinds must look at the kind first.
double Json::asFloat() const {
    if (m_kind != JsonKind::Float) wrongType();
    return m_float;
}

const std::u16string& Json::asString() const {
    if (m_kind != JsonKind::String) wrongType();
    return m_string;
}

// Gives plain UTF-8 with no JSON escaping. An unpaired surrogate becomes U+FFFD, so unlike
// writeString this step can lose information, and two different strings may yield the same bytes.
std::string Json::asUtf8() const {
    const std::u16string& s = asString();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            // A run of ASCII in chunks, one byte a unit.
            char chunk[256];
            // narrow copies at least the unit c just tested, so run - 1 cannot wrap. Capping the
            // length at the chunk size keeps the copy inside the buffer; a longer run continues on
            // the next turn.
            const std::size_t run = ascii::narrow(s.data() + i, std::min(s.size() - i, sizeof chunk), chunk);
            out.append(chunk, run);
            i += run - 1;
            continue;
        }
        if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            appendUtf8(out, 0x10000u + ((static_cast<std::uint32_t>(c) - 0xD800u) << 10) +
                                (static_cast<std::uint32_t>(s[i + 1]) - 0xDC00u));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

const Json::Array& Json::asArray() const {
    if (m_kind != JsonKind::Array) wrongType();
    return m_array;
}

Json::Array& Json::asArray() {
    if (m_kind != JsonKind::Array) wrongType();
    return m_array;
}

const Json::Members& Json::asObject() const {
    if (m_kind != JsonKind::Object) wrongType();
    return m_members;
}

// Hands out the member list itself. Names added through it bypass the search in set, so the caller
// has to keep them unique, as the reader does with its own checks.
Json::Members& Json::asObject() {
    if (m_kind != JsonKind::Object) wrongType();
    return m_members;
}

// Searches from the front and returns a pointer into this value, which is valid until the members
// change. nullptr means the name is absent; a value that is not an object throws instead.
const Json* Json::find(std::u16string_view name) const {
    for (const JsonMember& m : asObject())
        if (m.name == name) return &m.value;
    return nullptr;
}

const Json* Json::find(std::string_view asciiName) const {
    for (const JsonMember& m : asObject()) {
        if (m.name.size() != asciiName.size()) continue;
        // Each byte is compared with one unit, without decoding, so this form suits ASCII names
        // only. The cast stops a byte from 0x80 up from turning negative where char is signed.
        if (std::equal(m.name.begin(), m.name.end(), asciiName.begin(),
                       [](char16_t a, char b) { return a == static_cast<unsigned char>(b); }))
            return &m.value;
    }
    return nullptr;
}

const Json& Json::at(std::u16string_view name) const {
    const Json* found = find(name);
    if (found == nullptr) wrongType();
    return *found;
}

const Json& Json::at(std::string_view asciiName) const {
    const Json* found = find(asciiName);
    if (found == nullptr) wrongType();
    return *found;
}

// Unlike find, it does not throw when a step meets something other than an object: the path a, b
// on {"a":1} gives nullptr. An empty path gives the value itself.
const Json* findPath(const Json& value, std::span<const std::string_view> path) {
    const Json* here = &value;
    for (const std::string_view name : path) {
        if (!here->isObject()) return nullptr;
        here = here->find(name);
        if (here == nullptr) return nullptr;
    }
    return here;
}

const Json& atPath(const Json& value, std::span<const std::string_view> path) {
    const Json* found = findPath(value, path);
    if (found == nullptr) wrongType();
    return *found;
}

// Replacing keeps the member at its old place, so a changed value does not disturb the insertion
// order that writeCompact shows. Every call searches all members, so filling a wide object this
// way takes quadratic time.
Json& Json::set(std::u16string name, Json value) {
    Members& members = asObject();
    for (JsonMember& m : members) {
        if (m.name == name) {
            m.value = std::move(value);
            return *this;
        }
    }
    members.push_back(JsonMember{std::move(name), std::move(value)});
    return *this;
}

Json& Json::set(std::string_view asciiName, Json value) {
    return set(u16(asciiName), std::move(value));
}

// Leaves this value as it is and copies the other members in order. They are appended directly, as
// leaving one out cannot create a repeat. An absent name gives a full copy.
Json Json::without(std::string_view asciiName) const {
    const std::u16string name = u16(asciiName);
    Json copy = object();
    for (const JsonMember& m : asObject())
        if (m.name != name) copy.m_members.push_back(m);
    return copy;
}

Json& Json::push(Json value) {
    asArray().push_back(std::move(value));
    return *this;
}

// Counts members or elements. Every other kind gives 0, strings included, whatever their length.
std::size_t Json::size() const {
    if (m_kind == JsonKind::Object) return m_members.size();
    if (m_kind == JsonKind::Array) return m_array.size();
    return 0;
}

// Equality of meaning: 1 matches 1.0, and {"a":1,"b":2} matches {"b":2,"a":1}, at every depth.
// Array order still counts. Numbers come first because their kinds may differ while their values
// agree.
bool Json::sameValue(const Json& other) const {
    if (isNumber() && other.isNumber()) return sameNumber(*this, other);
    if (m_kind != other.m_kind) return false;
    switch (m_kind) {
        case JsonKind::Null:
            return true;
        case JsonKind::Bool:
            return m_bool == other.m_bool;
        case JsonKind::String:
            return m_string == other.m_string;
        case JsonKind::Array:
            if (m_array.size() != other.m_array.size()) return false;
            for (std::size_t i = 0; i < m_array.size(); ++i)
                if (!m_array[i].sameValue(other.m_array[i])) return false;
            return true;
        case JsonKind::Object:
            // Names are unique in every decoded object, so equal sizes and a
            // match for every member mean equal member sets.
            if (m_members.size() != other.m_members.size()) return false;
            for (const JsonMember& m : m_members) {
                const Json* theirs = other.find(std::u16string_view(m.name));
                if (theirs == nullptr || !m.value.sameValue(*theirs)) return false;
            }
            return true;
        case JsonKind::Integer:
        case JsonKind::Float:
            return false;  // handled above
    }
    return false;
}

// Exact equality: the kind must match, so 1 and 1.0 differ, and members are compared in their
// stored order.
bool operator==(const Json& a, const Json& b) {
    if (a.m_kind != b.m_kind) return false;
    switch (a.m_kind) {
        case JsonKind::Null:
            return true;
        case JsonKind::Bool:
            return a.m_bool == b.m_bool;
        case JsonKind::Integer:
            return a.m_integer == b.m_integer;
        case JsonKind::Float:
            // Compares the bits, not the numbers: 0.0 and -0.0 differ here, and a NaN equals one
            // with the same bits.
            return std::memcmp(&a.m_float, &b.m_float, sizeof(double)) == 0;
        case JsonKind::String:
            return a.m_string == b.m_string;
        case JsonKind::Array:
            return a.m_array == b.m_array;
        case JsonKind::Object:
            return a.m_members == b.m_members;
    }
    return false;
}

Json parseJson(std::u16string_view text) {
    return Reader(text).document();
}

Json parseJsonUtf8(std::string_view utf8) {
    const auto text = utf8ToUtf16(utf8);
    if (!text) throw JsonDecodeFailure();
    return parseJson(*text);
}

std::string writeCompact(const Json& value) {
    std::string out;
    writeCompactTo(out, value, Order::Insertion);
    return out;
}

std::string writeIndented(const Json& value) {
    std::string out;
    writeIndentedTo(out, value, 0);
    return out;
}

std::string canonicalTextOf(const Json& value) {
    std::string out;
    writeCompactTo(out, value, Order::Sorted);
    return out;
}

// Lays out the digits by the rules of ECMAScript, but adds ".0" to whole numbers. The value has to
// be finite, since the steps below look for the "e" of the scientific form.
std::string formatFloat(double value) {
    if (value == 0.0) return "0.0";  // negative zero too, as ECMAScript writes it
    // Shortest round-trip digits in scientific form: "d.ddde[+-]xx".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    // from_chars accepts a minus sign but no plus sign, so the plus has to go first or the
    // exponent would stay 0.
    if (expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // ECMAScript Number::toString with k digits and the decimal point after n digits.
    const int k = static_cast<int>(digits.size());
    // n is the number of digits before the decimal point. 1500 arrives as 1.5e+03: digits 15, k =
    // 2, n = 4, so two zeros follow and the result is 1500.0.
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 123.45 has digits 12345 and n = 3.
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n), std::string::npos);
    } else if (-6 < n && n <= 0) {
        // Small numbers down to 1e-6 are written out: 0.00015 has digits 15 and n = -3, so three
        // zeros go between the point and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        // The exponent has an explicit sign and no padding: 1e21 (n = 22) gives 1e+21, and 1e-7 (n
        // = -6) gives 1e-7.
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        writeInteger(out, n - 1 >= 0 ? n - 1 : -(n - 1));
    }
    // Without a point or an exponent the reader would take the text for an Integer, so a whole
    // float gets ".0" to keep its kind when read back.
    if (out.find('.') == std::string::npos && out.find('e') == std::string::npos) out += ".0";
    return out;
}

}  // namespace vok::core
