// Order keys against the independent vectors (order_keys.json): tweaks, the
// order public keys, the escrow and payout scripts and the order private keys
// of each valid contract, and the refusals with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/production_order_keys.h"
#include "support/vectors.h"

using namespace vok;
using review::ProductionOrderKeys;

namespace {

// Follows one contract from the tweak inputs through tweaks and private keys to the public keys
// and scripts, so the first failing line points to the step that went wrong.
void checkValid(const core::Json& c) {
    const core::Json contract = core::parseJson(test::text16(c, "contract"));
    for (const core::JsonMember& m : c.at("tweakPreimage").asObject()) {
        // Member names are roles held as UTF-16; wrapping the name in a Json string gives access
        // to asUtf8 for the conversion.
        const std::string role = core::Json::string(m.name).asUtf8();
        EXPECT_EQ(core::canonicalText(ProductionOrderKeys::tweakInput(contract, role)), m.value.asUtf8()) << role;
    }
    for (std::string_view role : ProductionOrderKeys::ROLES) {
        SCOPED_TRACE(std::string(role));
        // The tweak needs just the contract and the role, while the signing key below also needs
        // that role's identity private key.
        EXPECT_EQ(core::hex(ProductionOrderKeys::tweak(contract, role)), c.at("tweaks").at(role).asUtf8());
        const core::PrivateKey identity = core::PrivateKey::fromHex(c.at("identityKeys").at(role).asUtf8());
        const core::PrivateKey orderKey = ProductionOrderKeys::signingKey(contract, role, identity);
        EXPECT_EQ(core::hex(orderKey.secretBytes()), c.at("signingKeys").at(role).asUtf8());
    }
    // Derives all the order public keys from the contract alone; no private key is involved.
    const core::Json orderKeys = ProductionOrderKeys::derive(contract);
    // Compared as text: the member order buyer, seller, market is part of the result.
    EXPECT_EQ(core::writeCompact(orderKeys), core::writeCompact(c.at("orderKeys")));
    // Built from the keys just derived, not from the vector's copy, so the script checks cover the
    // whole chain from the contract.
    const std::string witnessScript = review::escrowWitnessScript(orderKeys);
    EXPECT_EQ(witnessScript, test::text(c, "witnessScript"));
    EXPECT_EQ(review::escrowScriptPubKey(witnessScript), test::text(c, "scriptPubKey"));
    // Payout scripts come from the contract's own keys member, not from the derived order keys
    // used for the escrow.
    EXPECT_EQ(core::writeCompact(review::payoutScripts(contract.at("keys"))),
              core::writeCompact(c.at("payoutScripts")));
}

// The contract, operation, role and error are read outside the try block, so a broken vector
// raises an exception out of this function instead of passing as the expected refusal.
void checkRefused(const core::Json& c) {
    const core::Json contract = core::parseJson(test::text16(c, "contract"));
    const std::string operation = test::text(c, "operation");
    const std::string role = test::text(c, "role");
    const std::string error = test::text(c, "error");
    try {
        if (operation == "signingKey") {
            // A missing key is a mistake in the vector. ASSERT returns from this function, so the
            // "accepted" failure below isn't added on top.
            ASSERT_TRUE(c.find("identityKey") != nullptr);
            const core::PrivateKey identity = core::PrivateKey::fromHex(test::text(c, "identityKey"));
            (void)ProductionOrderKeys::signingKey(contract, role, identity);
        } else if (operation == "tweak") {
            // A tweak takes no private key, so a vector that supplies one is wrongly written.
            ASSERT_TRUE(c.find("identityKey") == nullptr);
            (void)ProductionOrderKeys::tweak(contract, role);
        } else {
            FAIL() << "unknown operation " << operation;
        }
        // Reached only when the operation returned without throwing.
        ADD_FAILURE() << "accepted";
    } catch (const core::Failure& failure) {
        // An error of "*" accepts any message, but the exception must still be a core::Failure;
        // other types aren't caught here.
        if (error != "*") {
            EXPECT_EQ(std::string(failure.what()), error);
        }
    }
}

}  // namespace

TEST(OrderKeyVectors, EveryCaseGivesItsKeysOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("order_keys.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        // The member set picks the check. Refused cases come in two shapes because signingKey
        // needs an identityKey and tweak must not have one.
        if (test::hasShape(c, {"name", "note", "contract", "tweakPreimage", "tweaks", "orderKeys", "witnessScript",
                               "scriptPubKey", "payoutScripts", "identityKeys", "signingKeys"})) {
            checkValid(c);
        } else if (test::hasShape(c, {"name", "operation", "contract", "role", "identityKey", "error"}) ||
                   test::hasShape(c, {"name", "operation", "contract", "role", "error"})) {
            checkRefused(c);
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    // The count includes each case that was dispatched to a check, whether or not its expectations
    // held.
    test::reportChecked(file.name, checked);
}
