#include "fake_platform.h"
#include "hex.h"
#include "model_on_fake_port.h"
#include "sample_records.h"
#include "serial/frame_codec.h"
#include "session/unit_session.h"
#include "tools/image_builder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using strovane::test::hex;

// The serial line has one owner at a time: the technician's panels, an upload or a production run. Whoever does not
// hold it sends nothing and changes nothing of the port, whatever is called; proven here on the session without a
// widget, the unit's model at the far end of a fake port.
namespace {

const QByteArray Records = test::records::Header + test::records::RackA1;

struct Bench {
  QTemporaryDir folder;
  test::FakePlatform fakes;
  std::unique_ptr<test::ModelOnFakePort> unit;
  std::unique_ptr<UnitSession> session;
  QList<UploadOutcome> uploads;
  QList<RunOutcome> runs;

  Bench() {
    fakes.platform.applicationFolder = folder.path();
    unit = std::make_unique<test::ModelOnFakePort>(fakes.serialPort);
    fakes.catalog.list = {{1, QStringLiteral("/dev/unit"), {}}};
    fakes.serialPort.addDevice(QStringLiteral("/dev/unit"));
    SessionOptions options;
    options.productionFiles = {folder.filePath(QStringLiteral("Strovanelog.txt")),
                               folder.filePath(QStringLiteral("instance_serial.csv"))};
    session = std::make_unique<UnitSession>(fakes.platform, options);
    session->start();
    QObject::connect(&session->upload, &FirmwareUpload::finished, session.get(),
                     [this](const UploadOutcome& o) { uploads.append(o); });
    QObject::connect(&session->programRun, &ProgramUnitRun::finished, session.get(),
                     [this](const RunOutcome& o) { runs.append(o); });
    write(QStringLiteral("units.csv"), Records);
    if (session->records.loadFile(folder.filePath(QStringLiteral("units.csv"))))
      qFatal("cannot load the records");
    session->records.chooseRecord(0);
    write(FirmwareUpload::target(Processor::Relay).fileName, buildFirmwareImage('R', 3));
    session->ports.choosePort(0);
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(QDir(folder.path()).filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
      qFatal("cannot write %s", qPrintable(name));
  }
  // Everything the unit heard since the last call.
  QList<QByteArray> heard() {
    QList<QByteArray> out;
    for (qsizetype i = heardSoFar; i < unit->heard().size(); ++i)
      out.append(unit->heard()[i].payload);
    heardSoFar = unit->heard().size();
    return out;
  }
  qsizetype heardSoFar = 0;
  // Lets the unit's replies come in, and the link's receive events run.
  void settle() {
    for (int turn = 0; turn < 100 && (unit->repliesPending() > 0 || turn < 10); ++turn)
      QCoreApplication::processEvents();
  }
  // The technician finds the relay, sends it into its bootloader and uploads: the first block waits for its tick.
  void armUpload() {
    session->commands.findRelay();
    settle();
    session->commands.toggleRelayBootloader();
    settle();
    QCOMPARE(unit->model().mode(sim::Processor::Relay), sim::Mode::Bootloader);
    QVERIFY(session->uploadFirmware(Processor::Relay));
    QVERIFY(session->line.holds(LineUser::Upload));
    settle();
    heard();
  }
};

}  // namespace

class TestLineOwner : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void takenBy_oneUserAtATime_andGivenBackOnlyByItsHolder() {
    LineOwner owner;
    QSignalSpy changes(&owner, &LineOwner::holderChanged);
    QVERIFY(owner.technicianHolds());
    QVERIFY(!owner.take(LineUser::Technician));
    QVERIFY(owner.take(LineUser::Run));
    QVERIFY(!owner.take(LineUser::Upload));
    QVERIFY(!owner.take(LineUser::Run));
    owner.giveBack(LineUser::Upload);
    QVERIFY(owner.holds(LineUser::Run));
    owner.giveBack(LineUser::Run);
    QVERIFY(owner.technicianHolds());
    QCOMPARE(changes.size(), 2);
  }

  void noRun_whileAnUploadHoldsTheLine() {
    Bench b;
    b.armUpload();
    const qint32 baud = b.fakes.serialPort.lineSettings().baud;
    const auto opens = b.fakes.serialPort.openAttempts.size();
    QVERIFY(!b.session->programUnit());
    QVERIFY(b.heard().isEmpty());
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, baud);  // the line as the upload set it
    QCOMPARE(b.fakes.serialPort.openAttempts.size(), opens);
    QCOMPARE(b.runs.size(), 1);
    QVERIFY(!b.runs[0].sentAnything);
    QCOMPARE(b.session->programRun.logText(),
             QStringLiteral("The serial line is in use by a firmware upload: Program Unit was not started."));
    QVERIFY(b.session->line.holds(LineUser::Upload));

    // The upload goes on to its end undisturbed.
    static_cast<test::FakeTimer&>(b.session->upload.replyTimer()).fire();
    b.settle();
    QCOMPARE(b.uploads.size(), 1);
    QVERIFY(b.uploads[0].completed);
    QCOMPARE(b.unit->model().receivedBlocks(sim::Processor::Relay).size(), 3);
    QVERIFY(b.session->line.technicianHolds());
  }

  void noUpload_andNoPanelRequest_whileARunHoldsTheLine() {
    Bench b;
    QVERIFY(b.session->programUnit());
    QVERIFY(b.session->line.holds(LineUser::Run));
    const QByteArray request = b.session->programRun.lastRequest();
    b.heard();
    b.fakes.serialPort.writes.clear();

    QVERIFY(!b.session->uploadFirmware(Processor::Relay));
    QCOMPARE(b.uploads.size(), 1);
    QCOMPARE(b.uploads[0].title, QStringLiteral("Serial line in use"));
    QCOMPARE(b.uploads[0].text, QStringLiteral("The serial line is in use by a production run; the upload was not started."));

    // A poll status still on its way: the panels show it, and ask nothing of the unit while the run holds the line.
    b.fakes.serialPort.feed(serial::encodeFrame(hex("012112345678")));
    b.session->link.drainReceived();
    QCOMPARE(b.session->panels.relay().mode, ProcessorMode::Running);
    QCOMPARE(b.session->panels.relay().address, quint8(1));
    b.session->commands.stopPolling();
    b.session->commands.findRelay();
    QVERIFY(b.fakes.serialPort.writes.isEmpty());
    QCOMPARE(b.session->programRun.lastRequest(), request);
  }

  void speedAndPort_changeOnlyByTheHolder() {
    Bench b;
    b.fakes.serialPort.setLineSettings({9600});
    b.armUpload();
    const auto opens = b.fakes.serialPort.openAttempts.size();
    b.session->ports.toggleLineSpeed();
    b.session->ports.refreshOrClose();
    b.session->ports.choosePort(-1);
    b.session->ports.setLineSpeed(LineUser::Run, 115200);
    QVERIFY(!b.session->ports.reopenAt(LineUser::Run, 115200).ok());
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, 9600);
    QCOMPARE(b.fakes.serialPort.openAttempts.size(), opens);
    QVERIFY(b.fakes.serialPort.isOpen());
  }
};

QTEST_GUILESS_MAIN(TestLineOwner)
#include "test_line_owner.moc"
