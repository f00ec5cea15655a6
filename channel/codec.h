// The wire form of channel values, method calls and reply envelopes. Every
// call and every answer crosses the channel as these bytes, so both sides see
// only what the codec carries.
//
// Value: one tag byte, then
//   0x00 null          (nothing)
//   0x01 true, 0x02 false
//   0x03 int           8 bytes, two's complement, little-endian
//   0x04 float         8 bytes, IEEE 754 binary64 bits, little-endian
//   0x05 text          length, then that many UTF-16 code units, 2 bytes each,
//                      little-endian (every QString travels exactly, a lone
//                      surrogate included: the receiver decides what it accepts)
//   0x06 bytes         length, then the bytes
//   0x07 list          count, then the elements
//   0x08 map           count, then key and value of each entry, in order
// Lengths and counts are unsigned LEB128 varints in their shortest form, at
// most MAX_CHANNEL_LENGTH.
// Method call: the method name as a text value, then the arguments value.
// Reply envelope: one tag byte, then
//   0x00 success        the result value
//   0x01 error          code (text value), message (text value), details (value)
//   0x02 not implemented (nothing)
//
// Decoding is strict: it accepts exactly the bytes the encoder writes for some
// value and nothing else (no truncation, no trailing bytes, no unknown tag, no
// padded varint, no repeated map key, nothing deeper than MAX_CHANNEL_DEPTH).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "channel/channel_value.h"
#include "channel/errors.h"

namespace vok::channel {

// Whole encoded message (a call or a reply), in bytes.
inline constexpr std::size_t MAX_CHANNEL_MESSAGE_BYTES = 16 * 1024 * 1024;
// Lists and maps nested inside one another; a scalar at the top is depth 0.
inline constexpr int MAX_CHANNEL_DEPTH = 64;
// Room that a decode reserves up front for the elements lists and maps claim,
// in bytes of memory per byte of message, for all containers together; past
// it they grow as elements arrive. Counts are claims, not facts: without one
// budget, nested claims multiply (a 16 MB message once reserved 38 GB).
inline constexpr std::size_t MAX_RESERVED_BYTES_PER_BYTE = 1;
// Largest length or count a varint may carry.
inline constexpr std::uint32_t MAX_CHANNEL_LENGTH = 0x7FFF'FFFF;

struct MethodCall {
    QString method;
    ChannelValue arguments;
    friend bool operator==(const MethodCall& a, const MethodCall& b) = default;
};

// The three answers a handler can give.
struct ReplySuccess {
    ChannelValue result;
    friend bool operator==(const ReplySuccess& a, const ReplySuccess& b) = default;
};
struct ReplyError {
    QString code;
    QString message;
    ChannelValue details;
    friend bool operator==(const ReplyError& a, const ReplyError& b) = default;
};
struct ReplyNotImplemented {
    friend bool operator==(const ReplyNotImplemented&, const ReplyNotImplemented&) = default;
};
using MethodReply = std::variant<ReplySuccess, ReplyError, ReplyNotImplemented>;

// Each encoder returns the bytes; throws ChannelCodecError (TooDeep) for a
// value nested deeper than MAX_CHANNEL_DEPTH and (TooLarge) when the bytes
// would exceed MAX_CHANNEL_MESSAGE_BYTES.
[[nodiscard]] QByteArray encode(const ChannelValue& value);
[[nodiscard]] QByteArray encodeMethodCall(const MethodCall& call);
[[nodiscard]] QByteArray encodeReply(const MethodReply& reply);

// Each decoder returns what the bytes hold; throws ChannelCodecError with the
// reason of the first rule the bytes break, or OutOfMemory when memory runs
// out (never std::bad_alloc).
[[nodiscard]] ChannelValue decode(QByteArrayView bytes);
[[nodiscard]] MethodCall decodeMethodCall(QByteArrayView bytes);
[[nodiscard]] MethodReply decodeReply(QByteArrayView bytes);

}  // namespace vok::channel
