// The signer's identity: one secp256k1 private key per computer, edition and
// marketplace, created from nothing or restored from its encrypted backup
// (the recovery record "vok-production-recovery-v1", the only form in which
// the key is ever stored or shown), and the one failure type of every
// identity operation. Pure computation: no storage, no screen, no clock, no
// shared mutable state, so every operation may run on any thread.
//
// The recovery record is one compact JSON object with exactly these keys in
// this order: schema, purpose, chainProfile, role, origin, publicKey, kdf
// {name "scrypt", n 32768, r 8, p 1, salt}, cipher "aes-256-gcm", nonce,
// sealed. The key is scrypt(passphrase UTF-8, salt); "sealed" is the
// AES-256-GCM ciphertext of the 32 private key bytes followed by the tag,
// authenticated with the canonical text of the record without "sealed", so a
// record whose keys were reordered or re-spaced still decrypts, while a change
// to any other field makes it fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/random.h"
#include "core/secret.h"
#include "core/signature.h"

namespace vok::identity {

// The one format failure message of the recovery record and of the
// configuration check's role test.
inline constexpr const char* RECOVERY_MISMATCH = "Production recovery data is invalid or does not match.";

inline constexpr const char* RECOVERY_SCHEMA = "vok-production-recovery-v1";
inline constexpr const char* RECOVERY_PURPOSE = "production-escrow-identity";
inline constexpr const char* RECOVERY_KDF = "scrypt";
inline constexpr const char* RECOVERY_CIPHER = "aes-256-gcm";

// A pasted or stored backup text: at most this many UTF-16 code units.
inline constexpr std::size_t MAX_BACKUP_TEXT_UNITS = 4096;
// The passphrase rule, in UTF-8 bytes, both ends inclusive.
inline constexpr std::size_t MIN_PASSPHRASE_BYTES = 16;
inline constexpr std::size_t MAX_PASSPHRASE_BYTES = 1024;
// Decoded lengths of the record's Base64 fields, in bytes.
inline constexpr std::size_t RECORD_SALT_LENGTH = 16;
inline constexpr std::size_t RECORD_NONCE_LENGTH = 12;
inline constexpr std::size_t RECORD_SEALED_LENGTH = 48;

// What went wrong in an identity operation. The underlying value is the
// problem's index; problemName and problemMessage give its name and the
// message the user sees.
enum class IdentityProblem : int {
    Passphrase = 0,   // "passphrase": not 16..1024 UTF-8 bytes
    Backup = 1,       // "backup": empty after trimming, over 4096 characters, or not JSON
    Role = 2,         // "role": the record belongs to another role
    Origin = 3,       // "origin": the record belongs to another marketplace origin
    Format = 4,       // "format": not a recovery record, or a rule of the record fails
    Decrypt = 5,      // "decrypt": a well-formed record that does not decrypt to the key it names
    Read = 6,         // "read": the key store could not be read
    Write = 7,        // "write": the key store did not save a record
    VerifyWrite = 8,  // "verifyWrite": a record just saved did not read back identical
};

inline constexpr std::array<IdentityProblem, 9> ALL_IDENTITY_PROBLEMS = {
    IdentityProblem::Passphrase, IdentityProblem::Backup, IdentityProblem::Role,
    IdentityProblem::Origin,     IdentityProblem::Format, IdentityProblem::Decrypt,
    IdentityProblem::Read,       IdentityProblem::Write,  IdentityProblem::VerifyWrite,
};

// The problem's index (0..8).
[[nodiscard]] constexpr int problemIndex(IdentityProblem problem) noexcept {
    return static_cast<int>(problem);
}
// The problem's name: "passphrase", "backup", "role", "origin", "format",
// "decrypt", "read", "write", "verifyWrite".
[[nodiscard]] std::string_view problemName(IdentityProblem problem) noexcept;
// The problem's message for the user, UTF-8 (the passphrase message holds an
// en dash, U+2013).
[[nodiscard]] std::string_view problemMessage(IdentityProblem problem) noexcept;
// The problem with that exact name; nullopt for any other text.
[[nodiscard]] std::optional<IdentityProblem> problemFromName(std::string_view name) noexcept;

// The failure of identity operations. what() is "Identity check: " followed
// by the problem's name; it carries nothing else (no library text, no secret).
class IdentityFailure : public core::Failure {
public:
    explicit IdentityFailure(IdentityProblem problem);
    [[nodiscard]] IdentityProblem problem() const noexcept { return m_problem; }
    [[nodiscard]] std::string_view name() const noexcept { return problemName(m_problem); }
    [[nodiscard]] std::string_view message() const noexcept { return problemMessage(m_problem); }

private:
    IdentityProblem m_problem;
};

// A passphrase as the user typed it, held as its UTF-8 bytes in a wiping
// buffer: converted once from the text field's UTF-16, never trimmed, never
// normalised. Move-only; a move empties the source. A text that cannot be
// encoded (an unpaired surrogate) keeps no bytes and fails the passphrase rule.
class Passphrase {
public:
    // The empty passphrase (it fails the rule).
    Passphrase() noexcept = default;
    // The UTF-8 encoding of the text, written straight into the wiping buffer
    // (no intermediate string). A text of more than MAX_PASSPHRASE_BYTES code
    // units has more bytes than the rule allows and is not converted at all.
    [[nodiscard]] static Passphrase fromUtf16(std::u16string_view text);

