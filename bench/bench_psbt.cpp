// BM_PsbtParseReview: parsing and reviewing an escrow PSBT at its text limit
// (140,000 Base64 characters: a transaction of about 100 KB in one output
// script and three existing partial signatures) that passes every check.
// BM_PsbtFloor: the work no review of that PSBT can avoid: three key
// decodes, a DER parse, normalisation and verification of each existing
// signature, and SHA-256 over the transaction and over its outputs.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_vectors.h"
#include "core/base64.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/escrow_scripts.h"
#include "review/escrow_signer.h"
#include "review/transaction.h"
#include "review/unified_digest.h"

namespace {

using vok::bench::setupFailure;
using namespace vok;

// Holds the encoded PSBT together with the raw pieces it was built from, so the floor can work on
// them without parsing. keys[i] and signatures[i] belong together, in the order the keys have in
// the witness script.
struct LimitPsbt {
    std::string text;
    review::FundingSet funding;
    std::string witnessScriptHex;
    std::array<std::array<std::uint8_t, 33>, 3> keys{};
    std::vector<core::Bytes> signatures;  // DER, without the sighash byte
    core::Bytes unsignedTx;
    core::Digest32 digest{};  // the unified digest the signatures commit to
};

// Appends one PSBT map entry: compact-size key length, key, compact-size value length, value. Key
// {0x03} with value 21 00 00 00 becomes 01 03 04 21 00 00 00. The key must not be empty, since a
// zero length byte is what ends a map.
void entry(core::Bytes& out, const core::Bytes& key, const core::Bytes& value) {
    review::appendCompactSize(out, key.size());
    out.insert(out.end(), key.begin(), key.end());
    review::appendCompactSize(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// The transaction depends on scriptBytes alone, so changing padBytes alters neither the digest nor
// what the signatures commit to.
LimitPsbt build(std::size_t scriptBytes, std::size_t padBytes) {
    LimitPsbt psbt;
    std::vector<core::PrivateKey> keys;
    for (const char* seed : {"bench key a", "bench key b", "bench key c"})
        keys.emplace_back(core::sha256(std::string_view(seed)));
    // Sorted before the script is written, so the public keys stand in it in ascending order.
    std::sort(keys.begin(), keys.end(),
              [](const core::PrivateKey& a, const core::PrivateKey& b) { return a.publicKeyHex() < b.publicKeyHex(); });
    std::string script = "52";
    for (std::size_t i = 0; i < 3; ++i) {
        psbt.keys[i] = keys[i].publicKey().compressed();
        script += "21" + keys[i].publicKeyHex();
    }
    // Two-of-three multisig: OP_2, three 33-byte pushes, OP_3, OP_CHECKMULTISIG, 105 bytes in all.
    psbt.witnessScriptHex = script + "53ae";
    const core::Bytes witnessScript = *core::unhex(psbt.witnessScriptHex);
    const core::Bytes escrow = review::p2wshScript(witnessScript);

    review::Transaction tx;
    tx.version = 2;
    review::TxInput in;
    in.previousTxid.fill(0x5A);
    in.sequence = 0xFFFFFFFD;
    tx.inputs.push_back(in);
    // 1,000,000 in and 999,000 out leave a fee of 1,000, the figure BM_PsbtParseReview passes to
    // the review.
    tx.outputs.push_back({999'000, core::Bytes(scriptBytes, 0x6A)});
    const std::uint64_t amount = 1'000'000;
    // Keyed by outpoint, with the amount as decimal text; it has to match the amount above.
    psbt.funding = {{review::displayTxid(in.previousTxid) + ":0", "1000000"}};
    psbt.unsignedTx = review::encodeTransaction(tx);

    const std::vector<std::uint64_t> amounts = {amount};
    const std::vector<core::Bytes> scripts = {escrow};
    const core::Digest32 digest = review::escrowDigest(tx, 0, witnessScript, amounts, scripts);
    psbt.digest = digest;

    // The PSBT magic; the global map follows, holding just the unsigned transaction.
    core::Bytes out = {0x70, 0x73, 0x62, 0x74, 0xFF};
    entry(out, {0x00}, psbt.unsignedTx);
    // Ends the global map and starts the map of the single input.
    out.push_back(0x00);
    core::Bytes utxo;
    review::appendLe64(utxo, amount);
    review::appendCompactSize(utxo, escrow.size());
    utxo.insert(utxo.end(), escrow.begin(), escrow.end());
    entry(out, {0x01}, utxo);
    // The sighash type as four little-endian bytes; the same 0x21 is appended to each signature
    // below.
    entry(out, {0x03}, {0x21, 0x00, 0x00, 0x00});
    entry(out, {0x05}, witnessScript);
    for (std::size_t i = 0; i < 3; ++i) {
        core::Bytes signature = keys[i].sign(digest);
        psbt.signatures.push_back(signature);
        signature.push_back(0x21);
        // A partial signature's key is type 0x02 followed by the signer's compressed public key.
        core::Bytes key = {0x02};
        key.insert(key.end(), psbt.keys[i].begin(), psbt.keys[i].end());
        entry(out, key, signature);
    }
    // A BIP-32 derivation entry fills the PSBT up to its limit.
    core::Bytes derivationKey(34, 0x02);
    derivationKey[0] = 0x06;
    entry(out, derivationKey, core::Bytes(padBytes, 0x00));
    // The first zero ends the input map, the second is the empty map of the one output.
    out.push_back(0x00);
    out.push_back(0x00);
    psbt.text = core::base64Encode(out);
    return psbt;
}

// The PSBT whose text is exactly at the limit.
const LimitPsbt& limitPsbt() {
    // Built once on first use and shared by both benchmarks.
    static const LimitPsbt psbt = [] {
        constexpr std::size_t LIMIT_BYTES = review::MAX_PSBT_TEXT / 4 * 3;
        // The transaction just under the value limit, the padding the rest.
        constexpr std::size_t SCRIPT_BYTES = review::MAX_PSBT_VALUE_BYTES - 70;
        std::size_t pad = 4'000;
        LimitPsbt exact = build(SCRIPT_BYTES, pad);
        for (int i = 0; i < 3 && exact.text.size() != review::MAX_PSBT_TEXT; ++i) {
            // The text length gives the decoded size rounded up to a multiple of three. 104,501
            // bytes encode to 139,336 characters, read back as 104,502, so pad grows by 498; the
            // resulting 104,999 bytes encode to exactly 140,000. Were the first build too long,
            // the unsigned difference would wrap and shrink pad.
            pad += LIMIT_BYTES - exact.text.size() / 4 * 3;
            exact = build(SCRIPT_BYTES, pad);
        }
        if (exact.text.size() != review::MAX_PSBT_TEXT) setupFailure("PSBT not at the text limit");
        return exact;
    }();
    return psbt;
}

void BM_PsbtParseReview(benchmark::State& state) {
    const LimitPsbt& psbt = limitPsbt();
    for (auto _ : state) {
        const review::EscrowPsbt parsed = review::EscrowPsbt::parse(std::string_view(psbt.text));
        const review::PsbtReview reviewed = parsed.review(psbt.funding, "1000", psbt.witnessScriptHex);
        benchmark::DoNotOptimize(reviewed.transactionHash.data());
    }
    state.counters["chars"] = static_cast<double>(psbt.text.size());
}

void BM_PsbtFloor(benchmark::State& state) {
    const LimitPsbt& psbt = limitPsbt();
    // Decoding and serialising the outputs stay outside the timed loop, which leaves only the
    // hashing of them in the floor.
    const review::Transaction tx = review::decodeTransaction(psbt.unsignedTx);
    core::Bytes outputs;
    for (const review::TxOutput& output : tx.outputs) review::appendOutput(outputs, output);
    const core::Digest32& digest = psbt.digest;
    const secp256k1_context* context = core::secpContext();
    for (auto _ : state) {
        std::array<secp256k1_pubkey, 3> points{};
        for (std::size_t i = 0; i < 3; ++i)
            if (secp256k1_ec_pubkey_parse(context, &points[i], psbt.keys[i].data(), 33) != 1) std::abort();
        int verified = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            secp256k1_ecdsa_signature signature;
            const core::Bytes& der = psbt.signatures[i];
            if (secp256k1_ecdsa_signature_parse_der(context, &signature, der.data(), der.size()) != 1) std::abort();
            // secp256k1_ecdsa_verify rejects a high S, so the signature is brought to low S first,
            // in place.
            secp256k1_ecdsa_signature_normalize(context, &signature, &signature);
            verified += secp256k1_ecdsa_verify(context, &signature, digest.data(), &points[i]);
        }
        // Each verification adds 1 on success; anything short of three aborts rather than timing a
        // failed check.
        if (verified != 3) std::abort();
        benchmark::DoNotOptimize(core::sha256(psbt.unsignedTx));
        benchmark::DoNotOptimize(core::sha256(outputs));
    }
}

// Expects at least one time, as it dereferences the minimum.
double psbtFastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_PsbtParseReview)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", psbtFastest);
BENCHMARK(BM_PsbtFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", psbtFastest);
