// Order keys: which contract data the tweaks are bound to, the order of the
// refusals, and the agreement between signingKey and derive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contract_fixture.h"
#include "core/errors.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/production_order_keys.h"

namespace {

using vok::core::Json;
using vok::core::PrivateKey;
using vok::review::OrderKeyFailure;
using vok::review::ProductionOrderKeys;
using vok::test::memberAt;
using vok::test::setAt;

// Returned by value, so a test can edit its contract without touching the shared fixture.
Json baseContract() {
    return vok::test::baseRequest().contract();
}

// The results stand in the order of ROLES, so an index into them names the same role in two lists.
std::vector<std::string> tweaksOf(const Json& contract) {
    std::vector<std::string> tweaks;
    for (std::string_view role : ProductionOrderKeys::ROLES)
        tweaks.push_back(vok::core::hex(ProductionOrderKeys::tweak(contract, role)));
    return tweaks;
}

// Only an OrderKeyFailure becomes text. Another exception leaves the function and fails the test,
// so a message is compared only when the failure type is right.
std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const OrderKeyFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

// Json equality takes member order into account, so comparing whole derive results also checks the
// order of the derived keys, not just their values.
TEST(OrderKeys, MemberOrderOfKeysAndChainProfileDoesNotMatter) {
    const Json base = baseContract();
    Json reordered = base;
    setAt(reordered, {"keys"}, vok::test::reversed(base.at("keys")));
    setAt(reordered, {"chainProfile"}, vok::test::reversed(base.at("chainProfile")));
    EXPECT_EQ(tweaksOf(reordered), tweaksOf(base));
    // derive lists buyer, seller, market whatever order the keys came in.
    EXPECT_EQ(ProductionOrderKeys::derive(reordered), ProductionOrderKeys::derive(base));
}

// The tweak of one role depends on the shared contract data, not on that role's key alone. Each
// change must therefore move the tweaks of the three roles, even the market's when the buyer and
// seller keys trade places.
TEST(OrderKeys, EveryBindingInputChangesEveryTweak) {
    const struct {
        const char* change;
        std::function<void(Json&)> apply;
    } changes[] = {
        {"buyer and seller keys exchanged",
         [](Json& c) {
             // The buyer's key is copied first because the next line overwrites it.
             const Json buyer = c.at("keys").at("buyer");
             setAt(c, {"keys", "buyer"}, c.at("keys").at("seller"));
             setAt(c, {"keys", "seller"}, buyer);
         }},
        {"revision", [](Json& c) { setAt(c, {"revision"}, Json::integer(2)); }},
        {"revision written as a float", [](Json& c) { setAt(c, {"revision"}, Json::floating(1.0)); }},
        {"order id",
         [](Json& c) {
             setAt(c, {"preflight", "orderId"}, Json::string("00000000-0000-4000-8000-000000000000"));
         }},
        {"preflight hash",
         [](Json& c) {
             setAt(c, {"preflight", "preflightHash"}, Json::string(std::string(64, '0')));
         }},
        {"origin", [](Json& c) { setAt(c, {"origin"}, Json::string("https://other.example")); }},
        {"chain profile",
         [](Json& c) {
             setAt(c, {"chainProfile", "network"}, Json::string("test"));
         }},
    };
    const Json base = baseContract();
    const std::vector<std::string> baseTweaks = tweaksOf(base);
    const Json baseKeys = ProductionOrderKeys::derive(base);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        Json changed = base;
        change.apply(changed);
        const std::vector<std::string> tweaks = tweaksOf(changed);
        const Json keys = ProductionOrderKeys::derive(changed);
        // The tweak and the derived key are compared separately, so a tweak that changed without
        // reaching the derived key would show here.
        for (std::size_t i = 0; i < ProductionOrderKeys::ROLES.size(); ++i) {
            const std::string_view role = ProductionOrderKeys::ROLES[i];
            EXPECT_NE(tweaks[i], baseTweaks[i]) << role;
            EXPECT_NE(keys.at(role), baseKeys.at(role)) << role;
        }
    }
}

