// The channel codec: values, method calls and reply envelopes survive the
// trip through bytes exactly, the wire layout is the documented one, and the
// decoders refuse every malformed input with the reason that applies.
#include "channel/codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "channel/event_loop.h"

namespace vok::channel {
namespace {

using Reason = ChannelCodecError::Reason;

// Strips the spaces first, so rows can group a tag, a length and a payload as they like: "06 02 ab
// cd" becomes the four bytes 06 02 ab cd. An empty string gives an empty array.
QByteArray bytesFromHex(const char* hex) {
    QByteArray compact(hex);
    compact.replace(' ', "");
    return QByteArray::fromHex(compact);
}

// Each pass wraps the previous value in a one-element list, so depth counts the lists and the null
// inside adds none: 0 gives null, 2 gives [[null]]. The tests use it on both sides of
// MAX_CHANNEL_DEPTH.
ChannelValue nestedLists(int depth) {
    ChannelValue value;  // null at the bottom
    for (int i = 0; i < depth; ++i) value = ChannelList{value};
    return value;
}

// The wire form of nestedLists(depth), written by hand because encode refuses to produce one past
// the cap. Each "07 01" is a list tag with a count of one, and the closing "00" is the null: depth
// 2 gives 07 01 07 01 00.
QByteArray nestedListBytes(int depth) {
    QByteArray bytes;
    for (int i = 0; i < depth; ++i) bytes += bytesFromHex("07 01");
    bytes += bytesFromHex("00");
    return bytes;
}

// Turns the codec's exception into a value that table rows can compare. An exception of another
// type is not caught here and fails the calling test.
Reason decodeFailure(const QByteArray& bytes) {
    try {
        (void)decode(bytes);
    } catch (const ChannelCodecError& failure) {
        return failure.reason();
    }
    ADD_FAILURE() << "decoded without failure: " << bytes.toHex().toStdString();
    // Reached when decode accepted the bytes. The value returned is a filler; the failure recorded
    // above already fails the test, even for a row that expects Truncated.
    return Reason::Truncated;
}

// One row of the round-trip table; the name goes into the trace, so a failure tells which value
// broke.
struct RoundTripCase {
    const char* name;
    ChannelValue value;
};

// Covers the edges of each value type. The lengths are picked by varint size: seven bits fit in a
// byte, so 200 passes 127 and needs two bytes, and 20000 passes 16383 and needs three.
std::vector<RoundTripCase> roundTripCases() {
    // Half a surrogate pair is not valid Unicode, yet a QString can hold it. A codec that went
    // through UTF-8 would replace it, so these two texts pass only if code units are carried
    // unchanged.
    const QString loneHigh = QString(QChar(char16_t{0xD800})) + QStringLiteral("x");
    const QString loneLowAtEnd = QStringLiteral("x") + QChar(char16_t{0xDC00});
    return {
        {"null", ChannelValue()},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"minus one", -1},
        {"int64 min", std::numeric_limits<qint64>::min()},
        {"int64 max", std::numeric_limits<qint64>::max()},
        {"float zero", 0.0},
        {"negative zero", -0.0},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", -std::numeric_limits<double>::infinity()},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"one and a half", 1.5},
        {"empty text", QString()},
        {"text beyond the BMP", QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"lone high surrogate", loneHigh},
        {"lone low surrogate at the end", loneLowAtEnd},
        {"text of 200 units (two-byte length)", QString(200, QChar(u'q'))},
        {"empty bytes", QByteArray()},
        {"bytes with zero and 0xff", bytesFromHex("00 ff 00 80")},
        {"bytes of 20000 (three-byte length)", QByteArray(20000, '\x5a')},
        {"empty list", ChannelList{}},
        {"nested list", ChannelList{1, ChannelList{true, ChannelValue()}, "x", 2.5}},
        {"empty map", ChannelMap{}},
        {"text keys", ChannelMap{{"namespace", "vok"}, {"record", "r"}}},
        {"keys of every type", ChannelMap{{ChannelValue(), 1},
                                          {2, "two"},
                                          {2.5, ChannelList{}},
                                          {ChannelList{1}, ChannelMap{}},
                                          {ChannelMap{{"k", "v"}}, QByteArray()},
                                          {false, true},
                                          {bytesFromHex("01"), -7}}},
        {"zero and negative zero are different keys", ChannelMap{{0.0, "plus"}, {-0.0, "minus"}}},
        {"nesting at the cap", nestedLists(MAX_CHANNEL_DEPTH)},
    };
}

TEST(ChannelCodec, ValuesSurviveTheRoundTrip) {
    for (const auto& row : roundTripCases()) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = encode(row.value);
        const ChannelValue back = decode(bytes);
        // The NaN row needs ChannelValue's equality to treat NaN as equal to itself, which == on
        // plain doubles does not.
        EXPECT_EQ(back, row.value);
        // Checked on its own so that the test does not lean on == to tell an integer 0 from a
        // float 0.0.
        EXPECT_EQ(back.type(), row.value.type());
        // One form per value: re-encoding gives the same bytes.
        EXPECT_EQ(encode(back), bytes);
    }
}

