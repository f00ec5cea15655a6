/*
 * Turns channel values, method calls and replies into bytes and back. A value is a tag byte and
 * its payload, with lists and maps nested by recursion; a call is two values in a row, a reply an
 * envelope byte and what it announces. Encoding appends to one capped buffer that is taken at the
 * end. Decoding moves one position forward through the caller's bytes and ends by checking that
 * nothing is left over. Lengths have a single accepted form, which the search for repeated map
 * keys relies on.
 */
#include "channel/codec.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string_view>
#include <unordered_set>

namespace vok::channel {
namespace {

enum Tag : std::uint8_t {
    TAG_NULL = 0x00,
    TAG_TRUE = 0x01,
    TAG_FALSE = 0x02,
    TAG_INT = 0x03,
    TAG_FLOAT = 0x04,
    TAG_TEXT = 0x05,
    TAG_BYTES = 0x06,
    TAG_LIST = 0x07,
    TAG_MAP = 0x08,
};

// These numbers overlap the value tags and are told apart by position alone: 0x00 as the first
// byte of a reply means success, while in a value's place it means null.
enum EnvelopeTag : std::uint8_t {
    ENVELOPE_SUCCESS = 0x00,
    ENVELOPE_ERROR = 0x01,
    ENVELOPE_NOT_IMPLEMENTED = 0x02,
};

[[noreturn]] void fail(ChannelCodecError::Reason reason) {
    throw ChannelCodecError(reason);
}

class Encoder {
public:
    // The depth counts the containers around the value, so in a list within a list the outer one
    // has depth 0 and the inner one depth 1. Only containers are tested against the limit; a plain
    // value may stand at the limit itself.
    void value(const ChannelValue& value, int depth) {
        switch (value.type()) {
            case ChannelValue::Type::Null:
                byte(TAG_NULL);
                return;
            case ChannelValue::Type::Bool:
                byte(*value.as<bool>() ? TAG_TRUE : TAG_FALSE);
                return;
            case ChannelValue::Type::Int:
                byte(TAG_INT);
                // The cast keeps the two's complement bits, so -1 is written as eight 0xFF bytes.
                fixed64(static_cast<std::uint64_t>(*value.as<qint64>()));
                return;
            case ChannelValue::Type::Float:
                byte(TAG_FLOAT);
                fixed64(std::bit_cast<std::uint64_t>(*value.as<double>()));
                return;
            case ChannelValue::Type::Text:
                byte(TAG_TEXT);
                text(*value.as<QString>());
                return;
            case ChannelValue::Type::Bytes: {
                const QByteArray& bytes = *value.as<QByteArray>();
                byte(TAG_BYTES);
                length(static_cast<std::size_t>(bytes.size()));
                room(static_cast<std::size_t>(bytes.size()));
                m_out.append(bytes);
                return;
            }
            case ChannelValue::Type::List: {
                if (depth >= MAX_CHANNEL_DEPTH) fail(ChannelCodecError::Reason::TooDeep);
                const ChannelList& list = *value.as<ChannelList>();
                byte(TAG_LIST);
                length(list.size());
                for (const auto& element : list) this->value(element, depth + 1);
                return;
            }
            case ChannelValue::Type::Map: {
                if (depth >= MAX_CHANNEL_DEPTH) fail(ChannelCodecError::Reason::TooDeep);
                const ChannelMap& map = *value.as<ChannelMap>();
                byte(TAG_MAP);
                length(map.size());
                // Entries go out in their stored order, not sorted, so two maps that differ only
                // in order give different bytes, in line with map equality.
                for (const auto& entry : map.entries()) {
                    this->value(entry.key, depth + 1);
                    this->value(entry.value, depth + 1);
                }
                return;
            }
        }
    }

    void byte(std::uint8_t b) {
        room(1);
        m_out.append(static_cast<char>(b));
    }

    // Writes no tag, so a caller must write TAG_TEXT first. The length counts UTF-16 code units,
    // not bytes or characters: "A" becomes 01 41 00, and a character outside the basic plane
    // counts as two units. Unpaired surrogates pass through unchanged.
    void text(const QString& text) {
        length(static_cast<std::size_t>(text.size()));
        room(2 * static_cast<std::size_t>(text.size()));
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            m_out.append(static_cast<char>(unit & 0xFFu));
            m_out.append(static_cast<char>(unit >> 8));
        }
    }

