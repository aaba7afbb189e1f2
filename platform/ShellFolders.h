// The user's folders that the registry's "Shell Folders" key named on the
// system the program was designed for, taken from the XDG base and user
// directories instead.
#pragma once

#include <QString>

// "AppData": $XDG_CONFIG_HOME, else ~/.config. "Personal": the XDG documents
// folder (XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents). Any other
// name, or a folder the system cannot name, gives the home folder. No
// trailing '/', as the registry values had none.
QString ShellFolderPath(const QString& name);
