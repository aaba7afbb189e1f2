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
