/*
 * Turns an envelope text into a checked request and, on approval, into a signed or assembled
 * public answer. Parsing checks the envelope, picks the kind from the request's schema, copies out
 * the order contract and funding terms hash, and then validates. Validation hands the compact
 * request to the review parser of its kind and keeps only the refusals, so it can be repeated at
 * will. Approval validates again before it calls the session, because the session may have changed
 * since parsing. The session is passed into each call and never stored, while the market key is
 * kept from parsing.
 */
#include "handoff/production_transfer.h"

#include <initializer_list>
#include <utility>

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

// Ties a request schema to its kind. A new kind needs a row in the table below and a case in each
// switch over TransferKind in this code.
struct KindSchema {
    TransferKind kind;
    const char* schema;
};

// In the order the schemas are compared.
constexpr KindSchema KIND_SCHEMAS[] = {
    {TransferKind::Connect, CONNECT_REQUEST_SCHEMA},
    {TransferKind::Contract, CONTRACT_REQUEST_SCHEMA},
    {TransferKind::Funding, FUNDING_REQUEST_SCHEMA},
    {TransferKind::Resolution, RESOLUTION_REQUEST_SCHEMA},
    {TransferKind::Withdrawal, WITHDRAWAL_ORDER_REQUEST_SCHEMA},
    {TransferKind::Spend, SPEND_REQUEST_SCHEMA},
};

// The noreturn mark matters to callers: parse dereferences the kind right after a refusal, and the
// Resolution case in validate has no break.
[[noreturn]] void refuse(const char* message) {
    throw core::FormatFailure(message);
}

// The member at the end of the path; core::TypeFailure when a step is not an
// object or a member is missing.
const Json& at(const Json& value, std::initializer_list<const char*> path) {
    // A pointer walks the path, since a reference cannot be made to point elsewhere. Nothing is
    // copied, so the result lives only as long as the value passed in.
    const Json* here = &value;
    for (const char* name : path) here = &here->at(name);
    return *here;
}

// The member at the end of the path, or nullptr when a step is not an object
// or a member is missing.
const Json* find(const Json& value, std::initializer_list<const char*> path) {
    const Json* here = &value;
    for (const char* name : path) {
        // Tested at each step, so a text or number in the middle of a path gives nullptr instead
        // of a failure.
        if (!here->isObject()) return nullptr;
        here = here->find(name);
        if (here == nullptr) return nullptr;
    }
    return here;
}

