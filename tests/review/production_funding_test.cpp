// The funding review: one valid request (the vectors' base case) changed one
// fault at a time. Each row names the fault and the check that must refuse it,
// so a request refused for the wrong cause fails here; rows that only change
// what may vary must still parse. The parties' approvals are re-signed with
// their identity keys where a row changes what they sign, and the receipt and
// terms hashes are recomputed where a row changes what they cover, so a row
// reaches the check it is about.
#include "review/production_funding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"
#include "support/vectors.h"

namespace {

using vok::core::Json;
using vok::core::SignatureCheck;
using vok::review::ContractReviewFailure;
using vok::review::FundingReviewFailure;
using vok::review::ProductionFundingReview;
using Reason = vok::review::FundingReviewReason;
using ContractReason = vok::review::ContractReviewReason;
using Path = std::initializer_list<std::string_view>;

// The contract message does not always mean a ContractReviewFailure: the member set checks of the
// funding review use it too, as memberSet() expects.
constexpr const char* FUNDING_MISMATCH = "Production funding consent mismatch.";
constexpr const char* CONTRACT_MISMATCH = "Production contract review mismatch.";
// Fifteen minutes. The party challenges and the funding challenge have the same window length.
constexpr std::int64_t WINDOW_MS = 900'000;

// ---- Editing decoded documents ----

Json* findMember(Json& object, std::string_view name) {
    // A step into something that is no object counts as missing, so memberAt and parentOf report
    // it as a bad fixture path.
    if (!object.isObject()) return nullptr;
    for (vok::core::JsonMember& m : object.asObject())
        if (m.name == vok::core::u16(name)) return &m.value;
    return nullptr;
}

// The member at the path; throws std::logic_error when a step is missing, so
// a row that edits the wrong place fails loudly instead of testing nothing.
Json& memberAt(Json& root, Path path) {
    Json* at = &root;
    for (std::string_view step : path) {
        at = findMember(*at, step);
        if (at == nullptr) throw std::logic_error("fixture path missing: " + std::string(step));
    }
    return *at;
}

// Walks to the object that holds the last step. That step itself need not exist, which lets setAt
// add members; a path of one step gives the root.
Json& parentOf(Json& root, Path path) {
    const std::vector<std::string_view> steps(path);
    Json* at = &root;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        at = findMember(*at, steps[i]);
        if (at == nullptr) throw std::logic_error("fixture path missing: " + std::string(steps[i]));
    }
    return *at;
}

// The path must have at least one step.
std::string_view lastStep(Path path) {
    return *(path.end() - 1);
}

// Replaces the member, or adds it when it is missing. Rows that test an extra member rely on this,
// so a misspelt last step adds a member instead of failing.
void setAt(Json& root, Path path, Json value) {
    parentOf(root, path).set(lastStep(path), std::move(value));
}

// Removal works on a copy. An unchanged size means the member was not there, and then the row
// would test nothing, so it throws.
void eraseAt(Json& root, Path path) {
    Json& parent = parentOf(root, path);
    const Json without = parent.without(lastStep(path));
    if (without.size() == parent.size()) throw std::logic_error("fixture path missing");
    parent = without;
}

// The value with every object's members in reverse order, at every depth.
Json reversed(const Json& value) {
    if (value.isArray()) {
        Json out = Json::array();
        // Array elements keep their order, since it is part of the data; only the objects inside
        // them are reversed.
        for (const Json& e : value.asArray()) out.push(reversed(e));
        return out;
    }
    if (!value.isObject()) return value;
    Json out = Json::object();
    const Json::Members& members = value.asObject();
    for (auto it = members.rbegin(); it != members.rend(); ++it) out.set(it->name, reversed(it->value));
    return out;
}

// Changes the ASCII letters only. A hex text keeps its value this way, so a refusal comes from the
// written form.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// ---- Signatures taken apart ----

struct Der {
    vok::core::Bytes r;
    vok::core::Bytes s;
};

// Expects the frame 30, length, 02, r length, r, 02, s length, s. With a 33-byte r, the length of
// s is at index 38 and s begins at 39.
Der splitDer(const vok::core::Bytes& der) {
    const std::size_t rLength = der.at(3);
    const std::size_t sLength = der.at(5 + rLength);
    return {vok::core::Bytes(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(rLength)),
            vok::core::Bytes(der.begin() + 6 + static_cast<std::ptrdiff_t>(rLength),
                             der.begin() + 6 + static_cast<std::ptrdiff_t>(rLength + sLength))};
}

// Writes r and s as given, without making them minimal, so withPaddedR can build an integer that
// strict DER forbids. The lengths fit one byte each because the total stays far below 128.
vok::core::Bytes joinDer(const vok::core::Bytes& r, const vok::core::Bytes& s) {
    vok::core::Bytes der = {0x30, static_cast<std::uint8_t>(4 + r.size() + s.size()), 0x02,
                            static_cast<std::uint8_t>(r.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(s.size()));
    der.insert(der.end(), s.begin(), s.end());
    return der;
}

// n - s as a minimal DER integer: the same signature with a high s.
vok::core::Bytes negated(const vok::core::Bytes& s) {
    // Takes the last 32 bytes of s and right-aligns them. A 33-byte s loses its sign byte 00, and
    // a shorter one keeps zeros in front.
    std::array<std::uint8_t, 32> value{};
    std::copy(s.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 32)), s.end(),
              value.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 32)));
    const auto& n = vok::review::ProductionOrderKeys::n;
    std::array<std::uint8_t, 32> out{};
    int borrow = 0;
    // Subtracts byte by byte from the end. A negative difference adds 256 and borrows 1 from the
    // next higher byte: 0x41 - 0x50 gives 241 and a borrow.
    for (int i = 31; i >= 0; --i) {
        int d = n[static_cast<std::size_t>(i)] - value[static_cast<std::size_t>(i)] - borrow;
        borrow = d < 0 ? 1 : 0;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    vok::core::Bytes minimal(out.begin(), out.end());
    while (minimal.size() > 1 && minimal[0] == 0 && minimal[1] < 0x80) minimal.erase(minimal.begin());
    // The loop above stops before a byte of 0x80 or more would come first. A value that fills the
    // 32 bytes can still begin with one, and it needs a zero in front to stay positive.
    if (minimal[0] >= 0x80) minimal.insert(minimal.begin(), 0x00);
    return minimal;
}

// The result still satisfies the signature equation, since (r, n - s) is the twin of (r, s). A
// refusal therefore has to come from the low-S rule.
std::string withHighS(const std::string& signature) {
    const Der parts = splitDer(*vok::core::base64Decode(signature));
    return vok::core::base64Encode(joinDer(parts.r, negated(parts.s)));
}

// joinDer recomputes both lengths, so the frame is consistent and the needless zero in r is the
// only fault.
std::string withPaddedR(const std::string& signature) {
    Der parts = splitDer(*vok::core::base64Decode(signature));
    parts.r.insert(parts.r.begin(), 0x00);
    return vok::core::base64Encode(joinDer(parts.r, parts.s));
}

// The extra byte comes after s. Because the outer length grows with it, a check of the frame
// length passes and only a check for bytes left after s can find it.
std::string withTrailingByte(const std::string& signature) {
    vok::core::Bytes der = *vok::core::base64Decode(signature);
    der.push_back(0x00);
    der[1] = static_cast<std::uint8_t>(der[1] + 1);  // the frame still covers every byte
    return vok::core::base64Encode(der);
}

