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
#include <QTemporaryDir>

#include "channel/event_loop.h"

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
    const mode_t old = ::umask(0);
    {
        FileKeychain keychain(folder());
        ASSERT_EQ(keychain.add(SERVICE, QStringLiteral("a"), QByteArray("r")), KEYCHAIN_SUCCESS);
    }
    ::umask(old);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(itemPath(QStringLiteral("a"))), 0600u);

    // An existing folder with looser permissions is made private.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    FileKeychain again(folder());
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
    const QByteArray fifoPath = QFile::encodeName(itemPath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifoPath.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(itemPath(QStringLiteral("dir"))));
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(itemPath(QStringLiteral("link"))).constData()), 0);
    plant(FileKeychain::itemFileName(SERVICE, QStringLiteral("huge")),
          QByteArray(static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES) + 1, 'x'));
    plant(FileKeychain::itemFileName(SERVICE, QStringLiteral("at the cap")),
          QByteArray(static_cast<qsizetype>(MAX_FILE_KEYCHAIN_ITEM_BYTES), 'x'));

    const struct {
        const char* account;
        KeychainStatus status;
    } reads[] = {
        {"fifo", FILE_KEYCHAIN_ITEM_UNREADABLE},                                           // and no hang
        {"dir", FILE_KEYCHAIN_ITEM_UNREADABLE},  {"link", FILE_KEYCHAIN_ITEM_UNREADABLE},  // never followed
        {"huge", FILE_KEYCHAIN_ITEM_TOO_LARGE},  {"at the cap", KEYCHAIN_SUCCESS},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.account);
        EXPECT_EQ(keychain.copyMatching(SERVICE, QString::fromLatin1(row.account)).status, row.status);
        // Whatever occupies the name, an add never replaces it.
        EXPECT_EQ(keychain.add(SERVICE, QString::fromLatin1(row.account), QByteArray("r")), KEYCHAIN_DUPLICATE_ITEM);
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

}  // namespace
}  // namespace vok::host
