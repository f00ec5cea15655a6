#include "identity/production_identity_session.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <exception>
#include <map>
#include <utility>

#include "channel/qt_text.h"
#include "core/base64.h"
#include "core/errors.h"
#include "core/field_checks.h"
#include "core/sha.h"
#include "core/shared_order.h"
#include "core/signature.h"
#include "core/stack_scrub.h"
#include "review/production_contract.h"
#include "review/production_funding.h"
#include "review/production_spend.h"
#include "review/production_withdrawal.h"

namespace vok::identity {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// ---- Exclusive execution -------------------------------------------------
//
// The completion signal of the most recently queued exclusive operation per
// namespace, shared by every session in the process. Touched on the UI
// thread only.
using Signal = std::shared_ptr<QPromise<void>>;

std::map<QString, Signal>& exclusiveLocks() {
    static std::map<QString, Signal> locks;
    return locks;
}

// One exclusive operation's place in its namespace's queue. Made when the
// operation is called (so the queue keeps call order); its destructor
// completes the signal whether the body succeeded or failed, and removes the
// entry if no later operation has queued behind it.
class ExclusiveTurn {
public:
    explicit ExclusiveTurn(QString ns) : m_namespace(std::move(ns)), m_signal(std::make_shared<QPromise<void>>()) {
        auto& locks = exclusiveLocks();
        if (auto found = locks.find(m_namespace); found != locks.end()) m_previous = found->second->future();
        m_signal->start();
        locks[m_namespace] = m_signal;
    }
    ~ExclusiveTurn() {
        m_signal->finish();
        auto& locks = exclusiveLocks();
        if (auto found = locks.find(m_namespace); found != locks.end() && found->second == m_signal) locks.erase(found);
    }
    ExclusiveTurn(const ExclusiveTurn&) = delete;
    ExclusiveTurn& operator=(const ExclusiveTurn&) = delete;

