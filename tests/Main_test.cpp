// The main window: its creation with the edition's layout, skin, settings
// and libraries; the format and class buttons; the preset lists; clipboard
// watching; and closing, also in the middle of a batch.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FFLoad.h"
#include "FakeTranscoder.h"
#include "IniFile.h"
#include "ImageButton.h"
#include "Log.h"
#include "MainFormSupport.h"
#include "PresetCatalogue.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// An edition file with these keys in section SYSTEM.
std::string Edition(const std::vector<std::pair<std::string, std::string>>& keys) {
  // Builds the section with CRLF endings: {{"Name","A"},{"AVI","1"}} gives
  // "[SYSTEM]\r\nName=A\r\nAVI=1\r\n".
  std::string text = "[SYSTEM]\r\n";
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  return text;
}

class MainForm : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override { ResetGlobalVars(); }
  void TearDown() override {
    // Tests point the global FormLog at a log window on their stack, so it is cleared before that
    // window's storage is gone.
    FormLog = nullptr;
    ForgetMainForm();
  }

  TTestUserFolders Users;
  TTestGuiApp App;
};

const char* const AllFormatKeys[] = {"AVI",     "MP4", "FLV",        "SWF",         "MPEG", "RM",  "WMV", "MOV",
                                     "3GP",     "IPOD", "IPAD",      "IPHONE",      "APPLETV", "PSP", "BLACKBERRY",
                                     "MOBILEPHONE", "WAV", "MP3", "WMA", "OGG", "AAC", "M4A", "FLAC", "MP2"};

}  // namespace

// ---- the shipped edition -------------------------------------------------------------

TEST_F(MainForm, ShippedEditionOffersEveryFormatAndStartsOnTheModePage) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  EXPECT_EQ(form->windowTitle(), Q("Media Converter"));
  // The shipped edition enables downloads and leaves merging off.
  EXPECT_TRUE(GlobalVars.Download);
  EXPECT_FALSE(GlobalVars.Merge);
  // Every format button row is shown, each button 62 by 57 pixels.
  for (const TFormatButtonRow& row : FormatButtonRows()) {
    auto* button = FindWidget<ImageButton>(form.get(), (std::string("ButtonFormat") + row.Name).c_str());
    EXPECT_FALSE(button->isHidden()) << row.Name;
    EXPECT_EQ(button->size(), QSize(62, 57)) << row.Name;
  }
  // Three classes in one row of the target page.
  EXPECT_EQ(FindWidget(form.get(), "ButtonToFormatVideo")->pos(), QPoint(18, 135));
  EXPECT_EQ(FindWidget(form.get(), "ButtonToFormatDevice")->pos(), QPoint(189, 135));
  EXPECT_EQ(FindWidget(form.get(), "ButtonToFormatAudio")->pos(), QPoint(360, 135));
  EXPECT_EQ(FindWidget(form.get(), "RzPageControlToFormat")->y(), 172);

  // Page switching happens in code: the tab bars of both page controls are hidden.
  auto* pages = FindWidget<QTabWidget>(form.get(), "PageControlMain");
  EXPECT_EQ(pages->currentWidget(), FindWidget(form.get(), "TabSheetMode"));
  EXPECT_TRUE(pages->tabBar()->isHidden());
  EXPECT_TRUE(FindWidget<QTabWidget>(form.get(), "RzPageControlToFormat")->tabBar()->isHidden());
  for (const char* page : {"TabSheetMode", "TabSheetStep1", "TabSheetStep2", "TabSheetStep3", "TabSheetStep4",
                           "TabSheetStep5", "TabSheetStep6", "TabSheetStep7"})
    EXPECT_GE(pages->indexOf(FindWidget(form.get(), page)), 0) << page;
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelTitle")->text(), Q("Welcome to Media Converter! What do you want to do?"));
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelVersion")->text(), Q("Version: 3.9"));

  // The window is the skin's picture; the after-create message shows it.
  EXPECT_EQ(form->size(), QPixmap(tree.Dir() + Q("sounds/res/main.bmp")).size());
  EXPECT_EQ(FindWidget(form.get(), "ButtonNext")->size(), QPixmap(tree.Dir() + Q("sounds/res/bottom_1.bmp")).size());
  // The after-create message is only posted; the window appears once the event loop has run it.
  EXPECT_TRUE(form->AfterCreatePosted());
  EXPECT_FALSE(form->isVisible());
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelMoreTools")->text(), Q("more free tools..."));
  EXPECT_EQ(FindWidget<QAction>(form.get(), "ActionMoreFreeTools")->text(), Q("More Free Tools..."));
  // The shipped edition logs nothing during set-up; on failure the pending lines are printed.
  EXPECT_TRUE(form->PendingLogLines().isEmpty()) << form->PendingLogLines().join(u'\n').toStdString();
}

