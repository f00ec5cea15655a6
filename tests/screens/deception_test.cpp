// Requests an adversarial marketplace could write, each valid in every
// parser and signed by the session, through the whole application at the
// window's own size: the guided panel, and the manual panel where the kind
// has one. Checked from the widgets' geometry and texts: website text only
// inside frames, no frame taller than its cap, the transfer code and every
// computed line inside the viewport right after Review, the body never wider
// than the window (also after Approve), and every escape and warning the row
// calls for on screen. With VOK_DECEPTION_SHOTS set to a folder (the Xvfb
// run), each row's window after Review is saved there as <row>.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "channel/qt_text.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "handoff/production_transfer.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "host/qt_plugins.h"
#include "screens/app_rig.h"
#include "screens/display_text.h"
#include "screens/expandable_section.h"
#include "screens/panel_fills.h"
#include "screens/production_app.h"
#include "screens/production_review_home.h"
#include "screens/production_transfer_panel.h"
#include "screens/screen_rig.h"
#include "screens/screen_widgets.h"
#include "screens/window_driver.h"
#include "support/deceptive_orders.h"
#include "support/demo_fixture.h"
#include "support/public_file_fakes.h"
#include "support/ready_session.h"

using namespace vok;
using test::waitFor;

namespace {

constexpr std::int64_t NOW_MS = 1'798'000'000'000;
constexpr int WINDOW_WIDTH = 880;
constexpr int WINDOW_HEIGHT = 720;

std::string buyerKeyHex() {
    return core::hex(core::sha256(std::string("vok-deception-buyer-key")));
}

core::Config config() {
    return demo::testing::demoConfig();
}

test::DeceptiveOrder orderOf(const test::Deception& row) {
    return test::buildDeceptiveOrder(config(), core::PrivateKey::fromHex(buyerKeyHex()), row, NOW_MS);
}

QString q(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The whole application at the window's size, with file dialogs that open
// the row's request, ready with the buyer's key.
struct Window : test::AppRig {
    Window() : test::AppRig(demo::testing::demoConfig()) {
        EXPECT_TRUE(folder.isValid());
        root = screens::startApplication(screens::StartContext{
            config, &messenger, channel::PlatformPlugins{&dialogs, &launcher, &clipboard, &access}, &lifecycle,
            [this] { return now; }});
        root->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
        root->show();
        restore(buyerKeyHex());
        now = NOW_MS;
    }
    [[nodiscard]] QScrollArea* scroll() const { return get<QScrollArea>("production-scroll"); }
    [[nodiscard]] screens::ProductionTransferPanel* panel() const {
        return get<screens::ProductionTransferPanel>("guided-transfer-panel");
    }
    // Opens the envelope through the guided panel and reviews it.
    void review(const core::Json& envelope) {
        const QString path = folder.filePath(QStringLiteral("request.json"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(core::writeCompact(envelope)));
        out.close();
        dialogs.openAnswer = path;
        click("production-transfer-open");
        ASSERT_TRUE(waitFor([&] { return !panel()->opening(); }));
        click("production-transfer-review");
        ASSERT_TRUE(panel()->transfer().has_value()) << panel()->status().toStdString();
        // Let the layout settle and the body scroll to the review.
        QTest::qWait(50);
    }

    QTemporaryDir folder;
    test::FakeDialogs dialogs;
    test::FakeLauncher launcher;
    host::QtFileAccess access;
};

Window& window() {
    static Window* w = new Window();
    return *w;
}

bool inside(const QWidget* widget, const QString& ancestorName) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (w->objectName() == ancestorName) return true;
    return false;
}

bool inFrame(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (dynamic_cast<const screens::WebsiteTextFrame*>(w) != nullptr) return true;
    return false;
}

// What a visible widget shows as text, if it shows any.
std::optional<QString> shownText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto* edit = qobject_cast<const QTextEdit*>(w)) return edit->toPlainText();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return screens::viewText(plain);
    return std::nullopt;
}

