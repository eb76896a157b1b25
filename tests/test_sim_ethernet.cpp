/*
 * Tests the simulator's Ethernet server on real UDP sockets. A discovery broadcast is answered by
 * unicast, and the bootloader, reached through its multicast group, is taken through status,
 * capture, address change, three program blocks and release, with each received datagram written
 * to a JSON-lines trace. A stop-after-blocks setting leaves later blocks unanswered. Each test
 * starts its own EthernetServer and SimUdpClient, sends datagrams and reads replies with next(),
 * whose empty result means no reply came.
 */
#include "hex.h"
#include "sim/ethernet_server.h"
#include "sim/trace_log.h"
#include "sim_udp_client.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace strovane::sim;

namespace {

const QHostAddress Loopback = QHostAddress(QHostAddress::LocalHost);
const QHostAddress Broadcast = QHostAddress(QHostAddress::Broadcast);
// The multicast address is parsed from the protocol's BootloaderGroup text, so the tests follow
// whatever group the server joins.
const QHostAddress Group = QHostAddress(QString::fromLatin1(sim::ethernet::BootloaderGroup));
// 5A A5 is the magic, followed by two two-byte fields and the command byte, which is 00 here. A
// reply in the Header form repeats these seven bytes, so the comparisons below begin with them.
const QByteArray StatusRequest = hex("5A A5 0000 0000 00");
const QByteArray Capture = hex("5A A5 1234 1234 03");
// The block has identity 1234, the sequence number at byte 5, command 04, and 24 data bytes that
// each equal the sequence. For example, block(2) carries 24 bytes of 0x02, which lets the image
// check below tell the blocks apart.
QByteArray block(quint8 sequence) {
  return QByteArray(hex("5A A5 1234 00") + char(sequence) + hex("04") + QByteArray(24, char(sequence)));
}
}  // namespace