// ---- The fixture ----

struct Identities {
    std::string buyer, seller, market;
    [[nodiscard]] const std::string& of(std::string_view party) const {
        // A name other than buyer or seller gives the market's key, so callers must pass one of
        // the three parties.
        return party == "buyer" ? buyer : party == "seller" ? seller : market;
    }
};

// Holds the request together with what the caller of the review supplies beside it: the copied
// hashes, the market key, the signer and the time. Several values exist in both places, such as
// the role and the signer's key, so a row can change one side to create a mismatch or use the
// helpers to change both. Rows work on a copy of baseRequest().
struct FundingRequest {
    vok::core::Config config;
    Json request;
    std::u16string contractHash;
    std::u16string fundingTermsHash;
    std::string marketKey;
    std::int64_t nowMs = 0;
    std::string signerPublicKey;
    std::string role;
    Identities identityKeys;  // private keys, 64 hex
    std::string signerKey;    // the buyer's private key, 64 hex
    // Once set, this replaces the request as the text to parse, and later edits of the request
    // have no effect on it.
    std::optional<std::u16string> rawText;

    Json& at(Path path) { return memberAt(request, path); }
    void set(Path path, Json value) { setAt(request, path, std::move(value)); }
    [[nodiscard]] std::string publicKeyOf(std::string_view party) {
        return memberAt(request, {"bundle", "contract", "keys", party}).asUtf8();
    }
    [[nodiscard]] std::int64_t acceptedAt(std::string_view party) {
        return at({"bundle", "acceptedAt", party}).asInteger();
    }
    [[nodiscard]] std::int64_t partyIssuedAt(std::string_view party) {
        return at({"bundle", "proofs", party, "challenge", "issuedAt"}).asInteger();
    }
    [[nodiscard]] std::int64_t issuedAt() { return at({"challenge", "issuedAt"}).asInteger(); }

    // Signs the party's approval again, over what its challenge says now,
    // with the given identity key (by default the party's own).
    void resign(std::string_view party, std::optional<std::string> keyHex = std::nullopt) {
        // The signature covers the message prefix followed by the canonical text of the challenge.
        // A row that also needs correct hashes must call reseal afterwards, since the receipt
        // hashes the whole proof, signature included.
        const Json& challenge = at({"bundle", "proofs", party, "challenge"});
        const vok::core::Digest32 digest =
            vok::core::sha256(std::string(vok::review::CONTRACT_MESSAGE_PREFIX) + vok::core::canonicalText(challenge));
        const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(keyHex.value_or(identityKeys.of(party)));
        set({"bundle", "proofs", party, "signature"}, Json::string(vok::core::base64Encode(key.sign(digest))));
    }

    // Recomputes the hashes that cover what a row changed: the receipt's
    // proof hashes, acceptance times and receiptHash, then the terms'
    // reviewReceiptHash and fundingTermsHash, which the challenge and the
    // copied hash repeat.
    void reseal() {
        // The order follows what covers what: the proofs and acceptance times go into the receipt,
        // the receipt's hash into the terms, and the terms' hash into the challenge. Another order
        // would hash values that are still stale.
        for (const char* party : {"buyer", "seller", "market"})
            set({"bundle", "receipt", "proofHashes", party},
                Json::string(vok::core::digest(at({"bundle", "proofs", party}))));
        set({"bundle", "receipt", "acceptedAt"}, at({"bundle", "acceptedAt"}));
        // The hash cannot cover itself, so its own member is left out before hashing.
        const std::string receiptHash = vok::core::digest(at({"bundle", "receipt"}).without("receiptHash"));
        set({"bundle", "receipt", "receiptHash"}, Json::string(receiptHash));
        set({"terms", "reviewReceiptHash"}, Json::string(receiptHash));
        // The terms already hold the new receipt hash at this point; their own hash is left out in
        // the same way.
        const std::string termsHash = vok::core::digest(at({"terms"}).without("fundingTermsHash"));
        set({"terms", "fundingTermsHash"}, Json::string(termsHash));
        set({"challenge", "fundingTermsHash"}, Json::string(termsHash));
        // The copy passed beside the request must follow too, or the review would refuse the
        // copied hash before a later check.
        fundingTermsHash = vok::core::u16(termsHash);
    }

    // Moves the funding challenge's window to begin at issuedAt and reviews
    // it then.
    void issueChallengeAt(std::int64_t issuedAt) {
        set({"challenge", "issuedAt"}, Json::integer(issuedAt));
        set({"challenge", "expiresAt"}, Json::integer(issuedAt + WINDOW_MS));
        // The time of review moves with the window. With the old time the request would be refused
        // as expired or not yet valid.
        nowMs = issuedAt;
    }

    // Makes the funding request for another of the three parties.
    void forParty(const char* party) {
        // Role, public key and challenge must change together: the review compares the role with
        // the contract's keys and the challenge with both. The private key follows so that a test
        // can sign for this party.
        role = party;
        signerPublicKey = publicKeyOf(party);
        signerKey = identityKeys.of(party);
        set({"challenge", "role"}, Json::string(party));
        set({"challenge", "publicKey"}, Json::string(signerPublicKey));
    }

    // Pads the compact text with blanks between its first two members to
    // exactly this many UTF-16 code units.
    void padTo(std::size_t codeUnits) {
        std::u16string t = vok::core::u16(vok::core::writeCompact(request));
        // The first comma separates the first two members as long as the first value holds none
        // itself. JSON ignores blanks there, so the padding changes the length and not the
        // meaning.
        const std::size_t comma = t.find(u',');
        if (comma == std::u16string::npos || t.size() > codeUnits) throw std::logic_error("cannot pad");
        // A text of 40,000 units padded to 50,000 receives 10,000 blanks after the comma.
        t.insert(comma + 1, codeUnits - t.size(), u' ');
        rawText = t;
    }

    // Without rawText the current request is written in compact form, so edits by a row reach the
    // review.
    [[nodiscard]] std::u16string text() const {
        return rawText ? *rawText : vok::core::u16(vok::core::writeCompact(request));
    }
    [[nodiscard]] ProductionFundingReview parse() const {
        // The configuration is copied and the market key filled in at this point, so a row can
        // change marketKey alone.
        vok::core::Config withMarketKey = config;
        withMarketKey.marketKey = marketKey;
        return ProductionFundingReview::parse(withMarketKey, text(), vok::review::HashText(contractHash),
                                              vok::review::HashText(fundingTermsHash),
                                              vok::review::Signer{vok::review::KeyText(signerPublicKey), role, nowMs});
    }
};

