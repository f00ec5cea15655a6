// The start routine and the home screen, driven offscreen through the
// controls' identifiers, with an in-memory keychain behind the real identity
// channel, a recording clipboard, a settable clock and a lifecycle the test
// feeds.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "channel/messenger.h"
#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/shared_order.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/production_identity.h"
#include "screens/app_rig.h"
#include "screens/display_text.h"
#include "screens/expandable_section.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"
#include "screens/production_transfer_panel.h"
#include "screens/request_panel.h"
#include "screens/screen_rig.h"
#include "screens/text_fields.h"
#include "screens/theme.h"

using namespace vok;
using screens::ProductionReviewHome;
using test::caseNamed;
using test::find;
using test::vectorConfig;
using test::waitFor;
using Rig = test::AppRig;

namespace {

// Starts the window, restores the case's signer key and reviews its contract
// request by hand at the case's time.
void reviewByHand(Rig& rig, const core::Json& c) {
    rig.start();
    rig.restore(test::text(c, "signerKey"));
    rig.get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
    rig.get<QPlainTextEdit>("production-request")->setPlainText(test::qtext(c, "request"));
    rig.get<QLineEdit>("production-hash")->setText(test::qtext(c, "contractHash"));
    rig.now = c.at("nowMs").asInteger();
    rig.click("production-review");
}

}  // namespace

TEST(StartRoutine, BuildsTheShellAndOpensStorageByItself) {
    Rig rig;
    rig.start();
    // The automatic open is under way: the button is shown but disabled.
    auto* open = rig.get<QPushButton>("production-open");
    EXPECT_TRUE(open->isVisible());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(rig.home()->busy());
    EXPECT_TRUE(rig.get<QPushButton>("production-lock")->isEnabled());

    ASSERT_TRUE(rig.opened());
    EXPECT_FALSE(open->isVisible());
    EXPECT_EQ(rig.identityLine(), "No production identity saved");
    EXPECT_TRUE(rig.home()->status().isEmpty());
    EXPECT_FALSE(rig.get<QLabel>(screens::STATUS_LINE_ID)->isVisible());

    auto* shell = qobject_cast<screens::ProductionReviewApp*>(rig.root.get());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->windowTitle(), "VOK Escrow Review");
    EXPECT_EQ(shell->property("seedColor").value<QColor>().rgba(), 0xFF205A48u);
    EXPECT_EQ(shell->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(shell->palette().color(QPalette::Highlight), shell->property("primaryColor").value<QColor>());
    // The title bar names the session's role, with a middle dot.
    bool titled = false;
    for (auto* label : shell->findChildren<QLabel*>())
        titled = titled || label->text() == QStringLiteral("VOK Escrow \u00b7 buyer");
    EXPECT_TRUE(titled);
    // Every label shows plain text: titles and terms from outside may hold HTML.
    for (auto* label : shell->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    // The four panels are in place and carry the generation.
    EXPECT_EQ(rig.get<screens::ProductionTransferPanel>("guided-transfer-panel")->generation(), 0u);
    rig.expand("production-advanced");
    rig.expand("production-withdraw");
    for (const char* panel : {"funding-panel", "spend-panel", "withdrawal-panel"})
        EXPECT_EQ(rig.get<screens::RequestPanel>(panel)->generation(), 0u) << panel;

    // Ctrl+L locks, like the Lock button.
    rig.root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.root.get()));
    QTest::keyClick(rig.get("production-hash"), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(rig.home()->status(), screens::LOCKED_TEXT);
    EXPECT_EQ(rig.home()->generation(), 1u);
}

