// The lines that tell the user when a contract or funding request stops
// being approvable: the expiry line of an open review (local time and the
// whole minutes left) and the line beside a review refused because the
// request's time had run out, saying what to do. Times are read by the caller
// from its clock and handed in, so every line can be tested at any moment.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "screens/clock.h"

namespace vok::screens {

// "This request expires at 14:32 local time (12 minutes left)." Whole minutes,
// rounded down, and "less than a minute" below one, so the line never
// promises more time than there is; once the moment has passed, "This request
// expired at 14:32 local time."
[[nodiscard]] QString expiryLine(std::int64_t expiresAtMs, std::int64_t nowMs,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

// The second line of a review refused because its request's time ran out:
// when it expired, and to ask the website for a fresh request.
[[nodiscard]] QString expiredRefusalLine(std::int64_t expiresAtMs, std::int64_t nowMs,
                                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// The moment a contract or funding request's own challenge expires: its
// "challenge"."expiresAt" when that is an integer. Read without any check of
// the rest, so it answers for a request that failed its review too.
[[nodiscard]] std::optional<std::int64_t> challengeExpiresAt(const core::Json& request);
// The same for a request text: a bare request, or an envelope of the guided
// transfer whose "request" it reads. None for text that is not JSON.
[[nodiscard]] std::optional<std::int64_t> challengeExpiresAt(std::u16string_view text, bool envelope);

// Whether a review or an approval failed because the request's time had run
// out: the contract or funding review refused a challenge window that had
// passed, and the request's own challenge (expiresAt) had expired by nowMs.
// A funding or payout request also carries the parties' earlier challenges,
// whose own lateness is not the request's.
[[nodiscard]] bool refusedForLateness(const std::exception_ptr& failure, std::optional<std::int64_t> expiresAtMs,
                                      std::int64_t nowMs);

// The expiry line of an open review: shown with expiryLine while expiresAt
// answers a moment, hidden otherwise, and counted on every second while
// shown.
class ExpiryLine final : public QLabel {
public:
    ExpiryLine(const QString& identifier, std::function<std::optional<std::int64_t>()> expiresAt, Clock clock,
               QWidget* parent);
    // Shows or hides the line for the review now open.
    void refreshLine();

private:
    std::function<std::optional<std::int64_t>()> m_expiresAt;
    Clock m_clock;
    QTimer m_ticker;
};

}  // namespace vok::screens
