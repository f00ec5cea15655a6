// The byte cursor: reads advance exactly, and a read past the end throws
// before it moves or reads anything.
#include "core/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>

using vok::core::ByteCursor;
using vok::core::TruncatedInput;

// Both tests follow the offset as well as the values, since a read must move by exactly its width
// or, on failure, not at all. The first consumes 1 + 2 + 4 + 8 = 15 bytes and ends exactly at the
// end, where taking nothing is still allowed. The second sets up a fresh cursor for each read that
// is too long.
TEST(ByteCursor, ReadsLittleEndianValuesAndAdvances) {
    const std::array<std::uint8_t, 15> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xF0,
                                                0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
    ByteCursor cursor(bytes);
    EXPECT_EQ(cursor.byte(), 0x01);
    EXPECT_EQ(cursor.le16(), 0x1234);
    EXPECT_EQ(cursor.le32(), 0x12345678u);
    EXPECT_EQ(cursor.le64(), 0x123456789ABCDEF0u);
    EXPECT_EQ(cursor.offset(), 15u);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_TRUE(cursor.take(0).empty());
}

TEST(ByteCursor, EveryReadPastTheEndThrowsAndMovesNothing) {
    const std::array<std::uint8_t, 3> bytes = {1, 2, 3};
    struct Row {
        const char* name;
        void (*read)(ByteCursor&);
    };
    // The huge take guards the bounds check against overflow: at offset 1, adding the largest
    // size_t wraps to 0, which would look in range.
    const Row rows[] = {
        {"take 3 of 2", [](ByteCursor& c) { (void)c.take(3); }},
        {"le32 of 2", [](ByteCursor& c) { (void)c.le32(); }},
        {"le64 of 2", [](ByteCursor& c) { (void)c.le64(); }},
        {"huge take", [](ByteCursor& c) { (void)c.take(static_cast<std::size_t>(-1)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ByteCursor cursor(bytes);
        (void)cursor.byte();
        // One byte has been consumed, so two remain and a failed read must leave the offset at 1,
        // not 0.
        EXPECT_THROW(row.read(cursor), TruncatedInput);
        EXPECT_EQ(cursor.offset(), 1u);
        EXPECT_EQ(cursor.le16(), 0x0302);  // the bytes are still there
    }
    ByteCursor empty(std::span<const std::uint8_t>{});
    EXPECT_THROW((void)empty.byte(), TruncatedInput);
}
