/*
 * Builds and runs a throwaway PostgreSQL cluster. start() writes the password and pgpass files,
 * and hands the folder to the Nobody ids when running as root. It then runs initdb, starts the
 * server on a free loopback port and creates the default database. Every tool goes through run(),
 * which keeps its output in problem_ on failure. stop(), restart(), freeze() and thaw() act on the
 * same data folder and port, and freeze and thaw find the processes through the pid file and
 * /proc; the destructor thaws and stops whatever is left.
 */
#include "private_postgres.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace strovane::test {

namespace {
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
const QString Password = QStringLiteral("bench-secret");

// The newest server programs Debian's postgresql package installed.
QString serverPrograms() {
  // Folder names are sorted as integers, so {"15","9","16"} becomes 9, 15, 16 and 16 is tried
  // first; the newest with an initdb wins, and an empty string means none has one.
  const QDir lib(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
  for (auto it = versions.crbegin(); it != versions.crend(); ++it)
    if (QFile::exists(lib.filePath(*it + QStringLiteral("/bin/initdb"))))
      return lib.filePath(*it + QStringLiteral("/bin"));
  return {};
}

// The probe closes when it goes out of scope, so the port is free only at the moment of asking;
// start() tries again with a fresh port when the server cannot start.
int freeLoopbackPort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
}  // namespace

PrivatePostgres::PrivatePostgres() : bin_(serverPrograms()) {}

PrivatePostgres::~PrivatePostgres() {
  // Thawed before stopping, so that the stop, which waits for the server to end, finds processes
  // that can run.
  if (frozen_)
    thaw();
  if (running_)
    stop();
}

namespace {
// The server's processes: the postmaster (its pid the first line of postmaster.pid) and its children.
QList<pid_t> serverProcesses(const QString& dataFolder) {
  QFile pidFile(QDir(dataFolder).filePath(QStringLiteral("postmaster.pid")));
  if (!pidFile.open(QIODevice::ReadOnly))
    return {};
  // An unreadable or non-positive first line gives an empty list, which signalAll() reports as
  // failure.
  const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
  if (postmaster <= 0)
    return {};
  QList<pid_t> pids{postmaster};
  // Only the postmaster's direct children are listed, separated by spaces.
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(postmaster));
  if (children.open(QIODevice::ReadOnly))
    for (const QByteArray& child : children.readAll().split(' '))
      if (const int pid = child.trimmed().toInt(); pid > 0)
        pids.append(pid_t(pid));
  return pids;
}

bool signalAll(const QList<pid_t>& pids, int signal) {
  // True only for a non-empty list where every kill succeeds; kill is called before && is checked,
  // so each pid is signalled even after one fails.
  bool all = !pids.isEmpty();
  for (const pid_t pid : pids)
    all = ::kill(pid, signal) == 0 && all;
  return all;
}
}  // namespace

bool PrivatePostgres::freeze() {
  // The children first, then the postmaster: nothing of the server runs on.
  QList<pid_t> pids = serverProcesses(QDir(folder_.path()).filePath(QStringLiteral("data")));
  std::reverse(pids.begin(), pids.end());
  // frozen_ stays false when any signal fails, and then the destructor does not thaw.
  frozen_ = signalAll(pids, SIGSTOP);
  return frozen_;
}

bool PrivatePostgres::thaw() {
  // Cleared whatever the signals return.
  frozen_ = false;
  return signalAll(serverProcesses(QDir(folder_.path()).filePath(QStringLiteral("data"))), SIGCONT);
}

QString PrivatePostgres::tool(const QString& name) const { return QDir(bin_).filePath(name); }

bool PrivatePostgres::run(const QString& program, const QStringList& arguments, bool asServerUser) {
  QProcess process;
  // Output and errors are merged so that problem_ carries the tool's whole message. As root, a
  // server-user tool runs through setpriv with the Nobody ids and no supplementary groups;
  // otherwise it runs as the test's own user.
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (asServerUser && ::geteuid() == 0)
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(Nobody),
                                                         QStringLiteral("--regid=%1").arg(NoGroup),
                                                         QStringLiteral("--clear-groups"), program} +
                                                 arguments);
  else
    process.start(program, arguments);
  // At most sixty seconds; a time-out, a crash or a non-zero exit all count as failure, and
  // problem_ reads like "initdb: <its output>".
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    problem_ = QFileInfo(program).fileName() + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    return false;
  }
  return true;
}

