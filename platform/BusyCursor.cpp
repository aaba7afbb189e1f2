/*
 * Keeps one process-wide count of pushes: only the step from zero to one sets Qt's wait override
 * cursor, and only the step back to zero restores it. Without a GUI application just the count
 * moves, and a pop at zero is ignored, so the count never goes negative.
 */
#include "BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

int Counter = 0;

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void TBusyCursor::Push() {
  if (++Counter == 1 && HaveGui()) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TBusyCursor::Pop() {
  if (Counter == 0) return;
  if (--Counter == 0 && HaveGui()) QGuiApplication::restoreOverrideCursor();
}

int TBusyCursor::Depth() { return Counter; }

void TBusyCursor::Reset() {
  if (Counter > 0 && HaveGui()) QGuiApplication::restoreOverrideCursor();
  Counter = 0;
}
