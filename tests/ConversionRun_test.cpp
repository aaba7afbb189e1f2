// The conversion run and the join task of the main window: building a batch
// from the file list, the progress and end notices, the end of the batch
// with its sound, count-down and summary, and the engine's log lines. Most
// batches run on the real engine; the end notices are given by hand only
// where the engine cannot be made to give them in the order a case needs.
#include "Main.h"

#include "AppTestSupport.h"
#include "ConversionSupport.h"
#include "Edition.h"
#include "FFLog.h"
#include "FakeTranscoder.h"
#include "FileListModel.h"
#include "Log.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "Shutdown.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Half a second of MP3 whose VBR header claims 91 875 frames of 1152
// samples at 44.1 kHz: the file says it lasts 40 minutes (2 400 000 000
// microseconds, beyond a 32-bit count). Empty on failure.
std::string ClaimingMp3(std::string* error) {
  // The fixture is a real half-second MP3, so it decodes normally. Only the frame count in its
  // header is changed below, which makes the length the file claims differ from what it plays.
  TFixtureParams params;
  params.container = "mp3";
  params.audioCodec = "libmp3lame";
  params.seconds = 0.5;
  // An empty path is handed straight back as the failure, with the fixture helper's text left in
  // *error.
  const std::string path = FixtureFile("claims40min.mp3", params, error);
  if (path.empty()) return {};
  // The whole file is searched as bytes, and the first match is taken. The "Xing" tag is tried
  // before "Info", since either may start the VBR header.
  std::string bytes = ReadWholeFile(path);
  size_t tag = bytes.find("Xing");
  if (tag == std::string::npos) tag = bytes.find("Info");
  // The flags word, then the frame count (big-endian) when flag 1 is set.
  if (tag == std::string::npos || (static_cast<unsigned char>(bytes[tag + 7]) & 1) == 0) {
    *error = "no VBR header with a frame count";
    return {};
  }
  const std::uint32_t frames = 91875;
  // Writes bytes tag+8 to tag+11, most significant first: 91875 is 0x000166E3, giving 00 01 66 E3.
  // At 1152 samples per frame and 44.1 kHz, 91875 × 1152 / 44100 = 2400 s.
  for (int i = 0; i < 4; ++i) bytes[tag + 8 + static_cast<size_t>(i)] = static_cast<char>(frames >> (24 - 8 * i));
  // The patched bytes go to a file of their own, so the encoded fixture at `path` stays as it was
  // written.
  const std::string patched = FixtureDir() + "/claims40min-patched.mp3";
  WriteTextFile(patched, bytes);
  return patched;
}

// These tests drive the window's conversion slots directly rather than by clicks. They set
// GlobalVars, fill the file list, then either post the start event or call the progress and end
// handlers. Afterwards they read the rows, labels and globals, and the sounds, power requests and
// log lines the fixture records.
class ConversionRun : public TConversionTest {
 protected:
  // The main window on the run tree, its target the first WAV preset
  // (11025 Hz mono) in the output folder, with the finish sound on.
  TFormMain& Start() {
    Form = MakeMainForm(Tree, QStringLiteral("Media Converter"));
    // Pending events are handled before the globals below are set.
    QCoreApplication::processEvents();
    // Format 0 in the psWAV slot with preset 0. Decoded outputs are checked against it later:
    // 11025 Hz, one channel.
    ChooseAudio(0, psWAV, 0);
    GlobalVars.OutputFileDir = OutDir();
    GlobalVars.PlayASoundWhenFinished = true;
    GlobalVars.ShutDownWhenFinished = false;
    // The batch is run and checked from this page, as the target page's Next would leave it. Tests
    // that run a second batch put it back here, because the batch ends on the summary page.
    Form->PageControlMain->setCurrentWidget(Form->TabSheetStep3);
    return *Form;
  }
  // Sets the format class, the audio format index and one slot's preset. The other slots keep what
  // they held.
  static void ChooseAudio(int format, TPresetSlot slot, int preset) {
    GlobalVars.OutputFormatClass = 2;
    GlobalVars.OutputAudioFormat = static_cast<std::uint8_t>(format);
    GlobalVars.OutputPresets[slot] = preset;
  }