TEST_F(MainForm, AddFilesDialogOffersEveryPatternInBothCases) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  // Four filters, each pattern listed in upper and lower case; the last accepts any file.
  const QStringList& filters = form->OpenDialogFilters();
  ASSERT_EQ(filters.size(), 4);
  EXPECT_TRUE(filters[0].startsWith(Q("All Supported Formats (*.AVI *.avi *.AVM *.avm ")));
  EXPECT_TRUE(filters[0].contains(Q(" *.MPEG *.mpeg ")));
  EXPECT_TRUE(filters[0].endsWith(Q(" *.DTS *.dts)")));
  EXPECT_TRUE(filters[1].startsWith(Q("All Video Formats (all types) (*.AVI *.avi ")));
  EXPECT_TRUE(filters[2].startsWith(Q("All Audio Formats (all types) (*.MP3 *.mp3 ")));
  EXPECT_EQ(filters[3], Q("All Files (*)"));
  EXPECT_TRUE(form->acceptDrops());
}

TEST_F(MainForm, CloseButtonClosesAtOnceAndMinimiseMinimises) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  QCoreApplication::processEvents();
  ASSERT_TRUE(form->isVisible());
  // Minimise, then close: closing asks nothing.
  FindWidget<ImageButton>(form.get(), "ButtonMin")->click();
  EXPECT_TRUE(form->isMinimized());
  FindWidget<ImageButton>(form.get(), "ButtonClose")->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(MainForm, WizardButtonsAreTheActionsPictures) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  auto* next = FindWidget<ImageButton>(form.get(), "ButtonNext");
  auto* back = FindWidget<ImageButton>(form.get(), "ButtonBack");
  EXPECT_EQ(next->text(), Q("Next"));
  EXPECT_TRUE(next->isEnabled());
  // Back is disabled on the first page: it shows the disabled picture.
  EXPECT_FALSE(back->isEnabled());
  // The disabled Back button shows bottom_4.bmp pixel for pixel.
  EXPECT_EQ(back->CurrentPicture().toImage(), QPixmap(tree.Dir() + Q("sounds/res/bottom_4.bmp")).toImage());
  // Without downloads the first page is the file list, where Exit reads "Exit".
  form.reset();
  ResetGlobalVars();
  TRunTree noDownloads(Edition({{"Name", "Ovalinde"}, {"Download", "0"}, {"AVI", "1"}}).c_str());
  form = MakeMainForm(noDownloads);
  EXPECT_EQ(FindWidget<QTabWidget>(form.get(), "PageControlMain")->currentWidget(), FindWidget(form.get(), "TabSheetStep1"));
  EXPECT_EQ(FindWidget<ImageButton>(form.get(), "ButtonExit")->text(), Q("Exit"));
  EXPECT_FALSE(FindWidget<ImageButton>(form.get(), "ButtonBack")->isEnabled());
}

