// The spend review: valid payout requests (the vectors' release, refund and
// split-refund requests) changed one fault at a time. Each row names the
// fault and the check that must refuse it, so a request refused for the
// wrong cause fails here; rows that only change what may vary must still
// parse. Every row seals the request hash again (and the authorization hash
// where it changed the authorization); a row that edits the PSBT's unsigned
// transaction also updates the summary's unsignedHex, transactionHash and
// txid, so it reaches the check it is about.
#include "review/production_spend.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "review/production_funding.h"
#include "support/vectors.h"

namespace {

using vok::core::Bytes;
using vok::core::Json;
using vok::review::FundingReviewFailure;
using vok::review::ProductionSpendReview;
using vok::review::SpendReviewFailure;
using vok::test::memberAt;
using vok::test::setAt;
using Reason = vok::review::SpendReviewReason;
using FundingReason = vok::review::FundingReviewReason;

// ---- The fixture ----

struct SpendRequest {
    vok::core::Config config;
    Json request;
    // Neither this hash nor fundingTermsHash is recomputed by reseal, so both keep the vector's
    // values. A row that altered what they cover would also have to set them here.
    std::u16string contractHash;
    std::u16string fundingTermsHash;
    std::string marketKey;
    std::u16string requestHash;
    std::string signerPublicKey;
    std::string role;
    std::string signerKey;
    // Set by setAuthorization, or by hand when a row edits through at. While it is false, reseal
    // leaves authorizationHash as it stands, which one row uses to present a stale hash.
    bool sealAuthorization = false;  // a row changed the authorization
    // Once set, this is the exact text handed to the parser, and later changes to request no
    // longer reach it.
    std::optional<std::u16string> rawText;
    // What the request's requestHash member says and what the user copied,
    // when a row makes either differ from the digest of the request.
    std::optional<std::string> writtenHash;
    // The two overrides are independent. With neither set, reseal makes the written hash, the
    // copied hash and the digest equal; setting one or both chooses which pair disagrees.
    std::optional<std::u16string> copiedHash;

    // Does not mark the authorization as changed. A path below "authorization" set this way gets a
    // new request hash but keeps the old authorizationHash.
    void set(vok::test::Path path, Json value) { setAt(request, path, std::move(value)); }
    // Gives a live reference into request, so assigning to it edits the request itself. A caller
    // that edits the authorization this way must set sealAuthorization.
    Json& at(vok::test::Path path) { return memberAt(request, path); }
    // The path starts inside the authorization: {"acceptedAt", "buyer"} here is {"authorization",
    // "acceptedAt", "buyer"} for set.
    void setAuthorization(vok::test::Path path, Json value) {
        setAt(at({"authorization"}), path, std::move(value));
        sealAuthorization = true;
    }

    // Changes the PSBT's unsigned transaction in place and writes its
    // hex, hash and id into the summary.
    void editTransaction(const std::function<void(Bytes&, std::size_t offset)>& edit) {
        // Both decodes are dereferenced unchecked, so the summary's psbt and unsignedHex must
        // still be well formed when this runs; a row that corrupts them on purpose must do so
        // afterwards.
        Bytes psbt = *vok::core::base64Decode(at({"transaction", "psbt"}).asUtf8());
        const Bytes tx = *vok::core::unhex(at({"transaction", "unsignedHex"}).asUtf8());
        // The unsigned transaction lies in the PSBT byte for byte as unsignedHex gives it, so a
        // plain search finds its offset without parsing the PSBT. The two must still agree, or the
        // search fails.
        const auto found = std::search(psbt.begin(), psbt.end(), tx.begin(), tx.end());
        // A failed ASSERT returns from this function only. The row still goes on to parse, with
        // the transaction unedited, but the test is already marked as failed.
        ASSERT_NE(found, psbt.end());
        const std::size_t offset = static_cast<std::size_t>(found - psbt.begin());
        // The edit receives the whole PSBT plus the offset of the transaction, so its indexes
        // start at offset. It must keep the length: the slice taken next reuses the old
        // transaction's size.
        edit(psbt, offset);
        const Bytes edited(psbt.begin() + static_cast<std::ptrdiff_t>(offset),
                           psbt.begin() + static_cast<std::ptrdiff_t>(offset + tx.size()));
        set({"transaction", "psbt"}, Json::string(vok::core::base64Encode(psbt)));
        set({"transaction", "unsignedHex"}, Json::string(vok::core::hex(edited)));
        set({"transaction", "transactionHash"}, Json::string(vok::core::sha(edited)));
        // The txid is SHA-256 applied twice with the bytes then reversed, the order in which
        // transaction ids are written. The transactionHash has no such reversal, so the two texts
        // cannot stand in for each other.
        const vok::core::Digest32 once = vok::core::sha256(edited);
        vok::core::Digest32 id = vok::core::sha256(once);
        std::reverse(id.begin(), id.end());
        set({"transaction", "txid"}, Json::string(vok::core::hex(id)));
    }

