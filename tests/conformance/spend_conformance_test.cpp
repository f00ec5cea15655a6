// The spend review against the independent vectors (spend.json): every valid
// payout request gives its review text, the unified digest of its escrow
// input and the signed payout byte for byte; every refused request fails with
// its message.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/production_spend.h"
#include "support/spend_vectors.h"
#include "support/vectors.h"

using namespace vok;
using review::ProductionSpendReview;

namespace {

void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionSpendReview review = test::parseSpendCase(config, c);
    EXPECT_EQ(review.reviewJson(), test::utf8Text(c, "reviewJson"));
    EXPECT_EQ(review.signerRole(), test::text(c, "role"));
    EXPECT_EQ(review.signerPublicKey(), test::text(c, "signerPublicKey"));
    EXPECT_EQ(core::hex(test::spendEscrowDigest(review)), test::text(c, "escrowDigest"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    const core::Json signedPayout = review.sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
    EXPECT_EQ(core::writeCompact(signedPayout), test::utf8Text(c, "signed"));
}

}  // namespace

TEST(SpendVectors, EveryCaseGivesItsReviewAndSignedPayoutOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("spend.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        if (test::isValidSpendCase(c)) {
            checkValid(file.config, c);
        } else if (test::isRefusedSpendCase(c)) {
            test::expectRefusedParse(c, [&] { return test::parseSpendCase(file.config, c); });
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
