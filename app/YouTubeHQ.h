// The video qualities the download road knows: their table and texts, the
// one-line preference text of the link page, and the dialog in which the
// user orders them. The order lives in GlobalVars.PreferYouTube (positions 1
// to 8 hold quality indexes 0 to 7).
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

class QPushButton;
class QTreeWidget;

inline constexpr int QualityCount = 8;
// The site's format number of the default quality, which has no index.
inline constexpr int DefaultQualityFormatNumber = 5;

struct TQualityRow {
  int FormatNumber;  // the site's itag
  const char* Tag;
  const char* Description;
  const char* Extension;
  // The dialog's columns after the tag; their texts stand as the form had
  // them ("480 x 36", "AAC)").
  const char* Format;
  const char* Video;
  const char* Audio;
};
// By quality index.
std::span<const TQualityRow, QualityCount> QualityRows();

// Tag and description of the default quality alike.
inline constexpr const char* DefaultQualityText = "[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]";

using TQualityOrder = std::array<std::uint8_t, 9>;  // position 0 unused
inline constexpr TQualityOrder DefaultQualityOrder{0, 1, 2, 3, 0, 4, 5, 6, 7};
inline constexpr TQualityOrder BestAvailableQualityOrder{0, 7, 3, 2, 1, 0, 6, 4, 5};

// The tag of indexes 0 to 7; the default-quality text for any other value.
QString QualityTag(int quality);
// The description of that tag (whole text, case-sensitive); the
// default-quality text for anything else.
QString QualityDescription(const QString& tag);
// ".flv", ".mp4" or ".3gp" by index; ".flv" for any other value.
QString QualityExtension(int quality);
// "Prefer: <tag> > ... > <tag>" over the eight positions when the preference
// is on, else the default-quality text.
QString PreferenceText(bool preferenceOn, const TQualityOrder& order);

class TFormYouTubeHQ : public QDialog {
  Q_OBJECT

 public:
  explicit TFormYouTubeHQ(QWidget* parent = nullptr);

  QTreeWidget* ListViewYouTubeHQ;
  QPushButton* ButtonUp;
  QPushButton* ButtonDown;
  QPushButton* ButtonBestAvailable;
  QPushButton* ButtonDefault;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;

  // The list from GlobalVars.PreferYouTube, and back (positions without a
  // row keep their value).
  void LoadPreferences();
  void StorePreferences();
  // The row of index `quality` mod 128; nothing when that is above 7.
  void AddQualityRow(int quality);
  // The index of that tag; 0 for a text that is no tag.
  static int TagToQuality(const QString& tag);
  // Row min(index, rows - 1) scrolled to, focused and selected.
  static void SelectQualityRow(QTreeWidget* list, int index);
  // The selected row one place up or down; at the ends nothing moves.
  static void MoveListItem(QTreeWidget* list, bool up);

  void ButtonUpClick();
  void ButtonDownClick();
  // Both write the order at once: a later Cancel keeps it.
  void ButtonDefaultClick();
  void ButtonBestAvailableClick();
};