TEST(StartRoutine, OnlyBuyerAndSellerBuildTheShell) {
    struct Row {
        const char* role;
        bool shell;
    };
    for (const Row& row : {Row{"buyer", true}, Row{"seller", true}, Row{"market", false}, Row{"", false}}) {
        SCOPED_TRACE(row.role);
        core::Config config = vectorConfig();
        config.role = row.role;
        (void)test::guiApp();
        // The test builds its own messenger in place of the rig, so that a counting handler can
        // stand where the identity channel would be.
        channel::Messenger messenger;
        int calls = 0;
        messenger.setMethodCallHandler(QString::fromLatin1(core::IDENTITY_CHANNEL),
                                       [&](const channel::MethodCall&, channel::MethodResult result) {
                                           ++calls;
                                           // The null answer stands for an empty store, which lets
                                           // the automatic open finish with a single call.
                                           result.success(channel::ChannelValue());
                                       });
        screens::Lifecycle lifecycle;
        auto root = screens::startApplication(
            screens::StartContext{config, &messenger, channel::PlatformPlugins{}, &lifecycle, screens::systemClock()});
        root->show();
        // A fixed wait, because the fallback rows expect that nothing happens and so offer no
        // condition to wait for.
        QTest::qWait(100);
        if (row.shell) {
            EXPECT_EQ(root->windowTitle(), "VOK Escrow Review");
            EXPECT_EQ(calls, 1);  // the automatic open read the store
            continue;
        }
        // The fallback: one text, no title, no controls, no storage access.
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(root->windowTitle().isEmpty());
        auto* text = find<QLabel>(root.get(), QString::fromLatin1(screens::FALLBACK_ID));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), screens::FALLBACK_TEXT);
        // findChildren does not count the root itself, so the single result is the text label.
        EXPECT_EQ(root->findChildren<QWidget*>().size(), 1);
        EXPECT_EQ(root->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    }
}

TEST(StartRoutine, AnOriginThatFailsItsSelfTestStopsTheStart) {
    // Each origin has one part too many or the wrong scheme: a trailing slash, plain http, a path,
    // a query, a fragment, and user information.
    for (const char* origin :
         {"https://vokmarket.example/", "http://vokmarket.example", "https://vokmarket.example/a",
          "https://vokmarket.example?q", "https://vokmarket.example#f", "https://user@vokmarket.example"}) {
        SCOPED_TRACE(origin);
        core::Config config = vectorConfig();
        config.origin = origin;
        (void)test::guiApp();
        channel::Messenger messenger;
        screens::Lifecycle lifecycle;
        // The exception has to leave startApplication itself, so no window is handed back for a
        // configuration with such an origin.
        EXPECT_THROW((void)screens::startApplication(screens::StartContext{config, &messenger, {}, &lifecycle, {}}),
                     core::FormatFailure);
    }
}

TEST(HomeScreen, TheDemoLineShowsOnlyWithTheDemoMarketKey) {
    for (const bool demo : {true, false}) {
        core::Config config = vectorConfig();
        // Has the shape of a compressed public key, 66 hex digits, but differs from the demo key
        // that the vector configuration carries.
        if (!demo) config.marketKey = "02" + std::string(64, 'a');
        Rig rig(config);
        rig.start();
        // Uses find and not rig.get, because get records a failure for a missing widget and here
        // the missing line is the expected result in one of the two rounds.
        auto* line = find<QLabel>(rig.root.get(), QStringLiteral("production-demo-build"));
        EXPECT_EQ(line != nullptr, demo);
        if (line) {
            EXPECT_EQ(line->text(), screens::DEMO_BUILD_TEXT);
        }
        ASSERT_TRUE(rig.opened());
    }
}

TEST(HomeScreen, AFailedOpenShowsTheProblemByNameAndTheButtonTriesAgain) {
    Rig rig;
    // Set before start, because the application reads the keychain without being asked.
    rig.keychain.forceCopyStatus(-25308);  // the keychain refuses to be read
    rig.start();
    // Waits for idle and not for opened: opened also needs storageReady, which stays false after a
    // failed read.
    ASSERT_TRUE(rig.idle());
    EXPECT_FALSE(rig.home()->storageReady());
    const identity::IdentityFailure read(identity::IdentityProblem::Read);
    // The expected line is built from the failure's own message with the problem's name in
    // brackets. The length is passed along, so the conversion does not depend on a terminating
    // zero.
    EXPECT_EQ(rig.home()->status(), QString::fromUtf8(read.message().data(), read.message().size()) + " [read]");
    // Without a successful read it is unknown whether an identity is saved, so the identity line
    // stays hidden and makes no claim.
    EXPECT_FALSE(rig.get("production-status")->isVisibleTo(rig.root.get()));

    // Lifts the forced status, so the retry reads the same keychain normally.
    rig.keychain.forceCopyStatus(std::nullopt);
    rig.click("production-open");
    ASSERT_TRUE(rig.opened());
    EXPECT_TRUE(rig.home()->status().isEmpty());
    EXPECT_EQ(rig.identityLine(), "No production identity saved");
}

