// The file-backed keychain: items are added once and never replaced, kept
// privately under names derived from the pair, readable regardless of
// temporaries, and every failure answers a status of its own.
#include "host/file_keychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "channel/event_loop.h"
#include "host/immutable_keychain.h"

namespace vok::host {
namespace {

const QString SERVICE = QStringLiteral("vokmarket.signer.identity.v1");

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

class FileKeychainTest : public ::testing::Test {
protected:
    // A folder two levels below the temporary directory, so creation of the
    // parents is exercised too.
    QString folder() const { return m_dir.filePath(QStringLiteral("data/keychain")); }
    QString itemPath(const QString& account) const {
        return folder() + QLatin1Char('/') + FileKeychain::itemFileName(SERVICE, account);
    }
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
    // Writes a file into the folder the way a killed writer would leave it.
    void plant(const QString& name, const QByteArray& bytes) const {
        QFile file(folder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
};

TEST_F(FileKeychainTest, AddIsOnceAndCopyGivesTheBytesBack) {
    FileKeychain keychain(folder());
    const QByteArray bytes("\x00\x01\xff record", 10);
    EXPECT_EQ(keychain.copyMatching(SERVICE, QStringLiteral("a")).status, KEYCHAIN_ITEM_NOT_FOUND);
    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("a"), bytes), KEYCHAIN_SUCCESS);
    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("other")), KEYCHAIN_DUPLICATE_ITEM);
    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("a"), bytes), KEYCHAIN_DUPLICATE_ITEM);

    const KeychainCopyResult copy = keychain.copyMatching(SERVICE, QStringLiteral("a"));
    EXPECT_EQ(copy.status, KEYCHAIN_SUCCESS);
    EXPECT_EQ(copy.data, bytes);
    // Another keychain over the same folder (a later process) sees the same item.
    EXPECT_EQ(FileKeychain(folder()).copyMatching(SERVICE, QStringLiteral("a")).data, bytes);
    // Nothing but the one item is left in the folder.
    EXPECT_EQ(entries(), QStringList{FileKeychain::itemFileName(SERVICE, QStringLiteral("a"))});
}

TEST_F(FileKeychainTest, EachPairIsItsOwnItemAndNamesNeverComeFromTheText) {
    FileKeychain keychain(folder());
    const struct {
        QString service;
        QString account;
    } pairs[] = {
        {SERVICE, QStringLiteral("a")},
        {QStringLiteral("other.service"), QStringLiteral("a")},
        {SERVICE, QStringLiteral("../../escape")},
        {SERVICE, QStringLiteral("/etc/passwd")},
        {SERVICE + QStringLiteral("a"), QString()},  // the pair boundary counts: not the same as (SERVICE, "a")
        {SERVICE, QStringLiteral("lone ") + QChar(char16_t{0xD800})},
        {SERVICE, QStringLiteral("lone ") + QChar(char16_t{0xD801})},  // both would be "lone \uFFFD" after toUtf8
    };
    int n = 0;
    for (const auto& pair : pairs) {
        EXPECT_EQ(keychain.add(pair.service, pair.account, QByteArray::number(n++)), KEYCHAIN_SUCCESS)
            << pair.account.toStdString();
    }
    n = 0;
    for (const auto& pair : pairs) {
        EXPECT_EQ(keychain.copyMatching(pair.service, pair.account).data, QByteArray::number(n++));
    }
    const QStringList names = entries();
    EXPECT_EQ(names.size(), static_cast<qsizetype>(std::size(pairs)));
    for (const QString& name : names) {
        EXPECT_TRUE(name.startsWith(QStringLiteral("item-")) && name.size() == 5 + 64) << name.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("escape"))));
}

