// The strict transaction codec: canonical compact sizes, counts bounded by
// the bytes left, the segwit form only with witness data, the txid over the
// serialization without witnesses.
#include "review/transaction.h"

#include <gtest/gtest.h>

#include <string>

#include "core/byte_cursor.h"
#include "core/sha.h"

using namespace vok;
using review::TransactionReason;

namespace {

// Core's first multisig transaction in standard form (tx_valid.json), txid
// 23b397ed...dd63.
constexpr const char* LEGACY_TX =
    "0100000001b14bdcbc3e01bdaad36cc08e81e69c82e1060bc14e518db2b49aa43ad90ba26000000000490047304402203f16c6f4016"
    "2ab686621ef3000b04e75418a0c0cb2d8aebeac894ae360ac1e780220ddc15ecdfc3507ac48e1681a33eb60996631bf6bf5bc0a0682"
    "c4db743ce7ca2b01ffffffff0140420f00000000001976a914660d4ef3a743e3e696ad990364e555c271ad504b88ac00000000";
// A segwit transaction: one input with the one-item witness [51].
constexpr const char* SEGWIT_TX =
    "0100000000010100010000000000000000000000000000000000000000000000000000000000000000000000ffffffff01000000000000"
    "0000015101010100000000";

// Runs the transaction decoder and encoder over hex fixtures, in both directions. Accepted
// transactions are decoded, written again and compared with the original text, while malformed
// ones go through refusal, which turns the thrown TransactionFailure into a reason to compare. The
// fixtures are put together from hex pieces, so each bad row differs from a valid transaction at
// one known place. The helpers expect well-formed hex, since the result of unhex is used directly.
core::Bytes bytes(std::string_view hexText) {
    return *core::unhex(hexText);
}

// Gives the reason for which decoding stopped. An exception of another type is not caught here and
// fails the calling test by itself.
TransactionReason refusal(std::string_view hexText) {
    try {
        (void)review::decodeTransaction(bytes(hexText));
    } catch (const review::TransactionFailure& f) {
        return f.reason();
    }
    ADD_FAILURE() << "decoded " << hexText;
    // This value only satisfies the return type. The failure recorded above already fails the
    // test, so a row that expects TrailingData cannot pass by accident.
    return TransactionReason::TrailingData;
}

}  // namespace

TEST(Transaction, TxidHashesTheSerializationWithoutWitnesses) {
    const review::Transaction legacy = review::decodeTransaction(bytes(LEGACY_TX));
    // Bitcoin shows a txid with its hash bytes reversed, so the text is compared through
    // displayTxid and not with the raw hash.
    EXPECT_EQ(review::displayTxid(review::txid(legacy)),
              "23b397edccd3740a74adb603c9756370fafcde9bcc4483eb271ecad09a94dd63");

    const review::Transaction segwit = review::decodeTransaction(bytes(SEGWIT_TX));
    ASSERT_TRUE(segwit.hasWitness());
    EXPECT_EQ(core::hex(review::encodeTransaction(segwit)), SEGWIT_TX);
    const core::Bytes stripped = review::encodeWithoutWitness(segwit);
    EXPECT_EQ(review::txid(segwit), core::sha256(core::sha256(stripped)));
    EXPECT_NE(review::txid(segwit), core::sha256(core::sha256(bytes(SEGWIT_TX))));  // not the wtxid
    // Without its witness the same transaction is written in the legacy form.
    review::Transaction bare = segwit;
    // This is the only input, so clearing its witness leaves the transaction without witness data;
    // the change is made on a copy.
    bare.inputs[0].witness.clear();
    EXPECT_EQ(review::encodeTransaction(bare), stripped);
}

