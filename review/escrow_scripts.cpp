/*
 * Builds the escrow's Bitcoin output scripts from public keys held in JSON. The hex functions
 * decode and check their input, hand bytes to the byte builders and encode the result again, so
 * hashing runs over script bytes, not over hex text. The witness script comes first, because its
 * hash is what the escrow output script holds.
 */
#include "review/escrow_scripts.h"

#include <algorithm>
#include <optional>

#include "core/errors.h"

namespace vok::review {
namespace {

using namespace opcodes;

core::Bytes unhexOrRefuse(std::string_view text) {
    std::optional<core::Bytes> bytes = core::unhex(text);
    if (!bytes) throw core::ArgumentFailure("Key or script text is not lowercase hex.");
    return std::move(*bytes);
}

CompressedKey keyOf(const core::Json& keys, std::string_view role) {
    const core::Bytes bytes = unhexOrRefuse(keys.at(role).asUtf8());
    // Without this length check a longer text would make the copy below write past the 33-byte
    // array, and a shorter one would leave zero bytes at its end.
    if (bytes.size() != CompressedKey().size()) throw core::ArgumentFailure("Key or script text is not lowercase hex.");
    CompressedKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

}  // namespace

core::Bytes escrowWitnessScriptBytes(std::array<CompressedKey, 3> orderKeys) {
    // The array is a copy, so sorting leaves the caller's order alone, and the script comes out
    // the same whichever role holds which key.
    std::sort(orderKeys.begin(), orderKeys.end());
    core::Bytes script;
    // 3 + 3 * (1 + 33) = 105 bytes.
    script.reserve(3 + orderKeys.size() * (1 + CompressedKey().size()));
    script.push_back(OP_2);
    for (const CompressedKey& key : orderKeys) {
        script.push_back(PUSH_33);
        script.insert(script.end(), key.begin(), key.end());
    }
    script.push_back(OP_3);
    script.push_back(OP_CHECKMULTISIG);
    return script;
}

core::Bytes p2wshScript(std::span<const std::uint8_t> witnessScript) {
    const core::Digest32 hash = core::sha256(witnessScript);
    core::Bytes script = {OP_0, PUSH_32};
    script.insert(script.end(), hash.begin(), hash.end());
    return script;
}

core::Bytes payoutScriptBytes(const CompressedKey& identityKey) {
    const std::array<std::uint8_t, 20> hash = core::hash160(identityKey);
    core::Bytes script = {OP_0, PUSH_20};
    script.insert(script.end(), hash.begin(), hash.end());
    return script;
}

std::string escrowWitnessScript(const core::Json& orderKeys) {
    return core::hex(
        escrowWitnessScriptBytes({keyOf(orderKeys, "buyer"), keyOf(orderKeys, "seller"), keyOf(orderKeys, "market")}));
}

std::string escrowScriptPubKey(std::string_view witnessScriptHex) {
    return core::hex(p2wshScript(unhexOrRefuse(witnessScriptHex)));
}

core::Json payoutScripts(const core::Json& identityKeys) {
    core::Json scripts = core::Json::object();
    for (std::string_view role : {std::string_view("buyer"), std::string_view("seller")})
        scripts.set(role, core::Json::string(core::hex(payoutScriptBytes(keyOf(identityKeys, role)))));
    return scripts;
}

}  // namespace vok::review
