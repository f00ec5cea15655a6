// A scripted buyer for the demo marketplace's tests: it answers each request
// file with what the signer's own review parsers and signing make of it, and
// builds the return link the signer would open.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"
#include "core/utf.h"
#include "demo/market_documents.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"
#include "support/demo_fixture.h"

namespace vok::demo::testing {

using core::Json;
namespace fs = std::filesystem;

// The buyer's signer, scripted: it reads each request file and answers with
// what the signer's own review parsers and signing make of it.
struct ScriptedBuyer {
    // The enrollment copies its chainProfile and origin from this configuration, and the reviews
    // below parse against it, so it has to match the market under test.
    core::Config config = demoConfig();
    // The key is fixed so that runs repeat. Its public half is the identity in the enrollment and
    // in each review, and its private half signs.
    core::PrivateKey key =
        core::PrivateKey::fromHex("160c33609ccc1444c15c1a6e972c5fe6cb3f25d257edf40ce88d6399739e3b95");

    // Bundles the key, role and time that the contract, spend and funding reviews take. The
    // withdrawal review takes the public key alone and does without this.
    [[nodiscard]] review::Signer signer(const std::string& publicKey, std::int64_t nowMs) const {
        return review::Signer{review::KeyText(publicKey), "buyer", nowMs};
    }

    // Picks the answer by the request's schema, with funding as the fall-through. The hashes
    // handed to the reviews as expected values are read from the request itself, so they agree
    // with it by construction; a test of a mismatched hash has to call the parser directly.
    [[nodiscard]] Json answer(const fs::path& requestFile, std::int64_t nowMs) const {
        const Json envelope = core::parseJsonUtf8(readFile(requestFile));
        const Json& request = envelope.at("request");
        const std::string schema = request.at("schema").asUtf8();
        // The reviews take UTF-16 text rather than parsed JSON, so the request is written out
        // again without its envelope.
        const std::u16string text = core::u16(core::writeCompact(request));
        const std::string publicKey = key.publicKeyHex();
        // Connecting involves no review and no signature. The order ID and preflight hash are
        // echoed to tie the selection to this request, and recoveryVerifiedLocally is simply
        // asserted, as no recovery runs here.
        if (schema == demo::CONNECT_REQUEST_SCHEMA) {
            return Json::object({{"schema", Json::string(demo::SELECTION_SCHEMA)},
                                 {"orderId", request.at("orderId")},
                                 {"expectedPreflightHash", request.at("expectedPreflightHash")},
                                 {"enrollment", Json::object({{"schema", Json::string(demo::ENROLLMENT_SCHEMA)},
                                                              {"chainProfile", config.chainProfile},
                                                              {"origin", Json::string(config.origin)},
                                                              {"role", Json::string("buyer")},
                                                              {"publicKey", Json::string(publicKey)},
                                                              {"recoveryVerifiedLocally", Json::boolean(true)}})}});
        }
        if (schema == "vok-production-contract-request-v1") {
            const std::u16string hash = request.at("contract").at("contractHash").asString();
            // The same nowMs serves parsing and signing, so no time passes between review and
            // approval in this script.
            return review::ProductionContractReview::parse(config, text, review::HashText(hash),
                                                           signer(publicKey, nowMs))
                .sign(key, /*confirmed=*/true, nowMs);
        }
        if (schema == "vok-production-spend-request-v1") {
            const Json& authorization = request.at("authorization");
            // Expects three hashes, from the contract, the funding terms and the request. Signing
            // takes the recovery flag where the contract and funding reviews take a time.
            return review::ProductionSpendReview::parse(
                       config, text,
                       review::HashText(authorization.at("bundle").at("contract").at("contractHash").asString()),
                       review::HashText(authorization.at("terms").at("fundingTermsHash").asString()),
                       review::HashText(request.at("requestHash").asString()), signer(publicKey, nowMs))
                .sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
        }
        if (schema == "vok-order-withdrawal-request-v1") {
            const Json& w = request.at("withdrawal");
            // Only the inner withdrawal is reviewed, not the whole request in text. Destination
            // and fee, which the review takes separately, are copied from the same document.
            const Json result = review::ProductionWithdrawalReview::parse(
                                    config, core::u16(core::writeCompact(w)), w.at("destination").asString(),
                                    review::HashText(w.at("requestHash").asString()), w.at("feeSats").asString(),
                                    review::KeyText(publicKey))
                                    .sign(key, /*confirmed=*/true, /*recoveryVerified=*/true);
            // The signed result is wrapped again for the order: the ID comes from the preflight
            // deep inside payoutRequest, the hash from the inner withdrawal.
            return Json::object({{"schema", Json::string("vok-order-withdrawal-signed-v1")},
                                 {"orderId", request.at("payoutRequest")
                                                 .at("authorization")
                                                 .at("bundle")
                                                 .at("contract")
                                                 .at("preflight")
                                                 .at("orderId")},
                                 {"requestHash", w.at("requestHash")},
                                 {"result", result}});
        }
        // Any schema not matched above lands here without a check of its name, so a new request
        // kind needs its own branch before this point.
        const std::u16string contractHash = request.at("bundle").at("contract").at("contractHash").asString();
        const std::u16string termsHash = request.at("terms").at("fundingTermsHash").asString();
        return review::ProductionFundingReview::parse(config, text, review::HashText(contractHash),
                                                      review::HashText(termsHash), signer(publicKey, nowMs))
            .sign(key, /*confirmed=*/true, nowMs);
    }
};

// The return link the signer opens: origin, path, and the return envelope
// percent-encoded except for letters, digits and - _ . ! ~ * ' ( ).
inline std::string returnLink(const Json& approval) {
    const std::string envelope = core::writeCompact(Json::object(
        {{"schema", Json::string(demo::RETURN_SCHEMA)}, {"result", approval}, {"sellerId", Json::null()}}));
    // The encoded envelope follows RETURN_PATH directly, so that constant must already end with
    // whatever separates the path from the data.
    std::string link = std::string(demo::DEMO_ORIGIN) + demo::RETURN_PATH;
    const char* digits = "0123456789ABCDEF";
    // Unsigned bytes matter: a negative char would be invalid for isalnum and would index outside
    // digits. A multi-byte UTF-8 character becomes one escape per byte.
    for (unsigned char c : envelope) {
        if (std::isalnum(c) != 0 || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string::npos) {
            link += static_cast<char>(c);
        } else {
            link += '%';
            // High half first, then low: '{' is 0x7B, giving 7 and 11, hence %7B.
            link += digits[c >> 4];
            link += digits[c & 15];
        }
    }
    return link;
}

}  // namespace vok::demo::testing
