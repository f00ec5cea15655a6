// The host's desktop plug-ins offscreen: the clipboard's concealed copy and
// its timed clearing, and the non-native file dialog awaited through its
// finished signal: where it opens, its columns, and its question before
// replacing a file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <optional>

#include "host/qt_plugins.h"
#include "screens/screen_rig.h"

using namespace vok;

namespace {

void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
}

// One dialog of the plug-in at a time, its answer kept once it comes.
struct DialogRun {
    explicit DialogRun(host::QtFileDialogs& dialogs, bool save) {
        running = save ? run(dialogs.saveFile(QStringLiteral("Save approval file"),
                                              QStringLiteral("vok-buyer-public-approval.json"),
                                              QStringLiteral("VOK public JSON (*.json)")))
                       : run(dialogs.openFile(QStringLiteral("Open order request"),
                                              QStringLiteral("VOK public JSON (*.json)")));
        dialog = test::shownFileDialog();
    }
    QCoro::Task<void> run(QCoro::Task<std::optional<QString>> task) { answer = co_await std::move(task); }
    // Types into the file name field and presses Return, as a user does.
    void enter(const QString& text) const {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // With the field's focus, as a user types: the dialog then drops the
        // file selected in its list for the name typed.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        name->setFocus();
        name->setText(text);
        QTest::keyClick(name, Qt::Key_Return);
    }
    [[nodiscard]] bool answered() const {
        return test::waitFor([&] { return answer.has_value(); });
    }

    std::optional<std::optional<QString>> answer;
    QCoro::Task<void> running;
    QPointer<QFileDialog> dialog;  // deleted once it has answered
};

// Qt's dialog keeps its history and column widths in the user's settings and
// restores them in the next dialog: each test starts from none, and leaves
// the user's own settings alone.
struct ScratchSettings {
    ScratchSettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    }
    QTemporaryDir folder;
};

// The desktop's folders as the user's configuration names them.
struct UserDirs {
    explicit UserDirs(const QString& downloads) : old(qgetenv("XDG_CONFIG_HOME")) {
        QFile dirs(config.path() + QStringLiteral("/user-dirs.dirs"));
        EXPECT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
        dirs.close();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    ~UserDirs() { qputenv("XDG_CONFIG_HOME", old); }
    QTemporaryDir config;
    QByteArray old;
};

}  // namespace

TEST(QtClipboard, AConcealedCopyIsClearedOnlyWhileItIsStillOurs) {
    (void)test::guiApp();
    QClipboard* board = QGuiApplication::clipboard();
    host::QtClipboard clipboard(/*clearAfterMs=*/50);

    clipboard.copyText(QStringLiteral("backup text"), /*concealed=*/true);
    ASSERT_NE(board->mimeData(), nullptr);
    EXPECT_EQ(board->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");
    EXPECT_EQ(board->text(), "backup text");
    EXPECT_TRUE(test::waitFor([&] { return board->text().isEmpty(); }, 2'000));

    // Someone else's text replaced ours: it stays.
    clipboard.copyText(QStringLiteral("backup text"), /*concealed=*/true);
    board->setText(QStringLiteral("the user's own text"));
    QTest::qWait(200);
    EXPECT_EQ(board->text(), "the user's own text");

    // A public copy carries no hint and is never cleared.
    clipboard.copyText(QStringLiteral("public result"), /*concealed=*/false);
    EXPECT_FALSE(board->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
    QTest::qWait(200);
    EXPECT_EQ(board->text(), "public result");
}

TEST(QtFileDialogs, TheOpenDialogIsNonNativeAndAwaitedWithoutExec) {
    (void)test::guiApp();
    const ScratchSettings settings;
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/request.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    host::QtFileDialogs dialogs;
    std::optional<std::optional<QString>> answer;
    auto run = [&](QCoro::Task<std::optional<QString>> task) -> QCoro::Task<void> {
        answer = co_await std::move(task);
    };
    QCoro::Task<void> running = run(dialogs.openFile(QStringLiteral("Open"), QStringLiteral("JSON files (*.json)")));
    QFileDialog* dialog = test::shownFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_FALSE(answer.has_value());  // the event loop runs on while the dialog is open
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(test::waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, path);
}

TEST(QtFileDialogs, TheFirstDialogOpensInTheDownloadFolderAndEveryLaterOneWhereTheLastEnded) {
    (void)test::guiApp();
    const ScratchSettings settings;
    QTemporaryDir root;
    const QString downloads = root.path() + QStringLiteral("/Downloads");
    for (const char* folder : {"/Downloads", "/order", "/other"}) ASSERT_TRUE(QDir().mkpath(root.path() + folder));
    writeFile(root.path() + QStringLiteral("/order/request.json"));
    const UserDirs dirs(downloads);
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);
    host::QtFileDialogs dialogs;

    // A folder typed as a path and entered, then cancelled: the next dialog
    // opens there.
    {
        DialogRun open(dialogs, /*save=*/false);
        ASSERT_NE(open.dialog, nullptr);
        EXPECT_EQ(open.dialog->directory().absolutePath(), downloads);
        open.enter(root.path() + QStringLiteral("/order"));
        ASSERT_TRUE(test::waitFor([&] { return open.dialog->directory().absolutePath() == root.path() + "/order"; }));
        ASSERT_FALSE(open.answer.has_value());
        open.dialog->reject();
        ASSERT_TRUE(open.answered());
        EXPECT_FALSE(open.answer->has_value());
    }
    // A file chosen by its whole path elsewhere: its folder is next.
    {
        DialogRun save(dialogs, /*save=*/true);
        ASSERT_NE(save.dialog, nullptr);
        EXPECT_EQ(save.dialog->directory().absolutePath(), root.path() + QStringLiteral("/order"));
        save.enter(root.path() + QStringLiteral("/other/approval.json"));
        ASSERT_TRUE(save.answered());
        EXPECT_EQ(save.answer->value_or(QString()), root.path() + QStringLiteral("/other/approval.json"));
    }
    {
        DialogRun open(dialogs, /*save=*/false);
        ASSERT_NE(open.dialog, nullptr);
        EXPECT_EQ(open.dialog->directory().absolutePath(), root.path() + QStringLiteral("/other"));
        open.dialog->reject();
        ASSERT_TRUE(open.answered());
    }
}

TEST(QtFileDialogs, WithoutADownloadFolderTheFirstDialogOpensAtHome) {
    QTemporaryDir root;
    const UserDirs dirs(root.path() + QStringLiteral("/no such folder"));
    EXPECT_EQ(host::QtFileDialogs::downloadFolder(), QDir::homePath());
}

TEST(QtFileDialogs, EveryColumnFitsItsContentsAtTheDialogsOwnSize) {
    (void)test::guiApp();
    const ScratchSettings settings;
    QTemporaryDir folder;
    for (const char* name : {"/vok-buyer-public-approval.json", "/order-request-2027-01-03-3f2a9c.json", "/notes.txt"})
        writeFile(folder.path() + name);
    host::QtFileDialogs dialogs(nullptr, folder.path());
    DialogRun open(dialogs, /*save=*/false);
    ASSERT_NE(open.dialog, nullptr);
    EXPECT_EQ(open.dialog->size(), QSize(host::QtFileDialogs::DIALOG_WIDTH, host::QtFileDialogs::DIALOG_HEIGHT));
    auto* view = open.dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    QHeaderView* header = view->header();
    // What each column needs: its widest entry, or its header's text.
    auto needs = [&](int column) {
        return std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
                        header->sectionSizeHint(column));
    };
    auto fits = [&] {
        if (view->model()->rowCount(view->rootIndex()) < 2) return false;
        int total = 0;
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column)) continue;
            if (header->sectionSize(column) < needs(column)) return false;
            total += header->sectionSize(column);
        }
        return total <= view->viewport()->width();
    };
    EXPECT_TRUE(test::waitFor(fits));
    for (int column = 0; column < header->count(); ++column)
        EXPECT_GE(header->sectionSize(column), needs(column)) << "column " << column;

    open.dialog->reject();
    ASSERT_TRUE(open.answered());
}