  // Has no trailing slash; OutFile adds the '/' between folder and name.
  QString OutDir() const { return Q(Out.path()); }
  QString OutFile(const char* name) const { return OutDir() + u'/' + QString::fromUtf8(name); }
  std::string Wav(const std::string& name, double seconds) {
    const std::string path = In.file(name);
    // The tone is written only when the file is missing. A later call with the same name reuses it
    // whatever `seconds` it asks for; for example, the loops that call Wav("x.wav", 1.0) each
    // round write it once.
    if (!QFile::exists(Q(path))) WriteToneWav(path, seconds, 44100, 2);
    return path;
  }
  // Defaults describe a row with nothing probed: duration 0, and size and aspect -1. A join row
  // shows 0 as "Duration is not preseted" and -1 sizes as "-1x-1".
  static TFileListRow Row(const std::string& path, std::int64_t duration = 0, int width = -1, int height = -1,
                          double aspect = -1) {
    TFileListRow row;
    row.FileFullName = Q(path);
    row.RealDuration = duration;
    row.Width = width;
    row.Height = height;
    row.DisplayAspectRatio = aspect;
    return row;
  }
  void List(const std::vector<TFileListRow>& rows) {
    // Each call replaces the whole list rather than adding to it.
    Form->FileList->Clear();
    for (const TFileListRow& row : rows) Form->FileList->Append(row);
  }

  static void PumpFor(std::chrono::milliseconds span) {
    // The condition is never true, so events are handled for the whole span and the timeout result
    // is dropped.
    PumpUntil([] { return false; }, span);
  }
  // The batch as the target page's Next starts it.
  bool RunBatch() {
    // The start event is posted, not sent, so the batch starts from the event loop as it does in
    // the program. The result is whether the summary page was reached in time.
    QCoreApplication::postEvent(Form.get(), new QEvent(WM_STARTCONVERT));
    return PumpUntil([this] { return OnSummary(); });
  }

  // An end notice given on a thread of its own, as the engine's notifiers do.
  std::thread Notify(const TTerminateInfo& info, std::atomic<bool>& returned) {
    returned = false;
    // `info` is copied into the thread, but `returned` is shared by reference and must outlive the
    // join. It is set only after the handler comes back, which lets a test see whether the handler
    // is still blocked.
    return std::thread([this, info, &returned] {
      Form->FFEncoderTerminate(&Form->FFEncoder, info);
      returned = true;
    });
  }
  void NotifyAndWait(const TTerminateInfo& info) {
    std::atomic<bool> returned{false};
    std::thread notifier = Notify(info, returned);
    // The GUI thread keeps handling events while the notifier runs, instead of blocking in join at
    // once. The notice's effects are read only after the join.
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 10s));
    notifier.join();
  }
  // Tasks whose transcoders never touch a file; the probe still reads the
  // inputs.
  void UseFakeTranscoders() {
    // One plan is shared by every transcoder the factory makes. The lambda holds its own
    // shared_ptr, so the plan lives as long as the factory.
    auto plan = std::make_shared<TFakePlan>();
    Form->FFEncoder.SetTranscoderFactory(
        [plan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, plan); });
  }

  // Returns nullptr for a row past the last one.
  QTreeWidgetItem* Item(int row) const { return Form->ListViewConverting->topLevelItem(row); }
  // The label is looked up by object name and used without a check, so it must exist under that
  // name.
  QString Text(const char* label) const { return Form->findChild<QLabel*>(QString::fromLatin1(label))->text(); }
  // Joined as total/succeeded/failed, e.g. "3/2/1" for three counted files of which one failed.
  QString Summary() const {
    return Form->LabelFinishTotalFiles->text() + u'/' + Form->LabelFinishSuccessed->text() + u'/' +
           Form->LabelFinishFailed->text();
  }
  int LogCount(const QString& prefix) const {
    int count = 0;
    // Counts over every line the log holds, so lines from an earlier batch in the same test are
    // counted too.
    for (const QString& line : Log->Lines()) count += line.startsWith(prefix) ? 1 : 0;
    return count;
  }
  QString SoundFile(const char* name) const {
    // Sound.Played records full paths of this form, so tests compare against it.
    return Tree.Dir() + QStringLiteral("sounds/") + QString::fromLatin1(name);
  }

  // Inputs are kept apart from the Out folder, so input names and output names never share a
  // directory.
  TTempDir In;
};

}  // namespace

// ---- a batch of files ----------------------------------------------------------------

