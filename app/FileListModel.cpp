/*
 * Builds the file list's rows from probe results and serves them to views as a flat model whose
 * rows can be reordered. MakeFileListRow turns one probed file into display texts and numbers, and
 * ScaleThumbnail fits a picture into the thumbnail box. The caller joins the two into a row before
 * Append. FileListModel keeps its rows in a vector and wraps every change in Qt's begin/end
 * notifications, so views stay in step. data hands the three custom roles to the delegate and the
 * hidden texts to the tool tip, and a drag reorders rows through moveRows, which Move also uses.
 */
#include "FileListModel.h"

#include "FormParts.h"
#include "MyUtils.h"
#include "UtilFuncs.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Probe texts arrive as std::string and are read as UTF-8.
QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Zero counts as known and is formatted as a clock; only a negative value gets the placeholder
// text.
QString DurationText(std::int64_t microseconds) {
  return microseconds < 0 ? QStringLiteral("Duration is not preseted") : FormatMicrosecondsClock(microseconds);
}

// Integer division truncates to whole kilobits: 128999 gives "128 Kbps", and any rate from 1 to
// 999 gives "0 Kbps".
QString BitRateText(std::int32_t bitRate) {
  if (bitRate <= 0) return QStringLiteral("Bit rate is not preseted");
  return QString::number(bitRate / 1000) + QStringLiteral(" Kbps");
}

TFileListRow MakeFileListRow(const TProbedFile& probed) {
  const TVideoStreamInfo& video = probed.Video;
  const TAudioStreamInfo& audio = probed.Audio;
  TFileListRow row;
  row.FileFullName = probed.FileName;
  row.DurationText = QStringLiteral("Duration: ") + DurationText(probed.File.Duration);
  // The fields after this branch are filled for every file, a file without video included, from
  // whatever the video and audio info hold.
  if (probed.HasVideo) {
    row.BitrateText = QStringLiteral("Bit rate: ") + BitRateText(video.BitRate);
    row.DimensionText = QStringLiteral("Dimension: %1 x %2").arg(video.Width).arg(video.Height);
  } else {
    row.BitrateText = QStringLiteral("Audio Bit rate: ") + BitRateText(audio.BitRate);
    row.DimensionText = QStringLiteral("Audio Encoder: ") + Utf8(audio.CodecName);
  }
  row.FileSizeText = QStringLiteral("File size: ") + QString::number(probed.FileSize);
  row.VideoEncoderText = QStringLiteral("Video encoder: ") + Utf8(video.CodecName);
  row.AudioChannelsText = QStringLiteral("Channels: ") + QString::number(audio.AudioChannels);
  row.AudioSampleRateText = QStringLiteral("Sample rate: ") + QString::number(audio.SampleRate) + QStringLiteral(" Hz");
  row.AudioBitrateText = QStringLiteral("Bit rate: ") + BitRateText(audio.BitRate);
  row.AudioEncoderText = QStringLiteral("Audio encoder: ") + Utf8(audio.CodecName);
  // A zero denominator would make an infinite rate; no stream has one.
  const double frameRate =
      video.FrameRateDen != 0 ? double(video.FrameRateNum) / double(video.FrameRateDen) : 0.0;
  // For example, 30000/1001 gives a rate of about 29.97.
  row.FrameRateText = Utf8(FormatText("Frame rate: %f", frameRate));
  // An unknown (negative) duration is stored as 0, as the field's rule requires.
  row.RealDuration = probed.File.Duration < 0 ? 0 : probed.File.Duration;
  row.Width = video.Width;
  row.Height = video.Height;
  row.DisplayAspectRatio = video.DisplayAspectRatio;
  return row;
}

