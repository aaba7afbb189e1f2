// The picture button: which picture shows in which state, its size, its
// see-through colour and its binding to an action.
#include "ImageButton.h"

#include "AppTestSupport.h"

#include <QAction>
#include <QEnterEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Builds a pixmap of one colour, so a pixel read back shows which picture was painted.
QPixmap Solid(QSize size, QColor color) {
  QPixmap picture(size);
  picture.fill(color);
  return picture;
}

// App is declared before Button, so the application exists when the widget is built and is
// destroyed only after it.
class PictureButton : public testing::Test {
 protected:
  PictureButton() {
    // A different size per state, so that the picture shown names its state.
    Button.SetPicNormal(Solid({40, 20}, Qt::white));
    Button.SetPicMouseOn(Solid({41, 20}, Qt::yellow));
    Button.SetPicMouseDown(Solid({42, 20}, Qt::blue));
    Button.SetPicDisabled(Solid({43, 20}, Qt::gray));
  }
  // Sends the enter or leave event straight to the button, so the hover state changes without a
  // real mouse.
  void Hover(bool in) {
    if (in) {
      QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
      QCoreApplication::sendEvent(&Button, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(&Button, &leave);
    }
  }

  TTestGuiApp App;
  ImageButton Button;
};

}  // namespace

// The order of the steps shows the priority: disabled beats down, down beats hover, and hover
// beats normal. Each step adds a state, and the width names the state that wins.
TEST_F(PictureButton, DisabledThenPressedThenHoverThenNormal) {
  EXPECT_EQ(Button.CurrentPicture().width(), 40);
  Hover(true);
  EXPECT_EQ(Button.CurrentPicture().width(), 41);
  Button.setDown(true);
  EXPECT_EQ(Button.CurrentPicture().width(), 42);
  Button.setEnabled(false);
  EXPECT_EQ(Button.CurrentPicture().width(), 43);
  Button.setEnabled(true);
  Button.setDown(false);
  Hover(false);
  EXPECT_EQ(Button.CurrentPicture().width(), 40);
}

TEST_F(PictureButton, MissingStatePicturesFallBackToTheNormalOne) {
  ImageButton plain;
  plain.SetPicNormal(Solid({30, 10}, Qt::red));
  plain.setEnabled(false);
  // Only a normal picture is set, so the disabled state shows it, with width 30.
  EXPECT_EQ(plain.CurrentPicture().width(), 30);
}

TEST_F(PictureButton, AutoSizeTakesTheNormalPicturesSize) {
  Button.resize(10, 10);
  // Auto size resizes at once to the normal picture (40x20) and again whenever that picture
  // changes. Without auto size, the 10x10 set by hand stays.
  Button.SetAutoSize(true);
  EXPECT_EQ(Button.size(), QSize(40, 20));
  Button.SetPicNormal(Solid({50, 25}, Qt::white));
  EXPECT_EQ(Button.size(), QSize(50, 25));
  ImageButton fixed;
  fixed.resize(10, 10);
  fixed.SetPicNormal(Solid({50, 25}, Qt::white));
  EXPECT_EQ(fixed.size(), QSize(10, 10));
  // The pointing-hand cursor is in place even with auto size off.
  EXPECT_EQ(fixed.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PictureButton, PaintsThePictureOfItsStateAndTheCaption) {
  Button.SetAutoSize(true);
  // Pixel (2,2) lies inside the 40x20 picture, so its colour names the state's picture: white when
  // normal, gray when disabled.
  EXPECT_EQ(Button.grab().toImage().pixelColor(2, 2), QColor(Qt::white));
  Button.setEnabled(false);
  EXPECT_EQ(Button.grab().toImage().pixelColor(2, 2), QColor(Qt::gray));
  Button.setEnabled(true);
  Button.setText(QStringLiteral("&Next"));
  Button.SetCaptionColor(Qt::black);
  const QImage painted = Button.grab().toImage();
  bool dark = false;
  // The picture under the caption is white, so any pixel with a gray level below 100 can only come
  // from the black caption.
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) dark = dark || qGray(painted.pixel(x, y)) < 100;
  EXPECT_TRUE(dark);
}

TEST_F(PictureButton, TransparentMakesTheBottomLeftColourSeeThrough) {
  // A magenta ground with a green rectangle over x 5 to 14 and y 2 to 7. The bottom-left pixel
  // (0,9) is magenta, so magenta is the colour made see-through.
  QPixmap keyed = Solid({20, 10}, Qt::magenta);
  {
    QPainter painter(&keyed);
    painter.fillRect(QRect(5, 2, 10, 6), Qt::green);
  }
  ImageButton button;
  button.SetPicNormal(keyed);
  button.SetAutoSize(true);
  // Before SetTransparent the picture carries no mask.
  EXPECT_TRUE(button.CurrentPicture().mask().isNull());
  button.SetTransparent(true);
  const QImage mask = button.CurrentPicture().mask().toImage();
  ASSERT_FALSE(mask.isNull());
  // Bit set = opaque.
  EXPECT_EQ(mask.pixelIndex(0, 0), mask.pixelIndex(0, 9));
  // The corners (0,0) and (0,9) share one mask bit and the green point (8,4) has the other; the
  // pixel keeps its green colour under the mask.
  EXPECT_NE(mask.pixelIndex(0, 0), mask.pixelIndex(8, 4));
  EXPECT_EQ(button.CurrentPicture().toImage().pixelColor(8, 4), QColor(Qt::green));
}

TEST_F(PictureButton, FollowsAndTriggersItsAction) {
  QAction action(QStringLiteral("Next"));
  // SetAction takes the action's text at once and then follows its text, enabled and visible
  // changes.
  Button.SetAction(&action);
  EXPECT_EQ(Button.text(), QStringLiteral("Next"));
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  Button.click();
  EXPECT_EQ(triggered, 1);
  action.setText(QStringLiteral("Convert"));
  action.setEnabled(false);
  EXPECT_EQ(Button.text(), QStringLiteral("Convert"));
  EXPECT_FALSE(Button.isEnabled());
  // A click on the disabled button does not trigger the action, so the count stays at 1.
  Button.click();
  EXPECT_EQ(triggered, 1);
  action.setVisible(false);
  EXPECT_TRUE(Button.isHidden());
}
