// The count-down before the computer is switched off at the end of a batch.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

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
