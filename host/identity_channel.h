// The host's side of the identity channel: answers the app library's "read"
// and "write" calls from the write-once store, one call at a time on the main
// thread, each answered exactly once.
//
// Answers:
//   "read"  {"namespace": ns}                 -> the record (text) or null
//   "write" {"namespace": ns, "record": text} -> true
//   another method with a usable namespace    -> not implemented
// Errors (details always null):
//   "invalid" / INVALID_REQUEST_MESSAGE when the arguments are not a non-empty
//     map with text keys holding a text "namespace" (checked before the method);
//   "storage" / STORE_FAILURE_MESSAGE for a request of the wrong shape for its
//     method and for every IdentityStorageError;
//   "keychain_<status in signed decimal>" / STORE_FAILURE_MESSAGE for a
//     failing keychain call.
#pragma once

#include <QString>

#include "channel/messenger.h"
#include "core/config.h"
#include "host/immutable_keychain.h"

namespace vok::host {

inline constexpr const char* INVALID_REQUEST_MESSAGE = "Invalid identity request";
inline constexpr const char* STORE_FAILURE_MESSAGE =
    "Keychain unavailable or existing identity differs. Existing records preserved.";

class IdentityChannelHandler {
public:
    // The store must outlive the handler and every channel it is installed on.
    explicit IdentityChannelHandler(const ImmutableKeychain& store) : m_store(&store) {}

    // Answers one call through result, exactly once.
    void operator()(const channel::MethodCall& call, const channel::MethodResult& result) const;

private:
    const ImmutableKeychain* m_store;
};

// Installs the handler for the store on the channel (by default the identity
// channel), replacing any handler there.
void openIdentityChannel(channel::Messenger& messenger, const ImmutableKeychain& store,
                         const QString& channelName = QString::fromLatin1(core::IDENTITY_CHANNEL));

}  // namespace vok::host
