/*
 * Runs the serial simulator on a pseudo-terminal and talks to it through SimSerialClient at real
 * baud rates. The tests cover the device link's lifecycle, polling, a display bootloader that
 * listens only at 9600, each fault in Faults, wire pacing and the trace file. Line owns the server
 * and a client opened on the server's device path. Tests must check ready() because the client is
 * built even when start fails. repliesUntil and awaitReply skip frames until one with a given
 * prefix, which steps over poll replies still arriving.
 */
#include "hex.h"
#include "platform/line_settings.h"
#include "serial/protocol.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "sim_serial_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace strovane::sim;

namespace {

// These are frame payloads without framing. serial::encodeFrame adds the wire form where a test
// needs raw bytes.
const QByteArray EnterRelayBoot = hex("01157D101234010000");
const QByteArray EnterDisplayBootProduction = hex("81153D10123401");
// The relay block is a header followed by BlockDataSize bytes of 0x10.
const QByteArray RelayBlock = hex("FC167D101234") + QByteArray(serial::bootloader::BlockDataSize, 0x10);
const QByteArray DisplayProbe = hex("FD223D101234");
const QByteArray VersionReply = hex("01287D101234020102");

// A simulator on a pseudo-terminal and a client on its device, at 115200 baud.
struct Line {
  // The server is constructed with its configuration and faults. The client is created only after
  // start(), once devicePath() names the terminal.
  explicit Line(const Faults& faults = {}, const UnitConfig& config = {}, const QString& linkPath = {})
      : server(config, faults) {
    started = server.start(linkPath);
    client.emplace(server.devicePath(), LineSettings::Fast);
  }
  bool ready() const { return started && client->isOpen(); }

  // Payloads of the frames that come until one starts with `prefix` (included); all received when it never does.
  QList<QByteArray> repliesUntil(const QByteArray& prefix) {
    QList<QByteArray> replies;
    // The loop also ends when nextFrame returns nothing, in which case every frame received so far
    // is returned.
    while (std::optional<serial::FrameContent> frame = client->nextFrame()) {
      replies.append(frame->payload());
      if (frame->payload().startsWith(prefix))
        break;
    }
    return replies;
  }
  // The first payload that starts with `prefix`, the others dropped; empty when none comes.
  QByteArray awaitReply(const QByteArray& prefix) {
    const QList<QByteArray> replies = repliesUntil(prefix);
    // The last payload is checked again because the loop may have ended on no frame, leaving a
    // non-matching payload last.
    return !replies.isEmpty() && replies.last().startsWith(prefix) ? replies.last() : QByteArray();
  }

  SerialServer server;
  bool started = false;
  // The client is an optional so it can be created in the constructor body after the server has
  // started.
  std::optional<test::SimSerialClient> client;
};

bool anyStartsWith(const QList<QByteArray>& payloads, const QByteArray& prefix) {
  return std::any_of(payloads.begin(), payloads.end(), [&](const QByteArray& p) { return p.startsWith(prefix); });
}
}  // namespace