// The review documents that show the website's strings as JSON (escaped),
// and the fields the user pasted them into.
bool jsonDocumentOrField(const QWidget* w) {
    static const std::vector<QString> documents{
        QStringLiteral("production-transfer-details"), QStringLiteral("production-reviewed-contract"),
        QStringLiteral("funding-reviewed"), QStringLiteral("spend-reviewed"), QStringLiteral("withdrawal-reviewed")};
    for (const QString& name : documents)
        if (inside(w, name)) return true;
    if (qobject_cast<const QLineEdit*>(w) != nullptr) return true;
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    return false;
}

std::vector<const QWidget*> visibleWidgets(const QWidget* root) {
    std::vector<const QWidget*> out;
    for (const QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root)) out.push_back(w);
    return out;
}

// The texts the website wrote for the row, as received and as a frame
// shows them; the short ones (a word or two) could honestly recur.
std::vector<QString> websiteTexts(const test::Deception& row) {
    std::vector<QString> texts;
    for (const std::u16string* text : {&row.title, &row.description, &row.terms, &row.reason}) {
        if (text->size() < 12) continue;
        texts.push_back(q(*text));
        texts.push_back(screens::frameText(q(*text)));
    }
    return texts;
}

void expectWebsiteTextOnlyInFrames(const test::Deception& row, const QWidget* root) {
    for (const QWidget* w : visibleWidgets(root)) {
        if (inFrame(w) || jsonDocumentOrField(w)) continue;
        const std::optional<QString> text = shownText(w);
        if (!text) continue;
        for (const QString& website : websiteTexts(row))
            EXPECT_FALSE(text->contains(website)) << w->objectName().toStdString() << " shows website text";
    }
}

void expectFramesWithinTheirCaps(const QWidget* root) {
    int frames = 0;
    for (const auto* frame : root->findChildren<screens::WebsiteTextFrame*>()) {
        if (!frame->isVisibleTo(root)) continue;
        ++frames;
        EXPECT_LE(frame->view()->height(), frame->capHeight()) << frame->objectName().toStdString();
    }
    EXPECT_GT(frames, 0) << "website text is shown in frames";
}

// The body fits the window's width and has not been scrolled sideways.
void expectBodyWithinTheWindow(const Window& w, const char* when) {
    SCOPED_TRACE(when);
    QScrollArea* scroll = w.scroll();
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    EXPECT_LE(w.root->width(), WINDOW_WIDTH);
}

void expectInViewport(const Window& w, const QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QWidget* viewport = w.scroll()->viewport();
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(viewport->rect().contains(shown))
        << widget->objectName().toStdString() << " at y " << shown.top() << ".." << shown.bottom()
        << " outside the viewport of height " << viewport->height();
}

// The transfer code and every computed line, right after Review.
void expectSignedLinesInView(const Window& w) {
    expectInViewport(w, w.get("production-transfer-code"));
    int lines = 0;
    for (;; ++lines) {
        const auto* line = test::find<QWidget>(w.root.get(), QStringLiteral("production-transfer-line-%1").arg(lines));
        if (line == nullptr) break;
        expectInViewport(w, line);
    }
    EXPECT_GT(lines, 0);
}

// Everything the screens show as text, frames included.
QString everythingShown(const QWidget* root) {
    QString all;
    for (const QWidget* w : visibleWidgets(root))
        if (const std::optional<QString> text = shownText(w)) all += *text + QLatin1Char('\n');
    return all;
}

// A mark as a JSON view shows it: ⟨U+2028⟩ as \u2028.
QString asJsonEscape(const QString& mark) {
    if (!mark.startsWith(QStringLiteral("⟨U+"))) return mark;
    const QString hex = mark.mid(3, mark.size() - 4).toLower();
    const uint value = hex.toUInt(nullptr, 16);
    if (value <= 0xffff) return QStringLiteral("\\u") + hex;
    const char32_t c = value;
    return QStringLiteral("\\u%1\\u%2")
        .arg(QChar::highSurrogate(c), 4, 16, QLatin1Char('0'))
        .arg(QChar::lowSurrogate(c), 4, 16, QLatin1Char('0'));
}

