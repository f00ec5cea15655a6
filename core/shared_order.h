// The canonical form of JSON and its digest: what the marketplace and the
// signer both compute, so it must come out identical to the byte.
#pragma once

#include <string>

#include "core/json.h"
#include "core/sha.h"

namespace vok::core {

// The canonical form: every object's members sorted ascending by UTF-16 code
// units (a proper prefix first), arrays in their order. Never fails.
[[nodiscard]] Json sortedJson(const Json& value);

// The canonical text: the compact encoding of sortedJson(value), as UTF-8.
// Unpaired surrogates are written as \uXXXX escapes, so the text is always
// valid UTF-8. Never fails.
[[nodiscard]] std::string canonicalText(const Json& value);

// Lowercase hex SHA-256 of the UTF-8 bytes of the canonical text.
[[nodiscard]] std::string digest(const Json& value);
// The same SHA-256 as its 32 bytes.
[[nodiscard]] Digest32 digestBytes(const Json& value);

}  // namespace vok::core
