// A large record file in the window: 400,000 units (about 56 MB) opened with Open CSV in the window with its record
// store (SQLite, in a data folder of the benchmark's own), three quarters of them programmed on other benches already
// and a few failed or in progress, as a batch stands well into production. Then the window is left alone while the
// store is asked what changed every two seconds, as it stands on a bench between units; then as long again while
// another bench programs a record a second. What that costs:
//
//   load_s                from the click on Open CSV until the list holds the records, laid out, and the store has
//                         registered the batch and answered its first refresh of it (every record's state)
//   idle_cpu_percent      the program's CPU time, every thread, over the idle part as a share of one core
//                         (ceiling 1.0)
//   ratio                 idle_cpu_percent against that ceiling
//   busy_cpu_percent      the same while another bench programs a record a second (its own calls, made from this
//                         process, left out)
//   refreshes             the store's answers over both parts (proof that it was asked)
//   programmed_elsewhere  the records the other bench programmed; marked: the records the list was told changed
//   stored                the records the store held a state for before the file was opened
//
// Runs with a home and XDG folders of its own. The window is shown on the screen in DISPLAY when there is one (as it
// is used), otherwise offscreen. Re-runs itself in a private network namespace (root needed).
//
//   bench_record_list [SECONDS]     (default 30, for each part)

#include "app/main_window.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "process_figures.h"
#include "sample_records.h"
#include "production/record_fields.h"
#include "production/record_table.h"
#include "session/claimed_run.h"
#include "session/stored_settings.h"
#include "store/store_database.h"
#include "window_benchmark.h"
#include "window_controls.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

constexpr double CeilingPercent = 1.0;
constexpr int Records = 400000;
constexpr int InProgress = 3;
constexpr auto Settle = 2s;
// In the busy part, another bench programs a record this often.
constexpr auto OtherBenchEvery = 1s;
// Loading that takes longer than this is given up.
constexpr auto LoadLimit = 300s;

// Records as a production line's file holds them: masters and slaves, addresses, keys; about 125 bytes a line.
QByteArray recordFile() {
  QByteArray bytes = test::records::Header;
  bytes.reserve(Records * 128);
  char line[256];
  for (int i = 0; i < Records; ++i) {
    const bool master = i % 4 == 0;
    const int n = std::snprintf(line, sizeof line,
                                "Rack %06d,Hall %d Row %d,RACK%06d,%s,%s,%d,10.%d.%d.%d,255.255.0.0,10.%d.0.1,1243,"
                                "marlox_kvb_310te,%08X%08X%08X%08X\r\n",
                                i, i / 5000 % 9 + 1, i / 100 % 50 + 1, i, master ? "Master" : "Slave",
                                master ? "" : "Rack A1", master ? 61 : i % 4 + 1, i / 65536 % 256, i / 256 % 256, i % 256,
                                i / 65536 % 256, unsigned(i) * 2654435761u, unsigned(i) ^ 0x5A5A5A5Au,
                                unsigned(i) * 40503u, ~unsigned(i));
    bytes.append(line, n);
  }
  return bytes;
}

