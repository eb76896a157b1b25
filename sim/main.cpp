// strovane-unit-sim: a stand-in Strovane unit on a pseudo-terminal (and, with --udp, on UDP), for tests,
// demos and training. Prints the pseudo-terminal's device path as its first line on standard output.

#include "sim/ethernet_server.h"
#include "sim/options.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int UsageError = 2;
constexpr int StartError = 1;

// SIGINT and SIGTERM end the event loop through a socket pair, so the link is removed on the way out; SIGUSR1 moves the
// bench on to its next unit.
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
  const char byte = char(number);
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void printError(const QString& text) { std::fprintf(stderr, "strovane-unit-sim: %s\n", qPrintable(text)); }

}  // namespace

int main(int argc, char* argv[]) {
  using namespace strovane::sim;
  // Qt's own event dispatcher wakes faster than the GLib one, which this program, with no windows, does not need.
  qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("strovane-unit-sim"));
  // Quiet by default; QT_LOGGING_RULES="strovane.sim.*.debug=true" shows what the unit does.
  QLoggingCategory::setFilterRules(QStringLiteral("strovane.sim.*.debug=false"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "A simulated Strovane unit: relay and display processors with their bootloaders on a pseudo-terminal, "
      "and with --udp the Ethernet module's discovery responder and bootloader."));
  addSimOptions(parser);
  parser.process(app);
  QString error;
  const std::optional<SimOptions> options = readSimOptions(parser, &error);
  if (!options) {
    printError(error);
    return UsageError;
  }

  TraceLog trace;
  if (!options->tracePath.isEmpty() && !trace.open(options->tracePath)) {
    printError(options->tracePath + QStringLiteral(": ") + trace.errorString());
    return StartError;
  }

  SerialServer serial(options->unit, options->faults);
  serial.setPacing(options->pace);
  serial.setTrace(&trace);
  if (!serial.start(options->serialLink)) {
    printError(serial.errorString());
    return StartError;
  }
  BenchPlayer bench(serial, options->unit, options->bench);
  bench.start();
  QObject::connect(&serial, &SerialServer::lineClosed, &app, [] {
    printError(QStringLiteral("pseudo-terminal closed"));
    QCoreApplication::quit();
  });

  std::vector<std::unique_ptr<EthernetServer>> modules;
  for (int k = 1; options->udp && k <= options->ethernetModules; ++k) {
    auto module = std::make_unique<EthernetServer>(k == 1 ? options->ethernet : options->ethernet.sibling(k));
    module->setTrace(&trace);
    if (!module->start()) {
      printError(module->errorString());
      return StartError;
    }
    modules.push_back(std::move(module));
  }

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&bench] {
      char byte = 0;
      if (::read(signalPipe[0], &byte, 1) == 1 && byte == char(SIGUSR1)) {
        bench.next();
        return;
      }
      QCoreApplication::quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onSignal);
  }

  std::printf("%s\n", qPrintable(serial.devicePath()));
  std::fflush(stdout);
  return app.exec();
}
