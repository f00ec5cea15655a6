#include "identity/backup_crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "core/stack_scrub.h"

namespace vok::identity {
namespace {

// libsodium and OpenSSL want real pointers even for empty inputs (libsodium
// declares its arguments nonnull); an empty span may hold nullptr.
const std::uint8_t* nonNull(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t EMPTY = 0;
    return bytes.empty() ? &EMPTY : bytes.data();
}

[[noreturn]] void cipherFailed() {
    throw CryptoFailure(CryptoFailure::CIPHER_MESSAGE);
}

int intLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) cipherFailed();
    return static_cast<int>(size);
}

struct CtxFree {
    // Freeing the context also cleanses the expanded key schedule.
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context keyed for one GCM operation (encrypt true) with the AAD fed in.
CipherCtx gcmContext(bool encrypt, std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, GCM_IV_BYTES> iv, std::span<const std::uint8_t> aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) cipherFailed();
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1) cipherFailed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(GCM_IV_BYTES), nullptr) != 1)
        cipherFailed();
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc) != 1) cipherFailed();
    // With a null output buffer an update feeds additional authenticated data.
    // An empty AAD needs no call at all.
    if (!aad.empty()) {
        int unused = 0;
        if (EVP_CipherUpdate(ctx.get(), nullptr, &unused, aad.data(), intLength(aad.size())) != 1) cipherFailed();
    }
    return ctx;
}

}  // namespace

core::SecretBytes scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                         const ScryptParams& params, std::size_t length) {
    // scrypt leaves a copy of the derived bytes in its frames.
    const core::ScrubStackOnExit scrub;
    core::SecretBytes out(length);
    std::uint8_t scratch = 0;
    std::uint8_t* target = length == 0 ? &scratch : out.data();
    if (crypto_pwhash_scryptsalsa208sha256_ll(nonNull(password), password.size(), nonNull(salt), salt.size(), params.n,
                                              params.r, params.p, target, length) != 0)
        throw CryptoFailure(CryptoFailure::KDF_MESSAGE);
    return out;
}

core::SecretArray<RECORD_KEY_BYTES> deriveRecordKey(std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t> salt) {
    const core::SecretBytes derived = scrypt(password, salt, RECORD_SCRYPT, RECORD_KEY_BYTES);
    return core::SecretArray<RECORD_KEY_BYTES>(derived.span().first<RECORD_KEY_BYTES>());
}

core::Bytes aesGcmSeal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, GCM_IV_BYTES> iv,
                       std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
    const core::ScrubStackOnExit scrub;  // the key schedule passes through the stack
    CipherCtx ctx = gcmContext(/*encrypt=*/true, key, iv, aad);
    core::Bytes sealed(plaintext.size() + GCM_TAG_BYTES);
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), sealed.data(), &written, plaintext.data(), intLength(plaintext.size())) != 1)
            cipherFailed();
    }
    // GCM is a stream mode: everything comes out of the updates, the final
    // step only closes the tag computation.
    if (static_cast<std::size_t>(written) != plaintext.size()) cipherFailed();
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + written, &finalWritten) != 1 || finalWritten != 0)
        cipherFailed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_BYTES),
                            sealed.data() + plaintext.size()) != 1)
        cipherFailed();
    return sealed;
}

std::optional<core::SecretBytes> aesGcmOpen(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t, GCM_IV_BYTES> iv,
                                            std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
    const core::ScrubStackOnExit scrub;  // as for sealing, and the plaintext too
    if (sealed.size() < GCM_TAG_BYTES) return std::nullopt;
    const std::size_t length = sealed.size() - GCM_TAG_BYTES;
    CipherCtx ctx = gcmContext(/*encrypt=*/false, key, iv, aad);
    core::SecretBytes plaintext(length);
    int written = 0;
    if (length != 0) {
        if (EVP_DecryptUpdate(ctx.get(), plaintext.data(), &written, sealed.data(), intLength(length)) != 1)
            return std::nullopt;
    }
    if (static_cast<std::size_t>(written) != length) return std::nullopt;
    // OpenSSL takes the expected tag through a non-const pointer.
    std::array<std::uint8_t, GCM_TAG_BYTES> tag{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(length), sealed.end(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_BYTES), tag.data()) != 1)
        cipherFailed();
    std::uint8_t scratch[GCM_TAG_BYTES] = {};
    int finalWritten = 0;
    // The tag is compared here; on a mismatch the plaintext buffer is wiped
    // when it goes out of scope and never handed out.
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalWritten) != 1 || finalWritten != 0) return std::nullopt;
    return plaintext;
}

}  // namespace vok::identity
