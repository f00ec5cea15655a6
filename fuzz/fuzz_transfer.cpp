// Fuzz target for the transfer envelope. Any text is either accepted or
// refused with a documented failure (a format failure, its request parser's
// included, or a type failure) by a session ready with the vectors' buyer
// identity. An accepted envelope has a code of four groups of four hex
// characters taken from the digest of its canonical text, shows its texts,
// and approves at the same time into an approval of a known schema; anything
// else escaping is a bug.
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/handoff_fuzz_support.h"
#include "handoff/production_transfer.h"
#include "handoff/public_transfer.h"

namespace {

using vok::fuzz::undocumented;
using vok::handoff::ProductionTransfer;

// Inside the validity window of every seed request.
constexpr std::int64_t NOW_MS = 1'798'000'300'000;

void checkAccepted(const ProductionTransfer& transfer) {
    const vok::identity::ProductionIdentitySession& session = *vok::fuzz::scriptedSession().session;
    const std::string digest = vok::core::digest(transfer.envelope());
    const QString expected = QString::fromStdString(digest.substr(0, 4) + ' ' + digest.substr(4, 4) + ' ' +
                                                    digest.substr(8, 4) + ' ' + digest.substr(12, 4));
    if (transfer.code() != expected) undocumented("transfer code");
    if (vok::core::parseJsonUtf8(transfer.encoded()) != transfer.request()) undocumented("encoded request");
    try {
        (void)transfer.orderId();
        (void)transfer.title();
        (void)transfer.terms();
        const vok::core::Json approval = transfer.approve(session, NOW_MS, transfer.destination().value_or(QString()));
        const std::optional<std::u16string> text = vok::core::utf8ToUtf16(vok::core::writeCompact(approval));
        if (!text) undocumented("approval text");
        const vok::handoff::DesktopPublicTransfer files(vok::fuzz::demoConfig());
        try {
            (void)files.approval(*text);
        } catch (const vok::core::FormatFailure& failure) {
            // Only a large approval may be refused on the way back.
            if (std::string_view(failure.what()) != vok::handoff::PUBLIC_FILE_TOO_LARGE) undocumented(failure.what());
        }
    } catch (const vok::core::TypeFailure&) {
        // A shown member of the contract that is not a text.
    } catch (const std::exception& failure) {
        undocumented(failure.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::u16string> text = vok::core::utf8ToUtf16(bytes);
    if (!text) return 0;
    const vok::fuzz::ScriptedSession& ready = vok::fuzz::scriptedSession();
    std::optional<ProductionTransfer> transfer;
    try {
        transfer.emplace(ProductionTransfer::parse(*text, *ready.session, NOW_MS, vok::fuzz::demoConfig().marketKey));
    } catch (const std::exception& failure) {
        if (!vok::fuzz::isDocumentedRefusal(failure)) undocumented(failure.what());
    }
    if (transfer) checkAccepted(*transfer);
    return 0;
}
