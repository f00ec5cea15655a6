/*
 * Builds and edits the contract request that the parser tests start from. baseRequest loads the
 * vectors' base case and decodes it into a ContractRequest; tests change members through the path
 * helpers, call reseal to bring the dependent hashes and scripts back into line, and then parse,
 * which hands the text and the caller-side values to ProductionContractReview. Edits made after
 * padTo do not reach the parser, because the fixed text then takes the place of the decoded
 * request.
 */
#include "contract_fixture.h"

#include <stdexcept>

#include "core/shared_order.h"
#include "core/utf.h"
#include "review/escrow_scripts.h"
#include "review/production_order_keys.h"
#include "support/vectors.h"

namespace vok::test {
namespace {

core::Json::Members::iterator findMember(core::Json& object, std::string_view name) {
    core::Json::Members& members = object.asObject();
    const std::u16string wanted = core::u16(name);
    for (auto it = members.begin(); it != members.end(); ++it)
        if (it->name == wanted) return it;
    throw std::logic_error("fixture path has no member " + std::string(name));
}

// Walks every step but the last, so a one-step path returns the root itself. The path must have at
// least one step: the loop looks one past its current position before comparing with the end.
core::Json& parentOf(core::Json& root, Path path) {
    core::Json* node = &root;
    for (auto it = path.begin(); it + 1 != path.end(); ++it) node = &findMember(*node, *it)->value;
    return *node;
}

// The vector files are loaded once and kept in static storage, so the returned reference stays
// valid between tests. Any name but contract.json selects the order keys.
const core::Json& baseCase(const char* file) {
    static const VectorFile contracts = loadVectorFile("contract.json");
    static const VectorFile orderKeys = loadVectorFile("order_keys.json");
    const VectorFile& vectors = std::string_view(file) == "contract.json" ? contracts : orderKeys;
    for (const core::Json& c : vectors.cases.asArray())
        if (caseName(c) == "base") return c;
    throw std::logic_error("no base case");
}

}  // namespace

core::Json& memberAt(core::Json& root, Path path) {
    return findMember(parentOf(root, path), *(path.end() - 1))->value;
}

void setAt(core::Json& root, Path path, core::Json value) {
    parentOf(root, path).set(core::u16(*(path.end() - 1)), std::move(value));
}

void eraseAt(core::Json& root, Path path) {
    core::Json& parent = parentOf(root, path);
    parent.asObject().erase(findMember(parent, *(path.end() - 1)));
}

core::Json reversed(const core::Json& value) {
    if (value.isArray()) {
        core::Json copy = core::Json::array();
        // Arrays keep their element order, since that carries meaning in JSON; only objects nested
        // in them are reversed.
        for (const core::Json& e : value.asArray()) copy.push(reversed(e));
        return copy;
    }
    if (!value.isObject()) return value;
    core::Json copy = core::Json::object();
    const core::Json::Members& members = value.asObject();
    for (auto it = members.rbegin(); it != members.rend(); ++it) copy.set(it->name, reversed(it->value));
    return copy;
}

void ContractRequest::reseal(bool rederive) {
    core::Json& c = contract();
    // The snapshot hash goes in first because it is part of the preflight that the next digest
    // covers.
    setAt(c, {"preflight", "snapshotHash"}, core::Json::string(core::digest(memberAt(c, {"snapshot"}))));
    setAt(c, {"preflight", "preflightHash"},
          core::Json::string(core::digest(memberAt(c, {"preflight"}).without("preflightHash"))));
    if (rederive) {
        const core::Json orderKeys = review::ProductionOrderKeys::derive(c);
        const std::string witnessScript = review::escrowWitnessScript(orderKeys);
        setAt(c, {"orderKeys"}, orderKeys);
        setAt(c, {"witnessScript"}, core::Json::string(witnessScript));
        setAt(c, {"scriptPubKey"}, core::Json::string(review::escrowScriptPubKey(witnessScript)));
        setAt(c, {"payoutScripts"}, review::payoutScripts(memberAt(c, {"keys"})));
    }
    // Taken last, over everything written above, with the hash member itself left out.
    const std::string hash = core::digest(c.without("contractHash"));
    setAt(c, {"contractHash"}, core::Json::string(hash));
    setAt(challenge(), {"contractHash"}, core::Json::string(hash));
    contractHash = core::u16(hash);
}

void ContractRequest::padTo(std::size_t codeUnits) {
    std::u16string padded = core::u16(core::writeCompact(request));
    if (padded.size() > codeUnits) throw std::logic_error("request already longer than the padding target");
    // Index 1 is just after the opening brace: a text of 6,000 units padded to 40,000 gets 34,000
    // blanks there.
    padded.insert(1, codeUnits - padded.size(), u' ');
    rawText = std::move(padded);
}

std::u16string ContractRequest::text() const {
    return rawText ? *rawText : core::u16(core::writeCompact(request));
}

review::ProductionContractReview ContractRequest::parse() const {
    // Works on a copy, so a test's marketKey reaches the parser without changing config.
    core::Config withMarketKey = config;
    withMarketKey.marketKey = marketKey;
    return review::ProductionContractReview::parse(withMarketKey, text(), review::HashText(contractHash),
                                                   review::Signer{review::KeyText(signerPublicKey), role, nowMs});
}

ContractRequest baseRequest() {
    static const VectorFile file = loadVectorFile("contract.json");
    const core::Json& c = baseCase("contract.json");
    ContractRequest r;
    r.config = file.config;
    r.request = core::parseJson(text16(c, "request"));
    r.contractHash = text16(c, "contractHash");
    r.marketKey = text(c, "marketKey");
    r.nowMs = c.at("nowMs").asInteger();
    r.signerPublicKey = text(c, "signerPublicKey");
    r.role = text(c, "role");
    return r;
}

std::string baseSignerKeyHex() {
    return text(baseCase("contract.json"), "signerKey");
}

std::string identityKeyHex(std::string_view role) {
    return baseCase("order_keys.json").at("identityKeys").at(role).asUtf8();
}

}  // namespace vok::test
