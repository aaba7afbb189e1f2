// How one row of the file list looks: the thumbnail in a 128x88 box at the
// left, then the shortened name in bold and the duration, bit-rate and
// dimension lines, as the slides of the original grid had them.
#pragma once

#include <QImage>
#include <QStyledItemDelegate>

class QFontMetrics;

// Row geometry of the list, in pixels.
inline constexpr int FileListRowHeight = 90;
inline constexpr int FileListTextLeft = 136;
inline constexpr int FileListTextWidth = 280;
// The name is shortened to this width in the list's own font.
inline constexpr int FileListNameWidth = 255;

// The path shortened to fit `maxWidth`: leading folders give way, one at a
// time, to "...", then the folder part goes; the name itself is never cut,
// so a long name alone may stay wider. "/a/b/c/name.mp4" becomes
// "/.../b/c/name.mp4", "/.../c/name.mp4", "/.../name.mp4", ".../name.mp4",
// "name.mp4".
QString MinimizeName(const QString& fileName, const QFontMetrics& metrics, int maxWidth);

// The 118x78 picture shown for files without video.
QImage MakeAudioIconPicture();

class FileListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
