#include "fake_platform.h"
#include "production/instance_serial_file.h"
#include "production/record_editor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;

namespace {

const QByteArray Header = "Instance,Location,NETBIOS,M/S,Master,ID,IPv4,Mask,Gateway,TCP Port,Type,Key\r\n";

struct Bench {
  QTemporaryDir folder;
  RecordEditor records;
  std::optional<QString> problem;  // of the last file opened

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
      qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  void open(const QString& path) { problem = records.loadFile(path); }
  QStringList entries() const {
    QStringList out;
    for (qsizetype r = 0; r < records.table().size(); ++r)
      out.append(records.table().listEntry(r));
    return out;
  }
};

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestRecordFile : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void openCsv_listsEveryRecordInFileOrder() {
    Bench b;
    QVERIFY(!b.records.loaded());
    const QString path = b.write(QStringLiteral("units.csv"),
                                 Header + "Rack A1,Room 4,RACKA1,Master,,61\r\n"
                                          "Rack A2,\"Room, 4\",RACKA2\r\n"
                                          "\r\n"
                                          "Rack A3,Room 5,RACKA3");  // no line end on the last line
    b.open(path);
    QCOMPARE(b.problem, std::nullopt);
    QCOMPARE(b.entries(), (QStringList{"Rack A1       RACKA1", "Rack A2        4\"", "       ", "Rack A3       RACKA3"}));
    // A quoted comma is a comma: the quote characters stay in the two fields.
    QCOMPARE(b.records.table().record(1), (QStringList{"Rack A2", "\"Room", " 4\"", "RACKA2"}));
    QCOMPARE(b.records.loadedPath(), path);
    QVERIFY(b.records.loaded());
    QVERIFY(!b.records.ready());  // no record chosen yet
  }

  void lfOnlyLines_areRecordsToo() {
    Bench b;
    b.open(b.write(QStringLiteral("lf.csv"), "header\nA,B,C\nD,E,F\n"));
    QCOMPARE(b.entries(), (QStringList{"A       C", "D       F"}));
  }

  void aSecondShorterFile_leavesNothingOfTheFirst() {
    Bench b;
    b.open(b.write(QStringLiteral("long.csv"), Header + "Rack A1,Room 4,RACKA1,Master,,61,10.0.0.1,255.255.0.0,10.0.0.254,1243,"
                                                        "marlox_kvb_520te,FFEEDDCCBBAA99887766554433221100\r\nRack A2\r\nRack A3\r\n"));
    b.records.chooseRecord(0);
    QVERIFY(b.records.ready());
    QSignalSpy replaced(&b.records, &RecordEditor::recordsReplaced);
    b.open(b.write(QStringLiteral("short.csv"), Header + "Rack B1,Room 9\r\n"));
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(b.entries(), QStringList{QStringLiteral("Rack B1       ")});
    // The grid is empty and Program Unit not ready until a record of the new file is chosen.
    QCOMPARE(b.records.selectedIndex(), -1);
    QVERIFY(!b.records.gridFilled());
    QVERIFY(!b.records.ready());
    QVERIFY(!b.records.ready());
    b.records.chooseRecord(0);
    const auto& rows = b.records.check().rows;
    QCOMPARE(rows[production::NetBios].value, QString());  // not RACKA1 from the first file
    QCOMPARE(rows[production::Key].value, production::FactorySlaveKey);  // a default, not the first file's key
  }

  void unreadableFile_isNamedInTheProblem_andTheListStays() {
    Bench b;
    b.open(b.write(QStringLiteral("units.csv"), Header + "Rack A1,Room 4,RACKA1\r\n"));
    b.records.chooseRecord(0);
    QSignalSpy changed(&b.records, &RecordEditor::changed);
    const QString missing = b.folder.filePath(QStringLiteral("gone.csv"));
    b.open(missing);
    QVERIFY(b.problem && b.problem->contains(missing));
    QVERIFY(b.problem->endsWith(QStringLiteral("No such file or directory")));
    QVERIFY(changed.isEmpty());
    QCOMPARE(b.entries().size(), 1);
    QCOMPARE(b.records.selectedIndex(), 0);
    QVERIFY(b.records.loadedPath().endsWith(QStringLiteral("units.csv")));
  }

  void everyByte_reachesTheGridUnchanged_andCountsOnce() {
    Bench b;
    // An e-acute in UTF-8 is two bytes: two characters on the unit, and two in the length checks.
    b.open(b.write(QStringLiteral("bytes.csv"), Header + "Bai\xC3\xA9 A1,R\xFF,RACKA1\r\n"));
    b.records.chooseRecord(0);
    const QString instance = b.records.check().rows[production::Instance].value;
    QCOMPARE(instance.size(), 8);
    QCOMPARE(instance.toLatin1(), QByteArray("Bai\xC3\xA9 A1"));
    QCOMPARE(b.records.check().rows[production::Location].value.toLatin1(), QByteArray("R\xFF"));
  }

  void instanceSerial_isCreatedWithItsHeader_thenAppendedTo() {
    QTemporaryDir folder;
    const InstanceSerialFile out(folder.filePath(QStringLiteral("instance_serial.csv")));
    const QStringList values{"Rack A1", "Room 4", "RACKA1", "Master", "", "61", "10.0.0.1", "255.255.0.0", "10.0.0.254", "1243"};
    QCOMPARE(out.append(values, QStringLiteral("KVB3101234_R501[1]")), std::nullopt);
    QCOMPARE(out.append(values, QStringLiteral("KVB3101234_R501(1)")), std::nullopt);
    QCOMPARE(readAll(out.path()),
             QByteArray("Instance,Location,NetBiosName,MasterSlave,SlavedTo,UnitId,IPAddress,Port,Type,Key,SerialNo\r\n"
                        "Rack A1,Room 4,RACKA1,Master,,61,10.0.0.1,255.255.0.0,10.0.0.254,1243,KVB3101234_R501[1]\r\n"
                        "Rack A1,Room 4,RACKA1,Master,,61,10.0.0.1,255.255.0.0,10.0.0.254,1243,KVB3101234_R501(1)\r\n"));
  }

  void instanceSerial_thatCannotBeWritten_saysWhy() {
    QTemporaryDir folder;
    // A folder that is not there, and a name taken by a folder: no rights of the user's get past either.
    const InstanceSerialFile nowhere(folder.filePath(QStringLiteral("no/such/folder/instance_serial.csv")));
    QVERIFY(nowhere.append({"A"}, QStringLiteral("S1")).has_value());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("instance_serial.csv")));
    const InstanceSerialFile taken(folder.filePath(QStringLiteral("instance_serial.csv")));
    const std::optional<QString> problem = taken.append({"A"}, QStringLiteral("S1"));
    QVERIFY(problem.has_value() && !problem->isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestRecordFile)
#include "test_record_file.moc"
