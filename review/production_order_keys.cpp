#include "review/production_order_keys.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"

namespace vok::review {
namespace {

bool isRole(std::string_view role) {
    return std::find(ProductionOrderKeys::ROLES.begin(), ProductionOrderKeys::ROLES.end(), role) !=
           ProductionOrderKeys::ROLES.end();
}

bool isZero(const Scalar& value) {
    return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

// The tweak is a public hash, so an ordinary comparison is fine.
bool isBelowGroupOrder(const Scalar& value) {
    return std::lexicographical_compare(value.begin(), value.end(), ProductionOrderKeys::n.begin(),
                                        ProductionOrderKeys::n.end());
}

core::PublicKey identityPoint(const core::Json& keys, std::string_view role) {
    const std::u16string& text = keys.at(role).asString();
    const std::optional<core::PublicKey> point = core::PublicKey::fromHex(std::u16string_view(text));
    if (!point) throw InvalidPointFailure();
    return *point;
}

// The role's order public key P + t·G.
core::PublicKey orderPoint(const core::Json& contract, std::string_view role, const core::PublicKey& identity) {
    const Scalar t = ProductionOrderKeys::tweak(contract, role);
    // nullopt only for a sum at infinity (t below n holds already).
    const std::optional<core::PublicKey> sum = identity.tweakAdd(t);
    if (!sum) throw InvalidPointFailure();
    // The encoding must decode back to a point on the curve.
    const std::optional<core::PublicKey> decoded = core::PublicKey::fromCompressed(sum->compressed());
    if (!decoded) throw InvalidPointFailure();
    return *decoded;
}

void requireDistinct(const std::array<core::PublicKey, 3>& points) {
    const std::array<std::array<std::uint8_t, 33>, 3> keys = {points[0].compressed(), points[1].compressed(),
                                                              points[2].compressed()};
    if (keys[0] == keys[1] || keys[0] == keys[2] || keys[1] == keys[2])
        throw OrderKeyFailure(DISTINCT_ORDER_KEYS_REQUIRED);
}

}  // namespace

core::Json ProductionOrderKeys::tweakInput(const core::Json& contract, std::string_view role) {
    // Refused before anything is read or hashed.
    if (!isRole(role)) throw OrderKeyFailure(INVALID_ORDER_ROLE);
    const core::Json& preflight = contract.at("preflight");
    // Inserted in the order of the description; the canonical text sorts
    // them anyway, and the keys object goes in whole (its member order does
    // not matter for the same reason).
    return core::Json::object({
        {"domain", core::Json::string(ORDER_KEY_DOMAIN)},
        {"chainProfile", contract.at("chainProfile")},
        {"origin", contract.at("origin")},
        {"orderId", preflight.at("orderId")},
        {"revision", contract.at("revision")},
        {"preflightHash", preflight.at("preflightHash")},
        {"keys", contract.at("keys")},
        {"role", core::Json::string(role)},
    });
}

Scalar ProductionOrderKeys::tweak(const core::Json& contract, std::string_view role) {
    const Scalar t = core::sha256(core::canonicalText(tweakInput(contract, role)));
    if (isZero(t) || !isBelowGroupOrder(t)) throw OrderKeyFailure(INVALID_ORDER_TWEAK);
    return t;
}

core::Json ProductionOrderKeys::derive(const core::Json& contract) {
    const core::Json& keys = contract.at("keys");
    // Each role's identity key is read just before its tweak, so a failure
    // names the first role that has one.
    std::array<core::PublicKey, 3> points;
    for (std::size_t i = 0; i < ROLES.size(); ++i)
        points[i] = orderPoint(contract, ROLES[i], identityPoint(keys, ROLES[i]));
    requireDistinct(points);
    core::Json orderKeys = core::Json::object();
    for (std::size_t i = 0; i < ROLES.size(); ++i) orderKeys.set(ROLES[i], core::Json::string(points[i].hex()));
    return orderKeys;
}

std::array<core::PublicKey, 3> ProductionOrderKeys::derivePoints(const core::Json& contract,
                                                                 const std::array<core::PublicKey, 3>& identityKeys) {
    std::array<core::PublicKey, 3> points;
    for (std::size_t i = 0; i < ROLES.size(); ++i) points[i] = orderPoint(contract, ROLES[i], identityKeys[i]);
    requireDistinct(points);
    return points;
}

core::PrivateKey ProductionOrderKeys::signingKey(const core::Json& contract, std::string_view role,
                                                 const core::PrivateKey& identityKey) {
    // The identity comes first: a role without a member of keys is simply
    // not this identity's role.
    const core::Json* keys = contract.find("keys");
    const core::Json* member = keys != nullptr && keys->isObject() && isRole(role) ? keys->find(role) : nullptr;
    if (member == nullptr || !core::isText(*member, identityKey.publicKeyHex())) throw OrderKeyFailure(WRONG_IDENTITY);

    const Scalar t = tweak(contract, role);
    // (d + t) mod n is computed inside PrivateKey: the sum lives only in its
    // wiping buffer, which is cleared on every path, and the result owns its
    // bytes in another. nullopt here means the sum is 0, since t < n.
    std::optional<core::PrivateKey> orderKey = identityKey.tweakAdd(t);
    if (!orderKey) throw OrderKeyFailure(INVALID_ORDER_KEY);

    const core::Json expected = derive(contract);
    if (!core::isText(expected.at(role), orderKey->publicKeyHex())) throw OrderKeyFailure(ORDER_KEY_MISMATCH);
    return std::move(*orderKey);
}

}  // namespace vok::review
