#include "core/sha.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vok::core {
namespace {

[[noreturn]] void digestFailure() {
    std::fputs("fatal: the crypto library failed to compute a digest\n", stderr);
    std::abort();
}

// Fetched once from the default provider and kept for the life of the
// process; a fetched method is immutable and may be shared between threads.
const EVP_MD* fetchDigest(const char* name) {
    EVP_MD* md = EVP_MD_fetch(/*ctx=*/nullptr, name, /*properties=*/nullptr);
    if (md == nullptr) digestFailure();
    return md;
}

const EVP_MD* sha256Method() {
    static const EVP_MD* const md = fetchDigest("SHA256");
    return md;
}

const EVP_MD* ripemd160Method() {
    static const EVP_MD* const md = fetchDigest("RIPEMD160");
    return md;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    // EVP_Digest reads nothing through the pointer when the size is zero, but
    // it wants a valid pointer all the same.
    static const std::uint8_t none = 0;
    const void* data = bytes.empty() ? &none : bytes.data();
    if (EVP_Digest(data, bytes.size(), out.data(), &length, md, /*impl=*/nullptr) != 1 || length != N) digestFailure();
    return out;
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Strict lowercase hex, two characters a byte. Sixteen characters at a time
// with SSE2 (every x86-64 has it), then a straight-line loop (every
// character's value and validity computed without a branch, one test at the
// end): a withdrawal's parent is 200,000 characters of hex.
template <typename CharT>
std::optional<Bytes> unhexText(std::basic_string_view<CharT> text) {
    using U = std::make_unsigned_t<CharT>;
    if (text.size() % 2 != 0) return std::nullopt;
    const std::size_t n = text.size() / 2;
    Bytes out(n);
    const CharT* in = text.data();
    std::uint8_t* bytes = out.data();
    unsigned bad = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters to eight bytes at a time.
    for (; n - i >= 8; i += 8) {
        __m128i chars;
        if constexpr (sizeof(CharT) == 1) {
            chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        } else {
            // Units above U+00FF become 0x00 or 0xFF, neither a hex digit.
            chars = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8)));
        }
        const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('a'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) ^ 0xFFFF);
        const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                           _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
        // Each 16-bit lane holds a pair: the high nibble's character first.
        const __m128i pairs =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(value, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(pairs, pairs));
    }
#endif
    for (; i < n; ++i) {
        const U c0 = static_cast<U>(in[2 * i]);
        const U c1 = static_cast<U>(in[2 * i + 1]);
        const U digit0 = static_cast<U>(c0 - U{'0'});
        const U digit1 = static_cast<U>(c1 - U{'0'});
        const U letter0 = static_cast<U>(c0 - U{'a'});
        const U letter1 = static_cast<U>(c1 - U{'a'});
        const bool isDigit0 = digit0 < 10;
        const bool isDigit1 = digit1 < 10;
        bad |= static_cast<unsigned>(!(isDigit0 | (letter0 < 6)) | !(isDigit1 | (letter1 < 6)));
        const U high = isDigit0 ? digit0 : static_cast<U>(letter0 + 10);
        const U low = isDigit1 ? digit1 : static_cast<U>(letter1 + 10);
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (bad != 0) return std::nullopt;
    return out;
}

}  // namespace

Digest32 sha256(std::span<const std::uint8_t> bytes) {
    return digest<32>(sha256Method(), bytes);
}

Digest32 sha256(std::string_view bytes) {
    return sha256(asBytes(bytes));
}

std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> bytes) {
    return digest<20>(ripemd160Method(), bytes);
}

std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> bytes) {
    return ripemd160(sha256(bytes));
}

std::string sha(std::span<const std::uint8_t> bytes) {
    return hex(sha256(bytes));
}

std::string sha(std::string_view bytes) {
    return hex(sha256(bytes));
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = HEX_DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0f];
    }
    return out;
}

std::optional<Bytes> unhex(std::string_view text) {
    return unhexText(text);
}

std::optional<Bytes> unhex(std::u16string_view text) {
    return unhexText(text);
}

}  // namespace vok::core
