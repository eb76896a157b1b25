#include "store/store_location.h"

#include <QUrl>
#include <QUrlQuery>

namespace strovane {

QString StoreLocation::name() const {
  return kind == Kind::SQLite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL ") + database;
}

QString StoreLocation::where() const {
  if (kind == Kind::SQLite)
    return sqlitePath;
  return QStringLiteral("database ") + database + QStringLiteral(" on ") + host + QLatin1Char(':') + QString::number(port);
}

QString StoreLocation::identity() const {
  if (kind == Kind::SQLite)
    return QStringLiteral("sqlite:") + sqlitePath;
  return QStringLiteral("postgresql://") + user + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port) +
         QLatin1Char('/') + database;
}

ParsedStoreLocation parseStoreLocation(const QString& setting, const QString& defaultSqlitePath) {
  const QString text = setting.trimmed();
  // A setting that is empty or only whitespace picks the default SQLite path, with no problem
  // text.
  if (text.isEmpty()) {
    StoreLocation sqlite;
    sqlite.sqlitePath = defaultSqlitePath;
    return {sqlite, {}};
  }
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("postgresql") && scheme != QStringLiteral("postgres")))
    return {std::nullopt, QStringLiteral("The record store setting is no PostgreSQL address: give it as "
                                         "postgresql://user@host:port/database, or leave it empty for this bench's "
                                         "own SQLite file.")};
  const QUrlQuery query(url);
  if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password")))
    return {std::nullopt, QStringLiteral("The record store setting carries a password, and is not used: keep the "
                                         "password in ~/.pgpass (or the file PGPASSFILE names), never in the setting.")};
  StoreLocation location;
  location.kind = StoreLocation::Kind::PostgreSQL;
  // With no host it uses localhost, and with no port it uses 5432.
  location.host = url.host().isEmpty() ? QStringLiteral("localhost") : url.host();
  location.port = url.port(5432);
  // This drops the leading slash, so "/line" gives "line". "/a/b" gives "a/b", which is refused
  // below, as is an empty path.
  location.database = url.path().mid(1);
  location.user = url.userName();
  if (location.database.isEmpty() || location.database.contains(QLatin1Char('/')))
    return {std::nullopt, QStringLiteral("The record store setting names no database: give it as "
                                         "postgresql://user@host:port/database.")};
  const auto items = query.queryItems(QUrl::FullyDecoded);
  // Each decoded query item becomes "key=value", e.g. "?sslmode=require" adds "sslmode=require".
  for (const auto& [key, value] : items)
    location.connectOptions.append(key + QLatin1Char('=') + value);
  return {location, {}};
}

}  // namespace strovane
