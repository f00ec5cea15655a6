// The failures a method call raises on the calling side: the handler's error
// answer (PlatformError), no answer at all (MissingPluginError), the handler's
// not-implemented answer (NotImplementedError, a kind of missing plug-in, as
// the toolkit reports both), and bytes that break the wire form
// (ChannelCodecError).
#pragma once

#include <QString>
#include <stdexcept>

#include "channel/channel_value.h"

namespace vok::channel {

// Base of every channel failure.
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The handler answered with an error. what() is the handler's message.
class PlatformError : public ChannelError {
public:
    PlatformError(QString code, QString message, ChannelValue details);
    [[nodiscard]] const QString& code() const noexcept { return m_code; }
    [[nodiscard]] const QString& message() const noexcept { return m_message; }
    [[nodiscard]] const ChannelValue& details() const noexcept { return m_details; }

private:
    QString m_code;
    QString m_message;
    ChannelValue m_details;
};

// Nobody answered: no handler is registered on the channel, the handler let
// its result go without answering, or the call's bytes could not be read on
// the handler's side. what() is MESSAGE.
class MissingPluginError : public ChannelError {
public:
    static constexpr const char* MESSAGE = "No handler answered the method call";
    MissingPluginError(QString channel, QString method);
    [[nodiscard]] const QString& channel() const noexcept { return m_channel; }
    [[nodiscard]] const QString& method() const noexcept { return m_method; }

protected:
    MissingPluginError(QString channel, QString method, const char* message);

private:
    QString m_channel;
    QString m_method;
};

// The handler answered that it does not implement the method. Catching
// MissingPluginError catches this too; what() is MESSAGE.
class NotImplementedError : public MissingPluginError {
public:
    static constexpr const char* MESSAGE = "The method is not implemented by the channel's handler";
    NotImplementedError(QString channel, QString method);
};

// Bytes that are not a valid value, method call or reply envelope, or a value
// that cannot be encoded. what() is always MESSAGE; reason() tells which rule
// was broken.
class ChannelCodecError : public ChannelError {
public:
    static constexpr const char* MESSAGE = "Malformed channel message";
    enum class Reason {
        Truncated,         // the data ends inside a value, or a length runs past the end
        TrailingData,      // bytes after the complete message
        UnknownTag,        // a type tag or envelope tag that does not exist
        NonMinimalLength,  // a length written with more varint bytes than it needs
        LengthOverflow,    // a length above MAX_CHANNEL_LENGTH
        TooDeep,           // lists and maps nested deeper than MAX_CHANNEL_DEPTH
        TooLarge,          // a message longer than MAX_CHANNEL_MESSAGE_BYTES
        DuplicateKey,      // a map holding two equal keys
        BadMethodName,     // a method call whose name is not text
        BadErrorField,     // an error envelope whose code or message is not text
        OutOfMemory,       // memory ran out while decoding
    };
    explicit ChannelCodecError(Reason reason) : ChannelError(MESSAGE), m_reason(reason) {}
    [[nodiscard]] Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

}  // namespace vok::channel
