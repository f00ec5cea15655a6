// A valid contract request (the vectors' base case) held decoded, so tests
// can change one member, recompute what the change invalidates, and parse.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"
#include "review/production_contract.h"

namespace vok::test {

using Path = std::initializer_list<std::string_view>;

// The member at the path (each step an object member); throws
// std::logic_error when a step is missing, so a broken fixture fails loudly.
[[nodiscard]] core::Json& memberAt(core::Json& root, Path path);
// Replaces the value at the path, or appends it to its parent object.
void setAt(core::Json& root, Path path, core::Json value);
// Removes the member at the path.
void eraseAt(core::Json& root, Path path);
// The object with its members in reverse order, at every depth.
[[nodiscard]] core::Json reversed(const core::Json& value);

struct ContractRequest {
    core::Config config;
    core::Json request;  // the decoded request, free to change
    std::u16string contractHash;
    std::string marketKey;
    std::int64_t nowMs = 0;
    std::string signerPublicKey;
    std::string role;
    // When set, parsed instead of the compact text of request.
    std::optional<std::u16string> rawText;

    [[nodiscard]] core::Json& contract() { return memberAt(request, {"contract"}); }
    [[nodiscard]] core::Json& challenge() { return memberAt(request, {"challenge"}); }
    [[nodiscard]] std::int64_t issuedAt() { return memberAt(request, {"challenge", "issuedAt"}).asInteger(); }
    [[nodiscard]] std::int64_t expiresAt() { return memberAt(request, {"challenge", "expiresAt"}).asInteger(); }

    // Recomputes everything a change can invalidate, in dependency order:
    // the snapshot hash, the preflight hash, the order keys and the three
    // scripts (unless rederive is false), the contract hash (in the
    // contract, the challenge and the copied hash).
    void reseal(bool rederive = true);
    // Pads the compact text with blanks after its opening brace to exactly
    // this many UTF-16 code units (rawText).
    void padTo(std::size_t codeUnits);

    [[nodiscard]] std::u16string text() const;
    [[nodiscard]] review::ProductionContractReview parse() const;
};

// contract.json's "base" case: a request that parses at its nowMs for the
// buyer, and the buyer's identity private key.
[[nodiscard]] ContractRequest baseRequest();
[[nodiscard]] std::string baseSignerKeyHex();
// The identity private keys of the base contract's three roles (order_keys.json).
[[nodiscard]] std::string identityKeyHex(std::string_view role);

}  // namespace vok::test
