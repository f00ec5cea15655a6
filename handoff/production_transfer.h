// The transfer envelope: one public request handed over by the marketplace
// website, wrapped with the envelope schema, the marketplace origin and the
// signer role it is meant for. ProductionTransfer is the parsed, validated
// envelope: it decides the request kind, locates the order contract and the
// funding terms hash inside the request, runs the kind's own request parser
// (so an envelope is accepted only when its request would be accepted on its
// own), derives the transfer code the user compares with the order page, and
// on approval calls the session's signing operation for the kind.
//
// Threads: UI thread only; every operation is synchronous.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "handoff/public_transfer.h"
#include "handoff/transfer_kinds.h"
#include "identity/production_identity_session.h"

namespace vok::handoff {

// The fixed messages (format failures unless said otherwise; the size
// refusal is REQUEST_TOO_LARGE of public_transfer.h).
inline constexpr const char* WRONG_ORIGIN_OR_SIGNER = "Wrong origin or signer";
inline constexpr const char* ONLY_PUBLIC_ORDER_REQUESTS = "Only public order requests are supported";
inline constexpr const char* SIGNER_CHANGED = "Signer changed";
inline constexpr const char* INVALID_SIGNER_CONNECTION = "Invalid signer connection";
inline constexpr const char* PARTICIPANT_REQUIRED = "Participant required";
inline constexpr const char* PARTICIPANT_KEY_CHANGED = "Participant key changed";
inline constexpr const char* WITHDRAWAL_PAYOUT_CHANGED = "Withdrawal payout changed";
inline constexpr const char* TRANSFER_MEDIATOR_REQUIRED = "Mediator required";
// A state failure.
inline constexpr const char* UNSUPPORTED_REQUEST = "Unsupported request";

inline constexpr const char* CONNECT_TITLE = "Connect my signer";
inline constexpr const char* CONNECT_TERMS =
    "Select this public identity for this order. Ownership is verified later by your signed agreement.";

class ProductionTransfer {
public:
    // Parses and validates an envelope text for the session's unlocked
    // identity at nowMs (whole milliseconds since the Unix epoch), with the
    // configured origin and role of the session's configuration and the
    // configured market key. In order:
    // - more than MAX_TRANSFER_TEXT code units: FormatFailure(REQUEST_TOO_LARGE);
    // - the text must decode (core::JsonDecodeFailure) to an object
    //   (core::TypeFailure);
    // - its member set must be exactly schema, origin, role, request
    //   (core::FormatFailure "Production contract review mismatch.");
    // - the schema, origin and role must be the expected ones and an identity
    //   must be unlocked: FormatFailure(WRONG_ORIGIN_OR_SIGNER);
    // - the request must be an object (core::TypeFailure); its schema picks
    //   the kind (FormatFailure(ONLY_PUBLIC_ORDER_REQUESTS) for none); the
    //   located contract must be an object and the funding terms hash a text
    //   (core::TypeFailure);
    // - then validate(session, nowMs).
    [[nodiscard]] static ProductionTransfer parse(std::u16string_view text,
                                                  const identity::ProductionIdentitySession& session,
                                                  std::int64_t nowMs, std::string_view marketKey);

    // Checks the envelope again against the session and runs the request
    // parser of the kind: FormatFailure(SIGNER_CHANGED) unless the origin and
    // role are still the configured ones and an identity is unlocked; then
    // the kind's checks, each with its message (the request parsers'
    // failures pass unchanged). Changes nothing.
    void validate(const identity::ProductionIdentitySession& session, std::int64_t nowMs) const;

    // validate at nowMs, then the session's signing operation for the kind:
    // the public approval object. Throws what validate and the session throw.
    // walletAddress is the receive address the user pasted from their own
    // wallet: a withdrawal hands it to the session as the destination it
    // checks, so the session refuses a request that pays anywhere else
    // (the website alone must not choose where the money goes). The other
    // kinds do not read it.
    [[nodiscard]] core::Json approve(const identity::ProductionIdentitySession& session, std::int64_t nowMs,
                                     const QString& walletAddress) const;

    [[nodiscard]] TransferKind kind() const noexcept { return m_kind; }
    [[nodiscard]] const core::Json& envelope() const noexcept { return m_envelope; }
    [[nodiscard]] const core::Json& request() const { return m_envelope.at("request"); }
    // The order contract inside the request (an empty object for connect).
    [[nodiscard]] const core::Json& contract() const noexcept { return m_contract; }
    [[nodiscard]] const std::optional<std::u16string>& fundingTermsHash() const noexcept { return m_fundingTermsHash; }

    // Display values. orderId, title and terms throw core::TypeFailure when
    // the contract's member is not a text.
    [[nodiscard]] QString orderId() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString terms() const;
    // The address a withdrawal pays (its "destination"); nullopt for the
    // other kinds.
    [[nodiscard]] std::optional<QString> destination() const;
    [[nodiscard]] QString action() const { return QString::fromLatin1(actionLabel(m_kind)); }
    // The first 16 hex characters of the digest of the whole envelope's
    // canonical text, in four groups of four joined by single spaces.
    [[nodiscard]] QString code() const;
    // The request written as compact JSON in the order received.
    [[nodiscard]] std::string encoded() const { return core::writeCompact(request()); }

private:
    ProductionTransfer(core::Json envelope, core::Json contract, std::optional<std::u16string> fundingTermsHash,
                       TransferKind kind, std::string marketKey);

    void validateConnect(const core::Config& config) const;
    void validateWithdrawal(const core::Config& config, const std::string& publicKey) const;

    core::Json m_envelope;
    core::Json m_contract;
    std::optional<std::u16string> m_fundingTermsHash;
    TransferKind m_kind;
    std::string m_marketKey;
};

}  // namespace vok::handoff
