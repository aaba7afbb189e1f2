/*
 * Builds an edition's help, demo, home, more-tools, update and support links from one fixed table.
 * Link walks the rows in order and uses the first one whose test holds for the title. That row's
 * kinds array, indexed by the link function, then says how the link is made: from the row's site,
 * its folder, its page, or a folder derived from the title. A title that no row holds gives an
 * empty link. EditionLinkRowCount and EditionLinkRowValues expose the rows, numbered from one,
 * with their site, folder and page.
 */
#include "HelpLinkFuncs.h"

#include <array>

namespace {

enum class TTest { Equal, Prefix, EqualAny };
enum class TLinkKind { Folder, Root, Support, Page, Derived };
// These values index both a row's kinds array and HelpPages, so their order must match the six
// entries of each.
enum TLinkFunction { lfHelpContent, lfVideoDemo, lfHomePage, lfMoreTools, lfUpdates, lfSupport };

using TKinds = std::array<TLinkKind, 6>;
// One-letter aliases keep the kinds rows readable. Each row gives one kind per function, in
// TLinkFunction order. Every row has Root for the home page, so HelpPages' empty home entry is
// never appended.
constexpr TLinkKind F = TLinkKind::Folder, R = TLinkKind::Root, S = TLinkKind::Support, P = TLinkKind::Page,
                    D = TLinkKind::Derived;
// A folder row puts its links inside the edition's folder, except the home page, which is the site
// itself, and support, which is the site's shared support page. The own-support variant keeps
// support inside the folder too.
constexpr TKinds FolderRow{F, F, R, F, F, S};
constexpr TKinds FolderRowOwnSupport{F, F, R, F, F, F};
// A page row sends help, demo, updates and support to its single page, and home and more tools to
// the site.
constexpr TKinds PageRow{P, P, R, R, P, P};
constexpr TKinds RootRow{R, R, R, R, R, R};
// Like the folder rows, but the folder is derived from the title instead of stored in the row.
constexpr TKinds DerivedRow{D, D, R, D, D, S};
constexpr TKinds DerivedRowOwnSupport{D, D, R, D, D, D};

struct TLinkRow {
  TTest Test;
  std::array<const char*, 3> Titles;  // one title or brand word; three for EqualAny
  const char* Site;                   // scheme, host and a closing '/'
  const char* Folder;                 // folder kinds: the edition's folder on the site
  const char* Page;                   // page kinds: the one page on the site
  const char* Word;                   // derived kinds: the word removed from the title
  TKinds Kinds;
};

// Our editions' sites; the first two serve several editions each.
constexpr const char* SiteStudio = "https://www.studio-editions.example/";
constexpr const char* SiteWorks = "https://www.media-works.example/";

// Without kinds, a row gets FolderRow, with shared support.
constexpr TLinkRow Folder(const char* title, const char* site, const char* folder, TKinds kinds = FolderRow) {
  return {TTest::Equal, {title, nullptr, nullptr}, site, folder, nullptr, nullptr, kinds};
}
constexpr TLinkRow Page(const char* title, const char* site, const char* page) {
  return {TTest::Equal, {title, nullptr, nullptr}, site, nullptr, page, nullptr, PageRow};
}
constexpr TLinkRow Root(const char* title, const char* site) {
  return {TTest::Equal, {title, nullptr, nullptr}, site, nullptr, nullptr, nullptr, RootRow};
}

// The first match wins. The two Prefix rows catch every title that begins with their word, and the
// last row serves three titles.
constexpr std::array<TLinkRow, 47> Rows{{
    Folder("Ovalinde", SiteStudio, "ovalinde"),
    Folder("Brastorel", SiteStudio, "brastorel"),
    Folder("Quenmarro", SiteStudio, "quenmarro"),
    Folder("Tildravon", SiteStudio, "tildravon"),
    Folder("Velmispor", SiteStudio, "velmispor"),
    Folder("Zarnoquil", SiteStudio, "zarnoquil"),
    Folder("Prendivask", SiteStudio, "prendivask"),
    Folder("Holvarinth", SiteStudio, "holvarinth"),
    Folder("Juskemora", SiteStudio, "juskemora"),
    Folder("Crennavale", SiteStudio, "crennavale"),
    Folder("Fenrulask", SiteWorks, "fenrulask"),
    Folder("Gostravin", SiteWorks, "gostravin"),
    Folder("Harpelune", SiteWorks, "harpelune"),
    Folder("Istrovane", SiteWorks, "istrovane"),
    Folder("Kalmenreth", SiteWorks, "kalmenreth"),
    Folder("Lorvitane", SiteWorks, "lorvitane"),
    Folder("Mirquessa", SiteWorks, "mirquessa"),
    Folder("Nostrevil", SiteWorks, "nostrevil"),
    Folder("Orbanzel", SiteWorks, "orbanzel"),
    Folder("Pellugrax", SiteWorks, "pellugrax"),
    Folder("Quistrano", SiteWorks, "quistrano"),
    Folder("Rendolvy", SiteWorks, "rendolvy"),
    Page("Tarvinoch", "https://www.tarvinoch.example/", "products/converter.html"),
    Page("Umbrelisk", "https://www.umbrelisk.example/", "otherfreeproducts/products.htm"),
    Root("Varnoquet", "https://www.varnoquet.example/"),
    Root("Wystelmar", "https://www.wystelmar.example/"),
    Page("Xandrevol", "https://www.xandrevol.example/", "products/video-converter.html"),
    Page("Yorvallin", "https://www.yorvallin.example/", "otherfreeproducts/products.htm"),
    Root("Zelquorin", "https://www.zelquorin.example/"),
    Page("Abrenvast", "https://www.abrenvast.example/", "converter/index.html"),
    Root("Bellquira", "https://www.bellquira.example/"),
    Root("Corvantel", "https://www.corvantel.example/"),
    Folder("Dorvistane", SiteStudio, "dorvistane"),
    Folder("Sablowen", SiteWorks, "sablowen"),
    {TTest::Prefix, {"Corlanthe", nullptr, nullptr}, "https://www.corlanthe.example/", nullptr, nullptr, "corlanthe",
     DerivedRow},
    Folder("Delvaropt", "https://www.delvaropt.example/", "delvaropt", FolderRowOwnSupport),
    Folder("Esquivane", "https://www.esquivane.example/", "esquivane", FolderRowOwnSupport),
    Folder("Farnoldex", "https://www.farnoldex.example/", "farnoldex", FolderRowOwnSupport),
    Folder("Galvimore", "https://www.galvimore.example/", "galvimore", FolderRowOwnSupport),
    Folder("Hestrunel", "https://www.hestrunel.example/", "hestrunel", FolderRowOwnSupport),
    {TTest::Prefix, {"Brevanta", nullptr, nullptr}, "https://www.brevanta.example/", nullptr, nullptr,
     "brevanta free", DerivedRowOwnSupport},
    Root("Ivrelosk", "https://www.ivrelosk.example/"),
    Root("Jantovir", "https://www.jantovir.example/"),
    Root("Kelvashor", "https://www.kelvashor.example/"),
    Root("Lumbrevan", "https://www.lumbrevan.example/"),
    Root("Morquendi", "https://www.morquendi.example/"),
    {TTest::EqualAny, {"Nalvorith", "Pendrakel", "Opalstrum"}, "https://www.dexolvar.example/", nullptr, nullptr,
     "dexolvar", DerivedRowOwnSupport},
}};

constexpr std::array<const char*, 6> HelpPages{
    "/help/Help_Content.html", "/help/HowTosVideoDemo.html", "", "/help/MoreFreeTools.html",
    "/help/CheckForUpdates.html", "/help/Support.html"};

// Every comparison is case-sensitive. The EqualAny test skips unused null entries.
bool Holds(const TLinkRow& row, const QString& title) {
  switch (row.Test) {
    case TTest::Equal: return title == QString::fromUtf8(row.Titles[0]);
    case TTest::Prefix: return title.startsWith(QString::fromUtf8(row.Titles[0]), Qt::CaseSensitive);
    case TTest::EqualAny:
      for (const char* t : row.Titles)
        if (t != nullptr && title == QString::fromUtf8(t)) return true;
      return false;
  }
  // Reached only for a value outside the enum; it keeps every path returning a value.
  return false;
}

// The title is lower-cased before the row's word is removed, so the word, written in lower case in
// the table, matches whatever case the title uses. All blanks go after that. "Brevanta Free
// Ulmarest" becomes "brevanta free ulmarest", then " ulmarest", then "ulmarest".
QString DerivedFolder(const TLinkRow& row, const QString& title) {
  QString folder = title.toLower();
  folder.remove(QString::fromUtf8(row.Word), Qt::CaseSensitive);
  folder.remove(u' ');
  return folder;
}

// Each site ends with '/' and each help page begins with '/', so a folder link reads site, then
// folder, then page: for example, the "ovalinde" folder followed by "/help/Help_Content.html".
QString Link(TLinkFunction function, const QString& title) {
  for (const TLinkRow& row : Rows) {
    if (!Holds(row, title)) continue;
    const QString site = QString::fromUtf8(row.Site);
    const QString page = QString::fromLatin1(HelpPages[function]);
    switch (row.Kinds[function]) {
      case TLinkKind::Folder: return site + QString::fromUtf8(row.Folder) + page;
      case TLinkKind::Root: return site;
      // Only the shared-support kinds rows lead here, so every folder on one site gets the same
      // support page.
      case TLinkKind::Support: return site + QStringLiteral("support/index.html");
      case TLinkKind::Page: return site + QString::fromUtf8(row.Page);
      case TLinkKind::Derived: return site + DerivedFolder(row, title) + page;
    }
  }
  return {};
}

}  // namespace

int EditionLinkRowCount() { return static_cast<int>(Rows.size()); }

// Rows are numbered from 1; 0, or any number past the end, gives empty values. Null fields, such
// as a row without a folder or page, come back as empty strings.
TEditionLinkValues EditionLinkRowValues(int row) {
  if (row < 1 || row > EditionLinkRowCount()) return {};
  const TLinkRow& r = Rows[static_cast<size_t>(row - 1)];
  auto text = [](const char* value) { return value != nullptr ? QString::fromUtf8(value) : QString(); };
  return {text(r.Site), text(r.Folder), text(r.Page)};
}

// Each of these picks one column of the kinds rows, and each returns empty for an unknown title.
QString HelpContentLink(const QString& title) { return Link(lfHelpContent, title); }
QString VideoDemoLink(const QString& title) { return Link(lfVideoDemo, title); }
QString HomePageLink(const QString& title) { return Link(lfHomePage, title); }
QString MoreToolsLink(const QString& title) { return Link(lfMoreTools, title); }
QString UpdatesLink(const QString& title) { return Link(lfUpdates, title); }
QString SupportLink(const QString& title) { return Link(lfSupport, title); }
