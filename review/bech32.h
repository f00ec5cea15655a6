// Withdrawal address decoding: a BIP-173 bech32 address of the main network
// ("bc1"), witness version 0 only, lowercase only, at most 90 characters,
// with the bech32 checksum constant 1 (bech32m is refused), turned into the
// P2WPKH or P2WSH output script it pays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/sha.h"
#include "review/review_reasons.h"

namespace vok::review {

// The withdrawal review's one message; every address refusal carries it.
inline constexpr const char* WITHDRAWAL_MISMATCH = "Withdrawal review mismatch.";
// The longest address, in UTF-16 code units.
inline constexpr std::size_t MAX_ADDRESS_TEXT = 90;

// Which rule refused an address, in the order the rules are checked, in
// review_reasons.h's list form; every one carries WITHDRAWAL_MISMATCH.
#define VOK_ADDRESS_REASONS(X)                                                                                         \
    X(NotLowercase, "not lowercase", WITHDRAWAL_MISMATCH)          /* the address differs from its lowercase form */   \
    X(NotMainnetPrefix, "not mainnet prefix", WITHDRAWAL_MISMATCH) /* it does not begin with "bc1" */                  \
    X(TooLong, "too long", WITHDRAWAL_MISMATCH)                    /* more than MAX_ADDRESS_TEXT code units */         \
    X(NotInAlphabet, "not in alphabet", WITHDRAWAL_MISMATCH) /* a character after "bc1" outside the bech32 alphabet */ \
    X(TooShort, "too short", WITHDRAWAL_MISMATCH)            /* fewer than 7 characters after "bc1" */                 \
    X(NotVersionZero, "not version zero", WITHDRAWAL_MISMATCH) /* the witness version is not 0 */                      \
    X(BadChecksum, "bad checksum", WITHDRAWAL_MISMATCH)        /* the polymod is not 1 (bech32m included) */           \
    X(BadPadding, "bad padding", WITHDRAWAL_MISMATCH)          /* 5 or more bits left, or left bits not all zero */    \
    X(BadProgramLength, "bad program length", WITHDRAWAL_MISMATCH) /* the witness program is not 20 or 32 bytes */

VOK_REVIEW_REASONS(AddressReason, VOK_ADDRESS_REASONS)
// A refused address; what() is always WITHDRAWAL_MISMATCH.
using AddressFailure = ReviewFailure<AddressReason>;

// The residues a valid checksum leaves: bech32 (the only one addresses
// accept) and bech32m.
inline constexpr std::uint32_t BECH32_CONSTANT = 1;
inline constexpr std::uint32_t BECH32M_CONSTANT = 0x2bc830a3;

// The checksum residue of any bech32 string "<prefix>1<data>" (the BIP-173
// polymod over the prefix expansion and the data values), read without
// regard to case. nullopt when there is no separator, the prefix is empty
// or holds a character outside U+0021..U+007E, a data character is outside
// the alphabet, or fewer than 6 data characters follow.
[[nodiscard]] std::optional<std::uint32_t> bech32Residue(std::u16string_view text);

// The output script the address pays: 0x00, the program length (20 or 32)
// and the witness program. Throws AddressFailure with the first rule the
// address breaks.
[[nodiscard]] core::Bytes destinationScriptBytes(std::u16string_view address);
// The same script as lowercase hex, the form the withdrawal review compares.
[[nodiscard]] std::string destinationScript(std::u16string_view address);

}  // namespace vok::review
