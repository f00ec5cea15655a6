#include "core/secret.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vok::core {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    sodium_memzero(data, size);
}

namespace {

// Pages of its own for one buffer, through libsodium: locked (mlock) and
// marked not to be dumped, between guard pages; libsodium ignores a refused
// lock. sodium_init is idempotent and must have run before the first one.
std::uint8_t* lockedAllocate(std::size_t size) {
    if (size == 0) return nullptr;
    if (sodium_init() < 0) throw std::bad_alloc();
    void* data = sodium_malloc(size);
    if (data == nullptr) throw std::bad_alloc();
    std::memset(data, 0, size);
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

void SecretBytes::LockedFree::operator()(std::uint8_t* data) const noexcept {
    // Wipes, unlocks and unmaps.
    sodium_free(data);
}

// The buffer starts as zeros.
SecretBytes::SecretBytes(std::size_t size) : m_data(lockedAllocate(size)), m_size(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), m_data.get());
}

SecretBytes::~SecretBytes() {
    clear();
}

// The buffer changes hands: the source keeps no pointer to it and no bytes of
// its own, so nothing is left to wipe there.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(std::move(other.m_data)), m_size(other.m_size) {
    other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        clear();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

void SecretBytes::clear() noexcept {
    secureWipe(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const noexcept {
    if (other.size() != m_size) return false;
    if (m_size == 0) return true;
    // sodium_memcmp takes time independent of where the first difference is.
    return sodium_memcmp(m_data.get(), other.data(), m_size) == 0;
}

}  // namespace vok::core
