/*
 * Reads a PSBT into ordered maps, checks it against an escrow script, a funding set and a fee
 * limit, and adds one key's signatures. Both parse overloads end in parseBytes, which runs one
 * Reader over the whole buffer; the decoded transaction tells it how many input and output maps
 * follow. review leaves the parsed object unchanged, and sign calls it first, relying on its
 * checks for lookups that it then dereferences without a test. PSBT refusals go through invalid,
 * which throws, so the order of the checks decides which reason the caller sees.
 */
#include "review/escrow_signer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "core/base64.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/unified_digest.h"

namespace vok::review {
namespace {

using escrow_signer::hex;
using escrow_signer::sha;

constexpr std::array<std::uint8_t, 5> MAGIC = {0x70, 0x73, 0x62, 0x74, 0xFF};  // "psbt" 0xFF
// Key types are the first byte of an entry's key and are numbered per kind of map: 0x00 is the
// unsigned transaction only in the global map, while in an input map it reaches the default case
// of checkInputKeyTypes and is refused.
constexpr std::uint8_t GLOBAL_UNSIGNED_TX = 0x00;
constexpr std::uint8_t IN_WITNESS_UTXO = 0x01;
constexpr std::uint8_t IN_PARTIAL_SIG = 0x02;
constexpr std::uint8_t IN_SIGHASH_TYPE = 0x03;
constexpr std::uint8_t IN_WITNESS_SCRIPT = 0x05;
constexpr std::uint8_t IN_BIP32_DERIVATION = 0x06;
// The entry holds a 32-bit little-endian number, so the one-byte type comes first and three zero
// bytes follow.
constexpr std::array<std::uint8_t, 4> SIGHASH_VALUE = {SIGHASH_ALL_UNIFIED, 0x00, 0x00, 0x00};
// One type byte and a compressed key: 1 + 33 = 34.
constexpr std::size_t PARTIAL_SIG_KEY_BYTES = 34;

// The escrow witness script: OP_2, three pushes of 33 bytes, OP_3,
// OP_CHECKMULTISIG.
constexpr std::size_t WITNESS_SCRIPT_BYTES = 105;
using opcodes::OP_2;
using opcodes::OP_3;
using opcodes::OP_CHECKMULTISIG;
using opcodes::PUSH_33;
// Offsets of the push opcodes. OP_2 is at 0 and each push takes 1 + 33 = 34 bytes, giving 1, 35
// and 69; the third key ends at 102, which leaves 103 for OP_3 and 104 for OP_CHECKMULTISIG.
constexpr std::array<std::size_t, 3> KEY_PUSH_OFFSETS = {1, 35, 69};

// The explicit length keeps zero bytes inside a key, so different keys stay different in the
// string index.
std::string keyString(std::span<const std::uint8_t> key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// A 64-bit value has at most 20 digits, so the buffer cannot run out and the error code needs no
// test. The text has no leading zeros, which matters because funding amounts are compared as text.
std::string decimal(std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

// 128 bits hold every sum and difference here: at most one input of up to
// 2^64 - 1 and two outputs of signed 64-bit amounts.
__extension__ typedef __int128 Wide;

// The fee limit: decimal text of any size with an optional "-". Values
// beyond 128 bits are above every possible fee and are clamped.
struct FeeLimit {
    // value holds the magnitude only; review refuses a negative limit before it compares the
    // value.
    bool negative = false;
    Wide value = 0;
};

FeeLimit feeLimit(std::string_view text) {
    FeeLimit limit;
    if (!text.empty() && text.front() == '-') {
        limit.negative = true;
        text.remove_prefix(1);
    }
    // The sign is already removed, so a lone "-" is empty here and throws, as do "+5" and "--5".
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw core::ArgumentFailure("Fee limit is not a whole number.");
    // A fee here stays below 2^66, far under 2^100. The clamp also keeps the next step in range,
    // since 2^100 * 10 + 9 still fits in 128 bits. Stopping early skips no check, because all the
    // digits were tested above.
    constexpr Wide CLAMP = static_cast<Wide>(1) << 100;
    for (const char c : text) {
        limit.value = limit.value * 10 + (c - '0');
        if (limit.value > CLAMP) {
            limit.value = CLAMP;
            break;
        }
    }
    if (limit.value == 0) limit.negative = false;  // "-0" is zero
    return limit;
}

// The three keys of an exact escrow witness script, checked slot by slot.
std::array<core::PublicKey, 3> escrowKeys(std::span<const std::uint8_t> script,
                                          std::array<std::array<std::uint8_t, 33>, 3>& keyBytes) {
    // The size is tested first, so the fixed offsets used here and in the loop stay inside the
    // script.
    if (script.size() != WITNESS_SCRIPT_BYTES || script[0] != OP_2 || script[WITNESS_SCRIPT_BYTES - 2] != OP_3 ||
        script[WITNESS_SCRIPT_BYTES - 1] != OP_CHECKMULTISIG)
        invalid(PsbtReason::NotEscrowScript);
    std::array<std::optional<core::PublicKey>, 3> keys;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        const std::size_t at = KEY_PUSH_OFFSETS[slot];
        if (script[at] != PUSH_33) invalid(PsbtReason::KeyPushNot33);
        const std::span<const std::uint8_t> key = script.subspan(at + 1, 33);
        keys[slot] = core::PublicKey::fromCompressed(key);
        if (!keys[slot]) invalid(PsbtReason::KeyNotOnCurve);
        // The raw bytes also go to the caller's array; review matches partial signers against them
        // and returns them in its result.
        std::copy(key.begin(), key.end(), keyBytes[slot].begin());
    }
    // Byte order of equal-length keys is the order of their lowercase hex.
    if (!(keyBytes[0] < keyBytes[1] && keyBytes[1] < keyBytes[2])) invalid(PsbtReason::KeysNotSorted);
    // The strict comparison above also refuses duplicates, as two equal keys are not less than
    // each other. A signer key therefore matches one slot at most.
    return {*keys[0], *keys[1], *keys[2]};
}

// The slot of the participant key in a partial-signature key, or nullopt.
std::optional<std::size_t> signerSlot(std::span<const std::uint8_t> entryKey,
                                      const std::array<std::array<std::uint8_t, 33>, 3>& keys) {
    // std::equal below takes its length from the entry alone, so without this test a bare type
    // byte would match slot 0 and a longer key would be compared past the end of the slot.
    if (entryKey.size() != PARTIAL_SIG_KEY_BYTES) return std::nullopt;
    const std::span<const std::uint8_t> key = entryKey.subspan(1);
    for (std::size_t slot = 0; slot < keys.size(); ++slot)
        if (std::equal(key.begin(), key.end(), keys[slot].begin())) return slot;
    return std::nullopt;
}

// Works as a list of accepted types. key[0] exists in every entry because Reader::map treats a
// zero key length as the end of the map and never stores an empty key.
void checkInputKeyTypes(const PsbtMap& map, const std::array<std::array<std::uint8_t, 33>, 3>& keys) {
    for (const PsbtEntry& entry : map.entries()) {
        switch (entry.key[0]) {
            case IN_WITNESS_UTXO:
            case IN_SIGHASH_TYPE:
            case IN_WITNESS_SCRIPT:
                // These types carry no key data. An entry under a longer key such as 03 00 would
                // be a separate entry that findType, which looks up the bare type byte, would not
                // see.
                if (entry.key.size() != 1) invalid(PsbtReason::MalformedInputKey);
                break;
            case IN_PARTIAL_SIG:
                // review later dereferences signerSlot for these entries, which depends on this
                // check.
                if (!signerSlot(entry.key, keys)) invalid(PsbtReason::UnknownSigner);
                break;
            case IN_BIP32_DERIVATION:
                break;  // accepted as it is and never examined
            default:
                invalid(PsbtReason::UnsupportedInput);
        }
    }
}

const core::Bytes* findType(const PsbtMap& map, std::uint8_t type) {
    const std::array<std::uint8_t, 1> key = {type};
    return map.find(key);
}

// Must give the same text as the funding set's keys: an entry written with index "01" is not found
// for index 1.
std::string outpointText(const TxInput& input) {
    return displayTxid(input.previousTxid) + ":" + decimal(input.previousIndex);
}

// Returns a pointer into the caller's set, or null. If an outpoint is listed twice the first entry
// is used here, and the count comparison in review then refuses the set.
const std::string* fundingAmount(const FundingSet& fundingSet, const std::string& outpoint) {
    for (const auto& [key, amount] : fundingSet)
        if (key == outpoint) return &amount;
    return nullptr;
}

// Both vectors run in input order, so position i describes input i; escrowDigest receives them in
// that form.
struct CheckedInputs {
    std::vector<std::uint64_t> amounts;
    std::vector<core::Bytes> scripts;
};

}  // namespace

void invalid(PsbtReason reason) {
    throw PsbtFailure(reason);
}

// ---- PsbtMap ----

bool PsbtMap::contains(std::span<const std::uint8_t> key) const {
    return m_index.contains(keyString(key));
}

// The pointer refers to the stored entry, so a later set that appends can invalidate it.
const core::Bytes* PsbtMap::find(std::span<const std::uint8_t> key) const {
    const auto it = m_index.find(keyString(key));
    return it == m_index.end() ? nullptr : &m_entries[it->second].value;
}

// Entries are never removed or reordered, so the positions held in m_index stay right and the maps
// are written back in the order they were read.
void PsbtMap::set(core::Bytes key, core::Bytes value) {
    std::string indexKey = keyString(key);
    if (const auto it = m_index.find(indexKey); it != m_index.end()) {
        m_entries[it->second].value = std::move(value);
        return;
    }
    // The size before the append is the new entry's position, so the index is filled first.
    m_index.emplace(std::move(indexKey), m_entries.size());
    m_entries.push_back({std::move(key), std::move(value)});
}

// ---- Reader ----

std::span<const std::uint8_t> EscrowPsbt::Reader::take(std::size_t n) {
    // Comparing with the remaining count, not adding to the offset, means a huge n cannot
    // overflow.
    if (n > m_cursor.remaining()) invalid(PsbtReason::Truncated);
    return m_cursor.take(n);
}

std::uint32_t EscrowPsbt::Reader::compact() {
    const std::uint8_t first = take(1)[0];
    if (first < 0xFD) return first;
    if (first == 0xFF) invalid(PsbtReason::OversizedLength);
    std::uint32_t value = 0;
    const std::span<const std::uint8_t> bytes = take(first == 0xFD ? 2 : 4);
    // The bytes are little-endian, so the last one is folded in first: FD 00 01 gives 0x01, then
    // 0x0100 = 256.
    for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    // Each form must be needed: FD FC 00 is 252, which fits in one byte, and is refused. With one
    // encoding per length, writing the maps again can give back the bytes that were read.
    if (value < 0xFD || (first == 0xFE && value < 0x10000)) invalid(PsbtReason::NoncanonicalLength);
    return value;
}

PsbtMap EscrowPsbt::Reader::map() {
    PsbtMap map;
    for (;;) {
        const std::uint32_t keyLength = compact();
        if (keyLength == 0) return map;
        // The count is tested before the entry is added, so a map may hold exactly
        // MAX_PSBT_MAP_ENTRIES and the next key is refused.
        if (keyLength > MAX_PSBT_KEY_BYTES || map.size() >= MAX_PSBT_MAP_ENTRIES) invalid(PsbtReason::OversizedMap);
        const std::span<const std::uint8_t> key = take(keyLength);
        // PsbtMap::set would replace the earlier value, so a repeated key has to be caught before
        // it is stored.
        if (map.contains(key)) invalid(PsbtReason::DuplicateKey);
        const std::uint32_t valueLength = compact();
        if (valueLength > MAX_PSBT_VALUE_BYTES) invalid(PsbtReason::OversizedValue);
        const std::span<const std::uint8_t> value = take(valueLength);
        map.set(core::Bytes(key.begin(), key.end()), core::Bytes(value.begin(), value.end()));
    }
}

// ---- Parsing ----

EscrowPsbt EscrowPsbt::parse(std::u16string_view text) {
    if (text.size() > MAX_PSBT_TEXT) invalid(PsbtReason::TextTooLong);
    std::optional<core::Bytes> bytes = core::base64Decode(text);
    if (!bytes) invalid(PsbtReason::NotBase64);
    return parseBytes(*bytes);
}

EscrowPsbt EscrowPsbt::parse(std::string_view text) {
    // The length is counted in UTF-16 units so that both overloads apply the same limit; text
    // without such a length is refused as not Base64.
    const std::optional<std::size_t> units = core::utf16Length(text);
    if (!units) invalid(PsbtReason::NotBase64);
    if (*units > MAX_PSBT_TEXT) invalid(PsbtReason::TextTooLong);
    std::optional<core::Bytes> bytes = core::base64Decode(text);
    if (!bytes) invalid(PsbtReason::NotBase64);
    return parseBytes(*bytes);
}

EscrowPsbt EscrowPsbt::parseBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < MAGIC.size() || !std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin()))
        invalid(PsbtReason::NotPsbt);
    Reader reader(bytes);
    (void)reader.take(MAGIC.size());

    EscrowPsbt psbt;
    psbt.m_globalMap = reader.map();
    const std::vector<PsbtEntry>& global = psbt.m_globalMap.entries();
    // The single permitted entry must also have a key of just the type byte, so any additional
    // global field is refused.
    if (global.size() != 1 || global[0].key.size() != 1 || global[0].key[0] != GLOBAL_UNSIGNED_TX)
        invalid(PsbtReason::NotVersionZero);
    // The received bytes are kept because the re-encoding check and the transaction hash both work
    // on them.
    psbt.m_unsignedTx = global[0].value;

    // Bytes after the lock time are left for the re-encoding comparison.
    core::ByteCursor txCursor(psbt.m_unsignedTx);
    psbt.m_transaction = readTransaction(txCursor);
    const Transaction& tx = psbt.m_transaction;
    if (tx.inputs.size() != 1 || tx.outputs.empty() || tx.outputs.size() > 2) invalid(PsbtReason::InputOutputCount);
    // The unsigned transaction carries no witness: a segwit serialization
    // would also put the witness under the transaction hash.
    if (tx.hasWitness()) invalid(PsbtReason::WitnessForm);
    // Besides trailing bytes, this catches anything in the received form that the decoded
    // transaction does not reproduce.
    if (encodeWithoutWitness(tx) != psbt.m_unsignedTx) invalid(PsbtReason::ReencodingDiffers);
    for (const TxInput& input : tx.inputs)
        if (!input.scriptSig.empty()) invalid(PsbtReason::ScriptSigPresent);

    psbt.m_inputMaps.reserve(tx.inputs.size());
    // The maps carry no count or label. They follow in transaction order, inputs before outputs,
    // so map i belongs to input i.
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) psbt.m_inputMaps.push_back(reader.map());
    psbt.m_outputMaps.reserve(tx.outputs.size());
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) psbt.m_outputMaps.push_back(reader.map());
    if (reader.remaining() != 0) invalid(PsbtReason::TrailingData);
    return psbt;
}

