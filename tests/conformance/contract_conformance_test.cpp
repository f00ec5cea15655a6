// The contract review against the independent vectors (contract.json): every
// valid request gives its review text, message hash and proof byte for byte;
// every refused request or signing fails with its message.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "support/vectors.h"

using namespace vok;
using review::ProductionContractReview;

namespace {

// Uses the configuration that requestCase returns, not the one passed in, so what a case sets for
// itself takes effect. Valid and refused cases share this path and so parse the same way.
ProductionContractReview parseCase(const core::Config& config, const core::Json& c) {
    const test::RequestCase r = test::requestCase(config, c);
    return ProductionContractReview::parse(r.config, test::text16(c, "request"),
                                           review::HashText(test::text16(c, "contractHash")), r.signer());
}

void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionContractReview review = parseCase(config, c);
    EXPECT_EQ(review.reviewJson(), test::utf8Text(c, "reviewJson"));
    EXPECT_EQ(core::hex(review.messageHash()), test::text(c, "messageHash"));
    EXPECT_EQ(review.signerPublicKey(), test::text(c, "signerPublicKey"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    // The signing time comes from the vector instead of a clock. Without that the proof could not
    // be compared byte for byte.
    const core::Json proof = review.sign(key, /*confirmed=*/true, c.at("signTimeMs").asInteger());
    // Compared as written text, so the order of the members counts as well as their values.
    EXPECT_EQ(core::writeCompact(proof), test::utf8Text(c, "proof"));
}

}  // namespace

TEST(ContractVectors, EveryCaseGivesItsReviewAndProofOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        // The set of members decides what a case is tested for; there is no "kind" member to read.
        // A misspelt or extra member should end in the unknown-shape branch, not in a weaker
        // check.
        if (test::hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey", "role",
                               "signerKey", "signTimeMs", "reviewJson", "messageHash", "proof"})) {
            checkValid(file.config, c);
        } else if (test::hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey",
                                      "role", "error"})) {
            // The members of this shape all occur in the refused-signing shape too, so the two
            // branches can be told apart only if hasShape compares the complete set of names.
            test::expectRefusedParse(c, [&] { return parseCase(file.config, c); });
        } else if (test::hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey",
                                      "role", "signerKey", "confirmed", "signTimeMs", "error"})) {
            // Parsing and signing are passed as separate steps, because here the request itself is
            // good and the refusal has to come from sign().
            test::expectRefusedSigning(
                c, [&] { return parseCase(file.config, c); },
                [&](const ProductionContractReview& review) {
                    // Key, confirmation and time are all read from the case, since each can be the
                    // cause of the refusal. A valid case has no "confirmed" member and passes
                    // true.
                    return review.sign(core::PrivateKey::fromHex(test::text(c, "signerKey")),
                                       c.at("confirmed").asBool(), c.at("signTimeMs").asInteger());
                });
        } else {
            ADD_FAILURE() << "case of unknown shape";
            // Leaves the case out of the count, so the report does not claim it was checked.
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