TEST_F(ConversionRun, FileGoneBeforeTheStartIsSkippedCountedAndTheOthersConvert) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  const std::string a = Wav("a.wav", 1.0), b = Wav("b.wav", 1.0), c = Wav("c.wav", 3.0);
  // The list's own durations differ from the files' on purpose: the batch
  // counts what it measured when it built each task.
  List({Row(a, 1'000'000), Row(b, 7'000'000), Row(c, 3'000'000)});
  // The file is deleted after the list was filled, so the list still holds its row, but the batch
  // cannot load it.
  std::remove(b.c_str());

  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(LogCount(QStringLiteral("File load error: ")), 1);
  EXPECT_EQ(LogCount(QStringLiteral("File has been added to convert list.")), 2);
  // Only files that loaded get a progress row; b.wav has none.
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 2);
  // TaskTotal counts the two built tasks, while the summary's total below also counts the skipped
  // file: 3.
  EXPECT_EQ(GlobalVars.TaskTotal, 2);
  EXPECT_EQ(GlobalVars.TaskSucceeded, 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Item(row)->text(2), QStringLiteral("Finish.")) << row;
    EXPECT_EQ(Item(row)->text(3), QStringLiteral("100%")) << row;
    EXPECT_EQ(Item(row)->text(4), Q(In.path()) + u'/') << row;
  }
  EXPECT_EQ(Item(0)->text(0), QStringLiteral("a.wav"));
  // Shows the measured one second, not the listed value. For b.wav, the listed 7 s would be the
  // tell.
  EXPECT_EQ(Item(0)->text(1), QStringLiteral("00:00:01.000"));
  EXPECT_EQ(Item(1)->text(0), QStringLiteral("c.wav"));
  EXPECT_EQ(Item(1)->text(1), QStringLiteral("00:00:03.000"));
  // 1 s for a.wav plus 3 s for c.wav gives 4 000 000 microseconds, both done and in total.
  EXPECT_EQ(GlobalVars.BatchDoneDuration, 4'000'000);
  EXPECT_EQ(GlobalVars.BatchTotalDuration, 4'000'000);

  // The skipped file is a failure of the batch, with its reason.
  EXPECT_EQ(Summary(), QStringLiteral("3/2/1"));
  EXPECT_TRUE(form.MemoErrorLog->isVisibleTo(&form));
  EXPECT_TRUE(form.MemoErrorLog->toPlainText().startsWith(QStringLiteral("File load error: ")));
  EXPECT_TRUE(form.MemoErrorLog->toPlainText().contains(QStringLiteral("b.wav")));
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
  EXPECT_FALSE(form.FFEncoder.Working());
  EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
  // After the batch the current-file label and the progress label are back at their idle texts.
  EXPECT_EQ(Text("LabelCurrentFile"), QStringLiteral("..."));
  EXPECT_EQ(Text("LabelProgress"), QStringLiteral("0%"));

  for (const char* name : {"a.wav", "c.wav"}) {
    const TDecoded out = Decode(OutFile(name));
    ASSERT_TRUE(out.Loaded) << name;
    EXPECT_EQ(out.SampleRate, 11025) << name;
    EXPECT_EQ(out.Channels, 1) << name;
  }
  // The output keeps the input's length within 50 ms.
  EXPECT_NEAR(Decode(OutFile("c.wav")).Duration, 3'000'000, 50'000);

  // The next batch starts from nothing: its own tasks, counts and errors.
  List({Row(a, 1'000'000)});
  // The first batch left the window on the summary page.
  form.PageControlMain->setCurrentWidget(form.TabSheetStep3);
  // Cleared so that only this batch's sound is compared.
  Sound.Played.clear();
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(Summary(), QStringLiteral("1/1/0"));
  EXPECT_FALSE(form.MemoErrorLog->isVisibleTo(&form));
  EXPECT_EQ(GlobalVars.BatchDoneDuration, 1'000'000);
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("done.wav")});
  // a.wav is still in Out from the first batch. The new output takes "(1)" before the extension
  // instead of writing over it.
  EXPECT_TRUE(Decode(OutFile("a(1).wav")).Loaded);
}

TEST_F(ConversionRun, BatchWithoutATaskEndsAtTheSummaryWithTheReasons) {
  TWatchdog watchdog(60s);
  TFormMain& form = Start();
  // One file that cannot be read, one whose output cannot be written.
  GlobalVars.OutputFileDir = OutDir() + QStringLiteral("/not/there");
  List({Row(In.file("missing.wav")), Row(Wav("fine.wav", 0.5))});

  ASSERT_TRUE(RunBatch());
  EXPECT_FALSE(form.FFEncoder.Working());
  EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
  // Neither file got a row, so the batch goes straight to the summary with both counted as
  // failures.
  EXPECT_EQ(form.ListViewConverting->topLevelItemCount(), 0);
  EXPECT_EQ(Summary(), QStringLiteral("2/0/2"));
  const QStringList memo = form.MemoErrorLog->toPlainText().split(u'\n');
  // Exactly one memo line per file, in list order: the load error first, then the convert error.
  ASSERT_EQ(memo.size(), 2);
  EXPECT_TRUE(memo[0].startsWith(QStringLiteral("File load error: ")));
  EXPECT_TRUE(memo[1].startsWith(QStringLiteral("Cannot do convert, error: ")));
  // The convert error is logged once, as well as shown in the memo.
  EXPECT_EQ(LogCount(QStringLiteral("Cannot do convert, error: ")), 1);
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
}

