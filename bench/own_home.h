#pragma once

// A home of the benchmark's own, and nothing of the benchmark left running or lying about once it has ended.

#include <chrono>

namespace strovane::bench {

// Called first in main() (after entering a private network, which runs the program again), before any thread, Qt
// object or child process exists. Makes a temporary folder (under TMPDIR, or /tmp) holding a home and the XDG
// folders (config, data, cache, state, runtime), and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR and TMPDIR into it: the benchmark, and every program it starts, reads and writes
// settings, the record store and its journal there, never the user's own; every QTemporaryDir, a private PostgreSQL
// server's among them, lands there too. The variables that point the program at another store or bench
// (STROVANE_RECORD_STORE, STROVANE_BENCH_NAME, STROVANE_RECORD_LEASE_SECONDS) or add serial ports
// (STROVANE_EXTRA_SERIAL_PORTS) are cleared. A display keeps working: XAUTHORITY and WAYLAND_DISPLAY are made to
// name the user's, when they named them through the old home or runtime folder.
//
// Then the process splits in two. The benchmark goes on in the child, and returns from here. The parent stays behind
// as its guard, a child subreaper, so that whatever the benchmark starts falls to it once its own parent has gone (a
// PostgreSQL server, which detaches itself from pg_ctl, falls to it at once). The guard passes SIGINT, SIGTERM and
// SIGHUP on to the benchmark, and stops it (SIGTERM, then SIGKILL five seconds later) should it not have ended within
// `bound`, saying so: every wait a benchmark has (on a simulator, a server, a network that may lack a route) ends
// within it. Once the benchmark has ended, however it ended (returning from main(), die(), an
// exception that nothing caught, a signal), it stops every process still running below it (SIGTERM, then SIGKILL
// after five seconds), waits for each, says on standard error which it had to stop, removes the folder, and ends as
// the benchmark did: with its exit code, or by its signal. Should the guard itself be killed, the benchmark gets
// SIGTERM.
inline constexpr std::chrono::seconds DefaultBound{30 * 60};
void enterOwnHome(std::chrono::seconds bound = DefaultBound);

}  // namespace strovane::bench
