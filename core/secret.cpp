#include "core/secret.h"

#include <sodium.h>

#include <algorithm>

namespace vok::core {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    sodium_memzero(data, size);
}

// make_unique<T[]> value-initialises: the buffer starts as zeros.
SecretBytes::SecretBytes(std::size_t size)
    : m_data(size == 0 ? nullptr : std::make_unique<std::uint8_t[]>(size)), m_size(size) {}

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
