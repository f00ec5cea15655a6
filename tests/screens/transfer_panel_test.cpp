// The guided transfer panel, driven offscreen through its identifiers: on its
// own with a ready session, fake dialogs and launcher over the desktop file
// access in a real temporary folder; and end to end through the start routine
// for every kind of request file, from open to the launched return link.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "core/json.h"
#include "core/utf.h"
#include "handoff/desktop_public_files.h"
#include "handoff/public_transfer.h"
#include "handoff/transfer_kinds.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "host/qt_plugins.h"
#include "screens/display_text.h"
#include "screens/expandable_section.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "support/public_file_fakes.h"
#include "support/ready_session.h"

using namespace vok;
using screens::ProductionTransferPanel;
using test::find;
using test::waitFor;

namespace {

// The config and the cases come from one vector file, so the market key, the signer key, the
// requests and the expected approvals used below belong together.
const test::VectorFile& vectors() {
    return test::transferVectors();
}

const core::Json& caseNamed(std::string_view name) {
    return test::transferCase(name);
}

// Every kind the panel reviews in this edition must be among the kinds seen;
// a kind with no case fails by its name.
void expectEveryReviewedKind(const std::set<std::string>& seen) {
    for (const handoff::TransferKindRow& row : handoff::TRANSFER_KINDS) {
        // Default-constructed switches decide which kinds need a case. A kind switched off by
        // default is skipped, while one switched on later fails here until a case reviews it.
        if (!ProductionTransferPanel::Switches{}.accepts(row.panelSwitch)) continue;
        EXPECT_TRUE(seen.count(row.name)) << "no case of the " << row.name << " kind";
    }
}

// The return envelope a launched link carries.
core::Json returnedEnvelope(const QByteArray& link) {
    // The envelope travels after the "#", the part of a link that a browser keeps to itself and
    // does not send to the server.
    const QByteArray prefix = "https://vokmarket.example/market/signer-return#";
    EXPECT_TRUE(link.startsWith(prefix));
    // Cuts the prefix off by its length, undoes the percent encoding and parses the rest, so a
    // caller compares JSON values and not their escaped spelling.
    return core::parseJsonUtf8(QByteArray::fromPercentEncoding(link.mid(prefix.size())).toStdString());
}

// What the panel shows, as the user reads it.
struct Plugins {
    Plugins() { EXPECT_TRUE(folder.isValid()); }
    // Puts the bytes in the temporary folder and returns the path for a fake dialog to answer
    // with. Opening with WriteOnly truncates, so a second "request.json" replaces the first. The
    // file is closed when `out` goes out of scope, before the caller can use the path.
    QString file(const char* name, const std::string& bytes) const {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    // The folder and its files are deleted with this object. It is declared first and so destroyed
    // last, after the fakes and the file access.
    QTemporaryDir folder;
    test::FakeDialogs dialogs;
    test::FakeLauncher launcher;
    // The real file access, unlike the two fakes above: opening and saving touch actual files in
    // the folder.
    host::QtFileAccess access;
};

// The panel on its own, with a session ready with the vectors' buyer key.
struct PanelRig {
    // By default the request kinds the build offers and the ready session.
    explicit PanelRig(ProductionTransferPanel::Switches switches = {},
                      std::shared_ptr<identity::ProductionIdentitySession> session = nullptr) {
        (void)test::guiApp();
        // The file service is given plain pointers into `plugins`, so `plugins` has to outlive it;
        // the order of the members below provides that.
        files = std::make_shared<handoff::DesktopPublicFiles>(
            vectors().config,
            handoff::DesktopPublicFiles::Plugins{&plugins.dialogs, &plugins.access, &plugins.launcher});
        // A null session means the shared ready one. The clock is a lambda that reads `now`
        // through `this`, so a test moves time by assigning the member, and the rig must stay at
        // the address where it was built.
        panel = std::make_unique<ProductionTransferPanel>(
            ProductionTransferPanel::Inputs{session ? session : ready().session, vectors().config.marketKey, 0,
                                            switches, files, &lifecycle, [this] { return now; }});
        panel->resize(760, 1400);
        panel->show();
    }
    // The panel goes before any member is destroyed, because it was given a pointer to `lifecycle`
    // and a clock that reads `now`. This holds even if the members are reordered.
    ~PanelRig() { panel.reset(); }
    static test::ReadySession& ready() {
        // One session is created on first use and kept until the process ends, shared by the rigs
        // that bring none of their own. Its lock state therefore carries over from test to test,
        // which is why tests call unlock() before they rely on it.
        static test::ReadySession* session =
            new test::ReadySession(vectors().config, test::text(caseNamed("contract"), "signerKey"));
        return *session;
    }
    template <typename T = QWidget>
    T* get(const char* name) const {
        // Names are given without their common prefix: get("open") looks for
        // "production-transfer-open". A widget that is not found is reported under its short name.
        T* widget = find<T>(panel.get(), QStringLiteral("production-transfer-") + QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) const { return get<QLabel>(name)->text(); }
    // A website text as its frame shows it.
    QString framed(const char* name) const { return get<QTextEdit>(name)->toPlainText(); }
    // Asks whether the widget would be visible if the panel were, so the answer depends on what
    // the panel hides and not on the state of the window.
    bool shown(const char* name) const { return get(name)->isVisibleTo(panel.get()); }
    void click(const char* name) const {
        auto* b = get<QPushButton>(name);
        // QPushButton::click() silently does nothing on a disabled button, so without this check a
        // test could go on as if the click had counted. The assertion leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(b->isVisibleTo(panel.get()) && b->isEnabled()) << name;
        b->click();
    }
    // Opens the vector case's envelope through the dialog and reviews it.
    void load(std::string_view name) {
        plugins.dialogs.openAnswer = plugins.file("request.json", test::utf8Text(caseNamed(name), "envelope"));
        click("open");
        // Opening finishes later, through the event loop, so the result can be read only once the
        // panel stops reporting that it is opening.
        ASSERT_TRUE(waitFor([&] { return !panel->opening(); }));
        ASSERT_EQ(panel->status(), screens::TRANSFER_LOADED_TEXT);
        // Each case brings its own time. Review and approval both compare the clock with the
        // request's expiry, so a clock left over from another case could refuse a valid request.
        now = caseNamed(name).at("nowMs").asInteger();
    }
    void review(std::string_view name) {
        load(name);
        click("review");
        // Review finishes within the click, so the transfer is checked at once without waiting.
        ASSERT_TRUE(panel->transfer().has_value()) << panel->status().toStdString();
    }
    // A withdrawal needs the wallet's own address pasted: the request's.
    void pasteWallet() const {
        // Only a transfer with a destination needs the address; for the others this does nothing,
        // so approve() serves each kind.
        if (const std::optional<QString> destination = panel->transfer()->destination())
            get<QLineEdit>("wallet-address")->setText(*destination);
    }
    void approve() {
        // The order matters: the code box and the pasted address unlock the action box, and the
        // action box unlocks Approve. A click also toggles, so both boxes must be unticked when
        // approve() is called.
        get<QCheckBox>("code-confirm")->click();
        pasteWallet();
        get<QCheckBox>("action-confirm")->click();
        click("approve");
        ASSERT_TRUE(panel->approvalText().has_value()) << panel->status().toStdString();
    }
    // Collects the labels numbered 0, 1, 2 and so on, up to the first number that has no label, so
    // a comparison checks both the order and the count of the lines.
    std::vector<QString> lines() const {
        std::vector<QString> out;
        for (int i = 0;; ++i) {
            auto* line = find<QLabel>(panel.get(), QStringLiteral("production-transfer-line-%1").arg(i));
            if (line == nullptr) return out;
            out.push_back(line->text());
        }
    }

    // Members are destroyed from the bottom up: the panel first, then the file service, and last
    // the plugins that the service points to.
    Plugins plugins;
    screens::Lifecycle lifecycle;
    std::shared_ptr<handoff::DesktopPublicFiles> files;
    std::int64_t now = 0;
    std::unique_ptr<ProductionTransferPanel> panel;
};

}  // namespace

TEST(TransferPanel, TheTwoBoxesAndTheApprovalFollowEachOther) {
    PanelRig rig;
    rig.ready().unlock();
    // Review stays hidden until a request has been loaded.
    EXPECT_FALSE(rig.shown("review"));
    rig.load("spend-release");
    EXPECT_FALSE(rig.shown("locked-hint"));
    EXPECT_TRUE(rig.get("review")->isEnabled());
    rig.click("review");
    ASSERT_TRUE(rig.panel->transfer().has_value());
    EXPECT_EQ(rig.panel->status(),
              "Compare the transfer code with your order on vokmarket.example. Then read the "
              "terms and amounts below.");
    EXPECT_EQ(rig.text("code"), "Transfer code: " + test::qtext(caseNamed("spend-release"), "code"));
    EXPECT_FALSE(rig.shown("review"));

    auto* code = rig.get<QCheckBox>("code-confirm");
    auto* action = rig.get<QCheckBox>("action-confirm");
    EXPECT_TRUE(code->isEnabled());
    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(rig.get("approve")->isEnabled());
    code->click();
    EXPECT_TRUE(action->isEnabled());
    action->click();
    EXPECT_TRUE(rig.get("approve")->isEnabled());
    // Unticking the first unticks the second.
    code->click();
    // Checks the panel's own state as well as the box on screen, since the two could drift apart.
    EXPECT_FALSE(rig.panel->actionConfirmed());
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(action->isEnabled());

    // Works from here because the code box was just unticked: the helper's clicks tick both boxes
    // again.
    rig.approve();
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_APPROVED_TEXT);
    // Compared byte for byte, so the same key and request must give the same signature and the
    // same member order on each run.
    EXPECT_EQ(rig.panel->approvalText()->toStdString(), test::utf8Text(caseNamed("spend-release"), "approval"));
    // After the approval the second box is unticked and the button gone.
    EXPECT_FALSE(action->isChecked());
    EXPECT_TRUE(code->isChecked());
    EXPECT_FALSE(rig.shown("approve"));
    EXPECT_TRUE(rig.shown("return"));
    EXPECT_TRUE(rig.shown("save"));
    // Any change of the code box discards the approval.
    code->click();
    // The second click leaves the code box ticked again, as it was when the approval was made, yet
    // the approval stays discarded. Approve is back but disabled, because the action box has to be
    // ticked anew.
    code->click();
    EXPECT_FALSE(rig.panel->approvalText().has_value());
    EXPECT_TRUE(rig.shown("approve"));
    EXPECT_FALSE(rig.get("approve")->isEnabled());
    EXPECT_FALSE(rig.shown("return"));
}

// The escrow's deposit address of a case's contract, as the review shows it.
QString depositLine(const char* name) {
    const core::Json envelope = core::parseJson(test::text16(caseNamed(name), "envelope"));
    const core::Json& request = envelope.at("request");
    // A request holds its contract either directly or inside a bundle, and both shapes are handled
    // here. The address is worked out from the contract's script, so the expected line follows the
    // vectors.
    const core::Json& contract =
        request.find("contract") ? request.at("contract") : request.at("bundle").at("contract");
    // Groups of four make a long address easier to compare by eye: "bc1q6qg787p3" reads "bc1q 6qg7
    // 87p3".
    return "Deposit address: " + screens::groupsOfFour(*screens::outputAddress(contract.at("scriptPubKey").asUtf8()));
}

// The address line of a payout case's output.
QString outputLine(const char* name, std::size_t output, const char* payee) {
    const core::Json envelope = core::parseJson(test::text16(caseNamed(name), "envelope"));
    // `output` is the position in the transaction. In the release case output 0 pays the buyer and
    // output 1 the seller, so a swapped payee label would show.
    const core::Json& script =
        envelope.at("request").at("transaction").at("outputs").asArray().at(output).at("scriptPubKey");
    return "to " + screens::groupsOfFour(*screens::outputAddress(script.asUtf8())) + " (" + payee + ")";
}

// The guards of Review and Approve, called directly (the button's signal
// while the button is disabled, or a box ticked by program while disabled).
TEST(TransferPanel, ReviewAndApproveKeepTheirGuardsWhenCalledDirectly) {
    (void)test::guiApp();  // before the session's event loop
    {
        // Unlocked, recovery not verified: no review.
        test::ReadySession unverified(vectors().config, test::text(caseNamed("contract"), "signerKey"),
                                      /*verified=*/false);
        // The public key proves that this session is unlocked, so the refusal below comes from the
        // unverified recovery and not from a lock.
        ASSERT_TRUE(unverified.session->publicKey().has_value());
        PanelRig rig({}, unverified.session);
        rig.load("contract");
        EXPECT_FALSE(rig.get("review")->isEnabled());
        EXPECT_TRUE(rig.shown("locked-hint"));
        // Emitting the signal runs the handler although the button is disabled, which click()
        // would not do. The handler must therefore check the session itself and not lean on the
        // button's state.
        emit rig.get<QPushButton>("review")->clicked(false);
        EXPECT_FALSE(rig.panel->transfer().has_value());
        EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
    }
    PanelRig rig;
    rig.ready().unlock();
    // Nothing opened yet: the hidden Review refuses.
    ASSERT_FALSE(rig.shown("review"));
    emit rig.get<QPushButton>("review")->clicked(false);
    EXPECT_FALSE(rig.panel->transfer().has_value());
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
    rig.review("spend-release");
    // The second box ticked without the first: no approval, by button or not.
    auto* action = rig.get<QCheckBox>("action-confirm");
    ASSERT_FALSE(action->isEnabled());
    // setChecked() changes a disabled box where click() would not, so the panel is brought into
    // the state its boxes normally prevent: action confirmed, code not confirmed.
    action->setChecked(true);
    ASSERT_TRUE(rig.panel->actionConfirmed());
    ASSERT_FALSE(rig.panel->codeConfirmed());
    EXPECT_FALSE(rig.get("approve")->isEnabled());
    emit rig.get<QPushButton>("approve")->clicked(false);
    EXPECT_FALSE(rig.panel->approvalText().has_value());
    // A refused approval also closes the review, so the user has to start again from the request.
    EXPECT_FALSE(rig.panel->transfer().has_value());
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_APPROVAL_STOPPED_TEXT);
}

