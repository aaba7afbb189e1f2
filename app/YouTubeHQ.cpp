/*
 * Holds the fixed table of eight video qualities, the lookups by index or tag that other code
 * uses, and the dialog that orders them. The preference order is a list of quality indices where
 * position 0 is skipped and positions 1 onward give the order of preference. LoadPreferences turns
 * the stored order into list rows, Up and Down reorder the rows, and StorePreferences writes the
 * rows' tags back as indices. The main form opens the dialog, calls LoadPreferences before exec,
 * and calls StorePreferences only when the dialog is accepted, then refreshes its label.
 */
#include "YouTubeHQ.h"

#include "DialogParts.h"
#include "ListScrollBars.h"
#include "Main.h"
#include "globals.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// A row's position in this table is its quality index (0 to 7), the number kept in the preference
// order. The first field is the format number that the stream map's itag values are matched
// against.
constexpr std::array<TQualityRow, QualityCount> Qualities{{
    {6, "[HQ6]", "[HQ6] - (FLV, 480 x 360, Mono 44KHz MP3)", ".flv", "FLV", "480 x 36", "Mono 44KHz MP3"},
    {18, "[HQ18]", "[HQ18] - (MP4(H.264), 640 x 360, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)", "640 x 360",
     "Stereo 44KHz AAC"},
    {35, "[HQ35]", "[HQ35] - (FLV, 854 x 480, Stereo 44KHz AAC)", ".flv", "FLV", "854 x 480", "Stereo 44KHz AAC"},
    {22, "[HQ22]", "[HQ22] - (MP4(H.264), 1280 x 720, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)", "1280x720",
     "Stereo 44KHz AAC"},
    {13, "[HQ13]", "[HQ13] - (3GP, 176 x 144, Stereo 8KHz)", ".3gp", "3GP", "176x144", "Stereo 8KHz"},
    {17, "[HQ17]", "[HQ17] - (3GP, 176 x 144, Stereo 44KHz AAC)", ".3gp", "3GP", "176x144", "Stereo 44KHz AAC"},
    {34, "[HQ34]", "[HQ34] - (FLV, 640 x 360, Stereo 44KHz AAC)", ".flv", "FLV", "640 x 360", "Stereo 44KHz AAC)"},
    {37, "[HQ37]", "[HQ37] - (MP4(H.264), 1920 x 1080, Stereo 44KHz AAC)", ".mp4", "MP4(H.264)", "1920x1080",
     "Stereo 44KHz AAC)"},
}};

// Any index outside 0 to QualityCount-1, including the -1 from QualityOfTag, gives nullptr.
// Callers then fall back to a default text or extension.
const TQualityRow* QualityRow(int quality) {
  return quality >= 0 && quality < QualityCount ? &Qualities[static_cast<size_t>(quality)] : nullptr;
}

// The index of that tag (whole text, case-sensitive); -1 for any other text.
int QualityOfTag(const QString& tag) {
  for (int quality = 0; quality < QualityCount; ++quality)
    if (tag == QLatin1StringView(Qualities[static_cast<size_t>(quality)].Tag)) return quality;
  return -1;
}

}  // namespace

std::span<const TQualityRow, QualityCount> QualityRows() { return Qualities; }

// For example, 1 gives "[HQ18]", while -1 or 8 gives DefaultQualityText.
QString QualityTag(int quality) {
  const TQualityRow* row = QualityRow(quality);
  return QString::fromLatin1(row != nullptr ? row->Tag : DefaultQualityText);
}

// Goes from the tag to an index and then to a row, so a tag that no row has gives
// DefaultQualityText.
QString QualityDescription(const QString& tag) {
  const TQualityRow* row = QualityRow(QualityOfTag(tag));
  return QString::fromLatin1(row != nullptr ? row->Description : DefaultQualityText);
}

QString QualityExtension(int quality) {
  const TQualityRow* row = QualityRow(quality);
  // An index with no row gets ".flv" as its extension.
  return QString::fromLatin1(row != nullptr ? row->Extension : ".flv");
}

