// What libsecp256k1 leaves on the calling thread's stack when it is handed a
// private key, and that our key operations clear it: after each of them, the
// stack below the caller holds no 8-byte piece of the key in either byte
// order (the library keeps scalars as 64-bit limbs).
#include "core/stack_scrub.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/secret.h"
#include "core/signature.h"
#include "identity/backup_crypto.h"

namespace {

constexpr const char* KEY_HEX = "1608da5cdf24120c2bc321d72cfdfea016d705dfd357cd51d396f4d24972d8a3";

// Pieces are kept and compared XORed with this, so that the scanner's own
// spilled registers can never hold a piece of the key.
constexpr std::uint64_t MASK = 0x9e3779b97f4a7c15u;

// The 8-byte pieces of 32 secret bytes, both byte orders, masked.
std::array<std::uint64_t, 8> piecesOf(std::span<const std::uint8_t, 32> bytes) {
    std::array<std::uint64_t, 8> out{};
    for (std::size_t p = 0; p < 4; ++p) {
        std::uint64_t little = 0;
        for (std::size_t i = 0; i < 8; ++i) little |= static_cast<std::uint64_t>(bytes[8 * p + i]) << (8 * i);
        out[2 * p] = little ^ MASK;
        out[2 * p + 1] = __builtin_bswap64(little) ^ MASK;
        little = 0;
    }
    return out;
}

// How many pieces the stack holds in the region a call below this frame used.
__attribute__((noinline, no_sanitize("address"))) int piecesBelow(const std::array<std::uint64_t, 8>& pieces) {
    volatile unsigned char marker = 0;
    const auto* top = reinterpret_cast<const volatile unsigned char*>(&marker);
    const volatile unsigned char* bottom = top - vok::core::STACK_SCRUB_BYTES / 2;
    int found = 0;
    for (const volatile unsigned char* p = bottom; p + 8 <= top; ++p) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
        word ^= MASK;
        for (const std::uint64_t piece : pieces) found += word == piece ? 1 : 0;
    }
    return found;
}

// Runs the operation from a frame just above the one that then scans.
__attribute__((noinline)) void callFromHere(const std::function<void()>& operation) {
    operation();
}

}  // namespace

TEST(StackScrub, KeyOperationsLeaveNoPieceOfTheKeyBelowTheCaller) {
    const vok::core::PrivateKey key = vok::core::PrivateKey::fromHex(KEY_HEX);
    const std::array<std::uint64_t, 8> pieces = piecesOf(key.secretBytes());
    const std::array<std::uint8_t, 32> digest{1, 2, 3};
    const std::array<std::uint8_t, 32> tweak{0, 0, 7};
    const struct {
        const char* name;
        std::function<void()> operation;
    } cases[] = {
        {"public key", [&] { (void)key.publicKey(); }},
        {"signature", [&] { (void)key.sign(digest); }},
        {"tweak", [&] { (void)key.tweakAdd(tweak); }},
        {"key check", [&] { (void)vok::core::PrivateKey::tryFrom(key.secretBytes()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        callFromHere(c.operation);
        EXPECT_EQ(piecesBelow(pieces), 0);
    }
}

// scrypt leaves a copy of what it derived in its own frames.
TEST(StackScrub, KeyDerivationLeavesNoPieceOfTheDerivedKeyBelowTheCaller) {
    const std::array<std::uint8_t, 16> password{'s', 't', 'a', 'c', 'k', ' ', 's', 'c',
                                                'r', 'u', 'b', ' ', 't', 'e', 's', 't'};
    const std::array<std::uint8_t, 16> salt{9, 8, 7, 6, 5, 4, 3, 2, 1};
    const vok::core::SecretArray<32> derived = vok::identity::deriveRecordKey(password, salt);
    const std::array<std::uint64_t, 8> pieces = piecesOf(derived.span());
    callFromHere([&] { (void)vok::identity::deriveRecordKey(password, salt); });
    EXPECT_EQ(piecesBelow(pieces), 0);
}
