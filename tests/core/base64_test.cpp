// The strict Base64 codec: RFC 4648's examples both ways, and every way a
// text can differ from the canonical encoding of its bytes.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vok::core::base64Decode;
using vok::core::base64Encode;
using vok::core::Bytes;

namespace {

// The codec is checked by known pairs, by round trips and by refusals. Decoding has a narrow and a
// UTF-16 overload, and the helpers build the byte and wide forms of one literal so that both can
// be held to the same answer. A refusal is an empty optional, which differs from the empty byte
// string that the empty text decodes to.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::u16string widened(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

TEST(Base64, RfcExamplesEncodeAndDecode) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(std::string_view(encoded)), bytesOf(plain));
        EXPECT_EQ(base64Decode(widened(encoded)), bytesOf(plain));
    }
}

// Every byte value in every position of a group, and every tail length.
TEST(Base64, EveryByteValueRoundTrips) {
    // The sizes 256, 257 and 258 leave tails of one, two and no bytes, so both padded forms and
    // the unpadded one occur.
    for (std::size_t shift = 0; shift < 3; ++shift) {
        Bytes bytes(256 + shift);
        // The unsigned subtraction wraps and the cast keeps the low byte. With shift 2 the bytes
        // start 254, 255, 0, so value v sits at index v + 2 and moves to another place in its
        // group of three with each shift.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i - shift);
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0U);
        EXPECT_EQ(base64Decode(std::string_view(text)), bytes) << "tail of " << bytes.size() % 3;
    }
    // The bits 111110 111111 1111, filled up with two zero bits, are the values 62, 63 and 60.
    // This pins the two symbols in which the URL-safe alphabet differs.
    EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64, RefusesEveryNonCanonicalText) {
    struct Refusal {
        const char* fault;
        std::u16string text;
    };
    // "Zh==" shows the padding bit rule: h is 33, or 100001, and its last four bits belong to no
    // byte, so only g, 100000, is canonical after Z. The NUL row passes its length because a plain
    // literal would end before the NUL.
    const Refusal cases[] = {
        {"missing padding", u"Zg"},
        {"one padding character missing", u"Zg="},
        {"extra padding group", u"Zg======"},
        {"three padding characters", u"Z==="},
        {"padding only", u"===="},
        {"padding inside the text", u"Zg==Zm8="},
        {"padding in the middle of a group", u"Z=g="},
        {"non-zero padding bits after one byte", u"Zh=="},
        {"non-zero padding bits after two bytes", u"Zm9="},
        {"URL-safe alphabet", u"-_8="},
        {"line break inside", u"Zm9v\nYmFy"},
        {"trailing line break", u"Zm9v\n"},
        {"leading space", u" Zm9v"},
        {"character outside the alphabet", u"Zm9*"},
        {"length not a multiple of four", u"Zm9vY"},
        {"NUL character", std::u16string(u"Zm9\0", 4)},
        {"non-ASCII character", u"Zm9\u00e9"},
        {"non-ASCII whose low byte is in the alphabet", u"Zm9\u0176"},  // 0x76 'v'
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.fault);
        EXPECT_EQ(base64Decode(std::u16string_view(refusal.text)), std::nullopt);
        bool ascii = true;
        for (char16_t c : refusal.text) ascii = ascii && c < 0x80;
        // Rows with a non-ASCII character skip the narrow overload. Narrowing U+0176 would leave
        // 0x76 and turn the text into the valid "Zm9v".
        if (ascii) {
            const std::string narrow(refusal.text.begin(), refusal.text.end());
            EXPECT_EQ(base64Decode(std::string_view(narrow)), std::nullopt);
        }
    }
}

// The bytes above 0x7f of a narrow text are not characters of the alphabet
// either, whatever their value modulo 128.
TEST(Base64, RefusesHighBytesInNarrowText) {
    // The counter is an int because an 8-bit one would wrap after 0xff and never end the loop. A
    // decoder that masked the top bit would read 0xf6 as 0x76, the letter v, and accept the text.
    for (int high = 0x80; high <= 0xff; ++high) {
        std::string text = "Zm9v";
        text[3] = static_cast<char>(high);
        EXPECT_EQ(base64Decode(std::string_view(text)), std::nullopt) << high;
    }
}
