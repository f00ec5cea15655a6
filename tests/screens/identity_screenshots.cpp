// The new user's screenshot run: starts the real window through the host's
// main function under Xvfb from an empty keychain, and saves as PNG the first
// start (the keyboard waiting in the passphrase field), the created identity
// with its backup shown in the open section, and the backup saved to a file,
// for a person to look at.
//   vok_identity_screenshots <folder> <scale factor>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "screens/expandable_section.h"
#include "screens/screen_rig.h"
#include "screens/screenshot_run.h"
#include "screens/window_driver.h"

using namespace vok;

namespace {

// Walks one window through the whole run, each step building on the one before: the identity
// created here supplies the backup that is later saved and compared. Results go into checks, and a
// failed check does not by itself end the walk; it returns early only when the home screen or the
// save dialog is missing, as the later steps call into them. The suffix is part of each file name,
// so runs with different suffixes can share a folder.
void drive(host::MainWindow& window, const QString& folder, const QString& suffix, test::Checks& checks,
           std::int64_t*) {
    screens::ProductionReviewHome* home = test::openedHome(window, checks);
    if (home == nullptr) return;
    QTest::qWait(200);
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("production-password"));
    checks.expect(QApplication::focusWidget() == password, "the passphrase field has the focus at first start");
    checks.expect(test::savePicture(&window, folder, QStringLiteral("first-start") + suffix), "first start saved");

    QTest::keyClicks(password, QString::fromUtf16(test::TEST_PASSPHRASE));
    auto* repeat = window.findChild<QLineEdit*>(QStringLiteral("production-repeat"));
    QTest::keyClicks(repeat, QString::fromUtf16(test::TEST_PASSPHRASE));
    QTest::keyClick(repeat, Qt::Key_Return);
    // The end of busy only says that the work has stopped; the status text checked next tells
    // whether it ended with a created identity.
    checks.expect(test::waitFor([&] { return !home->busy(); }, test::SCRYPT_WAIT_MS), "the identity is created");
    checks.expect(home->status() == QLatin1String(screens::CREATED_TEXT), "the window asks to save the backup");
    auto* section =
        window.findChild<screens::ExpandableSection*>(QStringLiteral("production-recovery-options-false-false"));
    checks.expect(section != nullptr && section->isExpanded(), "the backup section is open");
    QTest::qWait(300);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("created-backup-shown") + suffix),
                  "created state saved");

    // Saved through the real save dialog, into the run's own folder.
    const QString saved =
        folder + QStringLiteral("/vok-buyer-encrypted-recovery-backup") + suffix + QStringLiteral(".json");
    // A file left by an earlier run would make the dialog ask about overwriting, and the Return
    // key below would no longer finish the save.
    QFile::remove(saved);
    window.findChild<QPushButton*>(QStringLiteral("production-save-backup"))->click();
    QFileDialog* dialog = test::shownFileDialog();
    if (!checks.expect(dialog != nullptr, "the save dialog shows")) return;
    QTest::qWait(300);
    checks.expect(dialog->windowTitle() == QLatin1String("Save encrypted backup"), "the dialog says what it saves");
    checks.expect(test::savePicture(dialog, folder, QStringLiteral("backup-save-dialog") + suffix),
                  "backup save dialog saved");
    // This is the object name inside Qt's own file dialog; a native one has no such child. The
    // field takes a full path, so the folder the dialog opened in does not matter.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->setText(saved);
    const QPointer<QFileDialog> guard(dialog);
    QTest::keyClick(name, Qt::Key_Return);
    // The file is read only after this note appears, since the save may still be under way when
    // the key press returns.
    auto* note = window.findChild<QLabel*>(QStringLiteral("production-backup-note"));
    checks.expect(test::waitFor([&] { return note->text().startsWith(QStringLiteral("Encrypted backup saved to")); }),
                  "the window says where the backup went");
    QFile file(saved);
    checks.expect(file.open(QIODevice::ReadOnly) && file.readAll() == home->backupText().toUtf8(),
                  "the file holds the backup shown");
    file.close();
    // Qt reports the owner's rights twice, as Owner and as User, when the process owns the file.
    // Mode 0600 gives exactly these four flags; 0644 would add ReadGroup and ReadOther and fail
    // the comparison.
    checks.expect(file.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                         QFileDevice::WriteUser),
                  "the file is the user's alone");
    window.findChild<QScrollArea*>(QStringLiteral("production-scroll"))->ensureWidgetVisible(note);
    QTest::qWait(300);
    checks.expect(test::savePicture(&window, folder, QStringLiteral("backup-saved") + suffix), "saved state saved");
    // Removed last, after the comparisons, so that the pictures stay in the folder without the
    // backup.
    QFile::remove(saved);
}

}  // namespace

int main(int argc, char** argv) {
    // drive returns nothing, so the exit status is whatever runScaled returns.
    return test::runScaled(argc, argv, drive);
}
