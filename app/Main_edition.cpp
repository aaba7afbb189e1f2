// The edition's set-up of the main window: title texts, the edition file's
// switches and defaults, the skin pictures, one of four layouts, and the
// placement of the format and class buttons.
#include "Main.h"

#include "Edition.h"
#include "IniFile.h"
#include "ImageButton.h"
#include "SkinBackground.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>

#include <array>
#include <optional>

namespace {

constexpr std::array<TFormatButtonRow, 24> FormatRows{{
    {"AVI", "AVI", "avi", 0},
    {"MP4", "MP4", "mp4", 0},
    {"FLV", "FLV", "flv", 0},
    {"SWF", "SWF", "swf", 0},
    {"MPEG", "MPEG", "mpeg", 0},
    {"RM", "RM", "rm", 0},
    {"WMV", "WMV", "wmv", 0},
    {"MOV", "MOV", "mov", 0},
    {"3GP", "3GP", "3gp", 0},
    {"iPod", "IPOD", "ipod", 1},
    {"iPhone", "IPHONE", "iphone", 1},
    {"AppleTV", "APPLETV", "appletv", 1},
    {"PSP", "PSP", "psp", 1},
    {"BlackBerry", "BLACKBERRY", "blackberry", 1},
    {"MobilePhone", "MOBILEPHONE", "mobilephone", 1},
    {"iPad", "IPAD", "ipad", 1},
    {"WAV", "WAV", "wav", 2},
    {"MP3", "MP3", "mp3", 2},
    {"WMA", "WMA", "wma", 2},
    {"OGG", "OGG", "ogg", 2},
    {"AAC", "AAC", "aac", 2},
    {"M4A", "M4A", "m4a", 2},
    {"FLAC", "FLAC", "flac", 2},
    {"MP2", "MP2", "mp2", 2},
}};

// The edition file's format switches in reading order (the placement order
// differs on the device page).
constexpr std::array<const char*, 24> FormatKeyReadingOrder{
    "AVI", "MP4",  "FLV",     "SWF", "MPEG",       "RM",          "WMV", "MOV", "3GP", "IPOD", "IPAD", "IPHONE",
    "APPLETV", "PSP", "BLACKBERRY", "MOBILEPHONE", "WAV", "MP3", "WMA", "OGG", "AAC", "M4A", "FLAC", "MP2"};

// Width of the grid that GridCellRect fills with format buttons; it equals the format pages' width
// set on the target page.
constexpr int FormatPageWidth = 521;
// Width of the grid that the shown class buttons are packed into, left to right.
constexpr int TargetPageWidth = 555;

// One skin's placement of the window's controls, chosen by the edition file's Skin value 0 to 3.
struct TSkinLayout {
  bool WindowButtons;  // minimise and close shown
  QPoint Min, Close, Help, Log, Back, Next, Exit;
  QPoint PageControl, Title;
  bool TitleBold;
  QRgb LabelColor;
  int VersionTop, MoreToolsTop;  // -1: as laid out
  // Copied into ButtonHelp->Tag, which HelpMenuPoint uses as the x offset of the help menu under
  // the Help button.
  int HelpTag;
  bool SeeThroughButtons;  // transparent bottom buttons with white captions
};

// Indexed by Skin: layouts 0 to 2 keep the window buttons and bold title, and only layout 2 shifts
// the help menu (by 5). Layout 3 hides the minimise and close buttons, moves the version and
// more-tools labels, and makes the bottom buttons see-through.
constexpr std::array<TSkinLayout, 4> SkinLayouts{{
    {true, {696, 4}, {728, 4}, {40, 510}, {138, 510}, {426, 510}, {522, 510}, {672, 510}, {203, 74}, {24, 43},
     true, 0x808080, -1, -1, 0, false},
    {true, {766, 3}, {794, 3}, {25, 566}, {120, 566}, {400, 566}, {495, 566}, {730, 566}, {240, 110}, {252, 70},
     true, 0xFFFFFF, -1, -1, 0, false},
    {true, {696, 6}, {728, 4}, {40, 513}, {138, 513}, {426, 513}, {522, 513}, {672, 513}, {198, 74}, {24, 43},
     true, 0x808080, -1, -1, 5, false},
    {false, {}, {}, {10, 515}, {120, 515}, {350, 515}, {460, 515}, {665, 515}, {203, 74}, {215, 55}, false,
     0xFFFFFF, 165, 180, 0, true},
}};

// Only WindowText changes in the widget's copy of its palette, so the label's other colours stay
// as they were.
void SetTextColor(QWidget* widget, QRgb color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, QColor(color));
  widget->setPalette(palette);
}