TEST_F(FileKeychainTest, FolderAndItemsArePrivateWhateverTheUmask) {
    // A umask that leaves extra bits, and one that takes the owner's write
    // bit from what is asked for at creation.
    int n = 0;
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const QString account = QString::number(n++);
        const mode_t old = ::umask(mask);
        {
            FileKeychain keychain(folder());
            ASSERT_EQ(keychain.add(SERVICE, account, QByteArray("r")), KEYCHAIN_SUCCESS);
        }
        ::umask(old);
        EXPECT_EQ(modeOf(folder()), 0700u);
        EXPECT_EQ(modeOf(itemPath(account)), 0600u);
    }

    // An existing folder of ours with looser permissions is made private by
    // the next add (a read changes nothing).
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    FileKeychain again(folder());
    EXPECT_EQ(again.copyMatching(SERVICE, QStringLiteral("0")).status, KEYCHAIN_SUCCESS);
    EXPECT_EQ(modeOf(folder()), 0755u);
    EXPECT_EQ(again.add(SERVICE, QStringLiteral("b"), QByteArray("r")), KEYCHAIN_SUCCESS);
    EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(FileKeychainTest, TemporariesOfDeadWritersAreIgnoredAndRemoved) {
    FileKeychain keychain(folder());
    ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("whole")), KEYCHAIN_SUCCESS);
    // A writer killed before link(): a half-written temporary nobody holds.
    plant(QStringLiteral(".tmp-00000000000000000000000000000001"), QByteArray("who"));
    // A writer killed after link() but before removing its temporary: a
    // second name of the item itself.
    ASSERT_EQ(
        ::link(QFile::encodeName(itemPath(QStringLiteral("a"))).constData(),
               QFile::encodeName(folder() + QStringLiteral("/.tmp-00000000000000000000000000000002")).constData()),
        0);
    // A writer still at work: its temporary is locked.
    plant(QStringLiteral(".tmp-00000000000000000000000000000003"), QByteArray("busy"));
    const int live =
        ::open(QFile::encodeName(folder() + QStringLiteral("/.tmp-00000000000000000000000000000003")).constData(),
               O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    // Reads never look at temporaries.
    EXPECT_EQ(keychain.copyMatching(SERVICE, QStringLiteral("a")).data, QByteArray("whole"));
    EXPECT_EQ(keychain.copyMatching(SERVICE, QStringLiteral("b")).status, KEYCHAIN_ITEM_NOT_FOUND);

    // A new keychain (the next process) removes the two dead ones only.
    FileKeychain next(folder());
    EXPECT_EQ(entries(), (QStringList{QStringLiteral(".tmp-00000000000000000000000000000003"),
                                      FileKeychain::itemFileName(SERVICE, QStringLiteral("a"))}));
    EXPECT_EQ(next.copyMatching(SERVICE, QStringLiteral("a")).data, QByteArray("whole"));

    ::close(live);  // the writer dies
    EXPECT_EQ(next.removeStaleTemporaries(), 1);
    EXPECT_EQ(entries(), QStringList{FileKeychain::itemFileName(SERVICE, QStringLiteral("a"))});
    // And adding still works beside whatever was cleaned.
    EXPECT_EQ(next.add(SERVICE, QStringLiteral("b"), QByteArray("b")), KEYCHAIN_SUCCESS);
}

