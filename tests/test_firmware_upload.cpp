/*
 * Tests FirmwareUpload through a UnitSession on a fake platform. Bench opens a fake serial port,
 * feeds status frames from both bootloaders, turns polling off and discards the writes so far.
 * Each test then writes an image made by buildFirmwareImage, calls uploadFirmware and fires the
 * fake reply timer by hand. It feeds acknowledgement frames and compares the exact frames written
 * and the UploadOutcome that finished carries. The upload writes a stop-polling frame at once and
 * sends blocks only from the timer or an acknowledgement. That is why most cases fire the timer
 * before anything else.
 */
#include "session/unit_session.h"
#include "fake_platform.h"
#include "hex.h"
#include "serial/frame_codec.h"
#include "serial/protocol.h"
#include "tools/image_builder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {

// The blocks the Upload button shows as sent, and in all; (0, 0) while it reads "Upload".
QPair<int, int> blocksShown(const strovane::PanelState& panel) {
  // The panel's uploaded field is empty until a block has been sent; then it holds the sent and
  // total counts.
  return panel.uploaded ? QPair<int, int>(panel.uploaded->sent, panel.uploaded->total) : QPair<int, int>(0, 0);
}


// Identity bytes the display's replies carry and its block frames repeat. They contain a 0x10,
// which the block frame must double.
const QByteArray DisplayIdentity = hex("3D101234");
const QByteArray RelaySerial = hex("7D101234");

// A session on fakes whose unit has shown both bootloaders, with images in a folder of the test's own.
struct Bench {
  QTemporaryDir folder;
  test::FakePlatform fakes;
  std::unique_ptr<UnitSession> session;
  // Points at the session's own reply timer, cast to FakeTimer, so a test can fire it or check
  // whether it is running.
  test::FakeTimer* timer = nullptr;
  QList<UploadOutcome> outcomes;  // every upload's end, in order

  // The folders are set before the session is created, so the session sees them. The port is
  // opened before any frame is fed, and the writes are cleared last, so sent() starts empty.
  explicit Bench(const QString& userFirmwareFolder = {}) {
    fakes.platform.applicationFolder = folder.path();
    fakes.platform.userFirmwareFolder = userFirmwareFolder;
    fakes.serialPort.addDevice("/dev/unit");
    session = std::make_unique<UnitSession>(fakes.platform);
    // The fake platform hands the session FakeTimer objects, which makes this cast valid.
    timer = static_cast<test::FakeTimer*>(&session->upload.replyTimer());
    QObject::connect(&session->upload, &FirmwareUpload::finished, session.get(),
                     [this](const UploadOutcome& outcome) { outcomes.append(outcome); });
    fakes.serialPort.open("/dev/unit");
    receive(serial::encodeFrame(hex("FD21") + DisplayIdentity));  // display in its bootloader
    receive(serial::encodeFrame(hex("FC21") + RelaySerial));      // relay in its bootloader
    session->link.setPolling(false);
    fakes.serialPort.writes.clear();
  }

