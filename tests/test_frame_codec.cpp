/*
 * Table-driven checks of encodeFrame, stopPollingFrame and FrameDecoder. The frames shown are DLE
 * STX (10 02), the payload, a checksum byte and DLE ETX (10 03). The checksum is the low 8 bits of
 * the payload's sum, and every 0x10 in the payload or checksum is sent twice. The decoder is fed
 * one byte at a time and returns the frame's contents, payload plus checksum byte, when the frame
 * closes.
 */
#include "hex.h"
#include "serial/frame_codec.h"

#include <QTest>

using namespace strovane::serial;
using strovane::test::hex;

class TestFrameCodec : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void encode_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("version request") << hex("0128") << hex("10020128291003");
    // 0x81 + 0x28 = 0xA9; the sum keeps only 8 bits.
    QTest::newRow("checksum keeps 8 bits") << hex("8128") << hex("10028128A91003");
    // FA+11+00+00+05 = 272, which is 0x10 in 8 bits, so the checksum byte is doubled.
    QTest::newRow("checksum 0x10 doubled") << hex("FA11000005") << hex("1002FA110000051010" "1003");
    QTest::newRow("payload 0x10 doubled") << hex("1028") << hex("1002101028381003");
    QTest::newRow("start polling") << hex("0026") << hex("10020026261003");
    // 02 + 03 = 05. Only 0x10 is escaped; STX and ETX bytes inside the body go as they are.
    QTest::newRow("STX and ETX inside the body go as they are") << hex("0203") << hex("1002020305" "1003");
    // FA+23+12+34+56+78+01 = 562, and 562 - 512 = 50 = 0x32.
    QTest::newRow("set relay id") << hex("FA231234567801") << hex("1002FA23123456780132" "1003");
  }
  void encode() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);
    QCOMPARE(encodeFrame(payload).toHex(' '), wire.toHex(' '));
  }

  void stopPollingFrame_isFixed() { QCOMPARE(stopPollingFrame(), hex("10020027271003")); }

  // Wire bytes in, frame contents out, as the decoder meets them byte by byte.
  void decode_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<QByteArray>>("contents");  // payload + checksum byte
    QTest::addColumn<QList<bool>>("checksumOk");
    // 01+21+12+34+56+78 = 310, and 310 - 256 = 54 = 0x36, so the checksum holds.
    QTest::newRow("relay status") << hex("100201211234567836" "1003") << QList{hex("01211234567836")} << QList{true};
    QTest::newRow("escaped payload and checksum") << hex("1002FA110000051010" "1003") << QList{hex("FA1100000510")}
                                                  << QList{true};
    QTest::newRow("bad checksum") << hex("10020128FF1003") << QList{hex("0128FF")} << QList{false};
    QTest::newRow("two frames") << hex("10020128291003" "10028128A91003") << QList{hex("012829"), hex("8128A9")}
                                << QList{true, true};
    QTest::newRow("garbage before a frame is dropped at its start") << hex("AABBCC10020128291003")
                                                                     << QList{hex("012829")} << QList{true};
    // The lone 10 55 pair is dropped, leaving 01 28 and a matching checksum of 29.
    QTest::newRow("unpaired DLE drops itself and the next byte") << hex("1002011055282910" "03")
                                                                  << QList{hex("012829")} << QList{true};
    // An empty frame has no checksum byte, so it is returned but does not pass the checksum.
    QTest::newRow("empty frame") << hex("10021003") << QList{QByteArray()} << QList{false};
  }
  void decode() {
    QFETCH(QByteArray, wire);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QList<bool>, checksumOk);
    FrameDecoder decoder;
    QList<FrameContent> frames;
    for (char b : std::as_const(wire))
      if (auto f = decoder.push(b))
        frames.append(*f);
    QCOMPARE(frames.size(), contents.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
      QCOMPARE(frames[i].bytes.toHex(' '), contents[i].toHex(' '));
      QCOMPARE(frames[i].checksumOk(), checksumOk[i]);
    }
    // Once the last frame closes, nothing is left buffered.
    QVERIFY(decoder.buffer().isEmpty());
  }

  void encodeThenDecode_roundTripsEveryByteValue() {
    QByteArray payload;
    // All 256 values include 0x10, 0x02 and 0x03, so escaping and unescaping are both exercised.
    for (int b = 0; b < 256; ++b)
      payload.append(char(b));
    FrameDecoder decoder;
    std::optional<FrameContent> frame;
    for (char b : encodeFrame(payload))
      if (auto f = decoder.push(b))
        frame = f;
    QVERIFY(frame && frame->checksumOk());
    // payload() gives the contents without the checksum byte.
    QCOMPARE(frame->payload(), payload);
  }

  void garbageFlood_keepsTheBufferBounded() {
    FrameDecoder decoder;
    // Bytes seen with no frame open never produce a frame, and the buffer stays within
    // MaxBuffered. A good frame afterwards still decodes.
    for (int i = 0; i < 100000; ++i)
      QVERIFY(!decoder.push(char(0x55)));
    QVERIFY(decoder.buffer().size() <= FrameDecoder::MaxBuffered);
    std::optional<FrameContent> frame;
    for (char b : encodeFrame(hex("0128")))
      if (auto f = decoder.push(b))
        frame = f;
    QVERIFY(frame && frame->checksumOk());
  }
};

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
