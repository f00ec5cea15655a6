/*
 * Answers one call in a fixed order: the shape of the arguments, then the method name, then the
 * store. The store reports trouble by throwing, and the handler turns those exceptions into error
 * replies, so each path ends in a single reply.
 */
#include "host/identity_channel.h"

#include <optional>

namespace vok::host {
namespace {

using channel::ChannelMap;
using channel::ChannelValue;

// The argument map when it is a non-empty map with text keys only.
const ChannelMap* requestMap(const ChannelValue& arguments) {
    const ChannelMap* map = arguments.as<ChannelMap>();
    if (map == nullptr || map->empty()) return nullptr;
    for (const auto& entry : map->entries()) {
        if (entry.key.as<QString>() == nullptr) return nullptr;
    }
    return map;
}

// Both kinds of store failure share one message, so a caller can tell them apart only by the code.
void answerStoreFailure(const channel::MethodResult& result, const QString& code) {
    result.error(code, QString::fromLatin1(STORE_FAILURE_MESSAGE), ChannelValue());
}

}  // namespace

void IdentityChannelHandler::operator()(const channel::MethodCall& call, const channel::MethodResult& result) const {
    const ChannelMap* arguments = requestMap(call.arguments);
    const ChannelValue* nsValue = arguments != nullptr ? arguments->find(QStringLiteral("namespace")) : nullptr;
    const QString* ns = nsValue != nullptr ? nsValue->as<QString>() : nullptr;
    // Null here covers three cases: unusable arguments, no "namespace" key, and a namespace that
    // isn't text. An unknown method with such arguments therefore gets "invalid", not "not
    // implemented".
    if (ns == nullptr) {
        result.error(QStringLiteral("invalid"), QString::fromLatin1(INVALID_REQUEST_MESSAGE), ChannelValue());
        return;
    }
    const bool isRead = call.method == QLatin1StringView("read");
    const bool isWrite = call.method == QLatin1StringView("write");
    if (!isRead && !isWrite) {
        result.notImplemented();
        return;
    }
    try {
        if (isRead) {
            // Caught below in this same function, so a read that also carries a "record" (size 2)
            // answers "storage" without reaching the store.
            if (arguments->size() != 1) throw IdentityStorageError(IdentityStorageError::Kind::invalid);
            const std::optional<QString> record = m_store->read(*ns);
            result.success(record ? ChannelValue(*record) : ChannelValue());
        } else {
            const ChannelValue* recordValue = arguments->find(QStringLiteral("record"));
            const QString* record = recordValue != nullptr ? recordValue->as<QString>() : nullptr;
            // With both keys found, a size of exactly 2 proves that there is no third key.
            if (arguments->size() != 2 || record == nullptr) {
                throw IdentityStorageError(IdentityStorageError::Kind::invalid);
            }
            m_store->write(*ns, *record);
            result.success(true);
        }
    } catch (const IdentityStorageError&) {
        answerStoreFailure(result, QStringLiteral("storage"));
    } catch (const KeychainStatusError& failure) {
        // The sign stays in the code: status -50 gives "keychain_-50".
        answerStoreFailure(result, QStringLiteral("keychain_") + QString::number(failure.status()));
    }
}

void openIdentityChannel(channel::Messenger& messenger, const ImmutableKeychain& store, const QString& channelName) {
    messenger.setMethodCallHandler(channelName, IdentityChannelHandler(store));
}

}  // namespace vok::host
