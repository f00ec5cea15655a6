// Requests an adversarial marketplace could write, each valid in every
// parser, against the review screens.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channel/qt_text.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/utf.h"
#include "handoff/production_transfer.h"
#include "screens/screen_rig.h"
#include "support/deceptive_orders.h"
#include "support/demo_fixture.h"
#include "support/ready_session.h"

using namespace vok;

namespace {

constexpr std::int64_t NOW_MS = 1'798'000'000'000;

std::string buyerKeyHex() {
    return core::hex(core::sha256(std::string("vok-deception-buyer-key")));
}

test::ReadySession& buyer() {
    static test::ReadySession* ready = [] {
        (void)test::guiApp();
        return new test::ReadySession(demo::testing::demoConfig(), buyerKeyHex());
    }();
    return *ready;
}

test::DeceptiveOrder orderOf(const test::Deception& row) {
    return test::buildDeceptiveOrder(demo::testing::demoConfig(), core::PrivateKey::fromHex(buyerKeyHex()), row,
                                     NOW_MS);
}

// The table is only worth its rows if the signer would accept each of them:
// the guided parse runs the kind's own parser (the one its manual panel
// uses), and the session signs it.
TEST(Deception, EveryDeceptiveRequestPassesEveryParserAndIsSigned) {
    for (const test::Deception& row : test::deceptions()) {
        SCOPED_TRACE(row.name);
        const test::DeceptiveOrder order = orderOf(row);
        const std::u16string text = core::u16(core::writeCompact(order.envelope));
        const core::Config config = demo::testing::demoConfig();
        handoff::ProductionTransfer transfer = [&] {
            try {
                return handoff::ProductionTransfer::parse(text, *buyer().session, NOW_MS, config.marketKey);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused: " << e.what();
                throw;
            }
        }();
        EXPECT_NO_THROW((void)transfer.approve(*buyer().session, NOW_MS));
    }
}

}  // namespace
