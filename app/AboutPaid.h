// The short About box of the editions that offer more tools.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

class TFormAboutPaid : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAboutPaid(QWidget* parent = nullptr);

  QLabel* ImageIcon;
  QLabel* LabelAppName;
  QLabel* LabelWeb;
  QLabel* LabelVersion;
  QLabel* LabelCopyright;
  QLabel* LabelWarning;
  QPushButton* ButtonOK;

  void LabelWebClick();

 protected:
  void showEvent(QShowEvent* event) override;
};
