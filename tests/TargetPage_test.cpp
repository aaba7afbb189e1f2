// The target page: the class and format buttons, the preset lists, the
// output folder, and the settings going to the page and back, driven through
// the real widgets as a user clicks them.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "ImageButton.h"
#include "MainFormSupport.h"
#include "PresetCatalogue.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// A press and release in the middle of the widget, as the mouse gives them;
// a disabled widget ignores both.
void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

// The classes and formats as the page names them.
constexpr const char* ClassButtons[] = {"ButtonToFormatVideo", "ButtonToFormatDevice", "ButtonToFormatAudio"};
// Indexed like ClassButtons and PresetPanels: 0 is video, 1 is device, 2 is audio, the same
// numbering as TFormatCase::Class and ClassFormat.
constexpr const char* ClassPages[] = {"TabSheetToFormatVideo", "TabSheetToFormatDevice", "TabSheetToFormatAudio"};
// The stacked widgets that hold each class's preset lists; ListInFront reads which list is the
// current one.
constexpr const char* PresetPanels[] = {"PanelVideoPresets", "PanelDevicePresets", "PanelAudioPresets"};

// One format button with its class index, its number within that class (the value the class's
// Output*Format global takes when it is chosen), the object name of its preset combo box and its
// slot in OutputPresets.
struct TFormatCase {
  const char* Button;
  int Class;
  int Format;
  const char* List;
  TPresetSlot Slot;
};
// Within each class the format numbers run from 0 without gaps: nine video formats (0 to 8), seven
// device formats (0 to 6) and eight audio formats (0 to 7). So 9 and 7 are one past the end for
// video and device.
const TFormatCase FormatCases[] = {
    {"ButtonFormatAVI", 0, 0, "ImageComboBoxAVIPresets", psAVI},
    {"ButtonFormatMP4", 0, 1, "ImageComboBoxMP4Presets", psMP4},
    {"ButtonFormatFLV", 0, 2, "ImageComboBoxFLVPresets", psFLV},
    {"ButtonFormatSWF", 0, 3, "ImageComboBoxSWFPresets", psSWF},
    {"ButtonFormatMPEG", 0, 4, "ImageComboBoxMPEGPresets", psMPEG},
    {"ButtonFormatRM", 0, 5, "ImageComboBoxRMPresets", psRM},
    {"ButtonFormatWMV", 0, 6, "ImageComboBoxWMVPresets", psWMV},
    {"ButtonFormatMOV", 0, 7, "ImageComboBoxMOVPresets", psMOV},
    {"ButtonFormat3GP", 0, 8, "ImageComboBox3GPPresets", ps3GP},
    {"ButtonFormatiPod", 1, 0, "ImageComboBoxiPodPresets", psIPod},
    {"ButtonFormatiPhone", 1, 1, "ImageComboBoxiPhonePresets", psIPhone},
    {"ButtonFormatAppleTV", 1, 2, "ImageComboBoxAppleTVPresets", psAppleTV},
    {"ButtonFormatPSP", 1, 3, "ImageComboBoxPSPPresets", psPSP},
    {"ButtonFormatBlackBerry", 1, 4, "ImageComboBoxBlackBerryPresets", psBlackBerry},
    {"ButtonFormatMobilePhone", 1, 5, "ImageComboBoxMobilePhonePresets", psMobilePhone},
    {"ButtonFormatiPad", 1, 6, "ImageComboBoxiPadPresets", psIPad},
    {"ButtonFormatWAV", 2, 0, "ImageComboBoxWAVPresets", psWAV},
    {"ButtonFormatMP3", 2, 1, "ImageComboBoxMP3Presets", psMP3},
    {"ButtonFormatWMA", 2, 2, "ImageComboBoxWMAPresets", psWMA},
    {"ButtonFormatOGG", 2, 3, "ImageComboBoxOGGPresets", psOGG},
    {"ButtonFormatAAC", 2, 4, "ImageComboBoxAACPresets", psAAC},
    {"ButtonFormatM4A", 2, 5, "ImageComboBoxM4APresets", psM4A},
    {"ButtonFormatFLAC", 2, 6, "ImageComboBoxFLACPresets", psFLAC},
    {"ButtonFormatMP2", 2, 7, "ImageComboBoxMP2Presets", psMP2},
};

