// The refusal scaffold of every parser in review/: the list form its failure
// reasons are written in (one X-macro list yields the enum, the names and the
// fixed messages) and the one failure class carrying a reason. It depends on
// core only, so the codecs below the reviews (transaction, address, PSBT)
// use it too.
//
// A parser lists its reasons once, as X(Name, "name", message) entries:
//
//   #define VOK_EXAMPLE_REASONS(X) X(RequestTooLong, "request too long", MESSAGE) ...
//   VOK_REVIEW_REASONS(ExampleReason, VOK_EXAMPLE_REASONS)
//   using ExampleFailure = ReviewFailure<ExampleReason>;
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/signature.h"

namespace vok::review {

// One reason: its short English name (for test output) and the fixed message
// the user sees.
struct ReasonEntry {
    std::string_view name;
    const char* message;
};

// Specialised by each parser next to its enum: entries, in enum order.
template <typename Reason>
struct ReasonList;

#define VOK_REASON_ENUMERATOR(name, text, message) name,
#define VOK_REASON_ENTRY(name, text, message) ::vok::review::ReasonEntry{text, message},

// The enum Reason of a list, and its entries for ReasonList.
#define VOK_REVIEW_REASONS(Reason, LIST)                             \
    enum class Reason { LIST(VOK_REASON_ENUMERATOR) };               \
    template <>                                                      \
    struct ReasonList<Reason> {                                      \
        static constexpr std::array entries{LIST(VOK_REASON_ENTRY)}; \
    };

template <typename Reason>
[[nodiscard]] constexpr const ReasonEntry* reasonEntry(Reason reason) noexcept {
    const auto index = static_cast<std::size_t>(reason);
    return index < ReasonList<Reason>::entries.size() ? &ReasonList<Reason>::entries[index] : nullptr;
}

// A short English name of the reason, for test output.
template <typename Reason>
[[nodiscard]] constexpr std::string_view reasonName(Reason reason) noexcept {
    const ReasonEntry* entry = reasonEntry(reason);
    return entry != nullptr ? entry->name : std::string_view("unknown reason");
}

// A refusal: what() is the fixed message its list gives the reason.
// signatureCheck() names the failed step of the strict signature verifier
// where the reason is a signature's.
template <typename Reason>
class ReviewFailure : public core::FormatFailure {
public:
    explicit ReviewFailure(Reason reason, std::optional<core::SignatureCheck> signatureCheck = std::nullopt)
        : core::FormatFailure(messageOf(reason)), m_reason(reason), m_signatureCheck(signatureCheck) {}
    [[nodiscard]] Reason reason() const noexcept { return m_reason; }
    [[nodiscard]] std::optional<core::SignatureCheck> signatureCheck() const noexcept { return m_signatureCheck; }

private:
    static const char* messageOf(Reason reason) {
        const ReasonEntry* entry = reasonEntry(reason);
        return entry != nullptr ? entry->message : ReasonList<Reason>::entries.front().message;
    }

    Reason m_reason;
    std::optional<core::SignatureCheck> m_signatureCheck;
};

}  // namespace vok::review
