// The payout (spend) review: the strict parser of a payout request (the
// order's funding authorization with all three parties' funding proofs, the
// escrow deposit, the payout decision and the payout transaction as a PSBT),
// the review it makes, and the signed payout that adds the signer's partial
// signature with its per-order key once the user confirmed. Everything the
// transaction must pay is recomputed from the contract and the decision and
// never read from the request; every funding proof is checked again at the
// moment its party accepted. Nothing is broadcast.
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
#include "core/signature.h"
#include "review/review_checks.h"
#include "review/review_inputs.h"
#include "review/review_schemas.h"

namespace vok::review {

// A payout request may have at most this many UTF-16 code units; longer texts
// are refused before they are decoded.
inline constexpr std::size_t MAX_SPEND_REQUEST_TEXT = 80'000;
// The decision's reason: this many UTF-16 code units at least and at most.
inline constexpr std::size_t MIN_DECISION_REASON = 10;
inline constexpr std::size_t MAX_DECISION_REASON = 1'000;
// The network fee of a payout is at least this many satoshis.
inline constexpr std::uint64_t MIN_PAYOUT_NETWORK_FEE_SATS = 1'000;
// The smallest payout output; an amount of 0 has no output at all.
inline constexpr std::uint64_t MIN_PAYOUT_SATS = 546;
// The largest deposit output index (a transaction's 32-bit vout).
inline constexpr std::int64_t MAX_DEPOSIT_VOUT = 4'294'967'295;

inline constexpr const char* PAYOUT_MISMATCH = "Production payout mismatch.";

// The funding authorization a payout request carries (the request's and the
// signed document's schemas are in review_schemas.h).
inline constexpr const char* FUNDING_AUTHORIZATION_SCHEMA = "vok-production-funding-authorization-v1";

// Which check refused a request or a signing, in the order the checks run:
// X(name, short English text, message). The user sees one fixed message
// whatever the reason; the reason lets tests see that a document was refused
// for the right cause. The member set and amount reasons keep the shared
// checks' "Production contract review mismatch."; every other reason is
// "Production payout mismatch.".
#define VOK_SPEND_REVIEW_REASONS(X)                                                               \
    /* The text, before decoding. */                                                              \
    X(RequestTooLong, "request too long", PAYOUT_MISMATCH)                                        \
    /* The request. */                                                                            \
    X(RequestMembers, "request members", core::CONTRACT_MISMATCH)                                 \
    X(RequestSchema, "request schema", PAYOUT_MISMATCH)                                           \
    X(RequestHashForm, "request hash form", PAYOUT_MISMATCH)                                      \
    X(RequestHashGiven, "request hash differs from the copied one", PAYOUT_MISMATCH)              \
    X(RequestHashDigest, "request hash is not the request's digest", PAYOUT_MISMATCH)             \
    /* The funding authorization. */                                                              \
    X(AuthorizationMembers, "authorization members", core::CONTRACT_MISMATCH)                     \
    X(AuthorizationSchema, "authorization schema", PAYOUT_MISMATCH)                               \
    X(SpendingAuthorized, "spendingAuthorized is not false", PAYOUT_MISMATCH)                     \
    X(AuthorizationHash, "authorization hash", PAYOUT_MISMATCH)                                   \
    X(BundleContract, "bundle holds no contract", PAYOUT_MISMATCH)                                \
    X(ProofsMembers, "proofs members", core::CONTRACT_MISMATCH)                                   \
    X(AcceptedAtMembers, "acceptedAt members", core::CONTRACT_MISMATCH)                           \
    /* The signer. */                                                                             \
    X(RoleUnknown, "role unknown", PAYOUT_MISMATCH)                                               \
    X(SignerKeyMismatch, "signer key mismatch", PAYOUT_MISMATCH)                                  \
    /* Each party's funding proof, buyer, seller, market in turn. */                              \
    X(ProofMembers, "funding proof members", core::CONTRACT_MISMATCH)                             \
    X(ProofSchema, "funding proof schema", PAYOUT_MISMATCH)                                       \
    X(AcceptedAtNotInteger, "acceptedAt not an integer", PAYOUT_MISMATCH)                         \
    /* The deposit. */                                                                            \
    X(DepositMembers, "deposit members", core::CONTRACT_MISMATCH)                                 \
    X(DepositTxid, "deposit txid form", PAYOUT_MISMATCH)                                          \
    X(DepositBlockHash, "deposit block hash form", PAYOUT_MISMATCH)                               \
    X(DepositVout, "deposit vout", PAYOUT_MISMATCH)                                               \
    X(DepositValue, "deposit value", PAYOUT_MISMATCH)                                             \
    X(DepositScript, "deposit script", PAYOUT_MISMATCH)                                           \
    /* The decision. */                                                                           \
    X(DecisionMembers, "decision members", core::CONTRACT_MISMATCH)                               \
    X(DisputedNotBoolean, "disputed not a boolean", PAYOUT_MISMATCH)                              \
    X(DecisionBy, "decision by", PAYOUT_MISMATCH)                                                 \
    X(UndisputedScenario, "undisputed decision is not a release", PAYOUT_MISMATCH)                \
    X(DecisionReason, "decision reason", PAYOUT_MISMATCH)                                         \
    /* The amounts. */                                                                            \
    X(PriceSats, "seller price not sats", core::CONTRACT_MISMATCH)                                \
    X(ReserveSats, "fee reserve not sats", core::CONTRACT_MISMATCH)                               \
    X(FeeSats, "network fee not sats", core::CONTRACT_MISMATCH)                                   \
    X(FeeBelowMinimum, "network fee below minimum", PAYOUT_MISMATCH)                              \
    X(FeeAboveReserve, "network fee above the reserve", PAYOUT_MISMATCH)                          \
    X(ScenarioUnknown, "disputed scenario unknown", PAYOUT_MISMATCH)                              \
    X(RoleNotAllowed, "role may not sign this decision", PAYOUT_MISMATCH)                         \
    X(AwardSats, "seller award not sats", core::CONTRACT_MISMATCH)                                \
    X(AwardAbovePrice, "seller award above the price", PAYOUT_MISMATCH)                           \
    X(AwardNotNull, "seller award not null", PAYOUT_MISMATCH)                                     \
    X(PayoutBelowMinimum, "payout below the smallest output", PAYOUT_MISMATCH)                    \
    X(NoPayout, "no payout", PAYOUT_MISMATCH)                                                     \
    X(TotalDepositSats, "total deposit not sats", core::CONTRACT_MISMATCH)                        \
    X(PayoutSum, "payouts plus fee differ from the deposit", PAYOUT_MISMATCH)                     \
    /* The transaction summary and its PSBT. */                                                   \
    X(TransactionMembers, "transaction members", core::CONTRACT_MISMATCH)                         \
    X(Outputs, "outputs differ from the payouts", PAYOUT_MISMATCH)                                \
    X(PsbtNotText, "psbt not text", PAYOUT_MISMATCH)                                              \
    X(PsbtNotCanonical, "psbt text is not its canonical encoding", PAYOUT_MISMATCH)               \
    X(InputMapEntries, "input map is not witness utxo, sighash, witness script", PAYOUT_MISMATCH) \
    X(OutputMapNotEmpty, "output map not empty", PAYOUT_MISMATCH)                                 \
    X(SighashEntry, "sighash entry", PAYOUT_MISMATCH)                                             \
    X(TransactionVersion, "transaction version", PAYOUT_MISMATCH)                                 \
    X(TransactionLockTime, "transaction lock time", PAYOUT_MISMATCH)                              \
    X(InputSequence, "input sequence", PAYOUT_MISMATCH)                                           \
    X(ReviewFee, "reviewed fee differs from the network fee", PAYOUT_MISMATCH)                    \
    X(TransactionHash, "transaction hash", PAYOUT_MISMATCH)                                       \
    X(UnsignedHex, "unsigned hex", PAYOUT_MISMATCH)                                               \
    X(Txid, "txid", PAYOUT_MISMATCH)                                                              \
    X(ReviewOutputs, "reviewed outputs differ from the payouts", PAYOUT_MISMATCH)                 \
    /* Signing. */                                                                                \
    X(NotConfirmed, "not confirmed", PAYOUT_MISMATCH)                                             \
    X(SigningKeyMismatch, "signing key mismatch", PAYOUT_MISMATCH)

VOK_REVIEW_REASONS(SpendReviewReason, VOK_SPEND_REVIEW_REASONS)

// A refusal by the spend review. what() is "Production payout mismatch."
// (PAYOUT_MISMATCH), or "Production contract review mismatch." for the
// member set and amount reasons, as listed above.
using SpendReviewFailure = ReviewFailure<SpendReviewReason>;

// A parsed payout request: immutable, and cheap to copy (copies share it).
class ProductionSpendReview {
public:
    // Parses and tests a payout request, in this order, the first failing
    // test deciding:
    //  1. the text has at most MAX_SPEND_REQUEST_TEXT code units and decodes
    //     to an object;
    //  2. its exact member set, then its schema;
    //  3. requestHash is in hash form, equals the request's requestHash and
    //     the digest of the request without it;
    //  4. the authorization: member set, schema, spendingAuthorized false,
    //     authorizationHash the digest of the authorization without it;
    //  5. bundle holds a contract object, proofs and acceptedAt have exactly
    //     buyer, seller, market;
    //  6. signerRole is buyer, seller or market and the contract's keys at it
    //     is signerPublicKey;
    //  7. for buyer, seller, market in turn: the funding proof's member set
    //     and schema, acceptedAt an integer; the funding request rebuilt from
    //     the bundle, the terms and the proof's challenge passes
    //     ProductionFundingReview::parse at that party's acceptedAt, for the
    //     party's key and role; the proof's signature passes its verify;
    //  8. the deposit: member set, txid and fundingBlockHash in hash form,
    //     vout a JSON integer 0..MAX_DEPOSIT_VOUT, valueSats and scriptPubKey
    //     the contract's;
    //  9. the decision: member set, disputed a boolean, by, scenario, reason;
    // 10. the fee: the contract's price and reserve and the fee are sats, the
    //     fee MIN_PAYOUT_NETWORK_FEE_SATS..reserve;
    // 11. the decision's scenario has roles and signerRole is among them;
    // 12. the seller award and the payouts (buyer then seller, amounts above
    //     0 only, none below MIN_PAYOUT_SATS) add up with the fee to the
    //     deposit;
    // 13. the transaction summary: member set, outputs equal to the payouts
    //     by digest;
    // 14. the PSBT text parses (EscrowPsbt) and serializes to itself;
    // 15. its one input map holds exactly witness UTXO, sighash type 21 00
    //     00 00 and witness script; its output maps are empty;
    // 16. version 2, lock time 0, sequence 0xfffffffe;
    // 17. the PSBT review against the deposit, the fee and the contract's
    //     witness script matches fee, transactionHash, unsignedHex, txid and
    //     the payout outputs.
    //
    // config supplies the marketplace origin, the market key and the chain
    // profile; contractHash, fundingTermsHash and requestHash are what the
    // user copied independently; signer the identity key and role the
    // request must be for (its time is not used: each funding review runs at
    // its party's acceptance time).
    //
    // Throws:
    // - SpendReviewFailure with the reason of the failed test;
    // - core::JsonDecodeFailure when the text is not one strict JSON document;
    // - ObjectRequiredFailure (a core::TypeFailure) when a member that must
    //   be an object is not one ("request", "authorization", "bundle",
    //   "contract", "proofs", "acceptedAt", "keys", a party's proof,
    //   "deposit", "decision", "transaction");
    // - whatever ProductionFundingReview::parse throws for a party's rebuilt
    //   request, unchanged;
    // - the PSBT's own failures (PsbtFailure and the decoders' failures).
    [[nodiscard]] static ProductionSpendReview parse(const core::Config& config, std::u16string_view requestText,
                                                     HashText contractHash, HashText fundingTermsHash,
                                                     HashText requestHash, const Signer& signer);

