// The identity and its encrypted backup: problems and their texts, the
// passphrase rule in bytes, the order in which a pasted backup is judged, the
// rule each damaged record breaks, tampering, and round trips.
//
// One record is made once for the suite from a known key, salt and nonce;
// every test that does not need a fresh key derivation works on copies of it
// (each derivation costs about 100 ms and 32 MiB).
#include "identity/production_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/base64.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "identity/backup_crypto.h"
#include "identity/scripted_random.h"

using namespace vok;
using identity::IdentityFailure;
using identity::IdentityProblem;
using identity::Passphrase;
using identity::ProductionIdentity;
using identity::RecoveryRecordCheck;
using Problem = IdentityProblem;
using Check = RecoveryRecordCheck;

namespace {

constexpr const char* MARKET_KEY = "03756eb96785864d872442623765cdfc9e1841fbd410966a7274ab4ea42030f374";
constexpr const char16_t* PASSPHRASE = u"unit test passphrase \u20ac";

core::Config configFor(std::string role, std::string origin = "https://vokmarket.example") {
    return core::Config{std::move(role), std::move(origin), MARKET_KEY, core::productionChainProfile()};
}

std::array<std::uint8_t, 32> keyBytes(std::string_view seed) {
    return core::sha256(seed);
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

ProductionIdentity identityFromKey(std::span<const std::uint8_t> key, const core::Config& config) {
    test::ScriptedRandom random;
    random.add(key);
    return ProductionIdentity::generate(config, random);
}

// The problem a call raised, or nullopt when it returned normally.
template <typename F>
std::optional<Problem> problemOf(F&& call) {
    try {
        call();
    } catch (const IdentityFailure& failure) {
        return failure.problem();
    }
    return std::nullopt;
}

std::optional<Problem> checkProblem(std::u16string_view text, const Passphrase& passphrase,
                                    const core::Config& config) {
    return problemOf([&] { ProductionIdentity::checkRecovery(text, passphrase, config); });
}

std::optional<Problem> restoreProblem(std::u16string_view text, const Passphrase& passphrase,
                                      const core::Config& config) {
    return problemOf([&] { (void)ProductionIdentity::restore(text, passphrase, config); });
}

core::Json& member(core::Json& object, std::string_view name) {
    for (core::JsonMember& m : object.asObject())
        if (m.name == core::u16(name)) return m.value;
    throw std::runtime_error("no such member");
}

std::u16string u16Of(const std::string& utf8) {
    return core::u16(utf8);
}

std::u16string compact(const core::Json& record) {
    return u16Of(core::writeCompact(record));
}

// A Base64 text with its last data character moved on by one: the same
// length and alphabet, but non-zero bits where the padding leaves none.
std::string withPaddingBits(std::string text) {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t last = text.find_last_not_of('=');
    text[last] = ALPHABET[ALPHABET.find(text[last]) + 1];
    return text;
}

class RecordTest : public ::testing::Test {
protected:
    // Salt bytes 0xfb give "+" and "/" in Base64, so the URL-safe alphabet differs.
    static inline const std::vector<std::uint8_t> SALT = filled(16, 0xfb);
    static inline const std::vector<std::uint8_t> NONCE = filled(12, 0x5a);

    static void SetUpTestSuite() {
        s_config = std::make_unique<core::Config>(configFor("buyer"));
        const auto key = keyBytes("identity unit test key");
        s_identity = std::make_unique<ProductionIdentity>(identityFromKey(key, *s_config));
        test::ScriptedRandom random;
        random.add(SALT).add(NONCE);
        s_record = s_identity->backup(Passphrase::fromUtf16(PASSPHRASE), *s_config, random);
    }
    static void TearDownTestSuite() {
        s_identity.reset();
        s_config.reset();
    }

    static const core::Config& config() { return *s_config; }
    static const ProductionIdentity& identity() { return *s_identity; }
    static std::u16string record() { return u16Of(s_record); }
    static core::Json decoded() { return core::parseJsonUtf8(s_record); }
    static std::u16string changed(const std::function<void(core::Json&)>& change) {
        core::Json r = decoded();
        change(r);
        return compact(r);
    }
    static Passphrase passphrase() { return Passphrase::fromUtf16(PASSPHRASE); }

    static inline std::unique_ptr<core::Config> s_config;
    static inline std::unique_ptr<ProductionIdentity> s_identity;
    static inline std::string s_record;
};

}  // namespace

namespace vok::identity {
// Readable failure output: problems and checks by name rather than as bytes.
void PrintTo(IdentityProblem problem, std::ostream* os) {
    *os << problemName(problem);
}
void PrintTo(RecoveryRecordCheck check, std::ostream* os) {
    *os << "check " << static_cast<int>(check);
}
}  // namespace vok::identity

// ---- problems -------------------------------------------------------------

TEST(IdentityProblemTest, EachProblemHasItsIndexNameMessageAndText) {
    struct Row {
        Problem problem;
        int index;
        const char* name;
        const char* message;
    };
    const Row rows[] = {
        {Problem::Passphrase, 0, "passphrase",
         "Enter the original backup passphrase (16\xE2\x80\x93"
         "1024 UTF-8 bytes). Switching apps clears this field."},
        {Problem::Backup, 1, "backup", "Paste the complete encrypted recovery JSON from your saved backup."},
        {Problem::Role, 2, "role",
         "This backup belongs to a different role. Use the matching buyer or seller TEST app."},
        {Problem::Origin, 3, "origin",
         "This backup belongs to a different site configuration. Keep it; do not edit its contents."},
        {Problem::Format, 4, "format",
         "The backup format or contents are not valid for this app. Keep the original saved copy."},
        {Problem::Decrypt, 5, "decrypt",
         "The backup could not be decrypted. The passphrase may differ or the backup may be damaged. Neither was "
         "changed."},
        {Problem::Read, 6, "read",
         "Secure storage could not be read. Keep the app installed and preserve your backup."},
        {Problem::Write, 7, "write",
         "Secure storage could not save the identity. Keep your backup and reopen the app before retrying."},
        {Problem::VerifyWrite, 8, "verifyWrite",
         "The saved identity could not be read back. Keep your backup and reopen the app; do not create another "
         "identity."},
    };
    ASSERT_EQ(std::size(rows), identity::ALL_IDENTITY_PROBLEMS.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(identity::ALL_IDENTITY_PROBLEMS[i], row.problem);
        EXPECT_EQ(identity::problemIndex(row.problem), row.index);
        EXPECT_EQ(identity::problemName(row.problem), row.name);
        EXPECT_EQ(identity::problemMessage(row.problem), row.message);
        EXPECT_EQ(identity::problemFromName(row.name), row.problem);
        const IdentityFailure failure(row.problem);
        EXPECT_EQ(std::string(failure.what()), std::string("Identity check: ") + row.name);
        EXPECT_EQ(failure.problem(), row.problem);
        // Callers that catch the signer's failures in general catch this one too.
        const core::Failure& base = failure;
        EXPECT_STREQ(base.what(), failure.what());
    }
}

TEST(IdentityProblemTest, OnlyExactNamesAreKnown) {
    for (std::string_view name :
         {"", "Passphrase", "verifywrite", "verify_write", "decrypt ", "Identity check: role"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(identity::problemFromName(name), std::nullopt);
    }
}

// ---- passphrase -------------------------------------------------------------

TEST(PassphraseTest, TheRuleCountsUtf8BytesOfTheTextAsTyped) {
    struct Row {
        const char* fault;
        std::u16string text;
        std::size_t bytes;
        bool passes;
    };
    const Row rows[] = {
        {"15 ASCII bytes", u"fifteen bytes!!", 15, false},
        {"16 ASCII bytes", u"correct horse 16", 16, true},
        {"five 3-byte characters are 15 bytes", u"\u20ac\u20ac\u20ac\u20ac\u20ac", 15, false},
        {"six 3-byte characters are 18 bytes", u"\u20ac\u20ac\u65e5\u672c\u8a9e\u2713", 18, true},
        {"four surrogate pairs are 16 bytes", u"\U0001F600\U0001F600\U0001F600\U0001F600", 16, true},
        {"1024 bytes", std::u16string(1024, u'a'), 1024, true},
        {"1025 bytes", std::u16string(1025, u'a'), 0, false},
        {"1024 characters but 1025 bytes", std::u16string(1023, u'a') + u"\u00e9", 1025, false},
        {"1022 characters but 1024 bytes", std::u16string(1020, u'a') + u"\u00e9\u00e9", 1024, true},
        {"leading and trailing spaces count", u"  sixteen bytes ", 16, true},
        {"empty", u"", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const Passphrase passphrase = Passphrase::fromUtf16(row.text);
        EXPECT_EQ(passphrase.meetsRule(), row.passes);
        EXPECT_EQ(passphrase.utf8().size(), row.bytes);
    }
}

TEST(PassphraseTest, EncodesExactlyWithoutTrimmingOrNormalising) {
    // "e" + combining acute stays two characters; no NFC into U+00E9.
    const Passphrase p = Passphrase::fromUtf16(u" a\u00e9e\u0301\u20ac\U0001F600 ");
    EXPECT_EQ(core::hex(p.utf8()), "2061c3a965cc81e282acf09f988020");
}

TEST(PassphraseTest, TextWithAnUnpairedSurrogateFailsTheRule) {
    const std::u16string base = u"a long enough passphrase";
    const std::u16string rows[] = {
        base + u'\xD800',                // high surrogate at the end
        u'\xDC00' + base,                // low surrogate first
        base + u'\xD800' + u"x" + base,  // high surrogate followed by no low one
        base + u'\xDC00' + u'\xD800',    // a pair in the wrong order
    };
    for (const std::u16string& text : rows) {
        const Passphrase passphrase = Passphrase::fromUtf16(text);
        EXPECT_FALSE(passphrase.meetsRule());
        EXPECT_TRUE(passphrase.utf8().empty());
    }
}

TEST(PassphraseTest, MoveEmptiesTheSourceAndCloneIsIndependent) {
    Passphrase original = Passphrase::fromUtf16(u"correct horse 16");
    Passphrase copy = original.clone();
    Passphrase moved = std::move(original);
    EXPECT_TRUE(original.utf8().empty());  // NOLINT(bugprone-use-after-move): the promise under test
    EXPECT_FALSE(original.meetsRule());
    EXPECT_TRUE(moved.meetsRule());
    moved.clear();
    EXPECT_TRUE(moved.utf8().empty());
    EXPECT_FALSE(moved.meetsRule());
    EXPECT_EQ(core::hex(copy.utf8()), core::hex(core::asBytes("correct horse 16")));
    // An unencodable text stays unencodable through a clone.
    EXPECT_FALSE(Passphrase::fromUtf16(std::u16string(20, u'a') + u'\xD800').clone().meetsRule());
}

// ---- configuration check and generation --------------------------------------

TEST(IdentityContextTest, RoleAndOriginAreCheckedWithTheirOwnMessages) {
    for (const char* role : {"buyer", "seller", "market"}) {
        SCOPED_TRACE(role);
        EXPECT_NO_THROW(ProductionIdentity::context(configFor(role)));
    }
    struct Row {
        const char* fault;
        core::Config config;
        const char* message;
    };
    const Row rows[] = {
        {"unknown role", configFor("auditor"), identity::RECOVERY_MISMATCH},
        {"role in capitals", configFor("Buyer"), identity::RECOVERY_MISMATCH},
        {"empty role", configFor(""), identity::RECOVERY_MISMATCH},
        {"origin with trailing slash", configFor("buyer", "https://vokmarket.example/"), core::CONTRACT_MISMATCH},
        {"plain http origin", configFor("buyer", "http://vokmarket.example"), core::CONTRACT_MISMATCH},
        // The role is tested first.
        {"both wrong", configFor("auditor", "http://vokmarket.example"), identity::RECOVERY_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        for (int op = 0; op < 3; ++op) {
            test::ScriptedRandom random;
            try {
                if (op == 0) ProductionIdentity::context(row.config);
                if (op == 1) (void)ProductionIdentity::generate(row.config, random);
                if (op == 2) (void)ProductionIdentity::inspect(u"{}", row.config);
                ADD_FAILURE() << "operation " << op << " passed";
            } catch (const core::FormatFailure& failure) {
                EXPECT_STREQ(failure.what(), row.message) << "operation " << op;
            }
            // No key material is drawn under a broken configuration.
            EXPECT_TRUE(random.requests().empty());
        }
    }
}

TEST(IdentityGenerateTest, RedrawsUntilTheBytesAreAValidScalar) {
    const auto n = *core::unhex(std::string_view("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"));
    const auto all = filled(32, 0xff);
    const auto key = keyBytes("generated key");
    test::ScriptedRandom random;
    random.add(filled(32, 0)).add(n).add(all).add(key);
    const core::Config seller = configFor("seller", "https://market.example:8443");
    const ProductionIdentity generated = ProductionIdentity::generate(seller, random);
    EXPECT_EQ(random.requests(), (std::vector<std::size_t>{32, 32, 32, 32}));
    EXPECT_EQ(generated.publicKey(), core::PrivateKey(key).publicKeyHex());
    EXPECT_EQ(generated.role(), "seller");
    EXPECT_EQ(generated.origin(), "https://market.example:8443");
}

TEST(IdentityGenerateTest, SystemRandomGivesDistinctKeys) {
    const core::Config config = configFor("buyer");
    const ProductionIdentity a = ProductionIdentity::generate(config);
    const ProductionIdentity b = ProductionIdentity::generate(config);
    EXPECT_EQ(core::checkKeyForm(core::Json::string(a.publicKey())), core::KeyFormCheck::Pass);
    EXPECT_NE(a.publicKey(), b.publicKey());
}

TEST(IdentityGenerateTest, CloneAndMoveKeepTheKey) {
    const core::Config config = configFor("buyer");
    ProductionIdentity original = identityFromKey(keyBytes("clone"), config);
    const std::string publicKey = original.publicKey();
    const ProductionIdentity copy = original.clone();
    const ProductionIdentity moved(std::move(original));
    const core::Digest32 digest = core::sha256(std::string_view("message"));
    for (const ProductionIdentity* id : {&copy, &moved}) {
        EXPECT_EQ(id->publicKey(), publicKey);
        EXPECT_EQ(id->role(), "buyer");
        EXPECT_EQ(id->key().publicKeyHex(), publicKey);
        EXPECT_TRUE(id->key().publicKey().verifyDer(id->key().sign(digest), digest));
    }
}

// ---- backup ---------------------------------------------------------------

TEST_F(RecordTest, BackupDrawsSaltAndNonceBeforeJudgingThePassphrase) {
    for (const char16_t* text : {u"", u"fifteen bytes!!"}) {
        test::ScriptedRandom random;
        random.add(SALT).add(NONCE);
        EXPECT_EQ(problemOf([&] { (void)identity().backup(Passphrase::fromUtf16(text), config(), random); }),
                  Problem::Passphrase);
        EXPECT_EQ(random.requests(), (std::vector<std::size_t>{16, 12}));
    }
}

TEST_F(RecordTest, BackupWritesTheTenKeysInOrderCompactly) {
    const core::Json r = decoded();
    const char* const order[] = {"schema",    "purpose", "chainProfile", "role",  "origin",
                                 "publicKey", "kdf",     "cipher",       "nonce", "sealed"};
    ASSERT_EQ(r.size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(r.asObject()[i].name, core::u16(order[i]));
    EXPECT_EQ(core::writeCompact(r), s_record);
    EXPECT_EQ(r.at("chainProfile"), core::productionChainProfile());
    EXPECT_EQ(r.at("publicKey").asUtf8(), identity().publicKey());
    EXPECT_EQ(r.at("kdf").at("salt").asUtf8(), core::base64Encode(SALT));
    EXPECT_EQ(r.at("nonce").asUtf8(), core::base64Encode(NONCE));
    EXPECT_EQ(ProductionIdentity::examine(record(), config()), Check::Pass);
}

TEST_F(RecordTest, SealedIsTheKeyUnderTheCanonicalTextWithoutSealed) {
    const Passphrase p = passphrase();
    const core::SecretArray<32> derived = identity::deriveRecordKey(p.utf8(), SALT);
    const std::string aad = core::canonicalText(decoded().without("sealed"));
    const core::Bytes sealed = *core::base64Decode(decoded().at("sealed").asUtf8());
    const auto opened = identity::aesGcmOpen(derived.span(), std::span<const std::uint8_t, 12>(NONCE.data(), 12),
                                             core::asBytes(aad), sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->equals(identity().key().secretBytes()));
    // The insertion-order text is not the authenticated data.
    const std::string insertionOrder = core::writeCompact(decoded().without("sealed"));
    EXPECT_FALSE(identity::aesGcmOpen(derived.span(), std::span<const std::uint8_t, 12>(NONCE.data(), 12),
                                      core::asBytes(insertionOrder), sealed)
                     .has_value());
}

TEST(IdentityBackupTest, TwoBackupsDifferAndBothRestoreTheSameKey) {
    // A seller identity of another marketplace: role and origin come from the
    // configuration handed in, not from the build.
    const core::Config config = configFor("seller", "https://market.example");
    const ProductionIdentity original = ProductionIdentity::generate(config);
    const Passphrase passphrase = Passphrase::fromUtf16(u"two backups, one key");
    const std::string first = original.backup(passphrase, config);
    const std::string second = original.backup(passphrase, config);
    EXPECT_NE(first, second);
    const core::Json a = core::parseJsonUtf8(first);
    const core::Json b = core::parseJsonUtf8(second);
    EXPECT_NE(a.at("kdf").at("salt"), b.at("kdf").at("salt"));
    EXPECT_NE(a.at("nonce"), b.at("nonce"));
    EXPECT_EQ(a.at("role").asUtf8(), "seller");
    EXPECT_EQ(a.at("origin").asUtf8(), "https://market.example");
    for (const std::string* text : {&first, &second}) {
        const ProductionIdentity restored = ProductionIdentity::restore(std::string_view(*text), passphrase, config);
        EXPECT_EQ(restored.publicKey(), original.publicKey());
        EXPECT_EQ(restored.role(), "seller");
        EXPECT_EQ(restored.origin(), "https://market.example");
    }
    // The same record is another role's and another site's under other configurations.
    EXPECT_EQ(problemOf([&] {
                  ProductionIdentity::checkRecovery(std::string_view(first), passphrase,
                                                    configFor("buyer", "https://market.example"));
              }),
              Problem::Role);
    EXPECT_EQ(
        problemOf([&] { ProductionIdentity::checkRecovery(std::string_view(first), passphrase, configFor("seller")); }),
        Problem::Origin);
}

// ---- checkRecovery: the order of the problems ----------------------------------

TEST_F(RecordTest, ThePassphraseIsJudgedBeforeAnythingOfTheBackup) {
    const std::u16string texts[] = {u"", u"   ", u"not json", u"[]", std::u16string(5000, u'x'), record()};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(core::utf16ToUtf8(text).value_or("?").substr(0, 20));
        for (const char16_t* weak : {u"", u"fifteen bytes!!"}) {
            EXPECT_EQ(checkProblem(text, Passphrase::fromUtf16(weak), config()), Problem::Passphrase);
            EXPECT_EQ(restoreProblem(text, Passphrase::fromUtf16(weak), config()), Problem::Passphrase);
        }
        EXPECT_EQ(checkProblem(text, Passphrase::fromUtf16(std::u16string(1025, u'a')), config()), Problem::Passphrase);
    }
    // The passphrase boundaries, against a backup that passes every other check.
    EXPECT_EQ(checkProblem(record(), Passphrase::fromUtf16(u"sixteen  bytes!!"), config()), std::nullopt);
    EXPECT_EQ(checkProblem(record(), Passphrase::fromUtf16(std::u16string(1024, u'a')), config()), std::nullopt);
    EXPECT_EQ(checkProblem(record(), Passphrase::fromUtf16(std::u16string(1023, u'a') + u"\u00e9"), config()),
              Problem::Passphrase);
    EXPECT_EQ(checkProblem(record(), Passphrase::fromUtf16(std::u16string(20, u'a') + u'\xDFFF'), config()),
              Problem::Passphrase);
}

TEST_F(RecordTest, BackupTextProblemsComeInTheirOrder) {
    const std::u16string valid = record();
    const std::u16string padded4096 = valid + std::u16string(identity::MAX_BACKUP_TEXT_UNITS - valid.size(), u' ');
    const std::u16string padded4097 = padded4096 + u"\n";
    struct Row {
        const char* fault;
        std::u16string text;
        std::optional<Problem> problem;
    };
    const Row rows[] = {
        {"empty", u"", Problem::Backup},
        {"only spaces and line breaks", u"  \r\n\t \n", Problem::Backup},
        {"only non-ASCII white space", u"\u00a0\u3000\u2028\ufeff", Problem::Backup},
        // Limit and decoding apply to the untrimmed text: white space counts.
        {"valid record padded to 4096 units", padded4096, std::nullopt},
        {"valid record padded to 4097 units", padded4097, Problem::Backup},
        {"white space around the record", u"\r\n\t " + valid + u" \n", std::nullopt},
        {"not JSON", u"vok-production-recovery-v1", Problem::Backup},
        {"truncated", valid.substr(0, valid.size() - 1), Problem::Backup},
        {"trailing data", valid + u"}", Problem::Backup},
        {"two documents", valid + valid, Problem::Backup},
        {"raw unpaired surrogate in the text", valid.substr(0, valid.size() - 1) + u",\"x\":\"\xD800\"}",
         Problem::Backup},
        {"empty array", u"[]", Problem::Format},
        {"string", u"\"vok-production-recovery-v1\"", Problem::Format},
        {"number", u"1", Problem::Format},
        {"null", u"null", Problem::Format},
        {"empty object", u"{}", Problem::Format},
        {"array holding the record", u"[" + valid + u"]", Problem::Format},
        {"schema missing", compact(decoded().without("schema")), Problem::Format},
        {"schema of another version",
         changed([](core::Json& r) { r.set("schema", core::Json::string("vok-production-recovery-v2")); }),
         Problem::Format},
        {"schema as a number", changed([](core::Json& r) { r.set("schema", core::Json::integer(1)); }),
         Problem::Format},
        {"schema checked before role", changed([](core::Json& r) {
             r.set("schema", core::Json::string("other"));
             r.set("role", core::Json::string("seller"));
         }),
         Problem::Format},
        {"role seller", changed([](core::Json& r) { r.set("role", core::Json::string("seller")); }), Problem::Role},
        {"role missing", compact(decoded().without("role")), Problem::Role},
        {"role as an array",
         changed([](core::Json& r) { r.set("role", core::Json::array({core::Json::string("buyer")})); }),
         Problem::Role},
        {"role with a trailing space", changed([](core::Json& r) { r.set("role", core::Json::string("buyer ")); }),
         Problem::Role},
        {"role checked before origin", changed([](core::Json& r) {
             r.set("role", core::Json::string("seller"));
             r.set("origin", core::Json::string("https://other.example"));
         }),
         Problem::Role},
        {"role checked before the member set", changed([](core::Json& r) {
             r.set("role", core::Json::string("seller"));
             r.set("extra", core::Json::integer(1));
         }),
         Problem::Role},
        {"other origin", changed([](core::Json& r) { r.set("origin", core::Json::string("https://other.example")); }),
         Problem::Origin},
        {"origin missing", compact(decoded().without("origin")), Problem::Origin},
        {"origin with trailing slash",
         changed([](core::Json& r) { r.set("origin", core::Json::string("https://vokmarket.example/")); }),
         Problem::Origin},
        {"origin checked before the member set", changed([](core::Json& r) {
             r.set("origin", core::Json::string("https://other.example"));
             r.set("extra", core::Json::integer(1));
         }),
         Problem::Origin},
        {"eleventh key", changed([](core::Json& r) { r.set("extra", core::Json::integer(1)); }), Problem::Format},
        {"sealed missing", compact(decoded().without("sealed")), Problem::Format},
    };
    const Passphrase p = passphrase();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(checkProblem(row.text, p, config()), row.problem);
        // restore stops at the same problem, before any key derivation.
        if (row.problem) {
            EXPECT_EQ(restoreProblem(row.text, p, config()), row.problem);
        }
    }
}

TEST_F(RecordTest, Utf8TextThatIsNotUtf8IsABackupProblem) {
    std::string text = s_record;
    text.insert(10, "\xC3");  // a truncated two-byte sequence
    EXPECT_EQ(problemOf([&] { ProductionIdentity::checkRecovery(std::string_view(text), passphrase(), config()); }),
              Problem::Backup);
    EXPECT_EQ(problemOf([&] { (void)ProductionIdentity::restore(std::string_view(text), passphrase(), config()); }),
              Problem::Backup);
    EXPECT_EQ(problemOf([&] { ProductionIdentity::checkRecovery(std::string_view(text), Passphrase(), config()); }),
              Problem::Passphrase);
    try {
        (void)ProductionIdentity::inspect(std::string_view(text), config());
        ADD_FAILURE() << "inspect accepted text that is not UTF-8";
    } catch (const core::FormatFailure& failure) {
        EXPECT_STREQ(failure.what(), identity::RECOVERY_MISMATCH);
    }
}

// ---- inspect: the rule each damaged record breaks -----------------------------

TEST_F(RecordTest, EachDamagedRecordBreaksItsOwnRule) {
    const std::string salt = decoded().at("kdf").at("salt").asUtf8();
    const std::string nonce = decoded().at("nonce").asUtf8();
    const std::string sealed = decoded().at("sealed").asUtf8();
    const auto setKdf = [](const char* name, core::Json value) {
        return [name, value](core::Json& r) { member(r, "kdf").set(name, value); };
    };
    const auto setText = [](const char* name, std::string value) {
        return [name, value](core::Json& r) { r.set(name, core::Json::string(value)); };
    };
    std::string urlSafe = salt;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_NE(urlSafe, salt);
    const std::string upper = [&] {
        std::string key = identity().publicKey();
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return key;
    }();
    // x = 5 has no point on secp256k1 (x^3 + 7 = 132 is not a square mod p).
    const std::string offCurve = "02" + std::string(63, '0') + "5";
    ASSERT_FALSE(core::PublicKey::fromHex(offCurve).has_value());

    struct Row {
        const char* fault;
        std::u16string text;
        Check check;
    };
    const Row rows[] = {
        {"over 4096 units", record() + std::u16string(identity::MAX_BACKUP_TEXT_UNITS, u' '), Check::TooLong},
        {"not JSON", u"{", Check::NotJson},
        {"an array", u"[]", Check::NotObject},
        {"eleventh key", changed([](core::Json& r) { r.set("extra", core::Json::null()); }), Check::MemberSet},
        {"nine keys", compact(decoded().without("cipher")), Check::MemberSet},
        {"schema", changed(setText("schema", "vok-production-recovery-v2")), Check::Schema},
        {"purpose", changed(setText("purpose", "production-escrow-identity ")), Check::Purpose},
        {"role", changed(setText("role", "market")), Check::Role},
        {"origin", changed(setText("origin", "https://vokmarket.example:443")), Check::Origin},
        {"checkpoint height as text", changed([](core::Json& r) {
             member(r, "chainProfile").set("checkpointHeight", core::Json::string("961640"));
         }),
         Check::ChainProfile},
        {"test network",
         changed([](core::Json& r) { member(r, "chainProfile").set("network", core::Json::string("test")); }),
         Check::ChainProfile},
        {"chain profile with an extra member",
         changed([](core::Json& r) { member(r, "chainProfile").set("extra", core::Json::null()); }),
         Check::ChainProfile},
        {"public key in capitals", changed(setText("publicKey", upper)), Check::PublicKey},
        {"public key off the curve", changed(setText("publicKey", offCurve)), Check::PublicKey},
        {"public key uncompressed prefix", changed(setText("publicKey", "04" + identity().publicKey().substr(2))),
         Check::PublicKey},
        {"n 16384", changed(setKdf("n", core::Json::integer(16384))), Check::Kdf},
        {"n as a floating number", changed(setKdf("n", core::Json::floating(32768.0))), Check::Kdf},
        {"n as text", changed(setKdf("n", core::Json::string("32768"))), Check::Kdf},
        {"r 16", changed(setKdf("r", core::Json::integer(16))), Check::Kdf},
        {"p 2", changed(setKdf("p", core::Json::integer(2))), Check::Kdf},
        {"name in capitals", changed(setKdf("name", core::Json::string("SCRYPT"))), Check::Kdf},
        {"kdf extra member", changed(setKdf("dkLen", core::Json::integer(32))), Check::Kdf},
        {"kdf without salt", changed([](core::Json& r) { r.set("kdf", r.at("kdf").without("salt")); }), Check::Kdf},
        {"kdf as text", changed(setText("kdf", "scrypt")), Check::Kdf},
        {"cipher", changed(setText("cipher", "aes-128-gcm")), Check::Cipher},
        {"salt without padding", changed(setKdf("salt", core::Json::string(salt.substr(0, 22)))), Check::Salt},
        {"salt in the URL-safe alphabet", changed(setKdf("salt", core::Json::string(urlSafe))), Check::Salt},
        {"salt with non-zero padding bits", changed(setKdf("salt", core::Json::string(withPaddingBits(salt)))),
         Check::Salt},
        {"salt of 15 bytes", changed(setKdf("salt", core::Json::string(core::base64Encode(filled(15, 1))))),
         Check::Salt},
        {"salt of 17 bytes", changed(setKdf("salt", core::Json::string(core::base64Encode(filled(17, 1))))),
         Check::Salt},
        {"salt with a line break",
         changed(setKdf("salt", core::Json::string(salt.substr(0, 12) + "\n" + salt.substr(12)))), Check::Salt},
        {"salt as bytes in an array", changed(setKdf("salt", core::Json::array())), Check::Salt},
        {"nonce of 16 bytes", changed(setText("nonce", core::base64Encode(filled(16, 2)))), Check::Nonce},
        {"nonce with extra padding", changed(setText("nonce", nonce + "==")), Check::Nonce},
        {"nonce with a space", changed(setText("nonce", " " + nonce.substr(1))), Check::Nonce},
        {"sealed of 47 bytes", changed(setText("sealed", core::base64Encode(filled(47, 3)))), Check::Sealed},
        {"sealed of 49 bytes", changed(setText("sealed", core::base64Encode(filled(49, 3)))), Check::Sealed},
        {"sealed as a number", changed([](core::Json& r) { r.set("sealed", core::Json::integer(48)); }), Check::Sealed},
    };
    const Passphrase p = passphrase();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(ProductionIdentity::examine(row.text, config()), row.check);
        try {
            (void)ProductionIdentity::inspect(row.text, config());
            ADD_FAILURE() << "inspect accepted the record";
        } catch (const core::FormatFailure& failure) {
            EXPECT_STREQ(failure.what(), identity::RECOVERY_MISMATCH);
        }
        // Past the schema, role and origin tests, every broken rule is format.
        const bool earlier = row.check == Check::TooLong || row.check == Check::NotJson || row.check == Check::Role ||
                             row.check == Check::Origin;
        if (!earlier) {
            EXPECT_EQ(checkProblem(row.text, p, config()), Problem::Format);
        }
    }
}

TEST_F(RecordTest, InspectReturnsTheRecordInTheOrderOfItsText) {
    const std::u16string sorted = compact(core::sortedJson(decoded()));
    const core::Json inspected = ProductionIdentity::inspect(sorted, config());
    EXPECT_EQ(inspected.asObject().front().name, u"chainProfile");
    EXPECT_EQ(inspected, core::sortedJson(decoded()));
    EXPECT_EQ(ProductionIdentity::inspect(std::string_view(s_record), config()), decoded());
}

// ---- restore --------------------------------------------------------------

TEST_F(RecordTest, ReorderedAndReindentedRecordsRestore) {
    const std::u16string rows[] = {
        compact(core::sortedJson(decoded())),  // every object's members reordered
        u16Of(core::writeIndented(decoded())) + u"\n",
    };
    for (const std::u16string& text : rows) {
        const ProductionIdentity restored = ProductionIdentity::restore(text, passphrase(), config());
        EXPECT_EQ(restored.publicKey(), identity().publicKey());
        EXPECT_EQ(restored.role(), "buyer");
        EXPECT_EQ(restored.origin(), "https://vokmarket.example");
    }
}

TEST_F(RecordTest, AChangedAuthenticatedFieldOrPassphraseFailsWithDecrypt) {
    const auto otherKey = identityFromKey(keyBytes("another identity"), config()).publicKey();
    const auto flipSealed = [](std::size_t byte) {
        return [byte](core::Json& r) {
            core::Bytes sealed = *core::base64Decode(r.at("sealed").asUtf8());
            sealed[byte] ^= 0x01;
            r.set("sealed", core::Json::string(core::base64Encode(sealed)));
        };
    };
    struct Row {
        const char* fault;
        std::u16string text;
        std::u16string passphrase;
    };
    const Row rows[] = {
        {"public key of another identity",
         changed([&](core::Json& r) { r.set("publicKey", core::Json::string(otherKey)); }), PASSPHRASE},
        {"other salt bytes", changed([](core::Json& r) {
             member(r, "kdf").set("salt", core::Json::string(core::base64Encode(filled(16, 0x33))));
         }),
         PASSPHRASE},
        {"other nonce bytes",
         changed([](core::Json& r) { r.set("nonce", core::Json::string(core::base64Encode(filled(12, 0x33)))); }),
         PASSPHRASE},
        {"ciphertext bit flipped", changed(flipSealed(0)), PASSPHRASE},
        {"tag bit flipped", changed(flipSealed(47)), PASSPHRASE},
        {"wrong passphrase of valid length", record(), u"unit test passphrase \u20ad"},
        {"passphrase with a trailing space", record(), std::u16string(PASSPHRASE) + u" "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const Passphrase p = Passphrase::fromUtf16(row.passphrase);
        // It passes every check short of decryption...
        EXPECT_EQ(checkProblem(row.text, p, config()), std::nullopt);
        // ...and never yields a key.
        EXPECT_EQ(restoreProblem(row.text, p, config()), Problem::Decrypt);
    }
}

TEST_F(RecordTest, AnAuthenticRecordMustHoldAValidKeyOfItsPublicKey) {
    // Records sealed correctly under the passphrase, but over the wrong bytes:
    // decryption succeeds, and the key checks that follow must refuse them.
    const Passphrase p = passphrase();
    const core::SecretArray<32> derived = identity::deriveRecordKey(p.utf8(), SALT);
    const auto sealedOver = [&](std::span<const std::uint8_t> plaintext) {
        core::Json r = decoded();
        const std::string aad = core::canonicalText(r.without("sealed"));
        const core::Bytes sealed = identity::aesGcmSeal(
            derived.span(), std::span<const std::uint8_t, 12>(NONCE.data(), 12), core::asBytes(aad), plaintext);
        r.set("sealed", core::Json::string(core::base64Encode(sealed)));
        return compact(r);
    };
    const auto n = *core::unhex(std::string_view("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"));
    const auto other = keyBytes("a key the record does not name");
    struct Row {
        const char* fault;
        std::u16string text;
    };
    const Row rows[] = {
        {"zero scalar", sealedOver(filled(32, 0))},
        {"scalar equal to the group order", sealedOver(n)},
        {"a valid key of another public key", sealedOver(other)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(ProductionIdentity::examine(row.text, config()), Check::Pass);
        EXPECT_EQ(restoreProblem(row.text, p, config()), Problem::Decrypt);
    }
    // The same construction over the right key restores: the rows fail for their bytes alone.
    EXPECT_EQ(ProductionIdentity::restore(sealedOver(identity().key().secretBytes()), p, config()).publicKey(),
              identity().publicKey());
}
