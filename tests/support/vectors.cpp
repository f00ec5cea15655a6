/*
 * Turns JSON vector files into a configuration plus an array of cases, and reads single members
 * out of those cases. loadVectorFile resolves a name against vectorsDir(), decodes it through
 * loadJsonFile and hands the config member to configFrom; a test then walks the cases or picks one
 * with caseNamed. requestCase joins the file's configuration to the values of one case.
 */
#include "support/vectors.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/utf.h"

namespace vok::test {

std::filesystem::path vectorsDir() {
    // A variable that is set but empty counts as unset, so the default folder is used.
    if (const char* dir = std::getenv("VOK_VECTORS_DIR"); dir != nullptr && *dir != '\0') return dir;
    return VOK_VECTORS_DEFAULT_DIR;
}

std::filesystem::path externalVectorsDir() {
    return VOK_EXTERNAL_VECTORS_DIR;
}

core::Json loadJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("vector file missing: " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    try {
        return core::parseJsonUtf8(bytes.str());
    } catch (const std::exception&) {
        // The parser's own exception is replaced by one that names the file.
        throw std::runtime_error("vector file does not decode: " + path.string());
    }
}

core::Config configFrom(const core::Json& config) {
    core::Config result;
    result.role = config.at("role").asUtf8();
    result.origin = config.at("origin").asUtf8();
    result.marketKey = config.at("marketKey").asUtf8();
    // chainProfile is optional: a file without it gets the production profile.
    const core::Json* profile = config.find("chainProfile");
    result.chainProfile = profile != nullptr ? *profile : core::productionChainProfile();
    return result;
}

VectorFile loadVectorFile(std::string_view fileName) {
    const core::Json file = loadJsonFile(vectorsDir() / std::string(fileName));
    VectorFile result;
    result.name = std::string(fileName);
    result.config = configFrom(file.at("config"));
    result.cases = file.at("cases");
    // An empty list is refused because a test looping over it would pass without checking
    // anything.
    if (!result.cases.isArray() || result.cases.size() == 0)
        throw std::runtime_error("vector file has no cases: " + result.name);
    return result;
}

void reportChecked(std::string_view file, std::size_t checked) {
    std::cout << file << ": " << checked << " cases checked" << std::endl;
}

void reportSkipped(std::string_view file, std::size_t skipped, std::string_view why) {
    std::cout << file << ": " << skipped << " cases passed over as not applicable (" << why << ")" << std::endl;
}

std::string text(const core::Json& testCase, std::string_view member) {
    return testCase.at(member).asUtf8();
}

std::u16string text16(const core::Json& testCase, std::string_view member) {
    return testCase.at(member).asString();
}

std::string caseName(const core::Json& testCase) {
    const core::Json* name = testCase.find("name");
    return name != nullptr && name->isString() ? name->asUtf8() : std::string("<unnamed>");
}

// The result refers into file.cases, so the file must outlive it. When names repeat, the first
// case wins.
const core::Json& caseNamed(const VectorFile& file, std::string_view name) {
    for (const core::Json& c : file.cases.asArray())
        if (caseName(c) == name) return c;
    throw std::runtime_error("no such vector case");
}

std::string utf8Text(const core::Json& testCase, std::string_view member) {
    const std::optional<std::string> utf8 = core::utf16ToUtf8(text16(testCase, member));
    if (!utf8) throw std::runtime_error("vector text holds an unpaired surrogate");
    return *utf8;
}

std::set<std::string> memberNames(const core::Json& testCase) {
    std::set<std::string> names;
    // The name is wrapped in a Json string to reuse its conversion to UTF-8.
    for (const core::JsonMember& m : testCase.asObject()) names.insert(core::Json::string(m.name).asUtf8());
    return names;
}

bool hasShape(const core::Json& testCase, std::initializer_list<const char*> names) {
    // Set equality ignores order but not extras: members a, b, c do not match the names a, b.
    return memberNames(testCase) == std::set<std::string>(names.begin(), names.end());
}

RequestCase requestCase(const core::Config& fileConfig, const core::Json& testCase) {
    RequestCase r{fileConfig, text(testCase, "signerPublicKey"), text(testCase, "role"),
                  testCase.at("nowMs").asInteger()};
    // Only this copy takes the case's market key; fileConfig stays unchanged for the next case.
    r.config.marketKey = text(testCase, "marketKey");
    return r;
}

}  // namespace vok::test
