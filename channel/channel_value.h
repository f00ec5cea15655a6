// The value that method channels carry between the app library and the host:
// null, bool, 64-bit integer, double, text, bytes, list, and map whose keys are
// values of any type. Values are plain data: copies are deep and independent.
#pragma once

#include <QByteArray>
#include <QString>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vok::channel {

class ChannelValue;
struct ChannelMapEntry;

namespace detail {
class Decoder;
}

using ChannelList = std::vector<ChannelValue>;

// A map whose keys are values of any type, kept in insertion order. Keys are
// unique: inserting a key that is already present replaces its value where it
// stands. Two maps are equal when they hold equal entries in the same order.
class ChannelMap {
public:
    ChannelMap();
    // Inserts the pairs in order (a repeated key keeps its first place and its
    // last value).
    ChannelMap(std::initializer_list<std::pair<ChannelValue, ChannelValue>> entries);
    ChannelMap(const ChannelMap& other);
    ChannelMap(ChannelMap&& other) noexcept;
    ChannelMap& operator=(const ChannelMap& other);
    ChannelMap& operator=(ChannelMap&& other) noexcept;
    ~ChannelMap();

    // Adds the entry, or replaces the value of an equal key in place.
    void insert(ChannelValue key, ChannelValue value);
    // The value stored under an equal key, or nullptr when there is none. The
    // pointer stays valid until the map is next changed.
    [[nodiscard]] const ChannelValue* find(const ChannelValue& key) const;
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] const std::vector<ChannelMapEntry>& entries() const noexcept { return m_entries; }

    friend bool operator==(const ChannelMap& a, const ChannelMap& b);

private:
    // The decoder has already refused repeated keys and appends without the
    // linear search that insert needs.
    friend class detail::Decoder;
    std::vector<ChannelMapEntry> m_entries;
};

class ChannelValue {
public:
    enum class Type { Null, Bool, Int, Float, Text, Bytes, List, Map };

    ChannelValue() noexcept = default;  // null
    ChannelValue(std::nullptr_t) noexcept {}
    ChannelValue(bool value) : m_value(std::in_place_type<bool>, value) {}
    template <std::signed_integral T>
    ChannelValue(T value) : m_value(std::in_place_type<qint64>, static_cast<qint64>(value)) {}
    ChannelValue(double value) : m_value(std::in_place_type<double>, value) {}
    ChannelValue(QString text) : m_value(std::in_place_type<QString>, std::move(text)) {}
    // Text from UTF-8 program text.
    ChannelValue(const char* utf8) : m_value(std::in_place_type<QString>, QString::fromUtf8(utf8)) {}
    ChannelValue(QByteArray bytes) : m_value(std::in_place_type<QByteArray>, std::move(bytes)) {}
    ChannelValue(ChannelList list) : m_value(std::in_place_type<ChannelList>, std::move(list)) {}
    ChannelValue(ChannelMap map) : m_value(std::in_place_type<ChannelMap>, std::move(map)) {}
    // Any other pointer would silently become a bool.
    template <typename T>
    ChannelValue(T*) = delete;

    [[nodiscard]] Type type() const noexcept { return static_cast<Type>(m_value.index()); }
    [[nodiscard]] bool isNull() const noexcept { return type() == Type::Null; }

    // The held value when it is of type T (bool, qint64, double, QString,
    // QByteArray, ChannelList or ChannelMap), otherwise nullptr.
    template <typename T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&m_value);
    }

    // Same type and same value; doubles compare by their bits (so NaN equals
    // itself and 0.0 differs from -0.0), text by UTF-16 code units, maps by
    // their entries in order.
    friend bool operator==(const ChannelValue& a, const ChannelValue& b);

private:
    // The order of the alternatives is the order of Type.
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, ChannelList, ChannelMap> m_value;
};

struct ChannelMapEntry {
    ChannelValue key;
    ChannelValue value;
    friend bool operator==(const ChannelMapEntry& a, const ChannelMapEntry& b) = default;
};

// A short readable rendering for logs and test messages, e.g.
// {"namespace": "vok_…", 1: [true, null, b"00ff"]}.
[[nodiscard]] std::string describe(const ChannelValue& value);

}  // namespace vok::channel
