// The memory scans' common part: secrets the test never holds in plain form
// (needles kept XORed with a random mask, every word of memory compared
// masked), the passphrase they type or hand over, a random source that hands
// out a masked private key, and the scan of every writable mapping of the
// process (ASan's shadow memory aside) for any 8-byte piece of a secret, in
// either byte order, at any address.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/random.h"
#include "core/secret.h"
#include "identity/backup_crypto.h"
#include "identity/production_identity.h"

namespace vok::test {

// In read-only data, never copied by the test: only the code under test
// turns it into UTF-8 or into the characters of key events. Uncommon
// characters throughout, so that no 8-byte piece of either encoding occurs
// in ordinary text or hex (four ASCII characters of UTF-16 would).
inline constexpr char16_t SCAN_PASSPHRASE[] =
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

inline std::vector<std::uint8_t> maskedHex(const std::string& hex, const Needles& needles) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)) ^ needles.byteMask(i);
    }
    return out;
}

inline std::vector<std::uint8_t> maskedSpan(std::span<const std::uint8_t> bytes, const Needles& needles) {
    std::vector<std::uint8_t> out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] ^ needles.byteMask(i);
    return out;
}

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

// The stored backup of the masked key under SCAN_PASSPHRASE, with the
// needles of everything secret about it: the private key, the passphrase in
// UTF-8 and UTF-16 and the key derived from it with the backup's salt.
inline std::string backupWithNeedles(const core::Config& config, const std::vector<std::uint8_t>& maskedKey,
                                     Needles& needles) {
    using identity::Passphrase;
    std::string backup;
    {
        MaskedKeySource source(maskedKey, needles);
        const identity::ProductionIdentity identity = identity::ProductionIdentity::generate(config, source);
        backup = identity.backup(Passphrase::fromUtf16(SCAN_PASSPHRASE), config);
    }
    {
        const core::Json record = core::parseJsonUtf8(backup);
        const std::optional<core::Bytes> salt =
            core::base64Decode(std::u16string_view(record.at("kdf").at("salt").asString()));
        if (!salt) throw std::runtime_error("backup without a salt");
        const Passphrase passphrase = Passphrase::fromUtf16(SCAN_PASSPHRASE);
        const core::SecretArray<32> derived = identity::deriveRecordKey(passphrase.utf8(), *salt);
        needles.add("derived key", maskedSpan(derived.span(), needles));
        needles.add("passphrase UTF-8", maskedSpan(passphrase.utf8(), needles));
    }
    needles.add("private key", maskedKey);
    {
        std::vector<std::uint8_t> units;
        units.reserve(std::u16string_view(SCAN_PASSPHRASE).size() * 2);  // no stale copies from growing
        for (const char16_t c : std::u16string_view(SCAN_PASSPHRASE)) {
            units.push_back(static_cast<std::uint8_t>(c & 0xFF));
            units.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        needles.add("passphrase UTF-16", maskedSpan(units, needles));
        core::secureWipe(units.data(), units.size());
    }
    return backup;
}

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

inline std::vector<Mapping> writableMappings() {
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
__attribute__((no_sanitize("address", "undefined"))) inline void scanRange(const std::uint8_t* begin,
                                                                           const std::uint8_t* end,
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

inline std::vector<Hit> scanWritableMemory(const Needles& needles) {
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

}  // namespace vok::test
