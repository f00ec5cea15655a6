// ProductionIdentitySession: the single owner of the unlocked identity while
// the application runs. It opens identity storage, creates an identity or
// imports one into empty storage, unlocks the saved identity, verifies once per
// computer that the separately kept backup restores the same key (remembering
// that in a signed recovery-check record), shows the stored backup again,
// publishes the enrollment, and gates every signature: nothing is signed unless
// an identity is unlocked and its recovery verified.
//
// Threads: everything runs on the UI thread; key derivation (generate with
// backup, restores) runs on worker threads with copied inputs and outputs.
// Between awaited steps other UI events run, lock among them. lock raises the
// epoch; every asynchronous operation checks it after each awaited step and
// fails with CANCELLED once it changed, committing nothing further.
// create, restoreEmpty, unlock and verifyRecovery run one at a time per
// storage namespace, process-wide, in call order. The passphrase each of them
// takes is wiped on every way out (success, failure, cancellation), even
// while the task that ran it is still held; nothing but the unlocked identity
// itself references the private key, so a lock releases it at once.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "core/signature.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"

namespace vok::identity {

inline constexpr const char* IDENTITY_NAMESPACE_PREFIX = "vok_production_identity_v1_";
inline constexpr const char* RECOVERY_NAMESPACE_SUFFIX = "_recovery_check_v1";
// A remembered recovery check longer than this (UTF-16 code units) is ignored.
inline constexpr qsizetype MAX_RECOVERY_CHECK_UNITS = 2048;

// State failures of the session, with their fixed messages.
inline constexpr const char* OPEN_FAILED =
    "Production identity storage could not be opened. No key was created or replaced.";
inline constexpr const char* CREATE_NEEDS_EMPTY =
    "Open empty production storage before explicitly creating an identity.";
inline constexpr const char* IDENTITY_EXISTS = "A production identity already exists.";
inline constexpr const char* RESTORE_NEEDS_EMPTY = "Recovery import requires explicitly opened empty storage.";
inline constexpr const char* RESTORE_NEVER_OVERWRITES = "Recovery never overwrites an existing identity.";
inline constexpr const char* CHANGED_DURING_RECOVERY = "Stored identity changed during recovery.";
inline constexpr const char* OPEN_FIRST = "Open production storage first.";
inline constexpr const char* NO_IDENTITY = "No production identity found.";
inline constexpr const char* CHANGED_DURING_UNLOCK = "Stored identity changed during unlock.";
inline constexpr const char* RESTORE_FIRST = "Restore into empty storage explicitly first.";
inline constexpr const char* RECOVERY_MISMATCHES = "Recovery does not match the saved production identity.";
inline constexpr const char* UNLOCK_BEFORE_EXPORT = "Unlock before exporting the encrypted backup.";
inline constexpr const char* STORED_IDENTITY_CHANGED = "Stored identity changed.";
inline constexpr const char* CANCELLED = "Identity operation cancelled by locking.";
inline constexpr const char* VERIFY_BEFORE_ENROLLMENT = "Verify production recovery before exporting enrollment.";
inline constexpr const char* VERIFY_BEFORE_SIGNING = "Verify production recovery before signing.";
inline constexpr const char* VERIFY_BEFORE_FUNDING = "Verify production recovery before funding consent.";
inline constexpr const char* VERIFY_BEFORE_PAYOUT = "Verify production recovery before payout signing.";
inline constexpr const char* VERIFY_BEFORE_WITHDRAWAL = "Verify production recovery before withdrawal.";
inline constexpr const char* MEDIATOR_REQUIRED = "Verified mediator recovery required.";

class ProductionIdentitySession {
public:
    // Checks the configuration (ProductionIdentity::context): throws
    // core::FormatFailure("Production recovery data is invalid or does not
    // match.") for a role outside "buyer", "seller", "market", and the origin
    // self-test's FormatFailure("Production contract review mismatch.").
    // Starts with storage not opened, no saved identity known, nothing
    // unlocked, recovery not verified, epoch 0.
    ProductionIdentitySession(core::Config config, MacOSKeyStore store);
    // Locks: an operation still waiting on the store or on its background
    // work when the session goes away fails as cancelled when it resumes,
    // without touching the session.
    ~ProductionIdentitySession();
    ProductionIdentitySession(const ProductionIdentitySession&) = delete;
    ProductionIdentitySession& operator=(const ProductionIdentitySession&) = delete;

    // Locks, then reads and inspects the stored identity record. Throws
    // IdentityFailure(Read) when the store cannot be read, and the state
    // failure OPEN_FAILED for anything else (a record that fails inspection, a
    // lock while reading).
    [[nodiscard]] QCoro::Task<void> open();

