// Loading of the vector files: tests/vectors, or the folder named by
// VOK_VECTORS_DIR; the external vectors always from the project's own copy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "review/review_inputs.h"

namespace vok::test {

// The folder the conformance tests read (VOK_VECTORS_DIR or tests/vectors).
[[nodiscard]] std::filesystem::path vectorsDir();
// The project's copy of the third-party vectors.
[[nodiscard]] std::filesystem::path externalVectorsDir();

// Reads and decodes a whole file; throws std::runtime_error when the file is
// missing or does not decode (so a missing file fails the test).
[[nodiscard]] core::Json loadJsonFile(const std::filesystem::path& path);

// A vector file {"description", "config", "cases"} from vectorsDir().
struct VectorFile {
    std::string name;
    core::Config config;
    core::Json cases;  // the array of cases
};
[[nodiscard]] VectorFile loadVectorFile(std::string_view fileName);

// The Config described by a file's "config" member.
[[nodiscard]] core::Config configFrom(const core::Json& config);

// Reports "<file>: <N> cases checked" on standard output (and, with a reason,
// how many were passed over as not applicable).
void reportChecked(std::string_view file, std::size_t checked);
void reportSkipped(std::string_view file, std::size_t skipped, std::string_view why);

// Small accessors for case members.
[[nodiscard]] std::string text(const core::Json& testCase, std::string_view member);       // UTF-8 of a string member
[[nodiscard]] std::u16string text16(const core::Json& testCase, std::string_view member);  // the string member as is
[[nodiscard]] std::string caseName(const core::Json& testCase);
// The case of that name; std::runtime_error when the file has none.
[[nodiscard]] const core::Json& caseNamed(const VectorFile& file, std::string_view name);
// A string member as the exact UTF-8 bytes the product writes (throws when it
// holds an unpaired surrogate, which no UTF-8 text can).
[[nodiscard]] std::string utf8Text(const core::Json& testCase, std::string_view member);

// The member names of a case.
[[nodiscard]] std::set<std::string> memberNames(const core::Json& testCase);
// Whether the case has exactly these members.
[[nodiscard]] bool hasShape(const core::Json& testCase, std::initializer_list<const char*> names);

// What a request case asks a review for beside its text: the file's
// configuration with the case's marketKey, and the case's signer
// (signerPublicKey, role, nowMs). signer() views this value's texts.
struct RequestCase {
    core::Config config;
    std::string publicKey;
    std::string role;
    std::int64_t nowMs = 0;
    [[nodiscard]] review::Signer signer() const { return review::Signer{review::KeyText(publicKey), role, nowMs}; }
};
[[nodiscard]] RequestCase requestCase(const core::Config& fileConfig, const core::Json& testCase);

// Checks a failure against a case's "error": its exact message, or any
// failure where the case says "*".
inline void expectMessage(const core::Failure& failure, const std::string& error) {
    if (error != "*") {
        EXPECT_EQ(std::string(failure.what()), error);
    }
}

// A refused case: parse() must fail with the case's "error".
template <typename Parse>
void expectRefusedParse(const core::Json& testCase, Parse parse) {
    try {
        (void)parse();
        ADD_FAILURE() << "accepted";
    } catch (const core::Failure& failure) {
        expectMessage(failure, text(testCase, "error"));
    }
}

// A refused signing: parse() must succeed (the request is valid at its nowMs)
// and sign(review) must fail with the case's "error".
template <typename Parse, typename Sign>
void expectRefusedSigning(const core::Json& testCase, Parse parse, Sign sign) {
    const auto review = parse();
    try {
        (void)sign(review);
        ADD_FAILURE() << "signed";
    } catch (const core::Failure& failure) {
        expectMessage(failure, text(testCase, "error"));
    }
}

}  // namespace vok::test
