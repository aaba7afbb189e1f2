/*
 * Resolves a shell-folder name, ignoring case, to a Qt standard writable location, uses the home
 * folder for unknown names or empty results, and trims trailing slashes while keeping a lone "/".
 */
#include "ShellFolders.h"

#include <QDir>
#include <QStandardPaths>

QString ShellFolderPath(const QString& name) {
  QString path;
  // The registry's value names are not case-sensitive.
  if (name.compare(u"AppData", Qt::CaseInsensitive) == 0)
    path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  else if (name.compare(u"Personal", Qt::CaseInsensitive) == 0)
    path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (path.isEmpty()) path = QDir::homePath();
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}
