// The write-once store on the file keychain under the two things a real disk
// store must survive: a writer process killed with SIGKILL at random moments
// (every item is afterwards absent or whole, confirmed items are all there,
// temporaries are ignored and cleaned up, later writes still work), and two
// processes racing to write different first records to the same namespaces
// (exactly one is stored, the other refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/event_loop.h"
#include "host/crash_records.h"
#include "host/file_keychain.h"
#include "host/immutable_keychain.h"

extern char** environ;

namespace vok::host {
namespace {

using Clock = std::chrono::steady_clock;
using testing::crashNamespace;
using testing::crashRecord;

// One writer process with a pipe from its stdout and, optionally, one to its stdin.
class Writer {
public:
    // Normal: the writer writes at once and runs to the end. Released: it
    // waits for closeInput() before writing. Killed: released too, and
    // expected to be killed (its sanitizer's exit-time leak check is turned
    // off, since a kill in the middle of it only makes noise).
    enum class Exit { Normal, Released, Killed };

    Writer(const QString& folder, char tag, int first, int count, Exit mode) {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string folderArg = QFile::encodeName(folder).toStdString();
        const std::string tagArg(1, tag);
        const std::string firstArg = std::to_string(first);
        const std::string countArg = std::to_string(count);
        std::vector<char*> args{const_cast<char*>(VOK_KEYCHAIN_WRITER), const_cast<char*>(folderArg.c_str()),
                                const_cast<char*>(tagArg.c_str()), const_cast<char*>(firstArg.c_str()),
                                const_cast<char*>(countArg.c_str())};
        if (mode != Exit::Normal) args.push_back(const_cast<char*>("wait"));
        args.push_back(nullptr);
        std::vector<std::string> environment;
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (mode == Exit::Killed && entry.starts_with(asan)) {
                asan = entry + ':';
            } else {
                environment.push_back(entry);
            }
        }
        if (mode == Exit::Killed) environment.push_back(asan + "detect_leaks=0");
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, VOK_KEYCHAIN_WRITER, &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("posix_spawn");
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            (void)finish();
        }
        closeInput();
        if (m_out >= 0) ::close(m_out);
    }

    // Reads output until "ready" has arrived.
    [[nodiscard]] bool waitReady() {
        while (m_text.find("ready\n") == std::string::npos) {
            if (!readSome(10'000)) return false;
        }
        return true;
    }
    void closeInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }
    void kill() const { ::kill(m_pid, SIGKILL); }
    // Waits for the process; its wait status.
    int finish() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        while (readSome(10'000)) {
        }
        return status;
    }
    // The indices reported with the word ("ok", "refused", "error").
    [[nodiscard]] std::set<int> reported(const std::string& word) const {
        std::set<int> indices;
        std::istringstream lines(m_text);
        std::string w;
        int i = 0;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            if (fields >> w >> i && w == word) indices.insert(i);
        }
        return indices;
    }

private:
    bool readSome(int timeoutMs) {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_text;
};

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(KeychainCrash, KilledWritersLeaveEveryItemAbsentOrWhole) {
    // Writers run in batches on one folder, each on its own namespaces, so a
    // starting writer's clean-up also meets the live temporaries of others.
    constexpr int BATCHES = 60;
    constexpr int WRITERS = 4;  // per batch: 240 kills
    constexpr int PER_WRITER = 6;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("keychain"));
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto started = Clock::now();

    // One writer run to completion tells how long a run's writes take, so
    // that the kills spread over all of them.
    Clock::duration runTime{};
    {
        Writer calibration(folder, 'c', BATCHES * WRITERS * PER_WRITER, PER_WRITER, Writer::Exit::Normal);
        ASSERT_TRUE(calibration.waitReady());
        const auto ready = Clock::now();
        const int status = calibration.finish();
        runTime = Clock::now() - ready;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(calibration.reported("ok").size(), static_cast<std::size_t>(PER_WRITER));
    }
    // A loaded machine makes one calibration run a poor guide, so the window
    // also follows what the kills meet: it shrinks after a batch in which a
    // writer finished before its kill and grows a little after one in which
    // every kill interrupted its writer.
    long windowUs = std::max<long>(300, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());

