/*
 * Looks for an image in each folder in turn, stops at the first that has it, and lists every
 * folder tried when none has it.
 */
#include "platform/image_folders.h"

#include <QDir>
#include <QFileInfo>

namespace strovane {

QString ImageSearch::notFound(const QString& name) const {
  QStringList shown;
  for (const QString& folder : searched)
    shown.append(QDir::toNativeSeparators(QDir(folder).absolutePath()));
  return name + QStringLiteral(" is in none of these folders: ") + shown.join(QStringLiteral(", "));
}

ImageSearch findImage(const QStringList& folders, const QString& name) {
  ImageSearch search;
  for (const QString& folder : folders) {
    search.searched.append(folder);
    const QString path = QDir(folder).filePath(name);
    // Until a match, path holds the first folder's candidate, so a missing image still reports
    // where it belonged.
    if (search.path.isEmpty())
      search.path = path;
    if (QFileInfo::exists(path)) {
      search.path = path;
      search.found = true;
      return search;
    }
  }
  return search;
}

}  // namespace strovane
