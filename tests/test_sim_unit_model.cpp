/*
 * Drives a simulated unit with raw protocol frames and checks its replies byte for byte. Each
 * table row builds a fresh UnitModel, replays setup requests and drops their replies, then
 * compares the replies to one request at one line speed. The other cases check processor modes,
 * block counting, poll replies, an injected fault and the factory human serial. Within one test
 * the model keeps state between handle calls (unit ID, memory, bootloader mode, block index,
 * polling), so the order of the setup requests matters.
 */
#include "hex.h"
#include "platform/line_settings.h"
#include "serial/protocol.h"
#include "sim/unit_model.h"

#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace strovane::sim;

namespace {

// 68 code bytes; 0x10 among them, as real images have.
QByteArray codeBlock(char fill = 0x10) { return QByteArray(serial::bootloader::BlockDataSize, fill); }

// Sent to bus ID 01 with command 0x15 and the relay serial 7D 10 12 34. The rows below show that
// afterwards the relay stops answering reads and starts acknowledging blocks at FC.
const QByteArray EnterRelayBoot = hex("01157D101234010000");
// Sent to 81 with command 0x15, but it names the display by 3D 10 12 34, its bootloader identity,
// not by its running serial 7D 20 12 34. The trailing 01 is the byte that the production exit
// repeats.
const QByteArray EnterDisplayBootProduction = hex("81153D10123401");
// Address FC, command 0x16, serial, then 68 code bytes. The acknowledgement echoes the first six
// bytes and adds a two-byte block index and two more bytes.
const QByteArray RelayBlock = hex("FC167D101234") + codeBlock();
const QByteArray DisplayBlock = hex("FD163D101234") + codeBlock();

struct Step {
  QByteArray request;
  qint32 baud = LineSettings::Fast;
};
}  // namespace

