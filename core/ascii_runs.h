// Core-internal scanners for runs of ASCII, the bulk of request texts (a
// withdrawal request's parent is 200,000 hex characters). Each answers how
// many leading units or bytes belong to the run and copies that many; they
// look at 16 at a time (SSE2, which every x86-64 has, or eight bytes in a
// 64-bit word elsewhere) and finish the tail one by one, so a run ends at
// exactly the unit a unit-by-unit loop would stop at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vok::core::ascii {

// A unit a JSON string carries as itself: U+0020 to U+007F other than the
// quotation mark and the backslash.
constexpr bool isPlain(char16_t c) {
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\';
}

constexpr bool isWhiteSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

#if !defined(__SSE2__)
namespace detail {

// Whether four units packed in 64 bits (16 bits a lane) are all plain.
constexpr std::uint64_t LANE_LOW = 0x0001000100010001ULL;
constexpr std::uint64_t LANE_TOP = 0x8000800080008000ULL;
constexpr std::uint64_t NOT_ASCII_LANES = 0xFF80FF80FF80FF80ULL;
constexpr bool hasZeroLane(std::uint64_t v) {
    return ((v - LANE_LOW) & ~v & LANE_TOP) != 0;
}
constexpr bool plainLanes(std::uint64_t lanes) {
    if ((lanes & NOT_ASCII_LANES) != 0) return false;               // a unit at or above U+0080
    if (((lanes - 0x20 * LANE_LOW) & LANE_TOP) != 0) return false;  // a unit below U+0020
    return !hasZeroLane(lanes ^ (u'"' * LANE_LOW)) && !hasZeroLane(lanes ^ (u'\\' * LANE_LOW));
}
static_assert(plainLanes(0x0061002000410074ULL));
static_assert(!plainLanes(0x0061002200410074ULL));  // quotation mark
static_assert(!plainLanes(0x005C002000410074ULL));  // backslash
static_assert(!plainLanes(0x00610020001F0074ULL));  // control character
static_assert(!plainLanes(0x0061002000E90074ULL));  // non-ASCII
static_assert(!plainLanes(0x0061D83D00410074ULL));  // surrogate

inline std::uint64_t lanesAt(const char16_t* in) {
    std::uint64_t lanes = 0;
    std::memcpy(&lanes, in, sizeof lanes);
    return lanes;
}

}  // namespace detail
#endif

#if defined(__SSE2__)
namespace detail {

// Sixteen units as sixteen bytes: ASCII units as themselves, every other unit
// as 0x00 (at or above U+8000) or 0xFF (U+0080 to U+7FFF), neither of them
// ASCII, so a byte test on the result is a unit test on the input.
inline __m128i packUnits(const char16_t* in) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    return _mm_packus_epi16(low, high);
}

// One bit a byte that is not a plain JSON string byte: below 0x20 or at or
// above 0x80 (both below 0x20 as signed bytes), a quotation mark or a
// backslash.
inline unsigned notPlainMask(__m128i bytes) {
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

}  // namespace detail
#endif

// The number of leading units of in[0, n) that are plain (isPlain).
inline std::size_t plainPrefix(const char16_t* in, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const unsigned mask = detail::notPlainMask(detail::packUnits(in + i));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    while (n - i >= 4 && detail::plainLanes(detail::lanesAt(in + i))) i += 4;
#endif
    while (i < n && isPlain(in[i])) ++i;
    return i;
}

// The same run, also written to out one byte a unit (out has room for n).
inline std::size_t copyPlain(const char16_t* in, std::size_t n, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i bytes = detail::packUnits(in + i);
        if (detail::notPlainMask(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
#else
    for (; n - i >= 4 && detail::plainLanes(detail::lanesAt(in + i)); i += 4)
        for (std::size_t k = 0; k < 4; ++k) out[i + k] = static_cast<char>(in[i + k]);
#endif
    for (; i < n && isPlain(in[i]); ++i) out[i] = static_cast<char>(in[i]);
    return i;
}

// The number of leading units of in[0, n) below U+0080, written to out one
// byte a unit (out has room for n).
inline std::size_t narrow(const char16_t* in, std::size_t n, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i bytes = detail::packUnits(in + i);
        // Every non-ASCII unit became 0x00 or 0xFF: compare the bytes back.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const __m128i wide = _mm_or_si128(low, high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(wide, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                              _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
#else
    for (; n - i >= 4 && (detail::lanesAt(in + i) & detail::NOT_ASCII_LANES) == 0; i += 4)
        for (std::size_t k = 0; k < 4; ++k) out[i + k] = static_cast<char>(in[i + k]);
#endif
    for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<char>(in[i]);
    return i;
}

// The number of leading bytes of in[0, n) below 0x80, written to out one unit
// a byte (out has room for n).
inline std::size_t widen(const char* in, std::size_t n, char16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
    }
#else
    for (; n - i >= 8; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, in + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char16_t>(in[i + k]);
    }
#endif
    for (; i < n && static_cast<unsigned char>(in[i]) < 0x80; ++i) out[i] = static_cast<char16_t>(in[i]);
    return i;
}

// The number of leading units of in[0, n) that are JSON white space.
inline std::size_t whiteSpacePrefix(const char16_t* in, std::size_t n) {
    // Mostly there is none between two tokens.
    if (n == 0 || !isWhiteSpace(in[0])) return 0;
    std::size_t i = 1;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i bytes = detail::packUnits(in + i);
        const __m128i blank = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(blank)) ^ 0xFFFFu;
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < n && isWhiteSpace(in[i])) ++i;
    return i;
}

}  // namespace vok::core::ascii
