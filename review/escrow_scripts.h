// The output scripts a contract commits to, recomputed from its keys: the
// 2-of-3 witness script over the order keys (sorted, as BIP 67 asks), its
// pay-to-witness-script-hash output, and the pay-to-witness-public-key-hash
// payout scripts of the buyer's and seller's identity keys. Built as bytes;
// the text forms are the hex the contract carries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sha.h"

namespace vok::review {

// The script opcodes and pushes the escrow scripts are made of.
namespace opcodes {
enum Opcode : std::uint8_t {
    OP_0 = 0x00,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_CHECKMULTISIG = 0xae,
    PUSH_20 = 0x14,  // the push of the next 20 bytes
    PUSH_32 = 0x20,
    PUSH_33 = 0x21,
};
}  // namespace opcodes

// A compressed SEC 1 public key.
using CompressedKey = std::array<std::uint8_t, 33>;

// OP_2, a 33-byte push of each of the three keys sorted ascending as bytes,
// OP_3, OP_CHECKMULTISIG: 105 bytes.
[[nodiscard]] core::Bytes escrowWitnessScriptBytes(std::array<CompressedKey, 3> orderKeys);
// The output script of a witness script as bytes: OP_0 and a 32-byte push
// of the SHA-256 of the script.
[[nodiscard]] core::Bytes p2wshScript(std::span<const std::uint8_t> witnessScript);
// OP_0 and a 20-byte push of HASH160 of the key.
[[nodiscard]] core::Bytes payoutScriptBytes(const CompressedKey& identityKey);

// The witness script as hex from orderKeys (members buyer, seller, market,
// each 66 lowercase hex): "52", "21" and each key sorted ascending, "53ae";
// 210 hex characters. Throws core::TypeFailure when a member is missing or
// not a string, and core::ArgumentFailure when it is not 66 lowercase hex
// characters.
[[nodiscard]] std::string escrowWitnessScript(const core::Json& orderKeys);

// "0020" followed by the SHA-256 (hex) of the script bytes. Throws
// core::ArgumentFailure when the text is not lowercase hex of whole bytes.
[[nodiscard]] std::string escrowScriptPubKey(std::string_view witnessScriptHex);

// An object {buyer, seller}: "0014" followed by the hex of HASH160 of that
// role's 33-byte identity key from identityKeys. Throws core::TypeFailure
// when a member is missing or not a string, and core::ArgumentFailure when
// it is not 66 lowercase hex characters.
[[nodiscard]] core::Json payoutScripts(const core::Json& identityKeys);

}  // namespace vok::review
