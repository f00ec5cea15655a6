#include "identity/production_identity.h"

#include <algorithm>
#include <utility>

#include "core/base64.h"
#include "core/field_checks.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "identity/backup_crypto.h"

namespace vok::identity {
namespace {

static_assert(RECORD_SALT_LENGTH == RECORD_SALT_BYTES);
static_assert(RECORD_NONCE_LENGTH == GCM_IV_BYTES);
static_assert(RECORD_SEALED_LENGTH == RECORD_KEY_BYTES + GCM_TAG_BYTES);

struct ProblemText {
    std::string_view name;
    std::string_view message;
};

// Indexed by the problem's index.
constexpr std::array<ProblemText, 9> PROBLEMS = {{
    {"passphrase",
     "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps clears this field."},
    {"backup", "Paste the complete encrypted recovery JSON from your saved backup."},
    {"role", "This backup belongs to a different role. Use the matching buyer or seller TEST app."},
    {"origin", "This backup belongs to a different site configuration. Keep it; do not edit its contents."},
    {"format", "The backup format or contents are not valid for this app. Keep the original saved copy."},
    {"decrypt",
     "The backup could not be decrypted. The passphrase may differ or the backup may be damaged. Neither was "
     "changed."},
    {"read", "Secure storage could not be read. Keep the app installed and preserve your backup."},
    {"write", "Secure storage could not save the identity. Keep your backup and reopen the app before retrying."},
    {"verifyWrite",
     "The saved identity could not be read back. Keep your backup and reopen the app; do not create another "
     "identity."},
}};

const ProblemText& textOf(IdentityProblem problem) noexcept {
    return PROBLEMS[static_cast<std::size_t>(problemIndex(problem))];
}

[[noreturn]] void fail(IdentityProblem problem) {
    throw IdentityFailure(problem);
}

// The passphrase rule: the passphrase's bytes, or the passphrase problem.
std::span<const std::uint8_t> passwordBytes(const Passphrase& passphrase) {
    if (!passphrase.meetsRule()) fail(IdentityProblem::Passphrase);
    return passphrase.utf8();
}

// The Base64 rule of the record: a string that is the canonical encoding of
// exactly `length` bytes.
std::optional<core::Bytes> decodeExact(const core::Json& value, std::size_t length) {
    if (!value.isString()) return std::nullopt;
    std::optional<core::Bytes> bytes = core::base64Decode(std::u16string_view(value.asString()));
    if (!bytes || bytes->size() != length) return std::nullopt;
    return bytes;
}

// White space as Unicode defines it, plus the byte order mark. Only used to
// tell an empty paste from a damaged one; the text itself is never trimmed.
bool isWhiteSpace(char16_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isInteger(const core::Json* value, std::int64_t expected) {
    return value != nullptr && value->isInteger() && value->asInteger() == expected;
}

bool hasMemberSet(const core::Json& object, std::initializer_list<std::string_view> names) {
    return core::hasExactMembers(object, names);
}

// A record that passed every rule, decoded once: the record and the bytes of
// its salt, nonce and sealed key.
struct Examined {
    RecoveryRecordCheck check = RecoveryRecordCheck::Pass;
    core::Json record;
    core::Bytes salt;
    core::Bytes nonce;
    core::Bytes sealed;
};

// Every rule of the recovery record after the decoding, in order.
Examined examineDecoded(core::Json decoded, const core::Config& config) {
    using Check = RecoveryRecordCheck;
    Examined out;
    out.record = std::move(decoded);
    const core::Json& r = out.record;
    if (!r.isObject()) return {Check::NotObject, {}, {}, {}, {}};
    if (!hasMemberSet(r, {"schema", "purpose", "chainProfile", "role", "origin", "publicKey", "kdf", "cipher", "nonce",
                          "sealed"}))
        return {Check::MemberSet, {}, {}, {}, {}};
    if (!core::isText(r.at("schema"), RECOVERY_SCHEMA)) return {Check::Schema, {}, {}, {}, {}};
    if (!core::isText(r.at("purpose"), RECOVERY_PURPOSE)) return {Check::Purpose, {}, {}, {}, {}};
    if (!core::isText(r.at("role"), config.role)) return {Check::Role, {}, {}, {}, {}};
    if (!core::isText(r.at("origin"), config.origin)) return {Check::Origin, {}, {}, {}, {}};
    if (core::digest(r.at("chainProfile")) != core::digest(config.chainProfile))
        return {Check::ChainProfile, {}, {}, {}, {}};
    if (core::checkKeyForm(r.at("publicKey")) != core::KeyFormCheck::Pass) return {Check::PublicKey, {}, {}, {}, {}};
    const core::Json& kdf = r.at("kdf");
    if (!kdf.isObject() || !hasMemberSet(kdf, {"name", "n", "r", "p", "salt"}) ||
        !core::isText(kdf.at("name"), RECOVERY_KDF) ||
        !isInteger(kdf.find("n"), static_cast<std::int64_t>(RECORD_SCRYPT.n)) ||
        !isInteger(kdf.find("r"), RECORD_SCRYPT.r) || !isInteger(kdf.find("p"), RECORD_SCRYPT.p))
        return {Check::Kdf, {}, {}, {}, {}};
    if (!core::isText(r.at("cipher"), RECOVERY_CIPHER)) return {Check::Cipher, {}, {}, {}, {}};
    std::optional<core::Bytes> salt = decodeExact(kdf.at("salt"), RECORD_SALT_LENGTH);
    if (!salt) return {Check::Salt, {}, {}, {}, {}};
    std::optional<core::Bytes> nonce = decodeExact(r.at("nonce"), RECORD_NONCE_LENGTH);
    if (!nonce) return {Check::Nonce, {}, {}, {}, {}};
    std::optional<core::Bytes> sealed = decodeExact(r.at("sealed"), RECORD_SEALED_LENGTH);
    if (!sealed) return {Check::Sealed, {}, {}, {}, {}};
    out.salt = std::move(*salt);
    out.nonce = std::move(*nonce);
    out.sealed = std::move(*sealed);
    return out;
}

// Every rule of the recovery record, in order; the record when all hold.
Examined examineRecord(std::u16string_view text, const core::Config& config) {
    using Check = RecoveryRecordCheck;
    if (text.size() > MAX_BACKUP_TEXT_UNITS) return {Check::TooLong, {}, {}, {}, {}};
    core::Json decoded;
    try {
        decoded = core::parseJson(text);
    } catch (const core::JsonDecodeFailure&) {
        return {Check::NotJson, {}, {}, {}, {}};
    }
    return examineDecoded(std::move(decoded), config);
}

// checkRecovery's rules, the passphrase rule already applied: the text is
// decoded once and the record comes back with its decoded bytes.
Examined checkedRecord(std::u16string_view text, const core::Config& config) {
    // Trimming only decides whether anything was pasted; the limit and the
    // decoding apply to the text exactly as given.
    if (std::all_of(text.begin(), text.end(), isWhiteSpace) || text.size() > MAX_BACKUP_TEXT_UNITS)
        fail(IdentityProblem::Backup);
    core::Json record;
    try {
        record = core::parseJson(text);
    } catch (const core::JsonDecodeFailure&) {
        fail(IdentityProblem::Backup);
    }
    if (!record.isObject()) fail(IdentityProblem::Format);
    const core::Json* schema = record.find("schema");
    if (schema == nullptr || !core::isText(*schema, RECOVERY_SCHEMA)) fail(IdentityProblem::Format);
    const core::Json* role = record.find("role");
    if (role == nullptr || !core::isText(*role, config.role)) fail(IdentityProblem::Role);
    const core::Json* origin = record.find("origin");
    if (origin == nullptr || !core::isText(*origin, config.origin)) fail(IdentityProblem::Origin);
    try {
        ProductionIdentity::context(config);
    } catch (const core::Failure&) {
        fail(IdentityProblem::Format);
    }
    Examined examined = examineDecoded(std::move(record), config);
    if (examined.check != RecoveryRecordCheck::Pass) fail(IdentityProblem::Format);
    return examined;
}

// The additional authenticated data: the canonical text of the record
// without "sealed", so member order and spacing of the text do not matter.
std::string authenticatedData(const core::Json& recordWithoutSealed) {
    return core::canonicalText(recordWithoutSealed);
}

}  // namespace

// ---- IdentityProblem, IdentityFailure -------------------------------------

std::string_view problemName(IdentityProblem problem) noexcept {
    return textOf(problem).name;
}

std::string_view problemMessage(IdentityProblem problem) noexcept {
    return textOf(problem).message;
}

std::optional<IdentityProblem> problemFromName(std::string_view name) noexcept {
    for (IdentityProblem problem : ALL_IDENTITY_PROBLEMS)
        if (problemName(problem) == name) return problem;
    return std::nullopt;
}

IdentityFailure::IdentityFailure(IdentityProblem problem)
    : core::Failure("Identity check: " + std::string(problemName(problem))), m_problem(problem) {}

// ---- Passphrase -------------------------------------------------------------

Passphrase Passphrase::fromUtf16(std::u16string_view text) {
    Passphrase out;
    // Every code unit gives at least one byte: such a text can never pass,
    // and there is no reason to copy it anywhere.
    if (text.size() > MAX_PASSPHRASE_BYTES) {
        out.m_form = Form::TooLong;
        return out;
    }
    // First pass: validate and count, so the bytes are written exactly once
    // into a buffer of their final size (no reallocation, no stale copies).
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                out.m_form = Form::Unencodable;
                return out;
            }
            length += 4;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            out.m_form = Form::Unencodable;
            return out;
        } else {
            length += 3;
        }
    }
    core::SecretBytes bytes(length);
    std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            *p++ = static_cast<std::uint8_t>(cp);
        } else if (cp < 0x800) {
            *p++ = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
            *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
            *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
            *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        }
    }
    out.m_bytes = std::move(bytes);
    return out;
}

