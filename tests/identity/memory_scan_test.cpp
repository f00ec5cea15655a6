// What stays in memory after a lock. Unlocks, verifies recovery and signs
// through the real session, locks and lets everything go, then reads every
// writable mapping of the process (ASan's shadow memory aside) for the
// passphrase (UTF-8 and UTF-16), the derived key and the private key: whole
// and as any of their 8-byte pieces in either byte order, since
// libsecp256k1 keeps scalars as 64-bit limbs. It must find none.
//
// The test never holds a secret in plain form itself: the needles are kept
// XORed with a random mask and every word of memory is compared masked.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QThreadPool>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "channel/event_loop.h"
#include "channel/messenger.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/random.h"
#include "core/secret.h"
#include "host/identity_channel.h"
#include "host/immutable_keychain.h"
#include "host/memory_keychain.h"
#include "identity/backup_crypto.h"
#include "identity/macos_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_identity_session.h"
#include "support/vectors.h"

using namespace vok;
using identity::Passphrase;
using identity::ProductionIdentity;
using identity::ProductionIdentitySession;
using vok::testing::awaitTask;

namespace {

// In read-only data, never copied by the test: only the code under test
// turns it into UTF-8. Uncommon characters throughout, so that no 8-byte
// piece of either encoding occurs in ordinary text or hex (four ASCII
// characters of UTF-16 would).
constexpr char16_t PASSPHRASE[] =
    u"\u2C77\u039E\u2042\u02AD\u0FD5\u2720\u0482\u2CE9\u2C7A\uA66E\u16A0\u0BF5\u2E19\u1F3F\u0D4E\u2766";

struct Needle {
    std::uint64_t masked;
    std::string name;
};

class Needles {
public:
    Needles() {
        std::random_device device;
        m_mask = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        if (m_mask == 0) m_mask = 0x9e3779b97f4a7c15u;
    }
    // Every 8-byte piece of the secret, aligned to its start, in both byte
    // orders. `masked` is the secret's bytes XORed with maskByte(i).
    void add(const std::string& name, const std::vector<std::uint8_t>& maskedBytes) {
        for (std::size_t at = 0; at + 8 <= maskedBytes.size(); at += 8) {
            std::uint64_t little = 0;
            std::uint64_t big = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                const std::uint8_t plainMasked = maskedBytes[at + i];
                // Re-mask from the per-byte mask to the word mask without
                // ever forming the plain byte in a variable that outlives this.
                little |= static_cast<std::uint64_t>(plainMasked ^ byteMask(at + i) ^ wordMaskByte(i)) << (8 * i);
                big |= static_cast<std::uint64_t>(plainMasked ^ byteMask(at + i) ^ wordMaskByte(7 - i))
                       << (8 * (7 - i));
            }
            m_needles.push_back({little, name + " piece " + std::to_string(at / 8)});
            m_needles.push_back({swapBytes(big), name + " piece " + std::to_string(at / 8) + " reversed"});
        }
    }
    // The mask of byte i of a secret as the test keeps it.
    [[nodiscard]] std::uint8_t byteMask(std::size_t i) const { return static_cast<std::uint8_t>(0xA5u ^ (i * 29u)); }
    [[nodiscard]] std::uint64_t mask() const { return m_mask; }
    [[nodiscard]] const std::vector<Needle>& all() const { return m_needles; }

private:
    [[nodiscard]] std::uint8_t wordMaskByte(std::size_t i) const {
        return static_cast<std::uint8_t>(m_mask >> (8 * i));
    }
    static std::uint64_t swapBytes(std::uint64_t v) { return __builtin_bswap64(v); }

    std::uint64_t m_mask = 0;
    std::vector<Needle> m_needles;
};

// A random source that hands out the masked key, unmasked straight into the
// caller's buffer (the identity's wiping candidate).
class MaskedKeySource final : public core::RandomSource {
public:
    MaskedKeySource(const std::vector<std::uint8_t>& masked, const Needles& needles)
        : m_masked(masked), m_needles(needles) {}
    void fill(std::span<std::uint8_t> out) override {
        if (m_used) {
            core::secureRandom().fill(out);
            return;
        }
        m_used = true;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = m_masked[i] ^ m_needles.byteMask(i);
    }

private:
    const std::vector<std::uint8_t>& m_masked;
    const Needles& m_needles;
    bool m_used = false;
};

struct Hit {
    std::uintptr_t address;
    std::string where;
    std::string needle;
};

struct Mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string name;
};

std::vector<Mapping> writableMappings() {
    std::ifstream maps("/proc/self/maps");
    std::vector<Mapping> out;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields, name);
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        if (name.find("[vvar") != std::string::npos || name.find("[vsyscall]") != std::string::npos) continue;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // AddressSanitizer's shadow (x86-64: from 0x7fff8000 to 0x10007fff8000).
        if (start >= 0x7fff8000u && end <= 0x10007fff8000u) continue;
        out.push_back({start, end, name});
    }
    return out;
}

// Reads memory as it is: no sanitizer checks (redzones and freed blocks are
// exactly what must be read) and no library calls on the scanned bytes.
__attribute__((no_sanitize("address", "undefined"))) void scanRange(const std::uint8_t* begin, const std::uint8_t* end,
                                                                    const std::array<bool, 256>& firstBytes,
                                                                    const Needles& needles,
                                                                    std::vector<std::size_t>& found) {
    const std::uint64_t mask = needles.mask();
    const std::vector<Needle>& all = needles.all();
    for (const std::uint8_t* p = begin; p + 8 <= end; ++p) {
        if (!firstBytes[*p]) continue;
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
        word ^= mask;
        for (std::size_t n = 0; n < all.size(); ++n) {
            if (all[n].masked == word) found.push_back(static_cast<std::size_t>(p - begin) * 64 + n);
        }
        word = 0;
    }
}

