// The review scaffold: each review's reason list gives every reason a name of
// its own and the message its refusal carries; the shared document helpers
// are safe on documents that have not been checked yet.
#include "review/review_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "review/production_contract.h"
#include "review/production_funding.h"

namespace {

using vok::core::Json;
using namespace vok::review;

// Holds the review reason lists and the shared document checks to their contract: which name,
// message and exception type each refusal shows to its caller. The template below walks one
// ReasonList and is run once for each of the two reason enums; the later tests call the helpers
// with small hand-built Json values. Refusals that carry a reason are caught by their concrete
// failure type, so that the reason itself can be compared and not just the fact that something was
// thrown. The tests share no state and can run in any order.
template <typename Reason>
void expectDistinctNames() {
    // The set compares characters, not addresses, so two entries with the same text collide even
    // when they are separate literals.
    std::set<std::string_view> names;
    for (const ReasonEntry& entry : ReasonList<Reason>::entries) {
        EXPECT_FALSE(entry.name.empty());
        EXPECT_TRUE(names.insert(entry.name).second) << "name given twice: " << entry.name;
    }
    // With values counted from zero, the number of entries is the first value past the list; the
    // lookup must answer it with the fallback text and not read beyond the entries.
    EXPECT_EQ(reasonName(static_cast<Reason>(ReasonList<Reason>::entries.size())), "unknown reason");
}

TEST(ReasonLists, EveryReasonHasANameOfItsOwn) {
    expectDistinctNames<ContractReviewReason>();
    expectDistinctNames<FundingReviewReason>();
    // Distinct names alone would still pass if two names were swapped, so a few pairs are pinned
    // to their exact text.
    EXPECT_EQ(reasonName(ContractReviewReason::RequestTooLong), "request too long");
    EXPECT_EQ(reasonName(ContractReviewReason::WindowExpired), "window expired");
    EXPECT_EQ(reasonName(FundingReviewReason::ChallengePredatesApproval), "challenge predates an approval");
    EXPECT_EQ(reasonName(FundingReviewReason::SignatureDoesNotVerify), "signature does not verify");
}

TEST(ReasonLists, EachFailureCarriesTheMessageItsListGives) {
    // The message is held as a std::string because what() points into a temporary exception that
    // is gone before the loop runs. The expected text depends on the reason, not just on the
    // failure type: a FundingReviewFailure carries FUNDING_MISMATCH for its schema and window
    // reasons but CONTRACT_MISMATCH for its member sets.
    const struct {
        const char* what;
        std::string message;
        const char* expected;
    } cases[] = {
        {"contract request too long", ContractReviewFailure(ContractReviewReason::RequestTooLong).what(),
         vok::core::CONTRACT_MISMATCH},
        {"contract signing", ContractReviewFailure(ContractReviewReason::SignatureDoesNotVerify).what(),
         vok::core::CONTRACT_MISMATCH},
        {"funding request schema", FundingReviewFailure(FundingReviewReason::RequestSchema).what(), FUNDING_MISMATCH},
        {"funding window", FundingReviewFailure(FundingReviewReason::WindowLength).what(), FUNDING_MISMATCH},
        {"funding member set", FundingReviewFailure(FundingReviewReason::BundleMembers).what(),
         vok::core::CONTRACT_MISMATCH},
        {"funding approval member set", FundingReviewFailure(FundingReviewReason::ApprovalMembers).what(),
         vok::core::CONTRACT_MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.message, c.expected);
    }
}

TEST(ReasonLists, WindowChecksMapToTheReviewsOwnWindowReasons) {
    // The template argument picks the enum, so one shared window result becomes a reason of
    // whichever review asked for it.
    EXPECT_EQ(checks::windowReason<ContractReviewReason>(vok::core::WindowCheck::WrongLength),
              ContractReviewReason::WindowLength);
    EXPECT_EQ(checks::windowReason<FundingReviewReason>(vok::core::WindowCheck::Expired),
              FundingReviewReason::WindowExpired);
}

TEST(ReviewChecks, AMissingMemberReadsAsNullAndFailsEveryCheck) {
    const Json object = Json::object({{"schema", Json::string("x")}});
    EXPECT_TRUE(checks::member(object, "schema").isString());
    EXPECT_TRUE(checks::member(object, "absent").isNull());
    EXPECT_FALSE(vok::core::isText(checks::member(object, "absent"), ""));
    // Absence is tolerated by member, which gives null, but not by objectMember, which needs an
    // object there. A container that is not an object is refused even by member, with a
    // TypeFailure.
    EXPECT_THROW((void)checks::objectMember(object, "absent"), ObjectRequiredFailure);
    EXPECT_THROW((void)checks::member(Json::array(), "schema"), vok::core::TypeFailure);

    // takeMember works on a mutable object, so it gets a copy. The absent name goes first to show
    // that a failed take leaves the other member in place.
    Json owned = object;
    EXPECT_TRUE(checks::takeMember(owned, "absent").isNull());
    EXPECT_TRUE(vok::core::isText(checks::takeMember(owned, "schema"), "x"));
}

TEST(ReviewChecks, SharedRefusalsCarryTheCallersReason) {
    try {
        // Member "a" is present with a null value, so the refusal can only come from the missing
        // "b".
        checks::requireMembers(Json::object({{"a", Json()}}), {"a", "b"}, FundingReviewReason::ProofsMembers);
        ADD_FAILURE() << "accepted";
    } catch (const FundingReviewFailure& failure) {
        EXPECT_EQ(failure.reason(), FundingReviewReason::ProofsMembers);
    }
    try {
        (void)checks::requireSats(Json::string("01"), ContractReviewReason::TotalDepositSats);
        ADD_FAILURE() << "accepted";
    } catch (const ContractReviewFailure& failure) {
        EXPECT_EQ(failure.reason(), ContractReviewReason::TotalDepositSats);
    }
    EXPECT_EQ(checks::requireSats(Json::string("546"), ContractReviewReason::SellerPriceSats), 546U);
}

TEST(ContractStaticChecks, KeepTheirThrowingForms) {
    // The limit is inclusive: 21 million coins of 100,000,000 sats make 2,100,000,000,000,000,
    // which passes, and one more is refused.
    EXPECT_EQ(ProductionContractReview::sats(Json::string("2100000000000000")), vok::core::MAX_SATS);
    try {
        (void)ProductionContractReview::sats(Json::string("2100000000000001"));
        ADD_FAILURE() << "accepted";
    } catch (const vok::core::FormatFailure& failure) {
        EXPECT_STREQ(failure.what(), vok::core::CONTRACT_MISMATCH);
    }
    const Json object = Json::object({{"a", Json()}});
    EXPECT_NO_THROW(ProductionContractReview::exact(object, {"a"}));
    EXPECT_THROW(ProductionContractReview::exact(object, {"a", "b"}), vok::core::FormatFailure);
    // A wrong container is a TypeFailure and not a FormatFailure, even when no members are asked
    // for.
    EXPECT_THROW(ProductionContractReview::exact(Json::array(), {}), vok::core::TypeFailure);
}

}  // namespace
