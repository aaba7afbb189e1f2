/*
 * Holds the program-wide edition state and answers questions about an edition title from fixed
 * tables. The title and the executable folder live in function-local statics: the setters write
 * them, and AppTitle and ExeDir read them. ExeDir falls back to the application's folder while
 * nothing is set. Title lookups walk the tables from the top, so the first matching row decides
 * the icon, and a title in no row gets the default icon. EditionIcon registers the compiled-in
 * resources before it builds the icon's resource path.
 */
#include "Edition.h"

#include "IniFile.h"
#include "UtilFuncs.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace {

// A function-local static is built on its first call, so a getter or setter used from another
// file's static initialiser still finds it constructed.
QString& TitleStorage() {
  static QString title;
  return title;
}

QString& ExeDirStorage() {
  static QString folder;
  return folder;
}

// Searched from the top, and the first matching row wins. Only one row is a prefix row, so any
// title that begins with "Corlanthe" gets "z03". Several titles share one icon name.
constexpr std::array<TEditionIconRow, 55> IconRows{{
    {"Ovalinde", false, "OvalindeIcon"},
    {"Brastorel", false, "BrastorelIcon"},
    {"Quenmarro", false, "QuenmarroIcon"},
    {"Tildravon", false, "TildravonIcon"},
    {"Velmispor", false, "VelmisporIcon"},
    {"Zarnoquil", false, "ZarnoquilIcon"},
    {"Prendivask", false, "PrendivaskIcon"},
    {"Holvarinth", false, "HolvarinthIcon"},
    {"Juskemora", false, "JuskemoraIcon"},
    {"Threnvale", false, "AMainIcon"},
    {"Cobrastin", false, "AMainIcon"},
    {"Crennavale", false, "CrennavaleIcon"},
    {"Fenrulask", false, "Icon1"},
    {"Gostravin", false, "Icon2"},
    {"Harpelune", false, "Icon4"},
    {"Istrovane", false, "Icon6"},
    {"Kalmenreth", false, "Icon8"},
    {"Lorvitane", false, "Icon7"},
    {"Mirquessa", false, "Icon9"},
    {"Nostrevil", false, "Icon10"},
    {"Orbanzel", false, "Icon12"},
    {"Pellugrax", false, "Icon11"},
    {"Quistrano", false, "Icon3"},
    {"Rendolvy", false, "Icon5"},
    {"Tarvinoch", false, "JuskemoraIcon"},
    {"Umbrelisk", false, "JuskemoraIcon"},
    {"Varnoquet", false, "JuskemoraIcon"},
    {"Wystelmar", false, "JuskemoraIcon"},
    {"Xandrevol", false, "TildravonIcon"},
    {"Yorvallin", false, "TildravonIcon"},
    {"Zelquorin", false, "TildravonIcon"},
    {"Abrenvast", false, "TildravonIcon"},
    {"Bellquira", false, "JuskemoraIcon"},
    {"Corvantel", false, "TildravonIcon"},
    {"Dorvistane", false, "z01"},
    {"Sablowen", false, "z02"},
    {"Corlanthe", true, "z03"},
    {"Delvaropt", false, "z04"},
    {"Esquivane", false, "z05"},
    {"Farnoldex", false, "z06"},
    {"Galvimore", false, "z07"},
    {"Hestrunel", false, "z08"},
    {"Brevanta Free Ulmarest", false, "z09"},
    {"Brevanta Free Tovrelin", false, "z10"},
    {"Brevanta Free Sendravo", false, "z11"},
    {"Brevanta Free Ristoval", false, "z12"},
    {"Brevanta Free Quarnivel", false, "z13"},
    {"Ivrelosk", false, "z14"},
    {"Jantovir", false, "z15"},
    {"Kelvashor", false, "z16"},
    {"Lumbrevan", false, "z17"},
    {"Morquendi", false, "z18"},
    {"Nalvorith", false, "z19"},
    {"Pendrakel", false, "z20"},
    {"Opalstrum", false, "z21"},
}};

// Exact, case-sensitive titles: a title that differs only in case, or has extra text after it, is
// not in this list.
constexpr std::array<const char*, 2> MinimalTitles{"Threnvale", "Cobrastin"};

