// Withdrawal requests made to order for tests and benchmarks: a parent
// transaction of chosen inputs, outputs and witnesses in its own small
// serializer, and a decoded withdrawal request changed to spend one of its
// outputs, with the parent's id, the amounts and the withdrawal transaction
// written in. Independent of the product's transaction code on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"

namespace vok::test {

inline void putLe(core::Bytes& out, std::uint64_t value, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putCompact(core::Bytes& out, std::size_t n) {
    if (n < 0xfd) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
        out.push_back(0xfd);
        putLe(out, n, 2);
    } else {
        out.push_back(0xfe);
        putLe(out, n, 4);
    }
}

struct TxOutput {
    std::uint64_t sats;
    core::Bytes script;
};

struct ParentTx {
    std::size_t inputs = 1;
    std::vector<TxOutput> outputs;
    bool segwit = false;
    std::size_t scriptSigBytes = 0;  // of every input

    // The serialization; with marker, flag and one two-byte witness item per
    // input when segwit and withWitness.
    [[nodiscard]] core::Bytes bytes(bool withWitness) const {
        core::Bytes tx;
        putLe(tx, 2, 4);
        if (segwit && withWitness) {
            tx.push_back(0x00);  // marker
            tx.push_back(0x01);  // flag
        }
        putCompact(tx, inputs);
        for (std::size_t i = 0; i < inputs; ++i) {
            tx.insert(tx.end(), 32, static_cast<std::uint8_t>(0x40 + i % 64));
            putLe(tx, i, 4);
            putCompact(tx, scriptSigBytes);
            tx.insert(tx.end(), scriptSigBytes, 0x51);
            putLe(tx, 0xfffffffe, 4);
        }
        putCompact(tx, outputs.size());
        for (const TxOutput& o : outputs) {
            putLe(tx, o.sats, 8);
            putCompact(tx, o.script.size());
            tx.insert(tx.end(), o.script.begin(), o.script.end());
        }
        if (segwit && withWitness) {
            for (std::size_t i = 0; i < inputs; ++i) {
                static constexpr std::uint8_t WITNESS[] = {0x01, 0x02, 0xab, 0xcd};  // one item of two bytes
                for (const std::uint8_t b : WITNESS) tx.push_back(b);
            }
        }
        putLe(tx, 0, 4);
        return tx;
    }
};

inline core::Bytes doubleSha(const core::Bytes& bytes) {
    const core::Digest32 once = core::sha256(bytes);
    const core::Digest32 twice = core::sha256(once);
    return core::Bytes(twice.begin(), twice.end());
}

inline std::string reversedHex(core::Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return core::hex(bytes);
}

// Makes the decoded withdrawal request (whose unsignedHex pays its
// destination from one input) spend output vout of the parent: parentHex,
// vout, the parent summary, outputSats and unsignedHex. The parent's id is
// taken over idBytes, by default the serialization without witnesses. The
// request hash is left for the caller to seal.
inline void spendParent(core::Json& request, const ParentTx& parent, std::size_t vout,
                        std::optional<core::Bytes> idBytes = std::nullopt) {
    const core::Bytes txid = doubleSha(idBytes.value_or(parent.bytes(/*withWitness=*/false)));
    const TxOutput& spent = parent.outputs.at(vout);
    const std::uint64_t fee = std::stoull(request.at("feeSats").asUtf8());
    core::Json summary = request.at("parent");
    summary.set("txid", core::Json::string(reversedHex(txid)));
    summary.set("valueSats", core::Json::string(std::to_string(spent.sats)));
    request.set("parentHex", core::Json::string(core::hex(parent.bytes(/*withWitness=*/true))));
    request.set("vout", core::Json::integer(static_cast<std::int64_t>(vout)));
    request.set("parent", summary);
    request.set("outputSats", core::Json::string(std::to_string(spent.sats - fee)));
    // version 4, input count 1: the outpoint at 5, its index at 37; the
    // empty scriptSig, the sequence and the output count: the amount at 47.
    core::Bytes withdrawal = *core::unhex(request.at("unsignedHex").asUtf8());
    core::Bytes index;
    putLe(index, vout, 4);
    core::Bytes amount;
    putLe(amount, spent.sats - fee, 8);
    std::copy(txid.begin(), txid.end(), withdrawal.begin() + 5);
    std::copy(index.begin(), index.end(), withdrawal.begin() + 37);
    std::copy(amount.begin(), amount.end(), withdrawal.begin() + 47);
    request.set("unsignedHex", core::Json::string(core::hex(withdrawal)));
}

// The request hash over the request as it stands, written into it.
inline std::string sealRequestHash(core::Json& request) {
    const std::string hash = core::digest(request.without("requestHash"));
    request.set("requestHash", core::Json::string(hash));
    return hash;
}

}  // namespace vok::test
