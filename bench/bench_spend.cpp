// BM_SpendParse: the spend review of a payout request at its size limit (the
// vectors' undisputed release padded with blanks after its opening brace to
// exactly 80,000 UTF-16 code units): the request and authorization hashes,
// three funding reviews (nine contract reviews, nine approval
// verifications), three funding proof verifications, the payouts and the
// PSBT parse, write-back and review. Nothing is cached between iterations.
// BM_SpendEcFloor: the work no payout parse can avoid: nine contract floors
// (three key decodes and three tweak additions with their encodings each),
// twelve bare ECDSA verifications of already decoded signatures and keys,
// three key decodes for the funding proofs, and SHA-256 over the canonical
// texts the rules digest (already written).
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
#include "review/production_spend.h"

namespace {

using vok::bench::memberOf;
using vok::bench::setupFailure;
using vok::core::Json;
using vok::review::ProductionSpendReview;

constexpr std::array<const char*, 3> ROLES = {"buyer", "seller", "market"};

struct BaseSpend {
    vok::core::Config config;
    Json request;
    std::u16string contractHash;
    std::u16string fundingTermsHash;
    std::string marketKey;
    std::u16string requestHash;
    std::string signerPublicKey;
};

BaseSpend baseSpend() {
    const vok::bench::VectorCase vector = vok::bench::vectorCase("spend.json", "release-undisputed-buyer");
    const Json& c = vector.testCase;
    return {vector.config,
            vok::core::parseJson(memberOf(c, "request").asString()),
            memberOf(c, "contractHash").asString(),
            memberOf(c, "fundingTermsHash").asString(),
            memberOf(c, "marketKey").asUtf8(),
            memberOf(c, "requestHash").asString(),
            memberOf(c, "signerPublicKey").asUtf8()};
}

std::u16string requestAtTheLimit(const BaseSpend& base) {
    std::u16string text = vok::core::u16(vok::core::writeCompact(base.request));
    if (text.size() > vok::review::MAX_SPEND_REQUEST_TEXT) setupFailure("cannot pad the request");
    text.insert(1, vok::review::MAX_SPEND_REQUEST_TEXT - text.size(), u' ');
    return text;
}

void BM_SpendParse(benchmark::State& state) {
    const BaseSpend base = baseSpend();
    const std::u16string text = requestAtTheLimit(base);
    for (auto _ : state) {
        const ProductionSpendReview review = ProductionSpendReview::parse(
            base.config, text, vok::review::HashText(base.contractHash), vok::review::HashText(base.fundingTermsHash),
            vok::review::HashText(base.requestHash),
            vok::review::Signer{vok::review::KeyText(base.signerPublicKey), "buyer", 0});
        benchmark::DoNotOptimize(review.request());
    }
    state.counters["chars"] = static_cast<double>(text.size());
}

struct Verification {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature signature;
    vok::core::Digest32 message;
};

Verification verification(const std::string& keyHex, const Json& signature, const std::string& message) {
    const secp256k1_context* context = vok::core::secpContext();
    Verification v{};
    const auto key = vok::core::unhex(keyHex);
    const auto der = vok::core::base64Decode(signature.asUtf8());
    if (!key || secp256k1_ec_pubkey_parse(context, &v.key, key->data(), key->size()) != 1) setupFailure("key");
    if (!der || secp256k1_ecdsa_signature_parse_der(context, &v.signature, der->data(), der->size()) != 1)
        setupFailure("signature");
    v.message = vok::core::sha256(message);
    return v;
}

void BM_SpendEcFloor(benchmark::State& state) {
    const BaseSpend base = baseSpend();
    const Json& authorization = memberOf(base.request, "authorization");
    const Json& bundle = memberOf(authorization, "bundle");
    const Json& contract = memberOf(bundle, "contract");
    const Json& keys = memberOf(contract, "keys");
    const secp256k1_context* context = vok::core::secpContext();

    const vok::bench::ContractFloor floor(contract);
    std::vector<Verification> verifications;
    // The canonical texts the rules digest, written once here.
    std::vector<std::string> texts = {
        vok::core::canonicalText(base.request.without("requestHash")),
        vok::core::canonicalText(authorization.without("authorizationHash")),
        vok::core::canonicalText(memberOf(memberOf(base.request, "transaction"), "outputs")),
        vok::core::canonicalText(memberOf(memberOf(base.request, "transaction"), "outputs")),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const char* role = ROLES[i];
        const Json& fundingProof = memberOf(memberOf(authorization, "proofs"), role);
        const std::string fundingMessage = std::string(vok::review::FUNDING_MESSAGE_PREFIX) +
                                           vok::core::canonicalText(memberOf(fundingProof, "challenge"));
        verifications.push_back(
            verification(keys.at(role).asUtf8(), memberOf(fundingProof, "signature"), fundingMessage));
        // Each funding review: the receipt, the terms twice, the three approvals.
        texts.push_back(vok::core::canonicalText(memberOf(bundle, "receipt")));
        texts.push_back(vok::core::canonicalText(memberOf(authorization, "terms")));
        texts.push_back(vok::core::canonicalText(memberOf(authorization, "terms")));
        for (const char* party : ROLES) {
            const Json& approval = memberOf(memberOf(bundle, "proofs"), party);
            texts.push_back(vok::core::canonicalText(approval));
            const std::string contractMessage = std::string(vok::review::CONTRACT_MESSAGE_PREFIX) +
                                                vok::core::canonicalText(memberOf(approval, "challenge"));
            verifications.push_back(
                verification(keys.at(party).asUtf8(), memberOf(approval, "signature"), contractMessage));
            // Each contract review: its snapshot, preflight and contract
            // hashes, the three tweak inputs.
            texts.push_back(vok::core::canonicalText(memberOf(contract, "snapshot")));
            texts.push_back(vok::core::canonicalText(memberOf(contract, "preflight").without("preflightHash")));
            texts.push_back(vok::core::canonicalText(contract.without("contractHash")));
            for (const char* tweakRole : ROLES)
                texts.push_back(
                    vok::core::canonicalText(vok::review::ProductionOrderKeys::tweakInput(contract, tweakRole)));
        }
    }
    if (verifications.size() != 12) setupFailure("twelve verifications");

    for (auto _ : state) {
        for (int review = 0; review < 9; ++review) floor.run();
        for (std::size_t i = 0; i < 3; ++i) {
            secp256k1_pubkey point;
            if (secp256k1_ec_pubkey_parse(context, &point, floor.identity(i).data(), 33) != 1) std::abort();
            benchmark::DoNotOptimize(point);
        }
        for (const Verification& v : verifications)
            if (secp256k1_ecdsa_verify(context, &v.signature, v.message.data(), &v.key) != 1) std::abort();
        for (const std::string& text : texts) benchmark::DoNotOptimize(vok::core::sha256(text));
    }
}

double spendFastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_SpendParse)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", spendFastest);
BENCHMARK(BM_SpendEcFloor)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", spendFastest);