TEST_F(FileKeychainTest, FailuresAnswerTheirOwnStatuses) {
    FileKeychain keychain(folder());
    ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("first"), QByteArray("r")), KEYCHAIN_SUCCESS);
    const QByteArray fifoPath = QFile::encodeName(itemPath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifoPath.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(itemPath(QStringLiteral("dir"))));
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(itemPath(QStringLiteral("link"))).constData()), 0);
    plant(FileKeychain::itemFileName(SERVICE, QStringLiteral("huge")),
          QByteArray(static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES) + 1, 'x'));
    plant(FileKeychain::itemFileName(SERVICE, QStringLiteral("at the cap")),
          QByteArray(static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES), 'x'));

    // Anything but a regular file of at most the cap is an item whose value
    // is not data, which the write-once store answers as "storage".
    const ImmutableKeychain store(keychain);
    const struct {
        const char* account;
        bool data;
    } reads[] = {
        {"fifo", false}, {"dir", false},       {"link", false},  // no hang; never followed
        {"huge", false}, {"at the cap", true},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.account);
        const KeychainCopyResult found = keychain.copyMatching(SERVICE, QString::fromLatin1(row.account));
        EXPECT_EQ(found.status, KEYCHAIN_SUCCESS);
        EXPECT_EQ(found.data.has_value(), row.data);
        // Whatever occupies the name, an add never replaces it.
        EXPECT_EQ(keychain.add(SERVICE, QString::fromLatin1(row.account), QByteArray("r")), KEYCHAIN_DUPLICATE_ITEM);
    }
    {
        // The same through the store, under an identity namespace.
        const QString ns = QStringLiteral("vok_production_identity_v1_") + QString(64, QLatin1Char('a'));
        ASSERT_TRUE(QDir().mkdir(folder() + QLatin1Char('/') + FileKeychain::itemFileName(SERVICE, ns)));
        try {
            (void)store.read(ns);
            ADD_FAILURE() << "read a directory as a record";
        } catch (const IdentityStorageError& failure) {
            EXPECT_EQ(failure.kind(), IdentityStorageError::Kind::unavailable);
        }
    }

    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("s"), QByteArray("r"), /*synchronizable=*/true),
              FILE_KEYCHAIN_SYNC_UNSUPPORTED);
    EXPECT_EQ(keychain.copyMatching(SERVICE, QStringLiteral("s")).status, KEYCHAIN_ITEM_NOT_FOUND);

    // A folder path that is a regular file.
    const QString notAFolder = m_dir.filePath(QStringLiteral("file"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FileKeychain broken(notAFolder);
    EXPECT_EQ(broken.add(SERVICE, QStringLiteral("a"), QByteArray("r")), FILE_KEYCHAIN_FOLDER_UNUSABLE);
    EXPECT_EQ(broken.copyMatching(SERVICE, QStringLiteral("a")).status, FILE_KEYCHAIN_FOLDER_UNUSABLE);
}

// ---- Faults of the file system ------------------------------------------

// The real file system, except that chosen calls fail with an errno, picked
// by the call's name and the path it touches; it also records every path it
// fsyncs, and can report chosen paths as owned by another user.
class FaultyFiles final : public FileSystem {
public:
    using Where = std::function<bool(const std::string& path)>;
    void fail(std::string call, Where where, int error) {
        m_faults.push_back({std::move(call), std::move(where), error, -1});
    }
    // The first matching call only fails.
    void failOnce(std::string call, Where where, int error) {
        m_faults.push_back({std::move(call), std::move(where), error, 1});
    }
    // The next temporary a writer locks is removed just before its lock is
    // taken, as a cleaner that took it for a dead writer's would.
    bool stealNextTemporary = false;
    void foreign(Where where) { m_foreign = std::move(where); }
    std::vector<std::string> fsynced;
    int reads = 0;

    int mkdir(const char* path, mode_t mode) override {
        return failed("mkdir", path) ? -1 : FileSystem::mkdir(path, mode);
    }
    int open(const char* path, int flags) override { return failed("open", path) ? -1 : FileSystem::open(path, flags); }
    int openat(int folder, const char* name, int flags, mode_t mode) override {
        const std::string call = (flags & O_CREAT) != 0 ? "create" : "openat";
        return failed(call, pathOf(folder) + "/" + name) ? -1 : FileSystem::openat(folder, name, flags, mode);
    }
    int fstat(int fd, struct stat* info) override {
        const int rc = FileSystem::fstat(fd, info);
        if (rc == 0 && m_foreign && m_foreign(pathOf(fd))) info->st_uid = FileSystem::geteuid() + 1;
        return rc;
    }
    int fstatat(int folder, const char* name, struct stat* info, int flags) override {
        return failed("fstatat", pathOf(folder) + "/" + name) ? -1 : FileSystem::fstatat(folder, name, info, flags);
    }
    int flock(int fd, int operation) override {
        const std::string path = pathOf(fd);
        if (failed("flock", path)) return -1;
        if (stealNextTemporary && operation == LOCK_EX && path.find("/.tmp-") != std::string::npos) {
            stealNextTemporary = false;
            ::unlink(path.c_str());
        }
        return FileSystem::flock(fd, operation);
    }
    int fchmod(int fd, mode_t mode) override {
        return failed("fchmod", pathOf(fd)) ? -1 : FileSystem::fchmod(fd, mode);
    }
    ssize_t write(int fd, const void* buffer, std::size_t length) override {
        return failed("write", pathOf(fd)) ? -1 : FileSystem::write(fd, buffer, length);
    }
    ssize_t read(int fd, void* buffer, std::size_t length) override {
        ++reads;
        return FileSystem::read(fd, buffer, length);
    }
    int fsync(int fd) override {
        fsynced.push_back(pathOf(fd));
        return failed("fsync", pathOf(fd)) ? -1 : FileSystem::fsync(fd);
    }

    static std::string pathOf(int fd) {
        char buffer[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    struct Fault {
        std::string call;
        Where where;
        int error;
        int times;  // -1: every time
    };
    bool failed(const std::string& call, const std::string& path) {
        for (Fault& fault : m_faults) {
            if (fault.times != 0 && fault.call == call && fault.where(path)) {
                if (fault.times > 0) --fault.times;
                errno = fault.error;
                return true;
            }
        }
        return false;
    }
    std::vector<Fault> m_faults;
    Where m_foreign;
};

FaultyFiles::Where is(const QString& path) {
    const std::string wanted = QFile::encodeName(QFileInfo(path).canonicalFilePath()).toStdString();
    return [wanted](const std::string& p) { return p == wanted; };
}
FaultyFiles::Where anywhere() {
    return [](const std::string&) { return true; };
}

class FileKeychainFaultTest : public FileKeychainTest {
protected:
    const QString ns = QStringLiteral("vok_production_identity_v1_") + QString(64, QLatin1Char('a'));
    const QString record = QStringLiteral("{\"record\":1}");
    FaultyFiles files;
};

// Once the link exists the add has succeeded: a failing folder fsync after
// it must not make create report "could not save" and a retry "exists".
TEST_F(FileKeychainFaultTest, FolderSyncFailingAfterTheLinkStillStores) {
    FileKeychain keychain(folder(), files);
    ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("first"), QByteArray("r")), KEYCHAIN_SUCCESS);
    files.fail("fsync", is(folder()), EIO);
    const ImmutableKeychain store(keychain);
    EXPECT_NO_THROW(store.write(ns, record));
    EXPECT_EQ(store.read(ns), record);
    EXPECT_NO_THROW(store.write(ns, record));
}

// A folder created by the first add has its entry in the parent fsynced; if
// that fails, the add fails before any record is placed in it.
TEST_F(FileKeychainFaultTest, NewFolderIsMadeDurableInItsParent) {
    {
        FileKeychain keychain(folder(), files);
        ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("r")), KEYCHAIN_SUCCESS);
        const std::string parent =
            QFile::encodeName(QFileInfo(m_dir.filePath(QStringLiteral("data"))).canonicalFilePath()).toStdString();
        EXPECT_NE(std::find(files.fsynced.begin(), files.fsynced.end(), parent), files.fsynced.end());
    }
    const QString other = m_dir.filePath(QStringLiteral("other/keychain"));
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("other"))));
    files.fail("fsync", is(m_dir.filePath(QStringLiteral("other"))), EIO);
    FileKeychain keychain(other, files);
    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("r")), FILE_KEYCHAIN_PARENT_SYNC_FAILED);
    EXPECT_EQ(keychain.copyMatching(SERVICE, QStringLiteral("a")).status, KEYCHAIN_ITEM_NOT_FOUND);
}

