// Signing a reviewed contract: the refusals and their order, the window at
// the moment of signing, the proof's form, determinism, and low R and low S
// on every signature, including those whose first attempt had a high R.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "contract_fixture.h"
#include "core/base64.h"
#include "core/secp.h"
#include "core/sha.h"
#include "core/signature.h"
#include "review/production_contract.h"
#include "review/production_order_keys.h"

namespace {

using vok::core::Json;
using vok::core::PrivateKey;
using vok::review::ContractReviewFailure;
using vok::review::ProductionContractReview;
using Reason = vok::review::ContractReviewReason;

// GoogleTest builds a new fixture for each test, so a test may edit m_request freely without
// affecting the next one.
class ContractSign : public ::testing::Test {
protected:
    vok::test::ContractRequest m_request = vok::test::baseRequest();
    // The key the base request expects as its signer. The seller's key below parses just as well
    // but is refused with SigningKeyMismatch.
    PrivateKey m_buyer = PrivateKey::fromHex(vok::test::baseSignerKeyHex());
    PrivateKey m_seller = PrivateKey::fromHex(vok::test::identityKeyHex("seller"));
};

// The DER integers r and s of a signature the signature rule made.
struct Integers {
    vok::core::Bytes r, s;
};
// Reads fixed offsets, so the input must be complete DER with one-byte lengths. Byte 3 holds the
// length of r, which starts at byte 4; a tag byte follows r, then the length of s. With a 32-byte
// r, the length of s is at byte 37 and s starts at byte 38.
Integers integersOf(const vok::core::Bytes& der) {
    const std::size_t rLength = der.at(3);
    const std::size_t sLength = der.at(5 + rLength);
    return {vok::core::Bytes(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(rLength)),
            vok::core::Bytes(der.begin() + 6 + static_cast<std::ptrdiff_t>(rLength),
                             der.begin() + 6 + static_cast<std::ptrdiff_t>(rLength + sLength))};
}

// n/2 rounded down, big-endian, left-filled.
bool atMostHalfOrder(const vok::core::Bytes& value) {
    static constexpr std::array<std::uint8_t, 32> HALF = {
        0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};
    std::array<std::uint8_t, 32> padded{};
    // A 33-byte integer that does not start with zero is above any 256-bit value. A leading zero
    // is only DER's sign byte, and taking the last 32 bytes below drops it.
    if (value.size() > 32 && value[0] != 0) return false;
    const std::size_t used = std::min<std::size_t>(value.size(), 32);
    const auto width = static_cast<std::ptrdiff_t>(used);
    // Aligns to the right, so a shorter integer keeps its value: DER strips leading zeros, and a
    // 31-byte s leaves padded[0] at zero.
    std::copy(value.end() - width, value.end(), padded.end() - width);
    // At equal width, byte order is numeric order. Negating "HALF is less than value" lets a value
    // equal to HALF pass.
    return !std::lexicographical_compare(HALF.begin(), HALF.end(), padded.begin(), padded.end());
}

// Returns nullopt when signing succeeds. Any other exception type passes through and fails the
// test.
std::optional<Reason> refusalOf(const ProductionContractReview& review, const PrivateKey& key, bool confirmed,
                                std::int64_t timeMs) {
    try {
        (void)review.sign(key, confirmed, timeMs);
    } catch (const ContractReviewFailure& failure) {
        // The text is the same for every refusal, so only reason() tells them apart.
        EXPECT_STREQ(failure.what(), "Production contract review mismatch.");
        return failure.reason();
    }
    return std::nullopt;
}

TEST_F(ContractSign, RefusalsAndTheirOrder) {
    const ProductionContractReview review = m_request.parse();
    const std::int64_t issued = m_request.issuedAt();
    const std::int64_t expires = m_request.expiresAt();
    // The window includes issuedAt and excludes expiresAt. The last two rows carry several faults
    // at once, and the reason returned shows which check ran first: the seller's key, unconfirmed,
    // at expiresAt must still give NotConfirmed.
    const struct {
        const char* fault;
        const PrivateKey& key;
        bool confirmed;
        std::int64_t timeMs;
        std::optional<Reason> reason;
    } cases[] = {
        {"signed at issuedAt", m_buyer, true, issued, std::nullopt},
        {"signed in the last millisecond", m_buyer, true, expires - 1, std::nullopt},
        {"not confirmed", m_buyer, false, issued, Reason::NotConfirmed},
        {"the seller's key", m_seller, true, issued, Reason::SigningKeyMismatch},
        {"signed at expiresAt", m_buyer, true, expires, Reason::SigningOutsideWindow},
        {"signed before issuedAt", m_buyer, true, issued - 1, Reason::SigningOutsideWindow},
        {"confirmation is checked first", m_seller, false, expires, Reason::NotConfirmed},
        {"the key is checked before the time", m_seller, true, expires, Reason::SigningKeyMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(refusalOf(review, c.key, c.confirmed, c.timeMs), c.reason);
    }
}

TEST_F(ContractSign, ReviewedInsideTheWindowButSignedAfterItIsRefused) {
    // The review takes its time from nowMs, one millisecond before expiry, so parsing succeeds.
    // sign() must check the time it is given and not rely on that earlier result.
    m_request.nowMs = m_request.expiresAt() - 1;
    const ProductionContractReview review = m_request.parse();
    EXPECT_EQ(refusalOf(review, m_buyer, true, m_request.expiresAt()), Reason::SigningOutsideWindow);
}

TEST_F(ContractSign, ProofCopiesTheChallengeAsReceivedAndVerifies) {
    // A challenge in another member order, with its revision written 1.0.
    vok::test::setAt(m_request.request, {"challenge"}, vok::test::reversed(m_request.challenge()));
    vok::test::setAt(m_request.challenge(), {"revision"}, Json::floating(1.0));
    const ProductionContractReview review = m_request.parse();
    const Json proof = review.sign(m_buyer, true, m_request.nowMs);

    // Must stop the test on failure, since the lines below index members 0 to 2.
    ASSERT_EQ(proof.size(), 3u);
    EXPECT_EQ(proof.asObject()[0].name, u"schema");
    EXPECT_EQ(proof.asObject()[1].name, u"challenge");
    EXPECT_EQ(proof.asObject()[2].name, u"signature");
    EXPECT_EQ(proof.at("schema"), Json::string("vok-production-contract-proof-v1"));
    EXPECT_EQ(proof.at("challenge"), m_request.challenge());  // kinds and order as received
    EXPECT_EQ(vok::core::verifySignature(review.signerPublicKey(), vok::core::hex(review.messageHash()),
                                         proof.at("signature")),
              vok::core::SignatureCheck::Pass);
}

TEST_F(ContractSign, SameChallengeAndKeyGiveTheSameProof) {
    const std::string first = vok::core::writeCompact(m_request.parse().sign(m_buyer, true, m_request.nowMs));
    // The later signing time shows that the time is checked but does not enter the proof.
    // Comparing the written text also covers member order.
    const std::string again = vok::core::writeCompact(m_request.parse().sign(m_buyer, true, m_request.nowMs + 1));
    EXPECT_EQ(first, again);
}

TEST_F(ContractSign, EverySignatureHasLowRAndLowS) {
    // Different nonces give different message hashes; about half of them
    // have a first signing attempt with a high R.
    std::size_t firstAttemptHighR = 0;
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        const std::string nonce = vok::core::sha("nonce " + std::to_string(i));
        // Must come before parse(), which builds the review and its message hash from the request.
        vok::test::setAt(m_request.challenge(), {"nonce"}, Json::string(nonce));
        const ProductionContractReview review = m_request.parse();
        const Json proof = review.sign(m_buyer, true, m_request.nowMs);
        const std::optional<vok::core::Bytes> der = vok::core::base64Decode(proof.at("signature").asUtf8());
        ASSERT_TRUE(der.has_value());
        const Integers integers = integersOf(*der);
        EXPECT_LE(integers.r.size(), 32u);
        // A set top bit would need a sign byte in front, making r 33 bytes long.
        EXPECT_LT(integers.r.at(0), 0x80);
        EXPECT_TRUE(atMostHalfOrder(integers.s));
        // Six bytes of DER framing plus at most 32 each for r and s: 6 + 32 + 32 = 70.
        EXPECT_LE(der->size(), 70u);

        const vok::core::Bytes first = vok::core::signAttemptDer(m_buyer.secretBytes(), review.messageHash(), nullptr);
        // A length of 33 means r needed the sign byte, so this attempt had a high R.
        if (first.at(3) == 33) ++firstAttemptHighR;
    }
    // Without at least one such case, the loop would never show that sign() replaces a high-R
    // attempt.
    EXPECT_GT(firstAttemptHighR, 0u);
}

}  // namespace