// The keys are neither sorted nor grouped by type, so a decoder that reordered entries would be
// caught: "b" comes before "a", and the integer key stays last.
TEST(ChannelCodec, MapsKeepTheirOrder) {
    const ChannelMap map{{"b", 1}, {"a", 2}, {3, 3}};
    const ChannelValue back = decode(encode(map));
    const auto& entries = back.as<ChannelMap>()->entries();
    // An assertion rather than an expectation, because the indexing below would run out of range
    // on a shorter map.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, ChannelValue("b"));
    EXPECT_EQ(entries[1].key, ChannelValue("a"));
    EXPECT_EQ(entries[2].key, ChannelValue(3));
    // Order is part of a map's equality: the same three entries with the first two swapped make a
    // different value.
    EXPECT_NE(back, ChannelValue(ChannelMap{{"a", 2}, {"b", 1}, {3, 3}}));
}

// Pins exact bytes, which a round trip alone cannot do, since encoder and decoder could change
// together. Counts are in the type's own units: the surrogate pair has length 02 for four payload
// bytes, d83d and de00 with the low byte first. In "08 01 02 00" the map holds one entry, key
// false (02) and value null (00).
TEST(ChannelCodec, LayoutOnTheWire) {
    const struct {
        const char* name;
        ChannelValue value;
        const char* hex;
    } rows[] = {
        {"null", ChannelValue(), "00"},
        {"true and false", ChannelList{true, false}, "07 02 01 02"},
        {"int little-endian", 1, "03 01 00 00 00 00 00 00 00"},
        {"negative int two's complement", -2, "03 fe ff ff ff ff ff ff ff"},
        {"float bits little-endian", 1.0, "04 00 00 00 00 00 00 f0 3f"},
        {"text as UTF-16 code units", QString::fromUtf8("\xC3\xA9"), "05 01 e9 00"},
        {"surrogate pair as two units", QString::fromUtf8("\xF0\x9F\x98\x80"), "05 02 3d d8 00 de"},
        {"bytes", bytesFromHex("ab cd"), "06 02 ab cd"},
        {"map entries key then value", ChannelMap{{false, ChannelValue()}}, "08 01 02 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides are printed as spaced hex, so a mismatch shows readable bytes and the spacing
        // used in the row does not matter.
        EXPECT_EQ(encode(row.value).toHex(' '), bytesFromHex(row.hex).toHex(' '));
    }
    // Lengths are shortest-form LEB128: 200 = 0xc8 0x01.
    EXPECT_EQ(encode(QByteArray(200, '\0')).left(3), bytesFromHex("06 c8 01"));
}

// The expected reasons also fix the order of the checks. "06 80 80 80 80 08" puts 8 in the fifth
// seven-bit group, 8 << 28 = 2^31, and must report LengthOverflow although no payload follows. The
// oversized message starts with a valid null, so TooLarge rather than TrailingData shows that size
// is checked before content. Repeated keys are refused even when their values differ: "08 02 00 01
// 00 02" maps null to true, then null to false.
TEST(ChannelCodec, MalformedValuesAreRefusedWithTheirReason) {
    const struct {
        const char* name;
        QByteArray bytes;
        Reason reason;
    } rows[] = {
        {"empty input", QByteArray(), Reason::Truncated},
        {"unknown tag", bytesFromHex("09"), Reason::UnknownTag},
        {"unknown high tag", bytesFromHex("ff"), Reason::UnknownTag},
        {"int cut short", bytesFromHex("03 01 00 00 00 00 00 00"), Reason::Truncated},
        {"float cut short", bytesFromHex("04 00"), Reason::Truncated},
        {"text longer than the data", bytesFromHex("05 02 41 00"), Reason::Truncated},
        {"text with half a code unit", bytesFromHex("05 01 41"), Reason::Truncated},
        {"bytes longer than the data", bytesFromHex("06 03 00 00"), Reason::Truncated},
        {"length cut short", bytesFromHex("06 80"), Reason::Truncated},
        {"padded length of zero", bytesFromHex("06 80 00"), Reason::NonMinimalLength},
        {"padded length of one", bytesFromHex("05 81 00 41 00"), Reason::NonMinimalLength},
        {"length of 2^31", bytesFromHex("06 80 80 80 80 08"), Reason::LengthOverflow},
        {"length of six varint bytes", bytesFromHex("06 80 80 80 80 80 01"), Reason::LengthOverflow},
        {"list count past the end", bytesFromHex("07 05 00"), Reason::Truncated},
        {"list element missing", bytesFromHex("07 02 00"), Reason::Truncated},
        {"map value missing", bytesFromHex("08 01 00"), Reason::Truncated},
        {"map count past the end", bytesFromHex("08 03 00 00"), Reason::Truncated},
        {"repeated null key", bytesFromHex("08 02 00 01 00 02"), Reason::DuplicateKey},
        {"repeated text key", bytesFromHex("08 02 05 01 61 00 00 05 01 61 00 01"), Reason::DuplicateKey},
        {"repeated list key", bytesFromHex("08 02 07 01 01 00 07 01 01 00"), Reason::DuplicateKey},
        {"byte after the value", bytesFromHex("00 00"), Reason::TrailingData},
        {"byte after a list", bytesFromHex("07 00 00"), Reason::TrailingData},
        {"nesting past the cap", nestedListBytes(MAX_CHANNEL_DEPTH + 1), Reason::TooDeep},
        {"message over the size cap", QByteArray(MAX_CHANNEL_MESSAGE_BYTES + 1, '\0'), Reason::TooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeFailure(row.bytes), row.reason);
    }
}

// The limits cover the whole message, not one part. The map is itself a level, so lists nested to
// exactly the cap become one too deep inside it. Likewise a payload of exactly
// MAX_CHANNEL_MESSAGE_BYTES goes over once its tag and length are added.
TEST(ChannelCodec, EncodingRefusesValuesTheDecoderWouldRefuse) {
    const struct {
        const char* name;
        ChannelValue value;
        Reason reason;
    } rows[] = {
        {"lists past the depth cap", nestedLists(MAX_CHANNEL_DEPTH + 1), Reason::TooDeep},
        {"a map past the depth cap", ChannelMap{{"k", nestedLists(MAX_CHANNEL_DEPTH)}}, Reason::TooDeep},
        {"bytes over the size cap", QByteArray(MAX_CHANNEL_MESSAGE_BYTES, '\0'), Reason::TooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)encode(row.value);
            // Reached when encode returns normally. ADD_FAILURE records the failure without
            // throwing, so the handler below does not see it.
            ADD_FAILURE() << "encoded";
        } catch (const ChannelCodecError& failure) {
            EXPECT_EQ(failure.reason(), row.reason);
        }
    }
}

