/*
 * Checks the byte-to-text helpers on the same inputs. hexText and decimalText join each byte's
 * two-digit hex or plain decimal form with a spacer, hexDigits runs the hex pairs together, and
 * hexOfFirstByte formats only the leading byte.
 */
#include "bytes/byte_text.h"

#include <QTest>

using namespace strovane;

class TestByteText : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void formats_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("spacer");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("hexMany");

    QTest::newRow("example") << QByteArray("\x10\x02\xFD", 3) << QStringLiteral(" ") << QStringLiteral("10 02 FD")
                             << QStringLiteral("16 2 253") << QStringLiteral("1002FD");
    QTest::newRow("comma spacer") << QByteArray("\x10\x02\xFD", 3) << QStringLiteral(",") << QStringLiteral("10,02,FD")
                                  << QStringLiteral("16,2,253") << QStringLiteral("1002FD");
    // With no spacer the decimal forms run together and lose their boundaries: 01 A0 00 07 gives
    // 1, 160, 0, 7, read as "116007".
    QTest::newRow("serial number") << QByteArray("\x01\xA0\x00\x07", 4) << QString() << QStringLiteral("01A00007")
                                   << QStringLiteral("116007") << QStringLiteral("01A00007");
    // An empty array gives empty text in all three forms, with no stray spacer.
    QTest::newRow("empty") << QByteArray() << QStringLiteral(" ") << QString() << QString() << QString();
    QTest::newRow("one byte, no spacer") << QByteArray("\x05", 1) << QStringLiteral("-") << QStringLiteral("05")
                                         << QStringLiteral("5") << QStringLiteral("05");
    // 00 and FF show the padding and the top of the range: 0 and 255 in decimal, 00 and FF in hex.
    QTest::newRow("extremes") << QByteArray("\x00\xFF", 2) << QStringLiteral(".") << QStringLiteral("00.FF")
                              << QStringLiteral("0.255") << QStringLiteral("00FF");
    // A spacer of several characters goes in whole between bytes, never after the last one.
    QTest::newRow("CR LF spacer inserted whole") << QByteArray("\x0A\x0B", 2) << QStringLiteral("\r\n")
                                                 << QStringLiteral("0A\r\n0B") << QStringLiteral("10\r\n11")
                                                 << QStringLiteral("0A0B");
  }
  void formats() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, spacer);
    QFETCH(QString, hex);
    QFETCH(QString, dec);
    QFETCH(QString, hexMany);
    QCOMPARE(hexText(bytes, spacer), hex);
    QCOMPARE(decimalText(bytes, spacer), dec);
    QCOMPARE(hexDigits(bytes), hexMany);
  }

  void hexReadSingle_formatsOnlyTheFirstByte() {
    QCOMPARE(hexOfFirstByte(QByteArray("\x0F\xFF", 2)), QStringLiteral("0F"));
    QCOMPARE(hexOfFirstByte(QByteArray("\xAB", 1)), QStringLiteral("AB"));
    // An empty array gives an empty string rather than failing.
    QCOMPARE(hexOfFirstByte(QByteArray()), QString());
  }
};

QTEST_GUILESS_MAIN(TestByteText)
#include "test_byte_text.moc"
