// A button drawn entirely from pictures: one each for the normal, mouse-over,
// pressed and disabled states, with an optional caption painted over them.
// It can be bound to an action, whose text, enabled and visible states it
// then shows and which it triggers when clicked.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointer>

class QAction;

class ImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ImageButton(QWidget* parent = nullptr);

  // Missing states fall back to the normal picture.
  void SetPicNormal(const QPixmap& picture);
  void SetPicMouseOn(const QPixmap& picture);
  void SetPicMouseDown(const QPixmap& picture);
  void SetPicDisabled(const QPixmap& picture);
  const QPixmap& PicNormal() const { return FPictures[0]; }
  const QPixmap& PicMouseOn() const { return FPictures[1]; }
  const QPixmap& PicMouseDown() const { return FPictures[2]; }
  const QPixmap& PicDisabled() const { return FPictures[3]; }

  // Takes the size of the normal picture, now and whenever it changes.
  void SetAutoSize(bool value);
  bool AutoSize() const { return FAutoSize; }
  // The colour of each picture's bottom-left pixel is see-through.
  void SetTransparent(bool value);
  bool Transparent() const { return FTransparent; }
  void SetCaptionColor(const QColor& color);
  QColor CaptionColor() const { return FCaptionColor; }
  // Horizontal offset the help menu opens at below the button.
  int Tag = 0;

  void SetAction(QAction* action);
  QAction* Action() const { return FAction; }

  // The picture painted now: disabled, then pressed, then mouse over, then
  // normal (each falling back to the normal one when missing).
  const QPixmap& CurrentPicture() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SetPicture(int state, const QPixmap& picture);
  void SyncFromAction();
  QPixmap Prepared(const QPixmap& picture) const;

  QPixmap FPictures[4];
  QPixmap FPrepared[4];
  bool FAutoSize = false;
  bool FTransparent = false;
  bool FHover = false;
  QColor FCaptionColor = Qt::black;
  QPointer<QAction> FAction;
};