// Compares contents with qstrcmp rather than pointers, so a literal typed in a test matches the
// table entry. An unknown name throws logic_error carrying the name, which ends the test at the
// typo.
const TFormatCase& FormatCase(const char* button) {
  for (const TFormatCase& c : FormatCases)
    if (qstrcmp(c.Button, button) == 0) return c;
  throw std::logic_error(button);
}

// Reads the globals on every call, so a value taken before a click and one taken after it can be
// compared. formatClass must be 0 to 2; it is not checked.
std::uint8_t ClassFormat(int formatClass) {
  const std::uint8_t formats[] = {GlobalVars.OutputVideoFormat, GlobalVars.OutputDeviceFormat,
                                  GlobalVars.OutputAudioFormat};
  return formats[formatClass];
}

// Each test gets fresh globals and a new main window on the target page. The user folders, the GUI
// app and the run tree are members, so they exist before SetUp builds the window.
class TargetPage : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override {
    // Clears whatever an earlier test left in the globals, so the window is built from default
    // settings.
    ResetGlobalVars();
    Form = Start();
  }
  void TearDown() override {
    // The window is destroyed before ForgetMainForm runs.
    Form.reset();
    ForgetMainForm();
  }

  // The main window on the shipped edition, shown on the target page.
  std::unique_ptr<TFormMain> Start() {
    // Builds the window from the fixture's run tree, whose edition is the default one unless a
    // test rewrites it first. processEvents handles events posted during construction before the
    // test switches the page.
    auto form = MakeMainForm(Tree);
    QCoreApplication::processEvents();
    form->PageControlMain->setCurrentWidget(form->TabSheetStep2);
    return form;
  }

  // Looks up a descendant of the window by object name and type. A missing or renamed widget
  // throws with its name, so the test stops instead of dereferencing null.
  template <class T = QWidget>
  T* Find(const char* name) const {
    T* widget = FindWidget<T>(Form.get(), name);
    if (widget == nullptr) throw std::runtime_error(name);
    return widget;
  }
  // The current tab of the class page control; tests compare it with the entries of ClassPages.
  QWidget* ActiveClassPage() const { return Find<QTabWidget>("RzPageControlToFormat")->currentWidget(); }
  QWidget* ListInFront(int formatClass) const {
    return Find<QStackedWidget>(PresetPanels[formatClass])->currentWidget();
  }
  // The format buttons of the class that are disabled (chosen).
  QStringList ChosenFormats(int formatClass) const {
    QStringList chosen;
    for (const TFormatCase& c : FormatCases)
      if (c.Class == formatClass && !Find(c.Button)->isEnabled()) chosen << Q(c.Button);
    return chosen;
  }
  // Same convention for the class buttons: exactly one should be disabled.
  QStringList ChosenClasses() const {
    QStringList chosen;
    for (const char* name : ClassButtons)
      if (!Find(name)->isEnabled()) chosen << Q(name);
    return chosen;
  }
  // The page shows this format of its class as chosen, with its list in front.
  void ExpectFormatShown(const char* button) const {
    const TFormatCase& c = FormatCase(button);
    EXPECT_EQ(ChosenFormats(c.Class), QStringList{Q(button)}) << button;
    EXPECT_EQ(ListInFront(c.Class), Find(c.List)) << button;
  }

  TTestUserFolders Users;
  TTestGuiApp App;
  // The default edition offers all three classes; PageFitsTheWindowWithThreeClassesAndWithOne
  // rewrites it for its second round.
  TRunTree Tree{DefaultEditionText().c_str()};
  std::unique_ptr<TFormMain> Form;
};

}  // namespace

// ---- class and format ----------------------------------------------------------------

TEST_F(TargetPage, StoredClassAndFormatsAreShownForEveryClass) {
  // Class 2 is audio. By FormatCases, video 7 is MOV, device 4 is BlackBerry and audio 3 is OGG,
  // which are the buttons checked below.
  GlobalVars.OutputFormatClass = 2;
  GlobalVars.OutputVideoFormat = 7;
  GlobalVars.OutputDeviceFormat = 4;
  GlobalVars.OutputAudioFormat = 3;
  Form->ApplyOutputSettings();
  EXPECT_EQ(ActiveClassPage(), Find("TabSheetToFormatAudio"));
  EXPECT_EQ(ChosenClasses(), QStringList{Q("ButtonToFormatAudio")});
  ExpectFormatShown("ButtonFormatOGG");
  // The other classes show their own choice too, before the user goes there.
  ExpectFormatShown("ButtonFormatMOV");
  ExpectFormatShown("ButtonFormatBlackBerry");

  // The class button alone switches the tab and stores class 0. The video format stays MOV.
  Click(Find("ButtonToFormatVideo"));
  EXPECT_EQ(ActiveClassPage(), Find("TabSheetToFormatVideo"));
  EXPECT_EQ(ChosenClasses(), QStringList{Q("ButtonToFormatVideo")});
  EXPECT_EQ(GlobalVars.OutputFormatClass, 0);
  ExpectFormatShown("ButtonFormatMOV");
}

