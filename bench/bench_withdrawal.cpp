// BM_WithdrawalParse: the withdrawal review of a request at its size limit:
// a parent transaction of exactly 100,000 bytes (100 inputs with long
// scriptSigs, 100 outputs, the first paying the buyer's own script), the
// request padded with blanks after its opening brace to exactly 220,000
// UTF-16 code units. Nothing is cached between iterations.
// BM_WithdrawalShaFloor: the hashing no withdrawal parse can avoid, with no
// curve work: SHA-256 over the request's canonical text (already written),
// the double SHA-256 of the parent and the HASH160 of the identity key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_vectors.h"
#include "core/config.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/production_withdrawal.h"
#include "tests/support/withdrawal_builder.h"

namespace {

using vok::bench::memberOf;
using vok::bench::setupFailure;
using vok::core::Json;
using vok::review::ProductionWithdrawalReview;

struct LargeWithdrawal {
    vok::core::Config config;
    Json request;
    vok::core::Bytes parent;
    std::u16string text;
    std::u16string destination;
    std::u16string requestHash;
    std::u16string feeLimit;
    std::string publicKey;
};

LargeWithdrawal largeWithdrawal() {
    const vok::bench::VectorCase vector = vok::bench::vectorCase("withdrawal.json", "from-refund-payout-p2wpkh");
    const Json& c = vector.testCase;
    LargeWithdrawal w;
    w.config = vector.config;
    w.request = vok::core::parseJson(memberOf(c, "request").asString());
    w.destination = memberOf(c, "destination").asString();
    w.feeLimit = memberOf(c, "feeLimit").asString();
    w.publicKey = memberOf(c, "publicKey").asUtf8();

    vok::test::ParentTx parent;
    parent.inputs = vok::review::MAX_PARENT_INPUTS;
    const vok::core::Bytes own = *vok::core::unhex(memberOf(memberOf(w.request, "parent"), "scriptPubKey").asUtf8());
    parent.outputs.push_back({50'000'000, own});
    while (parent.outputs.size() < vok::review::MAX_PARENT_OUTPUTS)
        parent.outputs.push_back({1'000, vok::core::Bytes(22, 0x00)});
    // Fill the inputs' scriptSigs up to exactly the largest parent.
    const std::size_t bare = parent.bytes(false).size();
    const std::size_t perInput = (vok::review::MAX_PARENT_BYTES - bare) / parent.inputs;
    parent.scriptSigBytes = perInput - 2;  // a length of 253 or more takes two more bytes
    std::size_t size = parent.bytes(false).size();
    while (size < vok::review::MAX_PARENT_BYTES) {
        parent.outputs.back().script.push_back(0x00);
        size = parent.bytes(false).size();
    }
    if (size != vok::review::MAX_PARENT_BYTES) setupFailure("parent size");
    w.parent = parent.bytes(false);
    vok::test::spendParent(w.request, parent, 0);
    w.requestHash = vok::core::u16(vok::test::sealRequestHash(w.request));

    w.text = vok::core::u16(vok::core::writeCompact(w.request));
    if (w.text.size() > vok::review::MAX_WITHDRAWAL_REQUEST_TEXT) setupFailure("cannot pad the request");
    w.text.insert(1, vok::review::MAX_WITHDRAWAL_REQUEST_TEXT - w.text.size(), u' ');
    return w;
}

void BM_WithdrawalParse(benchmark::State& state) {
    const LargeWithdrawal w = largeWithdrawal();
    for (auto _ : state) {
        const ProductionWithdrawalReview review =
            ProductionWithdrawalReview::parse(w.config, w.text, w.destination, vok::review::HashText(w.requestHash),
                                              w.feeLimit, vok::review::KeyText(w.publicKey));
        benchmark::DoNotOptimize(review.unsignedWithdrawal());
    }
    state.counters["chars"] = static_cast<double>(w.text.size());
    state.counters["parentBytes"] = static_cast<double>(w.parent.size());
}

void BM_WithdrawalShaFloor(benchmark::State& state) {
    const LargeWithdrawal w = largeWithdrawal();
    const std::string canonical = vok::core::canonicalText(w.request.without("requestHash"));
    const vok::core::Bytes key = *vok::core::unhex(w.publicKey);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vok::core::sha256(canonical));
        const vok::core::Digest32 once = vok::core::sha256(w.parent);
        benchmark::DoNotOptimize(vok::core::sha256(once));
        benchmark::DoNotOptimize(vok::core::hash160(key));
    }
}

double withdrawalFastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_WithdrawalParse)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", withdrawalFastest);
BENCHMARK(BM_WithdrawalShaFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", withdrawalFastest);
