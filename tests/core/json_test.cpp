// The strict reader, the writers and the canonical form: refusals, number
// kinds, surrogates, depth, and the layouts every digest depends on.
#include "core/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/shared_order.h"
#include "core/utf.h"

using vok::core::Json;
using vok::core::JsonDecodeFailure;
using vok::core::parseJson;
using vok::core::parseJsonUtf8;
using vok::core::u16;

namespace {

// Checks JSON parsing, writing, value comparison, path lookup and the canonical form against
// expected results spelled out in the tests. Most tests walk a table of inputs and outcomes, with
// a SCOPED_TRACE naming the failing row, so a new case usually needs only a new row. Text goes in
// through parseJson or parseJsonUtf8, and the resulting value is read directly or written out
// again, which ties reader and writers to each other. The JsonRuns tests share filler,
// runPositions and RUN_TAILS, which move one interesting unit through long plain runs. The tests
// keep no mutable state between them and can run in any order.
struct Refusal {
    const char* fault;
    std::u16string text;
};

// Builds depth openers followed by depth closers, so a depth of 2 with square brackets gives [[]].
// The result is balanced, which leaves the nesting depth as the sole possible ground for refusal.
std::u16string nested(std::size_t depth, char16_t open, char16_t close) {
    return std::u16string(depth, open) + std::u16string(depth, close);
}

// Writes members m0 up to m(members-1), each with a trailing comma, then closes with a second m3.
// The repeat exists only when members is at least 4. With 40, the names m0 to m39 come first, so
// the duplicate sits far from its twin and must be found in a large object.
std::u16string wideObjectWithRepeat(std::size_t members) {
    std::u16string text = u"{";
    for (std::size_t i = 0; i < members; ++i) text += u"\"m" + u16(std::to_string(i)) + u"\":0,";
    return text + u"\"m3\":1}";
}

}  // namespace