const FundingRequest& baseRequest() {
    // The vector files are read once, at the first call. The shared request is const, so a test
    // has to copy it before changing it.
    static const FundingRequest base = [] {
        const vok::test::VectorFile file = vok::test::loadVectorFile("funding.json");
        const Json& c = file.cases.asArray().at(0);
        // Taking the case by position would pick another one without notice if the vectors were
        // reordered; the name check turns that into an error.
        if (vok::test::caseName(c) != "base") throw std::logic_error("funding.json starts with its base case");
        FundingRequest r;
        r.config = file.config;
        // The request is kept as a decoded document and written again by text(), so the review
        // sees the rewritten form instead of the vector's own text.
        r.request = vok::core::parseJson(vok::test::text16(c, "request"));
        r.contractHash = vok::test::text16(c, "contractHash");
        r.fundingTermsHash = vok::test::text16(c, "fundingTermsHash");
        r.marketKey = vok::test::text(c, "marketKey");
        r.nowMs = c.at("nowMs").asInteger();
        r.signerPublicKey = vok::test::text(c, "signerPublicKey");
        r.role = vok::test::text(c, "role");
        r.signerKey = vok::test::text(c, "signerKey");
        // The same order's identity keys.
        const vok::test::VectorFile keys = vok::test::loadVectorFile("order_keys.json");
        for (const Json& k : keys.cases.asArray()) {
            if (vok::test::caseName(k) != "base") continue;
            const Json& identity = k.at("identityKeys");
            r.identityKeys = {identity.at("buyer").asUtf8(), identity.at("seller").asUtf8(),
                              identity.at("market").asUtf8()};
        }
        // Both files must describe one order, or approvals signed again with these keys would not
        // match the contract. A missing base case is caught as well, since the buyer's key would
        // then be empty.
        if (r.identityKeys.buyer != r.signerKey) throw std::logic_error("order_keys.json base is another order");
        return r;
    }();
    return base;
}

// ---- Expected outcomes ----

enum class Kind { Accepted, Funding, Contract, NotJson, NotAnObject, NotOnCurve };

// GoogleTest calls this when it prints a Kind in a failed expectation. The names are indexed by
// the enum value and must keep its order.
void PrintTo(Kind kind, std::ostream* out) {
    static constexpr const char* NAMES[] = {"accepted", "funding refusal", "contract refusal",
                                            "not JSON", "not an object",   "not on the curve"};
    *out << NAMES[static_cast<int>(kind)];
}

// The kind decides which of the other members count. Those that do not belong to it keep their
// defaults and are not compared.
struct Outcome {
    Kind kind;
    Reason reason = Reason::RequestTooLong;                          // Funding
    const char* message = "";                                        // Funding
    std::optional<SignatureCheck> signatureCheck = std::nullopt;     // Funding, signature reasons
    ContractReason contractReason = ContractReason::RequestTooLong;  // Contract
    const char* member = "";                                         // NotAnObject
};

Outcome accepted() {
    return {Kind::Accepted};
}
// A funding check that fails with the funding message.
Outcome refused(Reason reason) {
    return {Kind::Funding, reason, FUNDING_MISMATCH};
}
// A member set check: the shared check's message.
Outcome memberSet(Reason reason) {
    // These are funding failures with a funding reason, but the text is the one of the contract
    // review, because the check is shared.
    return {Kind::Funding, reason, CONTRACT_MISMATCH};
}
// The reason alone says only that an approval's signature failed; the signature check tells which
// rule it broke.
Outcome badApproval(SignatureCheck check) {
    return {Kind::Funding, Reason::ApprovalSignature, FUNDING_MISMATCH, check};
}
// A party's contract review refused the rebuilt request; its failure passes through.
Outcome contractRefused(ContractReason reason) {
    Outcome o{Kind::Contract};
    o.contractReason = reason;
    return o;
}
Outcome notJson() {
    return {Kind::NotJson};
}
// The member names the place where an object was required, so a type failure at another member
// fails the row.
Outcome notAnObject(const char* member) {
    Outcome o{Kind::NotAnObject};
    o.member = member;
    return o;
}
Outcome notOnCurve() {
    return {Kind::NotOnCurve};
}

// Runs the parse and compares the type of the exception first, then its reason, message and
// details. A failed ASSERT leaves only this function, so the caller's loop goes on to the next
// row.
template <typename Parse>
void expectOutcome(const Parse& parse, const Outcome& expected) {
    try {
        (void)parse();
        // Reached when the parse did not throw, which is right only for a row that expects
        // acceptance.
        EXPECT_EQ(expected.kind, Kind::Accepted) << "accepted";
    } catch (const FundingReviewFailure& failure) {
        ASSERT_EQ(expected.kind, Kind::Funding) << "funding refusal: " << vok::review::reasonName(failure.reason());
        EXPECT_EQ(vok::review::reasonName(failure.reason()), vok::review::reasonName(expected.reason));
        EXPECT_STREQ(failure.what(), expected.message);
        // Compared only where the row names a check; the other funding refusals leave it open.
        if (expected.signatureCheck) {
            EXPECT_EQ(failure.signatureCheck(), expected.signatureCheck);
        }
    } catch (const ContractReviewFailure& failure) {
        ASSERT_EQ(expected.kind, Kind::Contract) << "contract refusal: " << vok::review::reasonName(failure.reason());
        EXPECT_EQ(vok::review::reasonName(failure.reason()), vok::review::reasonName(expected.contractReason));
        EXPECT_STREQ(failure.what(), CONTRACT_MISMATCH);
    } catch (const vok::core::JsonDecodeFailure&) {
        EXPECT_EQ(expected.kind, Kind::NotJson) << "decoding failure";
    } catch (const vok::review::ObjectRequiredFailure& failure) {
        ASSERT_EQ(expected.kind, Kind::NotAnObject) << "type failure at " << failure.member();
        EXPECT_STREQ(failure.member(), expected.member);
    } catch (const vok::review::InvalidPointFailure&) {
        EXPECT_EQ(expected.kind, Kind::NotOnCurve) << "point failure";
    } catch (const std::exception& failure) {
        // An exception of another type fails the row whatever it expected. This handler has to
        // come last, or it would take the failures that the earlier ones compare.
        ADD_FAILURE() << "undocumented failure: " << failure.what();
    }
}

struct Row {
    const char* fault;
    std::function<void(FundingRequest&)> change;
    Outcome outcome;
};

// The key of the private scalar 1: a valid point that is nobody's in this order.
std::string otherIdentityKey() {
    // A scalar of 63 zeros and a 1 is valid, so a refusal of this key comes from comparing it, not
    // from its form.
    return vok::core::PrivateKey::fromHex(std::string(63, '0') + "1").publicKeyHex();
}
// Has the form of a hash or nonce, 64 lowercase hex digits, so it passes the form checks and is
// refused, if at all, by a comparison.
const char* const OTHER_HASH = "0000000000000000000000000000000000000000000000000000000000000001";
// x = 5 gives x^3 + 7 = 132, not a square mod p: no point.
const char* const OFF_CURVE_KEY = "020000000000000000000000000000000000000000000000000000000000000005";

