/*
 * Checks single request fields and the configured origin against fixed forms. The checks on JSON
 * fields test the kind first, because the Json accessors throw on a wrong kind, then the length
 * and characters, and last the numeric value or curve point. Most answer with an optional, a bool
 * or an enum that names the first rule broken, so the caller chooses the failure to raise;
 * checkOrigin throws by itself. No state is kept between calls.
 */
#include "core/field_checks.h"

#include <algorithm>

#include "core/errors.h"
#include "core/signature.h"

namespace vok::core {
namespace {

bool isLowerHexUnit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}
bool isDigitUnit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// An empty string passes, so callers must check the length as well.
bool isLowerHex(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), isLowerHexUnit);
}

[[noreturn]] void mismatch() {
    throw FormatFailure(CONTRACT_MISMATCH);
}

}  // namespace

std::optional<std::uint64_t> satsValue(const Json& value) {
    if (!value.isString()) return std::nullopt;
    const std::u16string& s = value.asString();
    // Sixteen digits stay below 10^16, so the sum further down cannot overflow 64 bits before it
    // is compared with MAX_SATS.
    if (s.empty() || s.size() > 16 || !std::all_of(s.begin(), s.end(), isDigitUnit)) return std::nullopt;
    // Gives each amount one spelling: "0" passes, "00" and "07" do not.
    if (s.size() > 1 && s[0] == u'0') return std::nullopt;
    std::uint64_t amount = 0;
    for (char16_t c : s) amount = amount * 10 + static_cast<std::uint64_t>(c - u'0');
    if (amount > MAX_SATS) return std::nullopt;
    return amount;
}

bool isHashForm(const Json& value) {
    return value.isString() && value.asString().size() == 64 && isLowerHex(value.asString());
}

bool hasExactMembers(const Json& object, std::initializer_list<std::string_view> names) {
    const Json::Members& members = object.asObject();
    // Equal counts plus every member known prove equal sets as long as no name repeats on either
    // side. The JSON reader refuses repeated member names; the listed names must be distinct too.
    if (members.size() != names.size()) return false;
    for (const JsonMember& m : members) {
        const bool known = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            return m.name.size() == name.size() &&
                   std::equal(name.begin(), name.end(), m.name.begin(),
                              [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; });
        });
        if (!known) return false;
    }
    return true;
}

bool isValidOrigin(std::string_view origin) {
    // A URI parser reads scheme "://" authority path? query# fragment, lowercases
    // the host and drops the default port; the configured text passes only when
    // that origin reproduces it exactly and nothing else is present.
    constexpr std::string_view SCHEME = "https://";
    // substr stops at the end of a short text, which then simply compares unequal.
    if (origin.substr(0, SCHEME.size()) != SCHEME) return false;
    const std::string_view authority = origin.substr(SCHEME.size());
    if (authority.empty()) return false;
    // No path, query, fragment or user information; "%" would be normalised
    // by the parser, so an escaped host never reproduces itself.
    if (authority.find_first_of("/?#@%\\") != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed literal contains colons itself, so its port can only be looked for after the
    // closing bracket.
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view literal = host.substr(1, close - 1);
        if (literal.empty() || !std::all_of(literal.begin(), literal.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
            }))
            return false;
        const std::string_view rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
    } else {
        // The first colon splits host from port; a second one lands in the port and fails the
        // digit test below.
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
            }))
            return false;
    }
    if (hasPort) {
        // The port must come back exactly: digits without a leading zero, in
        // range, and not the default port 443 that the parser drops.
        if (port.empty() || port.size() > 5 || port.front() == '0' ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // At most five digits remain, so the value stays at or below 99999 and fits.
        unsigned value = 0;
        for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535 || value == 443) return false;
    }
    return true;
}

void checkOrigin(const Config& config) {
    if (!isValidOrigin(config.origin)) mismatch();
}

KeyForm parseKeyForm(const Json& value) {
    if (!value.isString()) return {KeyFormCheck::NotText, std::nullopt};
    const std::u16string& s = value.asString();
    if (s.size() != 66 || s[0] != u'0' || (s[1] != u'2' && s[1] != u'3') || !isLowerHex(s))
        return {KeyFormCheck::Pattern, std::nullopt};
    // The pattern also admits x coordinates that have no point on the curve, so the key must still
    // be parsed.
    std::optional<PublicKey> key = PublicKey::fromHex(std::u16string_view(s));
    if (!key) return {KeyFormCheck::NotOnCurve, std::nullopt};
    return {KeyFormCheck::Pass, key};
}

KeyFormCheck checkKeyForm(const Json& value) {
    return parseKeyForm(value).check;
}

OrderIdCheck checkOrderId(const Json& value) {
    if (!value.isString()) return OrderIdCheck::NotText;
    const std::u16string& s = value.asString();
    // 8-4-4-4-12 lowercase hex groups.
    if (s.size() != 36) return OrderIdCheck::Pattern;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The four dash positions must hold a dash and the other 32 a lowercase hex digit.
        if (dash ? s[i] != u'-' : !isLowerHexUnit(s[i])) return OrderIdCheck::Pattern;
    }
    return OrderIdCheck::Pass;
}

// The window includes its start and excludes its end: with issuedAt 1000 and expiresAt 901000, a
// clock at 1000 or 900999 passes and one at 901000 is Expired. When several rules are broken, the
// first one tested is reported.
WindowCheck checkWindow(const Json& issuedAt, const Json& expiresAt, std::int64_t nowMs) {
    if (!issuedAt.isInteger() || !expiresAt.isInteger()) return WindowCheck::NotIntegers;
    const std::int64_t issued = issuedAt.asInteger();
    const std::int64_t expires = expiresAt.asInteger();
    if (issued < 0) return WindowCheck::IssuedNegative;
    if (expires > MAX_EXPIRES_AT_MS) return WindowCheck::ExpiresTooLate;
    // Compared as expires == issued + window, with issued bounded first so the
    // sum cannot overflow: an issuedAt that late can never have a valid expiry.
    if (issued > MAX_EXPIRES_AT_MS - CHALLENGE_WINDOW_MS || expires != issued + CHALLENGE_WINDOW_MS)
        return WindowCheck::WrongLength;
    if (nowMs < issued) return WindowCheck::NotYetValid;
    if (nowMs >= expires) return WindowCheck::Expired;
    return WindowCheck::Pass;
}

bool isText(const Json& value, std::string_view utf8) {
    if (!value.isString()) return false;
    const std::u16string& s = value.asString();
    // ASCII fast path; anything else through the strict converter.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return s.size() == utf8.size() && std::equal(utf8.begin(), utf8.end(), s.begin(), [](char a, char16_t b) {
                   return static_cast<unsigned char>(a) == b;
               });
    }
    // Json::string throws ArgumentFailure when utf8 is not valid UTF-8, so such a text does not
    // come back as false.
    return Json::string(utf8).asString() == s;
}

}  // namespace vok::core
