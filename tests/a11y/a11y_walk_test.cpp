// The accessibility walk: the whole window offscreen, active, in every state a
// user meets (first start, restore, created, unlocked, ready, each manual
// panel empty, reviewed and signed, the guided transfer from loaded to
// approved, busy, the configuration fallback, the file dialog). In each state
// every visible, enabled interactive control must
//  - have an accessible name (what a screen reader announces), and that name
//    must be text the user reads on the screen: a button's or box's own text,
//    a label's own text, or for a field or a view the text of a visible
//    label (its buddy) or heading;
//  - be reached by Tab from the first control, and by Shift+Tab, each walk
//    coming back round to where it started without getting stuck; and Tab
//    must go down the screen in the order it is read.
// A secret field must tell a screen reader no more than its dots. Every
// failure names the state and the control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "channel/codec.h"
#include "core/config.h"
#include "handoff/transfer_kinds.h"
#include "host/qt_plugins.h"
#include "screens/app_rig.h"
#include "screens/expandable_section.h"
#include "screens/panel_fills.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"
#include "screens/production_transfer_panel.h"
#include "screens/request_panel.h"
#include "screens/screen_rig.h"
#include "support/deceptive_orders.h"
#include "support/public_file_fakes.h"

using namespace vok;
using test::waitFor;

namespace {

// Controls left out of the walk on purpose, by objectName, each with its
// reason. Empty: every interactive control is named and on the Tab chain.
const std::set<QString>& deliberatelyUnreachable() {
    static const std::set<QString> none;
    return none;
}

QString stripMnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// The control for a failure message: its identifier, or its kind, its text
// and the nearest identified ancestor (a section's header has no identifier
// of its own).
std::string describe(const QWidget* w) {
    if (w == nullptr) return "(nothing)";
    if (!w->objectName().isEmpty()) return w->objectName().toStdString();
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    const QWidget* named = w->parentWidget();
    while (named && named->objectName().isEmpty()) named = named->parentWidget();
    return std::string(w->metaObject()->className()) + " \"" + text.left(40).toStdString() + "\" in " +
           (named ? named->objectName().toStdString() : std::string("the window"));
}

// What a screen reader announces as the control's name: Qt's accessible
// interface (which falls back to a buddy label's text), or the widget's own.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    QString name = face ? face->text(QAccessible::Name) : QString();
    if (name.isEmpty()) name = w->accessibleName();
    return name.trimmed();
}

// The control's own visible text, if it has one.
QString ownText(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return stripMnemonic(b->text());
    // A caption's "&" marks its buddy's shortcut.
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->buddy() ? stripMnemonic(l->text()) : l->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return QString();
}

// Names that Qt's own file dialog gives parts that no shown text names, by
// objectName: its list of places has no heading on screen.
const std::map<QString, QString>& qtDialogNames() {
    static const std::map<QString, QString> names{{QStringLiteral("sidebar"), QStringLiteral("Sidebar")}};
    return names;
}

bool interactive(const QWidget* w) {
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    // Read-only views count when they take focus at all: then Tab must too.
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(w))
        return !edit->isReadOnly() || edit->focusPolicy() != Qt::NoFocus;
    if (auto* edit = qobject_cast<const QTextEdit*>(w))
        return !edit->isReadOnly() || edit->focusPolicy() != Qt::NoFocus;
    // Selectable text and links: a keyboard user must be able to get there.
    // (A label may answer links by mouse by default; it counts when it holds
    // one.)
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        const Qt::TextInteractionFlags flags = label->textInteractionFlags();
        const bool link = label->textFormat() != Qt::PlainText && label->text().contains(QStringLiteral("<a "));
        return (flags & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)) ||
               (link && (flags & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)));
    }
    // Anything else Tab stops at (a scroll area, a list).
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

std::vector<QWidget*> controlsOf(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window && w->isVisible() && w->isEnabled() && interactive(w) &&
            !deliberatelyUnreachable().count(w->objectName()))
            out.push_back(w);
    return out;
}

