// The keychain as the host sees it: generic password items, one per (service,
// account), reached through two operations with the keychain's own statuses.
// Backends: FileKeychain (the default on this platform) and MemoryKeychain
// (tests); a backend over the system keychain fits behind the same interface.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace vok::host {

// A keychain status: 0 for success, negative for every failure.
using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus KEYCHAIN_SUCCESS = 0;
inline constexpr KeychainStatus KEYCHAIN_ITEM_NOT_FOUND = -25300;
inline constexpr KeychainStatus KEYCHAIN_DUPLICATE_ITEM = -25299;

struct KeychainCopyResult {
    KeychainStatus status = KEYCHAIN_ITEM_NOT_FOUND;
    // On success, the item's value; std::nullopt when that value is not data.
    std::optional<QByteArray> data;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // Adds the item. Returns KEYCHAIN_SUCCESS, KEYCHAIN_DUPLICATE_ITEM when an
    // item for (service, account) exists (it is left as it is: an add never
    // replaces), or another negative status of the backend.
    [[nodiscard]] KeychainStatus add(const QString& service, const QString& account, const QByteArray& data,
                                     bool synchronizable = false) {
        return addItem(service, account, data, synchronizable);
    }

    // The item's value. Status KEYCHAIN_SUCCESS with the data,
    // KEYCHAIN_ITEM_NOT_FOUND, or another negative status of the backend.
    [[nodiscard]] KeychainCopyResult copyMatching(const QString& service, const QString& account) {
        return copyItem(service, account);
    }

protected:
    Keychain() = default;
    Keychain(const Keychain&) = default;
    Keychain& operator=(const Keychain&) = default;

    virtual KeychainStatus addItem(const QString& service, const QString& account, const QByteArray& data,
                                   bool synchronizable) = 0;
    virtual KeychainCopyResult copyItem(const QString& service, const QString& account) = 0;
};

}  // namespace vok::host
