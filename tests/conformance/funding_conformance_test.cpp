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

std::set<std::string> memberNames(const core::Json& object) {
    std::set<std::string> names;
    for (const core::JsonMember& m : object.asObject()) names.insert(core::Json::string(m.name).asUtf8());
    return names;
}

bool hasShape(const core::Json& c, std::initializer_list<const char*> extra) {
    std::set<std::string> names = {"name",      "request", "contractHash",    "fundingTermsHash",
                                   "marketKey", "nowMs",   "signerPublicKey", "role"};
    names.insert(extra.begin(), extra.end());
    return memberNames(c) == names;
}

// Expected texts are UTF-8 in the vector file; compared as the UTF-8 bytes the
// product writes.
std::string utf8Of(const core::Json& c, std::string_view member) {
    const std::optional<std::string> text = core::utf16ToUtf8(test::text16(c, member));
    if (!text) throw std::runtime_error("vector text holds an unpaired surrogate");
    return *text;
}

ProductionFundingReview parseCase(const core::Config& config, const core::Json& c) {
    return ProductionFundingReview::parse(
        config, test::text16(c, "request"), test::text16(c, "contractHash"), test::text16(c, "fundingTermsHash"),
        test::text(c, "marketKey"), c.at("nowMs").asInteger(), test::text(c, "signerPublicKey"), test::text(c, "role"));
}

void expectMessage(const core::Failure& failure, const std::string& error) {
    if (error != "*") {
        EXPECT_EQ(std::string(failure.what()), error);
    }
}

void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionFundingReview review = parseCase(config, c);
    EXPECT_EQ(review.reviewJson(), utf8Of(c, "reviewJson"));
    EXPECT_EQ(ProductionFundingReview::messageHash(review.challenge()), test::text(c, "messageHash"));
    EXPECT_EQ(review.signerPublicKey(), test::text(c, "signerPublicKey"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    const core::Json consent = review.sign(key, /*confirmed=*/true, c.at("signTimeMs").asInteger());
    EXPECT_EQ(core::writeCompact(consent), utf8Of(c, "consent"));
}

void checkRefusedParse(const core::Config& config, const core::Json& c) {
    try {
        (void)parseCase(config, c);
        ADD_FAILURE() << "accepted";
    } catch (const core::Failure& failure) {
        expectMessage(failure, test::text(c, "error"));
    }
}

void checkRefusedSigning(const core::Config& config, const core::Json& c) {
    // The request itself is valid at nowMs; only sign may refuse.
    const ProductionFundingReview review = parseCase(config, c);
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    try {
        (void)review.sign(key, c.at("confirmed").asBool(), c.at("signTimeMs").asInteger());
        ADD_FAILURE() << "signed";
    } catch (const core::Failure& failure) {
        expectMessage(failure, test::text(c, "error"));
    }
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
            checkRefusedParse(file.config, c);
        } else if (hasShape(c, {"signerKey", "confirmed", "signTimeMs", "error"})) {
            checkRefusedSigning(file.config, c);
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
