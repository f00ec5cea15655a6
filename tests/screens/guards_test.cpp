// The guards of the home screen's and the request panels' actions, called
// directly (the button's signal emitted while the button is disabled, as a
// fault in an enabling rule would let it through), and every way of locking:
// the session itself must end locked (no unlocked key, recovery no longer
// verified) and every secret field empty, not only the status line.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>

#include "identity/macos_key_store.h"
#include "identity/production_identity_session.h"
#include "screens/app_rig.h"
#include "screens/lifecycle.h"
#include "screens/panel_fills.h"
#include "screens/production_app.h"
#include "screens/production_funding_panel.h"
#include "screens/production_review_home.h"
#include "screens/production_spend_panel.h"
#include "screens/production_withdrawal_panel.h"
#include "screens/request_panel.h"
#include "screens/text_fields.h"
#include "support/ready_session.h"

using namespace vok;
using test::caseNamed;
using test::waitFor;
using Rig = test::AppRig;

namespace {

// What a disabled button's action does when it runs anyway.
void actAnyway(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    emit button->clicked(false);
}

std::shared_ptr<identity::ProductionIdentitySession> sessionOf(const Rig& rig) {
    return static_cast<screens::ProductionReviewApp*>(rig.root.get())->session();
}

// The identity record of keyHex saved as an earlier run would leave it
// before recovery was verified: unlocking it gives a key that may not sign.
void saveUnverified(Rig& rig, const std::string& keyHex) {
    const identity::ProductionIdentitySession probe(rig.config, identity::MacOSKeyStore(rig.messenger));
    rig.store.write(probe.identityNamespace(), test::backupOfKey(rig.config, keyHex));
}

void unlockOnScreen(Rig& rig, const char* expectedStatus) {
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-unlock");
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(rig.home()->status(), expectedStatus);
}

void verifyOnScreen(Rig& rig, const std::string& keyHex) {
    rig.get<QPlainTextEdit>("production-backup")->setPlainText(test::backupOfKey(rig.config, keyHex));
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-recover");
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(rig.home()->status(), screens::RECOVERED_TEXT);
    ASSERT_TRUE(sessionOf(rig)->readyToSign());
}

QString rawText(QWidget* field) {
    return static_cast<screens::LimitedPlainTextEdit*>(field)->rawText();
}

}  // namespace

// The Lock button, Ctrl+L and every state but the active one lock the
// session and empty the passphrase, the pasted backup and the shown backup.
TEST(HomeLock, EveryWayOfLockingLocksTheSessionAndEmptiesEverySecret) {
    const std::string key = test::text(caseNamed(test::loadVectorFile("contract.json"), "base"), "signerKey");
    Rig rig;
    rig.start();
    rig.restore(key);
    rig.root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.root.get()));
    const std::shared_ptr<identity::ProductionIdentitySession> session = sessionOf(rig);

    const struct {
        const char* way;
        std::function<void(Rig&)> lock;
    } ways[] = {
        {"Lock button", [](Rig& r) { r.click("production-lock"); }},
        {"Ctrl+L", [](Rig& r) { QTest::keyClick(r.get("production-password"), Qt::Key_L, Qt::ControlModifier); }},
        {"inactive", [](Rig& r) { r.lifecycle.feed(Qt::ApplicationInactive); }},
        {"hidden", [](Rig& r) { r.lifecycle.feed(Qt::ApplicationHidden); }},
        {"suspended", [](Rig& r) { r.lifecycle.feed(Qt::ApplicationSuspended); }},
    };
    bool first = true;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        if (!first) {
            rig.lifecycle.feed(Qt::ApplicationActive);
            rig.root->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(rig.root.get()));
            unlockOnScreen(rig, screens::UNLOCKED_READY_TEXT);
        }
        first = false;
        ASSERT_TRUE(session->readyToSign());
        // The shown backup, a pasted one and a typed passphrase.
        rig.click("production-export");
        ASSERT_TRUE(rig.idle());
        ASSERT_FALSE(rig.get<QPlainTextEdit>("production-encrypted-backup")->toPlainText().isEmpty());
        rig.get<QPlainTextEdit>("production-backup")->setPlainText(test::backupOfKey(rig.config, key));
        test::typeInto(rig.get("production-password"), QStringLiteral("typed but not used"));
        // Hidden once an identity is saved, but a field all the same.
        rig.get<QLineEdit>("production-repeat")->setText(QStringLiteral("repeated but not used"));

        way.lock(rig);
        EXPECT_FALSE(session->publicKey().has_value());
        EXPECT_FALSE(session->recoveryVerified());
        EXPECT_FALSE(session->readyToSign());
        EXPECT_EQ(rig.home()->status(), screens::LOCKED_TEXT);
        EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
        EXPECT_TRUE(rig.get<QLineEdit>("production-repeat")->text().isEmpty());
        EXPECT_TRUE(rawText(rig.get("production-backup")).isEmpty());
        EXPECT_TRUE(rig.get<QPlainTextEdit>("production-encrypted-backup")->toPlainText().isEmpty());
    }
}

