// The escrow PSBT beyond the vectors: every committed field of the payout
// either refuses the review or changes the unified digest (so an existing
// signature no longer verifies); the unsigned transaction must be the legacy
// form; signing writes only its two entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/escrow_scripts.h"
#include "review/escrow_signer.h"
#include "review/transaction.h"
#include "review/unified_digest.h"

using namespace vok;
using review::EscrowPsbt;
using review::PsbtReason;

namespace {

// The key is the SHA-256 of the seed text, so a seed gives the same key in each run and signatures
// made from it can be compared between payouts built separately.
core::PrivateKey keyFrom(std::string_view seed) {
    const core::Digest32 bytes = core::sha256(seed);
    return core::PrivateKey(bytes);
}

// A payout of one escrow input of 1,250,000 sats to two outputs, fee 1,500,
// written as its parts so a test can change any one of them.
struct Payout {
    std::vector<core::PrivateKey> keys;
    std::string witnessScriptHex;
    review::Transaction tx;
    std::uint64_t amount = 1'250'000;
    core::Bytes utxoScript;
    core::Bytes witnessScript;
    std::vector<review::PsbtEntry> extraInputEntries;  // appended after 01, 03, 05
    std::string maxFee = "1500";
    review::FundingSet funding;  // what the user verified: the unchanged outpoint and amount

