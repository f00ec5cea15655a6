// The idle lock with a clock moved by hand: it announces itself at five
// minutes without input and not a millisecond before, input of any kind in
// any of the application's windows starts the wait again, and the home
// screen locks on it as Ctrl+L does.
#include "screens/idle_lock.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cstdint>
#include <functional>
#include <vector>

#include "screens/app_rig.h"
#include "screens/production_review_home.h"
#include "screens/screen_rig.h"

using namespace vok;
using screens::IDLE_LOCK_MS;

namespace {

constexpr int CHECK_EVERY_MS = 1;

// A window and a dialog of the same application, and an idle lock on a
// clock the test moves.
struct IdleRig {
    IdleRig() {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        window.show();
        auto* dialogLayout = new QVBoxLayout(&dialog);
        dialogButton = new QPushButton(QStringLiteral("OK"), &dialog);
        dialogLayout->addWidget(dialogButton);
        dialog.show();
        lock.setTiming({[this] { return now; }, CHECK_EVERY_MS});
    }
    // Moves the clock to `at` and lets the checks run a few times.
    void advanceTo(std::int64_t at) {
        now = at;
        QTest::qWait(20);
    }

    std::int64_t now = 0;
    QApplication& app = test::guiApp();
    QWidget window;
    QLineEdit* field = nullptr;
    QDialog dialog;
    QPushButton* dialogButton = nullptr;
    screens::IdleLock lock;
    QSignalSpy announced{&lock, &screens::IdleLock::idle};
};

}  // namespace

TEST(IdleLock, AnnouncesAtFiveMinutesWithoutInputAndOncePerStretch) {
    IdleRig rig;
    rig.advanceTo(IDLE_LOCK_MS - 1);
    EXPECT_EQ(rig.announced.count(), 0);
    rig.advanceTo(IDLE_LOCK_MS);
    EXPECT_EQ(rig.announced.count(), 1);
    // Still nobody there: no second announcement.
    rig.advanceTo(3 * IDLE_LOCK_MS);
    EXPECT_EQ(rig.announced.count(), 1);
    // Someone comes back, and leaves again.
    QTest::keyClick(rig.field, Qt::Key_A);
    rig.advanceTo(3 * IDLE_LOCK_MS + IDLE_LOCK_MS - 1);
    EXPECT_EQ(rig.announced.count(), 1);
    rig.advanceTo(4 * IDLE_LOCK_MS);
    EXPECT_EQ(rig.announced.count(), 2);
}

TEST(IdleLock, InputAtFourFiftyNineInAnyWindowStartsTheWaitAgain) {
    struct Row {
        const char* name;
        std::function<void(IdleRig&)> input;
    };
    const std::vector<Row> rows = {
        {"a key in the window", [](IdleRig& r) { QTest::keyClick(r.field, Qt::Key_B); }},
        {"a click in a dialog", [](IdleRig& r) { QTest::mouseClick(r.dialogButton, Qt::LeftButton); }},
        {"the pointer moved", [](IdleRig& r) { QTest::mouseMove(r.field, QPoint(3, 3)); }},
    };
    constexpr std::int64_t AT_459 = 4 * 60 * 1000 + 59 * 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IdleRig rig;
        rig.advanceTo(AT_459);
        row.input(rig);
        rig.advanceTo(IDLE_LOCK_MS);
        EXPECT_EQ(rig.announced.count(), 0);
        rig.advanceTo(AT_459 + IDLE_LOCK_MS - 1);
        EXPECT_EQ(rig.announced.count(), 0);
        rig.advanceTo(AT_459 + IDLE_LOCK_MS);
        EXPECT_EQ(rig.announced.count(), 1);
    }
}

TEST(IdleLock, AnEventTheApplicationSendsItselfIsNotInput) {
    IdleRig rig;
    rig.advanceTo(IDLE_LOCK_MS - 1000);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(rig.field, &press);
    rig.advanceTo(IDLE_LOCK_MS);
    EXPECT_EQ(rig.announced.count(), 1);
}

TEST(IdleLock, TheHomeScreenLocksAsCtrlLDoes) {
    test::AppRig rig;
    rig.start();
    const test::VectorFile file = test::loadVectorFile("contract.json");
    rig.restore(test::text(file.cases.asArray().front(), "signerKey"));
    auto* idle = rig.root->findChild<screens::IdleLock*>(QStringLiteral("production-idle-lock"));
    ASSERT_NE(idle, nullptr);
    std::int64_t now = 0;
    idle->setTiming({[&now] { return now; }, CHECK_EVERY_MS});
    test::typeInto(rig.get("production-password"), QStringLiteral("typed, then left"));
    const std::uint64_t generation = rig.home()->generation();
    const auto& session = static_cast<screens::ProductionReviewApp*>(rig.root.get())->session();

    now = IDLE_LOCK_MS - 1;
    QTest::qWait(20);
    EXPECT_EQ(rig.home()->generation(), generation);
    EXPECT_TRUE(session->readyToSign());

    now = IDLE_LOCK_MS;
    ASSERT_TRUE(test::waitFor([&] { return rig.home()->generation() == generation + 1; }, 2'000));
    EXPECT_EQ(rig.home()->status(), screens::LOCKED_TEXT);
    EXPECT_FALSE(session->publicKey().has_value());
    EXPECT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
    EXPECT_EQ(rig.identityLine(), "Production identity saved");
}
