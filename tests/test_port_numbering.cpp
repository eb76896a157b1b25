/*
 * Checks that numberPorts turns the machine's serial devices and any extra paths into one gapless
 * COM1, COM2, ... numbering, and that extraPortsFromEnvironment reads those extra paths from an
 * environment variable. The data-driven test feeds each row's machine paths in as SerialDevice
 * entries with an empty second field. It then requires numbers to start at 1, each list text to be
 * "COM" plus that number, and the device paths to come out in the row's expected order.
 */
#include "platform/port_numbering.h"

#include <QTest>

using namespace strovane;

class TestPortNumbering : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void order_data() {
    QTest::addColumn<QStringList>("machine");
    QTest::addColumn<QStringList>("extras");
    QTest::addColumn<QStringList>("expected");  // device paths for COM1, COM2, ...

    // USB adapters come first, then ACM, AMA and plain serial devices, and ttyS2 precedes ttyS10,
    // so the trailing numbers are compared by value rather than as text.
    QTest::newRow("adapters first, then by name and number")
        << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyAMA0"}
        << QStringList{}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyAMA0", "/dev/ttyS2", "/dev/ttyS10"};
    QTest::newRow("extras after the machine's own, duplicates once")
        << QStringList{"/dev/ttyS0"} << QStringList{"/tmp/unit", "/dev/ttyS0", "/tmp/unit", "/dev/pts/7"}
        << QStringList{"/dev/ttyS0", "/tmp/unit", "/dev/pts/7"};
    QStringList many;
    QStringList expected;
    for (int i = 0; i < 32; ++i)
      many.append(QStringLiteral("/dev/ttyS%1").arg(i));
    for (int i = 0; i < 15; ++i)
      expected.append(QStringLiteral("/dev/ttyS%1").arg(i));
    // Only ttyS0 to ttyS14 are expected, so the extra path still gets a number and is sixteenth.
    QTest::newRow("more than sixteen: extras keep their place") << many << QStringList{"/dev/pts/3"}
                                                                << (expected + QStringList{"/dev/pts/3"});
    QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{};
  }
  void order() {
    QFETCH(QStringList, machine);
    QFETCH(QStringList, extras);
    QFETCH(QStringList, expected);
    QList<SerialDevice> devices;
    for (const QString& path : machine)
      devices.append({path, {}});
    const auto ports = numberPorts(devices, extras);
    QStringList paths;
    for (int i = 0; i < ports.size(); ++i) {
      QCOMPARE(ports[i].number, i + 1);
      QCOMPARE(ports[i].listText(), QStringLiteral("COM%1").arg(i + 1));
      paths.append(ports[i].devicePath);
    }
    QCOMPARE(paths, expected);
  }

  void environment_isColonSeparated() {
    // The empty piece between the two colons yields no path.
    qputenv(ExtraPortsVariable, "/tmp/a::/dev/pts/4");
    QCOMPARE(extraPortsFromEnvironment(), (QStringList{"/tmp/a", "/dev/pts/4"}));
    qunsetenv(ExtraPortsVariable);
    QVERIFY(extraPortsFromEnvironment().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestPortNumbering)
#include "test_port_numbering.moc"
