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

// Closes a descriptor on every path.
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

// Opens the folder, creating it (mode 0700) when it is missing and making an
// existing one private. -1 when it cannot be used.
int openFolder(const QString& folder) {
    const QByteArray path = nativePath(folder);
    if (::mkdir(path.constData(), FOLDER_MODE) != 0 && errno == ENOENT) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent)) return -1;
        if (::mkdir(path.constData(), FOLDER_MODE) != 0 && errno != EEXIST) return -1;
    }
    Fd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return -1;
    if ((info.st_mode & 07777) != FOLDER_MODE && ::fchmod(fd.get(), FOLDER_MODE) != 0) return -1;
    return fd.release();
}

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    auto left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int syncRetrying(int fd) {
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int lockRetrying(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

QByteArray temporaryName() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray random(reinterpret_cast<const char*>(words), sizeof words);
    return QByteArray(TEMPORARY_PREFIX) + random.toHex();
}

// Creates, locks and fills a temporary in the folder. On success fills name
// and fd and answers KEYCHAIN_SUCCESS; on failure nothing is left behind.
KeychainStatus writeTemporary(int folder, const QByteArray& data, QByteArray& name, int& fdOut) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        const QByteArray candidate = temporaryName();
        const int raw =
            ::openat(folder, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ITEM_MODE);
        if (raw < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        Fd fd(raw);
        struct stat info {};
        if (lockRetrying(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &info) != 0) {
            ::unlinkat(folder, candidate.constData(), 0);
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        // A cleaner may have taken the file for a dead writer's between our
        // open and our lock; it is gone then, so start over with a new one.
        if (info.st_nlink == 0) continue;
        // The umask may have taken bits from the mode asked for at creation.
        if ((info.st_mode & 07777) != ITEM_MODE && ::fchmod(fd.get(), ITEM_MODE) != 0) {
            ::unlinkat(folder, candidate.constData(), 0);
            return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
        }
        if (!writeAll(fd.get(), data)) {
            ::unlinkat(folder, candidate.constData(), 0);
            return FILE_KEYCHAIN_TEMP_WRITE_FAILED;
        }
        if (syncRetrying(fd.get()) != 0) {
            ::unlinkat(folder, candidate.constData(), 0);
            return FILE_KEYCHAIN_TEMP_SYNC_FAILED;
        }
        name = candidate;
        fdOut = fd.release();
        return KEYCHAIN_SUCCESS;
    }
    return FILE_KEYCHAIN_TEMP_CREATE_FAILED;
}

int removeStale(int folder) {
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
        Fd fd(::openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.valid()) continue;
        // A writer holds its temporary locked until it is done with it: a
        // lock we can take means the writer is gone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

FileKeychain::FileKeychain(QString folder) : m_folder(std::move(folder)) {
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
    const Fd folder(openFolder(m_folder));
    if (!folder.valid()) return 0;
    return removeStale(folder.get());
}

KeychainStatus FileKeychain::addItem(const QString& service, const QString& account, const QByteArray& data,
                                     bool synchronizable) {
    if (synchronizable) return FILE_KEYCHAIN_SYNC_UNSUPPORTED;
    const Fd folder(openFolder(m_folder));
    if (!folder.valid()) return FILE_KEYCHAIN_FOLDER_UNUSABLE;

    QByteArray temporary;
    int rawFd = -1;
    if (const KeychainStatus status = writeTemporary(folder.get(), data, temporary, rawFd);
        status != KEYCHAIN_SUCCESS) {
        return status;
    }
    // Held (with its lock) until the temporary is gone.
    const Fd locked(rawFd);
    const QByteArray item = nativePath(itemFileName(service, account));

    KeychainStatus status = KEYCHAIN_SUCCESS;
    if (::linkat(folder.get(), temporary.constData(), folder.get(), item.constData(), 0) != 0) {
        status = errno == EEXIST ? KEYCHAIN_DUPLICATE_ITEM : FILE_KEYCHAIN_LINK_FAILED;
    } else if (syncRetrying(folder.get()) != 0) {
        status = FILE_KEYCHAIN_FOLDER_SYNC_FAILED;
    }
    // A temporary that cannot be removed now is stale once we let go of it.
    ::unlinkat(folder.get(), temporary.constData(), 0);
    return status;
}

KeychainCopyResult FileKeychain::copyItem(const QString& service, const QString& account) {
    const Fd folder(openFolder(m_folder));
    if (!folder.valid()) return {FILE_KEYCHAIN_FOLDER_UNUSABLE, std::nullopt};
    const QByteArray item = nativePath(itemFileName(service, account));
    // O_NONBLOCK: a FIFO in the item's place must not hang the reader.
    const int raw = ::openat(folder.get(), item.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const int openError = errno;
    const Fd fd(raw);
    if (!fd.valid()) {
        return {openError == ENOENT ? KEYCHAIN_ITEM_NOT_FOUND : FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
    if (static_cast<std::uint64_t>(info.st_size) > MAX_FILE_KEYCHAIN_ITEM_BYTES) {
        return {FILE_KEYCHAIN_ITEM_TOO_LARGE, std::nullopt};
    }
    // Read to the end rather than trusting st_size, one byte past the cap.
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {FILE_KEYCHAIN_ITEM_UNREADABLE, std::nullopt};
        }
        if (n == 0) break;
        data.append(buffer, n);
        if (static_cast<std::size_t>(data.size()) > MAX_FILE_KEYCHAIN_ITEM_BYTES) {
            return {FILE_KEYCHAIN_ITEM_TOO_LARGE, std::nullopt};
        }
    }
    return {KEYCHAIN_SUCCESS, std::move(data)};
}

}  // namespace vok::host
