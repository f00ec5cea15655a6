// The unified signature digest: a tagged SHA-256 ("UnifiedSighash", in the
// manner of BIP-340) over the version, lock time, all outpoints, amounts,
// previous scripts, sequences and outputs, the input index and its script
// code. Every escrow partial signature and every withdrawal signature
// commits to it with the sighash type 0x21 (ALL combined with the unified
// flag 0x20).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/sha.h"
#include "review/transaction.h"

namespace vok::review {

inline constexpr std::uint8_t SIGHASH_ALL_UNIFIED = 0x21;
inline constexpr std::string_view UNIFIED_SIGHASH_TAG = "UnifiedSighash";

// The 15-field preimage. amounts holds one amount per input and
// scriptPubKeys one previous output script per input, both in input order.
// Throws core::ArgumentFailure when their sizes differ from the input count
// or inputIndex is not an input (a caller bug, never outside input).
[[nodiscard]] core::Bytes escrowDigestPreimage(const Transaction& transaction, std::size_t inputIndex,
                                               std::span<const std::uint8_t> scriptCode,
                                               std::span<const std::uint64_t> amounts,
                                               std::span<const core::Bytes> scriptPubKeys);

// One SHA-256 of escrowDigestPreimage.
[[nodiscard]] core::Digest32 escrowDigest(const Transaction& transaction, std::size_t inputIndex,
                                          std::span<const std::uint8_t> scriptCode,
                                          std::span<const std::uint64_t> amounts,
                                          std::span<const core::Bytes> scriptPubKeys);

}  // namespace vok::review
