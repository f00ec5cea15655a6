/*
 * Puts JSON into one fixed member order by rebuilding the tree recursively, and hashes its
 * canonical text. The text and both digest forms start from the same canonicalTextOf call, so they
 * cannot drift apart.
 */
#include "core/shared_order.h"

#include <algorithm>

#include "core/json_internal.h"
#include "core/sha.h"

namespace vok::core {

Json sortedJson(const Json& value) {
    switch (value.kind()) {
        case JsonKind::Object: {
            // Sorts pointers, so the const input stays untouched and no subtree is copied just to
            // be ordered; names b, ab, a come out as a, ab, b.
            std::vector<const JsonMember*> members;
            members.reserve(value.size());
            for (const JsonMember& m : value.asObject()) members.push_back(&m);
            // std::u16string compares code unit by code unit, a proper prefix first.
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
            Json sorted = Json::object();
            Json::Members& out = sorted.asObject();
            out.reserve(members.size());
            for (const JsonMember* m : members) out.push_back(JsonMember{m->name, sortedJson(m->value)});
            return sorted;
        }
        case JsonKind::Array: {
            Json::Array elements;
            elements.reserve(value.size());
            // Elements keep their positions; only objects nested inside them are reordered.
            for (const Json& e : value.asArray()) elements.push_back(sortedJson(e));
            return Json::array(std::move(elements));
        }
        case JsonKind::Null:
        case JsonKind::Bool:
        case JsonKind::Integer:
        case JsonKind::Float:
        case JsonKind::String:
            return value;
    }
    // Reached only if kind() matches no case above.
    return value;
}

std::string canonicalText(const Json& value) {
    return canonicalTextOf(value);
}

std::string digest(const Json& value) {
    return sha(canonicalTextOf(value));
}

Digest32 digestBytes(const Json& value) {
    return sha256(canonicalTextOf(value));
}

}  // namespace vok::core