TEST(TransferPanel, ShowsEachKindsLinesAndNoticeAsPlainText) {
    PanelRig rig;
    rig.ready().unlock();
    struct Row {
        const char* name;
        std::vector<QString> lines;
        const char* notice;
    };
    // The amounts add up. The deposit is price plus fee reserve: 50 000 000 + 20 000 = 50 020 000.
    // The release splits it into 50 000 000 for the seller, 18 000 for the buyer and a 2 000 fee,
    // about 0.004% and so "under 0.01%". The withdrawal moves 50 017 300 + 1 200 = 50 018 500.
    const std::vector<Row> rows = {
        {"connect", {}, "This approval does not sign or send a payment."},
        {"contract",
         {"Item price: 50000000 sats (50 000 000 sats, 0.5 BTC)",
          "Buyer fee reserve: 20000 sats (20 000 sats, 0.0002 BTC)",
          "Exact deposit: 50020000 sats (50 020 000 sats, 0.5002 BTC)", depositLine("contract")},
         "This approval does not sign or send a payment."},
        {"funding",
         {"Item price: 50000000 sats (50 000 000 sats, 0.5 BTC)",
          "Buyer fee reserve: 20000 sats (20 000 sats, 0.0002 BTC)",
          "Exact deposit: 50020000 sats (50 020 000 sats, 0.5002 BTC)", depositLine("funding")},
         "This authorizes the deposit terms and permanent monitoring. It does not send payment."},
        {"spend-release",
         {"Item price: 50000000 sats (50 000 000 sats, 0.5 BTC)",
          "Buyer fee reserve: 20000 sats (20 000 sats, 0.0002 BTC)", "Outcome: release",
          "Network fee: 2000 sats (2 000 sats, 0.00002 BTC), under 0.01% of the 50 020 000 sats this payout moves",
          "buyer receives 18000 sats (18 000 sats, 0.00018 BTC) to the agreed signer identity.",
          outputLine("spend-release", 0, "the buyer's key: your signer identity"),
          "seller receives 50000000 sats (50 000 000 sats, 0.5 BTC) to the agreed signer identity.",
          outputLine("spend-release", 1, "the seller's key")},
         "Your signature can spend funds when combined with the other required signer."},
        {"withdrawal-after-disputed-refund",
         {"Receive address: bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy",
          "bc1q 6qg7 87p3 rsyx n5uy kqup upra 0ss7 52x2 3mt0 gy",
          "Receive amount: 50017300 sats (50 017 300 sats, 0.500173 BTC)",
          "Network fee: 1200 sats (1 200 sats, 0.000012 BTC), under 0.01% of the 50 018 500 sats this withdrawal moves",
          "Compare the entire receive address with your VOK wallet. This signature authorizes a withdrawal; the phone "
          "has not verified live confirmations."},
         "This signature authorizes this exact withdrawal to the displayed wallet address."},
    };
    std::set<std::string> kinds;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same panel reviews one row after another, so anything kept from the row before would
        // show up in the checks below.
        rig.review(row.name);
        kinds.insert(handoff::kindName(rig.panel->transfer()->kind()));
        const core::Json& c = caseNamed(row.name);
        EXPECT_EQ(rig.text("action-heading"), test::qtext(c, "action"));
        // The website's title and terms in their frames (these have nothing
        // to escape); a connect request's fixed texts as the signer's own.
        const bool connect = std::string_view(row.name) == "connect";
        EXPECT_EQ(connect ? rig.text("connect-title") : rig.framed("title"), test::qtext(c, "title"));
        EXPECT_EQ(rig.text("order"), "Order: " + test::qtext(c, "orderId"));
        EXPECT_EQ(rig.text("role"), "My role: buyer");
        EXPECT_EQ(rig.text("origin"), "https://vokmarket.example");
        EXPECT_EQ(connect ? rig.text("connect-terms") : rig.framed("terms"), test::qtext(c, "terms"));
        // Title frame and connect title exclude each other: the website's text and the signer's
        // own text are never shown together.
        EXPECT_EQ(rig.shown("title"), !connect);
        EXPECT_EQ(rig.shown("connect-title"), connect);
        // Compares the whole list. The withdrawal's five lines follow the payout's eight, so
        // labels left over from the payout would make the lists differ.
        EXPECT_EQ(rig.lines(), row.lines);
        EXPECT_EQ(rig.text("notice"), row.notice);
        // The button carries the action's own wording, so the user presses what the heading
        // announced.
        EXPECT_EQ(rig.get<QPushButton>("approve")->text(), test::qtext(c, "action"));
        // The request, indented, in the collapsed technical details.
        auto* details = rig.get<screens::ExpandableSection>("details");
        EXPECT_FALSE(details->isExpanded());
        const core::Json envelope = core::parseJson(test::text16(c, "envelope"));
        EXPECT_EQ(rig.get<QPlainTextEdit>("request-json")->toPlainText().toStdString(),
                  core::writeIndented(envelope.at("request")));
    }
    expectEveryReviewedKind(kinds);
    // QLabel by default guesses whether its text is rich text. Plain text on each label means that
    // markup in a request is shown as characters and not rendered.
    for (auto* label : rig.panel->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// A switched-off kind is refused at review, however valid its request; the
// other kinds still pass.
TEST(TransferPanel, ASwitchedOffKindIsNotReviewed) {
    struct Row {
        const char* name;
        ProductionTransferPanel::Switches switches;
        std::vector<const char*> refused;
        std::vector<const char*> reviewed;
    };
    // Each row turns off one switch and leaves the others at their defaults. The payout switch
    // covers withdrawals too, so both of those cases are refused under it.
    const Row rows[] = {
        {"funding off",
         {.funding = false},
         {"funding"},
         {"contract", "spend-release", "withdrawal-after-disputed-refund"}},
        {"payout off",
         {.payout = false},
         {"spend-release", "withdrawal-after-disputed-refund"},
         {"connect", "funding"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The switches are handed over when the panel is built, so each row needs a rig of its
        // own.
        PanelRig rig(row.switches);
        rig.ready().unlock();
        for (const char* name : row.refused) {
            SCOPED_TRACE(name);
            // Loading still succeeds for a switched-off kind and Review can be clicked; the
            // refusal comes from the review itself.
            rig.load(name);
            rig.click("review");
            EXPECT_FALSE(rig.panel->transfer().has_value());
            EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
        }
        for (const char* name : row.reviewed) {
            SCOPED_TRACE(name);
            rig.review(name);
        }
    }
}

TEST(TransferPanel, LeavingTheForegroundOrANewGenerationInvalidatesButKeepsTheRequestAndStatus) {
    PanelRig rig;
    rig.ready().unlock();
    rig.review("connect");
    // Each way of leaving the foreground is tried alone, starting from a fresh approval, so one
    // state that fails to invalidate cannot hide behind another.
    for (const Qt::ApplicationState away : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
        SCOPED_TRACE(away);
        rig.approve();
        const QString status = rig.panel->status();
        rig.lifecycle.feed(away);
        EXPECT_FALSE(rig.panel->transfer().has_value());
        EXPECT_FALSE(rig.panel->approvalText().has_value());
        EXPECT_FALSE(rig.panel->codeConfirmed());
        EXPECT_TRUE(rig.panel->requestText().has_value());
        // The status still tells the user what happened last, although the approval it speaks of
        // is gone.
        EXPECT_EQ(rig.panel->status(), status);
        EXPECT_TRUE(rig.shown("review"));
        // Back in the foreground: incoming asks and nothing arrives.
        rig.lifecycle.feed(Qt::ApplicationActive);
        EXPECT_TRUE(waitFor([&] { return !rig.files->busy(); }));
        EXPECT_TRUE(rig.panel->requestText().has_value());
        EXPECT_FALSE(rig.panel->transfer().has_value());
        // Reviews the kept request again, because the next round, and the part after the loop,
        // begin with approve().
        rig.click("review");
    }
    rig.approve();
    // Setting the generation it already has changes nothing; only a different value discards the
    // review.
    rig.panel->setGeneration(rig.panel->generation());
    EXPECT_TRUE(rig.panel->approvalText().has_value());
    rig.panel->setGeneration(rig.panel->generation() + 1);
    EXPECT_FALSE(rig.panel->transfer().has_value());
    EXPECT_FALSE(rig.panel->approvalText().has_value());
    EXPECT_TRUE(rig.panel->requestText().has_value());
}

TEST(TransferPanel, OpenClearsTheReviewEvenWhenCancelledAndIsDisabledWhileOpening) {
    PanelRig rig;
    rig.ready().unlock();
    rig.review("contract");
    rig.approve();
    // Holding the fake dialog open makes the time between the click and the answer observable; the
    // empty answer then stands for a cancelled dialog.
    rig.plugins.dialogs.hold = true;
    rig.plugins.dialogs.openAnswer.reset();
    rig.click("open");
    EXPECT_TRUE(rig.panel->opening());
    EXPECT_FALSE(rig.get("open")->isEnabled());
    // The old review, approval and request are dropped as soon as Open is clicked, before any
    // answer, so cancelling does not bring them back.
    EXPECT_FALSE(rig.panel->transfer().has_value());
    EXPECT_FALSE(rig.panel->approvalText().has_value());
    EXPECT_FALSE(rig.panel->requestText().has_value());
    rig.plugins.dialogs.hold = false;
    ASSERT_TRUE(waitFor([&] { return !rig.panel->opening(); }));
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_NO_FILE_TEXT);
    EXPECT_TRUE(rig.get("open")->isEnabled());
    // One dialog came from loading the contract and one from the cancelled open.
    EXPECT_EQ(rig.plugins.dialogs.opens, 2);
    // A file that is not a request: the open fails, nothing is loaded.
    rig.plugins.dialogs.openAnswer = rig.plugins.file("bad.json", "{\"schema\":1}");
    // The file is well-formed JSON, so it fails for not being a request and not for its syntax.
    rig.click("open");
    ASSERT_TRUE(waitFor([&] { return !rig.panel->opening(); }));
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_OPEN_FAILED_TEXT);
    EXPECT_FALSE(rig.panel->requestText().has_value());
    EXPECT_FALSE(rig.files->busy());
}

TEST(TransferPanel, ReviewAndApprovalNeedTheReadySessionAndAFreshRequest) {
    PanelRig rig;
    rig.ready().unlock();
    rig.load("contract");
    rig.ready().session->lock();
    // The session is locked directly, outside the panel, so the hint and the button follow only
    // after refresh().
    rig.panel->refresh();
    EXPECT_TRUE(rig.shown("locked-hint"));
    EXPECT_FALSE(rig.get("review")->isEnabled());
    // Called directly because the button is disabled; the review refuses on its own account.
    rig.panel->inspect();
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
    rig.ready().unlock();
    rig.panel->refresh();
    EXPECT_FALSE(rig.shown("locked-hint"));
    EXPECT_TRUE(rig.get("review")->isEnabled());

    // A lock between review and approval stops the approval and closes the review.
    rig.click("review");
    rig.get<QCheckBox>("code-confirm")->click();
    rig.get<QCheckBox>("action-confirm")->click();
    // Without a refresh() Approve stays enabled after the lock, so the click reaches the approval,
    // which has to check the session again itself.
    rig.ready().session->lock();
    rig.click("approve");
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_APPROVAL_STOPPED_TEXT);
    EXPECT_FALSE(rig.panel->transfer().has_value());
    EXPECT_TRUE(rig.panel->requestText().has_value());
    rig.ready().unlock();
    rig.panel->refresh();

    // Expired in between: refused at approval, review closed; at review: refused.
    const std::int64_t expiresAt = core::parseJson(test::text16(caseNamed("contract"), "envelope"))
                                       .at("request")
                                       .at("challenge")
                                       .at("expiresAt")
                                       .asInteger();
    rig.click("review");
    rig.get<QCheckBox>("code-confirm")->click();
    rig.get<QCheckBox>("action-confirm")->click();
    // The clock stands exactly at the expiry, not past it: a request already counts as expired at
    // that very millisecond.
    rig.now = expiresAt;
    rig.click("approve");
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_APPROVAL_STOPPED_TEXT);
    EXPECT_FALSE(rig.panel->transfer().has_value());
    // The request outlives the closed review, so Review can be clicked again, and now refuses for
    // the same expiry.
    rig.click("review");
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
    EXPECT_FALSE(rig.panel->transfer().has_value());

    // A dispute decision can never be reviewed.
    rig.load("resolution");
    rig.click("review");
    EXPECT_EQ(rig.panel->status(), screens::TRANSFER_REVIEW_FAILED_TEXT);
}

