// The withdrawal review: one valid request (the vectors' refund withdrawal)
// changed one fault at a time. Each row names the fault and the check that
// must refuse it; rows that only change what may vary must still parse. A
// row that changes the parent rebuilds the parent's id, the amounts and the
// withdrawal transaction from its own small serializer, and every row seals
// the request hash again, so a row reaches the check it is about.
#include "review/production_withdrawal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contract_fixture.h"
#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "support/vectors.h"
#include "support/withdrawal_builder.h"

namespace {

using vok::core::Bytes;
using vok::core::Json;
using vok::review::ProductionWithdrawalReview;
using vok::review::WithdrawalReviewFailure;
using vok::test::memberAt;
using vok::test::setAt;
using Reason = vok::review::WithdrawalReviewReason;
using Parent = vok::test::ParentTx;
using Output = vok::test::TxOutput;
using vok::test::doubleSha;

// ---- The fixture ----

constexpr const char* BASE_CASE = "from-refund-payout-p2wpkh";
// The vectors' buyer identity and its own P2WPKH script.
constexpr const char* OWN_SCRIPT = "00148a6cc36779ed8e5c50ef4ace336013decc80f046";
// Has the form of a real digest, 64 lowercase hex digits, so it gets past a form check and is
// refused where the hashes are compared.
constexpr const char* OTHER_HASH = "0000000000000000000000000000000000000000000000000000000000000001";
// A valid address other than the vectors' destination (their p2wsh example).
constexpr const char16_t* OTHER_DESTINATION = u"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
// The address of OWN_SCRIPT.
constexpr const char16_t* OWN_ADDRESS = u"bc1q3fkvxemeak89c580ft8rxcqnmmxgpuzx9nerd5";
// Ninety characters are the prefix bc1, one version character, 80 program characters and six of
// checksum. At five bits a character, 80 characters make 400 bits, the 50 bytes that are one row's
// reason for refusal.
constexpr const char16_t* ADDRESS_OF_90 =
    u"bc1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq755kml";
constexpr const char16_t* ADDRESS_OF_91 =
    u"bc1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqrwe2fc";

// Holds what the review's parse takes, open to change, plus the signer's private key, which parse
// does not get and the signing test uses. The order is change, then reseal, then parse: a changed
// request that is not sealed again would be refused for its hash and not for the fault under test.
struct WithdrawalRequest {
    vok::core::Config config;
    Json request;
    std::u16string destination;
    std::u16string requestHash;
    std::u16string feeLimit;
    std::string publicKey;
    std::string signerKey;
    std::optional<std::u16string> rawText;
    std::optional<std::u16string> copiedHash;  // typed instead of the sealed hash
    std::optional<std::string> writtenHash;    // the request's requestHash instead of its digest

    // Changes the JSON tree alone. The hash goes stale until reseal runs, and a rawText made
    // earlier does not pick up the change.
    void set(vok::test::Path path, Json value) { setAt(request, path, std::move(value)); }
    Json& at(vok::test::Path path) { return memberAt(request, path); }

    // Spends output vout of the parent; the parent id is taken over
    // idBytes (by default the serialization without witnesses).
    void spend(const Parent& parent, std::size_t vout, std::optional<Bytes> idBytes = std::nullopt) {
        // Rows that need a request at odds with its parent call set after this, so that their one
        // false member stands over a request that otherwise agrees.
        vok::test::spendParent(request, parent, vout, std::move(idBytes));
    }

    // The request hash over the request as it stands, in the request and as
    // copied by the user.
    void reseal() {
        // The argument of value_or is evaluated even when copiedHash is set, so the request is
        // sealed in either case; copiedHash replaces just the value handed to parse.
        requestHash = copiedHash.value_or(vok::core::u16(vok::test::sealRequestHash(request)));
        // Has to follow the sealing, which writes the true digest into the same member and would
        // otherwise overwrite the false one.
        if (writtenHash) set({"requestHash"}, Json::string(*writtenHash));
    }

