// The funding review against the independent vectors (funding.json): every
// valid request gives its review text, message hash and funding consent byte
// for byte; every refused request or signing fails with its message.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/production_funding.h"
#include "support/vectors.h"

using namespace vok;
using review::ProductionFundingReview;

namespace {

// Adds the given names to the eight that every funding case shares and demands exactly that set.
// One missing or one surplus member makes it false, so a misspelt or new member in the vectors
// surfaces as an unknown shape instead of going unchecked.
bool hasShape(const core::Json& c, std::initializer_list<const char*> extra) {
    std::set<std::string> names = {"name",      "request", "contractHash",    "fundingTermsHash",
                                   "marketKey", "nowMs",   "signerPublicKey", "role"};
    names.insert(extra.begin(), extra.end());
    return test::memberNames(c) == names;
}

// Parses under r.config, which requestCase returns for this case, not under the file's config
// directly. Exceptions are left to propagate, because the refusal checks below run this same
// function and need them.
ProductionFundingReview parseCase(const core::Config& config, const core::Json& c) {
    const test::RequestCase r = test::requestCase(config, c);
    return ProductionFundingReview::parse(r.config, test::text16(c, "request"),
                                          review::HashText(test::text16(c, "contractHash")),
                                          review::HashText(test::text16(c, "fundingTermsHash")), r.signer());
}

// Takes one request through parse, review text, message hash and consent, comparing at each stage
// so that a mismatch shows which one differs.
void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionFundingReview review = parseCase(config, c);
    EXPECT_EQ(review.reviewJson(), test::utf8Text(c, "reviewJson"));
    EXPECT_EQ(core::hex(ProductionFundingReview::messageHash(review.challenge())), test::text(c, "messageHash"));
    EXPECT_EQ(review.signerPublicKey(), test::text(c, "signerPublicKey"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    // The signing time is a member of its own, apart from nowMs, so a vector can sign at another
    // moment than the one it was parsed for.
    const core::Json consent = review.sign(key, /*confirmed=*/true, c.at("signTimeMs").asInteger());
    EXPECT_EQ(core::writeCompact(consent), test::utf8Text(c, "consent"));
}

}  // namespace

TEST(FundingVectors, EveryCaseGivesItsReviewAndConsentOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("funding.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        if (hasShape(c, {"signerKey", "signTimeMs", "reviewJson", "messageHash", "consent"})) {
            checkValid(file.config, c);
        } else if (hasShape(c, {"error"})) {
            // A case with an error but no signerKey must already be refused by parsing.
            test::expectRefusedParse(c, [&] { return parseCase(file.config, c); });
        } else if (hasShape(c, {"signerKey", "confirmed", "signTimeMs", "error"})) {
            // Parsing and signing are handed over as two separate steps, since this error belongs
            // to signing a review that has been parsed.
            test::expectRefusedSigning(
                c, [&] { return parseCase(file.config, c); },
                [&](const ProductionFundingReview& review) {
                    return review.sign(core::PrivateKey::fromHex(test::text(c, "signerKey")),
                                       c.at("confirmed").asBool(), c.at("signTimeMs").asInteger());
                });
        } else {
            // ADD_FAILURE doesn't end the test: the loop goes on to the next case, and this one
            // stays out of the count.
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
