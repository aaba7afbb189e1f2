// The conversion road in the real window, on the real engine: files added on
// the file list page, a format and preset chosen on the target page, the
// batch run to the summary; and a batch cancelled or closed while it runs.
#include "Main.h"

#include "AppTestSupport.h"
#include "ConversionSupport.h"
#include "Edition.h"
#include "FileListModel.h"
#include "ImageButton.h"
#include "Log.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class ConversionRoad : public TConversionTest {
 protected:
  // The program's window as it starts, on the file list page.
  TFormMain& Start() {
    Form = MakeMainForm(Tree);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isVisible());
    if (Form->PageControlMain->currentWidget() == Form->TabSheetMode) {
      Click(Find("RadioButtonConvertVideo"));
      Click(Find("ButtonNext"));
    }
    EXPECT_EQ(Form->PageControlMain->currentWidget(), Form->TabSheetStep1);
    return *Form;
  }

  QWidget* Find(const char* name) const { return FindWidget(Form.get(), name); }
  // A left click, by default in the middle of the widget.
  static void Click(QWidget* widget, QPoint at = {}) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  }

  // On the target page: the class, the format and the preset by its
  // caption, and the output folder; then the page's Next.
  void ChooseAndConvert(const char* classButton, const char* formatButton, const char* comboName,
                        const QString& preset) {
    ASSERT_EQ(Form->PageControlMain->currentWidget(), Form->TabSheetStep2);
    QWidget* classWidget = Find(classButton);
    if (classWidget->isEnabled()) Click(classWidget);
    QWidget* formatWidget = Find(formatButton);
    if (formatWidget->isEnabled()) Click(formatWidget);
    auto* combo = Form->findChild<QComboBox*>(QString::fromLatin1(comboName));
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isVisibleTo(Form.get()));
    const int index = combo->findText(preset);
    ASSERT_GE(index, 0) << preset.toStdString();
    combo->setCurrentIndex(index);
    Form->findChild<QLineEdit*>(QStringLiteral("EditOutputDir"))->setText(OutDir());
    Click(Find("ButtonNext"));
    ASSERT_EQ(Form->PageControlMain->currentWidget(), Form->TabSheetStep3);
    // The user wants to hear the end.
    auto* sound = Form->findChild<QCheckBox*>(QStringLiteral("CheckBoxPlayASound"));
    // On its box: a check box takes clicks on its box and caption only.
    if (!sound->isChecked()) Click(sound, QPoint(8, sound->height() / 2));
    ASSERT_TRUE(sound->isChecked());
  }

  QTreeWidgetItem* Item(int row) const { return Form->ListViewConverting->topLevelItem(row); }
  QString Summary() const {
    return Form->LabelFinishTotalFiles->text() + u'/' + Form->LabelFinishSuccessed->text() + u'/' +
           Form->LabelFinishFailed->text();
  }
  QString OutDir() const { return Q(Out.path()) + u'/'; }
  QString SoundFile(const char* name) const {
    return Tree.Dir() + QStringLiteral("sounds/") + QString::fromLatin1(name);
  }

  // Two clips long enough that a 1080p H.264 conversion of them is still
  // running when the test acts, added to the file list; the first under
  // `firstName`.
  void AddSlowClips(const std::string& firstName = "long1.avi") {
    ASSERT_TRUE(HasEncoder("libx264"));
    TFixtureParams params;
    params.container = "avi";
    params.videoCodec = "mpeg4";
    params.audioCodec = "mp2";
    params.seconds = 12;
    std::string error;
    const std::string first = FixtureFile(firstName, params, &error);
    ASSERT_FALSE(first.empty()) << error;
    const std::string second = FixtureFile("long2.avi", params, &error);
    ASSERT_FALSE(second.empty()) << error;
    Form->AddFiles({Q(first), Q(second)});
    ASSERT_EQ(Form->FileList->rowCount(), 2);
  }

  // The added clips converted to 1080p H.264, under way: the first task has
  // reported progress.
  void ConvertSlowly() {
    Click(Find("ButtonNext"));
    ChooseAndConvert("ButtonToFormatVideo", "ButtonFormatAVI", "ImageComboBoxAVIPresets",
                     QStringLiteral("HD Video 1080p: H.264/AVC, 4200 kbps; Audio: MP3, 256 kbps"));
    ASSERT_TRUE(PumpUntil([this] { return Item(0) != nullptr && Item(0)->text(2) == QStringLiteral("Converting..."); },
                          60s));
  }

  // The two slow clips, on the page ready to start, then under way.
  void StartSlowBatch() {
    AddSlowClips();
    if (HasFatalFailure()) return;
    ConvertSlowly();
  }

  // Exit on the progress page, answered Yes, then the summary.
  void CancelBatch() {
    Boxes.Answers = {IDYES};
    Click(Find("ButtonExit"));
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Text, QStringLiteral("Do you really want to cancel the conversion?"));
    ASSERT_TRUE(PumpUntil([this] { return OnSummary(); }, 60s));
  }
};

}  // namespace

