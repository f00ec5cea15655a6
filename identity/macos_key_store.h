// MacOSKeyStore: the app library's client of the write-once identity store that
// the host keeps in the keychain. It checks every request before sending it
// over the identity channel and every answer before believing it.
//
// Wire protocol on the channel (core::IDENTITY_CHANNEL):
//   "read"  {"namespace": ns}                 -> the record (text) or null
//   "write" {"namespace": ns, "record": text} -> true once stored and read back
// Host errors: "invalid", "storage", "keychain_<status>"; they reach callers as
// channel::PlatformError.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>

#include "channel/messenger.h"
#include "core/config.h"

namespace vok::identity {

// A record is 1 to this many bytes of UTF-8.
inline constexpr std::size_t MAX_IDENTITY_RECORD_BYTES = 8192;

class MacOSKeyStore {
public:
    // The messenger must outlive the store; tasks already started do not need
    // either of them.
    explicit MacOSKeyStore(channel::Messenger& messenger,
                           QString channelName = QString::fromLatin1(core::IDENTITY_CHANNEL));

    // The record stored under the namespace, or std::nullopt when it holds
    // none. The task throws:
    // - core::ArgumentFailure("Invalid storage namespace") when the namespace
    //   is not "vok_production_identity_v1_" + 64 lowercase hex characters,
    //   optionally followed by "_recovery_check_v1" (nothing is sent);
    // - core::StateFailure("Invalid stored identity; existing record preserved")
    //   for an answer that is empty text, longer than MAX_IDENTITY_RECORD_BYTES
    //   in UTF-8, or not encodable as UTF-8;
    // - core::TypeFailure("Stored identity answer is not text.") for an answer
    //   that is neither text nor null;
    // - the channel's failures as they come (PlatformError for host errors).
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString ns) const;

    // Stores the record under the namespace (the identical record may already
    // be there). The task throws:
    // - core::ArgumentFailure("Invalid storage namespace") as for read;
    // - core::ArgumentFailure("Invalid identity record") when the record is
    //   empty, longer than MAX_IDENTITY_RECORD_BYTES in UTF-8, or holds an
    //   unpaired surrogate (which UTF-8 cannot carry); nothing is sent;
    // - core::StateFailure("Identity write not confirmed") for any answer but
    //   exactly true;
    // - the channel's failures as they come (PlatformError for host errors).
    [[nodiscard]] QCoro::Task<void> write(QString ns, QString record) const;

private:
    // Throws ArgumentFailure("Invalid storage namespace") unless the whole
    // namespace has the identity or recovery-check form.
    static void _check(QStringView ns);

    channel::MethodChannel m_channel;
};

}  // namespace vok::identity
