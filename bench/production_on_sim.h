#pragma once

// What the production benchmarks share: a session on Qt's own sockets and timers and the serial port given, with
// the unit simulator program on a serial link in the working folder, a one-record file opened and its record chosen;
// the programming log and the output record file in the working folder too.

#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "sample_records.h"
#include "session/unit_session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace strovane::bench {

inline const QByteArray OneRecord = test::records::Header + test::records::RackA1;

struct ProductionOnSim {
  QString logPath, outputPath;
  QString problem;  // empty when the session is ready to program the unit
  QProcess simulator;
  test::FakePortCatalog catalog;
  test::FakeDialogs dialogs;
  std::unique_ptr<QtPlatform> platform;
  std::unique_ptr<UnitSession> session;

  ProductionOnSim(SerialPort& port, const QString& folder, const QStringList& simulatorOptions) {
    const QDir work(folder);
    logPath = work.filePath(QStringLiteral("Strovanelog.txt"));
    outputPath = work.filePath(QStringLiteral("instance_serial.csv"));
    QFile records(work.filePath(QStringLiteral("units.csv")));
    if (!records.open(QIODevice::WriteOnly) || records.write(OneRecord) != OneRecord.size()) {
      problem = QStringLiteral("cannot write the record file");
      return;
    }
    records.close();

    const QString link = work.filePath(QStringLiteral("unit"));
    simulator.start(QStringLiteral(STROVANE_UNIT_SIM), QStringList{QStringLiteral("--serial-link"), link} + simulatorOptions);
    if (!simulator.waitForStarted() || !simulator.waitForReadyRead(10000)) {
      problem = QStringLiteral("the unit simulator did not start");
      return;
    }
    catalog.list = {{1, link, {}}};
    platform = std::make_unique<QtPlatform>(dialogs, PlatformParts{.serialPort = &port, .portCatalog = &catalog},
                                            ImageFolderSettings{folder, {}});
    SessionOptions options;
    options.productionFiles = {logPath, outputPath};
    session = std::make_unique<UnitSession>(platform->platform(), options);
    session->ports.rescan();
    session->ports.choosePort(0);
    session->records.loadFile(records.fileName());
    session->records.chooseRecord(0);
    if (!port.isOpen() || !session->records.ready())
      problem = QStringLiteral("the port or the record is not ready");
  }

  ~ProductionOnSim() {
    session.reset();
    simulator.terminate();
    simulator.waitForFinished();
  }

  ProductionOnSim(const ProductionOnSim&) = delete;
  ProductionOnSim& operator=(const ProductionOnSim&) = delete;
};

}  // namespace strovane::bench