TEST_F(MainForm, MinimalEditionHidesVersionMoreToolsHelpAndLog) {
  TRunTree tree(Edition({{"Name", "Threnvale"}, {"AVI", "1"}}).c_str());
  auto form = MakeMainForm(tree);
  // With only a name and one format, these four widgets are hidden while the wizard buttons
  // remain.
  for (const char* name : {"LabelVersion", "LabelMoreTools", "ButtonHelp", "ButtonLog"})
    EXPECT_TRUE(FindWidget(form.get(), name)->isHidden()) << name;
  for (const char* name : {"ButtonBack", "ButtonNext", "ButtonExit"})
    EXPECT_FALSE(FindWidget(form.get(), name)->isHidden()) << name;
}

TEST_F(MainForm, MoreToolsEditionsGetTheirWordingAfterCreation) {
  TRunTree tree(Edition({{"Name", "Tarvinoch"}}).c_str());
  auto form = MakeMainForm(tree);
  // The Tarvinoch wording is set by the after-create step, so the event loop must run first.
  QCoreApplication::processEvents();
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelMoreTools")->text(), Q("more tools..."));
  EXPECT_EQ(FindWidget<QAction>(form.get(), "ActionMoreFreeTools")->text(), Q("More Tools..."));
}

// ---- edition file --------------------------------------------------------------------

TEST_F(MainForm, MissingEditionFileGivesEveryDefault) {
  // No edition file at all: empty title, no formats, no class buttons, and still a visible window.
  TRunTree tree(nullptr);
  auto form = MakeMainForm(tree);
  EXPECT_EQ(form->windowTitle(), Q(""));
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelVersion")->text(), Q("Version: "));
  EXPECT_TRUE(GlobalVars.Download);
  EXPECT_FALSE(GlobalVars.Merge);
  EXPECT_EQ(GlobalVars.OutputFormatClass, 0);
  for (ImageButton* button : form->FormatButtons) EXPECT_TRUE(button->isHidden()) << button->objectName().toStdString();
  for (const char* name : {"ButtonToFormatVideo", "ButtonToFormatDevice", "ButtonToFormatAudio"})
    EXPECT_TRUE(FindWidget(form.get(), name)->isHidden()) << name;
  // With no format offered, the page control stays at y 172, unlike the one-class edition below,
  // which moves it to 120.
  EXPECT_EQ(FindWidget(form.get(), "RzPageControlToFormat")->y(), 172);
  // An empty title keeps its settings in the configuration folder itself.
  EXPECT_EQ(GlobalVars.SettingsDir, Users.config() + u'/');
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
}

