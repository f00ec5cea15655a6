// Canonical text and digest against the independent vectors (canonical.json)
// and the RFC 8785 reference inputs that hold no floating numbers.
#include <gtest/gtest.h>

#include <map>

#include "core/json.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "support/vectors.h"

using namespace vok;

namespace {

// An unpaired surrogate has no UTF-8 form, so such a vector stops the test instead of being
// compared in altered form.
std::string utf8Of(const std::u16string& text) {
    auto converted = core::utf16ToUtf8(text);
    if (!converted) throw std::runtime_error("vector text holds an unpaired surrogate");
    return *converted;
}

}  // namespace

TEST(CanonicalVectors, EveryCaseGivesItsCanonicalTextAndDigest) {
    const test::VectorFile file = test::loadVectorFile("canonical.json");
    // Digests of the cases already run, by name, so that a later case can be compared with an
    // earlier one.
    std::map<std::string, std::string> digests;
    std::size_t checked = 0;
    for (const core::Json& c : file.cases.asArray()) {
        const std::string name = test::caseName(c);
        SCOPED_TRACE(name);
        // The list is closed: a member added to the vectors fails the test until it is handled
        // here, instead of being silently ignored.
        static const char* const KNOWN[] = {"name",   "json",         "canonical",
                                            "digest", "sameDigestAs", "differentDigestFrom"};
        for (const core::JsonMember& m : c.asObject()) {
            const bool known =
                std::any_of(std::begin(KNOWN), std::end(KNOWN), [&](const char* k) { return m.name == core::u16(k); });
            ASSERT_TRUE(known) << "unknown case member";
        }
        // The input is JSON text held inside a JSON string, so it is parsed a second time here and
        // its spacing and member order reach the parser as written.
        const core::Json decoded = core::parseJson(c.at("json").asString());
        const std::string canonical = core::canonicalText(decoded);
        EXPECT_EQ(canonical, utf8Of(c.at("canonical").asString()));
        const std::string digest = core::digest(decoded);
        EXPECT_EQ(digest, test::text(c, "digest"));
        // Ties the two together: the digest of a value is the hash of its canonical text, nothing
        // more.
        EXPECT_EQ(core::sha(canonical), digest);
        // The canonical text is a fixed point of decode-then-canonicalise.
        EXPECT_EQ(core::canonicalText(core::parseJsonUtf8(canonical)), canonical);
        if (const core::Json* same = c.find("sameDigestAs")) {
            // Fatal, because operator[] on a missing name would insert an empty string. In the
            // "differentDigestFrom" check below, any digest would differ from that and the
            // comparison would prove nothing.
            ASSERT_TRUE(digests.count(same->asUtf8())) << "names a later case";
            EXPECT_EQ(digest, digests[same->asUtf8()]);
        }
        if (const core::Json* other = c.find("differentDigestFrom")) {
            ASSERT_TRUE(digests.count(other->asUtf8())) << "names a later case";
            EXPECT_NE(digest, digests[other->asUtf8()]);
        }
        // Stored after the comparisons, so a case that names itself is refused like one that names
        // a later case.
        digests[name] = digest;
        ++checked;
    }
    test::reportChecked(file.name, checked);
}

TEST(CanonicalVectors, Rfc8785InputsWithoutFloatsGiveTheExpectedText) {
    const core::Json file = test::loadJsonFile(test::externalVectorsDir() / "jcs_rfc8785_testdata.json");
    std::size_t checked = 0;
    std::size_t skipped = 0;
    for (const core::Json& c : file.at("cases").asArray()) {
        SCOPED_TRACE(test::caseName(c));
        const std::string formatting = test::text(c, "number_formatting");
        // The file labels its number syntax. Fraction cases are counted as skipped because the two
        // canonical forms differ there on purpose, as the reason reported below says.
        if (formatting == "FLOAT_SYNTAX") {
            ++skipped;
            continue;
        }
        // A label not known here stops the test rather than being run as if it held no fractions.
        ASSERT_TRUE(formatting == "none" || formatting == "integers_only") << formatting;
        const core::Json decoded = core::parseJson(c.at("input").asString());
        const std::string canonical = core::canonicalText(decoded);
        EXPECT_EQ(canonical, utf8Of(c.at("expected_output").asString()));
        // The same text again as bytes in hex, where a difference between look-alike or invisible
        // characters can be read in the failure output.
        EXPECT_EQ(core::hex(core::asBytes(canonical)), test::text(c, "expected_output_hex"));
        ++checked;
    }
    test::reportChecked("external/jcs_rfc8785_testdata.json", checked);
    test::reportSkipped("external/jcs_rfc8785_testdata.json", skipped,
                        "floating numbers: RFC 8785 writes 56.0 as 56, our canon keeps the fraction (56.0)");
}