// The default unit: relay 7D 10 12 34 with ID byte 1, display 7D 20 12 34, versions 2.1.2.
class TestSimUnitModel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Each row: requests that set the unit up (their replies ignored), then one request and its replies.
  void answers_data() {
    QTest::addColumn<QList<QByteArray>>("setup");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<QByteArray>>("replies");
    // Serves both as an empty setup and as "no reply expected".
    const QList<QByteArray> none;

    QTest::newRow("relay identity at FA") << none << LineSettings::Fast << hex("FA11000005") << QList{hex("FA110000057D10123401")};
    QTest::newRow("display serial") << none << LineSettings::Fast << hex("8111000004") << QList{hex("81110000047D201234")};
    // 03F0 with count 0x10 reads 16 bytes: 15 characters plus the trailing 0x01.
    QTest::newRow("human serial") << none << LineSettings::Fast << hex("011103F010")
                                  << QList{QByteArray(hex("011103F010") + "KVB3101234_R501\x01")};
    QTest::newRow("relay version") << none << LineSettings::Fast << hex("0128") << QList{hex("01287D101234020102")};
    QTest::newRow("display version") << none << LineSettings::Fast << hex("8128") << QList{hex("81287D201234020102")};
    QTest::newRow("relay version at 9600") << none << LineSettings::Slow << hex("0128") << QList{hex("01287D101234020102")};
    // The default unit has ID 1, so nothing lives at 02 and the request goes unanswered.
    QTest::newRow("no processor at 02") << none << LineSettings::Fast << hex("0228") << none;
    // The reply carries the unit's own address 01, not the FA it was asked at.
    QTest::newRow("version at FA comes from the bus address") << none << LineSettings::Fast << hex("FA28")
                                                               << QList{hex("01287D101234020102")};
    // A memory write is acknowledged by echoing the whole request: 4 bytes written at 0x0020.
    QTest::newRow("memory write echoes") << none << LineSettings::Fast << hex("8112002004C0A80A64")
                                         << QList{hex("8112002004C0A80A64")};
    // The setup writes two bytes at 0x003C, and the read of two bytes there returns them.
    QTest::newRow("memory write is stored") << QList{hex("8112003C0204DB")} << LineSettings::Fast << hex("8111003C02")
                                            << QList{hex("8111003C0204DB")};
    // The count says 4, but only 3 data bytes follow, so the request is dropped.
    QTest::newRow("memory write count disagrees") << none << LineSettings::Fast << hex("8112002004C0A80A") << none;
    // A 2-byte read at 0x03FF runs one byte past the last address and gets no reply.
    QTest::newRow("memory read past the end") << none << LineSettings::Fast << hex("811103FF02") << none;
    // The reply already comes from the new address 02, with command 0x23 and the serial.
    QTest::newRow("set unit ID") << none << LineSettings::Fast << hex("FA237D10123402") << QList{hex("02237D101234")};
    QTest::newRow("set unit ID 0x61 replies 0x61") << none << LineSettings::Fast << hex("FA237D10123461")
                                                   << QList{hex("61237D101234")};
    QTest::newRow("set unit ID, other serial") << none << LineSettings::Fast << hex("FA237D10999902") << none;
    QTest::newRow("set unit ID only at FA") << none << LineSettings::Fast << hex("01237D10123402") << none;
    // The display follows the relay's ID: relay 02, display 82, just as 01 goes with 81.
    QTest::newRow("new ID moves the relay") << QList{hex("FA237D10123402")} << LineSettings::Fast << hex("0228")
                                            << QList{hex("02287D101234020102")};
    QTest::newRow("new ID moves the display") << QList{hex("FA237D10123402")} << LineSettings::Fast << hex("8228")
                                              << QList{hex("82287D201234020102")};
    // Unlike ID 2, the stored value 0x61 still leaves the relay at 01 and the display at 81, while
    // the identity read returns 61.
    QTest::newRow("ID 0x61 answers at 1") << QList{hex("FA237D10123461")} << LineSettings::Fast << hex("0128")
                                          << QList{hex("01287D101234020102")};
    QTest::newRow("ID 0x61 stored as read") << QList{hex("FA237D10123461")} << LineSettings::Fast << hex("FA11000005")
                                            << QList{hex("FA110000057D10123461")};
    QTest::newRow("ID 0x61, display at 0x81") << QList{hex("FA237D10123461")} << LineSettings::Fast << hex("8128")
                                              << QList{hex("81287D201234020102")};
    // Command 0xFF names the relay serial twice and then carries the 16 new bytes, which the 03F0
    // read then returns.
    QTest::newRow("human serial written, read back")
        << QList{QByteArray(hex("01FF7D1012347D101234") + "KVB3601234_R503\x03")} << LineSettings::Fast << hex("011103F010")
        << QList{QByteArray(hex("011103F010") + "KVB3601234_R503\x03")};
    // A write naming another serial leaves the factory value in place.
    QTest::newRow("human serial write names another unit")
        << QList{QByteArray(hex("01FF7D1099997D109999") + "KVB3601234_R503\x03")} << LineSettings::Fast << hex("011103F010")
        << QList{QByteArray(hex("011103F010") + "KVB3101234_R501\x01")};
    // 0026 at address 00 starts polling (see pollReplies) and is itself never answered.
    QTest::newRow("polling commands have no reply") << none << LineSettings::Fast << hex("0026") << none;

    // Relay bootloader
    QTest::newRow("relay in bootloader: no version") << QList{EnterRelayBoot} << LineSettings::Fast << hex("0128") << none;
    // In its bootloader the relay answers neither its bus ID nor FA.
    QTest::newRow("relay in bootloader: no FA read") << QList{EnterRelayBoot} << LineSettings::Fast << hex("FA11000005") << none;
    QTest::newRow("relay block acknowledged") << QList{EnterRelayBoot} << LineSettings::Fast << RelayBlock
                                              << QList{hex("FC167D10123400000000")};
    QTest::newRow("relay block at 9600") << QList{EnterRelayBoot} << LineSettings::Slow << RelayBlock
                                         << QList{hex("FC167D10123400000000")};
    // The index counts the blocks received since the entry, starting at 0.
    QTest::newRow("second block has index 1") << QList{EnterRelayBoot, RelayBlock} << LineSettings::Fast << RelayBlock
                                              << QList{hex("FC167D10123400010000")};
    QTest::newRow("block for another relay")
        << QList{EnterRelayBoot} << LineSettings::Fast << QByteArray(hex("FC167D109999") + codeBlock()) << none;
    // An over-long block is still acknowledged at index 0, but its last two bytes turn from 00 00
    // to 01 00.
    QTest::newRow("block with too much data") << QList{EnterRelayBoot} << LineSettings::Fast << QByteArray(RelayBlock + hex("00"))
                                              << QList{hex("FC167D10123400000100")};
    // Blocks are heard only after an entry, so a running relay stays silent.
    QTest::newRow("block to a running relay") << none << LineSettings::Fast << RelayBlock << none;
    // An entry naming another serial is ignored and the relay stays running.
    QTest::newRow("enter names another relay") << QList{hex("01157D109999010000")} << LineSettings::Fast << hex("0128")
                                               << QList{hex("01287D101234020102")};
    // FC, 0x15 and the serial take the relay out of its bootloader.
    QTest::newRow("relay exit, running again") << QList{EnterRelayBoot, hex("FC157D101234")} << LineSettings::Fast << hex("0128")
                                               << QList{hex("01287D101234020102")};
    QTest::newRow("relay bootloader leaves the display running") << QList{EnterRelayBoot} << LineSettings::Fast << hex("8128")
                                                                  << QList{hex("81287D201234020102")};

    // Display bootloader: 9600 baud only
    QTest::newRow("probe at 9600") << QList{EnterDisplayBootProduction} << LineSettings::Slow << hex("FD223D101234")
                                   << QList{hex("FD223D101234")};
    // Once the display is in its bootloader, it hears nothing at 115200, neither the 0x22 probe
    // nor blocks.
    QTest::newRow("probe at 115200") << QList{EnterDisplayBootProduction} << LineSettings::Fast << hex("FD223D101234") << none;
    QTest::newRow("probe, display running") << none << LineSettings::Slow << hex("FD223D101234") << none;
    // The probe must name the display's bootloader identity 3D 10 12 34.
    QTest::newRow("probe names another unit") << QList{EnterDisplayBootProduction} << LineSettings::Slow << hex("FD223D109999")
                                              << none;
    QTest::newRow("display block at 9600") << QList{EnterDisplayBootProduction} << LineSettings::Slow << DisplayBlock
                                           << QList{hex("FD163D10123400000000")};
    QTest::newRow("display block at 115200") << QList{EnterDisplayBootProduction} << LineSettings::Fast << DisplayBlock << none;
    QTest::newRow("display in bootloader: no serial read") << QList{EnterDisplayBootProduction} << LineSettings::Fast
                                                           << hex("8111000004") << none;
    // Only the display changes mode; the relay keeps answering at FA and at its ID.
    QTest::newRow("display in bootloader: relay still answers") << QList{EnterDisplayBootProduction} << LineSettings::Fast
                                                                << hex("FA11000005")
                                                                << QList{hex("FA110000057D10123401")};
    // The entry can also come through FB naming the running serial 7D 20 12 34. The probe at FD
    // then uses the bootloader identity as before.
    QTest::newRow("panel entry through FB") << QList{hex("FB157D201234010000")} << LineSettings::Slow << hex("FD223D101234")
                                            << QList{hex("FD223D101234")};
    QTest::newRow("FB entry names another display") << QList{hex("FB157D209999010000")} << LineSettings::Fast << hex("8128")
                                                    << QList{hex("81287D201234020102")};
    // The production exit (trailing 01) is not answered, but it does take effect, as the next row
    // shows.
    QTest::newRow("production exit at 9600") << QList{EnterDisplayBootProduction} << LineSettings::Slow << hex("FD153D10123401")
                                             << none;
    QTest::newRow("running after production exit")
        << QList{EnterDisplayBootProduction, hex("FD153D10123401")} << LineSettings::Slow << hex("8128")
        << QList{hex("81287D201234020102")};
    // The exit without the trailing 01 also brings the display back to running.
    QTest::newRow("panel exit at 9600") << QList{EnterDisplayBootProduction, hex("FD153D101234")} << LineSettings::Slow
                                        << hex("8128") << QList{hex("81287D201234020102")};
  }
  void answers() {
    QFETCH(QList<QByteArray>, setup);
    QFETCH(qint32, baud);
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, replies);
    // A fresh model per row, so no row sees another row's state.
    UnitModel unit;
    // Setup requests use the row's baud as well, which matters for the display bootloader rows.
    for (const QByteArray& step : std::as_const(setup))
      unit.handle(step, baud);
    QCOMPARE(unit.handle(request, baud).replies, replies);
  }

  // The exit request is not heard at 115200: the display stays in its bootloader.
  void displayExit_at115200_isNotHeard() {
    UnitModel unit;
    // The entry itself is heard at 115200, because it goes to the running display at 81. Only the
    // requests to the bootloader need 9600.
    unit.handle(EnterDisplayBootProduction, LineSettings::Fast);
    unit.handle(hex("FD153D10123401"), LineSettings::Fast);
    QCOMPARE(unit.mode(Processor::Display), Mode::Bootloader);
    unit.handle(hex("FD153D10123401"), LineSettings::Slow);
    QCOMPARE(unit.mode(Processor::Display), Mode::Running);
  }

  void blockIndex_countsPast255() {
    UnitModel unit;
    unit.handle(EnterRelayBoot, LineSettings::Fast);
    QByteArray ack;
    // Block n is acknowledged with index n - 1, so block 256 carries 00 FF and block 257 carries
    // 01 00. The high byte comes first at IndexHigh.
    for (int block = 1; block <= 257; ++block) {
      ack = unit.handle(RelayBlock, LineSettings::Fast).replies.value(0);
      if (block == 256)
        QCOMPARE(ack.mid(serial::ack::IndexHigh, 2), hex("00FF"));
    }
    QCOMPARE(ack.mid(serial::ack::IndexHigh, 2), hex("0100"));
    // Every block is kept, not only the first 256.
    QCOMPARE(unit.receivedBlocks(Processor::Relay).size(), 257);
  }

  void blocks_startAgainAtEachEntry() {
    UnitModel unit;
    unit.handle(EnterDisplayBootProduction, LineSettings::Fast);
    // The first session stores one block filled with 0x10.
    unit.handle(DisplayBlock, LineSettings::Slow);
    unit.handle(hex("FD153D10123401"), LineSettings::Slow);
    unit.handle(EnterDisplayBootProduction, LineSettings::Fast);
    // A different fill (0xA5) tells the second session's block apart from the first one's.
    const QByteArray block = hex("FD163D101234") + codeBlock(char(0xA5));
    // After exit and re-entry the index starts again at 0, and receivedBlocks holds only the new
    // block.
    QCOMPARE(unit.handle(block, LineSettings::Slow).replies, QList{hex("FD163D10123400000000")});
    QCOMPARE(unit.receivedBlocks(Processor::Display), QList{codeBlock(char(0xA5))});
  }

  void pollReplies_data() {
    QTest::addColumn<QList<QByteArray>>("setup");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QList<QByteArray>>("replies");
    // Polling starts with 0026 and stops with 0027. pollReplies returns what the processors send
    // on each poll.
    const QByteArray start = hex("0026");
    QTest::newRow("not polling") << QList<QByteArray>{} << LineSettings::Fast << QList<QByteArray>{};
    // A running relay replies at its ID with command 0x21 and its serial. A running display adds
    // nothing.
    QTest::newRow("relay running") << QList{start} << LineSettings::Fast << QList{hex("01217D101234")};
    QTest::newRow("stopped") << QList{start, hex("0027")} << LineSettings::Fast << QList<QByteArray>{};
    // The poll reply moves with the ID set at FA.
    QTest::newRow("relay at its new ID") << QList{start, hex("FA237D10123405")} << LineSettings::Fast << QList{hex("05217D101234")};
    // A relay in its bootloader replies from FC instead.
    QTest::newRow("relay bootloader") << QList{start, EnterRelayBoot} << LineSettings::Fast << QList{hex("FC217D101234")};
    // A display in its bootloader replies from FD with its bootloader identity, but only at 9600.
    QTest::newRow("display bootloader at 9600") << QList{start, EnterDisplayBootProduction} << LineSettings::Slow
                                                << QList{hex("01217D101234"), hex("FD213D101234")};
    QTest::newRow("display bootloader at 115200") << QList{start, EnterDisplayBootProduction} << LineSettings::Fast
                                                  << QList{hex("01217D101234")};
    QTest::newRow("both bootloaders") << QList{start, EnterRelayBoot, EnterDisplayBootProduction} << LineSettings::Slow
                                      << QList{hex("FC217D101234"), hex("FD213D101234")};
  }
  void pollReplies() {
    QFETCH(QList<QByteArray>, setup);
    QFETCH(qint32, baud);
    QFETCH(QList<QByteArray>, replies);
    UnitModel unit;
    for (const QByteArray& step : std::as_const(setup))
      unit.handle(step, baud);
    QCOMPARE(unit.pollReplies(baud), replies);
  }

  void noReplyToStartPolling_keepsThePollSilent() {
    // noReplyTo holds command codes that the unit stays silent to.
    Faults faults;
    faults.noReplyTo = {quint8(serial::Command::StartPolling)};
    UnitModel unit({}, faults);
    unit.handle(hex("0026"), LineSettings::Fast);
    // The start is still obeyed, and polling is on.
    QVERIFY(unit.polling());
    // Polling is on, yet nothing is sent on a poll.
    QVERIFY(unit.pollReplies(LineSettings::Fast).isEmpty());
    // Other commands are still answered normally.
    QCOMPARE(unit.handle(hex("0128"), LineSettings::Fast).replies, QList{hex("01287D101234020102")});
  }

  void factoryHumanSerial_data() {
    QTest::addColumn<QByteArray>("relaySerial");
    QTest::addColumn<QByteArray>("humanSerial");
    // The five digits are the low nibble of the second serial byte followed by the last two bytes
    // read as decimal digits; 7D 10 12 34 gives 01234. The suffix names the type: KVB31 gives R501
    // and 0x01.
    QTest::newRow("KVB31") << hex("7D101234") << QByteArray("KVB3101234_R501\x01");
    QTest::newRow("KVB31 last") << hex("7D101313") << QByteArray("KVB3101313_R501\x01");
    // These two rows mark the KVB31/KVB36 edge between 01313 and 01314.
    QTest::newRow("KVB36 first") << hex("7D101314") << QByteArray("KVB3601314_R503\x03");
    QTest::newRow("KVB36 last") << hex("7D101351") << QByteArray("KVB3601351_R503\x03");
    // A serial outside every known range, a non-decimal digit (A4) or another hardware code (7D
    // 20) gives sixteen 0xFF bytes.
    QTest::newRow("KVB52 beyond the range") << hex("7D312345") << QByteArray(16, char(0xFF));
    QTest::newRow("KVB52 in range") << hex("7D301234") << QByteArray("KVB5201234_R502\x02");
    QTest::newRow("beyond the known range") << hex("7D101352") << QByteArray(16, char(0xFF));
    QTest::newRow("hex digits") << hex("7D1012A4") << QByteArray(16, char(0xFF));
    QTest::newRow("other hardware code") << hex("7D201234") << QByteArray(16, char(0xFF));
  }
  void factoryHumanSerial() {
    QFETCH(QByteArray, relaySerial);
    QFETCH(QByteArray, humanSerial);
    // SerialNumber is built from the four bytes in order.
    const SerialNumber serial{quint8(relaySerial[0]), quint8(relaySerial[1]), quint8(relaySerial[2]),
                              quint8(relaySerial[3])};
    QCOMPARE(sim::factoryHumanSerial(serial), humanSerial);
  }

  void healthyUnit_matchesItsRelaySerial() {
    // A healthy unit derives its other serials from the relay's. With 7D 11 23 45, the display is
    // 7D 21 23 45 and the bootloader identity is 3D 10 23 45; the last two bytes are kept in both.
    const UnitConfig config = UnitConfig::healthy({0x7D, 0x11, 0x23, 0x45});
    QCOMPARE(toBytes(config.displaySerial), hex("7D212345"));
    UnitModel unit(config);
    QCOMPARE(unit.handle(hex("8111000004"), LineSettings::Fast).replies, QList{hex("81110000047D212345")});
    QCOMPARE(unit.displayBootloaderIdentity(), (SerialNumber{0x3D, 0x10, 0x23, 0x45}));
  }
};

QTEST_GUILESS_MAIN(TestSimUnitModel)
#include "test_sim_unit_model.moc"
