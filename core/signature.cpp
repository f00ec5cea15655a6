#include "core/signature.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base64.h"
#include "core/errors.h"
#include "core/secp.h"
#include "core/stack_scrub.h"

namespace vok::core {
namespace {

constexpr const char* INVALID_PRIVATE_KEY = "Invalid private key.";

// A signature that arrives in a document is at most this many characters of
// Base64 (72 DER bytes need 96).
constexpr std::size_t MAX_SIGNATURE_TEXT = 100;
constexpr std::size_t MIN_DER_SIZE = 8;
constexpr std::size_t MAX_DER_SIZE = 72;
constexpr std::size_t MAX_DER_INTEGER = 33;

// The secp256k1 group order n and n/2 rounded down, big-endian.
constexpr std::array<std::uint8_t, 32> GROUP_ORDER = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                      0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                                      0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr std::array<std::uint8_t, 32> HALF_GROUP_ORDER = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

[[noreturn]] void cryptoFailure(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

secp256k1_pubkey toLibrary(const std::array<std::uint8_t, 64>& data) {
    secp256k1_pubkey key;
    static_assert(sizeof(key.data) == 64);
    std::memcpy(key.data, data.data(), data.size());
    return key;
}

std::array<std::uint8_t, 64> fromLibrary(const secp256k1_pubkey& key) {
    std::array<std::uint8_t, 64> data{};
    std::memcpy(data.data(), key.data, data.size());
    return data;
}

// The value bytes of the two integers of a strict DER signature, as they
// stand (a sign byte 0x00 included).
struct DerIntegers {
    std::span<const std::uint8_t> r;
    std::span<const std::uint8_t> s;
};

// The frame and integer rules of strict DER (BIP 66) for a signature without
// a sighash byte. Answers the first rule broken, or Pass with the integers.
SignatureCheck parseStrictDer(std::span<const std::uint8_t> der, DerIntegers& out) {
    const std::size_t size = der.size();
    if (size < MIN_DER_SIZE || size > MAX_DER_SIZE) return SignatureCheck::BadLength;
    if (der[0] != 0x30 || der[1] != size - 2) return SignatureCheck::BadFrame;
    std::size_t offset = 2;
    std::span<const std::uint8_t>* const targets[] = {&out.r, &out.s};
    for (std::span<const std::uint8_t>* target : targets) {
        if (size - offset < 2) return SignatureCheck::BadInteger;
        if (der[offset] != 0x02) return SignatureCheck::BadInteger;
        const std::size_t length = der[offset + 1];
        if (length < 1 || length > MAX_DER_INTEGER) return SignatureCheck::BadInteger;
        if (length > size - offset - 2) return SignatureCheck::BadInteger;
        const std::span<const std::uint8_t> value = der.subspan(offset + 2, length);
        if (value[0] >= 0x80) return SignatureCheck::BadInteger;                                   // negative
        if (length > 1 && value[0] == 0x00 && value[1] < 0x80) return SignatureCheck::BadInteger;  // padded
        *target = value;
        offset += 2 + length;
    }
    if (offset != size) return SignatureCheck::TrailingBytes;
    return SignatureCheck::Pass;
}

// A DER integer's unsigned value as 32 big-endian bytes; nullopt when it is
// 2^256 or more.
std::optional<std::array<std::uint8_t, 32>> toScalarBytes(std::span<const std::uint8_t> value) {
    while (!value.empty() && value[0] == 0x00) value = value.subspan(1);
    if (value.size() > 32) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
    return out;
}

bool isZero(const std::array<std::uint8_t, 32>& value) {
    return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

// Both are public values: an ordinary comparison is fine.
int compare(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
    return std::memcmp(a.data(), b.data(), a.size());
}

std::optional<secp256k1_ecdsa_signature> toLibrarySignature(const std::array<std::uint8_t, 32>& r,
                                                            const std::array<std::uint8_t, 32>& s) {
    std::array<std::uint8_t, 64> compact{};
    std::copy(r.begin(), r.end(), compact.begin());
    std::copy(s.begin(), s.end(), compact.begin() + 32);
    secp256k1_ecdsa_signature signature;
    if (secp256k1_ecdsa_signature_parse_compact(secpContext(), &signature, compact.data()) != 1) return std::nullopt;
    return signature;
}

bool verifyLibrary(const secp256k1_ecdsa_signature& signature, std::span<const std::uint8_t, 32> digest,
                   const std::array<std::uint8_t, 64>& key) {
    const secp256k1_pubkey publicKey = toLibrary(key);
    return secp256k1_ecdsa_verify(secpContext(), &signature, digest.data(), &publicKey) == 1;
}

template <typename CharT>
std::optional<std::string> asciiOf(std::basic_string_view<CharT> text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<std::uint32_t>(text[i]) > 0x7f) return std::nullopt;
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// ---- PublicKey ----

std::optional<PublicKey> PublicKey::fromCompressed(std::span<const std::uint8_t> bytes) {
    // ec_pubkey_parse would also take the uncompressed and hybrid forms.
    if (bytes.size() != 33 || (bytes[0] != 0x02 && bytes[0] != 0x03)) return std::nullopt;
    secp256k1_pubkey key;
    if (secp256k1_ec_pubkey_parse(secpContext(), &key, bytes.data(), bytes.size()) != 1) return std::nullopt;
    PublicKey result;
    result.m_data = fromLibrary(key);
    return result;
}

std::optional<PublicKey> PublicKey::fromHex(std::string_view hexText) {
    if (hexText.size() != 66 || hexText[0] != '0' || (hexText[1] != '2' && hexText[1] != '3')) return std::nullopt;
    const std::optional<Bytes> bytes = unhex(hexText);
    if (!bytes) return std::nullopt;
    return fromCompressed(*bytes);
}

std::optional<PublicKey> PublicKey::fromHex(std::u16string_view hexText) {
    const std::optional<std::string> ascii = asciiOf(hexText);
    if (!ascii) return std::nullopt;
    return fromHex(std::string_view(*ascii));
}

std::array<std::uint8_t, 33> PublicKey::compressed() const {
    const secp256k1_pubkey key = toLibrary(m_data);
    std::array<std::uint8_t, 33> out{};
    std::size_t length = out.size();
    if (secp256k1_ec_pubkey_serialize(secpContext(), out.data(), &length, &key, SECP256K1_EC_COMPRESSED) != 1 ||
        length != out.size())
        cryptoFailure("cannot serialise a public key");
    return out;
}

std::string PublicKey::hex() const {
    return core::hex(compressed());
}

std::optional<PublicKey> PublicKey::tweakAdd(std::span<const std::uint8_t, 32> tweak) const {
    secp256k1_pubkey key = toLibrary(m_data);
    if (secp256k1_ec_pubkey_tweak_add(secpContext(), &key, tweak.data()) != 1) return std::nullopt;
    PublicKey result;
    result.m_data = fromLibrary(key);
    return result;
}

// libsecp256k1's own DER parser accepts BER forms (long lengths, padding), so
// the strict rules run first; only then is a high S normalised.
bool PublicKey::verifyDer(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 32> digest) const {
    DerIntegers integers;
    if (parseStrictDer(der, integers) != SignatureCheck::Pass) return false;
    const auto r = toScalarBytes(integers.r);
    const auto s = toScalarBytes(integers.s);
    if (!r || !s) return false;
    std::optional<secp256k1_ecdsa_signature> signature = toLibrarySignature(*r, *s);
    if (!signature) return false;  // r or s not below n
    secp256k1_ecdsa_signature_normalize(secpContext(), &*signature, &*signature);
    return verifyLibrary(*signature, digest, m_data);
}

bool isStrictDer(std::span<const std::uint8_t> der) {
    DerIntegers integers;
    return parseStrictDer(der, integers) == SignatureCheck::Pass;
}

// ---- PrivateKey ----

PrivateKey::PrivateKey(std::span<const std::uint8_t, 32> bytes) : m_secret(bytes) {
    const ScrubStackOnExit scrub;
    // m_secret is a complete member here: throwing wipes it.
    if (secp256k1_ec_seckey_verify(secpContext(), m_secret.data()) != 1) throw ArgumentFailure(INVALID_PRIVATE_KEY);
}

std::optional<PrivateKey> PrivateKey::tryFrom(std::span<const std::uint8_t, 32> bytes) {
    const ScrubStackOnExit scrub;
    if (secp256k1_ec_seckey_verify(secpContext(), bytes.data()) != 1) return std::nullopt;
    return PrivateKey(bytes);
}

// Decodes straight into a wiping array, so no copy of the key is left in an
// ordinary buffer.
PrivateKey PrivateKey::fromHex(std::string_view hexText) {
    if (hexText.size() != 64) throw ArgumentFailure(INVALID_PRIVATE_KEY);
    SecretArray<32> bytes;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hexNibble(hexText[2 * i]);
        const int low = hexNibble(hexText[2 * i + 1]);
        if (high < 0 || low < 0) throw ArgumentFailure(INVALID_PRIVATE_KEY);
        bytes.data()[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return PrivateKey(bytes.span());
}

PublicKey PrivateKey::publicKey() const {
    const ScrubStackOnExit scrub;
    secp256k1_pubkey key;
    if (secp256k1_ec_pubkey_create(secpContext(), &key, m_secret.data()) != 1)
        cryptoFailure("cannot derive a public key");
    PublicKey result;
    result.m_data = fromLibrary(key);
    return result;
}

std::string PrivateKey::publicKeyHex() const {
    return publicKey().hex();
}

Bytes PrivateKey::sign(std::span<const std::uint8_t, 32> digest) const {
    return signWithAttempts(digest).der;
}

Signature PrivateKey::signWithAttempts(std::span<const std::uint8_t, 32> digest) const {
    Bytes der = signAttemptDer(m_secret.span(), digest, /*extraData=*/nullptr);
    unsigned attempts = 1;
    // r has its top bit set exactly when DER needs a 33rd byte for it; each
    // retry has probability 1/2, so the loop ends after a few rounds.
    while (der[3] == 33) {
        std::array<std::uint8_t, 32> counter{};
        for (unsigned value = attempts, i = 0; value != 0; value >>= 8, ++i) counter[31 - i] = value & 0xff;
        der = signAttemptDer(m_secret.span(), digest, &counter);
        ++attempts;
    }
    return Signature{std::move(der), attempts};
}

std::optional<PrivateKey> PrivateKey::tweakAdd(std::span<const std::uint8_t, 32> tweak) const {
    const ScrubStackOnExit scrub;
    SecretArray<32> sum(m_secret.span());
    if (secp256k1_ec_seckey_tweak_add(secpContext(), sum.data(), tweak.data()) != 1) return std::nullopt;
    return PrivateKey(sum.span());
}

Bytes signAttemptDer(std::span<const std::uint8_t, 32> secretKey, std::span<const std::uint8_t, 32> digest,
                     const std::array<std::uint8_t, 32>* extraData) {
    const ScrubStackOnExit scrub;
    secp256k1_ecdsa_signature signature;
    if (secp256k1_ecdsa_sign(secpContext(), &signature, digest.data(), secretKey.data(),
                             secp256k1_nonce_function_rfc6979, extraData != nullptr ? extraData->data() : nullptr) != 1)
        cryptoFailure("ECDSA signing failed");
    Bytes der(MAX_DER_SIZE);
    std::size_t length = der.size();
    if (secp256k1_ecdsa_signature_serialize_der(secpContext(), der.data(), &length, &signature) != 1)
        cryptoFailure("cannot serialise a signature");
    der.resize(length);
    return der;
}

// ---- The strict verifier ----

namespace {

// Steps 1 to 6 of the strict verifier; the DER bytes when they pass.
SignatureCheck checkSignatureForm(const Json& signature, std::optional<Bytes>& der) {
    // 1. A JSON string of at most 100 characters.
    if (!signature.isString()) return SignatureCheck::NotText;
    const std::u16string& text = signature.asString();
    if (text.size() > MAX_SIGNATURE_TEXT) return SignatureCheck::TooLong;
    // 2. Only the canonical Base64 of some bytes.
    der = base64Decode(std::u16string_view(text));
    if (!der) return SignatureCheck::NotBase64;
    // 3 to 5. The frame, the two integers, nothing after them.
    DerIntegers integers;
    if (const SignatureCheck check = parseStrictDer(*der, integers); check != SignatureCheck::Pass) return check;
    // 6. 0 < r < n and 0 < s <= n/2.
    const auto r = toScalarBytes(integers.r);
    if (!r || isZero(*r) || compare(*r, GROUP_ORDER) >= 0) return SignatureCheck::ROutOfRange;
    const auto s = toScalarBytes(integers.s);
    if (!s || isZero(*s) || compare(*s, HALF_GROUP_ORDER) > 0) return SignatureCheck::SOutOfRange;
    return SignatureCheck::Pass;
}

// Step 7's plain ECDSA. r and s are in range and s is low, so the
// normalisation inside verifyDer changes nothing.
SignatureCheck checkSignatureVerifies(const PublicKey& key, std::span<const std::uint8_t, 32> digest,
                                      const Bytes& der) {
    return key.verifyDer(der, digest) ? SignatureCheck::Pass : SignatureCheck::DoesNotVerify;
}

}  // namespace

SignatureCheck verifySignature(std::string_view publicKeyHex, std::string_view messageHashHex, const Json& signature) {
    std::optional<Bytes> der;
    if (const SignatureCheck check = checkSignatureForm(signature, der); check != SignatureCheck::Pass) return check;
    // 7. A key on the curve and plain ECDSA over the 32 message-hash bytes.
    const std::optional<PublicKey> key = PublicKey::fromHex(publicKeyHex);
    if (!key) return SignatureCheck::BadPublicKey;
    const std::optional<Bytes> digest = messageHashHex.size() == 64 ? unhex(messageHashHex) : std::nullopt;
    if (!digest) return SignatureCheck::BadMessageHash;
    return checkSignatureVerifies(*key, std::span<const std::uint8_t, 32>(digest->data(), 32), *der);
}

SignatureCheck verifySignature(const PublicKey& publicKey, std::span<const std::uint8_t, 32> messageHash,
                               const Json& signature) {
    std::optional<Bytes> der;
    if (const SignatureCheck check = checkSignatureForm(signature, der); check != SignatureCheck::Pass) return check;
    return checkSignatureVerifies(publicKey, messageHash, *der);
}

// ---- Self-test ----

// A known answer from an independent implementation: key 1 over SHA-256 of
// "Satoshi Nakamoto". Its first attempt has a high R, so the low-R retry with
// the counter 1 as extra data is exercised too.
void cryptoSelfTest() {
    static constexpr const char* EXPECTED =
        "304402203f882c5314da77baae73e6f22f58b9a9c7bb8d6a04da09742f30dc0a61abcf4d"
        "0220280d5a6c657f20d426c53a8eb4dd56c33358527c5b3bf7aa0ce8169501ee7435";
    std::array<std::uint8_t, 32> one{};
    one[31] = 1;
    const PrivateKey key(one);
    const Digest32 digest = sha256(std::string_view("Satoshi Nakamoto"));
    const Signature signature = key.signWithAttempts(digest);
    Digest32 other = digest;
    other[0] ^= 0x01;
    const PublicKey publicKey = key.publicKey();
    if (hex(signature.der) != EXPECTED || signature.attempts != 2 || !publicKey.verifyDer(signature.der, digest) ||
        publicKey.verifyDer(signature.der, other))
        cryptoFailure("the secp256k1 sign-and-verify self-test failed");
}

}  // namespace vok::core
