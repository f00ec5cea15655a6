// BM_FundingParse: the funding review of a request at its size limit (the
// vectors' base request padded with blanks between its first two members to
// exactly 50,000 UTF-16 code units): three contract reviews, three approval
// verifications, the receipt and terms digests and the challenge checks.
// BM_FundingEcFloor: the libsecp256k1 work no funding parse can avoid: three
// times the contract review's floor (nine point decodes and three tweak
// additions with their serialisations) and three bare ECDSA verifications
// of already decoded signatures and keys.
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
#include "core/base64.h"
#include "core/config.h"
#include "core/json.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_order_keys.h"

namespace {

using vok::bench::memberOf;
using vok::bench::setupFailure;
using vok::core::Json;
using vok::review::ProductionFundingReview;

struct BaseFunding {
    vok::core::Config config;
    std::u16string request;
    std::u16string contractHash;
    std::u16string fundingTermsHash;
    std::int64_t nowMs = 0;
    std::string signerPublicKey;
};

// funding.json's base case.
BaseFunding baseFunding() {
    const vok::bench::VectorCase vector = vok::bench::vectorCase("funding.json", "base");
    const Json& c = vector.testCase;
    BaseFunding base;
    base.config = vector.config;
    base.request = memberOf(c, "request").asString();
    base.contractHash = memberOf(c, "contractHash").asString();
    base.fundingTermsHash = memberOf(c, "fundingTermsHash").asString();
    base.config.marketKey = memberOf(c, "marketKey").asUtf8();
    base.nowMs = memberOf(c, "nowMs").asInteger();
    base.signerPublicKey = memberOf(c, "signerPublicKey").asUtf8();
    return base;
}

// The request as compact text with blanks after the comma that ends its first
// member, up to exactly the limit.
std::u16string requestAtTheLimit(const BaseFunding& base) {
    std::u16string text = vok::core::u16(vok::core::writeCompact(vok::core::parseJson(base.request)));
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos || text.size() > vok::review::MAX_FUNDING_REQUEST_TEXT)
        setupFailure("cannot pad the request");
    text.insert(comma + 1, vok::review::MAX_FUNDING_REQUEST_TEXT - text.size(), u' ');
    return text;
}

void BM_FundingParse(benchmark::State& state) {
    const BaseFunding base = baseFunding();
    const std::u16string text = requestAtTheLimit(base);
    for (auto _ : state) {
        const ProductionFundingReview review = ProductionFundingReview::parse(
            base.config, text, vok::review::HashText(base.contractHash), vok::review::HashText(base.fundingTermsHash),
            vok::review::Signer{vok::review::KeyText(base.signerPublicKey), "buyer", base.nowMs});
        benchmark::DoNotOptimize(review.challenge());
    }
    state.counters["chars"] = static_cast<double>(text.size());
}

void BM_FundingEcFloor(benchmark::State& state) {
    const BaseFunding base = baseFunding();
    const Json request = vok::core::parseJson(base.request);
    const Json& bundle = memberOf(request, "bundle");
    const Json& contract = memberOf(bundle, "contract");
    const Json& proofs = memberOf(bundle, "proofs");
    const secp256k1_context* context = vok::core::secpContext();

    const vok::bench::ContractFloor floor(contract);
    std::array<secp256k1_pubkey, 3> signers{};
    std::array<secp256k1_ecdsa_signature, 3> signatures{};
    std::array<vok::core::Digest32, 3> messages{};
    for (std::size_t i = 0; i < 3; ++i) {
        const char* role = vok::review::ProductionOrderKeys::ROLES[i].data();
        if (secp256k1_ec_pubkey_parse(context, &signers[i], floor.identity(i).data(), 33) != 1) setupFailure("key");
        const Json& approval = memberOf(proofs, role);
        const auto der = vok::core::base64Decode(memberOf(approval, "signature").asUtf8());
        if (!der || secp256k1_ecdsa_signature_parse_der(context, &signatures[i], der->data(), der->size()) != 1)
            setupFailure("signature");
        messages[i] = vok::core::sha256(std::string(vok::review::CONTRACT_MESSAGE_PREFIX) +
                                        vok::core::canonicalText(memberOf(approval, "challenge")));
    }

    for (auto _ : state) {
        for (int review = 0; review < 3; ++review) floor.run();
        // The three approvals.
        for (std::size_t i = 0; i < 3; ++i)
            if (secp256k1_ecdsa_verify(context, &signatures[i], messages[i].data(), &signers[i]) != 1) std::abort();
    }
}

double fundingFastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_FundingParse)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fundingFastest);
BENCHMARK(BM_FundingEcFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fundingFastest);
