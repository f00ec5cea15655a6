#include "review/production_spend.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/escrow_signer.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_order_keys.h"
#include "review/review_checks.h"
#include "review/self_hash.h"
#include "review/transaction.h"

namespace vok::review {
namespace {

using core::Json;
using namespace checks;
using Reason = SpendReviewReason;

// The parties of an order, in the order their funding proofs are checked.
constexpr std::array<const char*, 3> PARTIES = {"buyer", "seller", "market"};

// What a PSBT input map of a payout request holds, in any order: the witness
// UTXO, the sighash type and the witness script, and nothing else (no
// partial signature yet, no derivation paths).
constexpr std::array<std::uint8_t, 3> PAYOUT_INPUT_KEYS = {0x01, 0x03, 0x05};
constexpr std::array<std::uint8_t, 1> SIGHASH_KEY = {0x03};
constexpr std::array<std::uint8_t, 4> SIGHASH_ALL_UNIFIED_ENTRY = {0x21, 0x00, 0x00, 0x00};
constexpr std::uint32_t PAYOUT_VERSION = 2;
constexpr std::uint32_t PAYOUT_LOCK_TIME = 0;
constexpr std::uint32_t PAYOUT_SEQUENCE = 0xffff'fffe;

// A member of an object that may be absent or of another type before the
// contract has been reviewed: nullptr then (a parent of another JSON type is
// a type failure).
const Json* optionalMember(const Json& object, std::string_view name, const char* objectName) {
    requireObject(object, objectName);
    return object.find(name);
}

// The decision's reason: text of MIN..MAX code units without C0 controls or
// DEL.
bool isDecisionReason(const Json& value) {
    if (!value.isString()) return false;
    const std::u16string& text = value.asString();
    if (text.size() < MIN_DECISION_REASON || text.size() > MAX_DECISION_REASON) return false;
    for (const char16_t unit : text)
        if (unit <= 0x1f || unit == 0x7f) return false;
    return true;
}

// The roles allowed to sign a decision; nullopt for a scenario without an
// entry.
struct AllowedRoles {
    bool buyer = false;
    bool seller = false;
    bool market = false;
    [[nodiscard]] bool has(std::string_view role) const {
        return (role == "buyer" && buyer) || (role == "seller" && seller) || (role == "market" && market);
    }
};
std::optional<AllowedRoles> allowedRoles(bool disputed, const Json& scenario) {
    if (!disputed) return AllowedRoles{true, true, false};  // the scenario is "release" by then
    if (core::isText(scenario, "release")) return AllowedRoles{false, true, true};
    if (core::isText(scenario, "refund")) return AllowedRoles{true, false, true};
    if (core::isText(scenario, "split-refund")) return AllowedRoles{true, true, true};
    return std::nullopt;
}

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// The funding set of the payout: the deposit outpoint (display txid, ":",
// vout in decimal) with the deposit's value.
FundingSet depositFundingSet(const Json& deposit) {
    const std::uint64_t vout = static_cast<std::uint64_t>(member(deposit, "vout").asInteger());
    return {{member(deposit, "txid").asUtf8() + ":" + decimal(vout), member(deposit, "valueSats").asUtf8()}};
}

// The transaction id as shown: the double SHA-256 of the bytes, reversed.
std::string displayedId(const core::Bytes& transaction) {
    const core::Digest32 once = core::sha256(transaction);
    return displayTxid(core::sha256(once));
}

const Json& contractOf(const Json& request) {
    return member(member(member(request, "authorization"), "bundle"), "contract");
}

// 7. One party's funding proof, checked as the funding review would have
// checked it at the moment the party accepted, and its signature.
void checkFundingProof(const core::Config& config, const Json& authorization, const Json& contract,
                       const Json& fundingRequestTemplate, const char* party, HashText contractHash,
                       HashText fundingTermsHash) {
    const Json& proof = member(member(authorization, "proofs"), party);
    requireObject(proof, party);
    requireMembers(proof, {"schema", "challenge", "signature"}, Reason::ProofMembers);
    require(core::isText(member(proof, "schema"), FUNDING_PROOF_SCHEMA), Reason::ProofSchema);
    const Json& accepted = member(member(authorization, "acceptedAt"), party);
    require(accepted.isInteger(), Reason::AcceptedAtNotInteger);

    Json fundingRequest = fundingRequestTemplate;
    fundingRequest.set("challenge", member(proof, "challenge"));
    // The compact writer escapes unpaired surrogates, so its text is always
    // valid UTF-8.
    const std::optional<std::u16string> text = core::utf8ToUtf16(core::writeCompact(fundingRequest));
    if (!text) std::abort();
    // The party's key as the contract lists it; a key that is not text fails
    // the funding review's signer key check, so it is handed over as "".
    const Json* key = optionalMember(member(contract, "keys"), party, "keys");
    const std::string keyText = key != nullptr && key->isString() ? key->asUtf8() : std::string();
    // Its failures pass through unchanged: they say what is wrong with the
    // contract, the bundle, the terms or this party's challenge.
    (void)ProductionFundingReview::parse(config, *text, contractHash, fundingTermsHash,
                                         Signer{KeyText(keyText), party, accepted.asInteger()});
    // The funding review does not verify the consent it would sign; the
    // strict verifier's own refusal ends parsing here.
    ProductionFundingReview::verify(keyText,
                                    core::hex(ProductionFundingReview::messageHash(member(proof, "challenge"))),
                                    member(proof, "signature"));
}

}  // namespace

ProductionSpendReview ProductionSpendReview::parse(const core::Config& config, std::u16string_view requestText,
                                                   HashText contractHash, HashText fundingTermsHash,
                                                   HashText requestHash, const Signer& signer) {
    const std::string_view signerPublicKey = signer.publicKey.text();
    const std::string_view signerRole = signer.role;
    // 1. The size cap, before anything else reads the text.
    require(requestText.size() <= MAX_SPEND_REQUEST_TEXT, Reason::RequestTooLong);
    Json request = core::parseJson(requestText);
    requireObject(request, "request");

    // 2. The request.
    requireMembers(request, {"schema", "authorization", "deposit", "decision", "transaction", "requestHash"},
                   Reason::RequestMembers);
    require(core::isText(member(request, "schema"), SPEND_REQUEST_SCHEMA), Reason::RequestSchema);

    // 3. The request hash the user copied.
    const Json givenRequestHash = Json::string(std::u16string(requestHash.text()));
    require(ProductionContractReview::hex(givenRequestHash), Reason::RequestHashForm);
    require(member(request, "requestHash") == givenRequestHash, Reason::RequestHashGiven);
    require(core::isText(givenRequestHash, digestWithout(request, "requestHash")), Reason::RequestHashDigest);

    // 4. The funding authorization.
    Json& authorization = memberSlot(request, "authorization")->value;
    requireObject(authorization, "authorization");
    requireMembers(authorization,
                   {"schema", "bundle", "terms", "proofs", "acceptedAt", "spendingAuthorized", "authorizationHash"},
                   Reason::AuthorizationMembers);
    require(core::isText(member(authorization, "schema"), FUNDING_AUTHORIZATION_SCHEMA), Reason::AuthorizationSchema);
    require(isFalse(member(authorization, "spendingAuthorized")), Reason::SpendingAuthorized);
    require(core::isText(member(authorization, "authorizationHash"), digestWithout(authorization, "authorizationHash")),
            Reason::AuthorizationHash);

    // 5. The bundle's contract, the proofs and the acceptance times.
    const Json& proofs = objectMember(authorization, "proofs");
    const Json& acceptedAt = objectMember(authorization, "acceptedAt");
    const Json* contractMember = optionalMember(member(authorization, "bundle"), "contract", "bundle");
    require(contractMember != nullptr, Reason::BundleContract);
    const Json& contract = *contractMember;
    requireObject(contract, "contract");
    requireMembers(proofs, {"buyer", "seller", "market"}, Reason::ProofsMembers);
    requireMembers(acceptedAt, {"buyer", "seller", "market"}, Reason::AcceptedAtMembers);

    // 6. The request must be meant for this signer.
    require(isRole(signerRole), Reason::RoleUnknown);
    const Json* keys = contract.find("keys");
    const Json* signerKey = keys != nullptr ? optionalMember(*keys, signerRole, "keys") : nullptr;
    require(signerKey != nullptr && core::isText(*signerKey, signerPublicKey), Reason::SignerKeyMismatch);

    // 7. Every party's funding proof, as if that party's funding review ran
    // again at the moment it accepted.
    const Json fundingRequest = Json::object({
        {"schema", Json::string(FUNDING_REQUEST_SCHEMA)},
        {"bundle", member(authorization, "bundle")},
        {"terms", member(authorization, "terms")},
        {"challenge", Json()},
    });
    for (const char* party : PARTIES)
        checkFundingProof(config, authorization, contract, fundingRequest, party, contractHash, fundingTermsHash);
    // From here on the contract has passed its review: its members exist and
    // have their forms.

    // 8. The deposit.
    const Json& deposit = objectMember(request, "deposit");
    requireMembers(deposit, {"txid", "vout", "fundingBlockHash", "valueSats", "scriptPubKey"}, Reason::DepositMembers);
    require(ProductionContractReview::hex(member(deposit, "txid")), Reason::DepositTxid);
    require(ProductionContractReview::hex(member(deposit, "fundingBlockHash")), Reason::DepositBlockHash);
    const Json& vout = member(deposit, "vout");
    require(vout.isInteger() && vout.asInteger() >= 0 && vout.asInteger() <= MAX_DEPOSIT_VOUT, Reason::DepositVout);
    require(member(deposit, "valueSats") == member(contract, "totalDepositSats"), Reason::DepositValue);
    require(member(deposit, "scriptPubKey") == member(contract, "scriptPubKey"), Reason::DepositScript);

    // 9. The decision.
    const Json& decision = objectMember(request, "decision");
    requireMembers(decision, {"scenario", "by", "disputed", "reason", "networkFeeSats", "sellerAwardSats"},
                   Reason::DecisionMembers);
    const Json& disputedValue = member(decision, "disputed");
    require(disputedValue.isBool(), Reason::DisputedNotBoolean);
    const bool disputed = disputedValue.asBool();
    require(core::isText(member(decision, "by"), disputed ? "market" : "buyer"), Reason::DecisionBy);
    const Json& scenario = member(decision, "scenario");
    require(disputed || core::isText(scenario, "release"), Reason::UndisputedScenario);
    require(isDecisionReason(member(decision, "reason")), Reason::DecisionReason);

    // 10. The price, the reserve and the network fee.
    const std::uint64_t price = requireSats(member(contract, "sellerPriceSats"), Reason::PriceSats);
    const std::uint64_t reserve = requireSats(member(contract, "buyerFeeReserveSats"), Reason::ReserveSats);
    const std::uint64_t fee = requireSats(member(decision, "networkFeeSats"), Reason::FeeSats);
    require(fee >= MIN_PAYOUT_NETWORK_FEE_SATS, Reason::FeeBelowMinimum);
    require(fee <= reserve, Reason::FeeAboveReserve);

    // 11. Who may sign this decision.
    const std::optional<AllowedRoles> roles = allowedRoles(disputed, scenario);
    require(roles.has_value(), Reason::ScenarioUnknown);
    require(roles->has(signerRole), Reason::RoleNotAllowed);

    // 12. The payouts, computed from the contract and the decision. All
    // amounts are at most MAX_SATS, so no sum below overflows.
    const bool split = core::isText(scenario, "split-refund");
    const std::uint64_t award = split ? requireSats(member(decision, "sellerAwardSats"), Reason::AwardSats)
                                : core::isText(scenario, "release") ? price
                                                                    : 0;
    require(award <= price, Reason::AwardAbovePrice);
    require(split || member(decision, "sellerAwardSats").isNull(), Reason::AwardNotNull);
    const Json& payoutScripts = member(contract, "payoutScripts");
    const std::array<std::pair<const char*, std::uint64_t>, 2> amounts = {{
        {"buyer", price - award + reserve - fee},
        {"seller", award},
    }};
    Json payouts = Json::array();
    Json reviewOutputs = Json::array();
    std::uint64_t paid = 0;
    for (const auto& [role, sats] : amounts) {
        if (sats == 0) continue;
        require(sats >= MIN_PAYOUT_SATS, Reason::PayoutBelowMinimum);
        paid += sats;
        payouts.push(Json::object({
            {"role", Json::string(role)},
            {"sats", Json::string(decimal(sats))},
            {"scriptPubKey", member(payoutScripts, role)},
        }));
        reviewOutputs.push(Json::object({
            {"script", member(payoutScripts, role)},
            {"sats", Json::string(decimal(sats))},
        }));
    }
    require(payouts.size() > 0, Reason::NoPayout);
    require(paid + fee == requireSats(member(contract, "totalDepositSats"), Reason::TotalDepositSats),
            Reason::PayoutSum);

    // 13. The transaction summary.
    const Json& transaction = objectMember(request, "transaction");
    requireMembers(transaction, {"unsignedHex", "transactionHash", "txid", "outputs", "psbt"},
                   Reason::TransactionMembers);
    require(
        ProductionContractReview::digest(member(transaction, "outputs")) == ProductionContractReview::digest(payouts),
        Reason::Outputs);

    // 14. The PSBT, which must be written in its one canonical form.
    const Json& psbtText = member(transaction, "psbt");
    require(psbtText.isString(), Reason::PsbtNotText);
    const EscrowPsbt psbt = EscrowPsbt::parse(psbtText.asString());
    require(core::isText(psbtText, psbt.serialize()), Reason::PsbtNotCanonical);

    // 15. Nothing in the maps but what an unsigned payout needs.
    const PsbtMap& input = psbt.inputMaps().at(0);
    require(input.size() == PAYOUT_INPUT_KEYS.size(), Reason::InputMapEntries);
    for (const std::uint8_t keyType : PAYOUT_INPUT_KEYS)
        require(input.contains(std::span<const std::uint8_t>(&keyType, 1)), Reason::InputMapEntries);
    for (const PsbtMap& output : psbt.outputMaps()) require(output.size() == 0, Reason::OutputMapNotEmpty);
    const core::Bytes& sighash = *input.find(SIGHASH_KEY);
    require(
        std::equal(sighash.begin(), sighash.end(), SIGHASH_ALL_UNIFIED_ENTRY.begin(), SIGHASH_ALL_UNIFIED_ENTRY.end()),
        Reason::SighashEntry);

    // 16. The transaction's fixed fields.
    const Transaction& unsignedTx = psbt.transaction();
    require(unsignedTx.version == PAYOUT_VERSION, Reason::TransactionVersion);
    require(unsignedTx.lockTime == PAYOUT_LOCK_TIME, Reason::TransactionLockTime);
    require(unsignedTx.inputs.at(0).sequence == PAYOUT_SEQUENCE, Reason::InputSequence);

    // 17. The PSBT review against what the user knows: the deposit, the fee
    // and the contract's witness script.
    const PsbtReview review =
        psbt.review(depositFundingSet(deposit), decimal(fee), member(contract, "witnessScript").asUtf8());
    require(review.feeSats == fee, Reason::ReviewFee);
    require(core::isText(member(transaction, "transactionHash"), core::hex(review.transactionHash)),
            Reason::TransactionHash);
    require(core::isText(member(transaction, "unsignedHex"), core::hex(psbt.unsignedTx())), Reason::UnsignedHex);
    require(core::isText(member(transaction, "txid"), displayedId(psbt.unsignedTx())), Reason::Txid);
    require(ProductionContractReview::digest(review.toJson().at("outputs")) ==
                ProductionContractReview::digest(reviewOutputs),
            Reason::ReviewOutputs);

    // 18. The review owns the decoded request.
    auto state = std::make_shared<State>();
    state->request = std::move(request);
    state->signerRole = std::string(signerRole);
    state->signerPublicKey = std::string(signerPublicKey);
    state->networkFeeSats = fee;
    return ProductionSpendReview(std::move(state));
}

std::string ProductionSpendReview::reviewJson() const {
    const Json& request = m_state->request;
    const Json& transaction = member(request, "transaction");
    return core::writeIndented(Json::object({
        {"order", member(contractOf(request), "snapshot")},
        {"decision", member(request, "decision")},
        {"deposit", member(request, "deposit")},
        {"outputs", member(transaction, "outputs")},
        {"transactionHash", member(transaction, "transactionHash")},
        {"replacementAuthorized", Json::boolean(false)},
    }));
}

core::Json ProductionSpendReview::sign(const core::PrivateKey& identityKey, bool confirmed,
                                       bool recoveryVerified) const {
    const State& state = *m_state;
    require(confirmed && recoveryVerified, Reason::NotConfirmed);
    require(identityKey.publicKeyHex() == state.signerPublicKey, Reason::SigningKeyMismatch);

    const Json& request = state.request;
    const Json& contract = contractOf(request);
    const Json& transaction = member(request, "transaction");
    EscrowPsbt psbt = EscrowPsbt::parse(member(transaction, "psbt").asString());
    const core::PrivateKey orderKey = ProductionOrderKeys::signingKey(contract, state.signerRole, identityKey);
    const std::string signedPsbt =
        psbt.sign(member(transaction, "transactionHash").asUtf8(), depositFundingSet(member(request, "deposit")),
                  decimal(state.networkFeeSats), orderKey, member(contract, "witnessScript").asUtf8());

    return Json::object({
        {"schema", Json::string(SPEND_SIGNED_SCHEMA)},
        {"orderId", member(member(contract, "preflight"), "orderId")},
        {"contractHash", member(contract, "contractHash")},
        {"fundingTermsHash", member(member(member(request, "authorization"), "terms"), "fundingTermsHash")},
        {"requestHash", member(request, "requestHash")},
        {"transactionHash", member(transaction, "transactionHash")},
        {"signerRole", Json::string(state.signerRole)},
        {"signerPublicKey", Json::string(state.signerPublicKey)},
        {"orderPublicKey", member(member(contract, "orderKeys"), state.signerRole)},
        {"psbt", Json::string(signedPsbt)},
    });
}

}  // namespace vok::review