// The rows follow the order of the checks. A row that must stop at an early check leaves the later
// hashes stale, while one that must reach a later check or be accepted repairs them with resign
// and reseal. When adding a row, repair whatever is checked before the fault it is about.
std::vector<Row> rows() {
    return {
        // The text, before it is decoded.
        {"request padded to exactly the limit", [](auto& r) { r.padTo(50'000); }, accepted()},
        {"request one code unit over the limit", [](auto& r) { r.padTo(50'001); }, refused(Reason::RequestTooLong)},
        {"oversized text refused before decoding", [](auto& r) { r.rawText = std::u16string(50'001, u'x'); },
         refused(Reason::RequestTooLong)},

        // The request.
        {"not JSON", [](auto& r) { r.rawText = u"{\"schema\":"; }, notJson()},
        {"repeated member name",
         [](auto& r) {
             std::u16string t = r.text();
             // Inserted right after the opening brace, so the name appears twice in one object.
             // The decoder refuses it, before the review looks at the members.
             t.insert(1, u"\"schema\":\"x\",");
             r.rawText = t;
         },
         notJson()},
        {"top level an array", [](auto& r) { r.rawText = u"[]"; }, notAnObject("request")},
        {"request with an extra member", [](auto& r) { r.set({"extra"}, Json()); }, memberSet(Reason::RequestMembers)},
        {"request without terms", [](auto& r) { eraseAt(r.request, {"terms"}); }, memberSet(Reason::RequestMembers)},
        {"request schema of another version",
         [](auto& r) { r.set({"schema"}, Json::string("vok-production-funding-request-v2")); },
         refused(Reason::RequestSchema)},
        {"every object's members reversed", [](auto& r) { r.request = reversed(r.request); }, accepted()},

        // The bundle.
        {"bundle a string", [](auto& r) { r.set({"bundle"}, Json::string("{}")); }, notAnObject("bundle")},
        {"bundle without receipt",
         [](auto& r) {
             eraseAt(r.request, {"bundle", "receipt"});
         },
         memberSet(Reason::BundleMembers)},
        {"contract an array",
         [](auto& r) {
             r.set({"bundle", "contract"}, Json::array());
         },
         notAnObject("contract")},
        {"proofs null",
         [](auto& r) {
             r.set({"bundle", "proofs"}, Json());
         },
         notAnObject("proofs")},
        {"acceptedAt a number",
         [](auto& r) {
             r.set({"bundle", "acceptedAt"}, Json::integer(1));
         },
         notAnObject("acceptedAt")},
        {"proofs lacking market",
         [](auto& r) {
             eraseAt(r.request, {"bundle", "proofs", "market"});
         },
         memberSet(Reason::ProofsMembers)},
        {"proofs with a mediator's approval",
         [](auto& r) {
             // The entry is a copy of a genuine approval, so only its name is out of place.
             r.set({"bundle", "proofs", "mediator"}, r.at({"bundle", "proofs", "market"}));
         },
         memberSet(Reason::ProofsMembers)},
        {"acceptedAt lacking market",
         [](auto& r) {
             eraseAt(r.request, {"bundle", "acceptedAt", "market"});
         },
         memberSet(Reason::AcceptedAtMembers)},

        // The signer.
        {"role mediator", [](auto& r) { r.role = "mediator"; }, refused(Reason::RoleUnknown)},
        {"role seller for the buyer's key", [](auto& r) { r.role = "seller"; }, refused(Reason::SignerKeyMismatch)},
        {"signer key of another identity", [](auto& r) { r.signerPublicKey = otherIdentityKey(); },
         refused(Reason::SignerKeyMismatch)},
        {"contract without keys",
         [](auto& r) {
             // A missing keys object makes the signer's key a mismatch, while a list in its place,
             // as in the next row, is a type failure.
             eraseAt(r.request, {"bundle", "contract", "keys"});
         },
         refused(Reason::SignerKeyMismatch)},
        {"contract keys a list",
         [](auto& r) {
             r.set({"bundle", "contract", "keys"}, Json::array());
         },
         notAnObject("keys")},
        {"funding consent of the seller", [](auto& r) { r.forParty("seller"); }, accepted()},
        {"funding consent of the market", [](auto& r) { r.forParty("market"); }, accepted()},

        // Each party's approval.
        {"buyer approval a string",
         [](auto& r) {
             r.set({"bundle", "proofs", "buyer"}, Json::string("signed"));
         },
         notAnObject("buyer")},
        {"seller approval with an extra member",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "note"}, Json::string("x"));
         },
         memberSet(Reason::ApprovalMembers)},
        {"market approval without signature",
         [](auto& r) {
             eraseAt(r.request, {"bundle", "proofs", "market", "signature"});
         },
         memberSet(Reason::ApprovalMembers)},
        {"approval schema of a funding consent",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "schema"}, Json::string("vok-production-funding-proof-v1"));
         },
         refused(Reason::ApprovalSchema)},
        {"acceptedAt written as a whole floating number",
         [](auto& r) {
             // The value is the same whole number, only of the floating kind. Resealing makes the
             // hashes cover it, so its kind is the fault that remains.
             r.set({"bundle", "acceptedAt", "buyer"}, Json::floating(static_cast<double>(r.acceptedAt("buyer"))));
             r.reseal();
         },
         refused(Reason::AcceptedAtNotInteger)},
        {"acceptedAt a string",
         [](auto& r) {
             r.set({"bundle", "acceptedAt", "market"}, Json::string(std::to_string(r.acceptedAt("market"))));
             r.reseal();
         },
         refused(Reason::AcceptedAtNotInteger)},
        {"party challenge expired at its acceptedAt",
         [](auto& r) {
             // The window excludes its end: issuedAt + 900,000 is already too late, while issuedAt
             // + 899,999 is accepted in a later row.
             const std::int64_t expiry = r.partyIssuedAt("seller") + WINDOW_MS;
             r.set({"bundle", "acceptedAt", "seller"}, Json::integer(expiry));
             r.issueChallengeAt(expiry);
             r.reseal();
         },
         contractRefused(ContractReason::WindowExpired)},
        {"party accepted before its challenge was issued",
         [](auto& r) {
             // One millisecond before the challenge was issued, just outside the lower end of the
             // window.
             r.set({"bundle", "acceptedAt", "market"}, Json::integer(r.partyIssuedAt("market") - 1));
             r.reseal();
         },
         contractRefused(ContractReason::WindowNotYetValid)},
        {"party accepted at the last moment of its challenge",
         [](auto& r) {
             const std::int64_t last = r.partyIssuedAt("seller") + WINDOW_MS - 1;
             r.set({"bundle", "acceptedAt", "seller"}, Json::integer(last));
             // The funding challenge must not predate an acceptance, so it moves to the same
             // moment as this late one.
             r.issueChallengeAt(last);
             r.reseal();
         },
         accepted()},
        {"seller challenge naming the buyer's role",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "challenge", "role"}, Json::string("buyer"));
             // With the signature made again and the hashes repaired, the approval is consistent
             // in itself. The refusal must come from reading the role in the challenge.
             r.resign("seller");
             r.reseal();
         },
         contractRefused(ContractReason::ChallengeRole)},
        {"market challenge for another contract",
         [](auto& r) {
             r.set({"bundle", "proofs", "market", "challenge", "contractHash"}, Json::string(OTHER_HASH));
             // Signed again for the same reason: the wrong contract hash has to be found by the
             // contract review, not by the signature check.
             r.resign("market");
             r.reseal();
         },
         contractRefused(ContractReason::ChallengeContractHash)},
        {"contract with funding enabled fails the buyer's contract review",
         [](auto& r) {
             // No resealing is needed, because the contract reviews run before the receipt and the
             // terms are compared.
             r.set({"bundle", "contract", "fundingEnabled"}, Json::boolean(true));
         },
         contractRefused(ContractReason::ContractFundingEnabled)},
        {"market key other than the configured one", [](auto& r) { r.marketKey = otherIdentityKey(); },
         contractRefused(ContractReason::MarketKeyMismatch)},
        {"contract hash copied in uppercase",
         [](auto& r) { r.contractHash = vok::core::u16(upper(vok::core::Json::string(r.contractHash).asUtf8())); },
         contractRefused(ContractReason::ContractHashForm)},
        {"seller key not on the curve",
         [](auto& r) {
             // The signer is the buyer, whose key is untouched, so the request passes the signer
             // check. The seller's key then fails as a point and not as a review mismatch.
             r.set({"bundle", "contract", "keys", "seller"}, Json::string(OFF_CURVE_KEY));
         },
         notOnCurve()},
        {"rebuilt contract request over its own limit",
         [](auto& r) {
             // The whole request still fits its own 50,000 units, otherwise the funding refusal
             // for length would come first. Only the contract request rebuilt from it is too long.
             r.set({"bundle", "contract", "snapshot", "shipping"}, Json::string(std::string(40'000, 's')));
         },
         contractRefused(ContractReason::RequestTooLong)},
        {"party challenge changed after it was signed",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "challenge", "nonce"}, Json::string(OTHER_HASH));
             // The receipt now covers the changed challenge, so the old signature is the only
             // thing that no longer fits.
             r.reseal();
         },
         badApproval(SignatureCheck::DoesNotVerify)},
        {"party challenge changed and signed again",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "challenge", "nonce"}, Json::string(OTHER_HASH));
             // The same change as in the row before, but signed again. It shows that the nonce may
             // vary as long as the party signed it.
             r.resign("seller");
             r.reseal();
         },
         accepted()},
        {"seller approval signed with the buyer's key",
         [](auto& r) {
             // A correct signature over the right challenge, made with a key that belongs to
             // another party of the same order.
             r.resign("seller", r.identityKeys.buyer);
             r.reseal();
         },
         badApproval(SignatureCheck::DoesNotVerify)},
        {"buyer and seller signatures exchanged",
         [](auto& r) {
             // Copied before the next line overwrites it.
             const Json buyer = r.at({"bundle", "proofs", "buyer", "signature"});
             r.set({"bundle", "proofs", "buyer", "signature"}, r.at({"bundle", "proofs", "seller", "signature"}));
             r.set({"bundle", "proofs", "seller", "signature"}, buyer);
             r.reseal();
         },
         badApproval(SignatureCheck::DoesNotVerify)},
        {"market approval signature with a high s",
         [](auto& r) {
             r.set({"bundle", "proofs", "market", "signature"},
                   Json::string(withHighS(r.at({"bundle", "proofs", "market", "signature"}).asUtf8())));
             // The receipt's proof hash covers the signature text, so it is recomputed and the
             // high s stays the only fault.
             r.reseal();
         },
         badApproval(SignatureCheck::SOutOfRange)},
        {"buyer approval signature a number",
         [](auto& r) {
             r.set({"bundle", "proofs", "buyer", "signature"}, Json::integer(0));
             r.reseal();
         },
         badApproval(SignatureCheck::NotText)},

        // The receipt, compared by digest only.
        {"receipt members reordered",
         [](auto& r) {
             // No resealing here: the digest is taken over the canonical form, which does not
             // depend on member order.
             r.set({"bundle", "receipt"}, reversed(r.at({"bundle", "receipt"})));
         },
         accepted()},
        {"receipt with funding enabled",
         [](auto& r) {
             r.set({"bundle", "receipt", "fundingEnabled"}, Json::boolean(true));
             // Resealing gives the altered receipt a matching receiptHash. It is refused all the
             // same, so a receipt that agrees with itself is not enough; its content must be the
             // expected one.
             r.reseal();
         },
         refused(Reason::Receipt)},
        {"receipt proof hashes of buyer and seller exchanged",
         [](auto& r) {
             // Not resealed on purpose, because reseal would write the correct proof hashes back.
             const Json buyer = r.at({"bundle", "receipt", "proofHashes", "buyer"});
             r.set({"bundle", "receipt", "proofHashes", "buyer"}, r.at({"bundle", "receipt", "proofHashes", "seller"}));
             r.set({"bundle", "receipt", "proofHashes", "seller"}, buyer);
         },
         refused(Reason::Receipt)},
        {"receipt acceptance time other than the bundle's",
         [](auto& r) {
             // Here too reseal would undo the change by copying the bundle's acceptance times into
             // the receipt.
             r.set({"bundle", "receipt", "acceptedAt", "market"}, Json::integer(r.acceptedAt("market") + 1));
         },
         refused(Reason::Receipt)},
        {"receipt without receiptHash",
         [](auto& r) {
             // A missing member gives the receipt reason, not a member set failure, since the
             // receipt is compared as a whole. The array in the next row is treated alike.
             eraseAt(r.request, {"bundle", "receipt", "receiptHash"});
         },
         refused(Reason::Receipt)},
        {"receipt an array",
         [](auto& r) {
             r.set({"bundle", "receipt"}, Json::array());
         },
         refused(Reason::Receipt)},

        // The funding terms.
        {"minimumConfirmations 2",
         [](auto& r) {
             r.set({"terms", "minimumConfirmations"}, Json::integer(2));
             // The terms, their hash and the copied hash now agree with each other. The refusal
             // shows that the copied hash is compared with the terms the review expects, not with
             // those in the request.
             r.reseal();
         },
         refused(Reason::FundingTermsHash)},
        {"minimumConfirmations 3.0",
         [](auto& r) {
             // The kind of the number matters: a floating 3.0 has another canonical form than the
             // integer 3.
             r.set({"terms", "minimumConfirmations"}, Json::floating(3.0));
             r.reseal();
         },
         refused(Reason::FundingTermsHash)},
        {"valueSats one satoshi more",
         [](auto& r) {
             // A single satoshi is enough, since the amount is part of the text that is hashed.
             r.set({"terms", "valueSats"}, Json::string("50020001"));
             r.reseal();
         },
         refused(Reason::FundingTermsHash)},
        {"spending authorized",
         [](auto& r) {
             r.set({"terms", "spendingAuthorized"}, Json::boolean(true));
             r.reseal();
         },
         refused(Reason::FundingTermsHash)},
        {"funding terms hash copied in uppercase",
         [](auto& r) { r.fundingTermsHash = vok::core::u16(upper(Json::string(r.fundingTermsHash).asUtf8())); },
         refused(Reason::FundingTermsHashForm)},
        {"funding terms hash one character short", [](auto& r) { r.fundingTermsHash.pop_back(); },
         refused(Reason::FundingTermsHashForm)},
        {"funding terms hash of other terms", [](auto& r) { r.fundingTermsHash = vok::core::u16(OTHER_HASH); },
         refused(Reason::FundingTermsHash)},
        {"terms changed but the copied hash kept",
         [](auto& r) {
             // The copied hash still matches the expected terms, so the check of that hash passes
             // and the terms themselves are found to differ. Resealed, the same change is refused
             // one step earlier, as FundingTermsHash.
             r.set({"terms", "minimumConfirmations"}, Json::integer(2));
         },
         refused(Reason::Terms)},
        {"terms without fundingTermsHash",
         [](auto& r) {
             // As with the receipt, a missing member or a value of another type is refused as
             // different terms, not as a type or member failure.
             eraseAt(r.request, {"terms", "fundingTermsHash"});
         },
         refused(Reason::Terms)},
        {"terms a string", [](auto& r) { r.set({"terms"}, Json::string("terms")); }, refused(Reason::Terms)},
        {"terms members reordered", [](auto& r) { r.set({"terms"}, reversed(r.at({"terms"}))); }, accepted()},

        // The funding challenge.
        {"challenge a string", [](auto& r) { r.set({"challenge"}, Json::string("{}")); }, notAnObject("challenge")},
        {"challenge without nonce",
         [](auto& r) {
             eraseAt(r.request, {"challenge", "nonce"});
         },
         memberSet(Reason::ChallengeMembers)},
        {"challenge with the contract challenge's revision",
         [](auto& r) {
             // A member that belongs to the contract challenge is refused here, so one kind of
             // challenge cannot stand in for the other.
             r.set({"challenge", "revision"}, Json::integer(1));
         },
         memberSet(Reason::ChallengeMembers)},
        {"challenge schema of the contract challenge",
         [](auto& r) {
             // The member set is right in this row and the next, so the schema and the purpose are
             // each shown to be compared on their own.
             r.set({"challenge", "schema"}, Json::string(vok::review::CONTRACT_CHALLENGE_SCHEMA));
         },
         refused(Reason::ChallengeSchema)},
        {"challenge purpose of the contract review",
         [](auto& r) {
             r.set({"challenge", "purpose"}, Json::string(vok::review::CONTRACT_CHALLENGE_PURPOSE));
         },
         refused(Reason::ChallengePurpose)},
        {"challenge origin of another marketplace",
         [](auto& r) {
             r.set({"challenge", "origin"}, Json::string("https://other.example"));
         },
         refused(Reason::ChallengeOrigin)},
        {"challenge for another order",
         [](auto& r) {
             r.set({"challenge", "orderId"}, Json::string("00000000-0000-4000-8000-000000000000"));
         },
         refused(Reason::ChallengeOrderId)},
        {"challenge for another contract",
         [](auto& r) {
             r.set({"challenge", "contractHash"}, Json::string(OTHER_HASH));
         },
         refused(Reason::ChallengeContractHash)},
        {"challenge for other funding terms",
         [](auto& r) {
             r.set({"challenge", "fundingTermsHash"}, Json::string(OTHER_HASH));
         },
         refused(Reason::ChallengeFundingTermsHash)},
        {"challenge for the seller",
         [](auto& r) {
             // The caller still gives the buyer as role, so the challenge disagrees with the
             // caller while each is valid alone.
             r.set({"challenge", "role"}, Json::string("seller"));
         },
         refused(Reason::ChallengeRole)},
        {"challenge for the seller's key",
         [](auto& r) {
             // A genuine key of the same contract, but not the one of the signer who was named.
             r.set({"challenge", "publicKey"}, Json::string(r.publicKeyOf("seller")));
         },
         refused(Reason::ChallengePublicKey)},
        {"challenge nonce in uppercase",
         [](auto& r) {
             // Uppercase digits have the same hex value; the nonce must be lowercase.
             r.set({"challenge", "nonce"}, Json::string(upper(r.at({"challenge", "nonce"}).asUtf8())));
         },
         refused(Reason::ChallengeNonce)},
        {"issuedAt a floating number",
         [](auto& r) {
             // The same moment as a floating number. The window check wants integers, so it
             // refuses before comparing any times.
             r.set({"challenge", "issuedAt"}, Json::floating(static_cast<double>(r.issuedAt())));
         },
         refused(Reason::WindowNotIntegers)},
        {"issuedAt negative",
         [](auto& r) {
             r.set({"challenge", "issuedAt"}, Json::integer(-1));
             // -1 + 900,000 = 899,999, so the window has the right length and only the negative
             // start is at fault.
             r.set({"challenge", "expiresAt"}, Json::integer(WINDOW_MS - 1));
         },
         refused(Reason::WindowIssuedNegative)},
        {"expiresAt beyond 2^53 - 1",
         [](auto& r) {
             // 9,007,199,254,740,992 is 2^53, one more than the largest allowed end. The start
             // lies 900,000 below it, so the length is correct.
             r.set({"challenge", "issuedAt"}, Json::integer(9'007'199'254'740'992 - WINDOW_MS));
             r.set({"challenge", "expiresAt"}, Json::integer(9'007'199'254'740'992));
         },
         refused(Reason::WindowExpiresTooLate)},
        {"window one millisecond longer",
         [](auto& r) {
             // The length must match exactly: 900,001 is refused here and 899,999 in the next row.
             r.set({"challenge", "expiresAt"}, Json::integer(r.issuedAt() + WINDOW_MS + 1));
         },
         refused(Reason::WindowLength)},
        {"window one millisecond shorter",
         [](auto& r) {
             r.set({"challenge", "expiresAt"}, Json::integer(r.issuedAt() + WINDOW_MS - 1));
         },
         refused(Reason::WindowLength)},
        {"reviewed before issuedAt", [](auto& r) { r.nowMs = r.issuedAt() - 1; }, refused(Reason::WindowNotYetValid)},
        {"reviewed at issuedAt", [](auto& r) { r.nowMs = r.issuedAt(); }, accepted()},
        {"reviewed in the last millisecond", [](auto& r) { r.nowMs = r.issuedAt() + WINDOW_MS - 1; }, accepted()},
        {"reviewed at expiresAt", [](auto& r) { r.nowMs = r.issuedAt() + WINDOW_MS; }, refused(Reason::WindowExpired)},
        {"funding challenge issued 1 ms before the latest acceptance",
         [](auto& r) { r.issueChallengeAt(r.acceptedAt("market") - 1); }, refused(Reason::ChallengePredatesApproval)},
        {"funding challenge issued at the latest acceptance",
         [](auto& r) { r.issueChallengeAt(r.acceptedAt("market")); }, accepted()},
        {"funding challenge predating the buyer's acceptance only",
         [](auto& r) {
             // One millisecond after the funding challenge. The other rows move the challenge
             // against the market's acceptance; this one shows that the buyer's counts as well.
             r.set({"bundle", "acceptedAt", "buyer"}, Json::integer(r.issuedAt() + 1));
             r.reseal();
         },
         refused(Reason::ChallengePredatesApproval)},

        // The first failing step decides.
        {"signer key checked before the approvals",
         [](auto& r) {
             r.signerPublicKey = otherIdentityKey();
             // This row and the ones after it hold two faults each. The expected outcome belongs
             // to the check that runs first, so exchanging two steps of the review fails a row
             // here.
             r.set({"bundle", "proofs", "buyer", "signature"}, Json::integer(0));
         },
         refused(Reason::SignerKeyMismatch)},
        {"approval schema checked before its acceptance time",
         [](auto& r) {
             r.set({"bundle", "proofs", "buyer", "schema"}, Json::string("x"));
             // Alone, this text would be refused as AcceptedAtNotInteger.
             r.set({"bundle", "acceptedAt", "buyer"}, Json::string("x"));
         },
         refused(Reason::ApprovalSchema)},
        {"approvals checked before the receipt",
         [](auto& r) {
             r.set({"bundle", "proofs", "seller", "signature"}, r.at({"bundle", "proofs", "buyer", "signature"}));
             // Left without resealing, so both the receipt and the seller's approval are wrong,
             // and the approval must be reported.
             r.set({"bundle", "receipt", "fundingEnabled"}, Json::boolean(true));
         },
         badApproval(SignatureCheck::DoesNotVerify)},
        {"receipt checked before the terms",
         [](auto& r) {
             r.set({"bundle", "receipt", "fundingEnabled"}, Json::boolean(true));
             // The terms differ from the expected ones too, but the receipt is compared before
             // them.
             r.set({"terms", "minimumConfirmations"}, Json::integer(2));
         },
         refused(Reason::Receipt)},
        {"challenge member set checked before its window",
         [](auto& r) {
             eraseAt(r.request, {"challenge", "nonce"});
             // The review time is at the end of the window, which alone would give WindowExpired.
             r.nowMs = r.issuedAt() + WINDOW_MS;
         },
         memberSet(Reason::ChallengeMembers)},
    };
}

TEST(FundingParse, EachFaultIsRefusedByItsOwnCheck) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.fault);
        // Each row starts from an unchanged copy, so the rows do not depend on their order.
        FundingRequest r = baseRequest();
        row.change(r);
        expectOutcome([&] { return r.parse(); }, row.outcome);
    }
}

