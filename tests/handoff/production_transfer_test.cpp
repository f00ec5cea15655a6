// The transfer envelope beyond what the vector file pins: the order of its
// checks (size before decoding, member set before origin, the participant key
// before the contract), the types that must fail as type failures, the
// parsers' limits applied to the compact request, the lock and the expiry
// between review and approval, and the transfer code's sensitivity.
#include "handoff/production_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "channel/event_loop.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/bech32.h"
#include "support/public_file_fakes.h"
#include "support/ready_session.h"
#include "support/vectors.h"

using namespace vok;
using core::Json;
using handoff::ProductionTransfer;

namespace {

const test::VectorFile& vectors() {
    return test::transferVectors();
}

const core::Json& caseNamed(std::string_view name) {
    return test::transferCase(name);
}

// One ready buyer session for the whole file (the vectors' buyer key).
test::ReadySession& buyer() {
    // The lambda runs on the first call and the object is never deleted, so the session is built
    // once and no destructor runs for it at program exit.
    static test::ReadySession* ready = [] {
        (void)vok::testing::app();
        return new test::ReadySession(vectors().config, test::text(caseNamed("contract"), "signerKey"));
    }();
    // Tests share this session and count on it staying unlocked; the test that locks builds a
    // ReadySession of its own.
    return *ready;
}

Json envelopeOf(std::string_view name) {
    // Parses the vector's text anew on each call, so a test can change the result without touching
    // what another test or table row gets.
    return core::parseJson(test::text16(caseNamed(name), "envelope"));
}

std::int64_t nowOf(std::string_view name) {
    return caseNamed(name).at("nowMs").asInteger();
}

std::u16string text16(const Json& value) {
    // The conversion's result is dereferenced without a check, which relies on the compact writer
    // producing valid UTF-8.
    return *core::utf8ToUtf16(core::writeCompact(value));
}

// What a call did: "ok", or the failure's kind and message.
std::string outcome(const std::function<void()>& call) {
    // The prefix tells apart failures of different kinds even if their messages were alike. An
    // exception of a kind not listed here passes through and fails the running test instead of
    // becoming a text to compare.
    try {
        call();
        return "ok";
    } catch (const core::JsonDecodeFailure& failure) {
        return std::string("decode: ") + failure.what();
    } catch (const core::TypeFailure& failure) {
        return std::string("type: ") + failure.what();
    } catch (const core::StateFailure& failure) {
        return std::string("state: ") + failure.what();
    } catch (const core::FormatFailure& failure) {
        return std::string("format: ") + failure.what();
    }
}

std::string parseOutcome(const std::u16string& text, std::int64_t nowMs) {
    // The parsed transfer is thrown away: callers of this helper compare how parsing ended, and
    // tests that need the transfer itself call parse directly.
    return outcome([&] { (void)ProductionTransfer::parse(text, *buyer().session, nowMs, vectors().config.marketKey); });
}

std::string parseOutcome(const Json& envelope, std::int64_t nowMs) {
    return parseOutcome(text16(envelope), nowMs);
}

// The value at a path of members, for changing one thing of an envelope.
Json& at(Json& value, std::initializer_list<const char*> path) {
    // The walk goes by pointer into the given value, so assigning through the returned reference
    // changes the envelope in place.
    Json* here = &value;
    for (const char* name : path) {
        Json* next = nullptr;
        for (core::JsonMember& m : here->asObject())
            if (m.name == core::u16(name)) next = &m.value;
        // A mistyped path has to stop the test. If it were ignored, the row would parse an
        // unchanged envelope and report a misleading result.
        if (next == nullptr) throw std::runtime_error("no such member");
        here = next;
    }
    return *here;
}

const std::string TYPE = "type: JSON value has the wrong type.";
// Shared by two kinds of refusal below: a wrong set of members and a contract approved at its
// expiry.
const std::string MISMATCH = std::string("format: ") + core::CONTRACT_MISMATCH;

}  // namespace

