// Per-order keys. The escrow of an order is locked to order keys, not to the
// participants' identity keys: each role's order public key is its identity
// public key plus t·G, where the tweak t is the SHA-256 of the canonical text
// of the order's public binding data (domain, chain profile, origin, order id,
// revision, preflight hash, the three identity keys, the role). Anyone holding
// the contract can compute the three order public keys; only the holder of an
// identity private key can compute the matching order private key.
//
// Nothing is cached; a failure leaves no state behind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/signature.h"

namespace vok::review {

inline constexpr const char* INVALID_ORDER_ROLE = "Invalid order role.";
inline constexpr const char* INVALID_ORDER_TWEAK = "Invalid order tweak. New review required.";
inline constexpr const char* DISTINCT_ORDER_KEYS_REQUIRED = "Distinct order keys required.";
inline constexpr const char* WRONG_IDENTITY = "Wrong identity.";
inline constexpr const char* INVALID_ORDER_KEY = "Invalid order key.";
inline constexpr const char* ORDER_KEY_MISMATCH = "Order key mismatch.";
inline constexpr const char* INVALID_CURVE_POINT = "Public key is not a point on secp256k1.";

// The domain tag that separates order-key tweaks from every other hash.
inline constexpr const char* ORDER_KEY_DOMAIN = "vok-production-order-key-v3";

// A refusal of the order-key rules; what() is one of the six messages above
// (INVALID_ORDER_ROLE ... ORDER_KEY_MISMATCH).
class OrderKeyFailure : public core::FormatFailure {
public:
    using core::FormatFailure::FormatFailure;
};

// A public key whose text has the right form but whose 33 bytes are not a
// point on secp256k1 (or a tweak sum at infinity): the curve's own refusal,
// kept apart from the document mismatches. what() is INVALID_CURVE_POINT.
class InvalidPointFailure : public core::FormatFailure {
public:
    InvalidPointFailure() : core::FormatFailure(INVALID_CURVE_POINT) {}
};

// A 256-bit unsigned integer, 32 bytes big-endian.
using Scalar = std::array<std::uint8_t, 32>;

class ProductionOrderKeys {
public:
    // The order of the secp256k1 group (SEC 2), big-endian.
    static constexpr Scalar n = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

    // The roles in the order derive() lists them.
    static constexpr std::array<std::string_view, 3> ROLES = {"buyer", "seller", "market"};

    // The eight-member object whose canonical text is hashed for the role's
    // tweak: domain, chainProfile, origin, orderId and preflightHash (from
    // the contract's preflight), revision, the whole keys object, role.
    // Throws OrderKeyFailure(INVALID_ORDER_ROLE) for a role other than
    // "buyer", "seller", "market" before reading the contract, and
    // core::TypeFailure when the contract lacks one of those members.
    [[nodiscard]] static core::Json tweakInput(const core::Json& contract, std::string_view role);

    // The tweak t of the role: SHA-256 of the canonical text of tweakInput,
    // read big-endian, with 1 <= t < n. Throws what tweakInput throws, and
    // OrderKeyFailure(INVALID_ORDER_TWEAK) when t is 0 or not below n.
    [[nodiscard]] static Scalar tweak(const core::Json& contract, std::string_view role);

    // The order public keys: an object with the members buyer, seller, market
    // in that order, each the 66 lowercase hex characters of the compressed
    // point P + t·G (P the role's identity key from the contract's keys).
    // Throws InvalidPointFailure when a keys member is not a point on the
    // curve (or a sum is at infinity), core::TypeFailure when it is missing
    // or not a string, what tweak throws, and
    // OrderKeyFailure(DISTINCT_ORDER_KEYS_REQUIRED) when two order keys are
    // equal.
    [[nodiscard]] static core::Json derive(const core::Json& contract);

    // The same order public keys, for identity keys already parsed (buyer,
    // seller, market, in that order, as the contract's keys hold them).
    // Throws what derive throws, except for the tests of the keys members.
    [[nodiscard]] static std::array<core::PublicKey, 3> derivePoints(
        const core::Json& contract, const std::array<core::PublicKey, 3>& identityKeys);

    // The order private key of the role: (d + t) mod n for the identity
    // scalar d. Throws, in this order: OrderKeyFailure(WRONG_IDENTITY) unless
    // the identity key's public key equals the role's member of the
    // contract's keys (a role outside the three has no member and fails
    // here); what tweak throws; OrderKeyFailure(INVALID_ORDER_KEY) when the
    // sum is 0; what derive throws; OrderKeyFailure(ORDER_KEY_MISMATCH) when
    // the result's public key is not the role's member of derive.
    [[nodiscard]] static core::PrivateKey signingKey(const core::Json& contract, std::string_view role,
                                                     const core::PrivateKey& identityKey);
};

}  // namespace vok::review
