// vok-demo-market: the demo marketplace on the command line. It plays the
// website and the seller and market of one order at a time, offline, with
// demo keys only; see demo/README.md.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto_init.h"
#include "core/random.h"
#include "demo/demo_market.h"
#include "demo/site_server.h"

namespace {

namespace fs = std::filesystem;
using vok::demo::DemoError;

// Turns the command line into a single call on DemoMarket, or into the long-running website.
// Parsing fills one Arguments value, main builds the environment and the market from it, and the
// command word picks the call. The lines that call returns are printed only after it has
// succeeded. Refusals at any step travel as DemoError to the one handler in main, which puts them
// on standard error. Nothing is kept here between runs, so successive commands meet only through
// the state folder and must name the same one.
constexpr const char* USAGE =
    "usage: vok-demo-market [--dir DIR] COMMAND\n"
    "  new [--price SATS] [--reserve SATS] [--out DIR]   start an order; writes the connect request\n"
    "  accept [FILE] [--out DIR]   read the signer's approval (file, or the return link on standard input)\n"
    "      with the deposit terms: [--dispute refund|split-refund [--award SATS]] [--payout-fee SATS]\n"
    "      with the payout signature: --to ADDRESS --fee SATS (the withdrawal to your wallet)\n"
    "  refresh [--out DIR]         reissue the current request with fresh challenges\n"
    "  status                      the order's stage, transfer code and hashes\n"
    "  serve [--port N]            the order's website over HTTPS on 127.0.0.1 (default: the origin's port)\n"
    "      takes accept's options for the approvals it receives; --to defaults to the demo wallet\n";

// The wallet the website withdraws the buyer's payout to unless serve is
// given --to: a demo address, as the file-based walk uses.
constexpr const char* DEMO_WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";
constexpr std::uint64_t DEMO_WITHDRAWAL_FEE_SATS = 1000;

// Counts the bytes kept from the answer; exactly 100000 still passes, 100001 is refused.
constexpr std::size_t MAX_ANSWER_BYTES = 100'000;

// Options are stored whichever command was given, and each command reads only its own. The
// optional members tell "not given" from a real value, which serve needs for its defaults and
// which keeps port 0 distinct from no port.
struct Arguments {
    std::string command;
    std::optional<std::string> file;
    fs::path dir = vok::demo::defaultStateDir();
    fs::path out = ".";
    vok::demo::NewOrderOptions order;
    vok::demo::AcceptOptions accept;
    std::optional<std::uint16_t> port;
};

std::uint16_t portArgument(std::string_view text) {
    std::uint16_t value = 0;
    // The 16-bit type sets the range: "65536" comes back as out of range and "-1" as invalid.
    // Comparing end with the end of the text refuses trailing characters, as in "80x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw DemoError("A port must be a number from 0 to 65535 (0 picks a free one).");
    }
    return value;
}

std::uint64_t satsArgument(std::string_view text) {
    std::uint64_t value = 0;
    // The amount is in satoshis, so "0.5" stops at the point and is refused, as is anything above
    // 2^64 - 1. Zero passes here.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw DemoError("An amount must be a whole number of satoshis.");
    }
    return value;
}

Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    std::vector<std::string_view> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Takes the word after the option and moves i onto it, so the loop does not read it again.
        // The value is taken as it stands: "--out --dir" names a folder called "--dir".
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= words.size()) {
                throw DemoError(std::string(word) + " needs a value.\n" + USAGE);
            }
            return words[++i];
        };
        if (word == "--dir") {
            args.dir = std::string(value());
        } else if (word == "--out") {
            args.out = std::string(value());
        } else if (word == "--price") {
            args.order.sellerPriceSats = satsArgument(value());
        } else if (word == "--reserve") {
            args.order.buyerFeeReserveSats = satsArgument(value());
        } else if (word == "--dispute") {
            args.accept.dispute = std::string(value());
        } else if (word == "--award") {
            args.accept.sellerAwardSats = satsArgument(value());
        } else if (word == "--payout-fee") {
            args.accept.networkFeeSats = satsArgument(value());
        } else if (word == "--to") {
            args.accept.to = std::string(value());
        } else if (word == "--fee") {
            args.accept.feeSats = satsArgument(value());
        } else if (word == "--port") {
            args.port = portArgument(value());
        } else if (!word.starts_with("--") && args.command.empty()) {
            args.command = word;
        } else if ((!word.starts_with("--") || word == "-") && args.command == "accept" && !args.file) {
            // A file is taken only once, and only after the word accept; placed before it, the
            // file name would itself become the command.
            args.file = std::string(word);
        } else {
            throw DemoError("Unknown argument: " + std::string(word) + "\n" + USAGE);
        }
    }
    return args;
}

