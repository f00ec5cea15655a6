// Benchmark set-up from the vector files: a named case of a file and the
// configuration the file assumes. Set-up failures abort the benchmark run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/json.h"

namespace vok::bench {

[[noreturn]] inline void setupFailure(const char* what) {
    std::fprintf(stderr, "benchmark setup: %s\n", what);
    std::abort();
}

inline const core::Json& memberOf(const core::Json& object, const char* name) {
    const core::Json* member = object.find(name);
    if (member == nullptr) setupFailure(name);
    return *member;
}

struct VectorCase {
    core::Config config;
    core::Json testCase;
};

// The case `name` of tests/vectors/<file>, with the file's configuration.
inline VectorCase vectorCase(const char* file, const char* name) {
    std::ifstream in(std::string(VOK_BENCH_VECTORS_DIR) + "/" + file, std::ios::binary);
    if (!in) setupFailure(file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const core::Json vectors = core::parseJsonUtf8(bytes.str());
    const core::Json& config = memberOf(vectors, "config");
    for (const core::Json& c : memberOf(vectors, "cases").asArray()) {
        if (memberOf(c, "name").asUtf8() != name) continue;
        return {core::Config{memberOf(config, "role").asUtf8(), memberOf(config, "origin").asUtf8(),
                             memberOf(config, "marketKey").asUtf8(), memberOf(config, "chainProfile")},
                c};
    }
    setupFailure(name);
}

}  // namespace vok::bench
