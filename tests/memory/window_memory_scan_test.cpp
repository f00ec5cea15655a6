// What the whole window leaves in memory after a lock. The real application
// over an in-memory keychain: the backup pasted and the passphrase typed key
// by key into the passphrase field (so Qt's line edit, its undo record and
// the key events carry it as they do for a person), the identity restored,
// locked, unlocked again from the field, one contract request reviewed and
// approved, locked with Ctrl+L, the passphrase typed again and the
// application deactivated before any unlock. Then every writable mapping is scanned for
// the passphrase (UTF-8, UTF-16), the derived key and the private key, as
// the session-level scan does. There must be none; each hit is traced to
// where its memory was allocated (in the sanitizer build) and the hits are
// printed by site, so a failure names the code whose copy survived.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory/allocation_sites.h"
#include "screens/app_rig.h"
#include "screens/expandable_section.h"
#include "screens/production_review_home.h"
#include "screens/screen_rig.h"
#include "support/memory_scan.h"
#include "support/vectors.h"

using namespace vok;
using test::caseNamed;

#if VOK_ALLOCATION_SITES
// Whole allocation stacks: Qt's libraries keep no frame pointers, so the
// sanitizer's fast unwinder would stop at the first Qt frame.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=40";
}
#endif

namespace {

// Types the passphrase one key event per character, as a keyboard does.
// QTest::keyClicks would send only Latin-1 characters; each event here
// carries its character (a one-character text, never a piece of the secret)
// on the same path: shortcut override, then press and release.
void typeSecret(QWidget* field) {
    for (const char16_t c : std::u16string_view(test::SCAN_PASSPHRASE)) {
        const QChar ch(c);
        QTest::sendKeyEvent(QTest::Click, field, static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
    }
}

void settle() {
    QThreadPool::globalInstance()->waitForDone();
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct SiteReport {
    test::AllocationSite site;
    std::set<std::string> needles;
    std::size_t hits = 0;
};

std::string frameText(const test::Frame& frame) {
    std::string text = frame.function;
    if (!frame.file.empty()) text += " (" + frame.file + ")";
    return text;
}

}  // namespace

TEST(WindowMemoryScan, NoSecretTypedIntoTheWindowSurvivesALock) {
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json& base = caseNamed(file, "base");
    test::Needles needles;
    const std::vector<std::uint8_t> key = test::maskedHex(test::text(base, "signerKey"), needles);
    const std::string backup = test::backupWithNeedles(file.config, key, needles);

    test::AppRig rig(file.config);
    rig.start();
    ASSERT_TRUE(rig.opened());
    auto* home = rig.home();

    // Restored from the pasted backup with the typed passphrase.
    rig.get<QPlainTextEdit>("production-backup")->setPlainText(QString::fromStdString(backup));
    typeSecret(rig.get("production-password"));
    rig.click("production-recover");
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(home->status(), screens::RECOVERED_TEXT);
    QTest::keyClick(rig.get("production-password"), Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(home->status(), screens::LOCKED_TEXT);

    // Unlocked again from the field, then one approval.
    typeSecret(rig.get("production-password"));
    rig.click("production-unlock");
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(home->status(), screens::UNLOCKED_READY_TEXT);
    rig.get<screens::ExpandableSection>("production-advanced")->setExpanded(true);
    rig.get<QPlainTextEdit>("production-request")->setPlainText(test::qtext(base, "request"));
    rig.get<QLineEdit>("production-hash")->setText(test::qtext(base, "contractHash"));
    rig.now = base.at("nowMs").asInteger();
    rig.click("production-review");
    ASSERT_TRUE(home->hasReview()) << home->status().toStdString();
    rig.get<QCheckBox>("production-confirm")->click();
    rig.now = base.at("signTimeMs").asInteger();
    rig.click("production-sign");
    ASSERT_EQ(home->status(), screens::APPROVED_TEXT);
    EXPECT_EQ(home->result().toStdString(), test::text(base, "proof"));

    // Locked from the keyboard; the window stays, as it does for a person.
    QTest::keyClick(rig.get("production-hash"), Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(home->status(), screens::LOCKED_TEXT);
    // Typed once more, then the application leaves the foreground before
    // the unlock: the lock empties the field.
    typeSecret(rig.get("production-password"));
    rig.lifecycle.feed(Qt::ApplicationInactive);
    ASSERT_TRUE(rig.get<QLineEdit>("production-password")->text().isEmpty());
    settle();

    const std::vector<test::Hit> hits = test::scanWritableMemory(needles);
    std::map<std::string, SiteReport> sites;
    for (const test::Hit& hit : hits) {
        test::AllocationSite site = test::locateAllocation(hit.address);
        std::string siteKey = std::string(test::ownerName(site.owner)) + " | " + site.region;
        if (!site.frames.empty()) siteKey += " | " + site.frames.front().function;
        SiteReport& report = sites[siteKey];
        if (report.hits == 0) report.site = std::move(site);
        report.needles.insert(hit.needle);
        ++report.hits;
        // Qt's own copies (the line edit's grown-out buffers, before the
        // secret fields kept a buffer of their whole limit) are gone too, so
        // every hit fails, named by its owner and allocation site.
        ADD_FAILURE() << hit.needle << " at 0x" << std::hex << hit.address << " in " << hit.where << ", "
                      << report.site.region << " allocated by " << test::ownerName(report.site.owner)
                      << (report.site.frames.empty() ? std::string() : ": " + frameText(report.site.frames.front()));
    }
    std::printf("scanned every writable mapping for %zu needles: %zu hits at %zu allocation sites\n",
                needles.all().size(), hits.size(), sites.size());
    for (const auto& [siteKey, report] : sites) {
        std::printf("  %zu hit(s) | %s\n", report.hits, siteKey.c_str());
        std::string names;
        for (const std::string& name : report.needles) names += (names.empty() ? "" : ", ") + name;
        std::printf("      needles: %s\n", names.c_str());
        for (std::size_t i = 0; i < report.site.frames.size() && i < 8; ++i)
            std::printf("      #%zu %s\n", i, frameText(report.site.frames[i]).c_str());
        for (std::size_t i = 0; i < report.site.freedBy.size() && i < 6; ++i)
            std::printf("      freed by #%zu %s\n", i, frameText(report.site.freedBy[i]).c_str());
    }
}