    Passphrase(Passphrase&& other) noexcept;
    Passphrase& operator=(Passphrase&& other) noexcept;
    Passphrase(const Passphrase&) = delete;
    Passphrase& operator=(const Passphrase&) = delete;
    ~Passphrase() = default;
    // An independent copy, made on purpose (a worker thread gets its own).
    [[nodiscard]] Passphrase clone() const;

    // Whether the passphrase rule holds: 16..1024 UTF-8 bytes of encodable text.
    [[nodiscard]] bool meetsRule() const noexcept;
    // The UTF-8 bytes (empty when the text could not be encoded or was too long).
    [[nodiscard]] std::span<const std::uint8_t> utf8() const noexcept { return m_bytes.span(); }
    // Wipes the bytes; the passphrase is empty afterwards.
    void clear() noexcept;

private:
    enum class Form { Encoded, Unencodable, TooLong };
    core::SecretBytes m_bytes;
    Form m_form = Form::Encoded;
};

// Which rule of the recovery record a text breaks, in the order they are
// tested; Pass when it is a well-formed record for the configuration. All of
// them are the one format failure RECOVERY_MISMATCH for callers; this tells
// tests (and diagnostics) which rule fired.
enum class RecoveryRecordCheck {
    Pass,
    TooLong,       // more than MAX_BACKUP_TEXT_UNITS UTF-16 code units
    NotJson,       // not one strict JSON document (or not UTF-8)
    NotObject,     // the document is not an object
    MemberSet,     // not exactly the ten keys
    Schema,        // "schema" is not RECOVERY_SCHEMA
    Purpose,       // "purpose" is not RECOVERY_PURPOSE
    Role,          // "role" is not the configured role
    Origin,        // "origin" is not the configured marketplace origin
    ChainProfile,  // the digest of "chainProfile" differs from the configured profile's
    PublicKey,     // "publicKey" is not the key form
    Kdf,           // "kdf" is not exactly {name "scrypt", n 32768, r 8, p 1, salt}
    Cipher,        // "cipher" is not RECOVERY_CIPHER
    Salt,          // "salt" is not the strict Base64 of 16 bytes
    Nonce,         // "nonce" is not the strict Base64 of 12 bytes
    Sealed,        // "sealed" is not the strict Base64 of 48 bytes
};

// The in-memory identity: its private key, with the role and marketplace
// origin it was created for. Immutable; created only by generate and restore.
// Move-only (it owns the key); clone() makes a deliberate copy. A moved-from
// identity holds a wiped key and may only be destroyed.
class ProductionIdentity {
public:
    // A new identity with the configured role and origin, its key drawn from
    // `random` 32 bytes at a time until they form a valid scalar (1..n-1);
    // every rejected draw is wiped before the next.
    // Throws what the configuration check throws (see context).
    [[nodiscard]] static ProductionIdentity generate(const core::Config& config,
                                                     core::RandomSource& random = core::secureRandom());

    // The encrypted backup: the recovery record as compact UTF-8 JSON in the
    // record's key order. Its role and origin are this identity's; its chain
    // profile is the configuration's. Draws the 16 salt bytes and then the 12
    // nonce bytes from `random` before it looks at the passphrase. The derived
    // key is wiped on every path; the private key bytes are never copied.
    // Throws IdentityFailure(Passphrase) when the passphrase fails the rule;
    // CryptoFailure (backup_crypto.h) if scrypt or AES-GCM cannot run at all.
    [[nodiscard]] std::string backup(const Passphrase& passphrase, const core::Config& config,
                                     core::RandomSource& random = core::secureRandom()) const;

