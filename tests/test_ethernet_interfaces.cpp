#include "app/ethernet_captions.h"
#include "fake_platform.h"
#include "platform/qt_clock.h"
#include "platform/qt_network_interfaces.h"
#include "platform/qt_timer.h"
#include "platform/qt_udp_endpoint.h"
#include "session/unit_session.h"
#include "wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// A second network namespace holding the simulated unit, wired to the test's own by a veth pair (10.77.0.1 here,
// 10.77.0.2 there). The test's namespace routes broadcast, multicast and everything else to loopback, so the
// discovery broadcast and the status request sent the usual way never reach the unit: only the copies sent out
// of the veth interface do, as on a laptop whose default route is its Wi-Fi and whose cable goes to the unit.
class UnitNetwork {
 public:
  UnitNetwork() : name_(QStringLiteral("strovane-unit-%1").arg(::getpid())) {}
  ~UnitNetwork() {
    if (sim_.state() != QProcess::NotRunning) {
      sim_.terminate();
      sim_.waitForFinished();
    }
    if (made_)
      run({QStringLiteral("netns"), QStringLiteral("del"), name_});
  }

  // Empty when all went well, otherwise what failed.
  QString make() {
    if (!run({QStringLiteral("netns"), QStringLiteral("add"), name_}))
      return QStringLiteral("cannot make a network namespace (root and iproute2 are needed): ") + error_;
    made_ = true;
    const QList<QStringList> steps{
        QStringList{"link", "add", "sv0", "type", "veth", "peer", "name", "sv1", "netns", name_},
        QStringList{"addr", "add", "10.77.0.1/24", "dev", "sv0"},
        QStringList{"link", "set", "sv0", "up"},
        QStringList{"-n", name_, "addr", "add", "10.77.0.2/24", "dev", "sv1"},
        QStringList{"-n", name_, "addr", "add", "10.77.0.3/24", "dev", "sv1"},
        QStringList{"-n", name_, "link", "set", "sv1", "up"},
        QStringList{"-n", name_, "link", "set", "lo", "up"},
        QStringList{"route", "replace", "default", "dev", "lo"},
    };
    for (const QStringList& step : steps)
      if (!run(step))
        return QStringLiteral("ip ") + step.join(QLatin1Char(' ')) + QStringLiteral(": ") + error_;
    // Its captured bootloader answers from the application's address or from one of its own, at random: the tool
    // must follow it either way.
    const QString capturedFrom = QRandomGenerator::global()->bounded(2) == 1 ? QStringLiteral("10.77.0.3") : QStringLiteral("same");
    qInfo("the unit's captured bootloader answers from %s", qPrintable(capturedFrom));
    sim_.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), name_, QStringLiteral(STROVANE_UNIT_SIM),
                                      QStringLiteral("--udp"), QStringLiteral("--serial-link"), folder_.filePath(QStringLiteral("unit")),
                                      QStringLiteral("--eth-captured-from"), capturedFrom});
    if (!sim_.waitForStarted() || !sim_.waitForReadyRead(10000))
      return QStringLiteral("the unit simulator did not start: ") + QString::fromLocal8Bit(sim_.readAllStandardError());
    return {};
  }

 private:
  bool run(const QStringList& args) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), args);
    const bool ok = ip.waitForFinished() && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    error_ = QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
    return ok;
  }

  QString name_;
  QTemporaryDir folder_;
  QProcess sim_;
  QString error_;
  bool made_ = false;
};

// The session on the real network stack; the serial side is a fake, it plays no part here.
struct Tool {
  test::FakePlatform fakes;
  QtUdpFactory udp;
  QtNetworkInterfaces network;
  QtTimerFactory timers;
  QtClock clock;
  Platform platform{fakes.serialPort, fakes.catalog, udp, network, timers, clock, fakes.pause, fakes.dialogs, QString(), QString(), {}};
  UnitSession session{platform};

  bool until(const std::function<bool()>& done) {
    return test::waitUntil(&session.ethernet, &EthernetMonitor::changed, done, 10s);
  }
};

}  // namespace

class TestEthernetInterfaces : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aModuleOffTheDefaultRoute_isFoundAndCaptured() {
    UnitNetwork unit;
    const QString problem = unit.make();
    if (!problem.isEmpty())
      QSKIP(qPrintable(problem));

    Tool tool;
    tool.session.start();
    const EthernetState& state = tool.session.ethernet.state();
    QVERIFY(tool.until([&] { return captions::ethernetFrames(state).ethStatus == QStringLiteral("Running"); }));
    QCOMPARE(captions::ethernetFrames(state).ethIp, QStringLiteral("10.77.0.2"));
    QCOMPARE(captions::ethernetFrames(state).pcIp, QStringLiteral("10.77.0.1"));  // this PC on the unit's network
    QVERIFY(tool.until([&] { return captions::ethernetFrames(state).bootloadStatus == QStringLiteral("Running 0000"); }));

    // Capture goes out of the interface the bootloader answered on.
    tool.session.bootloader.toggleCapture();
    QVERIFY(tool.until([&] { return captions::ethernetFrames(state).bootloadStatus == QStringLiteral("Captured 4000"); }));
  }
};

QTEST_GUILESS_MAIN(TestEthernetInterfaces)
#include "test_ethernet_interfaces.moc"
