// Digests against published known answers, and the strict hex codec.
#include "core/sha.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vok::core::Bytes;
using vok::core::hex;
using vok::core::unhex;

namespace {

// Hashes fixed inputs and compares the results, as hex text, with digests written out in the
// tables, then tests the hex encoder and decoder directly. The digest tests lean on the encoder,
// so a fault there would fail them as well. The decoder tests take their valid input from the
// encoder and then damage single positions of it.
struct KnownAnswer {
    const char* input;
    std::size_t repeat;  // the input written this many times in a row
    const char* digest;
};

std::string repeated(const KnownAnswer& known) {
    std::string text;
    for (std::size_t i = 0; i < known.repeat; ++i) text += known.input;
    return text;
}

}  // namespace

// FIPS 180-4 examples: empty, one block, two blocks, and a million bytes fed
// through one call.
TEST(Sha256, KnownAnswers) {
    // The 56-byte message needs two blocks because padding adds at least one byte and an
    // eight-byte length, and 56 + 1 + 8 is 65, one more than a block holds. A million bytes is
    // exactly 15,625 blocks, so there the padding takes a block of its own.
    const KnownAnswer cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a", 1'000'000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const KnownAnswer& known : cases) {
        const std::string input = repeated(known);
        // Only the first sixteen characters go into the trace, which keeps the million-byte input
        // out of the failure output.
        SCOPED_TRACE(input.substr(0, 16));
        EXPECT_EQ(hex(vok::core::sha256(input)), known.digest);
        // The sha function returns hex text itself, so it is compared without a call to hex, once
        // for a string and once for a view of the same bytes.
        EXPECT_EQ(vok::core::sha(input), known.digest);
        EXPECT_EQ(vok::core::sha(vok::core::asBytes(input)), known.digest);
    }
}

// The RIPEMD-160 authors' examples; Debian's OpenSSL serves this digest from
// the default provider, and this fails if it ever stops doing so.
TEST(Ripemd160, KnownAnswers) {
    const KnownAnswer cases[] = {
        {"", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", 1, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"a", 1'000'000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const KnownAnswer& known : cases) {
        const std::string input = repeated(known);
        SCOPED_TRACE(input.substr(0, 16));
        EXPECT_EQ(hex(vok::core::ripemd160(vok::core::asBytes(input))), known.digest);
    }
}

// HASH160 of the generator's compressed encoding: the witness program of the
// well-known address bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4.
TEST(Hash160, IsRipemd160OfSha256) {
    // The compressed form is 33 bytes: a prefix byte, 02 for an even y, and the 32 bytes of x. The
    // hash must run over these bytes and not over their hex text.
    const auto generator = unhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    // Decoding returns an optional, so it must be checked before it is dereferenced below.
    ASSERT_TRUE(generator);
    EXPECT_EQ(hex(vok::core::hash160(*generator)), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

TEST(Hex, LowercaseHighNibbleFirst) {
    EXPECT_EQ(hex(Bytes{}), "");
    // The bytes 0x00 and 0x0f show that leading zeros are kept, and 0x0f next to 0xf0 shows the
    // order of the two digits.
    EXPECT_EQ(hex(Bytes{0x00, 0x0f, 0xf0, 0xff, 0x5a}), "000ff0ff5a");
    // One byte of every value, so each pair of digits is encoded and decoded once, through both
    // the narrow and the UTF-16 overload.
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string text = hex(all);
    EXPECT_EQ(unhex(text), all);
    EXPECT_EQ(unhex(std::u16string(text.begin(), text.end())), all);
}

TEST(Unhex, RefusesAnythingButLowercaseHexPairs) {
    struct Refusal {
        const char* fault;
        std::u16string text;
    };
    const Refusal cases[] = {
        {"odd length", u"abc"},
        {"uppercase", u"0A"},
        {"not a hex digit", u"0g"},
        {"leading blank", u" 0a"},
        {"prefix", u"0x0a"},
        {"sign", u"-1"},
        {"non-ASCII whose low byte is a hex digit", u"\u0161\u0130"},  // 0x61 'a', 0x30 '0'
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.fault);
        EXPECT_EQ(unhex(refusal.text), std::nullopt);
        bool ascii = true;
        for (char16_t c : refusal.text) ascii = ascii && c < 0x80;
        // Only ASCII rows can be narrowed for the other overload. The last row would lose its high
        // bytes and become a0, which is valid hex and would rightly be accepted.
        if (ascii) {
            EXPECT_EQ(unhex(std::string(refusal.text.begin(), refusal.text.end())), std::nullopt);
        }
    }
    // Empty text decodes to empty bytes, a success that callers can tell apart from the refusal,
    // which is an empty optional.
    EXPECT_EQ(unhex(std::string_view("")), Bytes{});
}

TEST(Unhex, DecodesAndRefusesAtEveryPositionOfALongText) {
    Bytes bytes(40);
    // The factor 37 is odd, so the forty bytes all differ after the cut to eight bits, and a byte
    // decoded into the wrong place is noticed. The first is 11, or 0x0b.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Around every digit and letter boundary, and units whose low byte is a
    // hex digit.
    const char16_t strangers[] = {u'/', u':', u'`', u'g', u'A', u'F', u'\0', u'\x7f', u'\u0130', u'\u0161', u'\uff30'};
    // Every length from 0 to 40 bytes, so from 0 to 80 digits, is tried, and each digit in turn is
    // replaced. A decoder that works in blocks thus meets a bad unit at each place in a block and
    // in each leftover tail.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const Bytes expected(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string text = hex(expected);
        const std::u16string units(text.begin(), text.end());
        ASSERT_EQ(unhex(text), expected) << length;
        ASSERT_EQ(unhex(units), expected) << length;
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (const char16_t stranger : strangers) {
                SCOPED_TRACE(std::to_string(length) + " bytes, at " + std::to_string(at) + ": " +
                             std::to_string(static_cast<unsigned>(stranger)));
                std::u16string badUnits = units;
                badUnits[at] = stranger;
                ASSERT_EQ(unhex(badUnits), std::nullopt);
                // The wider strangers stay out of the narrow overload because U+0130 would be cut
                // to 0x30, the digit 0, and form valid text.
                if (stranger < 0x80) {
                    std::string badText = text;
                    badText[at] = static_cast<char>(stranger);
                    ASSERT_EQ(unhex(badText), std::nullopt);
                }
            }
            // Dropping the top bit of 0xB0 gives 0x30, the digit 0, so a decoder that masks it
            // would accept the byte. Where char is signed these values are negative, which matters
            // to any lookup by character.
            for (const char byte : {'\xB0', '\xE1', '\xFF'}) {  // a digit or letter with the top bit set
                std::string badText = text;
                badText[at] = byte;
                ASSERT_EQ(unhex(badText), std::nullopt) << length << " bytes, at " << at;
            }
        }
    }
}
