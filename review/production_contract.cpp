/*
 * Tests a contract request field by field, recomputes its hashes, order keys and scripts, and
 * signs its challenge on confirmation. parse runs a fixed sequence in which later steps rely on
 * what earlier ones established, and the first failing test throws. The commitments form a chain:
 * the preflight holds the snapshot's hash, the contract's hash covers both, and the challenge
 * repeats the contract's hash, so a signature over the challenge reaches all of it. What passes
 * goes into one shared constant State, from which sign takes the key, the message hash and the
 * time window without parsing again.
 */
#include "review/production_contract.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/base64.h"
#include "core/sha.h"
#include "review/escrow_scripts.h"
#include "review/production_order_keys.h"
#include "review/review_checks.h"

namespace vok::review {
namespace {

using core::Json;
using namespace checks;
using Reason = ContractReviewReason;

// Must stay equal to 10 to the power TOTAL_VOK_MAX_FRACTION_DIGITS: totalVokSats fills the
// fraction to that many digits and adds it to whole * SATS_PER_COIN.
constexpr std::uint64_t SATS_PER_COIN = 100'000'000;
constexpr std::size_t TOTAL_VOK_MAX_WHOLE_DIGITS = 10;
constexpr std::size_t TOTAL_VOK_MAX_FRACTION_DIGITS = 8;
// The largest totalVok, 9999999999.99999999, is below 2^60 satoshis: the
// value is computed in 64 bits without overflow.
static_assert(9'999'999'999ULL * SATS_PER_COIN + 99'999'999ULL < (1ULL << 60));

// ASCII digits only, so subtracting u'0' afterwards gives 0 to 9; digits of other scripts end the
// number and make the text fail.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// totalVok: ^(0|[1-9][0-9]{0,9})(\.[0-9]{1,8})?$, read as satoshis (the
// whole part times 10^8 plus the fraction right-filled to eight digits).
// nullopt when the text does not match.
std::optional<std::uint64_t> totalVokSats(const Json& value) {
    if (!value.isString()) return std::nullopt;
    const std::u16string& s = value.asString();
    std::size_t i = 0;
    std::uint64_t whole = 0;
    // A leading zero is the entire whole part. In "05" the next unit is '5' where a point is
    // required, so the text is refused.
    if (i < s.size() && s[i] == u'0') {
        ++i;
    } else {
        // The digit cap ends the loop without an error of its own. With eleven digits, as in
        // "12345678901", the last one is left over and fails the test for a point below.
        while (i < s.size() && isDigit(s[i]) && i < TOTAL_VOK_MAX_WHOLE_DIGITS) {
            whole = whole * 10 + static_cast<std::uint64_t>(s[i] - u'0');
            ++i;
        }
        if (i == 0) return std::nullopt;  // no whole part, or a leading zero handled above
    }
    std::uint64_t fraction = 0;
    if (i < s.size()) {
        if (s[i] != u'.') return std::nullopt;
        ++i;
        std::size_t digits = 0;
        while (i < s.size() && isDigit(s[i]) && digits < TOTAL_VOK_MAX_FRACTION_DIGITS) {
            fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - u'0');
            ++i;
            ++digits;
        }
        // Refuses "1.", which has no digit after the point, and also a ninth fraction digit or
        // trailing text, both of which leave i short of the end.
        if (digits == 0 || i != s.size()) return std::nullopt;
        // Scales a short fraction to satoshis. For "1.5" the fraction is 5 after one digit, seven
        // multiplications make it 50,000,000, and the result is 150,000,000.
        for (; digits < TOTAL_VOK_MAX_FRACTION_DIGITS; ++digits) fraction *= 10;
    }
    return whole * SATS_PER_COIN + fraction;
}

// A snapshot text: a string of 1 to MAX_SNAPSHOT_TEXT code units.
bool isSnapshotText(const Json& value) {
    // The type test must come first, because the other two read the value as a string.
    return value.isString() && !value.asString().empty() && value.asString().size() <= MAX_SNAPSHOT_TEXT;
}

// The one fee policy accepted. parse compares digests of the whole object, so a changed value or
// an additional member is refused without a test per field. Changing a text here changes which
// contracts pass.
Json expectedFeePolicy() {
    return Json::object({
        {"version", Json::string("buyer-reserve-review-v1")},
        {"payer", Json::string("buyer")},
        {"unusedReserve", Json::string("buyer")},
        {"minimumOutputSats", Json::string("546")},
        {"platformFeeIncluded", Json::boolean(false)},
        {"replacement", Json::string("not-authorized")},
    });
}

// The prefix is hashed in front of the challenge, so the signature is bound to the statement that
// this is a review and not a payment. A verifier has to rebuild the same bytes, prefix and line
// feed included.
core::Digest32 contractMessageHash(const Json& challenge) {
    std::string message(CONTRACT_MESSAGE_PREFIX);
    message += core::canonicalText(challenge);
    return core::sha256(message);
}

// The index of a role in ProductionOrderKeys::ROLES; the role is known to be one.
template <typename Text>
std::size_t roleIndex(const Text& role) {
    for (std::size_t i = 0; i < ProductionOrderKeys::ROLES.size(); ++i) {
        const std::string_view name = ProductionOrderKeys::ROLES[i];
        // The sizes are compared first because std::equal reads name.size() units from role
        // without a bound of its own. Units are widened, not narrowed: 0x0162 cut to eight bits
        // would equal 'b' (0x62), but as 32-bit values they differ.
        if (role.size() == name.size() && std::equal(name.begin(), name.end(), role.begin(), [](char a, auto b) {
                return static_cast<unsigned char>(a) == static_cast<std::uint32_t>(b);
            }))
            return i;
    }
    std::abort();  // the member set or role check ran before
}

}  // namespace

// Throws a plain FormatFailure without a reason. parse calls requireSats instead, which is given
// the Reason to report for the amount concerned.
std::uint64_t ProductionContractReview::sats(const core::Json& value) {
    const std::optional<std::uint64_t> amount = core::satsValue(value);
    if (!amount) throw core::FormatFailure(core::CONTRACT_MISMATCH);
    return *amount;
}

void ProductionContractReview::exact(const core::Json& object, std::initializer_list<std::string_view> names) {
    if (!core::hasExactMembers(object, names)) throw core::FormatFailure(core::CONTRACT_MISMATCH);
}

ProductionContractReview ProductionContractReview::parse(const core::Config& config, std::u16string_view requestText,
                                                         HashText contractHashText, const Signer& signer) {
    // These are views, not copies. What must outlive the call has to be copied, as step 14 does
    // with the signer's public key.
    const std::u16string_view contractHash = contractHashText.text();
    const std::string_view signerPublicKey = signer.publicKey.text();
    const std::string_view role = signer.role;
    // 1. The size cap, before anything else reads the text.
    require(requestText.size() <= MAX_CONTRACT_REQUEST_TEXT, Reason::RequestTooLong);
    // 2. A misconfigured origin makes every review fail.
    require(core::isValidOrigin(config.origin), Reason::OriginSelfTest);

    // 3. The request.
    Json request = core::parseJson(requestText);
    // The object test and the member list come before the lookups, so the member calls that follow
    // name members already known to be there. The contract, preflight, snapshot, keys and
    // challenge follow the same pattern.
    require(request.isObject(), Reason::TopLevelNotObject);
    requireMembers(request, {"schema", "contract", "challenge"}, Reason::RequestMembers);
    require(core::isText(member(request, "schema"), CONTRACT_REQUEST_SCHEMA), Reason::RequestSchema);

    // 4. The contract.
    const Json& contract = objectMember(request, "contract");
    requireMembers(contract,
                   {"schema", "chainProfile", "origin", "revision", "preflight", "snapshot", "keys", "sellerPriceSats",
                    "buyerFeeReserveSats", "totalDepositSats", "feePolicy", "orderKeys", "witnessScript",
                    "scriptPubKey", "payoutScripts", "fundingEnabled", "contractHash"},
                   Reason::ContractMembers);
    require(core::isText(member(contract, "schema"), CONTRACT_SCHEMA), Reason::ContractSchema);
    require(isFalse(member(contract, "fundingEnabled")), Reason::ContractFundingEnabled);
    require(core::isText(member(contract, "origin"), config.origin), Reason::ContractOrigin);
    const Json& revision = member(contract, "revision");
    // The type is tested before asInteger reads the value. The two range tests then leave 1 to
    // 2^53 - 1, integers that a double also holds exactly.
    require(revision.isInteger(), Reason::RevisionNotInteger);
    require(revision.asInteger() > 0, Reason::RevisionNotPositive);
    require(revision.asInteger() <= MAX_CONTRACT_REVISION, Reason::RevisionTooLarge);
    require(digest(member(contract, "chainProfile")) == digest(config.chainProfile), Reason::ChainProfile);

    // 5. The preflight.
    const Json& preflight = objectMember(contract, "preflight");
    requireMembers(preflight,
                   {"schema", "orderId", "snapshotHash", "accountBindingHash", "paymentMode", "sellerPriceSats",
                    "fundingEnabled", "signingEnabled", "preflightHash"},
                   Reason::PreflightMembers);
    require(core::isText(member(preflight, "schema"), PREFLIGHT_SCHEMA), Reason::PreflightSchema);
    require(isFalse(member(preflight, "fundingEnabled")), Reason::PreflightFundingEnabled);
    require(isFalse(member(preflight, "signingEnabled")), Reason::PreflightSigningEnabled);
    const Json& paymentMode = member(preflight, "paymentMode");
    require(core::isText(paymentMode, "direct") || core::isText(paymentMode, "escrow_setup"), Reason::PaymentMode);
    // The form is tested first, so a malformed hash gets its own reason instead of being reported
    // as a digest mismatch.
    require(hex(member(preflight, "snapshotHash")) && hex(member(preflight, "accountBindingHash")) &&
                hex(member(preflight, "preflightHash")),
            Reason::PreflightHashForm);
    // A hash cannot cover itself, so the member is left out before the digest is taken. The
    // remaining members are all covered, accountBindingHash and snapshotHash among them.
    require(core::isText(member(preflight, "preflightHash"), digest(preflight.without("preflightHash"))),
            Reason::PreflightHash);

    // 6. The snapshot.
    const Json& snapshot = objectMember(contract, "snapshot");
    requireMembers(snapshot,
                   {"orderId", "listingId", "sellerProfileId", "destinationCountry", "shipping", "platformFeePolicy",
                    "title", "description", "terms", "totalVok", "delivery"},
                   Reason::SnapshotMembers);
    // The preflight's orderId is the reference: its form is tested once, and the snapshot here and
    // the challenge in step 13 must carry the same value.
    const Json& orderId = member(preflight, "orderId");
    require(core::checkOrderId(orderId) == core::OrderIdCheck::Pass, Reason::OrderIdForm);
    require(member(snapshot, "orderId").sameValue(orderId), Reason::SnapshotOrderId);
    require(core::isText(member(snapshot, "delivery"), "shipping"), Reason::Delivery);
    require(core::isText(member(preflight, "snapshotHash"), digest(snapshot)), Reason::SnapshotHash);
    require(isSnapshotText(member(snapshot, "title")), Reason::Title);
    require(isSnapshotText(member(snapshot, "description")), Reason::Description);
    require(isSnapshotText(member(snapshot, "terms")), Reason::Terms);
    // Only the form is decided here. The value is compared with the seller price in step 7, which
    // may dereference the optional because of the next test.
    const std::optional<std::uint64_t> totalVok = totalVokSats(member(snapshot, "totalVok"));
    require(totalVok.has_value(), Reason::TotalVokForm);

    // 7. The amounts. Each is at most 2.1e15, so the sum cannot overflow.
    const std::uint64_t price = requireSats(member(contract, "sellerPriceSats"), Reason::SellerPriceSats);
    const std::uint64_t reserve = requireSats(member(contract, "buyerFeeReserveSats"), Reason::BuyerFeeReserveSats);
    const std::uint64_t total = requireSats(member(contract, "totalDepositSats"), Reason::TotalDepositSats);
    require(price >= MIN_SELLER_PRICE_SATS, Reason::SellerPriceMinimum);
    // Compared as text against the plain decimal form of price, so the preflight cannot write the
    // same amount in another way.
    require(core::isText(member(preflight, "sellerPriceSats"), std::to_string(price)), Reason::PreflightSellerPrice);
    // Both sides are satoshis by now: totalVok "0.5" matches a sellerPriceSats of "50000000".
    require(price == *totalVok, Reason::TotalVokValue);
    // Both bounds are inclusive. With a price of 50,000,000 and a reserve of 2,000, the total
    // tested next must be exactly 50,002,000.
    require(reserve >= MIN_BUYER_FEE_RESERVE_SATS && reserve <= MAX_BUYER_FEE_RESERVE_SATS,
            Reason::BuyerFeeReserveRange);
    require(total == price + reserve, Reason::TotalDeposit);

    // 8. The fee policy.
    require(digest(member(contract, "feePolicy")) == digest(expectedFeePolicy()), Reason::FeePolicy);

    // 9. The identity keys, in the object's member order: the pattern, then
    // the point; then pairwise different.
    const Json& keys = objectMember(contract, "keys");
    requireMembers(keys, {"buyer", "seller", "market"}, Reason::KeysMembers);
    // Each key is parsed once here; what is recomputed below uses the points.
    std::array<core::PublicKey, 3> identityKeys;
    // Walks the members as received, so with several bad keys the first one in the document
    // decides the failure.
    for (const core::JsonMember& key : keys.asObject()) {
        core::KeyForm form = core::parseKeyForm(key.value);
        switch (form.check) {
            case core::KeyFormCheck::Pass:
                break;
            case core::KeyFormCheck::NotText:
            case core::KeyFormCheck::Pattern:
                // Relies on fail throwing. If it returned, control would run into the next case
                // and report an invalid point for a key that is not even well formed.
                fail(Reason::KeyForm);
            case core::KeyFormCheck::NotOnCurve:
                throw InvalidPointFailure();
        }
        // The slot comes from the role, not from the position in the document, so a request that
        // lists market first fills the same array. Step 11 depends on this order.
        identityKeys[roleIndex(key.name)] = *form.key;
    }
    const Json& buyerKey = member(keys, "buyer");
    const Json& sellerKey = member(keys, "seller");
    const Json& marketKeyMember = member(keys, "market");
    // Comparing the texts is enough to tell the points apart: the pattern allows just lowercase
    // compressed hex, in which a point has one spelling.
    require(buyerKey != sellerKey && buyerKey != marketKeyMember && sellerKey != marketKeyMember,
            Reason::KeysNotDistinct);

    // 10. The role and the two keys the request must be bound to.
    require(isRole(role), Reason::RoleUnknown);
    // Must follow the role test, which ensures that role names one of the three members of keys.
    require(core::isText(member(keys, role), signerPublicKey), Reason::SignerKeyMismatch);
    require(core::isText(marketKeyMember, config.marketKey), Reason::MarketKeyMismatch);

    // 11. Everything recomputed from the keys.
    const std::array<core::PublicKey, 3> orderPoints = ProductionOrderKeys::derivePoints(contract, identityKeys);
    // The bytes feed the witness script and their hex form is compared with the contract, so both
    // come from the same derivation.
    std::array<CompressedKey, 3> orderKeyBytes;
    Json orderKeys = Json::object();
    for (std::size_t i = 0; i < orderPoints.size(); ++i) {
        orderKeyBytes[i] = orderPoints[i].compressed();
        orderKeys.set(ProductionOrderKeys::ROLES[i], Json::string(core::hex(orderKeyBytes[i])));
    }
    require(digest(member(contract, "orderKeys")) == digest(orderKeys), Reason::OrderKeys);
    // Built from the recomputed order keys, not from the contract's texts. The output script below
    // is in turn built from this script, so the first wrong link gives the reason.
    const core::Bytes witnessScript = escrowWitnessScriptBytes(orderKeyBytes);
    require(core::isText(member(contract, "witnessScript"), core::hex(witnessScript)), Reason::WitnessScript);
    require(core::isText(member(contract, "scriptPubKey"), core::hex(p2wshScript(witnessScript))),
            Reason::ScriptPubKey);
    // Payouts use the identity keys, not the order keys, and there is none for the market. Indexes
    // 0 and 1 require ProductionOrderKeys::ROLES to start with buyer, then seller.
    const Json expectedPayoutScripts = Json::object({
        {"buyer", Json::string(core::hex(payoutScriptBytes(identityKeys[0].compressed())))},
        {"seller", Json::string(core::hex(payoutScriptBytes(identityKeys[1].compressed())))},
    });
    require(digest(member(contract, "payoutScripts")) == digest(expectedPayoutScripts), Reason::PayoutScripts);

    // 12. The independently copied contract hash.
    require(hex(Json::string(std::u16string(contractHash))), Reason::ContractHashForm);
    // Two separate ties: this one links the user's copy to the contract's own member, the next
    // links that member to the contract's content. Either alone would leave the copied hash
    // unconnected to what is shown.
    require(equalsUnits(member(contract, "contractHash"), contractHash), Reason::ContractHashGiven);
    require(core::isText(member(contract, "contractHash"), digest(contract.without("contractHash"))),
            Reason::ContractHashDigest);

    // 13. The challenge.
    const Json& challenge = objectMember(request, "challenge");
    requireMembers(challenge,
                   {"schema", "purpose", "origin", "contractHash", "orderId", "revision", "role", "publicKey", "nonce",
                    "issuedAt", "expiresAt"},
                   Reason::ChallengeMembers);
    require(core::isText(member(challenge, "schema"), CONTRACT_CHALLENGE_SCHEMA), Reason::ChallengeSchema);
    require(core::isText(member(challenge, "purpose"), CONTRACT_CHALLENGE_PURPOSE), Reason::ChallengePurpose);
    require(core::isText(member(challenge, "origin"), config.origin), Reason::ChallengeOrigin);
    // The signature covers the challenge alone; this hash is what extends it to the contract. The
    // order, revision, role and key are repeated in the challenge and must agree with the values
    // tested above.
    require(equalsUnits(member(challenge, "contractHash"), contractHash), Reason::ChallengeContractHash);
    require(member(challenge, "orderId").sameValue(orderId), Reason::ChallengeOrderId);
    require(member(challenge, "revision").sameValue(revision), Reason::ChallengeRevision);
    require(core::isText(member(challenge, "role"), role), Reason::ChallengeRole);
    require(core::isText(member(challenge, "publicKey"), signerPublicKey), Reason::ChallengePublicKey);
    require(hex(member(challenge, "nonce")), Reason::ChallengeNonce);
    const Json& issuedAt = member(challenge, "issuedAt");
    const Json& expiresAt = member(challenge, "expiresAt");
    // Has to run before step 14 reads both times as integers.
    requireWindow<Reason>(issuedAt, expiresAt, signer.nowMs);

    // 14. The review owns the two objects, moved out of the decoded request.
    auto state = std::make_shared<State>();
    // The times and the message hash are taken before the moves below, because issuedAt, expiresAt
    // and challenge are references into request.
    state->issuedAt = issuedAt.asInteger();
    state->expiresAt = expiresAt.asInteger();
    state->messageHash = contractMessageHash(challenge);
    state->signerPublicKey = std::string(signerPublicKey);
    // keys at the role is the signer's key, checked in step 10.
    state->signerKey = identityKeys[roleIndex(role)];
    // From here on the references into the contract, such as keys and orderId, must no longer be
    // used.
    state->contract = takeMember(request, "contract");
    state->challenge = takeMember(request, "challenge");
    // The pointer becomes one to const State here, so nothing changes the review afterwards and
    // copies can share it.
    return ProductionContractReview(std::move(state));
}

// Works from what parse stored, so the hash signed belongs to the challenge returned. The tests
// precede the signature, so a refusal there produces none. The window is half open: with issuedAt
// 1000 and expiresAt 2000, a signing time of 1000 or 1999 passes and 2000 is refused.
core::Json ProductionContractReview::sign(const core::PrivateKey& privateKey, bool confirmed,
                                          std::int64_t signingTimeMs) const {
    const State& state = *m_state;
    require(confirmed, Reason::NotConfirmed);
    require(privateKey.publicKeyHex() == state.signerPublicKey, Reason::SigningKeyMismatch);
    // The window again, at the moment of signing.
    require(signingTimeMs >= state.issuedAt && signingTimeMs < state.expiresAt, Reason::SigningOutsideWindow);

    const core::Bytes der = privateKey.sign(state.messageHash);
    const Json signature = Json::string(core::base64Encode(der));
    // Verifies the Base64 text that goes into the proof, not the raw bytes, against the key parsed
    // from the request. An encoding error would therefore be caught as well as a bad signature.
    require(core::verifySignature(state.signerKey, state.messageHash, signature) == core::SignatureCheck::Pass,
            Reason::SignatureDoesNotVerify);

    return Json::object({
        {"schema", Json::string(CONTRACT_PROOF_SCHEMA)},
        {"challenge", state.challenge},
        {"signature", signature},
    });
}

}  // namespace vok::review