    // The steps build on each other: the keys give the witness script, its P2WSH form gives the
    // UTXO script, and the input's txid gives the funding entry. The funding is fixed here, so a
    // test that later changes the outpoint or the amount is measured against the original. The fee
    // is 1,250,000 - (48,500 + 1,200,000) = 1,500, exactly the default maxFee.
    Payout() {
        // The order fixes the indexes the tests use: keys[0] is the buyer, keys[1] the seller,
        // keys[2] the market.
        for (const char* seed : {"buyer order key", "seller order key", "market order key"})
            keys.push_back(keyFrom(seed));
        witnessScriptHex =
            review::escrowWitnessScript(core::Json::object({{"buyer", core::Json::string(keys[0].publicKeyHex())},
                                                            {"seller", core::Json::string(keys[1].publicKeyHex())},
                                                            {"market", core::Json::string(keys[2].publicKeyHex())}}));
        witnessScript = *core::unhex(witnessScriptHex);
        utxoScript = review::p2wshScript(witnessScript);
        tx.version = 2;
        tx.lockTime = 0;
        review::TxInput in;
        std::fill(in.previousTxid.begin(), in.previousTxid.end(), 0x11);
        // One differing byte makes the txid unlike its own reversal, so mixing up the stored and
        // the displayed byte order shows as a mismatch.
        in.previousTxid[0] = 0x42;
        in.previousIndex = 1;
        in.sequence = 0xFFFFFFFD;
        tx.inputs.push_back(in);
        tx.outputs.push_back({48'500, *core::unhex("0014a89cea63e970458025f8909ec778b46383b2538e")});
        tx.outputs.push_back({1'200'000, *core::unhex("00148d1cb9fad4d6ba14d1a20c84f79383a005a46191")});
        funding = {{review::displayTxid(tx.inputs[0].previousTxid) + ":1", "1250000"}};
    }

    [[nodiscard]] const review::FundingSet& fundingSet() const { return funding; }

    // Writes the PSBT by hand instead of through EscrowPsbt, so a test can also encode contents
    // that the parser or the review must refuse. The layout is the magic, the global map with the
    // unsigned transaction, one input map and one map per output, all in base64.
    [[nodiscard]] std::string text() const {
        core::Bytes out = {0x70, 0x73, 0x62, 0x74, 0xFF};
        auto entry = [&](const core::Bytes& key, const core::Bytes& value) {
            review::appendCompactSize(out, key.size());
            out.insert(out.end(), key.begin(), key.end());
            review::appendCompactSize(out, value.size());
            out.insert(out.end(), value.begin(), value.end());
        };
        entry({0x00}, review::encodeTransaction(tx));
        // A zero where the next key length would stand ends a map. Without it the input's entries
        // would be read as further global entries.
        out.push_back(0x00);
        core::Bytes utxo;
        // The witness UTXO value is a serialised output: the amount as eight little-endian bytes,
        // then the script with its length in front.
        review::appendLe64(utxo, amount);
        review::appendCompactSize(utxo, utxoScript.size());
        utxo.insert(utxo.end(), utxoScript.begin(), utxoScript.end());
        entry({0x01}, utxo);
        // The sighash type is a 32-bit little-endian number. Its low byte, 0x21, is also the byte
        // that buyerSignature puts after the DER signature.
        entry({0x03}, {0x21, 0x00, 0x00, 0x00});
        entry({0x05}, witnessScript);
        for (const review::PsbtEntry& e : extraInputEntries) entry(e.key, e.value);
        out.push_back(0x00);
        // The PSBT needs one map per output, even an empty one. Counting tx.outputs keeps the text
        // well formed when a row removes an output.
        for (std::size_t i = 0; i < tx.outputs.size(); ++i) out.push_back(0x00);
        return core::base64Encode(out);
    }

    // Reviews the encoded text, not the fields, so each call covers parsing too. witnessScriptHex
    // still holds the script from the constructor; a row that edits witnessScript therefore makes
    // the PSBT differ from the script expected.
    [[nodiscard]] review::PsbtReview review() const {
        return EscrowPsbt::parse(text()).review(fundingSet(), maxFee, witnessScriptHex);
    }
};

// The refusal reason of a review, or nullopt when it passes.
std::optional<PsbtReason> refusal(const Payout& payout) {
    // Only PsbtFailure becomes a reason. Another exception passes through and fails the calling
    // test, so a failure of the wrong type cannot count as a refusal.
    try {
        (void)payout.review();
        return std::nullopt;
    } catch (const review::PsbtFailure& f) {
        return f.reason();
    }
}

// Comparing names rather than enum values makes a failed expectation print the reason, with
// "accepted" for no refusal.
std::string name(std::optional<PsbtReason> reason) {
    return reason ? std::string(review::reasonName(*reason)) : "accepted";
}

// The transaction comes from the parsed text, while the witness script, amount and UTXO script
// come from the fields. The amounts and scripts have one element each because the payout has one
// input, index 0.
core::Digest32 digestOf(const Payout& payout) {
    const std::vector<std::uint64_t> amounts = {payout.amount};
    const std::vector<core::Bytes> scripts = {payout.utxoScript};
    return review::escrowDigest(EscrowPsbt::parse(payout.text()).transaction(), 0, payout.witnessScript, amounts,
                                scripts);
}

// The buyer's existing partial signature over the unchanged payout.
review::PsbtEntry buyerSignature(const Payout& base) {
    // A partial signature entry has the type byte 0x02 and the 33-byte compressed public key as
    // its key, and the DER signature followed by the sighash byte as its value.
    core::Bytes signature = base.keys[0].sign(digestOf(base));
    signature.push_back(0x21);
    core::Bytes key = {0x02};
    const auto pub = base.keys[0].publicKey().compressed();
    key.insert(key.end(), pub.begin(), pub.end());
    return {key, signature};
}

}  // namespace

// The signature is made before its entry is added. It still verifies afterwards because the digest
// covers the transaction, amount and scripts, not the other entries of the input map.
TEST(EscrowPsbt, TheUnchangedPayoutPassesWithAndWithoutAnExistingSignature) {
    Payout payout;
    const review::PsbtReview review = payout.review();
    EXPECT_EQ(review.inputSats, 1'250'000u);
    EXPECT_EQ(review.feeSats, 1'500u);
    payout.extraInputEntries.push_back(buyerSignature(payout));
    EXPECT_EQ(name(refusal(payout)), "accepted");
}

// Every field the payout commits to: a change is refused by review, or it
// passes with another unified digest and transaction hash, and then the
// signature made over the unchanged payout no longer verifies.
TEST(EscrowPsbt, EveryChangedFieldIsRefusedOrChangesTheDigest) {
    using R = PsbtReason;
    struct Row {
        const char* name;
        std::function<void(Payout&)> change;
        std::optional<R> refusedWith;  // nullopt: the digest must change
    };
    // A row that expects acceptance must keep the fee within maxFee, or the fee check would refuse
    // it before the digest is compared. One satoshi more in an output lowers the fee to 1,499 and
    // needs no new limit.
    const std::vector<Row> rows = {
        {"output amount one sat less",
         [](Payout& p) {
             p.tx.outputs[0].amount -= 1;
             // The fee is now 1,501, one above the default limit.
             p.maxFee = "1501";
         },
         {}},
        {"output amount one sat more", [](Payout& p) { p.tx.outputs[1].amount += 1; }, {}},
        {"output amount beyond the fee limit", [](Payout& p) { p.tx.outputs[1].amount -= 1; }, R::FeeAboveLimit},
        {"output amount zero",
         [](Payout& p) {
             p.tx.outputs[0].amount = 0;
             // The fee becomes 1,250,000 - 1,200,000 = 50,000. The wider limit leaves the zero
             // output as the only fault.
             p.maxFee = "100000";
         },
         R::OutputNotPositive},
        {"output script", [](Payout& p) { p.tx.outputs[0].script.back() ^= 0x01; }, {}},
        {"output order", [](Payout& p) { std::swap(p.tx.outputs[0], p.tx.outputs[1]); }, {}},
        {"one output",
         [](Payout& p) {
             p.tx.outputs.pop_back();
             // Without the second output the fee is 1,250,000 - 48,500 = 1,201,500, so the limit
             // has to exceed that.
             p.maxFee = "2000000";
         },
         {}},
        {"sequence", [](Payout& p) { p.tx.inputs[0].sequence = 0xFFFFFFFE; }, {}},
        {"version", [](Payout& p) { p.tx.version = 1; }, {}},
        {"lock time", [](Payout& p) { p.tx.lockTime = 850'000; }, {}},
        {"previous txid", [](Payout& p) { p.tx.inputs[0].previousTxid[5] ^= 0x01; }, R::FundingNotVerified},
        {"previous index", [](Payout& p) { p.tx.inputs[0].previousIndex = 0; }, R::FundingNotVerified},
        {"witness UTXO amount", [](Payout& p) { p.amount += 1; }, R::FundingNotVerified},
        {"witness UTXO script", [](Payout& p) { p.utxoScript.back() ^= 0x01; }, R::WitnessUtxoNotEscrow},
        {"witness script entry", [](Payout& p) { p.witnessScript[3] ^= 0x01; }, R::WitnessScriptDiffers},
    };
    const Payout base;
    const core::Digest32 baseDigest = digestOf(base);
    const review::PsbtReview baseReview = base.review();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh payout for each row keeps one row's change out of the next.
        Payout changed;
        row.change(changed);
        if (row.refusedWith) {
            EXPECT_EQ(name(refusal(changed)), name(row.refusedWith));
            continue;
        }
        ASSERT_EQ(name(refusal(changed)), "accepted");
        EXPECT_NE(digestOf(changed), baseDigest);
        EXPECT_NE(changed.review().transactionHash, baseReview.transactionHash);
        // The buyer signed the base payout, so this entry is well formed and carries the right
        // key. It can fail only because the review computes the digest from the changed PSBT.
        changed.extraInputEntries.push_back(buyerSignature(base));
        EXPECT_EQ(name(refusal(changed)), name(R::SignatureDoesNotVerify));
    }
}

TEST(EscrowPsbt, TheUnsignedTransactionMustNotBeInTheSegwitForm) {
    Payout payout;
    // A witness on the unsigned transaction: the segwit form decodes and
    // re-encodes to the same bytes, but its hash would cover the witness.
    payout.tx.inputs[0].witness = {core::Bytes{0x51}};
    // The refusal comes from parse, before any review, so a PSBT in this form never yields an
    // object that could be signed.
    try {
        (void)EscrowPsbt::parse(payout.text());
        ADD_FAILURE() << "parsed";
    } catch (const review::PsbtFailure& f) {
        EXPECT_EQ(review::reasonName(f.reason()), review::reasonName(PsbtReason::WitnessForm));
        EXPECT_STREQ(f.what(), "Transaction must be unsigned");
    }
}

// The extra entry of type 06 stands for data that signing must carry over unread. The test then
// checks the position of each entry, the unchanged transaction, a second signing and a refused
// one.
TEST(EscrowPsbt, SigningWritesTheSighashEntryAndThePartialSignatureOnly) {
    Payout payout;
    review::PsbtEntry derivation{{0x06, 0x02, 0x33}, {0x01, 0x02, 0x03, 0x04}};
    payout.extraInputEntries.push_back(derivation);
    EscrowPsbt psbt = EscrowPsbt::parse(payout.text());
    // sign takes the transaction hash that a review reported, which ties the signature to the
    // transaction reviewed.
    const std::string hash = core::hex(payout.review().transactionHash);
    const std::string signedText =
        psbt.sign(hash, payout.fundingSet(), payout.maxFee, payout.keys[1], payout.witnessScriptHex);
    const EscrowPsbt again = EscrowPsbt::parse(signedText);
    const std::vector<review::PsbtEntry>& entries = again.inputMaps()[0].entries();
    ASSERT_EQ(entries.size(), 5u);  // 01, 03 (in place), 05, 06, then 02 + P at the end
    EXPECT_EQ(entries[1].key, core::Bytes{0x03});
    EXPECT_EQ(entries[3].key, derivation.key);
    EXPECT_EQ(entries[3].value, derivation.value);
    EXPECT_EQ(entries[4].key[0], 0x02);
    // The first key byte is the entry type; the remaining 33 bytes are the signer's compressed
    // public key.
    EXPECT_EQ(core::hex(std::span(entries[4].key).subspan(1)), payout.keys[1].publicKeyHex());
    EXPECT_EQ(entries[4].value.back(), 0x21);
    EXPECT_EQ(again.unsignedTx(), psbt.unsignedTx());
    (void)again.review(payout.fundingSet(), payout.maxFee, payout.witnessScriptHex);

    // Signing again replaces the entry where it stands.
    EscrowPsbt twice = EscrowPsbt::parse(signedText);
    // Equal text needs two things: the same key and digest must give the same signature, and the
    // new entry must take the old one's place instead of being appended.
    EXPECT_EQ(twice.sign(hash, payout.fundingSet(), payout.maxFee, payout.keys[1], payout.witnessScriptHex),
              signedText);

    // A refused signing leaves the PSBT as it was.
    EscrowPsbt refused = EscrowPsbt::parse(payout.text());
    const core::PrivateKey stranger = keyFrom("not a participant");
    EXPECT_THROW((void)refused.sign(hash, payout.fundingSet(), payout.maxFee, stranger, payout.witnessScriptHex),
                 review::PsbtFailure);
    // Equality with the original text also shows that parsing and serialising reproduce the PSBT
    // byte for byte.
    EXPECT_EQ(refused.serialize(), payout.text());
}

TEST(EscrowPsbt, FeeLimitsOfAnySizeAndSign) {
    Payout payout;
    struct Row {
        const char* maxFee;
        std::optional<PsbtReason> reason;
    };
    // The fee is 1,500, and a limit equal to it passes. The two large limits are 2^128 times 1,000
    // and 2^64: a parser that wrapped at 64 bits would read both as 0 and refuse them.
    const Row rows[] = {
        {"1500", std::nullopt},
        {"1499", PsbtReason::FeeAboveLimit},
        {"-1", PsbtReason::NegativeFeeLimit},
        {"-0", PsbtReason::FeeAboveLimit},  // zero, not a negative limit
        {"340282366920938463463374607431768211456000", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxFee);
        payout.maxFee = row.maxFee;
        EXPECT_EQ(name(refusal(payout)), name(row.reason));
    }
    // The last two characters are letters. Text that is no number gives an ArgumentFailure, which
    // refusal() does not catch, so review is called directly.
    payout.maxFee = "15OO";
    EXPECT_THROW((void)payout.review(), core::ArgumentFailure);
}

namespace {

// A DER integer's bytes as 32 big-endian bytes.
std::array<std::uint8_t, 32> scalar(std::span<const std::uint8_t> integer) {
    // Leading zeros are dropped and the rest is right-aligned, so a 33-byte integer with a sign
    // byte fits. The caller must pass at most 32 significant bytes; an empty integer gives zero.
    std::array<std::uint8_t, 32> out{};
    while (!integer.empty() && integer[0] == 0x00) integer = integer.subspan(1);
    std::copy(integer.begin(), integer.end(), out.end() - static_cast<std::ptrdiff_t>(integer.size()));
    return out;
}

core::Bytes derInteger(const std::array<std::uint8_t, 32>& value) {
    // Stopping at index 31 keeps one byte for the value zero, which is written as 00.
    std::size_t start = 0;
    while (start < 31 && value[start] == 0) ++start;
    core::Bytes out;
    // DER integers are signed, so a first byte of 0x80 or more needs a zero in front to stay
    // positive.
    if (value[start] >= 0x80) out.push_back(0x00);
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(start), value.end());
    return out;
}

// The same signature with s replaced by n - s (the high-S twin).
core::Bytes highS(const core::Bytes& der) {
    static constexpr std::array<std::uint8_t, 32> N = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                                       0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    // The frame is 30, length, 02, r length, r, 02, s length, s. With a 32-byte r, the length of s
    // is at index 37 and s begins at 38.
    const std::size_t rLength = der[3];
    const std::span<const std::uint8_t> r(der.data() + 4, rLength);
    const std::span<const std::uint8_t> s(der.data() + 6 + rLength, der[5 + rLength]);
    const std::array<std::uint8_t, 32> low = scalar(s);
    std::array<std::uint8_t, 32> high{};
    int borrow = 0;
    // Subtracts from the last byte upwards with a borrow. For example 0x41 - 0x50 is -15, which is
    // stored as 241 with a borrow of 1 taken from the next byte.
    for (std::size_t i = 32; i > 0; --i) {
        const int d = N[i - 1] - low[i - 1] - borrow;
        borrow = d < 0 ? 1 : 0;
        high[i - 1] = static_cast<std::uint8_t>(d + 256 * borrow);
    }
    const core::Bytes rBytes = derInteger(scalar(r));
    const core::Bytes sBytes = derInteger(high);
    // The 4 counts the tag and length bytes of both integers. The total is at most 4 + 33 + 33 =
    // 70, so one length byte is enough.
    core::Bytes out = {0x30, static_cast<std::uint8_t>(4 + rBytes.size() + sBytes.size()), 0x02,
                       static_cast<std::uint8_t>(rBytes.size())};
    out.insert(out.end(), rBytes.begin(), rBytes.end());
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(sBytes.size()));
    out.insert(out.end(), sBytes.begin(), sBytes.end());
    return out;
}

}  // namespace

TEST(EscrowPsbt, ExistingSignaturesNeedTheUnifiedByteStrictDerAndTheDigest) {
    const Payout base;
    const review::PsbtEntry valid = buyerSignature(base);
    // Drops the sighash byte, so that each row can put its own tail after the DER bytes.
    const core::Bytes der(valid.value.begin(), valid.value.end() - 1);
    auto with = [](core::Bytes bytes, std::initializer_list<std::uint8_t> tail) {
        bytes.insert(bytes.end(), tail);
        return bytes;
    };
    core::Bytes padded = der;  // r written with a superfluous leading zero: not strict DER
    // Index 4 is the first byte of r. The outer length and the length of r grow with it, so the
    // frame stays consistent and the needless zero is the only fault.
    padded.insert(padded.begin() + 4, 0x00);
    padded[1] += 1;
    padded[3] += 1;
    struct Row {
        const char* name;
        core::Bytes value;
        std::optional<PsbtReason> reason;
    };
    const std::vector<Row> rows = {
        {"valid", valid.value, std::nullopt},
        {"high S is normalised and accepted", with(highS(der), {0x21}), std::nullopt},
        {"sighash byte 01", with(der, {0x01}), PsbtReason::SignatureUnprotected},
        {"empty", {}, PsbtReason::SignatureUnprotected},
        {"not strict DER", with(padded, {0x21}), PsbtReason::SignatureNotDer},
        {"DER cut short", with(core::Bytes(der.begin(), der.end() - 1), {0x21}), PsbtReason::SignatureNotDer},
        {"another digest", with(base.keys[0].sign(core::sha256(std::string_view("other"))), {0x21}),
         PsbtReason::SignatureDoesNotVerify},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Payout payout;
        // The key is the buyer's in each row and the payout equals the base, so the outcome
        // depends on the value bytes alone.
        payout.extraInputEntries.push_back({valid.key, row.value});
        EXPECT_EQ(name(refusal(payout)), name(row.reason));
    }
}
