#include "review/production_funding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>

#include "core/base64.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/production_order_keys.h"
#include "review/review_checks.h"

namespace vok::review {
namespace {

using core::Json;
using namespace checks;
using Reason = FundingReviewReason;

// The parties of an order, in the order their approvals are checked.
constexpr std::array<const char*, 3> PARTIES = {"buyer", "seller", "market"};

// The contract's identity key of a party, before the contract itself has been
// reviewed: nullptr when the contract has no keys or no member for the party;
// a keys member of another JSON type is a type failure.
const Json* partyKey(const Json& contract, std::string_view party) {
    const Json* keys = contract.find("keys");
    if (keys == nullptr) return nullptr;
    requireObject(*keys, "keys");
    return keys->find(party);
}

}  // namespace

ProductionFundingReview ProductionFundingReview::parse(const core::Config& config, std::u16string_view requestText,
                                                       HashText contractHashText, HashText fundingTermsHashText,
                                                       const Signer& signer) {
    const std::u16string_view contractHash = contractHashText.text();
    const std::u16string_view fundingTermsHash = fundingTermsHashText.text();
    const std::string_view signerPublicKey = signer.publicKey.text();
    const std::string_view role = signer.role;
    // 1. The size cap, before anything else reads the text.
    require(requestText.size() <= MAX_FUNDING_REQUEST_TEXT, Reason::RequestTooLong);

    // 2. and 3. The request.
    Json request = core::parseJson(requestText);
    requireObject(request, "request");
    requireMembers(request, {"schema", "bundle", "terms", "challenge"}, Reason::RequestMembers);
    require(core::isText(member(request, "schema"), FUNDING_REQUEST_SCHEMA), Reason::RequestSchema);

    // 4. and 5. The bundle. The receipt is only ever compared by digest, so
    // its type is not tested here.
    const Json& bundle = objectMember(request, "bundle");
    requireMembers(bundle, {"contract", "proofs", "acceptedAt", "receipt"}, Reason::BundleMembers);
    const Json& contract = objectMember(bundle, "contract");
    const Json& proofs = objectMember(bundle, "proofs");
    const Json& acceptedAt = objectMember(bundle, "acceptedAt");
    requireMembers(proofs, {"buyer", "seller", "market"}, Reason::ProofsMembers);
    requireMembers(acceptedAt, {"buyer", "seller", "market"}, Reason::AcceptedAtMembers);

    // 6. The request must be meant for this signer.
    require(isRole(role), Reason::RoleUnknown);
    const Json* signerKey = partyKey(contract, role);
    require(signerKey != nullptr && core::isText(*signerKey, signerPublicKey), Reason::SignerKeyMismatch);

    // 7. Every party's approval, as if that party's contract review ran again
    // at the moment its approval was accepted.
    std::array<std::int64_t, PARTIES.size()> acceptedTimes{};
    Json proofHashes = Json::object();
    Json contractRequest = Json::object({
        {"schema", Json::string(CONTRACT_REQUEST_SCHEMA)},
        {"contract", contract},
        {"challenge", Json()},
    });
    for (std::size_t i = 0; i < PARTIES.size(); ++i) {
        const char* party = PARTIES[i];
        const Json& approval = member(proofs, party);
        requireObject(approval, party);
        requireMembers(approval, {"schema", "challenge", "signature"}, Reason::ApprovalMembers);
        require(core::isText(member(approval, "schema"), CONTRACT_PROOF_SCHEMA), Reason::ApprovalSchema);
        const Json& accepted = member(acceptedAt, party);
        require(accepted.isInteger(), Reason::AcceptedAtNotInteger);
        acceptedTimes[i] = accepted.asInteger();

        contractRequest.set("challenge", member(approval, "challenge"));
        // The compact writer escapes unpaired surrogates, so its text is
        // always valid UTF-8.
        const std::optional<std::u16string> text = core::utf8ToUtf16(core::writeCompact(contractRequest));
        if (!text) std::abort();
        // A key that is not text fails the contract review's key form check
        // before the signer key is compared, so it is handed over as "".
        const Json* key = partyKey(contract, party);
        const std::string keyText = key != nullptr && key->isString() ? key->asUtf8() : std::string();
        // Its failures pass through unchanged: they say what is wrong with the
        // contract or with this party's challenge.
        const ProductionContractReview partyReview = ProductionContractReview::parse(
            config, *text, contractHashText, Signer{KeyText(keyText), party, acceptedTimes[i]});

        try {
            verify(partyReview.signerKey(), partyReview.messageHash(), member(approval, "signature"));
        } catch (const FundingReviewFailure& failure) {
            throw FundingReviewFailure(Reason::ApprovalSignature, failure.signatureCheck());
        }
        proofHashes.set(party, Json::string(ProductionContractReview::digest(approval)));
    }

    // 8. The acceptance receipt, rebuilt from the approvals.
    const Json givenContractHash = Json::string(std::u16string(contractHash));
    Json receipt = Json::object({
        {"schema", Json::string(CONTRACT_RECEIPT_SCHEMA)},
        {"contractHash", givenContractHash},
        {"proofHashes", std::move(proofHashes)},
        {"acceptedAt", acceptedAt},
        {"fundingEnabled", Json::boolean(false)},
    });
    const std::string receiptHash = ProductionContractReview::digest(receipt);
    receipt.set("receiptHash", Json::string(receiptHash));
    require(ProductionContractReview::digest(member(bundle, "receipt")) == ProductionContractReview::digest(receipt),
            Reason::Receipt);

    // 9. The funding terms, rebuilt from the contract the parties approved.
    const Json& orderId = member(member(contract, "preflight"), "orderId");
    Json terms = Json::object({
        {"schema", Json::string(FUNDING_TERMS_SCHEMA)},
        {"chainProfile", member(contract, "chainProfile")},
        {"origin", member(contract, "origin")},
        {"orderId", orderId},
        {"contractHash", givenContractHash},
        {"reviewReceiptHash", Json::string(receiptHash)},
        {"scriptPubKey", member(contract, "scriptPubKey")},
        {"valueSats", member(contract, "totalDepositSats")},
        {"minimumConfirmations", Json::integer(FUNDING_MINIMUM_CONFIRMATIONS)},
        {"depositPolicy", Json::string(DEPOSIT_POLICY)},
        {"lateDepositPolicy", Json::string(LATE_DEPOSIT_POLICY)},
        {"replacementPolicy", Json::string(REPLACEMENT_POLICY)},
        {"spendingAuthorized", Json::boolean(false)},
    });
    const Json givenTermsHash = Json::string(std::u16string(fundingTermsHash));
    require(ProductionContractReview::hex(givenTermsHash), Reason::FundingTermsHashForm);
    require(core::isText(givenTermsHash, ProductionContractReview::digest(terms)), Reason::FundingTermsHash);

    // 10. The terms the request shows, compared by digest only.
    terms.set("fundingTermsHash", givenTermsHash);
    require(ProductionContractReview::digest(member(request, "terms")) == ProductionContractReview::digest(terms),
            Reason::Terms);

    // 11. The funding challenge.
    const Json& challenge = objectMember(request, "challenge");
    requireMembers(challenge,
                   {"schema", "purpose", "origin", "orderId", "contractHash", "fundingTermsHash", "role", "publicKey",
                    "nonce", "issuedAt", "expiresAt"},
                   Reason::ChallengeMembers);
    require(core::isText(member(challenge, "schema"), FUNDING_CHALLENGE_SCHEMA), Reason::ChallengeSchema);
    require(core::isText(member(challenge, "purpose"), FUNDING_CHALLENGE_PURPOSE), Reason::ChallengePurpose);
    require(core::isText(member(challenge, "origin"), config.origin), Reason::ChallengeOrigin);
    require(member(challenge, "orderId").sameValue(orderId), Reason::ChallengeOrderId);
    require(equalsUnits(member(challenge, "contractHash"), contractHash), Reason::ChallengeContractHash);
    require(equalsUnits(member(challenge, "fundingTermsHash"), fundingTermsHash), Reason::ChallengeFundingTermsHash);
    require(core::isText(member(challenge, "role"), role), Reason::ChallengeRole);
    require(core::isText(member(challenge, "publicKey"), signerPublicKey), Reason::ChallengePublicKey);
    require(ProductionContractReview::hex(member(challenge, "nonce")), Reason::ChallengeNonce);

    // 12. The validity window.
    const Json& issuedAt = member(challenge, "issuedAt");
    const Json& expiresAt = member(challenge, "expiresAt");
    requireWindow<Reason>(issuedAt, expiresAt, signer.nowMs);

    // 13. The funding challenge must not predate any contract approval.
    for (const std::int64_t accepted : acceptedTimes)
        require(issuedAt.asInteger() >= accepted, Reason::ChallengePredatesApproval);

    // 14. The review owns the two objects, moved out of the decoded request.
    auto state = std::make_shared<State>();
    state->issuedAt = issuedAt.asInteger();
    state->expiresAt = expiresAt.asInteger();
    state->signerPublicKey = std::string(signerPublicKey);
    state->terms = takeMember(request, "terms");
    state->challenge = takeMember(request, "challenge");
    return ProductionFundingReview(std::move(state));
}

core::Digest32 ProductionFundingReview::messageHash(const core::Json& challenge) {
    std::string message(FUNDING_MESSAGE_PREFIX);
    message += core::canonicalText(challenge);
    return core::sha256(message);
}

void ProductionFundingReview::verify(std::string_view publicKeyHex, std::string_view messageHashHex,
                                     const core::Json& signature) {
    const core::SignatureCheck check = core::verifySignature(publicKeyHex, messageHashHex, signature);
    if (check != core::SignatureCheck::Pass) throw FundingReviewFailure(Reason::Signature, check);
}

void ProductionFundingReview::verify(const core::PublicKey& publicKey, const core::Digest32& messageHash,
                                     const core::Json& signature) {
    const core::SignatureCheck check = core::verifySignature(publicKey, messageHash, signature);
    if (check != core::SignatureCheck::Pass) throw FundingReviewFailure(Reason::Signature, check);
}

core::Json ProductionFundingReview::sign(const core::PrivateKey& privateKey, bool confirmed, std::int64_t nowMs) const {
    const State& state = *m_state;
    require(confirmed, Reason::NotConfirmed);
    require(privateKey.publicKeyHex() == state.signerPublicKey, Reason::SigningKeyMismatch);
    // The window again, at the moment of signing.
    require(nowMs >= state.issuedAt && nowMs < state.expiresAt, Reason::SigningOutsideWindow);

    const core::Digest32 hash = messageHash(state.challenge);
    const core::Bytes der = privateKey.sign(hash);
    const Json signature = Json::string(core::base64Encode(der));
    try {
        verify(privateKey.publicKey(), hash, signature);
    } catch (const FundingReviewFailure& failure) {
        throw FundingReviewFailure(Reason::SignatureDoesNotVerify, failure.signatureCheck());
    }

    return Json::object({
        {"schema", Json::string(FUNDING_PROOF_SCHEMA)},
        {"challenge", state.challenge},
        {"signature", signature},
    });
}

}  // namespace vok::review