// The website alone must not choose where a withdrawal pays: the action box
// waits for the wallet's own address, equal to the destination character for
// character; one different character in the middle shows why it stays shut.
TEST(TransferPanel, AGuidedWithdrawalWaitsForTheWalletAddressAndRefusesADifferentOne) {
    PanelRig rig;
    rig.ready().unlock();
    rig.review("withdrawal-after-undisputed-release");
    const QString destination = rig.panel->transfer()->destination().value();
    auto* wallet = rig.get<QLineEdit>("wallet-address");
    auto* action = rig.get<QCheckBox>("action-confirm");
    EXPECT_TRUE(rig.shown("wallet-address"));
    EXPECT_EQ(wallet->accessibleName(), screens::TRANSFER_WALLET_LABEL);
    // With the code box ticked, only the wallet address still holds the action box back.
    rig.get<QCheckBox>("code-confirm")->click();
    EXPECT_FALSE(action->isEnabled()) << "nothing pasted yet";
    // An empty field is not a mismatch; the warning waits until something has been entered.
    EXPECT_FALSE(rig.shown("wallet-mismatch"));

    QString oneOff = destination;
    const qsizetype middle = oneOff.size() / 2;
    // The replacement always differs from the character it replaces: a "q" becomes "p", anything
    // else becomes "q". The length and both ends stay the same, as when a user compares only the
    // start and end of an address.
    oneOff[middle] = oneOff[middle] == QLatin1Char('q') ? QLatin1Char('p') : QLatin1Char('q');
    test::typeInto(wallet, oneOff);
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(rig.shown("wallet-mismatch"));
    EXPECT_EQ(rig.text("wallet-mismatch"), screens::TRANSFER_WALLET_MISMATCH_TEXT);
    EXPECT_FALSE(rig.get("approve")->isEnabled());

    wallet->setText(destination);
    EXPECT_FALSE(rig.shown("wallet-mismatch"));
    ASSERT_TRUE(action->isEnabled());
    action->click();
    // Editing the address again takes the second box back.
    wallet->setText(destination + QLatin1Char(' '));
    EXPECT_FALSE(rig.panel->actionConfirmed());
    EXPECT_FALSE(action->isEnabled());
    wallet->setText(destination);
    // Restoring the address enables the box but does not tick it again, so this click ticks it.
    // Had the tick survived, the click would remove it and Approve would stay disabled.
    action->click();
    rig.click("approve");
    EXPECT_EQ(rig.panel->approvalText()->toStdString(),
              test::utf8Text(caseNamed("withdrawal-after-undisputed-release"), "approval"));
    // Other kinds ask for no wallet address; the field goes with the review.
    rig.review("spend-release");
    EXPECT_FALSE(rig.shown("wallet-address"));
    // An address left in the field could otherwise count as already pasted for the next
    // withdrawal.
    EXPECT_TRUE(wallet->text().isEmpty());
}