TEST(HomeScreen, CreateWithTwoDifferentPassphrasesShowsTheGeneralFailure) {
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    // The two texts have the same length and differ only in their first word, so comparing lengths
    // would not be enough to tell them apart.
    test::typeInto(rig.get("production-password"), QStringLiteral("first passphrase of enough length"));
    test::typeInto(rig.get("production-repeat"), QStringLiteral("other passphrase of enough length"));
    rig.click("production-create");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.home()->status(), screens::GENERAL_FAILURE_TEXT);
    EXPECT_EQ(rig.identityLine(), "No production identity saved");
    // The secrets leave the fields on failure as well as on success, so the user has to type both
    // again.
    EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
    EXPECT_TRUE(rig.get<QLineEdit>("production-repeat")->text().isEmpty());
}

TEST(HomeScreen, CreateThenVerifyRecoveryWithTheShownBackup) {
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    auto* password = rig.get<QLineEdit>("production-password");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(password->inputMethodHints().testFlag(Qt::ImhSensitiveData));
    EXPECT_EQ(password->maxLength(), 1024);
    test::typeInto(password, QString::fromUtf16(test::TEST_PASSPHRASE));
    test::typeInto(rig.get("production-repeat"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.expand("production-advanced");
    rig.click("production-create");
    // Every field waits while the action runs; Lock does not.
    EXPECT_FALSE(rig.get("production-backup")->isEnabled());
    EXPECT_FALSE(rig.get("production-request")->isEnabled());
    EXPECT_TRUE(rig.get("production-lock")->isEnabled());
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(rig.home()->status(), screens::CREATED_TEXT);
    EXPECT_EQ(rig.identityLine(), "Production identity saved");
    EXPECT_TRUE(password->text().isEmpty());
    ASSERT_NE(rig.recoverySection(), nullptr);
    EXPECT_EQ(rig.recoverySection()->objectName(), "production-recovery-options-false-false");
    // Open, for the backup it shows.
    EXPECT_TRUE(rig.recoverySection()->isExpanded());
    const QString backup = rig.home()->backupText();
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(rig.get<QPlainTextEdit>("production-encrypted-backup")->toPlainText(), backup);

    // The copy carries the concealed hint.
    rig.click("production-copy-backup");
    ASSERT_EQ(rig.clipboard.copies.size(), 1u);
    EXPECT_EQ(rig.clipboard.copies[0].text, backup);
    EXPECT_TRUE(rig.clipboard.copies[0].concealed);

    rig.get<QPlainTextEdit>("production-backup")->setPlainText(rig.clipboard.copies[0].text);
    test::typeInto(password, QString::fromUtf16(test::TEST_PASSPHRASE));
    EXPECT_EQ(rig.get<QPushButton>("production-recover")->text(), "Verify recovery");
    EXPECT_EQ(rig.get("production-recover")->property(screens::LOOK_PROPERTY), screens::PRIMARY_LOOK);
    rig.click("production-recover");
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(rig.home()->status(), screens::RECOVERED_TEXT);
    EXPECT_EQ(rig.identityLine(), "Recovery verified");
    EXPECT_TRUE(rig.home()->backupText().isEmpty());
    EXPECT_TRUE(rig.get<QPlainTextEdit>("production-backup")->toPlainText().isEmpty());
    EXPECT_TRUE(password->text().isEmpty());
    // Ready: the section is made anew, collapsed, and the one password field
    // moved into it under its backup label.
    ASSERT_NE(rig.recoverySection(), nullptr);
    EXPECT_EQ(rig.recoverySection()->objectName(), "production-recovery-options-true-true");
    EXPECT_FALSE(rig.recoverySection()->isExpanded());
    EXPECT_TRUE(rig.recoverySection()->isAncestorOf(password));
    EXPECT_EQ(rig.root->findChildren<QLineEdit*>(QStringLiteral("production-password")).size(), 1);
    EXPECT_EQ(rig.get("production-recover")->property(screens::LOOK_PROPERTY), screens::SECONDARY_LOOK);
    EXPECT_TRUE(rig.get("production-review")->isEnabled());

    // The enrollment is set at once, not through an action.
    rig.click("production-enrollment");
    EXPECT_TRUE(rig.home()->result().contains(QStringLiteral("\"vok-production-enrollment-v1\"")));
    EXPECT_EQ(rig.home()->status(), screens::RECOVERED_TEXT);
}

TEST(HomeScreen, ALaterUnlockIsReadyAtOnceAndALockDuringUnlockDropsItsOutcome) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    Rig rig;
    rig.start();
    rig.restore(test::text(caseNamed(file, "base"), "signerKey"));

    // A later run on this computer.
    rig.start();
    ASSERT_TRUE(rig.opened());
    rig.expand("production-advanced");
    rig.expand("production-withdraw");
    EXPECT_EQ(rig.identityLine(), "Production identity saved");
    EXPECT_EQ(rig.recoverySection()->objectName(), "production-recovery-options-false-false");

    // The application leaves the foreground during the unlock: locked at
    // once, and the unlock's outcome never lands.
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-unlock");
    ASSERT_TRUE(rig.home()->busy());
    const std::uint64_t before = rig.home()->generation();
    rig.lifecycle.feed(Qt::ApplicationInactive);
    EXPECT_EQ(rig.home()->generation(), before + 1);
    EXPECT_FALSE(rig.home()->busy());
    EXPECT_EQ(rig.home()->status(), screens::LOCKED_TEXT);
    EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
    EXPECT_EQ(rig.get<screens::ProductionTransferPanel>("guided-transfer-panel")->generation(), before + 1);
    for (const char* panel : {"funding-panel", "spend-panel", "withdrawal-panel"})
        EXPECT_EQ(rig.get<screens::RequestPanel>(panel)->generation(), before + 1) << panel;

    // A second unlock queues behind the cancelled one; every status seen on
    // the way is the lock text, empty, or the second unlock's own.
    rig.lifecycle.feed(Qt::ApplicationActive);
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-unlock");
    std::set<QString> seen;
    ASSERT_TRUE(waitFor(
        [&] {
            seen.insert(rig.home()->status());
            return !rig.home()->busy();
        },
        test::SCRYPT_WAIT_MS));
    EXPECT_EQ(rig.home()->status(), screens::UNLOCKED_READY_TEXT);
    EXPECT_EQ(rig.identityLine(), "Recovery verified");
    for (const QString& status : seen)
        EXPECT_TRUE(status.isEmpty() || status == screens::UNLOCKED_READY_TEXT) << status.toStdString();
}

TEST(HomeScreen, AScreenThatGoesAwayDuringAnUnlockLocksAndTheOutcomeLandsNowhere) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    Rig rig;
    rig.start();
    rig.restore(test::text(caseNamed(file, "base"), "signerKey"));
    // Restarts so that the session is locked again and there is something to unlock.
    rig.start();
    ASSERT_TRUE(rig.opened());

    // A home screen of its own over the same session, gone while its unlock runs.
    const std::shared_ptr<identity::ProductionIdentitySession> session =
        static_cast<screens::ProductionReviewApp*>(rig.root.get())->session();
    // Created without a parent and held by a raw pointer, because the test itself decides when it
    // is destroyed. It shares the session with the shell's own home screen.
    auto* home = new ProductionReviewHome(ProductionReviewHome::Inputs{session, nullptr, rig.config.marketKey,
                                                                       &rig.lifecycle, [] { return 0; }, nullptr});
    // This screen opens the storage for itself, and the unlock has to wait for that.
    ASSERT_TRUE(waitFor([&] { return home->storageReady() && !home->busy(); }));
    test::typeInto(find<QLineEdit>(home, QStringLiteral("production-password")),
                   QString::fromUtf16(test::TEST_PASSPHRASE));
    find<QPushButton>(home, QStringLiteral("production-unlock"))->click();
    ASSERT_TRUE(home->busy());
    // Deletes the screen while its coroutine is suspended in the unlock. When the unlock
    // completes, the continuation has to notice that the screen is gone and leave its members
    // alone.
    delete home;

    // An unlock queued behind the first finishes only after it: by then the
    // first one's continuation has run, against a screen that is gone.
    bool done = false;
    // The lambda is a coroutine and reads its captures through the closure after it has been
    // suspended, so the closure needs a name and must outlive the task; a temporary one would be
    // destroyed too early.
    auto unlockAgain = [&]() -> QCoro::Task<void> {
        // Exceptions are swallowed so that done is set either way. A failed unlock then shows at
        // once in the readyToSign check and not as a timeout.
        try {
            QCoro::Task<void> unlocking = session->unlock(identity::Passphrase::fromUtf16(test::TEST_PASSPHRASE));
            co_await std::move(unlocking);
        } catch (...) {
        }
        done = true;
    };
    QCoro::Task<void> second = unlockAgain();
    ASSERT_TRUE(waitFor([&] { return done; }, test::SCRYPT_WAIT_MS));
    // The session is still usable: deleting the screen locked it but left nothing behind that
    // blocks a later unlock.
    EXPECT_TRUE(session->readyToSign());
}

