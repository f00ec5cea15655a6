// The identity session on a real event loop, over the real channel, host
// handler and write-once store, with the in-memory and the file-backed
// keychain: the state machine, the preconditions, cancellation by locking, the
// exclusive queue and the remembered recovery check.
#include "identity/production_identity_session.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "channel/qt_text.h"
#include "core/errors.h"
#include "core/shared_order.h"
#include "host/file_keychain.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "support/session_test_access.h"

using namespace vok;
using identity::IdentityFailure;
using identity::IdentityProblem;
using identity::Passphrase;
using identity::ProductionIdentity;
using identity::ProductionIdentitySession;
using vok::testing::awaitTask;

namespace {

constexpr char16_t PASSPHRASE[] = u"correct horse battery staple";
constexpr char16_t OTHER_PASSPHRASE[] = u"another passphrase entirely";
const QString SERVICE = QStringLiteral("vokmarket.signer.identity.v1");

Passphrase pass(std::u16string_view text = PASSPHRASE) {
    return Passphrase::fromUtf16(text);
}

QString qstr(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Every session of a test over one keychain: the host's store and channel
// handler on a messenger, and the app's key store client on the same one.
struct Rig {
    explicit Rig(host::Keychain& chain) : keychain(chain), store(chain) {
        (void)vok::testing::app();
        host::openIdentityChannel(messenger, store);
    }
    std::unique_ptr<ProductionIdentitySession> session(core::Config config = core::Config::fromBuild()) {
        return std::make_unique<ProductionIdentitySession>(std::move(config), identity::MacOSKeyStore(messenger));
    }
    host::Keychain& keychain;
    host::ImmutableKeychain store;
    channel::Messenger messenger;
};

struct MemoryRig : Rig {
    MemoryRig() : Rig(memory) {}
    host::MemoryKeychain memory;
};

// Runs a task to its end and answers the state failure's message (or the
// identity problem's name), failing the test when it succeeds or fails some
// other way.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        (void)awaitTask(std::move(task), 60'000);
    } catch (const IdentityFailure& failure) {
        return "IdentityFailure " + std::string(failure.name());
    } catch (const core::StateFailure& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        return std::string("other: ") + failure.what();
    }
    return "succeeded";
}

// The message of the state failure a synchronous call throws.
std::string stateFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const core::StateFailure& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        return std::string("other: ") + failure.what();
    }
    return "succeeded";
}

