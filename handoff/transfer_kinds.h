// The request kinds of the transfer envelope, one row each: what every part
// of the guided flow knows about a kind that is data rather than code (its
// schemas, name, action label, notice, where its contract and funding terms
// hash stand, and which switch of the guided panel lets it be reviewed).
// Plain constants only, so that the public-file service can read the
// approval schemas without including the reviews.
//
// Adding a request kind:
// 1. Add its TransferKind value and its row of TRANSFER_KINDS at the same
//    place: rows stand in enum order, which is the order the request schemas
//    are tried in. Its request and approval schemas come from its review's
//    review/review_schemas.h entries, or from transfer_schemas.h when no
//    review owns them.
// 2. Build: the compiler names every switch that must learn the kind, which
//    are the ones that differ by kind in what they call (ProductionTransfer's
//    validate and approve: which review parses it and which session
//    operation signs it; the guided panel's review lines).
// 3. Its review (review/) and the identity session's sign method, when it
//    signs with one of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string_view>

#include "handoff/transfer_schemas.h"
#include "review/review_schemas.h"

namespace vok::handoff {

// The request kinds, in the order their schemas are tried.
enum class TransferKind { Connect, Contract, Funding, Resolution, OrderWithdrawal, Spend };

// Where a value stands inside a request: the member names from the request
// down. An empty path: the kind carries no such value.
class MemberPath {
public:
    static constexpr std::size_t MAX_STEPS = 6;

    constexpr MemberPath() = default;
    // More than MAX_STEPS names do not compile in a constant table.
    constexpr MemberPath(std::initializer_list<std::string_view> names) {
        for (const std::string_view name : names) m_names[m_size++] = name;
    }
    [[nodiscard]] constexpr bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] constexpr std::span<const std::string_view> names() const noexcept {
        return {m_names.data(), m_size};
    }

private:
    std::array<std::string_view, MAX_STEPS> m_names{};
    std::size_t m_size = 0;
};

// The switch of the guided panel that must be on for the panel to review
// the kind; None: the panel always reviews it.
enum class PanelSwitch { None, Funding, Payout, Dispute };

struct TransferKindRow {
    TransferKind kind;
    const char* requestSchema;
    const char* approvalSchema;
    const char* name;         // as the transfer vectors name the kind
    const char* actionLabel;  // the guided panel's heading and approve button
    const char* notice;       // the guided panel's last line before the details
    MemberPath contractAt;    // empty: the contract is an empty object
    MemberPath fundingTermsHashAt;
    PanelSwitch panelSwitch;
};

inline constexpr const char* NO_PAYMENT_NOTICE = "This approval does not sign or send a payment.";

// A dispute decision and an order withdrawal both carry the payout request
// they are about as "payoutRequest", and a payout request holds the contract
// and the funding terms in its funding authorization; so the two kinds find
// them at the same place, one level below where a payout request of its own
// (spend) has them.
inline constexpr TransferKindRow TRANSFER_KINDS[] = {
    {
        .kind = TransferKind::Connect,
        .requestSchema = CONNECT_REQUEST_SCHEMA,
        .approvalSchema = SIGNER_SELECTION_SCHEMA,
        .name = "connect",
        .actionLabel = "Connect signer for this order",
        .notice = NO_PAYMENT_NOTICE,
        .contractAt = {},
        .fundingTermsHashAt = {},
        .panelSwitch = PanelSwitch::None,
    },
    {
        .kind = TransferKind::Contract,
        .requestSchema = review::CONTRACT_REQUEST_SCHEMA,
        .approvalSchema = review::CONTRACT_PROOF_SCHEMA,
        .name = "contract",
        .actionLabel = "Approve agreement",
        .notice = NO_PAYMENT_NOTICE,
        .contractAt = {"contract"},
        .fundingTermsHashAt = {},
        .panelSwitch = PanelSwitch::None,
    },
    {
        .kind = TransferKind::Funding,
        .requestSchema = review::FUNDING_REQUEST_SCHEMA,
        .approvalSchema = review::FUNDING_PROOF_SCHEMA,
        .name = "funding",
        .actionLabel = "Authorize deposit terms",
        .notice = "This authorizes the deposit terms and permanent monitoring. It does not send payment.",
        .contractAt = {"bundle", "contract"},
        .fundingTermsHashAt = {"terms", "fundingTermsHash"},
        .panelSwitch = PanelSwitch::Funding,
    },
    {
        .kind = TransferKind::Resolution,
        .requestSchema = RESOLUTION_REQUEST_SCHEMA,
        .approvalSchema = RESOLUTION_PROOF_SCHEMA,
        .name = "resolution",
        .actionLabel = "Approve dispute decision",
        .notice = NO_PAYMENT_NOTICE,
        .contractAt = {"payoutRequest", "authorization", "bundle", "contract"},
        .fundingTermsHashAt = {"payoutRequest", "authorization", "terms", "fundingTermsHash"},
        .panelSwitch = PanelSwitch::Dispute,
    },
    {
        .kind = TransferKind::OrderWithdrawal,
        .requestSchema = ORDER_WITHDRAWAL_REQUEST_SCHEMA,
        .approvalSchema = ORDER_WITHDRAWAL_SIGNED_SCHEMA,
        .name = "withdrawal",
        .actionLabel = "Sign withdrawal to my wallet",
        .notice = "This signature authorizes this exact withdrawal to the displayed wallet address.",
        .contractAt = {"payoutRequest", "authorization", "bundle", "contract"},
        .fundingTermsHashAt = {"payoutRequest", "authorization", "terms", "fundingTermsHash"},
        .panelSwitch = PanelSwitch::Payout,
    },
    {
        .kind = TransferKind::Spend,
        .requestSchema = review::SPEND_REQUEST_SCHEMA,
        .approvalSchema = review::SPEND_SIGNED_SCHEMA,
        .name = "spend",
        .actionLabel = "Sign exact payout",
        .notice = "Your signature can spend funds when combined with the other required signer.",
        .contractAt = {"authorization", "bundle", "contract"},
        .fundingTermsHashAt = {"authorization", "terms", "fundingTermsHash"},
        .panelSwitch = PanelSwitch::Payout,
    },
};

// Every row stands at its kind's place, so kindRow is an index.
static_assert([] {
    for (std::size_t i = 0; i < std::size(TRANSFER_KINDS); ++i)
        if (static_cast<std::size_t>(TRANSFER_KINDS[i].kind) != i) return false;
    return true;
}());

// The kind's row; aborts for a value outside the enum.
[[nodiscard]] constexpr const TransferKindRow& kindRow(TransferKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= std::size(TRANSFER_KINDS)) std::abort();
    return TRANSFER_KINDS[index];
}

// "connect", "contract", "funding", "resolution", "withdrawal", "spend".
[[nodiscard]] constexpr const char* kindName(TransferKind kind) {
    return kindRow(kind).name;
}
// The action label of the kind ("Sign exact payout", ...).
[[nodiscard]] constexpr const char* actionLabel(TransferKind kind) {
    return kindRow(kind).actionLabel;
}

}  // namespace vok::handoff