  void writeImage(Processor p, const QByteArray& bytes) { writeImageIn(folder.path(), p, bytes); }
  static void writeImageIn(const QString& where, Processor p, const QByteArray& bytes) {
    // The file name comes from FirmwareUpload::target, so the test writes exactly the file the
    // upload looks for.
    QFile f(QDir(where).filePath(FirmwareUpload::target(p).fileName));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Draining right after feeding makes the session handle the frame before receive returns, so
  // each check sees its effect synchronously.
  void receive(const QByteArray& wire) {
    fakes.serialPort.feed(wire);
    session->link.drainReceived();
  }
  // The display bootloader's acknowledgement of block `index` (0-based).
  void ack(int index, quint8 status = 0, quint8 detail = 0) {
    // The payload is FD 16, the display identity, the block index as two bytes high first, then
    // status and detail. For example, ack(1) ends in 00 01 00 00.
    receive(serial::encodeFrame(hex("FD16") + DisplayIdentity + bytes({quint8(index >> 8), quint8(index), status, detail})));
  }
  // Returns the frames written since the last call and empties the list, so each check sees only
  // new writes.
  QList<QByteArray> sent() { return std::exchange(fakes.serialPort.writes, {}); }
  const PanelState& display() const { return session->panels.display(); }
};

// The 68 block bytes of each record, read straight from the image bytes.
QList<QByteArray> blocksOf(const QByteArray& image) {
  QList<QByteArray> blocks;
  // Records are 69 bytes each after a 64-byte header; only the first 68 bytes of each are sent.
  // With 3 records the image is 64 + 207 = 271 bytes, so records start at 64, 133 and 202. A
  // trailing partial record is left out.
  for (qsizetype at = 64; at + 69 <= image.size(); at += 69)
    blocks.append(image.mid(at, 68));
  return blocks;
}

QByteArray blockFrame(const QByteArray& target, const QByteArray& block, quint8 address = 0xFD) {
  // Address FD is the display bootloader and FC the relay's. Function 0x16 is followed by the
  // target's identity and the 68-byte block.
  return serial::encodeFrame(bytes({address, 0x16}) + target + block);
}
}  // namespace