// A call is its name as a text value followed by the arguments value, with no tag of its own: 05
// 01 6d 00 is "m" and the last 00 is null. A reply starts with an envelope byte: 00 and a value
// for success, 01 with code, message and details for an error, 02 alone for not implemented.
TEST(ChannelCodec, MethodCallsAndRepliesSurviveTheRoundTrip) {
    const MethodCall call{QStringLiteral("write"), ChannelMap{{"namespace", "n"}, {"record", "r"}}};
    EXPECT_EQ(decodeMethodCall(encodeMethodCall(call)), call);
    const MethodCall bare{QStringLiteral("m"), ChannelValue()};
    EXPECT_EQ(encodeMethodCall(bare).toHex(' '), bytesFromHex("05 01 6d 00 00").toHex(' '));

    const MethodReply replies[] = {
        ReplySuccess{ChannelList{1, "two"}},
        ReplySuccess{ChannelValue()},
        ReplyError{QStringLiteral("keychain_-25308"), QStringLiteral("message"), ChannelMap{{1, 2}}},
        ReplyError{QString(), QString(), ChannelValue()},
        ReplyNotImplemented{},
    };
    for (const auto& reply : replies) EXPECT_TRUE(decodeReply(encodeReply(reply)) == reply);
    EXPECT_EQ(encodeReply(ReplySuccess{true}).toHex(' '), bytesFromHex("00 01").toHex(' '));
    // The empty braces make the details a null value, which is still written as the closing 00;
    // details are not optional on the wire, as the "error without details" row below confirms.
    EXPECT_EQ(encodeReply(ReplyError{"c", "m", {}}).toHex(' '),
              bytesFromHex("01 05 01 63 00 05 01 6d 00 00").toHex(' '));
    EXPECT_EQ(encodeReply(ReplyNotImplemented{}).toHex(' '), bytesFromHex("02").toHex(' '));
}

