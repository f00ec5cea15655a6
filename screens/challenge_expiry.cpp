/*
 * Words the time limit of a request and keeps it current on screen. The moment is read from the
 * request's JSON as epoch milliseconds and compared with a time the caller supplies. ExpiryLine
 * asks its two callbacks for both values at each refresh and runs a one-second timer while there
 * is a moment to show. The text and refusedForLateness treat a request as expired from the exact
 * millisecond of its expiry.
 */
#include "screens/challenge_expiry.h"

#include <QDateTime>
#include <algorithm>

#include "core/errors.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "screens/screen_widgets.h"

namespace vok::screens {

namespace {

constexpr std::int64_t MINUTE_MS = 60'000;

QString localTime(std::int64_t ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("HH:mm"));
}

// "12 minutes", "1 minute", "less than a minute": whole minutes, rounded down.
QString minutes(std::int64_t ms) {
    // 779,000 ms is 12 minutes 59 seconds and gives 12; 59,999 ms gives 0 and so the wording
    // below.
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

QString expiredRefusalLine(std::int64_t expiresAtMs, std::int64_t nowMs, const QTimeZone& zone) {
    // A time before the expiry, as after a clock set back, is clamped to zero and reads "less than
    // a minute ago" instead of giving a negative span.
    return QStringLiteral(
               "This request expired at %1 local time, %2 ago. Ask the website for a fresh request: download the "
               "current desktop signer request from your order page again and open it here.")
        .arg(localTime(expiresAtMs, zone), minutes(std::max<std::int64_t>(nowMs - expiresAtMs, 0)));
}

std::optional<std::int64_t> challengeExpiresAt(const core::Json& request) {
    if (!request.isObject()) return std::nullopt;
    const core::Json* challenge = request.find("challenge");
    if (challenge == nullptr || !challenge->isObject()) return std::nullopt;
    const core::Json* expiresAt = challenge->find("expiresAt");
    if (expiresAt == nullptr || !expiresAt->isInteger()) return std::nullopt;
    return expiresAt->asInteger();
}

std::optional<std::int64_t> challengeExpiresAt(std::u16string_view text, bool envelope) {
    try {
        const core::Json document = core::parseJson(text);
        if (!envelope) return challengeExpiresAt(document);
        // An envelope that is not an object, or has no request, gives no answer, like a request
        // without a challenge.
        const core::Json* request = document.isObject() ? document.find("request") : nullptr;
        return request != nullptr ? challengeExpiresAt(*request) : std::nullopt;
    } catch (const core::Failure&) {
        return std::nullopt;
    }
}

ExpiryLine::ExpiryLine(const QString& identifier, std::function<std::optional<std::int64_t>()> expiresAt, Clock clock,
                       QWidget* parent)
    : QLabel(parent), m_expiresAt(std::move(expiresAt)), m_clock(clock ? std::move(clock) : systemClock()) {
    setObjectName(identifier);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(strongFont(font()));
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, [this] { refreshLine(); });
    hide();
}

void ExpiryLine::refreshLine() {
    const std::optional<std::int64_t> expiresAt = m_expiresAt();
    setVisible(expiresAt.has_value());
    if (!expiresAt) {
        // With no moment to count towards the timer rests until the owner calls refreshLine again.
        m_ticker.stop();
        return;
    }
    setLabel(this, expiryLine(*expiresAt, m_clock()));
    if (!m_ticker.isActive()) m_ticker.start();
}

bool refusedForLateness(const std::exception_ptr& failure, std::optional<std::int64_t> expiresAtMs,
                        std::int64_t nowMs) {
    // The null test has to come before the rethrow, which needs a real exception. The time test
    // keeps out a review that failed over another challenge's window while this request's own time
    // still runs.
    if (!failure || !expiresAtMs || nowMs < *expiresAtMs) return false;
    try {
        // Rethrowing is how the type behind an exception_ptr is found; each branch below answers,
        // so nothing leaves this function.
        std::rethrow_exception(failure);
    } catch (const review::ContractReviewFailure& refusal) {
        return refusal.reason() == review::ContractReviewReason::WindowExpired ||
               refusal.reason() == review::ContractReviewReason::SigningOutsideWindow;
    } catch (const review::FundingReviewFailure& refusal) {
        return refusal.reason() == review::FundingReviewReason::WindowExpired ||
               refusal.reason() == review::FundingReviewReason::SigningOutsideWindow;
    } catch (...) {
        return false;
    }
}

}  // namespace vok::screens
