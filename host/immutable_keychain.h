// ImmutableKeychain: the host's write-once store of identity records, one
// keychain item per namespace. A record can be added to an empty namespace,
// the identical record can be written again any number of times, and a
// different record for a namespace that holds one is refused with the stored
// item untouched. Nothing here deletes or updates an item.
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>
#include <stdexcept>

#include "host/keychain.h"

namespace vok::host {

// A record is 1 to this many bytes of UTF-8, in the store and on the wire.
inline constexpr std::size_t MAX_STORED_RECORD_BYTES = 8192;

// The store's own failures. what() is fixed per kind: "Identity storage
// request is invalid", "Stored identity item cannot be read as a record",
// "Identity item differs or is missing after the write".
class IdentityStorageError : public std::runtime_error {
public:
    enum class Kind {
        // The request is unacceptable: a namespace of the wrong form, a record
        // that is empty, too long or not encodable as UTF-8, or channel
        // arguments of the wrong count or type.
        invalid,
        // The keychain holds an item that cannot be a record: not data,
        // empty, longer than MAX_STORED_RECORD_BYTES, or not strict UTF-8.
        unavailable,
        // A write found a different record, or found nothing right after adding.
        replacement,
    };
    explicit IdentityStorageError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// A keychain call that failed: error domain DOMAIN, code the keychain status.
// what() is "VOKKeychain status <status>".
class KeychainStatusError : public std::runtime_error {
public:
    static constexpr const char* DOMAIN = "VOKKeychain";
    explicit KeychainStatusError(KeychainStatus status);
    [[nodiscard]] KeychainStatus status() const noexcept { return m_status; }

private:
    KeychainStatus m_status;
};

class ImmutableKeychain {
public:
    static constexpr const char* SERVICE = "vokmarket.signer.identity.v1";

    // The keychain must outlive the store.
    explicit ImmutableKeychain(Keychain& keychain);

    [[nodiscard]] const QString& service() const noexcept { return m_service; }

    // The record under the namespace, or std::nullopt when the keychain has no
    // item for it. Throws IdentityStorageError(invalid) for a namespace of the
    // wrong form (the keychain is not called), IdentityStorageError(unavailable)
    // for an item that cannot be a record (it is left as it is), and
    // KeychainStatusError for any status but success and item-not-found.
    [[nodiscard]] std::optional<QString> read(const QString& ns) const;

    // Stores the record under the namespace, or confirms that exactly this
    // record is there already. Throws IdentityStorageError(invalid) for a bad
    // namespace or record (the keychain is not called), KeychainStatusError
    // when the add fails with any status but success and duplicate-item, the
    // failures of read for the read-back, and IdentityStorageError(replacement)
    // when the read-back finds no record or a different one.
    void write(const QString& ns, const QString& record) const;

private:
    // The attributes that name the item of a namespace (class generic
    // password implied, never synchronised), after checking the namespace:
    // throws IdentityStorageError(invalid) for one of the wrong form.
    struct Query {
        QString service;
        QString account;
        bool synchronizable = false;
    };
    [[nodiscard]] Query query(const QString& ns) const;

    Keychain& m_keychain;
    QString m_service;
};

// Whether the whole namespace is "vok_production_identity_v1_" followed by
// 64 lowercase hex characters and optionally "_recovery_check_v1".
[[nodiscard]] bool isIdentityNamespace(QStringView ns);

}  // namespace vok::host
