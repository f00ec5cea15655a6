// A session over an in-memory keychain behind the real identity channel,
// ready to sign with the identity whose private key is given (restored from a
// fresh backup of it), or merely unlocked. Tests that use it link vok_host.
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <exception>
#include <memory>
#include <string>

#include "channel/messenger.h"
#include "core/config.h"
#include "core/sha.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_identity_session.h"
#include "identity/scripted_random.h"

namespace vok::test {

namespace ready_detail {

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, bool* done, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs the event loop until the task ends and rethrows its failure.
template <typename T>
void run(QCoro::Task<T> task, int timeoutMs) {
    bool done = false;
    std::exception_ptr error;
    QCoro::Task<void> runner = settle(std::move(task), &done, &error);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs)
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!done) qFatal("A session step did not finish within %d ms", timeoutMs);
    if (error) std::rethrow_exception(error);
}

}  // namespace ready_detail

inline constexpr char16_t READY_SESSION_PASSPHRASE[] = u"ready session passphrase";

struct ReadySession {
    // Needs the application object (a QCoreApplication or a QApplication).
    ReadySession(const core::Config& config, const std::string& keyHex, bool verified = true) : store(keychain) {
        host::openIdentityChannel(messenger, store);
        session = std::make_shared<identity::ProductionIdentitySession>(config, identity::MacOSKeyStore(messenger));
        const auto key = core::unhex(keyHex);
        ScriptedRandom random({*key});
        const identity::ProductionIdentity identity = identity::ProductionIdentity::generate(config, random);
        backup =
            QString::fromStdString(identity.backup(identity::Passphrase::fromUtf16(READY_SESSION_PASSPHRASE), config));
        ready_detail::run(session->open(), 10'000);
        if (verified) {
            ready_detail::run(session->restoreEmpty(backup, identity::Passphrase::fromUtf16(READY_SESSION_PASSPHRASE)),
                              180'000);
        } else {
            store.write(session->identityNamespace(), backup);
            ready_detail::run(session->open(), 10'000);
            unlock();
        }
    }
    // Unlocks again after a lock; ready when recovery was verified before.
    void unlock() {
        ready_detail::run(session->unlock(identity::Passphrase::fromUtf16(READY_SESSION_PASSPHRASE)), 180'000);
    }

    host::MemoryKeychain keychain;
    host::ImmutableKeychain store;
    channel::Messenger messenger;
    std::shared_ptr<identity::ProductionIdentitySession> session;
    QString backup;
};

}  // namespace vok::test
