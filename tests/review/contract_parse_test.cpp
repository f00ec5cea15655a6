// The contract request parser: one valid request changed one fault at a
// time. Each row names the fault and the check that must refuse it, so a
// request refused for the wrong cause fails here; rows that only change
// what is allowed to vary must still parse.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "contract_fixture.h"
#include "core/errors.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace {

using vok::core::Json;
using vok::review::ContractReviewFailure;
using vok::review::ProductionContractReview;
using vok::test::ContractRequest;
using vok::test::eraseAt;
using vok::test::memberAt;
using vok::test::setAt;
using Reason = vok::review::ContractReviewReason;

// The results outcomeOf can tell apart: Accepted when parse returns, and one kind for each
// exception type it catches. Only Refused is split further, by its reason.
enum class Kind { Accepted, Refused, NotJson, NotAnObject, NotOnCurve };

// Used both for what a row expects and for what parsing gave. The two are compared through
// describe, which reads reason only for Refused and member only for NotAnObject, so the defaults
// never count. member is borrowed, not copied; the rows give it string literals.
struct Outcome {
    Kind kind;
    Reason reason = Reason::RequestTooLong;  // for Refused
    const char* member = "";                 // for NotAnObject
};

Outcome accepted() {
    return {Kind::Accepted};
}
Outcome refused(Reason reason) {
    return {Kind::Refused, reason};
}
Outcome notJson() {
    return {Kind::NotJson};
}
// The reason here only fills its place, because the fields are initialized in order and member
// comes last.
Outcome notAnObject(const char* member) {
    return {Kind::NotAnObject, Reason::RequestTooLong, member};
}
Outcome notOnCurve() {
    return {Kind::NotOnCurve};
}

// One case of the table: a label for the failure trace, an edit applied to a fresh base request,
// and the result parsing must then give.
struct Row {
    const char* fault;
    std::function<void(ContractRequest&)> change;
    Outcome outcome;
};

// Shorthands for the rows.
void setContract(ContractRequest& r, vok::test::Path path, Json value) {
    // Paths start inside the contract, so {"snapshot", "title"} reaches the title in the request's
    // contract. No hash is recomputed here; a row that needs matching hashes calls reseal
    // afterwards.
    setAt(r.contract(), path, std::move(value));
}
// The contract's hash does not cover the challenge, so an edit made here needs no reseal.
void setChallenge(ContractRequest& r, vok::test::Path path, Json value) {
    setAt(r.challenge(), path, std::move(value));
}
// Takes narrow literals; a std::string fits neither overload, which is why rows pass c_str() or
// call Json::string themselves.
Json text(const char* s) {
    return Json::string(s);
}
// For text built in UTF-16, where a test has to control the exact number of code units.
Json text(const std::u16string& s) {
    return Json::string(s);
}
// The result has unit.size() * times code units. A character outside the basic plane counts twice:
// 5,000 repeats of one emoji give 10,000 units.
std::u16string repeated(std::u16string_view unit, std::size_t times) {
    std::u16string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}
// A point that does not exist: x = 5 gives x^3 + 7 = 132, not a square mod p.
constexpr const char* OFF_CURVE_KEY = "020000000000000000000000000000000000000000000000000000000000000005";
// Has the form of a real hash, so it passes the form checks and can only be refused where it is
// compared with the true value.
const char* const OTHER_HASH = "0000000000000000000000000000000000000000000000000000000000000001";
// Well formed and lowercase, so a row using it tests the comparison of order ids and not their
// pattern.
const char* const OTHER_ORDER_ID = "00000000-0000-4000-8000-000000000000";

// The amounts of the base request are price 50000000 (totalVok 0.5) and
// reserve 20000; these set all four consistently.
void setAmounts(ContractRequest& r, const std::string& price, const char* totalVok, const std::string& reserve,
                const std::string& total) {
    // The price is stored in three places, counting totalVok in whole coins, and each copy has a
    // check of its own. Changing them together leaves only the limit under test to fail. Callers
    // pass a total equal to price plus reserve, as in 50000000 + 999 = 50000999, and reseal
    // afterwards.
    setContract(r, {"sellerPriceSats"}, Json::string(price));
    setContract(r, {"preflight", "sellerPriceSats"}, Json::string(price));
    setContract(r, {"snapshot", "totalVok"}, text(totalVok));
    setContract(r, {"buyerFeeReserveSats"}, Json::string(reserve));
    setContract(r, {"totalDepositSats"}, Json::string(total));
}

