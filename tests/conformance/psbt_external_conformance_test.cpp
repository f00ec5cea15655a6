// The transaction codec, the escrow PSBT and address decoding against the
// third-party vectors in tests/vectors/external: Bitcoin Core's transactions,
// the BIP-174 and BIP-370/371 PSBTs, the BIP-173/350 addresses and the BIP-67
// sorted multisig keys. Every case has one pinned outcome: a PSBT refused by
// parse with a named reason, or parsed, round-tripped and refused by review
// with a named reason; an address refused with a named reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/sha.h"
#include "core/utf.h"
#include "review/bech32.h"
#include "review/escrow_scripts.h"
#include "review/escrow_signer.h"
#include "review/transaction.h"
#include "support/vectors.h"

using namespace vok;
using review::AddressReason;
using review::EscrowPsbt;
using review::PsbtReason;

namespace {

core::Json loadExternal(std::string_view name) {
    return test::loadJsonFile(test::externalVectorsDir() / std::string(name));
}

// A valid escrow witness script (three sorted keys on the curve).
constexpr const char* ESCROW_SCRIPT =
    "5221020efa850dc905bfd827465eca6f35059e78aa3da2bd79c638d61abd0c0adab4b321028a8c0e282aeb6e9c167381466da5e1abc29d"
    "cb39374d0d0fee07473a036abc862103f32f84fade39c6758bb35378810d1e86fa6e09dbf15c5a71db7a95abbc457c4553ae";

// Where a PSBT is refused: by parse (with a PSBT reason or the transaction
// decoder's reason), or by review after it parsed and round-tripped.
enum class Stage { Parse, Decode, Review };
struct PsbtOutcome {
    Stage stage;
    PsbtReason psbt = PsbtReason::NotPsbt;
    review::TransactionReason decode = review::TransactionReason::Truncated;
};
constexpr PsbtOutcome parse(PsbtReason r) {
    return {Stage::Parse, r};
}
constexpr PsbtOutcome decode(review::TransactionReason r) {
    return {Stage::Decode, PsbtReason::NotPsbt, r};
}
constexpr PsbtOutcome reviewed(PsbtReason r) {
    return {Stage::Review, r};
}

std::string describe(const PsbtOutcome& o) {
    switch (o.stage) {
        case Stage::Parse:
            return "parse " + std::string(review::reasonName(o.psbt));
        case Stage::Decode:
            return "decode " + std::string(review::reasonName(o.decode));
        case Stage::Review:
            return "review " + std::string(review::reasonName(o.psbt));
    }
    return "?";
}

// What happens to one PSBT text, described as a PsbtOutcome's text.
std::string outcomeOf(const std::u16string& text) {
    try {
        const EscrowPsbt psbt = EscrowPsbt::parse(text);
        const std::string original = *core::utf16ToUtf8(text);
        if (psbt.serialize() != original) return "parsed but did not round-trip";
        try {
            (void)psbt.review({}, "0", ESCROW_SCRIPT);
            return "reviewed";
        } catch (const review::PsbtFailure& f) {
            return describe(reviewed(f.reason()));
        }
    } catch (const review::PsbtFailure& f) {
        return describe(parse(f.reason()));
    } catch (const review::TransactionFailure& f) {
        return describe(decode(f.reason()));
    }
}

void checkPsbtFile(std::string_view name, const std::vector<PsbtOutcome>& expected) {
    const core::Json file = loadExternal(name);
    const core::Json::Array& vectors = file.at("vectors").asArray();
    ASSERT_EQ(vectors.size(), expected.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + vectors[i].at("description").asUtf8());
        EXPECT_EQ(outcomeOf(vectors[i].at("psbt").asString()), describe(expected[i]));
    }
    test::reportChecked(name, vectors.size());
}

}  // namespace

