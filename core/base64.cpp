/*
 * Turns bytes into Base64 text and back, and refuses on decoding any text the encoder would not
 * have written. Both directions rest on one alphabet: the encoder indexes it with 6-bit values,
 * and the decoder looks characters up in a reverse table computed from it at compile time. The
 * UTF-16 overload narrows its text and passes it to the char overload, so the acceptance rules
 * stand in one place.
 */
#include "core/base64.h"

#include <array>

namespace vok::core {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    // Zero is the value of "A", so characters outside the alphabet need a marker of their own.
    values.fill(-1);
    for (std::size_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 256> VALUES = makeValues();

int valueOf(char c) {
    // Without the cast a char above 0x7f could become a negative index.
    return VALUES[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters per started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += ALPHABET[group >> 18 & 0x3f];
        out += ALPHABET[group >> 12 & 0x3f];
        out += ALPHABET[group >> 6 & 0x3f];
        out += ALPHABET[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The 8 bits fill two characters with four zero bits left over: 0xff gives "/w==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += ALPHABET[group >> 18 & 0x3f];
        out += ALPHABET[group >> 12 & 0x3f];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
        out += ALPHABET[group >> 18 & 0x3f];
        out += ALPHABET[group >> 12 & 0x3f];
        out += ALPHABET[group >> 6 & 0x3f];
        out += '=';
    }
    return out;
}

// Only the canonical text of some bytes passes: whole groups of four, "="
// only as the last one or two characters of the last group, and the bits that
// padding leaves over in the last data character all zero.
std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so size - 2 exists.
    if (!text.empty() && text[text.size() - 1] == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t dataChars = text.size() - padding;

    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    unsigned bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = valueOf(text[i]);
        if (value < 0) return std::nullopt;  // also a "=" before the end
        // At most 6 unread bits wait here, so 24 bits are ample.
        buffer = (buffer << 6 | static_cast<std::uint32_t>(value)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xff));
        }
    }
    // One "=" leaves 2 spare bits, two leave 4; no padding leaves none.
    if (bits != padding * 2) return std::nullopt;
    // "/x==" ends in value 49, whose low four bits are 0001, and is refused.
    if ((buffer & ((1U << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<Bytes> base64Decode(std::u16string_view text) {
    std::string narrow(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Narrowing alone would turn U+0141 into "A".
        if (text[i] > 0x7f) return std::nullopt;
        narrow[i] = static_cast<char>(text[i]);
    }
    return base64Decode(std::string_view(narrow));
}

}  // namespace vok::core
