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
  // running when the test acts, on the page ready to start.
  void StartSlowBatch() {
    ASSERT_TRUE(HasEncoder("libx264"));
    TFixtureParams params;
    params.container = "avi";
    params.videoCodec = "mpeg4";
    params.audioCodec = "mp2";
    params.seconds = 12;
    std::string error;
    const std::string first = FixtureFile("long1.avi", params, &error);
    ASSERT_FALSE(first.empty()) << error;
    const std::string second = FixtureFile("long2.avi", params, &error);
    ASSERT_FALSE(second.empty()) << error;
    Form->AddFiles({Q(first), Q(second)});
    ASSERT_EQ(Form->FileList->rowCount(), 2);
    Click(Find("ButtonNext"));
    ChooseAndConvert("ButtonToFormatVideo", "ButtonFormatAVI", "ImageComboBoxAVIPresets",
                     QStringLiteral("HD Video 1080p: H.264/AVC, 4200 kbps; Audio: MP3, 256 kbps"));
    // Under way: the first task has reported progress.
    ASSERT_TRUE(PumpUntil([this] { return Item(0) != nullptr && Item(0)->text(2) == QStringLiteral("Converting..."); },
                          60s));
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

  Boxes.Answers = {IDYES};
  Click(Find("ButtonExit"));
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  EXPECT_EQ(Boxes.Calls[0].Text, QStringLiteral("Do you really want to cancel the conversion?"));
  ASSERT_TRUE(PumpUntil([this] { return OnSummary(); }, 60s));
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