TEST_F(ConversionRoad, FilesChosenFormatAndPresetConvertToTheSummary) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  std::string error;
  TFixtureParams video;
  video.container = "avi";
  video.videoCodec = "mpeg4";
  video.audioCodec = "mp2";
  video.width = 352;
  video.height = 288;
  const std::string clip = FixtureFile("clip.avi", video, &error);
  ASSERT_FALSE(clip.empty()) << error;
  TFixtureParams audio;
  audio.container = "wav";
  audio.audioCodec = "pcm_s16le";
  audio.seconds = 1;
  const std::string tone = FixtureFile("tone.wav", audio, &error);
  ASSERT_FALSE(tone.empty()) << error;

  form.AddFiles({Q(clip), Q(tone)});
  ASSERT_EQ(form.FileList->rowCount(), 2);
  Click(Find("ButtonNext"));
  ChooseAndConvert("ButtonToFormatVideo", "ButtonFormatMP4", "ImageComboBoxMP4Presets",
                   QStringLiteral("Apple iPod - (MPEG4, 320x240)"));

  ASSERT_TRUE(PumpUntil([this] { return OnSummary(); }, 150s));
  EXPECT_EQ(Summary(), QStringLiteral("2/2/0"));
  EXPECT_FALSE(form.MemoErrorLog->isVisibleTo(&form));
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("done.wav")});
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 2);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(Item(row)->text(2), QStringLiteral("Finish.")) << row;
  EXPECT_EQ(form.ActionNext->text(), QStringLiteral("Finish"));

  const TDecoded fromClip = Decode(OutDir() + QStringLiteral("clip.mp4"));
  ASSERT_TRUE(fromClip.Loaded);
  EXPECT_EQ(fromClip.VideoCodec.rfind("mpeg4", 0), 0u) << fromClip.VideoCodec;
  EXPECT_EQ(fromClip.Width, 320);
  EXPECT_EQ(fromClip.Height, 240);
  EXPECT_EQ(fromClip.AudioCodec.rfind("aac", 0), 0u) << fromClip.AudioCodec;
  const TDecoded fromTone = Decode(OutDir() + QStringLiteral("tone.mp4"));
  ASSERT_TRUE(fromTone.Loaded);
  EXPECT_TRUE(fromTone.VideoCodec.empty());
  EXPECT_EQ(fromTone.AudioCodec.rfind("aac", 0), 0u) << fromTone.AudioCodec;

  // Finish leads back to the first page with empty lists.
  Click(Find("ButtonNext"));
  EXPECT_EQ(form.FileList->rowCount(), 0);
  EXPECT_EQ(form.ListViewConverting->topLevelItemCount(), 0);
}

TEST_F(ConversionRoad, CancelFromTheProgressPageFailsTheRestWithoutDeadlock) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  StartSlowBatch();
  if (HasFatalFailure()) return;

  CancelBatch();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Item(0)->text(2), QStringLiteral("Failed."));
  EXPECT_EQ(Item(1)->text(2), QStringLiteral("Failed."));
  EXPECT_EQ(Summary(), QStringLiteral("2/0/2"));
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
  EXPECT_FALSE(form.FFEncoder.Working());
  EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
}

TEST_F(ConversionRoad, ClosingDuringABatchEndsItQuietly) {
  TWatchdog watchdog(180s);
  Start();
  StartSlowBatch();
  if (HasFatalFailure()) return;

  EXPECT_TRUE(Form->close());
  Form.reset();
  FormMain = nullptr;
  // The window went without its batch's end: no summary sound.
  QCoreApplication::processEvents();
  EXPECT_TRUE(Sound.Played.empty());
}

TEST_F(ConversionRoad, FileNamesWithMarkupShowTheirCharacters) {
  TWatchdog watchdog(180s);
  Start();
  // A label or tip left to guess would render bold text and a picture.
  const std::string name = "<b>Clip<i> <img src=x.png>.avi";
  AddSlowClips(name);
  if (HasFatalFailure()) return;
  const QString path = Q(FixtureDir() + "/" + name);

  // The file list's hint on the row.
  auto* grid = FindWidget<QAbstractItemView>(Form.get(), "NextGrid");
  ASSERT_NE(grid, nullptr);
  QCoreApplication::processEvents();
  const QString hint = ShownToolTip(grid->viewport(), grid->visualRect(Form->FileList->index(0)).center());
  EXPECT_TRUE(hint.startsWith(path + u'\n')) << hint.toStdString();

  // The progress page's current file, while it converts.
  ConvertSlowly();
  if (HasFatalFailure()) return;
  auto* current = FindWidget<QLabel>(Form.get(), "LabelCurrentFile");
  EXPECT_EQ(current->textFormat(), Qt::PlainText);
  EXPECT_TRUE(current->text().endsWith(Q(name))) << current->text().toStdString();
  EXPECT_EQ(ShownText(current), current->text());
  EXPECT_EQ(ShownToolTip(current), path);
  CancelBatch();
}
