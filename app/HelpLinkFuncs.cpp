#include "HelpLinkFuncs.h"

#include <array>

namespace {

enum class TTest { Equal, Prefix, EqualAny };
enum class TLinkKind { Folder, Root, Support, Page, Derived };
enum TLinkFunction { lfHelpContent, lfVideoDemo, lfHomePage, lfMoreTools, lfUpdates, lfSupport };

using TKinds = std::array<TLinkKind, 6>;
constexpr TLinkKind F = TLinkKind::Folder, R = TLinkKind::Root, S = TLinkKind::Support, P = TLinkKind::Page,
                    D = TLinkKind::Derived;
constexpr TKinds FolderRow{F, F, R, F, F, S};
constexpr TKinds FolderRowOwnSupport{F, F, R, F, F, F};
constexpr TKinds PageRow{P, P, R, R, P, P};
constexpr TKinds RootRow{R, R, R, R, R, R};
constexpr TKinds DerivedRow{D, D, R, D, D, S};
constexpr TKinds DerivedRowOwnSupport{D, D, R, D, D, D};

struct TLinkRow {
  TTest Test;
  std::array<const char*, 3> Titles;  // one title or brand word; three for EqualAny
  const char* Site;                   // scheme, host and a closing '/'
  const char* FolderOrPage;           // the folder (folder rows) or the page (page rows)
  const char* Word;                   // derived rows: the word removed from the title
  TKinds Kinds;
};

// Our editions' sites. Several rows share one.
constexpr const char* SiteStudio = "https://www.studio-editions.example/";
constexpr const char* SiteWorks = "https://www.media-works.example/";
constexpr const char* SiteCorlanthe = "https://www.corlanthe.example/";
constexpr const char* SiteSuite = "https://www.converter-suite.example/";
constexpr const char* SiteBrevanta = "https://www.brevanta.example/";
constexpr const char* SiteTools = "https://www.video-tools.example/";
constexpr const char* SiteDexolvar = "https://www.dexolvar.example/";

constexpr TLinkRow Equal(const char* title, const char* site, const char* folderOrPage, TKinds kinds) {
  return {TTest::Equal, {title, nullptr, nullptr}, site, folderOrPage, nullptr, kinds};
}

constexpr std::array<TLinkRow, 47> Rows{{
    Equal("Ovalinde", SiteStudio, "ovalinde", FolderRow),
    Equal("Brastorel", SiteStudio, "brastorel", FolderRow),
    Equal("Quenmarro", SiteStudio, "quenmarro", FolderRow),
    Equal("Tildravon", SiteStudio, "tildravon", FolderRow),
    Equal("Velmispor", SiteStudio, "velmispor", FolderRow),
    Equal("Zarnoquil", SiteStudio, "zarnoquil", FolderRow),
    Equal("Prendivask", SiteStudio, "prendivask", FolderRow),
    Equal("Holvarinth", SiteStudio, "holvarinth", FolderRow),
    Equal("Juskemora", SiteStudio, "juskemora", FolderRow),
    Equal("Crennavale", SiteStudio, "crennavale", FolderRow),
    Equal("Fenrulask", SiteWorks, "fenrulask", FolderRow),
    Equal("Gostravin", SiteWorks, "gostravin", FolderRow),
    Equal("Harpelune", SiteWorks, "harpelune", FolderRow),
    Equal("Istrovane", SiteWorks, "istrovane", FolderRow),
    Equal("Kalmenreth", SiteWorks, "kalmenreth", FolderRow),
    Equal("Lorvitane", SiteWorks, "lorvitane", FolderRow),
    Equal("Mirquessa", SiteWorks, "mirquessa", FolderRow),
    Equal("Nostrevil", SiteWorks, "nostrevil", FolderRow),
    Equal("Orbanzel", SiteWorks, "orbanzel", FolderRow),
    Equal("Pellugrax", SiteWorks, "pellugrax", FolderRow),
    Equal("Quistrano", SiteWorks, "quistrano", FolderRow),
    Equal("Rendolvy", SiteWorks, "rendolvy", FolderRow),
    Equal("Tarvinoch", "https://www.tarvinoch.example/", "products/converter.html", PageRow),
    Equal("Umbrelisk", "https://www.umbrelisk.example/", "otherfreeproducts/products.htm", PageRow),
    Equal("Varnoquet", "https://www.varnoquet.example/", nullptr, RootRow),
    Equal("Wystelmar", "https://www.wystelmar.example/", nullptr, RootRow),
    Equal("Xandrevol", "https://www.xandrevol.example/", "products/video-converter.html", PageRow),
    Equal("Yorvallin", "https://www.yorvallin.example/", "otherfreeproducts/products.htm", PageRow),
    Equal("Zelquorin", "https://www.zelquorin.example/", nullptr, RootRow),
    Equal("Abrenvast", "https://www.abrenvast.example/", "converter/index.html", PageRow),
    Equal("Bellquira", "https://www.bellquira.example/", nullptr, RootRow),
    Equal("Corvantel", "https://www.corvantel.example/", nullptr, RootRow),
    Equal("Dorvistane", SiteStudio, "dorvistane", FolderRow),
    Equal("Sablowen", SiteWorks, "sablowen", FolderRow),
    {TTest::Prefix, {"Corlanthe", nullptr, nullptr}, SiteCorlanthe, nullptr, "corlanthe", DerivedRow},
    Equal("Delvaropt", SiteSuite, "delvaropt", FolderRowOwnSupport),
    Equal("Esquivane", SiteSuite, "esquivane", FolderRowOwnSupport),
    Equal("Farnoldex", SiteSuite, "farnoldex", FolderRowOwnSupport),
    Equal("Galvimore", SiteSuite, "galvimore", FolderRowOwnSupport),
    Equal("Hestrunel", SiteSuite, "hestrunel", FolderRowOwnSupport),
    {TTest::Prefix, {"Brevanta", nullptr, nullptr}, SiteBrevanta, nullptr, "brevanta free", DerivedRowOwnSupport},
    Equal("Ivrelosk", SiteTools, nullptr, RootRow),
    Equal("Jantovir", SiteTools, nullptr, RootRow),
    Equal("Kelvashor", SiteTools, nullptr, RootRow),
    Equal("Lumbrevan", SiteTools, nullptr, RootRow),
    Equal("Morquendi", SiteTools, nullptr, RootRow),
    {TTest::EqualAny, {"Nalvorith", "Pendrakel", "Opalstrum"}, SiteDexolvar, nullptr, "dexolvar",
     DerivedRowOwnSupport},
}};

constexpr std::array<const char*, 6> HelpPages{
    "/help/Help_Content.html", "/help/HowTosVideoDemo.html", "", "/help/MoreFreeTools.html",
    "/help/CheckForUpdates.html", "/help/Support.html"};

bool Holds(const TLinkRow& row, const QString& title) {
  switch (row.Test) {
    case TTest::Equal: return title == QString::fromUtf8(row.Titles[0]);
    case TTest::Prefix: return title.startsWith(QString::fromUtf8(row.Titles[0]), Qt::CaseSensitive);
    case TTest::EqualAny:
      for (const char* t : row.Titles)
        if (t != nullptr && title == QString::fromUtf8(t)) return true;
      return false;
  }
  return false;
}

QString DerivedFolder(const TLinkRow& row, const QString& title) {
  QString folder = title.toLower();
  folder.remove(QString::fromUtf8(row.Word), Qt::CaseSensitive);
  folder.remove(u' ');
  return folder;
}

QString Link(TLinkFunction function, const QString& title) {
  for (const TLinkRow& row : Rows) {
    if (!Holds(row, title)) continue;
    const QString site = QString::fromUtf8(row.Site);
    const QString page = QString::fromLatin1(HelpPages[function]);
    switch (row.Kinds[function]) {
      case TLinkKind::Folder: return site + QString::fromUtf8(row.FolderOrPage) + page;
      case TLinkKind::Root: return site;
      case TLinkKind::Support: return site + QStringLiteral("support/index.html");
      case TLinkKind::Page: return site + QString::fromUtf8(row.FolderOrPage);
      case TLinkKind::Derived: return site + DerivedFolder(row, title) + page;
    }
  }
  return {};
}

}  // namespace

QString HelpContentLink(const QString& title) { return Link(lfHelpContent, title); }
QString VideoDemoLink(const QString& title) { return Link(lfVideoDemo, title); }
QString HomePageLink(const QString& title) { return Link(lfHomePage, title); }
QString MoreToolsLink(const QString& title) { return Link(lfMoreTools, title); }
QString UpdatesLink(const QString& title) { return Link(lfUpdates, title); }
QString SupportLink(const QString& title) { return Link(lfSupport, title); }
