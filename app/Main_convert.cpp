// The conversion road: the progress and summary pages, building the tasks of
// a batch (one per file, or one join task), and following them to the end.
//
// This is the one unit of the main window that other threads call into: the
// engine's end notices arrive on its notifier threads. Everything they change
// is handed to the user-interface thread and waited for there; the only
// things done on a notifier thread are the all-tasks notice's wait for the
// per-task notices and its ClearTasks.
#include "Main.h"
#include "FormParts.h"

#include "ClickableLabel.h"
#include "FFLog.h"
#include "FileListModel.h"
#include "FinishSound.h"
#include "ListScrollBars.h"
#include "Log.h"
#include "PresetOptions.h"
#include "Shutdown.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>

namespace {

enum TProgressColumn { colName, colDuration, colStatus, colProgress, colPath };

constexpr std::array<int, 5> ProgressColumnWidths{240, 80, 95, 95, 300};

// "Open folder" reads as a link: underlined, and acting on a click.
void MakeFolderLink(QLabel* label, std::function<void()> action) {
  QFont linkFont = label->font();
  linkFont.setUnderline(true);
  label->setFont(linkFont);
  OnClick(label, std::move(action));
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string U(const QString& text) { return text.toStdString(); }

// "h:nn:ss" of a span in seconds; hours are not wrapped, fractions dropped.
QString ClockText(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::max(0.0, std::floor(seconds)));
  return QStringLiteral("%1:%2:%3")
      .arg(whole / 3600)
      .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The line the log window shows for an engine message.
QString EngineLogLine(std::uint32_t threadId, int level, const std::string& message) {
  return QStringLiteral("#%1.%2: ").arg(threadId).arg(level) + Q(message);
}

// The input's folder as the progress list shows it: the name up to and
// including its last delimiter.
QString FolderPart(const QString& fileName) { return WithTrailingBackslash(QFileInfo(fileName).path()); }

// The file list stores an unknown duration as 0.
QString JoinDurationText(std::int64_t microseconds) {
  return microseconds == 0 ? QStringLiteral("Duration is not preseted") : FormatMicrosecondsClock(microseconds);
}

}  // namespace

// ---- the pages -------------------------------------------------------------------

void TFormMain::BuildConvertPages() {
  QWidget* page = TabSheetStep3;
  ListViewConverting = Named(new QTreeWidget(page), "ListViewConverting");
  ListViewConverting->setGeometry(10, 8, MainPageWidth - 20, 200);
  ListViewConverting->setColumnCount(static_cast<int>(ProgressColumnWidths.size()));
  ListViewConverting->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Duration"), QStringLiteral("Status"),
                                       QStringLiteral("Progress"), QStringLiteral("Path")});
  for (size_t column = 0; column < ProgressColumnWidths.size(); ++column)
    ListViewConverting->setColumnWidth(static_cast<int>(column), ProgressColumnWidths[column]);
  ListViewConverting->header()->setStretchLastSection(false);
  ListViewConverting->setRootIsDecorated(false);
  ListViewConverting->setItemsExpandable(false);
  ListViewConverting->setUniformRowHeights(true);
  ListViewConverting->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewConverting->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UseListScrollBarStyle(ListViewConverting);

  LabelCurrentFileTitle =
      MakeLabel(page, "LabelCurrentFileTitle", QStringLiteral("Current file:"), QRect(10, 218, 80, 16));
  LabelCurrentFile = MakeLabel(page, "LabelCurrentFile", QStringLiteral("..."), QRect(102, 218, 443, 16));
  MakeLabel(page, "LabelEstimatedTitle", QStringLiteral("Estimated time:"), QRect(10, 242, 88, 16));
  LabelEstimated = MakeLabel(page, "LabelEstimated", QStringLiteral("..."), QRect(102, 242, 80, 16));
  MakeLabel(page, "LabelElapsedTitle", QStringLiteral("Elapsed time:"), QRect(190, 242, 76, 16));
  LabelElapsed = MakeLabel(page, "LabelElapsed", QStringLiteral("..."), QRect(268, 242, 80, 16));
  MakeLabel(page, "LabelTimeLeftTitle", QStringLiteral("Time left:"), QRect(370, 242, 60, 16));
  LabelTimeLeft = MakeLabel(page, "LabelTimeLeft", QStringLiteral("..."), QRect(432, 242, 110, 16));
  ProgressBar = Named(new QProgressBar(page), "ProgressBar");
  ProgressBar->setGeometry(10, 266, 485, 18);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  LabelProgress = MakeLabel(page, "LabelProgress", QStringLiteral("0%"), QRect(503, 266, 42, 18));

  auto* group = Named(new QGroupBox(page), "GroupBoxFinished");
  group->setGeometry(10, 294, MainPageWidth - 20, 66);
  CheckBoxPlayASound = Named(new QCheckBox(QStringLiteral("&Play a sound when conversion is finished"), group),
                             "CheckBoxPlayASound");
  CheckBoxPlayASound->setGeometry(12, 10, 500, 20);
  CheckBoxShutdown =
      Named(new QCheckBox(QStringLiteral("&Shut down the computer after all tasks are finished"), group),
            "CheckBoxShutdown");
  CheckBoxShutdown->setGeometry(12, 36, 500, 20);
  CheckBoxPreview = Named(new QCheckBox(QStringLiteral("Preview"), page), "CheckBoxPreview");
  CheckBoxPreview->setGeometry(10, 370, 150, 20);
  LabelOpenOutputFolder =
      MakeLabel(page, "LabelOpenOutputFolder", QStringLiteral("Open folder"), QRect(425, 372, 120, 16));
  LabelOpenOutputFolder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  MakeFolderLink(LabelOpenOutputFolder, [this] { LabelOpenFolderClick(); });

  connect(CheckBoxPlayASound, &QCheckBox::toggled, this,
          [](bool checked) { GlobalVars.PlayASoundWhenFinished = checked; });
  connect(CheckBoxShutdown, &QCheckBox::toggled, this, [](bool checked) { GlobalVars.ShutDownWhenFinished = checked; });
  connect(CheckBoxPreview, &QCheckBox::toggled, this, [this](bool checked) { FFEncoder.SetPreview(checked); });

  QWidget* summary = TabSheetStep4;
  MakeLabel(summary, "LabelFinishTotalFilesTitle", QStringLiteral("Total files:"), QRect(24, 92, 90, 16));
  LabelFinishTotalFiles = MakeLabel(summary, "LabelFinishTotalFiles", QStringLiteral("0"), QRect(120, 92, 80, 16));
  MakeLabel(summary, "LabelFinishSuccessedTitle", QStringLiteral("Succeeded:"), QRect(24, 114, 90, 16));
  LabelFinishSuccessed = MakeLabel(summary, "LabelFinishSuccessed", QStringLiteral("0"), QRect(120, 114, 80, 16));
  MakeLabel(summary, "LabelFinishFailedTitle", QStringLiteral("Failed:"), QRect(24, 136, 90, 16));
  LabelFinishFailed = MakeLabel(summary, "LabelFinishFailed", QStringLiteral("0"), QRect(120, 136, 80, 16));
  MemoErrorLog = Named(new QPlainTextEdit(summary), "MemoErrorLog");
  MemoErrorLog->setGeometry(24, 166, MainPageWidth - 48, 196);
  MemoErrorLog->setReadOnly(true);
  MemoErrorLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  UseListScrollBarStyle(MemoErrorLog);
  MemoErrorLog->hide();
  LabelOpenFolder = MakeLabel(summary, "LabelOpenFolder", QStringLiteral("Open folder"), QRect(24, 374, 120, 16));
  MakeFolderLink(LabelOpenFolder, [this] { LabelOpenFolderClick(); });

  FFEncoder.OnProgress.Set([this](void* sender, PProgressInfo info) { FFEncoderProgress(sender, info); });
  FFEncoder.OnTerminate.Set([this](void* sender, const TTerminateInfo& info) { FFEncoderTerminate(sender, info); });
  // The log sink is the process's; its lines go to the log window, which
  // outlives no main window, so the handler needs nothing of this one.
  TFFLogger* logger = GetFFLogger();
  logger->TriggerEventInMainThread = true;
  logger->SetLogLevel(llError);
  logger->SetOnLog([](void*, std::uint32_t threadId, TLogLevel level, const std::string& message) {
    if (FormLog != nullptr) FormLog->AddLine(EngineLogLine(threadId, static_cast<int>(level), message));
  });
}

