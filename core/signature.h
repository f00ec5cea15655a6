// secp256k1 keys and the signature rule: ECDSA on a 32-byte digest with an
// RFC 6979 nonce, low S, strict DER and low R (the first attempt without extra
// data, then the counter 1, 2, ... as 32 bytes big-endian as RFC 6979 section
// 3.6 extra data, until r is below 2^255). Deterministic: the same key and
// digest always give the same bytes. Also the strict verifier of signatures
// that arrive in documents.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/secret.h"
#include "core/sha.h"

namespace vok::core {

class PublicKey {
public:
    // Decodes a 33-byte compressed SEC 1 encoding; nullopt unless the prefix
    // is 02 or 03 and the point lies on secp256k1 with x below the field prime.
    [[nodiscard]] static std::optional<PublicKey> fromCompressed(std::span<const std::uint8_t> bytes);
    // The key form: "^0[23][a-f0-9]{64}$" and a point on the curve.
    [[nodiscard]] static std::optional<PublicKey> fromHex(std::string_view hex);
    [[nodiscard]] static std::optional<PublicKey> fromHex(std::u16string_view hex);

    [[nodiscard]] std::array<std::uint8_t, 33> compressed() const;
    // 66 lowercase hex characters.
    [[nodiscard]] std::string hex() const;
    // this + t·G; nullopt when t is not below the group order or the sum is
    // the point at infinity.
    [[nodiscard]] std::optional<PublicKey> tweakAdd(std::span<const std::uint8_t, 32> tweak) const;
    // Plain ECDSA verification of a DER signature (lax about S: a high S is
    // normalised first) over the 32 digest bytes. DER must be strict (BIP 66).
    [[nodiscard]] bool verifyDer(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 32> digest) const;

    friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.m_data == b.m_data; }

private:
    // PrivateKey::publicKey() fills m_data straight from the library.
    friend class PrivateKey;
    std::array<std::uint8_t, 64> m_data{};  // libsecp256k1's opaque secp256k1_pubkey
};

// The result of the signature rule, with the number of attempts the low-R
// rule needed (1 when the first attempt already had a low R).
struct Signature {
    Bytes der;
    unsigned attempts = 1;
};

class PrivateKey {
public:
    // Throws ArgumentFailure("Invalid private key.") unless 1 <= d <= n-1.
    explicit PrivateKey(std::span<const std::uint8_t, 32> bytes);
    // nullopt unless 1 <= d <= n-1.
    [[nodiscard]] static std::optional<PrivateKey> tryFrom(std::span<const std::uint8_t, 32> bytes);
    // From 64 hex characters (tests and vectors); ArgumentFailure when invalid.
    [[nodiscard]] static PrivateKey fromHex(std::string_view hex);

    PrivateKey(PrivateKey&&) noexcept = default;
    PrivateKey& operator=(PrivateKey&&) noexcept = default;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey() = default;
    // An independent copy, made on purpose.
    [[nodiscard]] PrivateKey clone() const { return PrivateKey(m_secret.span()); }

    [[nodiscard]] PublicKey publicKey() const;
    [[nodiscard]] std::string publicKeyHex() const;

    // The signature rule over a 32-byte digest (used as it is, never hashed).
    [[nodiscard]] Bytes sign(std::span<const std::uint8_t, 32> digest) const;
    [[nodiscard]] Signature signWithAttempts(std::span<const std::uint8_t, 32> digest) const;

    // (d + t) mod n; nullopt when t is not below n or the sum is zero.
    [[nodiscard]] std::optional<PrivateKey> tweakAdd(std::span<const std::uint8_t, 32> tweak) const;

    // The 32 key bytes, for the backup encryption only.
    [[nodiscard]] std::span<const std::uint8_t, 32> secretBytes() const { return m_secret.span(); }

private:
    SecretArray<32> m_secret;
};

// Whether the bytes are one strict DER signature (BIP 66: frame, two minimal
// non-negative integers, nothing after them), without looking at the values.
[[nodiscard]] bool isStrictDer(std::span<const std::uint8_t> der);

// Why the strict verifier refused a signature; Pass when it verifies.
enum class SignatureCheck {
    Pass,
    NotText,         // the signature is not a JSON string
    TooLong,         // more than 100 characters
    NotBase64,       // not the canonical standard padded Base64 of some bytes
    BadLength,       // L outside 8..72
    BadFrame,        // byte 0 not 0x30 or byte 1 not L - 2
    BadInteger,      // an integer's tag, length, sign or leading zero is wrong
    TrailingBytes,   // the two integers do not end exactly at L
    ROutOfRange,     // r is 0 or not below n
    SOutOfRange,     // s is 0 or above n/2 (high S)
    BadPublicKey,    // the key is not hex of a point on secp256k1
    BadMessageHash,  // the message hash is not 64 lowercase hex characters
    DoesNotVerify,   // standard ECDSA verification fails
};

// The strict verifier, in seven steps: a JSON string of at most 100
// characters; canonical standard Base64 with padding; 8 <= L <= 72, 0x30 and
// L - 2; two strict DER integers; no trailing bytes; 0 < r < n and
// 0 < s <= n/2; a public key on the curve and standard ECDSA over the 32
// message-hash bytes taken as the digest. Answers the first step that fails.
[[nodiscard]] SignatureCheck verifySignature(std::string_view publicKeyHex, std::string_view messageHashHex,
                                             const Json& signature);
// The same verifier for a key already parsed and a message hash as its 32
// bytes: BadPublicKey and BadMessageHash cannot occur.
[[nodiscard]] SignatureCheck verifySignature(const PublicKey& publicKey, std::span<const std::uint8_t, 32> messageHash,
                                             const Json& signature);

// Checks that the process-wide secp256k1 context works: a sign-and-verify
// self-test, run once at start. Aborts the process when it fails.
void cryptoSelfTest();  // called by initCrypto()

}  // namespace vok::core
