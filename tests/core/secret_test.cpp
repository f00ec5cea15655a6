// The wiping containers: a move leaves nothing behind in the source, the
// destructor and wipe() zero the bytes, comparison looks at every byte.
#include "core/secret.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/signature.h"

using vok::core::SecretArray;
using vok::core::SecretBytes;

namespace {

template <std::size_t N>
bool allZero(const std::uint8_t (&bytes)[N]) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0; });
}

bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::array<std::uint8_t, 32> pattern() {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    return bytes;
}

}  // namespace

static_assert(!std::is_copy_assignable_v<SecretArray<32>>);
static_assert(!std::is_copy_assignable_v<SecretBytes>);
static_assert(!std::is_copy_constructible_v<vok::core::PrivateKey>);

TEST(SecretArray, MoveWipesTheSource) {
    const auto bytes = pattern();
    SecretArray<32> source(bytes);
    SecretArray<32> moved(std::move(source));
    EXPECT_TRUE(allZero(source.span()));  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), moved.data()));

    SecretArray<32> assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(allZero(moved.span()));  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), assigned.data()));

    SecretArray<32>& same = assigned;
    assigned = std::move(same);  // a self-move keeps the bytes
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), assigned.data()));
}

TEST(SecretArray, DestructorAndWipeZeroTheBytes) {
    const auto bytes = pattern();
    SecretArray<32> wiped(bytes);
    wiped.wipe();
    EXPECT_TRUE(allZero(wiped.span()));

    // Construct in storage we own, so the bytes can be read after the
    // destructor has run.
    alignas(SecretArray<32>) std::uint8_t storage[sizeof(SecretArray<32>)];
    auto* secret = new (storage) SecretArray<32>(bytes);
    ASSERT_FALSE(allZero(storage));
    secret->~SecretArray<32>();
    EXPECT_TRUE(allZero(storage));
}

TEST(SecretBytes, MoveLeavesTheSourceEmpty) {
    const auto bytes = pattern();
    SecretBytes source(bytes);
    const std::uint8_t* buffer = source.data();
    SecretBytes moved(std::move(source));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(moved.data(), buffer);  // the buffer changed hands, no copy was made
    EXPECT_TRUE(moved.equals(bytes));

    SecretBytes assigned(std::size_t{4});
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.size(), 32U);
    EXPECT_TRUE(assigned.equals(bytes));
}

TEST(SecretBytes, SizedBufferStartsZeroedAndClearEmptiesIt) {
    SecretBytes zeroed(std::size_t{64});
    EXPECT_EQ(zeroed.size(), 64U);
    EXPECT_TRUE(allZero(zeroed.span()));
    zeroed.clear();
    EXPECT_TRUE(zeroed.empty());
    EXPECT_EQ(zeroed.data(), nullptr);
    EXPECT_TRUE(SecretBytes().equals({}));
}

TEST(SecretBytes, EqualsComparesLengthThenEveryByte) {
    const auto bytes = pattern();
    const SecretBytes secret(bytes);
    EXPECT_TRUE(secret.equals(bytes));
    EXPECT_FALSE(secret.equals(std::span(bytes).first(31)));
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        auto other = bytes;
        other[i] ^= 0x01;
        EXPECT_FALSE(secret.equals(other)) << "difference at " << i;
    }
    EXPECT_FALSE(SecretBytes().equals(bytes));
}

TEST(SecretBytes, CloneIsIndependent) {
    const auto bytes = pattern();
    const SecretBytes original(bytes);
    SecretBytes copy = original.clone();
    EXPECT_NE(copy.data(), original.data());
    copy.data()[0] ^= 0xff;
    EXPECT_TRUE(original.equals(bytes));
}

TEST(PrivateKey, MoveWipesTheSourceKeyBytes) {
    std::array<std::uint8_t, 32> bytes = pattern();
    vok::core::PrivateKey source(bytes);
    const vok::core::PrivateKey moved(std::move(source));
    EXPECT_TRUE(allZero(source.secretBytes()));  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), moved.secretBytes().begin()));
}

// A fill that stopped early (getrandom may return fewer bytes than asked)
// would leave a run of zeros behind in a large buffer.
TEST(SecureRandom, FillsEveryByteOfALargeBuffer) {
    std::vector<std::uint8_t> buffer(1 << 20, 0);
    vok::core::secureRandom().fill(buffer);
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::uint8_t b : buffer) {
        run = b == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 8U);  // eight zero bytes in a row: about one chance in 2^44 here

    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    vok::core::secureRandom().fill(first);
    vok::core::secureRandom().fill(second);
    EXPECT_NE(first, second);
}

namespace {

// The flags ("VmFlags") of the mapping that holds the address.
std::string mappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            const std::uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
            inside = at >= start && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8);
        }
    }
    return {};
}

}  // namespace

// Secret bytes live in pages of their own that are kept out of core files,
// and out of swap when the system grants the lock.
TEST(SecretBytes, PagesAreKeptOutOfCoreFilesAndLockedWhereAllowed) {
    SecretBytes secret(48);
    const std::string flags = mappingFlags(secret.data());
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;  // not dumped
#if !defined(__SANITIZE_ADDRESS__)                             // AddressSanitizer turns mlock into a no-op
    rlimit memlock{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &memlock), 0);
    if (memlock.rlim_cur >= 1u << 20) {
        EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;  // locked
    }
#endif
}
