// The form of an identity channel namespace, checked on both sides of the
// channel (the app's key store client before it sends, the host before it
// touches the keychain), with one definition so that the two can never
// disagree: "vok_production_identity_v1_", 64 lowercase hex digits, and
// optionally "_recovery_check_v1", the whole text and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace vok::channel {

inline constexpr std::u16string_view IDENTITY_NAMESPACE_PREFIX = u"vok_production_identity_v1_";
inline constexpr std::u16string_view RECOVERY_CHECK_NAMESPACE_SUFFIX = u"_recovery_check_v1";
inline constexpr std::size_t IDENTITY_NAMESPACE_HEX_LENGTH = 64;

[[nodiscard]] constexpr bool isIdentityNamespace(std::u16string_view text) noexcept {
    const std::size_t bare = IDENTITY_NAMESPACE_PREFIX.size() + IDENTITY_NAMESPACE_HEX_LENGTH;
    if (!text.starts_with(IDENTITY_NAMESPACE_PREFIX)) return false;
    if (text.size() != bare && !(text.size() == bare + RECOVERY_CHECK_NAMESPACE_SUFFIX.size() &&
                                 text.ends_with(RECOVERY_CHECK_NAMESPACE_SUFFIX))) {
        return false;
    }
    for (const char16_t c : text.substr(IDENTITY_NAMESPACE_PREFIX.size(), IDENTITY_NAMESPACE_HEX_LENGTH)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

}  // namespace vok::channel
