// The edition identity: which product this copy of the program is, read once
// from the edition file beside the executable, and the fixed lists of edition
// titles that decide the icon, the minimal window and the more-tools wording.
#pragma once

#include <QIcon>
#include <QString>

#include <optional>
#include <span>

// The application title (the edition's name). Set once at start, before any
// window exists.
const QString& AppTitle();
void SetAppTitle(const QString& title);

// The executable's folder with a trailing '/'. The application's folder
// unless set (tests set their own).
QString ExeDir();
void SetExeDir(const QString& folder);

inline constexpr const char* EditionFileName = "lame.dll";
inline constexpr const char* EditionSection = "SYSTEM";
// <folder>/lame.dll
QString EditionFilePath(const QString& exeDir);
// Key "Name" of section "SYSTEM" of the edition file in that folder; empty
// when there is no file or no key.
QString ReadEditionTitle(const QString& exeDir);

struct TEditionIconRow {
  const char* Title;
  bool Prefix;  // the title begins with it (compared over its length)
  const char* Icon;
};
std::span<const TEditionIconRow> EditionIconTable();
std::span<const char* const> MinimalEditions();
std::span<const char* const> MoreToolsEditions();

// The icon resource name of the first row that holds; case-sensitive.
std::optional<QString> EditionIconName(const QString& title);
bool IsMinimalEdition(const QString& title);
bool IsMoreToolsEdition(const QString& title);

// The program's compiled-in pictures (icons and button pictures).
void EnsureProgramResources();
// ":/icons/<lower-cased name>.png"
QString IconResourcePath(const QString& iconName);
// The edition's icon, or the program's own when no row holds.
QIcon EditionIcon(const QString& title);
