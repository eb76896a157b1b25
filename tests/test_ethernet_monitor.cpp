#include "app/ethernet_captions.h"
#include "bytes/byte_values.h"
#include "ethernet_replies.h"
#include "fake_platform.h"
#include "hex.h"
#include "session/unit_session.h"

#include <QSignalSpy>
#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {

const QHostAddress& Module = test::ModuleAddress;
const QHostAddress Group(QStringLiteral("230.10.10.11"));
const QHostAddress Broadcast(QStringLiteral("255.255.255.255"));


// A session on fakes, started: a laptop with a wired and a wireless interface besides loopback.
struct Bench {
  test::FakePlatform fakes;
  std::unique_ptr<UnitSession> session;

  Bench() {
    fakes.network.list = {{1, "lo", QHostAddress(QStringLiteral("127.0.0.1")), true, false, false},
                          {2, "eth0", QHostAddress(QStringLiteral("192.168.1.10")), false, true, true},
                          {3, "wlan0", QHostAddress(QStringLiteral("10.0.0.23")), false, true, true}};
    session = std::make_unique<UnitSession>(fakes.platform);
    session->start();
  }
  EthernetMonitor& monitor() { return session->ethernet; }
  const EthernetState& state() { return session->ethernet.state(); }
  captions::EthernetFrames frames() { return captions::ethernetFrames(state()); }
  test::FakeUdpEndpoint& discover() { return static_cast<test::FakeUdpEndpoint&>(*monitor().discoverySocket); }
  test::FakeUdpEndpoint& status() { return static_cast<test::FakeUdpEndpoint&>(*monitor().statusSocket); }
  test::FakeTimer& timer(const std::unique_ptr<Timer>& t) { return static_cast<test::FakeTimer&>(*t); }
  // The module answers the status request, arriving on the wired interface.
  void reply(const QByteArray& datagram, const QHostAddress& from = Module) {
    status().receive(datagram, from, 16388, QHostAddress(QStringLiteral("192.168.1.10")), 2);
  }
};

}  // namespace

class TestEthernetMonitor : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void timers_sendDiscoveryAndStatus_theUsualWayAndOutOfEveryOtherInterface() {
    Bench b;
    QVERIFY(b.discover().isBound());
    QVERIFY(b.status().isBound());
    for (auto* t : {b.monitor().discoveryTimer.get(), b.monitor().statusTimer.get(),
                    b.monitor().discoveryClearTimer.get(), b.monitor().statusClearTimer.get()})
      QVERIFY(t->isActive());
    QCOMPARE(b.monitor().discoveryTimer->interval(), std::chrono::milliseconds(500));
    QCOMPARE(b.monitor().statusClearTimer->interval(), std::chrono::milliseconds(1000));

