// The target page: class, format, preset and output folder.
#include "Main.h"
#include "FormParts.h"

#include "ImageButton.h"
#include "PresetCatalogue.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <array>
#include <cstdint>

namespace {

// The format pages have this size whatever the platform's tab widget would
// make of them before the window is shown. Placed at top 172 (Edition set-up)
// they end 8 pixels above the page's bottom.
constexpr int FormatPageWidth = 521;
constexpr int FormatPageHeight = 240;

// Every format page's preset lists lie on top of each other here, under
// the format buttons' two rows; wide enough for the longest caption at the
// window's font.
const QRect PresetListRect(10, 170, 501, 23);

constexpr std::array<const char*, 3> PresetStackNames{"PanelVideoPresets", "PanelDevicePresets",
                                                      "PanelAudioPresets"};
constexpr std::array<const char*, 3> PresetLabelNames{"LabelPresetsVideo", "LabelPresetsDevice",
                                                      "LabelPresetsAudio"};

// Each class keeps its own chosen format.
std::uint8_t& ClassFormatField(int formatClass) {
  return GlobalVars.*ClassFormatFields[static_cast<size_t>(formatClass)];
}

// A format button's position among the buttons of its class.
int FormatOfRow(int row) {
  const int page = FormatButtonRows()[static_cast<size_t>(row)].Page;
  int format = 0;
  for (int i = 0; i < row; ++i)
    if (FormatButtonRows()[static_cast<size_t>(i)].Page == page) ++format;
  return format;
}

// The preset list of a format button's format: the list of the same name.
TPresetSlot PresetSlotOfRow(int row) {
  const char* name = FormatButtonRows()[static_cast<size_t>(row)].Name;
  for (const TPresetList& list : PresetLists())
    if (qstrcmp(list.Name, name) == 0) return list.Slot;
  Q_UNREACHABLE();
}

int ClassOfSlot(TPresetSlot slot) {
  for (size_t row = 0; row < FormatButtonRows().size(); ++row)
    if (PresetSlotOfRow(static_cast<int>(row)) == slot) return FormatButtonRows()[row].Page;
  Q_UNREACHABLE();
}

}  // namespace

// ---- rules ---------------------------------------------------------------------------

int TFormMain::FormatButtonRow(int formatClass, int format) {
  if (format < 0) return -1;
  int seen = 0;
  for (size_t row = 0; row < FormatButtonRows().size(); ++row) {
    if (FormatButtonRows()[row].Page != formatClass) continue;
    if (seen == format) return static_cast<int>(row);
    ++seen;
  }
  return -1;
}

int TFormMain::PresetSelection(int stored, int count) { return stored >= 0 && stored < count ? stored : -1; }

// ---- the page ------------------------------------------------------------------------

void TFormMain::BuildTargetPage() {
  // Where the files go, at the top: the class and format choices below
  // take the rest of the page (their places are the edition's).
  LabelOutputDir = MakeLabel(TabSheetStep2, "LabelOutputDir", QStringLiteral("Output directory:"),
                             QRect(18, 16, 300, 16));
  EditOutputDir = Named(new QLineEdit(TabSheetStep2), "EditOutputDir");
  EditOutputDir->setGeometry(18, 36, 410, 24);
  ButtonSelectDir = Named(new QPushButton(QStringLiteral("Select..."), TabSheetStep2), "ButtonSelectDir");
  // Its right edge meets the third class button's.
  ButtonSelectDir->setGeometry(436, 35, 95, 26);
  connect(ButtonSelectDir, &QPushButton::clicked, this, &TFormMain::ButtonSelectDirClick);
  // Above the class buttons (top 135) and above the format pages when they
  // move up to 120 for an edition with one class.
  LabelConvertTo = MakeLabel(TabSheetStep2, "LabelConvertTo", QStringLiteral("Convert to:"), QRect(18, 104, 300, 16));

  auto makeClassButton = [this](const char* name, int formatClass) {
    auto* button = Named(new ImageButton(TabSheetStep2), name);
    button->SetAutoSize(true);
    button->resize(171, 32);
    connect(button, &QAbstractButton::clicked, this, [this, formatClass] { ButtonToFormatClick(formatClass); });
    return button;
  };
  ButtonToFormatVideo = makeClassButton("ButtonToFormatVideo", 0);
  ButtonToFormatDevice = makeClassButton("ButtonToFormatDevice", 1);
  ButtonToFormatAudio = makeClassButton("ButtonToFormatAudio", 2);

  RzPageControlToFormat = Named(new QTabWidget(TabSheetStep2), "RzPageControlToFormat");
  RzPageControlToFormat->setDocumentMode(true);
  RzPageControlToFormat->setGeometry((MainPageWidth - FormatPageWidth) / 2, 172, FormatPageWidth, FormatPageHeight);
  auto addPage = [this](const char* name, const char* caption) {
    return AddTabPage(RzPageControlToFormat, name, caption, QSize(FormatPageWidth, FormatPageHeight));
  };
  TabSheetToFormatVideo = addPage("TabSheetToFormatVideo", "Video");
  TabSheetToFormatDevice = addPage("TabSheetToFormatDevice", "Device");
  TabSheetToFormatAudio = addPage("TabSheetToFormatAudio", "Audio");
  const std::array<QWidget*, 3> formatPages{TabSheetToFormatVideo, TabSheetToFormatDevice, TabSheetToFormatAudio};

  for (size_t row = 0; row < FormatButtonRows().size(); ++row) {
    auto* button = new ImageButton(formatPages[static_cast<size_t>(FormatButtonRows()[row].Page)]);
    button->setObjectName(QStringLiteral("ButtonFormat") + QString::fromLatin1(FormatButtonRows()[row].Name));
    button->SetAutoSize(true);
    button->resize(62, 57);
    connect(button, &QAbstractButton::clicked, this, [this, row] { ButtonFormatClick(static_cast<int>(row)); });
    FormatButtons[row] = button;
  }

  for (size_t page = 0; page < 3; ++page) {
    // Two rows of format buttons end at top 122.
    LabelPresets[page] = MakeLabel(formatPages[page], PresetLabelNames[page], QStringLiteral("Presets:"),
                                   QRect(PresetListRect.left(), 148, 300, 16));
    auto* stack = new QStackedWidget(formatPages[page]);
    stack->setObjectName(QString::fromLatin1(PresetStackNames[page]));
    stack->setGeometry(PresetListRect);
    PresetStacks[page] = stack;
  }
  for (const TPresetList& list : PresetLists()) {
    auto* combo = new QComboBox;
    combo->setObjectName(PresetListObjectName(list.Slot));
    combo->setMaxVisibleItems(10);
    PresetStacks[static_cast<size_t>(ClassOfSlot(list.Slot))]->addWidget(combo);
    PresetComboBoxes[static_cast<size_t>(list.Slot)] = combo;
  }
}

