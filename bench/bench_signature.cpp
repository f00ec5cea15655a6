// BM_SignDigest: the signature rule (RFC 6979 nonce, low S, DER, low-R check)
// through PrivateKey::sign. BM_RawSecp256k1Sign: one bare secp256k1_ecdsa_sign
// of the same key and digest with a context of its own, for comparison. The
// digest is one whose first attempt already has a low R, so both sign once.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <array>
#include <string>

#include "core/crypto_init.h"
#include "core/random.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/signature.h"

namespace {

struct Subject {
    vok::core::PrivateKey key =
        vok::core::PrivateKey::fromHex("3dde06849cb0a4a9b0f8f1a0341f5022f890374f8bd11efe8154930a594615b0");
    vok::core::Digest32 digest{};
};

// The first digest of a fixed sequence that the rule signs in one attempt.
const Subject& subject() {
    static const Subject value = [] {
        vok::core::initCrypto();
        Subject s;
        for (int i = 0;; ++i) {
            s.digest = vok::core::sha256("benchmark digest " + std::to_string(i));
            if (s.key.signWithAttempts(s.digest).attempts == 1) return s;
        }
    }();
    return value;
}

void BM_SignDigest(benchmark::State& state) {
    const Subject& s = subject();
    for (auto _ : state) {
        vok::core::Bytes der = s.key.sign(s.digest);
        benchmark::DoNotOptimize(der.data());
    }
}

void BM_RawSecp256k1Sign(benchmark::State& state) {
    const Subject& s = subject();
    secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> seed{};
    vok::core::secureRandom().fill(seed);
    if (context == nullptr || secp256k1_context_randomize(context, seed.data()) != 1) {
        state.SkipWithError("cannot set up a secp256k1 context");
        return;
    }
    const std::span<const std::uint8_t, 32> secret = s.key.secretBytes();
    for (auto _ : state) {
        secp256k1_ecdsa_signature signature;
        const int ok = secp256k1_ecdsa_sign(context, &signature, s.digest.data(), secret.data(),
                                            secp256k1_nonce_function_rfc6979, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(signature);
    }
    secp256k1_context_destroy(context);
}

}  // namespace

BENCHMARK(BM_SignDigest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSecp256k1Sign)->Unit(benchmark::kMicrosecond);
