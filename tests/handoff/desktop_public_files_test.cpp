// The public-file service with fake dialogs and launcher over the desktop
// file access in a real temporary folder: the read cap measured, the busy
// flag on every way out, the approval checked before a dialog, the write that
// fails partway and keeps the old file, and the launched link.
#include "handoff/desktop_public_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel/event_loop.h"
#include "core/errors.h"
#include "handoff/public_transfer.h"
#include "host/qt_plugins.h"
#include "support/public_file_fakes.h"
#include "support/vectors.h"

using namespace vok;
using channel::ChannelMap;
using channel::ChannelValue;
using handoff::DesktopPublicFiles;
using vok::testing::awaitTask;

namespace {

const core::Config& config() {
    return test::transferVectors().config;
}

// Gives the vector's envelope as UTF-8 bytes, the form a picked file holds on disk, so sizes taken
// from it are bytes and not UTF-16 code units.
QByteArray caseEnvelope(std::string_view name) {
    return QByteArray::fromStdString(test::utf8Text(test::transferCase(name), "envelope"));
}

// The desktop file access, counting the bytes it hands over.
class CountingAccess final : public channel::FileAccess {
public:
    QCoro::Task<void> read(QString path, qint64 start, qint64 length,
                           std::function<bool(const QByteArray&)> chunk) override {
        // Both counters start over on each read, so after a call they describe the latest read
        // only.
        asked = length;
        delivered = 0;
        // Bytes are counted before the consumer answers, so a chunk it refuses still counts as
        // read. The wrapper captures this, so the access object must outlive the read.
        std::function<bool(const QByteArray&)> counting = [this, chunk](const QByteArray& bytes) {
            delivered += bytes.size();
            return chunk(bytes);
        };
        QCoro::Task<void> reading = real.read(std::move(path), start, length, std::move(counting));
        co_await std::move(reading);
    }
    QCoro::Task<bool> replace(QString path, QByteArray bytes) override {
        return real.replace(std::move(path), std::move(bytes));
    }
    QCoro::Task<bool> replacePrivate(QString path, QByteArray bytes) override {
        return real.replacePrivate(std::move(path), std::move(bytes));
    }
    host::QtFileAccess real;
    qint64 asked = 0;
    qint64 delivered = 0;
};

// The service is built from pointers to the three fakes. They are declared before files, so they
// are constructed before it and destroyed after it; moving files above them would break that.
struct Rig {
    Rig() : files(config(), DesktopPublicFiles::Plugins{&dialogs, &access, &launcher}) {
        (void)vok::testing::app();
        // A constructor cannot use ASSERT_TRUE, which returns from its function, so an unusable
        // folder is recorded and the test goes on.
        EXPECT_TRUE(folder.isValid());
    }
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    // Opening with WriteOnly truncates, so a shorter text replaces a longer one completely. A
    // failed ASSERT here leaves only this helper; the calling test continues.
    void writeFile(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The marker text keeps a file that cannot be opened apart from an empty one when the contents
    // are compared.
    QByteArray readFile(const char* name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // "ok: <answer>" or the failure's kind and message; busy must be clear
    // after every call that ends.
    std::string call(const char* method, ChannelMap arguments = {}) {
        std::string result;
        // A handler for a base class must stay below those for its derived classes, or it would
        // take their failures and change the prefix the tests compare. That is why std::exception
        // comes last.
        try {
            const ChannelValue answer = awaitTask(files.invoke(QString::fromLatin1(method), std::move(arguments)));
            result = "ok: " + channel::describe(answer);
        } catch (const core::StateFailure& failure) {
            result = std::string("state: ") + failure.what();
        } catch (const core::TypeFailure& failure) {
            result = std::string("type: ") + failure.what();
        } catch (const core::JsonDecodeFailure& failure) {
            result = std::string("decode: ") + failure.what();
        } catch (const core::FormatFailure& failure) {
            result = std::string("format: ") + failure.what();
        } catch (const channel::MissingPluginError& failure) {
            result = std::string("missing: ") + failure.what();
        } catch (const std::exception& failure) {
            result = std::string("other: ") + failure.what();
        }
        // Checked after answers and failures alike. While a dialog is held open this expectation
        // would fail, so the busy test calls files.invoke directly for the overlapping calls.
        EXPECT_FALSE(files.busy()) << method;
        return result;
    }
    static ChannelMap content(const QString& text) { return ChannelMap{{ChannelValue("content"), ChannelValue(text)}}; }

    QTemporaryDir folder;
    test::FakeDialogs dialogs;
    CountingAccess access;
    test::FakeLauncher launcher;
    DesktopPublicFiles files;
};

// Enough to pass the approval check in save, yet refused by returnApproval, which wants this
// object wrapped in a return envelope.
const QString APPROVAL = QStringLiteral(R"({"schema":"vok-signer-selection-v1","orderId":"o"})");

// Expected texts go through the same describe as the answers in Rig::call, so the rows do not
// depend on how it quotes or shortens a text.
std::string describeText(const QByteArray& bytes) {
    return channel::describe(ChannelValue(QString::fromUtf8(bytes)));
}

}  // namespace

TEST(DesktopPublicFiles, OpenReadsAcceptedRequestFilesAndRefusesTheRest) {
    Rig rig;
    const QByteArray connect = caseEnvelope("connect");
    const QByteArray exact = caseEnvelope("envelope-100000-chars");
    // The vector is named for its characters but the cap is in bytes. This pins the two as equal,
    // so that the one blank added below gives exactly 100,001 bytes.
    ASSERT_EQ(exact.size(), 100'000);
    QByteArray fifth = connect;
    // Inserting before the last byte puts the member inside the closing brace: {...} becomes
    // {...,"extra":1}, which is still valid JSON.
    fifth.insert(fifth.size() - 1, R"(,"extra":1)");
    // The searched text is 10 bytes long, so the cut falls right after the colon. The object that
    // stood there gives way to the string "{}" and a new closing brace.
    QByteArray textRequest = connect.left(connect.indexOf("\"request\":") + 10) + "\"{}\"}";
    QByteArray badUtf8 = connect;
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but a quote follows instead of a continuation
    // byte. The row also has an extra member, so the decode failure it expects shows that decoding
    // comes before the member check.
    badUtf8.insert(badUtf8.indexOf("\"sellerId\""), "\"x\":\"\xc3\",");
    struct Row {
        const char* name;
        QByteArray bytes;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"the connect envelope", connect, "ok: " + describeText(connect)},
        {"exactly 100,000 bytes", exact, "ok: " + describeText(exact)},
        {"100,001 bytes", exact + " ", "format: Request too large"},
        {"a fifth member", fifth, "format: Wrong public request"},
        {"request as a text", textRequest, "format: Wrong public request"},
        {"malformed UTF-8", badUtf8, "decode: Text is not a valid JSON document."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.writeFile("request.json", row.bytes);
        rig.dialogs.openAnswer = rig.path("request.json");
        EXPECT_EQ(rig.call("open"), row.expected);
        // The length asked for is the cap in every row, whatever the file's size.
        EXPECT_EQ(rig.access.asked, handoff::REQUEST_READ_CAP_BYTES);
    }
    EXPECT_EQ(rig.dialogs.lastFilter, QStringLiteral("VOK public JSON (*.json)"));
    // No chosen path stands for a cancelled dialog, which is a null answer and not a failure.
    rig.dialogs.openAnswer.reset();
    EXPECT_EQ(rig.call("open"), "ok: null");
    rig.dialogs.openAnswer = rig.path("no-such-file.json");
    EXPECT_EQ(rig.call("open"), "other: The file could not be read");
}

TEST(DesktopPublicFiles, ATenMegabyteFileIsRefusedAfterReadingAtMostTheCap) {
    Rig rig;
    QByteArray big = caseEnvelope("connect");
    // Trailing blanks leave the JSON valid, so only its size can get this file refused.
    big.append(QByteArray(10 * 1024 * 1024, ' '));
    rig.writeFile("big.json", big);
    rig.dialogs.openAnswer = rig.path("big.json");
    EXPECT_EQ(rig.call("open"), "format: Request too large");
    // One byte past 100,000 is enough to know the file is too large: 100,001 bytes may be
    // delivered, out of more than ten million.
    EXPECT_GT(rig.access.delivered, 100'000);
    EXPECT_LE(rig.access.delivered, 100'001);
}

TEST(DesktopPublicFiles, BusyRefusesEveryOtherCallWhileADialogShowsButTakeIncomingAnswers) {
    Rig rig;
    rig.writeFile("request.json", caseEnvelope("connect"));
    rig.dialogs.openAnswer = rig.path("request.json");
    rig.dialogs.hold = true;
    // The call runs up to the held dialog and suspends there, so busy is already set when invoke
    // returns.
    QCoro::Task<ChannelValue> first = rig.files.invoke(QStringLiteral("open"), {});
    ASSERT_TRUE(rig.files.busy());
    // The unknown method gets the busy refusal too, so the flag is checked before the method name.
    // Once the dialog is done, the same name gives the missing-handler failure.
    for (const char* method : {"open", "save", "returnApproval", "noSuchMethod"}) {
        SCOPED_TRACE(method);
        try {
            (void)awaitTask(rig.files.invoke(QString::fromLatin1(method), Rig::content(APPROVAL)));
            ADD_FAILURE() << "answered";
        } catch (const core::StateFailure& failure) {
            EXPECT_STREQ(failure.what(), handoff::FINISH_DIALOG_FIRST);
        }
        // The refused call leaves the running one's flag set.
        EXPECT_TRUE(rig.files.busy());
    }
    EXPECT_TRUE(awaitTask(rig.files.invoke(QStringLiteral("takeIncoming"), {})).isNull());
    EXPECT_TRUE(rig.files.busy());
    // The refused second open never reached the dialogs.
    EXPECT_EQ(rig.dialogs.opens, 1);
    rig.dialogs.hold = false;
    EXPECT_EQ(channel::describe(awaitTask(std::move(first))), describeText(caseEnvelope("connect")));
    EXPECT_FALSE(rig.files.busy());
    // An unknown method is the missing-handler failure, and clears busy too.
    EXPECT_EQ(rig.call("noSuchMethod"), "missing: Unsupported public file operation");
    EXPECT_EQ(rig.call("takeIncoming"), "ok: null");
}

TEST(DesktopPublicFiles, SaveChecksTheApprovalFirstAndWritesExactlyItsBytes) {
    Rig rig;
    // A usable path is ready from the start, so a call that did reach the dialog would count in
    // saves. The zero below therefore shows that the content was refused first.
    rig.dialogs.saveAnswer = rig.path("vok-buyer-public-approval.json");
    EXPECT_EQ(rig.call("save", Rig::content(QStringLiteral(R"({"schema":"vok-signer-transfer-v1"})"))),
              "format: Not a public approval");
    EXPECT_EQ(rig.call("save", ChannelMap{{ChannelValue("content"), ChannelValue(5)}}),
              "type: JSON value has the wrong type.");
    EXPECT_EQ(rig.call("save"), "type: JSON value has the wrong type.");
    EXPECT_EQ(rig.dialogs.saves, 0);

    // The é is one UTF-16 unit but two bytes in UTF-8, so comparing the file with toUtf8() also
    // checks the encoding.
    const QString approval = QStringLiteral(R"({"schema":"vok-signer-selection-v1","title":"édition"})");
    EXPECT_EQ(rig.call("save", Rig::content(approval)), "ok: true");
    EXPECT_EQ(rig.dialogs.lastSuggested, QStringLiteral("vok-buyer-public-approval.json"));
    EXPECT_EQ(rig.dialogs.lastFilter, QStringLiteral("VOK public JSON (*.json)"));
    EXPECT_EQ(rig.readFile("vok-buyer-public-approval.json"), approval.toUtf8());
    // Replacing a longer file leaves nothing of it behind.
    rig.writeFile("vok-buyer-public-approval.json", QByteArray(5000, 'x'));
    EXPECT_EQ(rig.call("save", Rig::content(APPROVAL)), "ok: true");
    EXPECT_EQ(rig.readFile("vok-buyer-public-approval.json"), APPROVAL.toUtf8());

    rig.dialogs.saveAnswer.reset();
    EXPECT_EQ(rig.call("save", Rig::content(APPROVAL)), "ok: false");
}

TEST(DesktopPublicFiles, AWriteThatFailsPartwayKeepsTheOldFileAndIsNotReportedAsWritten) {
    Rig rig;
    const QByteArray old = QByteArray("the earlier approval file");
    rig.writeFile("approval.json", old);
    rig.dialogs.saveAnswer = rig.path("approval.json");
    // The new file is larger than this process may write: the write stops
    // partway with EFBIG.
    const QString large =
        QStringLiteral(R"({"schema":"vok-signer-selection-v1","pad":")") + QString(8000, u'p') + QStringLiteral("\"}");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered, so
    // that the oversized write returns an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down, because an unprivileged process could not raise a lowered
    // hard limit again. The content has over 8,000 bytes, so it cannot fit in 4,096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The answer is kept and judged only after the limit is restored: the limit holds for the
    // whole process, including any file the test run itself writes. The limit goes back before the
    // signal handler, in reverse order of setting them.
    const std::string answer = rig.call("save", Rig::content(large));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(answer, "state: Approval file not written");
    EXPECT_EQ(rig.readFile("approval.json"), old);
    // Nothing of the attempt is left beside it.
    EXPECT_EQ(QDir(rig.folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("approval.json")});
}

TEST(DesktopPublicFiles, ReturnApprovalLaunchesTheBuiltLinkAndNeedsTheBrowsersYes) {
    Rig rig;
    // The approval is nested as a JSON object, not as a quoted string.
    const QString envelope = QStringLiteral(R"({"schema":"vok-signer-return-v1","result":)") + APPROVAL +
                             QStringLiteral(R"(,"sellerId":null})");
    EXPECT_EQ(rig.call("returnApproval", Rig::content(envelope)), "ok: true");
    ASSERT_EQ(rig.launcher.links.size(), 1U);
    // QChar and char16_t are both 16 bits wide, and size() counts those units, so the text is
    // copied without conversion.
    const std::u16string text(reinterpret_cast<const char16_t*>(envelope.constData()),
                              static_cast<std::size_t>(envelope.size()));
    // The expected link comes from returnUri itself, so this checks that the service launches what
    // that builds, not how the link is formed.
    EXPECT_EQ(rig.launcher.links.front(), handoff::DesktopPublicTransfer(config()).returnUri(text));
    rig.launcher.answer = false;
    EXPECT_EQ(rig.call("returnApproval", Rig::content(envelope)), "state: Browser unavailable");
    EXPECT_EQ(rig.call("returnApproval", Rig::content(APPROVAL)), "format: Wrong return envelope");
    // One link from the success and one from the launch the browser declined; the wrong envelope
    // was refused before the launcher.
    EXPECT_EQ(rig.launcher.links.size(), 2U);
}

TEST(QtFileAccess, ReadsOnlyTheRangeAskedForAndStopsWhenTold) {
    (void)vok::testing::app();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bytes"));
    QByteArray bytes;
    // The pattern repeats every 251 bytes, which divides no power of two, so blocks of such a size
    // read from the wrong offset would not match by chance.
    for (int i = 0; i < 100'000; ++i) bytes.append(static_cast<char>(i % 251));
    {
        // The inner scope closes the file, so its buffered bytes are on disk before the read
        // begins.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    host::QtFileAccess access;
    QByteArray got;
    int chunks = 0;
    awaitTask(access.read(path, 10, 40'000, [&](const QByteArray& chunk) {
        got += chunk;
        ++chunks;
        return true;
    }));
    EXPECT_EQ(got, bytes.mid(10, 40'000));
    // More than one chunk means the comparison above also covers the joins between chunks.
    EXPECT_GT(chunks, 1);
    got.clear();
    // The length goes far beyond the 100,000 bytes there are, so only the false returned after the
    // first chunk can end the read at one chunk.
    awaitTask(access.read(path, 0, 1'000'000, [&](const QByteArray& chunk) {
        got += chunk;
        return false;
    }));
    EXPECT_EQ(got, bytes.left(host::QtFileAccess::READ_CHUNK_BYTES));
}

TEST(QtFileAccess, APrivateFileIsTheUsersAloneWhateverItReplaced) {
    (void)vok::testing::app();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("backup.json"));
    auto mode = [&] {
        // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A
        // failed stat gives 0, so a missing file cannot pass for a private one.
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    host::QtFileAccess access;
    struct Row {
        const char* name;
        bool existing;  // a file open to everyone stands there first
    };
    for (const Row& row : {Row{"new file", false}, Row{"replacing a file open to all", true}}) {
        SCOPED_TRACE(row.name);
        if (row.existing) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            // The mode given at creation is narrowed by the umask, so chmod is needed to make the
            // old file really 0666.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        }
        EXPECT_TRUE(awaitTask(access.replacePrivate(path, QByteArrayLiteral("{\"backup\":1}"))));
        EXPECT_EQ(mode(), 0600u);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "{\"backup\":1}");
        written.close();
        // The next row, and the public write after the loop, must start without a file whose mode
        // could carry over.
        QFile::remove(path);
    }
    // A folder that is not there: nothing written, false.
    EXPECT_FALSE(awaitTask(access.replacePrivate(folder.filePath(QStringLiteral("gone/backup.json")), "x")));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("gone"))));
    // A public file takes the user's usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Reading the umask means setting it, so it is put back before this write; left at 0, it would
    // not narrow the new file's mode at all.
    EXPECT_TRUE(awaitTask(access.replace(path, "{}")));
    // With a umask of 022, for example, this expects 0644.
    EXPECT_EQ(mode(), 0666u & ~mask);
}