void TFormMain::ResetProgressStatus() {
  LabelCurrentFile->setText(QStringLiteral("..."));
  LabelEstimated->setText(QStringLiteral("..."));
  LabelElapsed->setText(QStringLiteral("..."));
  LabelTimeLeft->setText(QStringLiteral("..."));
  LabelProgress->setText(QStringLiteral("0%"));
  ProgressBar->setValue(0);
}

void TFormMain::LogLine(const QString& line) {
  if (FormLog != nullptr) FormLog->AddLine(line);
}

void TFormMain::SkipFile(const QString& logLine) {
  LogLine(logLine);
  FBuildErrors << logLine;
  ++FBatchSkipped;
}

// ---- building and starting a batch ----------------------------------------------

void TFormMain::WMStartConvert() {
  // Posted once per click; the pending messages let through below must not
  // start a second batch inside this one.
  if (FBuildingBatch || FFEncoder.Working()) return;
  FBuildingBatch = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FBuildingBatch};
  // The progress page, just shown, is painted before the files are probed.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  // Left over only when a batch never reached its end notice.
  if (FFEncoder.TaskCount() > 0) FFEncoder.ClearTasks();
  FBuildErrors.clear();
  FBatchSkipped = 0;
  ResetProgressStatus();
  QTreeWidgetItem* header = ListViewConverting->headerItem();
  {
    // Probing can take a while; the cursor comes back also when building throws.
    TBusyCursorScope busy;
    if (GlobalVars.Merge) {
      BuildJoinTask();
      GlobalVars.TaskTotal = 1;
      header->setText(colStatus, QStringLiteral("Width x Height"));
      header->setText(colProgress, QStringLiteral("Aspect Ratio"));
      LabelCurrentFileTitle->setText(QStringLiteral("Output file:"));
    } else {
      BuildTaskList();
      GlobalVars.TaskTotal = ListViewConverting->topLevelItemCount();
      header->setText(colStatus, QStringLiteral("Status"));
      header->setText(colProgress, QStringLiteral("Progress"));
      LabelCurrentFileTitle->setText(QStringLiteral("Current file:"));
    }
  }
  // The reasons files were left out come first in the summary's list.
  GlobalVars.ConvertErrors = FBuildErrors;
  GlobalVars.TaskSucceeded = 0;
  GlobalVars.BatchStartTime = std::chrono::steady_clock::now();
  GlobalVars.BatchDoneDuration = 0;
  TerminatedTasks.store(0);

  // Closed while the files were probed: nobody is left to follow a run.
  if (FClosed) {
    FFEncoder.ClearTasks();
    return;
  }
  // Nothing to run: no notice would ever come, so the batch ends here.
  if (FFEncoder.TaskCount() == 0) {
    WMConvertDone();
    return;
  }
  FFEncoder.StartTask(1);
}