TEST_F(MainForm, MalformedEditionFileStillBringsTheWindowUp) {
  struct TCase {
    const char* Text;
    const char* Logged;  // a line of the log, or nullptr for none
  };
  // A non-integer Skin, including an empty one, is logged. Garbage, a climbing Res path and
  // AVI=yes log nothing.
  const TCase cases[] = {
      {"[SYSTEM]\nName=Ovalinde\nSkin=abc\nAVI=1\n", "'abc' is not a valid integer value"},
      {"[SYSTEM]\nName=Ovalinde\nSkin=\nAVI=1\n", "'' is not a valid integer value"},
      {"\x01\x02garbage without sections\n=\n[[[\n", nullptr},
      {"[SYSTEM]\nName=Ovalinde\nRes=/../../etc\nAVI=yes\n", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Globals are reset per case so one edition's values do not leak into the next.
    ResetGlobalVars();
    TRunTree tree(c.Text);
    auto form = MakeMainForm(tree);
    const QStringList expected = c.Logged != nullptr ? QStringList{Q(c.Logged)} : QStringList{};
    EXPECT_EQ(form->PendingLogLines(), expected) << form->PendingLogLines().join(u'\n').toStdString();
    // The designed layout; the rest of the set-up ran.
    EXPECT_EQ(FindWidget(form.get(), "ButtonNext")->pos(), QPoint(522, 510));
    EXPECT_FALSE(GlobalVars.SettingsDir.isEmpty());
    EXPECT_TRUE(form->AfterCreatePosted());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
  }
}

TEST_F(MainForm, MissingSkinPicturesAreLoggedAndTheWindowComesUp) {
  TRunTree tree(DefaultEditionText().c_str());
  tree.RemoveSkinFile("res", "main.bmp");
  tree.RemoveSkinFile("res", "bottom_2.bmp");
  auto form = MakeMainForm(tree);
  const QStringList lines = form->PendingLogLines();
  // Two missing pictures give two lines in that order; the first names the full path.
  ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines[0].contains(tree.Dir() + Q("sounds/res/main.bmp"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(Q("bottom_2.bmp"))) << lines[1].toStdString();
  EXPECT_TRUE(form->AfterCreatePosted());
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  // Handed to the log window once.
  TFormLog log;
  form->HandOverPendingLog(log);
  // The second hand-over adds nothing: the pending lines are given away once.
  form->HandOverPendingLog(log);
  EXPECT_EQ(log.Lines(), lines);
}

// ---- layouts -------------------------------------------------------------------------

TEST_F(MainForm, SkinValueChoosesTheLayout) {
  struct TCase {
    const char* Skin;
    const char* Res;
    QPoint Next, Close, PageControl, Title;
    bool WindowButtons;
    int HelpTag;
    bool WhiteCaptions;
  };
  // Skin "4" falls back to the skin-0 layout with an empty Res. Skin "3" drops the window buttons,
  // uses white transparent captions and a title that is not bold. Version labels are white for
  // skins 1 and 3 and grey 0x808080 otherwise.
  const TCase cases[] = {
      {"0", "", {522, 510}, {728, 4}, {203, 74}, {24, 43}, true, 0, false},
      {"1", "1", {495, 566}, {794, 3}, {240, 110}, {252, 70}, true, 0, false},
      {"2", "2", {522, 513}, {728, 4}, {198, 74}, {24, 43}, true, 5, false},
      {"3", "3", {460, 515}, {728, 4}, {203, 74}, {215, 55}, false, 0, true},
      {"4", "", {522, 510}, {728, 4}, {203, 74}, {24, 43}, true, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("Skin ") + c.Skin);
    ResetGlobalVars();
    TRunTree tree(Edition({{"Name", "Ovalinde"}, {"Skin", c.Skin}, {"Res", c.Res}, {"AVI", "1"}}).c_str());
    auto form = MakeMainForm(tree);
    EXPECT_TRUE(form->PendingLogLines().isEmpty()) << form->PendingLogLines().join(u'\n').toStdString();
    auto* next = FindWidget<ImageButton>(form.get(), "ButtonNext");
    EXPECT_EQ(next->pos(), c.Next);
    EXPECT_EQ(FindWidget(form.get(), "PageControlMain")->pos(), c.PageControl);
    EXPECT_EQ(FindWidget(form.get(), "LabelTitle")->pos(), c.Title);
    EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelTitle")->font().bold(), c.Skin[0] != '3');
    EXPECT_EQ(!FindWidget(form.get(), "ButtonMin")->isHidden(), c.WindowButtons);
    EXPECT_EQ(!FindWidget(form.get(), "ButtonClose")->isHidden(), c.WindowButtons);
    if (c.WindowButtons) {
      EXPECT_EQ(FindWidget(form.get(), "ButtonClose")->pos(), c.Close);
    }
    EXPECT_EQ(FindWidget<ImageButton>(form.get(), "ButtonHelp")->Tag, c.HelpTag);
    EXPECT_EQ(next->Transparent(), c.WhiteCaptions);
    EXPECT_EQ(next->CaptionColor() == QColor(Qt::white), c.WhiteCaptions);
    const QColor labels = FindWidget(form.get(), "LabelVersion")->palette().color(QPalette::WindowText);
    EXPECT_EQ(labels, QColor(c.Skin[0] == '1' || c.Skin[0] == '3' ? 0xFFFFFF : 0x808080));
    if (c.Skin[0] == '3') {
      EXPECT_EQ(FindWidget(form.get(), "LabelVersion")->y(), 165);
      EXPECT_EQ(FindWidget(form.get(), "LabelMoreTools")->y(), 180);
    }
    // The window is as large as the skin's picture.
    EXPECT_EQ(form->size(), QPixmap(tree.Dir() + Q("sounds/res") + Q(c.Res) + Q("/main.bmp")).size());
  }
}

// ---- format and class buttons ---------------------------------------------------------

TEST_F(MainForm, FormatButtonsTakeGridCellsInPageOrder) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Keys;
    std::map<std::string, QPoint> Positions;
    std::vector<std::string> Hidden;
  };
  std::vector<std::pair<std::string, std::string>> allVideo;
  for (const char* key : {"AVI", "MP4", "FLV", "SWF", "MPEG", "RM", "WMV", "MOV", "3GP"}) allVideo.push_back({key, "1"});
  // Cells are 64 pixels apart across and 60 down from (10, 5): MOV, the eighth video button, sits
  // at 10 + 7 × 64 = 458, and 3GP wraps to (10, 65). AVI=0 hides AVI, and the first shown button
  // takes the first cell.
  const std::vector<TCase> cases = {
      {{{"AVI", "0"}, {"MP4", "1"}}, {{"MP4", {10, 5}}}, {"AVI", "FLV"}},
      {allVideo, {{"AVI", {10, 5}}, {"MP4", {74, 5}}, {"MOV", {458, 5}}, {"3GP", {10, 65}}}, {}},
      // The device page places iPad last although the file lists it second.
      {{{"IPAD", "1"}, {"IPOD", "1"}, {"PSP", "1"}}, {{"iPod", {10, 5}}, {"PSP", {74, 5}}, {"iPad", {138, 5}}}, {}},
  };
  for (const TCase& c : cases) {
    ResetGlobalVars();
    auto keys = c.Keys;
    // Every case gets the same title ahead of its format keys.
    keys.insert(keys.begin(), {"Name", "Ovalinde"});
    TRunTree tree(Edition(keys).c_str());
    auto form = MakeMainForm(tree);
    for (const auto& [name, at] : c.Positions) {
      // Device buttons are named by their page captions, such as "iPod", not by the file keys.
      auto* button = FindWidget(form.get(), ("ButtonFormat" + name).c_str());
      EXPECT_FALSE(button->isHidden()) << name;
      EXPECT_EQ(button->pos(), at) << name;
    }
    for (const std::string& name : c.Hidden) EXPECT_TRUE(FindWidget(form.get(), ("ButtonFormat" + name).c_str())->isHidden()) << name;
  }
}