// Each wrong-type row is otherwise complete, so the type is its one defect. The bad method name is
// the integer 0 (03 and eight zero bytes) followed by null arguments.
TEST(ChannelCodec, MalformedCallsAndRepliesAreRefused) {
    const struct {
        const char* name;
        QByteArray bytes;
        Reason reason;
    } calls[] = {
        {"empty call", QByteArray(), Reason::Truncated},
        {"method name not text", bytesFromHex("03 00 00 00 00 00 00 00 00 00"), Reason::BadMethodName},
        {"arguments missing", bytesFromHex("05 01 6d 00"), Reason::Truncated},
        {"byte after the arguments", bytesFromHex("05 01 6d 00 00 00"), Reason::TrailingData},
    };
    for (const auto& row : calls) {
        SCOPED_TRACE(row.name);
        try {
            (void)decodeMethodCall(row.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const ChannelCodecError& failure) {
            EXPECT_EQ(failure.reason(), row.reason);
        }
    }
    // Envelope bytes are a separate set from value tags: 03 starts an integer inside a value, but
    // as the first byte of a reply it is unknown.
    const struct {
        const char* name;
        QByteArray bytes;
        Reason reason;
    } replies[] = {
        {"empty envelope", QByteArray(), Reason::Truncated},
        {"unknown envelope tag", bytesFromHex("03"), Reason::UnknownTag},
        {"success without a value", bytesFromHex("00"), Reason::Truncated},
        {"success with a byte after it", bytesFromHex("00 00 00"), Reason::TrailingData},
        {"error code not text", bytesFromHex("01 00 05 01 6d 00 00"), Reason::BadErrorField},
        {"error message not text", bytesFromHex("01 05 01 63 00 00 00"), Reason::BadErrorField},
        {"error without details", bytesFromHex("01 05 01 63 00 05 01 6d 00"), Reason::Truncated},
        {"not implemented with a byte after it", bytesFromHex("02 00"), Reason::TrailingData},
    };
    for (const auto& row : replies) {
        SCOPED_TRACE(row.name);
        try {
            (void)decodeReply(row.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const ChannelCodecError& failure) {
            EXPECT_EQ(failure.reason(), row.reason);
        }
    }
}

// Random values and random damage: every value round-trips, and any bytes the
// decoder accepts are exactly the encoder's bytes for what it decoded (the
// decoder accepts one form per value and nothing else).
class RandomValues {
public:
    // Both value and damage draw from this one generator, so what they produce depends on the seed
    // and on the order in which they are called.
    explicit RandomValues(std::uint32_t seed) : m_rng(seed) {}

    // Kinds 7 and 8 are the containers and can be drawn only while depth is below 4. From there
    // the modulus 7 leaves kinds 0 to 6, which do not recurse, so at most four containers nest and
    // the recursion ends.
    ChannelValue value(int depth) {
        const std::uint32_t kind = m_rng() % (depth < 4 ? 9 : 7);
        switch (kind) {
            case 0:
                return ChannelValue();
            case 1:
                return (m_rng() & 1) != 0;
            case 2:
                return static_cast<qint64>((static_cast<std::uint64_t>(m_rng()) << 32) | m_rng());
            case 3:
                // Takes any 64-bit pattern as a double, so infinities, subnormals and NaNs with
                // arbitrary payloads can turn up.
                return std::bit_cast<double>((static_cast<std::uint64_t>(m_rng()) << 32) | m_rng());
            case 4: {
                QString text;
                // The length, 0 to 5, is drawn once in the loop's initialiser. The units are
                // arbitrary 16-bit numbers, so unpaired surrogates occur here too.
                for (std::uint32_t i = 0, n = m_rng() % 6; i < n; ++i) text += QChar(static_cast<char16_t>(m_rng()));
                return text;
            }
            case 5:
            case 6: {
                QByteArray bytes;
                for (std::uint32_t i = 0, n = m_rng() % 6; i < n; ++i) bytes += static_cast<char>(m_rng());
                return bytes;
            }
            case 7: {
                ChannelList list;
                for (std::uint32_t i = 0, n = m_rng() % 4; i < n; ++i) list.push_back(value(depth + 1));
                return list;
            }
            default: {
                ChannelMap map;
                for (std::uint32_t i = 0, n = m_rng() % 4; i < n; ++i) map.insert(value(depth + 1), value(depth + 1));
                return map;
            }
        }
    }

    // Works on its own copy and makes one small edit: overwrite, cut, insert or remove. The result
    // may still be valid, or even unchanged when the overwriting byte equals the old one. The
    // isEmpty checks keep the modulus from being zero.
    QByteArray damage(QByteArray bytes) {
        switch (m_rng() % 4) {
            case 0:
                if (!bytes.isEmpty()) bytes[m_rng() % bytes.size()] = static_cast<char>(m_rng());
                break;
            case 1:
                // The remainder is below the size, so a non-empty array loses at least one byte:
                // five bytes are cut to between 0 and 4.
                bytes.truncate(bytes.isEmpty() ? 0 : m_rng() % bytes.size());
                break;
            case 2:
                // The extra one lets the new byte land after the last as well, which exercises
                // trailing data.
                bytes.insert(m_rng() % (bytes.size() + 1), static_cast<char>(m_rng()));
                break;
            default:
                if (!bytes.isEmpty()) bytes.remove(m_rng() % bytes.size(), 1);
                break;
        }
        return bytes;
    }

private:
    std::mt19937 m_rng;
};

// The seed is new in each run and is part of the trace, so a failure reports it; putting that
// number in place of the random_device call repeats the run's sequence of draws.
TEST(ChannelCodec, RandomValuesAndDamagedBytes) {
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomValues random(seed);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const ChannelValue value = random.value(0);
        const QByteArray bytes = encode(value);
        ASSERT_EQ(decode(bytes), value) << describe(value);
        const QByteArray damaged = random.damage(bytes);
        // Damage may end in two ways: a ChannelCodecError, or a value whose encoding equals the
        // damaged bytes. Overwriting a lone 00 with 01, for example, turns null into true, which
        // encodes as 01 again. An exception of another type is not caught and fails the test.
        try {
            const ChannelValue decoded = decode(damaged);
            ++accepted;
            ASSERT_EQ(encode(decoded), damaged) << describe(decoded);
        } catch (const ChannelCodecError&) {
            // refused: fine
        }
    }
    // Many damages still leave a valid value (a changed payload byte); the
    // canonical check above must have run on some of them.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace vok::channel
