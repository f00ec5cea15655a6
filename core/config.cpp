/*
 * Builds a Config from build-time constants and a chain profile created anew on each call.
 */
#include "core/config.h"

#include "vok/build_config.h"

namespace vok::core {

Json productionChainProfile() {
    // Json::object stores the members as listed, and writeCompact prints them in that order.
    return Json::object({
        {"network", Json::string("main")},
        {"genesis", Json::string("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f")},
        {"checkpointHeight", Json::integer(961640)},
        {"checkpointHash", Json::string("0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb")},
    });
}

Config Config::fromBuild() {
    return Config{build::ROLE, build::MARKETPLACE_ORIGIN, build::MARKET_KEY, productionChainProfile()};
}

}  // namespace vok::core