    // The previous operation's completion; an already completed future when
    // there is none.
    [[nodiscard]] QFuture<void> previous() const {
        if (m_previous.has_value()) return *m_previous;
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }

private:
    QString m_namespace;
    Signal m_signal;
    std::optional<QFuture<void>> m_previous;
};

// ---- Background work -----------------------------------------------------
//
// Workers get copies of everything and hand back a small copyable outcome:
// the result or the failure as an exception_ptr, rethrown on the UI thread.
// (An exception escaping a worker would reach us wrapped by Qt.)

// A restored identity travels in a slot that the UI thread empties. Copies
// of the outcome stay behind where we cannot reach them: in the future's
// result store, and in the finished job, which the pool deletes on its own
// thread whenever it gets to it. Those copies then share an empty slot, so
// the last reference to the key is the session's own.
struct IdentitySlot {
    std::shared_ptr<const ProductionIdentity> identity;
    std::exception_ptr failure;
};

struct IdentityOutcome {
    std::shared_ptr<IdentitySlot> slot = std::make_shared<IdentitySlot>();
    // The identity, moved out of the slot (none after a failure).
    [[nodiscard]] std::shared_ptr<const ProductionIdentity> takeIdentity() const {
        return std::exchange(slot->identity, nullptr);
    }
    // Rethrows the worker's failure, if any.
    void rethrowFailure() const {
        if (slot->failure) std::rethrow_exception(slot->failure);
    }
    [[nodiscard]] std::shared_ptr<const ProductionIdentity> take() const {
        std::shared_ptr<const ProductionIdentity> identity = takeIdentity();
        rethrowFailure();
        return identity;
    }
};

struct BackupOutcome {
    std::string backup;
    std::exception_ptr failure;
    [[nodiscard]] const std::string& take() const {
        if (failure) std::rethrow_exception(failure);
        return backup;
    }
};

std::atomic<std::uint64_t> workersStarted{0};

// The work of one worker job, in frames of their own (never inlined into the
// job), so that every temporary that held the key or derived bytes lies below
// the job's frame, where the scrub after it reaches.
__attribute__((noinline)) IdentityOutcome restoreOnWorker(const QString& text, const Passphrase& passphrase,
                                                          const core::Config& config) {
    IdentityOutcome outcome;
    try {
        outcome.slot->identity = std::make_shared<const ProductionIdentity>(
            ProductionIdentity::restore(channel::units(text), passphrase, config));
    } catch (...) {
        outcome.slot->failure = std::current_exception();
    }
    return outcome;
}

__attribute__((noinline)) BackupOutcome generateOnWorker(const Passphrase& passphrase, const core::Config& config) {
    BackupOutcome outcome;
    try {
        const ProductionIdentity identity = ProductionIdentity::generate(config);
        outcome.backup = identity.backup(passphrase, config);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

// Restores a record on a worker. The text and the configuration are copied
// into the task; the passphrase is a copy of its own, wiped when the worker
// is done with it. The pool thread lives on with its stack, so the job clears
// what the restore left there.
QFuture<IdentityOutcome> startRestore(QString text, std::shared_ptr<const Passphrase> passphrase, core::Config config) {
    workersStarted.fetch_add(1, std::memory_order_relaxed);
    return QtConcurrent::run(
        [text = std::move(text), passphrase = std::move(passphrase), config = std::move(config)]() -> IdentityOutcome {
            const core::ScrubStackOnExit scrub;
            return restoreOnWorker(text, *passphrase, config);
        });
}

QFuture<BackupOutcome> startGenerate(std::shared_ptr<const Passphrase> passphrase, core::Config config) {
    workersStarted.fetch_add(1, std::memory_order_relaxed);
    return QtConcurrent::run([passphrase = std::move(passphrase), config = std::move(config)]() -> BackupOutcome {
        const core::ScrubStackOnExit scrub;
        return generateOnWorker(*passphrase, config);
    });
}

std::shared_ptr<const Passphrase> workerCopy(const Passphrase& passphrase) {
    return std::make_shared<const Passphrase>(passphrase.clone());
}

}  // namespace

std::uint64_t ProductionIdentitySession::_workersStarted() noexcept {
    return workersStarted.load(std::memory_order_relaxed);
}

core::Json ProductionIdentitySession::namespaceScope(const core::Config& config) {
    return core::Json::object({
        {"role", core::Json::string(config.role)},
        {"origin", core::Json::string(config.origin)},
        {"chain", config.chainProfile},
    });
}

ProductionIdentitySession::ProductionIdentitySession(core::Config config, MacOSKeyStore store)
    : m_config(std::move(config)), m_store(std::move(store)) {
    ProductionIdentity::context(m_config);
    m_namespace =
        QString::fromLatin1(IDENTITY_NAMESPACE_PREFIX) + QString::fromLatin1(core::digest(namespaceScope(m_config)));
    m_recoveryNamespace = m_namespace + QString::fromLatin1(RECOVERY_NAMESPACE_SUFFIX);
}

ProductionIdentitySession::~ProductionIdentitySession() {
    lock();
    m_life->gone = true;
}

void ProductionIdentitySession::_current(const EpochMark& mark) {
    if (mark.life->gone || mark.life->epoch != mark.epoch) throw core::StateFailure(CANCELLED);
}

void ProductionIdentitySession::_present(const EpochMark& mark) {
    if (mark.life->gone) throw core::StateFailure(CANCELLED);
}

QCoro::Task<std::optional<QString>> ProductionIdentitySession::_read() const {
    std::optional<QString> record;
    try {
        record = co_await m_store.read(m_namespace);
    } catch (...) {
        throw IdentityFailure(IdentityProblem::Read);
    }
    co_return record;
}

QCoro::Task<void> ProductionIdentitySession::_write(QString record) const {
    try {
        co_await m_store.write(m_namespace, record);
    } catch (...) {
        throw IdentityFailure(IdentityProblem::Write);
    }
}

void ProductionIdentitySession::lock() {
    ++m_life->epoch;
    m_identity.reset();
    m_recoveryVerified = false;
}

QCoro::Task<void> ProductionIdentitySession::open() {
    lock();
    m_storageOpened = false;
    m_hasSavedIdentity = false;
    const EpochMark e = _mark();
    try {
        const std::optional<QString> record = co_await _read();
        _current(e);
        if (record.has_value()) (void)ProductionIdentity::inspect(channel::units(*record), m_config);
        m_hasSavedIdentity = record.has_value();
        m_storageOpened = true;
    } catch (const IdentityFailure&) {
        throw;
    } catch (...) {
        throw core::StateFailure(OPEN_FAILED);
    }
}

QCoro::Task<QString> ProductionIdentitySession::create(Passphrase passphrase) {
    // The parameter lives as long as the task; the local is wiped on every
    // way out (a state failure, a cancellation, the end of the body).
    Passphrase secret = std::move(passphrase);
    const EpochMark e = _mark();
    const ExclusiveTurn turn(m_namespace);
    co_await turn.previous();
    _present(e);

    if (!m_storageOpened || m_hasSavedIdentity || m_identity) throw core::StateFailure(CREATE_NEEDS_EMPTY);
    _current(e);
    if ((co_await _read()).has_value()) throw core::StateFailure(IDENTITY_EXISTS);
    _current(e);

    QFuture<BackupOutcome> work = startGenerate(workerCopy(secret), m_config);
    secret.clear();
    const BackupOutcome generated = co_await work;
    const QString backup = fromUtf8(generated.take());

    _current(e);
    co_await _write(backup);
    _present(e);
    m_hasSavedIdentity = true;
    const std::optional<QString> back = co_await _read();
    if (!back.has_value() || *back != backup) throw IdentityFailure(IdentityProblem::VerifyWrite);
    _current(e);
    co_return backup;
}

QCoro::Task<void> ProductionIdentitySession::restoreEmpty(QString backupText, Passphrase passphrase) {
    // The parameter lives as long as the task; the local is wiped on every
    // way out (a state failure, a cancellation, the end of the body).
    Passphrase secret = std::move(passphrase);
    const EpochMark e = _mark();
    const ExclusiveTurn turn(m_namespace);
    co_await turn.previous();
    _present(e);

    if (!m_storageOpened || m_hasSavedIdentity) throw core::StateFailure(RESTORE_NEEDS_EMPTY);
    _current(e);
    if ((co_await _read()).has_value()) throw core::StateFailure(RESTORE_NEVER_OVERWRITES);
    // Not a step of its own in the list, but the rule holds after every
    // awaited step: a lock during this read must not start a restore.
    _current(e);

    QFuture<IdentityOutcome> work = startRestore(backupText, workerCopy(secret), m_config);
    secret.clear();
    const IdentityOutcome restored = co_await work;
    const IdentityPtr identity = restored.take();

    _current(e);
    co_await _write(backupText);
    _present(e);
    m_hasSavedIdentity = true;
    const std::optional<QString> back = co_await _read();
    if (!back.has_value() || *back != backupText) throw IdentityFailure(IdentityProblem::VerifyWrite);
    _current(e);
    co_await _rememberRecovery(backupText, identity, e);
    const std::optional<QString> still = co_await _read();
    if (!still.has_value() || *still != backupText) throw core::StateFailure(CHANGED_DURING_RECOVERY);
    _current(e);
    m_identity = identity;
    m_recoveryVerified = true;
}

QCoro::Task<void> ProductionIdentitySession::unlock(Passphrase passphrase) {
    // The parameter lives as long as the task; the local is wiped on every
    // way out (a state failure, a cancellation, the end of the body).
    Passphrase secret = std::move(passphrase);
    lock();
    const EpochMark e = _mark();
    const ExclusiveTurn turn(m_namespace);
    co_await turn.previous();
    _present(e);

    if (!m_storageOpened) throw core::StateFailure(OPEN_FIRST);
    _current(e);
    const std::optional<QString> stored = co_await _read();
    if (!stored.has_value()) throw core::StateFailure(NO_IDENTITY);
    _current(e);

    QFuture<IdentityOutcome> work = startRestore(*stored, workerCopy(secret), m_config);
    secret.clear();
    const IdentityOutcome restored = co_await work;
    const IdentityPtr identity = restored.take();

    _current(e);
    const std::optional<QString> again = co_await _read();
    if (!again.has_value() || *again != *stored) throw core::StateFailure(CHANGED_DURING_UNLOCK);
    _current(e);
    const bool remembered = co_await _rememberedRecovery(*stored, identity, e);
    _current(e);
    const std::optional<QString> last = co_await _read();
    if (!last.has_value() || *last != *stored) throw core::StateFailure(CHANGED_DURING_UNLOCK);
    _current(e);
    m_identity = identity;
    m_hasSavedIdentity = true;
    m_recoveryVerified = remembered;
}

QCoro::Task<void> ProductionIdentitySession::verifyRecovery(QString backupText, Passphrase passphrase) {
    // The parameter lives as long as the task; the local is wiped on every
    // way out (a state failure, a cancellation, the end of the body).
    Passphrase secret = std::move(passphrase);
    lock();
    const EpochMark e = _mark();
    const ExclusiveTurn turn(m_namespace);
    co_await turn.previous();
    _present(e);

    if (!m_storageOpened) throw core::StateFailure(OPEN_FIRST);
    _current(e);
    const std::optional<QString> stored = co_await _read();
    if (!stored.has_value()) throw core::StateFailure(RESTORE_FIRST);
    _current(e);  // as above: no restore starts after a lock

    // Both restores start at once, each on its own worker; the outcome is
    // reported in the fixed order (the stored record's failure first), so only
    // the waiting time differs from running them one after the other.
    QFuture<IdentityOutcome> fromStored = startRestore(*stored, workerCopy(secret), m_config);
    QFuture<IdentityOutcome> fromPasted = startRestore(backupText, workerCopy(secret), m_config);
    secret.clear();
    const IdentityOutcome storedOutcome = co_await fromStored;
    const IdentityOutcome pastedOutcome = co_await fromPasted;
    // Both slots are emptied before either failure is raised.
    const IdentityPtr pasted = pastedOutcome.takeIdentity();
    const IdentityPtr identity = storedOutcome.take();
    pastedOutcome.rethrowFailure();

    _current(e);
    const std::optional<QString> again = co_await _read();
    if (identity->publicKey() != pasted->publicKey() || !again.has_value() || *again != *stored)
        throw core::StateFailure(RECOVERY_MISMATCHES);
    _current(e);
    co_await _rememberRecovery(*stored, identity, e);
    const std::optional<QString> still = co_await _read();
    if (!still.has_value() || *still != *stored) throw core::StateFailure(CHANGED_DURING_RECOVERY);
    _current(e);
    m_identity = identity;
    m_hasSavedIdentity = true;
    m_recoveryVerified = true;
}

core::Json ProductionIdentitySession::recoveryBody(const QString& recordText, const std::string& publicKey) const {
    const core::Json record = core::parseJson(channel::units(recordText));
    return core::Json::object({
        {"schema", core::Json::string("vok-local-recovery-check-v1")},
        {"purpose", core::Json::string("remember-local-backup-check-not-payment")},
        {"namespace", core::Json::string(m_namespace.toStdString())},
        {"publicKey", core::Json::string(publicKey)},
        {"backupHash", core::Json::string(core::digest(record))},
    });
}

QString ProductionIdentitySession::recoveryCheckRecord(const QString& recordText, const core::PrivateKey& key) const {
    const core::Json body = recoveryBody(recordText, key.publicKeyHex());
    const core::Bytes der = key.sign(core::digestBytes(body));
    const core::Json check = core::Json::object({
        {"body", body},
        {"signature", core::Json::string(core::base64Encode(der))},
    });
    return fromUtf8(core::writeCompact(check));
}

bool ProductionIdentitySession::recoveryCheckHolds(const QString& checkText, const QString& recordText,
                                                   const core::PublicKey& key) const noexcept {
    if (checkText.size() > MAX_RECOVERY_CHECK_UNITS) return false;
    try {
        const core::Json check = core::parseJson(channel::units(checkText));
        if (!core::hasExactMembers(check, {"body", "signature"})) return false;
        const core::Json expected = recoveryBody(recordText, key.hex());
        if (core::digest(check.at("body")) != core::digest(expected)) return false;
        const core::Json& signature = check.at("signature");
        if (!signature.isString()) return false;
        const std::optional<core::Bytes> der = core::base64Decode(std::u16string_view(signature.asString()));
        if (!der.has_value()) return false;
        // Strict DER; a high S is accepted (normalised before verifying).
        return key.verifyDer(*der, core::digestBytes(expected));
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> ProductionIdentitySession::_rememberRecovery(QString recordText, IdentityPtr identity,
                                                               EpochMark epoch) {
    const QString record = recoveryCheckRecord(recordText, identity->key());
    _current(epoch);
    // The store is write-once: a second verification of the same identity
    // succeeds only because it writes the byte-identical record again.
    try {
        co_await m_store.write(m_recoveryNamespace, record);
    } catch (...) {
        throw IdentityFailure(IdentityProblem::Write);
    }
    _present(epoch);
    std::optional<QString> back;
    try {
        back = co_await m_store.read(m_recoveryNamespace);
    } catch (...) {
        throw IdentityFailure(IdentityProblem::Write);
    }
    if (!back.has_value() || *back != record) throw IdentityFailure(IdentityProblem::VerifyWrite);
    _current(epoch);
}

QCoro::Task<bool> ProductionIdentitySession::_rememberedRecovery(QString recordText, IdentityPtr identity,
                                                                 EpochMark epoch) const {
    std::optional<QString> stored;
    try {
        stored = co_await m_store.read(m_recoveryNamespace);
    } catch (...) {
        throw IdentityFailure(IdentityProblem::Read);
    }
    _present(epoch);
    co_return stored.has_value() && recoveryCheckHolds(*stored, recordText, identity->key().publicKey());
}

QCoro::Task<QString> ProductionIdentitySession::exportBackup() {
    const EpochMark e = _mark();
    if (!m_identity) throw core::StateFailure(UNLOCK_BEFORE_EXPORT);
    // Only the public key waits with the read: a lock meanwhile must leave
    // no reference to the private key in this frame.
    const std::string publicKey = m_identity->publicKey();
    const std::optional<QString> stored = co_await _read();
    _current(e);
    if (!stored.has_value()) throw core::StateFailure(STORED_IDENTITY_CHANGED);
    const core::Json record = ProductionIdentity::inspect(channel::units(*stored), m_config);
    if (!core::isText(record.at("publicKey"), publicKey)) throw core::StateFailure(STORED_IDENTITY_CHANGED);
    co_return *stored;
}

core::Json ProductionIdentitySession::enrollment() const {
    return enrollmentFor(m_config, signingIdentity(VERIFY_BEFORE_ENROLLMENT).publicKey());
}

core::Json ProductionIdentitySession::enrollmentFor(const core::Config& config, const std::string& publicKey) {
    return core::Json::object({
        {"schema", core::Json::string("vok-production-enrollment-v1")},
        {"chainProfile", config.chainProfile},
        {"origin", core::Json::string(config.origin)},
        {"role", core::Json::string(config.role)},
        {"publicKey", core::Json::string(publicKey)},
        {"recoveryVerifiedLocally", core::Json::boolean(true)},
    });
}

core::Json ProductionIdentitySession::signReview(const QString& requestText, bool confirmed,
                                                 const QString& contractHash, std::int64_t nowMs) const {
    const ProductionIdentity& identity = signingIdentity(VERIFY_BEFORE_SIGNING);
    const review::ProductionContractReview review = review::ProductionContractReview::parse(
        m_config, channel::units(requestText), review::HashText(channel::units(contractHash)),
        review::Signer::of(m_config, review::KeyText(identity.publicKey()), nowMs));
    return review.sign(identity.key(), confirmed, nowMs);
}

core::Json ProductionIdentitySession::signFunding(const QString& requestText, bool confirmed,
                                                  const QString& contractHash, const QString& fundingTermsHash,
                                                  std::int64_t nowMs) const {
    const ProductionIdentity& identity = signingIdentity(VERIFY_BEFORE_FUNDING);
    const review::ProductionFundingReview review = review::ProductionFundingReview::parse(
        m_config, channel::units(requestText), review::HashText(channel::units(contractHash)),
        review::HashText(channel::units(fundingTermsHash)),
        review::Signer::of(m_config, review::KeyText(identity.publicKey()), nowMs));
    return review.sign(identity.key(), confirmed, nowMs);
}

core::Json ProductionIdentitySession::signSpend(const QString& requestText, bool confirmed, const QString& contractHash,
                                                const QString& fundingTermsHash, const QString& requestHash) const {
    const ProductionIdentity& identity = signingIdentity(VERIFY_BEFORE_PAYOUT);
    // A payout has no challenge window: each funding review inside it runs
    // at its party's acceptance time, so the signer's time is not used.
    const review::ProductionSpendReview review = review::ProductionSpendReview::parse(
        m_config, channel::units(requestText), review::HashText(channel::units(contractHash)),
        review::HashText(channel::units(fundingTermsHash)), review::HashText(channel::units(requestHash)),
        review::Signer::of(m_config, review::KeyText(identity.publicKey()), 0));
    return review.sign(identity.key(), confirmed, m_recoveryVerified);
}

core::Json ProductionIdentitySession::signWithdrawal(const QString& requestText, bool confirmed,
                                                     const QString& destination, const QString& requestHash,
                                                     const QString& feeLimit) const {
    const ProductionIdentity& identity = signingIdentity(VERIFY_BEFORE_WITHDRAWAL);
    const review::ProductionWithdrawalReview review = review::ProductionWithdrawalReview::parse(
        m_config, channel::units(requestText), channel::units(destination),
        review::HashText(channel::units(requestHash)), channel::units(feeLimit), review::KeyText(identity.publicKey()));
    return review.sign(identity.key(), confirmed, m_recoveryVerified);
}

void ProductionIdentitySession::signResolution(const QString&, const QString&, const QString&, const QString&,
                                               std::int64_t) const {
    throw core::StateFailure(MEDIATOR_REQUIRED);
}

std::optional<std::string> ProductionIdentitySession::publicKey() const {
    if (!m_identity) return std::nullopt;
    return m_identity->publicKey();
}

const ProductionIdentity& ProductionIdentitySession::signingIdentity(const char* gateMessage) const {
    if (!readyToSign()) throw core::StateFailure(gateMessage);
    return *m_identity;
}

}  // namespace vok::identity
