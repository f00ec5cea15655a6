// Digests and hex: SHA-256, RIPEMD-160, HASH160, and the lowercase
// hex encoding every digest is written in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vok::core {

using Bytes = std::vector<std::uint8_t>;
using Digest32 = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest32 sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Digest32 sha256(std::string_view bytes);
[[nodiscard]] std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> bytes);
// RIPEMD-160 of SHA-256.
[[nodiscard]] std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> bytes);

// sha: the SHA-256 of the bytes as 64 lowercase hex characters.
[[nodiscard]] std::string sha(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha(std::string_view bytes);

// hex: two lowercase hex characters per byte, high nibble first; no bytes give "".
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);
// Strict lowercase hex decoding: an odd length or any character outside
// 0-9a-f answers nullopt.
[[nodiscard]] std::optional<Bytes> unhex(std::string_view text);
[[nodiscard]] std::optional<Bytes> unhex(std::u16string_view text);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vok::core
