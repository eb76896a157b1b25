#include "hex.h"
#include "link_bench.h"
#include "serial/frame_codec.h"
#include "serial/panel_commands.h"
#include "serial/processor_panels.h"
#include "serial/protocol.h"

#include <QSignalSpy>
#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace std::chrono_literals;

namespace {

struct Bench : test::LinkBench {
  explicit Bench(qint32 baud = LineSettings::Slow) : LinkBench(baud) {
    QObject::connect(&link, &SerialLink::replyReceived, &panels, &ProcessorPanels::applyReply);
  }
  // The unit has sent these replies: the panels show them. What the reply rules sent meanwhile is forgotten.
  void given(std::initializer_list<const char*> replies) {
    for (const char* r : replies)
      receive(serial::encodeFrame(hex(r)));
    link.setPolling(false);
    sent();
    fakes.pause.sleeps.clear();
  }
  ProcessorPanels panels{link, fakes.serialPort};
  PanelCommands commands{link, fakes.serialPort, fakes.pause, panels};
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
    // The relay was in its bootloader (Upload on), the display is; the relay runs at ID 4 again.
    b.given({"FC2112345678", "FD213D101234", "042112345678"});
    b.commands.startPolling();
    QCOMPARE(b.sent(), frames({"0026"}));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QVERIFY(!b.panels.relay().versionKnown());
    QCOMPARE(b.panels.ids().relayAddress, quint8(0));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QCOMPARE(b.panels.display().mode, ProcessorMode::Unknown);
    QVERIFY(!b.panels.relay().idSetEnabled);
    // Upload buttons and the Bootload buttons' enabled state stay as they were.
    QVERIFY(b.panels.relay().uploadEnabled);
    QVERIFY(b.panels.relay().bootloadEnabled);
    QVERIFY(!b.link.polling());  // set by the first status reply, not here

    b.commands.stopPolling();
    QCOMPARE(b.sent(), frames({"0027"}));
  }

  void relayScan_at9600_sendsThirtyTwoRequestsWithoutPauses() {
    Bench b;
    b.given({"012112345678"});
    b.link.setPolling(true);
    b.commands.findRelay();
    QList<QByteArray> expected{serial::stopPollingFrame()};
    for (int a = 0; a <= 31; ++a)
      expected.append(serial::encodeFrame(bytes({quint8(a), 0x28})));
    QCOMPARE(b.sent(), expected);  // the stop-polling frame before the first request only
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>{10ms});
    QVERIFY(!b.panels.relay().bootloadEnabled);
    QVERIFY(!b.panels.relay().scanAddress);
  }

  void relayScan_at115200_pausesAfterEachRequest() {
    Bench b(115200);
    b.commands.findRelay();
    QCOMPARE(b.sent().size(), 32);
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>(32, 5ms));
  }

  void displayScan_covers128To249() {
    Bench b;
    b.commands.findDisplay();
    const auto sent = b.sent();
    QCOMPARE(sent.size(), 122);
    QCOMPARE(sent.first(), hex("10028028A81003"));
    QCOMPARE(sent.last(), serial::encodeFrame(hex("F928")));
  }

  void bootload_entersOrExits_byTheProcessorsMode() {
    Bench b;
    b.given({"032112345678", "85287D201234020102"});  // relay at ID 3, display at 0x85
    b.panels.setUploaded(Processor::Relay, PanelState::Blocks{3, 3});
    b.commands.toggleRelayBootloader();
    QCOMPARE(b.sent(), frames({"0315123456780100" "00"}));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QVERIFY(!b.panels.relay().bootloadEnabled);
    QVERIFY(!b.panels.relay().uploadEnabled);
    QVERIFY(!b.panels.relay().uploaded);
    QVERIFY(!b.panels.relay().idSetEnabled);
    QCOMPARE(b.panels.ids().relayAddress, quint8(0));

    b.given({"FC2112345678"});  // the relay bootloader: "Exit Bootload"
    b.commands.toggleRelayBootloader();
    QCOMPARE(b.sent(), frames({"FC1512345678"}));

    b.given({"85287D201234020102"});  // the display at 0x85: "Enter Bootload"
    b.commands.toggleDisplayBootloader();
    QCOMPARE(b.sent(), frames({"FB157D201234010000"}));  // through FB whatever the display's address
    b.given({"FD217D201234"});  // the display bootloader: "Exit Bootload"
    b.commands.toggleDisplayBootloader();
    QCOMPARE(b.sent(), frames({"FD157D201234"}));
    QCOMPARE(b.panels.display().mode, ProcessorMode::Unknown);
  }

  void setRelayId_renumbersAndAsksBothProcessors() {
    Bench b;
    b.given({"012112345678"});
    b.commands.setRelayIdToOne();
    const auto sent = b.sent();
    QCOMPARE(sent, frames({"FA231234567801", "0128", "8128"}));
    QCOMPARE(sent.first(), hex("1002FA23123456780132" "1003"));
    QCOMPARE(b.fakes.pause.sleeps, (QList<std::chrono::milliseconds>{100ms, 100ms}));
  }

  // While an upload or a run holds the line, no command sends, pauses or touches a panel.
  void everyCommand_doesNothing_whileAnotherHoldsTheLine() {
    const QList<std::function<void(PanelCommands&)>> commands{
        [](PanelCommands& c) { c.startPolling(); },      [](PanelCommands& c) { c.stopPolling(); },
        [](PanelCommands& c) { c.findRelay(); },   [](PanelCommands& c) { c.findDisplay(); },
        [](PanelCommands& c) { c.toggleRelayBootloader(); },  [](PanelCommands& c) { c.toggleDisplayBootloader(); },
        [](PanelCommands& c) { c.setRelayIdToOne(); },
    };
    for (const LineUser holder : {LineUser::Upload, LineUser::Run})
      for (const auto& command : commands) {
        Bench b(LineSettings::Fast);
        b.given({"012112345678", "FD213D101234"});
        QVERIFY(b.owner.take(holder));
        QSignalSpy panels(&b.panels, &ProcessorPanels::changed);
        command(b.commands);
        QVERIFY(b.sent().isEmpty());
        QVERIFY(b.fakes.pause.sleeps.isEmpty());
        QVERIFY(panels.isEmpty());
      }
  }
};

QTEST_GUILESS_MAIN(TestPanelCommands)
#include "test_panel_commands.moc"
