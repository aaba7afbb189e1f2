// The edition web links: one table walked alike by the six functions. The
// expected links are built here from each row's site, folder and page (read
// through the accessor) and the kinds the rows are documented with.
#include "HelpLinkFuncs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <array>
#include <set>

namespace {

using TLinkFunction = QString (*)(const QString&);
// These three arrays are indexed alike: position f names function f and its help page.
constexpr std::array<TLinkFunction, 6> Functions{HelpContentLink, VideoDemoLink, HomePageLink,
                                                 MoreToolsLink,   UpdatesLink,   SupportLink};
constexpr std::array<const char*, 6> FunctionNames{"HelpContentLink", "VideoDemoLink", "HomePageLink",
                                                   "MoreToolsLink",   "UpdatesLink",   "SupportLink"};
// HomePageLink's page is empty because its kind is R in every string below.
constexpr std::array<const char*, 6> HelpPages{"/help/Help_Content.html",    "/help/HowTosVideoDemo.html", "",
                                               "/help/MoreFreeTools.html",   "/help/CheckForUpdates.html",
                                               "/help/Support.html"};

// One letter per function, in the order above: F folder, R root, S support,
// P page, D derived.
constexpr const char* FolderKinds = "FFRFFS";
// Like FolderKinds, except SupportLink uses the row's folder and the help page instead of
// support/index.html.
constexpr const char* FolderOwnSupport = "FFRFFF";
constexpr const char* PageKinds = "PPRRPP";
constexpr const char* RootKinds = "RRRRRR";
// D rows build their folder from the title, except for HomePageLink (root) and SupportLink
// (support page).
constexpr const char* DerivedKinds = "DDRDDS";
constexpr const char* DerivedOwnSupport = "DDRDDD";

struct TCase {
  const char* Title;
  int Row;
  const char* Kinds;
  // Several titles share rows 35, 41 and 47, each with its own derived folder.
  const char* Derived;  // the folder made from the title (derived rows)
};

const TCase Cases[] = {
    {"Ovalinde", 1, FolderKinds, nullptr},
    {"Brastorel", 2, FolderKinds, nullptr},
    {"Quenmarro", 3, FolderKinds, nullptr},
    {"Tildravon", 4, FolderKinds, nullptr},
    {"Velmispor", 5, FolderKinds, nullptr},
    {"Zarnoquil", 6, FolderKinds, nullptr},
    {"Prendivask", 7, FolderKinds, nullptr},
    {"Holvarinth", 8, FolderKinds, nullptr},
    {"Juskemora", 9, FolderKinds, nullptr},
    {"Crennavale", 10, FolderKinds, nullptr},
    {"Fenrulask", 11, FolderKinds, nullptr},
    {"Gostravin", 12, FolderKinds, nullptr},
    {"Harpelune", 13, FolderKinds, nullptr},
    {"Istrovane", 14, FolderKinds, nullptr},
    {"Kalmenreth", 15, FolderKinds, nullptr},
    {"Lorvitane", 16, FolderKinds, nullptr},
    {"Mirquessa", 17, FolderKinds, nullptr},
    {"Nostrevil", 18, FolderKinds, nullptr},
    {"Orbanzel", 19, FolderKinds, nullptr},
    {"Pellugrax", 20, FolderKinds, nullptr},
    {"Quistrano", 21, FolderKinds, nullptr},
    {"Rendolvy", 22, FolderKinds, nullptr},
    {"Tarvinoch", 23, PageKinds, nullptr},
    {"Umbrelisk", 24, PageKinds, nullptr},
    {"Varnoquet", 25, RootKinds, nullptr},
    {"Wystelmar", 26, RootKinds, nullptr},
    {"Xandrevol", 27, PageKinds, nullptr},
    {"Yorvallin", 28, PageKinds, nullptr},
    {"Zelquorin", 29, RootKinds, nullptr},
    {"Abrenvast", 30, PageKinds, nullptr},
    {"Bellquira", 31, RootKinds, nullptr},
    {"Corvantel", 32, RootKinds, nullptr},
    {"Dorvistane", 33, FolderKinds, nullptr},
    {"Sablowen", 34, FolderKinds, nullptr},
    {"Corlanthe", 35, DerivedKinds, ""},
    {"Corlanthe X", 35, DerivedKinds, "x"},
    {"Corlanthe Video Converter", 35, DerivedKinds, "videoconverter"},
    {"CorlantheCorlanthe Pro", 35, DerivedKinds, "pro"},
    {"Delvaropt", 36, FolderOwnSupport, nullptr},
    {"Esquivane", 37, FolderOwnSupport, nullptr},
    {"Farnoldex", 38, FolderOwnSupport, nullptr},
    {"Galvimore", 39, FolderOwnSupport, nullptr},
    {"Hestrunel", 40, FolderOwnSupport, nullptr},
    {"Brevanta Free Demo Edition", 41, DerivedOwnSupport, "demoedition"},
    {"Brevanta", 41, DerivedOwnSupport, "brevanta"},
    {"Brevanta Pro", 41, DerivedOwnSupport, "brevantapro"},
    {"Ivrelosk", 42, RootKinds, nullptr},
    {"Jantovir", 43, RootKinds, nullptr},
    {"Kelvashor", 44, RootKinds, nullptr},
    {"Lumbrevan", 45, RootKinds, nullptr},
    {"Morquendi", 46, RootKinds, nullptr},
    {"Nalvorith", 47, DerivedOwnSupport, "nalvorith"},
    {"Pendrakel", 47, DerivedOwnSupport, "pendrakel"},
    {"Opalstrum", 47, DerivedOwnSupport, "opalstrum"},
};

QString Expected(const TCase& c, size_t function) {
  const TEditionLinkValues values = EditionLinkRowValues(c.Row);
  const QString page = Q(HelpPages[function]);
  // Picks the letter for this function. For "Brevanta Pro" with SupportLink, DerivedOwnSupport
  // gives 'D', so the link is Site + "brevantapro" + "/help/Support.html".
  switch (c.Kinds[function]) {
    case 'F': return values.Site + values.Folder + page;
    case 'R': return values.Site;
    case 'S': return values.Site + Q("support/index.html");
    case 'P': return values.Site + values.Page;
    case 'D': return values.Site + Q(c.Derived) + page;
  }
  // An unknown letter gives "?", which no function returns, so a mistyped kind string fails.
  return Q("?");
}

}  // namespace