// ---- Review ----

PsbtReview EscrowPsbt::review(const FundingSet& fundingSet, std::string_view maxFee,
                              std::string_view witnessScriptHex) const {
    PsbtReview result;
    const std::optional<core::Bytes> witnessScript = core::unhex(witnessScriptHex);
    if (!witnessScript) invalid(PsbtReason::WitnessScriptNotHex);
    const std::array<core::PublicKey, 3> keys = escrowKeys(*witnessScript, result.keys);
    const core::Bytes escrowScript = p2wshScript(*witnessScript);

    CheckedInputs checked;
    std::vector<std::string> seenOutpoints;
    for (std::size_t i = 0; i < m_inputMaps.size(); ++i) {
        const PsbtMap& map = m_inputMaps[i];
        checkInputKeyTypes(map, result.keys);

        const core::Bytes* script = findType(map, IN_WITNESS_SCRIPT);
        // A missing entry counts as an empty script. escrowKeys has already required 105 bytes, so
        // an input without its witness script is refused.
        if (!(script ? *script == *witnessScript : witnessScript->empty())) invalid(PsbtReason::WitnessScriptDiffers);

        // The entry is optional: an input without it passes, and sign adds it. When present, all
        // four bytes must match.
        if (const core::Bytes* sighash = findType(map, IN_SIGHASH_TYPE);
            sighash && !std::equal(sighash->begin(), sighash->end(), SIGHASH_VALUE.begin(), SIGHASH_VALUE.end()))
            invalid(PsbtReason::SighashNotUnified);

        // A missing witness UTXO is read as an empty value, so it fails at take(8) as Truncated.
        static const core::Bytes NONE;
        const core::Bytes* utxoValue = findType(map, IN_WITNESS_UTXO);
        Reader utxo(utxoValue ? *utxoValue : NONE);
        const std::span<const std::uint8_t> amountBytes = utxo.take(8);
        std::uint64_t amount = 0;
        // Little-endian as well: E8 03 followed by six zero bytes is 0x03E8 = 1000 sats.
        for (std::size_t b = 8; b > 0; --b) amount = (amount << 8) | amountBytes[b - 1];
        const std::span<const std::uint8_t> utxoScript = utxo.take(utxo.compact());
        // The value must end right after the script, and the script must be the one derived from
        // the witness script, which ties the spent output to this escrow's keys.
        if (utxo.remaining() != 0 ||
            !std::equal(utxoScript.begin(), utxoScript.end(), escrowScript.begin(), escrowScript.end()))
            invalid(PsbtReason::WitnessUtxoNotEscrow);

        std::string outpoint = outpointText(m_transaction.inputs[i]);
        if (std::find(seenOutpoints.begin(), seenOutpoints.end(), outpoint) != seenOutpoints.end())
            invalid(PsbtReason::OutpointRepeated);
        const std::string* verified = fundingAmount(fundingSet, outpoint);
        // The amount in the PSBT is only a claim, so it must equal the caller's figure. The
        // comparison is of text: "01000" does not match 1000.
        if (!verified || *verified != decimal(amount)) invalid(PsbtReason::FundingNotVerified);
        if (amount == 0) invalid(PsbtReason::ZeroAmount);
        seenOutpoints.push_back(std::move(outpoint));

        checked.amounts.push_back(amount);
        checked.scripts.emplace_back(utxoScript.begin(), utxoScript.end());
    }
    // The loop showed that each input is in the set; the equal count shows that the set lists
    // nothing the transaction does not spend.
    if (fundingSet.size() != m_transaction.inputs.size()) invalid(PsbtReason::FundingSetDiffers);

    Wide inputSats = 0;
    for (const std::uint64_t amount : checked.amounts) inputSats += amount;
    Wide outputSats = 0;
    for (const TxOutput& output : m_transaction.outputs) outputSats += output.amount;
    // With 100000 in and outputs of 60000 and 39000 the fee is 1000: a limit of "1000" passes and
    // "999" is refused.
    const Wide fee = inputSats - outputSats;
    const FeeLimit limit = feeLimit(maxFee);
    if (fee < 0) invalid(PsbtReason::NegativeFee);
    if (limit.negative) invalid(PsbtReason::NegativeFeeLimit);
    if (fee > limit.value) invalid(PsbtReason::FeeAboveLimit);
    // A negative output would raise the computed fee instead of lowering it. Its sign must also be
    // known before the amounts are cast to unsigned below.
    for (const TxOutput& output : m_transaction.outputs)
        if (output.amount <= 0) invalid(PsbtReason::OutputNotPositive);

    // Existing signatures come last because the digest takes the amounts and scripts collected
    // from all inputs.
    for (std::size_t i = 0; i < m_inputMaps.size(); ++i) {
        const core::Digest32 digest = escrowDigest(m_transaction, i, *witnessScript, checked.amounts, checked.scripts);
        for (const PsbtEntry& entry : m_inputMaps[i].entries()) {
            if (entry.key[0] != IN_PARTIAL_SIG) continue;
            // The type byte stands after the DER bytes. The empty test comes first because back()
            // needs an element and the size() - 1 below would wrap.
            if (entry.value.empty() || entry.value.back() != SIGHASH_ALL_UNIFIED)
                invalid(PsbtReason::SignatureUnprotected);
            const std::span<const std::uint8_t> der(entry.value.data(), entry.value.size() - 1);
            if (!core::isStrictDer(der)) invalid(PsbtReason::SignatureNotDer);
            // Checked above: the entry names one of the three keys.
            if (!keys[*signerSlot(entry.key, result.keys)].verifyDer(der, digest))
                invalid(PsbtReason::SignatureDoesNotVerify);
        }
    }

    result.transactionHash = core::sha256(m_unsignedTx);
    result.witnessScript = std::string(witnessScriptHex);
    // The casts lose nothing: the sum is a single 64-bit amount, and with positive outputs and no
    // negative fee, the fee cannot exceed it.
    result.inputSats = static_cast<std::uint64_t>(inputSats);
    result.feeSats = static_cast<std::uint64_t>(fee);
    for (const TxOutput& output : m_transaction.outputs)
        result.outputs.push_back({output.script, static_cast<std::uint64_t>(output.amount)});
    return result;
}

