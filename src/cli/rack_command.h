#pragma once

#include "cli/command.h"

#include <QByteArray>
#include <QStringList>

namespace strovane::cli {

// `strovane ethernet program --all | --modules FILE | --module X --module Y [--parallel N]`: the session's rack update,
// rendered here. A line for each module as it ends (standard error), a table of them all at the end (standard
// output), or with --json a "module" event each and a result with every module and a summary.
class RackCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;

  void start() override;
  void interrupt() override;

 private:
  bool readModulesFile();
  void onListed();
  void onModuleFinished(int index);
  void onFinished();

  QStringList modules_;
  QByteArray image_;
};

}  // namespace strovane::cli
