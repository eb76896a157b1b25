/*
 * Keeps one symbolic link at a chosen path to a target, replacing a stale link and removing only
 * its own.
 */
#include "sim/device_link.h"

#include <QFile>
#include <QFileInfo>

namespace strovane::sim {

bool DeviceLink::make(const QString& linkPath, const QString& target) {
  // Drops this object's earlier link first; path_ is set again only after the new one exists.
  remove();
  const QFileInfo existing(linkPath);
  if (existing.isSymLink()) {
    QFile::remove(linkPath);
  } else if (existing.exists()) {
    error_ = linkPath + QStringLiteral(" exists and is not a symbolic link");
    return false;
  }
  if (!QFile::link(target, linkPath)) {
    error_ = QStringLiteral("cannot make the link ") + linkPath;
    return false;
  }
  path_ = linkPath;
  return true;
}

void DeviceLink::remove() {
  if (path_.isEmpty())
    return;
  if (QFileInfo(path_).isSymLink())
    QFile::remove(path_);
  path_.clear();
}

}  // namespace strovane::sim