// Binding is selective within one object: preflight.orderId and preflight.preflightHash change the
// tweaks, while preflight.accountBindingHash does not. Binding more data would change the keys of
// existing orders.
TEST(OrderKeys, DataOutsideTheBindingLeavesTheTweaksAlone) {
    const Json base = baseContract();
    Json changed = base;
    setAt(changed, {"snapshot", "title"}, Json::string("Another title"));
    setAt(changed, {"sellerPriceSats"}, Json::string("1"));
    setAt(changed, {"preflight", "accountBindingHash"}, Json::string(std::string(64, '0')));
    EXPECT_EQ(tweaksOf(changed), tweaksOf(base));
}

// signingKey works from the private identity key and derive from the public keys in the contract.
// They must reach the same key, or a party could not sign for the public key that the others
// derived.
TEST(OrderKeys, SigningKeyOfEachRoleMatchesItsDerivedPublicKey) {
    const Json contract = baseContract();
    const Json derived = ProductionOrderKeys::derive(contract);
    for (std::string_view role : ProductionOrderKeys::ROLES) {
        SCOPED_TRACE(std::string(role));
        const PrivateKey identity = PrivateKey::fromHex(vok::test::identityKeyHex(role));
        const PrivateKey orderKey = ProductionOrderKeys::signingKey(contract, role, identity);
        EXPECT_EQ(Json::string(orderKey.publicKeyHex()), derived.at(role));
        // Equality with derive alone would also hold if both returned the identity key untouched;
        // this line rules that out.
        EXPECT_NE(orderKey.publicKeyHex(), identity.publicKeyHex());
    }
}

TEST(OrderKeys, RefusalsAndTheirOrder) {
    const Json contract = baseContract();
    const PrivateKey buyer = PrivateKey::fromHex(vok::test::identityKeyHex("buyer"));
    const PrivateKey seller = PrivateKey::fromHex(vok::test::identityKeyHex("seller"));
    // The scalar 7 is a valid private key, so the refusal comes from its not matching a
    // participant, not from a malformed key.
    const PrivateKey stranger = PrivateKey::fromHex(std::string(63, '0') + "7");
    // Two rows carry two faults each to fix the order of the checks. An unknown role with the
    // buyer's key reports the identity, and an unknown role with an empty contract reports the
    // role, which shows that nothing was read from the contract first.
    const struct {
        const char* fault;
        std::function<void()> operation;
        const char* message;
    } cases[] = {
        {"another role's identity key", [&] { (void)ProductionOrderKeys::signingKey(contract, "buyer", seller); },
         "Wrong identity."},
        {"a key of no participant", [&] { (void)ProductionOrderKeys::signingKey(contract, "market", stranger); },
         "Wrong identity."},
        {"the identity is checked before the role",
         [&] { (void)ProductionOrderKeys::signingKey(contract, "mediator", buyer); }, "Wrong identity."},
        {"tweak for the role mediator", [&] { (void)ProductionOrderKeys::tweak(contract, "mediator"); },
         "Invalid order role."},
        {"tweak for a role in capitals", [&] { (void)ProductionOrderKeys::tweak(contract, "Buyer"); },
         "Invalid order role."},
        {"the role is checked before the contract is read",
         [&] { (void)ProductionOrderKeys::tweak(Json::object(), "mediator"); }, "Invalid order role."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(failureOf(c.operation), c.message);
    }
}

// A well-formed key whose x has no point on the curve and a missing key are different failures.
// The second step removes the same member that the first one spoiled, so no other fault remains.
TEST(OrderKeys, IdentityKeysThatAreNoPointsFailAsSuch) {
    Json contract = baseContract();
    setAt(contract, {"keys", "market"},
          Json::string("020000000000000000000000000000000000000000000000000000000000000005"));
    EXPECT_THROW((void)ProductionOrderKeys::derive(contract), vok::review::InvalidPointFailure);
    vok::test::eraseAt(contract, {"keys", "market"});
    EXPECT_THROW((void)ProductionOrderKeys::derive(contract), vok::core::TypeFailure);
}

}  // namespace