TEST(FundingParse, LimitCountsUtf16CodeUnitsNotBytes) {
    FundingRequest r = baseRequest();
    // Fills the text to the limit taken from the constant, while the rows above use 50,000 as a
    // number; a changed limit therefore shows there.
    r.padTo(vok::review::MAX_FUNDING_REQUEST_TEXT);
    // The contract's title and description hold characters of two to four
    // UTF-8 bytes, so the padded text has more bytes than code units.
    const std::optional<std::string> utf8 = vok::core::utf16ToUtf8(r.text());
    ASSERT_TRUE(utf8.has_value());
    // Guards the premise of the test. With a fixture of plain ASCII, bytes and code units would be
    // equal, and the parse below could not tell the two ways of counting apart.
    ASSERT_GT(utf8->size(), vok::review::MAX_FUNDING_REQUEST_TEXT);
    EXPECT_NO_THROW((void)r.parse());
}

TEST(FundingParse, ReviewHoldsTermsAndChallengeInTheOrderReceived) {
    FundingRequest r = baseRequest();
    // Both objects are reversed to make the order received differ from the fixture's. The review
    // must then return exactly these versions.
    r.set({"terms"}, reversed(r.at({"terms"})));
    r.set({"challenge"}, reversed(r.at({"challenge"})));
    const ProductionFundingReview review = r.parse();
    EXPECT_EQ(review.terms(), r.at({"terms"}));
    EXPECT_EQ(review.challenge(), r.at({"challenge"}));
    EXPECT_EQ(review.signerPublicKey(), r.signerPublicKey);
    EXPECT_EQ(review.reviewJson(), vok::core::writeIndented(r.at({"terms"})));
    // rfind with position 0 tests for a prefix. The fixture ends its terms with fundingTermsHash,
    // so after the reversal this member has to come first.
    EXPECT_EQ(review.reviewJson().rfind("{\n  \"fundingTermsHash\": ", 0), 0U) << review.reviewJson();
    // The message hash covers the canonical form, whatever the member order.
    EXPECT_EQ(ProductionFundingReview::messageHash(review.challenge()),
              ProductionFundingReview::messageHash(baseRequest().parse().challenge()));
}

