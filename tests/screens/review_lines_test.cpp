// The guided review's computed lines for whole orders built as the demo
// marketplace builds them: amounts with their readable forms, the fee's share
// and its warning, each output's address decoded back to the key it pays,
// the deposit address of the escrow script, the withdrawal destination in
// groups of four.
#include "screens/review_lines.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "channel/qt_text.h"
#include "core/sha.h"
#include "review/bech32.h"
#include "screens/display_text.h"
#include "support/deceptive_orders.h"
#include "support/demo_fixture.h"

using namespace vok;
using screens::ReviewLine;
using Look = ReviewLine::Look;

namespace {

// A fixed time in milliseconds, so the orders don't depend on the machine's clock.
constexpr std::int64_t NOW_MS = 1'798'000'000'000;
// Hashing a fixed phrase gives the same key on each run. The static is built once, so the order
// and the expected scripts use one key.
const core::PrivateKey& buyerKey() {
    static const core::PrivateKey key = core::PrivateKey::fromHex(core::hex(core::sha256(std::string("lines-buyer"))));
    return key;
}

test::DeceptiveOrder orderWith(test::Deception row) {
    return test::buildDeceptiveOrder(demo::testing::demoConfig(), buyerKey(), row, NOW_MS);
}

// Sets only the name and the kind; the other fields keep their defaults, and a test changes the
// ones it needs before calling orderWith.
test::Deception plainRow(test::DeceivingKind kind) {
    test::Deception row;
    row.name = "plain";
    row.kind = kind;
    return row;
}

// The output script an address line's address decodes to.
std::string scriptOfAddressLine(const QString& line) {
    // Whatever label precedes the address is dropped by starting at its "bc1" prefix.
    QString address = line.mid(line.indexOf(QStringLiteral("bc1")));
    // The cut at " (" must come before the spaces are removed, since it looks for that space. With
    // no note after the address, indexOf gives -1 and left(-1) keeps the whole string.
    address = address.left(address.indexOf(QStringLiteral(" ("))).remove(QLatin1Char(' '));
    return review::destinationScript(channel::units(address));
}

// The witness version 0 script in hex: 00, then 14 for a push of 20 bytes, then the key's HASH160.
// keyHex must be valid hex, because the result of unhex is dereferenced unchecked.
std::string p2wpkh(const std::string& keyHex) {
    return "0014" + core::hex(core::hash160(*core::unhex(keyHex)));
}

TEST(ReviewLines, APayoutShowsReadableAmountsTheFeeShareAndWhoseKeyEachOutputPays) {
    const test::DeceptiveOrder order = orderWith(plainRow(test::DeceivingKind::Spend));
    const std::vector<ReviewLine> lines = screens::payoutLines(order.spendRequest, order.contract);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], (ReviewLine{Look::Plain, QStringLiteral("Outcome: release"), {}}));
    EXPECT_EQ(lines[1].look, Look::Website);
    EXPECT_EQ(lines[1].text, QStringLiteral("Buyer confirmed delivery of the order."));
    // The total is 18 000 + 50 000 000 + 2000 = 50 020 000 sats, and 2000 of it is about 0.004%,
    // too small for two decimals.
    EXPECT_EQ(lines[2].text, QStringLiteral("Network fee: 2000 sats (2 000 sats, 0.00002 BTC), under 0.01% of the "
                                            "50 020 000 sats this payout moves"));
    EXPECT_EQ(lines[3].text, QStringLiteral("buyer receives 18000 sats (18 000 sats, 0.00018 BTC) to the agreed "
                                            "signer identity."));
    EXPECT_EQ(lines[4].look, Look::Address);
    EXPECT_TRUE(lines[4].text.endsWith(QStringLiteral("(the buyer's key: your signer identity)")));
    // Decoding the address and comparing scripts ties the displayed text to the key itself, so an
    // address of another key fails even when the note beside it is right.
    EXPECT_EQ(scriptOfAddressLine(lines[4].text), p2wpkh(buyerKey().publicKeyHex()));
    EXPECT_EQ(lines[5].text, QStringLiteral("seller receives 50000000 sats (50 000 000 sats, 0.5 BTC) to the agreed "
                                            "signer identity."));
    EXPECT_TRUE(lines[6].text.endsWith(QStringLiteral("(the seller's key)")));
    EXPECT_EQ(scriptOfAddressLine(lines[6].text), p2wpkh(demo::DemoParties::fromPhrases().seller.publicKeyHex()));
}

TEST(ReviewLines, AFeeTakingAlmostEverythingIsWarnedOf) {
    test::Deception row = plainRow(test::DeceivingKind::Spend);
    // The total is 546 + 100 000 = 100 546 sats. The fee of 99 454 is 98.91% of it and leaves 546
    // of the reserve.
    row.sellerPriceSats = 546;
    row.buyerFeeReserveSats = 100'000;
    row.networkFeeSats = 99'454;
    const test::DeceptiveOrder order = orderWith(row);
    const std::vector<ReviewLine> lines = screens::payoutLines(order.spendRequest, order.contract);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[2].text.endsWith(QStringLiteral("98.91% of the 100 546 sats this payout moves")))
        << lines[2].text.toStdString();
    // The warning comes directly after the fee line, at the index where the plain payout has the
    // buyer's amount.
    EXPECT_EQ(lines[3], (ReviewLine{Look::Warning, screens::feeWarning(), {}}));
}

TEST(ReviewLines, TheDepositAndTheWithdrawalShowTheirAddressesInGroupsOfFour) {
    const test::DeceptiveOrder order = orderWith(plainRow(test::DeceivingKind::Withdrawal));
    const std::vector<ReviewLine> deposit = screens::depositLines(order.contract);
    ASSERT_EQ(deposit.size(), 2u);
    EXPECT_EQ(deposit[0].text, QStringLiteral("Exact deposit: 50020000 sats (50 020 000 sats, 0.5002 BTC)"));
    EXPECT_EQ(deposit[1].look, Look::Address);
    // The contract holds its script as hex, the same form that scriptOfAddressLine returns.
    EXPECT_EQ(scriptOfAddressLine(deposit[1].text), order.contract.at("scriptPubKey").asUtf8());

    const std::vector<ReviewLine> withdrawal = screens::withdrawalLines(order.withdrawalRequest);
    ASSERT_EQ(withdrawal.size(), 6u);
    EXPECT_EQ(withdrawal[0].text, QStringLiteral("Receive address: ") + QLatin1String(test::DECEPTION_WALLET));
    // The 42 characters make ten groups of four and a last group of two.
    EXPECT_EQ(withdrawal[1],
              (ReviewLine{Look::Address, QStringLiteral("bc1q 6qg7 87p3 rsyx n5uy kqup upra 0ss7 52x2 3mt0 gy"), {}}));
    EXPECT_EQ(withdrawal[2].text, QStringLiteral("Receive amount: 17000 sats (17 000 sats, 0.00017 BTC)"));
    // 1000 / 18 000 is 5.555...%, so the expected 5.55% is cut off after two decimals, not rounded
    // up to 5.56%.
    EXPECT_EQ(withdrawal[3].text, QStringLiteral("Network fee: 1000 sats (1 000 sats, 0.00001 BTC), 5.55% of the "
                                                 "18 000 sats this withdrawal moves"));
    // 1000 of 18000 is above 5%.
    EXPECT_EQ(withdrawal[4].look, Look::Warning);
    EXPECT_TRUE(withdrawal[5].text.startsWith(QStringLiteral("Compare the entire receive address")));
}

}  // namespace
