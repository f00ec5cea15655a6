#include "review/escrow_scripts.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/errors.h"
#include "core/sha.h"

namespace vok::review {
namespace {

constexpr std::string_view OP_2 = "52";
constexpr std::string_view PUSH_33 = "21";
constexpr std::string_view OP_3_CHECKMULTISIG = "53ae";
constexpr std::string_view P2WPKH_PREFIX = "0014";  // OP_0, push 20
constexpr std::size_t COMPRESSED_KEY_HEX = 66;

core::Bytes unhexOrRefuse(std::string_view text) {
    std::optional<core::Bytes> bytes = core::unhex(text);
    if (!bytes) throw core::ArgumentFailure("Key or script text is not lowercase hex.");
    return std::move(*bytes);
}

}  // namespace

std::string escrowWitnessScript(const core::Json& orderKeys) {
    std::array<std::string, 3> keys = {orderKeys.at("buyer").asUtf8(), orderKeys.at("seller").asUtf8(),
                                       orderKeys.at("market").asUtf8()};
    // Lowercase hex of equal length sorts as the bytes do.
    std::sort(keys.begin(), keys.end());
    std::string script(OP_2);
    for (const std::string& key : keys) {
        script += PUSH_33;
        script += key;
    }
    script += OP_3_CHECKMULTISIG;
    return script;
}

core::Bytes p2wshScript(std::span<const std::uint8_t> witnessScript) {
    const core::Digest32 hash = core::sha256(witnessScript);
    core::Bytes script = {0x00, 0x20};  // OP_0, push 32
    script.insert(script.end(), hash.begin(), hash.end());
    return script;
}

std::string escrowScriptPubKey(std::string_view witnessScriptHex) {
    return core::hex(p2wshScript(unhexOrRefuse(witnessScriptHex)));
}

core::Json payoutScripts(const core::Json& identityKeys) {
    core::Json scripts = core::Json::object();
    for (std::string_view role : {std::string_view("buyer"), std::string_view("seller")}) {
        const std::string key = identityKeys.at(role).asUtf8();
        if (key.size() != COMPRESSED_KEY_HEX) throw core::ArgumentFailure("Key or script text is not lowercase hex.");
        const std::string script = std::string(P2WPKH_PREFIX) + core::hex(core::hash160(unhexOrRefuse(key)));
        scripts.set(role, core::Json::string(script));
    }
    return scripts;
}

}  // namespace vok::review