// ---- verify ----

struct VerifyRow {
    const char* fault;
    // Makes the value to verify from the genuine signature. It returns Json and not text, so that
    // rows can pass a number, null or an array.
    std::function<Json(const std::string& signature)> signature;
    std::optional<SignatureCheck> refusal;  // nullopt: it verifies
};

TEST(FundingVerify, OnlyTheCanonicalStrictLowSSignaturePasses) {
    FundingRequest base = baseRequest();
    // The buyer's contract approval: its signature, key and message hash.
    const std::string signature = base.at({"bundle", "proofs", "buyer", "signature"}).asUtf8();
    const std::string publicKey = base.publicKeyOf("buyer");
    // The same bytes that resign signs: the contract prefix and the canonical challenge. verify
    // takes the finished hash, so a contract approval can serve as its test data.
    const std::string messageHash =
        vok::core::sha(std::string(vok::review::CONTRACT_MESSAGE_PREFIX) +
                       vok::core::canonicalText(base.at({"bundle", "proofs", "buyer", "challenge"})));
    ASSERT_NE(signature.find('/'), std::string::npos);  // so the URL-safe row has something to replace

    // A DER signature of at most 72 bytes takes at most 96 base64 characters, so the first refused
    // row can pad with A up to 101. That text is no valid base64 either, but the length is checked
    // first. The row without padding relies on a signature text that ends in an equals sign.
    const std::vector<VerifyRow> verifyRows = {
        {"the approval's own signature", [](const std::string& s) { return Json::string(s); }, std::nullopt},
        {"101 characters", [](const std::string& s) { return Json::string(s + std::string(101 - s.size(), 'A')); },
         SignatureCheck::TooLong},
        {"without padding", [](const std::string& s) { return Json::string(s.substr(0, s.find('='))); },
         SignatureCheck::NotBase64},
        {"URL-safe \"_\" in place of \"/\"",
         [](const std::string& s) {
             std::string t = s;
             // One character is replaced and the length stays the same, so only the alphabet is
             // wrong.
             t[t.find('/')] = '_';
             return Json::string(t);
         },
         SignatureCheck::NotBase64},
        {"URL-safe \"-\" in place of a character",
         [](const std::string& s) {
             std::string t = s;
             t[10] = '-';
             return Json::string(t);
         },
         SignatureCheck::NotBase64},
        {"white space after the text", [](const std::string& s) { return Json::string(s + "\n"); },
         SignatureCheck::NotBase64},
        {"high s", [](const std::string& s) { return Json::string(withHighS(s)); }, SignatureCheck::SOutOfRange},
        {"superfluous leading zero in r", [](const std::string& s) { return Json::string(withPaddedR(s)); },
         SignatureCheck::BadInteger},
        {"a trailing byte inside the frame", [](const std::string& s) { return Json::string(withTrailingByte(s)); },
         SignatureCheck::TrailingBytes},
        {"a number", [](const std::string&) { return Json::integer(3044); }, SignatureCheck::NotText},
        {"null", [](const std::string&) { return Json(); }, SignatureCheck::NotText},
        {"the DER bytes as an array", [](const std::string&) { return Json::array(); }, SignatureCheck::NotText},
    };
    for (const VerifyRow& row : verifyRows) {
        SCOPED_TRACE(row.fault);
        const Json candidate = row.signature(signature);
        try {
            // verify reports success by returning and failure by throwing.
            ProductionFundingReview::verify(publicKey, messageHash, candidate);
            // Reached when the signature passed, which is right only for the row without a
            // refusal.
            EXPECT_FALSE(row.refusal.has_value()) << "verified";
        } catch (const FundingReviewFailure& failure) {
            ASSERT_TRUE(row.refusal.has_value()) << "refused";
            EXPECT_EQ(failure.reason(), Reason::Signature);
            // The reason is the same for the refused rows; the signature check is what tells them
            // apart.
            EXPECT_EQ(failure.signatureCheck(), row.refusal);
            EXPECT_STREQ(failure.what(), FUNDING_MISMATCH);
        }
    }
}

