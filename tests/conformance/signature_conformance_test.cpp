// The signature rule and the strict verifier against the independent vectors
// (signature.json): every "sign" case gives exactly its DER, Base64 text,
// attempt count and first attempt; every "verify" case its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/base64.h"
#include "core/json.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/signature.h"
#include "core/utf.h"
#include "support/vectors.h"

using namespace vok;

namespace {

// Each vector case is looked at from the outside only: its member names, then the bytes or the
// answer that the core functions give for its inputs. The test walks the case list twice, first to
// gather every sign case's expected DER by name, then to send each case by its kind to the sign or
// the verify check. Key, digest and expected values all come from the case itself, so a case needs
// no state but that map. A digest that is not 32 bytes throws before the copy into the fixed-size
// array.
core::Digest32 digestOf(const core::Json& testCase) {
    const auto bytes = core::unhex(test::text(testCase, "digest"));
    if (!bytes || bytes->size() != 32) throw std::runtime_error("case digest is not 32 bytes of hex");
    core::Digest32 digest{};
    std::copy(bytes->begin(), bytes->end(), digest.begin());
    return digest;
}

// A renamed or misspelt member would otherwise go unchecked.
void expectOnlyMembers(const core::Json& testCase, std::initializer_list<const char*> known) {
    // Only surplus names are caught here. A required member that is absent has to show up where
    // the checks read it.
    for (const core::JsonMember& member : testCase.asObject()) {
        const bool listed =
            std::any_of(known.begin(), known.end(), [&](const char* name) { return member.name == core::u16(name); });
        EXPECT_TRUE(listed) << "unknown case member " << core::utf16ToUtf8(member.name).value_or("?");
    }
}

void checkSign(const core::Json& c, const std::map<std::string, std::string>& derByName) {
    expectOnlyMembers(c, {"kind", "name", "key", "publicKey", "digest", "der", "signature", "attempts",
                          "firstAttemptDer", "sameDerAs"});
    const core::PrivateKey key = core::PrivateKey::fromHex(test::text(c, "key"));
    const core::Digest32 digest = digestOf(c);
    EXPECT_EQ(key.publicKeyHex(), test::text(c, "publicKey"));

    // The attempt count travels with the signature, so one signing serves the DER, Base64 and
    // count checks below.
    const core::Signature signature = key.signWithAttempts(digest);
    EXPECT_EQ(core::hex(signature.der), test::text(c, "der"));
    EXPECT_EQ(core::base64Encode(signature.der), test::text(c, "signature"));
    EXPECT_EQ(signature.attempts, static_cast<unsigned>(c.at("attempts").asInteger()));
    // A second signing of the same digest must return the same bytes, so the two signing calls
    // cannot drift apart and the result cannot depend on fresh randomness.
    EXPECT_EQ(key.sign(digest), signature.der);

    // One bare attempt is made here with a null last argument and compared with its own expected
    // member, apart from the final signature checked above.
    const core::Bytes first = core::signAttemptDer(key.secretBytes(), digest, nullptr);
    EXPECT_EQ(core::hex(first), test::text(c, "firstAttemptDer"));

    if (const core::Json* same = c.find("sameDerAs")) {
        const auto other = derByName.find(same->asUtf8());
        // ASSERT leaves checkSign at once, which keeps the end iterator from being dereferenced
        // below. The test's loop still goes on to the next case.
        ASSERT_NE(other, derByName.end()) << "sameDerAs names no sign case";
        EXPECT_EQ(core::hex(signature.der), other->second);
    }
    // What the signers return must pass the verifier they run on it.
    EXPECT_EQ(core::verifySignature(test::text(c, "publicKey"), test::text(c, "digest"),
                                    core::Json::string(core::base64Encode(signature.der))),
              core::SignatureCheck::Pass);
}

void checkVerify(const core::Json& c) {
    expectOnlyMembers(c, {"kind", "name", "publicKey", "digest", "signature", "valid", "error", "note"});
    const core::SignatureCheck check =
        core::verifySignature(test::text(c, "publicKey"), test::text(c, "digest"), c.at("signature"));
    // Only pass or not pass is compared with the vector. The numeric reason is printed to help
    // find a mismatch.
    EXPECT_EQ(check == core::SignatureCheck::Pass, c.at("valid").asBool())
        << "verifier answered reason " << static_cast<int>(check);
}

}  // namespace

TEST(SignatureVectors, EverySignAndVerifyCaseGivesItsAnswer) {
    const test::VectorFile file = test::loadVectorFile("signature.json");
    std::map<std::string, std::string> derByName;  // sameDerAs may name a later case
    for (const core::Json& c : file.cases.asArray()) {
        // This pass must be complete before any case is checked, because a sign case may refer
        // forward in the list.
        if (c.at("kind").asUtf8() == "sign") derByName[test::caseName(c)] = test::text(c, "der");
    }
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        SCOPED_TRACE(test::caseName(c));
        const std::string kind = test::text(c, "kind");
        if (kind == "sign") {
            checkSign(c, derByName);
        } else if (kind == "verify") {
            checkVerify(c);
        } else {
            ADD_FAILURE() << "unknown case kind \"" << kind << "\"";
            // A case of unknown kind fails the test and is left out of the count given to
            // reportChecked.
            continue;
        }
        ++checked;
    }
    test::reportChecked(file.name, checked);
}