TEST_F(ConversionRun, InputLongerThan32BitMicrosecondsIsCountedWhole) {
  TWatchdog watchdog(120s);
  TFormMain& form = Start();
  std::string error;
  const std::string path = ClaimingMp3(&error);
  ASSERT_FALSE(path.empty()) << error;
  List({Row(path)});

  ASSERT_TRUE(RunBatch());
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 1);
  // TaskDurations holds the duration measured for each built task, one per task.
  ASSERT_EQ(form.TaskDurations().size(), 1u);
  const std::int64_t claimed = form.TaskDurations()[0];
  // 2 400 000 000 µs is more than 2 147 483 647, so in a signed 32-bit count it would wrap to −1
  // 894 967 296. The tolerance is 0.1 s.
  EXPECT_NEAR(claimed, 2'400'000'000, 100'000);
  // 2400 s shows as 40 minutes.
  EXPECT_TRUE(Item(0)->text(1).startsWith(QStringLiteral("00:40:00.")));
  EXPECT_EQ(GlobalVars.BatchTotalDuration, claimed);
  EXPECT_EQ(Summary(), QStringLiteral("1/1/0"));
  // The done total takes the task's claimed duration when it completes, although the file plays
  // only half a second.
  EXPECT_EQ(GlobalVars.BatchDoneDuration, claimed);
}

// ---- the end notices ------------------------------------------------------------------

TEST_F(ConversionRun, TaskEndNoticesUpdateTheirRowsAndCounts) {
  TFormMain& form = Start();
  // The tasks never convert anything, so the end notices below are given by hand.
  UseFakeTranscoders();
  List({Row(Wav("x.wav", 1.0)), Row(Wav("y.wav", 2.0))});
  // Builds the tasks and their rows without starting the batch.
  form.BuildTaskList();
  ASSERT_EQ(form.FFEncoder.TaskCount(), 2);
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 2);

  struct TCase {
    TTerminateInfo Notice;
    const char* Status;
    const char* Progress;
    int Succeeded;
    std::int64_t Done;
    const char* ErrorLine;  // nullptr: none
  };
  // Counters are reset before each case, so each expectation is that notice alone. A completed x
  // adds its 1 s, a completed y its 2 s, and a failure keeps the row's last progress text.
  const TCase cases[] = {
      {{0, true, false, ""}, "Finish.", "100%", 1, 1'000'000, nullptr},
      {{1, false, false, ""}, "Failed.", "37%", 0, 0, nullptr},
      // An error text on a completed task: a success with a note.
      {{1, true, true, "late trouble"}, "Finish.", "100%", 1, 2'000'000, "File (1): late trouble"},
      {{0, false, true, "broken"}, "Failed.", "37%", 0, 0, "File (0): broken"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status + std::string(" ") + c.Notice.ErrorText);
    GlobalVars.TaskSucceeded = 0;
    GlobalVars.BatchDoneDuration = 0;
    GlobalVars.ConvertErrors.clear();
    TerminatedTasks = 0;
    QTreeWidgetItem* item = Item(c.Notice.TaskIndex);
    // The row is put back to mid-run texts, so each notice's changes show.
    item->setText(2, QStringLiteral("Converting..."));
    item->setText(3, QStringLiteral("37%"));
    NotifyAndWait(c.Notice);
    EXPECT_EQ(item->text(2), QString::fromLatin1(c.Status));
    EXPECT_EQ(item->text(3), QString::fromLatin1(c.Progress));
    EXPECT_EQ(GlobalVars.TaskSucceeded, c.Succeeded);
    EXPECT_EQ(GlobalVars.BatchDoneDuration, c.Done);
    // Exactly one notice was counted as handled.
    EXPECT_EQ(TerminatedTasks.load(), 1);
    // An error notice adds one line, "File (index): text"; a notice without an error text adds
    // none.
    EXPECT_EQ(GlobalVars.ConvertErrors,
              c.ErrorLine != nullptr ? QStringList{QString::fromLatin1(c.ErrorLine)} : QStringList{});
  }
  // The other row was never touched.
  EXPECT_EQ(Item(0)->text(0), QStringLiteral("x.wav"));

  // A join's one row keeps its size and aspect texts whatever the outcome.
  GlobalVars.Merge = true;
  Item(0)->setText(2, QStringLiteral("640x480"));
  Item(0)->setText(3, QStringLiteral("1.5"));
  for (bool completed : {true, false}) {
    NotifyAndWait({0, completed, false, ""});
    EXPECT_EQ(Item(0)->text(2), QStringLiteral("640x480"));
    EXPECT_EQ(Item(0)->text(3), QStringLiteral("1.5"));
  }
  // The built tasks were never run and are dropped here.
  form.FFEncoder.ClearTasks();
}