// The home screen going away locks the session it shared, which outlives it.
TEST(HomeLock, TheScreenGoingAwayLocksTheSession) {
    Rig rig;
    rig.start();
    rig.restore(test::text(caseNamed(test::loadVectorFile("contract.json"), "base"), "signerKey"));
    const std::shared_ptr<identity::ProductionIdentitySession> session = sessionOf(rig);
    ASSERT_TRUE(session->readyToSign());
    rig.root.reset();
    EXPECT_FALSE(session->publicKey().has_value());
    EXPECT_FALSE(session->readyToSign());
}

// The screen going away empties its passphrase fields before they go.
TEST(HomeLock, TheScreenGoingAwayEmptiesItsPassphraseFields) {
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.opened());
    QString last[2] = {QStringLiteral("unset"), QStringLiteral("unset")};
    int n = 0;
    for (const char* name : {"production-password", "production-repeat"}) {
        auto* field = rig.get<QLineEdit>(name);
        test::typeInto(field, QStringLiteral("typed secret"));
        QObject::connect(field, &QLineEdit::textChanged, [&last, n](const QString& text) { last[n] = text; });
        ++n;
    }
    rig.root.reset();
    EXPECT_EQ(last[0], QString());
    EXPECT_EQ(last[1], QString());
}

// Review needs a session ready to sign, not merely unlocked; Sign needs the
// tick; an action started while another runs is dropped.
TEST(HomeGuards, ActionsCalledDirectlyKeepTheirGuards) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    const std::string key = test::text(base, "signerKey");
    Rig rig;
    saveUnverified(rig, key);
    rig.start();
    ASSERT_TRUE(rig.opened());
    unlockOnScreen(rig, screens::UNLOCKED_VERIFY_TEXT);
    rig.get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
    rig.get<QPlainTextEdit>("production-request")->setPlainText(test::qtext(base, "request"));
    rig.get<QLineEdit>("production-hash")->setText(test::qtext(base, "contractHash"));
    rig.now = base.at("nowMs").asInteger();

    // Unlocked, recovery not verified: no review.
    ASSERT_FALSE(rig.get("production-review")->isEnabled());
    actAnyway(rig.get<QPushButton>("production-review"));
    EXPECT_FALSE(rig.home()->hasReview());
    EXPECT_EQ(rig.home()->status(), screens::REVIEW_FAILED_TEXT);

    // Ready, reviewed, not ticked: no approval.
    verifyOnScreen(rig, key);
    rig.click("production-review");
    ASSERT_TRUE(rig.home()->hasReview());
    ASSERT_FALSE(rig.get("production-sign")->isEnabled());
    rig.now = base.at("signTimeMs").asInteger();
    actAnyway(rig.get<QPushButton>("production-sign"));
    EXPECT_TRUE(rig.home()->result().isEmpty());
    EXPECT_EQ(rig.home()->status(), screens::APPROVAL_STOPPED_TEXT);
    EXPECT_FALSE(rig.home()->hasReview());

    // A second unlock pressed while the first runs does nothing: the first
    // one's outcome is the screen's.
    rig.click("production-lock");
    test::typeInto(rig.get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    rig.click("production-unlock");
    ASSERT_TRUE(rig.home()->busy());
    actAnyway(rig.get<QPushButton>("production-unlock"));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.home()->status(), screens::UNLOCKED_READY_TEXT);
    EXPECT_TRUE(sessionOf(rig)->readyToSign());
}

