/*
 * Decodes and encodes bitcoin transactions. Decoding runs through a Reader that borrows the
 * caller's cursor and checks the remaining bytes before it moves; readTransaction tells the two
 * serializations apart by the first count, and decodeTransaction adds the demand that nothing
 * follows. Encoding appends field after field to one buffer. Both directions ask hasWitness which
 * form is due, so a change to that test or to the field order has to be made on both sides.
 */
#include "review/transaction.h"

#include <algorithm>
#include <cstdlib>

namespace vok::review {
namespace {

[[noreturn]] void fail(TransactionReason reason) {
    throw TransactionFailure(reason);
}

// The smallest serialized sizes, used to bound counts before allocating:
// an input is 32 + 4 + 1 + 4 bytes, an output 8 + 1, a witness item 1.
constexpr std::size_t MIN_INPUT_BYTES = 41;
constexpr std::size_t MIN_OUTPUT_BYTES = 9;
constexpr std::size_t MIN_WITNESS_ITEM_BYTES = 1;

// Puts the decoder's refusals in front of the byte cursor: a length is compared with what remains
// before the cursor moves, so short input ends in a TransactionFailure that carries a reason.
class Reader {
public:
    explicit Reader(core::ByteCursor& cursor) : m_cursor(cursor) {}

    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > m_cursor.remaining()) fail(TransactionReason::Truncated);
        return m_cursor.take(n);
    }
    std::uint8_t byte() { return take(1)[0]; }
    std::uint32_t le32() {
        if (m_cursor.remaining() < 4) fail(TransactionReason::Truncated);
        return m_cursor.le32();
    }
    std::uint64_t le64() {
        if (m_cursor.remaining() < 8) fail(TransactionReason::Truncated);
        return m_cursor.le64();
    }

    std::uint64_t compactSize() {
        const std::uint8_t first = byte();
        std::uint64_t value = first;
        // Stays 0 for a first byte up to 0xFC, which is its own value and has no shorter form.
        std::uint64_t smallest = 0;
        if (first == 0xFD) {
            value = take2();
            smallest = 0xFD;
        } else if (first == 0xFE) {
            value = le32();
            smallest = 0x10000;
        } else if (first == 0xFF) {
            value = le64();
            smallest = 0x100000000;
        }
        // A longer form must hold a number that the next shorter one cannot. FD FC 00 spells 252,
        // which fits in one byte, so it is refused; FD FD 00 is 253 and passes. Without this check
        // one transaction could be spelled in several ways.
        if (value < smallest) fail(TransactionReason::NoncanonicalSize);
        return value;
    }

    // A count of items each at least minBytes long, refused when the rest
    // could not hold them.
    std::size_t count(std::size_t minBytes) {
        const std::uint64_t n = compactSize();
        // Dividing avoids the overflow that n * minBytes could run into. With 100 bytes left and
        // 41 per input, a count of 2 passes and 3 is refused before anything is reserved. The
        // bound also makes the cast below lossless.
        if (n > m_cursor.remaining() / minBytes) fail(TransactionReason::SizeTooLarge);
        return static_cast<std::size_t>(n);
    }

    core::Bytes script() {
        const std::uint64_t n = compactSize();
        // Compared as 64-bit numbers before the cast, so a huge length cannot be cut down to a
        // small one that passes. Witness items are read through here as well, as they have the
        // same length-prefixed form.
        if (n > m_cursor.remaining()) fail(TransactionReason::Truncated);
        const std::span<const std::uint8_t> bytes = m_cursor.take(static_cast<std::size_t>(n));
        return {bytes.begin(), bytes.end()};
    }

    TxInput input() {
        TxInput in;
        const std::span<const std::uint8_t> txid = take(32);
        std::copy(txid.begin(), txid.end(), in.previousTxid.begin());
        in.previousIndex = le32();
        in.scriptSig = script();
        in.sequence = le32();
        return in;
    }

    TxOutput output() {
        TxOutput out;
        // Eight 0xFF bytes become -1, and appendOutput casts back to the same bytes, so the sign
        // does not disturb the round trip.
        out.amount = static_cast<std::int64_t>(le64());
        out.script = script();
        return out;
    }

    [[nodiscard]] std::size_t remaining() const { return m_cursor.remaining(); }

private:
    std::uint16_t take2() {
        if (m_cursor.remaining() < 2) fail(TransactionReason::Truncated);
        return m_cursor.le16();
    }

    // A reference, so reads advance the caller's own cursor; decodeTransaction relies on this to
    // see leftover bytes.
    core::ByteCursor& m_cursor;
};

void readInputsAndOutputs(Reader& reader, Transaction& tx, std::size_t inputCount) {
    tx.inputs.reserve(inputCount);
    for (std::size_t i = 0; i < inputCount; ++i) tx.inputs.push_back(reader.input());
    const std::size_t outputCount = reader.count(MIN_OUTPUT_BYTES);
    tx.outputs.reserve(outputCount);
    for (std::size_t i = 0; i < outputCount; ++i) tx.outputs.push_back(reader.output());
}