// Ticks the code box, pastes the buyer's own wallet address for a
// withdrawal, lets shoot see the screen, then approves where it may.
void approveGuided(Window& w, const test::Deception& row, const std::function<void()>& shoot) {
    w.get<QCheckBox>("production-transfer-code-confirm")->click();
    auto* wallet = test::find<QLineEdit>(w.root.get(), QStringLiteral("production-transfer-wallet-address"));
    if (row.kind == test::DeceivingKind::Withdrawal) {
        ASSERT_NE(wallet, nullptr);
        ASSERT_TRUE(wallet->isVisibleTo(w.root.get()));
        // The buyer pastes the wallet's own receive address.
        wallet->setText(QString::fromLatin1(test::DECEPTION_WALLET));
    }
    QTest::qWait(20);
    shoot();
    auto* action = w.get<QCheckBox>("production-transfer-action-confirm");
    if (row.destination != test::DECEPTION_WALLET) {
        EXPECT_FALSE(action->isEnabled()) << "a request paying another address cannot be approved";
        EXPECT_TRUE(w.get("production-transfer-wallet-mismatch")->isVisibleTo(w.root.get()));
        return;
    }
    ASSERT_TRUE(action->isEnabled());
    action->click();
    w.get<QPushButton>("production-transfer-approve")->click();
    EXPECT_TRUE(w.panel()->approvalText().has_value()) << w.panel()->status().toStdString();
}

void saveShot(const Window& w, const test::Deception& row) {
    const QByteArray folder = qgetenv("VOK_DECEPTION_SHOTS");
    if (folder.isEmpty()) return;
    EXPECT_TRUE(test::savePicture(w.root.get(), QString::fromLocal8Bit(folder), QString::fromLatin1(row.name)));
}

void expectNothingInvisibleLeftRaw(const QString& shown) {
    for (const char32_t c : shown.toUcs4())
        EXPECT_FALSE(screens::escapedInDisplay(c) && c != U'\n') << std::hex << static_cast<std::uint32_t>(c);
}

// "Technical details": the request with its invisible characters escaped,
// and a copy of it still the very request received.
void expectRequestShownAsTheSameJson(const Window& w, const test::DeceptiveOrder& order) {
    const QString shown = screens::viewText(w.get<QPlainTextEdit>("production-transfer-request-json"));
    expectNothingInvisibleLeftRaw(shown);
    EXPECT_EQ(core::digest(core::parseJson(channel::units(shown))), core::digest(order.envelope.at("request")));
}

// The manual form of the row's kind: its fields, filled from the order.
struct ManualFill {
    const char* section;   // the expandable section it sits in
    const char* review;    // its review button
    const char* reviewed;  // its review document
    std::vector<std::pair<const char*, std::string>> fields;
    const char* clear;
};

ManualFill manualFill(const test::Deception& row, const test::DeceptiveOrder& order) {
    switch (row.kind) {
        case test::DeceivingKind::Contract:
            return {"production-advanced",
                    "production-review",
                    "production-reviewed-contract",
                    {{"production-hash", order.contractHash()},
                     {"production-request", core::writeCompact(order.contractRequest)}},
                    "production-clear-public"};
        case test::DeceivingKind::Funding:
            return {"production-advanced",
                    "funding-review",
                    "funding-reviewed",
                    {{"funding-contract", order.contractHash()},
                     {"funding-terms", order.fundingTermsHash()},
                     {"funding-request", core::writeCompact(order.fundingRequest)}},
                    "funding-clear"};
        case test::DeceivingKind::Spend:
            return {"production-advanced",
                    "spend-review",
                    "spend-reviewed",
                    {{"spend-contract", order.contractHash()},
                     {"spend-terms", order.fundingTermsHash()},
                     {"spend-payout", order.spendRequestHash()},
                     {"spend-request", core::writeCompact(order.spendRequest)}},
                    "spend-clear"};
        case test::DeceivingKind::Withdrawal:
            return {"production-withdraw",
                    "withdrawal-review",
                    "withdrawal-reviewed",
                    {{"withdrawal-destination", row.destination},
                     {"withdrawal-payout", order.withdrawalRequestHash()},
                     {"withdrawal-request", core::writeCompact(order.withdrawalRequest)}},
                    "withdrawal-clear"};
    }
    return {};
}