    [[nodiscard]] QByteArray take() { return std::move(m_out); }

private:
    // Refuses to grow past the message cap before allocating anything.
    void room(std::size_t more) {
        // The cap is compared with the room left because a sum of the two sizes could wrap. The
        // subtraction cannot: appends are preceded by this check, so m_out never outgrows the cap.
        if (more > MAX_CHANNEL_MESSAGE_BYTES - static_cast<std::size_t>(m_out.size())) {
            fail(ChannelCodecError::Reason::TooLarge);
        }
    }

    void fixed64(std::uint64_t v) {
        room(8);
        for (int i = 0; i < 8; ++i) m_out.append(static_cast<char>((v >> (8 * i)) & 0xFFu));
    }

    // Writes seven bits per byte, lowest first, with the high bit set while more follow: 300
    // becomes AC 02. The loop tests at its end so that a length of 0 still produces one byte.
    void length(std::size_t n) {
        if (n > MAX_CHANNEL_LENGTH) fail(ChannelCodecError::Reason::TooLarge);
        auto v = static_cast<std::uint32_t>(n);
        do {
            std::uint8_t b = v & 0x7Fu;
            v >>= 7;
            if (v != 0) b |= 0x80u;
            byte(b);
        } while (v != 0);
    }

    QByteArray m_out;
};

}  // namespace

namespace detail {

// Reads through a view, so the message must outlive the decoder. The values it returns own their
// data and do not depend on the message afterwards.
class Decoder {
public:
    explicit Decoder(QByteArrayView bytes)
        : m_data(bytes), m_reserveBudget(static_cast<std::size_t>(bytes.size()) * MAX_RESERVED_BYTES_PER_BYTE) {
        if (static_cast<std::size_t>(bytes.size()) > MAX_CHANNEL_MESSAGE_BYTES) {
            fail(ChannelCodecError::Reason::TooLarge);
        }
    }

    // Consumes exactly one value, nested ones included, and leaves m_pos on the byte after it.
    // Depth is counted as in the encoder, so both refuse the same nesting.
    ChannelValue value(int depth) {
        switch (byte()) {
            case TAG_NULL:
                return {};
            case TAG_TRUE:
                return true;
            case TAG_FALSE:
                return false;
            case TAG_INT:
                return static_cast<qint64>(fixed64());
            case TAG_FLOAT:
                return std::bit_cast<double>(fixed64());
            case TAG_TEXT:
                return text();
            case TAG_BYTES: {
                const std::uint32_t n = length();
                return take(n).toByteArray();
            }
            case TAG_LIST: {
                if (depth >= MAX_CHANNEL_DEPTH) fail(ChannelCodecError::Reason::TooDeep);
                const std::uint32_t n = length();
                // Every element takes at least one byte.
                if (n > remaining()) fail(ChannelCodecError::Reason::Truncated);
                ChannelList list;
                list.reserve(reservable<ChannelValue>(n));
                for (std::uint32_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
                return list;
            }
            case TAG_MAP: {
                if (depth >= MAX_CHANNEL_DEPTH) fail(ChannelCodecError::Reason::TooDeep);
                const std::uint32_t n = length();
                // An entry takes at least two bytes, one for the key and one for the value. With 9
                // bytes left, at most 4 entries can follow and a claim of 5 is refused before
                // anything is reserved.
                if (n > remaining() / 2) fail(ChannelCodecError::Reason::Truncated);
                ChannelMap map;
                map.m_entries.reserve(reservable<ChannelMapEntry>(n));
                // The encoding is canonical (one form per value), so two keys are
                // equal exactly when their bytes are: a set of byte slices finds
                // repeats without comparing every pair of keys.
                std::unordered_set<std::string_view> keys;
                keys.reserve(reservable<KeySlot>(n));
                for (std::uint32_t i = 0; i < n; ++i) {
                    // The slice starts at the key's tag, so keys of different types cannot match
                    // even when their payloads agree. The views stay valid because the message
                    // does not move during the loop.
                    const qsizetype start = m_pos;
                    ChannelValue key = value(depth + 1);
                    const std::string_view keyBytes(m_data.data() + start, static_cast<std::size_t>(m_pos - start));
                    // A repeated key is an error here, whereas ChannelMap::insert would replace
                    // the value. This check is what allows the direct append to m_entries below.
                    if (!keys.insert(keyBytes).second) fail(ChannelCodecError::Reason::DuplicateKey);
                    ChannelValue item = value(depth + 1);
                    map.m_entries.push_back({std::move(key), std::move(item)});
                }
                return map;
            }
            default:
                fail(ChannelCodecError::Reason::UnknownTag);
        }
    }

    std::uint8_t byte() {
        if (remaining() < 1) fail(ChannelCodecError::Reason::Truncated);
        return static_cast<std::uint8_t>(m_data[m_pos++]);
    }

    QString text() {
        const std::uint32_t n = length();
        // This one test covers the unchecked reads in the loop below, which take two bytes per
        // unit. The loop also fills every unit of the string, which is created uninitialised.
        if (n > remaining() / 2) fail(ChannelCodecError::Reason::Truncated);
        QString text(static_cast<qsizetype>(n), Qt::Uninitialized);
        QChar* units = text.data();
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto low = static_cast<std::uint8_t>(m_data[m_pos++]);
            const auto high = static_cast<std::uint8_t>(m_data[m_pos++]);
            units[i] = QChar(static_cast<char16_t>(low | (high << 8)));
        }
        return text;
    }

