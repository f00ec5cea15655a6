/*
 * Builds the JSON documents a marketplace exchanges with the buyer's signer and checks the
 * approvals that come back. An order runs from the connect request and its selection, through the
 * contract and its signed challenge, to the funding request and its signed challenge. The
 * documents are tied together by digests: the preflight hash goes into the contract, the contract
 * hash into the challenges and funding terms, and the terms hash into the funding challenge. A
 * member must therefore be complete before the digest covering it is taken. The functions keep no
 * state; order data, keys, nonces and times are passed in, and a refused approval is thrown as
 * ApprovalRefused.
 */
#include "demo/market_documents.h"

#include <optional>
#include <string>

#include "core/base64.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/production_order_keys.h"

namespace vok::demo {

using core::Json;

namespace {

// The texts every approval signs, written here from the marketplace's own
// copy of the protocol rather than taken from the signer's parsers, so that a
// mistake on either side shows in the comparison with the vectors.
constexpr std::string_view CONTRACT_PREFIX =
    "VOK Market: production contract review only, NOT a payment or funding authorization. v1\n";
// Differs from the contract prefix, so a signature over a contract challenge can't pass as consent
// to a deposit. The final newline is part of the signed bytes.
constexpr std::string_view FUNDING_PREFIX =
    "VOK Market: authorize this exact production escrow deposit; no spending permission. v1\n";

// totalVok pads fractions to eight digits because this is 10 to the power of 8; the two must
// change together.
constexpr std::uint64_t SATS_PER_COIN = 100'000'000;

// Amounts are written as decimal strings, not JSON numbers: 20000 becomes "20000". The digests
// cover this form, so changing it changes the hashes.
Json sats(std::uint64_t value) {
    return Json::string(std::to_string(value));
}

// Hashes the prefix followed directly by the challenge's canonical text. Signing and checking both
// come through here, so they agree on the message.
core::Digest32 prefixedDigest(std::string_view prefix, const Json& challenge) {
    std::string text(prefix);
    text += core::canonicalText(challenge);
    return core::sha256(text);
}

Json byRole(Json buyer, Json seller, Json market) {
    return Json::object({{"buyer", std::move(buyer)}, {"seller", std::move(seller)}, {"market", std::move(market)}});
}

// Leaves the hash out because a document can't contain its own digest. Both preflightHash and
// buildContract start from this, so the same terms give the same hash in the connect request and
// in the contract. The snapshot enters by its digest, so a changed listing title also changes the
// preflight.
Json preflightWithoutHash(const OrderTerms& terms, const Json& snapshot) {
    return Json::object({
        {"schema", Json::string("vok-escrow-order-preflight-v1")},
        {"orderId", Json::string(terms.orderId)},
        {"snapshotHash", Json::string(core::digest(snapshot))},
        {"accountBindingHash", Json::string(terms.accountBindingHash)},
        {"paymentMode", Json::string(terms.paymentMode)},
        {"sellerPriceSats", sats(terms.sellerPriceSats)},
        {"fundingEnabled", Json::boolean(false)},
        {"signingEnabled", Json::boolean(false)},
    });
}

// The total shown here is the seller's price alone; the buyer's fee reserve appears in the
// contract, not in the snapshot.
Json snapshotOf(const OrderTerms& terms) {
    const Listing& l = terms.listing;
    return Json::object({
        {"orderId", Json::string(terms.orderId)},
        {"listingId", l.listingId},
        {"sellerProfileId", l.sellerProfileId},
        {"destinationCountry", l.destinationCountry},
        {"shipping", l.shipping},
        {"platformFeePolicy", l.platformFeePolicy},
        {"title", l.title},
        {"description", l.description},
        {"terms", l.terms},
        {"totalVok", Json::string(totalVok(terms.sellerPriceSats))},
        {"delivery", Json::string("shipping")},
    });
}

// A missing member (null pointer) or a value that isn't a string counts as a mismatch, so the
// result of find can be passed in unchecked.
bool stringIs(const Json* value, std::string_view expected) {
    return value != nullptr && value->isString() && value->asString() == core::u16(expected);
}

// An approval must be an object with exactly these members.
void requireMembers(const Json& approval, std::initializer_list<std::string_view> names) {
    // With the size equal and each distinct name found, no extra member can be present. Callers
    // rely on this when they use at() or dereference find() afterwards.
    if (!approval.isObject() || approval.size() != names.size()) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    for (std::string_view name : names) {
        if (approval.find(name) == nullptr) {
            throw ApprovalRefused(ApprovalProblem::NotAnApproval);
        }
    }
}

// Shared by the contract and funding checks, which differ in schema and prefix. The tests run from
// shape to key, challenge, time and signature, and the first that fails decides which problem is
// reported.
void checkChallengeApproval(const Json& approval, std::string_view schema, const Json& issued,
                            std::string_view buyerKey, std::int64_t nowMs, std::string_view prefix) {
    requireMembers(approval, {"schema", "challenge", "signature"});
    if (!stringIs(approval.find("schema"), schema)) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    const Json& challenge = approval.at("challenge");
    if (!challenge.isObject()) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    // The key first: an approval by another identity is named as such, even
    // though its challenge differs from the issued one too.
    if (!stringIs(challenge.find("publicKey"), buyerKey)) {
        throw ApprovalRefused(ApprovalProblem::WrongKey);
    }
    // Comparing the whole canonical text covers the nonce, hashes and times at once, so an
    // approval of a challenge that refresh has replaced is refused here, even with a valid
    // signature.
    if (core::canonicalText(challenge) != core::canonicalText(issued)) {
        throw ApprovalRefused(ApprovalProblem::WrongOrder);
    }
    const std::int64_t expiresAt = issued.at("expiresAt").asInteger();
    // The end of the window is exclusive: with expiresAt 5000, an approval at 4999 passes and one
    // at 5000 is refused.
    if (nowMs >= expiresAt) {
        throw ApprovalRefused(ApprovalProblem::ChallengeExpired);
    }
    // The digest is recomputed from the challenge; the approval has no member in which it could
    // supply a message hash of its own.
    const core::Digest32 message = prefixedDigest(prefix, challenge);
    if (core::verifySignature(buyerKey, core::hex(message), approval.at("signature")) != core::SignatureCheck::Pass) {
        throw ApprovalRefused(ApprovalProblem::BadSignature);
    }
}

// Accepts both letter cases; -1 marks a character that isn't a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Undoes the return link's percent-encoding; nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
        // refuses it, while "%41" has size 3 and goes on.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For example, "%7B" gives 7 * 16 + 11 = 123, the character "{". A "+" is copied
        // unchanged, not turned into a space.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Returns a view into the caller's text, which must outlive it. Text made up of nothing but blanks
// becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// Writes satoshis as whole coins without trailing zeros: 50,000,000 gives "0.5", and 100,000,000
// gives "1" with no point.
std::string totalVok(std::uint64_t value) {
    std::string text = std::to_string(value / SATS_PER_COIN);
    std::uint64_t fraction = value % SATS_PER_COIN;
    if (fraction == 0) {
        return text;
    }
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops. For 100,020,000 the fraction 20000 becomes
    // "00020000", then "0002" after trimming, so the result is "1.0002". The remainder is below
    // 10^8 and so has at most eight digits, which keeps the count from going negative.
    digits.insert(0, 8 - digits.size(), '0');
    // Ends before the string is empty, because a zero fraction has already returned above.
    while (digits.back() == '0') {
        digits.pop_back();
    }
    return text + "." + digits;
}

Json transferEnvelope(const core::Config& config, Json request) {
    return Json::object({
        {"schema", Json::string(TRANSFER_SCHEMA)},
        {"origin", Json::string(config.origin)},
        {"role", Json::string(config.role)},
        {"request", std::move(request)},
    });
}

// Shows the first 16 characters of the envelope's digest in groups of four: a digest starting
// 0123456789abcdef gives "0123 4567 89ab cdef". The code covers origin, role and request, so a
// change to one of them gives another digest.
std::string transferCode(const Json& envelope) {
    const std::string hash = core::digest(envelope);
    return hash.substr(0, 4) + " " + hash.substr(4, 4) + " " + hash.substr(8, 4) + " " + hash.substr(12, 4);
}

Json connectRequest(const core::Config& config, std::string_view orderId, std::string_view preflight) {
    return Json::object({
        {"schema", Json::string(CONNECT_REQUEST_SCHEMA)},
        {"origin", Json::string(config.origin)},
        {"role", Json::string(config.role)},
        {"orderId", Json::string(orderId)},
        {"expectedPreflightHash", Json::string(preflight)},
        {"sellerId", Json::null()},
    });
}

// The value to pass to connectRequest; buildContract arrives at the same one as long as the terms
// are unchanged in between.
std::string preflightHash(const OrderTerms& terms) {
    return core::digest(preflightWithoutHash(terms, snapshotOf(terms)));
}

// Fills the contract in dependency order, since later members are computed from earlier ones. The
// same configuration and terms are the sole inputs; no time or nonce enters, so the challenges can
// be reissued without changing the contract.
Json buildContract(const core::Config& config, const OrderTerms& terms) {
    Json snapshot = snapshotOf(terms);
    Json preflight = preflightWithoutHash(terms, snapshot);
    // The digest is taken before set adds the member, so it covers the preflight without its hash.
    // Checking it again means removing preflightHash first.
    preflight.set("preflightHash", Json::string(core::digest(preflight)));

    Json contract = Json::object({
        {"schema", Json::string("vok-production-contract-review-v3")},
        {"chainProfile", config.chainProfile},
        {"origin", Json::string(config.origin)},
        {"revision", Json::integer(terms.revision)},
        {"preflight", std::move(preflight)},
        {"snapshot", std::move(snapshot)},
        {"keys", terms.keys},
        {"sellerPriceSats", sats(terms.sellerPriceSats)},
        {"buyerFeeReserveSats", sats(terms.buyerFeeReserveSats)},
        {"totalDepositSats", sats(terms.sellerPriceSats + terms.buyerFeeReserveSats)},
        {"feePolicy", Json::object({
                          {"version", Json::string("buyer-reserve-review-v1")},
                          {"payer", Json::string("buyer")},
                          {"unusedReserve", Json::string("buyer")},
                          {"minimumOutputSats", Json::string("546")},
                          {"platformFeeIncluded", Json::boolean(false)},
                          {"replacement", Json::string("not-authorized")},
                      })},
    });
    // The derivation is given the contract as it stands here, before orderKeys, the scripts and
    // the hash are added. Moving this call changes its input.
    Json orderKeys = review::ProductionOrderKeys::derive(contract);
    // Computed before orderKeys is moved into the contract on the next line, which leaves the
    // local value unusable.
    const std::string witnessScript = review::escrowWitnessScript(orderKeys);
    contract.set("orderKeys", std::move(orderKeys));
    contract.set("witnessScript", Json::string(witnessScript));
    contract.set("scriptPubKey", Json::string(review::escrowScriptPubKey(witnessScript)));
    contract.set("payoutScripts", review::payoutScripts(terms.keys));
    contract.set("fundingEnabled", Json::boolean(false));
    // Must stay last: it covers all members set so far, and one added after it would not be bound
    // by the signatures over contractHash.
    contract.set("contractHash", Json::string(core::digest(contract)));
    return contract;
}

// The role selects the public key from the contract's keys, so it must be one of their member
// names. Nonce and issue time come from the seed; a fresh seed renews the challenge for the same
// contract hash.
Json contractChallenge(const core::Config& config, const Json& contract, std::string_view role,
                       const ChallengeSeed& seed) {
    return Json::object({
        {"schema", Json::string("vok-production-contract-challenge-v1")},
        {"purpose", Json::string("review-production-contract-not-payment")},
        {"origin", Json::string(config.origin)},
        {"contractHash", contract.at("contractHash")},
        {"orderId", contract.at("preflight").at("orderId")},
        {"revision", contract.at("revision")},
        {"role", Json::string(role)},
        {"publicKey", contract.at("keys").at(role)},
        {"nonce", Json::string(seed.nonce)},
        {"issuedAt", Json::integer(seed.issuedAt)},
        {"expiresAt", Json::integer(seed.issuedAt + CHALLENGE_WINDOW_MS)},
    });
}

Json contractRequest(const Json& contract, const Json& challenge) {
    return Json::object({
        {"schema", Json::string("vok-production-contract-request-v1")},
        {"contract", contract},
        {"challenge", challenge},
    });
}

core::Digest32 contractMessage(const Json& challenge) {
    return prefixedDigest(CONTRACT_PREFIX, challenge);
}

core::Digest32 fundingMessage(const Json& challenge) {
    return prefixedDigest(FUNDING_PREFIX, challenge);
}

// Produces the same three members that checkContractApproval requires of the signer. The challenge
// is included whole, so the signed message can be rebuilt from the proof alone.
Json contractProof(const Json& challenge, const core::PrivateKey& key) {
    const core::Digest32 message = contractMessage(challenge);
    return Json::object({
        {"schema", Json::string("vok-production-contract-proof-v1")},
        {"challenge", challenge},
        {"signature", Json::string(core::base64Encode(key.sign(message)))},
    });
}

// Builds a chain in which each step needs the one before: the proofs' digests go into the receipt,
// the receipt's hash into the terms, and the terms' hash into the challenge. Signing the challenge
// thus commits to the three proofs and the acceptance times too. The proofs must hold a buyer, a
// seller and a market entry.
Json fundingRequest(const core::Config& config, const Json& contract, const Json& proofs, const Json& acceptedAt,
                    const ChallengeSeed& seed) {
    const Json& contractHash = contract.at("contractHash");
    const Json& orderId = contract.at("preflight").at("orderId");
    Json receipt = Json::object({
        {"schema", Json::string("vok-production-contract-review-receipt-v1")},
        {"contractHash", contractHash},
        {"proofHashes",
         byRole(Json::string(core::digest(proofs.at("buyer"))), Json::string(core::digest(proofs.at("seller"))),
                Json::string(core::digest(proofs.at("market"))))},
        {"acceptedAt", acceptedAt},
        {"fundingEnabled", Json::boolean(false)},
    });
    // Taken while the receipt has no receiptHash yet; the terms below refer to the receipt by this
    // value.
    const std::string receiptHash = core::digest(receipt);
    receipt.set("receiptHash", Json::string(receiptHash));

    // Script and amount are copied from the contract, so the deposit asked for is the one under
    // contractHash: a price of 50,000,000 with a reserve of 20,000 asks for 50,020,000.
    Json terms = Json::object({
        {"schema", Json::string("vok-production-funding-terms-v1")},
        {"chainProfile", config.chainProfile},
        {"origin", Json::string(config.origin)},
        {"orderId", orderId},
        {"contractHash", contractHash},
        {"reviewReceiptHash", Json::string(receiptHash)},
        {"scriptPubKey", contract.at("scriptPubKey")},
        {"valueSats", contract.at("totalDepositSats")},
        {"minimumConfirmations", Json::integer(3)},
        {"depositPolicy", Json::string("one-exact-output-other-outputs-require-review")},
        {"lateDepositPolicy", Json::string("permanent-monitoring-no-automatic-unlock")},
        {"replacementPolicy", Json::string("not-authorized")},
        {"spendingAuthorized", Json::boolean(false)},
    });
    // As with the receipt, the hash covers the terms without their own hash member.
    const std::string termsHash = core::digest(terms);
    terms.set("fundingTermsHash", Json::string(termsHash));

    // This request carries the buyer's challenge; fundingChallenge takes the role as a parameter
    // and can make one for another party over the same terms hash.
    Json challenge = fundingChallenge(config, contract, termsHash, "buyer", seed);
    return Json::object({
        {"schema", Json::string("vok-production-funding-request-v1")},
        {"bundle", Json::object({
                       {"contract", contract},
                       {"proofs", proofs},
                       {"acceptedAt", acceptedAt},
                       {"receipt", std::move(receipt)},
                   })},
        {"terms", std::move(terms)},
        {"challenge", std::move(challenge)},
    });
}

Json fundingChallenge(const core::Config& config, const Json& contract, std::string_view fundingTermsHash,
                      std::string_view role, const ChallengeSeed& seed) {
    return Json::object({
        {"schema", Json::string("vok-production-funding-challenge-v1")},
        {"purpose", Json::string("authorize-exact-escrow-deposit")},
        {"origin", Json::string(config.origin)},
        {"orderId", contract.at("preflight").at("orderId")},
        {"contractHash", contract.at("contractHash")},
        {"fundingTermsHash", Json::string(fundingTermsHash)},
        {"role", Json::string(role)},
        {"publicKey", contract.at("keys").at(role)},
        {"nonce", Json::string(seed.nonce)},
        {"issuedAt", Json::integer(seed.issuedAt)},
        {"expiresAt", Json::integer(seed.issuedAt + CHALLENGE_WINDOW_MS)},
    });
}

// The counterpart of contractProof under the funding prefix, in the shape checkFundingApproval
// expects.
Json fundingProof(const Json& challenge, const core::PrivateKey& key) {
    const core::Digest32 message = fundingMessage(challenge);
    return Json::object({
        {"schema", Json::string("vok-production-funding-proof-v1")},
        {"challenge", challenge},
        {"signature", Json::string(core::base64Encode(key.sign(message)))},
    });
}

const char* approvalProblemMessage(ApprovalProblem problem) {
    switch (problem) {
        case ApprovalProblem::NotAnApproval:
            return "This is not the signer's approval of the current request.";
        case ApprovalProblem::WrongOrder:
            return "This approval answers another request or order. Nothing was changed.";
        case ApprovalProblem::WrongKey:
            return "This approval was made by a key other than the buyer's enrolled key. Nothing was changed.";
        case ApprovalProblem::BadSignature:
            return "The approval's signature does not verify. Nothing was changed.";
        case ApprovalProblem::ChallengeExpired:
            return "The request's window has run out. Run refresh and approve the new request.";
    }
    // Reached when the value matches no case above, such as an enumerator added without its own
    // text; it falls back to the general wording.
    return "This is not the signer's approval of the current request.";
}

// Returns the buyer's public key as text once the selection matches the connect request and its
// enrollment matches this configuration. Order and preflight are compared before the enrollment is
// opened, so an answer to another order is reported as such whatever its enrollment holds.
std::string checkSelection(const core::Config& config, const Json& approval, const Json& connect) {
    requireMembers(approval, {"schema", "orderId", "expectedPreflightHash", "enrollment"});
    if (!stringIs(approval.find("schema"), SELECTION_SCHEMA)) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    if (!approval.at("orderId").sameValue(connect.at("orderId")) ||
        !approval.at("expectedPreflightHash").sameValue(connect.at("expectedPreflightHash"))) {
        throw ApprovalRefused(ApprovalProblem::WrongOrder);
    }
    const Json& enrollment = approval.at("enrollment");
    requireMembers(enrollment, {"schema", "chainProfile", "origin", "role", "publicKey", "recoveryVerifiedLocally"});
    // Can't be null here, because requireMembers has just found the name.
    const Json* verified = enrollment.find("recoveryVerifiedLocally");
    // The chain profile is a JSON value, not a plain string, so it is compared by digest. The
    // recovery flag must be the boolean true; the string "true" is refused.
    if (!stringIs(enrollment.find("schema"), ENROLLMENT_SCHEMA) ||
        core::digest(enrollment.at("chainProfile")) != core::digest(config.chainProfile) ||
        !stringIs(enrollment.find("origin"), config.origin) || !stringIs(enrollment.find("role"), config.role) ||
        !verified->isBool() || !verified->asBool()) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    const Json& publicKey = enrollment.at("publicKey");
    // A key that doesn't parse is refused now, before a contract can be built on it.
    if (!publicKey.isString() || !core::PublicKey::fromHex(publicKey.asString())) {
        throw ApprovalRefused(ApprovalProblem::WrongKey);
    }
    return publicKey.asUtf8();
}

void checkContractApproval(const Json& approval, const Json& issued, std::string_view buyerKey, std::int64_t nowMs) {
    checkChallengeApproval(approval, "vok-production-contract-proof-v1", issued, buyerKey, nowMs, CONTRACT_PREFIX);
}

void checkFundingApproval(const Json& approval, const Json& issued, std::string_view buyerKey, std::int64_t nowMs) {
    checkChallengeApproval(approval, "vok-production-funding-proof-v1", issued, buyerKey, nowMs, FUNDING_PREFIX);
}

// Accepts three forms: the return link with a percent-encoded payload, a return envelope, or the
// bare approval. A link's payload goes through the same parsing as pasted text, so it may hold
// either of the other two. What comes back is an object, but its contents are still unchecked;
// that is left to the check functions.
Json approvalFromText(const core::Config& config, std::string_view text) {
    text = trimmed(text);
    // Declared outside the branch because text becomes a view of it and is parsed after the branch
    // has ended.
    std::string decoded;
    const std::string link = config.origin + RETURN_PATH;
    if (text.starts_with(link)) {
        const auto payload = percentDecode(text.substr(link.size()));
        if (!payload) {
            throw ApprovalRefused(ApprovalProblem::NotAnApproval);
        }
        decoded = *payload;
        text = decoded;
    }
    Json value;
    try {
        // Empty input and malformed JSON both end as NotAnApproval, so callers meet the one
        // exception type for unreadable answers.
        value = core::parseJsonUtf8(text);
    } catch (const core::Failure&) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    if (!value.isObject()) {
        throw ApprovalRefused(ApprovalProblem::NotAnApproval);
    }
    // An envelope is recognised by its schema and replaced by its result member; an object with
    // another schema, or with none, is returned whole.
    if (stringIs(value.find("schema"), RETURN_SCHEMA)) {
        const Json* result = value.find("result");
        if (result == nullptr || !result->isObject()) {
            throw ApprovalRefused(ApprovalProblem::NotAnApproval);
        }
        return *result;
    }
    return value;
}

}  // namespace vok::demo