    // Pads the compact text with blanks after its opening brace to exactly
    // this many UTF-16 code units.
    void padTo(std::size_t codeUnits) {
        // Takes the request as it stands, with the hash it already carries. The blanks leave that
        // hash valid because the digest is over the request's content and not over this text.
        std::u16string t = vok::core::u16(vok::core::writeCompact(request));
        // Guards the subtraction below, which is unsigned and would wrap to a huge count if the
        // text were already longer than asked.
        ASSERT_LE(t.size(), codeUnits);
        // Index 1 is just behind the opening brace, where JSON allows blanks. A text of 3000 units
        // padded to 220000 gets 217000 of them.
        t.insert(1, codeUnits - t.size(), u' ');
        rawText = t;
    }

    // rawText wins over the tree when it is set, which lets a row fix the exact length of the
    // text. Otherwise the tree is written compactly at each call, so later changes count.
    [[nodiscard]] ProductionWithdrawalReview parse() const {
        const std::u16string text = rawText.value_or(vok::core::u16(vok::core::writeCompact(request)));
        return ProductionWithdrawalReview::parse(config, text, destination, vok::review::HashText(requestHash),
                                                 feeLimit, vok::review::KeyText(publicKey));
    }
};

// Reads the vector file anew at each call, so no row sees another row's changes. The hash comes
// from the vectors too, which is why an unchanged request parses without reseal.
WithdrawalRequest baseRequest() {
    const vok::test::VectorFile file = vok::test::loadVectorFile("withdrawal.json");
    for (const Json& c : file.cases.asArray()) {
        if (vok::test::caseName(c) != BASE_CASE) continue;
        WithdrawalRequest r;
        r.config = file.config;
        r.request = vok::core::parseJson(vok::test::text16(c, "request"));
        r.destination = vok::test::text16(c, "destination");
        r.requestHash = vok::test::text16(c, "requestHash");
        r.feeLimit = vok::test::text16(c, "feeLimit");
        r.publicKey = vok::test::text(c, "publicKey");
        r.signerKey = vok::test::text(c, "signerKey");
        return r;
    }
    // Thrown outside outcomeOf, so a missing base case fails the test itself and cannot be taken
    // for a row's outcome.
    throw std::logic_error("no base withdrawal case");
}

// Pays the identity's script, as the spent output must. The optional from unhex is dereferenced
// unchecked because the script is a constant of valid hex.
Output own(std::uint64_t sats) {
    return {sats, *vok::core::unhex(std::string_view(OWN_SCRIPT))};
}
// Also a P2WPKH script, 00 14 and then 20 bytes, but with another key hash. It differs from the
// identity's script in whom it pays and not in its type.
Output other(std::uint64_t sats) {
    return {sats, *vok::core::unhex(std::string_view("0014000102030405060708090a0b0c0d0e0f10111213"))};
}

// Output 0 pays the identity 50000 sats and each further one pays the other script 1000. The first
// output is there even if outputs is 0, so callers can index it.
Parent parentWith(std::size_t inputs, std::size_t outputs, bool segwit = false) {
    Parent p;
    p.inputs = inputs;
    p.segwit = segwit;
    p.outputs.push_back(own(50'000));
    while (p.outputs.size() < outputs) p.outputs.push_back(other(1'000));
    return p;
}

// ---- Outcomes ----

std::string accepted() {
    return "accepted";
}
std::string refused(Reason reason) {
    return "refused: " + std::string(vok::review::reasonName(reason));
}
// Address reasons are an enum of their own. The separate prefix keeps a row from passing on a
// reason of the same name from the other enum.
std::string addressRefused(vok::review::AddressReason reason) {
    return "address refused: " + std::string(vok::review::reasonName(reason));
}

// Turns whatever parse does into one string, so a row can expect acceptance, a reason or a plain
// message in the same way. Handlers are tried in order, so the one for std::exception must stay
// last or it would take the failures derived from it.
std::string outcomeOf(const WithdrawalRequest& r) {
    try {
        (void)r.parse();
        return accepted();
    } catch (const WithdrawalReviewFailure& failure) {
        return refused(failure.reason());
    } catch (const vok::review::AddressFailure& failure) {
        return addressRefused(failure.reason());
    } catch (const vok::review::ObjectRequiredFailure& failure) {
        return std::string("not an object: ") + failure.member();
    } catch (const std::exception& failure) {
        // Keeps the message, so a row can pin its exact words, as the row with a parentHex of 10
        // bytes does.
        return std::string("other failure: ") + failure.what();
    }
}

// The change gets a fresh base request and must not seal it, since the test loop does so
// afterwards. The outcome is compared as a whole string with what outcomeOf returns.
struct Row {
    const char* fault;
    std::function<void(WithdrawalRequest&)> change;
    std::string outcome;
};

std::vector<Row> rows() {
    using R = WithdrawalRequest;
    return {
        // The parent transaction and its id.
        {"segwit parent, id over the serialization without witnesses",
         [](R& r) { r.spend(parentWith(1, 2, /*segwit=*/true), 0); }, accepted()},
        {"segwit parent, id over the given bytes (its wtxid)",
         [](R& r) {
             const Parent p = parentWith(1, 2, /*segwit=*/true);
             // Passes the hash input explicitly: the id is then taken over the bytes with
             // witnesses, and the row shows that such an id is refused even though it belongs to
             // the same transaction.
             r.spend(p, 0, p.bytes(/*withWitness=*/true));
         },
         refused(Reason::ParentTxid)},
        {"100 inputs and 100 outputs, spending the last output",
         [](R& r) {
             Parent p = parentWith(100, 100);
             // parentWith puts the identity's output first. The swap moves it to index 99, the
             // highest vout that 100 outputs allow.
             std::swap(p.outputs.front(), p.outputs.back());
             r.spend(p, 99);
         },
         accepted()},
        {"101 inputs", [](R& r) { r.spend(parentWith(101, 1), 0); }, refused(Reason::ParentInputCount)},
        {"101 outputs", [](R& r) { r.spend(parentWith(1, 101), 0); }, refused(Reason::ParentOutputCount)},
        {"a parent of 100000 bytes",
         [](R& r) {
             Parent p = parentWith(1, 1);
             // A script longer than 65535 bytes has a five-byte length in front instead of one
             // byte, hence the 4. If the size with an empty script is 82, the script gets 99914
             // bytes, and 82 + 4 + 99914 = 100000.
             p.scriptSigBytes = 100'000 - p.bytes(false).size() - 4;  // four more length bytes
             // Proves that the parent sits exactly on the limit. An ASSERT leaves just this
             // lambda, so the row is still parsed and compared after a failure here.
             ASSERT_EQ(p.bytes(false).size(), 100'000U);
             r.spend(p, 0);
         },
         accepted()},
        {"a parent of 100001 bytes",
         [](R& r) {
             Parent p = parentWith(1, 1);
             // One byte more than the row above. Its 200002 hex digits still fit in a request text
             // of 220000 units, so the parent's own limit decides and not that of the text.
             p.scriptSigBytes = 100'001 - p.bytes(false).size() - 4;
             r.spend(p, 0);
         },
         refused(Reason::ParentHexForm)},
        {"parentHex in capitals",
         [](R& r) {
             std::string hex = r.at({"parentHex"}).asUtf8();
             // toupper is undefined for negative values, which a plain char can hold, so the
             // character goes through unsigned char first.
             for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"parentHex"}, Json::string(hex));
         },
         refused(Reason::ParentHexForm)},
        {"parentHex of 9 bytes", [](R& r) { r.set({"parentHex"}, Json::string("020000000100000000")); },
         refused(Reason::ParentHexForm)},
        {"parentHex of 10 bytes, read as a transaction",
         [](R& r) { r.set({"parentHex"}, Json::string("02000000010000000000")); },
         "other failure: Transaction size exceeds the data."},
        {"parentHex of an odd length",
         [](R& r) { r.set({"parentHex"}, Json::string(r.at({"parentHex"}).asUtf8() + "0")); },
         refused(Reason::ParentHexForm)},
        {"parentHex not text", [](R& r) { r.set({"parentHex"}, Json::integer(2)); }, refused(Reason::ParentHexForm)},
        {"vout written 0.0", [](R& r) { r.set({"vout"}, Json::floating(0.0)); }, refused(Reason::Vout)},
        {"vout -1", [](R& r) { r.set({"vout"}, Json::integer(-1)); }, refused(Reason::Vout)},
        {"vout one past the last output",
         [](R& r) {
             r.spend(parentWith(1, 2), 0);
             // Two outputs have the indexes 0 and 1, so 2 is the first that does not exist.
             // Setting it after spend leaves the rest of the request consistent.
             r.set({"vout"}, Json::integer(2));
         },
         refused(Reason::Vout)},
        {"spent amount negative, its unsigned reading stated",
         [](R& r) {
             Parent p = parentWith(1, 1);
             p.outputs[0].sats = std::uint64_t{0} - 1;  // -1 as the serialization's signed amount
             r.spend(p, 0);
             // States what the eight amount bytes give when read as unsigned, 2^64 - 1. A check
             // that read them so would find the member in agreement, so the refusal shows that the
             // sign is heeded.
             r.set({"parent", "valueSats"}, Json::string("18446744073709551615"));
         },
         refused(Reason::ParentValue)},
        {"spending an output that pays another script",
         [](R& r) {
             Parent p = parentWith(1, 2);
             // Output 1 holds 1000 sats, less than the fee of 1200, yet the expected reason is the
             // script. The script must therefore be checked before the amount left over.
             r.spend(p, 1);
         },
         refused(Reason::SpentScript)},
        // What the request says about the parent.
        {"parent txid in capitals",
         [](R& r) {
             std::string txid = r.at({"parent", "txid"}).asUtf8();
             for (char& c : txid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"parent", "txid"}, Json::string(txid));
         },
         refused(Reason::ParentTxid)},
        {"parent scriptPubKey another script",
         [](R& r) {
             r.set({"parent", "scriptPubKey"}, Json::string("0014000102030405060708090a0b0c0d0e0f10111213"));
         },
         refused(Reason::ParentScript)},
        {"parent valueSats with a leading zero",
         [](R& r) {
             // The number is unchanged and just its text differs, so the value has to be matched
             // in its one plain decimal form.
             r.set({"parent", "valueSats"}, Json::string("0" + r.at({"parent", "valueSats"}).asUtf8()));
         },
         refused(Reason::ParentValue)},
        {"parent with a fourth member",
         [](R& r) {
             r.set({"parent", "vout"}, Json::integer(0));
         },
         refused(Reason::ParentMembers)},
        {"parent not an object", [](R& r) { r.set({"parent"}, Json::array()); }, "not an object: parent"},
        // The amounts.
        {"spent amount above 21 million bitcoin",
         [](R& r) {
             Parent p = parentWith(1, 1);
             // Still positive when read as a signed amount, so it is the upper bound that refuses
             // it and not the sign.
             p.outputs[0].sats = vok::core::MAX_SATS + 1;
             r.spend(p, 0);
         },
         refused(Reason::AmountTooLarge)},
        {"spent amount exactly 21 million bitcoin",
         [](R& r) {
             Parent p = parentWith(1, 1);
             p.outputs[0].sats = vok::core::MAX_SATS;
             r.spend(p, 0);
         },
         accepted()},
        {"spent amount below the fee",
         [](R& r) {
             Parent p = parentWith(1, 1);
             // 1000 - 1200 would wrap in unsigned arithmetic to an enormous output. The expected
             // reason requires the case to be treated as too little left.
             p.outputs[0].sats = 1'000;
             r.spend(p, 0);
         },
         refused(Reason::OutputBelowMinimum)},
        // The output left after the fee of 1200: at least 546 sats.
        {"546 sats left after the fee",
         [](R& r) {
             Parent p = parentWith(1, 1);
             p.outputs[0].sats = 1'200 + 546;
             r.spend(p, 0);
         },
         accepted()},
        {"545 sats left after the fee",
         [](R& r) {
             Parent p = parentWith(1, 1);
             p.outputs[0].sats = 1'200 + 545;
             r.spend(p, 0);
         },
         refused(Reason::OutputBelowMinimum)},
        {"outputSats one sat short",
         [](R& r) {
             // The fee and the spent amount stay as they were, so the stated output no longer
             // equals their difference.
             r.set({"outputSats"}, Json::string(std::to_string(std::stoull(r.at({"outputSats"}).asUtf8()) - 1)));
         },
         refused(Reason::OutputSats)},
        {"unsignedHex in capitals",
         [](R& r) {
             std::string hex = r.at({"unsignedHex"}).asUtf8();
             for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"unsignedHex"}, Json::string(hex));
         },
         refused(Reason::UnsignedHex)},
        // The fee and the limit the user typed, to the true end of the text.
        {"fee limit with a final line feed", [](R& r) { r.feeLimit = u"2500\n"; }, refused(Reason::FeeLimitForm)},
        {"fee limit empty", [](R& r) { r.feeLimit = u""; }, refused(Reason::FeeLimitForm)},
        {"fee limit in full-width digits", [](R& r) { r.feeLimit = u"\uff12\uff15\uff10\uff10"; },
         refused(Reason::FeeLimitForm)},
        {"feeSats a number", [](R& r) { r.set({"feeSats"}, Json::integer(1200)); }, refused(Reason::FeeForm)},
        {"feeSats 0", [](R& r) { r.set({"feeSats"}, Json::string("0")); }, refused(Reason::FeeForm)},
        {"fee limit 99999", [](R& r) { r.feeLimit = u"99999"; }, refused(Reason::FeeLimitTooHigh)},
        {"fee limit of six digits", [](R& r) { r.feeLimit = u"100000"; }, refused(Reason::FeeLimitForm)},
        {"fee limit 10000, the most", [](R& r) { r.feeLimit = u"10000"; }, accepted()},
        {"fee limit 10001", [](R& r) { r.feeLimit = u"10001"; }, refused(Reason::FeeLimitTooHigh)},
        {"feeSats of six digits", [](R& r) { r.set({"feeSats"}, Json::string("100000")); }, refused(Reason::FeeForm)},
        {"feeSats one above the limit", [](R& r) { r.feeLimit = u"1199"; }, refused(Reason::FeeAboveLimit)},
        {"feeSats equal to the limit", [](R& r) { r.feeLimit = u"1200"; }, accepted()},
        // The request and its binding to this signer.
        {"chainProfile checkpointHeight as a floating number",
         [](R& r) {
             r.set({"chainProfile", "checkpointHeight"}, Json::floating(961640.0));
         },
         refused(Reason::ChainProfile)},
        {"configured role market",
         [](R& r) {
             // Configuration and request both name the role, so they agree with each other and the
             // refusal has to come from the configured role itself.
             r.config.role = "market";
             r.set({"role"}, Json::string("market"));
         },
         refused(Reason::ConfiguredRole)},
        {"configured role seller, request for the buyer", [](R& r) { r.config.role = "seller"; },
         refused(Reason::Role)},
        {"another public key", [](R& r) { r.publicKey = "02" + std::string(64, '1'); }, refused(Reason::PublicKey)},
        {"another origin", [](R& r) { r.set({"origin"}, Json::string("https://vokmarket.example:8443")); },
         refused(Reason::Origin)},
        {"copied request hash of another request", [](R& r) { r.copiedHash = vok::core::u16(OTHER_HASH); },
         refused(Reason::RequestHashGiven)},
        {"request naming the copied hash, which is not its digest",
         [](R& r) {
             r.copiedHash = vok::core::u16(OTHER_HASH);
             // With the same false hash in both places, the comparison of copied and written hash
             // passes, and just recomputing the digest can expose it.
             r.writtenHash = OTHER_HASH;
         },
         refused(Reason::RequestHashDigest)},
        {"request hash in capitals, copied so",
         [](R& r) {
             // The digest leaves out the requestHash member, since a hash cannot cover itself. The
             // capitals go into both places, so the two agree and the form check is what refuses.
             std::string hash = vok::core::digest(r.request.without("requestHash"));
             for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.copiedHash = vok::core::u16(hash);
             r.writtenHash = hash;
         },
         refused(Reason::RequestHashForm)},
        {"identity key text that is not a key, the request naming it",
         [](R& r) {
             // 66 characters is the length of a compressed public key in hex. The request names
             // the same text, so the comparison of the keys passes and reading it as a key fails.
             r.publicKey = std::string(66, 'z');
             r.set({"publicKey"}, Json::string(r.publicKey));
         },
         refused(Reason::OwnKey)},
        {"destination the identity's own address",
         [](R& r) {
             r.destination = OWN_ADDRESS;
             // Typed and requested destination must change together here and in the address rows
             // below, or the mismatch between them could be the reason for refusal.
             r.set({"destination"}, Json::string(r.destination));
         },
         refused(Reason::DestinationIsOwn)},
        {"destination with one capital A",
         [](R& r) {
             r.destination = u"bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy";
             // Index 20 held a k, so the checksum is broken as well. The expected reason shows
             // that the case of the letters is judged before the checksum.
             r.destination[20] = u'A';
             r.set({"destination"}, Json::string(r.destination));
         },
         addressRefused(vok::review::AddressReason::NotLowercase)},
        {"destination with a non-ASCII letter",
         [](R& r) {
             // The letter takes the place of the 6 after bc1q, so the length stays at 42
             // characters and the alphabet decides.
             r.destination = u"bc1q\u00e9qg787p3rsyxn5uykqupupra0ss752x23mt0gy";
             r.set({"destination"}, Json::string(r.destination));
         },
         addressRefused(vok::review::AddressReason::NotInAlphabet)},
        {"typed destination another than the request's", [](R& r) { r.destination = OTHER_DESTINATION; },
         refused(Reason::Destination)},
        // Addresses of valid checksums, so only their length decides: at 90
        // characters the program (50 bytes) is refused, at 91 the length.
        {"destination of 90 characters",
         [](R& r) {
             r.destination = ADDRESS_OF_90;
             r.set({"destination"}, Json::string(r.destination));
         },
         addressRefused(vok::review::AddressReason::BadProgramLength)},
        {"destination of 91 characters",
         [](R& r) {
             r.destination = ADDRESS_OF_91;
             r.set({"destination"}, Json::string(r.destination));
         },
         addressRefused(vok::review::AddressReason::TooLong)},
        {"request of another schema",
         [](R& r) { r.set({"schema"}, Json::string("vok-production-withdrawal-request-v2")); },
         refused(Reason::RequestSchema)},
        {"a request with a fourteenth member", [](R& r) { r.set({"note"}, Json::string("x")); },
         refused(Reason::RequestMembers)},
        {"request text of 220000 code units", [](R& r) { r.padTo(vok::review::MAX_WITHDRAWAL_REQUEST_TEXT); },
         accepted()},
        {"request text of 220001 code units", [](R& r) { r.padTo(vok::review::MAX_WITHDRAWAL_REQUEST_TEXT + 1); },
         refused(Reason::RequestTooLong)},
    };
}

}  // namespace