    // From opened empty storage: generates an identity, writes its encrypted
    // backup and reads it back; returns the backup text. The new identity is
    // not unlocked. Throws CREATE_NEEDS_EMPTY, IDENTITY_EXISTS, the
    // IdentityFailure of the backup (Passphrase) or of the store (Read, Write,
    // VerifyWrite), CANCELLED.
    [[nodiscard]] QCoro::Task<QString> create(Passphrase passphrase);

    // From opened empty storage: restores the pasted backup, stores the text
    // exactly as given, remembers the recovery check, and ends ready to sign.
    // Throws RESTORE_NEEDS_EMPTY, RESTORE_NEVER_OVERWRITES, the restore's
    // IdentityFailure, Read/Write/VerifyWrite, CHANGED_DURING_RECOVERY,
    // CANCELLED.
    [[nodiscard]] QCoro::Task<void> restoreEmpty(QString backupText, Passphrase passphrase);

    // Locks, then restores the stored record with the passphrase; ends ready to
    // sign when a valid recovery check is remembered, otherwise unlocked but
    // not verified. Throws OPEN_FIRST, NO_IDENTITY, the restore's
    // IdentityFailure, Read, CHANGED_DURING_UNLOCK, CANCELLED.
    [[nodiscard]] QCoro::Task<void> unlock(Passphrase passphrase);

    // Locks, then restores both the stored record and the pasted backup with
    // the passphrase (on two workers at once), requires the same key, writes
    // the recovery-check record and ends ready to sign. Throws OPEN_FIRST,
    // RESTORE_FIRST, the stored record's restore failure (reported first), the
    // pasted backup's, RECOVERY_MISMATCHES, Write/VerifyWrite,
    // CHANGED_DURING_RECOVERY, CANCELLED.
    [[nodiscard]] QCoro::Task<void> verifyRecovery(QString backupText, Passphrase passphrase);

    // The stored backup text, byte for byte, while an identity is unlocked
    // (it waits on the store holding the public key only).
    // Throws UNLOCK_BEFORE_EXPORT, Read, the inspection's FormatFailure,
    // STORED_IDENTITY_CHANGED, CANCELLED.
    [[nodiscard]] QCoro::Task<QString> exportBackup();

    // Drops the unlocked identity, clears recoveryVerified and cancels every
    // operation under way. storageOpened and hasSavedIdentity are kept.
    void lock();

    // The enrollment document {"schema", "chainProfile", "origin", "role",
    // "publicKey", "recoveryVerifiedLocally": true}. Throws the state failure
    // VERIFY_BEFORE_ENROLLMENT unless ready to sign.
    [[nodiscard]] core::Json enrollment() const;

    // The contract proof for a contract request: unless ready to sign, throws
    // the state failure VERIFY_BEFORE_SIGNING; otherwise parses the request
    // text afresh with the session's public key and role and the configured
    // market key, at nowMs, and signs it with the identity key at the same
    // time. A review held elsewhere is never signed. Throws the contract
    // review's failures unchanged.
    [[nodiscard]] core::Json signReview(const QString& requestText, bool confirmed, const QString& contractHash,
                                        std::int64_t nowMs) const;

    // The funding consent for a funding request: unless ready to sign, throws
    // the state failure VERIFY_BEFORE_FUNDING; otherwise parses the request
    // afresh with both independently copied hashes, the configured market
    // key, the session's public key and role, at nowMs, and signs it with the
    // identity key at the same time. Throws the funding review's failures
    // unchanged.
    [[nodiscard]] core::Json signFunding(const QString& requestText, bool confirmed, const QString& contractHash,
                                         const QString& fundingTermsHash, std::int64_t nowMs) const;

    // The signed payout for a payout request: unless ready to sign, throws
    // the state failure VERIFY_BEFORE_PAYOUT; otherwise parses the request
    // afresh with the three independently copied hashes, the configured
    // market key, the session's public key and role, and adds the partial
    // signature of the order key derived from the identity key. Throws the
    // spend review's, the PSBT's and the order key's failures unchanged.
    [[nodiscard]] core::Json signSpend(const QString& requestText, bool confirmed, const QString& contractHash,
                                       const QString& fundingTermsHash, const QString& requestHash) const;

    // The signed withdrawal for a withdrawal request: unless ready to sign,
    // throws the state failure VERIFY_BEFORE_WITHDRAWAL; otherwise parses the
    // request afresh with the typed destination, the copied request hash, the
    // typed fee limit and the session's public key, and signs it with the
    // identity key. Throws the withdrawal review's failures unchanged.
    [[nodiscard]] core::Json signWithdrawal(const QString& requestText, bool confirmed, const QString& destination,
                                            const QString& requestHash, const QString& feeLimit) const;

    // Never returns: this edition never approves a dispute decision. Throws the
    // state failure MEDIATOR_REQUIRED, even when ready to sign.
    [[noreturn]] void signResolution(const QString& requestText, const QString& contractHash,
                                     const QString& decisionHash, const QString& fundingTermsHash,
                                     std::int64_t nowMs) const;