// Builds a resource path such as ":/buttons/format_mp4_hot.png" from stem "format_mp4" and state
// "hot", calling EnsureProgramResources before each load.
QPixmap ButtonPicture(const QString& stem, const char* state) {
  EnsureProgramResources();
  return QPixmap(QStringLiteral(":/buttons/") + stem + u'_' + QString::fromLatin1(state) + QStringLiteral(".png"));
}

void SetButtonPictures(ImageButton* button, const QString& stem) {
  button->SetPicNormal(ButtonPicture(stem, "normal"));
  button->SetPicMouseOn(ButtonPicture(stem, "hot"));
  button->SetPicMouseDown(ButtonPicture(stem, "down"));
  // A chosen format is shown disabled: this is its "selected" look.
  button->SetPicDisabled(ButtonPicture(stem, "disabled"));
}

// A skin folder name that stays inside the sounds folder.
QString SafeSkinSuffix(const QString& res) {
  // Any separator or ".." empties the suffix, so the pictures come from "sounds/res" itself. For
  // example "2" gives "sounds/res2", while "../x" gives "sounds/res".
  if (res.contains(u'/') || res.contains(u'\\') || res.contains(QStringLiteral(".."))) return {};
  return res;
}

}  // namespace

// Hands the format table to the target page, which builds one button per row in this order.
const std::array<TFormatButtonRow, 24>& FormatButtonRows() { return FormatRows; }

