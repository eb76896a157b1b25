// Opens the window beside an in-process unit simulator and drives it into a state worth showing, for the
// screenshots in docs/, and for the tests that close the window in the middle of an operation. Run it on a screen
// (Xvfb, or Qt's offscreen platform) inside a private network namespace; it stays open until killed, or until it
// closes its window itself.
//   capture-window STATE [--folder DIR] [--close-after MS] [--ethernet-stop-acks N]
// --folder keeps the images, the record file and what a run writes in DIR instead of a folder of its own;
// --close-after closes the window MS milliseconds after the last step (the program ends as closing it would);
// --ethernet-stop-acks makes the simulated Ethernet bootloader acknowledge only N blocks.
//   capture-window panels   Poll Start on the simulator's port: both processor panels filled
//   capture-window upload   the relay in its bootloader and an upload under way
//   capture-window records  a record file loaded and a record with failing fields shown
//   capture-window program  a unit programmed from the first record with Program Unit
//   capture-window benches  the record list with the record store's states (programmed on another bench, in
//                           progress on a third, failed last time here, partly written into a unit on the third) and
//                           that record's details in its tooltip
//   capture-window modules  three Ethernet modules on the network, the second chosen and captured, the list open
//   capture-window rack     three Ethernet modules updated with Program All, the second falling silent mid-transfer
//   capture-window ethernet the Ethernet module found, captured, given a new address and reflashed; then both
//                           processor panels filled (the serial input is set aside while the module's
//                           application answers discovery, and taken again once it is captured)

#include "app/main_window.h"
#include "session/stored_settings.h"
#include "tests/support/window_controls.h"
#include "app/qt_dialogs.h"
#include "platform/qt_platform.h"
#include "platform/port_numbering.h"
#include "sim/ethernet_server.h"
#include "sim/serial_server.h"
#include "store/store_database.h"
#include "tests/support/sample_records.h"
#include "tools/image_builder.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

using namespace strovane;
using namespace std::chrono_literals;

namespace {
constexpr int UploadRecords = 600;
constexpr int EthernetBlocks = 1000;
constexpr auto SettleTime = 400ms;  // for the replies of one step to come in before the next click
constexpr auto StepTimeout = 60s;   // for what a step waits for (a processor in its bootloader, a module captured)
// The sample record file of the pictures and the demonstration: a master, its slaves, and a record with mistakes.
const QByteArray SampleRecords = test::records::Header + test::records::RackA1 + test::records::RackA2 +
                                 test::records::RackA3WithMistakes + test::records::RackB1;

// The Qt dialogs, but Open CSV chooses the sample record file without asking.
class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs(Dialogs& real, QString recordFile) : real_(real), recordFile_(std::move(recordFile)) {}
  void beep() override { real_.beep(); }
  void message(const QString& title, const QString& text) override { real_.message(title, text); }
  QString openFileName(const QString&) override { return recordFile_; }
  bool confirm(const QString& title, const QString& text) override { return real_.confirm(title, text); }

 private:
  Dialogs& real_;
  QString recordFile_;
};

