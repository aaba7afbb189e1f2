#include "PreviewWindow.h"

#include "FFUtils_texts.h"
#include "MyUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <memory>

// ---- the window ------------------------------------------------------------------

TPreviewWindow::TPreviewWindow(QSize pictureSize, std::atomic<bool>& closed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FCanvas(pictureSize, QImage::Format_RGB32),
      FClosed(closed) {
  // A tool window of the engine: it must not keep the application alive,
  // nor end it when closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  // The part no picture has covered yet shows the window's own background.
  FCanvas.fill(palette().color(QPalette::Window));
  // Made now, so that the frame's size is known where the platform tells
  // it before the window is shown.
  create();
  PlaceOnScreen();
}

void TPreviewWindow::PlaceOnScreen() {
  const QWindow* handle = windowHandle();
  FFrameMargins = handle != nullptr ? handle->frameMargins() : QMargins();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    setFixedSize(FCanvas.size());
    return;
  }
  // A stay-on-top window larger than the screen would hide whatever is
  // under it, the progress page's Cancel included: a picture that does
  // not fit, frame and all, is shown smaller with its shape kept.
  const QRect area = screen->availableGeometry();
  const QSize room = area.size().shrunkBy(FFrameMargins).expandedTo(QSize(1, 1));
  QSize client = FCanvas.size();
  if (client.width() > room.width() || client.height() > room.height())
    client = client.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  setFixedSize(client);
  const QRect frame = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, client.grownBy(FFrameMargins), area);
  setGeometry(QRect(frame.topLeft() + QPoint(FFrameMargins.left(), FFrameMargins.top()), client));
}

void TPreviewWindow::Draw(const QImage& picture) {
  {
    QPainter painter(&FCanvas);
    // A copy, not a blend: the picture replaces what it covers.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, picture);
  }
  update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (size() == FCanvas.size()) {
    painter.drawImage(0, 0, FCanvas);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), FCanvas);
}

void TPreviewWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Some window systems tell the frame's size only once the window is on
  // the screen: placed again with it, unless the user has moved it since.
  const QWindow* handle = windowHandle();
  if (!FMovedByUser && handle != nullptr && handle->frameMargins() != FFrameMargins) PlaceOnScreen();
}

void TPreviewWindow::closeEvent(QCloseEvent* event) {
  FClosed = true;
  event->accept();
}

void TPreviewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  FMovedByUser = true;
  // The window system moves the window when it can; the offscreen platform
  // (and some others) cannot, and then the window follows the mouse here.
  QWindow* handle = windowHandle();
  FDragging = handle == nullptr || !handle->startSystemMove();
  if (FDragging) FDragOffset = event->globalPosition().toPoint() - pos();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  event->accept();
  move(event->globalPosition().toPoint() - FDragOffset);
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) FDragging = false;
  QWidget::mouseReleaseEvent(event);
}

// ---- the previewer ---------------------------------------------------------------

TWindowPreviewer::~TWindowPreviewer() {
  if (!FWindowMade) return;
  try {
    CallInMainThread([this] { FreePreviewWindow(); });
  } catch (...) {
    // Freeing a widget raises nothing we could act on in a destructor.
  }
}

bool TWindowPreviewer::ShowPreview(const QImage& bitmap, int, std::int64_t pts) {
  if (FClosed) return false;
  // The worker waits here, so the picture it owns stays valid until the
  // main thread has copied it onto the canvas.
  CallInMainThread([&] { ShowFrame(bitmap, pts); });
  return !FClosed;
}

void TWindowPreviewer::ShowFrame(const QImage& bitmap, std::int64_t pts) {
  if (FClosed || bitmap.isNull()) return;
  if (!FWindow) {
    // Widgets need a widget application; a core-only program (QCoreApplication,
    // or none) previews nothing.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    CreatePreviewWindow(bitmap.size());
    FWindow->show();
  }
  FWindow->setWindowTitle(QString::fromStdString(FormatTimestamp(pts)));
  FWindow->Draw(bitmap);
}

void TWindowPreviewer::CreatePreviewWindow(QSize pictureSize) {
  FWindow = new TPreviewWindow(pictureSize, FClosed);
  FWindowMade = true;
}

void TWindowPreviewer::FreePreviewWindow() { delete FWindow.data(); }

// ---- registration ----------------------------------------------------------------

// Pulled into every program that links this library by the linker option in
// CMakeLists.txt, which names this symbol: nothing else refers to it.
extern "C" {
extern const bool FFEnginePreviewWindowRegistered;
const bool FFEnginePreviewWindowRegistered = [] {
  SetPreviewerFactory([] { return std::make_unique<TWindowPreviewer>(); });
  return true;
}();
}