// Position 0 is left out. An order of {0, 3, 1} gives "Prefer: [HQ22] > [HQ18]".
QString PreferenceText(bool preferenceOn, const TQualityOrder& order) {
  if (!preferenceOn) return QString::fromLatin1(DefaultQualityText);
  QStringList tags;
  for (size_t position = 1; position < order.size(); ++position) tags << QualityTag(order[position]);
  return QStringLiteral("Prefer: ") + tags.join(QStringLiteral(" > "));
}

// ---- the dialog ----------------------------------------------------------------------

TFormYouTubeHQ::TFormYouTubeHQ(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormYouTubeHQ"));
  setWindowTitle(QStringLiteral("Prefer YouTube high quality"));
  // A dialog border with the system menu alone.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QFont formFont = font();
  formFont.setPixelSize(11);
  setFont(formFont);
  setFixedSize(466, 198);

  ListViewYouTubeHQ = new QTreeWidget(this);
  ListViewYouTubeHQ->setObjectName(QStringLiteral("ListViewYouTubeHQ"));
  // The columns take their texts' widths once rows are in (LoadPreferences);
  // the last one also takes what is left of the list's width.
  ListViewYouTubeHQ->setGeometry(8, 8, 362, 158);
  ListViewYouTubeHQ->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Format"), QStringLiteral("Video"),
                                      QStringLiteral("Audio")});
  for (int column = 0; column < 4; ++column) ListViewYouTubeHQ->setColumnWidth(column, 80);
  ListViewYouTubeHQ->setRootIsDecorated(false);
  ListViewYouTubeHQ->setUniformRowHeights(true);
  ListViewYouTubeHQ->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewYouTubeHQ->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewYouTubeHQ->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UseListScrollBarStyle(ListViewYouTubeHQ);
  // The selection stays visible while a button has the focus.
  QPalette palette = ListViewYouTubeHQ->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ListViewYouTubeHQ->setPalette(palette);

  // Buttons are not auto-default, so Enter presses OK (set as default below) rather than whichever
  // button has the focus.
  auto makeButton = [this](const char* name, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromLatin1(caption), this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
  };
  ButtonUp = makeButton("ButtonUp", "&Up", QRect(376, 8, 82, 26));
  ButtonDown = makeButton("ButtonDown", "&Down", QRect(376, 40, 82, 26));
  ButtonBestAvailable = makeButton("ButtonBestAvailable", "&Best Available", QRect(376, 72, 82, 26));
  ButtonDefault = makeButton("ButtonDefault", "&Default", QRect(376, 104, 82, 26));
  ButtonOK = makeButton("ButtonOK", "&OK", QRect(202, 170, 80, 24));
  ButtonCancel = makeButton("ButtonCancel", "&Cancel", QRect(290, 170, 80, 24));
  ButtonOK->setDefault(true);

  connect(ButtonUp, &QPushButton::clicked, this, &TFormYouTubeHQ::ButtonUpClick);
  connect(ButtonDown, &QPushButton::clicked, this, &TFormYouTubeHQ::ButtonDownClick);
  connect(ButtonBestAvailable, &QPushButton::clicked, this, &TFormYouTubeHQ::ButtonBestAvailableClick);
  connect(ButtonDefault, &QPushButton::clicked, this, &TFormYouTubeHQ::ButtonDefaultClick);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Clearing first lets Default and Best Available call this again without adding the rows twice.
void TFormYouTubeHQ::LoadPreferences() {
  ListViewYouTubeHQ->clear();
  for (size_t position = 1; position < GlobalVars.PreferYouTube.size(); ++position)
    AddQualityRow(GlobalVars.PreferYouTube[position]);
  // 80 pixels each cut the texts in a wider font family than the form's:
  // every column is as wide as its texts.
  for (int column = 0; column < ListViewYouTubeHQ->columnCount(); ++column)
    ListViewYouTubeHQ->resizeColumnToContents(column);
}