TEST(Transaction, RefusesEveryNonCanonicalOrImpossibleEncoding) {
    const std::string version = "01000000";
    // 41 bytes: 32 for the previous txid, 4 for the output index, 1 for the empty script's length
    // and 4 for the sequence. The output below takes 9: an 8-byte amount and a zero script length.
    const std::string input = std::string(64, '0') + "00000000" + "00" + "ffffffff";
    const std::string output = "0000000000000000" + std::string("00");
    const std::string lock = "00000000";
    struct Row {
        const char* name;
        std::string hex;
        TransactionReason reason;
    };
    // Sizes are little-endian. fd 01 00 says 1, which fits in one byte; fe 00 01 00 00 says 256,
    // which fits the fd form; ff with four ff and four 00 bytes says 2^32 - 1, which fits the fe
    // form. fd ff 00 is a canonical 255, but only 41 bytes follow, so the count is refused before
    // the inputs are read. The script row announces 10 bytes and supplies 8.
    const Row rows[] = {
        {"input count fd 01 00", version + "fd0100" + input + "01" + output + lock,
         TransactionReason::NoncanonicalSize},
        {"script length fe below 2^16", version + "01" + std::string(64, '0') + "00000000" + "fe00010000",
         TransactionReason::NoncanonicalSize},
        {"script length ff below 2^32", version + "01" + std::string(64, '0') + "00000000" + "ffffffffff00000000",
         TransactionReason::NoncanonicalSize},
        {"input count larger than the bytes could hold", version + "fdff00" + input, TransactionReason::SizeTooLarge},
        {"output count 2^32 - 1", version + "01" + input + "feffffffff", TransactionReason::SizeTooLarge},
        {"script longer than the rest",
         version + "01" + std::string(64, '0') + "00000000" + "0a" + std::string(16, '0'),
         TransactionReason::Truncated},
        {"lock time missing", version + "01" + input + "01" + output, TransactionReason::Truncated},
        {"lock time cut", version + "01" + input + "01" + output + "000000", TransactionReason::Truncated},
        {"segwit flag 02", version + "0002" + "01" + input + "01" + output + "0101" + "51" + lock,
         TransactionReason::BadWitnessFlag},
        {"segwit marker with only empty witnesses", version + "0001" + "01" + input + "01" + output + "00" + lock,
         TransactionReason::SuperfluousWitness},
        {"trailing byte", version + "01" + input + "01" + output + lock + "00", TransactionReason::TrailingData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing names instead of enum values makes a mismatch readable in the test output.
        EXPECT_EQ(review::reasonName(refusal(row.hex)), review::reasonName(row.reason));
    }
    // The boundary forms that are canonical decode.
    const review::Transaction tx = review::decodeTransaction(bytes(version + "01" + input + "01" + output + lock));
    // The unaltered pieces decode, so the refusals above come from the altered part of each row.
    EXPECT_EQ(tx.outputs.size(), 1u);
}

TEST(Transaction, ReadingLeavesBytesAfterTheLockTimeUnread) {
    core::Bytes data = bytes(LEGACY_TX);
    data.push_back(0xAB);
    core::ByteCursor cursor(data);
    // readTransaction stops after the lock time and leaves the rest to its caller, whereas
    // decodeTransaction refuses the same extra byte as trailing data.
    const review::Transaction tx = review::readTransaction(cursor);
    EXPECT_EQ(cursor.remaining(), 1u);
    EXPECT_EQ(core::hex(review::encodeTransaction(tx)), LEGACY_TX);
}

TEST(Transaction, AmountsAreSignedAndCompactSizesShortest) {
    review::Transaction tx;
    tx.version = 2;
    // 253 bytes is the shortest script whose length needs the three-byte form, and -1 shows the
    // amount as eight ff bytes.
    tx.outputs.push_back({-1, core::Bytes(253, 0x51)});
    // The 13 bytes compared start after the 4-byte version: 1 + 1 for the counts, 8 for the
    // amount, 3 for the script length. The leading 00 01 means no inputs and one output here, not
    // a segwit marker and flag.
    const core::Bytes encoded = review::encodeWithoutWitness(tx);
    // version, 0 inputs, 1 output, amount ff..ff, fd fd 00, script, lock time.
    EXPECT_EQ(core::hex(std::span(encoded).subspan(4, 13)),
              "0001ffffffffffffffff"
              "fdfd00");
    core::Bytes sizes;
    // Both sides of each change of form: 252 takes one byte, 253 to 65,535 take fd and two bytes,
    // 65,536 to 2^32 - 1 take fe and four, and 2^32 takes ff and eight.
    for (const std::uint64_t n : {252ull, 253ull, 0xFFFFull, 0x10000ull, 0xFFFFFFFFull, 0x100000000ull})
        review::appendCompactSize(sizes, n);
    EXPECT_EQ(core::hex(sizes),
              "fc"
              "fdfd00"
              "fdffff"
              "fe00000100"
              "feffffffff"
              "ff0000000001000000");
}
