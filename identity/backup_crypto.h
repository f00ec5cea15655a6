// The two primitives of the encrypted identity backup: scrypt (RFC 7914,
// through libsodium) to turn a passphrase into a key, and AES-256-GCM
// (NIST SP 800-38D, through OpenSSL) with a 96-bit IV and a 128-bit tag
// appended after the ciphertext. Thin, parameterised wrappers, so the
// published vectors of both standards can exercise exactly the code the
// backup uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/errors.h"
#include "core/secret.h"
#include "core/sha.h"

namespace vok::identity {

// A primitive that could not run at all (memory exhausted, a parameter the
// library refuses, an internal library error). Never raised for a wrong key,
// passphrase or tag: that is an answer, not a failure. The message is fixed
// and carries no library text.
class CryptoFailure : public core::Failure {
public:
    static constexpr const char* KDF_MESSAGE = "Key derivation failed.";
    static constexpr const char* CIPHER_MESSAGE = "Encryption failed.";
    using Failure::Failure;
};

struct ScryptParams {
    std::uint64_t n = 0;  // CPU/memory cost, a power of two above 1
    std::uint32_t r = 0;  // block size
    std::uint32_t p = 0;  // parallelisation
};

// The profile every recovery record names: 128·r·N = 32 MiB of working memory.
inline constexpr ScryptParams RECORD_SCRYPT{/*n=*/32768, /*r=*/8, /*p=*/1};
inline constexpr std::size_t RECORD_KEY_BYTES = 32;
inline constexpr std::size_t RECORD_SALT_BYTES = 16;
inline constexpr std::size_t GCM_IV_BYTES = 12;
inline constexpr std::size_t GCM_TAG_BYTES = 16;

// scrypt of the password and salt with the given parameters, `length` bytes.
// Returns the derived bytes in a wiping buffer.
// Throws CryptoFailure(KDF_MESSAGE) when libsodium refuses the parameters or
// cannot allocate the working memory; nothing is returned then.
[[nodiscard]] core::SecretBytes scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                       const ScryptParams& params, std::size_t length);

// The record's key derivation: scrypt with RECORD_SCRYPT and a 32-byte output.
// Throws as scrypt does.
[[nodiscard]] core::SecretArray<RECORD_KEY_BYTES> deriveRecordKey(std::span<const std::uint8_t> password,
                                                                  std::span<const std::uint8_t> salt);

// AES-256-GCM encryption. Returns the ciphertext (as long as the plaintext)
// followed by the 16-byte tag. Throws CryptoFailure(CIPHER_MESSAGE) when
// OpenSSL fails; nothing is returned then.
[[nodiscard]] core::Bytes aesGcmSeal(std::span<const std::uint8_t, 32> key,
                                     std::span<const std::uint8_t, GCM_IV_BYTES> iv, std::span<const std::uint8_t> aad,
                                     std::span<const std::uint8_t> plaintext);

// AES-256-GCM decryption of ciphertext-then-tag. Returns the plaintext in a
// wiping buffer, or nullopt when `sealed` is shorter than the tag or the tag
// does not verify (no byte of an unauthenticated plaintext is ever returned).
// Throws CryptoFailure(CIPHER_MESSAGE) only when OpenSSL cannot set up the
// cipher.
[[nodiscard]] std::optional<core::SecretBytes> aesGcmOpen(std::span<const std::uint8_t, 32> key,
                                                          std::span<const std::uint8_t, GCM_IV_BYTES> iv,
                                                          std::span<const std::uint8_t> aad,
                                                          std::span<const std::uint8_t> sealed);

}  // namespace vok::identity
