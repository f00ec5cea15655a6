// The transfer envelope against the independent vectors (transfer.json): with
// a ready session of each case's signer key, every accepted envelope gives its
// kind, transfer code and display values, and its approval byte for byte at
// the case's time; every refused envelope fails parse with its message.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "channel/event_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "handoff/production_transfer.h"
#include "support/ready_session.h"
#include "support/vectors.h"

using namespace vok;
using handoff::ProductionTransfer;

namespace {

// QString::toStdString encodes as UTF-8, so non-ASCII titles and terms keep their characters in
// the comparison.
std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

TEST(TransferVectors, EveryEnvelopeGivesItsCodeTextsAndApprovalOrItsRefusal) {
    (void)vok::testing::app();
    const test::VectorFile file = test::loadVectorFile("transfer.json");
    // One session per distinct signer key, kept for the whole run, so cases that share a key also
    // share the session.
    std::map<std::string, std::unique_ptr<test::ReadySession>> sessions;
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        const std::string key = test::text(c, "signerKey");
        // Indexing inserts a null pointer for a key not seen before; the reference lets the next
        // line fill that same map slot.
        auto& ready = sessions[key];
        if (!ready) ready = std::make_unique<test::ReadySession>(file.config, key);
        // Fatal on mismatch: with a session of another identity, the parse and approval results
        // below would say nothing about the envelope.
        ASSERT_EQ(ready->session->publicKey(), test::text(c, "identityPublicKey"));
        const identity::ProductionIdentitySession& session = *ready->session;
        const std::u16string envelope = test::text16(c, "envelope");
        // The same pinned time goes to parse and approve, so the expected results do not depend on
        // when the test runs.
        const std::int64_t nowMs = c.at("nowMs").asInteger();
        // Tested before "approval", so a case holding both fields counts as a refusal.
        if (c.find("error") != nullptr) {
            test::expectRefusedParse(
                c, [&] { return ProductionTransfer::parse(envelope, session, nowMs, file.config.marketKey); });
        } else if (c.find("approval") != nullptr) {
            const ProductionTransfer transfer =
                ProductionTransfer::parse(envelope, session, nowMs, file.config.marketKey);
            EXPECT_EQ(handoff::kindName(transfer.kind()), test::text(c, "kind"));
            EXPECT_EQ(utf8(transfer.code()), test::text(c, "code"));
            EXPECT_EQ(utf8(transfer.orderId()), test::text(c, "orderId"));
            EXPECT_EQ(utf8(transfer.title()), test::text(c, "title"));
            EXPECT_EQ(utf8(transfer.terms()), test::text(c, "terms"));
            EXPECT_EQ(utf8(transfer.action()), test::text(c, "action"));
            // The transfer's own destination is handed back as the one to approve; a transfer
            // without one passes an empty QString.
            EXPECT_EQ(core::writeCompact(transfer.approve(session, nowMs, transfer.destination().value_or(QString()))),
                      test::utf8Text(c, "approval"));
        } else {
            // Non-fatal: the test fails but later cases still run, and the skipped increment keeps
            // this case out of the reported count.
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