TEST(TransferPanel, AFailedReturnOrSaveKeepsTheApprovalForTheOtherRoute) {
    PanelRig rig;
    rig.ready().unlock();
    rig.review("withdrawal-after-undisputed-release");
    rig.approve();
    const QString approval = *rig.panel->approvalText();
    // The fake launcher still records the link it refuses, so the envelope can be examined below.
    rig.plugins.launcher.answer = false;
    rig.click("return");
    ASSERT_TRUE(waitFor([&] { return rig.panel->status() == screens::TRANSFER_RETURN_FAILED_TEXT; }));
    EXPECT_EQ(rig.panel->approvalText(), approval);
    // The return envelope's members stand in their fixed order.
    ASSERT_EQ(rig.plugins.launcher.links.size(), 1U);
    const core::Json envelope = returnedEnvelope(rig.plugins.launcher.links.front());
    // The approval stands inside the envelope as a JSON object, not as a quoted string, and its
    // text is the same compact form the panel holds.
    EXPECT_EQ(core::writeCompact(envelope),
              R"({"schema":"vok-signer-return-v1","result":)" + approval.toStdString() + R"(,"sellerId":null})");

    rig.plugins.dialogs.saveAnswer.reset();
    rig.click("save");
    ASSERT_TRUE(waitFor([&] { return rig.panel->status() == screens::TRANSFER_SAVE_CANCELLED_TEXT; }));
    // The folder in this path does not exist, so the write itself fails, unlike the cancelled
    // dialog before it.
    rig.plugins.dialogs.saveAnswer = rig.plugins.folder.filePath(QStringLiteral("no-such-folder/approval.json"));
    rig.click("save");
    ASSERT_TRUE(waitFor([&] { return rig.panel->status() == screens::TRANSFER_SAVE_FAILED_TEXT; }));
    EXPECT_EQ(rig.panel->approvalText(), approval);
    const QString saved = rig.plugins.folder.filePath(QStringLiteral("approval.json"));
    rig.plugins.dialogs.saveAnswer = saved;
    rig.click("save");
    ASSERT_TRUE(waitFor([&] { return rig.panel->status() == screens::TRANSFER_SAVED_TEXT; }));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), approval.toUtf8());
    // Return and save leave the state as it is.
    EXPECT_TRUE(rig.shown("return"));
    EXPECT_FALSE(rig.files->busy());
}

