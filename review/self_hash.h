// The hash a document carries over itself (a request's requestHash, an
// authorization's authorizationHash): the digest of the object without that
// one member, computed on the decoded object itself rather than on a copy,
// since a withdrawal request holds a 200,000-character parent.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/shared_order.h"

namespace vok::review {

// The member of an object by its ASCII name, to change it in place. The
// member set check has shown it exists; its absence is a caller bug.
[[nodiscard]] inline core::Json::Members::iterator memberSlot(core::Json& object, std::string_view name) {
    core::Json::Members& members = object.asObject();
    const auto at = std::find_if(members.begin(), members.end(), [&](const core::JsonMember& m) {
        return std::equal(name.begin(), name.end(), m.name.begin(), m.name.end(),
                          [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; });
    });
    if (at == members.end()) std::abort();
    return at;
}

// The digest of the object without the named member. The member is taken
// out, the rest digested, and the member put back where it stood, so the
// object (and every reference into it) is as before afterwards: the members'
// storage is neither grown nor shrunk. Never fails.
[[nodiscard]] inline std::string digestWithout(core::Json& object, std::string_view name) {
    core::Json::Members& members = object.asObject();
    const auto at = memberSlot(object, name);
    const auto index = at - members.begin();
    core::JsonMember taken = std::move(*at);
    members.erase(at);
    std::string hash = core::digest(object);
    members.insert(members.begin() + index, std::move(taken));
    return hash;
}

}  // namespace vok::review
