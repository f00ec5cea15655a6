#include "review/production_withdrawal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "core/base64.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "review/bech32.h"
#include "review/production_contract.h"
#include "review/review_checks.h"
#include "review/self_hash.h"
#include "review/transaction.h"
#include "review/unified_digest.h"

namespace vok::review {
namespace {

using core::Json;
using namespace checks;
using Reason = WithdrawalReviewReason;

constexpr std::array<std::uint8_t, 4> WITHDRAWAL_VERSION = {0x02, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> WITHDRAWAL_SEQUENCE = {0xfe, 0xff, 0xff, 0xff};
constexpr std::array<std::uint8_t, 4> WITHDRAWAL_LOCK_TIME = {0x00, 0x00, 0x00, 0x00};
// The own script: OP_0, a 20-byte push, the key hash.
constexpr std::string_view P2WPKH_PREFIX = "0014";

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// "^[1-9][0-9]{0,4}$" to the true end of the text: the value, or nullopt.
std::optional<std::uint64_t> feeDigits(std::u16string_view text) {
    if (text.empty() || text.size() > MAX_FEE_DIGITS || text[0] == u'0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char16_t c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return value;
}

// "^(?:[a-f0-9]{2}){10,100000}$" to the true end of the text, decoded.
std::optional<core::Bytes> parentBytes(const Json& value) {
    if (!value.isString()) return std::nullopt;
    const std::u16string& text = value.asString();
    if (text.size() < 2 * MIN_PARENT_BYTES || text.size() > 2 * MAX_PARENT_BYTES) return std::nullopt;
    return core::unhex(std::u16string_view(text));  // strict lowercase, whole bytes
}

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

void append(core::Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// "0014" and the HASH160 of the 33-byte compressed key; nullopt unless the
// text is 66 lowercase hex characters.
std::optional<std::string> p2wpkhScript(std::string_view publicKeyHex) {
    const std::optional<core::Bytes> key = core::unhex(publicKeyHex);
    if (!key || key->size() != 33) return std::nullopt;
    return std::string(P2WPKH_PREFIX) + core::hex(core::hash160(*key));
}

// The withdrawal transaction, field by field.
core::Bytes buildWithdrawal(const core::Digest32& parentTxid, std::uint64_t vout, std::uint64_t outputSats,
                            const core::Bytes& script) {
    core::Bytes tx;
    append(tx, WITHDRAWAL_VERSION);
    tx.push_back(0x01);      // one input
    append(tx, parentTxid);  // serialization order: the double SHA-256 as it is
    append(tx, ProductionWithdrawalReview::le(vout, 4));
    tx.push_back(0x00);  // empty scriptSig
    append(tx, WITHDRAWAL_SEQUENCE);
    tx.push_back(0x01);  // one output
    append(tx, ProductionWithdrawalReview::le(outputSats, 8));
    tx.push_back(static_cast<std::uint8_t>(script.size()));  // 22 or 34
    append(tx, script);
    append(tx, WITHDRAWAL_LOCK_TIME);
    return tx;
}

}  // namespace

void ProductionWithdrawalReview::need(bool passes, WithdrawalReviewReason reason) {
    checks::require(passes, reason);
}

core::Bytes ProductionWithdrawalReview::le(std::uint64_t value, std::size_t n) {
    if (n > 8 || (n < 8 && (value >> (8 * n)) != 0)) std::abort();  // a caller bug
    core::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

ProductionWithdrawalReview ProductionWithdrawalReview::parse(const core::Config& config,
                                                             std::u16string_view requestText,
                                                             std::u16string_view destination, HashText requestHash,
                                                             std::u16string_view feeLimit, KeyText identityKeyText) {
    const std::string_view identityPublicKey = identityKeyText.text();
    // 1. The size cap, before anything else reads the text.
    require(requestText.size() <= MAX_WITHDRAWAL_REQUEST_TEXT, Reason::RequestTooLong);
    Json request = core::parseJson(requestText);
    requireObject(request, "request");

    // 2. The request.
    requireMembers(request,
                   {"schema", "chainProfile", "origin", "role", "publicKey", "parentHex", "vout", "parent",
                    "destination", "feeSats", "outputSats", "unsignedHex", "requestHash"},
                   Reason::RequestMembers);
    require(core::isText(member(request, "schema"), WITHDRAWAL_REQUEST_SCHEMA), Reason::RequestSchema);

    // 3. The chain, compared in canonical form: member order is free, types
    // are not.
    require(ProductionContractReview::digest(member(request, "chainProfile")) ==
                ProductionContractReview::digest(config.chainProfile),
            Reason::ChainProfile);

    // 4. Only the buyer and the seller are ever paid to their own key.
    require(config.role == "buyer" || config.role == "seller", Reason::ConfiguredRole);
    require(core::isText(member(request, "role"), config.role), Reason::Role);

    // 5. The signer, the marketplace and the address the user typed.
    require(core::isText(member(request, "publicKey"), identityPublicKey), Reason::PublicKey);
    require(core::isText(member(request, "origin"), config.origin), Reason::Origin);
    const Json& requestDestination = member(request, "destination");
    require(requestDestination.isString() && requestDestination.asString() == destination, Reason::Destination);

    // 6. The request hash the user copied.
    const Json givenRequestHash = Json::string(std::u16string(requestHash.text()));
    require(ProductionContractReview::hex(givenRequestHash), Reason::RequestHashForm);
    require(member(request, "requestHash") == givenRequestHash, Reason::RequestHashGiven);
    require(core::isText(givenRequestHash, digestWithout(request, "requestHash")), Reason::RequestHashDigest);

    // 7. The fee and the limit the user typed.
    const std::optional<std::uint64_t> limit = feeDigits(feeLimit);
    require(limit.has_value(), Reason::FeeLimitForm);
    const Json& feeValue = member(request, "feeSats");
    require(feeValue.isString(), Reason::FeeForm);
    const std::optional<std::uint64_t> fee = feeDigits(feeValue.asString());
    require(fee.has_value(), Reason::FeeForm);
    require(*limit <= MAX_WITHDRAWAL_FEE_LIMIT_SATS, Reason::FeeLimitTooHigh);
    require(*fee <= *limit, Reason::FeeAboveLimit);

    // 8. The parent transaction, in its one canonical serialization.
    const std::optional<core::Bytes> parentRaw = parentBytes(member(request, "parentHex"));
    require(parentRaw.has_value(), Reason::ParentHexForm);
    const Transaction parent = decodeTransaction(*parentRaw);
    require(encodeTransaction(parent) == *parentRaw, Reason::ParentEncoding);
    require(!parent.inputs.empty() && parent.inputs.size() <= MAX_PARENT_INPUTS, Reason::ParentInputCount);
    require(!parent.outputs.empty() && parent.outputs.size() <= MAX_PARENT_OUTPUTS, Reason::ParentOutputCount);

    // 9. The output being spent.
    const Json& vout = member(request, "vout");
    require(vout.isInteger() && vout.asInteger() >= 0 &&
                static_cast<std::uint64_t>(vout.asInteger()) < parent.outputs.size(),
            Reason::Vout);
    const TxOutput& spent = parent.outputs[static_cast<std::size_t>(vout.asInteger())];

    // 10. The parent's id is the double SHA-256 of its serialization without
    // witnesses: for a segwit parent, hashing the given bytes whole would give
    // the wtxid, an outpoint that does not exist.
    const core::Digest32 parentTxid = txid(parent);
    const std::optional<std::string> ownScript = p2wpkhScript(identityPublicKey);
    require(ownScript.has_value(), Reason::OwnKey);

    // 11. What the request says about the parent.
    const Json& parentSummary = objectMember(request, "parent");
    requireMembers(parentSummary, {"txid", "valueSats", "scriptPubKey"}, Reason::ParentMembers);
    require(core::isText(member(parentSummary, "txid"), displayTxid(parentTxid)), Reason::ParentTxid);
    require(core::hex(spent.script) == *ownScript, Reason::SpentScript);
    require(core::isText(member(parentSummary, "scriptPubKey"), *ownScript), Reason::ParentScript);
    // Amounts are signed in the serialization; a negative one has no
    // canonical decimal text and matches nothing.
    require(spent.amount >= 0 &&
                core::isText(member(parentSummary, "valueSats"), decimal(static_cast<std::uint64_t>(spent.amount))),
            Reason::ParentValue);

    // 12. The amounts.
    const std::uint64_t inputSats = static_cast<std::uint64_t>(spent.amount);
    require(inputSats <= core::MAX_SATS, Reason::AmountTooLarge);
    require(inputSats >= *fee && inputSats - *fee >= MIN_WITHDRAWAL_OUTPUT_SATS, Reason::OutputBelowMinimum);
    const std::uint64_t outputSats = inputSats - *fee;
    require(core::isText(member(request, "outputSats"), decimal(outputSats)), Reason::OutputSats);

    // 13. The address the user typed, as an output script (its refusals
    // carry the withdrawal mismatch and the rule the address breaks).
    const core::Bytes destinationBytes = destinationScriptBytes(destination);
    require(core::hex(destinationBytes) != *ownScript, Reason::DestinationIsOwn);

    // 14. The withdrawal transaction, built here and required verbatim.
    core::Bytes withdrawal =
        buildWithdrawal(parentTxid, static_cast<std::uint64_t>(vout.asInteger()), outputSats, destinationBytes);
    require(core::isText(member(request, "unsignedHex"), core::hex(withdrawal)), Reason::UnsignedHex);

    // 15. The review owns the decoded request and what was built.
    auto state = std::make_shared<State>();
    state->request = std::move(request);
    state->unsignedWithdrawal = std::move(withdrawal);
    state->inputSats = inputSats;
    state->ownScript = *ownScript;
    return ProductionWithdrawalReview(std::move(state));
}

std::string ProductionWithdrawalReview::reviewJson() const {
    const Json& request = m_state->request;
    const Json& parent = member(request, "parent");
    return core::writeIndented(Json::object({
        {"network", Json::string(WITHDRAWAL_NETWORK)},
        {"role", member(request, "role")},
        {"sourceTxid", member(parent, "txid")},
        {"sourceOutput", member(request, "vout")},
        {"inputSats", member(parent, "valueSats")},
        {"destination", member(request, "destination")},
        {"receiveSats", member(request, "outputSats")},
        {"feeSats", member(request, "feeSats")},
        {"requestHash", member(request, "requestHash")},
        {"liveConfirmationsVerifiedByPhone", Json::boolean(false)},
    }));
}

core::Digest32 ProductionWithdrawalReview::digest() const {
    const State& state = *m_state;
    // The script code of a P2WPKH spend: OP_DUP OP_HASH160 <key hash>
    // OP_EQUALVERIFY OP_CHECKSIG.
    const std::optional<core::Bytes> keyHash =
        core::unhex(std::string_view(state.ownScript).substr(P2WPKH_PREFIX.size()));
    const std::optional<core::Bytes> ownScript = core::unhex(state.ownScript);
    if (!keyHash || !ownScript) std::abort();  // made by parse
    core::Bytes scriptCode = {0x76, 0xa9, 0x14};
    append(scriptCode, *keyHash);
    scriptCode.push_back(0x88);
    scriptCode.push_back(0xac);
    const Transaction withdrawal = decodeTransaction(state.unsignedWithdrawal);
    const std::array<std::uint64_t, 1> amounts = {state.inputSats};
    const std::array<core::Bytes, 1> scripts = {*ownScript};
    return escrowDigest(withdrawal, 0, scriptCode, amounts, scripts);
}

core::Json ProductionWithdrawalReview::sign(const core::PrivateKey& identityKey, bool confirmed,
                                            bool recoveryVerified) const {
    const Json& request = m_state->request;
    require(confirmed && recoveryVerified, Reason::NotConfirmed);
    require(core::isText(member(request, "publicKey"), identityKey.publicKeyHex()), Reason::SigningKeyMismatch);

    const core::Digest32 hash = digest();
    const core::Bytes der = identityKey.sign(hash);
    const std::optional<core::PublicKey> publicKey = core::PublicKey::fromHex(member(request, "publicKey").asString());
    require(publicKey.has_value() && publicKey->verifyDer(der, hash), Reason::SignatureDoesNotVerify);

    return Json::object({
        {"schema", Json::string(WITHDRAWAL_SIGNED_SCHEMA)},
        {"requestHash", member(request, "requestHash")},
        {"publicKey", member(request, "publicKey")},
        {"signature", Json::string(core::base64Encode(der))},
    });
}

}  // namespace vok::review
