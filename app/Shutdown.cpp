/*
 * Counts down from 30 once a second, then switches the computer off. The constructor builds the
 * dialog and already starts the one-second timer, whose ticks arrive once exec() runs the event
 * loop. Each non-spontaneous show fills the application title into the description pattern and
 * centres the dialog. ShutdownAfterCountdown runs the dialog modally, and only when it ends
 * accepted asks RunPowerAction for kind 1 (power off), reporting any failure in a message box.
 */
#include "Shutdown.h"

#include "DialogParts.h"
#include "Edition.h"
#include "FormParts.h"
#include "UtilFuncs.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

TFormShutdown::TFormShutdown(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormShutdown"));
  SetFormFont(this);
  setWindowTitle(QStringLiteral("Shutdown"));
  setFixedSize(234, 149);
  LabelWarning = MakeLabel(this, "LabelWarning", QStringLiteral("Warning!"), QRect(12, 10, 210, 16));
  QFont warningFont = LabelWarning->font();
  warningFont.setBold(true);
  LabelWarning->setFont(warningFont);
  LabelShutdownDescription = MakeLabel(this, "LabelShutdownDescription",
                                       QStringLiteral("If you don't press cancel now, ") + u'\n' + QStringLiteral("%s") +
                                           u'\n' + QStringLiteral("will shutdown Windows."),
                                       QRect(12, 30, 210, 48));
  // The raw text with its "%s" is kept so that every show can fill it in again; the label's own
  // text loses the placeholder after the first show.
  FDescriptionPattern = LabelShutdownDescription->text();
  LabelTimeOut = MakeLabel(this, "LabelTimeOut", QStringLiteral("Time left:"), QRect(12, 84, 210, 16));
  ButtonCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "ButtonCancel");
  ButtonCancel->setGeometry(80, 116, 75, 25);
  ButtonCancel->setDefault(true);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  TimerShutdown = new QTimer(this);
  TimerShutdown->setObjectName(QStringLiteral("TimerShutdown"));
  TimerShutdown->setInterval(1000);
  connect(TimerShutdown, &QTimer::timeout, this, &TFormShutdown::TimerShutdownTimer);

  // FormCreate.
  SecondsLeft = 30;
  LabelTimeOut->setText(QStringLiteral("Time left: %1").arg(SecondsLeft));
  TimerShutdown->start();
}

void TFormShutdown::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shows that come from the window system, such as a restore, leave the text and position as they
  // are.
  if (event->spontaneous()) return;
  LabelShutdownDescription->setText(FormatString(FDescriptionPattern, AppTitle()));
  CenterOnScreen(this);
}

void TFormShutdown::TimerShutdownTimer() {
  // From 30, ticks 1 to 30 show 29 down to 0; tick 31 takes it to -1 and accepts.
  --SecondsLeft;
  if (SecondsLeft < 0) {
    TimerShutdown->stop();
    accept();
    return;
  }
  LabelTimeOut->setText(QStringLiteral("Time left: %1").arg(SecondsLeft));
}

bool ShutdownAfterCountdown(QWidget* owner) {
  TFormShutdown countdown(owner);
  // Cancel, Escape or closing the window all reject, and nothing is switched off.
  if (countdown.exec() != QDialog::Accepted) return false;
  QString error;
  if (!RunPowerAction(1, &error))
    ShowMessageBox(owner, error.isEmpty() ? QStringLiteral("The computer could not be switched off.") : error,
                   AppTitle(), MB_OK | MB_ICONERROR);
  // True even when the power-off was refused: it was asked for.
  return true;
}