TEST(HomeScreen, ReviewsAndApprovesAVectorContractByHand) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    // Nothing to review before the identity is ready.
    rig.expand("production-advanced");
    EXPECT_FALSE(rig.get("production-review")->isEnabled());
    rig.restore(test::text(base, "signerKey"));
    auto* hash = rig.get<QLineEdit>("production-hash");
    auto* request = rig.get<QPlainTextEdit>("production-request");
    auto* sign = rig.get<QPushButton>("production-sign");
    auto* confirm = rig.get<QCheckBox>("production-confirm");
    auto* reviewed = rig.get<QPlainTextEdit>("production-reviewed-contract");

    // Each case reviewed at its own time; one holds U+2028 and no-break
    // spaces, which the field must hand over unchanged.
    for (const char* name : {"snapshot-escapes", "base"}) {
        SCOPED_TRACE(name);
        const core::Json& c = caseNamed(file, name);
        request->setPlainText(test::qtext(c, "request"));
        hash->setText(test::qtext(c, "contractHash"));
        rig.now = c.at("nowMs").asInteger();
        rig.click("production-review");
        ASSERT_TRUE(rig.home()->hasReview()) << rig.home()->status().toStdString();
        // The review text as held, before toPlainText's rewriting of U+2028:
        // the review document with invisible and separator characters as
        // JSON escapes, so that it is still the same JSON value.
        const QString shown = reviewed->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
        EXPECT_EQ(shown, screens::jsonText(test::qtext(c, "reviewJson")));
        EXPECT_EQ(core::digest(core::parseJson(channel::units(shown))),
                  core::digest(core::parseJson(test::text16(c, "reviewJson"))));
        EXPECT_TRUE(confirm->isVisible());
        EXPECT_FALSE(sign->isEnabled());
    }

    confirm->click();
    ASSERT_TRUE(sign->isEnabled());
    rig.now = base.at("signTimeMs").asInteger();
    sign->click();
    EXPECT_EQ(rig.home()->status(), screens::APPROVED_TEXT);
    EXPECT_EQ(rig.home()->result().toStdString(), test::text(base, "proof"));
    EXPECT_EQ(rig.get<QPlainTextEdit>("production-public-result")->toPlainText(), rig.home()->result());
    // Unticked, review kept: ticking again allows a second approval.
    EXPECT_FALSE(confirm->isChecked());
    EXPECT_TRUE(rig.home()->hasReview());
    EXPECT_FALSE(sign->isEnabled());
    confirm->click();
    EXPECT_TRUE(sign->isEnabled());
    rig.click("production-copy-public");
    ASSERT_EQ(rig.clipboard.copies.size(), 1u);
    EXPECT_FALSE(rig.clipboard.copies[0].concealed);

    // One typed character in the request drops the review, the box and the result.
    request->moveCursor(QTextCursor::End);
    test::typeInto(request, QStringLiteral(" "));
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(rig.home()->confirmed());
    EXPECT_TRUE(rig.home()->result().isEmpty());
    EXPECT_EQ(rig.home()->status(), screens::APPROVED_TEXT);  // invalidation keeps the status
    request->setPlainText(test::qtext(base, "request"));
    // So does one deleted from the hash.
    rig.click("production-review");
    ASSERT_TRUE(rig.home()->hasReview());
    hash->end(false);
    QTest::keyClick(hash, Qt::Key_Backspace);
    EXPECT_FALSE(rig.home()->hasReview());

    // A wrong hash: the review-failure line.
    hash->setText(QString(64, QLatin1Char('0')));
    rig.click("production-review");
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_EQ(rig.home()->status(), screens::REVIEW_FAILED_TEXT);

    // A signature that fails (the challenge expired meanwhile) drops the review.
    hash->setText(test::qtext(base, "contractHash"));
    rig.now = base.at("nowMs").asInteger();
    rig.click("production-review");
    ASSERT_TRUE(rig.home()->hasReview());
    confirm->click();
    rig.now = base.at("signTimeMs").asInteger() + 3'600'000;
    rig.click("production-sign");
    EXPECT_EQ(rig.home()->status(), screens::APPROVAL_STOPPED_TEXT);
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_FALSE(rig.home()->confirmed());
    EXPECT_TRUE(rig.home()->result().isEmpty());

    // A lock keeps the public fields and clears everything else.
    rig.now = base.at("nowMs").asInteger();
    rig.click("production-review");
    ASSERT_TRUE(rig.home()->hasReview());
    confirm->click();
    test::typeInto(rig.get("production-password"), QStringLiteral("typed but not used"));
    rig.click("production-lock");
    EXPECT_EQ(request->toPlainText(), test::qtext(base, "request"));
    EXPECT_EQ(hash->text(), test::qtext(base, "contractHash"));
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_FALSE(rig.home()->confirmed());
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
    EXPECT_EQ(rig.home()->status(), screens::LOCKED_TEXT);
    EXPECT_EQ(rig.identityLine(), "Production identity saved");
    EXPECT_FALSE(rig.get("production-review")->isEnabled());
    // The section follows the state anew: unlocked facts gone.
    EXPECT_EQ(rig.recoverySection()->objectName(), "production-recovery-options-false-false");
    // The password field moved back above; Tab goes from it to Unlock.
    QWidget* next = rig.get("production-password");
    do next = next->nextInFocusChain();
    while (!(next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)));
    EXPECT_EQ(next, rig.get("production-unlock"));
}

