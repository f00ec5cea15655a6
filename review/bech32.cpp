/*
 * Decodes a withdrawal address into the output script it pays, and computes the checksum residue
 * of bech32 strings in general. Both paths expand the prefix, append one 5-bit value per data
 * character and run the same polymod over the result. The address path is strict and throws on the
 * first broken rule, so the order of its checks decides which reason is reported. The residue path
 * folds case and leaves judging the residue to its caller.
 */
#include "review/bech32.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vok::review {
namespace {

constexpr std::u16string_view PREFIX = u"bc1";
constexpr std::string_view ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// The characters after "bc1": at least the version and the six checksum
// characters.
constexpr std::size_t MIN_DATA_CHARACTERS = 7;
constexpr std::size_t CHECKSUM_CHARACTERS = 6;

[[noreturn]] void refuse(AddressReason reason) {
    throw AddressFailure(reason);
}

int alphabetValue(char16_t c) {
    // Must come before the narrowing cast: U+0171 would otherwise shrink to 0x71 and pass as 'q'.
    if (c >= 0x80) return -1;
    const std::size_t at = ALPHABET.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    static constexpr std::array<std::uint32_t, 5> GENERATOR = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                               0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        // The state holds 30 bits. The five about to be shifted out select which generators are
        // mixed back in, and masking to 25 bits first keeps the shifted state within 30.
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (std::size_t i = 0; i < GENERATOR.size(); ++i)
            if ((top >> i) & 1) chk ^= GENERATOR[i];
    }
    return chk;
}

// The prefix expansion: the high bits of each character, 0, the low bits.
std::vector<std::uint8_t> expandPrefix(std::u16string_view prefix) {
    std::vector<std::uint8_t> values;
    for (const char16_t c : prefix) values.push_back(static_cast<std::uint8_t>(c >> 5));
    values.push_back(0);
    for (const char16_t c : prefix) values.push_back(static_cast<std::uint8_t>(c & 0x1f));
    return values;
}

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

core::Bytes destinationScriptBytes(std::u16string_view address) {
    for (const char16_t c : address)
        if (c >= u'A' && c <= u'Z') refuse(AddressReason::NotLowercase);
    if (address.substr(0, PREFIX.size()) != PREFIX) refuse(AddressReason::NotMainnetPrefix);
    if (address.size() > MAX_ADDRESS_TEXT) refuse(AddressReason::TooLong);

    // The separator '1' is not part of the checksum input. "bc" expands to 3, 3, 0, 2, 3, so the
    // version value lands at index 5.
    std::vector<std::uint8_t> values = expandPrefix(u"bc");
    const std::u16string_view data = address.substr(PREFIX.size());
    for (const char16_t c : data) {
        const int value = alphabetValue(c);
        if (value < 0) refuse(AddressReason::NotInAlphabet);
        values.push_back(static_cast<std::uint8_t>(value));
    }
    // Keeps the version read below in bounds and the loop limit from falling before the first
    // program value.
    if (data.size() < MIN_DATA_CHARACTERS) refuse(AddressReason::TooShort);
    const std::size_t versionAt = values.size() - data.size();
    if (values[versionAt] != 0) refuse(AddressReason::NotVersionZero);
    if (polymod(values) != BECH32_CONSTANT) refuse(AddressReason::BadChecksum);

    // Regroup the program's 5-bit values into bytes, most significant bit first.
    core::Bytes program;
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (std::size_t i = versionAt + 1; i < values.size() - CHECKSUM_CHARACTERS; ++i) {
        // At most 7 bits are pending before 5 more arrive, so 12 bits are enough.
        accumulator = ((accumulator << 5) | values[i]) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            program.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    // A 32-byte program takes 52 values, or 260 bits, leaving 4 that must be zero. Five or more
    // would mean a needless extra character.
    if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0) refuse(AddressReason::BadPadding);
    if (program.size() != 20 && program.size() != 32) refuse(AddressReason::BadProgramLength);

    // The length byte doubles as the opcode that pushes the program, giving 22 or 34 bytes in all.
    core::Bytes script = {0x00, static_cast<std::uint8_t>(program.size())};
    script.insert(script.end(), program.begin(), program.end());
    return script;
}

std::optional<std::uint32_t> bech32Residue(std::u16string_view text) {
    // The last '1' separates, because a prefix may contain '1' but the data alphabet does not.
    const std::size_t separator = text.rfind(u'1');
    if (separator == std::u16string_view::npos || separator == 0) return std::nullopt;
    std::u16string prefix;
    for (const char16_t c : text.substr(0, separator)) {
        if (c < 0x21 || c > 0x7e) return std::nullopt;
        prefix.push_back(lower(c));
    }
    const std::u16string_view data = text.substr(separator + 1);
    if (data.size() < CHECKSUM_CHARACTERS) return std::nullopt;
    std::vector<std::uint8_t> values = expandPrefix(prefix);
    for (const char16_t c : data) {
        const int value = alphabetValue(lower(c));
        if (value < 0) return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(value));
    }
    return polymod(values);
}

std::string destinationScript(std::u16string_view address) {
    return core::hex(destinationScriptBytes(address));
}

}  // namespace vok::review
