// The libsecp256k1 work one contract review cannot avoid, shared by the
// floors of the reviews that run contract reviews: the three identity keys
// decoded from their encodings, and the three order keys derived (decode,
// add t·G, encode, decode the encoding). Set up once from a contract; run()
// repeats the work and aborts if libsecp256k1 refuses any step.
#pragma once

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bench/bench_vectors.h"
#include "core/json.h"
#include "core/secp.h"
#include "core/sha.h"
#include "review/production_order_keys.h"

namespace vok::bench {

class ContractFloor {
public:
    explicit ContractFloor(const core::Json& contract) {
        const core::Json& keys = memberOf(contract, "keys");
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string_view role = review::ProductionOrderKeys::ROLES[i];
            const auto bytes = core::unhex(keys.at(role).asUtf8());
            if (!bytes || bytes->size() != 33) setupFailure("identity key");
            std::copy(bytes->begin(), bytes->end(), m_identity[i].begin());
            m_tweaks[i] = review::ProductionOrderKeys::tweak(contract, role);
        }
    }

    // The role's identity key, 33 bytes.
    [[nodiscard]] const std::array<std::uint8_t, 33>& identity(std::size_t role) const { return m_identity[role]; }

    void run() const {
        const secp256k1_context* context = core::secpContext();
        std::array<secp256k1_pubkey, 3> points{};
        // The key checks.
        for (std::size_t i = 0; i < 3; ++i)
            if (secp256k1_ec_pubkey_parse(context, &points[i], m_identity[i].data(), 33) != 1) std::abort();
        // The derivation: decode, add t·G, encode, decode the encoding.
        for (std::size_t i = 0; i < 3; ++i) {
            secp256k1_pubkey point;
            if (secp256k1_ec_pubkey_parse(context, &point, m_identity[i].data(), 33) != 1) std::abort();
            if (secp256k1_ec_pubkey_tweak_add(context, &point, m_tweaks[i].data()) != 1) std::abort();
            std::array<std::uint8_t, 33> encoded{};
            std::size_t length = encoded.size();
            if (secp256k1_ec_pubkey_serialize(context, encoded.data(), &length, &point, SECP256K1_EC_COMPRESSED) != 1)
                std::abort();
            if (secp256k1_ec_pubkey_parse(context, &points[i], encoded.data(), length) != 1) std::abort();
        }
        benchmark::DoNotOptimize(points);
    }

private:
    std::array<std::array<std::uint8_t, 33>, 3> m_identity{};
    std::array<review::Scalar, 3> m_tweaks{};
};

}  // namespace vok::bench