QImage ScaleThumbnail(const QImage& picture, double displayAspectRatio) {
  if (picture.isNull()) return {};
  // Non-square pixels: the stored picture has the coded size, the viewer
  // shows it at the display aspect ratio.
  const double aspect = std::isfinite(displayAspectRatio) && displayAspectRatio > 0
                            ? displayAspectRatio
                            : double(picture.width()) / double(picture.height());
  // 128/88 is about 1.45. A wider picture fills the width and loses height, and a narrower one
  // fills the height: 16:9 (1.78) becomes 128x72, and 4:3 (1.33) becomes 117x88. The clamps keep
  // an extreme ratio at least one pixel wide or high and never larger than the box.
  constexpr double boxAspect = double(ThumbnailWidth) / double(ThumbnailHeight);
  int width = ThumbnailWidth;
  int height = ThumbnailHeight;
  if (aspect >= boxAspect)
    height = std::clamp(int(std::lround(ThumbnailWidth / aspect)), 1, ThumbnailHeight);
  else
    width = std::clamp(int(std::lround(ThumbnailHeight * aspect)), 1, ThumbnailWidth);
  // The aspect ratio is ignored because width and height already carry the shape; for non-square
  // pixels this stretches the stored picture to the display ratio.
  return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// ---- the model ----------------------------------------------------------------------

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // The range check comes first because Row uses at(), which throws on a bad index.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TFileListRow& row = Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.FileFullName;
    case Qt::DecorationRole:
      return row.Thumbnail;
    case Qt::ToolTipRole:
      // The columns the list does not show; the name and the codec names
      // come from the file, so the tip shows them as they are.
      return PlainToolTip(QStringList{row.FileFullName, row.FileSizeText, row.VideoEncoderText, row.FrameRateText,
                                      row.AudioEncoderText, row.AudioChannelsText, row.AudioSampleRateText,
                                      row.AudioBitrateText}
                              .join(u'\n'));
    case DurationRole:
      return row.DurationText;
    case BitrateRole:
      return row.BitrateText;
    case DimensionRole:
      return row.DimensionText;
    default:
      return {};
  }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  // Rows are dropped between rows, never onto one.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// Moves only: a drag inside the list reorders rows and never copies them.
Qt::DropActions FileListModel::supportedDropActions() const { return Qt::MoveAction; }

bool FileListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                             const QModelIndex& destinationParent, int destinationChild) {
  // A nested parent, an empty or negative count, and a source range or destination outside the
  // list are refused without notifying any view.
  if (sourceParent.isValid() || destinationParent.isValid() || count <= 0) return false;
  if (sourceRow < 0 || sourceRow + count > rowCount() || destinationChild < 0 || destinationChild > rowCount())
    return false;
  // A move into its own span changes nothing and Qt refuses to announce it.
  if (destinationChild >= sourceRow && destinationChild <= sourceRow + count) return false;
  beginMoveRows({}, sourceRow, sourceRow + count - 1, {}, destinationChild);
  const auto first = FRows.begin() + sourceRow;
  const auto last = first + count;
  // Rotating moves the whole block in one step. Moving up brings the block to destinationChild;
  // moving down leaves it just before destinationChild. With A B C D, moving row 0 to destination
  // 3 gives B C A D.
  if (destinationChild < sourceRow)
    std::rotate(FRows.begin() + destinationChild, first, last);
  else
    std::rotate(first, last, FRows.begin() + destinationChild);
  endMoveRows();
  return true;
}

void FileListModel::Append(TFileListRow row) {
  // The insertion is announced before the vector changes and closed after it, and the new row's
  // index is the old count.
  beginInsertRows({}, rowCount(), rowCount());
  FRows.push_back(std::move(row));
  endInsertRows();
}

// An index out of range is ignored.
void FileListModel::Remove(int index) {
  if (index < 0 || index >= rowCount()) return;
  beginRemoveRows({}, index, index);
  FRows.erase(FRows.begin() + index);
  endRemoveRows();
}

// A reset rather than a removal, so views drop all their row state at once.
void FileListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

// moveRows counts the destination before the row is taken out, so a move downward needs one more.
// Move(0, 2) asks for destination 3 and the row ends at index 2, while Move(2, 0) asks for 0.
// Equal indices give false.
bool FileListModel::Move(int from, int to) {
  if (from == to) return false;
  // The destination counts positions before the move.
  return moveRows({}, from, 1, {}, to > from ? to + 1 : to);
}
