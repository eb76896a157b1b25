/*
 * Table-drives judgeBlockAcknowledgement, which checks one reply to a firmware block write against
 * the bootloader's six-byte echo and the block number. It returns no value when the block is
 * accepted, or the error text to show. The rows cover an empty reply, a wrong identity, a reply
 * too short to hold its index and status, an index out of step with the block, and each status
 * code.
 */
#include "hex.h"
#include "upload/block_ack.h"

#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {
const QByteArray Echo = hex("FD163D101234");  // display bootloader, its identity
}  // namespace

class TestBlockAck : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void judge_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("error");  // empty: accepted

    // An acknowledgement is the six echo bytes, then a big-endian block index one less than the
    // block number (block 7 gives 0006), then a status byte and a detail byte; a zero status is
    // success.
    QTest::newRow("accepted") << hex("FD163D101234" "0006" "0000") << 7 << QString();
    QTest::newRow("no reply") << QByteArray() << 7 << QStringLiteral("No response writing block 7");
    QTest::newRow("another unit") << hex("FD163D109999" "0006" "0000") << 7
                                  << QStringLiteral("Incorrect Unit replied.\r\nExpected FD 3D101234\r\nReceived FD 3D109999");
    // Mismatch texts print the first byte without padding, then the bytes from the third on: 01 21
    // 12 34 56 78 shows as "1 12345678".
    QTest::newRow("a status reply instead") << hex("0121123456" "78") << 1
                                            << QStringLiteral("Incorrect Unit replied.\r\nExpected FD 3D101234\r\nReceived 1 12345678");
    QTest::newRow("short and foreign, read no further than its end") << hex("05") << 1
                                                                     << QStringLiteral("Incorrect Unit replied.\r\nExpected FD 3D101234\r\nReceived 5 ");
    // Seven bytes hold the echo and only the first byte of the index, so the reply counts as
    // short.
    QTest::newRow("echo only") << hex("FD163D101234" "00") << 3 << QStringLiteral("Incomplete reply writing block 3 (7 bytes)");
    QTest::newRow("block 256 is index 00 FF") << hex("FD163D101234" "00FF" "0000") << 256 << QString();
    QTest::newRow("block 256 answered as 257") << hex("FD163D101234" "0100" "0000") << 256 << QStringLiteral("Block out of sync");
    QTest::newRow("block 257 is index 01 00") << hex("FD163D101234" "0100" "0000") << 257 << QString();
    QTest::newRow("block 257 answered as 256") << hex("FD163D101234" "00FF" "0000") << 257 << QStringLiteral("Block out of sync");
    QTest::newRow("status 1") << hex("FD163D101234" "0000" "0100") << 1
                              << QStringLiteral("Tried to write too much data into memory block.");
    QTest::newRow("status 2") << hex("FD163D101234" "0000" "0200") << 1
                              << QStringLiteral("Tried to upload incorrect data file (Display/Relay).");
    QTest::newRow("status 3") << hex("FD163D101234" "0000" "0300") << 1
                              << QStringLiteral("Tried to upload incorrect data file (Options).");
    // For status 4 the detail byte is the count in the text: 0C gives 12 of 64.
    QTest::newRow("status 4 with its detail") << hex("FD163D101234" "0000" "040C") << 1
                                              << QStringLiteral("Failed to erase 12 of 64 locations.");
    QTest::newRow("status 5") << hex("FD163D101234" "0000" "0500") << 1
                              << QStringLiteral("Read back of data from unit failed.");
    QTest::newRow("status 6 is success") << hex("FD163D101234" "0000" "0600") << 1 << QString();
    QTest::newRow("status FF is success") << hex("FD163D101234" "0000" "FF00") << 1 << QString();
    QTest::newRow("longer acknowledgement") << hex("FD163D101234" "0000" "0000" "AABB") << 1 << QString();
  }
  void judge() {
    QFETCH(QByteArray, reply);
    QFETCH(int, block);
    QFETCH(QString, error);
    const auto result = judgeBlockAcknowledgement(reply, Echo, block);
    QCOMPARE(result.value_or(QString()), error);
  }
};

QTEST_GUILESS_MAIN(TestBlockAck)
#include "test_block_ack.moc"
