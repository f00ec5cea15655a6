// The paths a user waits on in the identity session, beside the bare key
// derivation they cannot avoid:
//   BM_RawScrypt       one libsodium scrypt with the record's parameters
//   BM_Unlock          unlock: restore of the stored record (one scrypt)
//   BM_VerifyRecovery  verification: two restores, started at once on two workers
//   BM_Create          create: generate and back up (one scrypt), write and read back
// All over the in-memory keychain, through the real channel and host handler.
// The peak resident memory of the process is reported after the verification.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <array>
#include <memory>

#include "channel/messenger.h"
#include "core/crypto_init.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_identity_session.h"

namespace {

using vok::identity::Passphrase;
using vok::identity::ProductionIdentitySession;

constexpr char16_t PASSPHRASE[] = u"benchmark passphrase 2026";

struct Rig {
    Rig() : store(keychain) {
        vok::host::openIdentityChannel(messenger, store);
        session = std::make_unique<ProductionIdentitySession>(vok::core::Config::fromBuild(),
                                                              vok::identity::MacOSKeyStore(messenger));
        QCoro::waitFor(session->open());
    }
    vok::host::MemoryKeychain keychain;
    vok::host::ImmutableKeychain store;
    vok::channel::Messenger messenger;
    std::unique_ptr<ProductionIdentitySession> session;
};

// A rig whose store holds a created identity and its verified recovery.
struct SavedRig : Rig {
    SavedRig() {
        backup = QCoro::waitFor(session->create(Passphrase::fromUtf16(PASSPHRASE)));
        QCoro::waitFor(session->verifyRecovery(backup, Passphrase::fromUtf16(PASSPHRASE)));
    }
    QString backup;
};

void BM_RawScrypt(benchmark::State& state) {
    const std::array<unsigned char, 25> password{};
    const std::array<unsigned char, 16> salt{1, 2, 3};
    std::array<unsigned char, 32> key{};
    for (auto _ : state) {
        if (crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(), salt.size(), 32768, 8,
                                                  1, key.data(), key.size()) != 0)
            state.SkipWithError("scrypt failed");
        benchmark::DoNotOptimize(key);
    }
}

void BM_Unlock(benchmark::State& state) {
    SavedRig rig;
    for (auto _ : state) {
        QCoro::waitFor(rig.session->unlock(Passphrase::fromUtf16(PASSPHRASE)));
        if (!rig.session->readyToSign()) state.SkipWithError("unlock did not end ready to sign");
    }
}

void BM_VerifyRecovery(benchmark::State& state) {
    SavedRig rig;
    for (auto _ : state) {
        QCoro::waitFor(rig.session->verifyRecovery(rig.backup, Passphrase::fromUtf16(PASSPHRASE)));
        if (!rig.session->readyToSign()) state.SkipWithError("verification did not end ready to sign");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Create(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        state.ResumeTiming();
        const QString backup = QCoro::waitFor(rig->session->create(Passphrase::fromUtf16(PASSPHRASE)));
        benchmark::DoNotOptimize(backup);
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_RawScrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyRecovery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    vok::core::initCrypto();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