void TFormMain::BuildTaskList() {
  GlobalVars.BatchTotalDuration = 0;
  ListViewConverting->clear();
  FTaskDurations.clear();
  // Output names are unique within this batch, and forgotten after it.
  TBatchNamer namer;
  FBatchNamer = &namer;
  struct TForget {
    TBatchNamer*& Namer;
    ~TForget() { Namer = nullptr; }
  } forget{FBatchNamer};
  for (int row = 0; row < FileList->rowCount(); ++row) AddFileTask(FileList->Row(row).FileFullName);
}

bool TFormMain::AddFileTask(const QString& fileName) {
  TFFDecoder& decoder = FFEncoder.ProbeDecoder();
  bool loaded = false;
  QString reason;
  try {
    loaded = decoder.LoadFile(U(fileName));
    reason = Q(decoder.LastError());
  } catch (const std::exception& e) {
    // A library gone missing: this file fails, the batch still ends.
    reason = QString::fromUtf8(e.what());
  }
  if (!loaded) {
    SkipFile(QStringLiteral("File load error: ") + reason);
    return false;
  }
  TBatchNamer ownNamer;
  TOutputOptions output;
  MakeOutputOptions(decoder, output, FBatchNamer != nullptr ? *FBatchNamer : ownNamer);
  TInputOptions input;
  MakeInputOptions(decoder, input);
  const bool added = AddTaskToEncoder(input, output);
  decoder.CloseFile();
  return added;
}

void TFormMain::MakeInputOptions(TFFDecoder& decoder, TInputOptions& options) {
  ResetInputOptions(options);
  options.FileName = decoder.GetFileName();
  options.FileFormat = decoder.ForcedFormatName();
}

bool TFormMain::AddTaskToEncoder(TInputOptions& input, TOutputOptions& output) {
  const int index = FFEncoder.AddTask(input.FileName, &input);
  if (index < 0) {
    SkipFile(QStringLiteral("Adding file error: ") + Q(FFEncoder.LastError()));
    return false;
  }
  if (!FFEncoder.SetOutputFile(index, output.FileName, &output)) {
    // Read before RemoveTask: nothing may overwrite the reason first.
    const QString reason = Q(FFEncoder.LastError());
    FFEncoder.RemoveTask(index);
    SkipFile(QStringLiteral("Cannot do convert, error: ") + reason);
    return false;
  }
  TFileStreamInfo info;
  FFEncoder.ProbeDecoder().GetFileStreamInfo(info);
  const QString fileName = Q(input.FileName);
  auto* item = new QTreeWidgetItem(ListViewConverting);
  item->setText(colName, QFileInfo(fileName).fileName());
  item->setText(colDuration, DurationText(info.Duration));
  item->setText(colStatus, QStringLiteral("Waiting..."));
  item->setText(colProgress, QString());
  item->setText(colPath, FolderPart(fileName));
  const std::int64_t duration = std::max<std::int64_t>(info.Duration, 0);
  GlobalVars.BatchTotalDuration += duration;
  // Task indexes stay equal to the rows: a refused task was removed above.
  FTaskDurations.push_back(duration);
  LogLine(QStringLiteral("File has been added to convert list."));
  return true;
}

