/*
 * Paints one row of the file list and shortens long paths to fit. paint lets the style draw only
 * the row's background and selection. It then draws the thumbnail centred in its box, and four
 * text lines taken from the model's display, duration, bit-rate and dimension roles. The first of
 * those lines is the path, shortened by MinimizeName and shown in bold. MinimizeName calls
 * CutFirstDirectory on the folder part again and again until the text fits or no folder is left.
 */
#include "FileListDelegate.h"

#include "FileListModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString Ellipsis = QStringLiteral(".../");

// Drops the first folder of a folder part ending in '/', leaving "..." in
// its place; a "..." left by an earlier call goes with it.
void CutFirstDirectory(QString& dir) {
  // A bare root must be emptied here. The steps below would strip the '/' and then put it back,
  // leaving "/" as it was, and the caller's loop would never end.
  if (dir == u"/") {
    dir.clear();
    return;
  }
  const bool root = dir.startsWith(u'/');
  if (root) dir.remove(0, 1);
  // An ellipsis left by an earlier cut is dropped before the next slash is looked for, so
  // "/.../b/c/" becomes "/.../c/". When no slash is left, the whole folder part goes.
  if (dir.startsWith(Ellipsis)) dir.remove(0, Ellipsis.size());
  const qsizetype slash = dir.indexOf(u'/');
  dir = slash >= 0 ? Ellipsis + dir.mid(slash + 1) : QString();
  if (root) dir.prepend(u'/');
}

// The text tops of the four lines.
constexpr int LineTops[] = {0, 33, 49, 65};

}  // namespace

// Splits at the last '/', so a name with no '/' has an empty folder part and comes back untouched.
// Each pass removes one folder, so the loop ends.
QString MinimizeName(const QString& fileName, const QFontMetrics& metrics, int maxWidth) {
  const qsizetype slash = fileName.lastIndexOf(u'/');
  QString dir = fileName.left(slash + 1);
  const QString name = fileName.mid(slash + 1);
  QString result = fileName;
  while (!dir.isEmpty() && metrics.horizontalAdvance(result) > maxWidth) {
    // Once the folders are cut down to "/.../", CutFirstDirectory would give "/" and then nothing.
    // Turning it into ".../" instead gives the ".../name.mp4" step before the bare name.
    if (dir == u'/' + Ellipsis)
      dir = Ellipsis;
    else
      CutFirstDirectory(dir);
    result = dir + name;
  }
  return result;
}

QImage MakeAudioIconPicture() {
  // Premultiplied ARGB, filled with transparency, so the corners outside the rounded rectangle
  // stay see-through. At 118x78 the picture fits inside the 128x88 thumbnail box.
  QImage picture(118, 78, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, 78);
  background.setColorAt(0, QColor(0x4a, 0x6f, 0xa5));
  background.setColorAt(1, QColor(0x1e, 0x2f, 0x4d));
  p.setPen(QPen(QColor(0x16, 0x22, 0x38), 1));
  p.setBrush(background);
  // The half-pixel offset puts the one-pixel border on pixel centres, so antialiasing draws it
  // sharp rather than spread over two pixels.
  p.drawRoundedRect(QRectF(0.5, 0.5, 117, 77), 8, 8);

  // Two beamed quavers.
  const QColor ink(0xf2, 0xf5, 0xfa);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  // Each note head turns about its own centre: translate first, then rotate. save and restore keep
  // that transform away from the next head and from the stems.
  for (const QPointF head : {QPointF(47, 56), QPointF(75, 50)}) {
    p.save();
    p.translate(head);
    p.rotate(-20);
    p.drawEllipse(QRectF(-9, -6, 18, 12));
    p.restore();
  }
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(54.5, 54), QPointF(54.5, 20));
  p.drawLine(QPointF(82.5, 48), QPointF(82.5, 14));
  p.setPen(Qt::NoPen);
  QPainterPath beam;
  beam.moveTo(53, 20);
  beam.lineTo(84, 14);
  beam.lineTo(84, 22);
  beam.lineTo(53, 28);
  beam.closeSubpath();
  p.drawPath(beam);
  return picture;
}

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The text and icon are cleared on a copy of the option, so the style paints only the panel and
  // selection under the delegate's own drawing.
  QStyleOptionViewItem panel = option;
  initStyleOption(&panel, index);
  panel.text.clear();
  panel.icon = QIcon();
  panel.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = option.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  painter->save();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

  const QRect rect = option.rect;
  const QImage thumbnail = index.data(Qt::DecorationRole).value<QImage>();
  if (!thumbnail.isNull()) {
    const QRect box(rect.left(), rect.top(), ThumbnailWidth, ThumbnailHeight);
    // Only a thumbnail larger than the box is squeezed into it. A smaller one keeps its size and
    // is centred; the 118x78 audio picture, for example, sits 5 pixels in from the box's left and
    // top.
    QRect target(QPoint(), thumbnail.size().boundedTo(box.size()));
    target.moveCenter(box.center());
    painter->drawImage(target, thumbnail);
  }

  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));

  // The grid's text column was 280 wide; a wider list shows more of a line
  // rather than cutting it there.
  const int textWidth = std::max(FileListTextWidth, rect.width() - FileListTextLeft - 4);
  // The name is first shortened folder by folder to the fixed name width. Then every line, the
  // name included, is cut at the right with an ellipsis if it is still wider than textWidth.
  const QString lines[] = {
      MinimizeName(index.data(Qt::DisplayRole).toString(), QFontMetrics(option.font), FileListNameWidth),
      index.data(FileListModel::DurationRole).toString(),
      index.data(FileListModel::BitrateRole).toString(),
      index.data(FileListModel::DimensionRole).toString(),
  };
  QFont bold = option.font;
  bold.setBold(true);
  for (int i = 0; i < 4; ++i) {
    const QFont& font = i == 0 ? bold : option.font;
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const QRect line(rect.left() + FileListTextLeft, rect.top() + LineTops[i], textWidth, metrics.height());
    // Not clipped to the line: hinting puts the ink of '_' and of the other
    // descenders a pixel below the font's height at some sizes (10 pixels,
    // 14 in bold), and a clip there cut it off.
    painter->drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                      metrics.elidedText(lines[i], Qt::ElideRight, textWidth));
  }
  // Undoes the pen and font changes, so the next row's painting starts from the view's state.
  painter->restore();
}

// Always 416x90, whatever the option or index. The row the view gives paint can be wider, and
// paint uses that width.
QSize FileListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {FileListTextLeft + FileListTextWidth, FileListRowHeight};
}
