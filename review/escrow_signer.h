// The escrow PSBT: a BIP-174 version-0 PSBT that spends one 2-of-3 P2WSH
// escrow output, read within hard limits, reviewed against the escrow's
// witness script and the independently verified funding set, signed with
// the unified digest (sighash type 0x21) and written back byte for byte in
// the order it was read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/review_reasons.h"
#include "review/transaction.h"

namespace vok::review {

// The module's sha (lowercase hex of SHA-256) and hex (lowercase hex of
// bytes) are core's, under the names the PSBT rules use.
namespace escrow_signer {
using core::hex;
using core::sha;
}  // namespace escrow_signer

// The limits, each checked before the bytes it covers are read.
inline constexpr std::size_t MAX_PSBT_TEXT = 140'000;  // UTF-16 code units of the Base64 text
inline constexpr std::size_t MAX_PSBT_KEY_BYTES = 10'000;
inline constexpr std::size_t MAX_PSBT_VALUE_BYTES = 100'000;
inline constexpr std::size_t MAX_PSBT_MAP_ENTRIES = 1'000;

// Every refusal of the PSBT module, in review_reasons.h's list form, in the
// order the checks run. Several reasons share one message; the reason tells
// tests which check fired. The last four carry our own texts for failures of
// decoding (Base64, curve points, DER, hex), whose wording is free.
#define VOK_PSBT_REASONS(X)                                                                                   \
    X(TextTooLong, "text too long", "PSBT exceeds pilot size limit")                                          \
    X(NotPsbt, "not psbt", "Not a PSBT")                                                                      \
    X(Truncated, "truncated", "Truncated PSBT")                                                               \
    X(OversizedLength, "oversized length", "Oversized PSBT length")                                           \
    X(NoncanonicalLength, "noncanonical length", "Noncanonical PSBT length")                                  \
    X(OversizedMap, "oversized map", "Oversized PSBT map")                                                    \
    X(DuplicateKey, "duplicate key", "Duplicate PSBT key")                                                    \
    X(OversizedValue, "oversized value", "Oversized PSBT value")                                              \
    X(NotVersionZero, "not version zero", "Only PSBT v0 with an unsigned transaction is supported")           \
    X(InputOutputCount, "input output count", "Pilot supports one escrow input and up to two payout outputs") \
    X(WitnessForm, "witness form", "Transaction must be unsigned")                                            \
    X(ReencodingDiffers, "reencoding differs", "Transaction must be unsigned")                                \
    X(ScriptSigPresent, "script sig present", "Transaction must be unsigned")                                 \
    X(TrailingData, "trailing data", "Trailing PSBT data")                                                    \
    X(NotEscrowScript, "not escrow script", "Only exact 2-of-3 native P2WSH is supported")                    \
    X(KeyPushNot33, "key push not33", "Compressed public keys required")                                      \
    X(KeysNotSorted, "keys not sorted", "Three distinct sorted keys required")                                \
    X(UnsupportedInput, "unsupported input", "Unsupported or finalized input")                                \
    X(MalformedInputKey, "malformed input key", "Malformed PSBT input key")                                   \
    X(UnknownSigner, "unknown signer", "Unknown partial signer")                                              \
    X(WitnessScriptDiffers, "witness script differs", "Witness script differs from saved escrow")             \
    X(SighashNotUnified, "sighash not unified", "Only ALL|UNIFIED signing is allowed")                        \
    X(WitnessUtxoNotEscrow, "witness utxo not escrow", "Witness UTXO is not this escrow")                     \
    X(OutpointRepeated, "outpoint repeated", "Funding amount/outpoint not independently verified")            \
    X(FundingNotVerified, "funding not verified", "Funding amount/outpoint not independently verified")       \
    X(ZeroAmount, "zero amount", "Funding amount/outpoint not independently verified")                        \
    X(FundingSetDiffers, "funding set differs", "Funding set differs from the transaction")                   \
    X(NegativeFee, "negative fee", "Invalid outputs or excessive network fee")                                \
    X(NegativeFeeLimit, "negative fee limit", "Invalid outputs or excessive network fee")                     \
    X(FeeAboveLimit, "fee above limit", "Invalid outputs or excessive network fee")                           \
    X(OutputNotPositive, "output not positive", "Invalid outputs or excessive network fee")                   \
    X(SignatureUnprotected, "signature unprotected", "Invalid or unprotected existing signature")             \
    X(SignatureDoesNotVerify, "signature does not verify", "Invalid or unprotected existing signature")       \
    X(TransactionChanged, "transaction changed", "The transaction changed after review")                      \
    X(NotParticipant, "not participant", "This key is not an escrow participant")                             \
    X(SelfCheckFailed, "self check failed", "Signature self-check failed")                                    \
    X(NotBase64, "not base64", "PSBT text is not Base64.")                                                    \
    X(KeyNotOnCurve, "key not on curve", "Escrow key is not a compressed secp256k1 point.")                   \
    X(SignatureNotDer, "signature not der", "Existing signature is not DER.")                                 \
    X(WitnessScriptNotHex, "witness script not hex", "Witness script is not lowercase hex.")

VOK_REVIEW_REASONS(PsbtReason, VOK_PSBT_REASONS)
// The PSBT format failure; what() is the reason's message.
using PsbtFailure = ReviewFailure<PsbtReason>;

// Raises the PSBT format failure for reason; never returns.
[[noreturn]] void invalid(PsbtReason reason);

// One PSBT map: its entries in the order they were read, looked up by the
// whole key bytes (key type byte first).
struct PsbtEntry {
    core::Bytes key;
    core::Bytes value;
};

class PsbtMap {
public:
    [[nodiscard]] const std::vector<PsbtEntry>& entries() const noexcept { return m_entries; }
    [[nodiscard]] std::size_t size() const noexcept { return m_entries.size(); }
    [[nodiscard]] bool contains(std::span<const std::uint8_t> key) const;
    // The value under key, or null.
    [[nodiscard]] const core::Bytes* find(std::span<const std::uint8_t> key) const;
    // Replaces the value of an existing key where it stands, or appends the key.
    void set(core::Bytes key, core::Bytes value);

private:
    std::vector<PsbtEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_index;  // key bytes -> position
};

// The funding set exactly as the caller handed it over: outpoint text
// ("<display-order txid, 64 lowercase hex>:<decimal index>") to amount text
// (canonical decimal sats). Compared as text.
using FundingSet = std::vector<std::pair<std::string, std::string>>;

struct PsbtOutputReview {
    core::Bytes script;
    std::uint64_t sats = 0;  // always positive once reviewed
};

// What review() found, with bytes and numbers inside; toJson() gives the
// shown record {"transactionHash", "witnessScript", "keys", "inputSats",
// "feeSats", "outputs": [{"script", "sats"}]} in that order.
struct PsbtReview {
    core::Digest32 transactionHash{};  // one SHA-256 of the unsigned transaction bytes (not the txid)
    std::string witnessScript;         // the witness script hex as handed to review
    std::array<std::array<std::uint8_t, 33>, 3> keys{};
    std::uint64_t inputSats = 0;
    std::uint64_t feeSats = 0;
    std::vector<PsbtOutputReview> outputs;