QString qstring(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A text member as UTF-16; core::TypeFailure when it is missing or not a text.
const std::u16string& textAt(const Json& value, std::initializer_list<const char*> path) {
    // The reference points into the value, which must outlive it.
    return at(value, path).asString();
}

// The compact text of a decoded value, as the parsers take it. The writer
// escapes unpaired surrogates, so its output always converts.
std::u16string compact16(const Json& value) {
    std::optional<std::u16string> text = core::utf8ToUtf16(core::writeCompact(value));
    if (!text) throw core::ArgumentFailure("Compact JSON is not UTF-8");
    return std::move(*text);
}

QString compactQ(const Json& value) {
    return qstring(compact16(value));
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

const char* kindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::Connect:
            return "connect";
        case TransferKind::Contract:
            return "contract";
        case TransferKind::Funding:
            return "funding";
        case TransferKind::Resolution:
            return "resolution";
        case TransferKind::Withdrawal:
            return "withdrawal";
        case TransferKind::Spend:
            return "spend";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "";
}

const char* actionLabel(TransferKind kind) {
    switch (kind) {
        case TransferKind::Connect:
            return "Connect signer for this order";
        case TransferKind::Contract:
            return "Approve agreement";
        case TransferKind::Funding:
            return "Authorize deposit terms";
        case TransferKind::Resolution:
            return "Approve dispute decision";
        case TransferKind::Spend:
            return "Sign exact payout";
        case TransferKind::Withdrawal:
            return "Sign withdrawal to my wallet";
    }
    return "";
}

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
    // A wrong schema, origin or role and a locked session share one message. The members can be
    // fetched directly because the exact check above has already required them.
    if (!core::isText(envelope.at("schema"), TRANSFER_SCHEMA) || !addressedToUs(envelope, config) ||
        !session.publicKey())
        refuse(WRONG_ORIGIN_OR_SIGNER);
    const Json& request = envelope.at("request");
    if (!request.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    // Looked up without throwing: a request with no schema matches no row and is refused like one
    // with an unknown schema.
    const Json* schema = request.find("schema");
    std::optional<TransferKind> kind;
    for (const KindSchema& candidate : KIND_SCHEMAS) {
        if (schema != nullptr && core::isText(*schema, candidate.schema)) {
            kind = candidate.kind;
            break;
        }
    }
    if (!kind) refuse(ONLY_PUBLIC_ORDER_REQUESTS);

    // Connect carries no contract, and this empty object lets it pass the object check after the
    // switch. The hash stays unset for Connect and Contract, so only the other kinds may
    // dereference it.
    Json contract = Json::object();
    std::optional<std::u16string> fundingTermsHash;
    switch (*kind) {
        case TransferKind::Connect:
            break;
        case TransferKind::Contract:
            contract = request.at("contract");
            break;
        case TransferKind::Funding:
            contract = at(request, {"bundle", "contract"});
            fundingTermsHash = textAt(request, {"terms", "fundingTermsHash"});
            break;
        // Both wrap a payout request, so their paths are those of Spend with payoutRequest in
        // front: authorization.bundle.contract becomes
        // payoutRequest.authorization.bundle.contract.
        case TransferKind::Resolution:
        case TransferKind::Withdrawal:
            contract = at(request, {"payoutRequest", "authorization", "bundle", "contract"});
            fundingTermsHash = textAt(request, {"payoutRequest", "authorization", "terms", "fundingTermsHash"});
            break;
        case TransferKind::Spend:
            contract = at(request, {"authorization", "bundle", "contract"});
            fundingTermsHash = textAt(request, {"authorization", "terms", "fundingTermsHash"});
            break;
    }
    if (!contract.isObject()) throw core::TypeFailure("JSON value has the wrong type.");
    // The contract and the hash are copies by now, so moving the envelope does not disturb them.
    // The references request and schema point into the old envelope and must not be used from here
    // on.
    ProductionTransfer transfer(std::move(envelope), std::move(contract), std::move(fundingTermsHash), *kind,
                                std::string(marketKey));
    // A failure here throws away the new object, so a caller never receives a transfer that did
    // not validate.
    transfer.validate(session, nowMs);
    return transfer;
}

// Shared by parse and approve. The parsers' results are discarded; returning without an exception
// is the whole answer.
void ProductionTransfer::validate(const identity::ProductionIdentitySession& session, std::int64_t nowMs) const {
    const core::Config& config = session.config();
    // The request parsers take the market key from the configuration.
    core::Config parserConfig = config;
    // Only this copy gets the market key kept from parsing; the session's configuration is left
    // alone.
    parserConfig.marketKey = m_marketKey;
    // A lock or another identity between review and approval stops here.
    const std::optional<std::string> publicKey = session.publicKey();
    // Parse makes the same tests first under another message, so this one tells the user that
    // something changed afterwards.
    if (!addressedToUs(m_envelope, config) || !publicKey) refuse(SIGNER_CHANGED);
    const Json& req = request();
    // Connect has to leave before the contract hash is read below, since its contract is an empty
    // object and the read would throw. Withdrawal leaves too, because it needs two parsers and a
    // comparison between them.
    switch (m_kind) {
        case TransferKind::Connect:
            validateConnect(config);
            return;
        case TransferKind::Withdrawal:
            validateWithdrawal(parserConfig, *publicKey);
            return;
        case TransferKind::Contract:
        case TransferKind::Funding:
        case TransferKind::Resolution:
        case TransferKind::Spend:
            break;
    }
    // Read ahead of the second switch, so a Resolution without a text here fails with a type
    // failure before the mediator refusal.
    const std::u16string& contractHash = textAt(m_contract, {"contractHash"});
    // The parsers' own text limits apply to the compact request, not to the
    // envelope around it.
    switch (m_kind) {
        case TransferKind::Contract:
            (void)review::ProductionContractReview::parse(
                parserConfig, compact16(req), review::HashText(contractHash),
                review::Signer::of(config, review::KeyText(*publicKey), nowMs));
            return;
        // Needs both hashes; parse sets the funding terms hash for this kind or throws, so the
        // dereference below holds.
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
        // Both returned in the first switch; they are named here so that the switch covers each
        // kind.
        case TransferKind::Connect:
        case TransferKind::Withdrawal:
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

// Checks in a fixed order: our key in the contract, the payout request, the link between payout
// and withdrawal, then the withdrawal itself. The configuration passed in is the copy that holds
// the market key from parsing.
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
    // With the role seller this compares keys.seller of the contract with the unlocked public key;
    // a missing entry is refused like a different key.
    const Json* ownKey = keys.find(config.role);
    if (ownKey == nullptr || !core::isText(*ownKey, publicKey)) refuse(PARTICIPANT_KEY_CHANGED);
    // A disputed payout was signed by the market; an undisputed one by us.
    const Json* disputed = find(payout, {"decision", "disputed"});
    // Only a boolean true selects the market; false, a missing member or another type selects our
    // role. For a seller with disputed true, the payout is parsed against keys.market, while the
    // withdrawal further down is still parsed against the seller's own public key.
    const std::string payoutRole =
        disputed != nullptr && disputed->isBool() && disputed->asBool() ? "market" : config.role;
    const std::u16string& signerKey = keys.at(payoutRole).asString();
    const std::optional<std::string> signerKeyText = core::utf16ToUtf8(signerKey);
    const std::string payoutKey = signerKeyText.value_or(std::string());
    (void)review::ProductionSpendReview::parse(
        config, compact16(payout), review::HashText(textAt(m_contract, {"contractHash"})),
        review::HashText(*m_fundingTermsHash), review::HashText(textAt(payout, {"requestHash"})),
        review::Signer{review::KeyText(payoutKey), payoutRole, 0});
    // The withdrawal must spend the very transaction of that payout.
    const Json* parentHex = find(withdrawal, {"parentHex"});
    const Json* parentTxid = find(withdrawal, {"parent", "txid"});
    const Json* unsignedHex = find(payout, {"transaction", "unsignedHex"});
    const Json* txid = find(payout, {"transaction", "txid"});
    // The null tests stand before each dereference, so a member missing on either side is refused
    // as a changed payout. Both the raw transaction and its id must agree; a match on one alone is
    // not enough.
    if (parentHex == nullptr || unsignedHex == nullptr || !(*parentHex == *unsignedHex) || parentTxid == nullptr ||
        txid == nullptr || !(*parentTxid == *txid))
        refuse(WITHDRAWAL_PAYOUT_CHANGED);
    // The withdrawal's own fee is its limit: the website cannot raise it
    // without the transfer code changing.
    (void)review::ProductionWithdrawalReview::parse(config, compact16(withdrawal), textAt(withdrawal, {"destination"}),
                                                    review::HashText(textAt(withdrawal, {"requestHash"})),
                                                    textAt(withdrawal, {"feeSats"}), review::KeyText(publicKey));
}

// Asks the user nothing and passes confirmed as true, so call it only once the user has agreed.
// Withdrawal and Connect answers are assembled here, while the other signing kinds return the
// session's object as it is.
Json ProductionTransfer::approve(const identity::ProductionIdentitySession& session, std::int64_t nowMs) const {
    validate(session, nowMs);
    const Json& req = request();
    switch (m_kind) {
        case TransferKind::Withdrawal: {
            const Json& withdrawal = req.at("withdrawal");
            // The session gets only the inner withdrawal, in the same compact form that validation
            // parsed; the payout request around it served for checking.
            Json result = session.signWithdrawal(
                compactQ(withdrawal), /*confirmed=*/true, qstring(textAt(withdrawal, {"destination"})),
                qstring(textAt(withdrawal, {"requestHash"})), qstring(textAt(withdrawal, {"feeSats"})));
            Json approval = Json::object();
            approval.set("schema", Json::string(ORDER_WITHDRAWAL_SIGNED_SCHEMA));
            // The order id comes from the contract inside the payout request, which ties the
            // signed result to its order.
            approval.set("orderId", Json::string(textAt(m_contract, {"preflight", "orderId"})));
            approval.set("requestHash", withdrawal.at("requestHash"));
            approval.set("result", std::move(result));
            return approval;
        }
        case TransferKind::Connect: {
            Json approval = Json::object();
            approval.set("schema", Json::string(SIGNER_SELECTION_SCHEMA));
            // The id and hash are echoed from the request, so the answer names the same order and
            // preflight that were validated. No signing operation is called for this kind.
            approval.set("orderId", req.at("orderId"));
            approval.set("expectedPreflightHash", req.at("expectedPreflightHash"));
            approval.set("enrollment", session.enrollment());
            return approval;
        }
        case TransferKind::Contract:
            // The same nowMs serves validation and signing, so both judge the request at one
            // moment.
            return session.signReview(compactQ(req), /*confirmed=*/true, qstring(textAt(m_contract, {"contractHash"})),
                                      nowMs);
        case TransferKind::Funding:
            return session.signFunding(compactQ(req), /*confirmed=*/true, qstring(textAt(m_contract, {"contractHash"})),
                                       qstring(*m_fundingTermsHash), nowMs);
        case TransferKind::Spend:
            return session.signSpend(qstring(compact16(req)), /*confirmed=*/true,
                                     qstring(textAt(m_contract, {"contractHash"})), qstring(*m_fundingTermsHash),
                                     qstring(textAt(req, {"requestHash"})));
        // Validation has already thrown for this kind; should that ever change, the state failure
        // below still prevents an approval.
        case TransferKind::Resolution:
            break;
    }
    throw core::StateFailure(UNSUPPORTED_REQUEST);
}

// Connect holds the order id directly in its request; the other kinds keep it in the contract,
// under preflight.
QString ProductionTransfer::orderId() const {
    if (m_kind == TransferKind::Connect) return qstring(textAt(request(), {"orderId"}));
    return qstring(textAt(m_contract, {"preflight", "orderId"}));
}

QString ProductionTransfer::title() const {
    // The contract is empty for Connect, so a fixed text stands in where a lookup would throw.
    if (m_kind == TransferKind::Connect) return QString::fromLatin1(CONNECT_TITLE);
    return qstring(textAt(m_contract, {"snapshot", "title"}));
}

QString ProductionTransfer::terms() const {
    if (m_kind == TransferKind::Connect) return QString::fromLatin1(CONNECT_TERMS);
    return qstring(textAt(m_contract, {"snapshot", "terms"}));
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
