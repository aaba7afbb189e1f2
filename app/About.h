// The full About box, and the choice between it and the short one.
#pragma once

#include <QDialog>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAbout(QWidget* parent = nullptr);

  QWidget* PanelmageLeft;
  QLabel* ImageLeft;
  QTabWidget* PageControlMain;
  QWidget* TabSheetAbout;
  QWidget* TabSheetUpdate;
  QLabel* LabalTitle;
  QLabel* LabelCopyright;
  QLabel* LabelWeb;
  QLabel* LabelSupportEmail;
  QLabel* LabelCheckTitle;
  QLabel* LabelCheck;
  QLabel* LabelPInfo;
  QPushButton* ButtonUpdates;
  QGroupBox* GroupBoxVersion;
  QLabel* LabelVersion;
  QPushButton* ButtonOK;

  void LabelWebClick();
  void ButtonUpdatesClick();
  void ImageLeftClick();
  void LabelSupportEmailClick();
};

// Chooses the About box for the title: the short one for the editions that
// offer more tools, the full one for all others.
std::unique_ptr<QDialog> CreateAboutBox(const QString& title, QWidget* parent);