void TFormMain::BuildJoinTask() {
  GlobalVars.BatchTotalDuration = 0;
  ListViewConverting->clear();
  FTaskDurations.clear();
  const QString folder = WithTrailingBackslash(GlobalVars.OutputFileDir);
  // One name for the whole batch: every row shows it and the task gets it.
  const QString outputPath =
      folder + MakeUniqueFileName(QStringLiteral("Output_Merge") + GetOutputExtension(), GlobalVars.OutputFileDir);
  std::int64_t joinedDuration = 0;
  for (int row = 0; row < FileList->rowCount(); ++row) {
    const TFileListRow& file = FileList->Row(row);
    TInputOptions input;
    ResetInputOptions(input);
    const bool accepted = FFEncoder.TaskCount() == 0 ? FFEncoder.AddTask(U(file.FileFullName), &input) >= 0
                                                     : FFEncoder.AddInputFile(0, U(file.FileFullName), &input);
    if (!accepted) {
      SkipFile(QStringLiteral("Adding file error: ") + Q(FFEncoder.LastError()));
      continue;
    }
    auto* item = new QTreeWidgetItem(ListViewConverting);
    item->setText(colName, QFileInfo(file.FileFullName).fileName());
    item->setText(colDuration, JoinDurationText(file.RealDuration));
    item->setText(colStatus, QStringLiteral("%1x%2").arg(file.Width).arg(file.Height));
    item->setText(colProgress, QString::number(file.DisplayAspectRatio, 'g', 15));
    item->setText(colPath, outputPath);
    joinedDuration += std::max<std::int64_t>(file.RealDuration, 0);
    LogLine(QStringLiteral("File has been added to convert list."));
  }
  GlobalVars.BatchTotalDuration = joinedDuration;
  if (FFEncoder.TaskCount() == 0) {
    // Nothing to join: the join itself is the one failure the summary shows.
    FBatchSkipped = 0;
    return;
  }
  TOutputOptions output;
  TBatchNamer namer;
  // No input is open here, so WMA's preset 4 takes no input bit rate.
  MakeOutputOptionsFor(outputPath, -1, output, namer);
  output.FileName.clear();
  output.FileExtension.clear();
  output.Join = true;
  if (!FFEncoder.SetOutputFile(0, U(outputPath), &output)) {
    const QString reason = Q(FFEncoder.LastError());
    FFEncoder.RemoveTask(0);
    SkipFile(QStringLiteral("Cannot do convert, error: ") + reason);
    // The join itself is the one failure the summary shows.
    FBatchSkipped = 0;
    return;
  }
  FTaskDurations.push_back(joinedDuration);
}

// ---- while the batch runs ------------------------------------------------------------

void TFormMain::FFEncoderProgress(void*, PProgressInfo info) {
  // Detached: the window is closing and may be partly gone.
  if (!FFEncoder.OnProgress || info == nullptr) return;
  QTreeWidgetItem* item = ListViewConverting->topLevelItem(info->TaskIndex);
  if (item == nullptr) return;
  const bool join = GlobalVars.Merge;
  SetFittedText(LabelCurrentFile,
                join ? item->text(colPath) : WithTrailingBackslash(item->text(colPath)) + item->text(colName));
  if (info->TotalDuration > 0) {
    const std::int64_t percent = std::clamp<std::int64_t>(info->CurrentTime * 100 / info->TotalDuration, 0, 100);
    ProgressBar->setValue(static_cast<int>(percent));
    const QString text = QString::number(percent) + u'%';
    LabelProgress->setText(text);
    if (!join) {
      item->setText(colProgress, text);
      item->setText(colStatus, QStringLiteral("Converting..."));
    }
  } else if (!join) {
    item->setText(colProgress, QStringLiteral("N/A"));
  }

  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - GlobalVars.BatchStartTime).count();
  LabelElapsed->setText(ClockText(elapsed));
  const std::int64_t reached = GlobalVars.BatchDoneDuration + info->CurrentTime;
  if (GlobalVars.BatchTotalDuration <= 0 || reached <= 0) {
    // No known duration to measure against.
    LabelEstimated->setText(QStringLiteral("..."));
    LabelTimeLeft->setText(QStringLiteral("..."));
    return;
  }
  const double estimated = static_cast<double>(GlobalVars.BatchTotalDuration) * elapsed / static_cast<double>(reached);
  LabelEstimated->setText(ClockText(estimated));
  LabelTimeLeft->setText(ClockText(estimated - elapsed));
}

