// The funding, payout and withdrawal panels on the home screen, driven
// offscreen through the controls' identifiers: the vectors' requests
// reviewed at their own times and signed with the vector's identity key
// restored in the session, the enabling rules, every way a review is
// discarded, Clear, the focus trap, accessible names and Tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "screens/app_rig.h"
#include "screens/panel_fills.h"
#include "screens/production_funding_panel.h"
#include "screens/production_spend_panel.h"
#include "screens/production_withdrawal_panel.h"
#include "screens/request_panel.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"

using namespace vok;
using test::waitFor;

namespace {

// One panel: how the tests fill it, and the texts it shows.
struct PanelRow : test::PanelFill {
    const char* reviewFailed;
    const char* signedText;
    const char* stopped;
};

const std::vector<PanelRow>& panels() {
    static const std::vector<PanelRow> rows{
        {test::FUNDING_FILL, screens::FUNDING_REVIEW_FAILED_TEXT, screens::FUNDING_CREATED_TEXT,
         screens::FUNDING_STOPPED_TEXT},
        {test::SPEND_FILL, screens::SPEND_REVIEW_FAILED_TEXT, screens::SPEND_SIGNED_TEXT, screens::SPEND_STOPPED_TEXT},
        {test::WITHDRAWAL_FILL, screens::WITHDRAWAL_REVIEW_FAILED_TEXT, screens::WITHDRAWAL_SIGNED_TEXT,
         screens::WITHDRAWAL_STOPPED_TEXT},
    };
    return rows;
}

QString id(const PanelRow& row, const char* name) {
    return QString::fromLatin1(row.prefix) + QLatin1Char('-') + QString::fromLatin1(name);
}

QString fieldText(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
    return static_cast<screens::LimitedPlainTextEdit*>(field)->rawText();
}

bool isTextField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || dynamic_cast<const screens::LimitedPlainTextEdit*>(widget);
}

