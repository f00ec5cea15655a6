#include "core/sha.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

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

int nibble(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

template <typename CharT>
std::optional<Bytes> unhexText(std::basic_string_view<CharT> text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = nibble(static_cast<char32_t>(text[2 * i]));
        const int low = nibble(static_cast<char32_t>(text[2 * i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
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
