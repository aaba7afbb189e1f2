/*
 * Shared helpers for the small dialogs: their font, the look of their links, placement on the
 * screen or over an owner, and reading edition values.
 */
#include "DialogParts.h"

#include "Edition.h"
#include "IniFile.h"

#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

void SetFormFont(QWidget* form) {
  QFont font = form->font();
  font.setPixelSize(11);
  form->setFont(font);
}

void MakeLink(QLabel* label) {
  label->setCursor(Qt::PointingHandCursor);
  QPalette palette = label->palette();
  // Setting a colour without a colour group applies it to every group, disabled included.
  palette.setColor(QPalette::WindowText, QColor(0x1d, 0x4e, 0xd8));
  label->setPalette(palette);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
}

void CenterOnScreen(QWidget* dialog) {
  // Falls back to the primary screen while the dialog has none; with no screen at all the dialog
  // stays where it is.
  const QScreen* screen = dialog->screen() != nullptr ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = dialog->frameGeometry();
  // Example: an available area of 1920 by 1040 at the origin has centre (959, 519), so a 445 by
  // 217 frame moves to (737, 411).
  dialog->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CenterOverOwner(QWidget* dialog, const QWidget* owner) {
  if (dialog == nullptr || owner == nullptr) return;
  const QRect main = owner->frameGeometry();
  const QRect frame = dialog->frameGeometry();
  // Example: an owner at (100, 50), 800 by 600, and a 535 by 298 dialog give (232, 201); the
  // halves round toward zero.
  dialog->move(main.left() + (main.width() - frame.width()) / 2, main.top() + (main.height() - frame.height()) / 2);
}

QString EditionValue(const IniFile& edition, const char* key, const QString& defaultValue) {
  return edition.ReadString(QString::fromLatin1(EditionSection), QString::fromLatin1(key), defaultValue);
}

QString CopyrightLine(const QString& holder) {
  return QStringLiteral("Copyright (C) %1 %2").arg(QString::number(QDate::currentDate().year()), holder);
}
