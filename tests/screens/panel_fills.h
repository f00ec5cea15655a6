// The funding, payout and withdrawal panels as the tests fill them from the
// vectors: the section each sits in, its fields in the order shown with the
// case member each takes and its length limit, the case members holding the
// signer's public key, the review and signing times and the signed document.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "support/vectors.h"

namespace vok::test {

// One field of a panel and the case member it is filled from.
struct FieldFill {
    const char* name;
    const char* member;
    int limit;
};

struct PanelFill {
    const char* prefix;
    const char* section;  // the expandable section of the home screen holding it
    const char* file;
    std::vector<FieldFill> fields;  // in the order shown
    const char* publicKeyMember;    // the case's signer public key
    const char* reviewTime;         // nullptr: the review takes no time
    const char* signTime;
    const char* output;  // the signed document, compact
};

inline const PanelFill FUNDING_FILL{
    "funding",
    "production-advanced",
    "funding.json",
    {{"contract", "contractHash", 64}, {"terms", "fundingTermsHash", 64}, {"request", "request", 50'000}},
    "signerPublicKey",
    "nowMs",
    "signTimeMs",
    "consent"};
inline const PanelFill SPEND_FILL{"spend",
                                  "production-advanced",
                                  "spend.json",
                                  {{"contract", "contractHash", 64},
                                   {"terms", "fundingTermsHash", 64},
                                   {"payout", "requestHash", 64},
                                   {"request", "request", 50'000}},
                                  "signerPublicKey",
                                  nullptr,
                                  nullptr,
                                  "signed"};
inline const PanelFill WITHDRAWAL_FILL{"withdrawal",
                                       "production-withdraw",
                                       "withdrawal.json",
                                       {{"destination", "destination", 90},
                                        {"fee", "feeLimit", 5},
                                        {"payout", "requestHash", 64},
                                        {"request", "request", 220'000}},
                                       "publicKey",
                                       nullptr,
                                       nullptr,
                                       "signed"};

// Every request panel the home screen places, as the tests fill it: a panel
// the home screen holds without a fill here fails the panel tests by name.
inline const std::vector<const PanelFill*> PANEL_FILLS{&FUNDING_FILL, &SPEND_FILL, &WITHDRAWAL_FILL};

// The fill of the panel with this identifier ("funding-panel"), or nullptr.
inline const PanelFill* fillOfPanel(const QString& panelName) {
    for (const PanelFill* fill : PANEL_FILLS)
        if (panelName == QString::fromLatin1(fill->prefix) + QStringLiteral("-panel")) return fill;
    return nullptr;
}

// Sets a panel field's text: a line edit's or a plain-text view's.
inline void setFieldText(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setText(text);
    else
        static_cast<QPlainTextEdit*>(field)->setPlainText(text);
}

// A case the panel can sign: valid, in the configured role (withdrawal cases
// carry no role: they are the buyer's).
inline bool signable(const core::Json& c, const core::Config& config) {
    const core::Json* role = c.find("role");
    return !c.find("error") && (!role || text(c, "role") == config.role);
}

}  // namespace vok::test
