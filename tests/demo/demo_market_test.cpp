// The demo marketplace's commands, driven through a whole order by a scripted
// buyer that answers each request with the signer's own parsers and signing,
// and the refusals of tampered, foreign and stale approvals.
#include "demo/demo_market.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/config.h"
#include "core/json.h"
#include "core/random.h"
#include "core/sha.h"
#include "core/signature.h"
#include "core/utf.h"
#include "demo/market_documents.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"
#include "support/demo_fixture.h"
#include "support/scripted_buyer.h"

using namespace vok;
using core::Json;
namespace fs = std::filesystem;

namespace {

using demo::testing::demoConfig;
using demo::testing::readFile;
using demo::testing::returnLink;
using demo::testing::ScriptedBuyer;

// Drives marketplace orders stage by stage and checks what is stored, printed or refused. A
// request file goes to the scripted buyer, its answer goes to accept, and the order then moves on
// or the call throws. The tests share the fixture's clock `now` and the folder `root`; separately
// made market objects see the same order, because its state lies in files under `root`. Tests that
// loop over cases call TearDown and then SetUp between them, so that each case starts from a fresh
// fixture.
class DemoMarketTest : public demo::testing::DemoFixture {
public:
    // Runs the order up to the request of the given stage; answers the path
    // of that request file.
    fs::path orderAt(const std::string& stage, const demo::AcceptOptions& options = withdrawTo()) {
        // This market is local to the helper. Callers make their own with market() afterwards and
        // find the order where this one left it.
        demo::DemoMarket m = market();
        demo::CommandOutput out = m.newOrder({}, root / "out");
        // The stage must be one the order still reaches. Past "done" no request is written, and
        // the next pass would read an empty optional.
        while (m.currentOrder().at("stage").asUtf8() != stage) {
            // The clock moves before the answer, not after it, so on return `now` is still the
            // moment at which the last request was written. The tests of expiry count from there.
            now += 1000;
            // The same options go to each accept on the way, so a dispute or a wallet address is
            // there at whichever stage uses it.
            out = m.accept(core::writeCompact(buyer.answer(*out.written, now)), root / "out", options);
        }
        return out.written.value_or(fs::path());  // none once the order is done
    }

    // SetUp does not touch this member, so one buyer with one key answers throughout a test, even
    // when the fixture is rebuilt between cases.
    ScriptedBuyer buyer;
};

}  // namespace

TEST_F(DemoMarketTest, WholeOrderRoundTripsThroughTheSignersParsers) {
    demo::DemoMarket m = market();
    demo::CommandOutput out = m.newOrder({}, root / "out");
    ASSERT_TRUE(out.written);
    EXPECT_EQ(out.lines.back(), out.written->string());  // the path alone on the last line
    EXPECT_EQ(m.currentOrder().at("stage").asUtf8(), "connect");

    // Each name is the stage expected after the accept, so the answer made in that pass belongs to
    // the stage before it. With "contract" the connect request is being answered.
    for (const char* next : {"contract", "funding", "payout", "withdrawal", "done"}) {
        SCOPED_TRACE(next);
        // One minute per stage stays well inside the window of a challenge, and each request is
        // written at the new time.
        now += 60'000;
        const Json approval = buyer.answer(*out.written, now);
        // The contract approval comes back as the return link, the others as
        // the saved approval file.
        const std::string answer = std::string(next) == "funding" ? returnLink(approval) : core::writeCompact(approval);
        out = m.accept(answer, root / "out", withdrawTo());
        EXPECT_EQ(m.currentOrder().at("stage").asUtf8(), next);
    }
    // The last accept has nothing further to ask of the buyer, so it writes no request file.
    EXPECT_FALSE(out.written);
    // A finished order still holds the withdrawal request under "request", which is why the
    // deposit and the destination can be read from it here.
    const Json order = m.currentOrder();
    EXPECT_EQ(order.at("request").at("payoutRequest").at("deposit").at("txid").asUtf8(), demo::DEMO_DEPOSIT_TXID);
    EXPECT_EQ(order.at("request").at("withdrawal").at("destination").asUtf8(), WALLET);
    EXPECT_EQ(order.at("contract").at("keys").at("buyer").asUtf8(), buyer.key.publicKeyHex());
    // The seller's proof is made by the marketplace itself, so its key is compared with the one
    // that DemoParties derives, not with anything the scripted buyer supplied.
    EXPECT_EQ(order.at("proofs").at("seller").at("challenge").at("publicKey").asUtf8(),
              demo::DemoParties::fromPhrases().seller.publicKeyHex());
}

