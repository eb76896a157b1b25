#pragma once

#include "store/store_location.h"

#include <QString>
#include <QTemporaryDir>

namespace strovane::test {

// A PostgreSQL server of a test's own, from Debian's postgresql package: initdb in a temporary folder, listening on
// loopback only at a port that was free, run as an unprivileged user when the test runs as root (the server refuses
// root). The role "strovane" has a password, which clients read from the password file in that folder: the test sets
// PGPASSFILE to it, so that the test and every program it starts connect as a bench does. Stopped when destroyed.
class PrivatePostgres {
 public:
  static inline const QString Role = QStringLiteral("strovane");
  static inline const QString Database = QStringLiteral("benches");

  PrivatePostgres();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // initdb, start, the database made; false with problem() when any step fails.
  bool start();
  // As a server that goes away and comes back; the same port and data.
  bool stop();
  bool restart();
  // As a server that keeps its connections up and never answers (stopped, or behind a pooler whose server is gone):
  // every process of it stopped with SIGSTOP; thaw() lets them go on.
  bool freeze();
  bool thaw();
  // A further empty database on the same server.
  bool createDatabase(const QString& name);

  const QString& problem() const { return problem_; }
  int port() const { return port_; }
  // postgresql://<role>@127.0.0.1:<port>/<database>
  QString url(const QString& database = Database, const QString& role = Role) const;
  // The password every role of the server is given, and the line that lets clients log in as `role` with it (a role
  // the test makes).
  static const QString& password();
  bool allowClientRole(const QString& role);
  StoreLocation location(const QString& database = Database) const;

 private:
  bool run(const QString& program, const QStringList& arguments, bool asServerUser);
  QString tool(const QString& name) const;

  QTemporaryDir folder_;
  QString bin_;
  int port_ = 0;
  bool running_ = false;
  bool frozen_ = false;
  QString problem_;
};

}  // namespace strovane::test
