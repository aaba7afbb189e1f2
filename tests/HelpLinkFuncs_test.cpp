// The edition web links: one table walked alike by the six functions.
#include "HelpLinkFuncs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

using TLinkFunction = QString (*)(const QString&);
const TLinkFunction AllLinks[] = {HelpContentLink, VideoDemoLink, HomePageLink, MoreToolsLink, UpdatesLink, SupportLink};

// The site a title's links are on: the home page, which is always the site.
QString Site(const char* title) { return HomePageLink(Q(title)); }

}  // namespace

TEST(EditionLinks, UnknownTitlesAndOtherLetterCaseGiveEmptyLinks) {
  for (const char* title : {"", "Nobody", "ovalinde", "My Corlanthe", "nalvorith"})
    for (TLinkFunction link : AllLinks) EXPECT_TRUE(link(Q(title)).isEmpty()) << title;
}

TEST(EditionLinks, FolderRowsBuildFromTheSiteTheFolderAndTheHelpPage) {
  const QString site = Site("Ovalinde");
  ASSERT_TRUE(site.startsWith(Q("https://")) && site.endsWith(u'/'));
  EXPECT_TRUE(HelpContentLink(Q("Ovalinde")).startsWith(site));
  EXPECT_TRUE(HelpContentLink(Q("Ovalinde")).endsWith(Q("/help/Help_Content.html")));
  EXPECT_TRUE(VideoDemoLink(Q("Ovalinde")).endsWith(Q("/help/HowTosVideoDemo.html")));
  EXPECT_TRUE(MoreToolsLink(Q("Ovalinde")).endsWith(Q("/help/MoreFreeTools.html")));
  EXPECT_TRUE(UpdatesLink(Q("Ovalinde")).endsWith(Q("/help/CheckForUpdates.html")));
  EXPECT_EQ(SupportLink(Q("Ovalinde")), site + Q("support/index.html"));
  // Rows 1 to 10 and 33 share one site.
  EXPECT_EQ(Site("Dorvistane"), site);
  EXPECT_EQ(Site("Sablowen"), Site("Fenrulask"));
  // Rows 36 to 40 have their own support page.
  EXPECT_TRUE(SupportLink(Q("Delvaropt")).endsWith(Q("/help/Support.html")));
}

TEST(EditionLinks, PageAndRootRows) {
  EXPECT_EQ(MoreToolsLink(Q("Tarvinoch")), Site("Tarvinoch"));
  EXPECT_EQ(HelpContentLink(Q("Umbrelisk")), Site("Umbrelisk") + Q("otherfreeproducts/products.htm"));
  EXPECT_EQ(UpdatesLink(Q("Yorvallin")), Site("Yorvallin") + Q("otherfreeproducts/products.htm"));
  EXPECT_TRUE(SupportLink(Q("Abrenvast")).endsWith(Q("/index.html")));
  for (TLinkFunction link : AllLinks) EXPECT_EQ(link(Q("Varnoquet")), Site("Varnoquet"));
}

TEST(EditionLinks, DerivedRowsMakeTheFolderFromTheTitle) {
  EXPECT_EQ(HelpContentLink(Q("Brevanta Free Demo Edition")),
            Site("Brevanta Free Demo Edition") + Q("demoedition/help/Help_Content.html"));
  EXPECT_EQ(UpdatesLink(Q("Corlanthe Pro")), Site("Corlanthe Pro") + Q("pro/help/CheckForUpdates.html"));
  // Row 35's support is the site's page, row 47's the derived folder's.
  EXPECT_EQ(SupportLink(Q("Corlanthe Pro")), Site("Corlanthe") + Q("support/index.html"));
  EXPECT_EQ(SupportLink(Q("Pendrakel")), Site("Pendrakel") + Q("pendrakel/help/Support.html"));
}