class TestFirmwareUpload : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void blockMessage_doublesEveryDle_checksumIncluded() {
    Bench b;
    // Identity 3D 10 12 34 and a block 10 5A 00 ... give a message checksum of 0x10.
    QByteArray block(68, '\0');
    block[0] = 0x10;
    block[1] = 0x5A;
    b.writeImage(Processor::Display, buildFirmwareImage('D', QList<QByteArray>{block}));
    b.session->uploadFirmware(Processor::Display);
    b.timer->fire();
    // The checksum is the 8-bit sum FD+16+3D+10+12+34+10+5A = 528, and 528 mod 256 = 0x10. So
    // three bytes are doubled: the 0x10 in the identity, the block's first byte and the checksum.
    const QByteArray expected = hex("1002FD163D10101234" "10105A") + QByteArray(66, '\0') + hex("1010" "1003");
    QCOMPARE(b.sent().last().toHex(' '), expected.toHex(' '));
  }

  void threeRecords_runAcknowledgedToTheEnd() {
    Bench b;
    const QByteArray image = buildFirmwareImage('D', 3);
    b.writeImage(Processor::Display, image);
    QSignalSpy progress(&b.session->upload, &FirmwareUpload::progress);

    b.session->uploadFirmware(Processor::Display);
    // Starting the upload writes only the stop-polling frame; the first block waits for the timer.
    QCOMPARE(b.sent(), QList<QByteArray>{serial::encodeFrame(hex("0027"))});  // poll-stop first
    QVERIFY(!b.display().bootloadEnabled);
    QVERIFY(b.timer->isActive());
    // The block count comes from the image: 3 records.
    QCOMPARE(b.session->upload.displayBlockCount(), qint16(3));

    b.timer->fire();  // first block without a reply to judge
    const QList<QByteArray> blocks = blocksOf(image);
    QCOMPARE(b.sent(), QList<QByteArray>{blockFrame(DisplayIdentity, blocks[0])});
    QCOMPARE(blocksShown(b.display()), (QPair<int, int>(1, 3)));
    QCOMPARE(b.session->diagnostics.text(), QStringLiteral("75\r\n"));

    b.ack(0);  // the acknowledgement runs the sender at once
    QCOMPARE(b.sent(), QList<QByteArray>{blockFrame(DisplayIdentity, blocks[1])});
    QVERIFY(!b.display().bootloadEnabled);
    b.ack(1);
    QCOMPARE(b.sent(), QList<QByteArray>{blockFrame(DisplayIdentity, blocks[2])});
    QCOMPARE(blocksShown(b.display()), (QPair<int, int>(3, 3)));
    QVERIFY(b.display().bootloadEnabled);  // after the last block is sent
    QVERIFY(b.timer->isActive());  // the last acknowledgement is still judged
    QVERIFY(b.outcomes.isEmpty());

    b.ack(2);
    QVERIFY(b.sent().isEmpty());
    QVERIFY(!b.timer->isActive());
    QVERIFY(!b.session->upload.running());
    // The block number goes back to 0 once the upload ends.
    QCOMPARE(b.session->upload.blockNumber(), qint16(0));
    QCOMPARE(b.outcomes.size(), 1);
    QVERIFY(b.outcomes.first().completed);
    QCOMPARE(b.outcomes.first().block, 3);
    QCOMPARE(b.outcomes.first().totalBlocks, 3);
    QVERIFY(b.outcomes.first().text.isEmpty());
    QVERIFY(b.session->line.technicianHolds());
    // One progress signal is sent per block, and its last two arguments are the sent count and the
    // total.
    QCOMPARE(progress.size(), 3);
    QCOMPARE(progress.last().at(1).toInt(), 3);
    QCOMPARE(progress.last().at(2).toInt(), 3);
  }

  void relayUpload_goesToTheRelayBootloader() {
    Bench b;
    const QByteArray image = buildFirmwareImage('R', 1);
    b.writeImage(Processor::Relay, image);
    b.session->uploadFirmware(Processor::Relay);
    b.sent();
    b.timer->fire();
    // Relay frames use address FC and the relay's serial instead of the display identity.
    QCOMPARE(b.sent(), QList<QByteArray>{blockFrame(RelaySerial, blocksOf(image)[0], 0xFC)});
    QCOMPARE(blocksShown(b.session->panels.relay()), (QPair<int, int>(1, 1)));
    // With only one block, the relay panel is flagged after that first block.
    QVERIFY(b.session->panels.relay().bootloadEnabled);
  }

  // Every case fails after block 1 has gone out. Each must end with one failed outcome at block 1,
  // the timer stopped and the block number at 0. The panel keeps showing 1 of 3 without the
  // bootload flag.
  void failures_endWithTheirMessage_timerOff() {
    struct Case {
      const char* name;
      std::function<void(Bench&)> act;
      QString title;
      QString text;
    };
    // "Out of sync" acknowledges index 1 while index 0 is awaited. In "bad status", the detail
    // byte 12 appears in the message text.
    const QList<Case> cases{
        {"no acknowledgement", [](Bench& b) { b.timer->fire(); }, "Error writing to unit", "No response writing block 1"},
        {"bad status", [](Bench& b) { b.ack(0, 4, 12); }, "Error writing to unit", "Failed to erase 12 of 64 locations."},
        {"out of sync", [](Bench& b) { b.ack(1); }, "Error writing to unit", "Block out of sync"},
        {"port closed", [](Bench& b) { b.fakes.serialPort.vanish(); }, "Error writing to unit",
         "The serial port closed during the upload, after block 1 of 3.\r\nOpen the port and upload again."},
    };
    for (const Case& c : cases) {
      Bench b;
      b.writeImage(Processor::Display, buildFirmwareImage('D', 3));
      b.session->uploadFirmware(Processor::Display);
      b.timer->fire();
      c.act(b);
      QVERIFY2(b.outcomes.size() == 1 && !b.outcomes.first().completed, c.name);
      QCOMPARE(b.outcomes.first().title, c.title);
      QCOMPARE(b.outcomes.first().text, c.text);
      QCOMPARE(b.outcomes.first().block, 1);
      QVERIFY2(!b.timer->isActive(), c.name);
      QVERIFY2(!b.session->upload.running(), c.name);
      QCOMPARE(b.session->upload.blockNumber(), qint16(0));
      QVERIFY(b.session->line.technicianHolds());
      QVERIFY(!b.display().bootloadEnabled);
      QCOMPARE(blocksShown(b.display()), (QPair<int, int>(1, 3)));
    }
  }

  void otherTraffic_isNotTakenForAnAcknowledgement() {
    Bench b;  // the last reply stored is the relay bootloader's status
    QVERIFY(!b.session->link.serialReply().isEmpty());
    b.writeImage(Processor::Display, buildFirmwareImage('D', 2));
    b.session->uploadFirmware(Processor::Display);
    b.receive(serial::encodeFrame(hex("FD21") + DisplayIdentity));  // a poll status still on its way
    QCOMPARE(b.session->upload.blockNumber(), qint16(0));              // does not start the blocks
    b.timer->fire();
    b.receive(serial::encodeFrame(hex("FD21") + DisplayIdentity));  // nor answers block 1
    // The status frame does not advance the upload: the block number stays 1 and the timer keeps
    // running, so the next firing reports no response.
    QCOMPARE(b.session->upload.blockNumber(), qint16(1));
    QVERIFY(b.timer->isActive());
    b.timer->fire();
    QCOMPARE(b.outcomes.first().text, QStringLiteral("No response writing block 1"));
  }

  void acknowledgementFromAnotherProcessor_isReported() {
    Bench b;
    b.writeImage(Processor::Display, buildFirmwareImage('D', 2));
    b.session->uploadFirmware(Processor::Display);
    b.timer->fire();
    // An acknowledgement from address FC during a display upload ends it. The message shows the
    // expected and received address and identity.
    b.receive(serial::encodeFrame(hex("FC16") + RelaySerial + hex("00000000")));
    QCOMPARE(b.outcomes.first().text,
             QStringLiteral("Incorrect Unit replied.\r\nExpected FD 3D101234\r\nReceived FC 7D101234"));
  }

  void uploadWhilePolling_stopsPollingOnce() {
    Bench b;
    b.session->link.setPolling(true);
    b.writeImage(Processor::Display, buildFirmwareImage('D', 1));
    b.session->uploadFirmware(Processor::Display);
    QCOMPARE(b.sent(), (QList<QByteArray>{serial::stopPollingFrame(), serial::stopPollingFrame()}));
  }

  void wrongLetter_isRefusedBothWays() {
    for (const Processor p : {Processor::Display, Processor::Relay}) {
      Bench b;
      // The image is built with the other processor's letter.
      const char otherLetter = p == Processor::Display ? 'R' : 'D';
      const QByteArray image = buildFirmwareImage(otherLetter, 2);
      b.writeImage(p, image);
      b.session->uploadFirmware(p);
      // The letter is refused at once: only the stop-polling frame goes out, before any timer
      // firing.
      QCOMPARE(b.sent(), QList<QByteArray>{serial::encodeFrame(hex("0027"))});
      QCOMPARE(b.outcomes.size(), 1);
      QCOMPARE(b.outcomes.first().title, QStringLiteral("Wrong Hex file selected"));
      QCOMPARE(b.outcomes.first().totalBlocks, 0);
      const QString sentence = p == Processor::Display
                                   ? QStringLiteral("You selected to upload a Display PIC and have selected a Relay Hex file")
                                   : QStringLiteral("You selected to upload a Relay PIC and have selected a Display Hex file");
      // The text ends with the image's 64-byte header read as Latin-1.
      QCOMPARE(b.outcomes.first().text, QStringLiteral("You heve selected the wrong Hex file to upload.\r\n") +
                                                            sentence + QStringLiteral("\r\n") + QString::fromLatin1(image.first(64)));
      QVERIFY(!b.timer->isActive());
      QVERIFY(!b.session->upload.running());
      QVERIFY(!b.session->panels.panel(p).bootloadEnabled);
    }
  }

  void unusableImages_areRefusedBeforeAnyBlock() {
    const QByteArray good = buildFirmwareImage('D', 3);
    struct Case {
      const char* name;
      std::optional<QByteArray> file;  // none: missing
      QString title;
      QString ending;
    };
    // For "partial record", 64 + 69*2 + 35 leaves 138 + 35 = 173 bytes after the header, which is
    // not a multiple of 69.
    const QList<Case> cases{
        {"missing", std::nullopt, "Firmware file not usable", "No such file or directory"},
        {"shorter than a header", good.first(40), "Firmware file not usable", "40 bytes, less than the 64-byte header"},
        {"header only", good.first(64), "Firmware file not usable", "a header and no records"},
        {"partial record", good.first(64 + 69 * 2 + 35), "Firmware file not usable",
         "173 bytes after the header are not a whole number of 69-byte records"},
        {"corrupt second record", withBadRecordChecksum(good, 2), "Checksum Error", "Checksum error reading Hex file."},
    };
    for (const Case& c : cases) {
      Bench b;
      // In the "missing" case no file is written.
      if (c.file)
        b.writeImage(Processor::Display, *c.file);
      b.session->uploadFirmware(Processor::Display);
      b.timer->fire();
      // Whatever the problem, only the stop-polling frame is written and no block goes out.
      QCOMPARE(b.sent(), QList<QByteArray>{serial::encodeFrame(hex("0027"))});
      QVERIFY2(b.outcomes.size() == 1, c.name);
      QCOMPARE(b.outcomes.first().title, c.title);
      QVERIFY2(b.outcomes.first().text.endsWith(c.ending), qPrintable(b.outcomes.first().text));
      QVERIFY(!b.session->upload.running());
      QVERIFY(b.session->line.technicianHolds());
    }
  }

  // The program's folder first, then the user's firmware folder; a missing image names both.
  void images_areLookedForInTheProgramFolderThenTheUserFolder() {
    QTemporaryDir user;
    // The two images are built with different last arguments, so the first block sent shows which
    // file was read.
    const QByteArray programs = buildFirmwareImage('D', 3, 1);
    const QByteArray users = buildFirmwareImage('D', 3, 2);
    {
      Bench b(user.path());
      // Only the user folder holds an image here, so its first block is the one sent.
      Bench::writeImageIn(user.path(), Processor::Display, users);
      b.session->uploadFirmware(Processor::Display);
      b.timer->fire();
      QCOMPARE(b.sent().last(), blockFrame(DisplayIdentity, blocksOf(users).first()));
      QVERIFY(b.outcomes.isEmpty());
    }
    {
      Bench b(user.path());
      // The user folder still holds its image from the first block, yet the program folder's image
      // is the one sent.
      b.writeImage(Processor::Display, programs);
      b.session->uploadFirmware(Processor::Display);
      b.timer->fire();
      QCOMPARE(b.sent().last(), blockFrame(DisplayIdentity, blocksOf(programs).first()));
    }
    {
      QTemporaryDir empty;
      Bench b(empty.path());
      b.session->uploadFirmware(Processor::Display);
      b.timer->fire();
      QCOMPARE(b.outcomes.size(), 1);
      const QString text = b.outcomes.first().text;
      // The message names the file, then the program folder and the user folder in that order,
      // with native separators.
      QVERIFY2(text.contains(FirmwareUpload::target(Processor::Display).fileName + QStringLiteral(" is in none of these folders: ") +
                             QDir::toNativeSeparators(b.folder.path()) + QStringLiteral(", ") +
                             QDir::toNativeSeparators(empty.path())),
               qPrintable(text));
      QVERIFY(!b.session->upload.running());
    }
  }

  void secondClick_whileRunning_isIgnored() {
    Bench b;
    b.writeImage(Processor::Display, buildFirmwareImage('D', 3));
    b.writeImage(Processor::Relay, buildFirmwareImage('R', 3));
    b.session->uploadFirmware(Processor::Display);
    b.timer->fire();
    b.sent();
    // Neither a repeat upload of the same processor nor an upload of the other one writes anything
    // or changes the block number. The running upload goes on with the next acknowledgement.
    b.session->uploadFirmware(Processor::Display);
    b.session->uploadFirmware(Processor::Relay);
    QVERIFY(b.sent().isEmpty());
    QCOMPARE(b.session->upload.blockNumber(), qint16(1));
    b.ack(0);
    QCOMPARE(b.session->upload.blockNumber(), qint16(2));
  }
};

QTEST_GUILESS_MAIN(TestFirmwareUpload)
#include "test_firmware_upload.moc"