std::vector<Hit> scanWritableMemory(const Needles& needles) {
    // Which byte values can start a needle: a table of 256 flags gives away
    // no piece of a secret.
    std::array<bool, 256> firstBytes{};
    for (const Needle& needle : needles.all()) {
        firstBytes[static_cast<std::uint8_t>(needle.masked ^ needles.mask())] = true;
    }
    const std::vector<Mapping> mappings = writableMappings();
    std::vector<Hit> hits;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident;
    std::vector<std::size_t> found;
    found.reserve(1024);
    for (const Mapping& mapping : mappings) {
        constexpr std::size_t CHUNK = 64u << 20;
        for (std::uintptr_t chunk = mapping.start; chunk < mapping.end; chunk += CHUNK) {
            const std::size_t length = std::min<std::size_t>(CHUNK, mapping.end - chunk);
            resident.assign((length + page - 1) / page, 0);
            if (::mincore(reinterpret_cast<void*>(chunk), length, resident.data()) != 0) continue;
            for (std::size_t i = 0; i < resident.size();) {
                if ((resident[i] & 1u) == 0) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < resident.size() && (resident[j] & 1u) != 0) ++j;
                const auto* begin = reinterpret_cast<const std::uint8_t*>(chunk + i * page);
                const auto* end = reinterpret_cast<const std::uint8_t*>(chunk + std::min(j * page, length));
                found.clear();
                scanRange(begin, end, firstBytes, needles, found);
                for (const std::size_t f : found) {
                    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(begin) + f / 64;
                    std::ostringstream where;
                    where << std::hex << mapping.start << "-" << mapping.end << mapping.name;
                    hits.push_back({address, where.str(), needles.all()[f % 64].name});
                }
                i = j;
            }
        }
    }
    return hits;
}

std::vector<std::uint8_t> maskedHex(const std::string& hex, const Needles& needles) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)) ^ needles.byteMask(i);
    }
    return out;
}

std::vector<std::uint8_t> maskedSpan(std::span<const std::uint8_t> bytes, const Needles& needles) {
    std::vector<std::uint8_t> out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] ^ needles.byteMask(i);
    return out;
}

QString qtext(const core::Json& c, std::string_view member) {
    const std::u16string& s = c.at(member).asString();
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

}  // namespace

TEST(MemoryScan, NoSecretSurvivesALock) {
    (void)vok::testing::app();
    Needles needles;
    const test::VectorFile file = test::loadVectorFile("contract.json");
    const core::Json* base = nullptr;
    for (const core::Json& c : file.cases.asArray())
        if (test::caseName(c) == "base") base = &c;
    ASSERT_NE(base, nullptr);
    const std::vector<std::uint8_t> key = maskedHex(test::text(*base, "signerKey"), needles);

    // The stored backup of the contract's buyer key under the passphrase.
    std::string backup;
    {
        MaskedKeySource source(key, needles);
        const ProductionIdentity identity = ProductionIdentity::generate(file.config, source);
        backup = identity.backup(Passphrase::fromUtf16(PASSPHRASE), file.config);
    }
    {
        const core::Json record = core::parseJsonUtf8(backup);
        const std::optional<core::Bytes> salt =
            core::base64Decode(std::u16string_view(record.at("kdf").at("salt").asString()));
        ASSERT_TRUE(salt.has_value());
        const Passphrase passphrase = Passphrase::fromUtf16(PASSPHRASE);
        const core::SecretArray<32> derived = identity::deriveRecordKey(passphrase.utf8(), *salt);
        needles.add("derived key", maskedSpan(derived.span(), needles));
        needles.add("passphrase UTF-8", maskedSpan(passphrase.utf8(), needles));
    }
    needles.add("private key", key);
    {
        std::vector<std::uint8_t> units;
        units.reserve(std::u16string_view(PASSPHRASE).size() * 2);  // no stale copies from growing
        for (const char16_t c : std::u16string_view(PASSPHRASE)) {
            units.push_back(static_cast<std::uint8_t>(c & 0xFF));
            units.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        needles.add("passphrase UTF-16", maskedSpan(units, needles));
        core::secureWipe(units.data(), units.size());
    }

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
            awaitTask(session->unlock(Passphrase::fromUtf16(PASSPHRASE)), 60'000);
            awaitTask(session->verifyRecovery(QString::fromStdString(backup), Passphrase::fromUtf16(PASSPHRASE)),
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
    const QCoro::Task<void> failedUnlock = unopened.unlock(Passphrase::fromUtf16(PASSPHRASE));
    const QCoro::Task<QString> failedCreate = unopened.create(Passphrase::fromUtf16(PASSPHRASE));
    ASSERT_TRUE(failedUnlock.isReady());
    ASSERT_TRUE(failedCreate.isReady());

    const std::vector<Hit> hits = scanWritableMemory(needles);
    for (const Hit& hit : hits) {
        ADD_FAILURE() << hit.needle << " at 0x" << std::hex << hit.address << " in "
                      << (hit.where.empty() ? std::string("an anonymous mapping") : hit.where);
    }
    std::printf("scanned every writable mapping for %zu needles: %zu hits\n", needles.all().size(), hits.size());
}