TEST(HomeScreen, ClearPublicEmptiesBothFieldsAndDropsTheReview) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    Rig rig;
    reviewByHand(rig, base);
    ASSERT_TRUE(rig.home()->hasReview());
    rig.click("production-clear-public");
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_TRUE(rig.get<QPlainTextEdit>("production-request")->toPlainText().isEmpty());
    EXPECT_TRUE(rig.get<QLineEdit>("production-hash")->text().isEmpty());
}

// A failed identity action takes back whatever the contract review had
// reached: the review, a tick given again and the approval shown; its
// problem takes the status line, and the public fields keep their texts.
TEST(HomeScreen, AFailedIdentityActionDropsTheContractReviewAndItsApproval) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    Rig rig;
    reviewByHand(rig, base);
    ASSERT_TRUE(rig.home()->hasReview());
    auto* confirm = rig.get<QCheckBox>("production-confirm");
    confirm->click();
    rig.now = base.at("signTimeMs").asInteger();
    rig.click("production-sign");
    ASSERT_EQ(rig.home()->status(), screens::APPROVED_TEXT);
    confirm->click();
    ASSERT_TRUE(rig.get("production-sign")->isEnabled());

    rig.recoverySection()->setExpanded(true);
    rig.get<QPlainTextEdit>("production-backup")->setPlainText(QStringLiteral("not a backup"));
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-recover");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.home()->status(),
              QString::fromUtf8(identity::problemMessage(identity::IdentityProblem::Backup)) + " [backup]");
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_FALSE(rig.home()->confirmed());
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(rig.get("production-reviewed-contract")->isVisible());
    EXPECT_FALSE(rig.get("production-sign")->isEnabled());
    EXPECT_TRUE(rig.home()->result().isEmpty());
    EXPECT_FALSE(rig.get("production-public-result")->isVisible());
    EXPECT_EQ(rig.get<QPlainTextEdit>("production-request")->toPlainText(), test::qtext(base, "request"));
    EXPECT_EQ(rig.get<QLineEdit>("production-hash")->text(), test::qtext(base, "contractHash"));
}

