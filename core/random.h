// Random bytes. Production code draws from the operating system's secure
// generator; tests hand in a source of their own to reproduce known records.
#pragma once

#include <cstdint>
#include <span>

namespace vok::core {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills every byte with a uniform random value. Aborts if the operating
    // system's generator fails: no key may be made from bad randomness.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator (getrandom). One process-wide instance.
[[nodiscard]] RandomSource& secureRandom();

}  // namespace vok::core
