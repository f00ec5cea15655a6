// The escrow PSBT, the unified digest and address decoding against the
// independent vectors (psbt.json, unified_digest.json, bech32.json): every
// PSBT parses, round-trips, reviews and signs to the exact expected text or
// fails with its exact message; every digest and preimage matches byte for
// byte; every address gives its script or is refused.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "core/utf.h"
#include "review/bech32.h"
#include "review/escrow_signer.h"
#include "review/transaction.h"
#include "review/unified_digest.h"
#include "support/vectors.h"

using namespace vok;
using review::EscrowPsbt;

namespace {

// Throws on undecodable hex, so a damaged vector fails its test instead of feeding empty bytes
// into the code being checked.
core::Bytes bytesOf(const core::Json& c, std::string_view member) {
    std::optional<core::Bytes> bytes = core::unhex(test::text(c, member));
    if (!bytes) throw std::runtime_error("vector hex does not decode");
    return *bytes;
}

// Keeps the entries in the order of the JSON object, converting each name from UTF-16 to UTF-8.
review::FundingSet fundingSetOf(const core::Json& c) {
    review::FundingSet set;
    for (const core::JsonMember& m : c.at("fundingSet").asObject())
        set.emplace_back(*core::utf16ToUtf8(m.name), m.value.asUtf8());
    return set;
}

// Amounts are decimal text in the vectors and are parsed over the full unsigned 64-bit range.
std::vector<std::uint64_t> amountsOf(const core::Json& c) {
    std::vector<std::uint64_t> amounts;
    for (const core::Json& a : c.at("amounts").asArray()) {
        const std::string t = a.asUtf8();
        std::uint64_t v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // Both tests are needed. For "12x" from_chars succeeds with 12 but stops at the x, which
        // the pointer comparison catches; an empty text, a minus sign or a value above
        // 18446744073709551615 sets ec.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw std::runtime_error("vector amount");
        amounts.push_back(v);
    }
    return amounts;
}

std::vector<core::Bytes> scriptsOf(const core::Json& c) {
    std::vector<core::Bytes> scripts;
    for (const core::Json& s : c.at("scriptPubKeys").asArray()) scripts.push_back(*core::unhex(s.asUtf8()));
    return scripts;
}

// Shared by two vector files that name the transaction member differently: "transaction" in
// psbt.json and "tx" in unified_digest.json.
void checkDigest(const core::Json& c, std::string_view txMember) {
    const review::Transaction tx = review::decodeTransaction(bytesOf(c, txMember));
    const auto index = static_cast<std::size_t>(c.at("inputIndex").asInteger());
    const core::Bytes scriptCode = bytesOf(c, "scriptCode");
    const std::vector<std::uint64_t> amounts = amountsOf(c);
    const std::vector<core::Bytes> scripts = scriptsOf(c);
    const core::Bytes preimage = review::escrowDigestPreimage(tx, index, scriptCode, amounts, scripts);
    // Compared before the digest: if the preimage matches and the digest doesn't, the fault lies
    // in the hashing and not in the serialized fields.
    EXPECT_EQ(core::hex(preimage), test::text(c, "preimage"));
    // The length is optional in the vectors and is checked only where it is given.
    if (const core::Json* length = c.find("preimageLength")) {
        EXPECT_EQ(preimage.size(), static_cast<std::size_t>(length->asInteger()));
    }
    EXPECT_EQ(core::hex(review::escrowDigest(tx, index, scriptCode, amounts, scripts)), test::text(c, "digest"));
}

// Writes both reviews in compact form before comparing, so the layout of the vector file plays no
// part.
void checkReview(const EscrowPsbt& psbt, const core::Json& c) {
    const review::PsbtReview review =
        psbt.review(fundingSetOf(c), test::text(c, "maxFee"), test::text(c, "witnessScript"));
    EXPECT_EQ(core::writeCompact(review.toJson()), core::writeCompact(c.at("review")));
}

// Returns whether the case was of a known shape.
bool checkPsbtCase(const core::Json& c) {
    const std::string kind = test::text(c, "kind");
    // Handled before the psbt member is read, so a digest case needs none.
    if (kind == "digest") {
        checkDigest(c, "transaction");
        return true;
    }
    const std::u16string text = test::text16(c, "psbt");
    // Must come before the plain parse branch, which would let the expected exception escape and
    // fail the test.
    if (kind == "parse" && c.find("error") != nullptr) {
        test::expectRefusedParse(c, [&] { return EscrowPsbt::parse(text); });
        return true;
    }
    if (kind == "parse") {
        const EscrowPsbt psbt = EscrowPsbt::parse(text);
        // The text must survive parse and serialize unchanged, not merely decode to an equivalent
        // PSBT.
        EXPECT_EQ(psbt.serialize(), test::text(c, "psbt"));
        if (const core::Json* serialized = c.find("serialized")) {
            EXPECT_EQ(psbt.serialize(), serialized->asUtf8());
        }
        if (c.find("review") != nullptr) checkReview(psbt, c);
        return true;
    }
    if (kind == "review" && c.find("error") != nullptr) {
        // Parse runs inside the lambda together with review, so the expected message may come from
        // either of them.
        test::expectRefusedParse(c, [&] {
            return EscrowPsbt::parse(text).review(fundingSetOf(c), test::text(c, "maxFee"),
                                                  test::text(c, "witnessScript"));
        });
        return true;
    }
    if (kind == "review") {
        checkReview(EscrowPsbt::parse(text), c);
        return true;
    }
    if (kind == "sign") {
        const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "key"));
        // Takes the PSBT by reference so that the refused path can inspect the same object after
        // the attempt. The accepted path uses the same arguments.
        auto sign = [&](EscrowPsbt& psbt) {
            return psbt.sign(test::text(c, "expectedHash"), fundingSetOf(c), test::text(c, "maxFee"), key,
                             test::text(c, "witnessScript"));
        };
        EscrowPsbt psbt = EscrowPsbt::parse(text);
        if (c.find("error") != nullptr) {
            // Snapshot taken before the attempt: a refusal must leave no partial signature or
            // other change behind in the object.
            const std::string before = psbt.serialize();
            test::expectRefusedParse(c, [&] { return sign(psbt); });
            EXPECT_EQ(psbt.serialize(), before) << "a refused signing changed the PSBT";
            return true;
        }
        const std::string signedText = sign(psbt);
        EXPECT_EQ(signedText, test::text(c, "signed"));
        // The new signature verifies against the unified digest in review.
        const review::PsbtReview again =
            EscrowPsbt::parse(signedText)
                .review(fundingSetOf(c), test::text(c, "maxFee"), test::text(c, "witnessScript"));
        // The expected hash was given to sign before the signature existed. Finding it again in
        // the signed PSBT's review shows that adding the signature didn't change the transaction
        // hash.
        EXPECT_EQ(core::hex(again.transactionHash), test::text(c, "expectedHash"));
        return true;
    }
    // An unrecognised kind is reported to the caller, which records a failure and leaves the case
    // out of the count.
    return false;
}

}  // namespace

