// The withdrawal review against the independent vectors (withdrawal.json):
// every valid request gives its review text, the unified digest of the
// withdrawal and the signed withdrawal byte for byte; every refused request
// or signing fails with its message.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/production_withdrawal.h"
#include "support/spend_vectors.h"
#include "support/vectors.h"

using namespace vok;
using review::ProductionWithdrawalReview;

namespace {

void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionWithdrawalReview review = test::parseWithdrawalCase(config, c);
    EXPECT_EQ(review.reviewJson(), test::utf8Text(c, "reviewJson"));
    EXPECT_EQ(core::hex(review.digest()), test::text(c, "digest"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    const core::Json signedWithdrawal = review.sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
    EXPECT_EQ(core::writeCompact(signedWithdrawal), test::utf8Text(c, "signed"));
}

}  // namespace

TEST(WithdrawalVectors, EveryCaseGivesItsReviewAndSignedWithdrawalOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("withdrawal.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        if (test::isValidWithdrawalCase(c)) {
            checkValid(file.config, c);
        } else if (test::isRefusedWithdrawalCase(c)) {
            test::expectRefusedParse(c, [&] { return test::parseWithdrawalCase(file.config, c); });
        } else if (test::isRefusedWithdrawalSigning(c)) {
            test::expectRefusedSigning(
                c, [&] { return test::parseWithdrawalCase(file.config, c); },
                [&](const ProductionWithdrawalReview& review) {
                    return review.sign(core::PrivateKey::fromHex(test::text(c, "signerKey")), true, true);
                });
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
