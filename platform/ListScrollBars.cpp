#include "ListScrollBars.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

const QString PlainHandleBaseStyle = QStringLiteral("fusion");

// Shades taken between palette colours keep their contrast in light and
// dark colour schemes alike.
QColor Blend(const QColor& from, const QColor& to, qreal towardTo) {
  auto channel = [towardTo](int a, int b) { return qRound(a + (b - a) * towardTo); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// The base style draws the bar's arrows and the line between bar and list;
// the groove and the handle are painted over its groove here. Geometry and
// behaviour stay the base style's.
class TListScrollBarStyle : public QProxyStyle {
 public:
  TListScrollBarStyle() : QProxyStyle(QStyleFactory::create(PlainHandleBaseStyle)) {}

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    QStyleOptionSlider withoutHandle = *bar;
    withoutHandle.subControls &= ~SC_ScrollBarSlider;
    QProxyStyle::drawComplexControl(control, &withoutHandle, painter, widget);

    const bool vertical = bar->orientation == Qt::Vertical;
    const QPalette& palette = bar->palette;
    if (bar->subControls & SC_ScrollBarGroove) {
      // One pixel in from the list's side: the base style's dividing line stays.
      const QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
      painter->fillRect(groove.adjusted(vertical ? 1 : 0, vertical ? 0 : 1, 0, 0),
                        Blend(palette.color(QPalette::Base), palette.color(QPalette::Window), 0.5));
    }
    const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    if (!(bar->subControls & SC_ScrollBarSlider) || !slider.isValid()) return;

    const bool onHandle = bar->activeSubControls & SC_ScrollBarSlider;
    QColor handle = Blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.4);
    if (onHandle && (bar->state & State_Sunken))
      handle = palette.color(QPalette::Highlight);
    else if (onHandle && (bar->state & State_MouseOver))
      handle = Blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.55);
    // A rounded bar narrower than the groove, as GTK and KDE draw theirs.
    const int across = (vertical ? slider.width() : slider.height()) / 4;
    const QRectF shape = QRectF(slider).adjusted(vertical ? across : 1, vertical ? 1 : across,
                                                 vertical ? -across : -1, vertical ? -1 : -across);
    const qreal radius = std::min(shape.width(), shape.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(handle);
    painter->drawRoundedRect(shape, radius, radius);
    painter->restore();
  }
};

// One style for every list's bars, going with the application object.
QStyle* ListScrollBarStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new TListScrollBarStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

}  // namespace

void UseListScrollBarStyle(QAbstractScrollArea* list) {
  if (QApplication::style()->name().compare(PlainHandleBaseStyle, Qt::CaseInsensitive) != 0) return;
  for (QScrollBar* bar : {list->verticalScrollBar(), list->horizontalScrollBar()}) bar->setStyle(ListScrollBarStyle());
}