// A create refused before it takes the passphrases still empties both.
TEST(HomeGuards, ARefusedCreateEmptiesThePassphraseFields) {
    for (const char* typed : {"production-password", "production-repeat"}) {
        SCOPED_TRACE(typed);
        Rig rig;
        rig.start();
        ASSERT_TRUE(rig.opened());
        test::typeInto(rig.get(typed), QString::fromUtf16(test::TEST_PASSPHRASE));  // the other left empty
        rig.click("production-create");
        ASSERT_TRUE(rig.idle());
        EXPECT_EQ(rig.home()->status(), screens::GENERAL_FAILURE_TEXT);
        EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
        EXPECT_TRUE(rig.get<QLineEdit>("production-repeat")->text().isEmpty());
        EXPECT_FALSE(sessionOf(rig)->hasSavedIdentity());
    }
}

// Each request panel: Review refused while recovery is unverified, Sign
// refused without the tick, and a signing that fails after an earlier one
// leaves neither the old result nor the tick behind.
TEST(RequestPanelGuards, ActionsCalledDirectlyKeepTheirGuards) {
    struct Panel {
        const test::PanelFill& fill;
        const char* reviewFailed;
        const char* stopped;
    };
    const Panel panels[] = {
        {test::FUNDING_FILL, screens::FUNDING_REVIEW_FAILED_TEXT, screens::FUNDING_STOPPED_TEXT},
        {test::SPEND_FILL, screens::SPEND_REVIEW_FAILED_TEXT, screens::SPEND_STOPPED_TEXT},
        {test::WITHDRAWAL_FILL, screens::WITHDRAWAL_REVIEW_FAILED_TEXT, screens::WITHDRAWAL_STOPPED_TEXT},
    };
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.fill.prefix);
        const test::VectorFile file = test::loadVectorFile(p.fill.file);
        const core::Json* signable = nullptr;
        for (const core::Json& c : file.cases.asArray())
            if (signable == nullptr && test::signable(c, file.config)) signable = &c;
        ASSERT_NE(signable, nullptr);
        const core::Json& c = *signable;
        const std::string key = test::text(c, "signerKey");
        Rig rig;
        saveUnverified(rig, key);
        rig.start();
        ASSERT_TRUE(rig.opened());
        unlockOnScreen(rig, screens::UNLOCKED_VERIFY_TEXT);
        rig.get<screens::ExpandableSection>(p.fill.section)->setExpanded(true);
        const auto widget = [&](const char* name) {
            QWidget* w = test::find<QWidget>(
                rig.root.get(), QString::fromLatin1(p.fill.prefix) + QLatin1Char('-') + QString::fromLatin1(name));
            EXPECT_NE(w, nullptr) << name;
            return w;
        };
        const auto button = [&](const char* name) { return qobject_cast<QPushButton*>(widget(name)); };
        auto* panel = rig.get<screens::RequestPanel>((std::string(p.fill.prefix) + "-panel").c_str());
        for (const test::FieldFill& f : p.fill.fields) test::setFieldText(widget(f.name), test::qtext(c, f.member));
        const auto reviewNow = [&] {
            if (p.fill.reviewTime) rig.now = c.at(p.fill.reviewTime).asInteger();
            button("review")->click();
            ASSERT_TRUE(panel->reviewed()) << panel->status().toStdString();
            if (p.fill.signTime) rig.now = c.at(p.fill.signTime).asInteger();
        };

        // Unlocked, recovery not verified: no review.
        if (p.fill.reviewTime) rig.now = c.at(p.fill.reviewTime).asInteger();
        ASSERT_FALSE(button("review")->isEnabled());
        actAnyway(button("review"));
        EXPECT_FALSE(panel->reviewed());
        EXPECT_EQ(panel->status(), p.reviewFailed);

        // Ready, reviewed, not ticked: no signature.
        verifyOnScreen(rig, key);
        reviewNow();
        ASSERT_FALSE(button("sign")->isEnabled());
        actAnyway(button("sign"));
        EXPECT_TRUE(panel->result().isEmpty());
        EXPECT_FALSE(panel->reviewed());
        EXPECT_EQ(panel->status(), p.stopped);

        // Signed once, ticked again, then the session locked under the panel:
        // the failed second signing takes the first result and the tick too.
        reviewNow();
        qobject_cast<QCheckBox*>(widget("confirm"))->click();
        button("sign")->click();
        ASSERT_FALSE(panel->result().isEmpty()) << panel->status().toStdString();
        qobject_cast<QCheckBox*>(widget("confirm"))->click();
        ASSERT_TRUE(panel->confirmed());
        ASSERT_TRUE(button("sign")->isEnabled());
        // While the home screen runs an identity action both actions wait;
        // the review and the tick stay.
        panel->setBusy(true);
        EXPECT_FALSE(button("sign")->isEnabled());
        EXPECT_FALSE(button("review")->isEnabled());
        panel->setBusy(false);
        EXPECT_TRUE(button("sign")->isEnabled());
        // The session locked under the panel: its next refresh disables Sign.
        sessionOf(rig)->lock();
        panel->setGeneration(panel->generation());
        EXPECT_FALSE(button("sign")->isEnabled());
        ASSERT_TRUE(panel->confirmed());
        actAnyway(button("sign"));
        EXPECT_TRUE(panel->result().isEmpty());
        EXPECT_FALSE(panel->confirmed());
        EXPECT_FALSE(panel->reviewed());
        EXPECT_EQ(panel->status(), p.stopped);
    }
}

