/*
 * Shows a fixed-size dialog listing files that could not be added, one row of error text each,
 * with a button to the support page and a Close button. The list starts empty; rows come in
 * through AddFiles after construction, and both buttons work only through their connections made
 * in the constructor.
 */
#include "AddFailed.h"

#include "DialogParts.h"
#include "Edition.h"
#include "FormParts.h"
#include "HelpLinkFuncs.h"
#include "ListScrollBars.h"
#include "UtilFuncs.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

TFormFailedAddFile::TFormFailedAddFile(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormFailedAddFile"));
  SetFormFont(this);
  setWindowTitle(QStringLiteral("Failed to Add Files"));
  setFixedSize(425, 290);
  // Called before the icon's pixmap is loaded from the ":/" resource path below.
  EnsureProgramResources();
  ImageIcon = MakeLabel(this, "ImageIcon", {}, QRect(12, 12, 48, 48));
  ImageIcon->setPixmap(QPixmap(QStringLiteral(":/buttons/failedadd.png")));
  LabelTitle = MakeLabel(
      this, "LabelTitle",
      QStringLiteral("Failed to add the following files. The converter might not support the file type or might "
                     "not support the codec that was used to compress the file. Click \"More Information\" to view "
                     "a list of supported file types and releavant codecs."),
      QRect(72, 12, 341, 60));
  LabelTitle->setWordWrap(true);
  ListViewFiles = Named(new QTreeWidget(this), "ListViewFiles");
  ListViewFiles->setGeometry(12, 80, 401, 160);
  // One column, no tree branches, no in-place editing and whole-row selection, so it reads as a
  // plain file list.
  ListViewFiles->setColumnCount(1);
  ListViewFiles->setHeaderLabels({QStringLiteral("File")});
  ListViewFiles->setColumnWidth(0, 380);
  ListViewFiles->setRootIsDecorated(false);
  ListViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  UseListScrollBarStyle(ListViewFiles);
  ButtonMoreInfo = Named(new QPushButton(QStringLiteral("More Information..."), this), "ButtonMoreInfo");
  ButtonMoreInfo->setGeometry(12, 252, 130, 25);
  // An edition the link table does not list has no support page.
  ButtonMoreInfo->setEnabled(!SupportLink(AppTitle()).isEmpty());
  ButtonClose = Named(new QPushButton(QStringLiteral("Close"), this), "ButtonClose");
  ButtonClose->setGeometry(338, 252, 75, 25);
  ButtonClose->setDefault(true);
  // Close accepts the dialog; there is no separate reject button.
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonMoreInfo, &QPushButton::clicked, this, &TFormFailedAddFile::ButtonMoreInfoClick);
}

void TFormFailedAddFile::AddFiles(const QStringList& errorTexts) {
  // Appends to any rows already there: an empty list adds nothing and repeated texts give repeated
  // rows. The tree widget takes ownership of each new item.
  for (const QString& text : errorTexts) ListViewFiles->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
}

// Looks the link up again on each click; the button is only enabled while that link is non-empty.
void TFormFailedAddFile::ButtonMoreInfoClick() { OpenWithShell(SupportLink(AppTitle())); }
