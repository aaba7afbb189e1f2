// The preview window (size, caption, placement, drawing, close, drag, the
// hand-over to the main thread) and the transcoder's previewer: made on the
// first picture, freed when the window preview goes off or is reset, never
// touched after that even when a hand-over to it was already on its way.
#include "AppTestSupport.h"
#include "FFmpeg.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "PreviewWindow.h"
#include "Previewer.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t NoTimestamp = std::numeric_limits<std::int64_t>::min();  // AV_NOPTS_VALUE

QImage Solid(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Every pixel different from its neighbours, so a shifted or scaled copy shows.
QImage Pattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x * 7 + y * 3) & 255));
  return image;
}

// Runs `work` on a thread of its own while this (main) thread serves the
// hand-overs; false when it has not finished within the limit.
bool RunOffMainThread(const std::function<void()>& work, std::chrono::milliseconds limit = 10s) {
  auto done = std::async(std::launch::async, work);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (done.wait_for(1ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PumpMessages();
  }
  done.get();
  return true;
}

class PreviewWindow : public testing::Test {
 protected:
  void TearDown() override { Previewer.reset(); }  // before the application

  QRect AvailableGeometry() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  TTestGuiApp App;
  std::unique_ptr<TWindowPreviewer> Previewer = std::make_unique<TWindowPreviewer>();
};

TEST_F(PreviewWindow, FirstPictureMakesAFixedToolWindowCentredOnTheScreen) {
  ASSERT_TRUE(Previewer->ShowPreview(Solid(320, 240, qRgb(200, 0, 0)), 1, 83'500'000));
  TPreviewWindow* window = Previewer->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(320, 240));
  EXPECT_EQ(window->minimumSize(), QSize(320, 240));
  EXPECT_EQ(window->maximumSize(), QSize(320, 240));
  EXPECT_EQ(window->windowTitle(), "00:01:23.500");
  EXPECT_EQ(window->parentWidget(), nullptr);

  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  const QPoint offCentre = window->geometry().center() - AvailableGeometry().center();
  EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();

  // What the window paints is the canvas, and the canvas holds the picture.
  EXPECT_EQ(window->Canvas(), Solid(320, 240, qRgb(200, 0, 0)));
  EXPECT_EQ(window->grab().toImage().convertToFormat(QImage::Format_RGB32), window->Canvas());
}

// Red, green, blue and white quarters: each corner of a whole picture shows
// its own colour.
QImage Quarters(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      image.setPixel(x, y, bottom ? (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255))
                                  : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
    }
  return image;
}

TEST_F(PreviewWindow, PictureTooLargeForTheScreenIsShownWholeAndSmallerOnTheScreen) {
  const QRect area = AvailableGeometry();
  // The frame the platform gives a window of this kind.
  QMargins frame;
  {
    TWindowPreviewer probe;
    ASSERT_TRUE(probe.ShowPreview(Solid(32, 24, qRgb(0, 0, 0)), 1, 0));
    const QRect outer = probe.Window()->frameGeometry(), inner = probe.Window()->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  const QSize room = area.size().shrunkBy(frame);
  struct TCase {
    const char* Name;
    QSize Picture;
    bool Scaled;
  };
  const TCase cases[] = {
      {"1080p on a small screen", QSize(1920, 1080), true},
      {"taller than the screen", QSize(room.width() / 2, room.height() * 3), true},
      {"wider only by one", QSize(room.width() + 1, room.height() / 2), true},
      {"exactly the room there is", room, false},
      {"small", QSize(320, 240), false},
  };
  ASSERT_GT(1920, room.width()) << "the offscreen screen is smaller than 1080p";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowPreviewer previewer;
    const QImage picture = Quarters(c.Picture.width(), c.Picture.height());
    ASSERT_TRUE(previewer.ShowPreview(picture, 1, 0));
    TPreviewWindow* window = previewer.Window();
    ASSERT_NE(window, nullptr);
    const QSize client = window->size();
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_EQ(window->minimumSize(), client);
    EXPECT_EQ(window->maximumSize(), client);
    // The canvas is the picture's own size whatever is shown.
    EXPECT_EQ(window->Canvas(), picture);
    if (!c.Scaled) {
      EXPECT_EQ(client, c.Picture);
      EXPECT_EQ(window->grab().toImage().convertToFormat(QImage::Format_RGB32), picture);
      continue;
    }
    // As large as the room allows, one side filling it, the shape kept to
    // the pixel.
    EXPECT_LE(client.width(), room.width());
    EXPECT_LE(client.height(), room.height());
    EXPECT_TRUE(client.width() == room.width() || client.height() == room.height());
    const qint64 crossed = qint64(client.width()) * c.Picture.height() - qint64(client.height()) * c.Picture.width();
    EXPECT_LE(std::abs(crossed), std::max(c.Picture.width(), c.Picture.height()));
    // The whole picture is in sight: each corner shows its quarter.
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), client);
    const int r = client.width() - 1, b = client.height() - 1;
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shown.pixel(r, 0)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(shown.pixel(0, b)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shown.pixel(r, b)), QColor(255, 255, 255));
  }
}