TEST_F(MainForm, ClassButtonsFollowTheOfferedClasses) {
  {
    TRunTree tree(Edition({{"Name", "Ovalinde"}, {"AVI", "1"}, {"MOV", "1"}}).c_str());
    auto form = MakeMainForm(tree);
    // One class: nothing to choose.
    for (const char* name : {"ButtonToFormatVideo", "ButtonToFormatDevice", "ButtonToFormatAudio"})
      EXPECT_TRUE(FindWidget(form.get(), name)->isHidden()) << name;
    // With a single class the class buttons are hidden and the page control moves up from 172 to
    // 120.
    EXPECT_EQ(FindWidget(form.get(), "RzPageControlToFormat")->y(), 120);
  }
  ResetGlobalVars();
  TRunTree tree(Edition({{"Name", "Ovalinde"}, {"AVI", "1"}, {"MP3", "1"}}).c_str());
  auto form = MakeMainForm(tree);
  EXPECT_FALSE(FindWidget(form.get(), "ButtonToFormatVideo")->isHidden());
  EXPECT_TRUE(FindWidget(form.get(), "ButtonToFormatDevice")->isHidden());
  EXPECT_FALSE(FindWidget(form.get(), "ButtonToFormatAudio")->isHidden());
  // Offered classes are packed from the left, 171 pixels apart; the missing device class leaves no
  // gap.
  EXPECT_EQ(FindWidget(form.get(), "ButtonToFormatVideo")->pos(), QPoint(18, 135));
  EXPECT_EQ(FindWidget(form.get(), "ButtonToFormatAudio")->pos(), QPoint(189, 135));
  EXPECT_EQ(FindWidget(form.get(), "RzPageControlToFormat")->y(), 172);
}

