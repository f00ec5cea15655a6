// The demo marketplace: one order at a time, played from the website's side
// and by the order's seller and market, kept in a state folder (one JSON
// file per order, written atomically). Each command answers the lines to
// print; a command that writes a request file names it on its last line.
//
// It holds only the demo keys, derived from fixed public phrases, and runs
// only for the demo origin and market key. Its keys, random source and clock
// are handed in, so its tests can reproduce known documents; the program
// itself always uses the phrases, the system's generator and clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/random.h"
#include "core/signature.h"

namespace vok::demo {

inline constexpr const char* DEMO_ORIGIN = "https://vokmarket.example";
// The origin of the demo edition whose website runs on this computer
// (vok-demo-market serve, started by ./dev demo).
inline constexpr const char* DEMO_LOCAL_ORIGIN = "https://localhost:8443";
inline constexpr const char* DEMO_MARKET_PHRASE = "vok-demo-market-key-1";
inline constexpr const char* DEMO_SELLER_PHRASE = "vok-demo-seller-key-1";
// The simulated deposit: a fixed, made-up transaction id (never broadcast,
// never looked up) whose output 0 pays the escrow.
inline constexpr const char* DEMO_FUNDING_BLOCK_HASH =
    "00000000000000000000"
    "d1ce"
    "0000000000000000000000000000000000000001";
inline constexpr const char* DEMO_DEPOSIT_TXID =
    "d1ce"
    "000000000000000000000000000000000000000000000000000000000001";

// A failure of a command, with the fixed text to print. Nothing was changed.
class DemoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The refusal of an approval that answers an earlier request (a stale
// challenge, or the approval of a stage already passed): what() says so and
// names the current request file and its transfer code.
class EarlierRequestError : public DemoError {
public:
    EarlierRequestError(std::string reason, std::string currentFile, std::string currentCode);
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] const std::string& currentFile() const { return m_file; }
    [[nodiscard]] const std::string& currentCode() const { return m_code; }

private:
    std::string m_reason;
    std::string m_file;
    std::string m_code;
};

// The seller's and the market's identity keys.
struct DemoParties {
    core::PrivateKey seller;
    core::PrivateKey market;
    // The demo keys: the SHA-256 of each public phrase.
    [[nodiscard]] static DemoParties fromPhrases();
};

// What the marketplace runs with.
struct MarketEnvironment {
    core::Config config;
    DemoParties parties;
    core::RandomSource* random = nullptr;
    std::function<std::int64_t()> clock;  // whole milliseconds since the epoch
};

// The current time: the microsecond clock divided by 1000, rounded down.
[[nodiscard]] std::int64_t systemMillis();

// The default state folder: $XDG_DATA_HOME (or ~/.local/share)
// /vokmarket/vok-demo-market.
[[nodiscard]] std::filesystem::path defaultStateDir();

struct NewOrderOptions {
    std::uint64_t sellerPriceSats = 50'000'000;
    std::uint64_t buyerFeeReserveSats = 20'000;
};

// What accept needs beyond the answer at some stages: the payout decision
// (with the funding consent) and the withdrawal's address and fee (with the
// payout signature).
struct AcceptOptions {
    std::string dispute;                           // "" (undisputed release), "refund", "split-refund"
    std::optional<std::uint64_t> sellerAwardSats;  // split-refund
    std::uint64_t networkFeeSats = 2000;           // the payout's network fee
    std::optional<std::string> to;                 // the withdrawal's address
    std::optional<std::uint64_t> feeSats;          // the withdrawal's network fee
};

struct CommandOutput {
    std::vector<std::string> lines;
    std::optional<std::filesystem::path> written;  // the request file, when one was written
};

class DemoMarket {
public:
    // Throws DemoError unless the configuration is the demo marketplace's
    // (one of the two demo origins and the market key of the parties given).
    DemoMarket(MarketEnvironment environment, std::filesystem::path stateDir);

    // A fresh order; becomes the current one. Writes the connect request.
    [[nodiscard]] CommandOutput newOrder(const NewOrderOptions& options, const std::filesystem::path& outDir);
    // Reads the signer's answer to the current request (the approval, the
    // return envelope or the return link), verifies it, advances the order
    // and writes the next request. Throws DemoError, leaving the order as it
    // was, when the answer is refused; EarlierRequestError when it answers an
    // earlier request.
    [[nodiscard]] CommandOutput accept(std::string_view text, const std::filesystem::path& outDir,
                                       const AcceptOptions& options = {});
    // Reissues the current request with fresh challenges.
    [[nodiscard]] CommandOutput refresh(const std::filesystem::path& outDir);
    // The current order's stage, transfer code, the time left on the
    // challenge (contract and funding) and the hashes to copy.
    [[nodiscard]] CommandOutput status() const;

    // The current order's state document; DemoError when none.
    [[nodiscard]] core::Json currentOrder() const;
    [[nodiscard]] const core::Config& config() const { return m_env.config; }

private:
    [[nodiscard]] std::string nonce();
    [[nodiscard]] std::filesystem::path orderPath(std::string_view orderId) const;
    void save(const core::Json& order) const;
    [[nodiscard]] CommandOutput issue(core::Json& order, core::Json request, const std::filesystem::path& outDir,
                                      const std::string& headline);
    void selfCheck(const core::Json& order, const core::Json& request) const;
    [[nodiscard]] CommandOutput acceptFunding(core::Json& order, const core::Json& approval, std::int64_t now,
                                              const std::filesystem::path& outDir, const AcceptOptions& options);
    [[nodiscard]] CommandOutput acceptPayout(core::Json& order, const core::Json& approval,
                                             const std::filesystem::path& outDir, const AcceptOptions& options);

    MarketEnvironment m_env;
    std::filesystem::path m_dir;
};

}  // namespace vok::demo
