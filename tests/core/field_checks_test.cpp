// The shared field checks: amounts, hash form, member sets, the origin
// self-test, key and order id forms and the challenge window.
#include "core/field_checks.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/errors.h"

using namespace vok::core;

namespace {

// Each check is driven with values next to its limits, mostly from tables whose row label is
// printed on a failure. The checks answer in different ways, which callers must keep apart: an
// empty optional for amounts, a bool for hashes, member sets and origins, and an enum naming the
// reason for keys, order ids and windows. Only the member check and the throwing origin check are
// expected to raise exceptions here.
Json text(const char* s) {
    return Json::string(s);
}

}  // namespace

TEST(Sats, AcceptsOnlyCanonicalDecimalStringsUpToTheCap) {
    // The cap has sixteen digits, so a length test alone is not enough: sixteen nines has the same
    // length and is still too large. The JSON number 1 is refused although its value is in range,
    // because amounts must be strings.
    const struct {
        const char* fault;
        Json value;
        bool accepted;
        std::uint64_t amount;
    } cases[] = {
        {"zero", text("0"), true, 0},
        {"the cap", text("2100000000000000"), true, MAX_SATS},
        {"the cap plus one", text("2100000000000001"), false, 0},
        {"sixteen nines", text("9999999999999999"), false, 0},
        {"seventeen digits", text("10000000000000000"), false, 0},
        {"double zero", text("00"), false, 0},
        {"leading zero", text("01"), false, 0},
        {"minus sign", text("-1"), false, 0},
        {"plus sign", text("+1"), false, 0},
        {"fraction", text("1.0"), false, 0},
        {"leading blank", text(" 1"), false, 0},
        {"empty", text(""), false, 0},
        {"JSON number", Json::integer(1), false, 0},
        {"fullwidth digit", Json::string(u"\uff11"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::optional<std::uint64_t> amount = satsValue(c.value);
        if (c.accepted) {
            // An accepted zero is an optional holding 0, not an empty one. The ASSERT also keeps
            // the next line from reading an empty optional.
            ASSERT_TRUE(amount.has_value());
            EXPECT_EQ(*amount, c.amount);
        } else {
            EXPECT_FALSE(amount.has_value());
        }
    }
}

TEST(HashForm, OnlySixtyFourLowercaseHex) {
    const std::string good(64, 'a');
    EXPECT_TRUE(isHashForm(Json::string(good)));
    EXPECT_FALSE(isHashForm(Json::string(std::string(64, 'A'))));
    EXPECT_FALSE(isHashForm(Json::string(std::string(63, 'a'))));
    EXPECT_FALSE(isHashForm(Json::string(std::string(65, 'a'))));
    EXPECT_FALSE(isHashForm(Json::string(std::string(63, 'a') + "g")));
    // Values that are not strings are answered with false and not with an exception, so a caller
    // may pass a member of any type.
    EXPECT_FALSE(isHashForm(Json::integer(1)));
    EXPECT_FALSE(isHashForm(Json()));
    EXPECT_FALSE(isHashForm(Json::object()));
}

TEST(ExactMembers, DemandsTheExactMemberSetInAnyOrder) {
    const Json object = Json::object({{"b", Json()}, {"a", Json()}});
    EXPECT_TRUE(hasExactMembers(object, {"a", "b"}));
    EXPECT_TRUE(hasExactMembers(Json::object(), {}));
    EXPECT_FALSE(hasExactMembers(object, {"a"}));
    EXPECT_FALSE(hasExactMembers(object, {"a", "b", "c"}));
    // The count matches here and only a name differs, so comparing sizes would not be enough.
    EXPECT_FALSE(hasExactMembers(object, {"a", "c"}));
    // A value that is not an object throws, even with an empty member list, where an empty array
    // might otherwise seem to match.
    EXPECT_THROW((void)hasExactMembers(Json::array(), {}), TypeFailure);
}

TEST(Origin, SelfTestPassesOnlyAnExactHttpsOrigin) {
    // The origin must already be in its normal form, because nothing is normalised: uppercase
    // letters, a trailing slash, a percent escape and the default port 443 are all refused, while
    // the non-default port 8443 passes.
    const struct {
        const char* origin;
        bool valid;
    } cases[] = {
        {"https://vokmarket.example", true},
        {"https://vokmarket.example:8443", true},
        {"https://127.0.0.1", true},
        {"https://vokmarket.example/", false},
        {"https://vokmarket.example/market", false},
        {"https://vokmarket.example?x=1", false},
        {"https://vokmarket.example#top", false},
        {"https://user@vokmarket.example", false},
        {"https://user:pw@vokmarket.example", false},
        {"http://vokmarket.example", false},
        {"HTTPS://vokmarket.example", false},
        {"https://VokMarket.example", false},
        {"https://vokmarket.example:443", false},
        {"https://vokmarket.example:0443", false},
        {"https://vokmarket.example:", false},
        {"https://vokmarket.example:99999", false},
        {"https://vok%6Darket.example", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(isValidOrigin(c.origin), c.valid);
        // A fresh configuration for each row leaves the origin as the only thing that changes, so
        // the throwing check must agree with the bool one on every row.
        Config config = Config::fromBuild();
        config.origin = c.origin;
        if (c.valid) {
            EXPECT_NO_THROW(checkOrigin(config));
        } else {
            EXPECT_THROW(checkOrigin(config), FormatFailure);
        }
    }
}

TEST(KeyForm, NeedsThePatternAndAPointOnTheCurve) {
    // This is the compressed generator point of secp256k1: a two-digit prefix and 64 digits of x,
    // 66 characters in all. The bad keys below are mostly made from it by a single change.
    const std::string generator = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    EXPECT_EQ(checkKeyForm(Json::string(generator)), KeyFormCheck::Pass);
    EXPECT_EQ(checkKeyForm(Json::integer(2)), KeyFormCheck::NotText);
    // The length stays 66, so it is the prefix 04 alone that breaks the pattern.
    EXPECT_EQ(checkKeyForm(Json::string("04" + generator.substr(2))), KeyFormCheck::Pattern);
    EXPECT_EQ(checkKeyForm(Json::string(generator.substr(0, 65))), KeyFormCheck::Pattern);
    std::string upper = generator;
    // One uppercase digit is enough to fail, and the answer is Pattern, so the form is judged
    // before the question of the curve.
    upper[10] = 'E';
    EXPECT_EQ(checkKeyForm(Json::string(upper)), KeyFormCheck::Pattern);
    // x = 5 has no point on secp256k1; x = p is not below the field prime.
    EXPECT_EQ(checkKeyForm(Json::string("02" + std::string(63, '0') + "5")), KeyFormCheck::NotOnCurve);
    // The digits after 02 are the field prime itself. The pattern accepts them, and the refusal
    // has to come from the curve check.
    EXPECT_EQ(checkKeyForm(Json::string("02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f")),
              KeyFormCheck::NotOnCurve);
}

TEST(OrderId, EightFourFourFourTwelveLowercaseHex) {
    EXPECT_EQ(checkOrderId(text("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d")), OrderIdCheck::Pass);
    EXPECT_EQ(checkOrderId(text("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D")), OrderIdCheck::Pattern);
    // Only the first hyphen is missing here, and the next two rows have eleven and thirteen digits
    // in the last group, so neither hyphens nor group lengths are flexible.
    EXPECT_EQ(checkOrderId(text("0a1b2c3d4e5f-6a7b-8c9d-0e1f2a3b4c5d")), OrderIdCheck::Pattern);
    EXPECT_EQ(checkOrderId(text("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5")), OrderIdCheck::Pattern);
    EXPECT_EQ(checkOrderId(text("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d0")), OrderIdCheck::Pattern);
    EXPECT_EQ(checkOrderId(Json::integer(1)), OrderIdCheck::NotText);
}

TEST(Window, FifteenMinutesFromIssuedAtInclusiveToExpiresAtExclusive) {
    const std::int64_t issued = 1'700'000'000'000;
    // Fifteen minutes are 900,000 ms, so this window ends at 1,700,000,900,000. The last instant
    // that passes is 1,700,000,899,999.
    const std::int64_t expires = issued + CHALLENGE_WINDOW_MS;
    // The rows for a negative issuedAt and a late expiry keep the right length and put now inside
    // the window, so only the limit under test can refuse them. With the extreme issuedAt,
    // expiresAt minus issuedAt does not fit in 64 bits and would wrap to 1, so the length must be
    // judged without that overflow. The float row holds a whole number and is still refused,
    // because the JSON type counts and not the value.
    const struct {
        const char* fault;
        Json issuedAt;
        Json expiresAt;
        std::int64_t now;
        WindowCheck expected;
    } cases[] = {
        {"now at issuedAt", Json::integer(issued), Json::integer(expires), issued, WindowCheck::Pass},
        {"last millisecond", Json::integer(issued), Json::integer(expires), expires - 1, WindowCheck::Pass},
        {"now at expiresAt", Json::integer(issued), Json::integer(expires), expires, WindowCheck::Expired},
        {"before issuedAt", Json::integer(issued), Json::integer(expires), issued - 1, WindowCheck::NotYetValid},
        {"one millisecond longer", Json::integer(issued), Json::integer(expires + 1), issued, WindowCheck::WrongLength},
        {"one millisecond shorter", Json::integer(issued), Json::integer(expires - 1), issued,
         WindowCheck::WrongLength},
        {"issuedAt written as float", Json::floating(double(issued)), Json::integer(expires), issued,
         WindowCheck::NotIntegers},
        {"expiresAt as text", Json::integer(issued), Json::string("1"), issued, WindowCheck::NotIntegers},
        {"negative issuedAt", Json::integer(-1), Json::integer(CHALLENGE_WINDOW_MS - 1), 0,
         WindowCheck::IssuedNegative},
        {"epoch zero", Json::integer(0), Json::integer(CHALLENGE_WINDOW_MS), 0, WindowCheck::Pass},
        {"latest expiry", Json::integer(MAX_EXPIRES_AT_MS - CHALLENGE_WINDOW_MS), Json::integer(MAX_EXPIRES_AT_MS),
         MAX_EXPIRES_AT_MS - 1, WindowCheck::Pass},
        {"expiry past 2^53", Json::integer(MAX_EXPIRES_AT_MS + 1 - CHALLENGE_WINDOW_MS),
         Json::integer(MAX_EXPIRES_AT_MS + 1), MAX_EXPIRES_AT_MS, WindowCheck::ExpiresTooLate},
        {"extreme issuedAt", Json::integer(INT64_MAX), Json::integer(INT64_MIN), 0, WindowCheck::WrongLength},
        {"extreme expiresAt", Json::integer(0), Json::integer(INT64_MIN), INT64_MIN, WindowCheck::WrongLength},
        {"extreme now", Json::integer(issued), Json::integer(expires), INT64_MAX, WindowCheck::Expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A row can break several rules, and the expected value then fixes which is reported: with
        // the extreme expiresAt, now also lies before issuedAt, yet the answer is WrongLength.
        EXPECT_EQ(checkWindow(c.issuedAt, c.expiresAt, c.now), c.expected);
    }
}
