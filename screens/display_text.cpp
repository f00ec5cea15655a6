/*
 * Prepares text, amounts, fees and output scripts for display before a signature. Text is split
 * into code points, marked where a character could hide or reorder what is read, and rebuilt with
 * visible escapes by frameText or jsonText. Words that mix scripts are collected first and then
 * worded one by one as warnings. Amounts stay decimal strings and integers throughout, with no
 * floating point, and what is not a plain amount yields no value instead of a guess.
 */
#include "screens/display_text.h"

#include <QChar>
#include <set>
#include <vector>

#include "core/sha.h"
#include "review/bech32.h"

namespace vok::screens {

namespace {

constexpr char32_t LINE_FEED = 0x0A;

// The code points of a text; an unpaired surrogate stays itself.
std::vector<char32_t> codePoints(QStringView text) {
    std::vector<char32_t> points;
    points.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A pair is joined and its second half skipped. A lone half goes through as its own value,
        // which escapedInDisplay later recognises by its range.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

bool isMark(char32_t c) {
    return QChar::isMark(c);
}

// Which code points a display escapes: the escape set, and every mark of a
// stack longer than MAX_COMBINING_MARKS.
std::vector<bool> escapes(const std::vector<char32_t>& points) {
    std::vector<bool> escaped(points.size(), false);
    std::size_t i = 0;
    while (i < points.size()) {
        if (!isMark(points[i])) {
            escaped[i] = escapedInDisplay(points[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < points.size() && isMark(points[end])) ++end;
        // The run of marks is judged as a whole: one mark over the limit escapes all of them, not
        // just the excess.
        const bool stack = end - i > static_cast<std::size_t>(MAX_COMBINING_MARKS);
        for (std::size_t k = i; k < end; ++k) escaped[k] = stack || escapedInDisplay(points[k]);
        i = end;
    }
    return escaped;
}

void appendPoint(QString& out, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar::highSurrogate(c));
        out.append(QChar::lowSurrogate(c));
    } else {
        out.append(QChar(static_cast<char16_t>(c)));
    }
}

QString hex4(std::uint32_t value, bool upper) {
    QString digits = QString::number(value, 16);
    if (upper) digits = digits.toUpper();
    // Pads to four digits but does not cut longer numbers: 7 becomes 0007, while E0001 keeps its
    // five digits.
    return digits.rightJustified(4, QLatin1Char('0'));
}

// An empty line counts as blank, and so does one made up of spaces.
bool blankLine(QStringView line) {
    for (const QChar c : line)
        if (!c.isSpace()) return false;
    return true;
}

// Collapses every run of more than MAX_BLANK_LINES blank lines into one
// marker line.
QString collapseBlankRuns(const QString& text) {
    // Splitting and joining on the same character gives the text back unchanged when no run is too
    // long. A final line feed leaves an empty last piece, which counts as a blank line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList kept;
    qsizetype i = 0;
    while (i < lines.size()) {
        if (!blankLine(lines[i])) {
            kept.append(lines[i]);
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < lines.size() && blankLine(lines[end])) ++end;
        const qsizetype run = end - i;
        if (run > MAX_BLANK_LINES) {
            kept.append(QStringLiteral("\u27e8%1 blank lines\u27e9").arg(run));
        } else {
            for (qsizetype k = i; k < end; ++k) kept.append(lines[k]);
        }
        i = end;
    }
    return kept.join(QLatin1Char('\n'));
}

// Accepts ASCII digits only; QChar's own digit test would also let through the digits of other
// scripts.
bool plainDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A canonical decimal amount: digits, no leading zero unless it is "0", and
// no more than fits the largest amount's twenty digits.
std::optional<std::uint64_t> amountValue(QStringView text) {
    if (!plainDigits(text) || text.size() > 16) return std::nullopt;
    // "0" passes and "007" does not, so one amount has one spelling.
    if (text.size() > 1 && text[0] == QLatin1Char('0')) return std::nullopt;
    return text.toULongLong();
}

// Letters of these scripts are written together in one word.
bool eastAsian(QChar::Script script) {
    return script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana ||
           script == QChar::Script_Hangul || script == QChar::Script_Bopomofo;
}

QString scriptName(QChar::Script script) {
    switch (script) {
        case QChar::Script_Latin:
            return QStringLiteral("Latin");
        case QChar::Script_Greek:
            return QStringLiteral("Greek");
        case QChar::Script_Cyrillic:
            return QStringLiteral("Cyrillic");
        case QChar::Script_Armenian:
            return QStringLiteral("Armenian");
        case QChar::Script_Hebrew:
            return QStringLiteral("Hebrew");
        case QChar::Script_Arabic:
            return QStringLiteral("Arabic");
        case QChar::Script_Georgian:
            return QStringLiteral("Georgian");
        case QChar::Script_Cherokee:
            return QStringLiteral("Cherokee");
        default:
            break;
    }
    if (eastAsian(script)) return QStringLiteral("East Asian");
    return QStringLiteral("another script");
}

// The script a letter counts for: East Asian scripts as one, none for the
// letters every script shares.
std::optional<QChar::Script> scriptGroup(char32_t c) {
    if (!QChar::isLetter(c)) return std::nullopt;
    const QChar::Script script = QChar::script(c);
    if (script == QChar::Script_Common || script == QChar::Script_Inherited || script == QChar::Script_Unknown)
        return std::nullopt;
    // Han stands for the whole group, so a Japanese word in kanji and kana counts as one script,
    // while Han beside Latin still counts as two.
    return eastAsian(script) ? QChar::Script_Han : script;
}

// Lists the scripts in order of first appearance, which is also the order the warning names them
// in. Digits and marks are not letters and add nothing.
std::vector<QChar::Script> scriptsOf(QStringView word) {
    std::vector<QChar::Script> scripts;
    for (const char32_t c : codePoints(word)) {
        const std::optional<QChar::Script> group = scriptGroup(c);
        if (!group) continue;
        bool known = false;
        for (const QChar::Script s : scripts) known = known || s == *group;
        if (!known) scripts.push_back(*group);
    }
    return scripts;
}

// Digits and marks stay inside a word, so they cannot split it and part the letters of two
// scripts; a hyphen or a space ends it.
bool wordPoint(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// A character's position is its 5-bit value, so the order is part of the encoding: q is 0 and l is
// 31.
constexpr std::string_view BECH32_ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

}  // namespace

bool escapedInDisplay(char32_t c) {
    // Must come before the control test, which would otherwise catch it; frameText needs real line
    // feeds to find blank lines. Tab and carriage return are escaped.
    if (c == LINE_FEED) return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0 and C1 controls, DEL
    if (c == 0x2028 || c == 0x2029) return true;            // line and paragraph separators
    if (c >= 0xD800 && c <= 0xDFFF) return true;            // only ever an unpaired surrogate here
    if (QChar::isNonCharacter(c)) return true;
    // Direction controls (U+200E, U+200F, U+061C, U+202A..U+202E,
    // U+2066..U+2069), zero-width characters and U+FEFF are all Cf.
    return QChar::category(c) == QChar::Other_Format;
}

QString frameText(QStringView text) {
    const std::vector<char32_t> points = codePoints(text);
    const std::vector<bool> escaped = escapes(points);
    QString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (escaped[i]) {
            out += QStringLiteral("\u27e8U+") + hex4(points[i], /*upper=*/true) + QStringLiteral("\u27e9");
        } else {
            appendPoint(out, points[i]);
        }
    }
    // Collapsing comes after escaping, so a line holding only an escaped character already has
    // visible text and is not counted as blank.
    return collapseBlankRuns(out);
}

QString jsonText(QStringView json) {
    const std::vector<char32_t> points = codePoints(json);
    const std::vector<bool> escaped = escapes(points);
    QString out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!escaped[i]) {
            appendPoint(out, points[i]);
        } else if (QChar::requiresSurrogates(points[i])) {
            out += QStringLiteral("\\u") + hex4(QChar::highSurrogate(points[i]), /*upper=*/false);
            out += QStringLiteral("\\u") + hex4(QChar::lowSurrogate(points[i]), /*upper=*/false);
        } else {
            out += QStringLiteral("\\u") + hex4(points[i], /*upper=*/false);
        }
    }
    return out;
}