Passphrase::Passphrase(Passphrase&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_form(std::exchange(other.m_form, Form::Encoded)) {}

Passphrase& Passphrase::operator=(Passphrase&& other) noexcept {
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_form = std::exchange(other.m_form, Form::Encoded);
    }
    return *this;
}

Passphrase Passphrase::clone() const {
    Passphrase copy;
    copy.m_bytes = m_bytes.clone();
    copy.m_form = m_form;
    return copy;
}

bool Passphrase::meetsRule() const noexcept {
    return m_form == Form::Encoded && m_bytes.size() >= MIN_PASSPHRASE_BYTES && m_bytes.size() <= MAX_PASSPHRASE_BYTES;
}

void Passphrase::clear() noexcept {
    m_bytes.clear();
    m_form = Form::Encoded;
}

// ---- ProductionIdentity ---------------------------------------------------

ProductionIdentity::ProductionIdentity(core::PrivateKey key, std::string role, std::string origin)
    : m_key(std::move(key)), m_role(std::move(role)), m_origin(std::move(origin)), m_publicKey(m_key.publicKeyHex()) {}

ProductionIdentity ProductionIdentity::clone() const {
    return ProductionIdentity(m_key.clone(), m_role, m_origin);
}

void ProductionIdentity::context(const core::Config& config) {
    if (config.role != "buyer" && config.role != "seller" && config.role != "market")
        throw core::FormatFailure(RECOVERY_MISMATCH);
    core::checkOrigin(config);
}

