// The demo marketplace's own small transaction and PSBT writer: the payout
// that spends the escrow (one input, one or two outputs) wrapped in an
// unsigned PSBT, the withdrawal that spends the buyer's payout output, and
// the unified signature digest both are signed under. It only writes; the
// signer's PSBT code, which parses, reviews and signs, is never used here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha.h"

namespace vok::demo {

// The sighash type every escrow and withdrawal signature commits to.
inline constexpr std::uint8_t SIGHASH_ALL_UNIFIED = 0x21;

struct TxOutput {
    std::uint64_t sats = 0;
    core::Bytes script;
};

// A version 2 transaction with one input (no scriptSig, sequence
// 0xFFFFFFFE) and lock time 0: the only shape the demo writes.
struct OneInputTransaction {
    std::string prevTxid;  // display order, 64 lowercase hex
    std::uint32_t vout = 0;
    std::vector<TxOutput> outputs;

    // The standard serialization (no witnesses).
    [[nodiscard]] core::Bytes serialize() const;
    // The byte-reversed double SHA-256 of serialize(), lowercase hex.
    [[nodiscard]] std::string txid() const;
    // The unified digest of the input: the spent amount and script, and the
    // script code the signature is for.
    [[nodiscard]] core::Digest32 unifiedDigest(std::uint64_t spentSats, std::span<const std::uint8_t> spentScript,
                                               std::span<const std::uint8_t> scriptCode) const;
};

// The unsigned PSBT (version 0) of an escrow payout: the global unsigned
// transaction; one input map with the witness UTXO (the escrow's amount and
// P2WSH script), the sighash type ALL|UNIFIED and the witness script; and an
// empty map per output. Standard Base64 with padding.
[[nodiscard]] std::string unsignedEscrowPsbt(const OneInputTransaction& tx, std::uint64_t escrowSats,
                                             std::span<const std::uint8_t> witnessScript);

// The partial signatures of a PSBT's single input, by 33-byte public key
// (hex), each with its sighash byte; nullopt when the text is not a PSBT of
// the shape unsignedEscrowPsbt writes plus partial signatures, or its
// transaction or other entries differ from `expected` (the PSBT that was
// handed out).
struct PartialSignature {
    std::string publicKey;  // 66 lowercase hex
    core::Bytes signature;  // DER followed by the sighash byte
};
[[nodiscard]] std::optional<std::vector<PartialSignature>> partialSignatures(std::string_view psbt,
                                                                             std::string_view expected);

// The P2PKH-style script code of a P2WPKH spend: 76 a9 14 <hash160> 88 ac.
[[nodiscard]] core::Bytes p2wpkhScriptCode(std::span<const std::uint8_t> p2wpkhScript);

}  // namespace vok::demo
