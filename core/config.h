// The configuration of this edition: the role, the marketplace origin and the
// market key, fixed at build time, plus the production chain profile. Code
// receives a Config value handed down from the start routine, so one test
// binary can exercise any role and origin.
#pragma once

#include <string>

#include "core/json.h"

namespace vok::core {

inline constexpr const char* IDENTITY_CHANNEL = "vokmarket/macos-identity";
inline constexpr const char* PUBLIC_FILES_CHANNEL = "vokmarket/desktop-public-files";

struct Config {
    std::string role;       // "buyer" in this edition
    std::string origin;     // the marketplace origin, e.g. "https://vokmarket.example"
    std::string marketKey;  // 66 lowercase hex characters
    Json chainProfile;      // the production chain profile, members in their order

    // The values the build was configured with (VOK_ROLE, VOK_MARKETPLACE_ORIGIN,
    // VOK_MARKET_KEY) and the production chain profile.
    [[nodiscard]] static Config fromBuild();
};

// The production chain profile: the Bitcoin main network that identities,
// namespaces and contracts are bound to, its keys in the order network,
// genesis, checkpointHeight, checkpointHash.
[[nodiscard]] Json productionChainProfile();

}  // namespace vok::core