TEST(WithdrawalParse, EachFaultIsRefusedByItsOwnCheck) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.fault);
        WithdrawalRequest r = baseRequest();
        row.change(r);
        // Rows that set rawText are not sealed again: their text was written from the unchanged
        // base request and already holds the hash that requestHash carries.
        if (!r.rawText) r.reseal();
        EXPECT_EQ(outcomeOf(r), row.outcome);
    }
}

TEST(WithdrawalParse, TheMemberSetFailuresKeepTheSharedMessage) {
    WithdrawalRequest r = baseRequest();
    // Any change to the set of members would serve; a fourth one in parent is the fault that the
    // table expects as ParentMembers.
    r.set({"parent", "vout"}, Json::integer(0));
    r.reseal();
    try {
        (void)r.parse();
        // FAIL returns from the test here, so the handler below sees just what parse throws.
        FAIL() << "accepted";
    } catch (const WithdrawalReviewFailure& failure) {
        EXPECT_STREQ(failure.what(), vok::core::CONTRACT_MISMATCH);
    }
}

TEST(WithdrawalParse, SegwitParentIsSpentAtItsTransactionId) {
    WithdrawalRequest r = baseRequest();
    const Parent parent = parentWith(2, 2, /*segwit=*/true);
    r.spend(parent, 0);
    r.reseal();
    const ProductionWithdrawalReview review = r.parse();
    // The outpoint in the built withdrawal is the txid (no witnesses), not the wtxid.
    const Bytes txid = doubleSha(parent.bytes(false));
    const Bytes built = review.unsignedWithdrawal();
    // A transaction starts with four version bytes and a one-byte input count, so the first
    // outpoint's id fills bytes 5 to 36. It stands there in the raw order of the double hash, not
    // reversed as ids are displayed.
    EXPECT_EQ(Bytes(built.begin() + 5, built.begin() + 37), txid);
    // Makes the comparison above mean something: were both hashes equal, it could not tell the
    // txid from the wtxid.
    EXPECT_NE(txid, doubleSha(parent.bytes(true)));
    EXPECT_EQ(review.inputSats(), 50'000U);
    EXPECT_EQ(review.ownScript(), OWN_SCRIPT);
}

TEST(WithdrawalSign, SignsOnlyConfirmedAndVerifiedWithTheRequestsKey) {
    const WithdrawalRequest r = baseRequest();
    const ProductionWithdrawalReview review = r.parse();
    const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(r.signerKey);
    // Returns "signed" on success, which is no expected reason here, so an unwanted signature
    // shows up as a failed comparison.
    const auto reasonOf = [&](const vok::core::PrivateKey& k, bool confirmed, bool verified) {
        try {
            (void)review.sign(k, confirmed, verified);
            return std::string("signed");
        } catch (const WithdrawalReviewFailure& failure) {
            return std::string(vok::review::reasonName(failure.reason()));
        }
    };
    // Each flag is withheld once while the key is the right one, so neither can stand in for the
    // other.
    EXPECT_EQ(reasonOf(key, false, true), vok::review::reasonName(Reason::NotConfirmed));
    EXPECT_EQ(reasonOf(key, true, false), vok::review::reasonName(Reason::NotConfirmed));
    // A valid key of the other identity with both flags given, which leaves the mismatch with the
    // request's key as the cause of refusal.
    const vok::core::PrivateKey seller = vok::core::PrivateKey::fromHex(vok::test::identityKeyHex("seller"));
    EXPECT_EQ(reasonOf(seller, true, true), vok::review::reasonName(Reason::SigningKeyMismatch));

    // The bare DER signature verifies over the unified digest; no sighash byte follows.
    const Json signedWithdrawal = review.sign(key, true, true);
    const Bytes der = *vok::core::base64Decode(signedWithdrawal.at("signature").asUtf8());
    // The second byte of a DER signature counts the bytes after it. With 70 there the whole is 72
    // bytes long; one appended byte would make it 73 and fail this check.
    EXPECT_EQ(der.at(1) + 2U, der.size());
    const vok::core::Digest32 digest = review.digest();
    EXPECT_TRUE(key.publicKey().verifyDer(der, digest));
}
