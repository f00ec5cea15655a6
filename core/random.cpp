#include "core/random.h"

#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vok::core {
namespace {

class SystemRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            // getrandom may return fewer bytes than asked (large requests, a
            // signal); it blocks until the kernel's pool is seeded.
            const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                std::fputs("fatal: the operating system's random generator failed\n", stderr);
                std::abort();
            }
            done += static_cast<std::size_t>(got);
        }
    }
};

}  // namespace

RandomSource& secureRandom() {
    static SystemRandom instance;
    return instance;
}

}  // namespace vok::core