TEST_F(PreviewWindow, CaptionIsThePicturesTimeStamp) {
  struct TCase {
    std::int64_t Pts;
    const char* Caption;
  };
  for (const TCase c : {TCase{83'500'000, "00:01:23.500"}, TCase{NoTimestamp, "N/A"},
                        TCase{3'723'004'000, "01:02:03.004"}}) {
    ASSERT_TRUE(Previewer->ShowPreview(Solid(32, 24, qRgb(0, 0, 0)), 1, c.Pts));
    EXPECT_EQ(Previewer->Window()->windowTitle(), c.Caption);
  }
}

TEST_F(PreviewWindow, LaterPicturesAreDrawnUnscaledIntoTheFirstSize) {
  ASSERT_TRUE(Previewer->ShowPreview(Solid(320, 240, qRgb(200, 0, 0)), 1, 0));
  TPreviewWindow* window = Previewer->Window();

  // Larger: cut off at the right and bottom.
  const QImage large = Pattern(640, 480);
  ASSERT_TRUE(Previewer->ShowPreview(large, 2, 40'000));
  EXPECT_EQ(Previewer->Window(), window) << "one window for the whole run";
  EXPECT_EQ(window->size(), QSize(320, 240));
  EXPECT_EQ(window->Canvas(), large.copy(0, 0, 320, 240));

  // Smaller: the rest stays as the larger one left it.
  ASSERT_TRUE(Previewer->ShowPreview(Solid(160, 120, qRgb(0, 0, 200)), 3, 80'000));
  QImage expected = large.copy(0, 0, 320, 240);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) expected.setPixel(x, y, qRgb(0, 0, 200));
  EXPECT_EQ(window->Canvas(), expected);
  EXPECT_EQ(window->size(), QSize(320, 240));
  EXPECT_EQ(window->windowTitle(), "00:00:00.080");
  EXPECT_EQ(window->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
}

TEST_F(PreviewWindow, ClosedWindowEndsThePreviewAndStaysHidden) {
  ASSERT_TRUE(Previewer->ShowPreview(Solid(64, 48, qRgb(200, 0, 0)), 1, 0));
  QPointer<TPreviewWindow> window = Previewer->Window();
  ASSERT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());

  EXPECT_FALSE(Previewer->ShowPreview(Solid(64, 48, qRgb(0, 200, 0)), 2, 40'000));
  EXPECT_FALSE(Previewer->ShowPreview(Solid(64, 48, qRgb(0, 200, 0)), 3, 80'000));
  ASSERT_FALSE(window.isNull()) << "closing hides the window, the previewer frees it";
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->Canvas(), Solid(64, 48, qRgb(200, 0, 0))) << "nothing drawn after the close";
  EXPECT_EQ(window->windowTitle(), "00:00:00.000");

  Previewer.reset();
  EXPECT_TRUE(window.isNull());
}

// Records the key presses the application object sees, whoever they are for.
class TKeyRecorder : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) Targets.push_back(target);
    return false;
  }
  std::vector<QObject*> Targets;
};

TEST_F(PreviewWindow, LeftButtonDragsTheWindowAndOtherInputPassesOn) {
  ASSERT_TRUE(Previewer->ShowPreview(Solid(320, 240, qRgb(0, 0, 0)), 1, 0));
  TPreviewWindow* window = Previewer->Window();
  const QPoint start = window->pos();
  auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(start + local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
  };

  // Another button moves nothing.
  send(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
  send(QEvent::MouseMove, {60, 40}, Qt::NoButton, Qt::RightButton);
  send(QEvent::MouseButtonRelease, {60, 40}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(window->pos(), start);

  send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {60, 40}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(window->pos(), start + QPoint(50, 30));
  send(QEvent::MouseButtonRelease, {60, 40}, Qt::LeftButton, Qt::NoButton);
  const QPoint moved = window->pos();
  send(QEvent::MouseMove, {90, 90}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window->pos(), moved) << "the drag ends with the release";

  TKeyRecorder keys;
  App.app().installEventFilter(&keys);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(window, &press);
  App.app().removeEventFilter(&keys);
  EXPECT_EQ(keys.Targets, std::vector<QObject*>{window});
}

TEST_F(PreviewWindow, WorkerThreadWaitsUntilTheMainThreadHasDrawn) {
  const QImage picture = Pattern(200, 100);
  bool shown = false;
  ASSERT_TRUE(RunOffMainThread([&] { shown = Previewer->ShowPreview(picture, 1, 1'000'000); }));
  EXPECT_TRUE(shown);
  TPreviewWindow* window = Previewer->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->thread(), QThread::currentThread()) << "the window belongs to the main thread";
  EXPECT_EQ(window->Canvas(), picture);

  // The same previewer on the main thread: drawn directly.
  EXPECT_TRUE(Previewer->ShowPreview(Solid(200, 100, qRgb(1, 2, 3)), 2, 2'000'000));
  EXPECT_EQ(window->Canvas(), Solid(200, 100, qRgb(1, 2, 3)));

  // Freed from a worker: the window goes on the main thread.
  QThread* freedOn = nullptr;
  QObject::connect(window, &QObject::destroyed, [&] { freedOn = QThread::currentThread(); });
  ASSERT_TRUE(RunOffMainThread([&] { Previewer.reset(); }));
  EXPECT_EQ(freedOn, QThread::currentThread());
}

TEST_F(PreviewWindow, PictureWaitingWhileTheUserClosesIsNotDrawn) {
  ASSERT_TRUE(Previewer->ShowPreview(Solid(64, 48, qRgb(200, 0, 0)), 1, 0));
  TPreviewWindow* window = Previewer->Window();
  TEvent calling;
  auto shown = std::async(std::launch::async, [&] {
    calling.Set();
    return Previewer->ShowPreview(Solid(64, 48, qRgb(0, 200, 0)), 2, 40'000);
  });
  calling.Wait();
  std::this_thread::sleep_for(100ms);  // the picture is now on its way to this thread
  window->close();
  while (shown.wait_for(1ms) != std::future_status::ready) PumpMessages();
  EXPECT_FALSE(shown.get());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->Canvas(), Solid(64, 48, qRgb(200, 0, 0)));
}

TEST_F(PreviewWindow, PreviewerWithoutWindowIsFreedWithoutTheMainThread) {
  // The main thread serves nothing here: a hand-over would never end.
  auto freed = std::async(std::launch::async, [&] { Previewer.reset(); });
  const bool alone = freed.wait_for(2s) == std::future_status::ready;
  while (freed.wait_for(1ms) != std::future_status::ready) PumpMessages();
  EXPECT_TRUE(alone);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// ---- the transcoder's previewer ------------------------------------------------------

struct TFakeLog {
  std::atomic<int> Made{0};
  std::atomic<int> Alive{0};
  std::atomic<int> Shown{0};
  std::atomic<bool> Open{true};
};

class TFakePreviewer : public TPreviewer {
 public:
  explicit TFakePreviewer(TFakeLog& log) : FLog(log) { ++FLog.Alive; }
  ~TFakePreviewer() override { --FLog.Alive; }
  bool ShowPreview(const QImage&, int, std::int64_t) override {
    ++FLog.Shown;
    return FLog.Open;
  }

 private:
  TFakeLog& FLog;
};

// Installs a factory for the test and puts the linked one back.
class TScopedFactory {
 public:
  explicit TScopedFactory(TPreviewerFactory factory) : FPrevious(SetPreviewerFactory(std::move(factory))) {}
  ~TScopedFactory() { SetPreviewerFactory(std::move(FPrevious)); }
  TScopedFactory(const TScopedFactory&) = delete;
  TScopedFactory& operator=(const TScopedFactory&) = delete;

 private:
  TPreviewerFactory FPrevious;
};

class TranscoderPreview : public testing::Test {
 protected:
  // One log per transcoder; each previewer reports to the log of the
  // transcoder it was made for (the factory is told which through Target).
  TFakeLog Logs[2];
  std::atomic<int> Target{0};
  TTestGuiApp App;
  TScopedFactory Factory{[this] {
    TFakeLog& log = Logs[Target.load()];
    ++log.Made;
    return std::make_unique<TFakePreviewer>(log);
  }};
  TFFmpeg Task{1};
  const QImage Picture = Solid(32, 24, qRgb(10, 20, 30));
};

TEST_F(TranscoderPreview, PreviewerIsMadeOnTheFirstPictureAndKept) {
  Task.SetPreviewFlags(1);
  EXPECT_EQ(Logs[0].Made, 0);
  for (int frame = 1; frame <= 3; ++frame) EXPECT_TRUE(Task.ShowPreviewWindow(Picture, frame, frame * 40'000));
  EXPECT_EQ(Logs[0].Made, 1);
  EXPECT_EQ(Logs[0].Shown, 3);
}

TEST_F(TranscoderPreview, NothingIsMadeWhileTheWindowPreviewIsOff) {
  Task.SetPreviewFlags(2);
  EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  EXPECT_EQ(Logs[0].Made, 0);
}

TEST_F(TranscoderPreview, ClearingTheWindowBitFreesOnlyThatTasksPreviewer) {
  TFFmpeg other(1);
  Task.SetPreviewFlags(3);
  other.SetPreviewFlags(1);
  ASSERT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  Target = 1;
  ASSERT_TRUE(other.ShowPreviewWindow(Picture, 1, 0));
  Target = 0;
  ASSERT_EQ(Logs[0].Alive, 1);
  ASSERT_EQ(Logs[1].Alive, 1);

  Task.SetPreviewFlags(1);  // bit 1 only: the window stays
  EXPECT_EQ(Logs[0].Alive, 1);
  Task.SetPreviewFlags(2);
  EXPECT_EQ(Logs[0].Alive, 0);
  EXPECT_EQ(Logs[1].Alive, 1) << "the other task keeps its window";

  // Switched on again by the user: a new window.
  Task.SetPreviewFlags(1);
  EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 2, 40'000));
  EXPECT_EQ(Logs[0].Made, 2);
  EXPECT_EQ(Logs[0].Alive, 1);
}

TEST_F(TranscoderPreview, ResetPreviewFreesThePreviewer) {
  Task.SetPreviewFlags(1);
  ASSERT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  Task.ResetPreview();
  EXPECT_EQ(Logs[0].Alive, 0);
  EXPECT_EQ(Task.PreviewFlags(), 1) << "the flags are the component's";
  EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  EXPECT_EQ(Logs[0].Made, 2) << "the next run starts with a new previewer";
}

TEST_F(TranscoderPreview, WindowClosedByTheUserStaysClosedUntilThePreviewIsSwitchedOnAgain) {
  Task.SetPreviewFlags(1);
  ASSERT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  Logs[0].Open = false;
  EXPECT_FALSE(Task.ShowPreviewWindow(Picture, 2, 40'000));
  EXPECT_FALSE(Task.ShowPreviewWindow(Picture, 3, 80'000)) << "closed stays closed";
  // What the video output does with that answer.
  Task.ChangePreviewFlags(0, 1);
  EXPECT_EQ(Logs[0].Alive, 0);
  EXPECT_EQ(Logs[0].Made, 1);

  // The application's Preview box switches it on again: a new window.
  Logs[0].Open = true;
  Task.SetPreviewFlags(1);
  EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 4, 120'000));
  EXPECT_EQ(Logs[0].Made, 2);
}

// The worker and the Preview boxes each change only their own bit, so the
// other bit keeps what was set meanwhile.
TEST_F(TranscoderPreview, ChangingOneBitLeavesTheOther) {
  Task.SetPreviewFlags(1);
  ASSERT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  Task.ChangePreviewFlags(2, 0);  // the bitmap box switched on
  EXPECT_EQ(Task.PreviewFlags(), 3);
  EXPECT_EQ(Logs[0].Alive, 1);
  Task.ChangePreviewFlags(0, 1);  // the window closed
  EXPECT_EQ(Task.PreviewFlags(), 2);
  EXPECT_EQ(Logs[0].Alive, 0);
  Task.ChangePreviewFlags(0, 1);
  EXPECT_EQ(Task.PreviewFlags(), 2);
  Task.ChangePreviewFlags(1, 2);
  EXPECT_EQ(Task.PreviewFlags(), 1);
}

TEST_F(TranscoderPreview, WithoutAWindowLibraryThePreviewShowsNothing) {
  TScopedFactory none{nullptr};
  EXPECT_EQ(MakePreviewer(), nullptr);
  Task.SetPreviewFlags(1);
  EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0));
  EXPECT_EQ(Logs[0].Made, 0);
}

TEST_F(TranscoderPreview, PreviewerFreedWhileAHandOverWaitsIsNotShown) {
  TWatchdog watchdog(60s);
  Task.SetPreviewFlags(1);
  ASSERT_TRUE(RunOffMainThread([&] { EXPECT_TRUE(Task.ShowPreviewWindow(Picture, 1, 0)); }));
  ASSERT_EQ(Logs[0].Shown, 1);

  TEvent calling;
  auto shown = std::async(std::launch::async, [&] {
    calling.Set();
    return Task.ShowPreviewWindow(Picture, 2, 40'000);
  });
  calling.Wait();
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(shown.wait_for(0ms), std::future_status::timeout) << "the worker waits for this thread";
  // It holds no preview lock while it waits.
  ASSERT_TRUE(GlobalPreviewLock().try_lock());
  GlobalPreviewLock().unlock();
  Task.SetPreviewFlags(0);
  EXPECT_EQ(Logs[0].Alive, 0);

  while (shown.wait_for(1ms) != std::future_status::ready) PumpMessages();
  EXPECT_TRUE(shown.get()) << "not closed by the user: the preview was switched off";
  EXPECT_EQ(Logs[0].Shown, 1) << "the freed previewer was not shown";
}

// The factory the window library registered when it was linked.
class LinkedPreview : public testing::Test {
 protected:
  static std::vector<TPreviewWindow*> Windows() {
    std::vector<TPreviewWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = dynamic_cast<TPreviewWindow*>(w)) found.push_back(window);
    return found;
  }

  TTestGuiApp App;
  TFFmpeg Task{1};
};

TEST_F(LinkedPreview, WindowLibraryIsTheEnginesPreviewer) {
  EXPECT_NE(dynamic_cast<TWindowPreviewer*>(MakePreviewer().get()), nullptr);

  Task.SetPreviewFlags(1);
  ASSERT_TRUE(RunOffMainThread([&] { EXPECT_TRUE(Task.ShowPreviewWindow(Pattern(96, 64), 1, 2'000'000)); }));
  const auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->windowTitle(), "00:00:02.000");
  EXPECT_EQ(windows[0]->Canvas(), Pattern(96, 64));

  // The user closes it: the task is told, and the window goes with bit 0.
  windows[0]->close();
  bool open = true;
  ASSERT_TRUE(RunOffMainThread([&] { open = Task.ShowPreviewWindow(Pattern(96, 64), 2, 2'040'000); }));
  EXPECT_FALSE(open);
  Task.SetPreviewFlags(0);
  EXPECT_TRUE(Windows().empty());
}

}  // namespace