TEST(EditionLinks, EveryTitleAndFunctionGivesItsRowsLink) {
  // Rows are numbered 1 to 47.
  ASSERT_EQ(EditionLinkRowCount(), 47);
  std::set<int> rowsSeen;
  for (const TCase& c : Cases) {
    rowsSeen.insert(c.Row);
    for (size_t f = 0; f < Functions.size(); ++f)
      EXPECT_EQ(Functions[f](Q(c.Title)), Expected(c, f)) << c.Title << " " << FunctionNames[f];
  }
  // The cases must cover every row.
  EXPECT_EQ(rowsSeen.size(), 47u);
}

TEST(EditionLinks, RowsHoldTheValuesTheirKindsNeed) {
  for (const TCase& c : Cases) {
    const TEditionLinkValues values = EditionLinkRowValues(c.Row);
    // Site, Folder and Page come from the accessor, so these checks are about the table itself.
    const QUrl site(values.Site);
    EXPECT_TRUE(site.isValid() && site.scheme() == Q("https")) << c.Title;
    // Placeholders only: the reserved top-level domain.
    EXPECT_TRUE(site.host().endsWith(Q(".example"))) << c.Title;
    EXPECT_EQ(site.path(), Q("/")) << c.Title;
    const QString kinds = Q(c.Kinds);
    // A row has a folder exactly when some function uses it, and the same holds for a page.
    EXPECT_EQ(!values.Folder.isEmpty(), kinds.contains(u'F')) << c.Title;
    EXPECT_EQ(!values.Page.isEmpty(), kinds.contains(u'P')) << c.Title;
  }
  // Rows outside 1 to 47 give an empty site.
  EXPECT_EQ(EditionLinkRowValues(0).Site, QString());
  EXPECT_EQ(EditionLinkRowValues(48).Site, QString());
}

TEST(EditionLinks, SitesAreSharedOnlyWithinTheirGroups) {
  // Rows 1-10 with 33 and rows 11-22 with 34 share a site; every other row
  // has one of its own.
  auto group = [](int row) {
    // Maps rows to groups: rows 1 to 10 and 33 are group 1, rows 11 to 22 and 34 are group 2, and
    // any other row gets a group of its own.
    if (row <= 10 || row == 33) return 1;
    if (row <= 22 || row == 34) return 2;
    return 100 + row;
  };
  // Compares every pair of rows, 1081 in all.
  for (int a = 1; a <= 47; ++a)
    for (int b = a + 1; b <= 47; ++b)
      EXPECT_EQ(EditionLinkRowValues(a).Site == EditionLinkRowValues(b).Site, group(a) == group(b))
          << "rows " << a << " and " << b;
  // The fixed page two rows share, on two sites; row 30's is a folder's index.
  EXPECT_EQ(EditionLinkRowValues(24).Page, Q("otherfreeproducts/products.htm"));
  EXPECT_EQ(EditionLinkRowValues(28).Page, Q("otherfreeproducts/products.htm"));
  EXPECT_TRUE(EditionLinkRowValues(30).Page.endsWith(Q("/index.html")));
  // Longer than the suffix, so a folder name comes before it.
  EXPECT_GT(EditionLinkRowValues(30).Page.size(), Q("/index.html").size());
}

TEST(EditionLinks, OtherTitlesMatchNoRow) {
  // Equality is case-sensitive and whole; a brand word counts only at the
  // start; row 47 holds only its three titles.
  for (const char* title : {"", "Nobody", "ovalinde", "OVALINDE", "Ovalinde ", " Ovalinde", "Ovalind", "X Corlanthe",
                            "corlanthe", "CORLANTHE X", "My Brevanta", "brevanta free", "Nalvorith Pro",
                            "Dexolvar", "Tarvinoch2"})
    for (size_t f = 0; f < Functions.size(); ++f)
      EXPECT_TRUE(Functions[f](Q(title)).isEmpty()) << '"' << title << "\" " << FunctionNames[f];
}