// The Ethernet side on real sockets at its real ports. Runs inside a network namespace of its own
// (registered NETNS), where the broadcast and multicast routes lead to loopback.
class TestSimEthernet : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void discoveryBroadcast_answeredByUnicast() {
    EthernetServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    test::SimUdpClient client;
    client.send("Strovane : who is out there?", Broadcast, sim::ethernet::DiscoveryPort);
    const std::optional<QNetworkDatagram> reply = client.next();
    QVERIFY(reply);
    QCOMPARE(reply->data().size(), 34);
    // The reply is 34 bytes: a 15-character padded name, two separator bytes at 15 and 16 that
    // this check skips, and a 17-character MAC.
    QCOMPARE(reply->data().first(15) + reply->data().mid(17), QByteArray("STROVANE-PDU   00:04:A3:12:34:56"));
    QCOMPARE(reply->senderPort(), int(sim::ethernet::DiscoveryPort));
    // The answer goes to the client's loopback address rather than back to broadcast, which is
    // what makes it unicast.
    QCOMPARE(reply->destinationAddress(), Loopback);
  }

  void bootloaderOnTheGroup_captureProgramRelease() {
    QTemporaryDir dir;
    TraceLog trace;
    QVERIFY(trace.open(dir.filePath(QStringLiteral("trace.jsonl"))));
    EthernetConfig config;
    // A 72-byte image is three 24-byte blocks, so the third block completes it.
    config.imageBytes = 72;
    config.answerHead = AnswerHead::Header;  // its answers say which request they answer
    EthernetServer server(config);
    server.setTrace(&trace);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    test::SimUdpClient client;

    client.send(StatusRequest, Group, sim::ethernet::BootloaderPort);
    std::optional<QNetworkDatagram> reply = client.next();
    QVERIFY(reply);
    // The status body after the repeated header is: three zero bytes, identity 1234, address
    // C0A80132, state 00 (not captured), code 00 and a trailing 00.
    QCOMPARE(reply->data(), hex("5A A5 0000 0000 00 000000 1234 C0A80132 00 00 00"));
    QCOMPARE(reply->senderPort(), int(sim::ethernet::BootloaderPort));
    QCOMPARE(reply->destinationAddress(), Loopback);

    client.send(Capture, Group, sim::ethernet::BootloaderPort);
    // Command 01 while captured sets the address to C0A80A07. The next status shows the new
    // address with state 40.
    client.send(hex("5A A5 1234 0000 01 C0A80A07"), Group, sim::ethernet::BootloaderPort);
    client.send(StatusRequest, Group, sim::ethernet::BootloaderPort);
    // value_or turns a missing reply into an empty datagram, so the comparison fails instead of
    // dereferencing an empty optional.
    QCOMPARE(client.next().value_or(QNetworkDatagram()).data(),
             hex("5A A5 0000 0000 00 000000 1234 C0A80A07 40 00 00"));

    QByteArray codes;
    for (quint8 sequence = 1; sequence <= 3; ++sequence) {
      client.send(block(sequence), Group, sim::ethernet::BootloaderPort);
      reply = client.next();
      QVERIFY(reply);
      QCOMPARE(reply->data().size(), sim::ethernet::reply::Size);
      // This reads the byte just after the header's Sequence offset, where block() places the
      // sequence number. Each ack must echo its block.
      QCOMPARE(quint8(reply->data()[sim::ethernet::header::Sequence + 1]), sequence);
      codes.append(reply->data()[sim::ethernet::reply::Code]);
    }
    // The codes are 00, 00, 08: only the block that fills the 72-byte image reports code 08.
    QCOMPARE(codes, hex("00 00 08"));

    // Command 09 releases the module. The following status shows state 00 but keeps code 08 from
    // programming.
    client.send(hex("5A A5 1234 1234 09"), Group, sim::ethernet::BootloaderPort);
    client.send(StatusRequest, Group, sim::ethernet::BootloaderPort);
    QCOMPARE(client.next().value_or(QNetworkDatagram()).data(),
             hex("5A A5 0000 0000 00 000000 1234 C0A80A07 00 08 00"));
    // The image is the three blocks' data concatenated in sequence order.
    QCOMPARE(server.module().receivedImage(), QByteArray(24, 1) + QByteArray(24, 2) + QByteArray(24, 3));

    QFile file(dir.filePath(QStringLiteral("trace.jsonl")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Nine records match the nine datagrams sent to the bootloader port: four status or control
    // requests, three blocks, the release and the final status. Datagrams that got no reply are
    // traced as well.
    QCOMPARE(lines.size(), 9);
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(first.value(QStringLiteral("link")).toString(), QStringLiteral("udp"));
    QCOMPARE(first.value(QStringLiteral("port")).toInt(), int(sim::ethernet::BootloaderPort));
    // The sender is recorded as loopback plus the client's own ephemeral port.
    QCOMPARE(first.value(QStringLiteral("from")).toString(),
             QStringLiteral("127.0.0.1:") + QString::number(client.port()));
    // The payload is stored as uppercase hex without spaces.
    QCOMPARE(first.value(QStringLiteral("payload")).toString(), QStringLiteral("5AA50000000000"));
  }

  // After the given number of blocks the bootloader stays silent to program blocks; a status request sent
  // after the unanswered block is the first thing answered.
  void ackStop_leavesTheNextBlockUnanswered() {
    EthernetConfig config;
    // With a limit of 1, block 1 is acknowledged and block 2 is taken in silently.
    config.stopAckAfterBlocks = 1;
    config.answerHead = AnswerHead::Header;
    EthernetServer server(config);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    test::SimUdpClient client;
    client.send(Capture, Group, sim::ethernet::BootloaderPort);
    client.send(block(1), Group, sim::ethernet::BootloaderPort);
    // The first reply is block 1's ack, with command 04.
    QCOMPARE(client.next().value_or(QNetworkDatagram()).data().at(sim::ethernet::header::Command), char(0x04));
    client.send(block(2), Group, sim::ethernet::BootloaderPort);
    client.send(StatusRequest, Group, sim::ethernet::BootloaderPort);
    const QByteArray next = client.next().value_or(QNetworkDatagram()).data();
    QCOMPARE(next.size(), sim::ethernet::reply::Size);
    // The next reply carries command 00, so it answers the status request and block 2 got none.
    // blocksReceived still counts 2 because the block was stored.
    QCOMPARE(next.at(sim::ethernet::header::Command), char(0x00));
    QCOMPARE(server.module().blocksReceived(), 2);
  }
};

QTEST_GUILESS_MAIN(TestSimEthernet)
#include "test_sim_ethernet.moc"
