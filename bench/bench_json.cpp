// BM_DecodeCanonicalDigest: decode a 200 KB document with deep and wide
// objects and escapes, then take its digest (canonical text and SHA-256).
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "core/shared_order.h"
#include "core/utf.h"

namespace {

// About 200 KB: a wide object of members holding nested objects, arrays,
// escapes, non-ASCII text, lone surrogate escapes and both number kinds, and
// one branch nested 500 levels deep.
std::u16string document() {
    constexpr std::size_t DEEP = 500;
    std::u16string text = u"{\"deep\":";
    for (std::size_t level = 0; level < DEEP; ++level) text += level % 2 == 0 ? u"{\"z\":1,\"a\":" : u"[0.5,";
    text += u"null";
    for (std::size_t level = DEEP; level-- > 0;) text += level % 2 == 0 ? u"}" : u"]";
    int i = 0;
    while (text.size() < 200'000) {
        text += u",";
        const std::u16string n = vok::core::u16(std::to_string(i));
        text += u"\"member-" + n + u"\":{\"z\":[1,2.5,-3e-7,true,null],\"a\":{\"deep\":{\"deeper\":{\"deepest\":[\"" +
                u"line\\nbreak \\\"quoted\\\" \\u00e9t\u00e9 \\ud800 \U0001F600 \\/ \\u001f" + n + u"\"]}}},\"m\":\"" +
                n + u"\"}";
        ++i;
    }
    return text + u"}";
}

void BM_DecodeCanonicalDigest(benchmark::State& state) {
    const std::u16string text = document();
    for (auto _ : state) {
        const vok::core::Json value = vok::core::parseJson(text);
        std::string digest = vok::core::digest(value);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["chars"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_DecodeCanonicalDigest)->Unit(benchmark::kMillisecond);
