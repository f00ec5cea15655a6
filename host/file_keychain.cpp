#include "host/file_keychain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vok::host {
namespace {

constexpr const char* ITEM_PREFIX = "item-";
constexpr const char* TEMPORARY_PREFIX = ".tmp-";
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t ITEM_MODE = 0600;
// Fresh names are 128 random bits; a clash (or a cleaner removing our file
// between its creation and our lock) only costs another attempt.
constexpr int TEMPORARY_ATTEMPTS = 8;

// Closes a descriptor on every path (closing needs no seam: it cannot fail
// in a way that matters here).
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

int syncRetrying(FileSystem& files, int fd) {
    int rc = 0;
    do {
        rc = files.fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int lockRetrying(FileSystem& files, int fd, int operation) {
    int rc = 0;
    do {
        rc = files.flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The folder, opened; or the status that says why it cannot be used
// (KEYCHAIN_ITEM_NOT_FOUND: it does not exist and was not to be created).
struct OpenedFolder {
    KeychainStatus status = KEYCHAIN_SUCCESS;
    int fd = -1;
};

// Creates the folder (mode 0700) and any missing parents; fsyncs the parent
// of a folder it created, so the new entry survives a power loss.
KeychainStatus createFolder(FileSystem& files, const QString& folder) {
    const QByteArray path = nativePath(folder);
    if (files.mkdir(path.constData(), FOLDER_MODE) != 0) {
        if (errno == EEXIST) return KEYCHAIN_SUCCESS;
        if (errno != ENOENT) return FILE_KEYCHAIN_FOLDER_UNUSABLE;
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())) return FILE_KEYCHAIN_FOLDER_UNUSABLE;
        if (files.mkdir(path.constData(), FOLDER_MODE) != 0) {
            return errno == EEXIST ? KEYCHAIN_SUCCESS : FILE_KEYCHAIN_FOLDER_UNUSABLE;
        }
    }
    const QByteArray parent = nativePath(QFileInfo(folder).absolutePath());
    const Fd parentFd(files.open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid() || syncRetrying(files, parentFd.get()) != 0) return FILE_KEYCHAIN_PARENT_SYNC_FAILED;
    return KEYCHAIN_SUCCESS;
}

// Opens the folder without following a symlink at its path, and refuses one
// that is not a directory or belongs to another user. For an add it is
// created when missing and made private; a read changes nothing.
OpenedFolder openFolder(FileSystem& files, const QString& folder, bool forAdd) {
    if (forAdd) {
        if (const KeychainStatus created = createFolder(files, folder); created != KEYCHAIN_SUCCESS) {
            return {created, -1};
        }
    }
    const QByteArray path = nativePath(folder);
    Fd fd(files.open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT && !forAdd) return {KEYCHAIN_ITEM_NOT_FOUND, -1};
        // With O_DIRECTORY a symlink fails as ENOTDIR (ELOOP without it).
        struct stat link {};
        if (files.fstatat(AT_FDCWD, path.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            return {FILE_KEYCHAIN_FOLDER_SYMLINK, -1};
        }
        return {FILE_KEYCHAIN_FOLDER_UNUSABLE, -1};
    }
    struct stat info {};
    if (files.fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return {FILE_KEYCHAIN_FOLDER_UNUSABLE, -1};
    if (info.st_uid != files.geteuid()) return {FILE_KEYCHAIN_FOREIGN_OWNER, -1};
    if (forAdd && (info.st_mode & 07777) != FOLDER_MODE && files.fchmod(fd.get(), FOLDER_MODE) != 0) {
        return {FILE_KEYCHAIN_FOLDER_UNUSABLE, -1};
    }
    return {KEYCHAIN_SUCCESS, fd.release()};
}

bool writeAll(FileSystem& files, int fd, const QByteArray& data) {
    const char* p = data.constData();
    auto left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        const ssize_t n = files.write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

QByteArray temporaryName() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray random(reinterpret_cast<const char*>(words), sizeof words);
    return QByteArray(TEMPORARY_PREFIX) + random.toHex();
}

// Creates, locks and fills a temporary in the folder. On success fills name
// and fd and answers KEYCHAIN_SUCCESS; on failure nothing is left behind.
KeychainStatus writeTemporary(FileSystem& files, int folder, const QByteArray& data, QByteArray& name, int& fdOut) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        const QByteArray candidate = temporaryName();
        const int raw = files.openat(folder, candidate.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ITEM_MODE);
        if (raw < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        Fd fd(raw);
        struct stat info {};
        if (lockRetrying(files, fd.get(), LOCK_EX) != 0 || files.fstat(fd.get(), &info) != 0) {
            (void)files.unlinkat(folder, candidate.constData());
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        // A cleaner may have taken the file for a dead writer's between our
        // open and our lock; it is gone then, so start over with a new one.
        if (info.st_nlink == 0) continue;
        // The umask may have taken bits from the mode asked for at creation.
        if ((info.st_mode & 07777) != ITEM_MODE && files.fchmod(fd.get(), ITEM_MODE) != 0) {
            (void)files.unlinkat(folder, candidate.constData());
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        if (!writeAll(files, fd.get(), data)) {
            (void)files.unlinkat(folder, candidate.constData());
            return FILE_KEYCHAIN_TEMP_WRITE_FAILED;
        }
        if (syncRetrying(files, fd.get()) != 0) {
            (void)files.unlinkat(folder, candidate.constData());
            return FILE_KEYCHAIN_TEMP_SYNC_FAILED;
        }
        name = candidate;
        fdOut = fd.release();
        return KEYCHAIN_SUCCESS;
    }
    return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
}

int removeStale(FileSystem& files, int folder) {
    const int listFd = ::dup(folder);
    if (listFd < 0) return 0;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return 0;
    }
    // fdopendir shares the offset with folder's descriptor; start at the top.
    ::rewinddir(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!std::string_view(entry->d_name).starts_with(TEMPORARY_PREFIX)) continue;
        Fd fd(files.openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
        if (!fd.valid()) continue;
        // A writer holds its temporary locked until it is done with it: a
        // lock we can take means the writer is gone.
        if (files.flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (files.unlinkat(folder, entry->d_name) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

FileKeychain::FileKeychain(QString folder, FileSystem& files) : m_folder(std::move(folder)), m_files(&files) {
    (void)removeStaleTemporaries();
}

QString FileKeychain::itemFileName(const QString& service, const QString& account) {
    // The exact UTF-16 code units, the service's length first, so that no two
    // pairs share an input (and no lossy conversion merges two accounts).
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto addText = [&hash](const QString& text) {
        QByteArray units;
        units.reserve(text.size() * 2);
        for (const QChar c : text) {
            units.append(static_cast<char>(c.unicode() & 0xFFu));
            units.append(static_cast<char>(c.unicode() >> 8));
        }
        hash.addData(units);
    };
    const auto length = static_cast<std::uint64_t>(service.size());
    QByteArray prefix;
    for (int i = 0; i < 8; ++i) prefix.append(static_cast<char>((length >> (8 * i)) & 0xFFu));
    hash.addData(prefix);
    addText(service);
    addText(account);
    return QString::fromLatin1(ITEM_PREFIX) + QString::fromLatin1(hash.result().toHex());
}

bool FileKeychain::isTemporaryName(QStringView name) {
    return name.startsWith(QLatin1StringView(TEMPORARY_PREFIX));
}

int FileKeychain::removeStaleTemporaries() {
    const OpenedFolder opened = openFolder(*m_files, m_folder, /*forAdd=*/false);
    if (opened.status != KEYCHAIN_SUCCESS) return 0;
    const Fd folder(opened.fd);
    return removeStale(*m_files, folder.get());
}

KeychainStatus FileKeychain::addItem(const QString& service, const QString& account, const QByteArray& data,
                                     bool synchronizable) {
    if (synchronizable) return FILE_KEYCHAIN_SYNC_UNSUPPORTED;
    const OpenedFolder opened = openFolder(*m_files, m_folder, /*forAdd=*/true);
    if (opened.status != KEYCHAIN_SUCCESS) return opened.status;
    const Fd folder(opened.fd);
    const QByteArray item = nativePath(itemFileName(service, account));

    // Look before writing: whatever occupies the name is the existing item,
    // and finding it needs no free space and no writable folder.
    struct stat existing {};
    if (m_files->fstatat(folder.get(), item.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return KEYCHAIN_DUPLICATE_ITEM;
    }
    if (errno != ENOENT) return FILE_KEYCHAIN_ITEM_UNREADABLE;

    QByteArray temporary;
    int rawFd = -1;
    if (const KeychainStatus status = writeTemporary(*m_files, folder.get(), data, temporary, rawFd);
        status != KEYCHAIN_SUCCESS) {
        return status;
    }
    // Held (with its lock) until the temporary is gone.
    const Fd locked(rawFd);

    KeychainStatus status = KEYCHAIN_SUCCESS;
    if (m_files->linkat(folder.get(), temporary.constData(), folder.get(), item.constData()) != 0) {
        status = errno == EEXIST ? KEYCHAIN_DUPLICATE_ITEM : FILE_KEYCHAIN_LINK_FAILED;
    } else {
        // The item is in place: that is the add's success. A failing folder
        // fsync cannot be undone by any answer (no path deletes an item),
        // and the read-back that follows every write confirms the record.
        (void)syncRetrying(*m_files, folder.get());
    }
    // A temporary that cannot be removed now is stale once we let go of it.
    (void)m_files->unlinkat(folder.get(), temporary.constData());
    return status;
}

KeychainCopyResult FileKeychain::copyItem(const QString& service, const QString& account) {
    // An item whose name holds something other than a readable file of at
    // most MAX_FILE_KEYCHAIN_ITEM_BYTES: its value is not data.
    const KeychainCopyResult notData{KEYCHAIN_SUCCESS, std::nullopt};
    const OpenedFolder opened = openFolder(*m_files, m_folder, /*forAdd=*/false);
    if (opened.status != KEYCHAIN_SUCCESS) return {opened.status, std::nullopt};
    const Fd folder(opened.fd);
    const QByteArray item = nativePath(itemFileName(service, account));
    // O_NONBLOCK: a FIFO in the item's place must not hang the reader.
    const int raw = m_files->openat(folder.get(), item.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    const int openError = errno;
    const Fd fd(raw);
    if (!fd.valid()) {
        if (openError == ENOENT) return {KEYCHAIN_ITEM_NOT_FOUND, std::nullopt};
        if (openError == ELOOP) return notData;  // a symlink, never followed
        return {FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
    }
    struct stat info {};
    if (m_files->fstat(fd.get(), &info) != 0) return {FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
    if (info.st_uid != m_files->geteuid()) return {FILE_KEYCHAIN_FOREIGN_OWNER, std::nullopt};
    if (!S_ISREG(info.st_mode)) return notData;
    if (static_cast<std::uint64_t>(info.st_size) > MAX_FILE_KEYCHAIN_ITEM_BYTES) return notData;
    // Read to the end rather than trusting st_size, one byte past the cap.
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = m_files->read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
        }
        if (n == 0) break;
        data.append(buffer, n);
        if (static_cast<std::size_t>(data.size()) > MAX_FILE_KEYCHAIN_ITEM_BYTES) return notData;
    }
    return {KEYCHAIN_SUCCESS, std::move(data)};
}

}  // namespace vok::host