bool PrivatePostgres::start() {
  if (bin_.isEmpty()) {
    problem_ = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql (the postgresql package)");
    return false;
  }
  if (!folder_.isValid()) {
    problem_ = QStringLiteral("no temporary folder");
    return false;
  }
  const QDir dir(folder_.path());
  // Two files: the bare password for initdb's --pwfile, and a pgpass line matching any host, port
  // and database for the role, which libpq reads.
  const QString passwordFile = dir.filePath(QStringLiteral("password"));
  const QString passFile = dir.filePath(QStringLiteral("pgpass"));
  {
    QFile f(passwordFile);
    QFile pass(passFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(Password.toUtf8() + '\n') < 0 || !pass.open(QIODevice::WriteOnly) ||
        pass.write((QStringLiteral("*:*:*:") + Role + QLatin1Char(':') + Password + QLatin1Char('\n')).toUtf8()) < 0) {
      problem_ = QStringLiteral("cannot write the password files");
      return false;
    }
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // libpq ignores a file others may read
  }
  if (::geteuid() == 0) {
    // The server's own user owns its folder; the password file for clients stays the test's.
    if (::chown(QFile::encodeName(folder_.path()).constData(), Nobody, NoGroup) != 0 ||
        ::chown(QFile::encodeName(passwordFile).constData(), Nobody, NoGroup) != 0) {
      problem_ = QStringLiteral("cannot hand the folder to the server's user");
      return false;
    }
  }
  // Set in this process's environment, so each program the test starts after this inherits it, as
  // do the client tools run below.
  qputenv("PGPASSFILE", QFile::encodeName(passFile));
  // Run as the server's user; with scram-sha-256 every connection, local ones included, must give
  // the password, and --no-sync skips flushing the new cluster to disk.
  if (!run(tool(QStringLiteral("initdb")),
           {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-U"), Role,
            QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"),
            QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
           true))
    return false;
  // Up to three tries, each on a port found free just before, since another process may bind the
  // one picked before the server does.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = freeLoopbackPort();
    running_ = restart();
  }
  if (!running_)
    return false;
  // createdb connects over TCP as the test's own user, finding the password through PGPASSFILE.
  return run(tool(QStringLiteral("createdb")), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(port_), QStringLiteral("-U"), Role, Database},
             false);
}

// Reuses port_ and the data folder, so after stop() the server comes back where clients expect it;
// -w makes pg_ctl wait until the server accepts connections.
bool PrivatePostgres::restart() {
  const QDir dir(folder_.path());
  // Loopback only, its socket in its own folder; no fsync: the data of a test need not survive a power cut.
  running_ = run(tool(QStringLiteral("pg_ctl")),
                 {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                  dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-o"),
                  QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off -c max_connections=60")
                      .arg(port_)
                      .arg(folder_.path()),
                  QStringLiteral("start")},
                 true);
  return running_;
}

bool PrivatePostgres::stop() {
  // running_ is cleared before pg_ctl runs, whether or not the stop succeeds; immediate mode ends
  // the server without a clean shutdown.
  running_ = false;
  return run(tool(QStringLiteral("pg_ctl")),
             {QStringLiteral("-D"), QDir(folder_.path()).filePath(QStringLiteral("data")), QStringLiteral("-m"),
              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
             true);
}

bool PrivatePostgres::createDatabase(const QString& name) {
  return run(tool(QStringLiteral("createdb")), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(port_), QStringLiteral("-U"), Role, name},
             false);
}

QString PrivatePostgres::url(const QString& database, const QString& role) const {
  return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role).arg(port_).arg(database);
}

const QString& PrivatePostgres::password() { return Password; }

bool PrivatePostgres::allowClientRole(const QString& role) {
  QFile pass(QDir(folder_.path()).filePath(QStringLiteral("pgpass")));
  // Appends one line for `role`; true only when the file opens for appending and some bytes are
  // written.
  return pass.open(QIODevice::Append) &&
         pass.write((QStringLiteral("*:*:*:") + role + QLatin1Char(':') + Password + QLatin1Char('\n')).toUtf8()) > 0;
}

StoreLocation PrivatePostgres::location(const QString& database) const {
  // No password is set in the location; a client finds it through PGPASSFILE.
  StoreLocation location;
  location.kind = StoreLocation::Kind::PostgreSQL;
  location.host = QStringLiteral("127.0.0.1");
  location.port = port_;
  location.database = database;
  location.user = Role;
  return location;
}

}  // namespace strovane::test
