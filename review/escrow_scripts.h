// The output scripts a contract commits to, recomputed from its keys: the
// 2-of-3 witness script over the order keys (sorted, as BIP 67 asks), its
// pay-to-witness-script-hash output, and the pay-to-witness-public-key-hash
// payout scripts of the buyer's and seller's identity keys.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sha.h"

namespace vok::review {

// "52", then "21" and the key for each of the three order public keys of
// orderKeys (members buyer, seller, market, each 66 lowercase hex) sorted
// ascending as text, then "53ae": OP_2, three 33-byte pushes, OP_3,
// OP_CHECKMULTISIG, 210 hex characters. Throws core::TypeFailure when a
// member is missing or not a string.
[[nodiscard]] std::string escrowWitnessScript(const core::Json& orderKeys);

// The same output script as bytes: 0x00 0x20 and the SHA-256 of the script.
[[nodiscard]] core::Bytes p2wshScript(std::span<const std::uint8_t> witnessScript);

// "0020" followed by the SHA-256 (hex) of the script bytes. Throws
// core::ArgumentFailure when the text is not lowercase hex of whole bytes.
[[nodiscard]] std::string escrowScriptPubKey(std::string_view witnessScriptHex);

// An object {buyer, seller}: "0014" followed by the hex of HASH160 of that
// role's 33-byte identity key from identityKeys. Throws core::TypeFailure
// when a member is missing or not a string, and core::ArgumentFailure when
// it is not 66 lowercase hex characters.
[[nodiscard]] core::Json payoutScripts(const core::Json& identityKeys);

}  // namespace vok::review