// List row N-1 is written to order position N. If the list has fewer rows, the later positions
// keep their stored values.
void TFormYouTubeHQ::StorePreferences() {
  for (int position = 1; position <= QualityCount; ++position) {
    const QTreeWidgetItem* row = ListViewYouTubeHQ->topLevelItem(position - 1);
    if (row != nullptr)
      GlobalVars.PreferYouTube[static_cast<size_t>(position)] = static_cast<std::uint8_t>(TagToQuality(row->text(0)));
  }
}

void TFormYouTubeHQ::AddQualityRow(int quality) {
  // The stored value is 8 bits; the form took it modulo 128.
  const TQualityRow* row = QualityRow(quality & 0x7F);
  // An index with no row adds nothing, so the list can hold fewer than QualityCount rows.
  if (row == nullptr) return;
  new QTreeWidgetItem(ListViewYouTubeHQ, {QString::fromLatin1(row->Tag), QString::fromLatin1(row->Format),
                                          QString::fromLatin1(row->Video), QString::fromLatin1(row->Audio)});
}

// A tag that matches no row becomes 0, not -1, so the cast to 8 bits in StorePreferences stays in
// range.
int TFormYouTubeHQ::TagToQuality(const QString& tag) { return std::max(QualityOfTag(tag), 0); }

void TFormYouTubeHQ::SelectQualityRow(QTreeWidget* list, int index) {
  TFormMain::SelectListRow(list, index);
  if (list->topLevelItemCount() > 0) list->setFocus();
}

void TFormYouTubeHQ::MoveListItem(QTreeWidget* list, bool up) {
  QTreeWidgetItem* selected = list->currentItem();
  // A row moves only if it is both current and selected. Otherwise index is -1, nothing moves, and
  // only the focus is set.
  const int index = selected != nullptr && selected->isSelected() ? list->indexOfTopLevelItem(selected) : -1;
  const int target = up ? index - 1 : index + 1;
  if (index >= 0 && target >= 0 && target < list->topLevelItemCount()) {
    // The take and the insert are done with updates off, so the list is repainted once, with the
    // row already in its new place.
    list->setUpdatesEnabled(false);
    QTreeWidgetItem* row = list->takeTopLevelItem(index);
    list->insertTopLevelItem(target, row);
    // The moved row is selected again, because taking it out of the list drops its selection.
    SelectQualityRow(list, target);
    list->scrollToItem(row, QAbstractItemView::EnsureVisible);
    list->setUpdatesEnabled(true);
  }
  list->setFocus();
}

void TFormYouTubeHQ::ButtonUpClick() { MoveListItem(ListViewYouTubeHQ, true); }

void TFormYouTubeHQ::ButtonDownClick() { MoveListItem(ListViewYouTubeHQ, false); }

void TFormYouTubeHQ::ButtonDefaultClick() {
  // This overwrites the stored order itself, not just the list, and then rebuilds the rows from
  // it.
  GlobalVars.PreferYouTube = DefaultQualityOrder;
  LoadPreferences();
}

void TFormYouTubeHQ::ButtonBestAvailableClick() {
  GlobalVars.PreferYouTube = BestAvailableQualityOrder;
  LoadPreferences();
}

// ---- on the link page ------------------------------------------------------------------

QString TFormMain::PreferenceText() const {
  // The box, not the stored setting: the text follows the click at once.
  return ::PreferenceText(CheckBoxYouTubeQuality != nullptr && CheckBoxYouTubeQuality->isChecked(),
                          GlobalVars.PreferYouTube);
}

void TFormMain::ButtonYouTubeQualityConfigClick() {
  // The dialog lives on the stack, so each click builds a fresh dialog and destroys it on return.
  TFormYouTubeHQ dialog(this);
  CenterOverOwner(&dialog, this);
  dialog.LoadPreferences();
  // If the dialog is closed or cancelled, the list's order is not written back and the label keeps
  // its text.
  if (dialog.exec() != QDialog::Accepted) return;
  dialog.StorePreferences();
  LabelYouTubeQuality->setText(PreferenceText());
}