// ---- Signing ----

std::string EscrowPsbt::sign(std::string_view expectedHash, const FundingSet& fundingSet, std::string_view maxFee,
                             const core::PrivateKey& key, std::string_view witnessScriptHex) {
    // Runs all the checks again on the maps as they stand now, including any signatures already
    // present.
    const PsbtReview reviewed = review(fundingSet, maxFee, witnessScriptHex);
    // The comparison is of text and hex gives lowercase, so an uppercase hash is refused.
    if (hex(reviewed.transactionHash) != expectedHash) invalid(PsbtReason::TransactionChanged);
    const core::PublicKey publicKey = key.publicKey();
    const std::array<std::uint8_t, 33> p = publicKey.compressed();
    if (std::find(reviewed.keys.begin(), reviewed.keys.end(), p) == reviewed.keys.end())
        invalid(PsbtReason::NotParticipant);

    // The review has shown every input to be this escrow with its verified
    // amount, so the funding set's amounts are the witness outputs' amounts.
    const core::Bytes witnessScript = *core::unhex(witnessScriptHex);
    std::vector<std::uint64_t> amounts;
    std::vector<core::Bytes> scripts;
    for (const TxInput& input : m_transaction.inputs) {
        std::uint64_t amount = 0;
        // review found this outpoint, so the pointer is not null, and it found the text equal to a
        // formatted 64-bit amount, so the conversion below cannot fail.
        const std::string& text = *fundingAmount(fundingSet, outpointText(input));
        (void)std::from_chars(text.data(), text.data() + text.size(), amount);
        amounts.push_back(amount);
        scripts.push_back(p2wshScript(witnessScript));
    }

    // Every signature is made and checked before any map changes.
    std::vector<core::Bytes> signatures;
    for (std::size_t j = 0; j < m_transaction.inputs.size(); ++j) {
        const core::Digest32 digest = escrowDigest(m_transaction, j, witnessScript, amounts, scripts);
        core::Bytes signature = key.sign(digest);
        if (!publicKey.verifyDer(signature, digest)) invalid(PsbtReason::SelfCheckFailed);
        // Added only after the self-check, since verifyDer takes the DER bytes without the type
        // byte. review splits it off again in the same way.
        signature.push_back(SIGHASH_ALL_UNIFIED);
        signatures.push_back(std::move(signature));
    }
    for (std::size_t j = 0; j < m_inputMaps.size(); ++j) {
        m_inputMaps[j].set({IN_SIGHASH_TYPE}, core::Bytes(SIGHASH_VALUE.begin(), SIGHASH_VALUE.end()));
        core::Bytes signerKey = {IN_PARTIAL_SIG};
        // 02 and the 33 key bytes make the 34-byte key that signerSlot expects. Signing again with
        // the same key replaces the earlier signature instead of adding a second one.
        signerKey.insert(signerKey.end(), p.begin(), p.end());
        m_inputMaps[j].set(std::move(signerKey), std::move(signatures[j]));
    }
    // The global map is untouched, so the transaction hash is the same after signing and another
    // participant can sign the returned text against it; the review at that point verifies this
    // signature too.
    return serialize();
}

