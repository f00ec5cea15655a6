// What a review is asked for, beside the request text: the hashes the user
// copied independently, and the signer it must be meant for. Each text has
// its own type, so a hash and a key cannot be swapped silently, and every
// request kind is called in the same shape: configuration, request text,
// copied hashes, signer.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/config.h"

namespace vok::review {

// A text of one kind: a distinct type per Tag, so texts of two kinds cannot
// be swapped. Views the text; it must outlive the parse.
template <typename View, typename Tag>
class TypedText {
public:
    explicit constexpr TypedText(View text) noexcept : m_text(text) {}
    [[nodiscard]] constexpr View text() const noexcept { return m_text; }

private:
    View m_text;
};

// A hash the user copied independently, as received (its form is one of the
// review's checks).
using HashText = TypedText<std::u16string_view, struct HashTextTag>;
// A public key as text, as received or configured (66 lowercase hex when it
// is well formed; the review checks it against the request).
using KeyText = TypedText<std::string_view, struct KeyTextTag>;

// Who a request must be for: the identity public key, the role ("buyer",
// "seller" or "market"; the review refuses any other), and the review time in
// milliseconds since the Unix epoch for request kinds with a challenge window.
struct Signer {
    KeyText publicKey;
    std::string_view role;
    std::int64_t nowMs = 0;

    // The signer of this edition: the identity key, in the configured role.
    [[nodiscard]] static Signer of(const core::Config& config, KeyText publicKey, std::int64_t nowMs) {
        return Signer{publicKey, config.role, nowMs};
    }
};

}  // namespace vok::review
