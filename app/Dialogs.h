// The small modal windows: the two About boxes, the list of files that could
// not be added, and the count-down before the computer is switched off.
#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QWidget;

// The short About box of the editions that offer more tools.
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

// The full About box.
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Chooses the About box for the title: the short one for the editions that
// offer more tools, the full one for all others.
std::unique_ptr<QDialog> CreateAboutBox(const QString& title, QWidget* parent);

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

// Counts 30 seconds down and closes with OK on its 31st tick, unless the user
// cancels.
class TFormShutdown : public QDialog {
  Q_OBJECT

 public:
  explicit TFormShutdown(QWidget* parent = nullptr);

  QLabel* LabelWarning;
  QLabel* LabelShutdownDescription;
  QLabel* LabelTimeOut;
  QPushButton* ButtonCancel;
  QTimer* TimerShutdown;
  int SecondsLeft = 0;

  void TimerShutdownTimer();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString FDescriptionPattern;
};

// Shows the count-down; when it ends with OK, switches the computer off. A
// refused or failed power-off is reported. True when it was asked for.
bool ShutdownAfterCountdown(QWidget* owner);

// Places a dialog centred over the main window.
void CenterOverOwner(QWidget* dialog, const QWidget* owner);
