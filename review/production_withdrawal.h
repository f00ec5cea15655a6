// The withdrawal review: the strict parser of a withdrawal request, which
// moves a payout output locked to the signer's own identity key (P2WPKH) on
// to an address of the user's own wallet. It checks the request against the
// parent transaction it spends, the address and fee limit the user typed and
// the request hash the user copied, builds the one-input, one-output
// withdrawal transaction itself and requires the request to hold exactly that
// transaction. Signing makes one ECDSA signature with the identity key over
// the unified digest; no second signer is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/bech32.h"
#include "review/review_checks.h"
#include "review/review_inputs.h"

namespace vok::review {

// A withdrawal request may have at most this many UTF-16 code units; longer
// texts are refused before they are decoded.
inline constexpr std::size_t MAX_WITHDRAWAL_REQUEST_TEXT = 220'000;
// The parent transaction: this many bytes at least and at most.
inline constexpr std::size_t MIN_PARENT_BYTES = 10;
inline constexpr std::size_t MAX_PARENT_BYTES = 100'000;
// The parent transaction: at most this many inputs and outputs (at least one each).
inline constexpr std::size_t MAX_PARENT_INPUTS = 100;
inline constexpr std::size_t MAX_PARENT_OUTPUTS = 100;
// The fee limit the user types, and the fee: 1 to 5 digits, no leading zero;
// the limit at most this many satoshis.
inline constexpr std::size_t MAX_FEE_DIGITS = 5;
inline constexpr std::uint64_t MAX_WITHDRAWAL_FEE_LIMIT_SATS = 10'000;
// The withdrawal must leave at least this many satoshis.
inline constexpr std::uint64_t MIN_WITHDRAWAL_OUTPUT_SATS = 546;

inline constexpr const char* WITHDRAWAL_REQUEST_SCHEMA = "vok-production-withdrawal-request-v1";
inline constexpr const char* WITHDRAWAL_SIGNED_SCHEMA = "vok-production-withdrawal-signed-v1";
inline constexpr const char* WITHDRAWAL_NETWORK = "VOK Blake2b mainnet";

// Which check refused a request or a signing, in the order the checks run:
// X(name, short English text, message). The member set reasons keep the
// shared check's "Production contract review mismatch."; every other reason
// is "Withdrawal review mismatch." (WITHDRAWAL_MISMATCH, from the address
// decoder's header).
#define VOK_WITHDRAWAL_REVIEW_REASONS(X)                                                      \
    /* The text, before decoding. */                                                          \
    X(RequestTooLong, "request too long", WITHDRAWAL_MISMATCH)                                \
    /* The request. */                                                                        \
    X(RequestMembers, "request members", core::CONTRACT_MISMATCH)                             \
    X(RequestSchema, "request schema", WITHDRAWAL_MISMATCH)                                   \
    X(ChainProfile, "chain profile", WITHDRAWAL_MISMATCH)                                     \
    X(ConfiguredRole, "configured role cannot withdraw", WITHDRAWAL_MISMATCH)                 \
    X(Role, "role", WITHDRAWAL_MISMATCH)                                                      \
    X(PublicKey, "public key", WITHDRAWAL_MISMATCH)                                           \
    X(Origin, "origin", WITHDRAWAL_MISMATCH)                                                  \
    X(Destination, "destination differs from the typed one", WITHDRAWAL_MISMATCH)             \
    X(RequestHashForm, "request hash form", WITHDRAWAL_MISMATCH)                              \
    X(RequestHashGiven, "request hash differs from the copied one", WITHDRAWAL_MISMATCH)      \
    X(RequestHashDigest, "request hash is not the request's digest", WITHDRAWAL_MISMATCH)     \
    /* The fee. */                                                                            \
    X(FeeLimitForm, "typed fee limit form", WITHDRAWAL_MISMATCH)                              \
    X(FeeForm, "fee form", WITHDRAWAL_MISMATCH)                                               \
    X(FeeLimitTooHigh, "fee limit above the largest limit", WITHDRAWAL_MISMATCH)              \
    X(FeeAboveLimit, "fee above the limit", WITHDRAWAL_MISMATCH)                              \
    /* The parent transaction. */                                                             \
    X(ParentHexForm, "parent hex form", WITHDRAWAL_MISMATCH)                                  \
    X(ParentEncoding, "parent does not encode back to its bytes", WITHDRAWAL_MISMATCH)        \
    X(ParentInputCount, "parent input count", WITHDRAWAL_MISMATCH)                            \
    X(ParentOutputCount, "parent output count", WITHDRAWAL_MISMATCH)                          \
    X(Vout, "vout", WITHDRAWAL_MISMATCH)                                                      \
    X(OwnKey, "identity key", WITHDRAWAL_MISMATCH)                                            \
    X(ParentMembers, "parent members", core::CONTRACT_MISMATCH)                               \
    X(ParentTxid, "parent txid", WITHDRAWAL_MISMATCH)                                         \
    X(SpentScript, "spent output is not the own script", WITHDRAWAL_MISMATCH)                 \
    X(ParentScript, "parent script is not the own script", WITHDRAWAL_MISMATCH)               \
    X(ParentValue, "parent value", WITHDRAWAL_MISMATCH)                                       \
    /* The amounts. */                                                                        \
    X(AmountTooLarge, "spent amount too large", WITHDRAWAL_MISMATCH)                          \
    X(OutputBelowMinimum, "withdrawal output below the smallest output", WITHDRAWAL_MISMATCH) \
    X(OutputSats, "output sats", WITHDRAWAL_MISMATCH)                                         \
    /* The destination and the transaction. */                                                \
    X(DestinationAddress, "destination address", WITHDRAWAL_MISMATCH)                         \
    X(DestinationIsOwn, "destination is the own script", WITHDRAWAL_MISMATCH)                 \
    X(UnsignedHex, "unsigned hex", WITHDRAWAL_MISMATCH)                                       \
    /* Signing. */                                                                            \
    X(NotConfirmed, "not confirmed", WITHDRAWAL_MISMATCH)                                     \
    X(SigningKeyMismatch, "signing key mismatch", WITHDRAWAL_MISMATCH)                        \
    X(SignatureDoesNotVerify, "signature does not verify", WITHDRAWAL_MISMATCH)

VOK_REVIEW_REASONS(WithdrawalReviewReason, VOK_WITHDRAWAL_REVIEW_REASONS)

// A refusal by the withdrawal review. what() is "Withdrawal review mismatch."
// (WITHDRAWAL_MISMATCH), or "Production contract review mismatch." for the
// member set reasons.
using WithdrawalReviewFailure = ReviewFailure<WithdrawalReviewReason>;

// A parsed withdrawal request: immutable, and cheap to copy (copies share it).
class ProductionWithdrawalReview {
public:
    // Parses and tests a withdrawal request, in this order, the first failing
    // test deciding:
    //  1. the text has at most MAX_WITHDRAWAL_REQUEST_TEXT code units and
    //     decodes to an object;
    //  2. its exact 13 members, then its schema;
    //  3. chainProfile's digest is the production chain profile's;
    //  4. the configured role is buyer or seller and role is it;
    //  5. publicKey is identityPublicKey, origin the configured origin,
    //     destination the typed destination;
    //  6. requestHash is in hash form, equals the request's requestHash and
    //     the digest of the request without it;
    //  7. the typed fee limit and feeSats are 1 to 5 digits without a leading
    //     zero, the limit at most MAX_WITHDRAWAL_FEE_LIMIT_SATS and feeSats
    //     at most the limit;
    //  8. parentHex is lowercase hex of MIN..MAX_PARENT_BYTES bytes that
    //     decodes as a transaction and encodes back to exactly itself, with
    //     1..100 inputs and 1..100 outputs;
    //  9. vout is a JSON integer below the number of outputs;
    // 10. parent has exactly txid, valueSats, scriptPubKey; txid is the
    //     parent's transaction id (over the serialization without witnesses);
    //     the spent output's script and scriptPubKey are the own P2WPKH
    //     script; valueSats is the spent amount in canonical decimal;
    // 11. the spent amount is at most MAX_SATS, the amount minus the fee at
    //     least MIN_WITHDRAWAL_OUTPUT_SATS and outputSats that difference;
    // 12. the typed destination decodes (destinationScript) to a script other
    //     than the own script;
    // 13. unsignedHex is the withdrawal transaction built from all of this.
    //
    // config supplies the configured role, the marketplace origin and the
    // chain profile; destination, requestHash and feeLimit are what the user
    // typed or copied; identityPublicKey the session's public key.
    //
    // Throws WithdrawalReviewFailure with the reason of the failed test,
    // AddressFailure ("Withdrawal review mismatch.") with the rule a typed
    // destination breaks, core::JsonDecodeFailure when the text is not one
    // strict JSON document, ObjectRequiredFailure (a core::TypeFailure) when
    // parent is not an object, and TransactionFailure for a parent that does
    // not decode.
    [[nodiscard]] static ProductionWithdrawalReview parse(const core::Config& config, std::u16string_view requestText,
                                                          std::u16string_view destination, HashText requestHash,
                                                          std::u16string_view feeLimit, KeyText identityPublicKey);

