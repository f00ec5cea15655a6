/*
 * Walks the window through creating an identity, proving that its backup recovers it, and
 * unlocking it again when needed. Input goes through the hands, so the same steps serve pointer
 * and keyboard, while results are read directly from the home screen and from widgets found by
 * object name. Recovery builds on creation, which leaves the backup on show. The pointers and the
 * picture callback have to be set before the steps run, as they are used without a test.
 */
#include "e2e/identity_steps.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "screens/expandable_section.h"
#include "screens/screen_rig.h"
#include "screens/screen_widgets.h"
#include "screens/text_fields.h"

namespace vok::test {

namespace {

// One constant serves create, verify and unlock, because all three must give the same passphrase.
const QString PASSPHRASE = QString::fromUtf16(TEST_PASSPHRASE);

}  // namespace

// Starts by waiting for storage, since the identity line is meaningful only once the keychain has
// been read. The passphrase is typed twice, and the submit goes through the repeat field.
bool IdentitySteps::createIdentity() {
    if (!must(waitFor([&] { return home->storageReady() && !home->busy(); }, UI_WAIT_MS), "storage opens"))
        return false;
    if (!must(identityLine() == QLatin1String("No production identity saved"), "the keychain starts empty"))
        return false;
    if (!hands->type(QStringLiteral("production-password"), PASSPHRASE) ||
        !hands->type(QStringLiteral("production-repeat"), PASSPHRASE) ||
        !hands->submit(QStringLiteral("production-repeat"), QStringLiteral("production-create")))
        return false;
    // Idle says only that work has ended, not that it succeeded; the status and identity line
    // checked next tell the outcome.
    if (!must(idle(SCRYPT_WAIT_MS), "the identity is created")) return false;
    return must(home->status() == QLatin1String(screens::CREATED_TEXT), "the window asks to save the backup") &&
           must(identityLine() == QLatin1String("Production identity saved"), "the identity is saved");
}

bool IdentitySteps::verifyRecovery() {
    // The section that holds the backup opened with it.
    const auto* section = get<screens::ExpandableSection>("production-recovery-options-false-false");
    if (!must(section != nullptr && section->isExpanded(), "the backup section is open after create")) return false;
    const auto* shownBackup = get<QPlainTextEdit>("production-encrypted-backup");
    if (!must(shownBackup != nullptr && shownBackup->isVisible(), "the window shows the encrypted backup"))
        return false;
    // Kept as a copy from before the clipboard round trip, so the pasted field can be compared
    // with exactly what was shown.
    const QString shown = screens::viewText(shownBackup);
    if (!must(shown.contains(QStringLiteral("\"vok-production-recovery-v1\"")), "the shown text is a backup"))
        return false;
    picture(QStringLiteral("backup-shown"));
    if (!hands->copyShownBackup() || !hands->paste(QStringLiteral("production-backup"))) return false;
    const auto* field = get<screens::LimitedPlainTextEdit>("production-backup");
    if (!must(field != nullptr && field->rawText() == shown, "the backup field holds the backup the window shows"))
        return false;
    if (!hands->type(QStringLiteral("production-password"), PASSPHRASE)) return false;
    // The button's label is checked before submitting, so the run stops here if the window would
    // offer a different action.
    const auto* recover = get<QPushButton>("production-recover");
    if (!must(recover != nullptr && recover->text() == QLatin1String("Verify recovery"),
              "the window offers to verify recovery"))
        return false;
    if (!hands->submit(QStringLiteral("production-password"), QStringLiteral("production-recover"))) return false;
    if (!must(idle(SCRYPT_WAIT_MS), "the recovery check finishes")) return false;
    // The result is held back so that the picture is taken even when one of these checks fails.
    const bool verified =
        must(home->status() == QLatin1String(screens::RECOVERED_TEXT), "the window says recovery is verified") &&
        must(identityLine() == QLatin1String("Recovery verified"), "the identity line says Recovery verified");
    picture(QStringLiteral("recovery-verified"));
    return verified;
}

// A visible unlock button is taken as the sign of a locked identity. The final check runs on both
// paths, so an identity that is unlocked but not verified still fails.
bool IdentitySteps::unlockIfLocked() {
    const auto* unlock = window->findChild<QPushButton*>(QStringLiteral("production-unlock"));
    if (unlock != nullptr && unlock->isVisible()) {
        if (!hands->type(QStringLiteral("production-password"), PASSPHRASE) ||
            !hands->submit(QStringLiteral("production-password"), QStringLiteral("production-unlock")))
            return false;
        if (!must(idle(SCRYPT_WAIT_MS), "the identity unlocks")) return false;
    }
    return must(identityLine() == QLatin1String("Recovery verified"), "the identity is unlocked and verified");
}

// A missing label gives an empty text, which makes the comparisons fail instead of dereferencing
// null.
QString IdentitySteps::identityLine() const {
    const auto* line = window->findChild<QLabel*>(QStringLiteral("production-status"));
    return line != nullptr ? line->text() : QString();
}

bool IdentitySteps::idle(int timeoutMs) const {
    return waitFor([&] { return !home->busy(); }, timeoutMs);
}

}  // namespace vok::test
