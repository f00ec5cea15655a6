// BM_ContractParse: the contract review of a request at its size limit
// (40,000 UTF-16 code units, with title, description and terms each at their
// 10,000-unit limit, so every digest runs over the longest texts).
// BM_ContractEcFloor: the libsecp256k1 work no contract parse can avoid:
// nine point decodes (three identity keys checked, decoded again to derive,
// three order keys decoded from their encodings) and three tweak additions
// with their serialisations.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_vectors.h"
#include "bench/contract_floor.h"
#include "core/config.h"
#include "core/json.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace {

using vok::bench::memberOf;
using vok::bench::setupFailure;
using vok::core::Json;
using vok::review::ProductionContractReview;

struct BaseRequest {
    vok::core::Config config;
    Json request;
    std::int64_t nowMs = 0;
    std::string signerPublicKey;
};

// contract.json's base case.
BaseRequest baseRequest() {
    const vok::bench::VectorCase vector = vok::bench::vectorCase("contract.json", "base");
    const Json& c = vector.testCase;
    BaseRequest base;
    base.config = vector.config;
    base.request = vok::core::parseJson(memberOf(c, "request").asString());
    base.config.marketKey = memberOf(c, "marketKey").asUtf8();
    base.nowMs = memberOf(c, "nowMs").asInteger();
    base.signerPublicKey = memberOf(c, "signerPublicKey").asUtf8();
    return base;
}

Json& mutableMember(Json& object, const char* name) {
    for (vok::core::JsonMember& m : object.asObject())
        if (m.name == vok::core::u16(name)) return m.value;
    setupFailure(name);
}

// Title, description and terms at their limit, every hash recomputed, then
// blanks after the opening brace up to the request limit.
std::u16string requestAtTheLimit(BaseRequest& base, std::u16string& contractHash) {
    Json& contract = mutableMember(base.request, "contract");
    Json& snapshot = mutableMember(contract, "snapshot");
    const std::u16string sample = u"Solid oak chair, oiled finish; \u00e9dition 2 \U0001F6AA. ";
    for (const char* name : {"title", "description", "terms"}) {
        std::u16string value;
        while (value.size() + sample.size() <= vok::review::MAX_SNAPSHOT_TEXT) value += sample;
        value.append(vok::review::MAX_SNAPSHOT_TEXT - value.size(), u'x');
        snapshot.set(name, Json::string(value));
    }
    Json& preflight = mutableMember(contract, "preflight");
    preflight.set("snapshotHash", Json::string(vok::core::digest(snapshot)));
    preflight.set("preflightHash", Json::string(vok::core::digest(preflight.without("preflightHash"))));
    const Json orderKeys = vok::review::ProductionOrderKeys::derive(contract);
    const std::string witnessScript = vok::review::escrowWitnessScript(orderKeys);
    contract.set("orderKeys", orderKeys);
    contract.set("witnessScript", Json::string(witnessScript));
    contract.set("scriptPubKey", Json::string(vok::review::escrowScriptPubKey(witnessScript)));
    const std::string hash = vok::core::digest(contract.without("contractHash"));
    contract.set("contractHash", Json::string(hash));
    mutableMember(base.request, "challenge").set("contractHash", Json::string(hash));
    contractHash = vok::core::u16(hash);

    std::u16string text = vok::core::u16(vok::core::writeCompact(base.request));
    if (text.size() > vok::review::MAX_CONTRACT_REQUEST_TEXT) setupFailure("request over the limit");
    text.insert(1, vok::review::MAX_CONTRACT_REQUEST_TEXT - text.size(), u' ');
    return text;
}

void BM_ContractParse(benchmark::State& state) {
    BaseRequest base = baseRequest();
    std::u16string contractHash;
    const std::u16string text = requestAtTheLimit(base, contractHash);
    for (auto _ : state) {
        const ProductionContractReview review = ProductionContractReview::parse(
            base.config, text, vok::review::HashText(contractHash),
            vok::review::Signer{vok::review::KeyText(base.signerPublicKey), "buyer", base.nowMs});
        benchmark::DoNotOptimize(review.messageHash().data());
    }
    state.counters["chars"] = static_cast<double>(text.size());
}

void BM_ContractEcFloor(benchmark::State& state) {
    const BaseRequest base = baseRequest();
    const vok::bench::ContractFloor floor(memberOf(base.request, "contract"));
    for (auto _ : state) floor.run();
}

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine it is the figure least disturbed by other work.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_ContractParse)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ContractEcFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
