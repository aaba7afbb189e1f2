/*
 * Paints a QAbstractButton from up to four pictures, indexed 0 normal, 1 mouse-over, 2 pressed and
 * 3 disabled. Each picture is kept as given and also as a prepared copy, which is masked while
 * transparency is on. Setters store both copies and repaint, and paintEvent draws the prepared
 * copy for the current state with the caption over it. A bound action feeds text, enabled and
 * visible state through its changed signal, and a click triggers it.
 */
#include "ImageButton.h"

#include <QAction>
#include <QBitmap>
#include <QEnterEvent>
#include <QPainter>

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  // Through the QPointer, an action deleted since binding reads as none and is not triggered.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (FAction) FAction->trigger();
  });
}

void ImageButton::SetPicture(int state, const QPixmap& picture) {
  FPictures[state] = picture;
  // The prepared copy is rebuilt with each new picture, so painting never recomputes a mask.
  FPrepared[state] = Prepared(picture);
  // Only the normal picture drives the size; a null picture leaves the size unchanged.
  if (state == 0 && FAutoSize && !picture.isNull()) resize(picture.size());
  update();
}

void ImageButton::SetPicNormal(const QPixmap& picture) { SetPicture(0, picture); }
void ImageButton::SetPicMouseOn(const QPixmap& picture) { SetPicture(1, picture); }
void ImageButton::SetPicMouseDown(const QPixmap& picture) { SetPicture(2, picture); }
void ImageButton::SetPicDisabled(const QPixmap& picture) { SetPicture(3, picture); }

void ImageButton::SetAutoSize(bool value) {
  FAutoSize = value;
  if (FAutoSize && !FPictures[0].isNull()) resize(FPictures[0].size());
}

void ImageButton::SetTransparent(bool value) {
  if (FTransparent == value) return;
  FTransparent = value;
  // Every prepared copy depends on this flag, so all four are rebuilt from their sources.
  for (int i = 0; i < 4; ++i) FPrepared[i] = Prepared(FPictures[i]);
  update();
}

void ImageButton::SetCaptionColor(const QColor& color) {
  FCaptionColor = color;
  update();
}

QPixmap ImageButton::Prepared(const QPixmap& picture) const {
  if (!FTransparent || picture.isNull()) return picture;
  // The skins' convention: the bottom-left pixel names the see-through colour.
  const QImage image = picture.toImage();
  // The key colour is read from each picture separately, so every state may use its own
  // see-through colour.
  const QColor key = image.pixelColor(0, image.height() - 1);
  QPixmap keyed = picture;
  keyed.setMask(QBitmap::fromImage(image.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
  return keyed;
}

void ImageButton::SetAction(QAction* action) {
  // Drops every connection from the old action to this button, the changed link included, so it no
  // longer drives this button.
  if (FAction) disconnect(FAction, nullptr, this, nullptr);
  FAction = action;
  if (FAction) {
    connect(FAction, &QAction::changed, this, &ImageButton::SyncFromAction);
    SyncFromAction();
  }
}

void ImageButton::SyncFromAction() {
  if (!FAction) return;
  setText(FAction->text());
  setEnabled(FAction->isEnabled());
  setVisible(FAction->isVisible());
}

const QPixmap& ImageButton::CurrentPicture() const {
  auto pick = [this](int state) -> const QPixmap& {
    // A state without a picture shows the normal one.
    return FPrepared[state].isNull() ? FPrepared[0] : FPrepared[state];
  };
  if (!isEnabled()) return pick(3);
  if (isDown()) return pick(2);
  if (FHover) return pick(1);
  return FPrepared[0];
}

QSize ImageButton::sizeHint() const {
  // Without a normal picture the hint is a fixed 75 by 25.
  return FPictures[0].isNull() ? QSize(75, 25) : FPictures[0].size();
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap& picture = CurrentPicture();
  if (!picture.isNull()) painter.drawPixmap(0, 0, picture);
  if (!text().isEmpty()) {
    painter.setFont(font());
    QColor color = FCaptionColor;
    // A disabled caption keeps its colour at alpha 110 of 255.
    if (!isEnabled()) color.setAlpha(110);
    painter.setPen(color);
    // A pressed button's caption moves with the picture's face.
    const QRect area = isDown() ? rect().translated(0, 1) : rect();
    painter.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
}

void ImageButton::enterEvent(QEnterEvent* event) {
  FHover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event) {
  FHover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ImageButton::changeEvent(QEvent* event) {
  // The enabled state chooses the picture, so a change needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}