    // Changes the PSBT's bytes outside the unsigned transaction.
    void editPsbt(const std::function<void(Bytes&)>& edit) {
        // The summary is left alone here, so the edit must stay clear of the transaction's bytes;
        // otherwise unsignedHex and the hashes would no longer describe what the PSBT holds.
        // Unlike editTransaction, it may change the length.
        Bytes psbt = *vok::core::base64Decode(at({"transaction", "psbt"}).asUtf8());
        edit(psbt);
        set({"transaction", "psbt"}, Json::string(vok::core::base64Encode(psbt)));
    }

    // Works from the inside out. The authorization lies within the request, so its hash must be
    // written before the request is digested; in the other order the request hash would cover the
    // old authorizationHash.
    void reseal() {
        if (sealAuthorization) {
            Json& authorization = at({"authorization"});
            authorization.set("authorizationHash",
                              Json::string(vok::core::digest(authorization.without("authorizationHash"))));
        }
        // The digest leaves out the requestHash member, so whatever was written there before has
        // no effect, and sealing twice gives the same result.
        const std::string hash = vok::core::digest(request.without("requestHash"));
        set({"requestHash"}, Json::string(writtenHash.value_or(hash)));
        // The digest is the fallback for the copied hash too, even when writtenHash is set. That
        // is how a row can have the true hash copied while the request names another.
        requestHash = copiedHash.value_or(vok::core::u16(hash));
    }

    // The request handed to the signer of another role of the order: the
    // contract's key of that role.
    void signAs(const char* party) {
        // Only the claimed role and public key change. The request and signerKey stay as they
        // were, which is enough for parsing but not for signing as the other party.
        role = party;
        signerPublicKey = at({"authorization", "bundle", "contract", "keys", party}).asUtf8();
    }

    // The buyer's payout (the first output of a release) set to sats in the
    // summary and in the PSBT's transaction, so that the fee the PSBT
    // implies follows the decision's network fee.
    void setBuyerPayout(std::uint64_t sats) {
        // The summary's output is decimal text and the PSBT's is binary, so both are written.
        // editTransaction refreshes only psbt, unsignedHex, transactionHash and txid, never the
        // outputs list.
        at({"transaction", "outputs"}).asArray().at(0).set("sats", Json::string(std::to_string(sats)));
        // version 4, one input of 41, output count 1: the buyer's amount
        editTransaction([sats](Bytes& b, std::size_t o) {
            // The amount starts 4 + 1 + 41 + 1 = 47 bytes into the transaction and is eight bytes,
            // lowest first. For 19000, which is 0x4A38, it writes 0x38, 0x4A and then six zero
            // bytes.
            for (std::size_t i = 0; i < 8; ++i) b[o + 4 + 1 + 41 + 1 + i] = static_cast<std::uint8_t>(sats >> (8 * i));
        });
    }

    // Must be the row's last change, since it fixes the text. It seals first because the test does
    // not seal a request that has rawText.
    void padTo(std::size_t codeUnits) {
        reseal();
        std::u16string t = vok::core::u16(vok::core::writeCompact(request));
        // Guards the subtraction in the insert: the sizes are unsigned, so a text already longer
        // than the target would wrap round to a huge count of blanks.
        ASSERT_LE(t.size(), codeUnits);
        // Position 1 is just after the opening brace, where JSON allows blanks. The decoded
        // request and its digest therefore stay the same, and only the length of the text varies
        // between the two length rows.
        t.insert(1, codeUnits - t.size(), u' ');
        rawText = t;
    }

