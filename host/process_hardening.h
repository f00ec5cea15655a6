// Process hardening at start, as password managers on Linux do: no core
// dumps, and no debugger attach (ptrace) or /proc/<pid>/mem reads by other
// processes of the same user.
#pragma once

namespace vok::host {

// Sets the core-dump limit to zero and makes the process non-dumpable.
// Returns false when either call failed (the process then runs on: refusing
// to start would not make it safer).
bool hardenProcess() noexcept;

}  // namespace vok::host