TEST(ExternalTransactionVectors, EveryCoreTransactionDecodesAndEncodesToItsBytes) {
    const core::Json file = loadExternal("bitcoin_core_tx_vectors.json");
    std::size_t checked = 0;
    std::size_t segwit = 0;
    for (const core::Json& v : file.at("vectors").asArray()) {
        const std::string hexText = v.at("tx_hex").asUtf8();
        SCOPED_TRACE(hexText.substr(0, 64));
        const core::Bytes bytes = *core::unhex(hexText);
        const review::Transaction tx = review::decodeTransaction(bytes);
        EXPECT_EQ(core::hex(review::encodeTransaction(tx)), hexText);
        EXPECT_EQ(static_cast<std::int64_t>(tx.inputs.size()), v.at("inputs").asInteger());
        EXPECT_EQ(static_cast<std::int64_t>(tx.outputs.size()), v.at("outputs").asInteger());
        EXPECT_EQ(tx.hasWitness(), v.at("segwit").asBool());
        if (tx.hasWitness()) {
            ++segwit;
            // The txid hashes the serialization without witnesses.
            EXPECT_NE(review::encodeWithoutWitness(tx), bytes);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 214u);
    EXPECT_EQ(segwit, 41u);
    test::reportChecked("bitcoin_core_tx_vectors.json", checked);
}

TEST(ExternalPsbtVectors, Bip174PsbtsAreRefusedWhereTheyBreakTheEscrowRules) {
    using R = PsbtReason;
    using T = review::TransactionReason;
    checkPsbtFile("bip174_vectors.json",
                  {
                      parse(R::NotPsbt),                  // network transaction
                      parse(R::Truncated),                // missing outputs
                      parse(R::InputOutputCount),         // filled scriptSig, two inputs (count first)
                      parse(R::NotVersionZero),           // no unsigned transaction
                      parse(R::DuplicateKey),             // duplicate keys in an input
                      parse(R::NotVersionZero),           // global transaction key with key data
                      reviewed(R::MalformedInputKey),     // witness UTXO key with key data
                      reviewed(R::UnknownSigner),         // partial signature key of a wrong length
                      reviewed(R::UnknownSigner),         // foreign partial signature listed first
                      reviewed(R::UnknownSigner),         // foreign partial signature listed first
                      reviewed(R::UnknownSigner),         // foreign partial signature listed first
                      parse(R::InputOutputCount),         // two inputs
                      parse(R::InputOutputCount),         // two inputs
                      parse(R::InputOutputCount),         // two inputs
                      parse(R::InputOutputCount),         // two inputs
                      parse(R::TrailingData),             // sighash key with data: maps end early
                      reviewed(R::WitnessScriptDiffers),  // output maps are not examined
                      reviewed(R::WitnessScriptDiffers),  // output maps are not examined
                      decode(T::SuperfluousWitness),      // segwit form without witness data
                      decode(T::SuperfluousWitness),      // value size not the stated size
                      reviewed(R::UnsupportedInput),      // valid: P2PKH with a non-witness UTXO
                      parse(R::InputOutputCount),         // valid: two inputs
                      reviewed(R::UnsupportedInput),      // valid: P2PKH with sighash type
                      parse(R::InputOutputCount),         // valid: two inputs
                      reviewed(R::UnknownSigner),         // valid: 2-of-2 with a foreign signature
                      parse(R::NotVersionZero),           // valid: global xpubs
                      reviewed(R::UnsupportedInput),      // valid: unknown input types
                      parse(R::NotVersionZero),           // valid: global xpub
                      decode(T::BadWitnessFlag),          // valid: 0 inputs and 0 outputs
                      decode(T::BadWitnessFlag),          // valid: 0 inputs
                      parse(R::InputOutputCount),         // signer checks: two inputs
                      parse(R::InputOutputCount),
                      parse(R::InputOutputCount),
                      parse(R::InputOutputCount),
                  });
}

TEST(ExternalPsbtVectors, VersionTwoPsbtsAreRefusedAndTaprootOnesFailReview) {
    using R = PsbtReason;
    std::vector<PsbtOutcome> expected;
    // BIP-371: taproot fields parse and round-trip; review refuses the inputs
    // (or, for the two output-only cases, their witness script).
    for (int i = 0; i <= 16; ++i)
        expected.push_back(reviewed(i == 4 || i == 5 ? R::WitnessScriptDiffers : R::UnsupportedInput));
    // BIP-370: a version-0 PSBT with version-2 global fields is not v0 ...
    for (int i = 17; i <= 22; ++i) expected.push_back(parse(R::NotVersionZero));
    // ... with version-2 input or output fields it parses and review refuses it ...
    for (int i = 23; i <= 29; ++i) expected.push_back(reviewed(R::UnsupportedInput));
    // ... and every version-2 PSBT, valid or not, is refused by the version rule.
    for (int i = 30; i <= 63; ++i) expected.push_back(parse(R::NotVersionZero));
    checkPsbtFile("psbt_bip370_bip371_vectors.json", expected);
}

TEST(ExternalAddressVectors, EveryBip173And350EntryIsRefusedAsGiven) {
    using A = AddressReason;
    constexpr A L = A::NotLowercase, P = A::NotMainnetPrefix, V = A::NotVersionZero;
    // In file order: the 40 checksum strings (none has the "bc" prefix), then
    // the 34 segwit addresses.
    const std::vector<A> expected = {
        L,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        L,
        P,
        P,  // bech32 strings
        L,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        P,
        L,
        P,
        P,  // bech32m strings
        L,
        P,
        V,
        L,
        V,
        P,
        P,
        V,  // valid segwit addresses (v0 one in capitals)
        P,
        V,
        P,
        L,
        A::BadChecksum,
        P,  // wrong prefix, wrong checksum variants
        A::NotInAlphabet,
        L,
        V,
        V,
        L,
        L,
        V,
        P,            // bad character, version, program lengths, mixed case
        A::TooShort,  // empty data section
        V,
        L,
        V,  // v1+ with bech32 checksums
        P,
        A::BadChecksum,
        L,
        V,
        V,
        L,
        V,
        P,  // BIP-173 invalid addresses
    };
    const core::Json file = loadExternal("bech32_bip173_bip350.json");
    const core::Json::Array& vectors = file.at("vectors").asArray();
    ASSERT_EQ(vectors.size(), expected.size());
    std::size_t residues = 0;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const core::Json& v = vectors[i];
        const std::u16string address = v.at("address").asString();
        SCOPED_TRACE(std::to_string(i) + " " + v.at("address").asUtf8());
        try {
            (void)review::destinationScript(address);
            ADD_FAILURE() << "accepted";
        } catch (const review::AddressFailure& f) {
            EXPECT_EQ(review::reasonName(f.reason()), review::reasonName(expected[i]));
            EXPECT_STREQ(f.what(), review::WITHDRAWAL_MISMATCH);
        }
        // The checksum itself: every valid string leaves its variant's
        // residue; strings refused for their checksum do not.
        const std::string encoding = v.at("encoding").isString() ? v.at("encoding").asUtf8() : "";
        const std::uint32_t constant = encoding == "bech32m" ? review::BECH32M_CONSTANT : review::BECH32_CONSTANT;
        const std::string reason = v.find("reason") != nullptr ? v.at("reason").asUtf8() : "";
        if (v.at("valid").asBool() && !encoding.empty()) {
            EXPECT_EQ(review::bech32Residue(address), constant);
            ++residues;
        } else if (v.at("kind").asUtf8() == "checksum" && reason.find("checksum") != std::string::npos) {
            EXPECT_NE(review::bech32Residue(address), constant);
            ++residues;
        } else if (reason.find("Bech32 instead of Bech32m") != std::string::npos) {
            EXPECT_EQ(review::bech32Residue(address), review::BECH32_CONSTANT);
            ++residues;
        } else if (reason.find("Bech32m instead of Bech32") != std::string::npos) {
            EXPECT_EQ(review::bech32Residue(address), review::BECH32M_CONSTANT);
            ++residues;
        }
    }
    EXPECT_EQ(residues, 34u);
    // The one version-0 mainnet address, written in lowercase, pays its script.
    EXPECT_EQ(review::destinationScript(u"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
              "0014751e76e8199196d454941c45d1b3a323f1433bd6");
    test::reportChecked("bech32_bip173_bip350.json", vectors.size());
}

TEST(ExternalMultisigVectors, SortedTwoOfThreeKeysBuildTheEscrowAndOtherOrdersAreRefused) {
    const core::Json file = loadExternal("bip67_sorted_multisig.json");
    // A PSBT whose input map is empty: review stops at the witness script
    // rules or, when they pass, at the missing witness script entry.
    const std::u16string psbt =
        core::u16("cHNidP8BADwCAAAAAWUoCcfidWbJs+HoUcAYxoIwse7BA8yhBLPLtX+nAirqAQAAAAD+////AQEAAAAAAAAAAAAAAAAAAAA=");
    const EscrowPsbt parsed = EscrowPsbt::parse(psbt);
    std::size_t checked = 0;
    for (const core::Json& v : file.at("vectors").asArray()) {
        const core::Json::Array& keys = v.at("pubkeys").asArray();
        if (keys.size() != 3) continue;  // vectors 1 and 3 are not 2-of-3
        SCOPED_TRACE(v.at("name").asUtf8());
        const core::Json orderKeys = core::Json::object({{"buyer", keys[0]}, {"seller", keys[1]}, {"market", keys[2]}});
        const std::string script = review::escrowWitnessScript(orderKeys);
        EXPECT_EQ(script, v.at("redeem_script").asUtf8());
        EXPECT_EQ(review::escrowScriptPubKey(script), v.at("p2wsh_scriptPubKey_collector").asUtf8());
        auto reasonFor = [&](const std::string& witnessScript) {
            try {
                (void)parsed.review({}, "0", witnessScript);
            } catch (const review::PsbtFailure& f) {
                return f.reason();
            }
            return PsbtReason::NotPsbt;
        };
        EXPECT_EQ(reasonFor(script), PsbtReason::WitnessScriptDiffers);
        // Every other order of the three keys is refused.
        const core::Json::Array& sorted = v.at("sorted_pubkeys").asArray();
        const std::array<std::array<int, 3>, 5> others = {{{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
        for (const auto& order : others) {
            std::string unsorted = "52";
            for (const int k : order) unsorted += "21" + sorted[static_cast<std::size_t>(k)].asUtf8();
            unsorted += "53ae";
            EXPECT_EQ(reasonFor(unsorted), PsbtReason::KeysNotSorted) << unsorted;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
    test::reportChecked("bip67_sorted_multisig.json", checked);
}
