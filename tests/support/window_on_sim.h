#pragma once

#include "app/main_window.h"
#include "window_controls.h"
#include "pty_platform.h"
#include "sample_records.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "tools/image_builder.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace strovane::test {

// Two masters: the first is a unit of the simulator's default kind, the second of another.
inline const QByteArray SampleRecords = records::Header + records::RackA1 + records::RackB1;

// The window on a real serial port to the unit simulator's pseudo-terminal, with a record file to choose from and
// the run's files in a working folder of the test's own. The run's fixed waits pass at once, and its reply
// time-out fires as soon as the simulator has handled a request without answering it: the fake timers make a run
// take no longer than its replies.
struct WindowOnSim : PtyPlatform {
  QTemporaryDir folder;
  QString previousFolder = QDir::currentPath();
  sim::TraceLog trace;
  std::unique_ptr<sim::SerialServer> unit;
  std::unique_ptr<UnitSession> session;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WindowControls> controls;

  explicit WindowOnSim(const sim::UnitConfig& config = {}, const sim::Faults& faults = {},
                       const SessionOptions& options = {}) {
    QDir::setCurrent(folder.path());
    if (!trace.open(folder.filePath(QStringLiteral("trace.jsonl"))))
      qFatal("cannot open the trace");
    QFile file(folder.filePath(QStringLiteral("units.csv")));
    if (!file.open(QIODevice::WriteOnly) || file.write(SampleRecords) != SampleRecords.size())
      qFatal("cannot write the records");
    file.close();
    dialogs.nextFileName = file.fileName();
    plugIn(config, faults);
    session = std::make_unique<UnitSession>(platform, options);
    window = std::make_unique<MainWindow>(*session);
    controls = std::make_unique<WindowControls>(*window);
    ProgramUnitRun& run = w().session.programRun;
    // A wait passes once the unit has taken in what was sent before it, as real time would let it.
    QObject::connect(static_cast<FakeTimer*>(&run.pauseTimer()), &FakeTimer::started, &run, [&run] {
      QMetaObject::invokeMethod(
          &run,
          [&run] {
            QCoreApplication::processEvents();
            static_cast<FakeTimer&>(run.pauseTimer()).fire();
          },
          Qt::QueuedConnection);
    });
    hookTimeOuts();
  }
  ~WindowOnSim() {
    controls.reset();
    window.reset();
    session.reset();
    QDir::setCurrent(previousFolder);
  }
  WindowControls& w() { return *controls; }
  ProgramUnitRun& run() { return w().session.programRun; }

  // Another simulated unit on a pseudo-terminal of its own, the only port the list will show after a refresh.
  void plugIn(const sim::UnitConfig& config = {}, const sim::Faults& faults = {}) {
    unit = std::make_unique<sim::SerialServer>(config, faults);
    if (!unit->start())
      qFatal("simulator: %s", qPrintable(unit->errorString()));
    unit->setTrace(&trace);
    catalog.list = {{1, unit->devicePath(), {}}};
    if (window)
      hookTimeOuts();
  }
  // Pulls the unit's line out once it has taken a request that starts with `head`, as a cable pulled mid-run;
  // a unit plugged in afterwards is left alone.
  void unplugWhenHeard(const QByteArray& head) {
    sim::SerialServer* heard = unit.get();
    QObject::connect(heard, &sim::SerialServer::requestHandled, heard, [heard, head](const QByteArray& request) {
      if (request.startsWith(head))
        QMetaObject::invokeMethod(heard, [heard] { heard->closeLine(); }, Qt::QueuedConnection);
    });
  }
  void hookTimeOuts() {
    ProgramUnitRun& run = w().session.programRun;
    QObject::connect(unit.get(), &sim::SerialServer::requestHandled, &run,
                     [&run](const QByteArray& request, const QList<QByteArray>& replies) {
                       if (replies.isEmpty() && run.awaitingReply() && request == run.lastRequest())
                         static_cast<FakeTimer&>(run.replyTimer()).fire();
                     });
  }

  // Opens the first port, loads the record file and chooses record `record`.
  void prepare(int record) {
    w().listcomm->setCurrentRow(0);
    QVERIFY(port.isOpen());
    QTest::mouseClick(w().cmdOpenCSV, Qt::LeftButton);
    w().List1->setCurrentIndex(w().List1->model()->index(record, 0));
  }
  // A relay image of `records` records in the working folder, where the upload looks for it; then the technician's
  // way to the upload: Poll Start, Enter Bootload, Poll Start until the bootloader has reported itself. Replies the
  // relay sent before it took the bootload request can still come in after that Poll Start and show it running; a
  // status reply among them has the tool ask the relay its version, and the stop request sent ahead of that ends the
  // poll. So while the panel shows the relay running, Poll Start is clicked again. Those replies are few; a relay
  // still running after several rounds never went into its bootloader.
  bool relayReadyForUpload(int records) {
    QFile image(FirmwareUpload::target(Processor::Relay).fileName);
    if (!image.open(QIODevice::WriteOnly) || image.write(buildFirmwareImage('R', records)) < 0)
      return false;
    image.close();
    QTest::mouseClick(w().CommandSerialPollStart, Qt::LeftButton);
    if (!waitUntil(&w().session.panels, &ProcessorPanels::changed, [&] { return w().CommandRelayBootload->isEnabled(); }))
      return false;
    QTest::mouseClick(w().CommandRelayBootload, Qt::LeftButton);
    const auto uploadable = [&] { return w().CommandRelayUpload->isEnabled(); };
    const auto relayRuns = [&] { return w().LabelRelayStatus->text().startsWith(QStringLiteral("Running")); };
    constexpr int PollStarts = 8;
    for (int round = 0; round < PollStarts && !uploadable(); ++round) {
      QTest::mouseClick(w().CommandSerialPollStart, Qt::LeftButton);
      if (!waitUntil(&w().session.panels, &ProcessorPanels::changed, [&] { return uploadable() || relayRuns(); }))
        return false;
    }
    return uploadable();
  }
  // Program Unit, and the run to its end.
  bool program() {
    QTest::mouseClick(w().cmdProgram, Qt::LeftButton);
    return waitUntil(&run(), &ProgramUnitRun::finished, [&] { return !run().busy(); });
  }
  QByteArray file(const QString& name) const {
    QFile f(folder.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString lastLine() { return run().logText().section(QStringLiteral("\r\n"), -1); }
};

}  // namespace strovane::test
