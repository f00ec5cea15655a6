// Fuzz target for the return link. Any text is either refused with a
// documented failure (a format or type failure) or gives a link that starts
// with the marketplace's return path, is at most 32,000 characters, holds
// only unreserved characters and uppercase %XX escapes, decodes back to the
// text's exact UTF-8, and survives strict URL parsing byte for byte (what the
// launcher opens).
#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "handoff/public_transfer.h"

namespace {

using vok::fuzz::undocumented;

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void checkLink(const QByteArray& link, std::string_view utf8) {
    const QByteArray prefix = QByteArray::fromStdString(vok::fuzz::demoConfig().origin) + vok::handoff::RETURN_PATH;
    if (!link.startsWith(prefix)) undocumented("link prefix");
    if (static_cast<std::size_t>(link.size()) > vok::handoff::MAX_RETURN_LINK_CHARS) undocumented("link length");
    const QByteArray payload = link.mid(prefix.size());
    for (qsizetype i = 0; i < payload.size(); ++i) {
        if (payload[i] == '%') {
            if (i + 2 >= payload.size()) undocumented("short escape");
            if (!isUpperHex(payload[i + 1]) || !isUpperHex(payload[i + 2])) undocumented("escape digits");
            i += 2;
        } else if (!isUnreserved(payload[i])) {
            undocumented("reserved character left");
        }
    }
    if (QByteArray::fromPercentEncoding(payload).toStdString() != utf8) undocumented("payload");
    const QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
    if (!url.isValid() || url.toEncoded() != link) undocumented("strict URL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::u16string> text = vok::core::utf8ToUtf16(bytes);
    if (!text) return 0;
    static const vok::handoff::DesktopPublicTransfer transfer(vok::fuzz::demoConfig());
    std::optional<QByteArray> link;
    try {
        link = transfer.returnUri(*text);
    } catch (const vok::core::FormatFailure&) {
    } catch (const vok::core::TypeFailure&) {
    } catch (const std::exception& failure) {
        undocumented(failure.what());
    }
    if (link) checkLink(*link, bytes);
    return 0;
}