// The rig with the home screen started, one panel's section open and the
// window active (focus moves only in an active window).
struct PanelRig {
    explicit PanelRig(const PanelRow& panelRow) : row(panelRow), file(test::loadVectorFile(row.file)) {
        rig.start();
        rig.get<screens::ExpandableSection>(row.section)->setExpanded(true);
        rig.root->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(rig.root.get()));
    }
    [[nodiscard]] screens::RequestPanel* panel() const {
        return rig.get<screens::RequestPanel>((std::string(row.prefix) + "-panel").c_str());
    }
    template <typename T = QWidget>
    [[nodiscard]] T* get(const char* name) const {
        T* widget = test::find<T>(rig.root.get(), id(row, name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    [[nodiscard]] bool enabled(const char* name) const { return get(name)->isEnabled(); }
    [[nodiscard]] bool shown(const char* name) const { return get(name)->isVisibleTo(rig.root.get()); }
    void fill(const core::Json& c) const {
        for (const test::FieldFill& f : row.fields) test::setFieldText(get(f.name), test::qtext(c, f.member));
    }
    void reviewAt(const core::Json& c) {
        if (row.reviewTime) rig.now = c.at(row.reviewTime).asInteger();
        get<QPushButton>("review")->click();
    }
    void tickAndSign(const core::Json& c) {
        get<QCheckBox>("confirm")->click();
        if (row.signTime) rig.now = c.at(row.signTime).asInteger();
        ASSERT_TRUE(enabled("sign"));
        get<QPushButton>("sign")->click();
    }
    [[nodiscard]] const core::Json& firstSignable() const {
        for (const core::Json& c : file.cases.asArray())
            if (test::signable(c, file.config)) return c;
        throw std::runtime_error("no signable case");
    }
    // Restores the first signable case's key.
    void restoreFirst() { rig.restore(test::text(firstSignable(), "signerKey")); }
    // Reviews and signs the first signable case.
    void signFirst() {
        const core::Json& c = firstSignable();
        fill(c);
        reviewAt(c);
        ASSERT_TRUE(panel()->reviewed()) << test::caseName(c);
        tickAndSign(c);
        ASSERT_EQ(panel()->result().toStdString(), test::utf8Text(c, row.output));
    }
    const PanelRow& row;
    test::VectorFile file;
    test::AppRig rig{test::vectorConfig()};
};

}  // namespace

// A request panel that the home screen places but the tests neither fill nor
// list fails here by its identifier.
TEST(RequestPanels, EveryPanelTheHomeScreenPlacesIsFilledAndListed) {
    test::AppRig rig{test::vectorConfig()};
    rig.start();
    // Every section opened, as a user would: a collapsed one makes its panels then.
    // (ExpandableSection has no meta-object of its own: findChildren cannot tell it.)
    for (QWidget* w : rig.root->findChildren<QWidget*>())
        if (auto* section = dynamic_cast<screens::ExpandableSection*>(w); section && !section->isExpanded())
            section->header()->click();
    const QList<screens::RequestPanel*> placed = rig.root->findChildren<screens::RequestPanel*>();
    EXPECT_FALSE(placed.isEmpty());
    for (const screens::RequestPanel* panel : placed) {
        const std::string name = panel->objectName().toStdString();
        // The manual contract review writes the home screen's status line and
        // result instead of its own, so the panel rigs cannot drive it; the
        // home screen tests review and approve contracts through it.
        if (name == "production-contract-panel") continue;
        const test::PanelFill* fill = test::fillOfPanel(panel->objectName());
        if (fill == nullptr) {
            ADD_FAILURE() << "no fill of " << name << " in PANEL_FILLS";
            continue;
        }
        EXPECT_TRUE(std::any_of(panels().begin(), panels().end(),
                                [&](const PanelRow& row) { return std::string_view(row.prefix) == fill->prefix; }))
            << "no row of " << name << " in the panel tests";
    }
}

// Every signable case of each panel's vector file, reviewed and signed
// through the screen; the cases are grouped by signer key so that each key is
// restored once. Refused requests of the session's key and role give the
// panel's review failure line (or, for a signing refused at its time, the
// signing failure line).
TEST(RequestPanels, SignEveryVectorCaseOfTheConfiguredRoleByteForByte) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        const test::VectorFile file = test::loadVectorFile(row.file);
        std::map<std::string, std::vector<const core::Json*>> byKey;
        for (const core::Json& c : file.cases.asArray())
            if (test::signable(c, file.config)) byKey[test::text(c, "signerKey")].push_back(&c);
        ASSERT_FALSE(byKey.empty());
        std::size_t signedCases = 0;
        std::size_t refusedCases = 0;
        for (const auto& [key, cases] : byKey) {
            PanelRig p(row);
            p.rig.restore(key);
            p.rig.expand("production-public-identity");
            const std::string publicKey = p.rig.get<QLabel>("production-public-key")->text().toStdString();
            ASSERT_FALSE(publicKey.empty());
            for (const core::Json* c : cases) {
                SCOPED_TRACE(test::caseName(*c));
                p.fill(*c);
                p.reviewAt(*c);
                ASSERT_TRUE(p.panel()->reviewed());
                EXPECT_TRUE(p.panel()->status().isEmpty());
                EXPECT_EQ(screens::viewText(p.get<QPlainTextEdit>("reviewed")).toStdString(),
                          test::utf8Text(*c, "reviewJson"));
                EXPECT_FALSE(p.enabled("sign"));
                p.tickAndSign(*c);
                EXPECT_EQ(p.panel()->result().toStdString(), test::utf8Text(*c, row.output));
                EXPECT_EQ(screens::viewText(p.get<QPlainTextEdit>("result")), p.panel()->result());
                EXPECT_EQ(p.panel()->status(), row.signedText);
                EXPECT_TRUE(p.panel()->reviewed());
                EXPECT_FALSE(p.get<QCheckBox>("confirm")->isChecked());
                EXPECT_FALSE(p.enabled("sign"));
                p.rig.clipboard.copies.clear();
                p.get<QPushButton>("copy")->click();
                ASSERT_EQ(p.rig.clipboard.copies.size(), 1u);
                EXPECT_EQ(p.rig.clipboard.copies[0].text, p.panel()->result());
                EXPECT_FALSE(p.rig.clipboard.copies[0].concealed);
                ++signedCases;
            }
            // The refused cases meant for this key in this role.
            for (const core::Json& c : file.cases.asArray()) {
                if (!c.find("error") || test::text(c, row.publicKeyMember) != publicKey) continue;
                if (c.find("role") && test::text(c, "role") != file.config.role) continue;
                if (c.find("marketKey") && test::text(c, "marketKey") != file.config.marketKey) continue;
                if (c.find("confirmed") && !c.at("confirmed").asBool()) continue;  // the panel cannot send false
                if (c.find("signerKey") && test::text(c, "signerKey") != key) continue;
                SCOPED_TRACE(test::caseName(c));
                p.fill(c);
                p.reviewAt(c);
                if (c.find("signTimeMs")) {
                    // Valid when reviewed, refused when signed.
                    ASSERT_TRUE(p.panel()->reviewed());
                    p.tickAndSign(c);
                    EXPECT_EQ(p.panel()->status(), row.stopped);
                } else {
                    EXPECT_EQ(p.panel()->status(), row.reviewFailed);
                }
                EXPECT_FALSE(p.panel()->reviewed());
                EXPECT_TRUE(p.panel()->result().isEmpty());
                EXPECT_FALSE(p.shown("reviewed"));
                EXPECT_FALSE(p.shown("confirm"));
                ++refusedCases;
            }
        }
        std::printf("%s panel: %zu cases signed, %zu refused cases checked\n", row.prefix, signedCases, refusedCases);
        EXPECT_GT(refusedCases, 0u);
    }
}

