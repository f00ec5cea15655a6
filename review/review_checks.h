// What every request review shares beyond the refusal scaffold of
// review_reasons.h: the reason lists of a challenge window and of signing,
// and the small helpers the parsers read documents with.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "core/signature.h"
#include "review/production_order_keys.h"
#include "review/review_reasons.h"

namespace vok::review {

// The reasons of a challenge validity window, in the order they are checked;
// every review with a challenge lists them, so windowReason maps them alike.
#define VOK_WINDOW_REASONS(X, message)                                          \
    X(WindowNotIntegers, "window not integers", message)                        \
    X(WindowIssuedNegative, "window issuedAt negative", message)                \
    X(WindowExpiresTooLate, "window expiresAt too late", message)               \
    X(WindowLength, "window length", message)                                   \
    X(WindowNotYetValid, "window not yet valid", message) /* before issuedAt */ \
    X(WindowExpired, "window expired", message)           /* at or after expiresAt */

// The reasons of signing a review once the user confirmed, in order.
#define VOK_SIGNING_REASONS(X, message)                                                              \
    X(NotConfirmed, "not confirmed", message)                                                        \
    X(SigningKeyMismatch, "signing key mismatch", message) /* not the key the review was made for */ \
    X(SigningOutsideWindow, "signing outside window", message)                                       \
    X(SignatureDoesNotVerify, "signature does not verify", message) /* the fresh signature */

// A member that must be an object holds another JSON type. A type failure,
// as every wrong JSON type is; member() names it ("contract", "preflight",
// "snapshot", "keys", "challenge", ...). what() is "JSON value has the wrong
// type."
class ObjectRequiredFailure : public core::TypeFailure {
public:
    explicit ObjectRequiredFailure(const char* member)
        : core::TypeFailure("JSON value has the wrong type."), m_member(member) {}
    [[nodiscard]] const char* member() const noexcept { return m_member; }

private:
    const char* m_member;
};

namespace checks {

// A member of an object; a missing member reads as JSON null, which no check
// of a present value accepts. core::TypeFailure when object is not an object.
[[nodiscard]] inline const core::Json& member(const core::Json& object, std::string_view name) {
    static const core::Json absent;
    const core::Json* value = object.find(name);
    return value != nullptr ? *value : absent;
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

// Moves a member's value out of an object; JSON null when it is missing.
[[nodiscard]] inline core::Json takeMember(core::Json& object, std::string_view name) {
    for (core::JsonMember& m : object.asObject()) {
        if (m.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), m.name.begin(),
                       [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; }))
            return std::move(m.value);
    }
    return core::Json();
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

template <typename Reason>
[[noreturn]] void fail(Reason reason) {
    throw ReviewFailure<Reason>(reason);
}

template <typename Reason>
void require(bool passes, Reason reason) {
    if (!passes) fail(reason);
}

// The exact member set, refused with the reason of the object it was run on.
template <typename Reason>
void requireMembers(const core::Json& object, std::initializer_list<std::string_view> names, Reason reason) {
    require(core::hasExactMembers(object, names), reason);
}

// An amount in satoshis, refused with the reason of the member it was read from.
template <typename Reason>
[[nodiscard]] std::uint64_t requireSats(const core::Json& value, Reason reason) {
    const std::optional<std::uint64_t> amount = core::satsValue(value);
    if (!amount) fail(reason);
    return *amount;
}

// The review's reason for a failed challenge window: every review with a
// challenge lists VOK_WINDOW_REASONS.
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

// The challenge validity window against nowMs, refused with the review's
// window reason.
template <typename Reason>
void requireWindow(const core::Json& issuedAt, const core::Json& expiresAt, std::int64_t nowMs) {
    const core::WindowCheck window = core::checkWindow(issuedAt, expiresAt, nowMs);
    if (window != core::WindowCheck::Pass) fail(windowReason<Reason>(window));
}

}  // namespace checks
}  // namespace vok::review
