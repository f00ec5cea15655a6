// The strict Base64 codec (RFC 4648 section 4: standard alphabet, "=" padding).
// A text is accepted only if encoding its decoded bytes gives back exactly the
// same text: white space, the URL-safe alphabet, missing or extra padding and
// non-zero padding bits are all refused.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sha.h"

namespace vok::core {

[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> bytes);
// nullopt for any text that is not the canonical encoding of some bytes.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);
[[nodiscard]] std::optional<Bytes> base64Decode(std::u16string_view text);

}  // namespace vok::core