void TFormMain::FFEncoderTerminate(void*, const TTerminateInfo& info) {
  if (info.TaskIndex >= 0) {
    CallInMainThread([this, &info] {
      // Detached: the window is closing and may be partly gone.
      if (FFEncoder.OnTerminate) TaskEnded(info);
    });
    return;
  }
  // Every per-task notice is counted before the batch ends. A close
  // detaches the handlers: then nobody counts, and nobody waits for us.
  while (FFEncoder.TaskCount() > TerminatedTasks.load()) {
    if (!FFEncoder.OnTerminate) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  try {
    // Waits, if need be, until a cancel's StopTasks has returned.
    FFEncoder.ClearTasks();
  } catch (const std::exception& e) {
    // The batch still ends: a page that waits for nothing helps nobody.
    LogMessage(&FFEncoder, llError, e.what());
  }
  CallInMainThread([this] {
    if (FFEncoder.OnTerminate) AllTasksEnded();
  });
}

void TFormMain::TaskEnded(const TTerminateInfo& info) {
  QTreeWidgetItem* item = ListViewConverting->topLevelItem(info.TaskIndex);
  // Join mode keeps row 0's size and aspect texts.
  const bool rowShowsStatus = item != nullptr && !GlobalVars.Merge;
  if (info.Completed) {
    ++GlobalVars.TaskSucceeded;
    if (info.TaskIndex < static_cast<int>(FTaskDurations.size()))
      GlobalVars.BatchDoneDuration += FTaskDurations[static_cast<size_t>(info.TaskIndex)];
    LabelProgress->setText(QStringLiteral("100%"));
    ProgressBar->setValue(100);
    if (rowShowsStatus) {
      item->setText(colProgress, QStringLiteral("100%"));
      item->setText(colStatus, QStringLiteral("Finish."));
    }
  } else if (rowShowsStatus) {
    item->setText(colStatus, QStringLiteral("Failed."));
  }
  TerminatedTasks.fetch_add(1);
  if (info.HasError)
    GlobalVars.ConvertErrors << QStringLiteral("File (%1): ").arg(info.TaskIndex) + Q(info.ErrorText);
}

void TFormMain::AllTasksEnded() {
  LabelCurrentFile->setText(QStringLiteral("..."));
  LabelProgress->setText(QStringLiteral("0%"));
  ProgressBar->setValue(0);
  // The message the notifier thread sends and waits for.
  WMConvertDone();
}

// ---- the end of a batch -----------------------------------------------------------------

void TFormMain::WMConvertDone() {
  const int total = GlobalVars.TaskTotal + FBatchSkipped;
  if (GlobalVars.PlayASoundWhenFinished) {
    const QString sound = ExeFolder() + (GlobalVars.TaskSucceeded >= total ? QStringLiteral("sounds/done.wav")
                                                                           : QStringLiteral("sounds/fail.wav"));
    if (!PlaySoundFile(sound)) QApplication::beep();
  }
  if (GlobalVars.ShutDownWhenFinished) ShutdownAfterCountdown(this);
  ShowConversionSummary();
}

void TFormMain::ShowConversionSummary() {
  PageControlMain->setCurrentWidget(TabSheetStep4);
  MemoErrorLog->setPlainText(GlobalVars.ConvertErrors.join(u'\n'));
  MemoErrorLog->setVisible(!GlobalVars.ConvertErrors.isEmpty());
  UpdateWizardPage();
  const int total = GlobalVars.TaskTotal + FBatchSkipped;
  LabelFinishTotalFiles->setText(QString::number(total));
  LabelFinishSuccessed->setText(QString::number(GlobalVars.TaskSucceeded));
  LabelFinishFailed->setText(QString::number(total - GlobalVars.TaskSucceeded));
}

void TFormMain::FFLoggerLog(void*, std::uint32_t threadId, int level, const std::string& message) {
  LogLine(EngineLogLine(threadId, level, message));
}

void TFormMain::LabelOpenFolderClick() {
  // The folder comes from the settings file: only a real folder is opened.
  if (QFileInfo(GlobalVars.OutputFileDir).isDir()) OpenWithShell(GlobalVars.OutputFileDir);
}
