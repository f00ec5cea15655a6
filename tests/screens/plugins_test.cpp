// The host's desktop plug-ins offscreen: the clipboard's concealed copy and
// its timed clearing, and the non-native file dialog awaited through its
// finished signal.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <optional>

#include "host/qt_plugins.h"
#include "screens/screen_rig.h"

using namespace vok;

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
