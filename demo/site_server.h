// vok-demo-market serve: the demo website over HTTPS, bound to the loopback
// address only, with the certificate of demo/site_certificate.h. Runs until
// the process is stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "demo/demo_market.h"

namespace vok::demo {

struct ServeOptions {
    std::filesystem::path stateDir;     // the certificate goes in <stateDir>/website
    std::optional<std::uint16_t> port;  // the origin's port unless given; 0 picks a free one
    AcceptOptions accept;
};

// The host and port of an https origin ("https://localhost:8443" gives
// localhost and 8443, "https://vokmarket.example" gives 443).
struct OriginAddress {
    std::string host;
    std::uint16_t port = 443;
};
[[nodiscard]] OriginAddress originAddress(const std::string& origin);

// Serves the website until the process ends. Prints the certificate's
// fingerprint, the order page's address and "Listening on 127.0.0.1:<port>"
// (the port bound) on out, and one line for every approval received. Answers
// the process's exit status; throws DemoError when the certificate cannot
// be made or the port cannot be bound.
int serveSite(int argc, char** argv, DemoMarket& market, const ServeOptions& options);

}  // namespace vok::demo
