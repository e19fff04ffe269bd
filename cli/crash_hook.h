// A hook for the crash test. With QUILLON_KILL_AFTER_WRITES=N (N > 0) in the environment,
// quillon-cli ends itself with SIGKILL right after its Nth write into a file, as a crash
// would: no buffer is flushed, no destructor runs, nothing is cleaned up. N = 0 only counts,
// and the count is printed on stderr at the end ("quillon-cli: N writes"), so that the test
// knows how many points there are to walk. Without the variable nothing is installed.
#pragma once

namespace quillon::cli {

// Reads the variable and, when it is set, puts an opener in place (cFileOpener) that wraps
// every file the program opens so as to count its writes (a chunk copied by the kernel is
// one write). Where there is no SIGKILL (Windows) it does nothing.
void InstallCrashHook();

}  // namespace quillon::cli