// An identical record written again (a second recovery verification) looks
// at the existing item first, so a full disk or a read-only file system does
// not fail it; a different record is still refused, and reads still work.
TEST_F(FileKeychainFaultTest, ExistingItemIsFoundWithoutWriting) {
    FileKeychain keychain(folder(), files);
    const ImmutableKeychain store(keychain);
    store.write(ns, record);
    const struct {
        const char* name;
        const char* call;
        int error;
    } faults[] = {{"full disk", "write", ENOSPC}, {"read-only", "create", EROFS}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        FaultyFiles broken;
        broken.fail(fault.call, anywhere(), fault.error);
        broken.fail("fchmod", anywhere(), EROFS);
        FileKeychain again(folder(), broken);
        const ImmutableKeychain same(again);
        EXPECT_NO_THROW(same.write(ns, record));
        try {
            same.write(ns, QStringLiteral("{\"other\":2}"));
            ADD_FAILURE() << "replaced";
        } catch (const IdentityStorageError& failure) {
            EXPECT_EQ(failure.kind(), IdentityStorageError::Kind::replacement);
        }
        EXPECT_EQ(same.read(ns), record);
        // And a new item on that disk fails with the step's own status.
        EXPECT_EQ(again.add(SERVICE, QStringLiteral("new"), QByteArray("r")), std::string(fault.call) == "write"
                                                                                  ? FILE_KEYCHAIN_TEMP_WRITE_FAILED
                                                                                  : FILE_KEYCHAIN_TEMP_CREATE_FAILED);
    }
    // A read-only folder with a loose mode still reads: reads change nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    FaultyFiles readOnly;
    readOnly.fail("fchmod", anywhere(), EROFS);
    readOnly.fail("mkdir", anywhere(), EROFS);
    FileKeychain again(folder(), readOnly);
    EXPECT_EQ(ImmutableKeychain(again).read(ns), record);
}