    // The decoded record (its members in the text's order), after the
    // configuration check and every rule of the record.
    // Throws core::FormatFailure(RECOVERY_MISMATCH) for every rule of the
    // record (decoding failures and non-objects included) and for a
    // configured role outside "buyer", "seller", "market"; the origin
    // self-test's own FormatFailure("Production contract review mismatch.")
    // passes through unchanged.
    [[nodiscard]] static core::Json inspect(std::u16string_view text, const core::Config& config);
    // The same for UTF-8 text; text that is not strict UTF-8 is the format
    // failure RECOVERY_MISMATCH.
    [[nodiscard]] static core::Json inspect(std::string_view utf8Text, const core::Config& config);

    // Checks a pasted backup and its passphrase without decrypting: returns
    // normally when restore would get as far as decryption.
    // Throws IdentityFailure, testing in this order: Passphrase (the rule,
    // before anything of the text is looked at); Backup (empty or only white
    // space, more than MAX_BACKUP_TEXT_UNITS code units, or not JSON: both on
    // the untrimmed text); Format (not an object, or "schema" is not
    // RECOVERY_SCHEMA); Role (missing or not the configured role); Origin
    // (missing or not the configured origin); Format (any failure of inspect).
    static void checkRecovery(std::u16string_view text, const Passphrase& passphrase, const core::Config& config);
    // The same for UTF-8 text; text that is not strict UTF-8 is Backup.
    static void checkRecovery(std::string_view utf8Text, const Passphrase& passphrase, const core::Config& config);

    // The identity a backup holds, with the configured role and origin.
    // Throws the IdentityFailure of checkRecovery unchanged, then
    // IdentityFailure(Decrypt) for every later failure: a wrong passphrase, a
    // changed authenticated field, a tag mismatch, a plaintext that is not 32
    // bytes, an invalid scalar, or a key whose public key differs from the
    // record's "publicKey". The derived key and the plaintext are wiped on
    // every path.
    [[nodiscard]] static ProductionIdentity restore(std::u16string_view text, const Passphrase& passphrase,
                                                    const core::Config& config);
    // The same for UTF-8 text (the form backup returns and the key store holds).
    [[nodiscard]] static ProductionIdentity restore(std::string_view utf8Text, const Passphrase& passphrase,
                                                    const core::Config& config);

    // The first rule of the recovery record that the text breaks (Pass when
    // none). Runs no configuration check and never throws a format failure.
    [[nodiscard]] static RecoveryRecordCheck examine(std::u16string_view text, const core::Config& config);

    // The configuration check run by generate, inspect and the identity
    // session's constructor. Throws core::FormatFailure(RECOVERY_MISMATCH)
    // unless the role is "buyer", "seller" or "market"; then the origin
    // self-test's FormatFailure("Production contract review mismatch.").
    static void context(const core::Config& config);

    // The compressed public key, 66 lowercase hex characters.
    [[nodiscard]] const std::string& publicKey() const noexcept { return m_publicKey; }
    // The private key, for signing; its bytes are never copied out.
    [[nodiscard]] const core::PrivateKey& key() const noexcept { return m_key; }
    [[nodiscard]] const std::string& role() const noexcept { return m_role; }
    [[nodiscard]] const std::string& origin() const noexcept { return m_origin; }

    // An independent identity with a copy of the key, made on purpose.
    [[nodiscard]] ProductionIdentity clone() const;

    ProductionIdentity(ProductionIdentity&&) noexcept = default;
    ProductionIdentity(const ProductionIdentity&) = delete;
    ProductionIdentity& operator=(const ProductionIdentity&) = delete;
    ProductionIdentity& operator=(ProductionIdentity&&) = delete;
    ~ProductionIdentity() = default;

private:
    ProductionIdentity(core::PrivateKey key, std::string role, std::string origin);
    // restore once the passphrase rule has given the password bytes: the
    // record is decoded once, checked, and its decoded bytes used directly.
    [[nodiscard]] static ProductionIdentity restoreChecked(std::u16string_view text,
                                                           std::span<const std::uint8_t> password,
                                                           const core::Config& config);

    core::PrivateKey m_key;
    std::string m_role;
    std::string m_origin;
    std::string m_publicKey;
};

}  // namespace vok::identity
