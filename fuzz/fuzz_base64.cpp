// Fuzz target for the strict Base64 codec. Any bytes are a text to decode and
// a byte string to encode. A text that decodes is exactly the encoding of its
// bytes, and those bytes decode back unchanged; the UTF-16 overload agrees on
// ASCII and refuses every other code unit; every byte string encodes to a
// text of the expected length that decodes back to it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "fuzz/fuzz_init.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isAscii(std::u16string_view text) {
    for (char16_t unit : text) {
        if (unit > 0x7f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vok::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Bytes> decoded = base64Decode(text);
    if (decoded) {
        const std::string encoded = base64Encode(*decoded);
        require(encoded == text);
        require(base64Decode(std::string_view(encoded)) == decoded);
    }

    // Each byte as one code unit: bytes above 0x7f become non-ASCII units.
    std::u16string wide(size, u'\0');
    for (std::size_t i = 0; i < size; ++i) wide[i] = data[i];
    require(base64Decode(std::u16string_view(wide)) == decoded);

    // Pairs of bytes as code units, to reach units whose low byte is ASCII.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::optional<Bytes> fromUnits = base64Decode(std::u16string_view(units));
    if (!isAscii(units)) {
        require(!fromUnits);
    } else {
        const std::string narrow(units.begin(), units.end());
        require(fromUnits == base64Decode(std::string_view(narrow)));
    }

    const std::string encoded = base64Encode(std::span<const std::uint8_t>(data, size));
    require(encoded.size() == (size + 2) / 3 * 4);
    const std::optional<Bytes> back = base64Decode(std::string_view(encoded));
    require(back && *back == Bytes(data, data + size));
    return 0;
}
