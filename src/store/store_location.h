#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace strovane {

// Where the record store is: an SQLite file of this bench (the default), or a PostgreSQL database that several
// benches share, named by the STROVANE_RECORD_STORE variable or the setting of that name as
// "postgresql://user@host:port/db". The password is never part of it: libpq reads it from ~/.pgpass or the file
// PGPASSFILE names.
struct StoreLocation {
  enum class Kind { SQLite, PostgreSQL };

  Kind kind = Kind::SQLite;
  QString sqlitePath;  // SQLite: the database file
  // PostgreSQL:
  QString host;
  int port = 5432;
  QString database;
  QString user;
  QStringList connectOptions;  // from the URL's query ("sslmode=require"), as Qt's driver takes them

  // "SQLite", "PostgreSQL db1": as the health line names the store.
  QString name() const;
  // Where it is, for a message: the SQLite file, or host, port and database (never a password).
  QString where() const;
  // The journal keeps results for this store only: "sqlite:/path", "postgresql://user@host:port/db".
  QString identity() const;

  static constexpr const char* Variable = "STROVANE_RECORD_STORE";
};

struct ParsedStoreLocation {
  std::optional<StoreLocation> location;
  QString problem;  // in words, without the setting's text when it carries a password
};

// The store a setting names: empty for the SQLite file at `defaultSqlitePath`; "postgresql://" (or "postgres://")
// URLs for a server. A URL with a password is refused.
ParsedStoreLocation parseStoreLocation(const QString& setting, const QString& defaultSqlitePath);

}  // namespace strovane