// Without a file, or with "-", the answer comes from standard input.
std::string readAnswer(const std::optional<std::string>& file) {
    std::FILE* in = stdin;
    if (file && *file != "-") {
        in = std::fopen(file->c_str(), "rb");
        if (in == nullptr) {
            throw DemoError("The approval file could not be opened: " + *file);
        }
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    // The limit is tested on what was gathered before this read, so memory stays bounded: with
    // full chunks, the 25th brings the text to 102400 bytes, and the next one read is dropped.
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= MAX_ANSWER_BYTES) {
        text.append(buffer, got);
    }
    // Closed before the size check, so that refusal does not leave the file open.
    if (in != stdin) {
        std::fclose(in);
    }
    if (text.size() > MAX_ANSWER_BYTES) {
        throw DemoError("The approval is too large to be the signer's.");
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    vok::core::initCrypto();
    try {
        const Arguments args = parseArguments(argc, argv);
        if (args.command.empty()) {
            std::cerr << USAGE;
            return 2;
        }
        // The members are filled by position, in the order MarketEnvironment declares them. The
        // random source is held as a plain pointer and must outlive the market.
        vok::demo::MarketEnvironment environment{vok::core::Config::fromBuild(), vok::demo::DemoParties::fromPhrases(),
                                                 &vok::core::secureRandom(), &vok::demo::systemMillis};
        vok::demo::DemoMarket market(std::move(environment), args.dir);
        vok::demo::CommandOutput output;
        if (args.command == "new") {
            output = market.newOrder(args.order, args.out);
        } else if (args.command == "accept") {
            output = market.accept(readAnswer(args.file), args.out, args.accept);
        } else if (args.command == "refresh") {
            output = market.refresh(args.out);
        } else if (args.command == "status") {
            output = market.status();
        } else if (args.command == "serve") {
            vok::demo::ServeOptions serve{args.dir, args.port, args.accept};
            // The defaults go into serve's own copy, each by itself: --to without --fee keeps the
            // given address and takes the fee of 1000.
            if (!serve.accept.to) {
                serve.accept.to = DEMO_WALLET;
            }
            if (!serve.accept.feeSats) {
                serve.accept.feeSats = DEMO_WITHDRAWAL_FEE_SATS;
            }
            return vok::demo::serveSite(argc, argv, market, serve);
        } else {
            // Reached only after the market was built, so a configuration it refuses is reported
            // ahead of an unknown command.
            std::cerr << "Unknown command: " << args.command << "\n" << USAGE;
            return 2;
        }
        std::cout << "[DEMO marketplace: demo keys from public phrases, nothing is broadcast]\n";
        // Printed in the order returned, which keeps a request file's name on the last line.
        for (const std::string& line : output.lines) {
            std::cout << line << "\n";
        }
        return 0;
    } catch (const DemoError& error) {
        // Also receives EarlierRequestError, whose text names the current request. Exit status 1
        // means a refusal, 2 a missing or unknown command.
        std::cerr << "vok-demo-market: " << error.what() << "\n";
        return 1;
    }
}
