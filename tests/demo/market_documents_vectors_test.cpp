// The demo marketplace's documents against the independent vectors
// (transfer.json): with the vectors' keys, nonces and times, and the listing,
// amounts and texts of their requests, the marketplace builds the same
// envelopes byte for byte, so the marketplace and the signer cannot share a
// mistake unseen.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "core/utf.h"
#include "demo/market_documents.h"
#include "demo/payout_documents.h"
#include "review/bech32.h"
#include "support/vectors.h"

using namespace vok;
using core::Json;
using test::caseNamed;

namespace {

// The other parties' identity keys of the vectors' order: the seller's from
// the order-key vectors, the market's from its public phrase.
core::PrivateKey sellerKey() {
    // The first case of the order-key file has to belong to the order in transfer.json.
    // DemoPartyKeysAreTheOnesOfTheVectorsOrder checks this, since with another key every seller
    // signature built below would differ from the vectors.
    const test::VectorFile orderKeys = test::loadVectorFile("order_keys.json");
    return core::PrivateKey::fromHex(test::text(orderKeys.cases.asArray().front().at("identityKeys"), "seller"));
}

// The SHA-256 digest of the phrase is itself the 32-byte private key, so changing one character of
// the phrase changes the market's public key and all its signatures.
core::PrivateKey marketKey() {
    const core::Digest32 d = core::sha256(std::string_view("vok-demo-market-key-1"));
    return core::PrivateKey(d);
}

// The envelope is stored in the case as text and parsed here. The request is returned by value
// because the parsed document ends with this statement; callers keep the result in a named Json
// before they take references into it.
Json requestOf(const Json& c) {
    return core::parseJsonUtf8(test::utf8Text(c, "envelope")).at("request");
}

// Amounts stand in the documents as decimal strings. std::stoull throws on text that does not
// start with a number or exceeds its range, which fails the test.
std::uint64_t satsOf(const Json& value) {
    return std::stoull(value.asUtf8());
}

// The order's inputs as the contract in the vector states them.
demo::OrderTerms termsOf(const Json& contract) {
    // Only inputs are read from the contract. What demo::buildContract derives from them must not
    // be copied here, or the byte comparison would check the vector against itself.
    const Json& snapshot = contract.at("snapshot");
    const Json& preflight = contract.at("preflight");
    demo::OrderTerms terms;
    terms.orderId = preflight.at("orderId").asUtf8();
    terms.revision = contract.at("revision").asInteger();
    terms.accountBindingHash = preflight.at("accountBindingHash").asUtf8();
    terms.paymentMode = preflight.at("paymentMode").asUtf8();
    terms.sellerPriceSats = satsOf(contract.at("sellerPriceSats"));
    terms.buyerFeeReserveSats = satsOf(contract.at("buyerFeeReserveSats"));
    // The values are matched by position, so their order must follow the fields of demo::Listing.
    terms.listing = demo::Listing{snapshot.at("listingId"),          snapshot.at("sellerProfileId"),
                                  snapshot.at("destinationCountry"), snapshot.at("shipping"),
                                  snapshot.at("platformFeePolicy"),  snapshot.at("title"),
                                  snapshot.at("description"),        snapshot.at("terms")};
    terms.keys = contract.at("keys");
    return terms;
}

// Nonce and issue time cannot be derived from the order, so they are taken from the vector; with
// them fixed, the same challenge comes out on every run.
demo::ChallengeSeed seedOf(const Json& challenge) {
    return demo::ChallengeSeed{challenge.at("nonce").asUtf8(), challenge.at("issuedAt").asInteger()};
}

// Comparing the compact text makes the order of keys and the form of numbers count, not just equal
// values. The transfer code is computed from the envelope built here, so it depends on the
// marketplace's bytes rather than the vector's.
void expectEnvelope(const core::Config& config, const Json& c, const Json& request) {
    const Json envelope = demo::transferEnvelope(config, request);
    EXPECT_EQ(core::writeCompact(envelope), test::utf8Text(c, "envelope"));
    EXPECT_EQ(demo::transferCode(envelope), test::text(c, "code"));
}

class MarketDocumentsVectors : public ::testing::Test {
protected:
    test::VectorFile file = test::loadVectorFile("transfer.json");
    // Members are initialised in the order of their declaration, and this one reads file, so it
    // must stay below it.
    core::PrivateKey buyer = core::PrivateKey::fromHex(test::text(caseNamed(file, "contract"), "signerKey"));
};

}  // namespace

