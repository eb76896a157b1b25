// Opens the window beside an in-process unit simulator and drives it into a state worth showing, for the
// screenshots in docs/. Run it on a screen (Xvfb) inside a private network namespace; it stays open until
// killed.
//   capture-window panels   Poll Start on the simulator's port: both processor panels filled
//   capture-window upload   the relay in its bootloader and an upload under way
//   capture-window ethernet the Ethernet module found, captured, given a new address and reflashed; then both
//                           processor panels filled (the serial input is set aside while the module's
//                           application answers discovery, and taken again once it is captured)

#include "app/main_window.h"
#include "app/qt_platform.h"
#include "platform/port_numbering.h"
#include "sim/ethernet_server.h"
#include "sim/serial_server.h"
#include "tools/image_builder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace strovane;
using namespace std::chrono_literals;

namespace {
constexpr int UploadRecords = 600;
constexpr int EthernetBlocks = 1000;
constexpr auto SettleTime = 400ms;  // for the replies of one step to come in before the next click
}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("panels");

  QTemporaryDir folder;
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
  sim::EthernetServer module(moduleConfig);
  if (state == QStringLiteral("ethernet") && !module.start())
    return 1;

  sim::UnitConfig unit;
  unit.relayVersion = {2, 1, 5};
  unit.displayVersion = {2, 1, 6};
  sim::SerialServer simulator(unit);
  simulator.setPacing(true);
  if (!simulator.start(QDir(folder.path()).filePath(QStringLiteral("unit"))))
    return 1;
  qputenv(ExtraPortsVariable, simulator.linkPath().toLocal8Bit());

  QtPlatform qt(folder.path());
  MainWindow window(qt.platform);
  qt.dialogs.setParentWindow(&window);
  window.show();

  // The simulator's port is the last in the list.
  QList<std::function<void()>> steps;
  if (state == QStringLiteral("ethernet")) {
    const auto idle = [] {};
    steps << [&] { window.TextBoxBootloaderIP->setText(QStringLiteral("192.168.1.60")); }
          << [&] { window.CommandEthernetCapture->click(); } << idle << idle << idle << idle
          << [&] { window.CommandEthernetIP->click(); } << [&] { window.CommandEthernetProgram->click(); };
  }
  steps << [&] { window.listcomm->setCurrentRow(window.listcomm->count() - 1); }
        << [&] { window.CommandSerialPollStart->click(); };
  if (state == QStringLiteral("upload")) {
    steps << [&] { window.CommandSerialBaud->click(); }  // 115200
          << [&] { window.CommandSerialPollStart->click(); }
          << [&] { window.CommandRelayBootload->click(); }
          << [&] { window.CommandSerialPollStart->click(); }
          << [&] { window.CommandRelayUpload->click(); };
  }
  int next = 0;
  QTimer stepper;
  stepper.setInterval(SettleTime);
  QObject::connect(&stepper, &QTimer::timeout, &window, [&] {
    if (next < steps.size())
      steps[next++]();
    else
      stepper.stop();
  });
  stepper.start();
  std::printf("capture-window: %s\n", qPrintable(state));
  std::fflush(stdout);
  return app.exec();
}
