// FileKeychain: the keychain backend of this platform. One file per item in a
// private folder; an add is atomic and never replaces an item, so a crash or
// a kill at any moment leaves either no item or the whole item, and two
// processes racing to add the same item end with exactly one of them stored.
//
// Layout: the folder (mode 0700) holds "item-<64 hex>" files (mode 0600), one
// per (service, account), named by a SHA-256 of the pair (outside text never
// becomes a path), and ".tmp-<32 hex>" temporaries while an add runs.
//
// Add: if the item's name exists, answer KEYCHAIN_DUPLICATE_ITEM without
// writing anything (an identical record added again works on a full disk or a
// read-only file system); otherwise write the bytes to a fresh temporary,
// fsync it, link() it to the item name (EEXIST: KEYCHAIN_DUPLICATE_ITEM),
// fsync the folder, remove the temporary. Once the link exists the add has
// succeeded, whatever the folder fsync says: the caller's read-back confirms
// it, and no failure path ever deletes an item. A folder created by an add
// has its parent fsynced, so it cannot vanish with a record in it.
//
// The folder is never followed through a symlink, and a folder or an item
// owned by another user is refused. Reads change nothing: a folder with a
// wrong mode, or on a read-only file system, still reads; a missing folder
// holds no items. A directory, FIFO, symlink or over-long file at an item's
// name is an item whose value is not data. A writer holds an exclusive flock on its temporary for
// as long as it lives, so a temporary nobody holds belongs to a writer that
// died; reads ignore temporaries and removeStaleTemporaries deletes those.
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>

#include "host/file_system.h"
#include "host/keychain.h"

namespace vok::host {

// The backend's own statuses, outside the range the system keychain uses.
// The folder cannot be created or opened, is not a directory, or cannot be made private (0700) for an add.
inline constexpr KeychainStatus FILE_KEYCHAIN_FOLDER_UNUSABLE = -99001;
// No temporary file could be created in the folder.
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_CREATE_FAILED = -99002;
// Writing the bytes to the temporary failed (disk full, I/O error).
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_WRITE_FAILED = -99003;
// fsync of the temporary failed: nothing was linked.
inline constexpr KeychainStatus FILE_KEYCHAIN_TEMP_SYNC_FAILED = -99004;
// link() failed for a reason other than an existing item: nothing was stored.
inline constexpr KeychainStatus FILE_KEYCHAIN_LINK_FAILED = -99005;
// The item's name exists but cannot be looked at, opened or read.
inline constexpr KeychainStatus FILE_KEYCHAIN_ITEM_UNREADABLE = -99007;
// A synchronizable item was asked for: items in the folder never leave this computer.
inline constexpr KeychainStatus FILE_KEYCHAIN_SYNC_UNSUPPORTED = -99009;
// The folder path is a symlink: it is never followed (nor its mode changed).
inline constexpr KeychainStatus FILE_KEYCHAIN_FOLDER_SYMLINK = -99010;
// The folder or the item belongs to another user.
inline constexpr KeychainStatus FILE_KEYCHAIN_FOREIGN_OWNER = -99011;
// A folder was created, but its entry in the parent could not be fsynced.
inline constexpr KeychainStatus FILE_KEYCHAIN_PARENT_SYNC_FAILED = -99012;

// Largest item file that copyMatching reads, in bytes; a longer one is an
// item whose value is not data.
inline constexpr std::size_t MAX_FILE_KEYCHAIN_ITEM_BYTES = 1024 * 1024;

class FileKeychain final : public Keychain {
public:
    // Removes stale temporaries from the folder if it exists; the first add
    // creates it (and its parents). Never throws: a folder that cannot be used
    // makes every operation answer one of the folder statuses above. The file
    // system must outlive the keychain.
    explicit FileKeychain(QString folder, FileSystem& files = FileSystem::system());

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
    FileSystem* m_files;
};

}  // namespace vok::host
