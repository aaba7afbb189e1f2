// The file list page: adding, probing, listing and ordering the files.
#include "Main.h"

#include "FileListModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>

void TFormMain::BuildFileListPage() {
  FileList = new FileListModel(this);
  NextGrid = new QListView(TabSheetStep1);
  NextGrid->setObjectName(QStringLiteral("NextGrid"));
  NextGrid->setModel(FileList);
}

void TFormMain::AddFiles(const QStringList& names) { (void)names; }

void TFormMain::dragEnterEvent(QDragEnterEvent* event) { QWidget::dragEnterEvent(event); }

void TFormMain::dropEvent(QDropEvent* event) { QWidget::dropEvent(event); }