TEST_F(ConversionRun, AllTasksNoticeWaitsForEveryTaskNoticeThenEndsTheBatch) {
  TWatchdog watchdog(60s);
  TFormMain& form = Start();
  UseFakeTranscoders();
  struct TCase {
    bool First, Second;
    const char* Sound;
    const char* Summary;
  };
  // done.wav is expected only when both tasks succeed; any failure gives fail.wav and its count.
  for (const TCase& c : {TCase{true, true, "done.wav", "2/2/0"}, TCase{true, false, "fail.wav", "2/1/1"},
                         TCase{false, false, "fail.wav", "2/0/2"}}) {
    SCOPED_TRACE(c.Summary);
    // Each round restarts from the progress page, because the round before ended on the summary.
    form.PageControlMain->setCurrentWidget(form.TabSheetStep3);
    Sound.Played.clear();
    List({Row(Wav("x.wav", 1.0)), Row(Wav("y.wav", 1.0))});
    form.BuildTaskList();
    ASSERT_EQ(form.FFEncoder.TaskCount(), 2);
    // Set by hand, because no batch start set them.
    GlobalVars.TaskTotal = 2;
    GlobalVars.TaskSucceeded = 0;
    TerminatedTasks = 0;

    std::atomic<bool> allReturned{false};
    // Task index −1 is the notice for all tasks. It runs on its own thread because it is expected
    // to block until every task's notice has come.
    std::thread all = Notify({-1, true, false, ""}, allReturned);
    PumpFor(150ms);
    // 150 ms on, it is still waiting and the tasks are still there.
    EXPECT_FALSE(allReturned);
    EXPECT_EQ(form.FFEncoder.TaskCount(), 2);
    NotifyAndWait({0, c.First, false, ""});
    PumpFor(100ms);
    EXPECT_FALSE(allReturned);
    EXPECT_EQ(form.FFEncoder.TaskCount(), 2);
    // One of two task notices is not enough to end the batch.
    EXPECT_FALSE(OnSummary());
    NotifyAndWait({1, c.Second, false, ""});
    // The last task notice releases the waiting notice, which then ends the batch.
    EXPECT_TRUE(PumpUntil([&] { return allReturned.load(); }, 10s));
    all.join();

    // Ending the batch clears the tasks and resets the current-file label and the bar.
    EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
    EXPECT_TRUE(OnSummary());
    EXPECT_EQ(Summary(), QString::fromLatin1(c.Summary));
    EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile(c.Sound)});
    EXPECT_EQ(Text("LabelCurrentFile"), QStringLiteral("..."));
    EXPECT_EQ(form.ProgressBar->value(), 0);
  }
}

TEST_F(ConversionRun, ShutdownCountdownDecidesThePowerOff) {
  TFormMain& form = Start();
  // The sound is off, so the power request is the only outcome checked.
  GlobalVars.ShutDownWhenFinished = true;
  GlobalVars.PlayASoundWhenFinished = false;
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    Power.Requests.clear();
    form.PageControlMain->setCurrentWidget(form.TabSheetStep3);
    bool sawCountdown = false;
    // Fires inside the countdown's own modal loop, which WMConvertDone is expected to enter. It
    // finds the dialog as the active modal widget and answers it; if none is shown, sawCountdown
    // stays false.
    QTimer::singleShot(50ms, [&] {
      auto* countdown = qobject_cast<TFormShutdown*>(QApplication::activeModalWidget());
      sawCountdown = countdown != nullptr;
      if (countdown == nullptr) return;
      if (accept)
        countdown->accept();
      else
        countdown->reject();
    });
    // Returns only after the countdown dialog has been answered.
    form.WMConvertDone();
    EXPECT_TRUE(sawCountdown);
    // Accepting asks for one power-off; rejecting asks for nothing.
    EXPECT_EQ(Power.Requests, accept ? std::vector<TPowerRequest>{TPowerRequest::PowerOff}
                                     : std::vector<TPowerRequest>{});
    // The summary is reached either way.
    EXPECT_TRUE(OnSummary());
  }
  // No sound plays with PlayASoundWhenFinished off.
  EXPECT_TRUE(Sound.Played.empty());
}

// ---- progress -------------------------------------------------------------------------