TEST(TransferPanel, EveryControlHasAnAccessibleNameAndTabReachesIt) {
    PanelRig rig;
    rig.ready().unlock();
    rig.review("spend-refund");
    rig.approve();
    // The request text takes part in the tab order only while its section is expanded, and Return
    // and Save only after an approval, so both are set up before the controls are collected.
    rig.get<screens::ExpandableSection>("details")->setExpanded(true);
    rig.panel->activateWindow();
    // Keyboard focus moves only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.panel.get()));
    std::set<QWidget*> controls;
    for (QWidget* w : rig.panel->findChildren<QWidget*>()) {
        // Collects what a keyboard user can reach now: visible, enabled and accepting focus by
        // Tab.
        if (!w->isVisibleTo(rig.panel.get()) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        controls.insert(w);
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    for (const char* name : {"open", "code", "code-confirm", "action-confirm", "return", "save", "request-json"})
        EXPECT_TRUE(controls.count(rig.get(name))) << name;
    rig.get("open")->setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached;
    // The limit of 40 steps ends the walk if Tab gets stuck in a loop that leaves some control
    // out; the check after it then names that control.
    for (int i = 0; i < 40 && reached.size() < controls.size(); ++i) {
        // Recorded before the key press, so the control where the walk starts counts as reached.
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* w : controls) EXPECT_TRUE(reached.count(w)) << w->objectName().toStdString();
}

// The whole guided flow through the start routine: restore once on the home
// screen, then for every kind of request file open, review, compare the code,
// tick both boxes, approve and return; the launched link carries the return
// envelope whose approval is the vectors' own, byte for byte.
TEST(GuidedFlow, EveryKindOfRequestFileGoesFromOpenToTheReturnLink) {
    (void)test::guiApp();
    host::MemoryKeychain keychain;
    host::ImmutableKeychain store(keychain);
    channel::Messenger messenger;
    // The application is given the messenger and not the store, so the channel between the two has
    // to be open before it starts.
    host::openIdentityChannel(messenger, store);
    Plugins plugins;
    screens::Lifecycle lifecycle;
    test::RecordingClipboard clipboard;
    std::int64_t now = 0;
    const core::Config& config = vectors().config;
    // The context holds pointers to the locals above and a clock that reads `now` by reference, so
    // changing `now` moves the application's time.
    std::unique_ptr<QWidget> root = screens::startApplication(screens::StartContext{
        config, &messenger, channel::PlatformPlugins{&plugins.dialogs, &plugins.launcher, &clipboard, &plugins.access},
        &lifecycle, [&] { return now; }});
    root->resize(900, 1600);
    root->show();
    auto* home = static_cast<screens::ProductionReviewApp*>(root.get())->home();
    // The home screen reads its storage after it is shown; recovery is entered only once that is
    // done.
    ASSERT_TRUE(waitFor([&] { return home->storageReady() && !home->busy(); }));
    auto get = [&](const char* id) { return find<QWidget>(root.get(), QString::fromLatin1(id)); };
    // Restores the contract case's signer key. The cases below are approved with this one key, so
    // the recovery is done once, outside the loop.
    static_cast<QPlainTextEdit*>(get("production-backup"))
        ->setPlainText(test::backupOfKey(config, test::text(caseNamed("contract"), "signerKey")));
    test::typeInto(get("production-password"), QString::fromUtf16(test::TEST_PASSPHRASE));
    static_cast<QPushButton*>(get("production-recover"))->click();
    // Recovery derives a key with scrypt, which is slow by design, so it gets a longer wait of its
    // own.
    ASSERT_TRUE(waitFor([&] { return !home->busy(); }, test::SCRYPT_WAIT_MS));
    ASSERT_EQ(home->status(), screens::RECOVERED_TEXT);

    auto* panel = find<ProductionTransferPanel>(root.get(), QStringLiteral("guided-transfer-panel"));
    ASSERT_NE(panel, nullptr);
    std::set<std::string> kinds;
    for (const core::Json& c : vectors().cases.asArray()) {
        // A case without an expected approval has nothing to compare with and is skipped.
        if (c.find("approval") == nullptr) continue;
        SCOPED_TRACE(test::caseName(c));
        now = c.at("nowMs").asInteger();
        plugins.dialogs.openAnswer = plugins.file("request.json", test::utf8Text(c, "envelope"));
        static_cast<QPushButton*>(get("production-transfer-open"))->click();
        // Open has already dropped the previous case's request, so a request text here belongs to
        // the file just opened.
        ASSERT_TRUE(waitFor([&] { return panel->requestText().has_value() && !panel->opening(); }));
        auto* review = static_cast<QPushButton*>(get("production-transfer-review"));
        ASSERT_TRUE(review->isEnabled());
        review->click();
        ASSERT_TRUE(panel->transfer().has_value());
        EXPECT_EQ(static_cast<QLabel*>(get("production-transfer-code"))->text(),
                  "Transfer code: " + test::qtext(c, "code"));
        static_cast<QCheckBox*>(get("production-transfer-code-confirm"))->click();
        if (const std::optional<QString> destination = panel->transfer()->destination())
            static_cast<QLineEdit*>(get("production-transfer-wallet-address"))->setText(*destination);
        static_cast<QCheckBox*>(get("production-transfer-action-confirm"))->click();
        static_cast<QPushButton*>(get("production-transfer-approve"))->click();
        ASSERT_TRUE(panel->approvalText().has_value());
        // The launcher keeps the links of earlier cases, so the new one is recognised by the count
        // growing by one.
        const std::size_t before = plugins.launcher.links.size();
        static_cast<QPushButton*>(get("production-transfer-return"))->click();
        ASSERT_TRUE(waitFor([&] { return plugins.launcher.links.size() == before + 1; }));
        const core::Json envelope = returnedEnvelope(plugins.launcher.links.back());
        EXPECT_EQ(core::writeCompact(envelope.at("result")), test::utf8Text(c, "approval"));
        EXPECT_TRUE(envelope.at("sellerId").isNull());
        // A successful return leaves the approved status and the transfer in place, which is why
        // the kind can still be read below.
        EXPECT_EQ(panel->status(), screens::TRANSFER_APPROVED_TEXT);
        kinds.insert(handoff::kindName(panel->transfer()->kind()));
    }
    expectEveryReviewedKind(kinds);
    // The window goes while the messenger, plugins, lifecycle and clock it was given still exist.
    root.reset();
}
