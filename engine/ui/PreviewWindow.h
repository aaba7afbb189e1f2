// The engine's preview window: a small stay-on-top tool window without
// minimise or maximise buttons, centred on the screen, whose caption is the
// time stamp of the picture shown. Its canvas keeps the size of the first
// picture: a larger picture is cut off at the right and bottom, a smaller one
// leaves the rest of the canvas as it was. The client area is the canvas's
// size when that fits on the screen's available area with the window's frame
// (as far as the platform tells the frame); otherwise the canvas is shown
// scaled down to fit, its shape kept, and the whole window stays on the
// screen. Pressing the left button anywhere in it drags the window. Closing
// it hides it and ends the previewing of its task; the object stays until the
// previewer frees it.
//
// This library registers TWindowPreviewer as the engine's previewer factory
// when it is linked (see CMakeLists.txt), and is the only part of the engine
// that uses widgets.
#pragma once

#include "Previewer.h"

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>

class TPreviewWindow : public QWidget {
 public:
  // `closed` is set when the user closes the window; it outlives the window.
  TPreviewWindow(QSize pictureSize, std::atomic<bool>& closed);
  // Copies the picture onto the canvas at (0, 0), unscaled, and repaints.
  void Draw(const QImage& picture);
  const QImage& Canvas() const { return FCanvas; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Sizes the client area for the canvas and centres the window, frame
  // included, on the screen's available area.
  void PlaceOnScreen();

  QImage FCanvas;
  // The frame the placement allowed for.
  QMargins FFrameMargins;
  bool FMovedByUser = false;
  std::atomic<bool>& FClosed;
  // Set while the window is dragged by hand: where the press was, relative
  // to the window's position.
  bool FDragging = false;
  QPoint FDragOffset;
};

class TWindowPreviewer : public TPreviewer {
 public:
  TWindowPreviewer() = default;
  // Frees the window on the main thread, waiting for it; nothing when no
  // window was ever made.
  ~TWindowPreviewer() override;
  TWindowPreviewer(const TWindowPreviewer&) = delete;
  TWindowPreviewer& operator=(const TWindowPreviewer&) = delete;

  bool ShowPreview(const QImage& bitmap, int frameNumber, std::int64_t pts) override;

  bool Closed() const { return FClosed; }
  // The window, none before the first picture (main thread only).
  TPreviewWindow* Window() const { return FWindow; }

 private:
  void ShowFrame(const QImage& bitmap, std::int64_t pts);
  void CreatePreviewWindow(QSize pictureSize);
  void FreePreviewWindow();

  // Written on the main thread, read by the worker after its hand-over.
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FWindowMade{false};
  // Main thread only. A guarded pointer: the application may have taken the
  // window down before us.
  QPointer<TPreviewWindow> FWindow;
};
