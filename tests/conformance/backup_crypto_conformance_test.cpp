// The backup's two primitives against the published vectors: scrypt against
// RFC 7914, AES-256-GCM (96-bit IV, 128-bit tag) against Wycheproof.
#include <gtest/gtest.h>

#include "core/sha.h"
#include "identity/backup_crypto.h"
#include "support/vectors.h"

using namespace vok;

namespace {

// Throws rather than returning an empty value, so a mistyped vector fails the test instead of
// being run as empty input.
core::Bytes unhexOrThrow(const std::string& text) {
    auto bytes = core::unhex(text);
    if (!bytes) throw std::runtime_error("vector member is not hex");
    return *bytes;
}

// The result points into the given bytes, which must stay alive while it is used. N is part of the
// type, so the length has to be checked here at run time.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const core::Bytes& bytes) {
    if (bytes.size() != N) throw std::runtime_error("vector member has the wrong length");
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

}  // namespace

TEST(ScryptVectors, Rfc7914ScryptVectorsDerive) {
    const std::string name = "external/scrypt_rfc7914.json";
    const core::Json file = test::loadJsonFile(test::externalVectorsDir() / "scrypt_rfc7914.json");
    std::size_t checked = 0;
    std::size_t skipped = 0;
    for (const core::Json& v : file.at("scrypt").asArray()) {
        const std::uint64_t n = static_cast<std::uint64_t>(v.at("N").asInteger());
        SCOPED_TRACE("N=" + std::to_string(n));
        // Cost is decided by the vector file, not by a limit in the code. Working memory is 128 *
        // r * N bytes: with r = 8 and N = 1048576 that is 1073741824 bytes, or 1 GiB.
        if (v.at("heavy").asBool()) {
            ++skipped;
            continue;
        }
        // Password and salt are given as text and used as its bytes, unlike the hex members of the
        // AES-GCM vectors.
        const std::string password = test::text(v, "P");
        const std::string salt = test::text(v, "S");
        const identity::ScryptParams params{n, static_cast<std::uint32_t>(v.at("r").asInteger()),
                                            static_cast<std::uint32_t>(v.at("p").asInteger())};
        // The output length is a parameter too, so the derived key is as long as each vector asks.
        const core::SecretBytes derived = identity::scrypt(core::asBytes(password), core::asBytes(salt), params,
                                                           static_cast<std::size_t>(v.at("dkLen").asInteger()));
        EXPECT_EQ(core::hex(derived.span()), test::text(v, "DK"));
        ++checked;
    }
    test::reportChecked(name, checked);
    test::reportSkipped(name, skipped, "N = 1048576 needs 1 GiB of working memory (128 * r * N bytes)");
    // Without this, a file with no cases, or with heavy ones alone, would pass.
    EXPECT_GT(checked, 0u);
}

TEST(AesGcmVectors, WycheproofCasesSealAndOpenAsExpected) {
    const std::string name = "external/wycheproof_aes_gcm_256_96_128_test.json";
    const core::Json file = test::loadJsonFile(test::externalVectorsDir() / "wycheproof_aes_gcm_256_96_128_test.json");
    std::size_t checked = 0;
    for (const core::Json& group : file.at("testGroups").asArray()) {
        // The sizes are in bits: 256, 96 and 128 are 32, 12 and 16 bytes. The first two are the
        // lengths fixed() insists on below, so another kind of group stops the test here.
        ASSERT_EQ(group.at("keySize").asInteger(), 256);
        ASSERT_EQ(group.at("ivSize").asInteger(), 96);
        ASSERT_EQ(group.at("tagSize").asInteger(), 128);
        for (const core::Json& t : group.at("tests").asArray()) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").asInteger()) + " " + test::text(t, "comment"));
            const core::Bytes key = unhexOrThrow(test::text(t, "key"));
            const core::Bytes iv = unhexOrThrow(test::text(t, "iv"));
            const core::Bytes aad = unhexOrThrow(test::text(t, "aad"));
            const core::Bytes msg = unhexOrThrow(test::text(t, "msg"));
            core::Bytes sealed = unhexOrThrow(test::text(t, "ct"));
            const core::Bytes tag = unhexOrThrow(test::text(t, "tag"));
            // The vectors keep ciphertext and tag apart, while the code under test uses one buffer
            // with the tag last. A 16-byte message thus gives 16 + 16 = 32 sealed bytes.
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            const std::string result = test::text(t, "result");

            const auto opened = identity::aesGcmOpen(fixed<32>(key), fixed<12>(iv), aad, sealed);
            if (result == "valid") {
                // Sealing is compared for valid cases alone, since an invalid case holds a
                // ciphertext or tag that correct sealing need not produce.
                EXPECT_EQ(identity::aesGcmSeal(fixed<32>(key), fixed<12>(iv), aad, msg), sealed);
                ASSERT_TRUE(opened.has_value());
                EXPECT_TRUE(opened->equals(msg));
            } else if (result == "invalid") {
                // A refused input must give no plaintext at all, not a partial or unverified one.
                EXPECT_FALSE(opened.has_value());
            } else {
                ADD_FAILURE() << "unknown result: " << result;
                continue;
            }
            ++checked;
        }
    }
    test::reportChecked(name, checked);
    EXPECT_GT(checked, 0u);
}