void checkManual(Window& w, const test::Deception& row, const test::DeceptiveOrder& order) {
    SCOPED_TRACE("manual panel");
    const ManualFill fill = manualFill(row, order);
    auto* section = test::find<screens::ExpandableSection>(w.root.get(), QString::fromLatin1(fill.section));
    ASSERT_NE(section, nullptr) << fill.section;
    section->setExpanded(true);
    for (const auto& [name, text] : fill.fields) test::setFieldText(w.get(name), QString::fromStdString(text));
    w.get<QPushButton>(fill.review)->click();
    QTest::qWait(20);
    auto* reviewed = w.get<QPlainTextEdit>(fill.reviewed);
    ASSERT_TRUE(reviewed->isVisibleTo(w.root.get())) << "the request is reviewed";
    const QString document = screens::viewText(reviewed);
    expectNothingInvisibleLeftRaw(document);
    EXPECT_NO_THROW((void)core::parseJson(channel::units(document))) << "a copy of the review is still JSON";
    // The contract and payout documents carry the website's texts: each mark
    // the row calls for is there as its JSON escape, and each look-alike
    // warning under the document.
    if (row.kind == test::DeceivingKind::Contract || row.kind == test::DeceivingKind::Spend) {
        const QString warnings = QString::fromLatin1(
            row.kind == test::DeceivingKind::Contract ? "production-review-warning-" : "spend-review-warning-");
        QString shownWarnings;
        for (const QLabel* label : w.root->findChildren<QLabel*>())
            if (label->objectName().startsWith(warnings) && label->isVisibleTo(w.root.get()))
                shownWarnings += label->text();
        const bool warns = std::any_of(row.mustShow.begin(), row.mustShow.end(),
                                       [](const std::string& must) { return must.starts_with("Look-alike"); });
        for (const std::string& must : row.mustShow) {
            if (warns && !must.starts_with("⟨")) {
                EXPECT_TRUE(shownWarnings.contains(QString::fromStdString(must))) << must;
            }
        }
        for (const std::string& must : row.mustShow) {
            const QString mark = QString::fromStdString(must);
            if (mark.startsWith(QStringLiteral("⟨U+"))) {
                EXPECT_TRUE(document.contains(asJsonEscape(mark))) << must;
            }
        }
    }
    expectWebsiteTextOnlyInFrames(row, w.root.get());
    expectBodyWithinTheWindow(w, "manual review");
    QTest::qWait(10);
    w.get<QPushButton>(fill.clear)->click();
    section->setExpanded(false);
}

TEST(Deception, EveryDeceptiveRequestPassesEveryParserAndIsSigned) {
    (void)test::guiApp();
    test::ReadySession ready(config(), buyerKeyHex());
    for (const test::Deception& row : test::deceptions()) {
        SCOPED_TRACE(row.name);
        const test::DeceptiveOrder order = orderOf(row);
        const std::u16string text = core::u16(core::writeCompact(order.envelope));
        handoff::ProductionTransfer transfer =
            handoff::ProductionTransfer::parse(text, *ready.session, NOW_MS, config().marketKey);
        EXPECT_NO_THROW((void)transfer.approve(*ready.session, NOW_MS, QString::fromStdString(row.destination)));
    }
}

TEST(Deception, NoRequestMakesTheReviewScreensSaySomethingElse) {
    Window& w = window();
    for (const test::Deception& row : test::deceptions()) {
        SCOPED_TRACE(row.name);
        const test::DeceptiveOrder order = orderOf(row);
        w.review(order.envelope);
        expectWebsiteTextOnlyInFrames(row, w.root.get());
        expectFramesWithinTheirCaps(w.root.get());
        expectSignedLinesInView(w);
        expectBodyWithinTheWindow(w, "after Review");
        expectRequestShownAsTheSameJson(w, order);
        const QString shown = everythingShown(w.root.get());
        for (const std::string& must : row.mustShow)
            EXPECT_TRUE(shown.contains(QString::fromStdString(must))) << "shows " << must;
        approveGuided(w, row, [&] { saveShot(w, row); });
        expectBodyWithinTheWindow(w, "after Approve");
        checkManual(w, row, order);
    }
}

}  // namespace