    // Seals nothing itself: it sends the hashes as they stand, so a changed request needs reseal
    // first. An untouched vector request can be parsed directly.
    [[nodiscard]] ProductionSpendReview parse() const {
        const std::u16string text = rawText.value_or(vok::core::u16(vok::core::writeCompact(request)));
        // The market key comes from the vector case, not from the file's shared configuration, so
        // it is put into a copy and the fixture stays unchanged.
        vok::core::Config caseConfig = config;
        caseConfig.marketKey = marketKey;
        return ProductionSpendReview::parse(caseConfig, text, vok::review::HashText(contractHash),
                                            vok::review::HashText(fundingTermsHash), vok::review::HashText(requestHash),
                                            vok::review::Signer{vok::review::KeyText(signerPublicKey), role, 0});
    }
};

SpendRequest vectorRequest(std::string_view name) {
    // Read from disk once and shared by all calls. Each call builds its result from the case's
    // text, so one row's edits cannot leak into the next.
    static const vok::test::VectorFile file = vok::test::loadVectorFile("spend.json");
    for (const Json& c : file.cases.asArray()) {
        if (vok::test::caseName(c) != name) continue;
        SpendRequest r;
        r.config = file.config;
        r.request = vok::core::parseJson(vok::test::text16(c, "request"));
        r.contractHash = vok::test::text16(c, "contractHash");
        r.fundingTermsHash = vok::test::text16(c, "fundingTermsHash");
        r.marketKey = vok::test::text(c, "marketKey");
        r.requestHash = vok::test::text16(c, "requestHash");
        r.signerPublicKey = vok::test::text(c, "signerPublicKey");
        r.role = vok::test::text(c, "role");
        r.signerKey = vok::test::text(c, "signerKey");
        return r;
    }
    // A mistyped case name stops the test here instead of running a row against an empty request.
    throw std::logic_error("no such spend case");
}

// These names must match the cases in spend.json exactly. The base decides which checks a row can
// reach: a seller's award, for example, is read as an amount only in the split refund.
constexpr const char* RELEASE = "release-undisputed-buyer";
constexpr const char* REFUND = "refund-disputed-buyer";
constexpr const char* SPLIT = "split-refund-disputed-buyer";

// ---- Outcomes ----

std::string outcomeOf(const SpendRequest& r) {
    // Turns every standard exception into text with a prefix for its type, so a spend reason and a
    // funding reason that share a name still differ. The specific handlers must come before
    // std::exception, which would otherwise take failures derived from it.
    try {
        (void)r.parse();
        return "accepted";
    } catch (const SpendReviewFailure& failure) {
        return "refused: " + std::string(vok::review::reasonName(failure.reason()));
    } catch (const FundingReviewFailure& failure) {
        return "funding review: " + std::string(vok::review::reasonName(failure.reason()));
    } catch (const vok::review::ObjectRequiredFailure& failure) {
        return std::string("not an object: ") + failure.member();
    } catch (const std::exception& failure) {
        // The message becomes part of the outcome. The row with a deposit at another outpoint
        // expects this text word for word, so rewording that message breaks the row.
        return std::string("other failure: ") + failure.what();
    }
}

std::string accepted() {
    return "accepted";
}
// Uses the same prefix and reasonName as outcomeOf, because the test compares whole strings. A
// prefix changed in one place must be changed in the other.
std::string refused(Reason reason) {
    return "refused: " + std::string(vok::review::reasonName(reason));
}
std::string fundingRefused(FundingReason reason) {
    return "funding review: " + std::string(vok::review::reasonName(reason));
}

struct Row {
    const char* fault;
    const char* base;
    // Runs on a fresh copy of the base, before sealing, so it need not update the request hash
    // itself.
    std::function<void(SpendRequest&)> change;
    std::string outcome;
};

std::vector<Row> rows() {
    using R = SpendRequest;
    // Rows do not depend on each other or on their order. Limits are mostly tested in pairs, one
    // value on each side, so that a limit moved by one fails a row.
    return {
        // The text.
        {"request text of 80000 code units", RELEASE, [](R& r) { r.padTo(vok::review::MAX_SPEND_REQUEST_TEXT); },
         accepted()},
        {"request text of 80001 code units", RELEASE, [](R& r) { r.padTo(vok::review::MAX_SPEND_REQUEST_TEXT + 1); },
         refused(Reason::RequestTooLong)},
        {"a seventh request member", RELEASE, [](R& r) { r.set({"note"}, Json::null()); },
         refused(Reason::RequestMembers)},
        {"request of another schema", RELEASE,
         [](R& r) { r.set({"schema"}, Json::string("vok-production-spend-request-v2")); },
         refused(Reason::RequestSchema)},
        {"authorization of another schema", RELEASE,
         [](R& r) { r.setAuthorization({"schema"}, Json::string("vok-production-funding-authorization-v2")); },
         refused(Reason::AuthorizationSchema)},
        {"acceptance times with a fourth member", RELEASE,
         [](R& r) {
             // There is no such member yet, so setAt appends it to the three that belong there.
             // The value has the form of an ordinary time, which leaves the member count as the
             // only fault.
             r.setAuthorization({"acceptedAt", "mediator"}, Json::integer(1'798'000'400'000));
         },
         refused(Reason::AcceptedAtMembers)},
        // The request hash: the copied one, the one written in the request
        // and the digest of the request must be one and the same.
        {"copied request hash in capitals", RELEASE,
         [](R& r) {
             // Can be taken before sealing because this row changes nothing else in the request.
             // The request itself still gets the lower-case hash; only the copied one is in
             // capitals.
             std::string hash = vok::core::digest(r.request.without("requestHash"));
             // The cast to unsigned char is needed because toupper is undefined for a negative
             // char value.
             for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.copiedHash = vok::core::u16(hash);
         },
         refused(Reason::RequestHashForm)},
        {"request naming another hash than the true one copied", RELEASE,
         [](R& r) { r.writtenHash = std::string(64, '1'); }, refused(Reason::RequestHashGiven)},
        {"request naming the copied hash, which is not its digest", RELEASE,
         [](R& r) {
             // Written and copied hash agree here, so the comparison between them passes and only
             // the recomputed digest can refuse the row.
             r.writtenHash = std::string(64, '1');
             r.copiedHash = vok::core::u16(std::string(64, '1'));
         },
         refused(Reason::RequestHashDigest)},
        // The authorization.
        {"spending authorized", RELEASE, [](R& r) { r.setAuthorization({"spendingAuthorized"}, Json::boolean(true)); },
         refused(Reason::SpendingAuthorized)},
        {"authorization changed after its hash", RELEASE,
         [](R& r) {
             // Uses set on purpose: setAuthorization would refresh authorizationHash and remove
             // the fault. The request hash is still sealed, so the row gets past that check.
             r.set({"authorization", "acceptedAt", "buyer"}, Json::integer(1'798'000'400'001));
         },
         refused(Reason::AuthorizationHash)},
        {"bundle without its contract", RELEASE,
         [](R& r) {
             // without returns a new object, which replaces the old one through the reference.
             // Since this bypasses setAuthorization, the flag is set by hand.
             Json& bundle = r.at({"authorization", "bundle"});
             bundle = bundle.without("contract");
             r.sealAuthorization = true;
         },
         refused(Reason::BundleContract)},
        {"bundle not an object", RELEASE, [](R& r) { r.setAuthorization({"bundle"}, Json::array()); },
         "not an object: bundle"},
        {"proofs without the market", RELEASE,
         [](R& r) {
             Json& proofs = r.at({"authorization", "proofs"});
             proofs = proofs.without("market");
             r.sealAuthorization = true;
         },
         refused(Reason::ProofsMembers)},
        // The signer.
        {"role mediator", RELEASE, [](R& r) { r.role = "mediator"; }, refused(Reason::RoleUnknown)},
        {"role seller with the buyer's key", RELEASE, [](R& r) { r.role = "seller"; },
         refused(Reason::SignerKeyMismatch)},
        // Who may sign: buyer and seller an undisputed release, buyer and
        // market a refund.
        {"the market signing an undisputed release", RELEASE, [](R& r) { r.signAs("market"); },
         refused(Reason::RoleNotAllowed)},
        {"the seller signing a refund", REFUND, [](R& r) { r.signAs("seller"); }, refused(Reason::RoleNotAllowed)},
        {"the seller signing an undisputed release", RELEASE, [](R& r) { r.signAs("seller"); }, accepted()},
        // The funding proofs, re-checked at each party's acceptance time.
        {"funding proof of another schema", RELEASE,
         [](R& r) {
             r.setAuthorization({"proofs", "seller", "schema"}, Json::string("vok-production-funding-proof-v2"));
         },
         refused(Reason::ProofSchema)},
        {"acceptedAt written as a floating number", RELEASE,
         [](R& r) {
             // The value is whole, so only its floating form is at fault. Acceptance times must be
             // written as integers.
             r.setAuthorization({"acceptedAt", "market"}, Json::floating(1'798'000'420'000.0));
         },
         refused(Reason::AcceptedAtNotInteger)},
        {"buyer accepted before its funding challenge was issued", RELEASE,
         [](R& r) {
             const std::int64_t issued =
                 r.at({"authorization", "proofs", "buyer", "challenge", "issuedAt"}).asInteger();
             r.setAuthorization({"acceptedAt", "buyer"}, Json::integer(issued - 1));
         },
         fundingRefused(FundingReason::WindowNotYetValid)},
        {"seller accepted at its funding challenge's expiry", RELEASE,
         [](R& r) {
             // The expiry moment itself is already outside the window. Together with the next row,
             // which accepts expires - 1, this fixes the end as exclusive.
             const std::int64_t expires =
                 r.at({"authorization", "proofs", "seller", "challenge", "expiresAt"}).asInteger();
             r.setAuthorization({"acceptedAt", "seller"}, Json::integer(expires));
         },
         fundingRefused(FundingReason::WindowExpired)},
        {"market accepted at the last moment of its window", RELEASE,
         [](R& r) {
             const std::int64_t expires =
                 r.at({"authorization", "proofs", "market", "challenge", "expiresAt"}).asInteger();
             r.setAuthorization({"acceptedAt", "market"}, Json::integer(expires - 1));
         },
         accepted()},
        {"buyer's funding proof carries the seller's signature", RELEASE,
         [](R& r) {
             // The signature is well formed, being the seller's own from the same request, so the
             // refusal comes from checking it against the buyer's proof and not from its shape.
             r.setAuthorization({"proofs", "buyer", "signature"},
                                r.at({"authorization", "proofs", "seller", "signature"}));
         },
         fundingRefused(FundingReason::Signature)},
        // The deposit.
        {"deposit vout written 1.0", RELEASE,
         [](R& r) {
             r.set({"deposit", "vout"}, Json::floating(1.0));
         },
         refused(Reason::DepositVout)},
        {"deposit vout 2^32", RELEASE,
         [](R& r) {
             r.set({"deposit", "vout"}, Json::integer(4'294'967'296));
         },
         refused(Reason::DepositVout)},
        {"deposit vout 2^32-1, spent at that index", RELEASE,
         [](R& r) {
             // The index stands in the deposit and in the transaction's input, so both change
             // together. Four 0xff bytes are 4294967295 in either byte order; with only the
             // deposit changed, the row would fail as a wrong outpoint.
             r.set({"deposit", "vout"}, Json::integer(vok::review::MAX_DEPOSIT_VOUT));
             // version 4, input count 1, previous txid 32: the output index
             r.editTransaction([](Bytes& b, std::size_t o) { std::fill_n(b.begin() + o + 4 + 1 + 32, 4, 0xff); });
         },
         accepted()},
        {"deposit vout -1", RELEASE,
         [](R& r) {
             r.set({"deposit", "vout"}, Json::integer(-1));
         },
         refused(Reason::DepositVout)},
        {"deposit txid in capitals", RELEASE,
         [](R& r) {
             std::string txid = r.at({"deposit", "txid"}).asUtf8();
             for (char& c : txid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"deposit", "txid"}, Json::string(txid));
         },
         refused(Reason::DepositTxid)},
        {"deposit value as a JSON number", RELEASE,
         [](R& r) {
             r.set({"deposit", "valueSats"}, Json::integer(50'020'000));
         },
         refused(Reason::DepositValue)},
        {"deposit funding block hash in capitals", RELEASE,
         [](R& r) {
             std::string hash = r.at({"deposit", "fundingBlockHash"}).asUtf8();
             for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"deposit", "fundingBlockHash"}, Json::string(hash));
         },
         refused(Reason::DepositBlockHash)},
        {"deposit to another script than the escrow's", RELEASE,
         [](R& r) {
             r.set({"deposit", "scriptPubKey"}, Json::string("0014000102030405060708090a0b0c0d0e0f10111213"));
         },
         refused(Reason::DepositScript)},
        {"deposit with a sixth member", RELEASE,
         [](R& r) {
             r.set({"deposit", "confirmations"}, Json::integer(3));
         },
         refused(Reason::DepositMembers)},
        {"deposit at another outpoint", RELEASE,
         [](R& r) {
             // Index 0 is valid in itself, but the transaction still spends the original one. This
             // is refused with a plain exception, not a spend reason, hence the outcome given as
             // text.
             r.set({"deposit", "vout"}, Json::integer(0));
         },
         "other failure: Funding amount/outpoint not independently verified"},
        // The decision.
        {"disputed written as text", RELEASE,
         [](R& r) {
             r.set({"decision", "disputed"}, Json::string("false"));
         },
         refused(Reason::DisputedNotBoolean)},
        {"undisputed refund", RELEASE,
         [](R& r) {
             r.set({"decision", "scenario"}, Json::string("refund"));
         },
         refused(Reason::UndisputedScenario)},
        {"disputed scenario without an entry", REFUND,
         [](R& r) {
             r.set({"decision", "scenario"}, Json::string("partial-refund"));
         },
         refused(Reason::ScenarioUnknown)},
        {"reason not text", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::integer(1234567890));
         },
         refused(Reason::DecisionReason)},
        {"reason with U+0080, U+2028 and U+FFFF", RELEASE,
         [](R& r) {
             // U+0080 is the first character after DEL. With the next two rows it marks the edges
             // of what is refused: U+001F and U+007F are, U+0080 and above are not refused as
             // control characters.
             r.set({"decision", "reason"}, Json::string(u"Delivered \u0080 \u2028 \uffff ok"));
         },
         accepted()},
        {"reason with U+001F", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::string(u"Delivered \u001f ok"));
         },
         refused(Reason::DecisionReason)},
        {"reason with DEL", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::string(u"Delivered \u007f ok"));
         },
         refused(Reason::DecisionReason)},
        {"reason of 10 code units", RELEASE,
         [](R& r) {
             // Nine letters and the full stop make exactly 10 units; the next row drops the full
             // stop to reach 9.
             r.set({"decision", "reason"}, Json::string(u"Delivered."));
         },
         accepted()},
        {"reason of 9 code units", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::string(u"Delivered"));
         },
         refused(Reason::DecisionReason)},
        {"reason of 1000 code units", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::string(std::u16string(1'000, u'x')));
         },
         accepted()},
        {"reason of 1001 code units", RELEASE,
         [](R& r) {
             r.set({"decision", "reason"}, Json::string(std::u16string(1'001, u'x')));
         },
         refused(Reason::DecisionReason)},
        {"reason with a NUL", RELEASE,
         [](R& r) {
             // The length is given because a string built from the literal alone would end at the
             // NUL and hold the 12 acceptable units before it. 13 keeps the NUL as the last unit.
             r.set({"decision", "reason"}, Json::string(std::u16string(u"Delivered ok\0", 13)));
         },
         refused(Reason::DecisionReason)},
        // The amounts.
        // The release pays the buyer the reserve less the fee (20000 - fee).
        {"network fee at the minimum of 1000", RELEASE,
         [](R& r) {
             // Fee and payout move together: 1000 + 19000 is the reserve of 20000. Changing the
             // fee alone would leave the PSBT implying a different one.
             r.set({"decision", "networkFeeSats"}, Json::string("1000"));
             r.setBuyerPayout(19'000);
         },
         accepted()},
        {"network fee of 999", RELEASE,
         [](R& r) {
             // 999 + 19001 is again 20000, so the amounts balance and only the minimum can refuse
             // the row.
             r.set({"decision", "networkFeeSats"}, Json::string("999"));
             r.setBuyerPayout(19'001);
         },
         refused(Reason::FeeBelowMinimum)},
        {"network fee as a JSON number", RELEASE,
         [](R& r) {
             r.set({"decision", "networkFeeSats"}, Json::integer(2000));
         },
         refused(Reason::FeeSats)},
        {"refund with a seller award of 0", REFUND,
         [](R& r) {
             // Zero is not the same as no award: a plain refund must carry null here, while the
             // split refund below must carry an amount.
             r.set({"decision", "sellerAwardSats"}, Json::string("0"));
         },
         refused(Reason::AwardNotNull)},
        {"split-refund award above the price", SPLIT,
         [](R& r) {
             r.set({"decision", "sellerAwardSats"}, Json::string("50000001"));
         },
         refused(Reason::AwardAbovePrice)},
        {"split-refund award as a JSON number", SPLIT,
         [](R& r) {
             r.set({"decision", "sellerAwardSats"}, Json::integer(1000));
         },
         refused(Reason::AwardSats)},
        {"split-refund award null", SPLIT,
         [](R& r) {
             r.set({"decision", "sellerAwardSats"}, Json::null());
         },
         refused(Reason::AwardSats)},
        // The summary and the PSBT.
        {"transaction without its psbt", RELEASE,
         [](R& r) {
             Json& transaction = r.at({"transaction"});
             transaction = transaction.without("psbt");
         },
         refused(Reason::TransactionMembers)},
        {"psbt not text", RELEASE,
         [](R& r) {
             r.set({"transaction", "psbt"}, Json::array());
         },
         refused(Reason::PsbtNotText)},
        {"sighash entry missing", RELEASE,
         [](R& r) {
             r.editPsbt([](Bytes& psbt) {
                 const Bytes entry = {0x01, 0x03, 0x04, 0x21, 0x00, 0x00, 0x00};
                 const auto at = std::search(psbt.begin(), psbt.end(), entry.begin(), entry.end());
                 ASSERT_NE(at, psbt.end());
                 // Removes the whole entry, its length bytes included, so the PSBT still reads as
                 // a valid sequence of entries and the refusal is about the missing one.
                 psbt.erase(at, at + static_cast<std::ptrdiff_t>(entry.size()));
             });
         },
         refused(Reason::InputMapEntries)},
        {"sighash ALL without the unified flag", RELEASE,
         [](R& r) {
             r.editPsbt([](Bytes& psbt) {
                 const Bytes entry = {0x01, 0x03, 0x04, 0x21, 0x00, 0x00, 0x00};
                 const auto at = std::search(psbt.begin(), psbt.end(), entry.begin(), entry.end());
                 ASSERT_NE(at, psbt.end());
                 // Index 3 is the first byte of the entry's value, after the key and the length
                 // byte. Changing 0x21 to 0x01 keeps the entry's size, so only its meaning is
                 // refused.
                 at[3] = 0x01;
             });
         },
         refused(Reason::SighashEntry)},
        {"transaction version 1", RELEASE, [](R& r) { r.editTransaction([](Bytes& b, std::size_t o) { b[o] = 1; }); },
         refused(Reason::TransactionVersion)},
        {"transaction lock time 1", RELEASE,
         [](R& r) {
             // Two hex digits make one byte. The lock time is the last four bytes, lowest first,
             // so setting the byte at size - 4 to 1 makes it 1.
             const std::size_t size = r.at({"transaction", "unsignedHex"}).asString().size() / 2;
             r.editTransaction([size](Bytes& b, std::size_t o) { b[o + size - 4] = 1; });
         },
         refused(Reason::TransactionLockTime)},
        {"input sequence final", RELEASE,
         [](R& r) {
             // version 4, input count 1, outpoint 36, empty scriptSig 1
             r.editTransaction([](Bytes& b, std::size_t o) { b[o + 4 + 1 + 36 + 1] = 0xff; });
         },
         refused(Reason::InputSequence)},
        {"transaction paying one sat more to the buyer", RELEASE,
         [](R& r) {
             // version 4, one input of 41, output count 1: the buyer's amount
             r.editTransaction([](Bytes& b, std::size_t o) { b[o + 4 + 1 + 41 + 1] += 1; });
         },
         refused(Reason::ReviewFee)},
        {"transactionHash of another transaction", RELEASE,
         [](R& r) {
             r.set({"transaction", "transactionHash"}, Json::string(std::string(64, '0')));
         },
         refused(Reason::TransactionHash)},
        {"unsignedHex in capitals", RELEASE,
         [](R& r) {
             std::string hex = r.at({"transaction", "unsignedHex"}).asUtf8();
             for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r.set({"transaction", "unsignedHex"}, Json::string(hex));
         },
         refused(Reason::UnsignedHex)},
        {"txid written as the transactionHash", RELEASE,
         [](R& r) {
             r.set({"transaction", "txid"}, r.at({"transaction", "transactionHash"}));
         },
         refused(Reason::Txid)},
        {"buyer paid to another script of the same length", RELEASE,
         [](R& r) {
             // the last byte of the buyer's 22-byte script
             r.editTransaction([](Bytes& b, std::size_t o) { b[o + 4 + 1 + 41 + 1 + 8 + 1 + 21] ^= 1; });
         },
         refused(Reason::ReviewOutputs)},
    };
}

}  // namespace

TEST(SpendParse, EachFaultIsRefusedByItsOwnCheck) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.fault);
        SpendRequest r = vectorRequest(row.base);
        row.change(r);
        // A padded row has sealed itself already, and parse reads its rawText, so sealing again
        // would not reach the text.
        if (!r.rawText) r.reseal();
        EXPECT_EQ(outcomeOf(r), row.outcome);
    }
}

