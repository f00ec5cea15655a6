/*
 * Turns each store operation into one asynchronous method call with a map of named text arguments,
 * and judges the reply once the coroutine resumes. Both operations run the namespace check first,
 * so a bad namespace fails before a call is made. One size and encoding rule serves both
 * directions: outgoing records that break it are argument errors, incoming ones are state errors.
 */
#include "identity/macos_key_store.h"

#include <string_view>
#include <utility>

#include "channel/identity_namespace.h"
#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/utf.h"

namespace vok::identity {
namespace {

constexpr const char* INVALID_NAMESPACE = "Invalid storage namespace";
constexpr const char* INVALID_RECORD = "Invalid identity record";
constexpr const char* INVALID_STORED = "Invalid stored identity; existing record preserved";
constexpr const char* WRITE_NOT_CONFIRMED = "Identity write not confirmed";
constexpr const char* ANSWER_NOT_TEXT = "Stored identity answer is not text.";

// Whether the record fits the store: 1 to MAX_IDENTITY_RECORD_BYTES of UTF-8.
// A text with an unpaired surrogate has no UTF-8 form at all.
bool fitsStore(const QString& record) {
    // The limit counts encoded bytes, not UTF-16 units: 3000 characters of three bytes each make
    // 9000 bytes and are refused.
    const std::optional<std::string> utf8 = core::utf16ToUtf8(channel::units(record));
    return utf8 && !utf8->empty() && utf8->size() <= MAX_IDENTITY_RECORD_BYTES;
}

// Null is tested before the type, so an absent record gives nullopt while a number or a map
// throws.
std::optional<QString> storedRecord(const channel::ChannelValue& answer) {
    if (answer.isNull()) return std::nullopt;
    const QString* record = answer.as<QString>();
    if (record == nullptr) throw core::TypeFailure(ANSWER_NOT_TEXT);
    if (!fitsStore(*record)) throw core::StateFailure(INVALID_STORED);
    return *record;
}

}  // namespace

MacOSKeyStore::MacOSKeyStore(channel::Messenger& messenger, QString channelName)
    : m_channel(messenger, std::move(channelName)) {}

void MacOSKeyStore::_check(QStringView ns) {
    if (!channel::isIdentityNamespace(channel::units(ns))) throw core::ArgumentFailure(INVALID_NAMESPACE);
}

QCoro::Task<std::optional<QString>> MacOSKeyStore::read(QString ns) const {
    _check(ns);
    channel::ChannelMap arguments;
    arguments.insert(QStringLiteral("namespace"), ns);
    QCoro::Task<channel::ChannelValue> call = m_channel.invokeMethod(QStringLiteral("read"), std::move(arguments));
    // Nothing of this object is touched after the call is on its way.
    const channel::ChannelValue answer = co_await call;
    co_return storedRecord(answer);
}

QCoro::Task<void> MacOSKeyStore::write(QString ns, QString record) const {
    _check(ns);
    if (!fitsStore(record)) throw core::ArgumentFailure(INVALID_RECORD);
    channel::ChannelMap arguments;
    arguments.insert(QStringLiteral("namespace"), ns);
    arguments.insert(QStringLiteral("record"), record);
    // This is the last use of the object; what follows the suspension works on locals alone.
    QCoro::Task<channel::ChannelValue> call = m_channel.invokeMethod(QStringLiteral("write"), std::move(arguments));
    const channel::ChannelValue answer = co_await call;
    const bool* stored = answer.as<bool>();
    // The pointer is null for an answer of another type, so null, text and false all count as
    // unconfirmed.
    if (stored == nullptr || !*stored) throw core::StateFailure(WRITE_NOT_CONFIRMED);
}

}  // namespace vok::identity