TEST_F(MainForm, ChosenFormatLooksSelectedThroughItsDisabledPicture) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  auto* avi = FindWidget<ImageButton>(form.get(), "ButtonFormatAVI");
  const QImage normal = avi->CurrentPicture().toImage();
  avi->setEnabled(false);
  const QImage selected = avi->CurrentPicture().toImage();
  EXPECT_EQ(selected.size(), normal.size());
  // Clearly different, not a faint variation: most of the face changes.
  int changed = 0;
  for (int y = 0; y < normal.height(); ++y)
    for (int x = 0; x < normal.width(); ++x)
      if (qAbs(qGray(normal.pixel(x, y)) - qGray(selected.pixel(x, y))) > 40) ++changed;
  EXPECT_GT(changed, normal.width() * normal.height() / 3);
}

TEST_F(MainForm, EditionDefaultsAreClampedAsTheFieldsHoldThem) {
  TRunTree tree(Edition({{"Name", "Ovalinde"}, {"DefaultClass", "7"}, {"DefaultAudio", "258"},
                         {"DefaultVideo", "-1"}, {"DefaultDevice", "3"}})
                    .c_str());
  auto form = MakeMainForm(tree);
  // The values land as the fields hold them: class 7 becomes 0, audio 258 becomes 2, video -1
  // becomes 255, and device 3 is kept.
  EXPECT_EQ(GlobalVars.OutputFormatClass, 0);
  EXPECT_EQ(GlobalVars.OutputAudioFormat, 2);
  EXPECT_EQ(GlobalVars.OutputVideoFormat, 255);
  EXPECT_EQ(GlobalVars.OutputDeviceFormat, 3);
  form.reset();
  ResetGlobalVars();
  // The second start runs with another TTestUserFolders in place; DefaultClass 1 must then come
  // through as class 1.
  TTestUserFolders otherUser;
  TRunTree device(Edition({{"Name", "Ovalinde"}, {"DefaultClass", "1"}}).c_str());
  form = MakeMainForm(device);
  EXPECT_EQ(GlobalVars.OutputFormatClass, 1);
}

TEST_F(MainForm, TitleIsAnArgumentOfTheFinishTexts) {
  // The title contains "%" and is passed as an argument, so it appears unchanged in every finish
  // text and in the window title.
  TRunTree tree(Edition({{"Name", "100% A"}}).c_str());
  auto form = MakeMainForm(tree);
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelFinishTitle1")->text(), Q("100% A has finished the conversion."));
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelFinishTitle2")->text(),
            Q("To convert other files, click \"Finish\". Click \"Exit\" to quit 100% A."));
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelFinishedDownloading1")->text(), Q("100% A has finished the downloading."));
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelFinishedDownloading2")->text(),
            Q("To convert other files, click \"Finish\". Click \"Exit\" to quit 100% A."));
  EXPECT_EQ(form->windowTitle(), Q("100% A"));
}

// ---- preset lists ---------------------------------------------------------------------

TEST_F(MainForm, PresetListsHoldTheCatalogueWithNothingSelected) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  int total = 0;
  for (const TPresetList& list : PresetLists()) {
    auto* combo = FindWidget<QComboBox>(form.get(), PresetListObjectName(list.Slot).toUtf8().constData());
    ASSERT_EQ(combo->count(), static_cast<int>(list.Captions.size())) << list.Name;
    for (int i = 0; i < combo->count(); ++i) EXPECT_EQ(combo->itemText(i), Q(list.Captions[static_cast<size_t>(i)]));
    // Each list holds its catalogue captions in order with no current item. The lists total 177
    // captions.
    EXPECT_EQ(combo->currentIndex(), -1) << list.Name;
    total += combo->count();
  }
  EXPECT_EQ(total, 177);
}

// ---- settings ---------------------------------------------------------------------------

