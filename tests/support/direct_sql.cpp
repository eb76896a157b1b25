/*
 * Opens connections to the record store beside the program's own, with Qt's PostgreSQL or SQLite
 * driver as the location's kind says, and runs single statements on them.
 */
#include "direct_sql.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace strovane::test {

QSqlDatabase openDirect(const StoreLocation& location, const QString& name, QString* problem) {
  QSqlDatabase db = QSqlDatabase::addDatabase(
      location.kind == StoreLocation::Kind::PostgreSQL ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
  if (location.kind == StoreLocation::Kind::PostgreSQL) {
    db.setHostName(location.host);
    db.setPort(location.port);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
  } else {
    db.setDatabaseName(location.sqlitePath);
  }
  // A failed open still returns the closed connection, so the caller tells success by isOpen().
  if (!db.open() && problem)
    *problem = db.lastError().text();
  return db;
}

void executeSql(const StoreLocation& location, const QString& sql) {
  // A fresh UUID as the connection's name never meets another connection's name, so tests may run
  // it while other connections are open.
  const QString name = QUuid::createUuid().toString();
  {
    QString problem;
    QSqlDatabase db = openDirect(location, name, &problem);
    if (!db.isOpen())
      qFatal("direct: %s", qPrintable(problem));
    QSqlQuery query(db);
    if (!query.exec(sql))
      qFatal("direct %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace strovane::test
