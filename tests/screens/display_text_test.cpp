// What the screens make of website text, amounts and output scripts before
// showing them: every invisible or deceptive code point visible in frames and
// escaped in JSON views (whose copy must stay the same JSON value), blank
// runs and mark stacks tamed, look-alike words named, amounts readable, fee
// shares and their warning, and bech32 addresses of output scripts.
#include "screens/display_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "channel/qt_text.h"
#include "core/json.h"
#include "core/shared_order.h"
#include "review/bech32.h"

// Readable texts in failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace vok;
using screens::frameText;
using screens::jsonText;

namespace {

// Takes the length explicitly and copies the UTF-16 units as they are, so an unpaired surrogate
// reaches the function under test unchanged. The cast relies on QChar and char16_t having the same
// 16-bit layout.
QString q(const std::u16string& text) {
    // Not fromUtf16, which takes a leading U+FEFF for a byte order mark.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// One table serves two tests: the frame test compares with the frame field, while the JSON test
// uses only the input and checks that its value survives. A new row is therefore tested in both
// displays.
struct EscapeRow {
    const char* name;
    std::u16string input;
    QString frame;  // what a frame shows
};

// Every kind of code point the displays escape, and the ones they keep.
const std::vector<EscapeRow>& escapeRows() {
    static const std::vector<EscapeRow> rows{
        {"line separator", u"Outcome: release\u2028Network fee", QStringLiteral("Outcome: release⟨U+2028⟩Network fee")},
        {"paragraph separator", u"a\u2029b", QStringLiteral("a⟨U+2029⟩b")},
        {"next line", u"a\u0085b", QStringLiteral("a⟨U+0085⟩b")},
        {"carriage return", u"a\rb", QStringLiteral("a⟨U+000D⟩b")},
        {"vertical tab", u"a\vb", QStringLiteral("a⟨U+000B⟩b")},
        {"form feed", u"a\fb", QStringLiteral("a⟨U+000C⟩b")},
        {"tab, a C0 control", u"a\tb", QStringLiteral("a⟨U+0009⟩b")},
        {"delete", u"a\u007fb", QStringLiteral("a⟨U+007F⟩b")},
        {"C1 control", u"a\u009bb", QStringLiteral("a⟨U+009B⟩b")},
        {"left-to-right mark", u"a\u200eb", QStringLiteral("a⟨U+200E⟩b")},
        {"right-to-left mark", u"a\u200fb", QStringLiteral("a⟨U+200F⟩b")},
        {"arabic letter mark", u"a\u061cb", QStringLiteral("a⟨U+061C⟩b")},
        {"embeddings and overrides", u"\u202a\u202b\u202c\u202d\u202e",
         QStringLiteral("⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩⟨U+202E⟩")},
        {"isolates", u"\u2066\u2067\u2068\u2069", QStringLiteral("⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩")},
        {"reversed days", u"\u202e30 days", QStringLiteral("⟨U+202E⟩30 days")},
        {"zero-width space and joiners", u"pay\u200bpal\u200c\u200d", QStringLiteral("pay⟨U+200B⟩pal⟨U+200C⟩⟨U+200D⟩")},
        {"byte order mark", u"\ufeffterms", QStringLiteral("⟨U+FEFF⟩terms")},
        {"format character above U+FFFF", u"a\U000e0001b", QStringLiteral("a⟨U+E0001⟩b")},
        {"non-characters", u"\ufdd0\ufffe\U0001ffff", QStringLiteral("⟨U+FDD0⟩⟨U+FFFE⟩⟨U+1FFFF⟩")},
        {"unpaired surrogate", std::u16string(u"a") + char16_t(0xd800) + u"b", QStringLiteral("a⟨U+D800⟩b")},
        // Kept as they are.
        {"line feed stays", u"first\nsecond", QStringLiteral("first\nsecond")},
        {"accents and other scripts stay", u"café Grüße Привет 東京", QStringLiteral("café Grüße Привет 東京")},
        {"an emoji stays", u"\U0001f4e6 parcel", QStringLiteral("\U0001f4e6 parcel")},
        {"three combining marks stay", u"e\u0301\u0302\u0303", QStringLiteral("e\u0301\u0302\u0303")},
        {"a stack of four is escaped", u"e\u0301\u0302\u0303\u0304x",
         QStringLiteral("e⟨U+0301⟩⟨U+0302⟩⟨U+0303⟩⟨U+0304⟩x")},
        {"two blank lines stay", u"a\n\n\nb", QStringLiteral("a\n\n\nb")},
        {"three blank lines collapse", u"a\n\n\n\nb", QStringLiteral("a\n⟨3 blank lines⟩\nb")},
        {"blank lines of spaces collapse", u"a\n \n\u3000\n\u00a0\t\nb",
         QStringLiteral("a\n \n\u3000\n\u00a0⟨U+0009⟩\nb")},
        {"blanks of spaces only", u"a\n \n\u3000\n\u00a0\nb", QStringLiteral("a\n⟨3 blank lines⟩\nb")},
    };
    return rows;
}

TEST(DisplayText, FramesShowEveryEscapedCodePointAsAVisibleMark) {
    for (const EscapeRow& row : escapeRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(frameText(q(row.input)), row.frame);
    }
}

// A run of line feeds between two texts holds one blank line fewer than it has line feeds, since
// the first one only ends the line before: 401 give 400. With no text around them, 5 line feeds
// separate 6 empty lines, and the marker stands alone without line feeds of its own.
TEST(DisplayText, HundredsOfBlankLinesBecomeOneMarkerThatCountsThem) {
    // Made to look like computed lines, with the real terms pushed far below. It has no line feed
    // at its end, which the count of 400 depends on.
    const QString fake = QStringLiteral("Item price: 1 sats\nExact deposit: 1 sats");
    const QString text = fake + repeated(QStringLiteral("\n"), 401) + QStringLiteral("Real terms");
    EXPECT_EQ(frameText(text), fake + QStringLiteral("\n⟨400 blank lines⟩\nReal terms"));
    // At the start and at the end too.
    EXPECT_EQ(frameText(repeated(QStringLiteral("\n"), 5)), QStringLiteral("⟨6 blank lines⟩"));
}

// A JSON view shows the same code points as escapes; the shown text must
// still decode to the value received, byte for byte in its canonical form.
TEST(DisplayText, JsonViewsEscapeTheSameCodePointsAndStayTheSameValue) {
    for (const EscapeRow& row : escapeRows()) {
        SCOPED_TRACE(row.name);
        core::Json value = core::Json::object();
        value.set("reason", core::Json::string(row.input));
        // The escaping runs over the finished JSON text, not over the value, so it must only
        // produce escapes that are valid inside a JSON string.
        const std::string written = core::writeIndented(value);
        const QString shown = jsonText(QString::fromStdString(written));
        const std::u16string units(reinterpret_cast<const char16_t*>(shown.utf16()),
                                   static_cast<std::size_t>(shown.size()));
        // Compares digests of the parsed values, not the texts: an escape changes how a character
        // is spelled but not the string it stands for. A frame-style mark such as ⟨U+2028⟩ in its
        // place would still parse, but to a different string, and the digests would differ.
        EXPECT_EQ(core::digest(core::parseJson(units)), core::digest(value));
        // Nothing the displays escape is left raw in the view.
        for (const char32_t c : shown.toUcs4())
            EXPECT_FALSE(screens::escapedInDisplay(c) && c != U'\n') << std::hex << static_cast<std::uint32_t>(c);
    }
}

// The inputs carry their own quotation marks because jsonText works on written JSON, where a
// string is already quoted.
TEST(DisplayText, JsonEscapesAreLowercaseAndPairUpAboveTheBasicPlane) {
    EXPECT_EQ(jsonText(QStringLiteral("\"a\u2028b\u202e\"")), QStringLiteral("\"a\\u2028b\\u202e\""));
    // JSON escapes hold 16 bits, so a higher code point needs a surrogate pair. For U+E0001,
    // subtracting 0x10000 leaves 0xD0001; its upper ten bits, 0x340, added to 0xD800 give db40,
    // and its lower ten bits, 1, added to 0xDC00 give dc01.
    EXPECT_EQ(jsonText(q(u"\"\U000e0001\"")), QStringLiteral("\"\\udb40\\udc01\""));
    EXPECT_EQ(jsonText(q(u"\"e\u0301\u0302\u0303\u0304\"")), QStringLiteral("\"e\\u0301\\u0302\\u0303\\u0304\""));
    // Blank lines are not the JSON view's to collapse: its line feeds are
    // the writer's own.
    EXPECT_EQ(jsonText(QStringLiteral("{\n\n\n\n}")), QStringLiteral("{\n\n\n\n}"));
}

// The words come back exactly as received, look-alike letters included, in the order in which they
// first appear. An empty list means that nothing is to be warned about.
TEST(DisplayText, WordsMixingScriptsAreNamedOnceInOrder) {
    struct Row {
        const char* name;
        std::u16string text;
        QStringList words;
    };
    const std::vector<Row> rows{
        {"Cyrillic a in a Latin word", u"Pay with p\u0430ypal today", {q(u"p\u0430ypal")}},
        {"Greek omicron in a Latin word", u"G\u03bfogle Store", {q(u"G\u03bfogle")}},
        {"each word once, in order", u"\u0430pple p\u0430ypal \u0430pple", {q(u"\u0430pple"), q(u"p\u0430ypal")}},
        {"digits belong to every script", u"item42 \u0442\u043e\u0432\u0430\u044042", {}},
        {"one script per word is fine", u"Latin words and \u0440\u0443\u0441\u0441\u043a\u0438\u0435 words", {}},
        {"combining accents are no script", u"cafe\u0301 na\u0308ive", {}},
        {"Japanese mixes Han and kana", u"\u6771\u4eac\u30bf\u30ef\u30fc\u3068\u3072\u3089\u304c\u306a", {}},
        {"Korean with Han", u"\ud55c\uad6d\u97d3\u570b", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(screens::mixedScriptWords(q(row.text)), row.words);
    }
}

// Checks for parts of the sentence instead of the whole, so the wording around the word and the
// script names can change without breaking the test.
TEST(DisplayText, TheMixedScriptWarningNamesTheWordAndItsScripts) {
    const QString warning = screens::mixedScriptWarning(q(u"p\u0430ypal"));
    EXPECT_TRUE(warning.contains(q(u"\u201cp\u0430ypal\u201d"))) << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("Latin and Cyrillic"))) << warning.toStdString();
    // A long word is cut; invisible code points in it show as marks.
    const QString longWord = repeated(q(u"\u0430"), 50) + QStringLiteral("a");
    // The word is 50 Cyrillic letters and one Latin letter, which makes it mixed. The expected
    // text is the first MAX_WARNED_WORD letters, an ellipsis and the closing quotation mark. If
    // that limit is ever raised above 50, the word here has to grow with it.
    const QString cut = screens::mixedScriptWarning(longWord);
    EXPECT_TRUE(cut.contains(repeated(q(u"\u0430"), screens::MAX_WARNED_WORD) + QStringLiteral("\u2026\u201d")))
        << cut.toStdString();
    // Four marks on the first letter make a stack that is escaped, and the Cyrillic letter at the
    // end makes the word a mixed one.
    EXPECT_TRUE(
        screens::mixedScriptWarning(q(u"a\u0301\u0302\u0303\u0304\u0430")).contains(QStringLiteral("⟨U+0304⟩")));
}

TEST(DisplayText, AmountsKeepTheirDigitsAndGainAGroupedAndACoinForm) {
    struct Row {
        const char* sats;
        const char* shown;
    };
    // The digits received always come first and unchanged, and the forms in brackets are added
    // only for a canonical amount. The coin form divides by 100,000,000 and drops trailing zeros:
    // 50018000 becomes 0.50018, and 100000000 becomes 1 without a decimal point. Its whole part is
    // grouped too, as in 21 000 000. A leading zero, a sign, a letter, an empty text or the
    // 17-digit row gets no brackets.
    const std::vector<Row> rows{
        {"50000000", "50000000 sats (50 000 000 sats, 0.5 BTC)"},
        {"50018000", "50018000 sats (50 018 000 sats, 0.50018 BTC)"},
        {"2018000", "2018000 sats (2 018 000 sats, 0.02018 BTC)"},
        {"48018000", "48018000 sats (48 018 000 sats, 0.48018 BTC)"},
        {"546", "546 sats (546 sats, 0.00000546 BTC)"},
        {"1", "1 sats (1 sats, 0.00000001 BTC)"},
        {"0", "0 sats (0 sats, 0 BTC)"},
        {"100000000", "100000000 sats (100 000 000 sats, 1 BTC)"},
        {"123456789", "123456789 sats (123 456 789 sats, 1.23456789 BTC)"},
        {"2100000000000000", "2100000000000000 sats (2 100 000 000 000 000 sats, 21 000 000 BTC)"},
        // Not canonical amounts: shown as they stand, nothing read into them.
        {"050", "050 sats"},
        {"", " sats"},
        {"12a", "12a sats"},
        {"-5", "-5 sats"},
        {"12345678901234567", "12345678901234567 sats"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sats);
        EXPECT_EQ(screens::amountForm(QString::fromLatin1(row.sats)), QString::fromUtf8(row.shown));
    }
}

TEST(DisplayText, FeeSharesAndTheWarningAboveFivePercent) {
    struct Row {
        const char* fee;
        const char* moved;
        // Empty when no share can be given: the moved amount is zero, which would mean dividing by
        // it, or one of the two texts is not made of plain digits. No warning is raised in those
        // rows.
        std::optional<QString> share;
        bool warned;
    };
    // The warning is decided on the amounts, not on the share as shown: 5001 of 100000 is 5.001%,
    // which displays as 5.00% like the row above it, yet only 5001 is warned about. A small fee is
    // not shown as zero: 2000 of 50020000 is about 0.004% and reads "under 0.01%", so "0.00%"
    // stands for no fee at all.
    const std::vector<Row> rows{
        {"2000", "50020000", QStringLiteral("under 0.01%"), false},
        {"1000", "100000", QStringLiteral("1.00%"), false},
        {"5000", "100000", QStringLiteral("5.00%"), false},  // exactly 5% is not above it
        {"5001", "100000", QStringLiteral("5.00%"), true},
        {"99454", "100546", QStringLiteral("98.91%"), true},
        {"99000", "100000", QStringLiteral("99.00%"), true},
        {"0", "1000", QStringLiteral("0.00%"), false},
        {"1000", "0", std::nullopt, false},
        {"x", "1000", std::nullopt, false},
        {"1000", "1e6", std::nullopt, false},
    };
    for (const Row& row : rows) {
        // The std::string is needed because two plain character pointers cannot be added.
        SCOPED_TRACE(std::string(row.fee) + " of " + row.moved);
        EXPECT_EQ(screens::feeShare(QString::fromLatin1(row.fee), QString::fromLatin1(row.moved)), row.share);
        EXPECT_EQ(screens::feeAboveWarning(QString::fromLatin1(row.fee), QString::fromLatin1(row.moved)), row.warned);
    }
}

TEST(DisplayText, OutputScriptsBecomeTheirBech32Addresses) {
    struct Row {
        const char* script;
        std::optional<QString> address;
    };
    // The second byte gives the program's length: 14 in hex is 20 bytes, 20 in hex is 32. The
    // refused rows each break one condition: another version, a program of 21 bytes that does
    // match its length byte, one byte too few, one byte too many, a script of another form, no
    // program at all, and text that is not hex.
    const std::vector<Row> rows{
        // BIP-173's own examples: a P2WPKH and a P2WSH output.
        {"0014751e76e8199196d454941c45d1b3a323f1433bd6", QStringLiteral("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4")},
        {"00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262",
         QStringLiteral("bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3")},
        // Anything but a version 0 program of 20 or 32 bytes has no address.
        {"5114751e76e8199196d454941c45d1b3a323f1433bd6", std::nullopt},
        {"0015751e76e8199196d454941c45d1b3a323f1433bd600", std::nullopt},
        {"0014751e76e8199196d454941c45d1b3a323f1433b", std::nullopt},
        {"0014751e76e8199196d454941c45d1b3a323f1433bd6aa", std::nullopt},
        {"76a914751e76e8199196d454941c45d1b3a323f1433bd688ac", std::nullopt},
        {"00", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        EXPECT_EQ(screens::outputAddress(row.script), row.address);
    }
    // Every address it makes decodes back to its script through the
    // withdrawal's own decoder.
    for (const char* script : {"0014d011e3f8311c0869d384b0381e047d7c21ea2a8a",
                               "0020000000000000000000000000000000000000000000000000000000000000ffff"}) {
        const std::optional<QString> address = screens::outputAddress(script);
        // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(address.has_value()) << script;
        // Uses a different function from the one that made the address, so an error in the
        // encoding cannot cancel itself out. The second script's program starts with zero bytes,
        // which have to survive the round trip.
        EXPECT_EQ(review::destinationScript(channel::units(*address)), script);
    }
}

// Spaces go between groups only. The 16 characters of the first address give four groups and no
// space at the end, 10 characters leave a last group of two, and a text shorter than four, or an
// empty one, comes back unchanged.
TEST(DisplayText, AddressesShowInGroupsOfFour) {
    EXPECT_EQ(screens::groupsOfFour(QStringLiteral("bc1q6qg787p3rsyx")), QStringLiteral("bc1q 6qg7 87p3 rsyx"));
    EXPECT_EQ(screens::groupsOfFour(QStringLiteral("bc1q6qg787")), QStringLiteral("bc1q 6qg7 87"));
    EXPECT_EQ(screens::groupsOfFour(QStringLiteral("bc1")), QStringLiteral("bc1"));
    EXPECT_EQ(screens::groupsOfFour(QString()), QString());
}

}  // namespace
