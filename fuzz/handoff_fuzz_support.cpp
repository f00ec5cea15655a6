/*
 * Builds the scripted session by installing the store handler first, then making a backup of the
 * fixed key, and finally opening the session and restoring that backup into it. The two
 * asynchronous steps are driven to their end on the calling thread, so the constructor returns
 * only once the session reports itself ready to sign. A failed step aborts the process.
 */
#include "fuzz/handoff_fuzz_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include "identity/macos_key_store.h"
#include "identity/production_identity.h"

namespace vok::fuzz {

namespace {

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, bool* done, std::exception_ptr* error) {
    // The exception is stored rather than rethrown, so done is set on both paths and the waiting
    // loop can end.
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs the event loop until the task ends; aborts when it fails.
template <typename T>
void await(QCoro::Task<T> task) {
    // These locals outlive the coroutine's use of their addresses because the loop below leaves
    // only once done is set; a task that finishes at once skips it.
    bool done = false;
    std::exception_ptr error;
    QCoro::Task<void> runner = settle(std::move(task), &done, &error);
    QEventLoop loop;
    while (!done) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (error) undocumented("scripted session set-up failed");
}

}  // namespace

ScriptedSession::ScriptedSession() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "vok_fuzz";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    // The identity channel's read and write over a map; a record once
    // written is never replaced.
    messenger.setMethodCallHandler(QString::fromLatin1(core::IDENTITY_CHANNEL), [this](const channel::MethodCall& call,
                                                                                       channel::MethodResult result) {
        const auto* args = call.arguments.as<channel::ChannelMap>();
        const channel::ChannelValue* ns = args ? args->find(channel::ChannelValue("namespace")) : nullptr;
        const QString key = ns && ns->as<QString>() ? *ns->as<QString>() : QString();
        if (call.method == QLatin1String("read")) {
            result.success(records.contains(key) ? channel::ChannelValue(records[key]) : channel::ChannelValue());
            return;
        }
        // Any method but read lands here, and it answers true even when an existing record was
        // kept.
        const channel::ChannelValue* record = args ? args->find(channel::ChannelValue("record")) : nullptr;
        if (!records.contains(key) && record && record->as<QString>()) records.insert(key, *record->as<QString>());
        result.success(true);
    });
    session = std::make_unique<identity::ProductionIdentitySession>(demoConfig(), identity::MacOSKeyStore(messenger));
    // The 64 hex digits give 32 bytes; drawing more aborts.
    OneKeyRandom random(*core::unhex(std::string_view(BUYER_KEY)));
    const identity::ProductionIdentity identity = identity::ProductionIdentity::generate(demoConfig(), random);
    const char16_t passphrase[] = u"fuzz session passphrase";
    const QString backup =
        QString::fromStdString(identity.backup(identity::Passphrase::fromUtf16(passphrase), demoConfig()));
    await(session->open());
    await(session->restoreEmpty(backup, identity::Passphrase::fromUtf16(passphrase)));
    if (!session->readyToSign()) undocumented("scripted session not ready");
}

}  // namespace vok::fuzz