TEST_F(ConversionRun, ProgressNoticesSetBarLabelsAndEstimate) {
  TFormMain& form = Start();
  UseFakeTranscoders();
  List({Row(Wav("p.wav", 1.0))});
  form.BuildTaskList();
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 1);

  struct TCase {
    std::int64_t Current, Total, BatchTotal, BatchDone;
    int Bar;
    const char *Label, *Progress, *Status, *Estimated, *Left;
  };
  // Applied in order: a notice without a total leaves the bar as it was.
  const TCase cases[] = {
      {1'000'000, 4'000'000, 2'000'000, 1'000'000, 25, "25%", "25%", "Converting...", "0:01:23", "0:00:00"},
      {1'000'000, 0, 0, 0, 25, "25%", "N/A", "Converting...", "...", "..."},
      {5'000'000, 4'000'000, 10'000'000, 0, 100, "100%", "100%", "Converting...", "0:02:46", "0:01:23"},
      {-10, 100, 100, 0, 0, "0%", "0%", "Converting...", "...", "..."},
      // Beyond 32 bits, in every product and sum.
      {3'000'000'000, 4'000'000'000, 6'000'000'000, 0, 75, "75%", "75%", "Converting...", "0:02:46", "0:01:23"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Current);
    // 83.2 seconds into the batch.
    GlobalVars.BatchStartTime = std::chrono::steady_clock::now() - 83200ms;
    GlobalVars.BatchTotalDuration = c.BatchTotal;
    GlobalVars.BatchDoneDuration = c.BatchDone;
    TProgressInfo info;
    info.TaskIndex = 0;
    info.CurrentTime = c.Current;
    info.TotalDuration = c.Total;
    // The handler is called directly on the GUI thread, not through the engine.
    form.FFEncoderProgress(&form.FFEncoder, &info);
    EXPECT_EQ(form.ProgressBar->value(), c.Bar);
    EXPECT_EQ(Text("LabelProgress"), QString::fromLatin1(c.Label));
    EXPECT_EQ(Item(0)->text(3), QString::fromLatin1(c.Progress));
    EXPECT_EQ(Item(0)->text(2), QString::fromLatin1(c.Status));
    EXPECT_EQ(Text("LabelEstimated"), QString::fromLatin1(c.Estimated));
    EXPECT_EQ(Text("LabelTimeLeft"), QString::fromLatin1(c.Left));
    EXPECT_EQ(Text("LabelElapsed"), QStringLiteral("0:01:23"));
    // Outside a join the label shows the task's input path.
    EXPECT_EQ(Text("LabelCurrentFile"), Q(In.file("p.wav")));
  }

  // A join shows the output file and leaves the row's texts alone.
  GlobalVars.Merge = true;
  // In a join, column 4 of the row holds the output path that the label shows.
  Item(0)->setText(2, QStringLiteral("320x240"));
  Item(0)->setText(4, OutFile("Output_Merge.wav"));
  TProgressInfo info;
  info.CurrentTime = 1'000'000;
  info.TotalDuration = 2'000'000;
  form.FFEncoderProgress(&form.FFEncoder, &info);
  EXPECT_EQ(Text("LabelCurrentFile"), OutFile("Output_Merge.wav"));
  EXPECT_EQ(Text("LabelProgress"), QStringLiteral("50%"));
  // The row's size text is left alone by the progress notice.
  EXPECT_EQ(Item(0)->text(2), QStringLiteral("320x240"));

  // A path longer than the label keeps both its ends in sight and is whole
  // in the tool tip.
  const QString longPath = OutDir() + u'/' + QString(120, u'a') + QStringLiteral("Output_Merge.wav");
  // The path is 120 characters longer than any label here could show.
  Item(0)->setText(4, longPath);
  form.FFEncoderProgress(&form.FFEncoder, &info);
  const auto* current = form.findChild<QLabel*>(QStringLiteral("LabelCurrentFile"));
  ASSERT_NE(current, nullptr);
  // The shown text fits the label's width and keeps its first four characters and its ending, so
  // it is elided in the middle. The full path goes to the tool tip.
  EXPECT_LE(current->fontMetrics().horizontalAdvance(current->text()), current->width());
  EXPECT_TRUE(current->text().startsWith(longPath.left(4))) << current->text().toStdString();
  EXPECT_TRUE(current->text().endsWith(QStringLiteral("Merge.wav"))) << current->text().toStdString();
  EXPECT_EQ(current->toolTip(), longPath);
  // The built task was never run and is dropped here.
  form.FFEncoder.ClearTasks();
}

// ---- the log and the controls ------------------------------------------------------------

TEST_F(ConversionRun, EngineLogLinesReachTheLogWindowAtErrorLevel) {
  TFormMain& form = Start();
  form.FFLoggerLog(nullptr, 1234, llError, "abc");
  // The line is '#', the given id, a dot and a level mark, then the text.
  EXPECT_EQ(Log->Lines().back(), QStringLiteral("#1234.3: abc"));

  // From a thread of the engine, through the process's log sink.
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> threadId{0};
  // The worker logs through the process's log sink, as the engine's threads do. Only the
  // error-level line should reach the window, tagged with the worker's own thread id.
  std::thread worker([&] {
    threadId = CurrentThreadIdForLog();
    LogMessage(nullptr, llInfo, "not at this level");
    LogMessage(nullptr, llError, "from a worker");
    done = true;
  });
  // Events are handled while the worker runs, as when waiting for a notice.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_EQ(Log->Lines().back(), QStringLiteral("#%1.3: from a worker").arg(threadId.load()));
  EXPECT_FALSE(Log->Lines().join(u'\n').contains(QStringLiteral("not at this level")));
}

