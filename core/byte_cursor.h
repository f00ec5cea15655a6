// A read position over borrowed bytes for the binary parsers (transactions,
// PSBT maps, witness outputs). Every read checks what is left before it
// reads, so no parser can step past the end or allocate for bytes that are
// not there. The cursor owns nothing: the bytes must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/errors.h"

namespace vok::core {

// A read past the end of the bytes. Parsers with their own message check
// remaining() first and raise their own failure; this one is the last guard.
class TruncatedInput : public FormatFailure {
public:
    static constexpr const char* MESSAGE = "Input ends before the data it declares.";
    TruncatedInput() : FormatFailure(MESSAGE) {}
};

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::size_t offset() const noexcept { return m_offset; }
    [[nodiscard]] std::size_t remaining() const noexcept { return m_bytes.size() - m_offset; }
    [[nodiscard]] bool atEnd() const noexcept { return m_offset == m_bytes.size(); }

    // The next n bytes (a view into the borrowed bytes), advancing past them.
    // Throws TruncatedInput, and moves nothing, when fewer than n remain.
    [[nodiscard]] std::span<const std::uint8_t> take(std::size_t n);
    // One byte; throws TruncatedInput at the end.
    [[nodiscard]] std::uint8_t byte();
    // Little-endian unsigned integers of 2, 4 and 8 bytes; throw TruncatedInput
    // when fewer bytes remain.
    [[nodiscard]] std::uint16_t le16();
    [[nodiscard]] std::uint32_t le32();
    [[nodiscard]] std::uint64_t le64();

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

}  // namespace vok::core