// Review needs a ready session; Sign needs a review, the tick and a ready
// session; a signature unticks the box; a lock discards everything.
TEST(RequestPanels, TheActionsFollowTheSessionTheReviewAndTheTick) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        ASSERT_TRUE(p.rig.opened());
        const core::Json& c = p.firstSignable();
        p.fill(c);
        // No identity yet: neither action.
        EXPECT_FALSE(p.enabled("review"));
        EXPECT_FALSE(p.enabled("sign"));
        EXPECT_TRUE(p.enabled("clear"));
        EXPECT_TRUE(p.shown("sign"));
        EXPECT_FALSE(p.shown("reviewed"));
        EXPECT_FALSE(p.shown("confirm"));
        EXPECT_FALSE(p.shown("result"));
        EXPECT_FALSE(p.shown("status"));

        p.rig.restore(test::text(c, "signerKey"));
        EXPECT_TRUE(p.enabled("review"));
        EXPECT_FALSE(p.enabled("sign"));
        p.reviewAt(c);
        ASSERT_TRUE(p.panel()->reviewed());
        EXPECT_TRUE(p.shown("reviewed"));
        EXPECT_TRUE(p.shown("confirm"));
        EXPECT_FALSE(p.shown("status"));
        EXPECT_FALSE(p.enabled("sign"));  // not ticked
        auto* confirm = p.get<QCheckBox>("confirm");
        EXPECT_FALSE(confirm->isTristate());
        confirm->click();
        EXPECT_TRUE(p.panel()->confirmed());
        EXPECT_TRUE(p.enabled("sign"));
        confirm->click();
        EXPECT_FALSE(p.enabled("sign"));
        p.tickAndSign(c);
        EXPECT_TRUE(p.shown("result"));
        EXPECT_TRUE(p.shown("copy"));
        EXPECT_TRUE(p.shown("status"));
        EXPECT_EQ(p.get<QLabel>("status")->text(), row.signedText);
        EXPECT_FALSE(p.enabled("sign"));
        const QString first = p.panel()->result();
        // Ticking again signs again and replaces the result.
        confirm->click();
        ASSERT_TRUE(p.enabled("sign"));
        p.get<QPushButton>("sign")->click();
        EXPECT_EQ(p.panel()->result(), first);
        EXPECT_EQ(p.panel()->status(), row.signedText);

        // A lock: the home screen's generation moves on and the panel drops
        // the review, the result and the status; the fields stay.
        const std::uint64_t before = p.panel()->generation();
        p.rig.click("production-lock");
        EXPECT_EQ(p.panel()->generation(), before + 1);
        EXPECT_FALSE(p.panel()->reviewed());
        EXPECT_TRUE(p.panel()->result().isEmpty());
        EXPECT_TRUE(p.panel()->status().isEmpty());
        EXPECT_FALSE(p.enabled("review"));
        EXPECT_FALSE(p.enabled("sign"));
        for (const test::FieldFill& f : row.fields)
            EXPECT_EQ(fieldText(p.get(f.name)), test::qtext(c, f.member)) << f.name;
    }
}

