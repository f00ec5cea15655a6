// Wiping containers for secrets: passphrase bytes, derived keys, private key
// bytes. They cannot be copied, a move wipes the source, and the destructor
// wipes the whole buffer. They have no printing and no conversion to text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace vok::core {

// Overwrites the bytes with zeros in a way the compiler may not elide.
void secureWipe(void* data, std::size_t size) noexcept;

template <std::size_t N>
class SecretArray {
public:
    SecretArray() noexcept { m_bytes.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
        for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
    }
    ~SecretArray() { secureWipe(m_bytes.data(), N); }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    SecretArray(SecretArray&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            m_bytes = other.m_bytes;
            other.wipe();
        }
        return *this;
    }

    [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
    [[nodiscard]] std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(m_bytes); }
    [[nodiscard]] std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(m_bytes);
    }
    void wipe() noexcept { secureWipe(m_bytes.data(), N); }

private:
    std::array<std::uint8_t, N> m_bytes;
};

// A heap buffer of secret bytes of fixed capacity: it never reallocates, so no
// stale copy is left behind; the whole capacity is wiped on destruction. Its
// pages are its own, locked out of swap and left out of core files where the
// system allows (a refusal is not an error), between guard pages.
class SecretBytes {
public:
    SecretBytes() noexcept = default;
    // size zeroed bytes.
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    [[nodiscard]] std::uint8_t* data() noexcept { return m_data.get(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_data.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {m_data.get(), m_size}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {m_data.get(), m_size}; }
    // An independent copy, made on purpose (for handing to a worker thread).
    [[nodiscard]] SecretBytes clone() const { return SecretBytes(span()); }
    // Wipes the buffer and makes it empty.
    void clear() noexcept;
    // Constant-time comparison of contents (lengths compared first).
    [[nodiscard]] bool equals(std::span<const std::uint8_t> other) const noexcept;

private:
    struct LockedFree {
        void operator()(std::uint8_t* data) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], LockedFree> m_data;
    std::size_t m_size = 0;
};

static_assert(!std::is_copy_constructible_v<SecretArray<32>>);
static_assert(!std::is_copy_constructible_v<SecretBytes>);

}  // namespace vok::core