// Private keys are checked through the public keys derived from them. The other tests sign with
// these keys, so a failure here explains mismatches in theirs.
TEST_F(MarketDocumentsVectors, DemoPartyKeysAreTheOnesOfTheVectorsOrder) {
    const Json keys = requestOf(caseNamed(file, "contract")).at("contract").at("keys");
    EXPECT_EQ(sellerKey().publicKeyHex(), keys.at("seller").asUtf8());
    EXPECT_EQ(marketKey().publicKeyHex(), keys.at("market").asUtf8());
    EXPECT_EQ(marketKey().publicKeyHex(), file.config.marketKey);
}

TEST_F(MarketDocumentsVectors, ConnectEnvelopeAndSelectionMatch) {
    const Json& c = caseNamed(file, "connect");
    const Json contract = requestOf(caseNamed(file, "contract")).at("contract");
    // The connect request names the preflight hash of the contract that
    // follows, computed before the buyer's key is known.
    const std::string preflight = demo::preflightHash(termsOf(contract));
    // The order id comes from the connect case and the preflight hash from the contract case, so
    // the envelope matches only while both cases describe one order.
    const Json connect = demo::connectRequest(file.config, test::text(requestOf(c), "orderId"), preflight);
    expectEnvelope(file.config, c, connect);

    const Json selection = core::parseJsonUtf8(test::utf8Text(c, "approval"));
    // The vector's selection is checked against the request built above, and the identity key
    // returned must be the one the case lists.
    EXPECT_EQ(demo::checkSelection(file.config, selection, connect), test::text(c, "identityPublicKey"));
    test::reportChecked("transfer.json connect", 1);
}

TEST_F(MarketDocumentsVectors, ContractEnvelopeChallengeAndApprovalMatch) {
    std::size_t checked = 0;
    // Both cases must give the same envelope bytes, but only the first has its approval rebuilt
    // and checked after the loop.
    for (const char* name : {"contract", "contract-at-expiresAt"}) {
        SCOPED_TRACE(name);
        const Json& c = caseNamed(file, name);
        const Json given = requestOf(c);
        const Json contract = demo::buildContract(file.config, termsOf(given.at("contract")));
        // The challenge is made from the rebuilt contract, so an error in the contract can surface
        // in the challenge as well.
        const Json challenge = demo::contractChallenge(file.config, contract, "buyer", seedOf(given.at("challenge")));
        expectEnvelope(file.config, c, demo::contractRequest(contract, challenge));
        ++checked;
    }
    const Json& c = caseNamed(file, "contract");
    const Json challenge = requestOf(c).at("challenge");
    // Comparing a fresh approval byte for byte works only because signing is repeatable: the same
    // key and challenge must give the same signature.
    const Json approval = demo::contractProof(challenge, buyer);
    EXPECT_EQ(core::writeCompact(approval), test::utf8Text(c, "approval"));
    // The time comes from the case instead of the system clock, so the result does not depend on
    // the day the test runs.
    EXPECT_NO_THROW(demo::checkContractApproval(approval, challenge, buyer.publicKeyHex(), c.at("nowMs").asInteger()));
    test::reportChecked("transfer.json contract", checked);
}

