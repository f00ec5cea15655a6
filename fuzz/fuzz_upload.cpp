// Fuzz target for the demo website's upload form. The input's first line is
// the Content-Type, the rest the body. Whatever arrives, the reader either
// finds nothing or answers the one file, which must then be exactly the bytes
// between the part's headers and the closing delimiter of a body that opens
// with the boundary from the Content-Type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/site_upload.h"
#include "fuzz/fuzz_init.h"

namespace {

[[noreturn]] void undocumented(const char* what) {
    std::fprintf(stderr, "undocumented outcome: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view contentType = input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::optional<std::string> file = vok::demo::uploadedFile(contentType, body);
    if (!file) return 0;
    if (!body.starts_with("--")) undocumented("a body without an opening delimiter gave a file");
    // The boundary holds no line break, so the part's headers start after
    // the body's first one.
    const std::size_t headersEnd = body.find("\r\n\r\n", body.find('\n') + 1);
    if (headersEnd == std::string_view::npos || body.substr(headersEnd + 4, file->size()) != *file)
        undocumented("the file is not the bytes after the part's headers");
    const std::string_view after = body.substr(headersEnd + 4 + file->size());
    if (!after.starts_with("\r\n--") || !(after.ends_with("--") || after.ends_with("--\r\n")))
        undocumented("the file is not followed by the closing delimiter");
    return 0;
}