// Typing into any field, or the application leaving the foreground, discards
// the review, the tick, the result and the status line; the texts stay. Only
// the funding panel also counts a cursor or selection move as a change.
TEST(RequestPanels, EditsAndLeavingTheForegroundDiscardTheReview) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        p.restoreFirst();
        const core::Json& c = p.firstSignable();
        const bool caret = std::string_view(row.prefix) == "funding";
        const auto resign = [&] {
            p.fill(c);
            p.reviewAt(c);
            ASSERT_TRUE(p.panel()->reviewed());
            p.tickAndSign(c);
            ASSERT_FALSE(p.panel()->result().isEmpty());
        };
        for (const test::FieldFill& f : row.fields) {
            SCOPED_TRACE(f.name);
            resign();
            QWidget* field = p.get(f.name);
            // The cursor moved to the start, then the whole text selected.
            if (auto* line = qobject_cast<QLineEdit*>(field)) {
                line->setCursorPosition(0);
                EXPECT_EQ(p.panel()->reviewed(), !caret);
                resign();
                line->selectAll();
            } else {
                auto* edit = static_cast<QPlainTextEdit*>(field);
                edit->moveCursor(QTextCursor::End);
                EXPECT_EQ(p.panel()->reviewed(), !caret);
                resign();
                edit->selectAll();
            }
            EXPECT_EQ(p.panel()->reviewed(), !caret);
            resign();
            // One character deleted (the hash fields are full: no typing
            // beyond their limit).
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClick(field, Qt::Key_Backspace);
            EXPECT_NE(fieldText(field), test::qtext(c, f.member));
            EXPECT_FALSE(p.panel()->reviewed());
            EXPECT_FALSE(p.panel()->confirmed());
            EXPECT_TRUE(p.panel()->result().isEmpty());
            EXPECT_TRUE(p.panel()->status().isEmpty());
            EXPECT_FALSE(p.shown("reviewed"));
            EXPECT_FALSE(p.shown("confirm"));
            EXPECT_FALSE(p.shown("result"));
        }

        resign();
        p.rig.lifecycle.feed(Qt::ApplicationActive);
        EXPECT_TRUE(p.panel()->reviewed());
        p.rig.lifecycle.feed(Qt::ApplicationInactive);
        EXPECT_FALSE(p.panel()->reviewed());
        EXPECT_TRUE(p.panel()->result().isEmpty());
        EXPECT_TRUE(p.panel()->status().isEmpty());
        for (const test::FieldFill& f : row.fields)
            EXPECT_EQ(fieldText(p.get(f.name)), test::qtext(c, f.member)) << f.name;
    }
}