TEST(SpendParse, MemberSetAndAmountFailuresKeepTheSharedMessage) {
    for (const auto& change : std::vector<std::function<void(SpendRequest&)>>{
             [](SpendRequest& r) {
                 r.set({"decision", "extra"}, Json::null());
             },
             [](SpendRequest& r) {
                 // The leading zero is the fault: the same fee written "2000" would be a proper
                 // amount.
                 r.set({"decision", "networkFeeSats"}, Json::string("02000"));
             },
         }) {
        SpendRequest r = vectorRequest(RELEASE);
        change(r);
        r.reseal();
        try {
            (void)r.parse();
            ADD_FAILURE() << "accepted";
        } catch (const SpendReviewFailure& failure) {
            // Here the message is tested, not the reason: both faults must show the shared
            // contract mismatch text. An exception of another type is not caught and fails the
            // test.
            EXPECT_STREQ(failure.what(), vok::core::CONTRACT_MISMATCH);
        }
    }
}

TEST(SpendSign, SignsOnlyConfirmedAndVerifiedWithTheSignersIdentity) {
    const SpendRequest r = vectorRequest(RELEASE);
    const ProductionSpendReview review = r.parse();
    const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(r.signerKey);
    // Reports a refused signature by its bare reason name, without the prefix outcomeOf adds, so
    // the expectations compare with reasonName directly.
    const auto outcome = [&](const vok::core::PrivateKey& k, bool confirmed, bool verified) {
        try {
            (void)review.sign(k, confirmed, verified);
            return std::string("signed");
        } catch (const SpendReviewFailure& failure) {
            return std::string(vok::review::reasonName(failure.reason()));
        }
    };
    EXPECT_EQ(outcome(key, false, true), vok::review::reasonName(Reason::NotConfirmed));
    EXPECT_EQ(outcome(key, true, false), vok::review::reasonName(Reason::NotConfirmed));
    // A real key from the same order, with both flags true, so the only thing wrong is that it
    // does not belong to the signer the review was parsed for.
    const vok::core::PrivateKey seller = vok::core::PrivateKey::fromHex(vok::test::identityKeyHex("seller"));
    EXPECT_EQ(outcome(seller, true, true), vok::review::reasonName(Reason::SigningKeyMismatch));
    // Comes after three refusals on the same review, which shows that a refused attempt does not
    // use the review up.
    EXPECT_EQ(outcome(key, true, true), "signed");
}
