// The Help button's menu and the more-tools link: each opens one of the
// edition's web pages in the user's browser.
#include "Main.h"

#include "ClickableLabel.h"
#include "Edition.h"
#include "HelpLinkFuncs.h"
#include "ImageButton.h"
#include "UtilFuncs.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>

namespace {

using TLinkFunction = QString (*)(const QString&);

// The link is computed when the command runs, from the edition's title.
void OpenLink(TLinkFunction link) { OpenWithShell(link(AppTitle())); }

// The help commands and the page each opens.
struct THelpCommand {
  QAction* TFormMain::*Action;
  TLinkFunction Link;
};
constexpr THelpCommand HelpCommands[] = {
    {&TFormMain::ActionHelpContent, HelpContentLink},
    {&TFormMain::ActionHowTosTutorialVideos, VideoDemoLink},
    {&TFormMain::ActionHomePage, HomePageLink},
    {&TFormMain::ActionMoreFreeTools, MoreToolsLink},
    {&TFormMain::ActionCheckforUpdates, UpdatesLink},
    {&TFormMain::ActionContactTechnicalSupport, SupportLink},
};

}  // namespace

void TFormMain::BuildHelpMenu() {
  auto makeAction = [this](const char* name, const char* caption, void (TFormMain::*handler)()) {
    auto* action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    // Added to the window so that its shortcut works without the menu.
    addAction(action);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  ActionHelpContent = makeAction("ActionHelpContent", "Help Content", &TFormMain::ActionHelpContentExecute);
  ActionHelpContent->setShortcut(QKeySequence(Qt::Key_F1));
  // Qt, too, shows "&&" as one ampersand.
  ActionHowTosTutorialVideos = makeAction("ActionHowTosTutorialVideos", "How Tos && Tutorial Videos...",
                                          &TFormMain::ActionHowTosTutorialVideosExecute);
  // The menu entry's caption; the action's own ("Home Page") is its icon text.
  ActionHomePage = makeAction("ActionHomePage", "Home Page...", &TFormMain::ActionHomePageExecute);
  connect(ActionMoreFreeTools, &QAction::triggered, this, &TFormMain::ActionMoreFreeToolsExecute);
  ActionCheckforUpdates =
      makeAction("ActionCheckforUpdates", "Check for Updates...", &TFormMain::ActionCheckforUpdatesExecute);
  ActionContactTechnicalSupport = makeAction("ActionContactTechnicalSupport", "Contact Technical Support...",
                                             &TFormMain::ActionContactTechnicalSupportExecute);

  PopupMenuHelp = new QMenu(this);
  PopupMenuHelp->setObjectName(QStringLiteral("PopupMenuHelp"));
  PopupMenuHelp->addAction(ActionHelpContent);
  PopupMenuHelp->addAction(ActionHowTosTutorialVideos);
  PopupMenuHelp->addSeparator();
  PopupMenuHelp->addAction(ActionHomePage);
  PopupMenuHelp->addAction(ActionMoreFreeTools);
  PopupMenuHelp->addSeparator();
  PopupMenuHelp->addAction(ActionCheckforUpdates);
  PopupMenuHelp->addAction(ActionContactTechnicalSupport);
  PopupMenuHelp->addSeparator();
  PopupMenuHelp->addAction(ActionAbout);

  connect(ActionHelp, &QAction::triggered, this, &TFormMain::ActionHelpExecute);
  OnClick(LabelMoreTools, [this] { LabelMoreToolsClick(); });
}

void TFormMain::EnableHelpLinks() {
  // An edition the link table does not list has no pages: its entries are
  // shown disabled rather than doing nothing when chosen (F1 included).
  const QString title = AppTitle();
  for (const THelpCommand& command : HelpCommands)
    (this->*command.Action)->setEnabled(!command.Link(title).isEmpty());
  SetLinkEnabled(LabelMoreTools, !MoreToolsLink(title).isEmpty());
}

QPoint TFormMain::HelpMenuPoint() const {
  return ButtonHelp->mapToGlobal(QPoint(ButtonHelp->Tag, ButtonHelp->height()));
}

void TFormMain::ActionHelpExecute() { PopupMenuHelp->popup(HelpMenuPoint()); }

void TFormMain::ActionHelpContentExecute() { OpenLink(HelpContentLink); }
void TFormMain::ActionHowTosTutorialVideosExecute() { OpenLink(VideoDemoLink); }
void TFormMain::ActionHomePageExecute() { OpenLink(HomePageLink); }
void TFormMain::ActionMoreFreeToolsExecute() { OpenLink(MoreToolsLink); }
void TFormMain::ActionCheckforUpdatesExecute() { OpenLink(UpdatesLink); }
void TFormMain::ActionContactTechnicalSupportExecute() { OpenLink(SupportLink); }
void TFormMain::LabelMoreToolsClick() { OpenLink(MoreToolsLink); }