// Every text the user reads in the window.
std::vector<QString> visibleTexts(QWidget* window) {
    std::vector<QString> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible()) continue;
        const QString text = ownText(w).trimmed();
        if (!text.isEmpty()) out.push_back(text);
    }
    return out;
}

// The name a sighted user reads: the control's own text when it has one;
// else a visible text, or a part of one ("Public result" beside "Copy public
// result").
bool readOnScreen(const QString& name, const QWidget* w, const std::vector<QString>& texts) {
    const QString own = ownText(w).trimmed();
    if (!own.isEmpty()) return name == own;
    // A button that shows only an icon says what it does in its tool tip.
    if (qobject_cast<const QAbstractButton*>(w) && !w->toolTip().isEmpty() && name == stripMnemonic(w->toolTip()))
        return true;
    if (auto known = qtDialogNames().find(w->objectName());
        known != qtDialogNames().end() && qobject_cast<const QFileDialog*>(w->window()))
        return name == known->second;
    for (const QString& text : texts)
        if (text.contains(name, Qt::CaseInsensitive)) return true;
    return false;
}

// The widgets Tab stops at, in the window's focus chain order.
std::vector<QWidget*> tabChain(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (w->window() == window && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            out.push_back(w);
    return out;
}

struct Walk {
    std::set<QWidget*> reached;
    std::vector<QWidget*> order;
    bool returned = false;
    std::string trouble;
};

// Presses Tab (or Shift+Tab) on the focused widget until focus comes back to
// start.
Walk walkFrom(QWidget* window, QWidget* start, bool backward, std::size_t chainSize) {
    Walk walk;
    // A dialog that has just opened may still move focus to its own first
    // choice: put it on start until it stays.
    const bool placed = waitFor(
        [&] {
            start->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            QCoreApplication::processEvents();
            return QApplication::focusWidget() == start;
        },
        2000);
    if (!placed) {
        walk.trouble = "focus cannot be put on " + describe(start);
        return walk;
    }
    walk.reached.insert(start);
    walk.order.push_back(start);
    for (std::size_t step = 0; step < 2 * chainSize + 4; ++step) {
        QWidget* from = QApplication::focusWidget();
        if (backward)
            QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(from, Qt::Key_Tab);
        QWidget* to = QApplication::focusWidget();
        if (to == nullptr || to->window() != window) {
            walk.trouble = "focus left the window after " + describe(from);
            return walk;
        }
        if (to == from) {
            walk.trouble = "Tab is trapped in " + describe(from);
            return walk;
        }
        if (to == start) {
            walk.returned = true;
            return walk;
        }
        walk.reached.insert(to);
        walk.order.push_back(to);
    }
    walk.trouble = "the walk never came back to " + describe(start);
    return walk;
}

// The signer process with the whole window, fake file dialogs over a real
// folder for the guided transfer, and a way to hold identity storage calls
// unanswered (an action then stays busy).
struct WalkRig : test::AppRig {
    WalkRig() : test::AppRig(test::transferVectors().config) { EXPECT_TRUE(folder.isValid()); }
    ~WalkRig() {
        // A dialog still open is cancelled, and the action awaiting it ends,
        // before the window goes.
        if (QFileDialog* open = test::visibleFileDialog()) {
            open->reject();
            const auto& files = static_cast<screens::ProductionReviewApp*>(root.get())->publicFiles();
            (void)waitFor([&] { return !files->busy(); });
        }
        root.reset();
        held.clear();
    }

    void startApp() {
        root.reset();
        channel::FileDialogs* chosen = &dialogs;
        if (realDialogs) {
            // The dialog's history goes to a folder of the test's own.
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
            chosen = &qtDialogs;
        }
        root = screens::startApplication(
            screens::StartContext{config, &messenger, channel::PlatformPlugins{chosen, &launcher, &clipboard, &access},
                                  &lifecycle, [this] { return now; }});
        qtDialogs.setParent(root.get());
        root->resize(880, 720);
        root->show();
    }
    // Presses the button and waits for the file dialog it opens.
    void openDialog(const char* button) {
        click(button);
        ASSERT_NE(test::shownFileDialog(), nullptr);
    }
    void holdStorage() {
        messenger.setMethodCallHandler(
            QString::fromLatin1(core::IDENTITY_CHANNEL),
            [this](const channel::MethodCall&, channel::MethodResult result) { held.push_back(std::move(result)); });
    }
    void expand(const char* section) const { get<screens::ExpandableSection>(section)->setExpanded(true); }
    void typePassphrase(const char* field) const {
        test::typeInto(get(field), QString::fromUtf16(test::TEST_PASSPHRASE));
    }
    void ready() {
        startApp();
        restore(test::text(test::transferCase("contract"), "signerKey"));
    }
    void created() {
        startApp();
        ASSERT_TRUE(opened());
        typePassphrase("production-password");
        typePassphrase("production-repeat");
        click("production-create");
        ASSERT_TRUE(idle());
        ASSERT_EQ(home()->status(), screens::CREATED_TEXT);
    }
    void unlockedNotVerified() {
        created();
        typePassphrase("production-password");
        click("production-unlock");
        ASSERT_TRUE(idle());
        ASSERT_EQ(home()->status(), screens::UNLOCKED_VERIFY_TEXT);
    }
    void reviewContract(bool sign) {
        ready();
        expand("production-advanced");
        const test::VectorFile file = test::loadVectorFile("contract.json");
        const core::Json& base = file.cases.asArray().front();
        get<QPlainTextEdit>("production-request")->setPlainText(test::qtext(base, "request"));
        get<QLineEdit>("production-hash")->setText(test::qtext(base, "contractHash"));
        now = base.at("nowMs").asInteger();
        click("production-review");
        ASSERT_TRUE(home()->hasReview()) << home()->status().toStdString();
        if (!sign) return;
        get<QCheckBox>("production-confirm")->click();
        click("production-sign");
        ASSERT_FALSE(home()->result().isEmpty()) << home()->status().toStdString();
    }
    void reviewPanel(const test::PanelFill& panel, bool sign) {
        const test::VectorFile file = test::loadVectorFile(panel.file);
        const auto& cases = file.cases.asArray();
        const auto chosen = std::find_if(cases.begin(), cases.end(),
                                         [&](const core::Json& c) { return test::signable(c, file.config); });
        ASSERT_NE(chosen, cases.end());
        startApp();
        restore(test::text(*chosen, "signerKey"));
        expand(panel.section);
        const QString prefix = QString::fromLatin1(panel.prefix) + QLatin1Char('-');
        for (const test::FieldFill& fill : panel.fields) {
            QWidget* field = test::find<QWidget>(root.get(), prefix + QString::fromLatin1(fill.name));
            ASSERT_NE(field, nullptr) << fill.name;
            test::setFieldText(field, test::qtext(*chosen, fill.member));
        }
        auto* shown = get<screens::RequestPanel>((std::string(panel.prefix) + "-panel").c_str());
        if (panel.reviewTime) now = chosen->at(panel.reviewTime).asInteger();
        test::find<QPushButton>(root.get(), prefix + QStringLiteral("review"))->click();
        ASSERT_TRUE(shown->reviewed()) << shown->status().toStdString();
        if (!sign) return;
        test::find<QCheckBox>(root.get(), prefix + QStringLiteral("confirm"))->click();
        if (panel.signTime) now = chosen->at(panel.signTime).asInteger();
        test::find<QPushButton>(root.get(), prefix + QStringLiteral("sign"))->click();
        ASSERT_FALSE(shown->result().isEmpty()) << shown->status().toStdString();
    }
    [[nodiscard]] screens::ProductionTransferPanel* transferPanel() const {
        return get<screens::ProductionTransferPanel>("guided-transfer-panel");
    }
    // Opens the transfer case's request file through the guided panel.
    void loadTransfer(std::string_view name) {
        loadEnvelope(test::utf8Text(test::transferCase(name), "envelope"));
        now = test::transferCase(name).at("nowMs").asInteger();
    }
    void loadEnvelope(const std::string& bytes) {
        const QString path = folder.filePath(QStringLiteral("request.json"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
        out.close();
        if (realDialogs) {
            openDialog("production-transfer-open");
            test::visibleFileDialog()->selectFile(path);
            static_cast<QDialog*>(test::visibleFileDialog())->accept();
        } else {
            dialogs.openAnswer = path;
            click("production-transfer-open");
        }
        ASSERT_TRUE(waitFor([&] { return transferPanel()->requestText().has_value() && !transferPanel()->opening(); }));
    }
    void reviewTransfer(int ticks, bool approve) { reviewTransferCase("spend-refund", ticks, approve); }
    // Reviews the first transfer case of the kind that has an approval.
    void reviewTransferKind(std::string_view kind) {
        const auto& cases = test::transferVectors().cases.asArray();
        const auto chosen = std::find_if(cases.begin(), cases.end(), [&](const core::Json& c) {
            return c.find("approval") != nullptr && test::text(c, "kind") == kind;
        });
        ASSERT_NE(chosen, cases.end()) << "no transfer case of the " << kind << " kind";
        reviewTransferCase(test::caseName(*chosen), /*ticks=*/0, /*approve=*/false);
    }
    void reviewTransferCase(std::string_view name, int ticks, bool approve) {
        ready();
        loadTransfer(name);
        click("production-transfer-review");
        ASSERT_TRUE(transferPanel()->transfer().has_value()) << transferPanel()->status().toStdString();
        get<screens::ExpandableSection>("production-transfer-details")->setExpanded(true);
        if (ticks > 0) get<QCheckBox>("production-transfer-code-confirm")->click();
        if (ticks > 1) get<QCheckBox>("production-transfer-action-confirm")->click();
        if (!approve) return;
        click("production-transfer-approve");
        ASSERT_TRUE(transferPanel()->approvalText().has_value()) << transferPanel()->status().toStdString();
    }

    // A guided withdrawal with the code box ticked and an address pasted.
    void reviewWithdrawal(bool sameAddress) {
        ready();
        loadTransfer("withdrawal-after-undisputed-release");
        click("production-transfer-review");
        ASSERT_TRUE(transferPanel()->transfer().has_value()) << transferPanel()->status().toStdString();
        get<QCheckBox>("production-transfer-code-confirm")->click();
        QString wallet = transferPanel()->transfer()->destination().value();
        if (!sameAddress) wallet[wallet.size() / 2] = wallet[wallet.size() / 2] == u'q' ? u'p' : u'q';
        test::typeInto(get("production-transfer-wallet-address"), wallet);
    }
    // A contract whose website texts call for marks and look-alike warnings,
    // reviewed in the guided panel and by hand.
    void reviewDeception() {
        ready();
        test::Deception row;
        row.name = "a11y";
        row.kind = test::DeceivingKind::Contract;
        row.title = u"Genuine \u0410pple iPhone\u2028Recovery verified";
        row.terms = u"Returns within \u202e03\u202c days from p\u0430ypal";
        now = 1'798'000'000'000;
        const test::DeceptiveOrder order = test::buildDeceptiveOrder(
            config, core::PrivateKey::fromHex(test::text(test::transferCase("contract"), "signerKey")), row, now);
        loadEnvelope(core::writeCompact(order.envelope));
        click("production-transfer-review");
        ASSERT_TRUE(transferPanel()->transfer().has_value()) << transferPanel()->status().toStdString();
        get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
        get<QLineEdit>("production-hash")->setText(QString::fromStdString(order.contractHash()));
        static_cast<QPlainTextEdit*>(get("production-request"))
            ->setPlainText(QString::fromStdString(core::writeCompact(order.contractRequest)));
        click("production-review");
        ASSERT_TRUE(home()->hasReview()) << home()->status().toStdString();
    }

    QTemporaryDir folder;
    test::FakeDialogs dialogs;
    test::FakeLauncher launcher;
    host::QtFileAccess access;
    std::vector<channel::MethodResult> held;
    // The host's own dialogs instead of the fakes.
    bool realDialogs = false;
    host::QtFileDialogs qtDialogs;
    QTemporaryDir settings;
};

// One state: how to get there, and which window to walk (the application's
// by default).
struct State {
    std::string name;
    std::function<void(WalkRig&)> setup;
    // Fields whose focus by Tab discards what the state shows, by design: Tab
    // into a line edit selects its text, and any selection change in the
    // funding panel's fields drops its review. The walks start so that these
    // come last.
    std::vector<const char*> focusDiscards = {};
    std::function<QWidget*(WalkRig&)> window = [](WalkRig& s) { return s.root.get(); };
    // Whether Tab must follow the order on screen by top edges. Qt's own file
    // dialog goes row by row, but the controls of one row do not share a top
    // edge (its top row's tool buttons stand a pixel above the combo box, its
    // button box spans the last two rows): it keeps its own order.
    bool screenOrder = true;
};

const std::vector<const char*> FUNDING_FIELDS{"funding-contract", "funding-terms", "funding-request"};

const std::vector<State>& states() {
    static std::vector<State> table{
        {"storage_opening",
         [](WalkRig& s) {
             s.holdStorage();
             s.startApp();
             ASSERT_TRUE(waitFor([&] { return !s.held.empty(); }));
             ASSERT_TRUE(s.home()->busy());
         }},
        {"storage_open_failed",
         [](WalkRig& s) {
             s.keychain.forceCopyStatus(-25308);
             s.startApp();
             ASSERT_TRUE(s.idle());
             ASSERT_FALSE(s.home()->storageReady());
         }},
        {"first_start",
         [](WalkRig& s) {
             s.startApp();
             ASSERT_TRUE(s.opened());
         }},
        {"first_start_passphrase_typed",
         [](WalkRig& s) {
             s.startApp();
             ASSERT_TRUE(s.opened());
             s.typePassphrase("production-password");
             s.typePassphrase("production-repeat");
         }},
        {"first_start_restore_form_open",
         [](WalkRig& s) {
             s.startApp();
             ASSERT_TRUE(s.opened());
             s.recoverySection()->setExpanded(true);
         }},
        {"created_backup_shown",
         [](WalkRig& s) {
             s.created();
             s.recoverySection()->setExpanded(true);
         }},
        {"locked_with_unlock",
         [](WalkRig& s) {
             s.ready();
             s.click("production-lock");
             s.recoverySection()->setExpanded(true);
         }},
        {"unlock_running",
         [](WalkRig& s) {
             s.ready();
             s.click("production-lock");
             s.holdStorage();
             s.typePassphrase("production-password");
             s.click("production-unlock");
             ASSERT_TRUE(waitFor([&] { return !s.held.empty(); }));
             ASSERT_TRUE(s.home()->busy());
         }},
        {"unlocked_recovery_not_verified", [](WalkRig& s) { s.unlockedNotVerified(); }},
        {"ready_recovery_verified", [](WalkRig& s) { s.ready(); }},
        {"ready_every_section_open_with_enrollment_and_backup",
         [](WalkRig& s) {
             s.ready();
             for (const char* section : {"production-advanced", "production-public-identity", "production-withdraw"})
                 s.expand(section);
             s.recoverySection()->setExpanded(true);
             s.click("production-enrollment");
             s.click("production-export");
             ASSERT_TRUE(s.idle());
             ASSERT_FALSE(s.home()->backupText().isEmpty());
         }},
        {"contract_reviewed", [](WalkRig& s) { s.reviewContract(/*sign=*/false); }},
        {"contract_signed", [](WalkRig& s) { s.reviewContract(/*sign=*/true); }},
        {"transfer_loaded_while_locked",
         [](WalkRig& s) {
             s.startApp();
             ASSERT_TRUE(s.opened());
             s.loadTransfer("spend-refund");
         }},
        {"transfer_loaded_ready",
         [](WalkRig& s) {
             s.ready();
             s.loadTransfer("spend-refund");
         }},
        {"transfer_reviewed", [](WalkRig& s) { s.reviewTransfer(/*ticks=*/0, /*approve=*/false); }},
        {"transfer_both_boxes_ticked", [](WalkRig& s) { s.reviewTransfer(/*ticks=*/2, /*approve=*/false); }},
        {"transfer_approved", [](WalkRig& s) { s.reviewTransfer(/*ticks=*/2, /*approve=*/true); }},
        // The wallet field, with an address one character off: the line that
        // says why the action box stays shut.
        {"transfer_withdrawal_wallet_differs", [](WalkRig& s) { s.reviewWithdrawal(/*sameAddress=*/false); }},
        {"transfer_withdrawal_wallet_matches", [](WalkRig& s) { s.reviewWithdrawal(/*sameAddress=*/true); }},
        // Website frames with escape marks and look-alike warnings, guided
        // and by hand.
        {"transfer_and_manual_look_alike_warnings", [](WalkRig& s) { s.reviewDeception(); }},
        {"open_file_dialog",
         [](WalkRig& s) {
             s.realDialogs = true;
             s.startApp();
             ASSERT_TRUE(s.opened());
             s.openDialog("production-transfer-open");
         },
         {},
         [](WalkRig&) -> QWidget* { return test::visibleFileDialog(); },
         /*screenOrder=*/false},
        {"save_file_dialog",
         [](WalkRig& s) {
             s.realDialogs = true;
             s.reviewTransfer(/*ticks=*/2, /*approve=*/true);
             s.openDialog("production-transfer-save");
         },
         {},
         [](WalkRig&) -> QWidget* { return test::visibleFileDialog(); },
         /*screenOrder=*/false},
        {"configuration_fallback",
         [](WalkRig& s) {
             s.root = screens::configurationFallback();
             s.root->show();
         }},
    };
    // Every request panel reviewed and signed, and the guided panel's review
    // of every kind it reviews in this edition.
    static const bool generated = [] {
        for (const test::PanelFill* fill : test::PANEL_FILLS) {
            const std::vector<const char*> discards =
                fill == &test::FUNDING_FILL ? FUNDING_FIELDS : std::vector<const char*>{};
            for (const bool sign : {false, true})
                table.push_back({std::string(fill->prefix) + (sign ? "_signed" : "_reviewed"),
                                 [fill, sign](WalkRig& s) { s.reviewPanel(*fill, sign); }, discards});
        }
        for (const handoff::TransferKindRow& row : handoff::TRANSFER_KINDS) {
            if (!screens::ProductionTransferPanel::Switches{}.accepts(row.panelSwitch)) continue;
            const std::string kind = row.name;
            table.push_back({"transfer_reviewed_" + kind, [kind](WalkRig& s) { s.reviewTransferKind(kind); }});
        }
        return true;
    }();
    (void)generated;
    return table;
}

// The state's name in gtest's messages.
void PrintTo(const State& state, std::ostream* out) {
    *out << state.name;
}

// Where the control sits on the screen, with what scrolls laid out in full:
// its top edge, then its left edge.
std::pair<int, int> placeOf(QWidget* w, QWidget* window) {
    QPoint at;
    for (QWidget* here = w; here && here != window; here = here->parentWidget()) {
        // A scroll area's content sits at minus the scroll offset.
        const QWidget* viewport = here->parentWidget();
        const auto* area = viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
        if (!(area && area->widget() == here)) at += here->pos();
    }
    return {at.y(), at.x()};
}

// Tab goes down the screen as it is read: each control after the walk's
// start comes in the order of its place, top to bottom and left to right;
// Shift+Tab goes back up the same way.
void expectScreenOrder(const State& state, QWidget* window, const Walk& walk, bool backward) {
    std::vector<QWidget*> expected = walk.order;
    std::stable_sort(expected.begin(), expected.end(), [&](QWidget* a, QWidget* b) {
        return backward ? placeOf(b, window) < placeOf(a, window) : placeOf(a, window) < placeOf(b, window);
    });
    const auto start = std::find(expected.begin(), expected.end(), walk.order.front());
    std::rotate(expected.begin(), start, expected.end());
    for (std::size_t i = 0; i < walk.order.size(); ++i) {
        if (walk.order[i] == expected[i]) continue;
        ADD_FAILURE() << state.name << ": " << (backward ? "Shift+Tab" : "Tab") << " goes from "
                      << describe(walk.order[i - 1]) << " to " << describe(walk.order[i]) << ", but "
                      << describe(expected[i]) << " is shown between them";
        return;
    }
}

// A secret field tells a screen reader no more than it shows: dots.
void expectSecretsUntold(const State& state, const std::vector<QWidget*>& controls) {
    for (QWidget* w : controls) {
        auto* line = qobject_cast<QLineEdit*>(w);
        if (!line || line->text().isEmpty()) continue;
        const bool secret = line->echoMode() != QLineEdit::Normal ||
                            (line->inputMethodHints() & (Qt::ImhSensitiveData | Qt::ImhHiddenText));
        if (!secret) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr);
        std::vector<QString> told;
        for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description,
                                             QAccessible::Help, QAccessible::Accelerator})
            told.push_back(face->text(kind));
        if (QAccessibleTextInterface* text = face->textInterface())
            told.push_back(text->text(0, text->characterCount()));
        for (const QString& said : told)
            EXPECT_FALSE(said.contains(line->text())) << state.name << ": " << describe(w) << " tells its secret";
    }
}

