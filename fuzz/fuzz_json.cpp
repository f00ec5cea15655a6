// Fuzz target for the strict JSON reader and the writers. Any bytes either
// decode or raise the reader's own decoding failure; whatever decodes has a
// canonical text that is a fixed point (decoding it and canonicalising again
// gives the same text), and the compact and indented writers read back to the
// same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/shared_order.h"
#include "fuzz/fuzz_init.h"

namespace {

void checkDecoded(const vok::core::Json& value) {
    using namespace vok::core;
    const std::string canonical = canonicalText(value);
    if (canonicalText(parseJsonUtf8(canonical)) != canonical) std::abort();
    const std::string compact = writeCompact(value);
    if (writeCompact(parseJsonUtf8(compact)) != compact) std::abort();
    if (writeCompact(parseJsonUtf8(writeIndented(value))) != compact) std::abort();
    if (digest(sortedJson(value)) != digest(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vok::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        checkDecoded(parseJsonUtf8(bytes));
    } catch (const JsonDecodeFailure&) {
    }
    // The same bytes read as UTF-16 code units reach the surrogate paths.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    try {
        checkDecoded(parseJson(units));
    } catch (const JsonDecodeFailure&) {
    }
    return 0;
}