// The table of cases, in roughly the order the parser checks things. A row that edits hashed data
// and then calls reseal wants a later check to decide; a row that leaves reseal out either expects
// a refusal before the stale hash matters or tests that very hash. Where two faults are set at
// once, the expected outcome fixes which check runs first. When adding a row, keep every check
// before the intended one satisfied.
std::vector<Row> rows() {
    return {
        // The text, before it is decoded.
        {"request padded to exactly the limit", [](auto& r) { r.padTo(40'000); }, accepted()},
        {"request one code unit over the limit", [](auto& r) { r.padTo(40'001); }, refused(Reason::RequestTooLong)},
        {"oversized text refused before decoding", [](auto& r) { r.rawText = repeated(u"x", 40'001); },
         refused(Reason::RequestTooLong)},
        {"limit counts UTF-16 code units, not bytes",
         [](auto& r) {
             // Each of the two texts has 10,000 code units, the most its field may hold, but takes
             // 20,000 bytes in UTF-8. Together they are 40,000 bytes before the rest of the
             // request is counted, so a limit on bytes would refuse this row.
             setContract(r, {"snapshot", "description"}, text(repeated(u"\u00e9", 10'000)));
             setContract(r, {"snapshot", "title"}, text(repeated(u"\U0001F600", 5'000)));
             r.reseal();
             // Padding comes after reseal because it fixes the text as the request stands at that
             // moment; hashes written later would not be in it.
             r.padTo(40'000);
         },
         accepted()},
        {"origin self-test runs before decoding",
         [](auto& r) {
             // Both faults are present, a wrong configured origin and text that cannot be decoded.
             // Only running the origin test first gives this reason instead of a decoding failure.
             r.config.origin += "/";
             r.rawText = u"not json";
         },
         refused(Reason::OriginSelfTest)},
        {"configured origin with port 443", [](auto& r) { r.config.origin += ":443"; },
         refused(Reason::OriginSelfTest)},

        // The request.
        {"not JSON", [](auto& r) { r.rawText = u"{\"schema\":"; }, notJson()},
        {"repeated member name",
         [](auto& r) {
             // The repetition has to be made in the text, since setting a member on the decoded
             // object replaces the one already there. Inserting at index 1 puts the extra schema
             // right after the opening brace, and its trailing comma joins it to the real members.
             std::u16string t = vok::core::u16(vok::core::writeCompact(r.request));
             t.insert(1, u"\"schema\":\"x\",");
             r.rawText = t;
         },
         notJson()},
        {"top level an array", [](auto& r) { r.rawText = u"[]"; }, refused(Reason::TopLevelNotObject)},
        {"request with an extra member", [](auto& r) { setAt(r.request, {"extra"}, Json()); },
         refused(Reason::RequestMembers)},
        {"request without challenge", [](auto& r) { eraseAt(r.request, {"challenge"}); },
         refused(Reason::RequestMembers)},
        {"request schema of another version",
         [](auto& r) { setAt(r.request, {"schema"}, text("vok-production-contract-request-v2")); },
         refused(Reason::RequestSchema)},
        {"every object's members reversed", [](auto& r) { r.request = vok::test::reversed(r.request); }, accepted()},

        // The contract.
        {"contract a string", [](auto& r) { setAt(r.request, {"contract"}, text("{}")); }, notAnObject("contract")},
        {"contract without fundingEnabled", [](auto& r) { eraseAt(r.contract(), {"fundingEnabled"}); },
         refused(Reason::ContractMembers)},
        {"contract with an extra member", [](auto& r) { setContract(r, {"note"}, text("x")); },
         refused(Reason::ContractMembers)},
        {"contract schema v2", [](auto& r) { setContract(r, {"schema"}, text("vok-production-contract-review-v2")); },
         refused(Reason::ContractSchema)},
        {"fundingEnabled the string false", [](auto& r) { setContract(r, {"fundingEnabled"}, text("false")); },
         refused(Reason::ContractFundingEnabled)},
        {"fundingEnabled true", [](auto& r) { setContract(r, {"fundingEnabled"}, Json::boolean(true)); },
         refused(Reason::ContractFundingEnabled)},
        {"fundingEnabled 0", [](auto& r) { setContract(r, {"fundingEnabled"}, Json::integer(0)); },
         refused(Reason::ContractFundingEnabled)},
        {"contract origin of another marketplace",
         [](auto& r) { setContract(r, {"origin"}, text("https://other.example")); }, refused(Reason::ContractOrigin)},
        {"contract origin with a trailing slash",
         [](auto& r) { setContract(r, {"origin"}, text("https://vokmarket.example/")); },
         refused(Reason::ContractOrigin)},
        {"revision 1.0", [](auto& r) { setContract(r, {"revision"}, Json::floating(1.0)); },
         refused(Reason::RevisionNotInteger)},
        {"revision the string 1", [](auto& r) { setContract(r, {"revision"}, text("1")); },
         refused(Reason::RevisionNotInteger)},
        {"revision 0", [](auto& r) { setContract(r, {"revision"}, Json::integer(0)); },
         refused(Reason::RevisionNotPositive)},
        {"revision -1", [](auto& r) { setContract(r, {"revision"}, Json::integer(-1)); },
         refused(Reason::RevisionNotPositive)},
        {"revision 2^53", [](auto& r) { setContract(r, {"revision"}, Json::integer(9'007'199'254'740'992)); },
         refused(Reason::RevisionTooLarge)},
        {"revision 2^53 - 1 with a matching challenge",
         [](auto& r) {
             // The largest revision allowed, one below the value refused in the row above. The
             // challenge has to repeat the contract's revision, and the order keys depend on it,
             // so both are brought along before parsing.
             setContract(r, {"revision"}, Json::integer(9'007'199'254'740'991));
             setChallenge(r, {"revision"}, Json::integer(9'007'199'254'740'991));
             r.reseal();
         },
         accepted()},
        {"chain profile of another checkpoint",
         [](auto& r) {
             // Only the height changes, and no reseal follows: the profile is expected to be
             // refused before the contract's hash is compared.
             setContract(r, {"chainProfile", "checkpointHeight"}, Json::integer(961'641));
         },
         refused(Reason::ChainProfile)},
        {"chain profile height as a float",
         [](auto& r) {
             // A whole number held as a floating value must not pass for the integer here. The
             // challenge's revision is treated differently: there 1.0 is accepted for 1.
             setContract(r, {"chainProfile", "checkpointHeight"}, Json::floating(961'640.0));
         },
         refused(Reason::ChainProfile)},
        {"chain profile members reordered",
         [](auto& r) {
             // Same members and values in another order, so the profile check must not depend on
             // the order received.
             setContract(r, {"chainProfile"}, vok::test::reversed(memberAt(r.contract(), {"chainProfile"})));
             r.reseal();
         },
         accepted()},

        // The preflight.
        {"preflight an array", [](auto& r) { setContract(r, {"preflight"}, Json::array()); }, notAnObject("preflight")},
        {"preflight without paymentMode",
         [](auto& r) {
             // Absence is refused by the member check before the preflight's own hash is looked
             // at, so the stale hash does not matter.
             eraseAt(r.contract(), {"preflight", "paymentMode"});
         },
         refused(Reason::PreflightMembers)},
        {"preflight schema v2",
         [](auto& r) {
             setContract(r, {"preflight", "schema"}, text("vok-escrow-order-preflight-v2"));
         },
         refused(Reason::PreflightSchema)},
        {"preflight fundingEnabled true",
         [](auto& r) {
             setContract(r, {"preflight", "fundingEnabled"}, Json::boolean(true));
         },
         refused(Reason::PreflightFundingEnabled)},
        {"preflight signingEnabled null",
         [](auto& r) {
             // Null is neither true nor false; the flag has to be exactly false, and a missing
             // value is not taken for it.
             setContract(r, {"preflight", "signingEnabled"}, Json());
         },
         refused(Reason::PreflightSigningEnabled)},
        {"payment mode card",
         [](auto& r) {
             setContract(r, {"preflight", "paymentMode"}, text("card"));
         },
         refused(Reason::PaymentMode)},
        {"payment mode direct",
         [](auto& r) {
             // The other accepted payment mode. It lies inside the preflight, so the preflight
             // hash and then the contract hash must be recomputed for the row to parse.
             setContract(r, {"preflight", "paymentMode"}, text("direct"));
             r.reseal();
         },
         accepted()},
        {"snapshotHash in uppercase",
         [](auto& r) {
             // Uppercase digits name the same bytes, yet the form check takes lowercase only. The
             // row relies on the base hash containing at least one letter. The cast to unsigned
             // char keeps toupper defined for every char value.
             std::string upper = memberAt(r.contract(), {"preflight", "snapshotHash"}).asUtf8();
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             setContract(r, {"preflight", "snapshotHash"}, Json::string(upper));
         },
         refused(Reason::PreflightHashForm)},
        {"accountBindingHash of 63 characters",
         [](auto& r) {
             // One character short of the 64 a hash needs, with only valid digits, so the length
             // alone is at fault.
             setContract(r, {"preflight", "accountBindingHash"}, text(std::string(63, 'a').c_str()));
         },
         refused(Reason::PreflightHashForm)},
        {"preflightHash a number",
         [](auto& r) {
             setContract(r, {"preflight", "preflightHash"}, Json::integer(1));
         },
         refused(Reason::PreflightHashForm)},
        {"preflight changed after its hash",
         [](auto& r) {
             // The new value passes the form check, but preflightHash was computed over the old
             // one. Calling reseal here would repair the mismatch the row is about.
             setContract(r, {"preflight", "accountBindingHash"}, text(OTHER_HASH));
         },
         refused(Reason::PreflightHash)},

        // The snapshot.
        {"snapshot null", [](auto& r) { setContract(r, {"snapshot"}, Json()); }, notAnObject("snapshot")},
        {"snapshot without shipping",
         [](auto& r) {
             eraseAt(r.contract(), {"snapshot", "shipping"});
         },
         refused(Reason::SnapshotMembers)},
        {"order id in uppercase",
         [](auto& r) {
             // The same uppercase id goes into both places, so the comparison between them holds
             // and only the pattern can refuse it.
             setContract(r, {"preflight", "orderId"}, text("80B8528D-323A-2ED3-E0F7-2C47AB4730A5"));
             setContract(r, {"snapshot", "orderId"}, text("80B8528D-323A-2ED3-E0F7-2C47AB4730A5"));
             r.reseal();
         },
         refused(Reason::OrderIdForm)},
        {"order id without dashes",
         [](auto& r) {
             // Only the preflight's id changes. Getting the form failure and not the mismatch with
             // the snapshot shows that the pattern is tested before the two ids are compared.
             setContract(r, {"preflight", "orderId"}, text("80b8528d323a2ed3e0f72c47ab4730a5"));
             r.reseal();
         },
         refused(Reason::OrderIdForm)},
        {"snapshot of another order",
         [](auto& r) {
             // The id is well formed but no longer equals the preflight's. The hashes are made to
             // match, so they cannot be what refuses it.
             setContract(r, {"snapshot", "orderId"}, text(OTHER_ORDER_ID));
             r.reseal();
         },
         refused(Reason::SnapshotOrderId)},
        {"delivery pickup",
         [](auto& r) {
             // Resealed so that the snapshot's hash holds and the delivery value itself is what
             // gets refused.
             setContract(r, {"snapshot", "delivery"}, text("pickup"));
             r.reseal();
         },
         refused(Reason::Delivery)},
        {"snapshot changed after its hash",
         [](auto& r) {
             // A valid title, but preflight.snapshotHash still describes the old snapshot. Leaving
             // out reseal is the fault.
             setContract(r, {"snapshot", "title"}, text("Other"));
         },
         refused(Reason::SnapshotHash)},
        {"snapshot members reordered",
         [](auto& r) { setContract(r, {"snapshot"}, vok::test::reversed(memberAt(r.contract(), {"snapshot"}))); },
         accepted()},
        {"title empty",
         [](auto& r) {
             // Lower end of the length rule: an empty string has the right type but is still
             // refused.
             setContract(r, {"snapshot", "title"}, text(""));
             r.reseal();
         },
         refused(Reason::Title)},
        {"title of 10000 code units",
         [](auto& r) {
             // The longest title accepted; the next row adds a single unit and is refused.
             setContract(r, {"snapshot", "title"}, text(repeated(u"t", 10'000)));
             r.reseal();
         },
         accepted()},
        {"title of 10001 code units",
         [](auto& r) {
             setContract(r, {"snapshot", "title"}, text(repeated(u"t", 10'001)));
             r.reseal();
         },
         refused(Reason::Title)},
        {"title of 5000 surrogate pairs and one more unit",
         [](auto& r) {
             // 5,000 pairs are 10,000 code units and the final letter makes 10,001. Counted as
             // characters it would be 5,001 and pass, so this row fixes the unit of the limit.
             setContract(r, {"snapshot", "title"}, text(repeated(u"\U0001F600", 5'000) + u"t"));
             r.reseal();
         },
         refused(Reason::Title)},
        {"title a number",
         [](auto& r) {
             // A value of the wrong type is reported with the field's own reason, not as a
             // separate type failure.
             setContract(r, {"snapshot", "title"}, Json::integer(1));
             r.reseal();
         },
         refused(Reason::Title)},
        {"description empty",
         [](auto& r) {
             setContract(r, {"snapshot", "description"}, text(""));
             r.reseal();
         },
         refused(Reason::Description)},
        {"terms of 10001 code units",
         [](auto& r) {
             setContract(r, {"snapshot", "terms"}, text(repeated(u"t", 10'001)));
             r.reseal();
         },
         refused(Reason::Terms)},
        {"title checked before description",
         [](auto& r) {
             // Both fields are wrong in the same way, so the reason reported shows which one is
             // read first.
             setContract(r, {"snapshot", "title"}, text(""));
             setContract(r, {"snapshot", "description"}, text(""));
             r.reseal();
         },
         refused(Reason::Title)},
        {"listing values of any JSON type",
         [](auto& r) {
             // The parser puts no type or range on these two members: an array holding null and
             // 0.25, or a negative number, is accepted. They are still part of the snapshot, which
             // is why the hashes are recomputed.
             setContract(r, {"snapshot", "listingId"}, Json::array({Json(), Json::floating(0.25)}));
             setContract(r, {"snapshot", "platformFeePolicy"}, Json::integer(-3));
             r.reseal();
         },
         accepted()},

        // totalVok: its pattern, then its value against the seller price.
        {"totalVok with eight decimals",
         [](auto& r) {
             // Trailing zeros are allowed up to eight decimals, and the amount is compared by
             // value: 0.50000000 is 50,000,000 satoshis, the same as 0.5.
             setContract(r, {"snapshot", "totalVok"}, text("0.50000000"));
             r.reseal();
         },
         accepted()},
        {"totalVok with nine decimals",
         [](auto& r) {
             // Still worth 0.5, but a ninth decimal is finer than one satoshi, so the pattern
             // refuses it even when the digit is zero.
             setContract(r, {"snapshot", "totalVok"}, text("0.500000000"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok without a whole part",
         [](auto& r) {
             // This and the following rows spell one half, or nearly so, in ways a lenient number
             // reader would take. The pattern has to refuse them before any value is computed.
             setContract(r, {"snapshot", "totalVok"}, text(".5"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok with a leading zero",
         [](auto& r) {
             setContract(r, {"snapshot", "totalVok"}, text("00.5"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok with a point and no digits",
         [](auto& r) {
             // A point must be followed by at least one digit; leaving both out, as in a plain 3,
             // is fine.
             setContract(r, {"snapshot", "totalVok"}, text("0."));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok a JSON number",
         [](auto& r) {
             // Equal in value to the base amount, but the member must be a string, so the check
             // never has to deal with floating-point rounding.
             setContract(r, {"snapshot", "totalVok"}, Json::floating(0.5));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok with a sign",
         [](auto& r) {
             setContract(r, {"snapshot", "totalVok"}, text("+0.5"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok with an exponent",
         [](auto& r) {
             // Would equal 0.5 if exponents were read, so only the pattern can refuse it.
             setContract(r, {"snapshot", "totalVok"}, text("5e-1"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok with eleven whole digits",
         [](auto& r) {
             // One digit more than the ten the pattern allows before the point, as the next row
             // shows.
             setContract(r, {"snapshot", "totalVok"}, text("10000000000"));
             r.reseal();
         },
         refused(Reason::TotalVokForm)},
        {"totalVok of ten whole digits and eight decimals compared without overflow",
         [](auto& r) {
             // The largest amount the pattern lets through. In satoshis it is eighteen nines, just
             // under 10^18, which still fits a signed 64-bit integer (about 9.22 * 10^18). The
             // expected reason is therefore a value that differs from the price, not a form
             // failure.
             setContract(r, {"snapshot", "totalVok"}, text("9999999999.99999999"));
             r.reseal();
         },
         refused(Reason::TotalVokValue)},
        {"totalVok one satoshi more than the price",
         [](auto& r) {
             // 50,000,001 satoshis against a price of 50,000,000: the smallest difference eight
             // decimals can express must be noticed.
             setContract(r, {"snapshot", "totalVok"}, text("0.50000001"));
             r.reseal();
         },
         refused(Reason::TotalVokValue)},
        {"totalVok of whole coins only",
         [](auto& r) {
             // The decimal part is optional: 3 coins are 300,000,000 satoshis, and the reserve of
             // 20,000 makes the total 300,020,000.
             setAmounts(r, "300000000", "3", "20000", "300020000");
             r.reseal();
         },
         accepted()},

        // The amounts.
        {"seller price a JSON number",
         [](auto& r) {
             // The right value in the wrong type. Amounts in satoshis are carried as strings, and
             // the failure names the price itself.
             setContract(r, {"sellerPriceSats"}, Json::integer(50'000'000));
             r.reseal();
         },
         refused(Reason::SellerPriceSats)},
        {"seller price with a leading zero",
         [](auto& r) {
             // A leading zero would leave the number unchanged, so the written form is what is
             // refused.
             setContract(r, {"sellerPriceSats"}, text("050000000"));
             r.reseal();
         },
         refused(Reason::SellerPriceSats)},
        {"reserve with a blank",
         [](auto& r) {
             // Blanks are not trimmed before the digits are read.
             setContract(r, {"buyerFeeReserveSats"}, text(" 20000"));
             r.reseal();
         },
         refused(Reason::BuyerFeeReserveSats)},
        {"total above 21 million coins",
         [](auto& r) {
             // 21,000,000 coins of 100,000,000 satoshis are 2,100,000,000,000,000, and this is one
             // more. It is refused while the amount is read, before the sum of price and reserve
             // is compared with it.
             setContract(r, {"totalDepositSats"}, text("2100000000000001"));
             r.reseal();
         },
         refused(Reason::TotalDepositSats)},
        {"all three amounts read before any is compared",
         [](auto& r) {
             // 545 can be read but lies under the minimum price, while -1 cannot be read as an
             // amount. The total's reason is expected, so all the reading has to come before the
             // first comparison.
             setContract(r, {"sellerPriceSats"}, text("545"));
             setContract(r, {"totalDepositSats"}, text("-1"));
             r.reseal();
         },
         refused(Reason::TotalDepositSats)},
        {"seller price 545",
         [](auto& r) {
             // Every copy agrees, with 545 + 20,000 = 20,545, so nothing but the minimum price can
             // refuse the row.
             setAmounts(r, "545", "0.00000545", "20000", "20545");
             r.reseal();
         },
         refused(Reason::SellerPriceMinimum)},
        {"seller price 546",
         [](auto& r) {
             // The lowest price accepted, one satoshi above the row before it.
             setAmounts(r, "546", "0.00000546", "20000", "20546");
             r.reseal();
         },
         accepted()},
        {"preflight price one satoshi more",
         [](auto& r) {
             // The preflight keeps its own copy of the price. Its hash is recomputed over the
             // changed copy, which leaves the comparison with the contract's price to fail.
             setContract(r, {"preflight", "sellerPriceSats"}, text("50000001"));
             r.reseal();
         },
         refused(Reason::PreflightSellerPrice)},
        {"preflight price a JSON number",
         [](auto& r) {
             // The number equals the price, but a number and a string are not the same value here.
             setContract(r, {"preflight", "sellerPriceSats"}, Json::integer(50'000'000));
             r.reseal();
         },
         refused(Reason::PreflightSellerPrice)},
        {"reserve 999",
         [](auto& r) {
             // Together with the next three rows this fixes the reserve's range as 1,000 to
             // 100,000 satoshis with both ends included. The total moves along each time, so the
             // sum check cannot be the one that fails.
             setAmounts(r, "50000000", "0.5", "999", "50000999");
             r.reseal();
         },
         refused(Reason::BuyerFeeReserveRange)},
        {"reserve 1000",
         [](auto& r) {
             setAmounts(r, "50000000", "0.5", "1000", "50001000");
             r.reseal();
         },
         accepted()},
        {"reserve 100000",
         [](auto& r) {
             // Upper end of the range: 50,000,000 + 100,000 = 50,100,000.
             setAmounts(r, "50000000", "0.5", "100000", "50100000");
             r.reseal();
         },
         accepted()},
        {"reserve 100001",
         [](auto& r) {
             setAmounts(r, "50000000", "0.5", "100001", "50100001");
             r.reseal();
         },
         refused(Reason::BuyerFeeReserveRange)},
        {"total one satoshi more",
         [](auto& r) {
             // Price and reserve add up to 50,020,000. This row and the next miss the sum by one
             // on either side, so the total has to be exact and is not a minimum or a maximum.
             setContract(r, {"totalDepositSats"}, text("50020001"));
             r.reseal();
         },
         refused(Reason::TotalDeposit)},
        {"total one satoshi less",
         [](auto& r) {
             setContract(r, {"totalDepositSats"}, text("50019999"));
             r.reseal();
         },
         refused(Reason::TotalDeposit)},

        // The fee policy, compared by digest.
        {"fee policy minimum output as a number",
         [](auto& r) {
             // The digest covers the type of a value as well as its digits, so the number 546 does
             // not match the string form.
             setContract(r, {"feePolicy", "minimumOutputSats"}, Json::integer(546));
             r.reseal();
         },
         refused(Reason::FeePolicy)},
        {"fee policy that includes the platform fee",
         [](auto& r) {
             // The policy is fixed: resealing makes the contract consistent with itself but cannot
             // make another policy acceptable.
             setContract(r, {"feePolicy", "platformFeeIncluded"}, Json::boolean(true));
             r.reseal();
         },
         refused(Reason::FeePolicy)},
        {"fee policy with an extra member",
         [](auto& r) {
             // Even a member whose value is null changes the digest, so the policy cannot carry
             // anything extra.
             setContract(r, {"feePolicy", "note"}, Json());
             r.reseal();
         },
         refused(Reason::FeePolicy)},
        {"fee policy members reordered",
         [](auto& r) {
             // The digest does not depend on member order, so the same policy listed backwards
             // still matches.
             setContract(r, {"feePolicy"}, vok::test::reversed(memberAt(r.contract(), {"feePolicy"})));
             r.reseal();
         },
         accepted()},

        // The identity keys.
        {"keys a string", [](auto& r) { setContract(r, {"keys"}, text("keys")); }, notAnObject("keys")},
        {"keys without market",
         [](auto& r) {
             // The keys lie outside the snapshot and the preflight, so those hashes still hold
             // without reseal. The refusal is expected before the order keys, scripts and contract
             // hash are recomputed.
             eraseAt(r.contract(), {"keys", "market"});
         },
         refused(Reason::KeysMembers)},
        {"key in uppercase",
         [](auto& r) {
             std::string upper = memberAt(r.contract(), {"keys", "seller"}).asUtf8();
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             setContract(r, {"keys", "seller"}, Json::string(upper));
         },
         refused(Reason::KeyForm)},
        {"key with prefix 04",
         [](auto& r) {
             // Only the second digit of the prefix changes, so the length stays right and the
             // prefix alone is refused. In the standard encoding 04 marks an uncompressed point,
             // which this length cannot hold.
             std::string key = memberAt(r.contract(), {"keys", "seller"}).asUtf8();
             key[1] = '4';
             setContract(r, {"keys", "seller"}, Json::string(key));
         },
         refused(Reason::KeyForm)},
        {"key a number",
         [](auto& r) {
             setContract(r, {"keys", "seller"}, Json::integer(2));
         },
         refused(Reason::KeyForm)},
        {"key not on the curve",
         [](auto& r) {
             // The pattern accepts this key, since its prefix, length and digits are right. The
             // failure comes from reading it as a point, which is a different exception from a
             // refusal.
             setContract(r, {"keys", "seller"}, text(OFF_CURVE_KEY));
         },
         notOnCurve()},
        {"key with x at the field prime",
         [](auto& r) {
             // A coordinate must be smaller than the field prime, and this x equals it. The text
             // fits the pattern, so it is refused as a point as well.
             setContract(r, {"keys", "seller"},
                         text("02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"));
         },
         notOnCurve()},
        {"keys tested in their member order: a point before a pattern",
         [](auto& r) {
             // Two keys are bad in different ways, and the one listed first decides the failure:
             // each key gets both its tests before the next is looked at. The object is built anew
             // because its member order is what matters here.
             Json keys = Json::object({{"seller", text(OFF_CURVE_KEY)},
                                       {"buyer", text("not a key")},
                                       {"market", memberAt(r.contract(), {"keys", "market"})}});
             setContract(r, {"keys"}, keys);
         },
         notOnCurve()},
        {"keys tested in their member order: a pattern before a point",
         [](auto& r) {
             // The same two bad keys with the order swapped. Had all patterns been tested before
             // any point, both rows would give KeyForm.
             Json keys = Json::object({{"buyer", text("not a key")},
                                       {"seller", text(OFF_CURVE_KEY)},
                                       {"market", memberAt(r.contract(), {"keys", "market"})}});
             setContract(r, {"keys"}, keys);
         },
         refused(Reason::KeyForm)},
        {"buyer and seller the same key",
         [](auto& r) {
             // The buyer's key is copied into the by-value argument before the seller's is
             // overwritten. Both are valid points, so only the rule that the three keys differ is
             // broken.
             setContract(r, {"keys", "seller"}, memberAt(r.contract(), {"keys", "buyer"}));
         },
         refused(Reason::KeysNotDistinct)},
        {"seller the market key",
         [](auto& r) {
             setContract(r, {"keys", "seller"}, memberAt(r.contract(), {"keys", "market"}));
         },
         refused(Reason::KeysNotDistinct)},

        // The role and the keys the request is bound to.
        {"role mediator", [](auto& r) { r.role = "mediator"; }, refused(Reason::RoleUnknown)},
        {"role in capitals", [](auto& r) { r.role = "Buyer"; }, refused(Reason::RoleUnknown)},
        {"signer is the seller while the role is buyer",
         [](auto& r) {
             // A real key of this contract, but the one for the other role: the signer's key has
             // to be the key listed under the role given.
             r.signerPublicKey = memberAt(r.contract(), {"keys", "seller"}).asUtf8();
         },
         refused(Reason::SignerKeyMismatch)},
        {"market key not the configured one",
         [](auto& r) {
             // parse passes this on as the configured market key. The contract itself is untouched
             // and consistent, so the fault is on the caller's side.
             r.marketKey = memberAt(r.contract(), {"keys", "seller"}).asUtf8();
         },
         refused(Reason::MarketKeyMismatch)},
        {"the seller reviews the same contract",
         [](auto& r) {
             // Four values change together: the role and key given to the parser, and the same
             // pair in the challenge. The contract is the same for both parties, so its hash stays
             // valid without reseal.
             r.role = "seller";
             r.signerPublicKey = memberAt(r.contract(), {"keys", "seller"}).asUtf8();
             setChallenge(r, {"role"}, text("seller"));
             setChallenge(r, {"publicKey"}, Json::string(r.signerPublicKey));
         },
         accepted()},

        // What is recomputed from the keys.
        {"order keys of another contract",
         [](auto& r) {
             // The buyer's identity key is a valid point but not the key derived for this order,
             // so only recomputing the order keys can reveal it.
             setContract(r, {"orderKeys", "buyer"}, memberAt(r.contract(), {"keys", "buyer"}));
         },
         refused(Reason::OrderKeys)},
        {"order keys members reordered",
         [](auto& r) {
             setContract(r, {"orderKeys"}, vok::test::reversed(memberAt(r.contract(), {"orderKeys"})));
             // Deriving again would write fresh order keys over the reversed ones and undo the
             // change, so only the hashes are recomputed.
             r.reseal(/*rederive=*/false);
         },
         accepted()},
        {"order keys bound to another revision",
         [](auto& r) {
             // Contract and challenge agree on revision 2, but the order keys are still those
             // derived for revision 1. The reason expected shows that the revision goes into the
             // derivation.
             setContract(r, {"revision"}, Json::integer(2));
             setChallenge(r, {"revision"}, Json::integer(2));
         },
         refused(Reason::OrderKeys)},
        {"witness script over unsorted keys",
         [](auto& r) {
             // Assembles a two-of-three script by hand with the keys in the order buyer, seller,
             // market. The right script sorts its keys, so the row depends on the base order keys
             // not already being sorted that way.
             const Json& k = memberAt(r.contract(), {"orderKeys"});
             setContract(r, {"witnessScript"},
                         Json::string("5221" + k.at("buyer").asUtf8() + "21" + k.at("seller").asUtf8() + "21" +
                                      k.at("market").asUtf8() + "53ae"));
         },
         refused(Reason::WitnessScript)},
        {"witness script in uppercase",
         [](auto& r) {
             // The same script bytes in other letters: the script is compared as text with the
             // recomputed one, so it must be lowercase.
             std::string upper = memberAt(r.contract(), {"witnessScript"}).asUtf8();
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             setContract(r, {"witnessScript"}, Json::string(upper));
         },
         refused(Reason::WitnessScript)},
        {"scriptPubKey of a key hash",
         [](auto& r) {
             // A script that is valid elsewhere in this contract but does not belong to its
             // witness script.
             setContract(r, {"scriptPubKey"}, memberAt(r.contract(), {"payoutScripts", "buyer"}));
         },
         refused(Reason::ScriptPubKey)},
        {"payout script built from an order key",
         [](auto& r) {
             // Payout scripts come from the identity keys, as in reseal. This one is built by the
             // same function from the order keys, so it has the right shape and the wrong key.
             const Json fromOrderKeys = vok::review::payoutScripts(memberAt(r.contract(), {"orderKeys"}));
             setContract(r, {"payoutScripts", "buyer"}, fromOrderKeys.at("buyer"));
         },
         refused(Reason::PayoutScripts)},
        {"payout scripts with a market member",
         [](auto& r) {
             // The whole object is compared with the recomputed one, so an extra member is refused
             // even though the buyer's and seller's scripts are right.
             setContract(r, {"payoutScripts", "market"}, text("0014"));
         },
         refused(Reason::PayoutScripts)},

        // The copied contract hash.
        {"copied hash in uppercase",
         [](auto& r) {
             // Changes only the letters a to f of the hash handed to the parser; the contract's
             // own hash stays as it was. As elsewhere, at least one letter is needed for the row
             // to mean anything.
             for (char16_t& c : r.contractHash)
                 if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
         },
         refused(Reason::ContractHashForm)},
        {"copied hash one character short", [](auto& r) { r.contractHash.pop_back(); },
         refused(Reason::ContractHashForm)},
        {"copied hash of another contract", [](auto& r) { r.contractHash = vok::core::u16(OTHER_HASH); },
         refused(Reason::ContractHashGiven)},
        {"contract hash that is not the contract's digest",
         [](auto& r) {
             // All three copies carry the same wrong hash, so comparing them with each other finds
             // nothing. Only the digest taken over the contract can refuse it.
             setContract(r, {"contractHash"}, text(OTHER_HASH));
             setChallenge(r, {"contractHash"}, text(OTHER_HASH));
             r.contractHash = vok::core::u16(OTHER_HASH);
         },
         refused(Reason::ContractHashDigest)},
        {"contract hash checked before the challenge",
         [](auto& r) {
             // The challenge's role is wrong as well, but the hash has to be reported, since a
             // challenge means nothing until the contract it names is settled.
             r.contractHash = vok::core::u16(OTHER_HASH);
             setChallenge(r, {"role"}, text("seller"));
         },
         refused(Reason::ContractHashGiven)},

        // The challenge.
        {"challenge an array", [](auto& r) { setAt(r.request, {"challenge"}, Json::array()); },
         notAnObject("challenge")},
        {"challenge without nonce", [](auto& r) { eraseAt(r.challenge(), {"nonce"}); },
         refused(Reason::ChallengeMembers)},
        {"challenge schema of a funding challenge",
         [](auto& r) { setChallenge(r, {"schema"}, text("vok-production-funding-challenge-v1")); },
         refused(Reason::ChallengeSchema)},
        {"challenge purpose of a payment",
         [](auto& r) { setChallenge(r, {"purpose"}, text("authorize-exact-escrow-deposit")); },
         refused(Reason::ChallengePurpose)},
        {"challenge of another origin",
         [](auto& r) { setChallenge(r, {"origin"}, text("https://vokmarket.example:8443")); },
         refused(Reason::ChallengeOrigin)},
        {"challenge for another contract", [](auto& r) { setChallenge(r, {"contractHash"}, text(OTHER_HASH)); },
         refused(Reason::ChallengeContractHash)},
        {"challenge for another order", [](auto& r) { setChallenge(r, {"orderId"}, text(OTHER_ORDER_ID)); },
         refused(Reason::ChallengeOrderId)},
        {"challenge revision the string 1", [](auto& r) { setChallenge(r, {"revision"}, text("1")); },
         refused(Reason::ChallengeRevision)},
        {"challenge revision 2", [](auto& r) { setChallenge(r, {"revision"}, Json::integer(2)); },
         refused(Reason::ChallengeRevision)},
        {"challenge revision 1.0 equals the contract's 1",
         [](auto& r) { setChallenge(r, {"revision"}, Json::floating(1.0)); }, accepted()},
        {"challenge role seller while the parser was given buyer",
         [](auto& r) { setChallenge(r, {"role"}, text("seller")); }, refused(Reason::ChallengeRole)},
        {"challenge public key of another identity",
         [](auto& r) {
             // The seller's key is valid and part of the contract, but the challenge must name the
             // signer given to the parser.
             setChallenge(r, {"publicKey"}, memberAt(r.contract(), {"keys", "seller"}));
         },
         refused(Reason::ChallengePublicKey)},
        {"nonce in uppercase", [](auto& r) { setChallenge(r, {"nonce"}, text(std::string(64, 'A').c_str())); },
         refused(Reason::ChallengeNonce)},
        {"nonce of 65 characters", [](auto& r) { setChallenge(r, {"nonce"}, text(std::string(65, 'a').c_str())); },
         refused(Reason::ChallengeNonce)},

        // The validity window against the review time.
        {"issuedAt a float",
         [](auto& r) { setChallenge(r, {"issuedAt"}, Json::floating(static_cast<double>(r.issuedAt()))); },
         refused(Reason::WindowNotIntegers)},
        {"expiresAt a string", [](auto& r) { setChallenge(r, {"expiresAt"}, text("1798000900000")); },
         refused(Reason::WindowNotIntegers)},
        {"issuedAt before the epoch",
         [](auto& r) {
             // From -1 to 899,999 is still exactly 900,000 ms and the review time of 0 lies
             // inside, so only the negative start is left to refuse.
             setChallenge(r, {"issuedAt"}, Json::integer(-1));
             setChallenge(r, {"expiresAt"}, Json::integer(899'999));
             r.nowMs = 0;
         },
         refused(Reason::WindowIssuedNegative)},
        {"expiresAt beyond 2^53 - 1",
         [](auto& r) {
             // The window ends at 2^53, one past the largest time allowed, and keeps its exact
             // length of 900,000 ms so that the length check is not the one that fails.
             setChallenge(r, {"issuedAt"}, Json::integer(9'007'199'254'740'992 - 900'000));
             setChallenge(r, {"expiresAt"}, Json::integer(9'007'199'254'740'992));
         },
         refused(Reason::WindowExpiresTooLate)},
        {"window one millisecond long",
         [](auto& r) { setChallenge(r, {"expiresAt"}, Json::integer(r.expiresAt() + 1)); },
         refused(Reason::WindowLength)},
        {"window one millisecond short",
         [](auto& r) { setChallenge(r, {"expiresAt"}, Json::integer(r.expiresAt() - 1)); },
         refused(Reason::WindowLength)},
        {"reviewed at issuedAt", [](auto& r) { r.nowMs = r.issuedAt(); }, accepted()},
        {"reviewed one millisecond before issuedAt", [](auto& r) { r.nowMs = r.issuedAt() - 1; },
         refused(Reason::WindowNotYetValid)},
        {"reviewed in the last millisecond", [](auto& r) { r.nowMs = r.expiresAt() - 1; }, accepted()},
        {"reviewed at expiresAt", [](auto& r) { r.nowMs = r.expiresAt(); }, refused(Reason::WindowExpired)},
        {"window at the epoch",
         [](auto& r) {
             // The earliest window possible, reviewed at its first millisecond: zero is allowed
             // for both issuedAt and the review time.
             setChallenge(r, {"issuedAt"}, Json::integer(0));
             setChallenge(r, {"expiresAt"}, Json::integer(900'000));
             r.nowMs = 0;
         },
         accepted()},
        {"window ending at 2^53 - 1",
         [](auto& r) {
             setChallenge(r, {"issuedAt"}, Json::integer(9'007'199'254'740'991 - 900'000));
             setChallenge(r, {"expiresAt"}, Json::integer(9'007'199'254'740'991));
             // One less than expiresAt, the last moment at which this window is still valid,
             // because its end is excluded. The largest permitted expiry has to pass without being
             // cut short.
             r.nowMs = 9'007'199'254'740'990;
         },
         accepted()},
    };
}

// Turns an outcome into text, so a failed comparison reads as a sentence such as "refused for" and
// the reason's name. Fields that do not belong to the kind are left out, so they cannot make two
// outcomes differ. Reasons are told apart by name here, so each needs a name of its own.
std::string describe(const Outcome& o) {
    switch (o.kind) {
        case Kind::Accepted:
            return "accepted";
        case Kind::Refused:
            return "refused for " + std::string(vok::review::reasonName(o.reason));
        case Kind::NotJson:
            return "a decoding failure";
        case Kind::NotAnObject:
            return std::string("a type failure of ") + o.member;
        case Kind::NotOnCurve:
            return "a curve point failure";
    }
    // Reached only if kind holds none of the listed values. The switch has no default, which lets
    // compilers warn when a new kind is left out.
    return "?";
}

// What parsing the request actually gave.
Outcome outcomeOf(const ContractRequest& r) {
    try {
        // The parsed review itself is not needed; that it was built without an exception is the
        // result.
        const ProductionContractReview review = r.parse();
        return accepted();
    } catch (const ContractReviewFailure& failure) {
        // The message is the same for every refusal and does not say which check failed, so tests
        // have to tell refusals apart by reason().
        EXPECT_STREQ(failure.what(), "Production contract review mismatch.");
        return refused(failure.reason());
    } catch (const vok::core::JsonDecodeFailure&) {
        return notJson();
    } catch (const vok::review::ObjectRequiredFailure& failure) {
        // Carries the member's name along, so a type failure of the wrong object does not count as
        // the expected one. An exception of a type not caught here leaves the function and fails
        // the test.
        return notAnObject(failure.member());
    } catch (const vok::review::InvalidPointFailure&) {
        return notOnCurve();
    }
}

// Runs the whole table and compares kind and reason, not just acceptance. EXPECT_EQ lets the
// remaining rows run after a mismatch, and the trace names the row.
TEST(ContractParse, EachFaultIsRefusedByItsOwnCheck) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.fault);
        // A fresh copy for each row, because the edits change it in place and must not reach the
        // next row.
        ContractRequest request = vok::test::baseRequest();
        row.change(request);
        const Outcome got = outcomeOf(request);
        EXPECT_EQ(describe(got), describe(row.outcome));
    }
}

TEST(ContractParse, TheBaseRequestParsesAndKeepsItsObjectsAsReceived) {
    ContractRequest r = vok::test::baseRequest();
    // Reversing every object makes the received order differ from the vectors' order, so a review
    // that put the members back into a usual order could be noticed in its text.
    r.request = vok::test::reversed(r.request);
    const ProductionContractReview review = r.parse();
    EXPECT_EQ(review.contract(), memberAt(r.request, {"contract"}));
    EXPECT_EQ(review.challenge(), memberAt(r.request, {"challenge"}));
    EXPECT_EQ(review.signerPublicKey(), r.signerPublicKey);
    // What is shown is the contract in the order received, and reads back to it.
    EXPECT_EQ(vok::core::parseJsonUtf8(review.reviewJson()), review.contract());
    // rfind with position 0 looks only at the start, so this is a prefix test. contractHash comes
    // first because the reversal moved it there from the end, and the text is indented by two
    // spaces.
    EXPECT_EQ(review.reviewJson().rfind("{\n  \"contractHash\": ", 0), 0u);
}

TEST(ContractParse, MessageHashCommitsToTheChallengeNotItsMemberOrder) {
    ContractRequest r = vok::test::baseRequest();
    const vok::core::Digest32 base = r.parse().messageHash();
    // Only the challenge's order changes, and it is outside the contract's hash, so the request
    // parses without reseal. The message hash has to stay the same.
    setAt(r.request, {"challenge"}, vok::test::reversed(r.challenge()));
    EXPECT_EQ(r.parse().messageHash(), base);
    // The replacement has the form of a nonce, so parsing succeeds and the changed value reaches
    // the message hash. Without this half, a hash that ignored the challenge would pass the test.
    setChallenge(r, {"nonce"}, text(OTHER_HASH));
    EXPECT_NE(r.parse().messageHash(), base);
}

}  // namespace