TEST(FundingVerify, SignatureOfAnotherKeyOrMessageFails) {
    FundingRequest base = baseRequest();
    const Json signature = base.at({"bundle", "proofs", "buyer", "signature"});
    const std::string messageHash =
        vok::core::sha(std::string(vok::review::CONTRACT_MESSAGE_PREFIX) +
                       vok::core::canonicalText(base.at({"bundle", "proofs", "buyer", "challenge"})));
    // The signature is genuine in each row and only the key or the hash differs. The second row
    // shows that an approval of the contract does not pass as a funding consent. The key off the
    // curve is reported as a signature failure, not as the point failure that parse gives.
    const struct {
        const char* fault;
        std::string publicKey;
        std::string messageHash;
        SignatureCheck check;
    } cases[] = {
        {"the seller's key", base.publicKeyOf("seller"), messageHash, SignatureCheck::DoesNotVerify},
        {"the funding message hash", base.publicKeyOf("buyer"),
         vok::core::hex(ProductionFundingReview::messageHash(base.at({"challenge"}))), SignatureCheck::DoesNotVerify},
        {"a key off the curve", OFF_CURVE_KEY, messageHash, SignatureCheck::BadPublicKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        try {
            ProductionFundingReview::verify(c.publicKey, c.messageHash, signature);
            ADD_FAILURE() << "verified";
        } catch (const FundingReviewFailure& failure) {
            EXPECT_EQ(failure.signatureCheck(), c.check);
            EXPECT_STREQ(failure.what(), FUNDING_MISMATCH);
        }
    }
}

// ---- sign ----

TEST(FundingSign, RefusesWithoutConfirmationForAnotherIdentityAndOutsideTheWindow) {
    const FundingRequest& base = baseRequest();
    const ProductionFundingReview review = base.parse();
    const std::int64_t issuedAt = review.challenge().at("issuedAt").asInteger();
    const std::int64_t expiresAt = review.challenge().at("expiresAt").asInteger();
    const vok::core::PrivateKey buyer = vok::core::PrivateKey::fromHex(base.signerKey);
    const vok::core::PrivateKey seller = vok::core::PrivateKey::fromHex(base.identityKeys.seller);
    // The window includes issuedAt and excludes expiresAt, so the rows use the first moment too
    // late and the last one too early. The last row has three faults and must report the missing
    // confirmation.
    const struct {
        const char* fault;
        // A reference, so the keys must be declared before the table and outlive it.
        const vok::core::PrivateKey& key;
        bool confirmed;
        std::int64_t nowMs;
        Reason reason;
    } cases[] = {
        {"not confirmed", buyer, false, issuedAt, Reason::NotConfirmed},
        {"the seller's identity", seller, true, issuedAt, Reason::SigningKeyMismatch},
        {"at expiresAt", buyer, true, expiresAt, Reason::SigningOutsideWindow},
        {"before issuedAt", buyer, true, issuedAt - 1, Reason::SigningOutsideWindow},
        {"not confirmed is checked first", seller, false, expiresAt, Reason::NotConfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::optional<Json> consent;
        try {
            consent = review.sign(c.key, c.confirmed, c.nowMs);
            ADD_FAILURE() << "signed";
        } catch (const FundingReviewFailure& failure) {
            EXPECT_EQ(vok::review::reasonName(failure.reason()), vok::review::reasonName(c.reason));
            EXPECT_STREQ(failure.what(), FUNDING_MISMATCH);
        }
        // Stays empty because sign throws before the assignment: a refusal hands out no consent.
        EXPECT_FALSE(consent.has_value());
    }
}

TEST(FundingSign, ConsentCopiesTheChallengeAndCarriesAVerifyingSignature) {
    FundingRequest r = baseRequest();
    const ProductionFundingReview review = r.parse();
    const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(r.signerKey);
    const std::int64_t issuedAt = review.challenge().at("issuedAt").asInteger();
    const std::int64_t expiresAt = review.challenge().at("expiresAt").asInteger();

    const Json first = review.sign(key, /*confirmed=*/true, issuedAt);
    // The last millisecond of the window is still accepted; with the call above, both ends are
    // covered.
    const Json last = review.sign(key, /*confirmed=*/true, expiresAt - 1);
    // The consent has exactly three members, and the checks below fix their order as well as their
    // names.
    ASSERT_EQ(first.size(), 3U);
    EXPECT_EQ(first.asObject()[0].name, u"schema");
    EXPECT_EQ(first.asObject()[1].name, u"challenge");
    EXPECT_EQ(first.asObject()[2].name, u"signature");
    EXPECT_TRUE(vok::core::isText(first.at("schema"), vok::review::FUNDING_PROOF_SCHEMA));
    // Json equality includes member order, so this shows that the challenge was copied as received
    // and not rewritten in canonical form.
    EXPECT_EQ(first.at("challenge"), r.at({"challenge"}));
    // Checked with the public key and a message hash computed from the request, not with anything
    // taken from the consent except the signature.
    EXPECT_NO_THROW(ProductionFundingReview::verify(
        r.signerPublicKey, vok::core::hex(ProductionFundingReview::messageHash(r.at({"challenge"}))),
        first.at("signature")));
    // Deterministic: the same challenge and key give the same signature text,
    // at any moment of the window and from a fresh parse.
    EXPECT_EQ(first.at("signature"), last.at("signature"));
    EXPECT_EQ(r.parse().sign(key, true, issuedAt).at("signature"), first.at("signature"));

    // The challenge received in another member order is copied as received
    // and signs the same canonical form.
    r.set({"challenge"}, reversed(r.at({"challenge"})));
    const Json reordered = r.parse().sign(key, true, issuedAt);
    EXPECT_EQ(reordered.at("challenge"), r.at({"challenge"}));
    // Shows that the reversal did change the challenge. Otherwise the equal signatures on the next
    // line would prove nothing about the canonical form.
    EXPECT_NE(reordered.at("challenge"), first.at("challenge"));
    EXPECT_EQ(reordered.at("signature"), first.at("signature"));
}

TEST(FundingSign, EachPartySignsItsOwnFundingChallenge) {
    for (const char* party : {"seller", "market"}) {
        SCOPED_TRACE(party);
        FundingRequest r = baseRequest();
        // The tests above sign as the buyer; here the role, the key and the challenge are moved to
        // the other parties.
        r.forParty(party);
        const ProductionFundingReview review = r.parse();
        const Json consent = review.sign(vok::core::PrivateKey::fromHex(r.signerKey), true, r.nowMs);
        EXPECT_NO_THROW(ProductionFundingReview::verify(
            r.publicKeyOf(party), vok::core::hex(ProductionFundingReview::messageHash(review.challenge())),
            consent.at("signature")));
        // The message hash and the signature are the same as in the passing call, so the buyer's
        // key is the only reason for the refusal.
        EXPECT_THROW(
            ProductionFundingReview::verify(r.publicKeyOf("buyer"),
                                            vok::core::hex(ProductionFundingReview::messageHash(review.challenge())),
                                            consent.at("signature")),
            FundingReviewFailure);
    }
}

}  // namespace
