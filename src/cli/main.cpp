/*
 * Sets the application's names, then returns what the command runner returns.
 */
#include "cli/command_runner.h"
#include "session/stored_settings.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  strovane::setApplicationNames();
  return strovane::cli::runCommandLine(app);
}