TEST_F(TargetPage, ApplyingTheVideoClassLeavesTheVideoPageActiveThoughEveryClassIsShown) {
  // Start from another class in front, and other formats chosen.
  Click(Find("ButtonToFormatAudio"));
  Click(Find("ButtonFormatMP2"));
  ASSERT_EQ(ActiveClassPage(), Find("TabSheetToFormatAudio"));
  // Overwrites what the clicks stored, including audio 7 (MP2) from the click above. Video 2 is
  // FLV, device 5 is MobilePhone and audio 6 is FLAC.
  GlobalVars.OutputFormatClass = 0;
  GlobalVars.OutputVideoFormat = 2;
  GlobalVars.OutputDeviceFormat = 5;
  GlobalVars.OutputAudioFormat = 6;
  Form->ApplyOutputSettings();
  EXPECT_EQ(ActiveClassPage(), Find("TabSheetToFormatVideo"));
  EXPECT_EQ(GlobalVars.OutputFormatClass, 0);
  EXPECT_EQ(ChosenClasses(), QStringList{Q("ButtonToFormatVideo")});
  ExpectFormatShown("ButtonFormatFLV");
  ExpectFormatShown("ButtonFormatMobilePhone");
  ExpectFormatShown("ButtonFormatFLAC");
}

TEST_F(TargetPage, ValuesOutOfRangeRunNoHandlerAndAreKept) {
  // A valid state first: device class, with SWF, iPad and WAV chosen. The out-of-range round must
  // leave exactly this on the page.
  GlobalVars.OutputFormatClass = 1;
  GlobalVars.OutputVideoFormat = 3;
  GlobalVars.OutputDeviceFormat = 6;
  GlobalVars.OutputAudioFormat = 0;
  Form->ApplyOutputSettings();
  ASSERT_EQ(ActiveClassPage(), Find("TabSheetToFormatDevice"));

  // One past each class's last format, and a class that does not exist.
  GlobalVars.OutputFormatClass = 5;
  GlobalVars.OutputVideoFormat = 9;
  GlobalVars.OutputDeviceFormat = 7;
  GlobalVars.OutputAudioFormat = 255;
  Form->ApplyOutputSettings();
  EXPECT_EQ(ActiveClassPage(), Find("TabSheetToFormatDevice"));
  EXPECT_EQ(ChosenClasses(), QStringList{Q("ButtonToFormatDevice")});
  ExpectFormatShown("ButtonFormatSWF");
  ExpectFormatShown("ButtonFormatiPad");
  ExpectFormatShown("ButtonFormatWAV");
  EXPECT_EQ(GlobalVars.OutputFormatClass, 5);
  EXPECT_EQ(GlobalVars.OutputVideoFormat, 9);
  EXPECT_EQ(GlobalVars.OutputDeviceFormat, 7);
  EXPECT_EQ(GlobalVars.OutputAudioFormat, 255);
}

TEST_F(TargetPage, EveryFormatButtonChoosesItsFormatAndListOnly) {
  Form->ApplyOutputSettings();
  for (const TFormatCase& c : FormatCases) {
    SCOPED_TRACE(c.Button);
    // The class tab is clicked first so the format button lies on the page in front. The other two
    // classes' formats are then recorded to prove that the click changes only its own class.
    Click(Find(ClassButtons[c.Class]));
    const std::uint8_t otherFormats[] = {ClassFormat((c.Class + 1) % 3), ClassFormat((c.Class + 2) % 3)};
    // If this format is already the chosen one, its button is disabled and the click does nothing,
    // but ClassFormat already equals c.Format, so the checks still hold.
    Click(Find(c.Button));
    EXPECT_EQ(ClassFormat(c.Class), c.Format);
    ExpectFormatShown(c.Button);
    EXPECT_EQ(GlobalVars.OutputFormatClass, c.Class);
    EXPECT_EQ(ActiveClassPage(), Find(ClassPages[c.Class]));
    EXPECT_EQ(ClassFormat((c.Class + 1) % 3), otherFormats[0]);
    EXPECT_EQ(ClassFormat((c.Class + 2) % 3), otherFormats[1]);
  }
  // The chosen button is disabled: clicking it again changes nothing.
  GlobalVars.OutputAudioFormat = 0;
  Click(Find("ButtonFormatMP2"));
  EXPECT_EQ(GlobalVars.OutputAudioFormat, 0);
}