    [[nodiscard]] core::Json toJson() const;
};

class EscrowPsbt {
public:
    // The cursor of the PSBT's map layout (named _Reader in our design notes;
    // a leading underscore before a capital is reserved in C++). Used on the
    // whole PSBT and on any value read with the same rules.
    class Reader {
    public:
        explicit Reader(std::span<const std::uint8_t> bytes) : m_cursor(bytes) {}
        // The next n bytes; PsbtFailure(Truncated) when fewer remain.
        [[nodiscard]] std::span<const std::uint8_t> take(std::size_t n);
        // A compact size in its shortest form: OversizedLength for 0xFF,
        // NoncanonicalLength for a longer form than needed, Truncated.
        [[nodiscard]] std::uint32_t compact();
        // One map up to its 0x00 terminator, within the key, value and entry
        // limits (each checked before the bytes it covers are read).
        [[nodiscard]] PsbtMap map();
        [[nodiscard]] std::size_t offset() const noexcept { return m_cursor.offset(); }
        [[nodiscard]] std::size_t remaining() const noexcept { return m_cursor.remaining(); }

    private:
        core::ByteCursor m_cursor;
    };

    // Reads the Base64 text of a PSBT, in this order: at most MAX_PSBT_TEXT
    // UTF-16 code units; strict Base64 (NotBase64); the magic "psbt" 0xFF;
    // the global map, which must hold only the unsigned transaction (key 00);
    // the transaction (TransactionFailure when it does not decode); one input
    // and one or two outputs; the legacy form without witnesses, re-encoding
    // to exactly the received bytes, no scriptSig; the input and output maps;
    // nothing after them. Throws PsbtFailure or TransactionFailure.
    [[nodiscard]] static EscrowPsbt parse(std::u16string_view text);
    [[nodiscard]] static EscrowPsbt parse(std::string_view text);

    // Reviews the PSBT against the escrow witness script (lowercase hex), the
    // independently verified funding set and the fee limit maxFee (decimal
    // text of any size, "-" allowed and refused as a limit). Throws
    // PsbtFailure with the first check that fails; core::ArgumentFailure
    // when maxFee is not an optionally negative decimal number.
    [[nodiscard]] PsbtReview review(const FundingSet& fundingSet, std::string_view maxFee,
                                    std::string_view witnessScriptHex) const;

    // Reviews again, requires the review's transaction hash to be the one the
    // caller reviewed (64 hex, compared as text), signs every input with key
    // over the unified digest, checks each new signature, writes the sighash
    // entry 21000000 and the partial signature under 02 + the public key
    // (replaced in place, or appended) and returns serialize(). On failure
    // the PSBT is unchanged.
    [[nodiscard]] std::string sign(std::string_view expectedHash, const FundingSet& fundingSet, std::string_view maxFee,
                                   const core::PrivateKey& key, std::string_view witnessScriptHex);

    // The Base64 text of the PSBT as it stands.
    [[nodiscard]] std::string serialize() const;
    // The PSBT's bytes as it stands.
    [[nodiscard]] core::Bytes serializeBytes() const;

    [[nodiscard]] const PsbtMap& globalMap() const noexcept { return m_globalMap; }
    [[nodiscard]] const std::vector<PsbtMap>& inputMaps() const noexcept { return m_inputMaps; }
    [[nodiscard]] const std::vector<PsbtMap>& outputMaps() const noexcept { return m_outputMaps; }
    [[nodiscard]] const Transaction& transaction() const noexcept { return m_transaction; }
    [[nodiscard]] const core::Bytes& unsignedTx() const noexcept { return m_unsignedTx; }

private:
    EscrowPsbt() = default;
    static EscrowPsbt parseBytes(std::span<const std::uint8_t> bytes);
    static void _mapBytes(core::Bytes& out, const PsbtMap& map);
    static void _compact(core::Bytes& out, std::size_t n);

    PsbtMap m_globalMap;
    std::vector<PsbtMap> m_inputMaps;
    std::vector<PsbtMap> m_outputMaps;
    Transaction m_transaction;
    core::Bytes m_unsignedTx;
};

}  // namespace vok::review
