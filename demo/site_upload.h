// The order page's upload form as it arrives: the one file of a
// multipart/form-data body. Outside input, read with plain checks only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vok::demo {

// The file part named "approval" of a multipart/form-data body (the boundary
// taken from contentType, quoted or not, at most 70 characters), when the
// body holds exactly that one part and its closing delimiter; nothing
// otherwise. The file is answered byte for byte as it was sent.
[[nodiscard]] std::optional<std::string> uploadedFile(std::string_view contentType, std::string_view body);

}  // namespace vok::demo
