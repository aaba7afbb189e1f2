// The list of files that could not be added, with a way to the support page.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

class TFormFailedAddFile : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFailedAddFile(QWidget* parent = nullptr);

  QLabel* ImageIcon;
  QLabel* LabelTitle;
  QTreeWidget* ListViewFiles;
  QPushButton* ButtonClose;
  QPushButton* ButtonMoreInfo;

  // One row per error text.
  void AddFiles(const QStringList& errorTexts);
  void ButtonMoreInfoClick();
};