void TFormMain::FillPresetLists() {
  for (const TPresetList& list : PresetLists()) {
    QComboBox* combo = PresetComboBoxes[static_cast<size_t>(list.Slot)];
    for (const char* caption : list.Captions) combo->addItem(QString::fromUtf8(caption));
    // A combo box selects its first entry when filled; these lists have no
    // selection until the target page applies the stored presets.
    combo->setCurrentIndex(-1);
  }
}

// ---- handlers ------------------------------------------------------------------------

void TFormMain::ButtonToFormatClick(int formatClass) {
  const std::array<ImageButton*, 3> buttons{ButtonToFormatVideo, ButtonToFormatDevice, ButtonToFormatAudio};
  const std::array<QWidget*, 3> pages{TabSheetToFormatVideo, TabSheetToFormatDevice, TabSheetToFormatAudio};
  if (formatClass < 0 || formatClass > 2) return;
  for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setEnabled(static_cast<int>(i) != formatClass);
  RzPageControlToFormat->setCurrentWidget(pages[static_cast<size_t>(formatClass)]);
  GlobalVars.OutputFormatClass = static_cast<std::uint8_t>(formatClass);
}

void TFormMain::ButtonFormatClick(int row) {
  const int formatClass = FormatButtonRows()[static_cast<size_t>(row)].Page;
  for (size_t i = 0; i < FormatButtonRows().size(); ++i)
    if (FormatButtonRows()[i].Page == formatClass) FormatButtons[i]->setEnabled(static_cast<int>(i) != row);
  PresetStacks[static_cast<size_t>(formatClass)]->setCurrentWidget(
      PresetComboBoxes[static_cast<size_t>(PresetSlotOfRow(row))]);
  // The class itself stays: a format button only chooses within its class.
  ClassFormatField(formatClass) = static_cast<std::uint8_t>(FormatOfRow(row));
}

void TFormMain::ApplyOutputSettings() {
  EditOutputDir->setText(GlobalVars.OutputFileDir);
  // A stored class out of range runs nothing and stays as it is.
  ButtonToFormatClick(GlobalVars.OutputFormatClass);
  // Every class shows its own chosen format, whichever class is chosen, so
  // that switching classes shows each one's last choice.
  for (const int formatClass : {2, 0, 1}) {
    const int row = FormatButtonRow(formatClass, ClassFormatField(formatClass));
    if (row >= 0) ButtonFormatClick(row);
  }
  for (const TPresetList& list : PresetLists()) {
    QComboBox* combo = PresetComboBoxes[static_cast<size_t>(list.Slot)];
    combo->setCurrentIndex(PresetSelection(GlobalVars.OutputPresets[static_cast<size_t>(list.Slot)], combo->count()));
  }
}

void TFormMain::ReadOutputSettings() {
  // Checked, and created when missing, by the wizard's Next.
  GlobalVars.OutputFileDir = WithTrailingBackslash(EditOutputDir->text());
  for (const TPresetList& list : PresetLists())
    GlobalVars.OutputPresets[static_cast<size_t>(list.Slot)] =
        PresetComboBoxes[static_cast<size_t>(list.Slot)]->currentIndex();
}

void TFormMain::ButtonSelectDirClick() {
  QString folder = GlobalVars.OutputFileDir;
  if (!PickFolder(this, folder, QStringLiteral("Please select a folder"), 0x41)) return;
  EditOutputDir->setText(WithTrailingBackslash(folder));
  GlobalVars.OutputFileDir = EditOutputDir->text();
}
