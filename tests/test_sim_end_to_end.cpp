#include "hex.h"
#include "platform/line_settings.h"
#include "serial/frame_codec.h"
#include "sim/ethernet_protocol.h"
#include "sim_serial_client.h"
#include "sim_udp_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace strovane;
using strovane::test::hex;

namespace {
constexpr quint8 StatusType = 0x21;
constexpr std::chrono::milliseconds StartWait{10000};

// The three display code blocks the tool refreshes in every production run (68 bytes each).
constexpr std::array<quint8, 68> CodeBlock1{
    44,  170, 232, 106, 142, 164, 183, 37,  43,  205, 195, 105, 84,  156, 2,   2,   160, 83,  11,  27,  197, 144, 121,
    10,  216, 163, 222, 106, 14,  187, 193, 77,  95,  138, 209, 103, 211, 140, 88,  205, 199, 45,  169, 103, 102, 136,
    25,  81,  113, 137, 102, 1,   181, 67,  80,  215, 49,  18,  230, 9,   172, 50,  115, 236, 221, 139, 245, 38};
constexpr std::array<quint8, 68> CodeBlock2{
    115, 60,  181, 175, 72,  239, 159, 136, 223, 238, 224, 241, 145, 35,  97,  138, 216, 168, 114, 89,  89,  169, 255,
    173, 144, 38,  228, 142, 81,  195, 224, 190, 250, 182, 185, 124, 65,  147, 153, 251, 219, 178, 127, 158, 144, 125,
    214, 248, 103, 143, 221, 210, 14,  153, 220, 129, 106, 226, 234, 17,  13,  239, 187, 92,  171, 62,  43,  106};
constexpr std::array<quint8, 68> CodeBlock3{
    154, 3,   116, 109, 62,  31,  204, 176, 17,  2,   126, 118, 64,  183, 9,   111, 33,  108, 149, 106, 6,   113, 164,
    150, 236, 145, 245, 164, 250, 108, 33,  45,  148, 102, 13,  116, 175, 243, 140, 222, 222, 244, 53,  109, 60,  24,
    202, 250, 164, 198, 70,  177, 199, 130, 127, 105, 233, 183, 172, 89,  174, 164, 51,  115, 178, 69,  228, 241};

QByteArray bytesOf(const std::array<quint8, 68>& values) {
  QByteArray out;
  for (quint8 v : values)
    out.append(char(v));
  return out;
}

// A 68-byte firmware record body for the panel uploads.
QByteArray record(quint8 seed) {
  QByteArray out;
  for (int i = 0; i < 68; ++i)
    out.append(char(quint8(seed + i * 7)));
  return out;
}

// The tool's side of the line as plain frames, remembering every payload sent for the trace comparison.
class Tool {
 public:
  explicit Tool(const QString& device) : device_(device) { reopen(LineSettings::Fast); }

  // Closes the port and opens it again at another speed, as the tool does to change speed.
  void reopen(qint32 baud) {
    // A request sent just before is taken off the line by the simulator at one speed or the other, as it happens.
    if (!sent_.isEmpty() && sent_.last().baud != baud)
      sent_.last().otherBaud = baud;
    client_.reset();
    client_.emplace(device_, baud);
    baud_ = baud;
  }
  bool isOpen() const { return client_ && client_->isOpen(); }

  void send(const QByteArray& payload) {
    client_->send(payload);
    sent_.append({payload, baud_});
  }
  // The next frame that is not a status reply (status replies of a running poll are passed over).
  QByteArray ask(const QByteArray& payload) {
    send(payload);
    return nextAnswer();
  }
  QByteArray nextAnswer() { return next([](const QByteArray& p) { return quint8(p.at(1)) != StatusType; }); }
  QByteArray nextStatus() { return next([](const QByteArray& p) { return quint8(p.at(1)) == StatusType; }); }

  struct Sent {
    QByteArray payload;
    qint32 baud;
    qint32 otherBaud = 0;  // the speed set right after it, which the simulator may have noted instead
  };
  const QList<Sent>& sent() const { return sent_; }

 private:
  template <typename Wanted>
  QByteArray next(Wanted wanted) {
    while (std::optional<serial::FrameContent> frame = client_->nextFrame()) {
      if (!frame->checksumOk())
        return QByteArray("bad checksum");
      if (frame->payload().size() >= 2 && wanted(frame->payload()))
        return frame->payload();
    }
    return {};
  }

  QString device_;
  qint32 baud_ = LineSettings::Fast;
  std::optional<test::SimSerialClient> client_;
  QList<Sent> sent_;
};

// The tool's three UDP sockets, remembering what they send.
class EthernetTool {
 public:
  QByteArray discover() {
    send(discover_, "Strovane : who is out there?", QHostAddress(QHostAddress::Broadcast),
         sim::ethernet::DiscoveryPort);
    return discover_.next().value_or(QNetworkDatagram()).data();
  }
  QByteArray status() {
    send(status_, hex("5AA5 0000 0000 00"), group(), sim::ethernet::BootloaderPort);
    return status_.next().value_or(QNetworkDatagram()).data();
  }
  void toGroupFromStatus(const QByteArray& datagram) {
    send(status_, datagram, group(), sim::ethernet::BootloaderPort);
  }
  void toGroupFromProgram(const QByteArray& datagram) {
    send(program_, datagram, group(), sim::ethernet::BootloaderPort);
  }
  QByteArray programReply() { return program_.next().value_or(QNetworkDatagram()).data(); }
  const QList<QByteArray>& sent() const { return sent_; }

