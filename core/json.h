// The JSON value of every request, record and approval, its strict reader and
// its three writers (canonical, compact in insertion order, indented).
//
// Strings are sequences of UTF-16 code units, so lengths count code units,
// member names sort by code units, and a lone surrogate written as an escape
// survives a round trip. Objects keep the order in which their members stand
// in the text. A literal without fraction or exponent is a 64-bit integer;
// every other number literal is a floating value (5.0 is not an integer).
//
// Reader decisions, each a decoding failure (JsonDecodeFailure):
// - text that is not valid UTF-8 (or, for UTF-16 input, holds an unpaired
//   surrogate code unit) — escapes of lone surrogates are accepted;
// - a repeated member name inside one object: a document must mean one thing
//   to us and to the website;
// - nesting deeper than MAX_JSON_DEPTH arrays and objects;
// - an integer literal outside the signed 64-bit range: it cannot be held
//   exactly, and rounding it would make us hash another document than the
//   one the website sent;
// - a floating literal outside the range of a double (too large, or nonzero
//   but too small to be told apart from zero);
// - a byte order mark, comments, trailing commas, single quotes, leading
//   zeros, "+" signs, NaN or Infinity, raw control characters in strings, and
//   anything but white space after the value.
//
// Writer decision: the floating value -0.0 is written "0.0", as ECMAScript's
// Number.prototype.toString writes negative zero "0".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vok::core {

// Nesting cap of the reader: every request text is capped in length, but a
// text of nothing but brackets must not exhaust the stack of a recursive walk.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

enum class JsonKind { Null, Bool, Integer, Float, String, Array, Object };

struct JsonMember;

class Json {
public:
    using Array = std::vector<Json>;
    using Members = std::vector<JsonMember>;

    Json() = default;  // null
    static Json null();
    static Json boolean(bool value);
    static Json integer(std::int64_t value);
    static Json floating(double value);
    static Json string(std::u16string value);
    // A string from UTF-8 text; throws ArgumentFailure when the text is not
    // valid UTF-8 (only program text is passed here).
    static Json string(std::string_view utf8);
    static Json string(const char* utf8);
    static Json array();
    static Json array(Array elements);
    static Json object();
    // An object from (name, value) pairs in the given order; names are UTF-8.
    static Json object(std::initializer_list<std::pair<std::string_view, Json>> members);

    [[nodiscard]] JsonKind kind() const { return m_kind; }
    [[nodiscard]] bool isNull() const { return m_kind == JsonKind::Null; }
    [[nodiscard]] bool isBool() const { return m_kind == JsonKind::Bool; }
    [[nodiscard]] bool isInteger() const { return m_kind == JsonKind::Integer; }
    [[nodiscard]] bool isFloat() const { return m_kind == JsonKind::Float; }
    [[nodiscard]] bool isNumber() const { return isInteger() || isFloat(); }
    [[nodiscard]] bool isString() const { return m_kind == JsonKind::String; }
    [[nodiscard]] bool isArray() const { return m_kind == JsonKind::Array; }
    [[nodiscard]] bool isObject() const { return m_kind == JsonKind::Object; }

    // Typed access; each throws TypeFailure ("JSON value has the wrong type.")
    // when the value is of another kind.
    [[nodiscard]] bool asBool() const;
    [[nodiscard]] std::int64_t asInteger() const;
    [[nodiscard]] double asFloat() const;
    [[nodiscard]] const std::u16string& asString() const;
    // The string as UTF-8, with each unpaired surrogate written as U+FFFD.
    // For display and messages only; never for hashing or comparison.
    [[nodiscard]] std::string asUtf8() const;
    [[nodiscard]] const Array& asArray() const;
    [[nodiscard]] Array& asArray();
    [[nodiscard]] const Members& asObject() const;
    [[nodiscard]] Members& asObject();

    // Object access. find answers nullptr for a missing member and throws
    // TypeFailure when this is not an object; at also throws TypeFailure for a
    // missing member (callers check the member set first).
    [[nodiscard]] const Json* find(std::u16string_view name) const;
    [[nodiscard]] const Json* find(std::string_view asciiName) const;
    [[nodiscard]] const Json& at(std::u16string_view name) const;
    [[nodiscard]] const Json& at(std::string_view asciiName) const;
    [[nodiscard]] const Json& at(const char* asciiName) const { return at(std::string_view(asciiName)); }
    // Appends a member (or replaces the value of an existing one in place).
    Json& set(std::u16string name, Json value);
    Json& set(std::string_view asciiName, Json value);
    // A copy of this object without the named member (TypeFailure otherwise).
    [[nodiscard]] Json without(std::string_view asciiName) const;
    // Appends an element to an array (TypeFailure otherwise).
    Json& push(Json value);
    // Number of members of an object or elements of an array; 0 otherwise.
    [[nodiscard]] std::size_t size() const;

    // Equality by JSON value: strings by code units, numbers by numeric value
    // (the integer 5 equals the floating 5.0), true and false only with
    // themselves, arrays element by element, objects by member set whatever
    // their order.
    [[nodiscard]] bool sameValue(const Json& other) const;

    // Exact structural equality: kinds, member order and all.
    friend bool operator==(const Json& a, const Json& b);

private:
    JsonKind m_kind = JsonKind::Null;
    bool m_bool = false;
    std::int64_t m_integer = 0;
    double m_float = 0.0;
    std::u16string m_string;
    Array m_array;
    Members m_members;
};

struct JsonMember {
    std::u16string name;
    Json value;
    friend bool operator==(const JsonMember& a, const JsonMember& b) = default;
};

inline Json Json::null() {
    return Json();
}
inline Json Json::string(const char* utf8) {
    return string(std::string_view(utf8));
}

// The value at the end of a path of member names ({"bundle", "contract"}),
// each step looked up in the object the previous one found: nullptr when a
// step meets a value that is not an object or an object without the member.
// An empty path answers the value itself.
[[nodiscard]] const Json* findPath(const Json& value, std::span<const std::string_view> path);
[[nodiscard]] inline const Json* findPath(const Json& value, std::initializer_list<std::string_view> path) {
    return findPath(value, std::span<const std::string_view>(path.begin(), path.size()));
}
// As findPath, but TypeFailure ("JSON value has the wrong type.") where
// findPath answers nullptr.
[[nodiscard]] const Json& atPath(const Json& value, std::span<const std::string_view> path);
[[nodiscard]] inline const Json& atPath(const Json& value, std::initializer_list<std::string_view> path) {
    return atPath(value, std::span<const std::string_view>(path.begin(), path.size()));
}

// Decodes one JSON document. Throws JsonDecodeFailure (and nothing else) for
// any text that is not one strict JSON document.
[[nodiscard]] Json parseJson(std::u16string_view text);
[[nodiscard]] Json parseJsonUtf8(std::string_view utf8);

// Compact encoding in insertion order: what leaves the signer.
[[nodiscard]] std::string writeCompact(const Json& value);
// Indented by two spaces per level, ": " after names, one member or element
// per line, "{}" and "[]" for empty ones, no final newline: what is shown.
[[nodiscard]] std::string writeIndented(const Json& value);

// The floating layout of the writers: the shortest decimal that reads back to
// the same double, laid out as ECMAScript's Number.prototype.toString, with
// ".0" appended when the text has neither "." nor "e".
[[nodiscard]] std::string formatFloat(double value);

}  // namespace vok::core
