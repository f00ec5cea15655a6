// The field checks every request parser shares: amounts in satoshis, the hash
// form, the exact member set, the origin self-test, the key and order id forms
// and the challenge validity window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"

namespace vok::core {

inline constexpr const char* CONTRACT_MISMATCH = "Production contract review mismatch.";

// The largest amount: 21 million bitcoin in satoshis.
inline constexpr std::uint64_t MAX_SATS = 2'100'000'000'000'000ULL;
// Every challenge is valid for exactly this many milliseconds.
inline constexpr std::int64_t CHALLENGE_WINDOW_MS = 900'000;
// The latest expiry a challenge may name: 2^53 - 1 milliseconds.
inline constexpr std::int64_t MAX_EXPIRES_AT_MS = 9'007'199'254'740'991;

// An amount in satoshis: a JSON string matching "^(0|[1-9][0-9]{0,15})$" whose
// value is at most MAX_SATS; nullopt otherwise. Never fails.
[[nodiscard]] std::optional<std::uint64_t> satsValue(const Json& value);

// True only for a JSON string of 64 lowercase hex characters. Never fails.
[[nodiscard]] bool isHashForm(const Json& value);

// Whether the object has exactly as many members as there are names and
// every member name is one of them (order free). Throws TypeFailure when the
// value is not an object.
[[nodiscard]] bool hasExactMembers(const Json& object, std::initializer_list<std::string_view> names);

// The origin self-test of the configured marketplace origin: an https URI
// whose origin (scheme, "://", host, and ":" port only when it is not 443)
// reproduces the text exactly, with no user information, an empty path, no
// query and no fragment; the host must already be lowercase. Throws
// FormatFailure(CONTRACT_MISMATCH) otherwise.
void checkOrigin(const Config& config);
// The same test, answering whether the origin passes.
[[nodiscard]] bool isValidOrigin(std::string_view origin);

enum class KeyFormCheck { Pass, NotText, Pattern, NotOnCurve };
// "^0[23][a-f0-9]{64}$" and a point on secp256k1.
[[nodiscard]] KeyFormCheck checkKeyForm(const Json& value);
// The same check, keeping the key it parsed: key is set exactly when check
// is Pass.
struct KeyForm {
    KeyFormCheck check = KeyFormCheck::NotText;
    std::optional<PublicKey> key;
};
[[nodiscard]] KeyForm parseKeyForm(const Json& value);

enum class OrderIdCheck { Pass, NotText, Pattern };
// "^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$".
[[nodiscard]] OrderIdCheck checkOrderId(const Json& value);

enum class WindowCheck {
    Pass,
    NotIntegers,     // issuedAt or expiresAt is not a JSON integer
    IssuedNegative,  // issuedAt below 0
    ExpiresTooLate,  // expiresAt above MAX_EXPIRES_AT_MS
    WrongLength,     // expiresAt - issuedAt is not CHALLENGE_WINDOW_MS
    NotYetValid,     // now before issuedAt
    Expired,         // now at or after expiresAt
};
// The challenge validity window, in order. Computes without overflow for any
// 64-bit inputs.
[[nodiscard]] WindowCheck checkWindow(const Json& issuedAt, const Json& expiresAt, std::int64_t nowMs);

// Whether the JSON value is a string equal, code unit for code unit, to the
// UTF-8 text.
[[nodiscard]] bool isText(const Json& value, std::string_view utf8);

}  // namespace vok::core