TEST(PsbtVectors, EveryCaseParsesReviewsAndSignsOrFailsWithItsMessage) {
    const test::VectorFile file = test::loadVectorFile("psbt.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        if (!checkPsbtCase(c)) {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}

TEST(UnifiedDigestVectors, EveryCaseGivesItsPreimageAndDigest) {
    const test::VectorFile file = test::loadVectorFile("unified_digest.json");
    // The file is loaded a second time as plain JSON because tagHash stands at the top level,
    // beside the cases.
    const core::Json whole = test::loadJsonFile(test::vectorsDir() / "unified_digest.json");
    // Checks the tag constant on its own, so a wrong tag shows up here and not just as a mismatch
    // in the digests below.
    EXPECT_EQ(core::sha(review::UNIFIED_SIGHASH_TAG), whole.at("tagHash").asUtf8());
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        // There is no shape test here: each case is taken to be a digest case, and a mismatch
        // inside is recorded without stopping the loop.
        checkDigest(c, "tx");
        ++checked;
    }
    test::reportChecked(file.name, checked);
}

TEST(Bech32Vectors, EveryAddressGivesItsScriptOrIsRefused) {
    const test::VectorFile file = test::loadVectorFile("bech32.json");
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        const std::u16string address = test::text16(c, "address");
        // The presence of script or error decides whether the address must decode or be refused;
        // script is looked for first.
        if (c.find("script") != nullptr) {
            EXPECT_EQ(review::destinationScript(address), test::text(c, "script"));
        } else if (c.find("error") != nullptr) {
            // The address is passed on as UTF-16 text just as the vector gives it, so the refusal
            // comes from destinationScript itself and not from an earlier conversion in the test.
            test::expectRefusedParse(c, [&] { return review::destinationScript(address); });
        } else {
            ADD_FAILURE() << "case of unknown shape";
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
