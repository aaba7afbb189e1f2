// The rows of the file list: what the probe found out about each added file,
// with its thumbnail. The list page shows the first columns; the conversion
// run and the join task read the rest. The row order is the order of the
// batch's tasks and of a join's inputs.
#pragma once

#include "FFDecode.h"

#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// The box every thumbnail is scaled to fit.
inline constexpr int ThumbnailWidth = 128;
inline constexpr int ThumbnailHeight = 88;

struct TFileListRow {
  // Scaled to fit 128x88; an audio icon for files without video; null when
  // the middle picture could not be decoded.
  QImage Thumbnail;
  QString FileFullName;
  // The four shown text lines after the name.
  QString DurationText;
  QString BitrateText;
  QString DimensionText;
  // Written once, read by no one but the row's hint.
  QString FileSizeText;
  QString VideoEncoderText;
  QString AudioChannelsText;
  QString AudioSampleRateText;
  QString AudioBitrateText;
  QString AudioEncoderText;
  QString FrameRateText;
  // Microseconds; 0 when unknown.
  std::int64_t RealDuration = 0;
  // -1 for a file without video.
  std::int32_t Width = -1;
  std::int32_t Height = -1;
  double DisplayAspectRatio = -1;
};

// What the probe decoder said about one file.
struct TProbedFile {
  QString FileName;
  bool HasVideo = false;
  std::int64_t FileSize = -1;
  TFileStreamInfo File;
  TVideoStreamInfo Video;
  TAudioStreamInfo Audio;
};

// "Duration is not preseted" for an unknown (negative) duration, else the
// clock text.
QString DurationText(std::int64_t microseconds);
// "%d Kbps" of whole kilobits, or "Bit rate is not preseted" for 0 or less.
QString BitRateText(std::int32_t bitRate);
// Every text and number of a row; the thumbnail is left to the caller. A
// file without video shows its audio bit rate and codec in the two lines
// that otherwise hold the video's.
TFileListRow MakeFileListRow(const TProbedFile& probed);
// The picture fitted into the 128x88 box, shaped by the display aspect ratio
// when the stream has one (else by its pixels).
QImage ScaleThumbnail(const QImage& picture, double displayAspectRatio);

class FileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Beyond DisplayRole (the full name), DecorationRole (the thumbnail) and
  // ToolTipRole (the hidden texts).
  enum TRole {
    DurationRole = Qt::UserRole + 1,
    BitrateRole,
    DimensionRole,
  };

  explicit FileListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  // Dragging a row to another place comes here (the view's internal move).
  bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                int destinationChild) override;

  const TFileListRow& Row(int index) const { return FRows.at(static_cast<size_t>(index)); }
  void Append(TFileListRow row);
  void Remove(int index);
  void Clear();
  // Moves one row so that it ends up at index `to`.
  bool Move(int from, int to);

 private:
  std::vector<TFileListRow> FRows;
};
