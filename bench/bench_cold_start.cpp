// BM_ColdStart: start to exit of a new process that opens the signer's window
// through the host's main function and exits at its first expose.
// BM_ColdStartBareWindow: the same for a bare Qt Widgets window. Needs a
// display (./dev bench runs this under xvfb-run -a).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// Starts the program and waits for it; false when it did not exit with 0.
bool runOnce(const char* program) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void coldStart(benchmark::State& state, const char* program) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run -a");
        return;
    }
    for (auto _ : state) {
        if (!runOnce(program)) {
            state.SkipWithError("the probe did not exit cleanly");
            return;
        }
    }
}

void BM_ColdStart(benchmark::State& state) {
    coldStart(state, VOK_PROBE_SIGNER_WINDOW);
}
void BM_ColdStartBareWindow(benchmark::State& state) {
    coldStart(state, VOK_PROBE_BARE_WINDOW);
}

}  // namespace

BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ColdStartBareWindow)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
