// How the screens show what they did not write and what they computed:
// website text made safe to read (invisible, direction and look-alike
// characters made visible, blank runs and mark stacks tamed), amounts in a
// readable form beside the JSON's digits, and addresses in groups of four.
// Pure functions over Qt's Unicode data; only the shown text changes, never
// what is parsed, digested or signed.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vok::screens {

// A base character may carry this many combining marks and keep them; a
// longer stack (which draws over the lines around it) is shown escaped.
inline constexpr int MAX_COMBINING_MARKS = 3;
// This many blank lines in a row stay; a longer run becomes one marker.
inline constexpr int MAX_BLANK_LINES = 2;
// A fee above this share of what a signature moves, in percent, gets a
// warning line.
inline constexpr int FEE_WARNING_PERCENT = 5;
// The longest word a mixed-script warning quotes, in UTF-16 code units.
inline constexpr int MAX_WARNED_WORD = 40;

// The whole coin the contract's "totalVok" counts in (bitcoin), and satoshis per coin.
inline constexpr const char* COIN_UNIT = "BTC";
inline constexpr std::uint64_t SATS_PER_COIN = 100'000'000;

// Whether a code point is shown escaped wherever website text is shown: line
// and paragraph separators other than a line feed (U+2028, U+2029, U+0085,
// CR, VT, FF), every other C0 and C1 control but the line feed, direction
// controls and every other format character (general category Cf, U+200B to
// U+200F and U+FEFF among them), non-characters, and unpaired surrogates.
[[nodiscard]] bool escapedInDisplay(char32_t codePoint);

// Website text as a frame shows it: each escaped code point as a visible
// mark such as ⟨U+2028⟩, a stack of more than MAX_COMBINING_MARKS combining
// marks as marks too, and a run of more than MAX_BLANK_LINES blank lines as
// one line saying how many ("⟨437 blank lines⟩"). Line feeds stay.
[[nodiscard]] QString frameText(QStringView text);

// A JSON text (the indented review or request) as a view shows it: the same
// code points, and the mark stacks, as JSON escapes such as \u2028 (a code
// point above U+FFFF as its escaped surrogate pair), so that a copy of the
// shown text is still the same JSON value. Those code points can occur only
// inside strings, where an escape means the same.
[[nodiscard]] QString jsonText(QStringView json);

// The words of a text that mix letters of two scripts (Latin with Cyrillic
// or Greek, for example), each once, in the order they first appear. A word
// is a run of letters, digits and marks; letters common to all scripts do not
// count, and Han with Hiragana, Katakana, Hangul or Bopomofo counts as one.
[[nodiscard]] QStringList mixedScriptWords(QStringView text);
// The warning line for one such word, naming it (shown as a frame shows it,
// and at most MAX_WARNED_WORD code units of it) and its scripts.
[[nodiscard]] QString mixedScriptWarning(QStringView word);

// Decimal digits grouped in threes from the right with blanks: "50 000 000".
// Anything but plain digits comes back as it is.
[[nodiscard]] QString groupedDigits(QStringView digits);
// An amount in satoshis as coins, trailing zeros dropped and the whole part
// grouped: "0.5" for 50000000, "21 000 000" for 2100000000000000. nullopt
// unless the text is a canonical decimal amount (no sign, no leading zero).
[[nodiscard]] std::optional<QString> coinValue(QStringView sats);
// An amount as the screens show it: the JSON's digits, " sats", and the
// readable form, "50000000 sats (50 000 000 sats, 0.5 BTC)". A text that is
// not a canonical amount is shown as it is, with " sats" and nothing more.
[[nodiscard]] QString amountForm(QStringView sats);

// The fee's share of what a signature moves (the fee and every amount it
// pays out), as "0.40%", or "under 0.01%" for a smaller non-zero share.
// nullopt when either text is not an amount or nothing moves.
[[nodiscard]] std::optional<QString> feeShare(QStringView feeSats, QStringView movedSats);
// Whether the fee is above FEE_WARNING_PERCENT of what moves; false when
// either text is not an amount or nothing moves.
[[nodiscard]] bool feeAboveWarning(QStringView feeSats, QStringView movedSats);
// The warning line shown under such a fee.
[[nodiscard]] QString feeWarning();

// The main-network bech32 address of a version 0 witness output script
// (lowercase hex of 0x00, the program length 20 or 32 and the program);
// nullopt for any other script.
[[nodiscard]] std::optional<QString> outputAddress(std::string_view scriptHex);
// A text in groups of four characters joined by blanks: "bc1q 6qg7 87p3".
[[nodiscard]] QString groupsOfFour(QStringView text);

}  // namespace vok::screens
