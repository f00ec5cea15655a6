// DesktopPublicTransfer: the stateless checks of what crosses between the
// signer and the website in the guided flow (a request file's text, an
// approval's text, a return envelope's text) and the builder of the return
// link that carries an approval back to the marketplace in its fragment.
#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "handoff/transfer_kinds.h"

namespace vok::handoff {

// The longest envelope text, in UTF-16 code units, checked before decoding.
inline constexpr std::size_t MAX_TRANSFER_TEXT = 100'000;
// Limits: texts in UTF-8 bytes, the link in characters (it is ASCII).
inline constexpr std::size_t MAX_REQUEST_FILE_BYTES = 100'000;
inline constexpr std::size_t MAX_APPROVAL_BYTES = 24'000;
inline constexpr std::size_t MAX_RETURN_BYTES = 24'000;
inline constexpr std::size_t MAX_RETURN_LINK_CHARS = 32'000;

inline constexpr const char* TRANSFER_SCHEMA = "vok-signer-transfer-v1";
inline constexpr const char* RETURN_SCHEMA = "vok-signer-return-v1";
inline constexpr const char* RETURN_PATH = "/market/signer-return#";

// The fixed messages (format failures).
inline constexpr const char* REQUEST_TOO_LARGE = "Request too large";
inline constexpr const char* PUBLIC_FILE_TOO_LARGE = "Public file too large";
inline constexpr const char* WRONG_PUBLIC_REQUEST = "Wrong public request";
inline constexpr const char* NOT_A_PUBLIC_APPROVAL = "Not a public approval";
inline constexpr const char* WRONG_RETURN_ENVELOPE = "Wrong return envelope";
inline constexpr const char* RETURN_TOO_LARGE = "Return too large";

// The approval schemas accepted on the way back: one per request kind.
inline constexpr std::array<const char*, std::size(TRANSFER_KINDS)> APPROVAL_SCHEMAS = [] {
    std::array<const char*, std::size(TRANSFER_KINDS)> schemas{};
    for (std::size_t i = 0; i < schemas.size(); ++i) schemas[i] = TRANSFER_KINDS[i].approvalSchema;
    return schemas;
}();

// The text written as a URI component: every UTF-8 byte except ASCII letters,
// digits and - _ . ! ~ * ' ( ) becomes "%" and two uppercase hex digits.
[[nodiscard]] QByteArray percentEncodeComponent(std::string_view utf8);

class DesktopPublicTransfer {
public:
    // The configured marketplace origin and role.
    explicit DesktopPublicTransfer(const core::Config& config) : m_origin(config.origin), m_role(config.role) {}

    // The shared first step: the text's UTF-8 encoding must be at most
    // `limitBytes` long (FormatFailure(PUBLIC_FILE_TOO_LARGE)); a text with an
    // unpaired surrogate has no UTF-8 encoding and fails as undecodable
    // (core::JsonDecodeFailure), as does text that is not one JSON document;
    // the value must be an object (core::TypeFailure).
    [[nodiscard]] core::Json object(std::u16string_view text, std::size_t limitBytes) const;

    // A request file's text: object(text, MAX_REQUEST_FILE_BYTES), then
    // exactly four members with the transfer schema, the configured origin and
    // role and an object request, else FormatFailure(WRONG_PUBLIC_REQUEST).
    // Returns the text unchanged.
    [[nodiscard]] std::u16string_view request(std::u16string_view text) const;

    // An approval's text: object(text, MAX_APPROVAL_BYTES), then one of the
    // APPROVAL_SCHEMAS, else FormatFailure(NOT_A_PUBLIC_APPROVAL). Returns the
    // text unchanged.
    [[nodiscard]] std::u16string_view approval(std::u16string_view text) const;

    // A return envelope's text: object(text, MAX_RETURN_BYTES); exactly three
    // members, the return schema, an object "result" and a "sellerId" that is
    // null or a text when present, else FormatFailure(WRONG_RETURN_ENVELOPE);
    // the result written compact must pass approval(). Builds origin +
    // RETURN_PATH + the text percent-encoded (as given, not re-encoded); a link
    // longer than MAX_RETURN_LINK_CHARS fails with
    // FormatFailure(RETURN_TOO_LARGE). Returns the link's bytes.
    [[nodiscard]] QByteArray returnUri(std::u16string_view text) const;

    [[nodiscard]] const std::string& role() const noexcept { return m_role; }

private:
    std::string m_origin;
    std::string m_role;
};

}  // namespace vok::handoff
