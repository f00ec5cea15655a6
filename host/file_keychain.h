// FileKeychain: the keychain backend of this platform. One file per item in a
// private folder; an add is atomic and never replaces an item, so a crash or
// a kill at any moment leaves either no item or the whole item, and two
// processes racing to add the same item end with exactly one of them stored.
//
// Layout: the folder (mode 0700) holds "item-<64 hex>" files (mode 0600), one
// per (service, account), named by a SHA-256 of the pair (outside text never
// becomes a path), and ".tmp-<32 hex>" temporaries while an add runs.
//
// Add: write the bytes to a fresh temporary, fsync it, link() it to the item
// name (EEXIST: the item exists, KEYCHAIN_DUPLICATE_ITEM), fsync the folder,
// remove the temporary. A writer holds an exclusive flock on its temporary for
// as long as it lives, so a temporary nobody holds belongs to a writer that
// died; reads ignore temporaries and removeStaleTemporaries deletes those.
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>

#include "host/keychain.h"

namespace vok::host {

// The backend's own statuses, outside the range the system keychain uses.
// The folder cannot be created or opened, is not a directory, or cannot be made private (0700).
inline constexpr KeychainStatus FILE_KEYCHAIN_FOLDER_UNUSABLE = -99001;
// No temporary file could be created in the folder.
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_CREATE_FAILED = -99002;
// Writing the bytes to the temporary failed (disk full, I/O error).
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_WRITE_FAILED = -99003;
// fsync of the temporary failed: nothing was linked.
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_SYNC_FAILED = -99004;
// link() failed for a reason other than an existing item: nothing was stored.
inline constexpr KeychainStatus FILE_KEYCHAIN_LINK_FAILED = -99005;
// The item is in place, but fsync of the folder failed, so it may not survive a power loss.
inline constexpr KeychainStatus FILE_KEYCHAIN_FOLDER_SYNC_FAILED = -99006;
// The item's name exists but cannot be opened or read, or is not a regular file.
inline constexpr KeychainStatus FILE_KEYCHAIN_ITEM_UNREADABLE = -99007;
// The item file is larger than MAX_FILE_KEYCHAIN_ITEM_BYTES.
inline constexpr KeychainStatus FILE_KEYCHAIN_ITEM_TOO_LARGE = -99008;
// A synchronizable item was asked for: items in the folder never leave this computer.
inline constexpr KeychainStatus FILE_KEYCHAIN_SYNC_UNSUPPORTED = -99009;

// Largest item file that copyMatching reads, in bytes.
inline constexpr std::size_t MAX_FILE_KEYCHAIN_ITEM_BYTES = 1024 * 1024;

class FileKeychain final : public Keychain {
public:
    // Creates the folder (and its parents) if missing, makes it mode 0700,
    // and removes stale temporaries. Never throws: a folder that cannot be
    // used makes every operation answer FILE_KEYCHAIN_FOLDER_UNUSABLE.
    explicit FileKeychain(QString folder);

    [[nodiscard]] const QString& folder() const noexcept { return m_folder; }

    // The name, inside the folder, of the file that holds the item.
    [[nodiscard]] static QString itemFileName(const QString& service, const QString& account);
    // Whether a file name in the folder is the temporary of an add.
    [[nodiscard]] static bool isTemporaryName(QStringView name);

    // Deletes the temporaries that no living writer holds; returns how many
    // (0 when the folder cannot be read).
    int removeStaleTemporaries();

protected:
    KeychainStatus addItem(const QString& service, const QString& account, const QByteArray& data,
                           bool synchronizable) override;
    KeychainCopyResult copyItem(const QString& service, const QString& account) override;

private:
    QString m_folder;
};

}  // namespace vok::host