QStringList mixedScriptWords(QStringView text) {
    QStringList words;
    std::set<QString> seen;
    QString word;
    auto finish = [&] {
        // The set is consulted only for a mixed word, so a repeat is reported once and the list
        // keeps the order of the text. An empty word has no scripts and falls out here, which
        // makes adjacent separators harmless.
        if (scriptsOf(word).size() > 1 && seen.insert(word).second) words.append(word);
        word.clear();
    };
    for (const char32_t c : codePoints(text)) {
        if (wordPoint(c)) {
            appendPoint(word, c);
        } else {
            finish();
        }
    }
    // The last word has no separator after it and would be lost without this call.
    finish();
    return words;
}

QString mixedScriptWarning(QStringView word) {
    QStringList names;
    // Taken from the whole word, so a script whose letters lie beyond the cut below is still
    // named.
    for (const QChar::Script script : scriptsOf(word)) names.append(scriptName(script));
    // Cut first, then escaped, so the limit counts the word's own characters. If the cut splits a
    // surrogate pair, the remaining half is shown as an escape.
    QString shown = frameText(word.left(MAX_WARNED_WORD));
    if (word.size() > MAX_WARNED_WORD) shown += QStringLiteral("\u2026");
    return QStringLiteral("Look-alike letters: the word \u201c") + shown + QStringLiteral("\u201d mixes ") +
           names.join(QStringLiteral(" and ")) + QStringLiteral(" letters. It may not be the word it looks like.");
}

QString groupedDigits(QStringView digits) {
    if (!plainDigits(digits)) return digits.toString();
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Counts from the right end: in 1234567 a space goes in where 6 and then 3 digits remain,
        // giving 1 234 567.
        if (i > 0 && (n - i) % 3 == 0) out.append(QLatin1Char(' '));
        out.append(digits[i]);
    }
    return out;
}

