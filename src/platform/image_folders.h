#pragma once

#include <QString>
#include <QStringList>

namespace strovane {

// Where a firmware image is looked for, in order: the program's own folder (as always), then the user's own
// firmware folder, which an installed program's user can write to.
struct ImageSearch {
  QString path;         // the image found, or where it would have been in the first folder
  QStringList searched;  // the folders looked in
  bool found = false;

  // "<name> is in none of these folders: <a>, <b>", for the message that the image is missing.
  QString notFound(const QString& name) const;
};

ImageSearch findImage(const QStringList& folders, const QString& name);

}  // namespace strovane