// Also exact and case-sensitive, and checked apart from the icon table, so a title can be here and
// still have its own icon row.
constexpr std::array<const char*, 20> MoreToolsTitles{
    "Tarvinoch", "Umbrelisk", "Varnoquet", "Wystelmar", "Xandrevol", "Yorvallin", "Zelquorin",
    "Abrenvast", "Bellquira", "Corvantel", "Farnoldex", "Esquivane", "Delvaropt", "Galvimore",
    "Hestrunel", "Ivrelosk",  "Jantovir",  "Kelvashor", "Lumbrevan", "Morquendi"};

// A prefix row compares only over its own length, so "Corlanthe" holds for "Corlanthe 2" too;
// every other row needs the whole title to be equal.
bool Holds(const TEditionIconRow& row, const QString& title) {
  const QString tested = QString::fromUtf8(row.Title);
  return row.Prefix ? title.startsWith(tested, Qt::CaseSensitive) : title == tested;
}

bool InList(std::span<const char* const> titles, const QString& title) {
  return std::any_of(titles.begin(), titles.end(), [&](const char* t) { return title == QString::fromUtf8(t); });
}

}  // namespace

const QString& AppTitle() { return TitleStorage(); }
void SetAppTitle(const QString& title) { TitleStorage() = title; }

// A folder given to SetExeDir wins. Otherwise the application's folder is asked for on each call
// and passed through WithTrailingBackslash.
QString ExeDir() {
  if (!ExeDirStorage().isEmpty()) return ExeDirStorage();
  return WithTrailingBackslash(QCoreApplication::applicationDirPath());
}

// An empty folder clears the stored value, so ExeDir falls back to the application's folder again;
// any other folder gets its trailing separator once, here.
void SetExeDir(const QString& folder) {
  ExeDirStorage() = folder.isEmpty() ? QString() : WithTrailingBackslash(folder);
}

QString EditionFilePath(const QString& exeDir) {
  return WithTrailingBackslash(exeDir) + QString::fromLatin1(EditionFileName);
}

// The default passed to ReadString is empty, so a missing file, section or key all give an empty
// title, which matches no row of the tables.
QString ReadEditionTitle(const QString& exeDir) {
  const IniFile edition(EditionFilePath(exeDir));
  return edition.ReadString(QString::fromLatin1(EditionSection), QStringLiteral("Name"), QString());
}

std::span<const TEditionIconRow> EditionIconTable() { return IconRows; }
std::span<const char* const> MinimalEditions() { return MinimalTitles; }
std::span<const char* const> MoreToolsEditions() { return MoreToolsTitles; }

// Walks IconRows from the top. No match gives nullopt, which EditionIcon turns into the default
// icon.
std::optional<QString> EditionIconName(const QString& title) {
  for (const TEditionIconRow& row : IconRows)
    if (Holds(row, title)) return QString::fromLatin1(row.Icon);
  return std::nullopt;
}

bool IsMinimalEdition(const QString& title) { return InList(MinimalTitles, title); }
bool IsMoreToolsEdition(const QString& title) { return InList(MoreToolsTitles, title); }

// The static's initialiser runs only on the first call, even when several threads make that call
// together, so the resources are registered once however many icons are built.
void EnsureProgramResources() {
  static const bool registered = [] {
    // The resources live in a static library: naming them here keeps the
    // linker from dropping them.
    Q_INIT_RESOURCE(converter);
    return true;
  }();
  (void)registered;
}

QString IconResourcePath(const QString& iconName) {
  // Resource names were looked up without regard to case; Qt's are exact,
  // so every icon is stored under its lower-cased name.
  return QStringLiteral(":/icons/") + iconName.toLower() + QStringLiteral(".png");
}

// Registers the resources first, because the icon is loaded from a resource path. An unknown title
// gives the path of "default".
QIcon EditionIcon(const QString& title) {
  EnsureProgramResources();
  const std::optional<QString> name = EditionIconName(title);
  return QIcon(IconResourcePath(name.value_or(QStringLiteral("default"))));
}
