/*
 * Builds the documents that pay out a funded escrow and checks the signed approvals that come
 * back. Data flows one way: an accepted funding request becomes an authorization, a decision on
 * the order turns that into a spend request, and the buyer's output of that payout can then be
 * spent on by a withdrawal request. Each of these embeds or quotes the one before and is sealed
 * with a digest, so a change upstream changes the hashes downstream. The two checks rebuild the
 * transaction from the issued request and verify the signature against that, not against figures
 * in the approval. Amounts that break the limits throw std::invalid_argument; a refused approval
 * throws ApprovalRefused.
 */
#include "demo/payout_documents.h"

#include <stdexcept>

#include "core/base64.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/utf.h"
#include "demo/transaction_builder.h"

namespace vok::demo {

using core::Json;

namespace {

// The smallest output written here, for a payout share as well as for what a withdrawal leaves
// after its fee.
constexpr std::uint64_t MIN_PAYOUT_SATS = 546;
// The floor for the payout's network fee; its ceiling is the contract's buyer fee reserve.
constexpr std::uint64_t MIN_NETWORK_FEE_SATS = 1000;

// Amounts are decimal strings in the documents, not JSON numbers. std::stoull throws when the text
// has no leading number or the value exceeds 64 bits.
std::uint64_t satsOf(const Json& value) {
    return std::stoull(value.asUtf8());
}

Json sats(std::uint64_t value) {
    return Json::string(std::to_string(value));
}

// Text that is not valid hex yields empty bytes instead of an error, so callers that need content
// have to notice through a later comparison or size test.
core::Bytes bytesOf(const Json& hexText) {
    return core::unhex(hexText.asUtf8()).value_or(core::Bytes{});
}

// The digest is taken before the member is added, so the hash covers everything except itself. Any
// member set after this call would not be covered.
Json withHash(Json object, std::string_view member) {
    const std::string hash = core::digest(object);
    object.set(member, Json::string(hash));
    return object;
}

// A missing member or one of another type counts as unequal, so the result of find() can be passed
// in directly.
bool stringIs(const Json* value, std::string_view expected) {
    return value != nullptr && value->isString() && value->asString() == core::u16(expected);
}

void require(bool condition, ApprovalProblem problem) {
    if (!condition) {
        throw ApprovalRefused(problem);
    }
}

// Equal size plus the presence of each distinct name means there are no extra members. Once this
// has passed, the named members can be read with at().
void requireMembers(const Json& object, std::initializer_list<std::string_view> names) {
    require(object.isObject() && object.size() == names.size(), ApprovalProblem::NotAnApproval);
    for (std::string_view name : names) {
        require(object.find(name) != nullptr, ApprovalProblem::NotAnApproval);
    }
}

// Reads nothing but the deposit's txid and vout and the output list, so it works on a request
// whose transaction has no other members yet. The builder and the approval check share it, which
// makes both arrive at the same bytes.
OneInputTransaction payoutTransaction(const Json& request) {
    const Json& deposit = request.at("deposit");
    OneInputTransaction tx;
    tx.prevTxid = deposit.at("txid").asUtf8();
    tx.vout = static_cast<std::uint32_t>(deposit.at("vout").asInteger());
    for (const Json& payout : request.at("transaction").at("outputs").asArray()) {
        tx.outputs.push_back(TxOutput{satsOf(payout.at("sats")), bytesOf(payout.at("scriptPubKey"))});
    }
    return tx;
}

}  // namespace

// The proofs and acceptance times are embedded as passed, next to the bundle and terms of the
// funding request, so authorizationHash covers them all.
Json fundingAuthorization(const Json& fundingRequest, const Json& proofs, const Json& acceptedAt) {
    return withHash(Json::object({
                        {"schema", Json::string("vok-production-funding-authorization-v1")},
                        {"bundle", fundingRequest.at("bundle")},
                        {"terms", fundingRequest.at("terms")},
                        {"proofs", proofs},
                        {"acceptedAt", acceptedAt},
                        {"spendingAuthorized", Json::boolean(false)},
                    }),
                    "authorizationHash");
}

// Splits price plus reserve, less the network fee, between buyer and seller. With price 100000,
// reserve 5000 and fee 2000, a split award of 60000 gives the seller 60000 and the buyer 43000; a
// refund gives the buyer 103000 and the seller no output; any other scenario gives the seller
// 100000 and the buyer 3000.
Json payoutOutputs(const Json& contract, const Decision& decision) {
    const std::uint64_t price = satsOf(contract.at("sellerPriceSats"));
    const std::uint64_t reserve = satsOf(contract.at("buyerFeeReserveSats"));
    const std::uint64_t fee = decision.networkFeeSats;
    std::uint64_t award = price;
    if (decision.scenario == "refund") {
        award = 0;
    } else if (decision.scenario == "split-refund") {
        // A split without a stated award becomes one more than the price, which the range check
        // below rejects.
        award = decision.sellerAwardSats.value_or(price + 1);
    }
    // These bounds also keep the unsigned subtraction below from wrapping: the award is at most
    // the price and the fee at most the reserve.
    if (fee < MIN_NETWORK_FEE_SATS || fee > reserve || award > price) {
        throw std::invalid_argument("payout");
    }
    const std::uint64_t buyer = price - award + reserve - fee;
    Json outputs = Json::array();
    const auto add = [&](const char* role, std::uint64_t amount) {
        // A zero share is left out, while a share from 1 to 545 stops the whole payout.
        if (amount == 0) {
            return;
        }
        if (amount < MIN_PAYOUT_SATS) {
            throw std::invalid_argument("payout");
        }
        outputs.push(Json::object({{"role", Json::string(role)},
                                   {"sats", sats(amount)},
                                   {"scriptPubKey", contract.at("payoutScripts").at(role)}}));
    };
    // The buyer goes first, so a buyer output has index 0, which the withdrawal relies on. If the
    // seller gets the full price and the fee uses up the reserve, the buyer has no output and the
    // seller's is first.
    add("buyer", buyer);
    add("seller", award);
    return outputs;
}

// The transaction member is written in two steps: first with the outputs alone, then replaced by
// the full form once the bytes, hash, txid and PSBT can be derived from them. The award is
// recorded only for a split refund and is null otherwise, even if the decision carries one.
Json spendRequest(const Json& authorization, const Deposit& deposit, const Decision& decision) {
    const Json& contract = authorization.at("bundle").at("contract");
    const Json outputs = payoutOutputs(contract, decision);
    Json request = Json::object({
        {"schema", Json::string(SPEND_REQUEST_SCHEMA)},
        {"authorization", authorization},
        {"deposit", Json::object({{"txid", Json::string(deposit.txid)},
                                  {"vout", Json::integer(deposit.vout)},
                                  {"fundingBlockHash", Json::string(deposit.fundingBlockHash)},
                                  {"valueSats", contract.at("totalDepositSats")},
                                  {"scriptPubKey", contract.at("scriptPubKey")}})},
        {"decision", Json::object({{"scenario", Json::string(decision.scenario)},
                                   {"by", Json::string(decision.disputed ? "market" : "buyer")},
                                   {"disputed", Json::boolean(decision.disputed)},
                                   {"reason", Json::string(decision.reason)},
                                   {"networkFeeSats", sats(decision.networkFeeSats)},
                                   {"sellerAwardSats", decision.sellerAwardSats && decision.scenario == "split-refund"
                                                           ? sats(*decision.sellerAwardSats)
                                                           : Json::null()}})},
        {"transaction", Json::object({{"outputs", outputs}})},
    });
    const OneInputTransaction tx = payoutTransaction(request);
    const core::Bytes unsignedTx = tx.serialize();
    request.set("transaction",
                Json::object({{"unsignedHex", Json::string(core::hex(unsignedTx))},
                              {"transactionHash", Json::string(core::sha(unsignedTx))},
                              {"txid", Json::string(tx.txid())},
                              {"outputs", outputs},
                              {"psbt", Json::string(unsignedEscrowPsbt(tx, satsOf(contract.at("totalDepositSats")),
                                                                       bytesOf(contract.at("witnessScript"))))}}));
    // Hashing comes last so that requestHash covers the finished transaction.
    return withHash(std::move(request), "requestHash");
}

// Spends the buyer's payout output to one destination, naming the parent by the txid in the payout
// request. The destination text and its script are both taken as given, so the caller must pass
// two forms of the same destination.
Json withdrawalRequest(const core::Config& config, const Json& payoutRequest, std::string_view buyerKey,
                       std::string_view destination, std::string_view destinationScriptHex, std::uint64_t feeSats) {
    const Json& payout = payoutRequest.at("transaction");
    const Json& buyerOutput = payout.at("outputs").asArray().front();  // the buyer is always listed first
    const std::uint64_t value = satsOf(buyerOutput.at("sats"));
    // This also keeps value - feeSats from wrapping. An output of 3000 with fee 1000 leaves 2000;
    // with fee 2500 it would leave 500, below 546, and is refused.
    if (buyerOutput.at("role").asUtf8() != "buyer" || value < feeSats + MIN_PAYOUT_SATS) {
        throw std::invalid_argument("withdrawal");
    }
    OneInputTransaction tx;
    tx.prevTxid = payout.at("txid").asUtf8();
    tx.vout = 0;
    tx.outputs.push_back(TxOutput{value - feeSats, core::unhex(destinationScriptHex).value_or(core::Bytes{})});
    return withHash(Json::object({
                        {"schema", Json::string("vok-production-withdrawal-request-v1")},
                        {"chainProfile", config.chainProfile},
                        {"origin", Json::string(config.origin)},
                        {"role", Json::string(config.role)},
                        {"publicKey", Json::string(buyerKey)},
                        {"parentHex", payout.at("unsignedHex")},
                        {"vout", Json::integer(0)},
                        {"parent", Json::object({{"txid", payout.at("txid")},
                                                 {"valueSats", buyerOutput.at("sats")},
                                                 {"scriptPubKey", buyerOutput.at("scriptPubKey")}})},
                        {"destination", Json::string(destination)},
                        {"feeSats", sats(feeSats)},
                        {"outputSats", sats(value - feeSats)},
                        {"unsignedHex", Json::string(core::hex(tx.serialize()))},
                    }),
                    "requestHash");
}

// Carries no hash of its own: the approval refers to the withdrawal's requestHash. The payout
// request travels along because the check reads the order id from its contract.
Json orderWithdrawalRequest(const Json& payoutRequest, const Json& withdrawal) {
    return Json::object({{"schema", Json::string(ORDER_WITHDRAWAL_SCHEMA)},
                         {"payoutRequest", payoutRequest},
                         {"withdrawal", withdrawal}});
}

// Two buyer keys are involved: signerPublicKey must be the identity key passed in, while the
// signature itself is verified with the buyer's order key from the contract.
void checkSpendApproval(const Json& approval, const Json& request, std::string_view buyerKey) {
    requireMembers(approval, {"schema", "orderId", "contractHash", "fundingTermsHash", "requestHash", "transactionHash",
                              "signerRole", "signerPublicKey", "orderPublicKey", "psbt"});
    require(stringIs(approval.find("schema"), "vok-production-spend-signed-v2"), ApprovalProblem::NotAnApproval);
    const Json& contract = request.at("authorization").at("bundle").at("contract");
    const Json& transaction = request.at("transaction");
    require(stringIs(approval.find("signerPublicKey"), buyerKey) && stringIs(approval.find("signerRole"), "buyer"),
            ApprovalProblem::WrongKey);
    const Json& orderKey = contract.at("orderKeys").at("buyer");
    require(approval.at("orderPublicKey").sameValue(orderKey), ApprovalProblem::WrongKey);
    // Ties the approval to this order, contract, funding terms, request and transaction; one
    // differing value refuses it.
    require(
        approval.at("orderId").sameValue(contract.at("preflight").at("orderId")) &&
            approval.at("contractHash").sameValue(contract.at("contractHash")) &&
            approval.at("fundingTermsHash").sameValue(request.at("authorization").at("terms").at("fundingTermsHash")) &&
            approval.at("requestHash").sameValue(request.at("requestHash")) &&
            approval.at("transactionHash").sameValue(transaction.at("transactionHash")),
        ApprovalProblem::WrongOrder);
    require(approval.at("psbt").isString(), ApprovalProblem::NotAnApproval);
    const auto signatures = partialSignatures(approval.at("psbt").asUtf8(), transaction.at("psbt").asUtf8());
    // Exactly one signature is expected, the buyer's; none or several are refused.
    require(signatures.has_value() && signatures->size() == 1, ApprovalProblem::WrongOrder);
    const PartialSignature& sig = signatures->front();
    require(sig.publicKey == orderKey.asUtf8(), ApprovalProblem::WrongKey);
    // The last byte of a partial signature is its sighash type. It must be the one the digest
    // below is computed for, and it is cut off before verifying because the remainder is the DER
    // signature.
    require(!sig.signature.empty() && sig.signature.back() == SIGHASH_ALL_UNIFIED, ApprovalProblem::BadSignature);

    const OneInputTransaction tx = payoutTransaction(request);
    // The stated bytes must match the transaction rebuilt from the deposit and outputs, so the
    // digest verified below belongs to the transaction that was handed out.
    require(core::hex(tx.serialize()) == transaction.at("unsignedHex").asUtf8(), ApprovalProblem::WrongOrder);
    const core::Bytes witnessScript = bytesOf(contract.at("witnessScript"));
    const core::Digest32 digest =
        tx.unifiedDigest(satsOf(contract.at("totalDepositSats")), bytesOf(contract.at("scriptPubKey")), witnessScript);
    const core::Bytes der(sig.signature.begin(), sig.signature.end() - 1);
    const Json signature = Json::string(core::base64Encode(der));
    require(core::verifySignature(orderKey.asUtf8(), core::hex(digest), signature) == core::SignatureCheck::Pass,
            ApprovalProblem::BadSignature);
}

// Works on the document from orderWithdrawalRequest. The outer approval and its inner result must
// both quote the withdrawal's requestHash, and here the identity key itself verifies the
// signature.
void checkWithdrawalApproval(const Json& approval, const Json& orderWithdrawal, std::string_view buyerKey) {
    requireMembers(approval, {"schema", "orderId", "requestHash", "result"});
    require(stringIs(approval.find("schema"), "vok-order-withdrawal-signed-v1"), ApprovalProblem::NotAnApproval);
    const Json& withdrawal = orderWithdrawal.at("withdrawal");
    const Json& contract = orderWithdrawal.at("payoutRequest").at("authorization").at("bundle").at("contract");
    const Json& result = approval.at("result");
    requireMembers(result, {"schema", "requestHash", "publicKey", "signature"});
    require(stringIs(result.find("schema"), "vok-production-withdrawal-signed-v1"), ApprovalProblem::NotAnApproval);
    require(stringIs(result.find("publicKey"), buyerKey), ApprovalProblem::WrongKey);
    require(approval.at("orderId").sameValue(contract.at("preflight").at("orderId")) &&
                approval.at("requestHash").sameValue(withdrawal.at("requestHash")) &&
                result.at("requestHash").sameValue(withdrawal.at("requestHash")),
            ApprovalProblem::WrongOrder);

    const Json& parent = withdrawal.at("parent");
    OneInputTransaction tx;
    tx.prevTxid = parent.at("txid").asUtf8();
    tx.vout = static_cast<std::uint32_t>(withdrawal.at("vout").asInteger());
    const core::Bytes unsignedTx = bytesOf(withdrawal.at("unsignedHex"));
    // 60 is the size with an empty script: 47 bytes up to the output, 8 of amount, 1 of script
    // length and 4 of lock time. Scripts of 22 or 34 bytes give the 82 or 94. Shorter input would
    // make the slices below run out of range.
    require(unsignedTx.size() >= 60, ApprovalProblem::WrongOrder);  // 82 or 94 bytes as written
    // The one output: amount and script as the request states them.
    const core::Bytes tail(unsignedTx.begin() + 47, unsignedTx.end() - 4);
    TxOutput out;
    // The amount is little-endian: bytes D0 07 followed by six zeros give 208 + 7 * 256 = 2000.
    for (int i = 0; i < 8; ++i) {
        out.sats |= static_cast<std::uint64_t>(tail[static_cast<std::size_t>(i)]) << (8 * i);
    }
    // Skips the eight amount bytes and the single length byte; the rest of the tail is the script.
    out.script.assign(tail.begin() + 9, tail.end());
    tx.outputs.push_back(std::move(out));
    // Serializing again and comparing confirms everything the slicing skipped, such as the input,
    // the counts, the script length and the lock time.
    require(tx.serialize() == unsignedTx, ApprovalProblem::WrongOrder);
    // The digest commits to the parent output's amount and script. The script code is derived from
    // that script, where the escrow spend uses the contract's witness script.
    const core::Bytes ownScript = bytesOf(parent.at("scriptPubKey"));
    const core::Digest32 digest =
        tx.unifiedDigest(satsOf(parent.at("valueSats")), ownScript, p2wpkhScriptCode(ownScript));
    require(core::verifySignature(buyerKey, core::hex(digest), result.at("signature")) == core::SignatureCheck::Pass,
            ApprovalProblem::BadSignature);
}

}  // namespace vok::demo