    FileKeychain keychain(folder);
    const ImmutableKeychain store(keychain);
    int kills = 0;
    int killedMidRun = 0;
    int sawTemporaries = 0;
    int unconfirmedButStored = 0;
    for (int batch = 0; batch < BATCHES; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        std::vector<std::unique_ptr<Writer>> writers;
        std::vector<long> delaysUs;
        for (int w = 0; w < WRITERS; ++w) {
            const int first = (batch * WRITERS + w) * PER_WRITER;
            writers.push_back(std::make_unique<Writer>(folder, 'k', first, PER_WRITER, Writer::Exit::Killed));
            // Now and then the kill comes before the writer is even ready
            // (while it opens the folder and cleans up after earlier victims).
            const bool early = rng() % 8 == 0;
            delaysUs.push_back(early ? -static_cast<long>(rng() % 3000) : static_cast<long>(rng() % windowUs));
        }
        // Those killed early are not waited for; the others start together.
        for (int w = 0; w < WRITERS; ++w) {
            if (delaysUs[w] >= 0) {
                ASSERT_TRUE(writers[w]->waitReady());
            }
        }
        const auto zero = Clock::now();
        for (const auto& writer : writers) writer->closeInput();
        std::vector<int> order(WRITERS);
        for (int w = 0; w < WRITERS; ++w) order[w] = w;
        std::sort(order.begin(), order.end(),
                  [&](int x, int y) { return std::abs(delaysUs[x]) < std::abs(delaysUs[y]); });
        for (const int w : order) {
            std::this_thread::sleep_until(zero + std::chrono::microseconds(std::abs(delaysUs[w])));
            writers[w]->kill();
        }

        int finishedBeforeKill = 0;
        for (int w = 0; w < WRITERS; ++w) {
            const int first = (batch * WRITERS + w) * PER_WRITER;
            Writer& writer = *writers[w];
            const int status = writer.finish();
            ++kills;
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            // "error" would mean an add failed outright: for instance a live
            // writer's temporary taken away by another writer's clean-up.
            ASSERT_TRUE(writer.reported("error").empty());
            ASSERT_TRUE(writer.reported("refused").empty());
            const std::set<int> confirmed = writer.reported("ok");
            if (WIFSIGNALED(status) && confirmed.size() < PER_WRITER)
                ++killedMidRun;
            else
                ++finishedBeforeKill;

            std::optional<int> absent;
            for (int i = first; i < first + PER_WRITER; ++i) {
                // A partial item would read as "unavailable" and throw here.
                const std::optional<QString> stored = store.read(crashNamespace(i));
                if (confirmed.contains(i)) {
                    ASSERT_EQ(stored, crashRecord('k', i)) << i;
                } else if (stored) {
                    ASSERT_EQ(*stored, crashRecord('k', i)) << i;
                    ++unconfirmedButStored;
                } else if (!absent) {
                    absent = i;
                }
            }
            // Whatever the kill interrupted, an empty namespace takes a write
            // now, and a stored one takes its own record again.
            if (absent) {
                store.write(crashNamespace(*absent), crashRecord('p', *absent));
                ASSERT_EQ(store.read(crashNamespace(*absent)), crashRecord('p', *absent));
            }
            if (!confirmed.empty())
                store.write(crashNamespace(*confirmed.begin()), crashRecord('k', *confirmed.begin()));
        }
        windowUs = finishedBeforeKill > 0 ? std::max<long>(300, windowUs * 3 / 4) : windowUs + windowUs / 8;
        bool temporaries = false;
        for (const QString& name : folderEntries(folder)) {
            const bool temporary = FileKeychain::isTemporaryName(name);
            ASSERT_TRUE(temporary || name.startsWith(QStringLiteral("item-"))) << name.toStdString();
            temporaries = temporaries || temporary;
        }
        if (temporaries) ++sawTemporaries;
    }

    // The next keychain opened on the folder removes every stale temporary.
    FileKeychain next(folder);
    for (const QString& name : folderEntries(folder))
        EXPECT_FALSE(FileKeychain::isTemporaryName(name)) << name.toStdString();

    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "[ crash    ] " << kills << " kills in " << seconds << " s (window " << windowUs
              << " us): " << killedMidRun << " mid-run, " << sawTemporaries << " of " << BATCHES
              << " batches left temporaries, " << unconfirmedButStored << " items stored but unconfirmed\n";
    // The kills must really have interrupted writers, or nothing was tested.
    EXPECT_GT(killedMidRun, kills / 3);
}

TEST(KeychainCrash, RacingFirstWritesStoreExactlyOneRecord) {
    constexpr int ROUNDS = 12;
    constexpr int PER_ROUND = 16;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("keychain"));
    const auto started = Clock::now();
    std::map<char, int> wins;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int first = round * PER_ROUND;
        Writer a(folder, 'A', first, PER_ROUND, Writer::Exit::Released);
        Writer b(folder, 'B', first, PER_ROUND, Writer::Exit::Released);
        ASSERT_TRUE(a.waitReady());
        ASSERT_TRUE(b.waitReady());
        a.closeInput();
        b.closeInput();
        const int statusA = a.finish();
        const int statusB = b.finish();
        ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
        ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
        ASSERT_TRUE(a.reported("error").empty());
        ASSERT_TRUE(b.reported("error").empty());

        FileKeychain keychain(folder);
        const ImmutableKeychain store(keychain);
        const std::set<int> okA = a.reported("ok");
        const std::set<int> okB = b.reported("ok");
        const std::set<int> refusedA = a.reported("refused");
        const std::set<int> refusedB = b.reported("refused");
        for (int i = first; i < first + PER_ROUND; ++i) {
            SCOPED_TRACE(i);
            const bool aWon = okA.contains(i);
            ASSERT_NE(aWon, okB.contains(i));  // exactly one success
            ASSERT_EQ(refusedA.contains(i), !aWon);
            ASSERT_EQ(refusedB.contains(i), aWon);
            const char winner = aWon ? 'A' : 'B';
            ASSERT_EQ(store.read(crashNamespace(i)), crashRecord(winner, i));
            ++wins[winner];
        }
    }
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "[ race     ] " << ROUNDS * PER_ROUND << " races in " << seconds << " s: A won " << wins['A']
              << ", B won " << wins['B'] << "\n";
}

}  // namespace
}  // namespace vok::host
