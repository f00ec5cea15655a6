#include "host/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vok::host {

bool hardenProcess() noexcept {
    const rlimit none{0, 0};
    const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
    // Non-dumpable: no core file even where the limit is raised again, and
    // only a privileged process may ptrace us or read our memory.
    const bool noDump = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCore && noDump;
}

}  // namespace vok::host
