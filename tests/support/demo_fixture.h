// What the demo marketplace's tests share: a reproducible random source, the
// demo configuration, a private state folder per test, and a file reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/random.h"
#include "core/sha.h"
#include "demo/demo_market.h"

namespace vok::demo::testing {

// A reproducible random source: SHA-256 of a running counter.
class CountingRandom final : public core::RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (std::uint8_t& b : out) {
            if (m_used == m_block.size()) {
                m_block = core::sha256(std::to_string(m_counter++));
                m_used = 0;
            }
            b = m_block[m_used++];
        }
    }

private:
    std::uint64_t m_counter = 0;
    core::Digest32 m_block{};
    std::size_t m_used = 32;
};

inline core::Config demoConfig() {
    return core::Config{"buyer", DEMO_ORIGIN, DemoParties::fromPhrases().market.publicKeyHex(),
                        core::productionChainProfile()};
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A fresh state and output folder per test, a settable clock and the
// reproducible random source.
class DemoFixture : public ::testing::Test {
public:
    static constexpr std::int64_t START_MS = 1'798'000'000'000;
    static constexpr const char* WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("vok-demo-market-test-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    DemoMarket market(core::Config config = demoConfig()) {
        return DemoMarket(
            MarketEnvironment{std::move(config), DemoParties::fromPhrases(), &random, [this] { return now; }},
            root / "state");
    }

    static AcceptOptions withdrawTo() {
        AcceptOptions options;
        options.to = WALLET;
        options.feeSats = 1000;
        return options;
    }

    std::filesystem::path root;
    CountingRandom random;
    std::int64_t now = START_MS;
};

}  // namespace vok::demo::testing