// The record store as three benches left it: record 1 programmed on bench-2, record 2 in progress on bench-3,
// record 3 failed here last time, record 4 partly written into a unit on bench-3 (its key write unanswered).
bool fillStore(const QByteArray& records) {
  const QString batch = QString::fromLatin1(QCryptographicHash::hash(records, QCryptographicHash::Sha256).toHex());
  const StoreSetup setup = storedStoreSetup();
  auto bench = [&](const char* name) {
    auto db = std::make_unique<StoreDatabase>(setup.location, StoreOptions{QString::fromLatin1(name), std::chrono::hours(8)});
    return db->open() || db->registerBatch(batch, QStringLiteral("units.csv"), 4) ? nullptr : std::move(db);
  };
  const auto second = bench("bench-2");
  const auto third = bench("bench-3");
  const auto first = bench("bench-1");
  if (!second || !third || !first)
    return false;
  const Claim programmed = second->claim(batch, {1, QStringLiteral("Rack A1"), {}, false, {}});
  RunRecord done{programmed.token, batch, 1, QStringLiteral("bench-2"), RunRecord::Result::Programmed, false,
                 QDateTime::currentMSecsSinceEpoch() - 600000, QStringLiteral("7D101234"), QStringLiteral("7D201234"),
                 QStringLiteral("KVB3101234_R501(1)"), QStringLiteral("2.1.2"), QStringLiteral("2.1.2"),
                 QStringLiteral("PROGRAMMING COMPLETE"), {}, QStringLiteral("complete"), true};
  const Claim failing = first->claim(batch, {3, QStringLiteral("Rack A3 upper shelf"), {}, false, {}});
  RunRecord failed{failing.token, batch, 3, QStringLiteral("bench-1"), RunRecord::Result::Failed, false,
                   QDateTime::currentMSecsSinceEpoch() - 120000, {}, {}, {}, {}, {},
                   QStringLiteral("Could not acquire relay serial number"), {}, QStringLiteral("identity"), false};
  const Claim partly = third->claim(batch, {4, QStringLiteral("Rack B1"), {}, false, {}});
  const UnitSerials unit{QStringLiteral("7D301236"), QStringLiteral("7D401236")};
  RunRecord stopped{partly.token, batch, 4, QStringLiteral("bench-3"), RunRecord::Result::Failed, false,
                    QDateTime::currentMSecsSinceEpoch(), unit.relay, unit.display,
                    QStringLiteral("KVB5201236_R502(2)"), QStringLiteral("2.1.2"), QStringLiteral("2.1.2"),
                    QStringLiteral("Could not set key"), {}, QStringLiteral("memory_writes"), true};
  return !second->write(done) && !first->write(failed) &&
         third->confirmWriting(partly.token, unit).check == ClaimCheck::Held && !third->write(stopped) &&
         third->claim(batch, {2, QStringLiteral("Rack A2"), {}, false, {}}).outcome == Claim::Outcome::Claimed;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QStringList args = QCoreApplication::arguments();
  const QString state = args.value(1, QStringLiteral("panels"));
  const auto option = [&](const char* name) {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    return at > 0 ? args.value(at + 1) : QString();
  };

  QTemporaryDir temporary;
  const QString work = option("--folder").isEmpty() ? temporary.path() : option("--folder");
  const QDir folder(work);
  QFile image(QDir(folder.path()).filePath(FirmwareUpload::target(Processor::Relay).fileName));
  if (!image.open(QIODevice::WriteOnly) || image.write(buildFirmwareImage('R', UploadRecords)) < 0)
    return 1;
  image.close();
  QFile ethernetImage(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
  if (!ethernetImage.open(QIODevice::WriteOnly) || ethernetImage.write(QByteArray(EthernetBlocks * 24, '\x5A')) < 0)
    return 1;
  ethernetImage.close();
  sim::EthernetConfig moduleConfig;
  moduleConfig.imageBytes = EthernetBlocks * 24;
  if (!option("--ethernet-stop-acks").isEmpty())
    moduleConfig.stopAckAfterBlocks = option("--ethernet-stop-acks").toInt();
  sim::EthernetServer module(moduleConfig);
  sim::EthernetConfig secondConfig = moduleConfig.sibling(2);
  if (state == QStringLiteral("rack"))
    secondConfig.stopAckAfterBlocks = EthernetBlocks / 3;
  sim::EthernetServer second(secondConfig);
  sim::EthernetServer third(moduleConfig.sibling(3));
  const bool severalModules = state == QStringLiteral("modules") || state == QStringLiteral("rack");
  if ((state == QStringLiteral("ethernet") || severalModules) && !module.start())
    return 1;
  if (severalModules && !(second.start() && third.start()))
    return 1;

  QDir::setCurrent(folder.path());  // where a run writes its log and record files
  sim::UnitConfig unit;
  if (state != QStringLiteral("program")) {
    unit.relayVersion = {2, 1, 5};
    unit.displayVersion = {2, 1, 6};
  }
  sim::SerialServer simulator(unit);
  simulator.setPacing(true);
  if (!simulator.start(QDir(folder.path()).filePath(QStringLiteral("unit"))))
    return 1;
  qputenv(ExtraPortsVariable, simulator.linkPath().toLocal8Bit());

  const QString recordFile = QDir(folder.path()).filePath(QStringLiteral("units.csv"));
  QFile records(recordFile);
  if (!records.open(QIODevice::WriteOnly) || records.write(SampleRecords) < 0)
    return 1;
  records.close();

  // The record store of the pictures is the folder's own, and this is bench-1.
  qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
  if (qEnvironmentVariableIsEmpty("STROVANE_BENCH_NAME"))
    qputenv("STROVANE_BENCH_NAME", "bench-1");
  if (state == QStringLiteral("benches") && !fillStore(SampleRecords))
    return 1;

  QtDialogs boxes;
  ScriptedDialogs dialogs(boxes, recordFile);
  QtPlatform qt(dialogs, {}, {folder.path(), ImageFolderSettings::installed().userFirmwareFolder});
  UnitSession session(qt.platform(), storedSessionOptions());
  MainWindow window(session);
  test::WindowControls controls(window);
  boxes.setParentWindow(&window);
  window.show();

  // The simulator's port is the last in the list. A step may wait for what it needs (readyBefore, checked at every
  // tick), so that a slow machine gets the same picture, not a click the window refuses.
  QList<std::function<void()>> steps;
  QHash<int, std::function<bool()>> readyBefore;
  const auto gate = [&](std::function<bool()> ready) { readyBefore.insert(int(steps.size()), std::move(ready)); };
  if (state == QStringLiteral("ethernet")) {
    const auto idle = [] {};
    steps << [&] { controls.TextBoxBootloaderIP->setText(QStringLiteral("192.168.1.60")); }
          << [&] { controls.CommandEthernetCapture->click(); } << idle << idle;
    gate([&] { return session.bootloader.ipReady(); });
    steps << [&] { controls.CommandEthernetIP->click(); };
    gate([&] { return session.bootloader.capturedSeen(); });
    steps << [&] { controls.CommandEthernetProgram->click(); };
  }
  if (state == QStringLiteral("modules")) {
    const auto idle = [] {};
    steps << idle << idle << [&] {
      for (int i = 0; i < controls.EthernetModuleSelector->count(); ++i)
        if (controls.EthernetModuleSelector->itemText(i).startsWith(QStringLiteral("STROVANE-PDU-2")))
          Q_EMIT controls.EthernetModuleSelector->activated(i);
    } << [&] { controls.CommandEthernetCapture->click(); } << idle << idle << [&] { controls.EthernetModuleSelector->showPopup(); };
  }
  if (state == QStringLiteral("rack")) {
    const auto idle = [] {};
    steps << idle << idle << [&] { controls.CommandEthernetProgramAll->click(); };
  }
  if (state == QStringLiteral("benches")) {
    steps << [&] { controls.cmdOpenCSV->click(); }
          << [&] { controls.List1->setCurrentIndex(controls.List1->model()->index(3, 0)); }
          << [&] {
               // Record 4's details, shown under the entries so that every mark stays in sight.
               const QModelIndex last = controls.List1->model()->index(3, 0);
               const QPoint below = controls.List1->visualRect(last).bottomLeft() + QPoint(16, 4);
               QToolTip::showText(controls.List1->viewport()->mapToGlobal(below), last.data(Qt::ToolTipRole).toString(),
                                  controls.List1);
             };
  }
  if (state == QStringLiteral("records")) {
    steps << [&] { controls.cmdOpenCSV->click(); }
          << [&] { controls.List1->setCurrentIndex(controls.List1->model()->index(2, 0)); };
  }
  steps << [&] { controls.listcomm->setCurrentRow(controls.listcomm->count() - 1); }
        << [&] { controls.CommandSerialPollStart->click(); };
  if (state == QStringLiteral("program")) {
    steps << [&] { controls.cmdOpenCSV->click(); }
          << [&] { controls.List1->setCurrentIndex(controls.List1->model()->index(0, 0)); }
          << [&] { controls.cmdProgram->click(); };
  }
  if (state == QStringLiteral("upload")) {
    steps << [&] { controls.CommandSerialBaud->click(); }  // 115200
          << [&] { controls.CommandSerialPollStart->click(); };
    gate([&] { return session.panels.relay().mode == ProcessorMode::Running && session.panels.relay().bootloadEnabled; });
    steps << [&] { controls.CommandRelayBootload->click(); }
          << [&] { controls.CommandSerialPollStart->click(); };
    gate([&] { return session.panels.relay().mode == ProcessorMode::Bootloader && session.panels.relay().uploadEnabled; });
    steps << [&] { controls.CommandRelayUpload->click(); };
  }
  if (!option("--close-after").isEmpty()) {
    const int closeAfter = option("--close-after").toInt();
    // Counted from the moment the operation is under way, however long the steps before it took.
    gate([&] { return session.upload.running() || session.ethernetTransfer.running() || session.programRun.busy(); });
    steps << [&window, closeAfter] {
      QTimer::singleShot(closeAfter, &window, [&window] {
        const UnitSession& s = window.session;
        const char* busy = s.upload.running()             ? "an upload"
                           : s.ethernetTransfer.running() ? "an Ethernet transfer"
                           : s.programRun.busy()              ? "a production run"
                                                          : "nothing";
        std::printf("capture-window: closing with %s under way\n", busy);
        std::fflush(stdout);
        window.close();
      });
    };
  }
  int next = 0;
  QTimer stepper;
  stepper.setInterval(SettleTime);
  QElapsedTimer waiting;  // for the step now due
  waiting.start();
  QObject::connect(&stepper, &QTimer::timeout, &window, [&] {
    if (next >= steps.size()) {
      stepper.stop();
      return;
    }
    if (readyBefore.contains(next) && !readyBefore[next]()) {
      if (waiting.elapsed() > std::chrono::milliseconds(StepTimeout).count()) {
        std::printf("capture-window: step %d of %s was not ready within %lld s\n", next + 1, qPrintable(state),
                    static_cast<long long>(StepTimeout.count()));
        std::fflush(stdout);
        QCoreApplication::exit(2);
      }
      return;
    }
    steps[next++]();
    waiting.restart();
  });
  stepper.start();
  std::printf("capture-window: %s\n", qPrintable(state));
  std::fflush(stdout);
  return app.exec();
}