    b.fakes.timers.advance(std::chrono::milliseconds(500));
    for (auto* e : {&b.discover(), &b.status()}) {
      const bool discovery = e == &b.discover();
      const QByteArray expected = discovery ? QByteArray("Strovane : who is out there?") : hex("5AA50000000000");
      QCOMPARE(e->sent.size(), 3);  // routed, then eth0 and wlan0; never loopback
      for (int i = 0; i < 3; ++i) {
        QCOMPARE(e->sent[i].data, expected);
        QCOMPARE(e->sent[i].host, discovery ? Broadcast : Group);
        QCOMPARE(e->sent[i].port, discovery ? quint16(30303) : quint16(16388));
        QCOMPARE(e->sent[i].interfaceIndex, QList<int>({0, 2, 3})[i]);
      }
    }
  }

  void statusReplies_fillTheBootloadFrame_data() {
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("ready");  // Program and Release green
    QTest::newRow("captured") << QList<QByteArray>{test::statusReply(0x40, 0x08)} << "Captured 4008" << true;
    QTest::newRow("running") << QList<QByteArray>{test::statusReply(0x00)} << "Running 0000" << false;
    QTest::newRow("another state appends") << QList<QByteArray>{test::statusReply(0x40, 0x08), test::statusReply(0x10, 0x08), test::statusReply(0x10, 0x09)}
                                           << "Captured 4008 1008 1009" << true;
    QTest::newRow("an unknown state keeps its latest codes")
        << QList<QByteArray>(6, test::statusReply(0x10, 0x01)) << "No Communication 1001 1001 1001 1001" << false;
    QTest::newRow("green lasts past a running reply") << QList<QByteArray>{test::statusReply(0x40), test::statusReply(0x00)}
                                                      << "Running 0000" << true;
  }
  void statusReplies_fillTheBootloadFrame() {
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QString, status);
    QFETCH(bool, ready);
    Bench b;
    QSignalSpy lost(&b.monitor(), &EthernetMonitor::bootloaderLost);
    for (const QByteArray& r : replies) {
      b.monitor().askStatus();  // each reply answers a request of its own
      b.reply(r);
    }
    QCOMPARE(b.frames().bootloadStatus, status);
    QCOMPARE(b.frames().bootloadId, QStringLiteral("ID = 3412"));
    QCOMPARE(b.frames().bootloadIp, QStringLiteral("192.168.1.50"));
    QCOMPARE(b.state().bootloader.identity, hex("1234"));
    QCOMPARE(b.frames().pcIp, QStringLiteral("192.168.1.10"));
    QCOMPARE(b.session->bootloader.capturedSeen(), ready);  // Program and Release
    QVERIFY(!b.session->bootloader.ipReady());  // no good address typed yet

    // A second of silence: no module, idle buttons, Program back to its caption.
    b.fakes.timers.advance(std::chrono::milliseconds(999));
    QVERIFY(lost.isEmpty());
    b.fakes.timers.advance(std::chrono::milliseconds(1));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(b.frames().bootloadStatus, QStringLiteral("No Communication"));
    QVERIFY(!b.session->bootloader.capturedSeen());
    QCOMPARE(captions::programButton(b.session->ethernetTransfer.shown()), QStringLiteral("Program"));
  }

  void otherSizes_areIgnored_andDoNotHoldTheClearTimerOff() {
    Bench b;
    b.fakes.timers.advance(std::chrono::milliseconds(600));
    b.reply(test::statusReply(0x40) + hex("00"));  // 20 bytes
    b.reply(test::statusReply(0x40).first(18));
    QCOMPARE(b.frames().bootloadStatus, QStringLiteral("No Communication"));
    QVERIFY(b.state().bootloader.identity.isEmpty());
    QCOMPARE(b.timer(b.monitor().statusClearTimer).due(), std::chrono::milliseconds(1000));
  }

  void discoveryReply_showsTheModule_andSetsTheSerialInputAside() {
    Bench b;
    b.discover().receive(QByteArray("STROVANE-PDU   \r\n00:04:A3:12:34:56"), Module, 30303,
                         QHostAddress(QStringLiteral("10.0.0.23")), 3);
    QCOMPARE(b.frames().ethStatus, QStringLiteral("Running"));
    QCOMPARE(b.frames().ethBios, QStringLiteral("STROVANE-PDU   "));
    QCOMPARE(b.frames().ethMac, QStringLiteral("00:04:A3:12:34:56"));
    QCOMPARE(b.frames().ethIp, QStringLiteral("192.168.1.50"));
    QCOMPARE(b.frames().pcIp, QStringLiteral("10.0.0.23"));  // the address it answered to, not 0.0.0.0
    QVERIFY(b.session->link.inputGated());

    b.fakes.timers.advance(std::chrono::milliseconds(1000));
    QCOMPARE(b.frames().ethStatus, QStringLiteral("No Communication"));
    QVERIFY(!b.session->link.inputGated());
  }

  void automaticCapture_sendsThreeWhileNotCaptured_andNoneOnceCaptured() {
    Bench b;
    b.session->bootloader.toggleCapture();
    QCOMPARE(captions::captureButton(b.session->bootloader.captureOn()), QStringLiteral("Capture Enabled\r\nPress to Stop"));
    QVERIFY(b.session->bootloader.captureOn());

    b.monitor().askStatus();
    b.status().sent.clear();
    b.reply(test::statusReply(0x00));
    b.reply(test::statusReply(0x00));  // the same module answering the copy sent out of another interface
    QCOMPARE(b.status().sent.size(), 3);
    for (const auto& s : b.status().sent) {
      QCOMPARE(s.data, hex("5AA51234123403"));
      QCOMPARE(s.host, Group);
      QCOMPARE(s.interfaceIndex, 2);  // out of the interface the module answered on
    }

    b.monitor().askStatus();
    b.status().sent.clear();
    b.reply(test::statusReply(0x40));
    QVERIFY(b.status().sent.isEmpty());

    b.session->bootloader.toggleCapture();  // off again
    QCOMPARE(captions::captureButton(b.session->bootloader.captureOn()), QStringLiteral("Enable Capture"));
    b.monitor().askStatus();
    b.status().sent.clear();
    b.reply(test::statusReply(0x00));
    QVERIFY(b.status().sent.isEmpty());
  }

  // Whatever else arrives on the discovery and status ports (another device's answer, junk, a datagram far too long;
  // on the status port, anything not of 19 bytes) is dropped: the frames, the serial input's gate and the automatic
  // capture stay as they were.
  void junk_touchesNothing() {
    const QByteArray good = QByteArray("STROVANE-PDU   \r\n00:04:A3:12:34:56");
    QList<QByteArray> junk{QByteArray(), QByteArray("x"), QByteArray(3000, char(0x5A)), QByteArray(18, '\0'),
                           hex("5AA50000000000"), test::statusReply(0x00).first(18), test::statusReply(0x00) + hex("00"),
                           good.first(33),
                           QByteArray("STROVANE-PDU   \r\nnot a mac address")};
    for (int i = 0; i < 200; ++i)
      junk.append(QByteArray::number(i * 7919).repeated(i % 13 + 1));
    Bench b;
    b.session->bootloader.toggleCapture();
    b.monitor().askStatus();
    b.status().sent.clear();
    QSignalSpy changed(&b.monitor(), &EthernetMonitor::changed);
    for (const QByteArray& j : junk) {
      b.discover().receive(j, QHostAddress(QStringLiteral("192.168.1.77")), 30303);
      b.reply(j, QHostAddress(QStringLiteral("192.168.1.77")));
    }
    QVERIFY(changed.isEmpty());
    QCOMPARE(b.frames().ethStatus, QStringLiteral("No Communication"));
    QCOMPARE(b.frames().ethBios, QStringLiteral("-"));
    QCOMPARE(b.frames().bootloadStatus, QStringLiteral("No Communication"));
    QVERIFY(!b.session->link.inputGated());
    QVERIFY(b.status().sent.isEmpty());
    QCOMPARE(b.session->bootloader.capturesSent(), 0);
    QVERIFY(b.monitor().modules().list().isEmpty());
    QCOMPARE(b.monitor().ignoredDatagrams(), 2 * junk.size());
  }

  // Several modules answer: each is listed once, the first is chosen by itself, and the frames, the capture and the
  // serial gate follow the chosen one only. Strangers' status answers bring no capture, and the chosen module's at most
  // one burst a status round.
  void severalModules_areListed_andOnlyTheChosenIsActedOn() {
    Bench b;
    const QHostAddress second(QStringLiteral("192.168.1.51"));
    const QHostAddress third(QStringLiteral("192.168.1.52"));
    b.session->bootloader.toggleCapture();
    b.monitor().askStatus();
    b.status().sent.clear();
    b.reply(test::statusReply(0x00));
    QCOMPARE(b.session->bootloader.capturesSent(), 3);
    for (int i = 0; i < 1000; ++i) {  // a flood of answers from other modules, and the chosen one's again
      b.reply(test::statusReply(0x00, 0x00, hex("5678")), second);
      b.reply(test::statusReply(0x00, 0x00, hex("9ABC")), third);
      b.reply(test::statusReply(0x00));
    }
    QCOMPARE(b.status().taken(), QList<QByteArray>(3, hex("5AA51234123403")));
    b.monitor().askStatus();
    b.status().sent.clear();
    b.reply(test::statusReply(0x00, 0x00, hex("5678")), second);
    QVERIFY(b.status().sent.isEmpty());
    b.reply(test::statusReply(0x00));
    QCOMPARE(b.status().taken().size(), 3);

    QCOMPARE(b.monitor().modules().list().size(), 3);
    QCOMPARE(b.monitor().modules().chosenIndex(), 0);
    b.discover().receive(QByteArray("RACK-B2        \r\n00:04:A3:12:34:57"), second, 30303);
    QVERIFY(!b.session->link.inputGated());  // not the chosen module's application
    QCOMPARE(b.frames().ethStatus, QStringLiteral("No Communication"));
    QCOMPARE(b.frames().bootloadId, QStringLiteral("ID = 3412"));

    b.monitor().chooseModule(1);
    QCOMPARE(b.frames().ethBios, QStringLiteral("RACK-B2        "));
    QCOMPARE(b.frames().ethIp, QStringLiteral("192.168.1.51"));
    QCOMPARE(b.frames().bootloadId, QStringLiteral("ID = 7856"));
    QVERIFY(b.session->link.inputGated());
    b.session->bootloader.release();
    QCOMPARE(b.status().taken(), QList<QByteArray>{hex("5AA5567812340" "9")});
  }

  // A module silent for a few seconds is marked gone; when the chosen one goes and one other answers, that one is
  // chosen by itself.
  void aSilentModule_isMarkedGone() {
    Bench b;
    const QHostAddress second(QStringLiteral("192.168.1.51"));
    b.monitor().askStatus();
    b.reply(test::statusReply(0x00));
    b.reply(test::statusReply(0x00, 0x00, hex("5678")), second);
    for (int i = 0; i < 8; ++i) {  // four seconds in which only the second answers
      b.fakes.timers.advance(std::chrono::milliseconds(500));
      b.reply(test::statusReply(0x00, 0x00, hex("5678")), second);
    }
    const auto& list = b.monitor().modules().list();
    QCOMPARE(list.size(), 2);
    QVERIFY(list[0].gone);
    QVERIFY(!list[1].gone);
    QCOMPARE(b.monitor().modules().chosenIndex(), 1);
    QCOMPARE(b.frames().bootloadId, QStringLiteral("ID = 7856"));
  }

  void changeIp_sendsOnlyWhenGreen_releaseAlways() {
    Bench b;
    auto& controls = b.session->bootloader;
    auto& program = static_cast<test::FakeUdpEndpoint&>(b.session->ethernetTransfer.programEndpoint());
    controls.release();  // nothing seen yet: no identity
    QCOMPARE(b.status().taken(), QList<QByteArray>{hex("5AA5123409")});

    controls.setAddressText(QStringLiteral("192.168.1.60"));
    QVERIFY(!controls.addressShownBad());
    controls.sendNewAddress();
    QVERIFY(program.sent.isEmpty());  // not green before the bootloader is captured

    b.monitor().askStatus();
    b.reply(test::statusReply(0x40));
    QVERIFY(controls.ipReady());
    controls.sendNewAddress();
    QCOMPARE(program.taken(), QList<QByteArray>{hex("5AA51234000001C0A8013C")});

    controls.setAddressText(QStringLiteral("192.168.1.255"));
    QVERIFY(controls.addressShownBad());
    QVERIFY(!controls.ipReady());
    controls.sendNewAddress();
    QVERIFY(program.sent.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestEthernetMonitor)
#include "test_ethernet_monitor.moc"