TEST_F(ConversionRun, OpenFolderOpensOnlyAnExistingFolder) {
  TFormMain& form = Start();
  struct TCase {
    QString Folder;
    bool Opens;
  };
  for (const TCase& c : {TCase{OutDir(), true}, TCase{OutDir() + QStringLiteral("/gone"), false},
                         TCase{Q(Wav("file.wav", 0.1)), false}}) {
    SCOPED_TRACE(c.Folder.toStdString());
    Shell.Opened.clear();
    GlobalVars.OutputFileDir = c.Folder;
    form.LabelOpenFolderClick();
    ASSERT_EQ(Shell.Opened.size(), c.Opens ? 1u : 0u);
    // The folder is opened as a local file URL.
    if (c.Opens) EXPECT_EQ(Shell.Opened[0], QUrl::fromLocalFile(c.Folder));
  }
}

// ---- join ------------------------------------------------------------------------------

TEST_F(ConversionRun, JoinMakesOneUniqueOutputOfAllFiles) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  // Format 1 in the psMP3 slot with preset 0, so the join writes Output_Merge.mp3.
  ChooseAudio(1, psMP3, 0);
  // An empty file already holds the join's default name. The output must therefore take "(1)", and
  // the empty file must keep its size of 0.
  WriteTextFile(Out.file("Output_Merge.mp3"), "");
  List({Row(Wav("a.wav", 1.0), 1'000'000), Row(Wav("b.wav", 1.0), 1'000'000), Row(Wav("c.wav", 1.0), 1'000'000)});

  ASSERT_TRUE(RunBatch());
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 3);
  // Every input row shows the one shared output path.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Item(row)->text(4), OutFile("Output_Merge(1).mp3")) << row;
  EXPECT_EQ(form.ListViewConverting->headerItem()->text(2), QStringLiteral("Width x Height"));
  EXPECT_EQ(form.ListViewConverting->headerItem()->text(3), QStringLiteral("Aspect Ratio"));
  EXPECT_EQ(Text("LabelCurrentFileTitle"), QStringLiteral("Output file:"));
  // The rows were listed without a size, so -1 by -1 is shown.
  EXPECT_EQ(Item(0)->text(2), QStringLiteral("-1x-1"));
  // The three inputs make one task, so the summary counts one file.
  EXPECT_EQ(Summary(), QStringLiteral("1/1/0"));
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("done.wav")});
  EXPECT_EQ(QFileInfo(OutFile("Output_Merge.mp3")).size(), 0);
  // One task of three inputs: one file three seconds long.
  const TDecoded out = Decode(OutFile("Output_Merge(1).mp3"));
  ASSERT_TRUE(out.Loaded);
  EXPECT_NE(out.AudioCodec.find("mp3"), std::string::npos) << out.AudioCodec;
  // Three 1-second inputs give about 3 s, within 150 ms.
  EXPECT_NEAR(out.Duration, 3'000'000, 150'000);
  EXPECT_FALSE(QFile::exists(OutFile("a.mp3")));
}