TEST_F(MarketDocumentsVectors, FundingEnvelopeWithAllThreeApprovalsMatches) {
    const Json& c = caseNamed(file, "funding");
    const Json given = requestOf(c);
    const Json& bundle = given.at("bundle");
    const Json contract = demo::buildContract(file.config, termsOf(bundle.at("contract")));
    const Json& proofs = bundle.at("proofs");
    // Each role has a challenge of its own, with its own nonce and time, over the one rebuilt
    // contract.
    const auto proof = [&](const char* role, const core::PrivateKey& key) {
        return demo::contractProof(
            demo::contractChallenge(file.config, contract, role, seedOf(proofs.at(role).at("challenge"))), key);
    };
    // Each role must be paired with its own key; a swapped pair would put signatures into the
    // bundle that the vector does not have.
    const Json built = Json::object({{"buyer", proof("buyer", buyer)},
                                     {"seller", proof("seller", sellerKey())},
                                     {"market", proof("market", marketKey())}});
    // The acceptance time and the challenge seed are taken over from the vector because the
    // marketplace cannot derive them; contract and proofs are the ones built above.
    const Json request =
        demo::fundingRequest(file.config, contract, built, bundle.at("acceptedAt"), seedOf(given.at("challenge")));
    expectEnvelope(file.config, c, request);

    const Json approval = core::parseJsonUtf8(test::utf8Text(c, "approval"));
    // Here the approval is the vector's own, not a rebuilt one, so the marketplace's check runs on
    // a document it did not make.
    EXPECT_NO_THROW(
        demo::checkFundingApproval(approval, given.at("challenge"), buyer.publicKeyHex(), c.at("nowMs").asInteger()));
    test::reportChecked("transfer.json funding", 1);
}

TEST(MarketDocuments, TotalVokWritesWholeCoinsWithoutTrailingZeros) {
    // One coin is 100,000,000 sats. For 1,234,567,890 that leaves 12 whole coins and 34,567,890
    // sats, and dropping the last zero gives 12.3456789. For 546 the fraction is padded to eight
    // digits, 00000546, so its leading zeros stay.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {50'000'000, "0.5"}, {100'000'000, "1"}, {1, "0.00000001"}, {1'234'567'890, "12.3456789"}, {546, "0.00000546"}};
    for (const auto& [sats, text] : rows) {
        EXPECT_EQ(demo::totalVok(sats), text) << sats;
    }
}

namespace {

demo::Decision decisionOf(const Json& d) {
    demo::Decision decision;
    decision.scenario = d.at("scenario").asUtf8();
    decision.disputed = d.at("disputed").asBool();
    decision.reason = d.at("reason").asUtf8();
    decision.networkFeeSats = satsOf(d.at("networkFeeSats"));
    // The award is optional: when the value is not a string, the default of demo::Decision stays
    // in place, and satsOf is not called on something that is no text.
    if (d.at("sellerAwardSats").isString()) {
        decision.sellerAwardSats = satsOf(d.at("sellerAwardSats"));
    }
    return decision;
}

// The payout request rebuilt from a given one: its contract's inputs, the
// three funding consents made afresh with the parties' keys, nonces and
// times, its deposit and decision.
Json rebuiltPayout(const core::Config& config, const Json& given, const core::PrivateKey& buyer) {
    const Json& authorization = given.at("authorization");
    const Json& bundle = authorization.at("bundle");
    // The contract comes first because both rounds of consents, to the contract and then to the
    // funding, are built on it.
    const Json contract = demo::buildContract(config, termsOf(bundle.at("contract")));
    const auto contractProof = [&](const char* role, const core::PrivateKey& key) {
        return demo::contractProof(
            demo::contractChallenge(config, contract, role, seedOf(bundle.at("proofs").at(role).at("challenge"))), key);
    };
    const core::PrivateKey seller = sellerKey();
    const core::PrivateKey market = marketKey();
    const Json contractProofs = Json::object({{"buyer", contractProof("buyer", buyer)},
                                              {"seller", contractProof("seller", seller)},
                                              {"market", contractProof("market", market)}});
    // Two sets of proofs are nested here: the bundle's are the consents to the contract, the
    // authorization's are the consents to the funding terms.
    const Json& fundingProofs = authorization.at("proofs");
    // The funding request carries one challenge, the buyer's, so it takes the buyer's seed; the
    // seller's and the market's challenges are made separately below.
    const Json funding = demo::fundingRequest(config, contract, contractProofs, bundle.at("acceptedAt"),
                                              seedOf(fundingProofs.at("buyer").at("challenge")));
    // The hash is read from the funding request just built, not from the given one, so all three
    // parties sign the terms the marketplace computed.
    const std::string termsHash = funding.at("terms").at("fundingTermsHash").asUtf8();
    const auto fundingProof = [&](const char* role, const core::PrivateKey& key) {
        return demo::fundingProof(
            demo::fundingChallenge(config, contract, termsHash, role, seedOf(fundingProofs.at(role).at("challenge"))),
            key);
    };
    const Json proofs = Json::object({{"buyer", fundingProof("buyer", buyer)},
                                      {"seller", fundingProof("seller", seller)},
                                      {"market", fundingProof("market", market)}});
    const Json& deposit = given.at("deposit");
    // The deposit's fields are matched by position. The output index is cast because brace
    // initialisation refuses an implicit narrowing to 32 bits.
    return demo::spendRequest(
        demo::fundingAuthorization(funding, proofs, authorization.at("acceptedAt")),
        demo::Deposit{deposit.at("txid").asUtf8(), static_cast<std::uint32_t>(deposit.at("vout").asInteger()),
                      deposit.at("fundingBlockHash").asUtf8()},
        decisionOf(given.at("decision")));
}

}  // namespace