TEST_F(DemoMarketTest, DisputedRefundAndSplitRefundAreTheBuyersToSignAndADisputedReleaseIsNot) {
    struct Row {
        const char* dispute;
        // Only the split needs an amount for the seller. A full refund leaves it unset.
        std::optional<std::uint64_t> award;
        // Compared as an ordered list, so the buyer's output has to come before the seller's in a
        // split.
        std::vector<std::string> roles;  // the payout's outputs
    };
    const Row rows[] = {
        {"refund", std::nullopt, {"buyer"}},
        {"split-refund", 20'000'000, {"buyer", "seller"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dispute);
        // The framework has already called SetUp once and will call TearDown after the body.
        // Tearing down first keeps those calls paired, and the last fixture is left for the
        // framework.
        TearDown();
        SetUp();
        demo::AcceptOptions options = withdrawTo();
        options.dispute = row.dispute;
        options.sellerAwardSats = row.award;
        (void)orderAt("payout", options);
        // A new market object reads the order that orderAt advanced. The request at this stage is
        // the payout transaction with the decision behind it.
        const Json payout = market().currentOrder().at("request");
        EXPECT_TRUE(payout.at("decision").at("disputed").asBool());
        std::vector<std::string> roles;
        for (const Json& o : payout.at("transaction").at("outputs").asArray()) {
            roles.push_back(o.at("role").asUtf8());
        }
        EXPECT_EQ(roles, row.roles);
        // The withdrawal that follows is checked with the market's key as
        // the signer checks it; the scripted buyer signs it.
        (void)orderAt("done", options);
    }
    TearDown();
    SetUp();
    // The order is brought to funding without a dispute, because the options given with the
    // funding approval are what decide the payout.
    const fs::path funding = orderAt("funding");
    // This answer is right for the request and made at its issue time, so the refusal below can
    // come only from the dispute option.
    const std::string answer = core::writeCompact(buyer.answer(funding, now));
    demo::AcceptOptions release = withdrawTo();
    release.dispute = "release";
    EXPECT_THROW((void)market().accept(answer, root / "out", release), demo::DemoError);
    // The refused option must not use up the funding approval: the order stays where it was.
    EXPECT_EQ(market().currentOrder().at("stage").asUtf8(), "funding");
}

TEST_F(DemoMarketTest, StatusNamesTheCodeAndTheHashesToCopy) {
    const fs::path file = orderAt("funding");
    // The expected code and hashes come from the request file itself, so the test compares what
    // status prints with what the signer will open.
    const Json envelope = core::parseJsonUtf8(readFile(file));
    const demo::CommandOutput status = market().status();
    std::string all;
    for (const std::string& line : status.lines) {
        // The lines are joined with line breaks, so a label and its hash are found only when they
        // stand together on one line.
        all += line + "\n";
    }
    EXPECT_NE(all.find(demo::transferCode(envelope)), std::string::npos) << all;
    EXPECT_NE(
        all.find("Contract hash: " + envelope.at("request").at("bundle").at("contract").at("contractHash").asUtf8()),
        std::string::npos);
    EXPECT_NE(all.find("Funding terms hash: " + envelope.at("request").at("terms").at("fundingTermsHash").asUtf8()),
              std::string::npos);
    EXPECT_NE(all.find("DEMO ONLY"), std::string::npos);
}

TEST_F(DemoMarketTest, StatusShowsTheMinutesLeftOnTheChallengeOfContractAndFunding) {
    struct Row {
        const char* stage;
        // Counted from the return of orderAt, when the clock still shows the time of issue.
        std::int64_t sinceIssueMs;  // how long after the request was written status runs
        const char* expected;
    };
    // Minutes are rounded up. With a window of 15 minutes, 900,000 ms, a wait of 60,001 ms leaves
    // 839,999 ms, a little under 14 minutes, and shows 14. One millisecond before the end still
    // shows 1 minute, in the singular; at the end itself the challenge counts as expired.
    const Row rows[] = {
        {"contract", 0, " local time: 15 minutes left."},
        {"contract", 60'001, " local time: 14 minutes left."},  // part of a minute counts as one
        {"funding", demo::CHALLENGE_WINDOW_MS - 1, " local time: 1 minute left."},
        {"funding", demo::CHALLENGE_WINDOW_MS, " local time. Run refresh for a fresh request."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stage) + " +" + std::to_string(row.sinceIssueMs));
        TearDown();
        SetUp();
        (void)orderAt(row.stage);
        // Moved only after the request exists. Moved earlier, it would shift the time of issue as
        // well and the wait would be zero.
        now += row.sinceIssueMs;
        std::string all;
        for (const std::string& line : market().status().lines) {
            all += line + "\n";
        }
        EXPECT_NE(all.find(row.expected), std::string::npos) << all;
    }
    // Connect, payout and withdrawal carry no challenge.
    for (const char* stage : {"connect", "payout", "withdrawal"}) {
        TearDown();
        SetUp();
        (void)orderAt(stage);
        // The line-by-line search is case-sensitive and lets the failure message show the line
        // that mentioned a challenge.
        for (const std::string& line : market().status().lines) {
            EXPECT_EQ(line.find("challenge"), std::string::npos) << stage << ": " << line;
        }
    }
}

TEST_F(DemoMarketTest, TamperedForeignAndStaleApprovalsAreRefusedAndChangeNothing) {
    using Tamper = std::function<std::string(DemoMarketTest&, const fs::path&)>;
    // A second valid key, used where the approval has to come from, or name, somebody other than
    // the buyer.
    const core::PrivateKey other =
        core::PrivateKey::fromHex("67467097b01d5dff239c421b27b06213c6a82f55e73c03eb384ba581f4c532de");
    // Writes A, or B where an A already stands, so the text differs whatever was there before. The
    // length stays the same, which leaves the rest of the approval as the buyer made it.
    const auto flipSignature = [](Json approval) {
        std::u16string signature = approval.at("signature").asString();
        signature[10] = signature[10] == u'A' ? u'B' : u'A';
        approval.set("signature", Json::string(signature));
        return core::writeCompact(approval);
    };
    // The connect stage's selection with one change to it or its enrollment.
    const auto changedSelection = [](const std::function<void(Json & selection, Json & enrollment)>& change) {
        return [change](DemoMarketTest& t, const fs::path& f) {
            Json answer = t.buyer.answer(f, t.now);
            Json enrollment = answer.at("enrollment");
            change(answer, enrollment);
            answer.set("enrollment", enrollment);
            return core::writeCompact(answer);
        };
    };
    // The payout stage's approval with one change to it.
    const auto payout = [](const std::function<void(const fs::path& request, Json& approval)>& change) {
        return [change](DemoMarketTest& t, const fs::path& f) {
            Json approval = t.buyer.answer(f, t.now);
            change(f, approval);
            return core::writeCompact(approval);
        };
    };
    // The signed PSBT's partial signature entries edited: the signer adds
    // its entries in front of the input map's terminator and the two empty
    // output maps of the handed-out PSBT, which it leaves as they were.
    const auto editEntries = [](const fs::path& requestFile, Json& approval,
                                const std::function<void(core::Bytes & entries)>& edit) {
        const Json request = core::parseJsonUtf8(readFile(requestFile));
        const core::Bytes handedOut = *core::base64Decode(request.at("request").at("transaction").at("psbt").asUtf8());
        const core::Bytes signedPsbt = *core::base64Decode(approval.at("psbt").asUtf8());
        const std::ptrdiff_t cut = static_cast<std::ptrdiff_t>(handedOut.size()) - 3;
        const std::ptrdiff_t tail = 3;
        // A copy, so the edit may lengthen or shorten it freely; the signed bytes are still needed
        // for the parts before and after.
        core::Bytes entries(signedPsbt.begin() + cut, signedPsbt.end() - tail);
        edit(entries);
        core::Bytes rebuilt(signedPsbt.begin(), signedPsbt.begin() + cut);
        rebuilt.insert(rebuilt.end(), entries.begin(), entries.end());
        rebuilt.insert(rebuilt.end(), signedPsbt.end() - tail, signedPsbt.end());
        approval.set("psbt", Json::string(core::base64Encode(rebuilt)));
    };
    // The withdrawal stage's approval with one change to its result.
    const auto changedResult = [](const std::function<void(Json & result)>& change) {
        return [change](DemoMarketTest& t, const fs::path& f) {
            Json approval = t.buyer.answer(f, t.now);
            Json result = approval.at("result");
            change(result);
            approval.set("result", result);
            return core::writeCompact(approval);
        };
    };
    // An entry's key: its length (34), the type 02 and the compressed key.
    const core::Bytes otherKey = *core::unhex(other.publicKeyHex());
    // Expects exactly one entry. It skips the two leading bytes and overwrites the 33 of the key,
    // offsets 2 to 34, so the length byte stays right. The signature after the key remains the
    // buyer's. The entry is passed by value, which leaves the caller's bytes unchanged.
    const auto withKey = [otherKey](core::Bytes entry) {
        std::copy(otherKey.begin(), otherKey.end(), entry.begin() + 2);
        return entry;
    };
    // The stage's own answer with one member set to a value.
    const auto withMember = [](const char* name, Json value) {
        return [name, value](DemoMarketTest& t, const fs::path& f) {
            Json answer = t.buyer.answer(f, t.now);
            answer.set(name, value);
            return core::writeCompact(answer);
        };
    };
    // It has the 64 hex digits of a real hash, so these rows test a mismatch with the order and
    // not a malformed member.
    const Json otherHash = Json::string(std::string(64, '0'));
    struct Row {
        const char* name;
        const char* stage;
        // Runs with the order already at its stage and returns the text for accept. It may also
        // move the clock or refresh the request.
        Tamper tamper;
        // Fixes more than the message: WrongOrder has to arrive as EarlierRequestError, the other
        // problems as a plain DemoError.
        demo::ApprovalProblem expected;
    };
    // The expected problem also shows which check speaks first. A wrong schema or shape gives
    // NotAnApproval, a mismatch with the current request gives WrongOrder, a foreign key gives
    // WrongKey, and BadSignature is left for approvals that name the right order and key. Several
    // rows differ from a neighbour in just one point, so a change in the order of checks shows up
    // here. The functions that capture by reference use locals declared above the table, which
    // must outlive it.
    const Row rows[] = {
        {"a selection of another schema", "connect",
         withMember("schema", Json::string("vok-signer-selection-v2")), demo::ApprovalProblem::NotAnApproval},
        {"the selection for another preflight", "connect", withMember("expectedPreflightHash", otherHash),
         demo::ApprovalProblem::WrongOrder},
        {"an enrollment of another schema", "connect",
         changedSelection([](Json&, Json& e) { e.set("schema", Json::string("vok-production-enrollment-v2")); }),
         demo::ApprovalProblem::NotAnApproval},
        {"an enrollment for another origin", "connect",
         changedSelection([](Json&, Json& e) { e.set("origin", Json::string("https://elsewhere.example")); }),
         demo::ApprovalProblem::NotAnApproval},
        {"an enrollment for the seller's role", "connect",
         changedSelection([](Json&, Json& e) { e.set("role", Json::string("seller")); }),
         demo::ApprovalProblem::NotAnApproval},
        {"a contract approval of another schema", "contract",
         withMember("schema", Json::string("vok-production-contract-proof-v2")), demo::ApprovalProblem::NotAnApproval},
        {"approved in time but returned at the expiry", "contract",
         [](DemoMarketTest& t, const fs::path& f) {
             // Signed first, then the clock is moved. The other way round the buyer would be
             // signing at the expiry, which is another case.
             const std::string answer = core::writeCompact(t.buyer.answer(f, t.now));
             // Set to expiresAt exactly: that instant already counts as too late.
             t.now = core::parseJsonUtf8(readFile(f)).at("request").at("challenge").at("expiresAt").asInteger();
             return answer;
         },
         demo::ApprovalProblem::ChallengeExpired},
        {"a payout approval of another schema", "payout",
         withMember("schema", Json::string("vok-production-spend-signed-v1")), demo::ApprovalProblem::NotAnApproval},
        {"the payout approval for another order", "payout", withMember("orderId", Json::string("ord_another")),
         demo::ApprovalProblem::WrongOrder},
        {"the payout approval for another contract", "payout", withMember("contractHash", otherHash),
         demo::ApprovalProblem::WrongOrder},
        {"the payout approval for other funding terms", "payout", withMember("fundingTermsHash", otherHash),
         demo::ApprovalProblem::WrongOrder},
        {"the payout approval for another transaction", "payout", withMember("transactionHash", otherHash),
         demo::ApprovalProblem::WrongOrder},
        {"the partial signature under SIGHASH_ALL alone", "payout",
         payout([&](const fs::path& f, Json& a) {
             // A partial signature ends in its sighash byte, and that is the last byte of the
             // entry. Changing it leaves the signature proper alone, but the signature no longer
             // fits the type it claims.
             editEntries(f, a, [](core::Bytes& entries) { entries.back() = 0x01; });
         }),
         demo::ApprovalProblem::BadSignature},
        {"a withdrawal approval of another schema", "withdrawal",
         withMember("schema", Json::string("vok-order-withdrawal-signed-v2")), demo::ApprovalProblem::NotAnApproval},
        {"the withdrawal approval for another order", "withdrawal", withMember("orderId", Json::string("ord_another")),
         demo::ApprovalProblem::WrongOrder},
        {"the withdrawal approval for another request", "withdrawal", withMember("requestHash", otherHash),
         demo::ApprovalProblem::WrongOrder},
        {"a withdrawal result of another schema", "withdrawal",
         changedResult([](Json& result) { result.set("schema", Json::string("vok-production-withdrawal-signed-v2")); }),
         demo::ApprovalProblem::NotAnApproval},
        {"the selection for another order", "connect",
         changedSelection([](Json& s, Json&) { s.set("orderId", Json::string("ord_another")); }),
         demo::ApprovalProblem::WrongOrder},
        {"the selection with a fifth member", "connect",
         changedSelection([](Json& s, Json&) { s.set("note", Json::null()); }), demo::ApprovalProblem::NotAnApproval},
        {"an enrollment whose recovery was not verified", "connect",
         changedSelection([](Json&, Json& e) { e.set("recoveryVerifiedLocally", Json::boolean(false)); }),
         demo::ApprovalProblem::NotAnApproval},
        {"an enrollment for another chain", "connect", changedSelection([](Json&, Json& e) {
             // The chain profile is nested in the enrollment, so it needs its own round of copy,
             // change and set back.
             Json chain = e.at("chainProfile");
             chain.set("network", Json::string("test"));
             e.set("chainProfile", chain);
         }),
         demo::ApprovalProblem::NotAnApproval},
        {"a return envelope whose result is not an object", "connect",
         [](DemoMarketTest&, const fs::path&) {
             // The outer envelope is complete and bears the right schema. Only the type of
             // "result" is wrong: a string that holds an object's text is not an object.
             return core::writeCompact(Json::object({{"schema", Json::string(demo::RETURN_SCHEMA)},
                                                     {"result", Json::string("{}")},
                                                     {"sellerId", Json::null()}}));
         },
         demo::ApprovalProblem::NotAnApproval},
        {"the payout signed as the seller", "payout",
         payout([](const fs::path&, Json& a) { a.set("signerRole", Json::string("seller")); }),
         demo::ApprovalProblem::WrongKey},
        {"the payout naming another order key", "payout",
         payout([&](const fs::path&, Json& a) { a.set("orderPublicKey", Json::string(other.publicKeyHex())); }),
         demo::ApprovalProblem::WrongKey},
        {"the payout approval for another request", "payout",
         payout([](const fs::path&, Json& a) { a.set("requestHash", Json::string(std::string(64, '0'))); }),
         demo::ApprovalProblem::WrongOrder},
        {"a second partial signature beside the buyer's", "payout", payout([&](const fs::path& f, Json& a) {
             // Adds a copy of the buyer's entry under the other key behind the original, so both
             // are present. The extra entry gives WrongOrder, whereas the next row, where the sole
             // entry is moved to the other key, gives WrongKey.
             editEntries(f, a, [&](core::Bytes& entries) {
                 const core::Bytes second = withKey(entries);
                 entries.insert(entries.end(), second.begin(), second.end());
             });
         }),
         demo::ApprovalProblem::WrongOrder},
        {"the buyer's partial signature filed under another key", "payout", payout([&](const fs::path& f, Json& a) {
             editEntries(f, a, [&](core::Bytes& entries) { entries = withKey(entries); });
         }),
         demo::ApprovalProblem::WrongKey},
        {"the withdrawal result naming another key", "withdrawal",
         changedResult([&](Json& result) { result.set("publicKey", Json::string(other.publicKeyHex())); }),
         demo::ApprovalProblem::WrongKey},
        {"the withdrawal result for another request", "withdrawal",
         changedResult([](Json& result) { result.set("requestHash", Json::string(std::string(64, '0'))); }),
         demo::ApprovalProblem::WrongOrder},
        {"one signature byte changed (contract)", "contract",
         [&](DemoMarketTest& t, const fs::path& f) { return flipSignature(t.buyer.answer(f, t.now)); },
         demo::ApprovalProblem::BadSignature},
        {"one signature byte changed (funding)", "funding",
         [&](DemoMarketTest& t, const fs::path& f) { return flipSignature(t.buyer.answer(f, t.now)); },
         demo::ApprovalProblem::BadSignature},
        {"the issued challenge signed by another key", "contract",
         [&](DemoMarketTest&, const fs::path& f) {
             // The challenge still names the buyer's key while another key signs it, so the names
             // match and the signature check has to catch it.
             const Json challenge = core::parseJsonUtf8(readFile(f)).at("request").at("challenge");
             return core::writeCompact(demo::contractProof(challenge, other));
         },
         demo::ApprovalProblem::BadSignature},
        {"another identity's approval", "contract",
         [&](DemoMarketTest&, const fs::path& f) {
             Json challenge = core::parseJsonUtf8(readFile(f)).at("request").at("challenge");
             // Here the challenge names the key that really signs it. The proof agrees with
             // itself, and only the comparison with the order's buyer can refuse it.
             challenge.set("publicKey", Json::string(other.publicKeyHex()));
             return core::writeCompact(demo::contractProof(challenge, other));
         },
         demo::ApprovalProblem::WrongKey},
        {"another identity selected at connect", "connect",
         [&](DemoMarketTest& t, const fs::path& f) {
             Json selection = t.buyer.answer(f, t.now);
             Json enrollment = selection.at("enrollment");
             // Has the form of a compressed key, 02 and 64 hex digits, so the row is about whose
             // key it is and not about its length.
             enrollment.set("publicKey", Json::string("02" + std::string(64, 'f')));
             selection.set("enrollment", enrollment);
             return core::writeCompact(selection);
         },
         demo::ApprovalProblem::WrongKey},
        {"a stale challenge after refresh", "contract",
         [&](DemoMarketTest& t, const fs::path& f) {
             // Answered before the refresh, so the text carries the challenge that the refresh
             // then replaces.
             const std::string old = core::writeCompact(t.buyer.answer(f, t.now));
             (void)t.market().refresh(t.root / "out");
             return old;
         },
         demo::ApprovalProblem::WrongOrder},
        {"approved in time but returned after the window", "funding",
         [&](DemoMarketTest& t, const fs::path& f) {
             const std::string answer = core::writeCompact(t.buyer.answer(f, t.now));
             // The request was issued at the present `now`, so adding the whole window lands
             // exactly on the expiry.
             t.now += demo::CHALLENGE_WINDOW_MS;
             return answer;
         },
         demo::ApprovalProblem::ChallengeExpired},
        {"the approval of the previous stage", "funding",
         [&](DemoMarketTest& t, const fs::path&) {
             // Takes the buyer's proof stored in the order, which was genuine when it was accepted
             // at the stage before.
             return core::writeCompact(t.market().currentOrder().at("proofs").at("buyer"));
         },
         demo::ApprovalProblem::WrongOrder},
        {"the connect selection sent again at the payout", "payout",
         [&](DemoMarketTest& t, const fs::path&) {
             // Each stage writes a file of its own name, so the connect request is still in the
             // folder when the order has reached the payout.
             return core::writeCompact(t.buyer.answer(t.root / "out" / "vok-demo-connect-request.json", t.now));
         },
         demo::ApprovalProblem::WrongOrder},
        {"one signature byte changed (payout)", "payout",
         [&](DemoMarketTest& t, const fs::path& f) {
             Json approval = t.buyer.answer(f, t.now);
             std::u16string psbt = approval.at("psbt").asString();
             // The last 20 base64 characters hold 13 to 15 bytes, depending on padding. The final
             // three are map terminators and the one before them is the sighash byte, so the
             // changed character falls inside the signature and the PSBT still has its structure.
             psbt[psbt.size() - 20] = psbt[psbt.size() - 20] == u'A' ? u'B' : u'A';
             approval.set("psbt", Json::string(psbt));
             return core::writeCompact(approval);
         },
         demo::ApprovalProblem::BadSignature},
        {"the payout signed by another identity", "payout",
         [&](DemoMarketTest& t, const fs::path& f) {
             Json approval = t.buyer.answer(f, t.now);
             // Only the named key changes; the partial signature inside the PSBT is still the
             // buyer's.
             approval.set("signerPublicKey", Json::string(other.publicKeyHex()));
             return core::writeCompact(approval);
         },
         demo::ApprovalProblem::WrongKey},
        {"one signature byte changed (withdrawal)", "withdrawal", changedResult([](Json& result) {
             std::u16string signature = result.at("signature").asString();
             signature[12] = signature[12] == u'A' ? u'B' : u'A';
             result.set("signature", Json::string(signature));
         }),
         demo::ApprovalProblem::BadSignature},
        {"not JSON", "contract", [](DemoMarketTest&, const fs::path&) { return std::string("{\"schema\":"); },
         demo::ApprovalProblem::NotAnApproval},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        const fs::path file = orderAt(row.stage);
        const std::string answer = row.tamper(*this, file);
        // Read after the tamper, because the refresh row rewrites the order and its request. What
        // must stay unchanged is the state just before accept.
        const std::string orderBefore =
            readFile(root / "state" / "orders" / (market().currentOrder().at("orderId").asUtf8() + ".json"));
        const std::string requestBefore = readFile(file);
        const Json current = market().currentOrder();
        try {
            (void)market().accept(answer, root / "out");
            // Reached only when accept did not throw. It records a failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const demo::EarlierRequestError& error) {
            // An answer to an earlier request names the request to approve
            // instead: the file the buyer has to open and its code.
            EXPECT_EQ(row.expected, demo::ApprovalProblem::WrongOrder) << error.what();
            EXPECT_EQ(error.reason(), demo::approvalProblemMessage(row.expected));
            // For the refresh row this also shows that the new request was written to the path of
            // the old one.
            EXPECT_EQ(error.currentFile(), fs::absolute(file).string());
            EXPECT_EQ(error.currentCode(), current.at("code").asUtf8());
            EXPECT_NE(std::string(error.what()).find(fs::absolute(file).string()), std::string::npos);
            EXPECT_NE(std::string(error.what()).find(current.at("code").asUtf8()), std::string::npos);
        } catch (const demo::DemoError& error) {
            // A WrongOrder problem reported here would have lost the file and code that help the
            // buyer on.
            EXPECT_NE(row.expected, demo::ApprovalProblem::WrongOrder) << error.what();
            EXPECT_STREQ(error.what(), demo::approvalProblemMessage(row.expected));
        }
        // The whole file is compared, so a changed stage, proof or timestamp would show, not just
        // the fields a test thinks to name.
        EXPECT_EQ(readFile(root / "state" / "orders" / (market().currentOrder().at("orderId").asUtf8() + ".json")),
                  orderBefore);
        EXPECT_EQ(readFile(file), requestBefore);
    }
}

TEST_F(DemoMarketTest, RefreshReissuesTheChallengeAndTheNewOneIsAccepted) {
    const fs::path file = orderAt("contract");
    // Read before the refresh, which may write to the same path.
    const Json before = core::parseJsonUtf8(readFile(file)).at("request").at("challenge");
    // One millisecond past the window, so the refresh has to work on a challenge that has already
    // expired.
    now += demo::CHALLENGE_WINDOW_MS + 1;  // the first window has run out
    demo::DemoMarket m = market();
    const demo::CommandOutput out = m.refresh(root / "out");
    const Json after = core::parseJsonUtf8(readFile(*out.written)).at("request").at("challenge");
    EXPECT_NE(before.at("nonce").asUtf8(), after.at("nonce").asUtf8());
    // The new window starts at the refresh and not at the first issue; otherwise the approval
    // below would be refused as expired.
    EXPECT_EQ(after.at("issuedAt").asInteger(), now);
    (void)m.accept(core::writeCompact(buyer.answer(*out.written, now)), root / "out");
    EXPECT_EQ(m.currentOrder().at("stage").asUtf8(), "funding");
}

TEST_F(DemoMarketTest, RunsOnlyForTheDemoOriginsAndMarketKey) {
    struct Row {
        const char* origin;
        bool demoKey;
        bool runs;
    };
    // The first two rows are the only ones that run. The others change one thing each: the host,
    // the port, a missing port or the key.
    const Row rows[] = {
        {demo::DEMO_ORIGIN, true, true},
        {demo::DEMO_LOCAL_ORIGIN, true, true},
        {"https://market.example", true, false},
        {"https://localhost:8444", true, false},  // another port is another origin
        {"https://localhost", true, false},
        {"https://vokmarket.example:8443", true, false},
        {demo::DEMO_ORIGIN, false, false},
        {demo::DEMO_LOCAL_ORIGIN, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.origin) + (row.demoKey ? " with the demo key" : " with another key"));
        core::Config config = demoConfig();
        config.origin = row.origin;
        if (!row.demoKey) {
            // The buyer's key is well formed, so the refusal is about which key it is.
            config.marketKey = buyer.key.publicKeyHex();
        }
        if (row.runs) {
            // Making the market is enough, because the check happens before any command is run.
            EXPECT_NO_THROW((void)market(config));
        } else {
            EXPECT_THROW((void)market(config), demo::DemoError);
        }
    }
}

TEST_F(DemoMarketTest, AmountsOutsideTheContractRulesStartNoOrder) {
    demo::DemoMarket m = market();
    // One number in each pair is out of range. The first is too small at 545; the second is tried
    // on both sides, too small at 999 and too large at 100,001.
    for (const demo::NewOrderOptions options : {demo::NewOrderOptions{545, 20'000}, demo::NewOrderOptions{50'000, 999},
                                                demo::NewOrderOptions{50'000, 100'001}}) {
        EXPECT_THROW((void)m.newOrder(options, root / "out"), demo::DemoError);
    }
    // The `current` entry under state is missing after all three attempts, so the refusal comes
    // before an order is recorded.
    EXPECT_FALSE(fs::exists(root / "state" / "current"));
}