// Tests and assistive tools find a control by its identifier, so no two
// widgets of the window may share one (the contract review's controls and
// the identity line all begin with "production-").
TEST(HomeScreen, NoTwoWidgetsShareAnIdentifier) {
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    for (const char* section : {"production-advanced", "production-public-identity", "production-withdraw"})
        rig.expand(section);
    std::map<QString, int> uses;
    for (const QWidget* w : rig.root->findChildren<QWidget*>())
        if (w->objectName().contains(QLatin1Char('-'))) ++uses[w->objectName()];
    for (const char* identifier :
         {"production-status", "production-hash", "production-request", "production-clear-public", "production-review",
          "production-reviewed-contract", "production-confirm", "production-sign", "production-public-result"})
        EXPECT_EQ(uses[QString::fromLatin1(identifier)], 1) << identifier;
    for (const auto& [identifier, count] : uses) EXPECT_EQ(count, 1) << identifier.toStdString();
}

// The collapsed sections make their contents when first opened: none of it
// exists before, all of it after, once, carrying the state of now (here the
// generation of a lock that came first).
TEST(HomeScreen, CollapsedSectionsMakeTheirContentsWhenFirstOpened) {
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    struct Row {
        const char* section;
        std::vector<const char*> inside;
    };
    const Row rows[] = {
        {"production-advanced",
         {"production-contract-panel", "production-hash", "production-request", "production-review", "funding-panel",
          "spend-panel"}},
        {"production-withdraw", {"withdrawal-panel"}},
        {"production-public-identity", {"production-public-key"}},
    };
    const auto count = [&](const char* identifier) {
        int n = 0;
        for (const QWidget* w : rig.root->findChildren<QWidget*>()) n += w->objectName() == QLatin1String(identifier);
        return n;
    };
    rig.lifecycle.feed(Qt::ApplicationInactive);
    ASSERT_EQ(rig.home()->generation(), 1u);
    for (const Row& row : rows)
        for (const char* identifier : row.inside) EXPECT_EQ(count(identifier), 0) << identifier;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        rig.expand(row.section);
        rig.get<screens::ExpandableSection>(row.section)->setExpanded(false);
        rig.expand(row.section);
        for (const char* identifier : row.inside) EXPECT_EQ(count(identifier), 1) << identifier;
    }
    for (const char* panel : {"production-contract-panel", "funding-panel", "spend-panel", "withdrawal-panel"})
        EXPECT_EQ(rig.get<screens::RequestPanel>(panel)->generation(), 1u) << panel;
}