TEST(QtFileDialogs, ReplacingAFileAsksFirstInAQuestionWideEnoughForItsTitle) {
    (void)test::guiApp();
    const ScratchSettings settings;
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("VOK Escrow Review"));
    QTemporaryDir folder;
    const QString existing = folder.path() + QStringLiteral("/vok-buyer-public-approval.json");
    writeFile(existing);
    host::QtFileDialogs dialogs(nullptr, folder.path());
    DialogRun save(dialogs, /*save=*/true);
    ASSERT_NE(save.dialog, nullptr);
    auto question = [&]() -> QMessageBox* {
        QMessageBox* box = nullptr;
        (void)test::waitFor([&] {
            if (save.dialog.isNull()) return true;
            box = save.dialog->findChild<QMessageBox*>(QStringLiteral("file-dialog-replace-question"));
            return box != nullptr && box->isVisible();
        });
        return box;
    };
    auto answer = [&](QMessageBox* box, QMessageBox::StandardButton button) {
        box->button(button)->click();
        (void)test::waitFor([&] { return !box->isVisible(); });
    };

    // No: the dialog stays, nothing is answered.
    save.enter(QStringLiteral("vok-buyer-public-approval.json"));
    QMessageBox* box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("vok-buyer-public-approval.json already exists.")));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Save approval file"));
    // A window manager shows "Save approval file — VOK Escrow Review" over a
    // centred title bar with a few buttons on either side.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int shownTitle =
        QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Save approval file \u2014 VOK Escrow Review"));
    EXPECT_GE(box->width(), shownTitle + 2 * 3 * 24);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    answer(box, QMessageBox::No);
    QTest::qWait(50);
    EXPECT_FALSE(save.answer.has_value());
    EXPECT_TRUE(save.dialog->isVisible());

    // Yes: the file is chosen.
    save.enter(QStringLiteral("vok-buyer-public-approval.json"));
    box = question();
    ASSERT_NE(box, nullptr);
    answer(box, QMessageBox::Yes);
    ASSERT_TRUE(save.answered());
    EXPECT_EQ(save.answer->value_or(QString()), existing);

    // A new name asks nothing.
    DialogRun fresh(dialogs, /*save=*/true);
    ASSERT_NE(fresh.dialog, nullptr);
    fresh.enter(QStringLiteral("another.json"));
    ASSERT_TRUE(fresh.answered());
    EXPECT_EQ(fresh.answer->value_or(QString()), folder.path() + QStringLiteral("/another.json"));
    QGuiApplication::setApplicationDisplayName(displayName);
}
