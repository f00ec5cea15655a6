/*
 * Serializes a transaction and the outputs it spends into one byte string and hashes it, giving
 * the value an escrow signature commits to. The variable-length lists are first packed into
 * buffers of their own, in input or output order, and enter the preimage as 32-byte hashes. Apart
 * from the script code and its length prefix, the layout therefore has a fixed size. Field order
 * and widths are part of the digest, so changing either changes the result.
 */
#include "review/unified_digest.h"

#include "core/errors.h"

namespace vok::review {
namespace {

constexpr std::uint8_t EPOCH = 0x00;
constexpr std::uint8_t SPEND_TYPE = 0x01;

void append(core::Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

core::Bytes escrowDigestPreimage(const Transaction& tx, std::size_t inputIndex,
                                 std::span<const std::uint8_t> scriptCode, std::span<const std::uint64_t> amounts,
                                 std::span<const core::Bytes> scriptPubKeys) {
    // With no inputs, every index fails the first test. The last test keeps the cast to 32 bits
    // below lossless.
    if (inputIndex >= tx.inputs.size() || amounts.size() != tx.inputs.size() ||
        scriptPubKeys.size() != tx.inputs.size() || inputIndex > 0xFFFFFFFFu)
        throw core::ArgumentFailure("Digest inputs do not match the transaction.");

    core::Bytes outpoints;
    core::Bytes sequences;
    for (const TxInput& in : tx.inputs) {
        append(outpoints, in.previousTxid);
        appendLe32(outpoints, in.previousIndex);
        appendLe32(sequences, in.sequence);
    }
    core::Bytes amountBytes;
    for (const std::uint64_t amount : amounts) appendLe64(amountBytes, amount);
    core::Bytes scripts;
    for (const core::Bytes& script : scriptPubKeys) {
        // The length prefix fixes where one script ends: without it, {ab, cd} and {abcd, empty}
        // would pack to the same bytes.
        appendCompactSize(scripts, script.size());
        append(scripts, script);
    }
    core::Bytes outputs;
    for (const TxOutput& output : tx.outputs) appendOutput(outputs, output);

    const core::Digest32 tag = core::sha256(UNIFIED_SIGHASH_TAG);
    core::Bytes preimage;
    // The tag twice and five list hashes take 224 bytes. The fixed integers and single bytes take
    // 16, which leaves 4 for the length prefix of the script code; a longer prefix just makes the
    // buffer grow.
    preimage.reserve(32 * 7 + 20 + scriptCode.size());
    append(preimage, tag);
    append(preimage, tag);
    preimage.push_back(EPOCH);
    preimage.push_back(SIGHASH_ALL_UNIFIED);
    appendLe32(preimage, tx.version);
    appendLe32(preimage, tx.lockTime);
    preimage.push_back(0x00);
    append(preimage, core::sha256(outpoints));
    append(preimage, core::sha256(amountBytes));
    append(preimage, core::sha256(scripts));
    append(preimage, core::sha256(sequences));
    append(preimage, core::sha256(outputs));
    preimage.push_back(SPEND_TYPE);
    appendLe32(preimage, static_cast<std::uint32_t>(inputIndex));
    appendCompactSize(preimage, scriptCode.size());
    append(preimage, scriptCode);
    return preimage;
}

core::Digest32 escrowDigest(const Transaction& tx, std::size_t inputIndex, std::span<const std::uint8_t> scriptCode,
                            std::span<const std::uint64_t> amounts, std::span<const core::Bytes> scriptPubKeys) {
    return core::sha256(escrowDigestPreimage(tx, inputIndex, scriptCode, amounts, scriptPubKeys));
}

}  // namespace vok::review