 private:
  static QHostAddress group() { return QHostAddress(QString::fromLatin1(sim::ethernet::BootloaderGroup)); }
  void send(test::SimUdpClient& socket, const QByteArray& datagram, const QHostAddress& host, quint16 port) {
    socket.send(datagram, host, port);
    sent_.append(datagram);
  }

  test::SimUdpClient discover_;
  test::SimUdpClient status_;
  test::SimUdpClient program_;
  QList<QByteArray> sent_;
};
}  // namespace

// The strovane-unit-sim program, started as a technician would start it, driven over its pseudo-terminal
// and over UDP with the frames and datagrams the tool sends. Runs in a network namespace of its own.
class TestSimEndToEnd : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void wholeServiceAndProductionExchange() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("strovane-unit"));
    const QString tracePath = dir.filePath(QStringLiteral("trace.jsonl"));
    QProcess sim;
    sim.start(QStringLiteral(STROVANE_UNIT_SIM),
              {QStringLiteral("--serial-link"), link, QStringLiteral("--udp"), QStringLiteral("--trace"), tracePath});
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.state() == QProcess::NotRunning; },
                            int(StartWait.count())));
    const QString device = QString::fromLocal8Bit(sim.readLine().trimmed());
    QVERIFY2(device.startsWith(QStringLiteral("/dev/pts/")),
             qPrintable(device + QString::fromLocal8Bit(sim.readAllStandardError())));
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);

    Tool tool(link);
    QVERIFY(tool.isOpen());

    // Service: poll, versions.
    tool.send(hex("0026"));
    QCOMPARE(tool.nextStatus(), hex("01 21 7D101234"));
    tool.send(hex("0027"));
    QCOMPARE(tool.ask(hex("0128")), hex("01 28 7D101234 020102"));
    QCOMPARE(tool.ask(hex("8128")), hex("81 28 7D201234 020102"));

    // Relay bootloader from the panel: enter, poll shows it, three blocks, exit.
    tool.send(hex("01 15 7D101234 010000"));
    tool.send(hex("0026"));
    QCOMPARE(tool.nextStatus(), hex("FC 21 7D101234"));
    tool.send(hex("0027"));
    for (quint8 block = 0; block < 3; ++block)
      QCOMPARE(tool.ask(hex("FC 16 7D101234") + record(block)), hex("FC 16 7D101234 00") + char(block) + hex("0000"));
    tool.send(hex("FC 15 7D101234"));
    QCOMPARE(tool.ask(hex("0128")), hex("01 28 7D101234 020102"));

    // Display bootloader from the panel: entered through FB, seen and served at 9600 only.
    tool.send(hex("FB 15 7D201234 010000"));
    tool.reopen(LineSettings::Slow);
    tool.send(hex("0026"));
    QCOMPARE(tool.nextStatus(), hex("01 21 7D101234"));
    QCOMPARE(tool.nextStatus(), hex("FD 21 3D101234"));
    tool.send(hex("0027"));
    QCOMPARE(tool.ask(hex("FD 16 3D101234") + record(9)), hex("FD 16 3D101234 0000 0000"));
    tool.send(hex("FD 15 3D101234"));
    QCOMPARE(tool.ask(hex("0128")), hex("01 28 7D101234 020102"));  // the relay answers at 9600 too
    tool.reopen(LineSettings::Fast);
    QCOMPARE(tool.ask(hex("8128")), hex("81 28 7D201234 020102"));

    // Production: identity and serial numbers.
    QCOMPARE(tool.ask(hex("FA 11 0000 05")), hex("FA 11 0000 05 7D101234 01"));
    QCOMPARE(tool.ask(hex("81 11 0000 04")), hex("81 11 0000 04 7D201234"));
    QCOMPARE(tool.ask(hex("01 11 03F0 10")), hex("01 11 03F0 10") + "KVB3101234_R501\x01");
    tool.send(hex("01 FF 7D101234 7D101234") + "KVB3601234_R503\x03");
    QCOMPARE(tool.ask(hex("01 11 03F0 10")), hex("01 11 03F0 10") + "KVB3601234_R503\x03");
    tool.send(hex("01 FF 7D101234 7D101234") + "KVB3101234_R501\x01");
    QCOMPARE(tool.ask(hex("01 11 03F0 10")), hex("01 11 03F0 10") + "KVB3101234_R501\x01");
    QCOMPARE(tool.ask(hex("0128")), hex("01 28 7D101234 020102"));
    QCOMPARE(tool.ask(hex("8128")), hex("81 28 7D201234 020102"));

    // Production: display code refresh at 9600 through the production entry and exit.
    tool.send(hex("81 15 3D101234 01"));
    tool.reopen(LineSettings::Slow);
    QCOMPARE(tool.ask(hex("FD 22 3D101234")), hex("FD 22 3D101234"));
    const std::array<const std::array<quint8, 68>*, 3> blocks{&CodeBlock1, &CodeBlock2, &CodeBlock3};
    for (quint8 k = 0; k < 3; ++k) {
      const QByteArray ack = tool.ask(hex("FD 16 3D101234") + bytesOf(*blocks[k]));
      QCOMPARE(ack, hex("FD 16 3D101234 00") + char(k) + hex("0000"));
    }
    tool.send(hex("FD 15 3D101234 01"));
    QCOMPARE(tool.ask(hex("FA 11 0000 05")), hex("FA 11 0000 05 7D101234 01"));
    tool.reopen(LineSettings::Fast);
    QCOMPARE(tool.ask(hex("8128")), hex("81 28 7D201234 020102"));

    // Production: unit ID 0x61 (relay at 1, display at 0x81), then the memory writes echo.
    QCOMPARE(tool.ask(hex("FA 23 7D101234 61")), hex("61 23 7D101234"));
    QCOMPARE(tool.ask(hex("FA 11 0000 05")), hex("FA 11 0000 05 7D101234 61"));
    const QByteArray name = hex("81 12 0050 10") + "Rack 7 PDU      ";
    QCOMPARE(tool.ask(name), name);
    QCOMPARE(tool.ask(hex("81 12 0020 04 C0A80A64")), hex("81 12 0020 04 C0A80A64"));
    QCOMPARE(tool.ask(hex("81 12 003C 02 04DB")), hex("81 12 003C 02 04DB"));
    QCOMPARE(tool.ask(hex("81 12 02EF 01 00")), hex("81 12 02EF 01 00"));

    // Ethernet: discovery, status, capture, new address, a whole image, release.
    EthernetTool ethernet;
    const QByteArray discovered = ethernet.discover();
    QCOMPARE(discovered.size(), 34);
    QCOMPARE(discovered.first(15) + discovered.mid(17), QByteArray("STROVANE-PDU   00:04:A3:12:34:56"));
    QCOMPARE(ethernet.status().size(), 19);
    QCOMPARE(ethernet.status().mid(10, 8), hex("1234 C0A80132 00 00"));  // the bytes the protocol names
    for (int i = 0; i < 3; ++i)
      ethernet.toGroupFromStatus(hex("5AA5 1234 1234 03"));
    QCOMPARE(ethernet.status().mid(10, 8), hex("1234 C0A80132 40 00"));
    ethernet.toGroupFromProgram(hex("5AA5 1234 0000 01 C0A80A07"));
    QCOMPARE(ethernet.status().mid(10, 8), hex("1234 C0A80A07 40 00"));
    QByteArray codes;
    for (quint8 sequence = 1; sequence <= 10; ++sequence) {
      ethernet.toGroupFromProgram(hex("5AA5 1234 00") + char(sequence) + hex("04") + QByteArray(24, char(sequence)));
      const QByteArray ack = ethernet.programReply();
      QCOMPARE(ack.size(), sim::ethernet::reply::Size);
      codes.append(ack.at(sim::ethernet::reply::Code));
    }
    QCOMPARE(codes, hex("00 00 00 00 00 00 00 00 00 08"));
    ethernet.toGroupFromStatus(hex("5AA5 1234 1234 09"));
    QCOMPARE(ethernet.status().mid(10, 8), hex("1234 C0A80A07 00 08"));

    // Ending the program removes the link.
    sim.terminate();
    QVERIFY(sim.waitForFinished(int(StartWait.count())));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());

    // The trace holds every request, in order, with the line speed it came at.
    QFile file(tracePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<Tool::Sent> traced;
    QList<QByteArray> datagrams;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    for (const QByteArray& line : lines) {
      const QJsonObject record = QJsonDocument::fromJson(line).object();
      const QByteArray payload = QByteArray::fromHex(record.value(QStringLiteral("payload")).toString().toLatin1());
      if (record.value(QStringLiteral("link")).toString() == QStringLiteral("serial")) {
        QVERIFY(record.value(QStringLiteral("checksum_ok")).toBool());
        traced.append({payload, record.value(QStringLiteral("baud")).toInt()});
      } else {
        datagrams.append(payload);
      }
    }
    QCOMPARE(traced.size(), tool.sent().size());
    for (qsizetype i = 0; i < traced.size(); ++i) {
      QCOMPARE(traced[i].payload.toHex(' '), tool.sent()[i].payload.toHex(' '));
      const Tool::Sent& sent = tool.sent()[i];
      if (traced[i].baud != sent.otherBaud)
        QCOMPARE(traced[i].baud, sent.baud);
    }
    QCOMPARE(datagrams, ethernet.sent());
  }
};

QTEST_GUILESS_MAIN(TestSimEndToEnd)
#include "test_sim_end_to_end.moc"
