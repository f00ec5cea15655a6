// The one text boundary with Qt: a QString's UTF-16 code units seen as the
// std::u16string_view that the JSON model, the parsers and the checks take,
// without a copy. The view lives as long as the text it views and no longer.
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <string_view>

namespace vok::channel {

[[nodiscard]] inline std::u16string_view units(QStringView text) noexcept {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

}  // namespace vok::channel