    // Must follow the last expected value; without it, extra bytes after a complete message would
    // go unnoticed.
    void finish() const {
        if (m_pos != m_data.size()) fail(ChannelCodecError::Reason::TrailingData);
    }

private:
    // A set entry costs about a node and a bucket.
    struct KeySlot {
        // No KeySlot is ever created. Only its size is used, to charge the set of keys to the
        // reserve budget.
        void* bucket;
        void* next;
        std::string_view key;
        std::size_t hash;
    };

    [[nodiscard]] std::size_t remaining() const { return static_cast<std::size_t>(m_data.size() - m_pos); }

    // How many of the n claimed elements may be reserved up front. A count is
    // only a claim: every container reserves from one budget for the whole
    // message, so nested claims cannot multiply; past it, containers grow as
    // their elements actually arrive.
    template <typename Element>
    [[nodiscard]] std::size_t reservable(std::size_t n) {
        // With a budget of 100 bytes and elements of 40, a claim of 5 is granted 2 and leaves 20,
        // so the next such container is granted none. The budget is never refilled.
        const std::size_t granted = std::min(n, m_reserveBudget / sizeof(Element));
        m_reserveBudget -= granted * sizeof(Element);
        return granted;
    }

    QByteArrayView take(std::size_t n) {
        if (n > remaining()) fail(ChannelCodecError::Reason::Truncated);
        const QByteArrayView slice = m_data.sliced(m_pos, static_cast<qsizetype>(n));
        m_pos += static_cast<qsizetype>(n);
        return slice;
    }

    std::uint64_t fixed64() {
        const QByteArrayView bytes = take(8);
        std::uint64_t v = 0;
        // Starts at the last byte because the lowest one comes first in the message; this undoes
        // the encoder's fixed64.
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
        return v;
    }

    // Reads at most five bytes of seven bits each. AC 02 gives 44 + (2 << 7) = 300. The sum is
    // kept in 64 bits because five bytes can carry 35, which must reach the limit test uncut.
    std::uint32_t length() {
        std::uint64_t v = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = byte();
            v |= static_cast<std::uint64_t>(b & 0x7Fu) << (7 * i);
            if ((b & 0x80u) == 0) {
                // A closing zero byte after the first adds nothing, so 80 00 would be a second way
                // to write 0. Were it accepted, equal map keys could have different bytes and
                // escape the duplicate check.
                if (b == 0 && i > 0) fail(ChannelCodecError::Reason::NonMinimalLength);
                if (v > MAX_CHANNEL_LENGTH) fail(ChannelCodecError::Reason::LengthOverflow);
                return static_cast<std::uint32_t>(v);
            }
        }
        fail(ChannelCodecError::Reason::LengthOverflow);
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    std::size_t m_reserveBudget;
};

// Memory exhausted while decoding is the codec's refusal like any other.
template <typename Decode>
auto refusingOnExhaustion(Decode decode) {
    try {
        // Only bad_alloc is translated; the decoder's own ChannelCodecError passes through with
        // its reason intact.
        return decode();
    } catch (const std::bad_alloc&) {
        throw ChannelCodecError(ChannelCodecError::Reason::OutOfMemory);
    }
}

}  // namespace detail

