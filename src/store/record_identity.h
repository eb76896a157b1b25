#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace strovane {

// What must never be in two units, as the store knows a record by it across every file it was ever given: its
// Instance name, and its own Chaskey key (a slave's default key is no one's own), kept only as keyHashOf(). Two
// records that share either are the same record to the store, whatever file or line they come from.
struct RecordIdentity {
  int number = 0;  // in its file, from 1
  QString instance;
  QString keyHash;  // empty: no key of its own
};

// The key as the store keeps it: the SHA-256 of the key's text, in hexadecimal. The key itself is never stored.
QString keyHashOf(const QString& key);

// The identities of a file's records in file order, worked out on the store's thread when it first needs them.
using IdentitySource = std::function<QList<RecordIdentity>()>;

}  // namespace strovane
