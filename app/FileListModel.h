// The rows of the file list: what the probe found out about each added file,
// with its thumbnail. The list page shows the first columns; the conversion
// run and the join task read the rest.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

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

class FileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit FileListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const TFileListRow& Row(int index) const { return FRows.at(static_cast<size_t>(index)); }
  void Append(TFileListRow row);
  void Remove(int index);
  void Clear();

 private:
  std::vector<TFileListRow> FRows;
};