class TestSimSerial : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void start_linksTheDeviceUntilTheLineCloses() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("unit"));
    Line line({}, {}, link);
    QVERIFY(line.ready());
    // The link given to start() is a symlink to the pseudo-terminal device.
    QCOMPARE(QFileInfo(link).symLinkTarget(), line.server.devicePath());
    QCOMPARE(line.client->request(hex("0128")), VersionReply);

    QSignalSpy closed(&line.server, &SerialServer::lineClosed);
    // closeLine emits lineClosed once, removes the link, and the client sees the line disappear.
    line.server.closeLine();
    QCOMPARE(closed.size(), 1);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(line.client->waitForLineLoss());
  }

  void polling_sendsStatusRepliesUntilStopped() {
    Line line;
    QVERIFY(line.ready());
    // 0026 starts polling. The server keeps sending status replies 0121… until 0027 stops it.
    line.client->send(hex("0026"));
    QCOMPARE(line.client->nextReply(), hex("01217D101234"));
    QCOMPARE(line.client->nextReply(), hex("01217D101234"));
    line.client->send(hex("0027"));
    line.client->send(hex("0128"));
    // Poll replies may still arrive after 0027, so awaitReply skips them before the version reply.
    QCOMPARE(line.awaitReply(hex("0128")), VersionReply);
    QVERIFY(!line.server.model().polling());
  }

  // The display bootloader hears and answers only at 9600 baud; the running processors at any speed.
  void displayBootloader_answersOnlyAt9600() {
    Line line;
    QVERIFY(line.ready());
    line.client->send(EnterDisplayBootProduction);
    line.client->send(DisplayProbe);
    QCOMPARE(line.client->request(hex("FA11000005")), hex("FA110000057D10123401"));  // first: the probe got nothing
    line.client->send(hex("0026"));
    QCOMPARE(line.awaitReply(hex("0121")), hex("01217D101234"));

    // The server follows the client's baud change and reports it through lineBaud().
    line.client->setBaud(LineSettings::Slow);
    QCOMPARE(line.server.lineBaud(), LineSettings::Slow);
    line.client->send(hex("0027"));
    line.client->send(DisplayProbe);
    // At 9600 the display bootloader answers the probe by echoing it.
    QCOMPARE(line.awaitReply(DisplayProbe), DisplayProbe);
    line.client->send(hex("0026"));
    QCOMPARE(line.awaitReply(hex("FD21")), hex("FD213D101234"));
    line.client->send(hex("0027"));
    line.client->send(hex("FD163D101234") + QByteArray(serial::bootloader::BlockDataSize, 0x10));
    // The display block is acked with FD16, the serial and four zero bytes.
    QCOMPARE(line.awaitReply(hex("FD16")), hex("FD163D10123400000000"));

    line.client->setBaud(LineSettings::Fast);
    line.client->send(DisplayProbe);
    line.client->send(hex("0128"));
    const QList<QByteArray> replies = line.repliesUntil(hex("0128"));
    // Back at 115200 the probe gets no answer again, while the version request still does.
    QVERIFY(!anyStartsWith(replies, DisplayProbe));
    QCOMPARE(replies.value(replies.size() - 1), VersionReply);
  }

  void noReply_carriesOutTheCommandSilently() {
    Faults faults;
    faults.noReplyTo = {quint8(serial::Command::SetUnitId)};
    Line line(faults);
    QVERIFY(line.ready());
    // The command gets no reply. The following request addressed with 02 is answered, which shows
    // the silenced command still took effect.
    line.client->send(hex("FA237D10123402"));
    QCOMPARE(line.client->request(hex("0228")), hex("02287D101234020102"));
  }

  void badChecksum_everyReplyIsOneOff() {
    Faults faults;
    faults.badChecksum = true;
    Line line(faults);
    QVERIFY(line.ready());
    line.client->send(hex("0128"));
    const std::optional<serial::FrameContent> frame = line.client->nextFrame();
    QVERIFY(frame);
    QVERIFY(!frame->checksumOk());
    QCOMPARE(frame->payload(), VersionReply);
    // The payload is intact and only the final checksum byte is one more than correct.
    QCOMPARE(quint8(frame->bytes.back()), quint8(serial::checksum(VersionReply) + 1));
  }

  void displaySerialMismatch_displayShowsOtherDigits() {
    Faults faults;
    faults.displaySerialMismatch = true;
    Line line(faults);
    QVERIFY(line.ready());
    // Only the display's serial differs (7D201235 instead of 7D201234). The relay still reports
    // 7D101234.
    QCOMPARE(line.client->request(hex("8111000004")), hex("81110000047D201235"));
    QCOMPARE(line.client->request(hex("FA11000005")), hex("FA110000057D10123401"));
  }

  void firmwareVersions_asConfigured() {
    UnitConfig config;
    config.relayVersion = {2, 1, 3};
    config.displayVersion = {2, 0, 9};
    Line line({}, config);
    QVERIFY(line.ready());
    QCOMPARE(line.client->request(hex("0128")), hex("01287D101234020103"));
    QCOMPARE(line.client->request(hex("8128")), hex("81287D201234020009"));
  }

  void ackStatus_onlyAtTheGivenBlock() {
    Faults faults;
    // The second block sent, which carries counter 0001, is answered with status 4 and detail 12
    // (0x0C). The blocks before and after report 00 00.
    faults.ackAtBlock[2] = {4, 12};
    Line line(faults);
    QVERIFY(line.ready());
    line.client->send(EnterRelayBoot);
    QCOMPARE(line.client->request(RelayBlock), hex("FC167D10123400000000"));
    QCOMPARE(line.client->request(RelayBlock), hex("FC167D1012340001040C"));
    QCOMPARE(line.client->request(RelayBlock), hex("FC167D10123400020000"));
  }

  void silentAfter_answersTheFirstFramesOnly() {
    Faults faults;
    // The server answers two frames and then goes silent.
    faults.silentAfterFrames = 2;
    Line line(faults);
    QVERIFY(line.ready());
    QSignalSpy handled(&line.server, &SerialServer::requestHandled);
    QCOMPARE(line.client->request(hex("0128")), VersionReply);
    line.client->send(hex("0026"));
    QVERIFY(handled.wait());
    line.client->send(hex("FA11000005"));
    // The third frame is still handled, but the reply list in argument 1 of requestHandled is
    // empty.
    QVERIFY(QTest::qWaitFor([&] { return handled.size() == 3; }));
    QCOMPARE(handled.last().at(1).value<QList<QByteArray>>(), QList<QByteArray>{});
    // Polling produces nothing after the server goes silent, and no frames wait at the client.
    QVERIFY(line.server.model().pollReplies(LineSettings::Fast).isEmpty());
    QCOMPARE(line.client->framesWaiting(), 0);
  }

  void humanSerialReadbackWrong_evenAfterAWrite() {
    Faults faults;
    faults.humanSerialReadsBackWrong = true;
    Line line(faults);
    QVERIFY(line.ready());
    // The readback ends in 0xFE instead of the configured 0x01.
    const QByteArray wrong = QByteArray(hex("011103F010") + "KVB3101234_R501\xFE");
    QCOMPARE(line.client->request(hex("011103F010")), wrong);
    // Writing the correct human serial does not cure the readback.
    line.client->send(QByteArray(hex("01FF7D1012347D101234") + "KVB3101234_R501\x01"));
    QCOMPARE(line.client->request(hex("011103F010")), wrong);
  }

  void closeAtBlock_cutsTheLineMidTransfer() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("unit"));
    Faults faults;
    // The first block is acked. The second closes the line and removes the link.
    faults.closeAtBlock = 2;
    Line line(faults, {}, link);
    QVERIFY(line.ready());
    QSignalSpy closed(&line.server, &SerialServer::lineClosed);
    line.client->send(EnterRelayBoot);
    QCOMPARE(line.client->request(RelayBlock), hex("FC167D10123400000000"));
    line.client->send(RelayBlock);
    QVERIFY(line.client->waitForLineLoss());
    QCOMPARE(closed.size(), 1);
    QVERIFY(!line.server.isOpen());
    QVERIFY(!QFileInfo(link).isSymLink());
  }

  void garbage_precedesEveryReplyAndLeavesFramesWhole() {
    // Forty bytes of noise are sent before each reply.
    constexpr int Noise = 40;
    Faults faults;
    faults.garbageBeforeReply = Noise;
    Line line(faults);
    QVERIFY(line.ready());
    QCOMPARE(line.client->request(hex("0128")), VersionReply);
    QCOMPARE(line.client->request(hex("8128")), hex("81287D201234020102"));
    const QByteArray wire = line.client->received();
    const QByteArray first = serial::encodeFrame(VersionReply);
    const QByteArray second = serial::encodeFrame(hex("81287D201234020102"));
    // The wire carries exactly two noise runs and two whole encoded frames, with nothing lost or
    // added.
    QCOMPARE(wire.size(), Noise + first.size() + Noise + second.size());
    // The noise contains no Dle byte, so it cannot be mistaken for the start of a frame.
    QVERIFY(!wire.first(Noise).contains(serial::frame::Dle));
    QCOMPARE(wire.mid(Noise, first.size()), first);
    // Each reply gets fresh noise rather than a repeat.
    QVERIFY(wire.mid(Noise + first.size(), Noise) != wire.first(Noise));
  }

  // Request and reply cross the line no faster than 10 bit times a byte allow at the speed set.
  void pacing_takesTheWireTime() {
    Line line;
    line.server.setPacing(true);
    QVERIFY(line.ready());
    line.client->setBaud(LineSettings::Slow);
    // Pacing is reckoned on the encoded size, which includes the framing bytes.
    const QByteArray request = serial::encodeFrame(hex("0128"));
    const QByteArray reply = serial::encodeFrame(VersionReply);
    QElapsedTimer elapsed;
    elapsed.start();
    line.client->sendRaw(request);
    QCOMPARE(line.client->nextReply(), VersionReply);
    const auto wireTime = WirePace::duration(request.size(), LineSettings::Slow) + WirePace::duration(reply.size(), LineSettings::Slow);
    // The round trip takes at least the request's and the reply's wire time added together.
    QVERIFY2(elapsed.nsecsElapsed() >= wireTime.count(), qPrintable(QString::number(elapsed.nsecsElapsed())));
  }

  void wirePace_queuesBytesBehindThoseOnTheWire() {
    using namespace std::chrono;
    QCOMPARE(WirePace::duration(11, LineSettings::Slow), nanoseconds(11458334));  // 110 bits at 9600 baud, rounded up
    // 96 bytes is 960 bits, exactly 100 ms at 9600 baud.
    QCOMPARE(WirePace::duration(96, LineSettings::Slow), milliseconds(100));
    WirePace pace;
    const WirePace::Clock::time_point t0{seconds(100)};
    // On an idle line the booking ends one wire time after the given moment.
    QCOMPARE(pace.book(t0, 96, LineSettings::Slow), t0 + milliseconds(100));
    // The second booking at 50 ms starts when the first ends at 100 ms, so it ends at 200 ms.
    QCOMPARE(pace.book(t0 + milliseconds(50), 96, LineSettings::Slow), t0 + milliseconds(200));  // waits for the first
    // 1152 bytes is 11520 bits, which takes 100 ms at 115200 baud. The first bookings ended long
    // before, so it starts at once.
    QCOMPARE(pace.book(t0 + seconds(1), 1152, LineSettings::Fast), t0 + seconds(1) + milliseconds(100));  // line was idle
  }

  void trace_recordsEveryDecodedRequest() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.jsonl"));
    TraceLog trace;
    QVERIFY(trace.open(path));
    Line line;
    line.server.setTrace(&trace);
    QVERIFY(line.ready());
    // The raw frame carries payload 0128 with checksum byte 00, so it is traced but not answered.
    line.client->sendRaw(hex("10020128001003"));  // checksum wrong: traced, not answered
    QCOMPARE(line.client->request(hex("FA11000005")), hex("FA110000057D10123401"));
    line.client->setBaud(LineSettings::Slow);
    QCOMPARE(line.client->request(hex("0128")), VersionReply);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4);  // three records and the empty text after the last line end
    struct Expected {
      qint32 baud;
      const char* payload;
      const char* checksum;
      bool ok;
    };
    // The baud is the rate in force when the request came in. The checksum is the received byte,
    // and ok says whether it matched.
    const Expected expected[] = {{LineSettings::Fast, "0128", "00", false}, {LineSettings::Fast, "FA11000005", "10", true},
                                 {LineSettings::Slow, "0128", "29", true}};
    // Starting at -1 lets a first record with elapsed_us 0 pass. After that, elapsed_us must never
    // decrease from one record to the next.
    qint64 previous = -1;
    for (int i = 0; i < 3; ++i) {
      const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
      QCOMPARE(record.value(QStringLiteral("link")).toString(), QStringLiteral("serial"));
      QCOMPARE(record.value(QStringLiteral("baud")).toInt(), expected[i].baud);
      QCOMPARE(record.value(QStringLiteral("payload")).toString(), QString::fromLatin1(expected[i].payload));
      QCOMPARE(record.value(QStringLiteral("checksum")).toString(), QString::fromLatin1(expected[i].checksum));
      QCOMPARE(record.value(QStringLiteral("checksum_ok")).toBool(), expected[i].ok);
      QVERIFY(QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
      const qint64 elapsed = record.value(QStringLiteral("elapsed_us")).toInteger();
      QVERIFY(elapsed >= previous);
      previous = elapsed;
    }
  }
};

QTEST_GUILESS_MAIN(TestSimSerial)
#include "test_sim_serial.moc"