TEST(TextFields, TheMultiLineFieldKeepsItsLimitAndTheRawText) {
    (void)test::guiApp();
    screens::LimitedPlainTextEdit field(10);
    // 16 characters go into a field of 10: the first ten stay and the last six are cut, instead of
    // the whole paste being refused.
    field.insertPlainText(QStringLiteral("abcdefghijklmnop"));  // a paste past the limit keeps what fits
    EXPECT_EQ(field.rawText(), "abcdefghij");
    // Typing takes another way into the widget than pasting, so a full field has to turn away the
    // extra key as well.
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_EQ(field.rawText(), "abcdefghij");
    field.clear();
    // U+2028 and no-break space stay; a line break reads as "\n".
    field.insertPlainText(QStringLiteral("a\u2028b\u00a0c\nd"));
    EXPECT_EQ(field.rawText(), QStringLiteral("a\u2028b\u00a0c\nd"));
    // Qt's toPlainText turns U+2028 into a line break and a no-break space into a plain one. A
    // request read that way would no longer match its hash, which is why rawText exists.
    EXPECT_NE(field.toPlainText(), field.rawText());
}

TEST(TextFields, TakingAPassphraseEmptiesTheField) {
    (void)test::guiApp();
    QLineEdit field;
    screens::makeSecret(&field);
    QTest::keyClicks(&field, QString::fromUtf16(test::TEST_PASSPHRASE));
    const identity::Passphrase passphrase = screens::takePassphrase(&field);
    // Taking moves the secret out of the widget: once the passphrase object exists, the field no
    // longer shows or holds the text.
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_TRUE(passphrase.meetsRule());
    const auto expected = identity::Passphrase::fromUtf16(test::TEST_PASSPHRASE);
    // The bytes are compared with a direct conversion of the same text, so nothing was lost or
    // altered on the way through the field.
    EXPECT_TRUE(std::ranges::equal(passphrase.utf8(), expected.utf8()));
}
