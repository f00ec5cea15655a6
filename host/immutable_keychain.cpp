/*
 * Every keychain call is preceded by query(), which rejects a malformed namespace. A write is an
 * add followed by a read of the same namespace, so its success rests on what the keychain hands
 * back, not on the add's status alone. Failures leave as exceptions, either one of the store's own
 * kinds or the keychain's status.
 */
#include "host/immutable_keychain.h"

#include <QByteArray>
#include <string>
#include <string_view>

#include "channel/identity_namespace.h"
#include "channel/qt_text.h"
#include "core/utf.h"

namespace vok::host {
namespace {

const char* kindMessage(IdentityStorageError::Kind kind) {
    switch (kind) {
        case IdentityStorageError::Kind::invalid:
            return "Identity storage request is invalid";
        case IdentityStorageError::Kind::unavailable:
            return "Stored identity item cannot be read as a record";
        case IdentityStorageError::Kind::replacement:
            return "Identity item differs or is missing after the write";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "Identity storage failed";
}

[[noreturn]] void fail(IdentityStorageError::Kind kind) {
    throw IdentityStorageError(kind);
}

}  // namespace

IdentityStorageError::IdentityStorageError(Kind kind) : std::runtime_error(kindMessage(kind)), m_kind(kind) {}

KeychainStatusError::KeychainStatusError(KeychainStatus status)
    : std::runtime_error(std::string(DOMAIN) + " status " + std::to_string(status)), m_status(status) {}

bool isIdentityNamespace(QStringView ns) {
    return channel::isIdentityNamespace(channel::units(ns));
}

ImmutableKeychain::ImmutableKeychain(Keychain& keychain)
    : m_keychain(keychain), m_service(QString::fromLatin1(SERVICE)) {}

ImmutableKeychain::Query ImmutableKeychain::query(const QString& ns) const {
    if (!isIdentityNamespace(ns)) fail(IdentityStorageError::Kind::invalid);
    return {m_service, ns, /*synchronizable=*/false};
}

std::optional<QString> ImmutableKeychain::read(const QString& ns) const {
    const Query item = query(ns);
    const KeychainCopyResult found = m_keychain.copyMatching(item.service, item.account);
    // Tested before the general failure check, which would otherwise throw for a namespace that
    // simply has no record yet.
    if (found.status == KEYCHAIN_ITEM_NOT_FOUND) return std::nullopt;
    if (found.status != KEYCHAIN_SUCCESS) throw KeychainStatusError(found.status);
    // The missing-data test must come first, since the other two dereference the value. A size of
    // 8192 bytes passes, 8193 doesn't.
    if (!found.data || found.data->isEmpty() ||
        static_cast<std::size_t>(found.data->size()) > MAX_STORED_RECORD_BYTES) {
        fail(IdentityStorageError::Kind::unavailable);
    }
    // Strict decoding: Qt's own conversion would turn bad bytes into U+FFFD
    // and hand back a record that was never written.
    const std::optional<std::u16string> text =
        core::utf8ToUtf16(std::string_view(found.data->constData(), static_cast<std::size_t>(found.data->size())));
    if (!text) fail(IdentityStorageError::Kind::unavailable);
    return QString::fromStdU16String(*text);
}

void ImmutableKeychain::write(const QString& ns, const QString& record) const {
    // The limit counts encoded bytes, not characters: 3000 characters of three bytes each make
    // 9000 and are refused. This and the namespace check both come before the add, so a bad
    // request leaves the keychain untouched.
    const std::optional<std::string> utf8 = core::utf16ToUtf8(channel::units(record));
    if (!utf8 || utf8->empty() || utf8->size() > MAX_STORED_RECORD_BYTES) fail(IdentityStorageError::Kind::invalid);
    const Query item = query(ns);
    const KeychainStatus status =
        m_keychain.add(item.service, item.account, QByteArray(utf8->data(), static_cast<qsizetype>(utf8->size())),
                       item.synchronizable);
    // A duplicate isn't a failure yet: it is how a repeated write of the same record gets through
    // to the comparison below.
    if (status != KEYCHAIN_SUCCESS && status != KEYCHAIN_DUPLICATE_ITEM) throw KeychainStatusError(status);
    // Whether the record was added now or an earlier write left one there,
    // only a read-back equal to this record counts as stored.
    const std::optional<QString> stored = read(ns);
    // If the namespace holds A and B is written, the add reports a duplicate, the read returns A,
    // and the mismatch throws while A stays stored.
    if (!stored || *stored != record) fail(IdentityStorageError::Kind::replacement);
}

}  // namespace vok::host