// The batch as other benches have left it in the store: registered with its records' identities (as the first bench
// that opened it did), every record but each fourth programmed, one in a thousand of the rest failed last time, and the
// first few of the rest in progress on other benches (with leases that outlast the run). The states written straight
// into the store's tables in one transaction, as a few hundred thousand claims would take minutes. Returns how many
// records it gave a state, or 0 with the reason on standard error.
int fillStore(const StoreSetup& setup, const QByteArray& fileBytes) {
  const QString batch = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
  {
    StoreDatabase store(setup.location, setup.options);
    std::optional<QString> problem = store.open();
    if (!problem)
      problem = store.registerBatch(batch, QStringLiteral("units.csv"), Records);
    if (!problem) {
      const RecordTable table = RecordTable::fromBytes(fileBytes);
      QList<RecordIdentity> identities;
      for (qsizetype row = 0; row < table.size(); ++row)
        identities.append(recordIdentity(int(row) + 1, table.field(row, production::Instance),
                                         table.field(row, production::Key)));
      QElapsedTimer registering;
      registering.start();
      int registered = 0;
      problem = store.registerIdentities(batch, identities, registered, Records);
      std::printf("the records' identities registered in %.1f s\n", double(registering.elapsed()) / 1000);
    }
    if (problem) {
      std::fprintf(stderr, "bench_record_list: the record store cannot be set up: %s\n", qPrintable(*problem));
      return 0;
    }
  }
  const QString connection = QStringLiteral("bench_record_list");
  int stored = 0;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(setup.location.sqlitePath);
    QSqlQuery insert(db);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool ok = db.open() && insert.exec(QStringLiteral("BEGIN")) &&
              insert.prepare(QStringLiteral(
                  "INSERT INTO records (batch, number, instance, status, holder, claimed_ms, lease_until_ms, "
                  "programmed_by, programmed_ms, relay_serial, display_serial, human_serial, relay_version, "
                  "display_version, log_line, last_failure, failure_bench, failure_ms, change) VALUES (?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int inProgress = 0;
    for (int number = 1; ok && number <= Records; ++number) {
      const QVariant none(QMetaType::fromType<QString>());
      const QVariant noTime(QMetaType::fromType<qint64>());
      const QString bench = QStringLiteral("bench-%1").arg(number % 3 + 1);
      const bool programmed = number % 4 != 0;
      const bool running = !programmed && inProgress < InProgress;
      const bool failed = !programmed && !running && number % 1000 == 0;
      if (!programmed && !running && !failed)
        continue;
      inProgress += running ? 1 : 0;
      const QString serial = QStringLiteral("%1").arg(number % 100000, 5, 10, QLatin1Char('0'));
      insert.addBindValue(batch);
      insert.addBindValue(number);
      insert.addBindValue(QStringLiteral("Rack %1").arg(number - 1, 6, 10, QLatin1Char('0')));
      insert.addBindValue(programmed ? QStringLiteral("programmed") : running ? QStringLiteral("in_progress") : QStringLiteral("free"));
      insert.addBindValue(running ? QVariant(bench) : none);
      insert.addBindValue(running ? QVariant(now) : noTime);
      insert.addBindValue(running ? QVariant(now + 3600000) : noTime);
      insert.addBindValue(programmed ? QVariant(bench) : none);
      insert.addBindValue(programmed ? QVariant(now - 1000 * qint64(Records - number)) : noTime);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("7D1") + serial) : none);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("7D2") + serial) : none);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("KVB31") + serial + QStringLiteral("_R501(1)")) : none);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("2.1.2")) : none);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("2.1.2")) : none);
      insert.addBindValue(programmed ? QVariant(QStringLiteral("OK")) : none);
      insert.addBindValue(failed ? QVariant(QStringLiteral("Could not acquire relay serial number")) : none);
      insert.addBindValue(failed ? QVariant(bench) : none);
      insert.addBindValue(failed ? QVariant(now - 60000) : noTime);
      insert.addBindValue(++stored);
      ok = insert.exec();
    }
    ok = ok && insert.exec(QStringLiteral("UPDATE change_counter SET value = %1 WHERE id = 1").arg(stored)) &&
         insert.exec(QStringLiteral("COMMIT"));
    if (!ok) {
      std::fprintf(stderr, "bench_record_list: the record store cannot be filled: %s\n",
                   qPrintable(insert.lastError().text() + db.lastError().text()));
      stored = 0;
    }
  }
  QSqlDatabase::removeDatabase(connection);
  return stored;
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::prepareWindowBenchmark(argv);
  QApplication app(argc, argv);
  setApplicationNames();
  const int seconds = bench::styleAndSeconds(argc, argv, 30);

  const QString path = QDir::home().filePath(QStringLiteral("units.csv"));
  int stored = 0;
  {
    QFile file(path);
    const QByteArray bytes = recordFile();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "bench_record_list: cannot write %s\n", qPrintable(path));
      return 1;
    }
    stored = fillStore(storedStoreSetup(), bytes);
    if (stored == 0)
      return 1;
    std::printf("%d records, %.1f MB; the store holds a state for %d\n", Records, double(bytes.size()) / 1e6, stored);
  }

  test::FakeDialogs dialogs;
  dialogs.nextFileName = path;
  QtPlatform qt(dialogs);
  UnitSession session(qt.platform(), storedSessionOptions(QDir::homePath()));
  MainWindow window(session, SessionStart::AfterFirstPaint);
  test::WindowControls controls(window);
  RecordStore& store = *session.store;
  window.show();

  enum class Phase { Starting, Loading, Settling, Idle, Busy } phase = Phase::Starting;
  QElapsedTimer clock;
  double loadSeconds = 0;
  bool loaded = false;
  // CPU time of the process over one part: every thread, less the other bench's own calls in the busy part.
  double cpuStart = 0;
  double otherBenchCpu = 0;
  double idlePercent = 0, busyPercent = 0;
  int refreshes = 0, marked = 0, programmedElsewhere = 0;
  const auto percentSince = [&] {
    return 100.0 * (test::processCpuSeconds() - cpuStart - otherBenchCpu) / (double(clock.nsecsElapsed()) / 1e9);
  };
  const auto startPart = [&](Phase part) {
    phase = part;
    cpuStart = test::processCpuSeconds();
    otherBenchCpu = 0;
    clock.start();
  };

  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &app, [&] {
    std::fprintf(stderr, "bench_record_list: loading did not end within %lld s\n", static_cast<long long>(LoadLimit.count()));
    app.exit(1);
  });

  // The busy part: another bench programs a free record of the batch every second, as a line of benches does.
  StoreDatabase otherBench(storedStoreSetup().location, {QStringLiteral("bench-9"), 60s});
  int nextFree = Records;  // each fourth record is free, the last ones untouched by the store's filling
  QTimer otherBenchTimer;
  otherBenchTimer.setInterval(OtherBenchEvery);
  QObject::connect(&otherBenchTimer, &QTimer::timeout, &app, [&] {
    const double before = test::threadCpuSeconds();
    RunRecord result;
    const QString instance = QStringLiteral("Rack %1").arg(nextFree - 1, 6, 10, QLatin1Char('0'));
    const Claim claim = otherBench.claim(store.batch(), {nextFree, instance, {}, false, {}});
    if (claim.outcome == Claim::Outcome::Claimed) {
      result.token = claim.token;
      result.batch = claim.batch;
      result.number = claim.number;
      result.bench = QStringLiteral("bench-9");
      result.result = RunRecord::Result::Programmed;
      result.finishedMs = QDateTime::currentMSecsSinceEpoch();
      if (!otherBench.write(result))
        ++programmedElsewhere;
    }
    nextFree -= 4;
    otherBenchCpu += test::threadCpuSeconds() - before;
  });

  QObject::connect(&store, &RecordStore::changed, &app, [&] {
    if (phase == Phase::Idle || phase == Phase::Busy)
      ++refreshes;
  });
  QObject::connect(&store, &RecordStore::recordsChanged, &app, [&](const QList<int>& numbers) {
    if (phase == Phase::Busy)
      marked += int(numbers.size());
  });
  const auto measure = [&] {
    startPart(Phase::Idle);
    QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
      idlePercent = percentSince();
      if (const auto problem = otherBench.open()) {
        std::fprintf(stderr, "bench_record_list: the other bench cannot open the store: %s\n", qPrintable(*problem));
        app.exit(1);
        return;
      }
      startPart(Phase::Busy);
      otherBenchTimer.start();
      QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
        otherBenchTimer.stop();
        busyPercent = percentSince();
        app.quit();
      });
    });
  };
  QObject::connect(&store, &RecordStore::idle, &app, [&] {
    if (phase == Phase::Starting) {
      if (!store.health().reachable) {
        std::fprintf(stderr, "bench_record_list: the record store cannot be opened: %s\n", qPrintable(store.health().problem));
        app.exit(1);
        return;
      }
      // The store is open: Open CSV, from the event loop as a click comes.
      phase = Phase::Loading;
      limit.start(LoadLimit);
      clock.start();
      QTimer::singleShot(0, controls.cmdOpenCSV, &QPushButton::click);
    } else if (phase == Phase::Loading && !store.batch().isEmpty()) {
      // The batch registered and refreshed; whatever the list still has queued (its layout) runs before this.
      QTimer::singleShot(0, &app, [&] {
        const QAbstractItemModel* list = controls.List1->model();
        controls.List1->visualRect(list->index(list->rowCount() - 1, 0));  // laid out to the last entry
        loadSeconds = double(clock.nsecsElapsed()) / 1e9;
        loaded = list->rowCount() == Records;
        limit.stop();
        phase = Phase::Settling;
        QTimer::singleShot(Settle, &app, measure);
      });
    }
  });

  const int code = app.exec();
  if (!loaded)
    std::fprintf(stderr, "bench_record_list: the list does not hold the file's %d records\n", Records);
  std::printf("RESULT record_list load_s=%.2f idle_cpu_percent=%.2f ratio=%.2f busy_cpu_percent=%.2f refreshes=%d "
              "programmed_elsewhere=%d marked=%d records=%d stored=%d seconds=%d\n",
              loaded ? loadSeconds : double(LoadLimit.count()), idlePercent, idlePercent / CeilingPercent, busyPercent,
              refreshes, programmedElsewhere, marked, Records, stored, seconds);
  return code == 0 && loaded && refreshes > 0 && programmedElsewhere > 0 ? 0 : 1;
}