TEST(JsonReader, RefusesEveryNonStrictText) {
    const Refusal cases[] = {
        {"empty text", u""},
        {"only white space", u" \n\t"},
        {"byte order mark", u"\ufeff{}"},
        {"trailing data", u"{} x"},
        {"two documents", u"1 2"},
        {"trailing comma in object", u"{\"a\":1,}"},
        {"trailing comma in array", u"[1,]"},
        {"missing colon", u"{\"a\" 1}"},
        {"missing comma", u"[1 2]"},
        {"unquoted name", u"{a:1}"},
        {"single quotes", u"['a']"},
        {"comment", u"[1]//"},
        {"leading zero", u"01"},
        {"plus sign", u"+1"},
        {"bare fraction point", u"1."},
        {"fraction without whole part", u".5"},
        {"exponent without digits", u"1e"},
        {"minus alone", u"-"},
        {"NaN", u"NaN"},
        {"Infinity", u"-Infinity"},
        {"integer above 64 bits", u"9223372036854775808"},
        {"integer below 64 bits", u"-9223372036854775809"},
        {"float above the double range", u"1e400"},
        {"float below the double range", u"1e-400"},
        {"raw control character in string", u"\"a\u0001\""},
        {"raw line break in string", u"\"a\nb\""},
        {"unknown escape", u"\"\\x41\""},
        {"short unicode escape", u"\"\\u12\""},
        {"non-hex unicode escape", u"\"\\u12g4\""},
        {"unterminated string", u"\"abc"},
        {"raw lone high surrogate", std::u16string(u"\"") + char16_t(0xD800) + u"\""},
        {"raw lone low surrogate", std::u16string(u"\"") + char16_t(0xDC00) + u"\""},
        {"repeated member name", u"{\"a\":1,\"a\":1}"},
        {"repeated member name in a wide object", wideObjectWithRepeat(40)},
        {"repeated name that differs only by escape", u"{\"\\u0061\":1,\"a\":2}"},
        {"misspelt literal", u"tru"},
        {"literal with trailing letters", u"nulls"},
        {"arrays nested deeper than the cap", nested(vok::core::MAX_JSON_DEPTH + 1, u'[', u']')},
        {"220,000 opening brackets", std::u16string(220'000, u'[')},
        {"220,000 opening braces", std::u16string(220'000, u'{')},
    };
    // Every row must fail with the same exception type and the same fixed message, so the error
    // text reveals nothing about which rule was broken. An exception of another type is not caught
    // here and fails the test.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.fault);
        try {
            (void)parseJson(c.text);
            // Reached only when parseJson returned normally. It records the failure without
            // leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const JsonDecodeFailure& failure) {
            EXPECT_STREQ(failure.what(), JsonDecodeFailure::DECODE_MESSAGE);
        }
    }
}

// Each byte sequence sits between quotation marks, so the text would be a well-formed JSON string
// if its encoding were valid.
TEST(JsonReader, RefusesInvalidUtf8) {
    const struct {
        const char* fault;
        std::string bytes;
    } cases[] = {
        {"overlong slash", "\"\xC0\xAF\""},         {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\""}, {"truncated sequence", "\"\xE2\x82\""},
        {"stray continuation byte", "\"\x80\""},    {"invalid lead byte", "\"\xFF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_THROW((void)parseJsonUtf8(c.bytes), JsonDecodeFailure);
    }
    // The counterpart to the refusals: the valid two-byte sequence C3 A9 must decode to the single
    // unit U+00E9, so a reader that refused all non-ASCII bytes would not pass.
    EXPECT_EQ(parseJsonUtf8("\"\xC3\xA9\"").asString(), u"\u00e9");
}

// Pins the inclusive side of the limit: exactly MAX_JSON_DEPTH levels are accepted, while the
// refusal table holds the case one level deeper. Arrays and objects are both tried, as each must
// count towards the depth.
TEST(JsonReader, AcceptsNestingUpToTheCap) {
    const Json deepest = parseJson(nested(vok::core::MAX_JSON_DEPTH, u'[', u']'));
    EXPECT_TRUE(deepest.isArray());
    std::u16string objects;
    // Adds one level fewer than the cap because the innermost {} is a level itself. With a cap of
    // 3 the finished text would be {"a":{"a":{}}}.
    for (std::size_t i = 0; i < vok::core::MAX_JSON_DEPTH - 1; ++i) objects += u"{\"a\":";
    objects += u"{}" + std::u16string(vok::core::MAX_JSON_DEPTH - 1, u'}');
    // The input is ASCII, has no white space and holds at most one member per object, so the
    // canonical form has nothing to reorder or drop. Its byte count must therefore equal the
    // number of UTF-16 units read.
    EXPECT_EQ(vok::core::canonicalText(parseJson(objects)).size(), objects.size());
}

TEST(JsonReader, KeepsNumberKindsAndMemberOrder) {
    // The spelling decides the number kind: a fraction or an exponent makes a float, even for
    // whole values such as 5.0 and 1E2. Without either, the number is an integer, so -0 becomes
    // plain 0 and loses its sign. The names are deliberately not in alphabetical order, so a
    // writer that sorted them would fail the last check.
    const Json value = parseJson(u"{\"z\":5,\"a\":5.0,\"m\":-0,\"e\":1E2,\"big\":-9223372036854775808}");
    EXPECT_TRUE(value.at("z").isInteger());
    EXPECT_TRUE(value.at("a").isFloat());
    EXPECT_TRUE(value.at("m").isInteger());
    EXPECT_EQ(value.at("m").asInteger(), 0);
    EXPECT_TRUE(value.at("e").isFloat());
    EXPECT_EQ(value.at("big").asInteger(), INT64_MIN);
    EXPECT_EQ(vok::core::writeCompact(value), "{\"z\":5,\"a\":5.0,\"m\":0,\"e\":100.0,\"big\":-9223372036854775808}");
}

TEST(JsonReader, KeepsLoneSurrogateEscapesAndWritesThemBack) {
    // The doubled backslashes put JSON escapes in the text, not raw units. An unpaired surrogate
    // is accepted in this form, although the same unit raw is refused. On output it returns as a
    // lower-case escape, because UTF-8 cannot encode it, while the pair d83d de00 joins into
    // U+1F600 and is written as four bytes.
    const Json value = parseJson(u"[\"\\uD800x\",\"\\udc00\",\"\\ud83d\\ude00\"]");
    EXPECT_EQ(value.asArray()[0].asString(), std::u16string(1, char16_t(0xD800)) + u"x");
    EXPECT_EQ(vok::core::writeCompact(value), "[\"\\ud800x\",\"\\udc00\",\"\xF0\x9F\x98\x80\"]");
}

TEST(JsonWriter, IndentsByTwoSpaces) {
    const Json value = parseJson(u"{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[],\"e\":\"x\"}");
    // Empty containers stay on one line as {} or [], and no line break follows the last brace.
    EXPECT_EQ(vok::core::writeIndented(value),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": null\n"
              "    }\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": \"x\"\n"
              "}");
    EXPECT_EQ(vok::core::writeIndented(Json::object()), "{}");
    EXPECT_EQ(vok::core::writeIndented(Json::integer(3)), "3");
}

// Whole values in plain notation gain ".0", so they read back as floats and not as integers.
// Exponent forms such as 1e+21 already mark a float and get no fraction. The rows straddle both
// switches of notation: 1e20 is plain and 1e21 is not, 1e-6 is plain and 1e-7 is not. Negative
// zero loses its sign.
TEST(JsonWriter, LaysOutFloatsAsEcmaScriptPlusFraction) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {-0.0, "0.0"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.25e-7, "1.25e-7"},
        {-1.5e300, "-1.5e+300"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vok::core::formatFloat(c.value), c.text);
    }
}

TEST(JsonWriter, EveryFloatReadsBackToTheSameDouble) {
    // The fixed seed makes the sequence the same on each run, so a failure can be reproduced.
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 20000; ++i) {
        // Reinterpreting 64 random bits spreads the samples over the whole exponent range,
        // including very large and very small magnitudes. Drawing from a numeric interval would
        // hardly touch those.
        const double value = std::bit_cast<double>(random());
        // An exponent field of all ones means infinity or NaN, which JSON has no spelling for.
        // That is about one pattern in 2048, so few samples are lost.
        if (!std::isfinite(value)) continue;
        const std::string text = vok::core::formatFloat(value);
        const Json back = parseJsonUtf8(text);
        ASSERT_TRUE(back.isFloat()) << text;
        // Negative zero is written as "0.0" and comes back positive, so zeros are compared by
        // value. The bitwise comparison below would reject that sign change.
        if (value == 0.0) {
            EXPECT_EQ(back.asFloat(), 0.0);
        } else {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.asFloat()), std::bit_cast<std::uint64_t>(value)) << text;
        }
        // Formatting the value read back must give the same text again, so repeated reading and
        // writing cannot drift.
        EXPECT_EQ(vok::core::formatFloat(back.asFloat()), text);
    }
}

// Integers and floats are compared by exact value. Converting 9223372036854775807 to double would
// round it up to 2^63 and make it wrongly equal to the float beside it, while -2^63 has an exact
// double and does match. Types other than numbers never mix: true is not 1.
TEST(JsonValue, SameValueComparesNumbersByValueAndObjectsByMemberSet) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"5", u"5.0", true},
        {u"5", u"5.5", false},
        {u"9223372036854775807", u"9.223372036854775807e18", false},  // the double is 2^63
        {u"-9223372036854775808", u"-9.223372036854775808e18", true},
        {u"0", u"-0.0", true},
        {u"\"5\"", u"5", false},
        {u"true", u"1", false},
        {u"null", u"false", false},
        {u"{\"a\":1,\"b\":[1,2]}", u"{\"b\":[1,2.0],\"a\":1}", true},
        {u"[1,2]", u"[2,1]", false},
        {u"{\"a\":1}", u"{\"a\":1,\"b\":1}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vok::core::writeCompact(parseJson(c.a)) + " vs " + vok::core::writeCompact(parseJson(c.b)));
        EXPECT_EQ(parseJson(c.a).sameValue(parseJson(c.b)), c.same);
        // The swapped comparison guards symmetry. For {"a":1} against {"a":1,"b":1}, a check that
        // only looked up the left side's members would succeed one way and fail the other.
        EXPECT_EQ(parseJson(c.b).sameValue(parseJson(c.a)), c.same);
    }
}

