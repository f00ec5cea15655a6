// Small helpers the request parsers share: reading members whose presence
// the member set check has shown, requiring objects, the member set check
// and the challenge window with a parser's own failure reason.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace vok::review::checks {

// A member that the member set check has already shown to exist.
[[nodiscard]] inline const core::Json& member(const core::Json& object, std::string_view name) {
    return *object.find(name);
}

inline void requireObject(const core::Json& value, const char* name) {
    if (!value.isObject()) throw ObjectRequiredFailure(name);
}

// A member that must be an object; ObjectRequiredFailure otherwise.
[[nodiscard]] inline const core::Json& objectMember(const core::Json& parent, const char* name) {
    const core::Json& value = member(parent, name);
    requireObject(value, name);
    return value;
}

// Moves a member's value out of an object whose member set is known.
[[nodiscard]] inline core::Json takeMember(core::Json& object, std::string_view name) {
    for (core::JsonMember& m : object.asObject()) {
        if (m.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), m.name.begin(),
                       [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; }))
            return std::move(m.value);
    }
    std::abort();  // the member set check ran before
}

[[nodiscard]] inline bool isRole(std::string_view role) {
    return std::find(ProductionOrderKeys::ROLES.begin(), ProductionOrderKeys::ROLES.end(), role) !=
           ProductionOrderKeys::ROLES.end();
}

[[nodiscard]] inline bool isFalse(const core::Json& value) {
    return value.isBool() && !value.asBool();
}

// Whether the value is a string of exactly these UTF-16 code units.
[[nodiscard]] inline bool equalsUnits(const core::Json& value, std::u16string_view text) {
    return value.isString() && value.asString() == text;
}

// The shared member set check, raising the parser's own failure with the
// reason of the object it was run on.
template <typename Failure, typename Reason>
void requireMembers(const core::Json& object, std::initializer_list<std::string_view> names, Reason reason) {
    try {
        core::exact(object, names);
    } catch (const core::FormatFailure&) {
        throw Failure(reason);
    }
}

// The parser's reason for a failed challenge window; both parsers name the
// window reasons alike.
template <typename Reason>
[[nodiscard]] Reason windowReason(core::WindowCheck check) {
    switch (check) {
        case core::WindowCheck::NotIntegers:
            return Reason::WindowNotIntegers;
        case core::WindowCheck::IssuedNegative:
            return Reason::WindowIssuedNegative;
        case core::WindowCheck::ExpiresTooLate:
            return Reason::WindowExpiresTooLate;
        case core::WindowCheck::WrongLength:
            return Reason::WindowLength;
        case core::WindowCheck::NotYetValid:
            return Reason::WindowNotYetValid;
        case core::WindowCheck::Expired:
            return Reason::WindowExpired;
        case core::WindowCheck::Pass:
            break;
    }
    std::abort();  // Pass is never mapped to a refusal
}

}  // namespace vok::review::checks