TEST(ProductionTransfer, SizeIsCheckedInCodeUnitsBeforeAnyDecoding) {
    // Not JSON at all: only the size check can refuse it first.
    EXPECT_EQ(parseOutcome(std::u16string(100'001, u'{'), 0), "format: Request too large");
    // With one brace fewer the text passes the size check and reaches the decoder, so the limit of
    // 100,000 is inclusive.
    EXPECT_EQ(parseOutcome(std::u16string(100'000, u'{'), 0), "decode: Text is not a valid JSON document.");
    // A valid envelope padded with blanks to exactly 100,000 code units passes.
    Json envelope = envelopeOf("connect");
    std::u16string text = text16(envelope);
    // The subtraction is unsigned and needs the vector's envelope to be shorter than 100,000
    // units. JSON allows blanks after the closing brace, so the padding changes the length and not
    // the content.
    text.append(100'000 - text.size(), u' ');
    EXPECT_EQ(parseOutcome(text, nowOf("connect")), "ok");
}

TEST(ProductionTransfer, EachRuleRefusesWithItsOwnFailureInItsOrder) {
    struct Row {
        const char* fault;
        const char* base;
        std::function<void(Json&)> change;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"an array, not an envelope", "connect", [](Json& e) { e = Json::array(); }, TYPE},
        {"a fifth member with a wrong origin: the member set first", "connect",
         [](Json& e) {
             at(e, {"origin"}) = Json::string("https://elsewhere.example");
             e.set("extra", Json::null());
         },
         MISMATCH},
        {"origin with a trailing slash", "connect",
         [](Json& e) { at(e, {"origin"}) = Json::string("https://vokmarket.example/"); },
         "format: Wrong origin or signer"},
        {"schema not a text", "connect", [](Json& e) { at(e, {"schema"}) = Json::integer(1); },
         "format: Wrong origin or signer"},
        {"request not an object", "connect", [](Json& e) { at(e, {"request"}) = Json::string("{}"); }, TYPE},
        {"request without a schema", "connect",
         [](Json& e) {
             Json& request = at(e, {"request"});
             request = request.without("schema");
         },
         "format: Only public order requests are supported"},
        {"contract not an object", "contract",
         [](Json& e) {
             at(e, {"request", "contract"}) = Json::string("x");
         },
         TYPE},
        {"funding terms hash not a text", "funding",
         [](Json& e) {
             at(e, {"request", "terms", "fundingTermsHash"}) = Json::integer(7);
         },
         TYPE},
        {"spend terms hash missing", "spend-release",
         [](Json& e) {
             Json& terms = at(e, {"request", "authorization", "terms"});
             terms = terms.without("fundingTermsHash");
         },
         TYPE},
        {"contract hash not a text", "contract",
         [](Json& e) {
             at(e, {"request", "contract", "contractHash"}) = Json::null();
         },
         TYPE},
        {"connect: a sixth key and a bad order id: the member set first", "connect",
         [](Json& e) {
             at(e, {"request", "orderId"}) = Json::string("X");
             at(e, {"request"}).set("note", Json::null());
         },
         MISMATCH},
        {"connect: preflight hash in upper case", "connect",
         [](Json& e) {
             Json& hash = at(e, {"request", "expectedPreflightHash"});
             hash = Json::string(std::string(64, 'A'));
         },
         "format: Invalid signer connection"},
        {"connect: another origin inside the request", "connect",
         [](Json& e) {
             at(e, {"request", "origin"}) = Json::string("https://elsewhere.example");
         },
         "format: Invalid signer connection"},
        {"withdrawal: a fourth key and a foreign buyer key: the member set first", "withdrawal-after-disputed-refund",
         [](Json& e) {
             at(e, {"request"}).set("note", Json::null());
             at(e, {"request", "payoutRequest", "authorization", "bundle", "contract", "keys", "buyer"}) =
                 Json::string(std::string("02") + std::string(64, '1'));
         },
         MISMATCH},
        {"withdrawal: the withdrawal not an object", "withdrawal-after-disputed-refund",
         [](Json& e) {
             at(e, {"request", "withdrawal"}) = Json::string("w");
         },
         TYPE},
        {"withdrawal: buyer key of the contract is not ours, before the contract is checked",
         "withdrawal-after-disputed-refund",
         [](Json& e) {
             at(e, {"request", "payoutRequest", "authorization", "bundle", "contract", "keys", "buyer"}) =
                 Json::string(std::string("02") + std::string(64, '1'));
         },
         "format: Participant key changed"},
        {"withdrawal: parent given as the payout with a witness, the same txid", "withdrawal-after-undisputed-release",
         [](Json& e) {
             // The payout's transaction in the segwit form: the marker and
             // flag after the version, one witness item (OP_TRUE) before the
             // lock time. Its txid is the payout's; its bytes are not.
             Json& withdrawal = at(e, {"request", "withdrawal"});
             const core::Bytes legacy = *core::unhex(withdrawal.at("parentHex").asUtf8());
             core::Bytes segwit(legacy.begin(), legacy.begin() + 4);
             segwit.insert(segwit.end(), {0x00, 0x01});
             segwit.insert(segwit.end(), legacy.begin() + 4, legacy.end() - 4);
             segwit.insert(segwit.end(), {0x01, 0x01, 0x51});
             segwit.insert(segwit.end(), legacy.end() - 4, legacy.end());
             withdrawal.set("parentHex", Json::string(core::hex(segwit)));
             withdrawal.set("requestHash", Json::string(core::digest(withdrawal.without("requestHash"))));
         },
         "format: Withdrawal payout changed"},
        {"withdrawal: parent txid of another transaction", "withdrawal-after-undisputed-release",
         [](Json& e) {
             at(e, {"request", "withdrawal", "parent", "txid"}) = Json::string(std::string(64, '0'));
         },
         "format: Withdrawal payout changed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        Json envelope = envelopeOf(row.base);
        row.change(envelope);
        EXPECT_EQ(parseOutcome(envelope, nowOf(row.base)), row.expected);
    }
}

// Only a buyer's or a seller's signer joins an order: a signer configured
// for the market refuses a connection addressed to it in every other way.
TEST(ProductionTransfer, AConnectionIsForAParticipantsSignerOnly) {
    (void)vok::testing::app();
    for (const char* role : {"seller", "market"}) {
        SCOPED_TRACE(role);
        core::Config config = vectors().config;
        config.role = role;
        test::ReadySession ready(config, test::text(caseNamed("contract"), "signerKey"));
        Json envelope = envelopeOf("connect");
        at(envelope, {"role"}) = Json::string(role);
        at(envelope, {"request", "role"}) = Json::string(role);
        const std::string result = outcome([&] {
            (void)ProductionTransfer::parse(text16(envelope), *ready.session, nowOf("connect"), config.marketKey);
        });
        EXPECT_EQ(result, std::string(role) == "market" ? "format: Invalid signer connection" : "ok");
    }
}

// A withdrawal is refused to a market's signer before any payout or
// contract check, even one holding the contract's market key.
TEST(ProductionTransfer, AWithdrawalIsForAParticipantsSignerOnly) {
    (void)vok::testing::app();
    core::Config config = vectors().config;
    config.role = "market";
    // The demo marketplace's key, whose private key is public.
    const std::string marketKey = core::hex(core::sha256(std::string_view("vok-demo-market-key-1")));
    test::ReadySession market(config, marketKey);
    Json envelope = envelopeOf("withdrawal-after-undisputed-release");
    ASSERT_EQ(
        market.session->publicKey(),
        at(envelope, {"request", "payoutRequest", "authorization", "bundle", "contract", "keys", "market"}).asUtf8());
    at(envelope, {"role"}) = Json::string("market");
    EXPECT_EQ(outcome([&] {
                  (void)ProductionTransfer::parse(text16(envelope), *market.session,
                                                  nowOf("withdrawal-after-undisputed-release"), config.marketKey);
              }),
              "format: Participant required");
}

// Approval checks the envelope against the session it is given: another
// signer's session (here a seller's, with the same key) stops it.
TEST(ProductionTransfer, ApprovingWithAnotherSignersSessionSaysSignerChanged) {
    (void)vok::testing::app();
    core::Config config = vectors().config;
    config.role = "seller";
    test::ReadySession seller(config, test::text(caseNamed("contract"), "signerKey"));
    const ProductionTransfer transfer = ProductionTransfer::parse(test::text16(caseNamed("connect"), "envelope"),
                                                                  *buyer().session, nowOf("connect"), config.marketKey);
    EXPECT_EQ(outcome([&] { (void)transfer.approve(*seller.session, nowOf("connect"), QString()); }),
              "format: Signer changed");
    EXPECT_EQ(outcome([&] { (void)transfer.approve(*buyer().session, nowOf("connect"), QString()); }), "ok");
}

TEST(ProductionTransfer, TheParsersLimitsApplyToTheCompactRequestNotToTheEnvelope) {
    // 60,000 blanks inside the request: the envelope is far over the contract
    // request's own 40,000 units, its compact request is not.
    std::u16string text = test::text16(caseNamed("contract"), "envelope");
    // The 10 is the length of "request": with its two quotes and the colon, so the blanks go
    // between the colon and the value, where JSON allows them.
    const std::size_t request = text.find(u"\"request\":") + 10;
    text.insert(request, std::u16string(60'000, u' '));
    EXPECT_EQ(parseOutcome(text, nowOf("contract")), "ok");
}

TEST(ProductionTransfer, WithoutAnUnlockedIdentityParseRefusesAndAfterALockApproveSaysSignerChanged) {
    (void)vok::testing::app();
    test::ReadySession ready(vectors().config, test::text(caseNamed("contract"), "signerKey"));
    const std::u16string envelope = test::text16(caseNamed("contract"), "envelope");
    const std::int64_t now = nowOf("contract");
    const ProductionTransfer transfer =
        ProductionTransfer::parse(envelope, *ready.session, now, vectors().config.marketKey);
    ready.session->lock();
    EXPECT_EQ(outcome([&] { (void)transfer.approve(*ready.session, now, QString()); }), "format: Signer changed");
    EXPECT_EQ(
        outcome([&] { (void)ProductionTransfer::parse(envelope, *ready.session, now, vectors().config.marketKey); }),
        "format: Wrong origin or signer");
    // Unlocked again, the same transfer approves.
    ready.unlock();
    ASSERT_TRUE(ready.session->readyToSign());
    EXPECT_EQ(core::writeCompact(transfer.approve(*ready.session, now, QString())),
              test::utf8Text(caseNamed("contract"), "approval"));
}

// The session signs a withdrawal only to the address the user pasted from
// their own wallet: a request paying anywhere else is refused there too, not
// only on the screen.
TEST(ProductionTransfer, AWithdrawalIsSignedOnlyToTheWalletAddressTheUserPasted) {
    for (const char* name : {"withdrawal-after-undisputed-release", "withdrawal-after-disputed-refund"}) {
        SCOPED_TRACE(name);
        const std::int64_t now = nowOf(name);
        const ProductionTransfer transfer = ProductionTransfer::parse(
            test::text16(caseNamed(name), "envelope"), *buyer().session, now, vectors().config.marketKey);
        const QString destination = transfer.destination().value();
        QString oneOff = destination;
        const qsizetype middle = oneOff.size() / 2;
        oneOff[middle] = oneOff[middle] == QLatin1Char('q') ? QLatin1Char('p') : QLatin1Char('q');
        EXPECT_EQ(outcome([&] { (void)transfer.approve(*buyer().session, now, oneOff); }),
                  std::string("format: ") + review::WITHDRAWAL_MISMATCH);
        EXPECT_EQ(outcome([&] { (void)transfer.approve(*buyer().session, now, QString()); }),
                  std::string("format: ") + review::WITHDRAWAL_MISMATCH);
        EXPECT_EQ(core::writeCompact(transfer.approve(*buyer().session, now, destination)),
                  test::utf8Text(caseNamed(name), "approval"));
    }
    // The other kinds have no destination.
    EXPECT_FALSE(ProductionTransfer::parse(test::text16(caseNamed("spend-release"), "envelope"), *buyer().session,
                                           nowOf("spend-release"), vectors().config.marketKey)
                     .destination()
                     .has_value());
}

TEST(ProductionTransfer, AContractReviewedInItsWindowIsRefusedWhenApprovedAtItsExpiry) {
    const Json envelope = envelopeOf("contract");
    const std::int64_t expiresAt = envelope.at("request").at("challenge").at("expiresAt").asInteger();
    const ProductionTransfer transfer =
        ProductionTransfer::parse(text16(envelope), *buyer().session, expiresAt - 1, vectors().config.marketKey);
    EXPECT_EQ(outcome([&] { (void)transfer.approve(*buyer().session, expiresAt - 1, QString()); }), "ok");
    EXPECT_EQ(outcome([&] { (void)transfer.approve(*buyer().session, expiresAt, QString()); }), MISMATCH);
}

TEST(ProductionTransfer, AFundingEnvelopeIsRefusedWithAnotherFundingTermsHash) {
    // The terms hash comes from the request itself; the funding review checks
    // it against the terms as it would check a hash copied by hand.
    Json envelope = envelopeOf("funding");
    // The hash has the right type and length but no longer belongs to the terms, which stay
    // unchanged.
    at(envelope, {"request", "terms", "fundingTermsHash"}) = Json::string(std::string(64, 'a'));
    // Pins the refusal alone and leaves the message open, unlike the rows of the table above.
    EXPECT_NE(parseOutcome(envelope, nowOf("funding")), "ok");
}

TEST(ProductionTransfer, TheCodeCoversEveryValueOfTheEnvelopeButNotItsKeyOrder) {
    const ProductionTransfer base = ProductionTransfer::parse(
        test::text16(caseNamed("connect"), "envelope"), *buyer().session, nowOf("connect"), vectors().config.marketKey);
    EXPECT_EQ(base.code().size(), 19);
    EXPECT_EQ(base.code(), QString::fromStdString(test::text(caseNamed("connect"), "code")));
    Json changed = envelopeOf("connect");
    // Another well-formed lower-case hash: the request still parses, and this one value is all
    // that differs from the base.
    at(changed, {"request", "expectedPreflightHash"}) = Json::string(std::string(64, 'e'));
    const ProductionTransfer other =
        ProductionTransfer::parse(text16(changed), *buyer().session, nowOf("connect"), vectors().config.marketKey);
    EXPECT_NE(other.code(), base.code());
    EXPECT_EQ(other.title(), QString::fromLatin1(handoff::CONNECT_TITLE));
    // encoded() holds the compact request alone, without the envelope's schema, origin and role
    // around it.
    EXPECT_EQ(other.encoded(), core::writeCompact(changed.at("request")));
}
