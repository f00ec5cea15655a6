#include "identity/macos_key_store.h"

#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/utf.h"

namespace vok::identity {
namespace {

constexpr std::u16string_view NAMESPACE_PREFIX = u"vok_production_identity_v1_";
constexpr std::u16string_view RECOVERY_CHECK_SUFFIX = u"_recovery_check_v1";
constexpr std::size_t NAMESPACE_HEX_LENGTH = 64;

constexpr const char* INVALID_NAMESPACE = "Invalid storage namespace";
constexpr const char* INVALID_RECORD = "Invalid identity record";
constexpr const char* INVALID_STORED = "Invalid stored identity; existing record preserved";
constexpr const char* WRITE_NOT_CONFIRMED = "Identity write not confirmed";
constexpr const char* ANSWER_NOT_TEXT = "Stored identity answer is not text.";

std::u16string_view units(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

bool isLowerHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// Whether the record fits the store: 1 to MAX_IDENTITY_RECORD_BYTES of UTF-8.
// A text with an unpaired surrogate has no UTF-8 form at all.
bool fitsStore(const QString& record) {
    const std::optional<std::string> utf8 = core::utf16ToUtf8(units(record));
    return utf8 && !utf8->empty() && utf8->size() <= MAX_IDENTITY_RECORD_BYTES;
}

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
    const std::u16string_view text = units(ns);
    const std::size_t bare = NAMESPACE_PREFIX.size() + NAMESPACE_HEX_LENGTH;
    const bool shaped = text.starts_with(NAMESPACE_PREFIX) &&
                        (text.size() == bare ||
                         (text.size() == bare + RECOVERY_CHECK_SUFFIX.size() && text.ends_with(RECOVERY_CHECK_SUFFIX)));
    if (!shaped) throw core::ArgumentFailure(INVALID_NAMESPACE);
    for (const char16_t c : text.substr(NAMESPACE_PREFIX.size(), NAMESPACE_HEX_LENGTH)) {
        if (!isLowerHex(c)) throw core::ArgumentFailure(INVALID_NAMESPACE);
    }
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
    QCoro::Task<channel::ChannelValue> call = m_channel.invokeMethod(QStringLiteral("write"), std::move(arguments));
    const channel::ChannelValue answer = co_await call;
    const bool* stored = answer.as<bool>();
    if (stored == nullptr || !*stored) throw core::StateFailure(WRITE_NOT_CONFIRMED);
}

}  // namespace vok::identity