TEST_F(TargetPage, ClickedChoicesRoundTripThroughTheSettings) {
  struct TChoice {
    const char* Format;
    int Preset;
  };
  // The presets are picked as indexes the lists hold, for example index 17 of the WMV list.
  const TChoice choices[] = {{"ButtonFormatWMV", 17}, {"ButtonFormatPSP", 2}, {"ButtonFormatM4A", 1}};
  Form->ApplyOutputSettings();
  for (const TChoice& choice : choices) {
    SCOPED_TRACE(choice.Format);
    const TFormatCase& c = FormatCase(choice.Format);
    Click(Find(ClassButtons[c.Class]));
    Click(Find(choice.Format));
    Find<QComboBox>(c.List)->setCurrentIndex(choice.Preset);
    // Only ReadOutputSettings copies the page into the globals; the clicks before it have already
    // stored the class and the format.
    Form->ReadOutputSettings();
    EXPECT_EQ(GlobalVars.OutputFormatClass, c.Class);
    EXPECT_EQ(ClassFormat(c.Class), c.Format);
    EXPECT_EQ(GlobalVars.OutputPresets[c.Slot], choice.Preset);

    // Walk away on the page without reading it back, then show the settings.
    Click(Find(ClassButtons[(c.Class + 1) % 3]));
    EXPECT_EQ(ClassFormat(c.Class), c.Format);
    // The list is reset without a read, so the Apply that follows must bring the stored preset
    // back from OutputPresets.
    Find<QComboBox>(c.List)->setCurrentIndex(0);
    Form->ApplyOutputSettings();
    EXPECT_EQ(ActiveClassPage(), Find(ClassPages[(c.Class + 1) % 3]));
    ExpectFormatShown(choice.Format);
    EXPECT_EQ(Find<QComboBox>(c.List)->currentIndex(), choice.Preset);
  }
}

// ---- presets ---------------------------------------------------------------------------

TEST_F(TargetPage, StoredPresetAListLacksShowsNoneAndReadsBackAsMinusOne) {
  struct TCase {
    TPresetSlot Slot;
    const char* List;
    int Stored;
    int Selected;  // also what is read back
  };
  // 17 is selected and 18 is not, so the WMV list ends at index 17. The iPad list has no index 3,
  // and the AVI list reaches at least 28. Negative values, like -7 and -1, never select an entry.
  const TCase cases[] = {
      {psWMV, "ImageComboBoxWMVPresets", 99, -1},  {psWMV, "ImageComboBoxWMVPresets", 18, -1},
      {psWMV, "ImageComboBoxWMVPresets", 17, 17},  {psWMV, "ImageComboBoxWMVPresets", -1, -1},
      {psMP3, "ImageComboBoxMP3Presets", -7, -1},  {psMP3, "ImageComboBoxMP3Presets", 0, 0},
      {psIPad, "ImageComboBoxiPadPresets", 3, -1}, {psAVI, "ImageComboBoxAVIPresets", 28, 28},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.List << " " << c.Stored);
    // Every slot is set to 1 first, so the read-back check can tell that only the tested slot
    // changed. An out-of-range value there comes back as -1, not as the stored number.
    for (int& preset : GlobalVars.OutputPresets) preset = 1;
    GlobalVars.OutputPresets[c.Slot] = c.Stored;
    Form->ApplyOutputSettings();
    EXPECT_EQ(Find<QComboBox>(c.List)->currentIndex(), c.Selected);
    Form->ReadOutputSettings();
    for (const TPresetList& list : PresetLists())
      EXPECT_EQ(GlobalVars.OutputPresets[list.Slot], list.Slot == c.Slot ? c.Selected : 1) << list.Name;
  }
  // PresetSelection(stored, count) keeps stored only when 0 <= stored < count: (4, 5) gives 4,
  // while (5, 5) and (0, 0) give -1.
  EXPECT_EQ(TFormMain::PresetSelection(5, 5), -1);
  EXPECT_EQ(TFormMain::PresetSelection(4, 5), 4);
  EXPECT_EQ(TFormMain::PresetSelection(0, 0), -1);
}

