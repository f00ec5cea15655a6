// A new user's first order through the window, offscreen: the backup that
// must not be lost (shown at once, copied with a word of what happens next,
// saved to a private file), the keyboard (Return runs a field's action, the
// focus waits where the next step is), and the result of an action where the
// eye is, and when a contract or funding request stops being approvable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "host/qt_plugins.h"
#include "identity/production_identity.h"
#include "screens/app_rig.h"
#include "screens/challenge_expiry.h"
#include "screens/expandable_section.h"
#include "screens/idle_lock.h"
#include "screens/panel_fills.h"
#include "screens/production_review_home.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "support/public_file_fakes.h"

using namespace vok;
using screens::ProductionReviewHome;
using test::waitFor;
using Rig = test::AppRig;

namespace {

const QString PASSPHRASE = QString::fromUtf16(test::TEST_PASSPHRASE);

// The window with fake file dialogs and launcher over the desktop's own file
// access, in front, as a user sees it.
struct Window : Rig {
    // The rig is handed pointers to this object's own members, so a Window has to stay where it
    // was made. They are set here, before any test calls start().
    explicit Window(core::Config cfg = test::vectorConfig()) : Rig(std::move(cfg)) {
        dialogs = &fakeDialogs;
        launcher = &fakeLauncher;
        fileAccess = &access;
        EXPECT_TRUE(folder.isValid());
    }
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // focus checks depend on this wait. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void startInFront() {
        start();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        ASSERT_TRUE(opened());
    }
    // A new identity created through the form: its backup is shown.
    void create() {
        // Needs empty storage, as the form is there to make a first identity. On return the
        // identity is saved but its backup has not yet been verified, which is the state the
        // verify rows start from.
        startInFront();
        test::typeInto(get("production-password"), PASSPHRASE);
        test::typeInto(get("production-repeat"), PASSPHRASE);
        click("production-create");
        ASSERT_TRUE(idle());
        ASSERT_EQ(home()->status(), screens::CREATED_TEXT);
    }
    [[nodiscard]] QString note() const { return get<QLabel>("production-backup-note")->text(); }
    // Null when no window of the application is active, hence startInFront() before it is used.
    [[nodiscard]] QWidget* focus() const { return QApplication::focusWidget(); }
    // Whether the whole widget is shown inside the scrolling body's view.
    [[nodiscard]] bool inView(const char* identifier) const {
        auto* widget = get(identifier);
        auto* scroll = get<QScrollArea>("production-scroll");
        if (widget == nullptr || scroll == nullptr || !widget->isVisible()) return false;
        // The widget's rectangle in the viewport's coordinates, where the visible part starts at
        // 0,0. One that sits at y = -10 is cut off at the top and so does not count as in view,
        // even if the rest of it shows.
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return scroll->viewport()->rect().contains(shown);
    }
    // As a user scrolls down to the control: to the end of the page, then
    // back up to it if need be.
    void scrollTo(const char* identifier) const {
        auto* scroll = get<QScrollArea>("production-scroll");
        // Sections may just have opened or closed, so the page takes its new size first. Otherwise
        // the maximum read on the next line could be that of the old, shorter page.
        scroll->widget()->adjustSize();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // Qt scrolls no further than it must. Coming from the end with no margins, a control above
        // the view stops at the top edge, which leaves whatever stands over it out of sight. The
        // tests that need the status line out of view first rely on this.
        scroll->ensureWidgetVisible(get(identifier), 0, 0);
    }

    // Removed with its contents when the Window goes, so each test writes into a folder of its
    // own.
    QTemporaryDir folder;
    test::FakeDialogs fakeDialogs;
    test::FakeLauncher fakeLauncher;
    host::QtFileAccess access;
};

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is there but empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

unsigned modeOf(const QString& path) {
    struct stat status {};
    // The mask drops the file type and keeps the permission and special bits: a regular file with
    // st_mode 0100600 gives 0600. A failed stat gives 0, which cannot pass for the mode the test
    // wants.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

}  // namespace

TEST(FirstOrder, AfterCreateTheBackupIsShownInAnOpenSection) {
    Window window;
    window.create();
    screens::ExpandableSection* section = window.recoverySection();
    ASSERT_NE(section, nullptr);
    // The test never expands the section itself, so it has to be open as a result of the creation.
    EXPECT_TRUE(section->isExpanded());
    auto* shown = window.get<QPlainTextEdit>("production-encrypted-backup");
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->toPlainText(), window.home()->backupText());
    EXPECT_TRUE(window.get("production-copy-backup")->isVisible());
    EXPECT_TRUE(window.get("production-save-backup")->isVisible());
}

