#pragma once

class QCoreApplication;

namespace strovane::cli {

// The command-line program: parses the command line, builds the platform and the session, runs the command on the
// event loop (Ctrl-C stopping it cleanly) and returns the exit code.
int runCommandLine(QCoreApplication& app);

}  // namespace strovane::cli
