// The channel decoder's memory: a hostile message whose lists and maps claim
// far more elements than it holds is refused with the codec's own error,
// using memory in proportion to its size; memory running out is the codec's
// error too, never std::bad_alloc. Each decode runs in a child process, so
// its peak resident size can be measured on its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "channel/codec.h"

namespace vok::channel {
namespace {

using Reason = ChannelCodecError::Reason;

void appendLength(QByteArray& out, std::uint32_t n) {
    do {
        std::uint8_t b = n & 0x7Fu;
        n >>= 7;
        if (n != 0) b |= 0x80u;
        out.append(static_cast<char>(b));
    } while (n != 0);
}

// Maps nested as deep as allowed, each claiming as many entries as the bytes
// left could hold, the innermost one's first key a byte string filling the
// message; the message ends before that key's value.
QByteArray nestedClaims(std::size_t size, char tag) {
    QByteArray out;
    for (int depth = 0; depth < MAX_CHANNEL_DEPTH; ++depth) {
        out.append(tag);
        const std::size_t left = size - static_cast<std::size_t>(out.size()) - 5;
        appendLength(out, static_cast<std::uint32_t>(tag == 0x08 ? left / 2 : left));
    }
    out.append(static_cast<char>(0x06));
    const std::size_t header = static_cast<std::size_t>(out.size()) + 4;
    appendLength(out, static_cast<std::uint32_t>(size - header));
    out.append(QByteArray(static_cast<qsizetype>(size - static_cast<std::size_t>(out.size())), 'x'));
    return out;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

struct ChildRun {
    int exitCode = -1;
    long peakGrowthKiB = -1;
};

// Runs `body` in a child process: its exit code and how far its peak
// resident size rose above its resident size before the body ran.
ChildRun inChild(const std::function<int()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        {
            // Resets the peak to the current resident size.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const long before = statusKiB("VmRSS");
        const int code = body();
        const long growth = statusKiB("VmHWM") - before;
        (void)!::write(pipeFds[1], &growth, sizeof growth);
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    if (pid > 0) {
        if (::read(pipeFds[0], &run.peakGrowthKiB, sizeof run.peakGrowthKiB) != sizeof run.peakGrowthKiB) {
            run.peakGrowthKiB = -1;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    ::close(pipeFds[0]);
    return run;
}

// 0: refused with the codec's error for the expected reason.
int refusedWith(const QByteArray& message, Reason reason) {
    try {
        (void)decode(message);
        return 1;
    } catch (const ChannelCodecError& error) {
        return error.reason() == reason ? 0 : 2;
    } catch (...) {
        return 3;
    }
}

TEST(ChannelCodecMemory, HostileClaimsAreRefusedInMemoryProportionalToTheMessage) {
    const struct {
        const char* name;
        char tag;
    } cases[] = {{"nested maps", 0x08}, {"nested lists", 0x07}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray message = nestedClaims(MAX_CHANNEL_MESSAGE_BYTES, c.tag);
        ASSERT_EQ(static_cast<std::size_t>(message.size()), MAX_CHANNEL_MESSAGE_BYTES);
        const ChildRun run = inChild([&] { return refusedWith(message, Reason::Truncated); });
        EXPECT_EQ(run.exitCode, 0);
        const long messageKiB = static_cast<long>(MAX_CHANNEL_MESSAGE_BYTES / 1024);
        std::printf("%s: 16 MiB message refused; peak resident growth %ld KiB\n", c.name, run.peakGrowthKiB);
        // The message's own bytes are copied once (the byte-string key); the
        // rest is the reservation budget and bookkeeping.
        EXPECT_GE(run.peakGrowthKiB, 0);
        EXPECT_LT(run.peakGrowthKiB, 6 * messageKiB);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define VOK_NO_ASAN 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define VOK_NO_ASAN 1
#endif
#endif

TEST(ChannelCodecMemory, RunningOutOfMemoryIsTheCodecsError) {
#ifndef VOK_NO_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front; an address space limit cannot be set";
#else
    // A valid 16 MiB list of nulls needs far more than 64 MiB of values.
    QByteArray message;
    message.append(static_cast<char>(0x07));
    const std::uint32_t count = static_cast<std::uint32_t>(MAX_CHANNEL_MESSAGE_BYTES - 5);
    appendLength(message, count);
    message.append(QByteArray(static_cast<qsizetype>(count), '\0'));
    message.resize(static_cast<qsizetype>(MAX_CHANNEL_MESSAGE_BYTES) - 1 + 1);
    const ChildRun run = inChild([&] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit cap{limit, limit};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) return 4;
        return refusedWith(message, Reason::OutOfMemory);
    });
    EXPECT_EQ(run.exitCode, 0);
#endif
}

}  // namespace
}  // namespace vok::channel
