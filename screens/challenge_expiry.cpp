#include "screens/challenge_expiry.h"

#include <QDateTime>

namespace vok::screens {

namespace {

constexpr std::int64_t MINUTE_MS = 60'000;

QString localTime(std::int64_t ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("HH:mm"));
}

// "12 minutes", "1 minute", "less than a minute": whole minutes, rounded down.
QString minutes(std::int64_t ms) {
    const std::int64_t whole = ms / MINUTE_MS;
    if (whole < 1) return QStringLiteral("less than a minute");
    return QString::number(whole) + (whole == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
}

}  // namespace

QString expiryLine(std::int64_t expiresAtMs, std::int64_t nowMs, const QTimeZone& zone) {
    const QString at = localTime(expiresAtMs, zone);
    if (nowMs >= expiresAtMs) return QStringLiteral("This request expired at %1 local time.").arg(at);
    return QStringLiteral("This request expires at %1 local time (%2 left).").arg(at, minutes(expiresAtMs - nowMs));
}

QString expiredRefusalLine(std::optional<std::int64_t> expiresAtMs, std::int64_t nowMs, const QTimeZone& zone) {
    const QString advice = QStringLiteral(
        "Ask the website for a fresh request: download the current desktop signer request from your order page "
        "again and open it here.");
    if (!expiresAtMs || *expiresAtMs > nowMs)
        return QStringLiteral("The time to approve this request has passed. ") + advice;
    return QStringLiteral("This request expired at %1 local time, %2 ago. ")
               .arg(localTime(*expiresAtMs, zone), minutes(nowMs - *expiresAtMs)) +
           advice;
}

}  // namespace vok::screens
