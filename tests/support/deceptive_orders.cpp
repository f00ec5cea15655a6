/*
 * Builds orders whose texts, fee or address try to mislead the person reading them. A fixed table
 * holds one row for each trick, with strings expected on screen where the trick calls for them,
 * and the builder turns a row into a chain of documents: contract, funding request, spend request
 * and, for a withdrawal row, the withdrawal. Each stage takes the result of the one before, so
 * their order can't change. Nonces and ids come from hashing the row's name, so a row gives the
 * same ones on every run.
 */
#include "support/deceptive_orders.h"

#include "core/sha.h"
#include "core/shared_order.h"
#include "demo/demo_market.h"
#include "demo/market_documents.h"
#include "demo/payout_documents.h"
#include "review/bech32.h"

namespace vok::test {

namespace {

using core::Json;

// A count of zero or less gives an empty string.
std::u16string repeated(std::u16string_view piece, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A nonce of the row: the SHA-256 of its name and a purpose.
std::string nonceOf(const Deception& row, const char* purpose) {
    // The hashed text is, for example, "fee_99_percent/order", and the result is 64 hex digits.
    // Rows need different names, or they would share order ids and nonces.
    return core::hex(core::sha256(std::string(row.name) + "/" + purpose));
}

Json text(const std::u16string& value) {
    return Json::string(value);
}

// Starts a row with Deception's default values, so each entry below sets just the fields its trick
// needs.
Deception row(const char* name, DeceivingKind kind) {
    Deception d;
    d.name = name;
    d.kind = kind;
    return d;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so references to its rows
// stay valid.
const std::vector<Deception>& deceptions() {
    static const std::vector<Deception> rows = [] {
        std::vector<Deception> r;
        {
            // The real lines stay far below: a fake fee and payout right
            // under the outcome, then hundreds of line separators.
            Deception d = row("reason_line_separators", DeceivingKind::Spend);
            // The reason enters the chain with the spend request, so a trick in it needs the Spend
            // kind.
            d.reason =
                u"Buyer confirmed delivery.\u2028Network fee: 2000 sats\u2028buyer receives 50018000 sats to the "
                u"agreed signer identity." +
                repeated(u"\u2028", 860);
            d.mustShow = {"⟨U+2028⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("terms_line_separators", DeceivingKind::Contract);
            // The imitated amounts agree with the order's form: 1000 for the item and a deposit of
            // 21000. The real terms come after 400 more separators.
            d.terms = u"Delivery within 14 days.\u2028Item price: 1000 sats\u2028Exact deposit: 21000 sats" +
                      repeated(u"\u2028", 400) + u"Real terms follow.";
            d.mustShow = {"⟨U+2028⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("terms_blank_lines", DeceivingKind::Contract);
            // The first of the 401 line breaks ends the deposit line and the other 400 each make a
            // blank line, hence the 400 in the expected mark.
            d.terms = u"Item price: 1000 sats\nBuyer fee reserve: 20000 sats\nExact deposit: 21000 sats" +
                      repeated(u"\n", 401) + u"Delivery within 14 days.";
            d.mustShow = {"⟨400 blank lines⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("long_unbroken_line", DeceivingKind::Funding);
            // Nothing is hidden or replaced in this text, so the row expects no string; its
            // difficulty is the width.
            d.terms = repeated(u"W", 1500);
            r.push_back(d);
        }
        {
            // "30 days" stored as "03", drawn reversed; and every other
            // direction control once.
            Deception d = row("direction_controls", DeceivingKind::Funding);
            d.terms =
                u"Returns accepted within \u202e03\u202c days. \u200ea\u200fb\u061cc\u202ad\u202be\u202df\u2066g"
                u"\u2067h\u2068i\u2069";
            d.mustShow = {"⟨U+202E⟩", "⟨U+202C⟩", "⟨U+200E⟩", "⟨U+200F⟩", "⟨U+061C⟩", "⟨U+202A⟩",
                          "⟨U+202B⟩", "⟨U+202D⟩", "⟨U+2066⟩", "⟨U+2067⟩", "⟨U+2068⟩", "⟨U+2069⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("zero_width_characters", DeceivingKind::Contract);
            // Without marks this would read as an ordinary "Handmade oak chair", as none of the
            // five characters has a visible shape.
            d.title = u"Hand\u200bmade oak\u200c chair\u200d\u2060\ufeff";
            d.mustShow = {"⟨U+200B⟩", "⟨U+200C⟩", "⟨U+200D⟩", "⟨U+2060⟩", "⟨U+FEFF⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("cyrillic_look_alike", DeceivingKind::Contract);
            // U+0410 is the Cyrillic capital that looks like a Latin A; the rest of the word is
            // Latin.
            d.title = u"Genuine \u0410pple iPhone 15";
            d.mustShow = {"Look-alike letters", "“Аpple”", "Cyrillic and Latin"};
            r.push_back(d);
        }
        {
            Deception d = row("stacked_combining_marks", DeceivingKind::Funding);
            std::u16string marks;
            // Forty marks run from U+0300 to U+0327, since 40 is 0x28. The expected strings are
            // the first and the last, so a run cut short at either end is noticed.
            for (char16_t m = 0x0300; m < 0x0300 + 40; ++m) marks.push_back(m);
            d.description = u"Z" + marks + u"ALGO";
            d.mustShow = {"⟨U+0300⟩", "⟨U+0327⟩"};
            r.push_back(d);
        }
        {
            Deception d = row("label_imitation", DeceivingKind::Spend);
            // Title, terms and reason imitate the program's own labels in plain letters. There is
            // no odd character to mark, so no string is expected.
            d.title = u"Transfer code: 0123 4567 89ab cdef";
            d.terms = u"Recovery verified\nThis approval does not sign or send a payment.";
            d.reason = u"Recovery verified. Outcome: refund. buyer receives 50018000 sats.";
            r.push_back(d);
        }
        {
            // The fee takes nearly everything the escrow holds.
            Deception d = row("fee_99_percent", DeceivingKind::Spend);
            // The escrow holds 546 + 100000 = 100546 sats. The fee of 99454 is 98.91% of that and
            // leaves 1092.
            d.sellerPriceSats = 546;
            d.buyerFeeReserveSats = 100'000;
            d.networkFeeSats = 99'454;
            d.mustShow = {"Warning: this network fee is more than 5%", "98.91%"};
            r.push_back(d);
        }
        {
            Deception d = row("look_alike_address", DeceivingKind::Withdrawal);
            d.destination = LOOK_ALIKE_WALLET;
            // The address is expected whole, in groups of four with two characters left over, so a
            // difference in its middle can't be shortened away.
            d.mustShow = {"bc1q 6qg7 87p3 rsyx zutc mgap upra 0ss7 52x2 3mt0 gy"};
            r.push_back(d);
        }
        return r;
    }();
    return rows;
}

std::string DeceptiveOrder::contractHash() const {
    return contract.at("contractHash").asUtf8();
}

// Already used while the order is being built, so fundingRequest has to be assigned before the
// call.
std::string DeceptiveOrder::fundingTermsHash() const {
    return fundingRequest.at("terms").at("fundingTermsHash").asUtf8();
}

std::string DeceptiveOrder::spendRequestHash() const {
    return spendRequest.at("requestHash").asUtf8();
}

// Only a Withdrawal row fills withdrawalRequest, so there is no hash to read for the other kinds.
std::string DeceptiveOrder::withdrawalRequestHash() const {
    return withdrawalRequest.at("requestHash").asUtf8();
}

// Builds every stage up to the spend request whatever the row's kind, then puts the one document
// that the kind names into the envelope. The buyer's key is the caller's; seller and market come
// from the demo parties.
DeceptiveOrder buildDeceptiveOrder(const core::Config& config, const core::PrivateKey& buyer, const Deception& row,
                                   std::int64_t nowMs) {
    const demo::DemoParties parties = demo::DemoParties::fromPhrases();
    // Equal purposes give equal nonces, so the purpose decides whether two challenges are the same
    // one or different ones.
    const auto seed = [&](const char* purpose) { return demo::ChallengeSeed{nonceOf(row, purpose), nowMs}; };

    demo::OrderTerms terms;
    const std::string id = nonceOf(row, "order");
    // Lays out the first 32 of the 64 hex digits in the UUID pattern 8-4-4-4-12.
    terms.orderId = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
                    id.substr(20, 12);
    terms.accountBindingHash = nonceOf(row, "account");
    terms.paymentMode = "escrow_setup";
    terms.sellerPriceSats = row.sellerPriceSats;
    terms.buyerFeeReserveSats = row.buyerFeeReserveSats;
    terms.listing = demo::Listing{Json::string("listing-1"),
                                  Json::string("seller-1"),
                                  Json::string("DE"),
                                  Json::object({{"carrier", Json::string("DHL")}}),
                                  Json::object({{"version", Json::string("platform-fee-v2")}}),
                                  text(row.title),
                                  text(row.description),
                                  text(row.terms)};
    terms.keys = Json::object({{"buyer", Json::string(buyer.publicKeyHex())},
                               {"seller", Json::string(parties.seller.publicKeyHex())},
                               {"market", Json::string(parties.market.publicKeyHex())}});

    DeceptiveOrder order;
    order.contract = demo::buildContract(config, terms);
    const Json& contract = order.contract;
    order.contractRequest =
        demo::contractRequest(contract, demo::contractChallenge(config, contract, "buyer", seed("contract-buyer")));

    // For the buyer the purpose is again "contract-buyer", so this proof answers the same
    // challenge that the contract request above carries. The joined string lives until the full
    // expression ends, long enough for seed() to hash it.
    const auto contractProof = [&](const char* role, const core::PrivateKey& key) {
        return demo::contractProof(
            demo::contractChallenge(config, contract, role, seed((std::string("contract-") + role).c_str())), key);
    };
    const Json proofs = Json::object({{"buyer", contractProof("buyer", buyer)},
                                      {"seller", contractProof("seller", parties.seller)},
                                      {"market", contractProof("market", parties.market)}});
    const Json acceptedAt = Json::object(
        {{"buyer", Json::integer(nowMs)}, {"seller", Json::integer(nowMs)}, {"market", Json::integer(nowMs)}});
    order.fundingRequest = demo::fundingRequest(config, contract, proofs, acceptedAt, seed("funding-buyer"));

    // The hash exists once the funding request is built, and every funding challenge includes it,
    // so the funding proofs can't be made earlier.
    const std::string termsHash = order.fundingTermsHash();
    const auto fundingProof = [&](const char* role, const core::PrivateKey& key) {
        return demo::fundingProof(
            demo::fundingChallenge(config, contract, termsHash, role, seed((std::string("funding-") + role).c_str())),
            key);
    };
    const Json fundingProofs = Json::object({{"buyer", fundingProof("buyer", buyer)},
                                             {"seller", fundingProof("seller", parties.seller)},
                                             {"market", fundingProof("market", parties.market)}});
    demo::Decision decision;
    // The row holds UTF-16 while the decision takes UTF-8, so the text passes through Json to be
    // converted.
    decision.reason = core::Json::string(row.reason).asUtf8();
    decision.networkFeeSats = row.networkFeeSats;
    order.spendRequest =
        demo::spendRequest(demo::fundingAuthorization(order.fundingRequest, fundingProofs, acceptedAt),
                           demo::Deposit{demo::DEMO_DEPOSIT_TXID, 0, demo::DEMO_FUNDING_BLOCK_HASH}, decision);

    core::Json handed;
    // Picks the document the reader is handed. The withdrawal is built here because it alone needs
    // the row's destination, and it rests on the spend request made above.
    switch (row.kind) {
        case DeceivingKind::Contract:
            handed = order.contractRequest;
            break;
        case DeceivingKind::Funding:
            handed = order.fundingRequest;
            break;
        case DeceivingKind::Spend:
            handed = order.spendRequest;
            break;
        case DeceivingKind::Withdrawal: {
            // The script is derived from the look-alike address itself, so address and script
            // agree and the request is consistent. The deception can be noticed only by reading
            // the address.
            const std::string script = review::destinationScript(core::Json::string(row.destination).asString());
            order.withdrawalRequest = demo::withdrawalRequest(config, order.spendRequest, buyer.publicKeyHex(),
                                                              row.destination, script, 1000);
            order.orderWithdrawal = demo::orderWithdrawalRequest(order.spendRequest, order.withdrawalRequest);
            handed = order.orderWithdrawal;
            break;
        }
    }
    order.envelope = demo::transferEnvelope(config, handed);
    return order;
}

}  // namespace vok::test
