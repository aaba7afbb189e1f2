// The mouse and the keyboard on a widget, as a user's click or key press
// reaches it: delivered at once, shortcuts first, disabled widgets ignoring
// it. (Qt's own test library is not linked into the tests.)
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <optional>

inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  const QPointF global(widget->mapToGlobal(at));
  const QPointF scene(widget->window()->mapFromGlobal(global.toPoint()));
  QMouseEvent event(type, QPointF(at), scene, global, Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// A left click at `at` (the widget's centre by default).
inline void LeftClick(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  SendMouse(widget, QEvent::MouseButtonPress, point, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

// Two quick left clicks: press, release, double-click press, release.
inline void LeftDoubleClick(QWidget* widget) {
  const QPoint point = widget->rect().center();
  SendMouse(widget, QEvent::MouseButtonPress, point, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
  SendMouse(widget, QEvent::MouseButtonDblClick, point, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

// A key pressed and released with the modifiers held.
inline void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(widget, &release);
}