// ---- Writing ----

void EscrowPsbt::_compact(core::Bytes& out, std::size_t n) {
    appendCompactSize(out, n);
}

void EscrowPsbt::_mapBytes(core::Bytes& out, const PsbtMap& map) {
    for (const PsbtEntry& entry : map.entries()) {
        _compact(out, entry.key.size());
        out.insert(out.end(), entry.key.begin(), entry.key.end());
        _compact(out, entry.value.size());
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    // A zero key length ends the map. Stored keys are never empty, so no entry can be read as this
    // end mark.
    out.push_back(0x00);
}

// The order must match parseBytes: magic, global map, input maps, output maps.
core::Bytes EscrowPsbt::serializeBytes() const {
    core::Bytes out(MAGIC.begin(), MAGIC.end());
    _mapBytes(out, m_globalMap);
    for (const PsbtMap& map : m_inputMaps) _mapBytes(out, map);
    for (const PsbtMap& map : m_outputMaps) _mapBytes(out, map);
    return out;
}

std::string EscrowPsbt::serialize() const {
    return core::base64Encode(serializeBytes());
}

// ---- The review record ----

core::Json PsbtReview::toJson() const {
    // Amounts are written as decimal strings, so values above 2^53 survive JSON readers that hold
    // numbers as doubles.
    core::Json keyList = core::Json::array();
    for (const auto& key : keys) keyList.push(core::Json::string(hex(key)));
    core::Json outputList = core::Json::array();
    for (const PsbtOutputReview& output : outputs)
        outputList.push(core::Json::object(
            {{"script", core::Json::string(hex(output.script))}, {"sats", core::Json::string(decimal(output.sats))}}));
    return core::Json::object({{"transactionHash", core::Json::string(hex(transactionHash))},
                               {"witnessScript", core::Json::string(witnessScript)},
                               {"keys", std::move(keyList)},
                               {"inputSats", core::Json::string(decimal(inputSats))},
                               {"feeSats", core::Json::string(decimal(feeSats))},
                               {"outputs", std::move(outputList)}});
}

}  // namespace vok::review
