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

// Every refusal of the PSBT module: X(reason, message), in the order the
// checks run. Several reasons share one message; the reason tells tests
// which check fired. The last three carry our own texts for failures of
// decoding (Base64, curve points, DER), whose wording is free.
#define VOK_PSBT_REASONS(X)                                                             \
    X(TextTooLong, "PSBT exceeds pilot size limit")                                     \
    X(NotPsbt, "Not a PSBT")                                                            \
    X(Truncated, "Truncated PSBT")                                                      \
    X(OversizedLength, "Oversized PSBT length")                                         \
    X(NoncanonicalLength, "Noncanonical PSBT length")                                   \
    X(OversizedMap, "Oversized PSBT map")                                               \
    X(DuplicateKey, "Duplicate PSBT key")                                               \
    X(OversizedValue, "Oversized PSBT value")                                           \
    X(NotVersionZero, "Only PSBT v0 with an unsigned transaction is supported")         \
    X(InputOutputCount, "Pilot supports one escrow input and up to two payout outputs") \
    X(WitnessForm, "Transaction must be unsigned")                                      \
    X(ReencodingDiffers, "Transaction must be unsigned")                                \
    X(ScriptSigPresent, "Transaction must be unsigned")                                 \
    X(TrailingData, "Trailing PSBT data")                                               \
    X(NotEscrowScript, "Only exact 2-of-3 native P2WSH is supported")                   \
    X(KeyPushNot33, "Compressed public keys required")                                  \
    X(KeysNotSorted, "Three distinct sorted keys required")                             \
    X(UnsupportedInput, "Unsupported or finalized input")                               \
    X(MalformedInputKey, "Malformed PSBT input key")                                    \
    X(UnknownSigner, "Unknown partial signer")                                          \
    X(WitnessScriptDiffers, "Witness script differs from saved escrow")                 \
    X(SighashNotUnified, "Only ALL|UNIFIED signing is allowed")                         \
    X(WitnessUtxoNotEscrow, "Witness UTXO is not this escrow")                          \
    X(OutpointRepeated, "Funding amount/outpoint not independently verified")           \
    X(FundingNotVerified, "Funding amount/outpoint not independently verified")         \
    X(ZeroAmount, "Funding amount/outpoint not independently verified")                 \
    X(FundingSetDiffers, "Funding set differs from the transaction")                    \
    X(NegativeFee, "Invalid outputs or excessive network fee")                          \
    X(NegativeFeeLimit, "Invalid outputs or excessive network fee")                     \
    X(FeeAboveLimit, "Invalid outputs or excessive network fee")                        \
    X(OutputNotPositive, "Invalid outputs or excessive network fee")                    \
    X(SignatureUnprotected, "Invalid or unprotected existing signature")                \
    X(SignatureDoesNotVerify, "Invalid or unprotected existing signature")              \
    X(TransactionChanged, "The transaction changed after review")                       \
    X(NotParticipant, "This key is not an escrow participant")                          \
    X(SelfCheckFailed, "Signature self-check failed")                                   \
    X(NotBase64, "PSBT text is not Base64.")                                            \
    X(KeyNotOnCurve, "Escrow key is not a compressed secp256k1 point.")                 \
    X(SignatureNotDer, "Existing signature is not DER.")                                \
    X(WitnessScriptNotHex, "Witness script is not lowercase hex.")

enum class PsbtReason {
#define VOK_X(name, message) name,
    VOK_PSBT_REASONS(VOK_X)
#undef VOK_X
};

[[nodiscard]] std::string_view reasonName(PsbtReason reason);
[[nodiscard]] const char* reasonMessage(PsbtReason reason);

// The PSBT format failure; what() is the reason's message.
class PsbtFailure : public core::FormatFailure {
public:
    explicit PsbtFailure(PsbtReason reason);
    [[nodiscard]] PsbtReason reason() const noexcept { return m_reason; }

private:
    PsbtReason m_reason;
};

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
