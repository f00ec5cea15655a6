// Writer process of the crash tests: stores a run of records through the
// write-once store over a FileKeychain, reporting each outcome on stdout the
// moment it is known, so the test can kill it at any point and knows what had
// been confirmed.
//
//   keychain_writer <folder> <tag> <first index> <count> [wait]
//
// Prints "ready" once the keychain is open; with "wait", then waits for end
// of input before writing (so two writers can be released together). Then one
// line per index: "ok <i>", "refused <i>" (a different record is stored) or
// "error <i>" (any other failure).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/crash_records.h"
#include "host/file_keychain.h"
#include "host/immutable_keychain.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + '\n';
    // Unbuffered: a line is in the pipe before the next step can be killed.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const char tag = argv[2][0];
    const int first = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const bool wait = argc > 5 && std::string(argv[5]) == "wait";

    vok::host::FileKeychain keychain(folder);
    const vok::host::ImmutableKeychain store(keychain);
    say("ready");
    if (wait) {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    for (int i = first; i < first + count; ++i) {
        try {
            store.write(vok::testing::crashNamespace(i), vok::testing::crashRecord(tag, i));
            say("ok " + std::to_string(i));
        } catch (const vok::host::IdentityStorageError& failure) {
            say((failure.kind() == vok::host::IdentityStorageError::Kind::replacement ? "refused " : "error ") +
                std::to_string(i));
        } catch (const std::exception&) {
            say("error " + std::to_string(i));
        }
    }
    return 0;
}
