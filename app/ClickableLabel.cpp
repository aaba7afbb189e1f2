/*
 * Gives any widget a left click by installing an event filter that pairs a press with a release,
 * and switches link labels between live and dead. The filter is a child of the widget it watches,
 * so it is deleted with that widget.
 */
#include "ClickableLabel.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace {

class TClickFilter : public QObject {
 public:
  TClickFilter(QWidget* widget, std::function<void()> handler)
      : QObject(widget), FWidget(widget), FHandler(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FWidget) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // A double-click counts as a press, so the second click of a double-click runs the handler
        // again. Other buttons pass through to the widget.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        FPressed = true;
        return true;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !FPressed) return false;
        FPressed = false;
        // Whether or not the handler runs, the release is consumed and the press state cleared; a
        // disabled widget never runs it.
        if (FWidget->rect().contains(mouse->position().toPoint()) && FWidget->isEnabled()) FHandler();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QWidget* FWidget;
  std::function<void()> FHandler;
  bool FPressed = false;
};

}  // namespace

void OnClick(QWidget* widget, std::function<void()> handler) {
  widget->setCursor(Qt::PointingHandCursor);
  widget->installEventFilter(new TClickFilter(widget, std::move(handler)));
}

void SetLinkEnabled(QLabel* label, bool enabled) {
  label->setEnabled(enabled);
  label->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Link colours are set for every colour group; a dead link takes the
  // application's own grey for disabled text.
  QPalette palette = label->palette();
  // Only the disabled group is replaced, so an enabled label keeps MakeLink's blue.
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   QApplication::palette().color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(palette);
  QFont font = label->font();
  font.setUnderline(enabled);
  label->setFont(font);
}
