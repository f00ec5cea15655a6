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

std::set<std::string> memberNames(const core::Json& object) {
    std::set<std::string> names;
    for (const core::JsonMember& m : object.asObject()) names.insert(core::Json::string(m.name).asUtf8());
    return names;
}

bool hasShape(const core::Json& c, std::initializer_list<const char*> names) {
    return memberNames(c) == std::set<std::string>(names.begin(), names.end());
}

// Expected texts are UTF-8 in the vector file; compared as the UTF-8 bytes the
// product writes.
std::string utf8Of(const core::Json& c, std::string_view member) {
    const std::optional<std::string> text = core::utf16ToUtf8(test::text16(c, member));
    if (!text) throw std::runtime_error("vector text holds an unpaired surrogate");
    return *text;
}

ProductionContractReview parseCase(const core::Config& config, const core::Json& c) {
    return ProductionContractReview::parse(config, test::text16(c, "request"), test::text16(c, "contractHash"),
                                           test::text(c, "marketKey"), c.at("nowMs").asInteger(),
                                           test::text(c, "signerPublicKey"), test::text(c, "role"));
}

void expectMessage(const core::Failure& failure, const std::string& error) {
    if (error != "*") {
        EXPECT_EQ(std::string(failure.what()), error);
    }
}

void checkValid(const core::Config& config, const core::Json& c) {
    const ProductionContractReview review = parseCase(config, c);
    EXPECT_EQ(review.reviewJson(), utf8Of(c, "reviewJson"));
    EXPECT_EQ(review.messageHash(), test::text(c, "messageHash"));
    EXPECT_EQ(review.signerPublicKey(), test::text(c, "signerPublicKey"));
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    const core::Json proof = review.sign(key, /*confirmed=*/true, c.at("signTimeMs").asInteger());
    EXPECT_EQ(core::writeCompact(proof), utf8Of(c, "proof"));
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
    const ProductionContractReview review = parseCase(config, c);
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "signerKey"));
    try {
        (void)review.sign(key, c.at("confirmed").asBool(), c.at("signTimeMs").asInteger());
        ADD_FAILURE() << "signed";
    } catch (const core::Failure& failure) {
        expectMessage(failure, test::text(c, "error"));
    }
}

}  // namespace

TEST(ContractVectors, EveryCaseGivesItsReviewAndProofOrItsRefusal) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        if (hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey", "role",
                         "signerKey", "signTimeMs", "reviewJson", "messageHash", "proof"})) {
            checkValid(file.config, c);
        } else if (hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey", "role",
                                "error"})) {
            checkRefusedParse(file.config, c);
        } else if (hasShape(c, {"name", "request", "contractHash", "marketKey", "nowMs", "signerPublicKey", "role",
                                "signerKey", "confirmed", "signTimeMs", "error"})) {
            checkRefusedSigning(file.config, c);
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
