// The skinned frame: the picture as background and window size, and moving
// the window by dragging the picture or another widget that shares the drag.
#include "SkinBackground.h"

#include "AppTestSupport.h"

#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// The global point is mapped into the target's coordinates and the event is sent synchronously. A
// press carries the button as both the changed button and the held buttons, a move holds it
// without changing it, and a release changes it while holding nothing, as real mouse events do.
void Mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF local = target->mapFromGlobal(QPointF(global));
  QMouseEvent event(type, local, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// App is declared before Window, so the application is constructed first and destroyed last, after
// the window. Each test creates its SkinBackground with new and Window as parent, so Window
// deletes it.
class SkinFrame : public testing::Test {
 protected:
  TTestGuiApp App;
  QWidget Window;
};

}  // namespace

TEST_F(SkinFrame, PictureSizesTheWindowAndIsPaintedAtTheTopLeft) {
  auto* skin = new SkinBackground(&Window);
  QPixmap picture(300, 200);
  picture.fill(QColor(10, 20, 30));
  skin->SetGlyph(picture);
  // SetGlyph puts the skin at the origin with the picture's size and fixes the window to that
  // size, with minimum and maximum equal, so the user cannot resize it.
  EXPECT_EQ(skin->geometry(), QRect(0, 0, 300, 200));
  EXPECT_EQ(Window.size(), QSize(300, 200));
  EXPECT_EQ(Window.minimumSize(), QSize(300, 200));
  EXPECT_EQ(Window.maximumSize(), QSize(300, 200));
  // The bottom-right pixel of the grabbed window has the fill colour, so the picture covers the
  // whole window.
  EXPECT_EQ(Window.grab().toImage().pixelColor(299, 199), QColor(10, 20, 30));
  // A missing picture keeps the sizes.
  skin->SetGlyph(QPixmap());
  EXPECT_EQ(Window.size(), QSize(300, 200));
}

TEST_F(SkinFrame, DraggingThePictureMovesTheWindow) {
  auto* skin = new SkinBackground(&Window);
  QPixmap picture(300, 200);
  picture.fill(Qt::white);
  skin->SetGlyph(picture);
  Window.move(100, 100);
  Window.show();
  const QPoint start = Window.pos();
  // The press lands 20,20 into the window and the move goes to 70,50. The window shifts by that
  // difference, 50,30, which keeps the grabbed point under the cursor.
  Mouse(skin, QEvent::MouseButtonPress, start + QPoint(20, 20));
  Mouse(skin, QEvent::MouseMove, start + QPoint(70, 50));
  EXPECT_EQ(Window.pos(), start + QPoint(50, 30));
  Mouse(skin, QEvent::MouseButtonRelease, start + QPoint(70, 50));
  // Released: further moves do nothing.
  Mouse(skin, QEvent::MouseMove, start + QPoint(200, 200));
  EXPECT_EQ(Window.pos(), start + QPoint(50, 30));
}

TEST_F(SkinFrame, OtherWidgetsCanShareTheDrag) {
  auto* skin = new SkinBackground(&Window);
  // Only the size of this pixmap matters; its pixels are never filled.
  skin->SetGlyph(QPixmap(200, 100));
  auto* logo = new QLabel(&Window);
  logo->setGeometry(10, 10, 50, 20);
  // After Attach, presses and moves on the logo drive the same window drag as the picture does.
  skin->Dragger().Attach(logo);
  Window.move(50, 50);
  Window.show();
  const QPoint start = Window.pos();
  // Any button starts the move.
  Mouse(logo, QEvent::MouseButtonPress, start + QPoint(15, 15), Qt::RightButton);
  // The cursor moves by 10,20 from the press, and the window follows by the same amount.
  Mouse(logo, QEvent::MouseMove, start + QPoint(25, 35), Qt::RightButton);
  EXPECT_EQ(Window.pos(), start + QPoint(10, 20));
}

TEST_F(SkinFrame, FramelessIsASwitch) {
  auto* skin = new SkinBackground(&Window);
  Window.show();
  // In Qt, changing the flags of a shown widget hides it, so the visibility check confirms the
  // window is still shown after the switch.
  skin->SetFrameless(true);
  EXPECT_TRUE(Window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(Window.isVisible());
  skin->SetFrameless(false);
  EXPECT_FALSE(Window.windowFlags().testFlag(Qt::FramelessWindowHint));
}