// Waits until a worker thread is busy with key derivation.
void waitForWorker() {
    for (int i = 0; i < 20'000 && QThreadPool::globalInstance()->activeThreadCount() == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ASSERT_GT(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// A recorded backup and the recovery-check text it leads to, made once for
// the whole suite (each costs key derivations).
struct Known {
    QString backup;
    QString recoveryCheck;
    std::string publicKey;
};

const Known& known() {
    static const Known value = [] {
        MemoryRig rig;
        auto session = rig.session();
        awaitTask(session->open());
        Known k;
        k.backup = awaitTask(session->create(pass()), 60'000);
        awaitTask(session->verifyRecovery(k.backup, pass()), 60'000);
        k.publicKey = *session->publicKey();
        k.recoveryCheck = *rig.store.read(session->recoveryNamespace());
        return k;
    }();
    return value;
}

}  // namespace

TEST(IdentitySession, ConstructorChecksTheConfiguration) {
    MemoryRig rig;
    core::Config config = core::Config::fromBuild();
    config.role = "mediator";
    try {
        (void)rig.session(config);
        ADD_FAILURE() << "accepted";
    } catch (const core::FormatFailure& failure) {
        EXPECT_STREQ(failure.what(), "Production recovery data is invalid or does not match.");
    }
    for (const char* origin : {"https://vokmarket.example/", "http://vokmarket.example", "https://a.example?q",
                               "https://a.example#f", "https://u@a.example", "https://a.example/path"}) {
        SCOPED_TRACE(origin);
        config = core::Config::fromBuild();
        config.origin = origin;
        EXPECT_THROW((void)rig.session(config), core::FormatFailure);
    }
    config = core::Config::fromBuild();
    config.role = "market";
    EXPECT_NO_THROW((void)rig.session(config));
}

TEST(IdentitySession, FromCreateThroughVerifiedRecoveryToAnUnlockThatIsReadyAtOnce) {
    MemoryRig rig;
    auto session = rig.session();
    awaitTask(session->open());
    EXPECT_TRUE(session->storageOpened());
    EXPECT_FALSE(session->hasSavedIdentity());

    const QString backup = awaitTask(session->create(pass()), 60'000);
    EXPECT_TRUE(session->hasSavedIdentity());
    EXPECT_FALSE(session->publicKey().has_value());  // the new identity is not unlocked
    EXPECT_EQ(rig.store.read(session->identityNamespace()), backup);
    EXPECT_EQ(rig.memory.itemCount(), 1u);

    awaitTask(session->unlock(pass()), 60'000);
    ASSERT_TRUE(session->publicKey().has_value());
    EXPECT_FALSE(session->recoveryVerified());
    EXPECT_EQ(stateFailureOf([&] { (void)session->enrollment(); }), identity::VERIFY_BEFORE_ENROLLMENT);

    awaitTask(session->verifyRecovery(backup, pass()), 60'000);
    EXPECT_TRUE(session->readyToSign());
    const std::optional<QString> check = rig.store.read(session->recoveryNamespace());
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(core::writeCompact(session->enrollment()),
              core::writeCompact(identity::SessionTestAccess::enrollmentFor(session->config(), *session->publicKey())));
    EXPECT_EQ(awaitTask(session->exportBackup()), backup);

    // A second verification, after a lock, writes the byte-identical record:
    // the write-once store would refuse anything else.
    session->lock();
    EXPECT_FALSE(session->publicKey().has_value());
    awaitTask(session->verifyRecovery(backup, pass()), 60'000);
    EXPECT_TRUE(session->readyToSign());
    EXPECT_EQ(rig.store.read(session->recoveryNamespace()), check);

    // A fresh session on the same store unlocks straight into ready to sign.
    auto later = rig.session();
    awaitTask(later->open());
    EXPECT_TRUE(later->hasSavedIdentity());
    awaitTask(later->unlock(pass()), 60'000);
    EXPECT_TRUE(later->readyToSign());
    EXPECT_EQ(rig.memory.itemCount(), 2u);
}

TEST(IdentitySession, EveryOperationBeforeItsPrecondition) {
    MemoryRig rig;
    auto session = rig.session();
    EXPECT_EQ(failureOf(session->create(pass())), identity::CREATE_NEEDS_EMPTY);
    EXPECT_EQ(failureOf(session->restoreEmpty(known().backup, pass())), identity::RESTORE_NEEDS_EMPTY);
    EXPECT_EQ(failureOf(session->unlock(pass())), identity::OPEN_FIRST);
    EXPECT_EQ(failureOf(session->verifyRecovery(known().backup, pass())), identity::OPEN_FIRST);
    EXPECT_EQ(failureOf(session->exportBackup()), identity::UNLOCK_BEFORE_EXPORT);
    EXPECT_EQ(stateFailureOf([&] { (void)session->enrollment(); }), identity::VERIFY_BEFORE_ENROLLMENT);
    EXPECT_EQ(stateFailureOf([&] { session->signResolution({}, {}, {}, {}, 0); }), identity::MEDIATOR_REQUIRED);

    awaitTask(session->open());  // empty storage
    EXPECT_EQ(failureOf(session->unlock(pass())), identity::NO_IDENTITY);
    EXPECT_EQ(failureOf(session->verifyRecovery(known().backup, pass())), identity::RESTORE_FIRST);

    rig.store.write(session->identityNamespace(), known().backup);
    awaitTask(session->open());  // now it holds a record
    EXPECT_EQ(failureOf(session->create(pass())), identity::CREATE_NEEDS_EMPTY);
    EXPECT_EQ(failureOf(session->restoreEmpty(known().backup, pass())), identity::RESTORE_NEEDS_EMPTY);
    EXPECT_EQ(rig.memory.addCalls(), 1);  // nothing but the planted record was ever added
}

TEST(IdentitySession, RestoreEmptyStoresThePastedTextExactlyAndEndsReadyToSign) {
    MemoryRig rig;
    auto session = rig.session();
    awaitTask(session->open());
    // The same record, pretty-printed as an editor might have saved it.
    const QString pasted =
        qstr(core::writeIndented(core::parseJson(channel::units(known().backup)))) + QStringLiteral("\n");
    awaitTask(session->restoreEmpty(pasted, pass()), 60'000);
    EXPECT_TRUE(session->readyToSign());
    EXPECT_EQ(*session->publicKey(), known().publicKey);
    EXPECT_EQ(awaitTask(session->exportBackup()), pasted);
    // backupHash hashes the decoded record, so the remembered check is the
    // same one the compact text gave.
    EXPECT_EQ(rig.store.read(session->recoveryNamespace()), known().recoveryCheck);
}

TEST(IdentitySession, RecordThatAppearsAfterOpenIsNeverOverwritten) {
    MemoryRig rig;
    auto session = rig.session();
    awaitTask(session->open());
    rig.store.write(session->identityNamespace(), known().backup);
    EXPECT_EQ(failureOf(session->create(pass())), identity::IDENTITY_EXISTS);
    EXPECT_EQ(failureOf(session->restoreEmpty(known().backup, pass())), identity::RESTORE_NEVER_OVERWRITES);
    EXPECT_EQ(rig.memory.itemCount(), 1u);
    EXPECT_EQ(rig.store.read(session->identityNamespace()), known().backup);
}

TEST(IdentitySession, LockDuringTheBackgroundRestoreCancelsUnlock) {
    MemoryRig rig;
    rig.store.write(rig.session()->identityNamespace(), known().backup);
    auto session = rig.session();
    awaitTask(session->open());
    QCoro::Task<void> unlocking = session->unlock(pass());
    waitForWorker();
    session->lock();
    EXPECT_EQ(failureOf(std::move(unlocking)), identity::CANCELLED);
    EXPECT_FALSE(session->publicKey().has_value());
    EXPECT_FALSE(session->recoveryVerified());
    EXPECT_TRUE(session->storageOpened());
    EXPECT_TRUE(session->hasSavedIdentity());
}

namespace {

QCoro::Task<void> recordOutcome(QCoro::Task<void> task, std::vector<std::string>* log, std::string name) {
    try {
        co_await task;
        log->push_back(name + " succeeded");
    } catch (const std::exception& failure) {
        log->push_back(name + " " + failure.what());
    }
}

}  // namespace

TEST(IdentitySession, SecondUnlockCancelsTheFirstAndRunsAfterItHasFailed) {
    MemoryRig rig;
    rig.store.write(rig.session()->identityNamespace(), known().backup);
    rig.store.write(rig.session()->recoveryNamespace(), known().recoveryCheck);
    auto session = rig.session();
    awaitTask(session->open());
    std::vector<std::string> log;
    QCoro::Task<void> first = recordOutcome(session->unlock(pass()), &log, "first");
    QCoro::Task<void> second = recordOutcome(session->unlock(pass()), &log, "second");
    awaitTask(std::move(second), 60'000);
    awaitTask(std::move(first), 60'000);
    EXPECT_EQ(log, (std::vector<std::string>{std::string("first ") + identity::CANCELLED, "second succeeded"}));
    EXPECT_TRUE(session->readyToSign());
}

TEST(IdentitySession, RememberedCheckDecidesWhetherUnlockIsReady) {
    const QString valid = known().recoveryCheck;
    QString padded2048 = valid;
    padded2048 += QString(identity::MAX_RECOVERY_CHECK_UNITS - valid.size(), QLatin1Char(' '));
    const QString padded2049 = padded2048 + QLatin1Char(' ');
    QString thirdMember = valid;
    thirdMember.chop(1);
    thirdMember += QStringLiteral(",\"extra\":1}");
    QString badSignature = valid;
    const qsizetype at = badSignature.indexOf(QStringLiteral("\"signature\":\"")) + 20;
    badSignature[at] = badSignature[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const struct {
        const char* name;
        std::optional<QString> check;
        bool ready;
    } cases[] = {
        {"no check", std::nullopt, false},      {"valid check", valid, true},
        {"2048 characters", padded2048, true},  {"2049 characters", padded2049, false},
        {"a third member", thirdMember, false}, {"a signature that does not verify", badSignature, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRig rig;
        auto session = rig.session();
        rig.store.write(session->identityNamespace(), known().backup);
        if (c.check) rig.memory.putItem(SERVICE, session->recoveryNamespace(), c.check->toUtf8());
        awaitTask(session->open());
        awaitTask(session->unlock(pass()), 60'000);
        EXPECT_TRUE(session->publicKey().has_value());
        EXPECT_EQ(session->recoveryVerified(), c.ready);
    }
}

TEST(IdentitySession, VerificationWithAnotherKeyOrPassphraseLeavesTheSessionLocked) {
    MemoryRig rig;
    auto session = rig.session();
    rig.store.write(session->identityNamespace(), known().backup);
    awaitTask(session->open());
    const ProductionIdentity other = ProductionIdentity::generate(core::Config::fromBuild());
    const QString otherBackup = qstr(other.backup(pass(), core::Config::fromBuild()));
    EXPECT_EQ(failureOf(session->verifyRecovery(otherBackup, pass())), identity::RECOVERY_MISMATCHES);
    EXPECT_FALSE(session->publicKey().has_value());
    EXPECT_EQ(failureOf(session->verifyRecovery(known().backup, pass(OTHER_PASSPHRASE))), "IdentityFailure decrypt");
    EXPECT_FALSE(session->publicKey().has_value());
    // The stored record's failure is reported before the pasted backup's.
    EXPECT_EQ(failureOf(session->verifyRecovery(QStringLiteral("[]"), pass(OTHER_PASSPHRASE))),
              "IdentityFailure decrypt");
    EXPECT_EQ(failureOf(session->verifyRecovery(QStringLiteral("[]"), pass())), "IdentityFailure format");
    EXPECT_EQ(rig.memory.itemCount(), 1u);
}

TEST(IdentitySession, StoreFailuresBecomeIdentityProblems) {
    {
        MemoryRig rig;
        rig.memory.forceCopyStatus(-25308);
        auto session = rig.session();
        EXPECT_EQ(failureOf(session->open()), "IdentityFailure read");
        EXPECT_FALSE(session->storageOpened());
    }
    {
        MemoryRig rig;
        auto session = rig.session();
        rig.memory.putItem(SERVICE, session->identityNamespace(), QByteArrayLiteral("{\"schema\":1}"));
        EXPECT_EQ(failureOf(session->open()), identity::OPEN_FAILED);
        EXPECT_FALSE(session->storageOpened());
    }
    {
        MemoryRig rig;
        auto session = rig.session();
        awaitTask(session->open());
        rig.memory.forceAddStatus(-34018);
        EXPECT_EQ(failureOf(session->create(pass())), "IdentityFailure write");
        EXPECT_FALSE(session->hasSavedIdentity());
    }
    {
        // The identity record is written, the recovery check is not.
        MemoryRig rig;
        auto session = rig.session();
        rig.memory.putItem(SERVICE, session->recoveryNamespace(), QByteArrayLiteral("{\"other\":1}"));
        awaitTask(session->open());
        EXPECT_EQ(failureOf(session->restoreEmpty(known().backup, pass())), "IdentityFailure write");
        EXPECT_TRUE(session->hasSavedIdentity());
        EXPECT_FALSE(session->readyToSign());
    }
}

namespace {

// A host that claims every write succeeded but answers reads with a text of
// its own: what a store that loses or changes records would look like.
void openLyingHost(channel::Messenger& messenger, QString readAnswer) {
    messenger.setMethodCallHandler(QString::fromLatin1(core::IDENTITY_CHANNEL),
                                   [readAnswer](const channel::MethodCall& call, const channel::MethodResult& result) {
                                       if (call.method == QStringLiteral("write")) {
                                           result.success(channel::ChannelValue(true));
                                       } else if (readAnswer.isEmpty()) {
                                           result.success(channel::ChannelValue());
                                       } else {
                                           result.success(channel::ChannelValue(readAnswer));
                                       }
                                   });
}

}  // namespace

TEST(IdentitySession, ReadBackThatDiffersIsVerifyWrite) {
    (void)vok::testing::app();
    channel::Messenger messenger;
    openLyingHost(messenger, QString());
    ProductionIdentitySession session(core::Config::fromBuild(), identity::MacOSKeyStore(messenger));
    awaitTask(session.open());
    EXPECT_EQ(failureOf(session.create(pass())), "IdentityFailure verifyWrite");
    // create marks the record as saved right after its write, before the read-back.
    EXPECT_TRUE(session.hasSavedIdentity());
}

TEST(IdentitySession, WorksOverTheFileBackedKeychain) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        host::FileKeychain chain(folder.path());
        Rig rig(chain);
        auto session = rig.session();
        awaitTask(session->open());
        awaitTask(session->restoreEmpty(known().backup, pass()), 60'000);
        EXPECT_TRUE(session->readyToSign());
    }
    // Another process start: the records outlive the first keychain object.
    host::FileKeychain chain(folder.path());
    Rig rig(chain);
    auto session = rig.session();
    awaitTask(session->open());
    EXPECT_TRUE(session->hasSavedIdentity());
    awaitTask(session->unlock(pass()), 60'000);
    EXPECT_TRUE(session->readyToSign());
    EXPECT_EQ(awaitTask(session->exportBackup()), known().backup);
}

TEST(IdentitySession, SignResolutionIsAlwaysRefused) {
    MemoryRig rig;
    auto session = rig.session();
    rig.store.write(session->identityNamespace(), known().backup);
    rig.store.write(session->recoveryNamespace(), known().recoveryCheck);
    awaitTask(session->open());
    awaitTask(session->unlock(pass()), 60'000);
    ASSERT_TRUE(session->readyToSign());
    EXPECT_EQ(stateFailureOf([&] { session->signResolution({}, {}, {}, {}, 0); }), identity::MEDIATOR_REQUIRED);
}

// ---- Locks while an operation waits, and the queue -------------------------

namespace {

// The real host, watched: every call is logged ("read record", "write check")
// and a step can be run just before the answer to call N goes back, while
// the operation that sent it is still waiting. Answers are delivered through
// the event loop, so the waiting operation sees that step's effect when it
// resumes: a lock there is a lock while it waits on the store.
class WatchedHost {
public:
    WatchedHost(channel::Messenger& messenger, const host::ImmutableKeychain& store) : m_handler(store) {
        messenger.setMethodCallHandler(
            QString::fromLatin1(core::IDENTITY_CHANNEL),
            [this](const channel::MethodCall& call, const channel::MethodResult& result) {
                const channel::ChannelMap* arguments = call.arguments.as<channel::ChannelMap>();
                const channel::ChannelValue* ns =
                    arguments != nullptr ? arguments->find(QStringLiteral("namespace")) : nullptr;
                const bool check = ns != nullptr && ns->as<QString>() != nullptr &&
                                   ns->as<QString>()->endsWith(QStringLiteral("_recovery_check_v1"));
                calls.push_back(call.method.toStdString() + (check ? " check" : " record"));
                const std::size_t index = calls.size();
                if (auto step = m_steps.find(index); step != m_steps.end()) {
                    const std::function<void()> run = step->second;
                    m_steps.erase(step);
                    run();
                }
                m_handler(call, result);
            });
    }
    // Runs `step` before answering the call with that 1-based number.
    void beforeAnswer(std::size_t call, std::function<void()> step) { m_steps[call] = std::move(step); }

    std::vector<std::string> calls;

private:
    host::IdentityChannelHandler m_handler;
    std::map<std::size_t, std::function<void()>> m_steps;
};

struct WatchedRig {
    WatchedRig() : store(memory), host(messenger, store) { (void)vok::testing::app(); }
    std::unique_ptr<ProductionIdentitySession> session() {
        return std::make_unique<ProductionIdentitySession>(core::Config::fromBuild(),
                                                           identity::MacOSKeyStore(messenger));
    }
    host::MemoryKeychain memory;
    host::ImmutableKeychain store;
    channel::Messenger messenger;
    WatchedHost host;
};

enum class Stored { Empty, Saved, SavedAndChecked };

// One operation of the session, started on it.
using Start = std::function<QCoro::Task<void>(ProductionIdentitySession&)>;

QCoro::Task<void> discard(QCoro::Task<QString> task) {
    (void)co_await task;
}

const std::map<std::string, Start>& operations() {
    static const std::map<std::string, Start> value = {
        {"create", [](ProductionIdentitySession& s) { return discard(s.create(pass())); }},
        {"restoreEmpty", [](ProductionIdentitySession& s) { return s.restoreEmpty(known().backup, pass()); }},
        {"unlock", [](ProductionIdentitySession& s) { return s.unlock(pass()); }},
        {"verifyRecovery", [](ProductionIdentitySession& s) { return s.verifyRecovery(known().backup, pass()); }},
        {"exportBackup", [](ProductionIdentitySession& s) { return discard(s.exportBackup()); }},
        {"open", [](ProductionIdentitySession& s) { return s.open(); }},
    };
    return value;
}

// Fills the store for the setup and opens the session (unlocked and
// verified for exportBackup, which needs an identity).
void prepare(WatchedRig& rig, ProductionIdentitySession& session, Stored setup, bool unlocked) {
    if (setup != Stored::Empty) rig.store.write(session.identityNamespace(), known().backup);
    if (setup == Stored::SavedAndChecked) rig.store.write(session.recoveryNamespace(), known().recoveryCheck);
    awaitTask(session.open());
    if (unlocked) awaitTask(session.unlock(pass()), 60'000);
    rig.host.calls.clear();
}

constexpr std::size_t DURING_WORK = 0;  // the step runs while the background work runs

// Each point at which an operation waits: on the store, before the answer to
// call N, or on its background work; and what the store has seen by then.
struct WaitingCase {
    const char* name;
    const char* operation;
    Stored setup;
    std::size_t lockAt;              // call number, or DURING_WORK
    std::vector<std::string> calls;  // every call the store sees
    const char* failure;
};

const std::vector<WaitingCase>& waitingCases() {
    static const std::vector<WaitingCase> value = {
        {"create: at its first read", "create", Stored::Empty, 1, {"read record"}, identity::CANCELLED},
        {"create: while generating", "create", Stored::Empty, DURING_WORK, {"read record"}, identity::CANCELLED},
        {"create: at the read-back, no backup returned",
         "create",
         Stored::Empty,
         3,
         {"read record", "write record", "read record"},
         identity::CANCELLED},
        {"restoreEmpty: at its first read", "restoreEmpty", Stored::Empty, 1, {"read record"}, identity::CANCELLED},
        {"restoreEmpty: while restoring",
         "restoreEmpty",
         Stored::Empty,
         DURING_WORK,
         {"read record"},
         identity::CANCELLED},
        {"restoreEmpty: at the read-back, no check written",
         "restoreEmpty",
         Stored::Empty,
         3,
         {"read record", "write record", "read record"},
         identity::CANCELLED},
        {"restoreEmpty: at the check's read-back",
         "restoreEmpty",
         Stored::Empty,
         5,
         {"read record", "write record", "read record", "write check", "read check"},
         identity::CANCELLED},
        {"restoreEmpty: at the last read, not unlocked",
         "restoreEmpty",
         Stored::Empty,
         6,
         {"read record", "write record", "read record", "write check", "read check", "read record"},
         identity::CANCELLED},
        {"unlock: at its first read", "unlock", Stored::SavedAndChecked, 1, {"read record"}, identity::CANCELLED},
        {"unlock: while restoring",
         "unlock",
         Stored::SavedAndChecked,
         DURING_WORK,
         {"read record"},
         identity::CANCELLED},
        {"unlock: at the second read",
         "unlock",
         Stored::SavedAndChecked,
         2,
         {"read record", "read record"},
         identity::CANCELLED},
        {"unlock: at the check's read",
         "unlock",
         Stored::SavedAndChecked,
         3,
         {"read record", "read record", "read check"},
         identity::CANCELLED},
        {"unlock: at the last read, not unlocked",
         "unlock",
         Stored::SavedAndChecked,
         4,
         {"read record", "read record", "read check", "read record"},
         identity::CANCELLED},
        {"verifyRecovery: at its first read", "verifyRecovery", Stored::Saved, 1, {"read record"}, identity::CANCELLED},
        {"verifyRecovery: while restoring",
         "verifyRecovery",
         Stored::Saved,
         DURING_WORK,
         {"read record"},
         identity::CANCELLED},
        {"verifyRecovery: at the second read, no check written",
         "verifyRecovery",
         Stored::Saved,
         2,
         {"read record", "read record"},
         identity::CANCELLED},
        {"verifyRecovery: at the check's read-back",
         "verifyRecovery",
         Stored::Saved,
         4,
         {"read record", "read record", "write check", "read check"},
         identity::CANCELLED},
        {"verifyRecovery: at the last read, not unlocked",
         "verifyRecovery",
         Stored::Saved,
         5,
         {"read record", "read record", "write check", "read check", "read record"},
         identity::CANCELLED},
        {"open: at its read, not opened", "open", Stored::Saved, 1, {"read record"}, identity::OPEN_FAILED},
        {"exportBackup: at its read, no backup returned",
         "exportBackup",
         Stored::SavedAndChecked,
         1,
         {"read record"},
         identity::CANCELLED},
    };
    return value;
}

}  // namespace

// A lock while an operation waits on the store (before the answer to call N
// arrives) or on its background work: the operation fails as cancelled, sends
// nothing more to the store, starts no further background work and commits
// nothing.
TEST(IdentitySession, LockWhileWaitingCommitsNothingFurther) {
    for (const WaitingCase& c : waitingCases()) {
        SCOPED_TRACE(c.name);
        WatchedRig rig;
        auto session = rig.session();
        const std::string operation = c.operation;
        prepare(rig, *session, c.setup, /*unlocked=*/operation == "exportBackup");
        const bool wasSaved = session->hasSavedIdentity();
        std::uint64_t workersAtLock = 0;
        const auto lockNow = [&] {
            session->lock();
            workersAtLock = identity::SessionTestAccess::workersStarted();
        };
        if (c.lockAt != DURING_WORK) rig.host.beforeAnswer(c.lockAt, lockNow);
        QCoro::Task<void> task = operations().at(operation)(*session);
        if (c.lockAt == DURING_WORK) {
            waitForWorker();
            lockNow();
        }
        EXPECT_EQ(failureOf(std::move(task)), c.failure);
        EXPECT_EQ(rig.host.calls, c.calls);
        EXPECT_EQ(identity::SessionTestAccess::workersStarted(), workersAtLock);
        EXPECT_FALSE(session->publicKey().has_value());
        EXPECT_FALSE(session->recoveryVerified());
        if (operation == "open") {
            EXPECT_FALSE(session->storageOpened());
        }
        // Only a write that happened before the lock marks the record saved;
        // open forgets what it knew until its read completes.
        const bool wrote = std::find(c.calls.begin(), c.calls.end(), "write record") != c.calls.end();
        EXPECT_EQ(session->hasSavedIdentity(), operation != "open" && (wasSaved || wrote));
        QThreadPool::globalInstance()->waitForDone();
    }
}

// The session going away while an operation waits (the window closed during
// an unlock): the operation fails as cancelled when it resumes, reads nothing
// of the gone session and sends nothing more to the store.
TEST(IdentitySession, SessionGoneWhileWaitingFailsAsCancelled) {
    std::vector<WaitingCase> cases = waitingCases();
    // After a write a lock lets the read-back run before the next check; a
    // gone session stops right there.
    cases.push_back(
        {"create: at its write", "create", Stored::Empty, 2, {"read record", "write record"}, identity::CANCELLED});
    cases.push_back({"restoreEmpty: at its write",
                     "restoreEmpty",
                     Stored::Empty,
                     2,
                     {"read record", "write record"},
                     identity::CANCELLED});
    cases.push_back({"restoreEmpty: at the check's write",
                     "restoreEmpty",
                     Stored::Empty,
                     4,
                     {"read record", "write record", "read record", "write check"},
                     identity::CANCELLED});
    cases.push_back({"verifyRecovery: at the check's write",
                     "verifyRecovery",
                     Stored::Saved,
                     3,
                     {"read record", "read record", "write check"},
                     identity::CANCELLED});
    for (const WaitingCase& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedRig rig;
        auto session = rig.session();
        const std::string operation = c.operation;
        prepare(rig, *session, c.setup, /*unlocked=*/operation == "exportBackup");
        const auto destroyNow = [&] { session.reset(); };
        if (c.lockAt != DURING_WORK) rig.host.beforeAnswer(c.lockAt, destroyNow);
        QCoro::Task<void> task = operations().at(operation)(*session);
        if (c.lockAt == DURING_WORK) {
            waitForWorker();
            destroyNow();
        }
        EXPECT_EQ(failureOf(std::move(task)), c.failure);
        EXPECT_EQ(rig.host.calls, c.calls);
        QThreadPool::globalInstance()->waitForDone();
    }
}

// An exclusive operation queued behind another, with a lock while it waits
// for its turn (or the session going away), sends nothing to the store once
// its turn comes.
TEST(IdentitySession, LockWhileQueuedSendsNothing) {
    const struct {
        const char* operation;
        Stored setup;
    } cases[] = {
        {"create", Stored::Empty},
        {"restoreEmpty", Stored::Empty},
        {"unlock", Stored::SavedAndChecked},
        {"verifyRecovery", Stored::Saved},
    };
    for (const auto& c : cases)
        for (const bool gone : {false, true}) {
            SCOPED_TRACE(std::string(c.operation) + (gone ? ", session gone" : ", locked"));
            WatchedRig rig;
            auto session = rig.session();
            prepare(rig, *session, c.setup, /*unlocked=*/false);
            const Start& start = operations().at(c.operation);
            std::optional<QCoro::Task<void>> second;
            std::uint64_t workersAtLock = 0;
            // The first operation holds the turn while its first read waits; the
            // second queues behind it, then the lock comes.
            rig.host.beforeAnswer(1, [&] {
                second.emplace(start(*session));
                if (gone)
                    session.reset();
                else
                    session->lock();
                workersAtLock = identity::SessionTestAccess::workersStarted();
            });
            QCoro::Task<void> first = start(*session);
            EXPECT_EQ(failureOf(std::move(first)), identity::CANCELLED);
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(failureOf(std::move(*second)), identity::CANCELLED);
            EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"read record"}));
            EXPECT_EQ(identity::SessionTestAccess::workersStarted(), workersAtLock);
        }
}

// Operations on one namespace run in call order: restoreEmpty called right
// after create waits for it, then finds the storage no longer empty. Without
// the queue both would pass their checks and race to the store.
TEST(IdentitySession, RestoreEmptyCalledRightAfterCreateWaitsForIt) {
    MemoryRig rig;
    auto session = rig.session();
    awaitTask(session->open());
    const ProductionIdentity other = ProductionIdentity::generate(core::Config::fromBuild());
    const QString otherBackup = qstr(other.backup(pass(), core::Config::fromBuild()));
    std::vector<std::string> log;
    QCoro::Task<void> creating = recordOutcome(discard(session->create(pass())), &log, "create");
    QCoro::Task<void> restoring = recordOutcome(session->restoreEmpty(otherBackup, pass()), &log, "restoreEmpty");
    awaitTask(std::move(restoring), 60'000);
    awaitTask(std::move(creating), 60'000);
    EXPECT_EQ(log, (std::vector<std::string>{"create succeeded",
                                             std::string("restoreEmpty ") + identity::RESTORE_NEEDS_EMPTY}));
    EXPECT_EQ(rig.memory.itemCount(), 1u);
}

// exportBackup waits on the store with the public key only: a lock meanwhile
// drops the last reference to the private key at once.
TEST(IdentitySession, LockDuringExportReleasesTheKeyAtOnce) {
    WatchedRig rig;
    auto session = rig.session();
    prepare(rig, *session, Stored::SavedAndChecked, /*unlocked=*/true);
    bool releasedAtLock = false;
    rig.host.beforeAnswer(1, [&] {
        const std::weak_ptr<const ProductionIdentity> watched = identity::SessionTestAccess::identity(*session);
        ASSERT_FALSE(watched.expired());
        session->lock();
        releasedAtLock = watched.expired();
    });
    EXPECT_EQ(failureOf(session->exportBackup()), identity::CANCELLED);
    EXPECT_TRUE(releasedAtLock);
}