// A field takes at most its limit, and the texts are used exactly as typed:
// a stray space in any short field (after the text where it fits, else
// before it) fails the review with the panel's line.
TEST(RequestPanels, FieldsKeepTheirLimitsAndAreNotTrimmed) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        for (const test::FieldFill& f : row.fields) {
            QWidget* field = p.get(f.name);
            test::setFieldText(field, QString(f.limit + 1, QLatin1Char('7')));
            EXPECT_EQ(fieldText(field).size(), f.limit) << f.name;
        }
        const core::Json& c = p.firstSignable();
        p.restoreFirst();
        for (const test::FieldFill& f : row.fields) {
            if (std::string_view(f.name) == "request") continue;
            SCOPED_TRACE(f.name);
            p.fill(c);
            const QString exact = test::qtext(c, f.member);
            test::setFieldText(p.get(f.name),
                               exact.size() < f.limit ? exact + QLatin1Char(' ') : QLatin1Char(' ') + exact);
            p.reviewAt(c);
            EXPECT_FALSE(p.panel()->reviewed());
            EXPECT_EQ(p.panel()->status(), row.reviewFailed);
            EXPECT_EQ(p.get<QLabel>("status")->text(), row.reviewFailed);
            EXPECT_TRUE(p.shown("status"));
        }
        // The exact texts review.
        p.fill(c);
        p.reviewAt(c);
        EXPECT_TRUE(p.panel()->reviewed());
    }
}

// Clear empties every field and the status line, also when the fields are
// empty already; the withdrawal fee limit starts at 1000 in a new panel only.
TEST(RequestPanels, ClearEmptiesEveryFieldAndTheStatus) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        const bool withdrawal = std::string_view(row.prefix) == "withdrawal";
        EXPECT_EQ(fieldText(p.get(withdrawal ? "fee" : "contract")), withdrawal ? "1000" : "");
        p.restoreFirst();
        p.signFirst();
        p.get<QPushButton>("clear")->click();
        for (const test::FieldFill& f : row.fields) EXPECT_TRUE(fieldText(p.get(f.name)).isEmpty()) << f.name;
        EXPECT_FALSE(p.panel()->reviewed());
        EXPECT_TRUE(p.panel()->result().isEmpty());
        EXPECT_TRUE(p.panel()->status().isEmpty());
        // Reviewing the empty fields fails; Clear removes the line although
        // no field changes.
        p.get<QPushButton>("review")->click();
        EXPECT_EQ(p.panel()->status(), row.reviewFailed);
        p.get<QPushButton>("clear")->click();
        EXPECT_TRUE(p.panel()->status().isEmpty());
        EXPECT_FALSE(p.shown("status"));
        // A new panel (the application started again) starts over.
        p.rig.start();
        p.rig.expand(row.section);
        EXPECT_EQ(fieldText(p.get(withdrawal ? "fee" : "contract")), withdrawal ? "1000" : "");
        ASSERT_TRUE(p.rig.opened());
    }
}

// Disabling the focused Sign button must not pass focus to a text field,
// whose select-all would discard the funding review just signed; neither
// must hiding the focused controls when a signing is refused.
TEST(RequestPanels, SigningKeepsFocusOffTheTextFields) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        const core::Json& c = p.firstSignable();
        p.restoreFirst();
        p.fill(c);
        p.reviewAt(c);
        auto* confirm = p.get<QCheckBox>("confirm");
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Space);
        ASSERT_TRUE(p.panel()->confirmed());
        auto* sign = p.get<QPushButton>("sign");
        sign->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), sign);
        if (row.signTime) p.rig.now = c.at(row.signTime).asInteger();
        QTest::keyClick(sign, Qt::Key_Space);
        ASSERT_EQ(p.panel()->result().toStdString(), test::utf8Text(c, row.output));
        EXPECT_FALSE(sign->isEnabled());
        EXPECT_FALSE(isTextField(QApplication::focusWidget()));
        EXPECT_TRUE(p.panel()->reviewed());
        EXPECT_EQ(p.panel()->status(), row.signedText);

        // A refused signing hides the review and the box.
        confirm->setChecked(true);
        sign->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), sign);
        // A request text other than the one reviewed, put in without the
        // change signal so the review stays: the session parses the
        // current texts afresh and refuses.
        {
            const QSignalBlocker blocker(p.get(row.fields.back().name));
            test::setFieldText(p.get(row.fields.back().name), QStringLiteral("{}"));
        }
        QTest::keyClick(sign, Qt::Key_Space);
        EXPECT_EQ(p.panel()->status(), row.stopped);
        EXPECT_FALSE(p.panel()->reviewed());
        EXPECT_FALSE(isTextField(QApplication::focusWidget()));
    }
}

