// Keys, the signature rule and the strict verifier. The verifier's table
// starts from a genuine signature and breaks one rule per row, so each row
// shows that exactly its own step refuses it.
#include "core/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/secp.h"

using vok::core::base64Encode;
using vok::core::Bytes;
using vok::core::Digest32;
using vok::core::hex;
using vok::core::Json;
using vok::core::PrivateKey;
using vok::core::PublicKey;
using vok::core::SignatureCheck;
using vok::core::unhex;
using vok::core::verifySignature;

namespace {

// The order n of secp256k1 as lowercase hex. Private keys, tweaks, r and s all have to lie below
// it, so the tests use it as the first value that is too large.
constexpr const char* GROUP_ORDER = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// n is odd, so this is (n - 1) / 2, the largest s that still counts as low.
constexpr const char* HALF_ORDER = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
// The generator in compressed form: two characters of prefix, then 64 of x. Tests rely on that
// layout when they use GENERATOR + 2 to skip the prefix and GENERATOR + 66 as the end of the text.
constexpr const char* GENERATOR = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The smallest 32-byte number that is not a valid x coordinate, because coordinates are reduced
// modulo this prime.
constexpr const char* FIELD_PRIME = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

// Throws on malformed hex, so a typing error in a test constant stops the test instead of passing
// for a refusal by the code under test.
Bytes fromHex(std::string_view text) {
    auto bytes = unhex(text);
    if (!bytes) throw std::invalid_argument("bad hex in test");
    return *bytes;
}

// The length check has to come before the copy: the destination has exactly 32 bytes, and a longer
// input would write past its end.
std::array<std::uint8_t, 32> scalar(std::string_view text) {
    const Bytes bytes = fromHex(text);
    if (bytes.size() != 32) throw std::invalid_argument("not 32 bytes");
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// a - b for 32-byte big-endian numbers with a >= b.
std::array<std::uint8_t, 32> minus(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
    std::array<std::uint8_t, 32> out{};
    int borrow = 0;
    // Works from the last, least significant byte to the first. The test i-- > 0 lowers the
    // unsigned index after comparing it, so byte 0 is handled and the loop still ends.
    for (std::size_t i = 32; i-- > 0;) {
        int digit = a[i] - b[i] - borrow;
        borrow = digit < 0 ? 1 : 0;
        // A negative digit is lifted by 256 and the borrow goes to the next higher byte. For
        // example 0x41 - 0x42 gives -1, which is stored as 255 with a borrow of 1.
        out[i] = static_cast<std::uint8_t>(digit + 256 * borrow);
    }
    return out;
}

// The shortest DER integer value for an unsigned number.
Bytes derValue(const std::array<std::uint8_t, 32>& number) {
    // Leading zeros are dropped only while the next byte is below 0x80, since a first byte with
    // its top bit set would read as a negative number. So 00 00 80 shortens to 00 80, 00 00 7f to
    // 7f, and zero stays a single 00.
    Bytes value(number.begin(), number.end());
    while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
    // Reached only when the full 32 bytes already start with the top bit set, as n does. The
    // result is then 33 bytes long.
    if (value[0] >= 0x80) value.insert(value.begin(), 0x00);
    return value;
}

// Joins two integer values into a DER signature without checking them, so that the tables can also
// build malformed ones. The 4 counts two tags and two length bytes: with r and s of 32 bytes the
// outer length is 68 and the whole is 70 bytes. The lengths are single bytes, so the content must
// stay below 128.
Bytes derOf(const Bytes& r, const Bytes& s) {
    Bytes der = {0x30, static_cast<std::uint8_t>(4 + r.size() + s.size()), 0x02, static_cast<std::uint8_t>(r.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(s.size()));
    der.insert(der.end(), s.begin(), s.end());
    return der;
}

// Puts raw signature bytes into the form verifySignature takes, a JSON string of base64.
Json textOf(const Bytes& der) {
    return Json::string(base64Encode(der));
}

// The first argument is taken by value, so a call such as cat(f.der, ...) leaves the fixture's
// bytes as they were for the next row.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A genuine signature by the signature rule, split into its integers.
struct Fixture {
    // Members are initialised in the order they are declared, and the later ones are computed from
    // the earlier: the key and digest give der, and der gives r, s and text. Moving one above its
    // source would read an uninitialised member.
    PrivateKey key = PrivateKey::fromHex("3ddf49a68e80c32a96f86b1c96cfb1c6f6b3aedb3ff6263d6609e8a4215772c3");
    std::string publicKey = key.publicKeyHex();
    Digest32 digest = vok::core::sha256(std::string_view("a document to sign"));
    std::string digestHex = hex(digest);
    Bytes der = key.sign(digest);
    // Byte 3 is the length of r and r starts at byte 4. The tag and length of s follow it, so s
    // starts at 6 plus that length. With 32-byte integers r is bytes 4 to 35 and s is bytes 38 to
    // 69.
    Bytes r = Bytes(der.begin() + 4, der.begin() + 4 + der[3]);
    Bytes s = Bytes(der.begin() + 6 + der[3], der.end());
    std::string text = base64Encode(der);
};

// Undoes derValue: right-aligns a DER integer in 32 bytes. A shorter value gets zeros in front,
// and of a 33-byte value only the last 32 bytes are taken, which drops the 0x00 sign byte.
std::array<std::uint8_t, 32> padded(const Bytes& value) {
    std::array<std::uint8_t, 32> out{};
    std::copy(value.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(value.size(), 32)), value.end(),
              out.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(value.size(), 32)));
    return out;
}

std::string replaced(std::string text, std::size_t at, char c) {
    text[at] = c;
    return text;
}

}  // namespace

