/*
 * Writes a one-input transaction as raw bytes, hashes it for signing, wraps it in an unsigned PSBT
 * and later pulls the added signatures out of the PSBT that comes back. The helpers append to a
 * caller's buffer, and serialize, unifiedDigest and unsignedEscrowPsbt share them and the
 * constants below, so the bytes sent out and the fields signed over agree. partialSignatures works
 * by comparing bytes with the handed-out text, so it depends on the exact layout
 * unsignedEscrowPsbt produces.
 */
#include "demo/transaction_builder.h"

#include <algorithm>

#include "core/base64.h"

namespace vok::demo {

namespace {

constexpr std::uint32_t VERSION = 2;
// Bit 31 is set, so no relative lock time applies, and the value is too high to signal
// replaceability.
constexpr std::uint32_t SEQUENCE = 0xFFFFFFFE;
constexpr std::uint32_t LOCK_TIME = 0;
constexpr std::array<std::uint8_t, 5> PSBT_MAGIC = {0x70, 0x73, 0x62, 0x74, 0xff};
constexpr std::uint8_t PSBT_GLOBAL_UNSIGNED_TX = 0x00;
constexpr std::uint8_t PSBT_IN_WITNESS_UTXO = 0x01;
constexpr std::uint8_t PSBT_IN_PARTIAL_SIG = 0x02;
constexpr std::uint8_t PSBT_IN_SIGHASH_TYPE = 0x03;
constexpr std::uint8_t PSBT_IN_WITNESS_SCRIPT = 0x05;

void le(core::Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Bitcoin's variable-length count, shortest form first: 252 is the single byte FC, 253 becomes FD
// FD 00, and 65536 becomes FE 00 00 01 00.
void compact(core::Bytes& out, std::uint64_t n) {
    if (n < 253) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(0xFD);
        le(out, n, 2);
    } else {
        out.push_back(0xFE);
        le(out, n, 4);
    }
}

void append(core::Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void withLength(core::Bytes& out, std::span<const std::uint8_t> bytes) {
    compact(out, bytes.size());
    append(out, bytes);
}

// The previous txid in serialization order: the display hex reversed.
core::Bytes internalTxid(std::string_view displayHex) {
    core::Bytes bytes = core::unhex(displayHex).value_or(core::Bytes(32, 0));
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

void output(core::Bytes& out, const TxOutput& o) {
    le(out, o.sats, 8);
    withLength(out, o.script);
}

void entry(core::Bytes& out, std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    withLength(out, key);
    withLength(out, value);
}

}  // namespace

// Without marker or witness data the bytes, and so the txid, stay the same once signatures exist.
core::Bytes OneInputTransaction::serialize() const {
    core::Bytes out;
    le(out, VERSION, 4);
    compact(out, 1);
    append(out, internalTxid(prevTxid));
    le(out, vout, 4);
    compact(out, 0);  // no scriptSig
    le(out, SEQUENCE, 4);
    compact(out, outputs.size());
    for (const TxOutput& o : outputs) {
        output(out, o);
    }
    le(out, LOCK_TIME, 4);
    return out;
}

std::string OneInputTransaction::txid() const {
    core::Digest32 d = core::sha256(core::sha256(serialize()));
    std::reverse(d.begin(), d.end());
    return core::hex(d);
}

core::Digest32 OneInputTransaction::unifiedDigest(std::uint64_t spentSats, std::span<const std::uint8_t> spentScript,
                                                  std::span<const std::uint8_t> scriptCode) const {
    const core::Digest32 tag = core::sha256(std::string_view("UnifiedSighash"));
    // The same 36 bytes that serialize writes for the input: reversed txid, then the output index.
    core::Bytes outpoint = internalTxid(prevTxid);
    le(outpoint, vout, 4);
    core::Bytes amount;
    le(amount, spentSats, 8);
    core::Bytes script;
    withLength(script, spentScript);
    core::Bytes sequence;
    le(sequence, SEQUENCE, 4);
    core::Bytes outs;
    for (const TxOutput& o : outputs) {
        output(outs, o);
    }

    core::Bytes pre;
    // The tag hash goes in twice, as in BIP340 tagged hashes, which separates this digest from
    // other uses of SHA-256.
    append(pre, tag);
    append(pre, tag);
    pre.push_back(0x00);  // epoch
    pre.push_back(SIGHASH_ALL_UNIFIED);
    le(pre, VERSION, 4);
    le(pre, LOCK_TIME, 4);
    pre.push_back(0x00);
    append(pre, core::sha256(outpoint));
    append(pre, core::sha256(amount));
    append(pre, core::sha256(script));
    append(pre, core::sha256(sequence));
    append(pre, core::sha256(outs));
    pre.push_back(0x01);  // spend type
    le(pre, 0, 4);        // the only input
    withLength(pre, scriptCode);
    return core::sha256(pre);
}

std::string unsignedEscrowPsbt(const OneInputTransaction& tx, std::uint64_t escrowSats,
                               std::span<const std::uint8_t> witnessScript) {
    core::Bytes out(PSBT_MAGIC.begin(), PSBT_MAGIC.end());
    const std::array<std::uint8_t, 1> globalKey = {PSBT_GLOBAL_UNSIGNED_TX};
    entry(out, globalKey, tx.serialize());
    // Ends the global map; the entries after it belong to the input.
    out.push_back(0x00);

    core::Bytes utxo;
    le(utxo, escrowSats, 8);
    // Version 0 and a 32-byte push. Hashing witnessScript here keeps the spent script consistent
    // with the witness script entry below.
    core::Bytes p2wsh = {0x00, 0x20};
    append(p2wsh, core::sha256(witnessScript));
    withLength(utxo, p2wsh);
    const std::array<std::uint8_t, 1> utxoKey = {PSBT_IN_WITNESS_UTXO};
    const std::array<std::uint8_t, 1> sighashKey = {PSBT_IN_SIGHASH_TYPE};
    const std::array<std::uint8_t, 1> scriptKey = {PSBT_IN_WITNESS_SCRIPT};
    const std::array<std::uint8_t, 4> sighash = {SIGHASH_ALL_UNIFIED, 0, 0, 0};
    // Key types go in ascending order, 01, 03, 05. partialSignatures counts the zero bytes at the
    // end of the text's bytes, so the witness script, as the last value, must not end in 0x00.
    entry(out, utxoKey, utxo);
    entry(out, sighashKey, sighash);
    entry(out, scriptKey, witnessScript);
    out.push_back(0x00);
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        out.push_back(0x00);
    }
    return core::base64Encode(out);
}

std::optional<std::vector<PartialSignature>> partialSignatures(std::string_view psbt, std::string_view expected) {
    const auto signedBytes = core::base64Decode(psbt);
    const auto handedOut = core::base64Decode(expected);
    // Encoding again and comparing accepts just one text for each byte string.
    if (!signedBytes || !handedOut || core::base64Encode(*signedBytes) != psbt) {
        return std::nullopt;
    }
    // The handed-out PSBT ends with the input map's terminator and one empty
    // map per output; the global unsigned transaction tells how many.
    // Everything the signer may add goes in front of that terminator.
    const auto& a = *handedOut;
    const auto& b = *signedBytes;
    // Despite the name, this count includes the input map's terminator: a payout with two outputs
    // ends in 00 00 00 and gives 3.
    std::size_t outputs = 0;
    for (std::size_t i = a.size(); i > 0 && a[i - 1] == 0x00; --i) {
        ++outputs;
    }
    // Below 2 there is no output map. A PSBT returned without additions is refused too, so a
    // successful result is never empty.
    if (outputs < 2 || b.size() <= a.size()) {
        return std::nullopt;
    }
    const std::size_t cut = a.size() - outputs;  // the input map's terminator
    // The handed-out bytes must surround the additions unchanged: everything before the terminator
    // at the front, the terminator and output maps at the back.
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut), b.begin()) ||
        !std::equal(a.begin() + static_cast<std::ptrdiff_t>(cut), a.end(),
                    b.end() - static_cast<std::ptrdiff_t>(a.size() - cut))) {
        return std::nullopt;
    }
    std::vector<PartialSignature> found;
    std::size_t at = cut;
    const std::size_t end = b.size() - (a.size() - cut);
    while (at < end) {
        // key: 34 bytes, type 0x02 and a compressed key; value: under 253 bytes
        if (end - at < 36 || b[at] != 34 || b[at + 1] != PSBT_IN_PARTIAL_SIG) {
            return std::nullopt;
        }
        PartialSignature sig;
        sig.publicKey = core::hex(std::span(b).subspan(at + 2, 33));
        const std::size_t length = b[at + 35];
        // From 253 on, the byte would introduce a longer length form. The subtraction cannot wrap
        // because at least 36 bytes remain.
        if (length >= 253 || end - at - 36 < length) {
            return std::nullopt;
        }
        // Copied as found; the signature is not verified here.
        sig.signature.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 36),
                             b.begin() + static_cast<std::ptrdiff_t>(at + 36 + length));
        found.push_back(std::move(sig));
        at += 36 + length;
    }
    return found;
}

core::Bytes p2wpkhScriptCode(std::span<const std::uint8_t> p2wpkhScript) {
    core::Bytes code = {0x76, 0xa9, 0x14};
    // A P2WPKH script is 00 14 and a 20-byte hash, 22 bytes in all; skipping two leaves the hash
    // for the push opened by 0x14.
    if (p2wpkhScript.size() == 22) {
        append(code, p2wpkhScript.subspan(2));
    }
    code.push_back(0x88);
    code.push_back(0xac);
    return code;
}

}  // namespace vok::demo