    // The unlocked identity's public key (66 lowercase hex), or nullopt.
    [[nodiscard]] std::optional<std::string> publicKey() const;
    // "vok_production_identity_v1_" + the digest of {"role", "origin", "chain"}.
    [[nodiscard]] const QString& identityNamespace() const noexcept { return m_namespace; }
    [[nodiscard]] const QString& recoveryNamespace() const noexcept { return m_recoveryNamespace; }
    [[nodiscard]] bool storageOpened() const noexcept { return m_storageOpened; }
    [[nodiscard]] bool hasSavedIdentity() const noexcept { return m_hasSavedIdentity; }
    [[nodiscard]] bool recoveryVerified() const noexcept { return m_recoveryVerified; }
    [[nodiscard]] bool readyToSign() const noexcept { return m_identity && m_recoveryVerified; }
    [[nodiscard]] std::uint64_t epoch() const noexcept { return m_life->epoch; }
    [[nodiscard]] const core::Config& config() const noexcept { return m_config; }

    // The recovery-check body {"schema", "purpose", "namespace", "publicKey",
    // "backupHash"} for a stored record text and the public key of the
    // identity it holds. "backupHash" is the digest of the decoded record, so
    // it does not depend on how the record text is spaced. Throws
    // core::JsonDecodeFailure when the record text does not decode.
    [[nodiscard]] core::Json recoveryBody(const QString& recordText, const std::string& publicKey) const;
    // Whether a remembered recovery-check text proves the recovery of the
    // stored record by that key: at most MAX_RECOVERY_CHECK_UNITS long,
    // exactly "body" and "signature", the body equal by digest to the one
    // expected, and a strict DER signature (a high S accepted) that verifies
    // over the expected body's digest. Never throws.
    [[nodiscard]] bool recoveryCheckHolds(const QString& checkText, const QString& recordText,
                                          const core::PublicKey& key) const noexcept;
    // The object whose digest names the storage namespace: {"role", "origin",
    // "chain": the chain profile}.
    [[nodiscard]] static core::Json namespaceScope(const core::Config& config);

private:
    // Tests reach the ungated builders and the session's internals through
    // this seam only; it is defined by the test support code, never by the
    // application.
    friend struct SessionTestAccess;
    using IdentityPtr = std::shared_ptr<const ProductionIdentity>;

    // The enrollment document of a public key under the configuration; the
    // gate is enrollment()'s.
    [[nodiscard]] static core::Json enrollmentFor(const core::Config& config, const std::string& publicKey);
    // The recovery-check record {"body", "signature"} as compact text: the
    // body signed with the identity key by the signature rule, so the same
    // record and key always give the same text.
    [[nodiscard]] QString recoveryCheckRecord(const QString& recordText, const core::PrivateKey& key) const;
    // How many background jobs (generate with backup, restores) sessions of
    // this process have started; tests use it to see that a cancelled
    // operation started none.
    [[nodiscard]] static std::uint64_t _workersStarted() noexcept;

    // The unlocked identity for the signing operations; throws the state
    // failure `gateMessage` unless ready to sign.
    [[nodiscard]] const ProductionIdentity& signingIdentity(const char* gateMessage) const;

    // The epoch and whether the session still exists live apart from it, so
    // that an operation resuming after the session went away can tell
    // without reading freed memory. Every operation holds the mark it
    // started with.
    struct Life {
        std::uint64_t epoch = 0;
        bool gone = false;
    };
    struct EpochMark {
        std::shared_ptr<const Life> life;
        std::uint64_t epoch;
    };
    [[nodiscard]] EpochMark _mark() const { return EpochMark{m_life, m_life->epoch}; }
    // Throws the state failure CANCELLED once the session was locked (or went
    // away) after `mark` was taken.
    static void _current(const EpochMark& mark);
    // Throws the state failure CANCELLED only once the session went away: for
    // the steps that must still see a living session before their own
    // checks, which come first as long as it exists.
    static void _present(const EpochMark& mark);
    [[nodiscard]] QCoro::Task<std::optional<QString>> _read() const;
    [[nodiscard]] QCoro::Task<void> _write(QString record) const;
    [[nodiscard]] QCoro::Task<void> _rememberRecovery(QString recordText, IdentityPtr identity, EpochMark epoch);
    [[nodiscard]] QCoro::Task<bool> _rememberedRecovery(QString recordText, IdentityPtr identity,
                                                        EpochMark epoch) const;

    core::Config m_config;
    MacOSKeyStore m_store;
    QString m_namespace;
    QString m_recoveryNamespace;
    IdentityPtr m_identity;
    bool m_storageOpened = false;
    bool m_hasSavedIdentity = false;
    bool m_recoveryVerified = false;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

}  // namespace vok::identity
