/*
 * Converts text between UTF-8 and UTF-16 and gives up at the first malformed sequence. decodeOne
 * decides what valid UTF-8 is for both utf8ToUtf16 and utf16Length, so a text that one refuses the
 * other refuses too. The two conversions copy ASCII runs through a small stack buffer and take
 * other characters one code point at a time. In the other direction utf16ToUtf8 joins surrogate
 * pairs first and leaves the bytes to appendUtf8.
 */
#include "core/utf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/ascii_runs.h"

namespace vok::core {
namespace {

// ASCII runs are converted through a buffer of this many units.
constexpr std::size_t CHUNK = 256;

// Decodes one strict UTF-8 sequence at text[i]; answers the code point and
// advances i, or answers -1 for any malformed, overlong, surrogate or
// out-of-range sequence.
std::int32_t decodeOne(std::string_view text, std::size_t& i) {
    // char may be signed, so without the cast a byte such as 0xC3 would compare as negative and
    // pass for ASCII.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    // C0 and C1 could only start overlong forms and F5 upwards only values above U+10FFFF, so they
    // fall through to the refusal along with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1Fu;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0Fu;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07u;
        minimum = 0x10000;
    } else {
        return -1;
    }
    if (text.size() - i < length) return -1;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0u) != 0x80u) return -1;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // The lead byte alone does not rule out everything: E0 80 80 decodes to 0, below the minimum
    // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += length;
    return static_cast<std::int32_t>(cp);
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit and four bytes give two.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<std::uint8_t>(utf8[i]) < 0x80) {
            // A run of ASCII in chunks, one unit a byte.
            char16_t chunk[CHUNK];
            const std::size_t run = ascii::widen(utf8.data() + i, std::min(utf8.size() - i, CHUNK), chunk);
            out.append(chunk, run);
            i += run;
            continue;
        }
        const std::int32_t cp = decodeOne(utf8, i);
        if (cp < 0) return std::nullopt;
        if (cp >= 0x10000) {
            // U+1F600 leaves v = 0xF600, which splits into 0xD83D and 0xDE00.
            const auto v = static_cast<std::uint32_t>(cp) - 0x10000u;
            out.push_back(static_cast<char16_t>(0xD800u + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00u + (v & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) {
            // A run of ASCII in chunks, one byte a unit.
            char chunk[CHUNK];
            const std::size_t run = ascii::narrow(text.data() + i, std::min(text.size() - i, CHUNK), chunk);
            out.append(chunk, run);
            // The loop header adds the last one.
            i += run - 1;
            continue;
        }
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i then skips the low half.
            cp = 0x10000u + ((cp - 0xD800u) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, cp);
    }
    return out;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    // Does not check its argument: a surrogate would come out as three bytes that decodeOne
    // refuses, so callers must rule it out first. U+20AC takes the third branch and becomes E2 82
    // AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0u | (cp >> 6)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0u | (cp >> 12)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else {
        out.push_back(static_cast<char>(0xF0u | (cp >> 18)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    }
}

bool isValidUtf8(std::string_view utf8) {
    return utf16Length(utf8).has_value();
}

std::optional<std::size_t> utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::int32_t cp = decodeOne(utf8, i);
        if (cp < 0) return std::nullopt;
        // Counts a surrogate pair as two, matching what utf8ToUtf16 would append.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::u16string u16(std::string_view utf8) {
    auto converted = utf8ToUtf16(utf8);
    if (!converted) std::abort();  // program text is always valid UTF-8
    return std::move(*converted);
}

}  // namespace vok::core
