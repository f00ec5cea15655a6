// Loading of the vector files: tests/vectors, or the folder named by
// VOK_VECTORS_DIR; the external vectors always from the project's own copy.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"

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
[[nodiscard]] std::string text(const core::Json& testCase, std::string_view member);      // UTF-8 of a string member
[[nodiscard]] std::u16string text16(const core::Json& testCase, std::string_view member);  // the string member as is
[[nodiscard]] std::string caseName(const core::Json& testCase);

}  // namespace vok::test
