// The web pages of each edition: help content, how-to videos, home page,
// more tools, updates and technical support, found from the application
// title in one table. A title the table does not know gives empty links.
#pragma once

#include <QString>

QString HelpContentLink(const QString& title);
QString VideoDemoLink(const QString& title);
QString HomePageLink(const QString& title);
QString MoreToolsLink(const QString& title);
QString UpdatesLink(const QString& title);
QString SupportLink(const QString& title);

// The values a row of the link table builds its links from, by row number
// (1 to EditionLinkRowCount(), in the order the rows are tested); empty
// texts for the values a row has none of, and for a row that does not exist.
struct TEditionLinkValues {
  QString Site;    // scheme, host and a closing '/'
  QString Folder;  // the edition's folder on the site (folder rows)
  QString Page;    // the one page on the site (page rows)
};
int EditionLinkRowCount();
TEditionLinkValues EditionLinkRowValues(int row);