std::optional<QString> coinValue(QStringView sats) {
    if (!amountValue(sats)) return std::nullopt;
    // Nine digits leave at least one before the eight decimals. "5" becomes 000000005 and reads
    // 0.00000005; 150000000 splits into 1 and 50000000 and reads 1.5 once the zeros are dropped.
    const QString padded = sats.toString().rightJustified(9, QLatin1Char('0'));
    const QString whole = padded.left(padded.size() - 8);
    QString fraction = padded.right(8);
    while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    QString value = groupedDigits(whole);
    if (!fraction.isEmpty()) value += QLatin1Char('.') + fraction;
    return value;
}

// The digits as given come first, then the easier readings: 150000000 adds 150 000 000 sats and
// 1.5 coins in brackets. Text that is not a plain amount gets the unit and no brackets.
QString amountForm(QStringView sats) {
    QString shown = sats.toString() + QStringLiteral(" sats");
    if (const std::optional<QString> coins = coinValue(sats)) {
        shown += QStringLiteral(" (") + groupedDigits(sats) + QStringLiteral(" sats, ") + *coins + QLatin1Char(' ') +
                 QLatin1String(COIN_UNIT) + QLatin1Char(')');
    }
    return shown;
}

std::optional<QString> feeShare(QStringView feeSats, QStringView movedSats) {
    const std::optional<std::uint64_t> fee = amountValue(feeSats);
    const std::optional<std::uint64_t> moved = amountValue(movedSats);
    if (!fee || !moved || *moved == 0) return std::nullopt;
    // Hundredths of a percent, rounded down; amounts stay below 2^52, so
    // the product fits.
    const std::uint64_t hundredths = *fee * 10'000 / *moved;
    // Keeps a small fee from reading as 0.00%, which is left for a fee of exactly zero.
    if (hundredths == 0 && *fee > 0) return QStringLiteral("under 0.01%");
    // A fee of 150 on 40000 gives 37 and reads 0.37%. The second part is padded to two digits, so
    // 5 reads 0.05% and not 0.5%.
    return QStringLiteral("%1.%2%").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

bool feeAboveWarning(QStringView feeSats, QStringView movedSats) {
    const std::optional<std::uint64_t> fee = amountValue(feeSats);
    const std::optional<std::uint64_t> moved = amountValue(movedSats);
    if (!fee || !moved || *moved == 0) return false;
    // Multiplied out instead of using the rounded share, so nothing is lost near the limit. A fee
    // of exactly the limit does not warn: were it 10 percent, 10 on 100 would compare 1000 with
    // 1000.
    return *fee * 100 > *moved * FEE_WARNING_PERCENT;
}

QString feeWarning() {
    return QStringLiteral(
               "Warning: this network fee is more than %1% of what this signature moves. Do not approve "
               "unless you expected a fee this high.")
        .arg(FEE_WARNING_PERCENT);
}

std::optional<QString> outputAddress(std::string_view scriptHex) {
    const std::optional<core::Bytes> script = core::unhex(scriptHex);
    // Only witness version 0 is handled: a zero byte, a length byte of 20 or 32, then exactly that
    // many bytes. Other scripts give no address.
    if (!script || script->size() < 2 || (*script)[0] != 0x00) return std::nullopt;
    const std::size_t length = (*script)[1];
    if ((length != 20 && length != 32) || script->size() != length + 2) return std::nullopt;

    // The witness version and the program regrouped from bytes into 5-bit
    // values, the last group padded with zero bits.
    std::u16string data = u"q";
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (std::size_t i = 2; i < script->size(); ++i) {
        // Old bits run off the top of the accumulator, which does no harm: at most 12 bits are
        // still unread at this point.
        accumulator = (accumulator << 8) | (*script)[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            data.push_back(static_cast<char16_t>(BECH32_ALPHABET[(accumulator >> bits) & 0x1f]));
        }
    }
    // 20 bytes are 160 bits, or 32 whole groups, and skip this. 32 bytes are 256 bits: 51 groups
    // and one bit over, which is moved to the top of a last group.
    if (bits > 0) data.push_back(static_cast<char16_t>(BECH32_ALPHABET[(accumulator << (5 - bits)) & 0x1f]));

    // The checksum: the residue over the data and six zero values, with the
    // bech32 constant taken off, as six 5-bit values.
    const std::optional<std::uint32_t> residue = review::bech32Residue(u"bc1" + data + u"qqqqqq");
    if (!residue) return std::nullopt;
    const std::uint32_t checksum = *residue ^ review::BECH32_CONSTANT;
    // The highest five bits come first, with shifts running from 25 down to 0.
    for (int i = 0; i < 6; ++i)
        data.push_back(static_cast<char16_t>(BECH32_ALPHABET[(checksum >> (5 * (5 - i))) & 0x1f]));
    return QStringLiteral("bc1") + QString::fromUtf16(data.data(), static_cast<qsizetype>(data.size()));
}

QString groupsOfFour(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Spaces go only between groups, so eight characters give two groups and no trailing
        // space.
        if (i > 0 && i % 4 == 0) out.append(QLatin1Char(' '));
        out.append(text[i]);
    }
    return out;
}

}  // namespace vok::screens