// ---- the output folder ---------------------------------------------------------------

TEST_F(TargetPage, TypedFolderIsStoredWithOneTrailingSeparatorAndNotCheckedHere) {
  // A regular file where a folder of the path belongs: the page stores what
  // was typed; Next reports it.
  TTempDir dir;
  const QString file = QString::fromStdString(dir.file("a-file"));
  // A real file now sits where the folder part of the last case belongs; the read below must store
  // that path without creating anything.
  WriteTextFile(dir.file("a-file"), "x");
  struct TCase {
    QString Typed;
    QString Stored;
  };
  // A trailing separator is added once and never doubled. Accented letters, spaces and quotes pass
  // through unchanged.
  const TCase cases[] = {
      {Q("/srv/media/out"), Q("/srv/media/out/")},
      {Q("/srv/media/out/"), Q("/srv/media/out/")},
      {Q("/home/u/Vidéos é \"x\""), Q("/home/u/Vidéos é \"x\"/")},
      {file + Q("/out"), file + Q("/out/")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(S(c.Typed));
    // Reset on every round, so each case starts from the same shown value.
    GlobalVars.OutputFileDir = Q("/stored/");
    Form->ApplyOutputSettings();
    EXPECT_EQ(Find<QLineEdit>("EditOutputDir")->text(), Q("/stored/"));
    Find<QLineEdit>("EditOutputDir")->setText(c.Typed);
    // Typing alone does not reach the globals; only ReadOutputSettings copies the field.
    EXPECT_EQ(GlobalVars.OutputFileDir, Q("/stored/"));
    Form->ReadOutputSettings();
    EXPECT_EQ(GlobalVars.OutputFileDir, c.Stored);
  }
  // The read neither replaced nor removed the file, and no message box was recorded.
  EXPECT_TRUE(QFileInfo(file).isFile());
  EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(TargetPage, SelectButtonAsksThePickerAndCancelChangesNothing) {
  GlobalVars.OutputFileDir = Q("/srv/stored/");
  Form->ApplyOutputSettings();
  auto* edit = Find<QLineEdit>("EditOutputDir");
  auto* select = Find<QAbstractButton>("ButtonSelectDir");
  EXPECT_EQ(select->text(), Q("Select..."));

  // An empty answer stands for the user cancelling the picker.
  Picker.Answer.reset();
  Click(select);
  ASSERT_EQ(Picker.Captions.size(), 1u);
  EXPECT_EQ(Picker.Captions[0], Q("Please select a folder"));
  // The picker opens at the stored folder.
  EXPECT_EQ(Picker.StartFolders[0], Q("/srv/stored/"));
  EXPECT_EQ(edit->text(), Q("/srv/stored/"));
  EXPECT_EQ(GlobalVars.OutputFileDir, Q("/srv/stored/"));

  Picker.Answer = Q("/media/disk/Converted");
  Click(select);
  ASSERT_EQ(Picker.Captions.size(), 2u);
  // A picked folder gets its trailing separator and is stored in the globals at once, without
  // ReadOutputSettings.
  EXPECT_EQ(edit->text(), Q("/media/disk/Converted/"));
  EXPECT_EQ(GlobalVars.OutputFileDir, Q("/media/disk/Converted/"));
}

// ---- across a restart ------------------------------------------------------------------

TEST_F(TargetPage, ChoicesSurviveARestartOfTheWindow) {
  Form->ApplyOutputSettings();
  Click(Find("ButtonToFormatVideo"));
  Click(Find("ButtonFormatMOV"));
  Find<QComboBox>("ImageComboBoxMOVPresets")->setCurrentIndex(3);
  Click(Find("ButtonToFormatDevice"));
  Click(Find("ButtonFormatiPad"));
  Find<QComboBox>("ImageComboBoxiPadPresets")->setCurrentIndex(2);
  Click(Find("ButtonToFormatAudio"));
  Click(Find("ButtonFormatFLAC"));
  Find<QComboBox>("ImageComboBoxFLACPresets")->setCurrentIndex(7);
  // A list the user emptied stays empty.
  Find<QComboBox>("ImageComboBoxWMVPresets")->setCurrentIndex(-1);
  Find<QLineEdit>("EditOutputDir")->setText(Q("/srv/Converted files"));
  // Copies the page into the globals before closing, so the close works from these values. Closing
  // must raise no message box.
  Form->ReadOutputSettings();
  Form->close();
  ASSERT_TRUE(Boxes.Calls.empty());
  Form.reset();

  // Wipes the values in memory, so what the new window shows can only come from what the first
  // window saved.
  ResetGlobalVars();
  Form = Start();
  Form->ApplyOutputSettings();
  // Audio was the last class clicked before the close.
  EXPECT_EQ(ActiveClassPage(), Find("TabSheetToFormatAudio"));
  EXPECT_EQ(ChosenClasses(), QStringList{Q("ButtonToFormatAudio")});
  ExpectFormatShown("ButtonFormatMOV");
  ExpectFormatShown("ButtonFormatiPad");
  ExpectFormatShown("ButtonFormatFLAC");
  EXPECT_EQ(Find<QComboBox>("ImageComboBoxMOVPresets")->currentIndex(), 3);
  EXPECT_EQ(Find<QComboBox>("ImageComboBoxiPadPresets")->currentIndex(), 2);
  EXPECT_EQ(Find<QComboBox>("ImageComboBoxFLACPresets")->currentIndex(), 7);
  EXPECT_EQ(Find<QComboBox>("ImageComboBoxWMVPresets")->currentIndex(), -1);
  EXPECT_EQ(Find<QLineEdit>("EditOutputDir")->text(), Q("/srv/Converted files/"));
}

// ---- layout ----------------------------------------------------------------------------

namespace {

// Every shown child of `parent` lies inside it, no two overlap, and a
// text widget's text fits it.
void ExpectLaidOut(QWidget* parent) {
  std::vector<QWidget*> shown;
  // Takes direct children that are visible relative to parent, so a page whose tab is not in front
  // is still measured.
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->isVisibleTo(parent)) shown.push_back(child);
  for (QWidget* child : shown) {
    const std::string name = S(child->objectName());
    // Geometry is in parent coordinates, so it is compared with the parent's own rect.
    EXPECT_TRUE(parent->rect().contains(child->geometry())) << name;
    const QFontMetrics metrics(child->font());
    if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && !label->text().isEmpty()) {
      EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << name;
      EXPECT_LE(metrics.height(), label->height()) << name;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(child); button != nullptr && !button->text().isEmpty()) {
      EXPECT_LE(button->sizeHint().width(), button->width()) << name;
      EXPECT_LE(button->sizeHint().height(), button->height()) << name;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(child)) {
      EXPECT_LE(edit->sizeHint().height(), edit->height()) << name;
    }
  }
  // Checks each pair of shown siblings once. QRect edges are inclusive, so widgets that merely
  // touch do not count as overlapping.
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
          << S(shown[i]->objectName()) << " and " << S(shown[j]->objectName());
}

}  // namespace

