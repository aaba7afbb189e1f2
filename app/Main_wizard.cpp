// The wizard's texts per page and the way back to its first page.
#include "Main.h"

#include "Edition.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAction>
#include <QLabel>
#include <QTabWidget>

void TFormMain::UpdateWizardPage() {
  struct TPageTexts {
    QString Title;
    QString Next;
    bool NextEnabled;
    bool BackEnabled;
    QString Exit;
  };
  const bool download = GlobalVars.Download;
  const QString next = QStringLiteral("Next"), finish = QStringLiteral("Finish"), exit = QStringLiteral("Exit"),
                cancel = QStringLiteral("Cancel");
  QWidget* page = PageControlMain->currentWidget();
  TPageTexts texts;
  if (page == TabSheetMode)
    texts = {FormatString(QStringLiteral("Welcome to %s! What do you want to do?"), AppTitle()), next, true, false,
             exit};
  else if (page == TabSheetStep1)
    texts = {QStringLiteral("Select the videos you want to convert. Use \"Move Up\" and \"Move Down\" to change the "
                            "order."),
             next, true, download, download ? cancel : exit};
  else if (page == TabSheetStep2)
    texts = {QStringLiteral("Select an output mode and specify a path for the output files."),
             GlobalVars.Merge ? QStringLiteral("Join Now") : QStringLiteral("Convert"), true, true, cancel};
  else if (page == TabSheetStep3)
    texts = {QStringLiteral("Conversion information."), next, false, false, cancel};
  else if (page == TabSheetStep4)
    texts = {QStringLiteral("The conversion is finished."), finish, true, false, exit};
  else if (page == TabSheetStep5)
    texts = {QStringLiteral("Copy a YouTube link from your browser address bar and Paste here"),
             QStringLiteral("Download"), true, true, cancel};
  else if (page == TabSheetStep6)
    texts = {QStringLiteral("Downloading information."), next, false, false, cancel};
  else if (page == TabSheetStep7)
    texts = {QStringLiteral("The downloading is finished."), finish, true, false, exit};
  else
    return;
  LabelTitle->setText(texts.Title);
  ActionNext->setText(texts.Next);
  ActionNext->setEnabled(texts.NextEnabled);
  ActionBack->setText(QStringLiteral("Back"));
  ActionBack->setEnabled(texts.BackEnabled);
  ActionExit->setText(texts.Exit);
  ActionExit->setEnabled(true);
}

void TFormMain::ResetWizard() {
  PageControlMain->setCurrentWidget(GlobalVars.Download ? TabSheetMode : TabSheetStep1);
  UpdateWizardPage();
}
