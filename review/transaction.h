// Our small strict codec for bitcoin transactions: the legacy serialization
// and the segwit one (marker 0x00, flag 0x01, one witness stack per input
// after the outputs). Compact sizes must be in their shortest form, every
// count is bounded by the bytes that remain before anything is allocated,
// and the segwit form is written, and accepted, only when some witness stack
// is non-empty, so decoding and encoding again gives back the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/errors.h"
#include "core/sha.h"
#include "review/review_reasons.h"

namespace vok::review {

// Why the decoder refused some bytes, in review_reasons.h's list form.
#define VOK_TRANSACTION_REASONS(X)                                                                        \
    X(Truncated, "truncated", "Transaction data ends early.")                                             \
    X(NoncanonicalSize, "noncanonical size", "Transaction size is not in its shortest form.")             \
    X(SizeTooLarge, "size too large", "Transaction size exceeds the data.")                               \
    X(BadWitnessFlag, "bad witness flag", "Transaction has an unknown segwit flag.")                      \
    X(SuperfluousWitness, "superfluous witness", "Transaction is marked segwit but has no witness data.") \
    X(TrailingData, "trailing data", "Transaction is followed by more data.")

VOK_REVIEW_REASONS(TransactionReason, VOK_TRANSACTION_REASONS)
// A refusal of the transaction decoder; what() is the reason's message.
using TransactionFailure = ReviewFailure<TransactionReason>;

struct TxInput {
    core::Digest32 previousTxid{};  // internal (serialization) byte order
    std::uint32_t previousIndex = 0;
    core::Bytes scriptSig;
    std::uint32_t sequence = 0;
    std::vector<core::Bytes> witness;  // the input's witness stack; empty when none
};

struct TxOutput {
    std::int64_t amount = 0;  // signed, as serialized
    core::Bytes script;
};

struct Transaction {
    std::uint32_t version = 0;
    std::vector<TxInput> inputs;
    std::vector<TxOutput> outputs;
    std::uint32_t lockTime = 0;

    // Whether some input has a non-empty witness stack (the segwit form).
    [[nodiscard]] bool hasWitness() const;
};

// Reads one transaction at the cursor, in either serialization, and leaves
// the cursor after its lock time; bytes after it are not examined. Throws
// TransactionFailure (cursor position then unspecified).
[[nodiscard]] Transaction readTransaction(core::ByteCursor& cursor);
// The whole of bytes as one transaction; TransactionFailure(TrailingData)
// when bytes are left over.
[[nodiscard]] Transaction decodeTransaction(std::span<const std::uint8_t> bytes);

// The standard serialization: the segwit form when hasWitness(), else the
// legacy form.
[[nodiscard]] core::Bytes encodeTransaction(const Transaction& transaction);
// The legacy serialization without any witness (what the txid hashes).
[[nodiscard]] core::Bytes encodeWithoutWitness(const Transaction& transaction);
// The serialization of one output: 8-byte amount, compact size, script.
void appendOutput(core::Bytes& out, const TxOutput& output);

// Double SHA-256 of encodeWithoutWitness, in internal byte order.
[[nodiscard]] core::Digest32 txid(const Transaction& transaction);
// A txid as shown: the 32 bytes reversed, as 64 lowercase hex characters.
[[nodiscard]] std::string displayTxid(const core::Digest32& internalOrder);

// The compact size n: one byte below 253, else 0xFD and 2, 0xFE and 4, or
// 0xFF and 8 bytes, little-endian.
void appendCompactSize(core::Bytes& out, std::uint64_t n);
void appendLe32(core::Bytes& out, std::uint32_t value);
void appendLe64(core::Bytes& out, std::uint64_t value);

}  // namespace vok::review