// A temporary name already taken, or a temporary removed by a cleaner
// between our open and our lock: the add starts over with a new one and
// stores the whole record, leaving no temporary behind.
TEST_F(FileKeychainFaultTest, AddStartsOverWhenItsTemporaryIsTakenOrCleanedAway) {
    const auto temporary = [](const std::string& path) { return path.find("/.tmp-") != std::string::npos; };
    const struct {
        const char* name;
        std::function<void(FaultyFiles&)> arrange;
    } rows[] = {
        {"name taken", [&](FaultyFiles& f) { f.failOnce("create", temporary, EEXIST); }},
        {"cleaned away", [](FaultyFiles& f) { f.stealNextTemporary = true; }},
    };
    FileKeychain keychain(folder(), files);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange(files);
        const QString account = QString::fromLatin1(row.name);
        EXPECT_EQ(keychain.add(SERVICE, account, QByteArray("whole record")), KEYCHAIN_SUCCESS);
        EXPECT_EQ(keychain.copyMatching(SERVICE, account).data, QByteArray("whole record"));
        EXPECT_FALSE(files.stealNextTemporary);
    }
    for (const QString& name : entries()) EXPECT_FALSE(FileKeychain::isTemporaryName(name)) << name.toStdString();
}

// Every step of writing the temporary that fails takes the temporary away
// with it and answers its own status; no item appears.
TEST_F(FileKeychainFaultTest, AFailedTemporaryIsRemovedAndNamesItsStep) {
    const auto temporary = [](const std::string& path) { return path.find("/.tmp-") != std::string::npos; };
    const struct {
        const char* step;
        const char* call;
        int error;
        mode_t umask;  // 0277 takes the owner's write bit, so the mode is set again
        KeychainStatus status;
    } rows[] = {
        {"lock", "flock", EIO, 0, FILE_KEYCHAIN_TEMP_CREATE_FAILED},
        {"mode", "fchmod", EPERM, 0277, FILE_KEYCHAIN_TEMP_CREATE_FAILED},
        {"write", "write", ENOSPC, 0, FILE_KEYCHAIN_TEMP_WRITE_FAILED},
        {"sync", "fsync", EIO, 0, FILE_KEYCHAIN_TEMP_SYNC_FAILED},
    };
    {
        FileKeychain keychain(folder());
        ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("first"), QByteArray("r")), KEYCHAIN_SUCCESS);
    }
    const QStringList before = entries();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        FaultyFiles broken;
        broken.fail(row.call, temporary, row.error);
        FileKeychain keychain(folder(), broken);
        const mode_t old = ::umask(row.umask);
        const KeychainStatus status = keychain.add(SERVICE, QString::fromLatin1(row.step), QByteArray("r"));
        ::umask(old);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(entries(), before);
    }
}