// A panel on its own (without the home screen's lock) drops its review in
// every state but the active one; the fields stay.
TEST(RequestPanelGuards, APanelOnItsOwnDropsItsReviewWhenTheApplicationLeaves) {
    (void)test::guiApp();
    for (const test::PanelFill* fill : {&test::FUNDING_FILL, &test::SPEND_FILL, &test::WITHDRAWAL_FILL}) {
        SCOPED_TRACE(fill->prefix);
        const test::VectorFile file = test::loadVectorFile(fill->file);
        const core::Json* signable = nullptr;
        for (const core::Json& c : file.cases.asArray())
            if (signable == nullptr && test::signable(c, file.config)) signable = &c;
        ASSERT_NE(signable, nullptr);
        const core::Json& c = *signable;
        test::ReadySession ready(file.config, test::text(c, "signerKey"));
        screens::Lifecycle lifecycle;
        std::int64_t now = fill->reviewTime ? c.at(fill->reviewTime).asInteger() : 0;
        const screens::RequestPanel::Inputs inputs{ready.session, &lifecycle, [&now] { return now; }, nullptr, 0};
        std::unique_ptr<screens::RequestPanel> panel;
        const std::string prefix = fill->prefix;
        if (prefix == "funding") panel = std::make_unique<screens::ProductionFundingPanel>(inputs);
        if (prefix == "spend") panel = std::make_unique<screens::ProductionSpendPanel>(inputs);
        if (prefix == "withdrawal") panel = std::make_unique<screens::ProductionWithdrawalPanel>(inputs);
        ASSERT_NE(panel, nullptr);
        panel->show();
        const auto widget = [&](const char* name) {
            return test::find<QWidget>(panel.get(), QString::fromStdString(prefix + "-" + name));
        };
        for (const test::FieldFill& f : fill->fields) test::setFieldText(widget(f.name), test::qtext(c, f.member));
        for (const Qt::ApplicationState away :
             {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
            SCOPED_TRACE(away);
            qobject_cast<QPushButton*>(widget("review"))->click();
            ASSERT_TRUE(panel->reviewed()) << panel->status().toStdString();
            lifecycle.feed(Qt::ApplicationActive);
            EXPECT_TRUE(panel->reviewed());
            lifecycle.feed(away);
            EXPECT_FALSE(panel->reviewed());
            for (const test::FieldFill& f : fill->fields) {
                auto* line = qobject_cast<QLineEdit*>(widget(f.name));
                const QString text =
                    line ? line->text() : static_cast<screens::LimitedPlainTextEdit*>(widget(f.name))->rawText();
                EXPECT_EQ(text, test::qtext(c, f.member)) << f.name;
            }
        }
    }
}
