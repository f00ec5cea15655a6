// The window's cold start, each start a new process, timed on the wall clock
// from exec to the probe's exit, with the probe's peak resident memory
// ("peak_rss", bytes) beside it:
//   BM_ColdStart / BM_ColdStartBareWindow: to the first frame of the signer's
//     window (through the host's main function) and of a bare Qt window;
//   BM_ColdStartFirstInput / BM_ColdStartBareWindowFirstInput: to the first
//     answered key press, posted at the first frame;
//   BM_ColdStartStorageReady: to the signer's first frame with identity
//     storage open.
// Needs a display (./dev bench runs this under xvfb-run -a).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace {

// Qt warns at every start without a runtime folder, as under a bare
// xvfb-run: the probes get a private one, removed at exit.
void giveRuntimeFolder() {
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
    static char folder[] = "/tmp/vok-bench-runtime-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    std::atexit([] { rmdir(folder); });
}

// Starts the program with the word naming its end and waits for it; false
// when it did not exit with 0. peakKib gets the process's peak resident set.
bool runOnce(const char* program, const char* end, long& peakKib) {
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(end), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    peakKib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void coldStart(benchmark::State& state, const char* program, const char* end) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run -a");
        return;
    }
    giveRuntimeFolder();
    double peakBytes = 0;
    for (auto _ : state) {
        long peakKib = 0;
        if (!runOnce(program, end, peakKib)) {
            state.SkipWithError("the probe did not exit cleanly");
            return;
        }
        peakBytes += static_cast<double>(peakKib) * 1024.0;
    }
    state.counters["peak_rss"] =
        benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
}

void BM_ColdStart(benchmark::State& state) {
    coldStart(state, VOK_PROBE_SIGNER_WINDOW, "frame");
}
void BM_ColdStartBareWindow(benchmark::State& state) {
    coldStart(state, VOK_PROBE_BARE_WINDOW, "frame");
}
void BM_ColdStartFirstInput(benchmark::State& state) {
    coldStart(state, VOK_PROBE_SIGNER_WINDOW, "input");
}
void BM_ColdStartBareWindowFirstInput(benchmark::State& state) {
    coldStart(state, VOK_PROBE_BARE_WINDOW, "input");
}
void BM_ColdStartStorageReady(benchmark::State& state) {
    coldStart(state, VOK_PROBE_SIGNER_WINDOW, "ready");
}

// Wall-clock time: the parent only waits, so its CPU time says nothing.
// A second of starts per repetition keeps a run of all five under a minute.
void coldStartRun(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

}  // namespace

BENCHMARK(BM_ColdStart)->Apply(coldStartRun);
BENCHMARK(BM_ColdStartBareWindow)->Apply(coldStartRun);
BENCHMARK(BM_ColdStartFirstInput)->Apply(coldStartRun);
BENCHMARK(BM_ColdStartBareWindowFirstInput)->Apply(coldStartRun);
BENCHMARK(BM_ColdStartStorageReady)->Apply(coldStartRun);
BENCHMARK_MAIN();
