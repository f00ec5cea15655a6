/*
 * Reads integers from a byte view; each read goes through take, which checks the length and moves
 * the position.
 */
#include "core/byte_cursor.h"

namespace vok::core {
namespace {

std::uint64_t littleEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    // Going from the last byte down leaves the first one lowest: 34 12 gives 0x1234.
    for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

}  // namespace

std::span<const std::uint8_t> ByteCursor::take(std::size_t n) {
    // Comparing with remaining() avoids a sum of offset and n that could wrap.
    if (n > remaining()) throw TruncatedInput();
    const std::span<const std::uint8_t> slice = m_bytes.subspan(m_offset, n);
    m_offset += n;
    return slice;
}

std::uint8_t ByteCursor::byte() {
    return take(1)[0];
}

std::uint16_t ByteCursor::le16() {
    return static_cast<std::uint16_t>(littleEndian(take(2)));
}

std::uint32_t ByteCursor::le32() {
    return static_cast<std::uint32_t>(littleEndian(take(4)));
}

std::uint64_t ByteCursor::le64() {
    return littleEndian(take(8));
}

}  // namespace vok::core
