#include "store/record_identity.h"

#include <QCryptographicHash>

namespace strovane {

QString keyHashOf(const QString& key) {
  // Prefixed, so that the hash is of this use alone and matches no table of bare keys' hashes.
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray(QByteArrayLiteral("strovane record key:") + key.toLatin1()), QCryptographicHash::Sha256).toHex());
}

}  // namespace strovane