void appendInputsAndOutputs(core::Bytes& out, const Transaction& tx) {
    appendCompactSize(out, tx.inputs.size());
    for (const TxInput& in : tx.inputs) {
        out.insert(out.end(), in.previousTxid.begin(), in.previousTxid.end());
        appendLe32(out, in.previousIndex);
        appendCompactSize(out, in.scriptSig.size());
        out.insert(out.end(), in.scriptSig.begin(), in.scriptSig.end());
        appendLe32(out, in.sequence);
    }
    appendCompactSize(out, tx.outputs.size());
    for (const TxOutput& output : tx.outputs) appendOutput(out, output);
}

}  // namespace

// False without inputs. A stack that holds a single empty item counts as witness data, because the
// stack itself is not empty.
bool Transaction::hasWitness() const {
    return std::any_of(inputs.begin(), inputs.end(), [](const TxInput& in) { return !in.witness.empty(); });
}

Transaction readTransaction(core::ByteCursor& cursor) {
    Reader reader(cursor);
    Transaction tx;
    tx.version = reader.le32();
    std::size_t inputCount = reader.count(MIN_INPUT_BYTES);
    // An input count of zero is the segwit marker; the flag must then be 1.
    // (A transaction without inputs has no serialization of its own.)
    const bool segwit = inputCount == 0;
    if (segwit) {
        if (reader.byte() != 0x01) fail(TransactionReason::BadWitnessFlag);
        // The real input count comes after the flag. If it is zero too, no input can carry a
        // witness and the check below refuses the transaction, so a transaction returned from here
        // has at least one input.
        inputCount = reader.count(MIN_INPUT_BYTES);
    }
    readInputsAndOutputs(reader, tx, inputCount);
    if (segwit) {
        // The stacks carry no index: they follow the order of the inputs, and an input without
        // witness data still has its zero count. The inputs must therefore be complete before this
        // loop.
        for (TxInput& in : tx.inputs) {
            const std::size_t items = reader.count(MIN_WITNESS_ITEM_BYTES);
            in.witness.reserve(items);
            for (std::size_t i = 0; i < items; ++i) in.witness.push_back(reader.script());
        }
        // The marker promises witness data; without any, the legacy form is
        // the only serialization.
        if (!tx.hasWitness()) fail(TransactionReason::SuperfluousWitness);
    }
    tx.lockTime = reader.le32();
    return tx;
}

Transaction decodeTransaction(std::span<const std::uint8_t> bytes) {
    core::ByteCursor cursor(bytes);
    Transaction tx = readTransaction(cursor);
    if (!cursor.atEnd()) fail(TransactionReason::TrailingData);
    return tx;
}

core::Bytes encodeTransaction(const Transaction& tx) {
    if (!tx.hasWitness()) return encodeWithoutWitness(tx);
    core::Bytes out;
    appendLe32(out, tx.version);
    out.push_back(0x00);  // marker
    out.push_back(0x01);  // flag
    appendInputsAndOutputs(out, tx);
    // Once one input has a witness, each input gets a stack; an empty one is written as the single
    // byte 0, which the decoder expects.
    for (const TxInput& in : tx.inputs) {
        appendCompactSize(out, in.witness.size());
        for (const core::Bytes& item : in.witness) {
            appendCompactSize(out, item.size());
            out.insert(out.end(), item.begin(), item.end());
        }
    }
    appendLe32(out, tx.lockTime);
    return out;
}

core::Bytes encodeWithoutWitness(const Transaction& tx) {
    core::Bytes out;
    appendLe32(out, tx.version);
    appendInputsAndOutputs(out, tx);
    appendLe32(out, tx.lockTime);
    return out;
}

void appendOutput(core::Bytes& out, const TxOutput& output) {
    appendLe64(out, static_cast<std::uint64_t>(output.amount));
    appendCompactSize(out, output.script.size());
    out.insert(out.end(), output.script.begin(), output.script.end());
}

// Leaving the witnesses out means that adding or changing them does not alter the id.
core::Digest32 txid(const Transaction& transaction) {
    return core::sha256(core::sha256(encodeWithoutWitness(transaction)));
}

std::string displayTxid(const core::Digest32& internalOrder) {
    core::Digest32 reversed = internalOrder;
    std::reverse(reversed.begin(), reversed.end());
    return core::hex(reversed);
}

// The limits mirror those in Reader::compactSize, which would refuse a longer form than needed:
// 252 gives FC, 253 gives FD FD 00 and 65536 gives FE 00 00 01 00.
void appendCompactSize(core::Bytes& out, std::uint64_t n) {
    if (n < 0xFD) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(0xFD);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else if (n <= 0xFFFFFFFF) {
        out.push_back(0xFE);
        appendLe32(out, static_cast<std::uint32_t>(n));
    } else {
        out.push_back(0xFF);
        appendLe64(out, n);
    }
}

void appendLe32(core::Bytes& out, std::uint32_t value) {
    // The cast keeps the lowest eight bits of each shift, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void appendLe64(core::Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace vok::review
