// What stays in memory after a lock. Unlocks, verifies recovery and signs
// through the real session, locks and lets everything go, then reads every
// writable mapping of the process (ASan's shadow memory aside) for the
// passphrase (UTF-8 and UTF-16), the derived key and the private key: whole
// and as any of their 8-byte pieces in either byte order, since
// libsecp256k1 keeps scalars as 64-bit limbs. It must find none.
//
// The test never holds a secret in plain form itself: the needles are kept
// XORed with a random mask and every word of memory is compared masked.
#include "support/memory_scan.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "core/json.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_identity_session.h"
#include "support/vectors.h"

using namespace vok;
using identity::Passphrase;
using identity::ProductionIdentitySession;
using vok::testing::awaitTask;

namespace {

QString qtext(const core::Json& c, std::string_view member) {
    const std::u16string& s = c.at(member).asString();
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

}  // namespace

TEST(MemoryScan, NoSecretSurvivesALock) {
    (void)vok::testing::app();
    test::Needles needles;
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json* base = nullptr;
    for (const core::Json& c : file.cases.asArray())
        if (test::caseName(c) == "base") base = &c;
    ASSERT_NE(base, nullptr);
    const std::vector<std::uint8_t> key = test::maskedHex(test::text(*base, "signerKey"), needles);

    // The stored backup of the contract's buyer key under the passphrase.
    const std::string backup = test::backupWithNeedles(file.config, key, needles);

    {
        host::MemoryKeychain keychain;
        host::ImmutableKeychain store(keychain);
        channel::Messenger messenger;
        host::openIdentityChannel(messenger, store);
        auto session = std::make_unique<ProductionIdentitySession>(file.config, identity::MacOSKeyStore(messenger));
        store.write(session->identityNamespace(), QString::fromStdString(backup));
        awaitTask(session->open());
        // A few rounds, so that several pool threads have held the key: what
        // one leaves behind depends on where the scheduler ran what.
        for (int round = 0; round < 4; ++round) {
            awaitTask(session->unlock(Passphrase::fromUtf16(test::SCAN_PASSPHRASE)), 60'000);
            awaitTask(
                session->verifyRecovery(QString::fromStdString(backup), Passphrase::fromUtf16(test::SCAN_PASSPHRASE)),
                60'000);
            ASSERT_TRUE(session->readyToSign());
            const core::Json proof = session->signReview(qtext(*base, "request"), true, qtext(*base, "contractHash"),
                                                         base->at("signTimeMs").asInteger());
            EXPECT_EQ(core::writeCompact(proof), test::text(*base, "proof"));
            session->lock();
        }
    }
    QThreadPool::globalInstance()->waitForDone();

    // Operations that fail before their worker copy is made (here: storage
    // not opened) and whose tasks are still held: their passphrase
    // parameters must be wiped already.
    host::MemoryKeychain keychain;
    host::ImmutableKeychain store(keychain);
    channel::Messenger messenger;
    host::openIdentityChannel(messenger, store);
    ProductionIdentitySession unopened(file.config, identity::MacOSKeyStore(messenger));
    const QCoro::Task<void> failedUnlock = unopened.unlock(Passphrase::fromUtf16(test::SCAN_PASSPHRASE));
    const QCoro::Task<QString> failedCreate = unopened.create(Passphrase::fromUtf16(test::SCAN_PASSPHRASE));
    ASSERT_TRUE(failedUnlock.isReady());
    ASSERT_TRUE(failedCreate.isReady());

    const std::vector<test::Hit> hits = test::scanWritableMemory(needles);
    for (const test::Hit& hit : hits) {
        ADD_FAILURE() << hit.needle << " at 0x" << std::hex << hit.address << " in "
                      << (hit.where.empty() ? std::string("an anonymous mapping") : hit.where);
    }
    std::printf("scanned every writable mapping for %zu needles: %zu hits\n", needles.all().size(), hits.size());
}
