/*
 * Finds the uploaded file by searching for fixed byte sequences in order: the opening delimiter,
 * the blank line after the part's headers, the next delimiter and the final dashes. The first step
 * that fails gives nullopt. The work is done on views of the caller's text, and the file is copied
 * only at the end.
 */
#include "demo/site_upload.h"

#include <cctype>

namespace vok::demo {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // tolower is undefined for negative values, which bytes above 0x7f would be where char is
        // signed.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> uploadedFile(std::string_view contentType, std::string_view body) {
    if (!startsWithNoCase(contentType, "multipart/form-data")) {
        return std::nullopt;
    }
    const std::size_t at = contentType.find("boundary=");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view boundary = contentType.substr(at + 9);
    // Without a semicolon find gives npos, and substr then keeps the whole rest.
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    if (boundary.empty() || boundary.size() > 70) {
        return std::nullopt;
    }
    const std::string delimiter = "--" + std::string(boundary);
    if (!body.starts_with(delimiter + "\r\n")) {
        return std::nullopt;
    }
    // The 2 skips the CRLF: boundary "abc" makes a 5-byte delimiter, so headers start at 7.
    const std::size_t headersStart = delimiter.size() + 2;
    const std::size_t headersEnd = body.find("\r\n\r\n", headersStart);
    if (headersEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view headers = body.substr(headersStart, headersEnd - headersStart);
    if (headers.find("name=\"approval\"") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t contentStart = headersEnd + 4;
    // The CRLF before the delimiter is not part of the file, so a file's own final newline
    // survives and an empty file gives an empty string, not nullopt.
    const std::size_t contentEnd = body.find("\r\n" + delimiter, contentStart);
    if (contentEnd == std::string_view::npos) {
        return std::nullopt;
    }
    // The one part must be the last: the closing delimiter follows it.
    const std::string_view rest = body.substr(contentEnd + 2 + delimiter.size());
    if (rest != "--" && rest != "--\r\n") {
        return std::nullopt;
    }
    return std::string(body.substr(contentStart, contentEnd - contentStart));
}

}  // namespace vok::demo