ProductionIdentity ProductionIdentity::generate(const core::Config& config, core::RandomSource& random) {
    context(config);
    core::SecretArray<32> candidate;
    for (;;) {
        random.fill(candidate.span());
        if (std::optional<core::PrivateKey> key = core::PrivateKey::tryFrom(candidate.span()))
            return ProductionIdentity(std::move(*key), config.role, config.origin);
        // 0 or not below the group order: about one draw in 2^128.
        candidate.wipe();
    }
}

std::string ProductionIdentity::backup(const Passphrase& passphrase, const core::Config& config,
                                       core::RandomSource& random) const {
    // Salt and nonce are drawn first, whatever the passphrase: the order in
    // which the random source is consumed does not depend on the input.
    std::array<std::uint8_t, RECORD_SALT_LENGTH> salt{};
    std::array<std::uint8_t, RECORD_NONCE_LENGTH> nonce{};
    random.fill(salt);
    random.fill(nonce);
    const std::span<const std::uint8_t> password = passwordBytes(passphrase);

    core::Json record = core::Json::object({
        {"schema", core::Json::string(RECOVERY_SCHEMA)},
        {"purpose", core::Json::string(RECOVERY_PURPOSE)},
        {"chainProfile", config.chainProfile},
        {"role", core::Json::string(m_role)},
        {"origin", core::Json::string(m_origin)},
        {"publicKey", core::Json::string(m_publicKey)},
        {"kdf", core::Json::object({
                    {"name", core::Json::string(RECOVERY_KDF)},
                    {"n", core::Json::integer(static_cast<std::int64_t>(RECORD_SCRYPT.n))},
                    {"r", core::Json::integer(RECORD_SCRYPT.r)},
                    {"p", core::Json::integer(RECORD_SCRYPT.p)},
                    {"salt", core::Json::string(core::base64Encode(salt))},
                })},
        {"cipher", core::Json::string(RECOVERY_CIPHER)},
        {"nonce", core::Json::string(core::base64Encode(nonce))},
    });
    const core::SecretArray<RECORD_KEY_BYTES> derived = deriveRecordKey(password, salt);
    const std::string aad = authenticatedData(record);
    // The key bytes go straight from the key object into the cipher.
    const core::Bytes sealed = aesGcmSeal(derived.span(), nonce, core::asBytes(aad), m_key.secretBytes());
    record.set("sealed", core::Json::string(core::base64Encode(sealed)));
    return core::writeCompact(record);
}

