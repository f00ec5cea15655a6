// The one text boundary with Qt. The JSON model, the parsers and the checks
// hold UTF-16 code units; Qt holds the same units in a QString. units sees a
// QString's units as the std::u16string_view those take, without a copy (the
// view lives as long as the text it views and no longer); fromUnits copies
// units back into a QString, unchanged (a lone surrogate stays one).
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <string_view>

namespace vok::channel {

[[nodiscard]] inline std::u16string_view units(QStringView text) noexcept {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

[[nodiscard]] inline QString fromUnits(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace vok::channel
