// The payout and withdrawal vector cases (spend.json, withdrawal.json): their
// shapes and their parse calls, shared by the conformance tests and the
// session's signing tests.
#pragma once

#include "core/config.h"
#include "core/json.h"
#include "core/sha.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"

namespace vok::test {

[[nodiscard]] bool isValidSpendCase(const core::Json& testCase);
[[nodiscard]] bool isRefusedSpendCase(const core::Json& testCase);
// ProductionSpendReview::parse with the case's inputs.
[[nodiscard]] review::ProductionSpendReview parseSpendCase(const core::Config& config, const core::Json& testCase);
// The unified digest of the payout's escrow input, as the order key signs it.
[[nodiscard]] core::Digest32 spendEscrowDigest(const review::ProductionSpendReview& review);

[[nodiscard]] bool isValidWithdrawalCase(const core::Json& testCase);
[[nodiscard]] bool isRefusedWithdrawalCase(const core::Json& testCase);
[[nodiscard]] bool isRefusedWithdrawalSigning(const core::Json& testCase);
// ProductionWithdrawalReview::parse with the case's inputs.
[[nodiscard]] review::ProductionWithdrawalReview parseWithdrawalCase(const core::Config& config,
                                                                     const core::Json& testCase);

}  // namespace vok::test
