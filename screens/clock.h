// The current time for reviews and signatures: whole milliseconds since the
// Unix epoch, the microsecond clock divided by 1000 and rounded down, read
// afresh on every call. Tests hand in a clock that answers a vector's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vok::screens {

using Clock = std::function<std::int64_t()>;

[[nodiscard]] inline std::int64_t systemMilliseconds() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Division of a non-negative count rounds down; a clock before 1970 is
    // floored explicitly.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

[[nodiscard]] inline Clock systemClock() {
    return [] { return systemMilliseconds(); };
}

}  // namespace vok::screens