TEST_F(TargetPage, PageFitsTheWindowWithThreeClassesAndWithOne) {
  for (const bool oneClass : {false, true}) {
    SCOPED_TRACE(oneClass ? "one class" : "three classes");
    if (oneClass) {
      Form.reset();
      ResetGlobalVars();
      // An edition that enables only AVI, MP4 and MOV, which are all video formats, so only one
      // class is offered and the class buttons must be hidden.
      Tree.WriteEdition("[SYSTEM]\r\nName=Media Converter\r\nAVI=1\r\nMP4=1\r\nMOV=1\r\n");
      Form = Start();
    }
    // The window is shown so that layouts run and the geometry is real.
    Form->show();
    Form->ApplyOutputSettings();
    QWidget* page = Find("TabSheetStep2");
    ASSERT_TRUE(page->isVisible());
    // The page origin is mapped into window coordinates, so the check shows the whole page inside
    // the window.
    const QRect onWindow(page->mapTo(Form.get(), QPoint(0, 0)), page->size());
    EXPECT_TRUE(Form->rect().contains(onWindow));
    ExpectLaidOut(page);
    for (const char* name : ClassPages) ExpectLaidOut(Find(name));
    for (const char* name : ClassButtons) EXPECT_EQ(Find(name)->isHidden(), oneClass) << name;
    // A closed list shows its longest caption whole.
    for (const TFormatCase& c : FormatCases)
      EXPECT_LE(Find<QComboBox>(c.List)->sizeHint().width(), Find(PresetPanels[c.Class])->width()) << c.List;
  }
}

