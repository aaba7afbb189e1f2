// The skinned window frame: the skin's main picture painted as the window's
// background at its top-left corner, the window's client area sized to the
// picture, and the window moved when the user drags the picture.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

// Moves a widget's window while the mouse is dragged on the widget: through
// the window manager's own move where the platform has one, else by
// following the mouse until its button is released. Installed as an event
// filter on any number of widgets.
class WindowDragger : public QObject {
  Q_OBJECT

 public:
  explicit WindowDragger(QObject* parent = nullptr) : QObject(parent) {}
  void Attach(QWidget* widget) { widget->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* FDragged = nullptr;
  QPoint FOffset;
};

class SkinBackground : public QWidget {
  Q_OBJECT

 public:
  explicit SkinBackground(QWidget* parent);

  // Sizes this widget and the window's client area to the picture (a null
  // picture leaves the sizes as they are).
  void SetGlyph(const QPixmap& picture);
  const QPixmap& Glyph() const { return FGlyph; }

  // Without the system's title bar and border; the picture then is the
  // whole window.
  void SetFrameless(bool value);

  // Drags on the picture move the window; others may share it.
  WindowDragger& Dragger() { return *FDragger; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap FGlyph;
  WindowDragger* FDragger;
};