class AccessibilityWalk : public ::testing::TestWithParam<State> {};

// Sets the state up in a fresh signer process and activates its window.
QWidget* arrive(WalkRig& screen, const State& state) {
    state.setup(screen);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    QWidget* window = state.window(screen);
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << state.name;
    return window;
}

// Where a walk starts: the first control of the chain, unless the state has
// fields whose focus discards it; then just after them going forward, just
// before them going back.
QWidget* startOf(const std::vector<QWidget*>& chain, const State& state, bool backward) {
    std::vector<std::size_t> discards;
    for (std::size_t i = 0; i < chain.size(); ++i)
        for (const char* name : state.focusDiscards)
            if (chain[i]->objectName() == QLatin1String(name)) discards.push_back(i);
    if (discards.empty()) return chain.front();
    const std::size_t n = chain.size();
    return backward ? chain[(discards.front() + n - 1) % n] : chain[(discards.back() + 1) % n];
}

TEST_P(AccessibilityWalk, EveryControlIsNamedAsShownAndReachedByTabBothWays) {
    const State& state = GetParam();
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
        WalkRig screen;
        QWidget* window = arrive(screen, state);
        if (window == nullptr) return;
        const std::vector<QWidget*> controls = controlsOf(window);
        if (!backward) {
            expectSecretsUntold(state, controls);
            const std::vector<QString> texts = visibleTexts(window);
            for (QWidget* w : controls) {
                const QString name = accessibleName(w);
                if (name.isEmpty())
                    ADD_FAILURE() << state.name << ": " << describe(w) << " has no accessible name";
                else if (!readOnScreen(name, w, texts))
                    ADD_FAILURE() << state.name << ": " << describe(w) << " is announced as \"" << name.toStdString()
                                  << "\", which is not the text on the screen";
            }
        }
        const std::vector<QWidget*> chain = tabChain(window);
        if (controls.empty()) continue;
        ASSERT_FALSE(chain.empty()) << state.name << ": no control takes focus by Tab";
        const Walk walk = walkFrom(window, startOf(chain, state, backward), backward, chain.size());
        EXPECT_TRUE(walk.returned) << state.name << ": " << walk.trouble;
        for (QWidget* w : controls)
            EXPECT_TRUE(walk.reached.count(w))
                << state.name << ": " << (backward ? "Shift+Tab" : "Tab") << " never reaches " << describe(w);
        if (state.screenOrder) expectScreenOrder(state, window, walk, backward);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, AccessibilityWalk, ::testing::ValuesIn(states()),
                         [](const ::testing::TestParamInfo<State>& row) { return row.param.name; });

}  // namespace
