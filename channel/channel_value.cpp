/*
 * Compares channel values and maps, keeps a map's keys unique on insertion, and renders values as
 * text. Equality is recursive: a value holding a list or map compares its elements through the
 * same operator, and insert and find use that operator to match keys. The rendering walks the same
 * nesting, appending to one output string that is passed down.
 */
#include "channel/channel_value.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace vok::channel {

// The special members are defaulted here rather than in the class because its vector holds
// ChannelMapEntry, which the header can complete only after ChannelValue, a type that itself
// contains a ChannelMap.
ChannelMap::ChannelMap() = default;
ChannelMap::ChannelMap(const ChannelMap& other) = default;
ChannelMap::ChannelMap(ChannelMap&& other) noexcept = default;
ChannelMap& ChannelMap::operator=(const ChannelMap& other) = default;
ChannelMap& ChannelMap::operator=(ChannelMap&& other) noexcept = default;
ChannelMap::~ChannelMap() = default;

ChannelMap::ChannelMap(std::initializer_list<std::pair<ChannelValue, ChannelValue>> entries) {
    for (const auto& [key, value] : entries) insert(key, value);
}

// Searches the entries from the front, so adding n different keys costs n(n-1)/2 comparisons: 6
// for four keys.
void ChannelMap::insert(ChannelValue key, ChannelValue value) {
    for (auto& entry : m_entries) {
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    }
    m_entries.push_back({std::move(key), std::move(value)});
}

const ChannelValue* ChannelMap::find(const ChannelValue& key) const {
    for (const auto& entry : m_entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

std::size_t ChannelMap::size() const noexcept {
    return m_entries.size();
}

bool ChannelMap::empty() const noexcept {
    return m_entries.empty();
}

bool operator==(const ChannelMap& a, const ChannelMap& b) {
    return a.m_entries == b.m_entries;
}

bool operator==(const ChannelValue& a, const ChannelValue& b) {
    if (a.type() != b.type()) return false;
    // Bits are compared because the built-in == makes NaN unequal to itself, and a NaN key could
    // then never be found or replaced. The types already match, so b holds a double too. Doubles
    // inside lists and maps come back through here.
    if (const double* x = a.as<double>()) {
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.as<double>());
    }
    return a.m_value == b.m_value;
}

namespace {

void describeInto(const ChannelValue& value, std::string& out) {
    switch (value.type()) {
        case ChannelValue::Type::Null:
            out += "null";
            return;
        case ChannelValue::Type::Bool:
            out += *value.as<bool>() ? "true" : "false";
            return;
        case ChannelValue::Type::Int:
            out += std::to_string(*value.as<qint64>());
            return;
        case ChannelValue::Type::Float: {
            char buffer[64];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value.as<double>());
            out.append(buffer, result.ptr);
            // The shortest form of 1.0 is just 1, so the suffix keeps it apart from the integer:
            // 1f against 1.
            out += 'f';
            return;
        }
        case ChannelValue::Type::Text:
            out += '"';
            out += value.as<QString>()->toStdString();
            out += '"';
            return;
        case ChannelValue::Type::Bytes:
            out += "b\"";
            out += value.as<QByteArray>()->toHex().toStdString();
            out += '"';
            return;
        case ChannelValue::Type::List: {
            out += '[';
            bool first = true;
            for (const auto& element : *value.as<ChannelList>()) {
                if (!first) out += ", ";
                first = false;
                describeInto(element, out);
            }
            out += ']';
            return;
        }
        case ChannelValue::Type::Map: {
            out += '{';
            bool first = true;
            for (const auto& entry : value.as<ChannelMap>()->entries()) {
                if (!first) out += ", ";
                first = false;
                describeInto(entry.key, out);
                out += ": ";
                describeInto(entry.value, out);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string describe(const ChannelValue& value) {
    std::string out;
    describeInto(value, out);
    return out;
}

}  // namespace vok::channel
