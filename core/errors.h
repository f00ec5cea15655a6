// The failure hierarchy of the signer. Every failure carries one fixed message
// meant for the user or the caller; none ever carries library text or a secret.
#pragma once

#include <stdexcept>
#include <string>

namespace vok::core {

// Base of every failure the signer raises on purpose.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A document or text that breaks a rule of its format ("Production contract
// review mismatch.", "Production funding consent mismatch.", ...).
class FormatFailure : public Failure {
public:
    using Failure::Failure;
};

// An operation called in the wrong state or order ("Open production storage first.").
class StateFailure : public Failure {
public:
    using Failure::Failure;
};

// A JSON value of the wrong type where a particular type is required.
class TypeFailure : public Failure {
public:
    using Failure::Failure;
};

// A caller handed an argument that can never be valid ("Invalid storage namespace").
class ArgumentFailure : public Failure {
public:
    using Failure::Failure;
};

// The JSON reader's own decoding failure: text that is not one strict JSON
// document. Its message is always DECODE_MESSAGE.
class JsonDecodeFailure : public FormatFailure {
public:
    static constexpr const char* DECODE_MESSAGE = "Text is not a valid JSON document.";
    JsonDecodeFailure() : FormatFailure(DECODE_MESSAGE) {}
};

}  // namespace vok::core