RecoveryRecordCheck ProductionIdentity::examine(std::u16string_view text, const core::Config& config) {
    return examineRecord(text, config).check;
}

core::Json ProductionIdentity::inspect(std::u16string_view text, const core::Config& config) {
    context(config);
    Examined examined = examineRecord(text, config);
    if (examined.check != RecoveryRecordCheck::Pass) throw core::FormatFailure(RECOVERY_MISMATCH);
    return std::move(examined.record);
}

core::Json ProductionIdentity::inspect(std::string_view utf8Text, const core::Config& config) {
    context(config);
    const std::optional<std::u16string> text = core::utf8ToUtf16(utf8Text);
    if (!text) throw core::FormatFailure(RECOVERY_MISMATCH);
    return inspect(std::u16string_view(*text), config);
}

void ProductionIdentity::checkRecovery(std::u16string_view text, const Passphrase& passphrase,
                                       const core::Config& config) {
    // The passphrase comes first: a user with a short passphrase and a
    // damaged backup hears about the passphrase.
    (void)passwordBytes(passphrase);
    (void)checkedRecord(text, config);
}

void ProductionIdentity::checkRecovery(std::string_view utf8Text, const Passphrase& passphrase,
                                       const core::Config& config) {
    (void)passwordBytes(passphrase);
    const std::optional<std::u16string> text = core::utf8ToUtf16(utf8Text);
    if (!text) fail(IdentityProblem::Backup);
    (void)checkedRecord(std::u16string_view(*text), config);
}

ProductionIdentity ProductionIdentity::restore(std::u16string_view text, const Passphrase& passphrase,
                                               const core::Config& config) {
    return restoreChecked(text, passwordBytes(passphrase), config);
}

ProductionIdentity ProductionIdentity::restoreChecked(std::u16string_view text, std::span<const std::uint8_t> password,
                                                      const core::Config& config) {
    const Examined examined = checkedRecord(text, config);
    // Past the checks, whatever goes wrong means the same thing to the user:
    // this passphrase does not open this record. The wiping holders below
    // clear the derived key and the plaintext on every path out.
    try {
        const core::SecretArray<RECORD_KEY_BYTES> derived = deriveRecordKey(password, examined.salt);
        const std::string aad = authenticatedData(examined.record.without("sealed"));
        const std::optional<core::SecretBytes> plaintext =
            aesGcmOpen(derived.span(), std::span<const std::uint8_t, GCM_IV_BYTES>(examined.nonce.data(), GCM_IV_BYTES),
                       core::asBytes(aad), examined.sealed);
        if (!plaintext || plaintext->size() != RECORD_KEY_BYTES) fail(IdentityProblem::Decrypt);

        std::optional<core::PrivateKey> key = core::PrivateKey::tryFrom(plaintext->span().first<RECORD_KEY_BYTES>());
        if (!key) fail(IdentityProblem::Decrypt);
        ProductionIdentity identity(std::move(*key), config.role, config.origin);
        if (!core::isText(examined.record.at("publicKey"), identity.publicKey())) fail(IdentityProblem::Decrypt);
        return identity;
    } catch (const std::exception&) {
        fail(IdentityProblem::Decrypt);
    }
}

ProductionIdentity ProductionIdentity::restore(std::string_view utf8Text, const Passphrase& passphrase,
                                               const core::Config& config) {
    const std::span<const std::uint8_t> password = passwordBytes(passphrase);
    const std::optional<std::u16string> text = core::utf8ToUtf16(utf8Text);
    if (!text) fail(IdentityProblem::Backup);
    return restoreChecked(std::u16string_view(*text), password, config);
}

}  // namespace vok::identity
