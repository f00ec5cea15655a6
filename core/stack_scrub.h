// Clearing the stack after a library call that took a secret. libsecp256k1
// (key checks, public keys, tweaks, signing) and scrypt leave copies of the
// key or of derived bytes in their own stack frames, below the caller's, and
// nothing of ours owns those bytes to wipe them. Scrubbing overwrites the
// region they used, on whichever thread made the call.
#pragma once

#include <cstddef>

namespace vok::core {

// How much stack below the caller is cleared: far more than any of those
// calls uses (about half a microsecond).
inline constexpr std::size_t STACK_SCRUB_BYTES = 64 * 1024;

// Clears STACK_SCRUB_BYTES of stack below the caller's frame.
void scrubStack() noexcept;

// Scrubs when the scope ends, by return or by exception. Declare it first in
// a function that hands a secret to such a library.
class ScrubStackOnExit {
public:
    ScrubStackOnExit() = default;
    ScrubStackOnExit(const ScrubStackOnExit&) = delete;
    ScrubStackOnExit& operator=(const ScrubStackOnExit&) = delete;
    ~ScrubStackOnExit() { scrubStack(); }
};

}  // namespace vok::core
