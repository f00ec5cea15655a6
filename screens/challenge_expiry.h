// The lines that tell the user when a contract or funding request stops
// being approvable: the expiry line of an open review (local time and the
// whole minutes left) and the line beside a review refused because the
// request's time had run out, saying what to do. Times are read by the caller
// from its clock and handed in, so every line can be tested at any moment.
#pragma once

#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>

namespace vok::screens {

// "This request expires at 14:32 local time (12 minutes left)." Whole minutes,
// rounded down, and "less than a minute" below one, so the line never
// promises more time than there is; once the moment has passed, "This request
// expired at 14:32 local time."
[[nodiscard]] QString expiryLine(std::int64_t expiresAtMs, std::int64_t nowMs,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

// The second line of a review refused because its request's time ran out:
// when it expired, if known, and to ask the website for a fresh request.
[[nodiscard]] QString expiredRefusalLine(std::optional<std::int64_t> expiresAtMs, std::int64_t nowMs,
                                         const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace vok::screens
