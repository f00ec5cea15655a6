/*
 * Builds the lines a signer reads before approving, from JSON that is already parsed. Each
 * exported function finds its members by path, turns them into text through shown() and wraps that
 * text in a ReviewLine, whose look tells the caller how to present it. Amounts and fees go through
 * the formatting helpers, and output scripts become addresses where possible. No state is kept
 * between calls, and a missing member yields empty text instead of stopping the list.
 */
#include "screens/review_lines.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "channel/qt_text.h"
#include "core/sha.h"
#include "review/escrow_scripts.h"
#include "screens/display_text.h"

namespace vok::screens {

namespace {

using Look = ReviewLine::Look;

// A value as the request holds it: a text as itself, anything else as its
// compact JSON; nothing for a missing member.
QString shown(const core::Json* value) {
    // A null pointer is the normal answer for a path that was not found, so callers can pass the
    // result of findPath straight in without a check.
    if (value == nullptr) return QString();
    if (value->isString()) return channel::fromUnits(value->asString());
    return QString::fromStdString(core::writeCompact(*value));
}

ReviewLine plain(QString text) {
    return ReviewLine{Look::Plain, std::move(text), QString()};
}

// "Network fee: N sats (…), S of the M sats this <what> moves", and the
// warning when the fee takes more than its share.
void addFee(std::vector<ReviewLine>& lines, const QString& fee, const QString& moved, const char* what) {
    // Both amounts arrive as text. When feeShare returns nothing, the line ends after the fee
    // amount and the share clause is left out whole.
    QString line = QStringLiteral("Network fee: ") + amountForm(fee);
    if (const std::optional<QString> share = feeShare(fee, moved)) {
        line += QStringLiteral(", ") + *share + QStringLiteral(" of the ") + groupedDigits(moved) +
                QStringLiteral(" sats this ") + QLatin1String(what) + QStringLiteral(" moves");
    }
    lines.push_back(plain(line));
    // The warning is tested separately from the share, and follows the fee line directly so the
    // two are read together.
    if (feeAboveWarning(fee, moved)) lines.push_back(ReviewLine{Look::Warning, feeWarning(), QString()});
}

// Whose identity key an output script pays, by the contract's keys.
std::optional<std::string> payee(const core::Json& contract, const std::string& scriptHex) {
    // Answers by recomputation: each role's key is turned into its payout script and the hex is
    // compared with the output's. The comparison is of exact strings, so scriptHex has to be
    // spelled the way core::hex writes it.
    const core::Json* keys = core::findPath(contract, {"keys"});
    if (keys == nullptr || !keys->isObject()) return std::nullopt;
    for (const char* role : {"buyer", "seller", "market"}) {
        const core::Json* key = keys->find(role);
        if (key == nullptr || !key->isString()) continue;
        const std::optional<core::Bytes> bytes = core::unhex(key->asUtf8());
        // A compressed public key is 33 bytes. The check also guards the copy below into a
        // fixed-size array; a key of another length is skipped and the next role is tried.
        if (!bytes || bytes->size() != 33) continue;
        review::CompressedKey compressed{};
        std::copy(bytes->begin(), bytes->end(), compressed.begin());
        // The first match wins: if buyer and seller held the same key, the answer would be
        // "buyer".
        if (core::hex(review::payoutScriptBytes(compressed)) == scriptHex) return std::string(role);
    }
    return std::nullopt;
}

// A script that matches no role gets a note of its own, so an unknown recipient is spelled out to
// the signer.
QString payeeNote(const std::optional<std::string>& role) {
    if (!role) return QStringLiteral("none of this order's keys");
    if (*role == "buyer") return QStringLiteral("the buyer's key: your signer identity");
    return QStringLiteral("the ") + QString::fromStdString(*role) + QStringLiteral("'s key");
}

}  // namespace

std::vector<ReviewLine> withdrawalLines(const core::Json& withdrawal) {
    std::vector<ReviewLine> lines;
    const QString destination = shown(core::findPath(withdrawal, {"destination"}));
    lines.push_back(plain(QStringLiteral("Receive address: ") + destination));
    // The address appears twice on purpose: ungrouped in the line above, and here in groups that
    // are easier to compare by eye.
    lines.push_back(ReviewLine{Look::Address, groupsOfFour(destination), QString()});
    lines.push_back(
        plain(QStringLiteral("Receive amount: ") + amountForm(shown(core::findPath(withdrawal, {"outputSats"})))));
    // The share is measured against the value of the parent output being spent, not against the
    // amount received.
    addFee(lines, shown(core::findPath(withdrawal, {"feeSats"})),
           shown(core::findPath(withdrawal, {"parent", "valueSats"})), "withdrawal");
    lines.push_back(
        plain(QStringLiteral("Compare the entire receive address with your VOK wallet. This signature authorizes a "
                             "withdrawal; the phone has not verified live confirmations.")));
    return lines;
}

std::vector<ReviewLine> priceLines(const core::Json& contract) {
    return {plain(QStringLiteral("Item price: ") + amountForm(shown(core::findPath(contract, {"sellerPriceSats"})))),
            plain(QStringLiteral("Buyer fee reserve: ") +
                  amountForm(shown(core::findPath(contract, {"buyerFeeReserveSats"}))))};
}

std::vector<ReviewLine> depositLines(const core::Json& contract) {
    std::vector<ReviewLine> lines{
        plain(QStringLiteral("Exact deposit: ") + amountForm(shown(core::findPath(contract, {"totalDepositSats"}))))};
    const std::optional<QString> address =
        outputAddress(shown(core::findPath(contract, {"scriptPubKey"})).toStdString());
    // Without an address form the line is dropped and the deposit amount stands alone; payoutLines
    // instead falls back to showing the script.
    if (address)
        lines.push_back(ReviewLine{Look::Address, QStringLiteral("Deposit address: ") + groupsOfFour(*address), {}});
    return lines;
}

std::vector<ReviewLine> payoutLines(const core::Json& request, const core::Json& contract) {
    std::vector<ReviewLine> lines;
    lines.push_back(plain(QStringLiteral("Outcome: ") + shown(core::findPath(request, {"decision", "scenario"}))));
    // The reason is the website's own wording, so it travels as a Website line with a caption and
    // is not joined to the signer's text.
    lines.push_back(ReviewLine{Look::Website, shown(core::findPath(request, {"decision", "reason"})),
                               QStringLiteral("Decision reason from the website")});
    addFee(lines, shown(core::findPath(request, {"decision", "networkFeeSats"})),
           shown(core::findPath(request, {"deposit", "valueSats"})), "payout");
    const core::Json* outputs = core::findPath(request, {"transaction", "outputs"});
    // Without an outputs array the result still carries the outcome, the reason and the fee.
    if (outputs == nullptr || !outputs->isArray()) return lines;
    for (const core::Json& output : outputs->asArray()) {
        lines.push_back(plain(shown(core::findPath(output, {"role"})) + QStringLiteral(" receives ") +
                              amountForm(shown(core::findPath(output, {"sats"}))) +
                              QStringLiteral(" to the agreed signer identity.")));
        const std::string script = shown(core::findPath(output, {"scriptPubKey"})).toStdString();
        const std::optional<QString> address = outputAddress(script);
        const QString to =
            address ? groupsOfFour(*address) : QStringLiteral("script ") + QString::fromStdString(script);
        // The note in brackets is worked out from the script and the contract's keys, not from the
        // output's role member, so a line can end in "(the seller's key)" or "(none of this
        // order's keys)" whatever the role says.
        lines.push_back(ReviewLine{
            Look::Address,
            QStringLiteral("to ") + to + QStringLiteral(" (") + payeeNote(payee(contract, script)) + QLatin1Char(')'),
            {}});
    }
    return lines;
}

}  // namespace vok::screens