QByteArray encode(const ChannelValue& value) {
    Encoder encoder;
    encoder.value(value, 0);
    return encoder.take();
}

QByteArray encodeMethodCall(const MethodCall& call) {
    Encoder encoder;
    // The tag is written by hand because text() leaves it out. The bytes are those of a text
    // value, which is how decodeMethodCall reads the name back.
    encoder.byte(TAG_TEXT);
    encoder.text(call.method);
    encoder.value(call.arguments, 0);
    return encoder.take();
}

QByteArray encodeReply(const MethodReply& reply) {
    Encoder encoder;
    if (const auto* success = std::get_if<ReplySuccess>(&reply)) {
        encoder.byte(ENVELOPE_SUCCESS);
        encoder.value(success->result, 0);
    } else if (const auto* error = std::get_if<ReplyError>(&reply)) {
        encoder.byte(ENVELOPE_ERROR);
        encoder.byte(TAG_TEXT);
        encoder.text(error->code);
        encoder.byte(TAG_TEXT);
        encoder.text(error->message);
        encoder.value(error->details, 0);
    } else {
        encoder.byte(ENVELOPE_NOT_IMPLEMENTED);
    }
    return encoder.take();
}

ChannelValue decode(QByteArrayView bytes) {
    return detail::refusingOnExhaustion([bytes] {
        detail::Decoder decoder(bytes);
        ChannelValue value = decoder.value(0);
        decoder.finish();
        return value;
    });
}

MethodCall decodeMethodCall(QByteArrayView bytes) {
    return detail::refusingOnExhaustion([bytes] {
        detail::Decoder decoder(bytes);
        // The first value is decoded whole before its type is looked at, so a damaged one reports
        // its own reason and only a well-formed value that is not text gives BadMethodName.
        ChannelValue method = decoder.value(0);
        const QString* name = method.as<QString>();
        if (name == nullptr) throw ChannelCodecError(ChannelCodecError::Reason::BadMethodName);
        // Braced initialisers run from left to right, so the name is copied before the arguments
        // are read from the bytes that follow it.
        MethodCall call{*name, decoder.value(0)};
        decoder.finish();
        return call;
    });
}

static MethodReply decodeReplyBody(QByteArrayView bytes);

MethodReply decodeReply(QByteArrayView bytes) {
    return detail::refusingOnExhaustion([bytes] { return decodeReplyBody(bytes); });
}

static MethodReply decodeReplyBody(QByteArrayView bytes) {
    detail::Decoder decoder(bytes);
    // The envelope is read as a raw byte; value() would take it for a value tag.
    switch (decoder.byte()) {
        case ENVELOPE_SUCCESS: {
            ReplySuccess success{decoder.value(0)};
            decoder.finish();
            return success;
        }
        case ENVELOPE_ERROR: {
            const ChannelValue code = decoder.value(0);
            const ChannelValue message = decoder.value(0);
            // Both fields are checked before the details are decoded, so a wrong type here is
            // reported ahead of any fault in the details.
            if (code.as<QString>() == nullptr || message.as<QString>() == nullptr) {
                throw ChannelCodecError(ChannelCodecError::Reason::BadErrorField);
            }
            ReplyError error{*code.as<QString>(), *message.as<QString>(), decoder.value(0)};
            decoder.finish();
            return error;
        }
        case ENVELOPE_NOT_IMPLEMENTED:
            // This reply is the envelope byte alone, so even one more byte is refused.
            decoder.finish();
            return ReplyNotImplemented{};
        default:
            throw ChannelCodecError(ChannelCodecError::Reason::UnknownTag);
    }
}

}  // namespace vok::channel
