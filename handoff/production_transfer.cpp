#include "handoff/production_transfer.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/shared_order.h"
#include "core/utf.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"
#include "review/review_inputs.h"

namespace vok::handoff {

namespace {

using core::Json;

using channel::fromUnits;

// The noreturn mark matters to callers: parse dereferences the kind right after a refusal, and the
// Resolution case in validate has no break.
[[noreturn]] void refuse(const char* message) {
    throw core::FormatFailure(message);
}

// A text member as UTF-16; core::TypeFailure when it is missing or not a text.
const std::u16string& textAt(const Json& value, std::initializer_list<std::string_view> path) {
    return core::atPath(value, path).asString();
}

// The compact text of a decoded value, as the parsers take it. The writer
// escapes unpaired surrogates, so its output always converts.
std::u16string compact16(const Json& value) {
    std::optional<std::u16string> text = core::utf8ToUtf16(core::writeCompact(value));
    if (!text) throw core::ArgumentFailure("Compact JSON is not UTF-8");
    return std::move(*text);
}

// Connecting and withdrawing are open to these two roles only; a configuration with the role
// market is refused there.
bool isParticipantRole(const std::string& role) {
    return role == "buyer" || role == "seller";
}

// The configured origin and role stand in the envelope (or the request).
bool addressedToUs(const Json& object, const core::Config& config) {
    // An absent member counts as a mismatch and does not throw, so the caller's own message is the
    // one reported.
    const Json* origin = object.find("origin");
    const Json* role = object.find("role");
    return origin != nullptr && role != nullptr && core::isText(*origin, config.origin) &&
           core::isText(*role, config.role);
}

}  // namespace

// Private, and called only by parse, which validates the object before handing it out. The
// contract is a copy of a part of the envelope, and no method changes either afterwards, so the
// two stay in step.
ProductionTransfer::ProductionTransfer(Json envelope, Json contract, std::optional<std::u16string> fundingTermsHash,
                                       TransferKind kind, std::string marketKey)
    : m_envelope(std::move(envelope)),
      m_contract(std::move(contract)),
      m_fundingTermsHash(std::move(fundingTermsHash)),
      m_kind(kind),
      m_marketKey(std::move(marketKey)) {}

ProductionTransfer ProductionTransfer::parse(std::u16string_view text,
                                             const identity::ProductionIdentitySession& session, std::int64_t nowMs,
                                             std::string_view marketKey) {
    const core::Config& config = session.config();
    // Counted before decoding, so an oversized text costs no parse.
    if (text.size() > MAX_TRANSFER_TEXT) refuse(REQUEST_TOO_LARGE);
    Json envelope = core::parseJson(text);
    if (!envelope.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    // The member set first: a fifth member or a missing request is refused
    // however right the rest is.
    review::ProductionContractReview::exact(envelope, {"schema", "origin", "role", "request"});
    if (!core::isText(envelope.at("schema"), TRANSFER_SCHEMA) || !addressedToUs(envelope, config) ||
        !session.publicKey())
        refuse(WRONG_ORIGIN_OR_SIGNER);
    const Json& request = envelope.at("request");
    if (!request.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    const Json* schema = request.find("schema");
    const TransferKindRow* row = nullptr;
    for (const TransferKindRow& candidate : TRANSFER_KINDS) {
        if (schema != nullptr && core::isText(*schema, candidate.requestSchema)) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) refuse(ONLY_PUBLIC_ORDER_REQUESTS);

    Json contract = Json::object();
    if (!row->contractAt.empty()) contract = core::atPath(request, row->contractAt.names());
    std::optional<std::u16string> fundingTermsHash;
    if (!row->fundingTermsHashAt.empty())
        fundingTermsHash = core::atPath(request, row->fundingTermsHashAt.names()).asString();
    if (!contract.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    ProductionTransfer transfer(std::move(envelope), std::move(contract), std::move(fundingTermsHash), row->kind,
                                std::string(marketKey));
    transfer.validate(session, nowMs);
    return transfer;
}

void ProductionTransfer::validate(const identity::ProductionIdentitySession& session, std::int64_t nowMs) const {
    const core::Config& config = session.config();
    // The request parsers take the market key from the configuration; the
    // one they check against is the market key the caller was handed beside
    // the session (the root object gives the screens the configured market
    // key as an input of their own), not the session's copy.
    core::Config parserConfig = config;
    parserConfig.marketKey = m_marketKey;
    // A lock or another identity between review and approval stops here.
    const std::optional<std::string> publicKey = session.publicKey();
    if (!addressedToUs(m_envelope, config) || !publicKey) refuse(SIGNER_CHANGED);
    const Json& req = request();
    switch (m_kind) {
        case TransferKind::Connect:
            validateConnect(config);
            return;
        case TransferKind::OrderWithdrawal:
            validateWithdrawal(parserConfig, *publicKey);
            return;
        case TransferKind::Contract:
        case TransferKind::Funding:
        case TransferKind::Resolution:
        case TransferKind::Spend:
            break;
    }
    const std::u16string& contractHash = textAt(m_contract, {"contractHash"});
    // The parsers' own text limits apply to the compact request, not to the
    // envelope around it.
    switch (m_kind) {
        case TransferKind::Contract:
            (void)review::ProductionContractReview::parse(
                parserConfig, compact16(req), review::HashText(contractHash),
                review::Signer::of(config, review::KeyText(*publicKey), nowMs));
            return;
        case TransferKind::Funding:
            (void)review::ProductionFundingReview::parse(
                parserConfig, compact16(req), review::HashText(contractHash), review::HashText(*m_fundingTermsHash),
                review::Signer::of(config, review::KeyText(*publicKey), nowMs));
            return;
        case TransferKind::Resolution:
            // This edition never approves a dispute decision.
            refuse(TRANSFER_MEDIATOR_REQUIRED);
        case TransferKind::Spend:
            (void)review::ProductionSpendReview::parse(parserConfig, compact16(req), review::HashText(contractHash),
                                                       review::HashText(*m_fundingTermsHash),
                                                       review::HashText(textAt(req, {"requestHash"})),
                                                       review::Signer::of(config, review::KeyText(*publicKey), nowMs));
            return;
        case TransferKind::Connect:
        case TransferKind::OrderWithdrawal:
            return;
    }
}

// Origin and role are stated twice, in the envelope and inside the request, and both must match
// the configuration. The exact check comes first so that the lookups after it find their members.
// It also means sellerId must be present and null: leaving it out is refused just like giving it a
// value.
void ProductionTransfer::validateConnect(const core::Config& config) const {
    const Json& req = request();
    review::ProductionContractReview::exact(
        req, {"schema", "origin", "role", "orderId", "expectedPreflightHash", "sellerId"});
    // One message for every rule of the connection itself.
    const bool valid = addressedToUs(req, config) && isParticipantRole(config.role) &&
                       core::checkOrderId(req.at("orderId")) == core::OrderIdCheck::Pass &&
                       core::isHashForm(req.at("expectedPreflightHash")) && req.at("sellerId").isNull();
    if (!valid) refuse(INVALID_SIGNER_CONNECTION);
}

void ProductionTransfer::validateWithdrawal(const core::Config& config, const std::string& publicKey) const {
    const Json& req = request();
    review::ProductionContractReview::exact(req, {"schema", "payoutRequest", "withdrawal"});
    if (!isParticipantRole(config.role)) refuse(PARTICIPANT_REQUIRED);
    const Json& payout = req.at("payoutRequest");
    const Json& withdrawal = req.at("withdrawal");
    if (!payout.isObject() || !withdrawal.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    // The output being withdrawn must belong to this identity's role in the
    // order before anything else of the contract is looked at.
    const Json& keys = m_contract.at("keys");
    const Json* ownKey = keys.find(config.role);
    if (ownKey == nullptr || !core::isText(*ownKey, publicKey)) refuse(PARTICIPANT_KEY_CHANGED);
    // A disputed payout was signed by the market; an undisputed one by us.
    const Json* disputed = core::findPath(payout, {"decision", "disputed"});
    const std::string payoutRole =
        disputed != nullptr && disputed->isBool() && disputed->asBool() ? "market" : config.role;
    const std::u16string& signerKey = keys.at(payoutRole).asString();
    const std::optional<std::string> signerKeyText = core::utf16ToUtf8(signerKey);
    const std::string payoutKey = signerKeyText.value_or(std::string());
    // A payout review reads no clock (a payout request carries no challenge
    // window; its funding consents are checked at their own acceptance
    // times), so the signer's time is 0.
    (void)review::ProductionSpendReview::parse(
        config, compact16(payout), review::HashText(textAt(m_contract, {"contractHash"})),
        review::HashText(*m_fundingTermsHash), review::HashText(textAt(payout, {"requestHash"})),
        review::Signer{review::KeyText(payoutKey), payoutRole, 0});
    // The withdrawal must spend the very transaction of that payout.
    const Json* parentHex = core::findPath(withdrawal, {"parentHex"});
    const Json* parentTxid = core::findPath(withdrawal, {"parent", "txid"});
    const Json* unsignedHex = core::findPath(payout, {"transaction", "unsignedHex"});
    const Json* txid = core::findPath(payout, {"transaction", "txid"});
    if (parentHex == nullptr || unsignedHex == nullptr || !(*parentHex == *unsignedHex) || parentTxid == nullptr ||
        txid == nullptr || !(*parentTxid == *txid))
        refuse(WITHDRAWAL_PAYOUT_CHANGED);
    // The withdrawal's own fee is its limit: the website cannot raise it
    // without the transfer code changing.
    (void)review::ProductionWithdrawalReview::parse(config, compact16(withdrawal), textAt(withdrawal, {"destination"}),
                                                    review::HashText(textAt(withdrawal, {"requestHash"})),
                                                    textAt(withdrawal, {"feeSats"}), review::KeyText(publicKey));
}

Json ProductionTransfer::approve(const identity::ProductionIdentitySession& session, std::int64_t nowMs,
                                 const QString& walletAddress) const {
    validate(session, nowMs);
    const Json& req = request();
    switch (m_kind) {
        case TransferKind::OrderWithdrawal: {
            const Json& withdrawal = req.at("withdrawal");
            Json result = session.signWithdrawal(fromUnits(compact16(withdrawal)), /*confirmed=*/true, walletAddress,
                                                 fromUnits(textAt(withdrawal, {"requestHash"})),
                                                 fromUnits(textAt(withdrawal, {"feeSats"})));
            Json approval = Json::object();
            approval.set("schema", Json::string(kindRow(m_kind).approvalSchema));
            approval.set("orderId", Json::string(textAt(m_contract, {"preflight", "orderId"})));
            approval.set("requestHash", withdrawal.at("requestHash"));
            approval.set("result", std::move(result));
            return approval;
        }
        case TransferKind::Connect: {
            Json approval = Json::object();
            approval.set("schema", Json::string(kindRow(m_kind).approvalSchema));
            approval.set("orderId", req.at("orderId"));
            approval.set("expectedPreflightHash", req.at("expectedPreflightHash"));
            approval.set("enrollment", session.enrollment());
            return approval;
        }
        case TransferKind::Contract:
            return session.signReview(fromUnits(compact16(req)), /*confirmed=*/true,
                                      fromUnits(textAt(m_contract, {"contractHash"})), nowMs);
        case TransferKind::Funding:
            return session.signFunding(fromUnits(compact16(req)), /*confirmed=*/true,
                                       fromUnits(textAt(m_contract, {"contractHash"})), fromUnits(*m_fundingTermsHash),
                                       nowMs);
        case TransferKind::Spend:
            return session.signSpend(fromUnits(compact16(req)), /*confirmed=*/true,
                                     fromUnits(textAt(m_contract, {"contractHash"})), fromUnits(*m_fundingTermsHash),
                                     fromUnits(textAt(req, {"requestHash"})));
        case TransferKind::Resolution:
            break;
    }
    throw core::StateFailure(UNSUPPORTED_REQUEST);
}

QString ProductionTransfer::orderId() const {
    if (m_kind == TransferKind::Connect) return fromUnits(textAt(request(), {"orderId"}));
    return fromUnits(textAt(m_contract, {"preflight", "orderId"}));
}

QString ProductionTransfer::title() const {
    if (m_kind == TransferKind::Connect) return QString::fromLatin1(CONNECT_TITLE);
    return fromUnits(textAt(m_contract, {"snapshot", "title"}));
}

QString ProductionTransfer::terms() const {
    if (m_kind == TransferKind::Connect) return QString::fromLatin1(CONNECT_TERMS);
    return fromUnits(textAt(m_contract, {"snapshot", "terms"}));
}

std::optional<QString> ProductionTransfer::destination() const {
    if (m_kind != TransferKind::OrderWithdrawal) return std::nullopt;
    return fromUnits(textAt(request().at("withdrawal"), {"destination"}));
}

QString ProductionTransfer::code() const {
    // The digest covers the whole envelope, origin and role included, not just the request. A
    // digest starting 0123456789abcdef is shown as 0123 4567 89ab cdef; the rest of it is left
    // out, so the code is for comparing by eye and cannot replace the full digest.
    const std::string digest = core::digest(m_envelope);
    return QString::fromLatin1(digest.substr(0, 4) + ' ' + digest.substr(4, 4) + ' ' + digest.substr(8, 4) + ' ' +
                               digest.substr(12, 4));
}

}  // namespace vok::handoff
