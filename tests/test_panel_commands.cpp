#include "hex.h"
#include "link_bench.h"
#include "serial/frame_codec.h"
#include "serial/panel_commands.h"
#include "serial/processor_panels.h"
#include "serial/protocol.h"

#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace std::chrono_literals;

namespace {

struct Bench : test::LinkBench {
  using LinkBench::LinkBench;
  ProcessorPanels panels{link, fakes.serialPort};
  qint16 recordUnitId = 0;
  PanelCommands commands{link, fakes.serialPort, fakes.pause, panels, recordUnitId};
};

QList<QByteArray> frames(std::initializer_list<const char*> payloads) {
  QList<QByteArray> out;
  for (const char* p : payloads)
    out.append(serial::encodeFrame(hex(p)));
  return out;
}
}  // namespace

class TestPanelCommands : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void pollStartAndStop() {
    Bench b;
    b.panels.relay.status = QStringLiteral("Running ID=1");
    b.panels.relay.bootloadCaption = QStringLiteral("Enter Bootload");
    b.panels.relay.bootloadEnabled = true;
    b.panels.relay.uploadEnabled = true;
    b.panels.relay.idSetEnabled = true;
    b.panels.display.bootloadCaption = QStringLiteral("Exit Bootload");
    b.panels.ids.RelayAddress = 4;
    b.commands.pollStart();
    QCOMPARE(b.sent(), frames({"0026"}));
    QCOMPARE(b.panels.relay.status, QStringLiteral("No Communication"));
    QCOMPARE(b.panels.relay.version, QStringLiteral("Version unavailable"));
    QCOMPARE(b.panels.ids.RelayAddress, quint8(0));
    QVERIFY(b.panels.relay.bootloadCaption.isEmpty());
    QVERIFY(b.panels.display.bootloadCaption.isEmpty());
    QVERIFY(!b.panels.relay.idSetEnabled);
    // Upload buttons and the Bootload buttons' enabled state stay as they were.
    QVERIFY(b.panels.relay.uploadEnabled);
    QVERIFY(b.panels.relay.bootloadEnabled);
    QVERIFY(!b.link.polling());  // set by the first status reply, not here

    b.commands.pollStop();
    QCOMPARE(b.sent(), frames({"0027"}));
  }

  void relayScan_at9600_sendsThirtyTwoRequestsWithoutPauses() {
    Bench b;
    b.link.setPolling(true);
    b.panels.relay.bootloadEnabled = true;
    b.commands.relayVersion();
    QList<QByteArray> expected{serial::stopPollingFrame()};
    for (int a = 0; a <= 31; ++a)
      expected.append(serial::encodeFrame(serial::bytes({quint8(a), 0x28})));
    QCOMPARE(b.sent(), expected);  // the stop-polling frame before the first request only
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>{10ms});
    QVERIFY(!b.panels.relay.bootloadEnabled);
    QCOMPARE(b.panels.relay.versionCaption, QStringLiteral("Version"));
  }

  void relayScan_at115200_pausesAfterEachRequest() {
    Bench b(115200);
    b.commands.relayVersion();
    QCOMPARE(b.sent().size(), 32);
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>(32, 5ms));
  }

  void displayScan_covers128To249() {
    Bench b;
    b.commands.displayVersion();
    const auto sent = b.sent();
    QCOMPARE(sent.size(), 122);
    QCOMPARE(sent.first(), hex("10028028A81003"));
    QCOMPARE(sent.last(), serial::encodeFrame(hex("F928")));
  }

  void bootload_entersOrExits_byItsCaption() {
    Bench b;
    b.panels.ids.RelayID = hex("12345678");
    b.panels.ids.RelayAddress = 3;
    b.panels.ids.DisplayID = hex("7D201234");
    b.panels.relay.bootloadCaption = QStringLiteral("Enter Bootload");
    b.panels.relay.uploadCaption = QStringLiteral("Programmed 3\r\nof 3 blocks");
    b.panels.relay.idSetEnabled = true;
    b.commands.relayBootload();
    QCOMPARE(b.sent(), frames({"0315123456780100" "00"}));
    QVERIFY(b.panels.relay.bootloadCaption.isEmpty());
    QVERIFY(!b.panels.relay.bootloadEnabled);
    QVERIFY(!b.panels.relay.uploadEnabled);
    QCOMPARE(b.panels.relay.uploadCaption, QStringLiteral("Upload"));
    QVERIFY(!b.panels.relay.idSetEnabled);
    QCOMPARE(b.panels.ids.RelayAddress, quint8(0));

    b.panels.relay.bootloadCaption = QStringLiteral("Exit Bootload");
    b.commands.relayBootload();
    QCOMPARE(b.sent(), frames({"FC1512345678"}));

    b.panels.display.bootloadCaption = QStringLiteral("Enter Bootload");
    b.panels.ids.DisplayAddress = 0x85;
    b.commands.displayBootload();
    QCOMPARE(b.sent(), frames({"FB157D201234010000"}));  // through FB whatever the display's address
    b.panels.display.bootloadCaption = QStringLiteral("Exit Bootload");
    b.commands.displayBootload();
    QCOMPARE(b.sent(), frames({"FD157D201234"}));
    QCOMPARE(b.panels.display.status, QStringLiteral("No Communication"));
  }

  void setRelayId_renumbersAndAsksBothProcessors() {
    Bench b;
    b.panels.ids.RelayID = hex("12345678");
    b.commands.relayIdSet();
    const auto sent = b.sent();
    QCOMPARE(sent, frames({"FA231234567801", "0128", "8128"}));
    QCOMPARE(sent.first(), hex("1002FA23123456780132" "1003"));
    QCOMPARE(b.fakes.pause.sleeps, (QList<std::chrono::milliseconds>{100ms, 100ms}));
    QCOMPARE(b.recordUnitId, qint16(1));
  }
};

QTEST_GUILESS_MAIN(TestPanelCommands)
#include "test_panel_commands.moc"