    // The decoded request, members in the order received.
    [[nodiscard]] const core::Json& request() const { return m_state->request; }
    [[nodiscard]] const std::string& signerRole() const { return m_state->signerRole; }
    [[nodiscard]] const std::string& signerPublicKey() const { return m_state->signerPublicKey; }

    // What the user is shown, indented by two spaces per level: order (the
    // contract's snapshot), decision, deposit, outputs, transactionHash and
    // replacementAuthorized false; nested objects keep their received order.
    [[nodiscard]] std::string reviewJson() const;

    // Adds the partial signature of the signer's order key. In order: both
    // flags must be true and identityKey's public key must be
    // signerPublicKey (SpendReviewFailure "Production payout mismatch."
    // otherwise); the PSBT is parsed again; the order key is derived
    // (OrderKeyFailure "Wrong identity.", "Invalid order key.", "Order key
    // mismatch."); the PSBT is reviewed again and signed (its own failures).
    // Returns the signed payout {"schema", "orderId", "contractHash",
    // "fundingTermsHash", "requestHash", "transactionHash", "signerRole",
    // "signerPublicKey", "orderPublicKey", "psbt"} in that order. The order
    // key exists only inside this call.
    [[nodiscard]] core::Json sign(const core::PrivateKey& identityKey, bool confirmed, bool recoveryVerified) const;

private:
    struct State {
        core::Json request;
        std::string signerRole;
        std::string signerPublicKey;
        std::uint64_t networkFeeSats = 0;
    };
    explicit ProductionSpendReview(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    std::shared_ptr<const State> m_state;
};

}  // namespace vok::review