// Every control of a panel has an accessible name and Tab reaches them in
// the order shown.
TEST(RequestPanels, EveryControlIsNamedAndReachedByTabInOrder) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        p.restoreFirst();
        p.signFirst();
        p.get<QCheckBox>("confirm")->setChecked(true);  // Sign enabled again
        for (QWidget* w : p.panel()->findChildren<QWidget*>()) {
            if (w->focusPolicy() & Qt::TabFocus) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << qPrintable(w->objectName());
            }
        }
        for (const test::FieldFill& f : row.fields) {
            bool labelled = false;
            for (QLabel* l : p.panel()->findChildren<QLabel*>())
                labelled = labelled || (l->buddy() == p.get(f.name) && l->text() == p.get(f.name)->accessibleName());
            EXPECT_TRUE(labelled) << f.name;
        }

        // Walking the chain: from the first field through the review button
        // (a field reached by Tab selects its text, which discards a funding
        // review: the rest of the chain is walked from the review button).
        const auto walk = [&](QWidget* from) {
            std::vector<QString> seen;
            from->setFocus(Qt::TabFocusReason);
            for (QWidget* w = QApplication::focusWidget(); w && p.panel()->isAncestorOf(w) && seen.size() < 20;
                 w = QApplication::focusWidget()) {
                seen.push_back(w->objectName());
                QTest::keyClick(w, Qt::Key_Tab);
            }
            return seen;
        };
        std::vector<QString> fieldsPart;
        for (const test::FieldFill& f : row.fields) fieldsPart.push_back(id(row, f.name));
        const std::vector<QString> restPart{id(row, "review"),  id(row, "status"), id(row, "reviewed"),
                                            id(row, "confirm"), id(row, "sign"),   id(row, "result"),
                                            id(row, "copy")};
        std::vector<QString> first = walk(p.get(row.fields.front().name));
        ASSERT_GE(first.size(), fieldsPart.size() + 2);
        EXPECT_EQ(std::vector<QString>(first.begin(), first.begin() + static_cast<long>(fieldsPart.size())),
                  fieldsPart);
        EXPECT_EQ(first[fieldsPart.size()], id(row, "clear"));
        EXPECT_EQ(first[fieldsPart.size() + 1], id(row, "review"));

        p.signFirst();
        p.get<QCheckBox>("confirm")->setChecked(true);
        EXPECT_EQ(walk(p.get("review")), restPart);
    }
}

// When the panel goes away it lets go of its listeners first, then empties
// every field: the public texts do not outlive the screen.
TEST(RequestPanels, TeardownEmptiesEveryFieldAfterUnsubscribing) {
    for (const PanelRow& row : panels()) {
        SCOPED_TRACE(row.prefix);
        PanelRig p(row);
        ASSERT_TRUE(p.rig.opened());
        p.fill(p.firstSignable());
        std::vector<QString> lastTexts(row.fields.size());
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            QWidget* field = p.get(row.fields[i].name);
            lastTexts[i] = fieldText(field);
            if (auto* line = qobject_cast<QLineEdit*>(field)) {
                QObject::connect(line, &QLineEdit::textChanged,
                                 [&lastTexts, i](const QString& t) { lastTexts[i] = t; });
            } else {
                auto* edit = static_cast<screens::LimitedPlainTextEdit*>(field);
                QObject::connect(edit, &QPlainTextEdit::textChanged,
                                 [&lastTexts, i, edit] { lastTexts[i] = edit->rawText(); });
            }
        }
        p.rig.root.reset();
        for (std::size_t i = 0; i < row.fields.size(); ++i) EXPECT_TRUE(lastTexts[i].isEmpty()) << row.fields[i].name;
    }
}
