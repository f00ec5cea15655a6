// The expiry line and the expired-refusal line at chosen moments and in
// chosen time zones: the local time of the expiry, the whole minutes left
// (never rounded up), and the moment of expiry itself; where the expiry is
// read from, and which refusals are the request's own lateness.
#include "screens/challenge_expiry.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "screens/screen_rig.h"

using namespace vok;

namespace {

// 2027-01-03 14:32:00 UTC.
constexpr std::int64_t EXPIRES_AT = 1'798'986'720'000;
// In milliseconds, like EXPIRES_AT, so a row can step across a minute boundary by adding or
// subtracting 1.
constexpr std::int64_t MINUTE = 60'000;
// A fixed offset of zero seconds. The row tables below hold references to this zone and to INDIA,
// not copies, so both have to outlive the tables; namespace scope sees to that.
const QTimeZone UTC(0);
// UTC+05:30: a local time that is not the UTC one, half hours included.
const QTimeZone INDIA(5 * 3600 + 1800);

}  // namespace

// The clock and the zone are both passed in, so neither the machine's time nor its own zone can
// change the result. The wording turns to the past tense as soon as now equals the expiry, not one
// millisecond later.
TEST(ChallengeExpiry, TheLineGivesTheLocalTimeAndTheWholeMinutesLeft) {
    struct Row {
        const char* name;
        std::int64_t now;
        const QTimeZone& zone;
        const char* line;
    };
    // The count is the remaining milliseconds divided by 60,000 with the rest dropped: 15 * 60,000
    // - 1 = 899,999 gives 14. Where that gives 0 but time remains, the line says "less than a
    // minute" instead of a zero. In INDIA, 14:32 plus 5:30 reads 20:02, while the minutes left do
    // not depend on the zone.
    const std::vector<Row> rows = {
        {"just issued", EXPIRES_AT - 15 * MINUTE, UTC, "This request expires at 14:32 local time (15 minutes left)."},
        {"one millisecond less is 14 minutes, not 15", EXPIRES_AT - 15 * MINUTE + 1, UTC,
         "This request expires at 14:32 local time (14 minutes left)."},
        {"in local time", EXPIRES_AT - 12 * MINUTE, INDIA,
         "This request expires at 20:02 local time (12 minutes left)."},
        {"one minute", EXPIRES_AT - MINUTE, UTC, "This request expires at 14:32 local time (1 minute left)."},
        {"under a minute", EXPIRES_AT - MINUTE + 1, UTC,
         "This request expires at 14:32 local time (less than a minute left)."},
        {"the last millisecond", EXPIRES_AT - 1, UTC,
         "This request expires at 14:32 local time (less than a minute left)."},
        {"at the moment of expiry", EXPIRES_AT, UTC, "This request expired at 14:32 local time."},
        {"after it", EXPIRES_AT + 5 * MINUTE, INDIA, "This request expired at 20:02 local time."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(screens::expiryLine(EXPIRES_AT, row.now, row.zone), QString::fromUtf8(row.line));
    }
}

TEST(ChallengeExpiry, TheRefusalLineSaysWhenItExpiredAndToAskForAFreshRequest) {
    // The same in every row, however long ago the expiry was. Each row's first part ends with the
    // space that joins it to this sentence.
    const QString advice = QStringLiteral(
        "Ask the website for a fresh request: download the current desktop signer request from your order page again "
        "and open it here.");
    struct Row {
        const char* name;
        std::int64_t now;
        const QTimeZone& zone;
        const char* first;
    };
    // The time since the expiry is rounded down as well: 3 * 60,000 + 59,999 = 239,999
    // milliseconds is still 3 minutes ago. Exactly 60,000 is the first value that reads as 1
    // minute, in the singular.
    const std::vector<Row> rows = {
        {"at the moment of expiry", EXPIRES_AT, UTC,
         "This request expired at 14:32 local time, less than a minute ago. "},
        {"minutes later, in local time", EXPIRES_AT + 3 * MINUTE + 59'999, INDIA,
         "This request expired at 20:02 local time, 3 minutes ago. "},
        {"one minute later", EXPIRES_AT + MINUTE, UTC, "This request expired at 14:32 local time, 1 minute ago. "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(screens::expiredRefusalLine(EXPIRES_AT, row.now, row.zone), QString::fromUtf8(row.first) + advice);
    }
}

TEST(ChallengeExpiry, TheExpiryIsReadFromTheRequestsOwnChallengeOnly) {
    struct Row {
        const char* name;
        const char16_t* text;
        // Where the challenge is looked for: under "request" when true, at the top level when
        // false.
        bool envelope;
        std::optional<std::int64_t> expiresAt;
    };
    // The flag is followed strictly: a top-level challenge is not a fallback when an envelope was
    // announced. A missing, mistyped or unparsable value gives nullopt instead of an exception.
    // The number must also be written as an integer, so 900001.0 is refused although it equals
    // 900001.
    const std::vector<Row> rows = {
        {"an envelope", u"{\"request\":{\"challenge\":{\"issuedAt\":1,\"expiresAt\":900001}}}", true, 900001},
        {"a bare request", u"{\"schema\":\"x\",\"challenge\":{\"expiresAt\":900001}}", false, 900001},
        {"a bare request read as an envelope", u"{\"challenge\":{\"expiresAt\":900001}}", true, std::nullopt},
        {"not an integer", u"{\"challenge\":{\"expiresAt\":900001.0}}", false, std::nullopt},
        {"a text", u"{\"challenge\":{\"expiresAt\":\"900001\"}}", false, std::nullopt},
        {"no challenge: a payout's proofs hold theirs deeper",
         u"{\"proofs\":{\"buyer\":{\"challenge\":{\"expiresAt\":900001}}}}", false, std::nullopt},
        {"not JSON", u"{\"challenge\":", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(screens::challengeExpiresAt(row.text, row.envelope), row.expiresAt);
    }
}

// Lateness takes three things together: a failure whose reason is an expired or missed window, an
// expiry known for the request itself, and a clock at or past that expiry. Each false row breaks
// one of them.
TEST(ChallengeExpiry, OnlyARefusedWindowOfTheRequestsOwnExpiredChallengeIsLateness) {
    using review::ContractReviewFailure;
    using review::ContractReviewReason;
    using review::FundingReviewFailure;
    using review::FundingReviewReason;
    struct Row {
        const char* name;
        std::exception_ptr failure;
        std::optional<std::int64_t> expiresAt;
        std::int64_t now;
        bool late;
    };
    // The row at EXPIRES_AT - 1 carries the same WindowExpired reason as the first one; only the
    // clock differs, which shows that the reason alone does not decide. The last row has the right
    // reason but no expiry to compare with, so it is not lateness either.
    const std::vector<Row> rows = {
        {"a contract past its window",
         std::make_exception_ptr(ContractReviewFailure(ContractReviewReason::WindowExpired)), EXPIRES_AT, EXPIRES_AT,
         true},
        {"a funding request past its window",
         std::make_exception_ptr(FundingReviewFailure(FundingReviewReason::WindowExpired)), EXPIRES_AT,
         EXPIRES_AT + MINUTE, true},
        {"signed too late", std::make_exception_ptr(ContractReviewFailure(ContractReviewReason::SigningOutsideWindow)),
         EXPIRES_AT, EXPIRES_AT, true},
        {"a party's older challenge, the request's own still open",
         std::make_exception_ptr(ContractReviewFailure(ContractReviewReason::WindowExpired)), EXPIRES_AT,
         EXPIRES_AT - 1, false},
        {"a challenge not yet valid",
         std::make_exception_ptr(ContractReviewFailure(ContractReviewReason::WindowNotYetValid)), EXPIRES_AT,
         EXPIRES_AT, false},
        {"another refusal", std::make_exception_ptr(core::StateFailure("Recovery required")), EXPIRES_AT, EXPIRES_AT,
         false},
        {"no challenge of its own", std::make_exception_ptr(FundingReviewFailure(FundingReviewReason::WindowExpired)),
         std::nullopt, EXPIRES_AT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(screens::refusedForLateness(row.failure, row.expiresAt, row.now), row.late);
    }
}
