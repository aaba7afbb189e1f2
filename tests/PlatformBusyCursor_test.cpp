// The nested hourglass.
#include "BusyCursor.h"

#include "AppTestSupport.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Gives the shape of the topmost application override cursor, or Arrow when no override is set, so
// one check works whether or not anything was pushed.
Qt::CursorShape OverrideShape() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
}

TEST(PlatformBusyCursor, NestsAndIgnoresAnExtraPop) {
  TTestGuiApp app;
  // The depth is reached through static calls, so it is reset first and the counts then come only
  // from this test's own pushes.
  TBusyCursor::Reset();
  TBusyCursor::Push();
  EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
  TBusyCursor::Push();
  // The inner pop only lowers the depth from 2 to 1, and the wait cursor stays because the outer
  // push is still open.
  TBusyCursor::Pop();
  EXPECT_EQ(TBusyCursor::Depth(), 1);
  EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
  TBusyCursor::Pop();
  EXPECT_EQ(TBusyCursor::Depth(), 0);
  // One override was set for the two pushes, and it is gone.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // A pop at depth 0 changes nothing: the depth does not go below zero and no override is
  // restored.
  TBusyCursor::Pop();
  EXPECT_EQ(TBusyCursor::Depth(), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PlatformBusyCursor, AnOverrideOfSomeoneElseSurvivesAnExtraPop) {
  TTestGuiApp app;
  TBusyCursor::Reset();
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  // A pop at depth 0 must not restore an override it never set, so the cross cursor set by other
  // code stays on top.
  TBusyCursor::Pop();
  EXPECT_EQ(OverrideShape(), Qt::CrossCursor);
  TBusyCursor::Push();
  TBusyCursor::Pop();
  EXPECT_EQ(OverrideShape(), Qt::CrossCursor);
  // Removes the cross cursor this test set, so later tests start with no override.
  QGuiApplication::restoreOverrideCursor();
}

// No TTestGuiApp is created here, so the counting has to work without a GUI application.
TEST(PlatformBusyCursor, CountsWithoutAWindowSystem) {
  TBusyCursor::Reset();
  TBusyCursor::Push();
  EXPECT_EQ(TBusyCursor::Depth(), 1);
  TBusyCursor::Pop();
  TBusyCursor::Pop();
  EXPECT_EQ(TBusyCursor::Depth(), 0);
}

}  // namespace