TEST(PrivateKey, AcceptsExactlyOneToNMinusOne) {
    struct Row {
        const char* fault;
        const char* hex;
    };
    // The values sit on both edges of the valid range: 0 just below it, n just above it, then two
    // further beyond.
    const Row refused[] = {
        {"zero", "0000000000000000000000000000000000000000000000000000000000000000"},
        {"the group order", GROUP_ORDER},
        {"the group order plus one", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142"},
        {"all bits set", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.fault);
        const auto bytes = scalar(row.hex);
        // The three ways to make a key have to agree: tryFrom answers with an empty result, while
        // the constructor and fromHex throw.
        EXPECT_FALSE(PrivateKey::tryFrom(bytes));
        try {
            PrivateKey key(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const vok::core::ArgumentFailure& failure) {
            EXPECT_STREQ(failure.what(), "Invalid private key.");
        }
        EXPECT_THROW(static_cast<void>(PrivateKey::fromHex(row.hex)), vok::core::ArgumentFailure);
    }
    // The smallest valid key, 1, must give the generator itself, which checks the public key
    // against a known value.
    EXPECT_EQ(PrivateKey::fromHex("0000000000000000000000000000000000000000000000000000000000000001").publicKeyHex(),
              GENERATOR);
    // n - 1 is -1: the generator negated.
    EXPECT_EQ(PrivateKey::fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140").publicKeyHex(),
              "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(PrivateKey, FromHexTakesOnlySixtyFourLowercaseHex) {
    // One fault in each text: uppercase digits, 63 characters, 65 characters, and 64 characters of
    // which the last is not a hex digit.
    const char* refused[] = {
        "3DDE06849CB0A4A9B0F8F1A0341F5022F890374F8BD11EFE8154930A594615B0",
        "3dde06849cb0a4a9b0f8f1a0341f5022f890374f8bd11efe8154930a594615b",
        "3ddf49a68e80c32a96f86b1c96cfb1c6f6b3aedb3ff6263d6609e8a4215772c30",
        "3dde06849cb0a4a9b0f8f1a0341f5022f890374f8bd11efe8154930a594615bg",
    };
    for (const char* text : refused) {
        try {
            static_cast<void>(PrivateKey::fromHex(text));
            ADD_FAILURE() << text;
        } catch (const vok::core::ArgumentFailure& failure) {
            EXPECT_STREQ(failure.what(), "Invalid private key.");  // never the key text
        }
    }
}

TEST(PublicKey, FromHexTakesOnlyTheKeyFormOfAPointOnTheCurve) {
    struct Row {
        const char* fault;
        std::string hex;
    };
    // The two prefix rows keep the full 66 characters, so the length cannot be what refuses them.
    // The x rows have the right form throughout and can only be refused for the value of x.
    const Row refused[] = {
        {"uppercase", "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"},
        {"uncompressed prefix", std::string("04") + (GENERATOR + 2)},
        {"hybrid prefix", std::string("06") + (GENERATOR + 2)},
        {"one character short", std::string(GENERATOR).substr(0, 65)},
        {"one byte long", std::string(GENERATOR) + "00"},
        {"x not on the curve", "026e2f99d85bbcfc53c968fef3cba14c453c7d23076432b313efcdefdc1c855ccf"},
        {"x equal to the field prime", std::string("02") + FIELD_PRIME},
        {"x zero", "020000000000000000000000000000000000000000000000000000000000000000"},
        {"empty", ""},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.fault);
        EXPECT_FALSE(PublicKey::fromHex(row.hex));
        // The same texts go through the UTF-16 overload, which must be as strict as the narrow
        // one.
        EXPECT_FALSE(PublicKey::fromHex(std::u16string(row.hex.begin(), row.hex.end())));
    }
    // U+0130 narrows to '0' if the high byte is dropped.
    std::u16string wide(GENERATOR, GENERATOR + 66);
    wide[0] = u'\u0130';
    EXPECT_FALSE(PublicKey::fromHex(wide));

    // The unaltered text is accepted through the same overload, so the refusal just before is due
    // to the one changed character.
    const auto key = PublicKey::fromHex(std::u16string(GENERATOR, GENERATOR + 66));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hex(), GENERATOR);
    // The compressed bytes must lead back to an equal key, so the text and byte forms name the
    // same point.
    EXPECT_EQ(PublicKey::fromCompressed(key->compressed()), key);
}

TEST(PublicKey, FromCompressedRefusesTheUncompressedEncodingOfAValidPoint) {
    // This is the generator with both coordinates, 65 bytes long. Its first 33 bytes have the
    // length of a compressed key but start with 04, so the second check fails on the prefix and
    // not on the length.
    const Bytes uncompressed = fromHex(
        "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    EXPECT_FALSE(PublicKey::fromCompressed(uncompressed));
    EXPECT_FALSE(PublicKey::fromCompressed(Bytes(uncompressed.begin(), uncompressed.begin() + 33)));
}

// Private and public tweaks agree, and both refuse a tweak of n or above and
// a sum of zero (the point at infinity).
TEST(Keys, TweaksAgreeAndRefuseTheOrderAndZeroSums) {
    const Fixture f;
    const auto tweak = scalar("0101010101010101010101010101010101010101010101010101010101010101");
    // Adding t to the private key k and taking the public key must give the same point as adding t
    // times the generator to the public key of k.
    const auto privateSum = f.key.tweakAdd(tweak);
    ASSERT_TRUE(privateSum);
    const auto publicSum = f.key.publicKey().tweakAdd(tweak);
    ASSERT_TRUE(publicSum);
    EXPECT_EQ(privateSum->publicKey(), *publicSum);

    // A tweak of n is refused and not reduced to zero, which would hand back the same key
    // unchanged.
    EXPECT_FALSE(f.key.tweakAdd(scalar(GROUP_ORDER)));
    EXPECT_FALSE(f.key.publicKey().tweakAdd(scalar(GROUP_ORDER)));

    const PrivateKey one = PrivateKey::fromHex("0000000000000000000000000000000000000000000000000000000000000001");
    const auto minusOne = scalar("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
    // 1 + (n - 1) is n, which is zero modulo n and so no private key. On the public side the same
    // sum is the generator plus its own negation.
    EXPECT_FALSE(one.tweakAdd(minusOne));
    EXPECT_FALSE(one.publicKey().tweakAdd(minusOne));
}

// Over many digests: the same bytes every time, r always below 2^255, at most
// 70 bytes, and every signature passes the strict verifier. Some of these
// digests need the low-R retry, so its output is checked too.
TEST(SignatureRule, DeterministicLowRStrictAndVerifiable) {
    const Fixture f;
    // Counts the digests that needed more than one attempt. Without the check after the loop, the
    // test could pass while the retry path had not run at all.
    unsigned retried = 0;
    for (int i = 0; i < 64; ++i) {
        const Digest32 digest = vok::core::sha256("digest " + std::to_string(i));
        const vok::core::Signature signature = f.key.signWithAttempts(digest);
        SCOPED_TRACE(hex(signature.der));
        EXPECT_EQ(f.key.sign(digest), signature.der);
        // A clone must sign exactly as its source does, so signing depends on the key and digest
        // and not on the key object.
        EXPECT_EQ(f.key.clone().sign(digest), signature.der);
        // Byte 3 is the length of r. A value of 2^255 or more needs a 0x00 in front and so 33
        // bytes, which makes a length of at most 32 the sign of a low r.
        EXPECT_LE(signature.der[3], 32);
        // Six bytes of tags and lengths plus at most 32 for r and 32 for s. A high s would need 33
        // bytes and could bring it to 71.
        EXPECT_LE(signature.der.size(), 70U);
        EXPECT_EQ(verifySignature(f.publicKey, hex(digest), textOf(signature.der)), SignatureCheck::Pass);
        EXPECT_TRUE(f.key.publicKey().verifyDer(signature.der, digest));
        if (signature.attempts > 1) ++retried;
    }
    EXPECT_GT(retried, 0U) << "no digest exercised the retry";
}

TEST(SignatureRule, FirstAttemptWithoutExtraDataDiffersFromZeroExtraData) {
    const Fixture f;
    // Thirty-two zero bytes are still extra input to the nonce, while nullptr means none, so the
    // signatures must differ. Treating the two alike would change the bytes of the first attempt.
    const std::array<std::uint8_t, 32> zeros{};
    EXPECT_NE(vok::core::signAttemptDer(f.key.secretBytes(), f.digest, nullptr),
              vok::core::signAttemptDer(f.key.secretBytes(), f.digest, &zeros));
}

TEST(StrictVerifier, AnswersTheFirstStepThatFails) {
    const Fixture f;
    // With low r and low s at most 32 bytes each, 70 bytes means that both are exactly 32. The
    // fixed offsets and the length rows further down depend on this.
    ASSERT_EQ(f.der.size(), 70U) << "the rows below assume a 70-byte fixture";
    // 70 bytes encode to 96 characters: 92 for the first 69 bytes, then two for the last byte and
    // two of padding. Character 93 is therefore the last one that carries data.
    ASSERT_EQ(f.text.substr(94), "==");
    const auto n = scalar(GROUP_ORDER);
    const auto one = scalar("0000000000000000000000000000000000000000000000000000000000000001");
    // If (r, s) satisfies the signature equation, so does (r, n - s), so the high s row can only
    // be refused by the low-S rule. The row for a negative s drops the first byte of this value
    // and needs that byte to be the 0x00 sign byte.
    const Bytes highS = derValue(minus(n, padded(f.s)));

    // The high-R first attempt of some digest: valid, low R is not a verify rule.
    Digest32 highRDigest{};
    Bytes highR;
    // Tries digests until one gives a high r without the retry. About half of them do, so the loop
    // ends after a few rounds.
    for (int i = 0; highR.empty(); ++i) {
        highRDigest = vok::core::sha256("high r " + std::to_string(i));
        Bytes first = vok::core::signAttemptDer(f.key.secretBytes(), highRDigest, nullptr);
        // A length of 33 means that r carries a 0x00 sign byte, so it is 2^255 or more.
        if (first[3] == 33) highR = first;
    }

    struct Row {
        const char* fault;
        Json signature;
        SignatureCheck expected;
        std::string publicKey;
        std::string digest;
    };
    // The valid key and digest that rows use unless the key or digest is itself what they break.
    const std::string pk = f.publicKey;
    const std::string d = f.digestHex;
    // Apart from one character the text stays genuine, so a decoder that kept only low bytes would
    // see well-formed base64 and the row would get a later answer than NotBase64.
    std::u16string nonAscii(f.text.begin(), f.text.end());
    nonAscii[10] = u'\u0141';  // low byte 0x41 'A'
    Bytes badFrameTag = f.der;
    badFrameTag[0] = 0x31;
    Bytes badFrameLength = f.der;
    // The outer length goes from 68 to 67 while the 70 bytes stay, so it no longer matches what
    // follows.
    badFrameLength[1] = static_cast<std::uint8_t>(badFrameLength[1] - 1);
    Bytes badIntegerTag = f.der;
    badIntegerTag[2] = 0x03;
    Bytes sTagWrong = f.der;
    // The tag of s comes right after r, at index 4 + 32 = 36.
    sTagWrong[4 + f.r.size()] = 0x03;
    Bytes rRunsPastEnd = f.der;
    rRunsPastEnd[3] = 0x21;  // 33: r takes in the tag of s, whose length byte then stands as a tag
    Bytes trailing = cat(f.der, {0x00});
    // The outer length is raised to 69 to fit the 71 bytes. Otherwise the frame check would refuse
    // the row before the trailing byte was looked at.
    trailing[1] = static_cast<std::uint8_t>(trailing[1] + 1);
    Bytes negativeR = f.r;
    // A 32-byte low r has its top bit clear. Setting it keeps the length and the rest of the
    // encoding, and turns the value into a negative DER integer.
    negativeR[0] = static_cast<std::uint8_t>(negativeR[0] | 0x80);
    // The bits of the last data character that padding leaves over.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last byte fills 8 of the 12 bits in its two characters, so the genuine last character
    // has four zero bits and is A, Q, g or w. Setting the lowest bit turns Q into R, for example.
    // A lax decoder would read the same 70 bytes from both, and one signature would have several
    // texts.
    const char last = alphabet[alphabet.find(f.text[93]) | 0x01];

    // Where a row breaks more than one rule, the expected answer is that of the earlier step. 101
    // characters are TooLong although that is no base64 length either, and a high s under a bad
    // key reports the s. The 100-character row fits the text limit but decodes to 75 bytes, so the
    // byte length refuses it. A new row must still pass the steps before the one it tests.
    const Row rows[] = {
        {"genuine signature", textOf(f.der), SignatureCheck::Pass, pk, d},
        {"high R first attempt", textOf(highR), SignatureCheck::Pass, pk, hex(highRDigest)},
        {"a number", Json::integer(5), SignatureCheck::NotText, pk, d},
        {"null", Json::null(), SignatureCheck::NotText, pk, d},
        {"the text inside an array", Json::array({textOf(f.der)}), SignatureCheck::NotText, pk, d},
        {"101 characters", Json::string(std::string(101, 'A')), SignatureCheck::TooLong, pk, d},
        {"100 characters of 75 bytes", textOf(cat(f.der, Bytes(5, 0))), SignatureCheck::BadLength, pk, d},
        {"missing padding", Json::string(f.text.substr(0, 94)), SignatureCheck::NotBase64, pk, d},
        {"URL-safe character", Json::string(replaced(f.text, 10, '-')), SignatureCheck::NotBase64, pk, d},
        {"line break inside", Json::string(f.text.substr(0, 48) + "\n" + f.text.substr(48)),
         SignatureCheck::NotBase64, pk, d},
        {"trailing space", Json::string(f.text + " "), SignatureCheck::NotBase64, pk, d},
        {"non-zero padding bits", Json::string(replaced(f.text, 93, last)), SignatureCheck::NotBase64, pk, d},
        {"non-ASCII character", Json::string(nonAscii), SignatureCheck::NotBase64, pk, d},
        {"empty", Json::string(""), SignatureCheck::BadLength, pk, d},
        {"7 bytes", textOf({0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x00}), SignatureCheck::BadLength, pk, d},
        {"73 bytes", textOf(cat(f.der, {0, 0, 0})), SignatureCheck::BadLength, pk, d},
        {"outer tag 0x31", textOf(badFrameTag), SignatureCheck::BadFrame, pk, d},
        {"outer length one short", textOf(badFrameLength), SignatureCheck::BadFrame, pk, d},
        {"r tag 0x03", textOf(badIntegerTag), SignatureCheck::BadInteger, pk, d},
        {"s tag 0x03", textOf(sTagWrong), SignatureCheck::BadInteger, pk, d},
        {"r length zero", textOf(derOf({}, f.s)), SignatureCheck::BadInteger, pk, d},
        {"r length 34", textOf(derOf(cat({0, 0}, f.r), f.s)), SignatureCheck::BadInteger, pk, d},
        {"negative r", textOf(derOf(negativeR, f.s)), SignatureCheck::BadInteger, pk, d},
        {"negative s", textOf(derOf(f.r, Bytes(highS.begin() + 1, highS.end()))), SignatureCheck::BadInteger, pk, d},
        {"r with a superfluous zero", textOf(derOf(cat({0}, f.r), f.s)), SignatureCheck::BadInteger, pk, d},
        {"s with a superfluous zero", textOf(derOf(f.r, cat({0}, f.s))), SignatureCheck::BadInteger, pk, d},
        {"r length covers the tag of s", textOf(rRunsPastEnd), SignatureCheck::BadInteger, pk, d},
        {"s missing", textOf({0x30, 0x06, 0x02, 0x04, 0x01, 0x02, 0x03, 0x04}), SignatureCheck::BadInteger, pk, d},
        {"trailing byte", textOf(trailing), SignatureCheck::TrailingBytes, pk, d},
        {"r zero", textOf(derOf({0x00}, f.s)), SignatureCheck::ROutOfRange, pk, d},
        {"r equal to n", textOf(derOf(derValue(n), f.s)), SignatureCheck::ROutOfRange, pk, d},
        {"r of 2^256 or more", textOf(derOf(cat({0x01}, Bytes(32, 0)), f.s)), SignatureCheck::ROutOfRange, pk, d},
        {"s zero", textOf(derOf(f.r, {0x00})), SignatureCheck::SOutOfRange, pk, d},
        {"high s", textOf(derOf(f.r, highS)), SignatureCheck::SOutOfRange, pk, d},
        {"high s under a bad key reports the s", textOf(derOf(f.r, highS)), SignatureCheck::SOutOfRange,
         "04" + pk.substr(2), d},
        {"r equal to n - 1 passes the range", textOf(derOf(derValue(minus(n, one)), f.s)),
         SignatureCheck::DoesNotVerify, pk, d},
        {"uppercase key", textOf(f.der), SignatureCheck::BadPublicKey,
         [&] {
             // Uppercase hex names the same point, so only the required spelling can be the reason
             // for the refusal.
             std::string upper = pk;
             std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
             return upper;
         }(),
         d},
        {"key not on the curve", textOf(f.der), SignatureCheck::BadPublicKey,
         "026e2f99d85bbcfc53c968fef3cba14c453c7d23076432b313efcdefdc1c855ccf", d},
        {"uppercase message hash", textOf(f.der), SignatureCheck::BadMessageHash, pk,
         [&] {
             // The same digest in uppercase: the hash is held to one spelling, just as the key is.
             std::string upper = d;
             std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
             return upper;
         }()},
        {"short message hash", textOf(f.der), SignatureCheck::BadMessageHash, pk, d.substr(2)},
        {"other digest", textOf(f.der), SignatureCheck::DoesNotVerify, pk, hex(highRDigest)},
        {"other key", textOf(f.der), SignatureCheck::DoesNotVerify, GENERATOR, d},
        {"key with the other parity", textOf(f.der), SignatureCheck::DoesNotVerify,
         (pk[1] == '2' ? "03" : "02") + pk.substr(2), d},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(verifySignature(row.publicKey, row.digest, row.signature), row.expected);
    }
}

// The boundary of low S: n/2 itself passes the range, n/2 + 1 does not.
TEST(StrictVerifier, LowSBoundaryIsHalfTheOrderRoundedDown) {
    const Fixture f;
    // This s does not belong to the signature, so it cannot verify. DoesNotVerify is the wanted
    // answer because it shows that the range step let the value through, where SOutOfRange would
    // mean the limit was one too low.
    const auto half = scalar(HALF_ORDER);
    const auto halfPlusOne = scalar("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1");
    EXPECT_EQ(verifySignature(f.publicKey, f.digestHex, textOf(derOf(f.r, derValue(half)))),
              SignatureCheck::DoesNotVerify);
    EXPECT_EQ(verifySignature(f.publicKey, f.digestHex, textOf(derOf(f.r, derValue(halfPlusOne)))),
              SignatureCheck::SOutOfRange);
}

// verifyDer is strict about the encoding but takes a high S.
TEST(VerifyDer, StrictDerButHighSIsNormalised) {
    const Fixture f;
    const PublicKey key = f.key.publicKey();
    const auto n = scalar(GROUP_ORDER);
    EXPECT_TRUE(key.verifyDer(f.der, f.digest));
    // The counterpart n - s, which verifySignature answers with SOutOfRange, verifies here.
    EXPECT_TRUE(key.verifyDer(derOf(f.r, derValue(minus(n, padded(f.s)))), f.digest));

    // 0x81 announces one further length byte. DER allows that form only from 128 upwards, and 68
    // has to be written in the short form.
    Bytes longForm = {0x30, 0x81, f.der[1]};
    longForm.insert(longForm.end(), f.der.begin() + 2, f.der.end());
    Bytes trailing = cat(f.der, {0x00});
    // The outer length counts the extra byte, so the refusal does not come from a length that
    // disagrees with the data.
    trailing[1] = static_cast<std::uint8_t>(trailing[1] + 1);
    Digest32 other = f.digest;
    // A single flipped bit in the last byte is enough to make it another message.
    other[31] ^= 0x01;
    struct Row {
        const char* fault;
        Bytes der;
    };
    const Row refused[] = {
        {"long-form length", longForm}, {"r with a superfluous zero", derOf(cat({0}, f.r), f.s)},
        {"trailing byte", trailing},    {"r equal to n", derOf(derValue(n), f.s)},
        {"s zero", derOf(f.r, {0x00})}, {"empty", {}},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.fault);
        EXPECT_FALSE(key.verifyDer(row.der, f.digest));
    }
    EXPECT_FALSE(key.verifyDer(f.der, other));
}

// The context's illegal-argument callback is ours and ends the process
// (flags 0 name no encoding).
TEST(SecpContextDeathTest, IllegalArgumentAborts) {
    const Bytes generator = fromHex(GENERATOR);
    secp256k1_pubkey point;
    // The point must parse first, so that the flags are the only bad argument in the call that
    // follows.
    ASSERT_EQ(secp256k1_ec_pubkey_parse(vok::core::secpContext(), &point, generator.data(), generator.size()), 1);
    std::array<std::uint8_t, 65> out{};
    std::size_t length = out.size();
    // The statement runs in a child process, so the abort does not end the test program. The text
    // is matched against what the child writes to its error output.
    EXPECT_DEATH(static_cast<void>(
                     secp256k1_ec_pubkey_serialize(vok::core::secpContext(), out.data(), &length, &point, /*flags=*/0)),
                 "illegal argument to secp256k1");
}