// The folder is joined to the name as is, so it must already end in a separator. A failed load
// returns a null pixmap after reporting.
QPixmap TFormMain::LoadSkinPicture(const QString& folder, const QString& fileName) {
  const QString path = folder + fileName;
  QPixmap picture;
  if (picture.load(path)) return picture;
  // The window still comes up, without this picture.
  const QString reason = QFileInfo::exists(path) ? QStringLiteral("The picture cannot be read.")
                                                 : QStringLiteral("No such file or directory.");
  // The message tells a missing file apart from one that exists but cannot be read as a picture.
  ReportSetupProblem(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
  return {};
}

// Uses the format, class and page controls made by BuildTargetPage, so that must run first. The
// four defaults read here only go into GlobalVars, and ApplyOutputSettings shows them later.
void TFormMain::ApplyEdition() {
  const QString title = AppTitle();
  setWindowTitle(title);
  for (QLabel* label : {LabelFinishTitle1, LabelFinishTitle2, LabelFinishedDownloading1, LabelFinishedDownloading2})
    label->setText(FormatString(label->text(), title));

  const IniFile edition(EditionFilePath(FExeDir));
  const QString section = QString::fromLatin1(EditionSection);
  // Each switch falls back to the given value when the key is absent.
  auto readBool = [&](const char* key, bool value) {
    return edition.ReadBool(section, QString::fromLatin1(key), value);
  };
  LabelVersion->setText(
      FormatString(QStringLiteral("Version: %s"), edition.ReadString(section, QStringLiteral("Version"), {})));
  GlobalVars.Download = readBool("Download", true);
  const QString res = SafeSkinSuffix(edition.ReadString(section, QStringLiteral("Res"), {}));
  // Indexed by FormatRows row, not by reading order. A format whose key is missing stays false and
  // its button is hidden.
  std::array<bool, 24> offered{};
  // Matches keys by name. For example "IPAD", the 11th key read, sets row 15.
  for (size_t i = 0; i < FormatKeyReadingOrder.size(); ++i) {
    const bool on = readBool(FormatKeyReadingOrder[i], false);
    for (size_t row = 0; row < FormatRows.size(); ++row)
      if (qstrcmp(FormatRows[row].EditionKey, FormatKeyReadingOrder[i]) == 0) offered[row] = on;
  }
  const std::int32_t defaultVideo = edition.ReadInteger(section, QStringLiteral("DefaultVideo"), 0);
  const std::int32_t defaultDevice = edition.ReadInteger(section, QStringLiteral("DefaultDevice"), 0);
  const std::int32_t defaultAudio = edition.ReadInteger(section, QStringLiteral("DefaultAudio"), 0);
  const std::int32_t defaultClass = edition.ReadInteger(section, QStringLiteral("DefaultClass"), 0);
  // Read as text rather than as an integer, so that a value that is no number can be reported
  // below.
  const QString skinText = edition.ReadString(section, QStringLiteral("Skin"), QStringLiteral("0"));
  GlobalVars.Merge = readBool("Merge", false);

  // Skin pictures, in the order the skin lists them.
  const QString skinFolder = WithTrailingBackslash(FExeDir + QStringLiteral("sounds/res") + res);
  ImageTopLogo->setPixmap(LoadSkinPicture(skinFolder, QStringLiteral("toplogo.png")));
  ImageLeftLogo->setPixmap(LoadSkinPicture(skinFolder, QStringLiteral("leftlogo.png")));
  ImageDownloadVideo->setPixmap(LoadSkinPicture(skinFolder, QStringLiteral("downloadyoutube.png")));
  ImageConvertVideo->setPixmap(LoadSkinPicture(skinFolder, QStringLiteral("youtubeconvert.png")));
  suiSkinFormMain->SetGlyph(LoadSkinPicture(skinFolder, QStringLiteral("main.bmp")));
  // Loads "<stem>_1.bmp" up to "<stem>_<states>.bmp" into the normal, hot, down and disabled
  // pictures, in that order. With 3 states, as for "min" and "close", no disabled picture is set.
  auto loadStates = [&](ImageButton* button, const char* stem, int states) {
    static constexpr std::array<void (ImageButton::*)(const QPixmap&), 4> setters{
        &ImageButton::SetPicNormal, &ImageButton::SetPicMouseOn, &ImageButton::SetPicMouseDown,
        &ImageButton::SetPicDisabled};
    for (int i = 0; i < states; ++i)
      (button->*setters[static_cast<size_t>(i)])(
          LoadSkinPicture(skinFolder, QStringLiteral("%1_%2.bmp").arg(QString::fromLatin1(stem)).arg(i + 1)));
  };
  loadStates(ButtonMin, "min", 3);
  loadStates(ButtonClose, "close", 3);
  // All five bottom buttons share the one four-state "bottom" picture set.
  for (ImageButton* button : {ButtonHelp, ButtonLog, ButtonBack, ButtonNext, ButtonExit}) loadStates(button, "bottom", 4);

  // A Skin value that is no number keeps the designed layout (layout 0).
  const std::optional<std::int32_t> skin = ParseProfileInteger(skinText);
  if (!skin) ReportSetupProblem(QStringLiteral("'%1' is not a valid integer value").arg(skinText));
  // A number outside 0 to 3, such as 7, also keeps the designed layout, and unlike a non-number it
  // is not reported.
  if (skin && *skin >= 0 && *skin <= 3) {
    const TSkinLayout& layout = SkinLayouts[static_cast<size_t>(*skin)];
    ButtonMin->setVisible(layout.WindowButtons);
    ButtonClose->setVisible(layout.WindowButtons);
    if (layout.WindowButtons) {
      ButtonMin->move(layout.Min);
      ButtonClose->move(layout.Close);
    }
    // Kept as an array so the see-through step below goes over the same five buttons.
    const std::array<std::pair<ImageButton*, QPoint>, 5> bottom{
        {{ButtonHelp, layout.Help}, {ButtonLog, layout.Log}, {ButtonBack, layout.Back}, {ButtonNext, layout.Next},
         {ButtonExit, layout.Exit}}};
    for (const auto& [button, at] : bottom) button->move(at);
    PageControlMain->move(layout.PageControl);
    LabelTitle->move(layout.Title);
    QFont titleFont = LabelTitle->font();
    titleFont.setBold(layout.TitleBold);
    LabelTitle->setFont(titleFont);
    SetTextColor(LabelVersion, layout.LabelColor);
    SetTextColor(LabelMoreTools, layout.LabelColor);
    // raise() brings the moved label in front of its siblings.
    if (layout.VersionTop >= 0) {
      LabelVersion->move(LabelVersion->x(), layout.VersionTop);
      LabelVersion->raise();
    }
    if (layout.MoreToolsTop >= 0) {
      LabelMoreTools->move(LabelMoreTools->x(), layout.MoreToolsTop);
      LabelMoreTools->raise();
    }
    ButtonHelp->Tag = layout.HelpTag;
    if (layout.SeeThroughButtons)
      for (const auto& [button, at] : bottom) {
        button->SetTransparent(true);
        button->SetCaptionColor(Qt::white);
      }
  }
  // Runs after every picture is loaded and whatever the skin, so each button takes its picture's
  // size.
  for (ImageButton* button : {ButtonMin, ButtonClose, ButtonHelp, ButtonLog, ButtonBack, ButtonNext, ButtonExit})
    button->SetAutoSize(true);
  // Only the title's corner is the layout's: the designed width would run
  // past the right edge of a window whose layout moves the title right.
  TitleAnchor = LabelTitle->pos();

  // Format buttons, page by page, each offered one in the next grid cell.
  static constexpr std::array<const char*, 3> classPictures{"class_video", "class_device", "class_audio"};
  const std::array<ImageButton*, 3> classButtons{ButtonToFormatVideo, ButtonToFormatDevice, ButtonToFormatAudio};
  // Page 0 is video, 1 device and 2 audio, matching both classButtons and each row's Page. counter
  // only grows for shown buttons, so hidden formats leave no gaps. For example, with only MP3 and
  // AAC offered, they take audio cells 0 and 1.
  for (int page = 0; page < 3; ++page) {
    std::int32_t counter = 0;
    for (size_t row = 0; row < FormatRows.size(); ++row) {
      if (FormatRows[row].Page != page) continue;
      ImageButton* button = FormatButtons[row];
      // Pictures are set even on hidden buttons, so they look right if shown later.
      SetButtonPictures(button, QStringLiteral("format_") + QString::fromLatin1(FormatRows[row].Picture));
      if (!offered[row]) {
        button->hide();
        continue;
      }
      // The 57 and 62 are the button size given on the target page (62 wide, 57 high).
      const TCellRect cell = GridCellRect(FormatPageWidth, 5, 10, 2, 3, 57, 62, counter);
      button->move(cell.Left, cell.Top);
      button->show();
      ++counter;
    }
    ImageButton* classButton = classButtons[static_cast<size_t>(page)];
    SetButtonPictures(classButton, QString::fromLatin1(classPictures[static_cast<size_t>(page)]));
    // A class with no offered format loses its button.
    classButton->setVisible(counter > 0);
  }
  std::int32_t shownClasses = 0;
  for (ImageButton* button : classButtons) {
    if (button->isHidden()) continue;
    // Only visible class buttons take a cell, so they pack from cell 0.
    const TCellRect cell = GridCellRect(TargetPageWidth, 135, 18, 0, 0, 32, 171, shownClasses);
    button->move(cell.Left, cell.Top);
    ++shownClasses;
  }
  // With exactly one class its button is hidden and the format pages move up to 120. With no
  // class, or two or three, they stay at 172.
  if (shownClasses == 1) {
    // Nothing to choose between.
    for (ImageButton* button : classButtons) button->hide();
    RzPageControlToFormat->move(RzPageControlToFormat->x(), 120);
  } else {
    RzPageControlToFormat->move(RzPageControlToFormat->x(), 172);
  }

  // A DefaultClass outside 0 to 2 leaves OutputFormatClass as it was.
  if (defaultClass >= 0 && defaultClass <= 2) GlobalVars.OutputFormatClass = static_cast<std::uint8_t>(defaultClass);
  // The low 8 bits, unchecked, as the fields hold them.
  GlobalVars.OutputVideoFormat = static_cast<std::uint8_t>(defaultVideo);
  GlobalVars.OutputDeviceFormat = static_cast<std::uint8_t>(defaultDevice);
  // ApplyOutputSettings looks these up with FormatButtonRow, which gives -1 past the class's last
  // button. For example, DefaultAudio 300 keeps 44, which matches none of the 8 audio rows.
  GlobalVars.OutputAudioFormat = static_cast<std::uint8_t>(defaultAudio);
}