TEST_F(ConversionRun, JoinTakesTwentyFilesAndCountsTheRest) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  std::vector<TFileListRow> rows;
  // Twenty-two parts of 0.2 s each, so a join of 20 of them lasts 4 s.
  for (int i = 0; i < 22; ++i) rows.push_back(Row(Wav("part" + std::to_string(i) + ".wav", 0.2), 200'000));
  List(rows);

  ASSERT_TRUE(RunBatch());
  // Only the first 20 files go into the join; each of the other two is logged with this error.
  EXPECT_EQ(LogCount(QStringLiteral("Adding file error: max input files 20 reached")), 2);
  EXPECT_EQ(form.ListViewConverting->topLevelItemCount(), 20);
  // The last row is the twentieth file, part19.
  EXPECT_EQ(Item(19)->text(0), QStringLiteral("part19.wav"));
  // The join is one file, and each refused part counts as one more: 3 in total, 1 done, 2 failed.
  EXPECT_EQ(Summary(), QStringLiteral("3/1/2"));
  EXPECT_EQ(form.MemoErrorLog->toPlainText().count(QStringLiteral("max input files 20 reached")), 2);
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
  EXPECT_NEAR(Decode(OutFile("Output_Merge.wav")).Duration, 4'000'000, 100'000);
}

TEST_F(ConversionRun, JoinRowsShowTheListedSizeAspectAndDuration) {
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  struct TCase {
    TFileListRow Listed;
    const char *Duration, *Size, *Aspect;
  };
  const std::string clip = Wav("clip.wav", 0.2);
  const TCase cases[] = {
      {Row(clip, 2'500'000, 640, 480, double(16.0f / 9.0f)), "00:00:02.500", "640x480", "1.77777779102325"},
      {Row(clip, 0, -1, -1, -1), "Duration is not preseted", "-1x-1", "-1"},
      {Row(clip, 3'723'000'000, 1920, 1080, 1.5), "01:02:03.000", "1920x1080", "1.5"},
  };
  std::vector<TFileListRow> rows;
  for (const TCase& c : cases) rows.push_back(c.Listed);
  List(rows);
  // Builds the join task and its rows without running it.
  form.BuildJoinTask();
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 3);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Item(row)->text(0), QStringLiteral("clip.wav"));
    EXPECT_EQ(Item(row)->text(1), QString::fromLatin1(cases[row].Duration));
    EXPECT_EQ(Item(row)->text(2), QString::fromLatin1(cases[row].Size));
    EXPECT_EQ(Item(row)->text(3), QString::fromLatin1(cases[row].Aspect));
  }
  // Known durations only.
  EXPECT_EQ(GlobalVars.BatchTotalDuration, 2'500'000 + 3'723'000'000);
  // All three rows feed one task.
  EXPECT_EQ(form.FFEncoder.TaskCount(), 1);
  form.FFEncoder.ClearTasks();
}

TEST_F(ConversionRun, JoinStartsWithTheFirstFileItCanRead) {
  TWatchdog watchdog(180s);
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  List({Row(In.file("missing.wav")), Row(Wav("a.wav", 1.0), 1'000'000), Row(Wav("b.wav", 2.0), 2'000'000)});

  ASSERT_TRUE(RunBatch());
  // The window's own lines (the engine's start with '#').
  QStringList lines = Log->Lines();
  // Engine lines start with '#', as the log test shows, so removing them leaves the window's own
  // lines.
  lines.removeIf([](const QString& line) { return line.startsWith(u'#'); });
  ASSERT_GE(lines.size(), 3);
  // The unreadable first file is refused, and the join is built from the next readable file on.
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Adding file error: ")));
  EXPECT_TRUE(lines[0].contains(QStringLiteral("missing.wav")));
  EXPECT_EQ(lines[1], QStringLiteral("File has been added to convert list."));
  ASSERT_EQ(form.ListViewConverting->topLevelItemCount(), 2);
  EXPECT_EQ(Item(0)->text(0), QStringLiteral("a.wav"));
  EXPECT_EQ(Item(1)->text(0), QStringLiteral("b.wav"));
  // One join task that succeeded, plus one refused file counted as failed.
  EXPECT_EQ(Summary(), QStringLiteral("2/1/1"));
  // The join of a 1-second and a 2-second input lasts about 3 s.
  EXPECT_NEAR(Decode(OutFile("Output_Merge.wav")).Duration, 3'000'000, 100'000);
}

TEST_F(ConversionRun, JoinWithoutAnyInputEndsAtTheSummary) {
  TWatchdog watchdog(60s);
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  List({Row(In.file("missing1.wav")), Row(In.file("missing2.wav"))});

  ASSERT_TRUE(RunBatch());
  EXPECT_FALSE(form.FFEncoder.Working());
  EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
  // With no readable input no task is built. The join still counts as one failed file, although
  // the memo holds two adding errors.
  EXPECT_EQ(Summary(), QStringLiteral("1/0/1"));
  EXPECT_EQ(form.MemoErrorLog->toPlainText().count(QStringLiteral("Adding file error: ")), 2);
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
  // No output file is made when the join has no inputs.
  EXPECT_FALSE(QFile::exists(OutFile("Output_Merge.wav")));
}

TEST_F(ConversionRun, JoinWhoseOutputIsRefusedEndsAtTheSummaryWithTheReason) {
  TWatchdog watchdog(60s);
  TFormMain& form = Start();
  GlobalVars.Merge = true;
  // The output folder does not exist, so the join's output is refused after its inputs are read.
  GlobalVars.OutputFileDir = OutDir() + QStringLiteral("/not/there");
  List({Row(Wav("a.wav", 0.5), 500'000), Row(Wav("b.wav", 0.5), 500'000)});

  ASSERT_TRUE(RunBatch());
  EXPECT_FALSE(form.FFEncoder.Working());
  EXPECT_EQ(form.FFEncoder.TaskCount(), 0);
  // The join is the batch's one task, and it failed.
  EXPECT_EQ(Summary(), QStringLiteral("1/0/1"));
  const QStringList memo = form.MemoErrorLog->toPlainText().split(u'\n');
  // One memo line: the convert error, followed by the engine's reason.
  ASSERT_EQ(memo.size(), 1);
  EXPECT_TRUE(memo[0].startsWith(QStringLiteral("Cannot do convert, error: "))) << memo[0].toStdString();
  EXPECT_GT(memo[0].size(), QStringLiteral("Cannot do convert, error: ").size()) << "the engine's reason follows";
  EXPECT_EQ(LogCount(QStringLiteral("Cannot do convert, error: ")), 1);
  EXPECT_EQ(Sound.Played, std::vector<QString>{SoundFile("fail.wav")});
  // The refused output did not create the missing folders.
  EXPECT_FALSE(QDir(OutDir() + QStringLiteral("/not")).exists());
}
