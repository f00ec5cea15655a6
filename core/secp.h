// The process-wide libsecp256k1 context and the single signing attempt that
// the signature rule repeats. Internal to core/ and review/: other code signs
// through PrivateKey and verifies through PublicKey or verifySignature.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <span>

#include "core/sha.h"

namespace vok::core {

// The one context of the process: created on first use, randomised once with
// 32 bytes from the operating system's generator, with illegal-argument and
// error callbacks that abort. Safe to use from any thread once created.
[[nodiscard]] const secp256k1_context* secpContext();

// One signing attempt: ECDSA with the RFC 6979 HMAC-SHA256 nonce over the 32
// digest bytes (used as they are), with extraData as the RFC 6979 section 3.6
// additional data, or none when it is null; low S; DER. The key must be valid
// (1 <= d <= n-1): anything else is a caller bug and aborts. The signature
// rule calls this first with null and then with its attempt counter; tests
// call it to see an attempt that the rule passed over.
[[nodiscard]] Bytes signAttemptDer(std::span<const std::uint8_t, 32> secretKey,
                                   std::span<const std::uint8_t, 32> digest,
                                   const std::array<std::uint8_t, 32>* extraData);

}  // namespace vok::core
