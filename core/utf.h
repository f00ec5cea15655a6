// Strict conversions between UTF-8 and UTF-16. Qt's conversions never fail
// (they substitute U+FFFD); where exactness matters we use these instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/export.h"

namespace vok::core {

// Decodes strict UTF-8 (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no truncated sequence); nullopt for anything else.
// Both conversions are exported: the host converts channel text with them.
[[nodiscard]] VOK_EXPORT std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);
// Encodes UTF-16 as UTF-8; nullopt when the text holds an unpaired surrogate.
[[nodiscard]] VOK_EXPORT std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// Whether the bytes are strict UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view utf8);
// Number of UTF-16 code units of strict UTF-8 text; nullopt when invalid.
[[nodiscard]] std::optional<std::size_t> utf16Length(std::string_view utf8);
// Appends the UTF-8 encoding of one code point (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, std::uint32_t codePoint);
// ASCII or UTF-8 program text to UTF-16; aborts on invalid UTF-8 (program text only).
[[nodiscard]] std::u16string u16(std::string_view utf8);

}  // namespace vok::core