    // Refuses with WithdrawalReviewFailure(reason) ("Withdrawal review
    // mismatch." for every reason but the member set ones) unless passes.
    static void need(bool passes, WithdrawalReviewReason reason);
    // The n bytes of value, least significant first. value must fit in n
    // bytes (n at most 8); a caller bug aborts otherwise.
    [[nodiscard]] static core::Bytes le(std::uint64_t value, std::size_t n);

    // The decoded request, members in the order received.
    [[nodiscard]] const core::Json& request() const { return m_state->request; }
    // The withdrawal transaction built by parse, in its serialization.
    [[nodiscard]] const core::Bytes& unsignedWithdrawal() const { return m_state->unsignedWithdrawal; }
    // The amount of the parent output being spent.
    [[nodiscard]] std::uint64_t inputSats() const { return m_state->inputSats; }
    // "0014" and the HASH160 of the identity public key.
    [[nodiscard]] const std::string& ownScript() const { return m_state->ownScript; }

    // What the user is shown, indented by two spaces per level: network,
    // role, sourceTxid, sourceOutput, inputSats, destination, receiveSats,
    // feeSats, requestHash, liveConfirmationsVerifiedByPhone false.
    [[nodiscard]] std::string reviewJson() const;

    // The unified digest of the withdrawal's input: script code 76 a9 14
    // <key hash> 88 ac, the spent amount and the own script.
    [[nodiscard]] core::Digest32 digest() const;

    // Signs the withdrawal. Both flags must be true and identityKey's public
    // key must be the request's publicKey; the DER signature by the signature
    // rule over digest() must verify. Returns {"schema", "requestHash",
    // "publicKey", "signature"}: the standard padded Base64 of the bare DER
    // bytes, with no sighash byte. Throws WithdrawalReviewFailure ("Withdrawal
    // review mismatch.") with the reason of the failed step.
    [[nodiscard]] core::Json sign(const core::PrivateKey& identityKey, bool confirmed, bool recoveryVerified) const;

private:
    struct State {
        core::Json request;
        core::Bytes unsignedWithdrawal;
        std::uint64_t inputSats = 0;
        std::string ownScript;
    };
    explicit ProductionWithdrawalReview(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> m_state;
};

}  // namespace vok::review
