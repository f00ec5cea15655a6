// Fuzz target for withdrawal address decoding. Any bytes, taken one byte per
// code unit and two bytes per code unit, are an address: it gives a P2WPKH or
// P2WSH script, or is refused with the withdrawal review's message. Every
// accepted address is lowercase "bc1q...", at most 90 characters, leaves the
// bech32 residue 1, and its script's program has the length the address
// encodes.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/bech32.h"

namespace {

using namespace vok;

void require(bool condition, const char* what) {
    if (!condition) fuzz::undocumented(what);
}

void check(const std::u16string& address) {
    core::Bytes script;
    try {
        script = review::destinationScriptBytes(address);
    } catch (const review::AddressFailure& f) {
        require(std::strcmp(f.what(), review::WITHDRAWAL_MISMATCH) == 0, "refusal with another message");
        return;
    }
    require(address.size() <= review::MAX_ADDRESS_TEXT && address.starts_with(u"bc1q"), "accepted a foreign form");
    require(review::bech32Residue(address) == review::BECH32_CONSTANT, "accepted a bad checksum");
    require(script.size() == 2u + script[1] && script[0] == 0x00 && (script[1] == 20 || script[1] == 32),
            "script is not P2WPKH or P2WSH");
    // 5 bits per data character after "bc1q", less the six checksum characters.
    require((address.size() - 4 - 6) * 5 / 8 == script[1], "program length differs from the address");
    require(review::destinationScript(address) == core::hex(script), "hex form differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        check(std::u16string(data, data + size));
        std::u16string units(size / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        check(units);
    } catch (const std::exception& e) {
        fuzz::undocumented(e.what());
    }
    return 0;
}
