/*
 * Paints the skin picture as a widget's background and moves the whole window when the picture is
 * dragged. SkinBackground creates one WindowDragger as its child and attaches it to itself. The
 * dragger's event filter asks the window manager to move the window, and otherwise keeps the
 * pressed window and grab offset in FDragged and FOffset across move events until release.
 */
#include "SkinBackground.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

bool WindowDragger::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      QWidget* form = widget->window();
      // Any mouse button starts the move, as the system's caption drag did.
      QWindow* handle = form->windowHandle();
      // Once the system move starts, the window manager owns the drag, so FDragged stays null and
      // the later move and release events pass through.
      if (handle != nullptr && handle->startSystemMove()) return true;
      FDragged = form;
      // The offset from the window's origin keeps the grab point under the cursor.
      FOffset = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - form->pos();
      return true;
    }
    case QEvent::MouseMove:
      if (FDragged == nullptr || FDragged != widget->window()) return false;
      FDragged->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - FOffset);
      return true;
    case QEvent::MouseButtonRelease:
      if (FDragged == nullptr) return false;
      FDragged = nullptr;
      return true;
    default:
      return false;
  }
}

SkinBackground::SkinBackground(QWidget* parent) : QWidget(parent), FDragger(new WindowDragger(this)) {
  FDragger->Attach(this);
}

void SkinBackground::SetGlyph(const QPixmap& picture) {
  FGlyph = picture;
  if (!FGlyph.isNull()) {
    setGeometry(0, 0, FGlyph.width(), FGlyph.height());
    // A fixed size: the layouts place controls by pixel on the picture.
    if (QWidget* form = window(); form != this) form->setFixedSize(FGlyph.size());
  }
  update();
}

void SkinBackground::SetFrameless(bool value) {
  QWidget* form = window();
  const bool visible = form->isVisible();
  form->setWindowFlag(Qt::FramelessWindowHint, value);
  // Changing the flags hides a shown window.
  if (visible) form->show();
}

void SkinBackground::paintEvent(QPaintEvent*) {
  if (FGlyph.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, FGlyph);
}