TEST(JsonValue, WrongTypeAccessIsATypeFailure) {
    const Json value = parseJson(u"{\"a\":\"x\"}");
    EXPECT_THROW((void)value.at("a").asInteger(), vok::core::TypeFailure);
    EXPECT_THROW((void)value.at("missing"), vok::core::TypeFailure);
    // Asking a non-object for a member is a type error, not a plain "not found".
    EXPECT_THROW((void)Json::integer(1).find("a"), vok::core::TypeFailure);
}

TEST(JsonPath, FollowsObjectsOnlyAndFindsNothingPastAMissingMember) {
    const Json doc = parseJsonUtf8(R"({"a":{"b":{"c":"x"},"list":[{"c":1}],"n":null},"c":2})");
    // The rows pair findPath, which reports a miss as nullptr, with atPath, which throws
    // TypeFailure for the same path. Finding a JSON null is a hit: the pointer is set and the
    // value's compact text is "null".
    struct Row {
        const char* name;
        std::initializer_list<std::string_view> path;
        const char* found;  // the value's compact text; nullptr: nothing found
    };
    const Row rows[] = {
        {"the whole path", {"a", "b", "c"}, R"("x")"},
        {"an empty path is the value itself", {}, nullptr},
        {"one step", {"c"}, "2"},
        {"a null member is found", {"a", "n"}, "null"},
        {"a missing last member", {"a", "b", "d"}, nullptr},
        {"a missing middle member", {"a", "x", "c"}, nullptr},
        {"a step into a text", {"a", "b", "c", "d"}, nullptr},
        {"a step into an array", {"a", "list", "c"}, nullptr},
        {"a step into null", {"a", "n", "c"}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json* found = vok::core::findPath(doc, row.path);
        // The empty path needs its own branch, because its row has no expected text and would
        // otherwise be taken for a miss. Both functions must return the document itself, checked
        // by address.
        if (row.path.size() == 0) {
            EXPECT_EQ(found, &doc);
            EXPECT_EQ(&vok::core::atPath(doc, row.path), &doc);
        } else if (row.found != nullptr) {
            // ASSERT, not EXPECT: the next line dereferences the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(vok::core::writeCompact(*found), row.found);
            // Comparing addresses shows that atPath refers to the same value inside doc as
            // findPath does, not to an equal copy.
            EXPECT_EQ(&vok::core::atPath(doc, row.path), found);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_THROW((void)vok::core::atPath(doc, row.path), vok::core::TypeFailure);
        }
    }
}

TEST(CanonicalForm, SortsAtEveryDepthAndKeepsArrayOrder) {
    // The two documents differ only in member order, both at the top and inside an object held by
    // an array. Sorting must reach through arrays to make their digests equal.
    const Json a = parseJson(u"{\"b\":{\"y\":1,\"x\":[{\"q\":1,\"p\":2}]},\"a\":0}");
    const Json b = parseJson(u"{\"a\":0,\"b\":{\"x\":[{\"p\":2,\"q\":1}],\"y\":1}}");
    EXPECT_EQ(vok::core::canonicalText(a), "{\"a\":0,\"b\":{\"x\":[{\"p\":2,\"q\":1}],\"y\":1}}");
    EXPECT_EQ(vok::core::digest(a), vok::core::digest(b));
    // Ties the two routes together: canonical text must equal the compact text of the sorted
    // value, so a change to one alone shows up here.
    EXPECT_EQ(vok::core::canonicalText(a), vok::core::writeCompact(vok::core::sortedJson(a)));
    // Array order carries meaning, so it must change the digest.
    EXPECT_NE(vok::core::digest(parseJson(u"[1,2]")), vok::core::digest(parseJson(u"[2,1]")));
}

TEST(JsonWriter, LongStringsOfEveryLengthRoundTrip) {
    // The writer copies strings through a fixed buffer; every length around
    // its size, in plain ASCII and mixed with escapes and multi-byte text,
    // must come back whole.
    const std::u16string pieces[] = {
        u"a", u"\u00e9", u"\u20ac", u"\U0001F600", u"\n", u"\"", std::u16string(1, 0xD800)};
    for (std::size_t length = 1000; length < 1100; ++length) {
        // Mix 0 is plain ASCII. Mixes 1 and 2 step through the seven pieces by 3 and by 4; as 7 is
        // prime, each visits all of them, in different orders, so different pieces fall on the
        // same offsets.
        for (std::size_t mix = 0; mix < 3; ++mix) {
            std::u16string text;
            // The bound is on UTF-16 units, so a final surrogate pair can overshoot length by one.
            // In neither order does a low surrogate directly follow the lone 0xD800. If one did,
            // the two would join into a character on output.
            for (std::size_t i = 0; text.size() < length; ++i)
                text += mix == 0 ? pieces[0] : pieces[(i * (mix + 2)) % std::size(pieces)];
            const Json value = Json::string(text);
            ASSERT_EQ(parseJsonUtf8(vok::core::writeCompact(value)).asString(), text) << length << "/" << mix;
        }
    }
    const std::u16string ascii(40'000, u'x');
    // 40,000 plain letters are written as they are, plus the two quotation marks.
    EXPECT_EQ(vok::core::writeCompact(Json::string(ascii)).size(), ascii.size() + 2);
}

namespace {

// Plain ASCII that stands for itself, from both ends of its range, and no
// letter that could follow a backslash as an escape.
std::u16string filler(std::size_t length) {
    // The size minus one leaves out the terminating NUL, which the writers would have to escape.
    // The sixteen characters repeat, so filler(17) ends in the same letter it starts with.
    static constexpr char16_t ALPHABET[] = u"aceg ~!#0189XYZ\x7f";
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(ALPHABET[i % (std::size(ALPHABET) - 1)]);
    return text;
}

// Narrows each unit to one byte, which is correct only below 0x80. Use it on filler text, not on
// the special units.
std::string ascii(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Where a special unit can stand in a long run: every position of the first
// blocks of sixteen and eight units, their ends, and the writer's buffer end.
std::vector<std::size_t> runPositions() {
    std::vector<std::size_t> positions;
    for (std::size_t p = 0; p <= 40; ++p) positions.push_back(p);
    for (std::size_t p = 1016; p <= 1024; ++p) positions.push_back(p);
    return positions;
}

// The lengths sit on both sides of 8 and 16, and 33 is two blocks of sixteen plus one. Zero puts
// the special unit directly before the closing quotation mark.
constexpr std::size_t RUN_TAILS[] = {0, 1, 7, 8, 15, 16, 17, 33};

// One unit or pair in the middle of a long ASCII run: how the writers spell
// it, its UTF-8 (none for an unpaired surrogate), its text
// from asUtf8, and whether the reader takes it raw inside a string.
struct RunSpecial {
    const char* name;
    std::u16string units;
    std::string written;
    // Empty means the strict conversion must refuse the text as a whole, even though the writers
    // can still spell the unit as an escape.
    std::optional<std::string> utf8;
    // Each unpaired surrogate turns into one U+FFFD (EF BF BD), so the reversed pair yields two of
    // them.
    std::string lossy;
    bool rawAccepted;
};

// Rows named after a low byte catch code that narrows units to eight bits before testing them:
// U+0122 would then look like 0x22, the quotation mark. NUL is built with an explicit count
// because a string made from a literal stops at the first zero.
const RunSpecial RUN_SPECIALS[] = {
    {"quotation mark", u"\"", "\\\"", "\"", "\"", false},
    {"backslash", u"\\", "\\\\", "\\", "\\", false},
    {"line feed", u"\n", "\\n", "\n", "\n", false},
    {"unit separator", u"\x1f", "\\u001f", "\x1f", "\x1f", false},
    {"NUL", std::u16string(1, u'\0'), "\\u0000", std::string(1, '\0'), std::string(1, '\0'), false},
    {"space", u" ", " ", " ", " ", true},
    {"DEL", u"\x7f", "\x7f", "\x7f", "\x7f", true},
    {"U+0080", u"\u0080", "\xC2\x80", "\xC2\x80", "\xC2\x80", true},
    {"U+00E9", u"\u00e9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", true},
    {"U+0122 (low byte a quotation mark)", u"\u0122", "\xC4\xA2", "\xC4\xA2", "\xC4\xA2", true},
    {"U+015C (low byte a backslash)", u"\u015c", "\xC5\x9C", "\xC5\x9C", "\xC5\x9C", true},
    {"U+0161 (low byte a letter)", u"\u0161", "\xC5\xA1", "\xC5\xA1", "\xC5\xA1", true},
    {"U+07FF", u"\u07ff", "\xDF\xBF", "\xDF\xBF", "\xDF\xBF", true},
    {"U+0800", u"\u0800", "\xE0\xA0\x80", "\xE0\xA0\x80", "\xE0\xA0\x80", true},
    {"U+8000", u"\u8000", "\xE8\x80\x80", "\xE8\x80\x80", "\xE8\x80\x80", true},
    {"U+FF22 (low byte a quotation mark)", u"\uff22", "\xEF\xBC\xA2", "\xEF\xBC\xA2", "\xEF\xBC\xA2", true},
    {"U+FFFF", u"\uffff", "\xEF\xBF\xBF", "\xEF\xBF\xBF", "\xEF\xBF\xBF", true},
    {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    {"lone high surrogate", std::u16string(1, char16_t(0xD800)), "\\ud800", std::nullopt, "\xEF\xBF\xBD", false},
    {"lone low surrogate", std::u16string(1, char16_t(0xDFFF)), "\\udfff", std::nullopt, "\xEF\xBF\xBD", false},
    {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\\udc00\\ud800", std::nullopt,
     "\xEF\xBF\xBD\xEF\xBF\xBD", false},
};

}  // namespace

// Runs each special unit through 50 positions and 8 tails. The ASSERT macros stop at the first
// mismatch, which keeps one broken case from printing thousands of failures.
TEST(JsonRuns, SpecialUnitsAtEveryPositionOfALongRun) {
    for (const RunSpecial& c : RUN_SPECIALS) {
        for (const std::size_t p : runPositions()) {
            for (const std::size_t tail : RUN_TAILS) {
                SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(p) + ", before " + std::to_string(tail));
                const std::u16string before = filler(p);
                const std::u16string after = filler(tail);
                const std::u16string text = before + c.units + after;
                const Json value = Json::string(text);

                // The writers, and the reader on what they wrote.
                const std::string written = "\"" + ascii(before) + c.written + ascii(after) + "\"";
                // For a bare string the three writers must agree byte for byte, since there is
                // nothing to indent or sort.
                ASSERT_EQ(vok::core::writeCompact(value), written);
                ASSERT_EQ(vok::core::writeIndented(value), written);
                ASSERT_EQ(vok::core::canonicalText(value), written);
                ASSERT_EQ(parseJsonUtf8(written).asString(), text);
                ASSERT_EQ(parseJson(u16(written)).asString(), text);
                ASSERT_EQ(value.asUtf8(), ascii(before) + c.lossy + ascii(after));

                // The same unit raw inside a string.
                const std::u16string raw = u"\"" + text + u"\"";
                // Here the text is not escaped. A raw quotation mark ends the string early and
                // leaves trailing data. A raw backslash either meets the filler's first letter, a,
                // forming an unknown escape, or, with no tail, escapes the closing quotation mark
                // and leaves the string open.
                if (c.rawAccepted) {
                    ASSERT_EQ(parseJson(raw).asString(), text);
                } else {
                    ASSERT_THROW((void)parseJson(raw), JsonDecodeFailure);
                }

                // The strict conversions.
                const std::optional<std::string> utf8 = vok::core::utf16ToUtf8(text);
                if (!c.utf8) {
                    ASSERT_FALSE(utf8.has_value());
                } else {
                    const std::string expected = ascii(before) + *c.utf8 + ascii(after);
                    // Comparing the optional with a string also fails when it is empty, so no
                    // separate has_value check is needed.
                    ASSERT_EQ(utf8, expected);
                    ASSERT_EQ(vok::core::utf8ToUtf16(expected), text);
                }
            }
        }
    }
}

TEST(JsonRuns, EscapesNextToLongRunsRead) {
    const struct {
        const char* escape;
        std::u16string units;
    } cases[] = {
        {"\\\"", u"\""},
        {"\\\\", u"\\"},
        {"\\/", u"/"},
        {"\\b", u"\b"},
        {"\\t", u"\t"},
        {"\\u0041", u"A"},
        {"\\u00E9", u"\u00e9"},
        {"\\ud800", std::u16string(1, char16_t(0xD800))},
        {"\\uDC00", std::u16string(1, char16_t(0xDC00))},
        {"\\ud83d\\ude00", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        for (const std::size_t p : runPositions()) {
            for (const std::size_t tail : RUN_TAILS) {
                SCOPED_TRACE(std::string(c.escape) + " after " + std::to_string(p) + ", before " +
                             std::to_string(tail));
                const std::string text = "\"" + ascii(filler(p)) + c.escape + ascii(filler(tail)) + "\"";
                ASSERT_EQ(parseJsonUtf8(text).asString(), filler(p) + c.units + filler(tail));
            }
        }
    }
}

TEST(JsonRuns, InvalidUtf8AtEveryPositionOfALongRunIsRefused) {
    // The last entry is a three-byte sequence cut short. Depending on the tail and the caller, it
    // is followed by a letter, the closing quotation mark or the end of the input, and must be
    // refused in each case.
    const std::string faults[] = {"\x80", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
    for (const std::string& fault : faults) {
        for (const std::size_t p : runPositions()) {
            for (const std::size_t tail : RUN_TAILS) {
                SCOPED_TRACE(std::to_string(p) + ", before " + std::to_string(tail));
                const std::string text = ascii(filler(p)) + fault + ascii(filler(tail));
                // The same bytes go through the bare conversion and then through the parser, so
                // neither may accept what the other refuses.
                ASSERT_FALSE(vok::core::utf8ToUtf16(text).has_value());
                ASSERT_THROW((void)parseJsonUtf8("\"" + text + "\""), JsonDecodeFailure);
            }
        }
    }
}

TEST(JsonRuns, LongWhiteSpaceRunsEndAtTheFirstOtherUnit) {
    const std::u16string blanks = u"  \t\n\r \r\n";
    // Repeats the eight-unit pattern up to the requested length, so runs of different lengths end
    // on different kinds of white space.
    const auto whiteSpace = [&](std::size_t length) {
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(blanks[i % blanks.size()]);
        return text;
    };
    // Units that are not JSON white space, some of them with a white space
    // byte as their low byte.
    const std::u16string strangers[] = {u"\x0b", u"\x0c", u"\u00a0", u"\u0120", u"\u0a0d", u"\u2028", u"\ufeff"};
    for (const std::size_t p : runPositions()) {
        for (const std::size_t tail : RUN_TAILS) {
            SCOPED_TRACE(std::to_string(p) + ", before " + std::to_string(tail));
            // White space stands in all four places where it may occur around a one-element array.
            // The long run is tried before the bracket and after the number, the shorter one in
            // the other two.
            const std::u16string text =
                whiteSpace(p) + u"[" + whiteSpace(tail) + u"1" + whiteSpace(p) + u"]" + whiteSpace(tail);
            ASSERT_EQ(vok::core::writeCompact(parseJson(text)), "[1]");
            // If the stranger were skipped as white space, the remaining text would be the valid
            // array [1], so a refusal can only come from the stranger itself.
            for (const std::u16string& stranger : strangers)
                ASSERT_THROW((void)parseJson(u"[" + whiteSpace(p) + stranger + whiteSpace(tail) + u"1]"),
                             JsonDecodeFailure);
        }
    }
}