TEST_F(MainForm, FirstRunWritesEverySettingAndCentresTheWindow) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  // The settings folder is the title's folder inside the configuration folder.
  EXPECT_EQ(GlobalVars.SettingsDir, Users.config() + Q("/Media Converter/"));
  const IniFile ini(SettingsFilePath());
  ASSERT_TRUE(ini.FileExisted());
  // A first run writes 42 keys to System, centres the window and starts saving in the Personal
  // shell folder.
  EXPECT_EQ(ini.ReadSection(Q("System")).size(), 42);
  EXPECT_EQ(form->pos(), CenteredWindowPos(MainFormTestScreen, form->frameGeometry().size()));
  EXPECT_EQ(GlobalVars.OutputPresets[psWMV], 16);
  EXPECT_EQ(GlobalVars.OutputFileDir, GetShellFolder(Q("Personal")));
}

TEST_F(MainForm, SettingsAndPlacementsWrittenOnCloseAreReadBackOnTheNextStart) {
  TRunTree tree(DefaultEditionText().c_str());
  {
    auto form = MakeMainForm(tree);
    TFormLog log;
    // Pointing FormLog at a local log window lets close save its placement too. It is cleared
    // before the window is destroyed.
    FormLog = &log;
    // A folder name with a comma and spaces must survive the round trip through the settings file.
    GlobalVars.OutputFileDir = Q("/home/u/My Videos, 2023/");
    GlobalVars.OutputPresets[psMP3] = 1;
    GlobalVars.PlayASoundWhenFinished = true;
    GlobalVars.OutputFormatClass = 2;
    form->move(200, 150);
    log.move(40, 30);
    form->close();
    FormLog = nullptr;
  }
  EXPECT_TRUE(Boxes.Calls.empty());
  const IniFile ini(Users.config() + Q("/Media Converter/system.dat"));
  EXPECT_EQ(ini.ReadInteger(Q("Form"), Q("x"), -1), 200);
  EXPECT_EQ(ini.ReadInteger(Q("Form"), Q("y"), -1), 150);
  EXPECT_EQ(ini.ReadInteger(Q("FormLog"), Q("x"), -1), 40);

  // A second start with reset globals reads back every value and the window position.
  ResetGlobalVars();
  auto again = MakeMainForm(tree);
  EXPECT_EQ(GlobalVars.OutputFileDir, Q("/home/u/My Videos, 2023/"));
  EXPECT_EQ(GlobalVars.OutputPresets[psMP3], 1);
  EXPECT_TRUE(GlobalVars.PlayASoundWhenFinished);
  EXPECT_EQ(GlobalVars.OutputFormatClass, 2);
  EXPECT_EQ(again->pos(), QPoint(200, 150));
}

TEST_F(MainForm, UnwritableSettingsAreReportedAndTheWindowStillCloses) {
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  form->show();
  // A folder where the file belongs cannot be replaced by a file (whoever
  // runs the test).
  const QString file = SettingsFilePath();
  // Replacing the file with a folder makes writing fail regardless of the user's rights.
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file + Q("/x")));
  // Close still succeeds and hides the window. The failure is reported once in a box captioned
  // with the title.
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
  ASSERT_FALSE(Boxes.Calls.empty());
  EXPECT_TRUE(Boxes.Calls[0].Text.contains(Q("Unable to write to"))) << Boxes.Calls[0].Text.toStdString();
  EXPECT_EQ(Boxes.Calls[0].Caption, Q("Media Converter"));
}

// ---- the libraries ----------------------------------------------------------------------