TEST(FirstOrder, CopyingTheBackupSaysItWasCopiedAndWhenTheClipboardIsCleared) {
    Window window;
    window.create();
    // Hidden until there is something to report, so the visible note further down comes from the
    // copy.
    EXPECT_FALSE(window.get("production-backup-note")->isVisible());
    window.click("production-copy-backup");
    ASSERT_EQ(window.clipboard.copies.size(), 1U);
    // The clipboard gets the very text that the home screen holds, with nothing added or cut.
    EXPECT_EQ(window.clipboard.copies.back().text, window.home()->backupText());
    EXPECT_TRUE(window.clipboard.copies.back().concealed);
    EXPECT_TRUE(window.get("production-backup-note")->isVisible());
    EXPECT_EQ(window.note(), "Encrypted backup copied. The clipboard is cleared in 60 seconds.");
}

TEST(FirstOrder, TheBackupIsSavedToAPrivateFileOnlyWhereTheUserChooses) {
    Window window;
    window.create();
    // Taken before any save, so that the file is compared with the backup as it was first shown.
    const QString backup = window.home()->backupText();
    struct Row {
        const char* name;
        std::optional<QString> chosen;
        QString note;
        bool written;
    };
    const QString path = window.folder.filePath(QStringLiteral("my backup.json"));
    const QString missing = window.folder.filePath(QStringLiteral("no such folder/backup.json"));
    // The order counts: all rows share one window, and the row that writes comes last. Until then
    // the file at path must not exist, and afterwards it is still there for the checks on its
    // bytes and mode.
    const std::vector<Row> rows = {
        {"cancelled", std::nullopt, QStringLiteral("Backup not saved: no file was chosen."), false},
        {"a folder that is not there", missing,
         QStringLiteral("Could not save the encrypted backup there. Choose another folder or medium and try again."),
         false},
        {"chosen", path,
         QStringLiteral("Encrypted backup saved to ") + path +
             QStringLiteral(". Keep that file on another medium, and its passphrase apart from it."),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.fakeDialogs.saveAnswer = row.chosen;
        // The fake counts on across the rows, so each row is measured against the count before its
        // own click.
        const int saves = window.fakeDialogs.saves;
        window.click("production-save-backup");
        // The result is polled for after the click. The three notes differ, so one left over from
        // the row before cannot end the wait early.
        ASSERT_TRUE(waitFor([&] { return window.note() == row.note; })) << window.note().toStdString();
        EXPECT_EQ(window.fakeDialogs.saves, saves + 1);
        EXPECT_EQ(window.fakeDialogs.lastSuggested, "vok-buyer-encrypted-recovery-backup.json");
        EXPECT_EQ(window.fakeDialogs.lastFilter, "VOK encrypted backup (*.json)");
        EXPECT_EQ(QFile::exists(path), row.written);
        // A failed save must not create the missing folder either, in this row or a later one.
        EXPECT_FALSE(QFile::exists(missing));
    }
    EXPECT_EQ(fileBytes(path), backup.toUtf8());
    // Read and write for the owner, nothing for group or others, and no special bits.
    EXPECT_EQ(modeOf(path), 0600u);
    // Nothing went through the public-file service.
    EXPECT_EQ(window.fakeDialogs.opens, 0);
    EXPECT_FALSE(static_cast<screens::ProductionReviewApp*>(window.root.get())->publicFiles()->busy());
}

TEST(FirstOrder, ALockWhileTheSaveDialogIsOpenWritesNothing) {
    Window window;
    window.create();
    const QString path = window.folder.filePath(QStringLiteral("backup.json"));
    window.fakeDialogs.saveAnswer = path;
    // Keeps the fake dialog open after the click, so that the lock can come between the question
    // and its answer.
    window.fakeDialogs.holdSave = true;
    window.click("production-save-backup");
    ASSERT_TRUE(waitFor([&] { return window.fakeDialogs.saves == 1; }));
    EXPECT_FALSE(window.get("production-save-backup")->isEnabled());  // one dialog at a time
    // Leaving the front locks the window, as it does when a user switches to another application.
    window.lifecycle.feed(Qt::ApplicationInactive);
    // The answer, a valid path, is let through only after the lock. It comes too late and must be
    // dropped.
    window.fakeDialogs.holdSave = false;
    // That nothing gets written cannot be polled for, so the event loop runs for a while to give a
    // late write its chance.
    QTest::qWait(100);
    EXPECT_FALSE(QFile::exists(path));
    // The lock also takes the backup text out of the home screen, so nothing is left there to
    // save.
    EXPECT_TRUE(window.home()->backupText().isEmpty());
    EXPECT_EQ(window.home()->status(), screens::LOCKED_TEXT);
}

// Return in a passphrase field runs the action the field is filled for, once
// that action's button is enabled; otherwise nothing happens.
TEST(FirstOrder, ReturnInAPassphraseFieldRunsItsAction) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    // The key of the first contract case serves the rows that restore an identity. The others
    // create a new one.
    const std::string key = test::text(file.cases.asArray().front(), "signerKey");
    struct Row {
        const char* name;
        // Brings the window to the state; answers the field to press Return in.
        std::function<const char*(Window&)> setup;
        QString status;  // null: nothing happens
        const char* identityLine;
    };
    // The problem message is a view with a length, so it is converted by size and not as a
    // terminated string. The status the window shows is this message followed by its code in
    // brackets.
    const std::string_view decrypt = identity::problemMessage(identity::IdentityProblem::Decrypt);
    const QString wrongPassphrase =
        QString::fromUtf8(decrypt.data(), static_cast<qsizetype>(decrypt.size())) + QStringLiteral(" [decrypt]");
    const std::vector<Row> rows = {
        {"create, from the repeat field",
         [](Window& w) {
             w.startInFront();
             test::typeInto(w.get("production-password"), PASSPHRASE);
             test::typeInto(w.get("production-repeat"), PASSPHRASE);
             return "production-repeat";
         },
         QString::fromLatin1(screens::CREATED_TEXT), "Production identity saved"},
        {"create, from the first field",
         [](Window& w) {
             w.startInFront();
             // The fields are filled in reverse, so that both are complete when Return is pressed
             // in the first one.
             test::typeInto(w.get("production-repeat"), PASSPHRASE);
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString::fromLatin1(screens::CREATED_TEXT), "Production identity saved"},
        {"create needs both fields",
         [](Window& w) {
             w.startInFront();
             // With the repeat field empty the create button stays disabled, and Return must leave
             // both the status and the empty storage as they are.
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString(), "No production identity saved"},
        {"create needs the first field too",
         [](Window& w) {
             w.startInFront();
             test::typeInto(w.get("production-repeat"), PASSPHRASE);
             return "production-repeat";
         },
         QString(), "No production identity saved"},
        {"restore into empty storage with a backup pasted",
         [&](Window& w) {
             w.startInFront();
             w.recoverySection()->setExpanded(true);
             // What Return does depends on this text: with a backup pasted and nothing saved, the
             // passphrase is for a restore and not for a new identity.
             w.get<QPlainTextEdit>("production-backup")->setPlainText(test::backupOfKey(w.config, key));
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString::fromLatin1(screens::RECOVERED_TEXT), "Recovery verified"},
        {"unlock a saved identity",
         [&](Window& w) {
             w.startInFront();
             w.restore(key);
             // Locked again with the identity saved and no backup pasted, so the passphrase can
             // only be meant for unlocking.
             w.click("production-lock");
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString::fromLatin1(screens::UNLOCKED_READY_TEXT), "Recovery verified"},
        {"nothing to run once ready",
         [&](Window& w) {
             w.startInFront();
             w.restore(key);
             w.recoverySection()->setExpanded(true);
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString(), "Recovery verified"},
        {"verify a new identity with its backup",
         [](Window& w) {
             w.create();
             // The identity is given its own backup back. That and the passphrase it was created
             // with turn a saved identity into a verified one.
             w.get<QPlainTextEdit>("production-backup")->setPlainText(w.home()->backupText());
             test::typeInto(w.get("production-password"), PASSPHRASE);
             return "production-password";
         },
         QString::fromLatin1(screens::RECOVERED_TEXT), "Recovery verified"},
        {"a verify that fails, with the wrong passphrase",
         [](Window& w) {
             w.create();
             w.get<QPlainTextEdit>("production-backup")->setPlainText(w.home()->backupText());
             // The same steps as the row above but for the passphrase. The failed check must leave
             // the identity saved and still unverified, as the expected identity line says.
             test::typeInto(w.get("production-password"), QStringLiteral("not the passphrase it was made with"));
             return "production-password";
         },
         wrongPassphrase, "Production identity saved"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh window for each row, since what a row leaves in storage would change what Return
        // does in the next.
        Window window;
        const char* field = row.setup(window);
        // A failed ASSERT inside a setup leaves only the helper it stands in. Without this check
        // the row would go on from a half-made state and report misleading failures.
        if (::testing::Test::HasFatalFailure()) return;
        // Read after the setup, which may have written a status of its own. A row in which nothing
        // should happen is compared with this.
        const QString before = window.home()->status();
        // Pressed where the field stands on screen.
        window.scrollTo(field);
        QTest::keyClick(window.get(field), Qt::Key_Return);
        ASSERT_TRUE(window.idle());
        // A null QString stands for no change, so such a row expects the earlier status and not an
        // empty one.
        EXPECT_EQ(window.home()->status(), row.status.isNull() ? before : row.status);
        EXPECT_EQ(window.identityLine(), row.identityLine);
        // The status an identity action wrote is in view.
        if (!row.status.isNull()) {
            // Polled, because the view may scroll only after the action has finished.
            EXPECT_TRUE(waitFor([&] { return window.inView(screens::STATUS_LINE_ID); }));
        }
    }
}

TEST(FirstOrder, TheFocusWaitsInThePassphraseFieldAtFirstStartAndAfterEveryLock) {
    Window window;
    window.startInFront();
    EXPECT_EQ(window.focus(), window.get("production-password"));
    const test::VectorFile file = test::loadVectorFile("contract.json");
    window.restore(test::text(file.cases.asArray().front(), "signerKey"));
    auto* idle = window.root->findChild<screens::IdleLock*>();
    ASSERT_NE(idle, nullptr);
    std::int64_t idleNow = 0;
    // The idle lock now reads its time from idleNow, so the test can let minutes pass by adding to
    // a number.
    idle->setTiming({[&idleNow] { return idleNow; }, 1});
    struct Row {
        const char* name;
        std::function<void(Window&)> lock;
    };
    // One window runs through all the rows and none of them unlocks it. From the second row on it
    // is already locked, and each way of locking must still count as a new lock and bring the
    // focus back.
    const std::vector<Row> rows = {
        {"the Lock button, clicked", [](Window& w) { QTest::mouseClick(w.get("production-lock"), Qt::LeftButton); }},
        {"Ctrl+L", [](Window& w) { QTest::keyClick(w.focus(), Qt::Key_L, Qt::ControlModifier); }},
        {"another application in front, then back",
         [](Window& w) {
             w.lifecycle.feed(Qt::ApplicationInactive);
             w.lifecycle.feed(Qt::ApplicationActive);
         }},
        {"five minutes without input",
         [&idleNow](Window&) {
             // The clock jumps by the whole idle limit at once. The short wait after it runs the
             // event loop, so that the idle lock can notice.
             idleNow += screens::IDLE_LOCK_MS;
             QTest::qWait(20);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The focus somewhere else first.
        window.get("production-lock")->setFocus();
        ASSERT_NE(window.focus(), window.get("production-password"));
        // The status text already reads locked from the second row on and proves nothing by
        // itself. A generation higher than this one shows that the row's own action took effect.
        const std::uint64_t generation = window.home()->generation();
        row.lock(window);
        ASSERT_TRUE(waitFor([&] { return window.home()->generation() > generation; }, 2'000));
        EXPECT_EQ(window.home()->status(), screens::LOCKED_TEXT);
        EXPECT_EQ(window.focus(), window.get("production-password"));
    }
}

// The guided transfer over the vectors' requests, in a window of its
// default size: what the user sees after Approve, Return and Save.
struct Guided : Window {
    Guided() : Window(test::transferVectors().config) {}
    void ready() {
        startInFront();
        // The contract case's key is the identity for all the requests a test opens, so those
        // cases have to fit the same signer.
        restore(test::text(test::transferCase("contract"), "signerKey"));
    }
    void open(const char* name) {
        const core::Json& c = test::transferCase(name);
        const QString path = folder.filePath(QStringLiteral("request.json"));
        // Opening for writing empties the file, so a test can open one request after another under
        // the same name. It is closed before the click so that the application reads the whole
        // text.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(test::utf8Text(c, "envelope")));
        file.close();
        fakeDialogs.openAnswer = path;
        // The clock goes to the case's own time before the request is opened, because whether a
        // request has expired is judged by it.
        now = c.at("nowMs").asInteger();
        click("production-transfer-open");
        // An opening that has ended may also have failed, so the wait asks for the request text as
        // well.
        ASSERT_TRUE(waitFor([&] { return !panel()->opening() && panel()->requestText().has_value(); }));
    }
    void review(const char* name) {
        open(name);
        click("production-transfer-review");
        // A refused review leaves no transfer. The panel's status is then printed, as it tells
        // why.
        ASSERT_TRUE(panel()->transfer().has_value()) << panel()->status().toStdString();
    }
    [[nodiscard]] screens::ProductionTransferPanel* panel() const {
        return get<screens::ProductionTransferPanel>("guided-transfer-panel");
    }
};

TEST(FirstOrder, AfterApproveTheFocusIsOnReturnAndEachResultIsInView) {
    Guided window;
    window.ready();
    window.review("contract");
    // Both boxes have to be ticked before the approval below can go through.
    window.get<QCheckBox>("production-transfer-code-confirm")->click();
    window.get<QCheckBox>("production-transfer-action-confirm")->click();
    // Pressed from where it stands on screen, after a look at the technical
    // details: the status line far above.
    window.get<screens::ExpandableSection>("production-transfer-details")->setExpanded(true);
    window.scrollTo("production-transfer-approve");
    window.get("production-transfer-approve")->setFocus();
    // Makes sure there is something to scroll back to. If the status were in view already, the
    // check after the approval would pass without any scrolling.
    ASSERT_FALSE(window.inView("production-transfer-status"));
    // Space presses the button that has the focus, so the approval is made from the keyboard and
    // the focus has to move on from there by itself.
    QTest::keyClick(window.get("production-transfer-approve"), Qt::Key_Space);
    ASSERT_TRUE(window.panel()->approvalText().has_value());
    EXPECT_EQ(window.focus(), window.get("production-transfer-return"));
    EXPECT_EQ(window.panel()->status(), screens::TRANSFER_APPROVED_TEXT);
    EXPECT_TRUE(waitFor([&] { return window.inView("production-transfer-status"); }));
    // The button the keyboard waits on is in view too whenever the two fit
    // in the view together.
    {
        auto* scroll = window.get<QScrollArea>("production-scroll");
        QWidget* status = window.get("production-transfer-status");
        QWidget* returning = window.get("production-transfer-return");
        // Measured on the whole page and not in the viewport, so the two positions hold however
        // far the page is scrolled.
        const int top = status->mapTo(scroll->widget(), QPoint(0, 0)).y();
        const int bottom = returning->mapTo(scroll->widget(), QPoint(0, returning->height())).y();
        // From the top of the status to the bottom of the button, with 16 pixels to spare. A span
        // of 400 pixels is held to the rule in a view 416 high, but not in one of 415.
        if (bottom - top <= scroll->viewport()->height() - 16) {
            EXPECT_TRUE(window.inView("production-transfer-return"));
        }
    }

    struct Row {
        const char* name;
        const char* button;
        std::function<void(Guided&)> arrange;
        const char* status;
    };
    // These rows go on in the same window with the approval just made. Returning and saving leave
    // it in place, so the one approval serves all three.
    const std::vector<Row> rows = {
        {"a return the browser refused", "production-transfer-return", [](Guided& w) { w.fakeLauncher.answer = false; },
         screens::TRANSFER_RETURN_FAILED_TEXT},
        {"a cancelled save", "production-transfer-save", [](Guided& w) { w.fakeDialogs.saveAnswer = std::nullopt; },
         screens::TRANSFER_SAVE_CANCELLED_TEXT},
        {"a save", "production-transfer-save",
         [](Guided& w) { w.fakeDialogs.saveAnswer = w.folder.filePath(QStringLiteral("approval.json")); },
         screens::TRANSFER_SAVED_TEXT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fakes get their answer before the click, since the action may ask for it at once.
        row.arrange(window);
        window.scrollTo(row.button);
        // Each row starts with the status out of view again, or the scroll of the row before would
        // answer for this one.
        ASSERT_FALSE(window.inView("production-transfer-status"));
        window.click(row.button);
        ASSERT_TRUE(waitFor([&] { return window.panel()->status() == QLatin1String(row.status); }));
        EXPECT_TRUE(waitFor([&] { return window.inView("production-transfer-status"); }));
    }
}

TEST(FirstOrder, ContractAndFundingReviewsSayWhenTheirRequestExpires) {
    Guided window;
    window.ready();
    struct Row {
        const char* name;
        bool expires;
    };
    // The reviews follow each other in one window. The kinds without an expiry come after two that
    // have one, so a line left standing from the funding review would be caught.
    for (const Row& row : {Row{"contract", true}, Row{"funding", true}, Row{"connect", false},
                           Row{"spend-release", false}, Row{"withdrawal-after-disputed-refund", false}}) {
        SCOPED_TRACE(row.name);
        window.review(row.name);
        auto* line = window.get<QLabel>("production-transfer-expiry");
        EXPECT_EQ(line->isVisible(), row.expires);
        if (!row.expires) continue;
        // The expected time is read from the request itself. The flag says that the text is the
        // whole envelope here, where the manual requests further down hold the bare request.
        const std::optional<std::int64_t> expiresAt =
            screens::challengeExpiresAt(test::text16(test::transferCase(row.name), "envelope"), /*envelope=*/true);
        ASSERT_TRUE(expiresAt.has_value());
        EXPECT_EQ(line->text(), screens::expiryLine(*expiresAt, window.now));
        EXPECT_TRUE(line->text().startsWith(QStringLiteral("This request expires at ")));
        // The minutes left go on counting while the review is open.
        window.now = *expiresAt - 2 * 60'000;
        EXPECT_TRUE(waitFor([&] { return line->text() == screens::expiryLine(*expiresAt, window.now); }, 3'000));
        EXPECT_TRUE(line->text().endsWith(QStringLiteral("(2 minutes left).")));
    }
}

TEST(FirstOrder, AReviewRefusedForLatenessSaysWhenItExpiredAndWhatToDo) {
    Guided window;
    window.ready();
    auto refusal = [&] { return window.get<QLabel>("production-transfer-refusal"); };
    // Takes the expiry for granted, so it may be called only for requests that have one. The
    // resolution row is not late and never gets here.
    auto expiryOf = [](const char* name) {
        return *screens::challengeExpiresAt(test::text16(test::transferCase(name), "envelope"), /*envelope=*/true);
    };
    struct Row {
        const char* name;
        const char* request;
        std::function<void(Guided&)> act;  // from a request just opened
        const char* status;
        bool late;
    };
    // Together the rows fix the boundary: a request is already too late at the very millisecond of
    // its expiry, both for a review and for an approval.
    const std::vector<Row> rows = {
        {"a contract opened at its expiry", "contract-at-expiresAt",
         [](Guided& w) { w.click("production-transfer-review"); }, screens::TRANSFER_REVIEW_FAILED_TEXT, true},
        {"a funding request opened a minute late", "funding",
         [&](Guided& w) {
             w.now = expiryOf("funding") + 60'000;
             w.click("production-transfer-review");
         },
         screens::TRANSFER_REVIEW_FAILED_TEXT, true},
        {"a contract that expired between review and approve", "contract",
         [&](Guided& w) {
             w.click("production-transfer-review");
             w.get<QCheckBox>("production-transfer-code-confirm")->click();
             w.get<QCheckBox>("production-transfer-action-confirm")->click();
             // The review was made in time and both boxes are ticked. Only the clock moves, so the
             // approval has to check the time anew and not rely on the review.
             w.now = expiryOf("contract");
             w.click("production-transfer-approve");
         },
         screens::TRANSFER_APPROVAL_STOPPED_TEXT, true},
        {"a kind this edition refuses", "resolution", [](Guided& w) { w.click("production-transfer-review"); },
         screens::TRANSFER_REVIEW_FAILED_TEXT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.open(row.request);
        // The window is shared, so the line of the row before must be gone once another request is
        // opened.
        EXPECT_FALSE(refusal()->isVisible());
        row.act(window);
        // The fixed status line stays as it is; the reason goes beside it.
        EXPECT_EQ(window.panel()->status(), row.status);
        // No review is left to approve, even where one was open before the refusal.
        EXPECT_FALSE(window.panel()->transfer().has_value());
        // A request refused for its kind gets no such line, as a fresh one would fare no better.
        EXPECT_EQ(refusal()->isVisible(), row.late);
        if (row.late) {
            const std::int64_t expiresAt = expiryOf(row.request);
            // The line depends on how late it is as well: the funding row is 60,000 ms past its
            // expiry, the row stopped at approval is exactly on it.
            EXPECT_EQ(refusal()->text(), screens::expiredRefusalLine(expiresAt, window.now));
            EXPECT_TRUE(refusal()->text().contains(QStringLiteral("Ask the website for a fresh request")));
        }
    }
}

// The contract by hand and the funding panel, in the manual requests: the
// same expiry line under their review, and the same second line when the
// request ran out of time before its approval.
TEST(FirstOrder, TheManualContractAndFundingReviewsSayWhenTheirRequestExpires) {
    struct Row {
        // Both panels name their controls alike behind a prefix: with "funding" the review button
        // is "funding-review", with "production" it is "production-review".
        const char* prefix;
        const char* file;
        std::vector<test::FieldFill> fields;
    };
    const std::vector<Row> rows = {
        {"production", "contract.json", {{"hash", "contractHash", 64}, {"request", "request", 40'000}}},
        {"funding", "funding.json", test::FUNDING_FILL.fields},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        const test::VectorFile file = test::loadVectorFile(row.file);
        // A reference into file, which has to outlive it.
        const core::Json& c = file.cases.asArray().front();
        // The configuration comes from the vector file, so each row needs a window of its own.
        Window window(file.config);
        window.startInFront();
        window.restore(test::text(c, "signerKey"));
        window.get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
        // Returns a string by value. Its c_str() is good only until the end of the statement it is
        // used in, which is why each call makes the name anew.
        const auto id = [&](const char* name) { return (std::string(row.prefix) + "-" + name); };
        for (const test::FieldFill& field : row.fields)
            test::setFieldText(window.get(id(field.name).c_str()), test::qtext(c, field.member));
        const std::int64_t expiresAt = *screens::challengeExpiresAt(test::text16(c, "request"), /*envelope=*/false);
        // The case's own time, at which the request is still valid, so that the review succeeds
        // and shows its expiry.
        window.now = c.at("nowMs").asInteger();
        window.click(id("review").c_str());
        auto* expiry = window.get<QLabel>(id("expiry").c_str());
        ASSERT_TRUE(expiry->isVisible());
        EXPECT_EQ(expiry->text(), screens::expiryLine(expiresAt, window.now));
        auto* refusal = window.get<QLabel>(id("refusal").c_str());
        EXPECT_FALSE(refusal->isVisible());

        // Confirmed, then approved once the request's time is up.
        window.get<QCheckBox>(id("confirm").c_str())->click();
        // A minute and a half past the expiry, with the review already confirmed. Only the time
        // stands in the way of the approval.
        window.now = expiresAt + 90'000;
        window.click(id("sign").c_str());
        // The two lines take turns: with the review gone its expiry goes too, and the refusal
        // stands instead.
        EXPECT_FALSE(expiry->isVisible());
        ASSERT_TRUE(refusal->isVisible());
        EXPECT_EQ(refusal->text(), screens::expiredRefusalLine(expiresAt, window.now));
        // A change of the request takes the line back.
        test::setFieldText(window.get(id("request").c_str()), test::qtext(c, "request") + QStringLiteral(" "));
        EXPECT_FALSE(refusal->isVisible());
    }
}

// The contract by hand writes the home screen's status line, far above the
// manual requests: after its Approve the view goes there.
TEST(FirstOrder, AfterTheContractByHandIsApprovedItsStatusIsInView) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& c = file.cases.asArray().front();
    Window window(file.config);
    window.startInFront();
    window.restore(test::text(c, "signerKey"));
    window.get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
    window.get<QLineEdit>("production-hash")->setText(test::qtext(c, "contractHash"));
    window.get<QPlainTextEdit>("production-request")->setPlainText(test::qtext(c, "request"));
    window.now = c.at("nowMs").asInteger();
    window.click("production-review");
    window.get<QCheckBox>("production-confirm")->click();
    // The approval is made at the time the case gives for signing, not at the time of the review.
    window.now = c.at("signTimeMs").asInteger();
    window.scrollTo("production-sign");
    // Without this the last check would prove nothing, as the status line might have been in view
    // all along.
    ASSERT_FALSE(window.inView(screens::STATUS_LINE_ID));
    window.click("production-sign");
    // The view is checked only after an approval that went through, so a refusal cannot pass for
    // one.
    ASSERT_EQ(window.home()->status(), screens::APPROVED_TEXT);
    EXPECT_TRUE(waitFor([&] { return window.inView(screens::STATUS_LINE_ID); }));
}
