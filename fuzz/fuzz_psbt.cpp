// Fuzz target for the escrow PSBT. Any bytes, written as Base64, either parse
// or are refused with a PSBT failure or the transaction decoder's failure; a
// PSBT that parses serializes back to exactly the same text. Its review,
// against the vectors' escrow and the funding set its own witness output
// claims, passes or is refused with a PSBT failure only; a payout that
// passes is signed, and the signed text parses, round-trips and passes the
// same review with the new signature verified.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "core/base64.h"
#include "core/errors.h"
#include "core/signature.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/review_fuzz_support.h"
#include "review/escrow_signer.h"
#include "review/transaction.h"

namespace {

using vok::fuzz::undocumented;
using namespace vok;

// The vectors' escrow and the buyer's order key (public test data).
constexpr const char* WITNESS_SCRIPT =
    "5221020efa850dc905bfd827465eca6f35059e78aa3da2bd79c638d61abd0c0adab4b321028a8c0e282aeb6e9c167381466da5e1abc29d"
    "cb39374d0d0fee07473a036abc862103f32f84fade39c6758bb35378810d1e86fa6e09dbf15c5a71db7a95abbc457c4553ae";
constexpr const char* BUYER_KEY = "825aa0ec5fa6bb30ecaddff7b4d9ba4d1900ed93226d093aca6678bccfe22119";
constexpr const char* MAX_FEE = "100000";

void require(bool condition, const char* what) {
    if (!condition) undocumented(what);
}

// The funding set the PSBT's own witness output claims, so review can reach
// its later checks.
review::FundingSet claimedFunding(const review::EscrowPsbt& psbt) {
    const std::array<std::uint8_t, 1> utxoKey = {0x01};
    const core::Bytes* utxo = psbt.inputMaps()[0].find(utxoKey);
    std::uint64_t amount = 0;
    if (utxo != nullptr && utxo->size() >= 8)
        for (std::size_t i = 8; i > 0; --i) amount = (amount << 8) | (*utxo)[i - 1];
    const review::TxInput& input = psbt.transaction().inputs[0];
    return {
        {review::displayTxid(input.previousTxid) + ":" + std::to_string(input.previousIndex), std::to_string(amount)}};
}

void reviewAndSign(review::EscrowPsbt& psbt) {
    const review::FundingSet funding = claimedFunding(psbt);
    std::optional<review::PsbtReview> reviewed;
    try {
        reviewed = psbt.review(funding, MAX_FEE, WITNESS_SCRIPT);
    } catch (const review::PsbtFailure&) {
        return;
    }
    static const core::PrivateKey key = core::PrivateKey::fromHex(BUYER_KEY);
    const std::string hash = core::hex(reviewed->transactionHash);
    const std::string signedText = psbt.sign(hash, funding, MAX_FEE, key, WITNESS_SCRIPT);
    const review::EscrowPsbt again = review::EscrowPsbt::parse(signedText);
    require(again.serialize() == signedText, "signed PSBT does not round-trip");
    const review::PsbtReview after = again.review(funding, MAX_FEE, WITNESS_SCRIPT);
    require(after.transactionHash == reviewed->transactionHash, "signing changed the transaction");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = core::base64Encode(std::span<const std::uint8_t>(data, size));
    try {
        std::optional<review::EscrowPsbt> psbt;
        try {
            psbt = review::EscrowPsbt::parse(text);
        } catch (const review::PsbtFailure&) {
            return 0;
        } catch (const review::TransactionFailure&) {
            return 0;
        }
        require(psbt->serialize() == text, "parsed PSBT does not round-trip");
        require(psbt->serializeBytes() == core::Bytes(data, data + size), "parsed PSBT bytes differ");
        reviewAndSign(*psbt);
    } catch (const std::exception& e) {
        undocumented(e.what());
    }
    return 0;
}
