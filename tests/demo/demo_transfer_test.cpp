// The demo marketplace against the signer's guided path: every request file
// it writes is opened as the signer opens it (the public request check, the
// transfer envelope's parse with an unlocked, recovery-verified identity),
// shows the transfer code the marketplace printed, and the approval the
// envelope makes is accepted, whether saved as a file or carried back in the
// return link.
#include <gtest/gtest.h>

#include <string>

#include "channel/event_loop.h"
#include "core/json.h"
#include "core/utf.h"
#include "demo/demo_market.h"
#include "demo/market_documents.h"
#include "handoff/production_transfer.h"
#include "handoff/public_transfer.h"
#include "support/demo_fixture.h"
#include "support/ready_session.h"

using namespace vok;
using core::Json;
namespace fs = std::filesystem;

namespace {

constexpr const char* BUYER_KEY = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";

test::ReadySession& buyer() {
    static test::ReadySession* ready = [] {
        (void)vok::testing::app();
        return new test::ReadySession(demo::testing::demoConfig(), BUYER_KEY);
    }();
    return *ready;
}

class DemoTransfer : public demo::testing::DemoFixture {
public:
    // Opens the request file as the signer does and approves it; answers the
    // approval as the signer would hand it back (the saved file's text, or
    // the return link).
    std::string approve(const demo::CommandOutput& out, bool asLink) {
        const std::u16string text = core::u16(demo::testing::readFile(*out.written));
        const handoff::DesktopPublicTransfer files(demo::testing::demoConfig());
        const handoff::ProductionTransfer transfer = handoff::ProductionTransfer::parse(
            files.request(text), *buyer().session, now, demo::testing::demoConfig().marketKey);
        const std::string code = transfer.code().toStdString();
        bool printed = false;
        for (const std::string& line : out.lines) {
            printed = printed || line == "Transfer code: " + code;
        }
        EXPECT_TRUE(printed) << "the signer shows " << code;
        const std::string approval =
            core::writeCompact(transfer.approve(*buyer().session, now, QString::fromLatin1(WALLET)));
        (void)files.approval(core::u16(approval));
        if (!asLink) {
            return approval;
        }
        const std::string envelope =
            "{\"schema\":\"vok-signer-return-v1\",\"result\":" + approval + ",\"sellerId\":null}";
        return files.returnUri(core::u16(envelope)).toStdString();
    }
};

}  // namespace

TEST_F(DemoTransfer, EveryStageRoundTripsThroughTheSignersTransferParseAndApproval) {
    struct Row {
        const char* name;
        std::string dispute;
        std::optional<std::uint64_t> award;
    };
    const Row rows[] = {{"undisputed release", "", std::nullopt},
                        {"disputed refund", "refund", std::nullopt},
                        {"disputed split refund", "split-refund", 10'000'000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        demo::DemoMarket m = market();
        demo::CommandOutput out = m.newOrder({}, root / "out");
        demo::AcceptOptions options = withdrawTo();
        options.dispute = row.dispute;
        options.sellerAwardSats = row.award;
        bool asLink = false;
        for (const char* next : {"contract", "funding", "payout", "withdrawal", "done"}) {
            SCOPED_TRACE(next);
            now += 30'000;
            out = m.accept(approve(out, asLink), root / "out", options);
            ASSERT_EQ(m.currentOrder().at("stage").asUtf8(), next);
            asLink = !asLink;  // saved file and return link in turn
        }
    }
}

TEST_F(DemoTransfer, AnApprovalOfAnExpiredChallengeIsRefusedAndRefreshMakesANewOne) {
    demo::DemoMarket m = market();
    demo::CommandOutput out = m.newOrder({}, root / "out");
    out = m.accept(approve(out, false), root / "out");
    const std::string approval = approve(out, false);
    now += demo::CHALLENGE_WINDOW_MS;
    EXPECT_THROW((void)m.accept(approval, root / "out"), demo::DemoError);
    EXPECT_EQ(m.currentOrder().at("stage").asUtf8(), "contract");
    out = m.refresh(root / "out");
    (void)m.accept(approve(out, false), root / "out");
    EXPECT_EQ(m.currentOrder().at("stage").asUtf8(), "funding");
}