// An item name that cannot be looked at (not "no such file") is answered
// with its own status, and nothing is written beside it.
TEST_F(FileKeychainFaultTest, AnItemThatCannotBeLookedAtIsNeitherReplacedNorAdded) {
    FileKeychain keychain(folder(), files);
    ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("first"), QByteArray("r")), KEYCHAIN_SUCCESS);
    const QStringList before = entries();
    const std::string item = QFile::encodeName(QFileInfo(folder()).canonicalFilePath()).toStdString() + "/" +
                             FileKeychain::itemFileName(SERVICE, QStringLiteral("hidden")).toStdString();
    files.fail(
        "fstatat", [item](const std::string& p) { return p == item; }, EACCES);
    EXPECT_EQ(keychain.add(SERVICE, QStringLiteral("hidden"), QByteArray("r")), FILE_KEYCHAIN_ITEM_UNREADABLE);
    EXPECT_EQ(entries(), before);
}

// An item whose size is over the cap is refused by its size alone: not one
// byte of a file of any size in the item's place is read into memory. One
// at the cap is read whole.
TEST_F(FileKeychainFaultTest, AnItemOverTheCapIsRefusedBeforeAnyRead) {
    const struct {
        const char* account;
        qsizetype bytes;
        bool data;
    } rows[] = {
        {"over", static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES) + 1, false},
        {"at", static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES), true},
    };
    FileKeychain keychain(folder(), files);
    ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("first"), QByteArray("r")), KEYCHAIN_SUCCESS);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.account);
        plant(FileKeychain::itemFileName(SERVICE, QString::fromLatin1(row.account)), QByteArray(row.bytes, 'x'));
        files.reads = 0;
        const KeychainCopyResult found = keychain.copyMatching(SERVICE, QString::fromLatin1(row.account));
        EXPECT_EQ(found.status, KEYCHAIN_SUCCESS);
        EXPECT_EQ(found.data.has_value(), row.data);
        EXPECT_EQ(files.reads > 0, row.data);
    }
}

// A symlink at the folder's path is refused and its target left as it was;
// a folder or item of another user is refused with its own status.
TEST_F(FileKeychainFaultTest, SymlinkedOrForeignFolderAndForeignItemsAreRefused) {
    const QString target = m_dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = m_dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    FileKeychain linked(link);
    EXPECT_EQ(linked.add(SERVICE, QStringLiteral("a"), QByteArray("r")), FILE_KEYCHAIN_FOLDER_SYMLINK);
    EXPECT_EQ(linked.copyMatching(SERVICE, QStringLiteral("a")).status, FILE_KEYCHAIN_FOLDER_SYMLINK);
    EXPECT_EQ(modeOf(target), 0755u);
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    {
        FileKeychain keychain(folder());
        ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("r")), KEYCHAIN_SUCCESS);
    }
    files.foreign(is(folder()));
    FileKeychain foreignFolder(folder(), files);
    EXPECT_EQ(foreignFolder.add(SERVICE, QStringLiteral("b"), QByteArray("r")), FILE_KEYCHAIN_FOREIGN_OWNER);
    EXPECT_EQ(foreignFolder.copyMatching(SERVICE, QStringLiteral("a")).status, FILE_KEYCHAIN_FOREIGN_OWNER);

    FaultyFiles itemOnly;
    itemOnly.foreign(is(itemPath(QStringLiteral("a"))));
    FileKeychain foreignItem(folder(), itemOnly);
    EXPECT_EQ(foreignItem.copyMatching(SERVICE, QStringLiteral("a")).status, FILE_KEYCHAIN_FOREIGN_OWNER);
}

}  // namespace
}  // namespace vok::host