TEST_F(MarketDocumentsVectors, PayoutRequestsWithTheirPsbtsMatchAndTheBuyersSignatureVerifies) {
    std::size_t checked = 0;
    // Release and refund differ in the decision that decisionOf reads from the case; the rest of
    // the path is shared.
    for (const char* name : {"spend-release", "spend-refund"}) {
        SCOPED_TRACE(name);
        const Json& c = caseNamed(file, name);
        const Json request = rebuiltPayout(file.config, requestOf(c), buyer);
        expectEnvelope(file.config, c, request);
        const Json approval = core::parseJsonUtf8(test::utf8Text(c, "approval"));
        // The vector's approval is checked against the rebuilt request, so it passes only if the
        // marketplace arrives at what the buyer signed.
        EXPECT_NO_THROW(demo::checkSpendApproval(approval, request, buyer.publicKeyHex()));
        ++checked;
    }
    test::reportChecked("transfer.json spend", checked);
}

TEST_F(MarketDocumentsVectors, WithdrawalRequestsMatchAndTheBuyersSignatureVerifies) {
    std::size_t checked = 0;
    for (const char* name : {"withdrawal-after-disputed-refund", "withdrawal-after-undisputed-release"}) {
        SCOPED_TRACE(name);
        const Json& c = caseNamed(file, name);
        const Json given = requestOf(c);
        // The payout inside the withdrawal request is rebuilt too, so the withdrawal rests on the
        // marketplace's own payout and not on the vector's.
        const Json payout = rebuiltPayout(file.config, given.at("payoutRequest"), buyer);
        const Json& w = given.at("withdrawal");
        // The destination is needed in two forms: as UTF-16 for the script and as UTF-8 for the
        // request. Both must come from the same field, or script and text could name different
        // destinations.
        const std::u16string destination = w.at("destination").asString();
        const Json withdrawal =
            demo::withdrawalRequest(file.config, payout, buyer.publicKeyHex(), w.at("destination").asUtf8(),
                                    review::destinationScript(destination), satsOf(w.at("feeSats")));
        // The withdrawal is wrapped together with its payout, and it is this combined request that
        // the envelope holds and the approval answers.
        const Json request = demo::orderWithdrawalRequest(payout, withdrawal);
        expectEnvelope(file.config, c, request);
        const Json approval = core::parseJsonUtf8(test::utf8Text(c, "approval"));
        EXPECT_NO_THROW(demo::checkWithdrawalApproval(approval, request, buyer.publicKeyHex()));
        ++checked;
    }
    test::reportChecked("transfer.json withdrawal", checked);
}