TEST_F(MainForm, LibrariesThatCannotLoadEndTheSetUpWithTheirErrorHeld) {
  // Libraries already loaded in this process cannot be broken, so the test is skipped.
  if (EngineLibrariesLoaded()) GTEST_SKIP() << "the libraries were loaded by an earlier test of this process";
  // Skin "z" is invalid and makes the second log line.
  TRunTree tree(Edition({{"Name", "Tarvinoch"}, {"Skin", "z"}}).c_str());
  tree.BreakLibraries();
  auto form = MakeMainForm(tree);
  ASSERT_FALSE(form->LibraryError().isEmpty());
  EXPECT_TRUE(form->LibraryError().contains(Q("libavutil.so.57"))) << form->LibraryError().toStdString();
  // Set-up stops at the library error: no after-create message is posted.
  EXPECT_FALSE(form->AfterCreatePosted());
  // The error leads the log, before what the skin set-up reported.
  ASSERT_EQ(form->PendingLogLines().size(), 2);
  EXPECT_EQ(form->PendingLogLines()[0], form->LibraryError());
  TFormLog log;
  form->HandOverPendingLog(log);
  EXPECT_EQ(log.Lines().value(0), form->LibraryError());
  // Handing the lines to the log window does not show it.
  EXPECT_FALSE(log.isVisible());
  // The program shows the window itself; the layout's state stays.
  form->show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  // The tab bars stay visible and the wording stays default, since the later layout steps did not
  // run.
  EXPECT_FALSE(FindWidget<QTabWidget>(form.get(), "PageControlMain")->tabBar()->isHidden());
  EXPECT_EQ(FindWidget<QLabel>(form.get(), "LabelMoreTools")->text(), Q("more free tools..."));
}

// ---- clipboard ------------------------------------------------------------------------

TEST_F(MainForm, ClipboardTextIsFollowed) {
  QGuiApplication::clipboard()->setText(Q("https://www.example.org/watch?v=1"));
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  // The form tracks whether the clipboard holds text as the clipboard changes.
  EXPECT_FALSE(form->ClipboardNoText());
  QGuiApplication::clipboard()->clear();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->ClipboardNoText());
  QGuiApplication::clipboard()->setText(Q("more"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->ClipboardNoText());
}

// ---- closing during a batch -------------------------------------------------------------

TEST_F(MainForm, CloseDuringABatchDetachesHandlersBeforeStoppingAndSaves) {
  // Bounds the whole test, so a hung stop fails instead of blocking the run.
  TWatchdog watchdog(60s);
  TRunTree tree(DefaultEditionText().c_str());
  auto form = MakeMainForm(tree);
  auto plan = std::make_shared<TFakePlan>();
  // Block holds the fake task inside its work until it is stopped.
  plan->Block = true;
  form->FFEncoder.SetTranscoderFactory(
      [plan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, plan); });
  std::atomic<int> terminateCalls{0};
  std::atomic<int> progressCalls{0};
  form->FFEncoder.OnTerminate.Set([&](void*, const TTerminateInfo&) { ++terminateCalls; });
  form->FFEncoder.OnProgress.Set([&](void*, PProgressInfo) { ++progressCalls; });
  const int index = form->FFEncoder.AddTask("input.avi");
  ASSERT_EQ(index, 0) << form->FFEncoder.LastError();
  ASSERT_TRUE(form->FFEncoder.SetOutputFile(index, "output.mp4"));
  form->FFEncoder.StartTask(1);
  // Waits up to 10 seconds for the task to start.
  ASSERT_TRUE(plan->Entered.WaitFor(10s));
  ASSERT_TRUE(form->FFEncoder.Working());
  // The settings file is removed so the checks below see only what close wrote.
  QFile::remove(SettingsFilePath());

  EXPECT_TRUE(form->close());
  // Stopped and waited for: the task has ended.
  EXPECT_TRUE(form->FFEncoder.AllTasksEnded());
  // Every handler is detached once the close has stopped the batch.
  EXPECT_FALSE(form->FFEncoder.OnTerminate);
  EXPECT_FALSE(form->FFEncoder.OnProgress);
  EXPECT_FALSE(form->FFEncoder.OnVideoInputHook);
  EXPECT_FALSE(form->FFEncoder.OnVideoOutputHook);
  form.reset();
  // No handler of the application ran once the close had begun.
  EXPECT_EQ(terminateCalls, 0);
  const IniFile ini(Users.config() + Q("/Media Converter/system.dat"));
  // Close still saved the full System section and the window placement.
  EXPECT_EQ(ini.ReadSection(Q("System")).size(), 42);
  EXPECT_TRUE(ini.SectionExists(Q("Form")));
}
