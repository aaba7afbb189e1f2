// The wizard: each page's title and the captions and enabled states of Back,
// Next and Exit, and what the three buttons do on each page.
#include "Main.h"

#include "ClickableLabel.h"
#include "Edition.h"
#include "FileListModel.h"
#include "MessageBoxes.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <array>

namespace {

using TPage = QWidget* TFormMain::*;
using THandler = void (*)(TFormMain&);

// Whether a row applies, by the edition's download switch.
enum class TWhen { Always, WithDownload, WithoutDownload };
// Whether Back is enabled.
enum class TBack { Disabled, Enabled, WithDownload };

// One row per wizard page: what UpdateWizardPage writes into the title and onto Next, Back and
// Exit while that page is current.
struct TPageRow {
  // Pointer to the TFormMain member that holds the page widget; rows match by comparing form.*Page
  // with the current tab, so their order does not depend on the tab order.
  TPage Page;
  const char* Title;  // "%s" is the application title
  const char* Next;
  // Used instead of Next when GlobalVars.Merge is set; only the Step2 row gives one, so there Next
  // reads "Join Now" rather than "Convert".
  const char* NextInJoinMode;  // nullptr: as Next
  bool NextEnabled;
  // WithDownload enables Back only while GlobalVars.Download is set; on Step1 that is when
  // ResetWizard would return to the mode page.
  TBack Back;
  const char* Exit;
  // Only Step1 sets it: in download mode Exit reads "Cancel" there, matching the ExitRows entry
  // that clears the files instead of quitting.
  const char* ExitWithDownload;  // nullptr: as Exit
};

// A page with no row here keeps its old title and button states, because UpdateWizardPage returns
// early when FindRow finds nothing.
constexpr std::array<TPageRow, 8> PageRows{{
    {&TFormMain::TabSheetMode, "Welcome to %s! What do you want to do?", "Next", nullptr, true, TBack::Disabled,
     "Exit", nullptr},
    {&TFormMain::TabSheetStep1,
     "Select the videos you want to convert. Use \"Move Up\" and \"Move Down\" to change the order.", "Next",
     nullptr, true, TBack::WithDownload, "Exit", "Cancel"},
    {&TFormMain::TabSheetStep2, "Select an output mode and specify a path for the output files.", "Convert",
     "Join Now", true, TBack::Enabled, "Cancel", nullptr},
    {&TFormMain::TabSheetStep3, "Conversion information.", "Next", nullptr, false, TBack::Disabled, "Cancel",
     nullptr},
    {&TFormMain::TabSheetStep4, "The conversion is finished.", "Finish", nullptr, true, TBack::Disabled, "Exit",
     nullptr},
    {&TFormMain::TabSheetStep5, "Copy a YouTube link from your browser address bar and Paste here", "Download",
     nullptr, true, TBack::Enabled, "Cancel", nullptr},
    {&TFormMain::TabSheetStep6, "Downloading information.", "Next", nullptr, false, TBack::Disabled, "Cancel",
     nullptr},
    {&TFormMain::TabSheetStep7, "The downloading is finished.", "Finish", nullptr, true, TBack::Disabled, "Exit",
     nullptr},
}};

// Shared by the conversion and download checks, both of which stop on the current page after
// showing it.
const char* const FolderFailure = "Fail to create directory! Please check if output folder have the right format!";

// An OK-only information box; its result is ignored and the caller decides whether to stop.
void Notice(TFormMain& form, const char* text) {
  ShowMessageBox(&form, QString::fromLatin1(text), AppTitle(), MB_OK | MB_ICONINFORMATION);
}

// True only for a Yes answer; any other result of the box counts as No.
bool Confirmed(TFormMain& form, const char* question) {
  return ShowMessageBox(&form, QString::fromLatin1(question), AppTitle(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// An existing directory passes without touching the disk; otherwise mkpath also creates missing
// parents, e.g. "out/a/b" with only "out" present creates a and b. False when it cannot be
// created.
bool ForceFolder(const QString& folder) { return QFileInfo(folder).isDir() || QDir().mkpath(folder); }

// The explicit refresh also covers a page that is already current, where no currentChanged signal
// reaches PageControlMainChange.
void Show(TFormMain& form, TPage page) {
  form.PageControlMain->setCurrentWidget(form.*page);
  form.UpdateWizardPage();
}

void ClearFiles(TFormMain& form) {
  if (form.FileList != nullptr) form.FileList->Clear();
}

void ClearList(QTreeWidget* list) {
  if (list != nullptr) list->clear();
}

// A missing model counts as zero rows, so Next on Step1 treats it like an empty list.
int FileRows(const TFormMain& form) { return form.FileList != nullptr ? form.FileList->rowCount() : 0; }

// ---- Next -------------------------------------------------------------------------

void NextOnMode(TFormMain& form) {
  // With neither radio button checked Next does nothing; the download branch applies its settings
  // after the switch and before the refresh.
  if (form.RadioButtonDownloadVideo->isChecked()) {
    form.PageControlMain->setCurrentWidget(form.TabSheetStep5);
    form.ApplyDownloadSettings();
    form.UpdateWizardPage();
  } else if (form.RadioButtonConvertVideo->isChecked()) {
    Show(form, &TFormMain::TabSheetStep1);
  }
}

void NextOnFileList(TFormMain& form) {
  // Stays on Step1 with a notice; nothing is read or shown.
  if (FileRows(form) == 0) {
    Notice(form, "Please add the video files you want to convert");
    return;
  }
  Show(form, &TFormMain::TabSheetStep2);
  // Runs after Show, so the output settings are applied while Step2 is already current.
  form.ApplyOutputSettings();
}

void NextOnTarget(TFormMain& form) {
  // Must come first: the folder check below uses GlobalVars.OutputFileDir.
  form.ReadOutputSettings();
  if (!ForceFolder(GlobalVars.OutputFileDir)) {
    Notice(form, FolderFailure);
    return;
  }
  // Paints and timers go on; a second click of a double click waits until
  // Next is disabled, so it cannot post a second start.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  Show(form, &TFormMain::TabSheetStep3);
  // The check boxes on the progress page mirror the saved choices before the run begins.
  if (form.CheckBoxPlayASound != nullptr) form.CheckBoxPlayASound->setChecked(GlobalVars.PlayASoundWhenFinished);
  if (form.CheckBoxShutdown != nullptr) form.CheckBoxShutdown->setChecked(GlobalVars.ShutDownWhenFinished);
  // Posted rather than called, so the start runs from the event loop after Step3 and its check
  // boxes are in place.
  QCoreApplication::postEvent(&form, new QEvent(WM_STARTCONVERT));
}

// After a finished conversion both lists are emptied before ResetWizard picks the start page.
void NextOnConversionSummary(TFormMain& form) {
  ClearFiles(form);
  ClearList(form.ListViewConverting);
  form.ResetWizard();
}

void NextOnLinks(TFormMain& form) {
  // The settings are read first: they also hold what the link list shows.
  form.ReadDownloadSettings();
  if (form.ListViewInputURL == nullptr || form.ListViewInputURL->topLevelItemCount() == 0) {
    Notice(form, "Please Copy & Paste the YouTube video links you want to download.");
    return;
  }
  // An empty link list is reported before the folder check, so a bad folder is only noticed once
  // links exist.
  if (!ForceFolder(GlobalVars.OutputURLDir)) {
    Notice(form, FolderFailure);
    return;
  }
  Show(form, &TFormMain::TabSheetStep6);
  // The downloaded list is emptied before the new list is filled and the transfers start, so the
  // summary shows only this run.
  GlobalVars.DownloadedFiles.clear();
  form.FillDownloadList();
  form.StartDownloads();
}

void NextOnDownloadSummary(TFormMain& form) {
  ClearList(form.ListViewInputURL);
  ClearList(form.ListViewURLDownload);
  form.ResetWizard();
}

// Maps a page to the handler that Next or Back runs there, found with FindRow.
struct TActionRow {
  TPage Page;
  THandler Handler;
};

// Step3 and Step6 have Next disabled.
constexpr std::array<TActionRow, 6> NextRows{{
    {&TFormMain::TabSheetMode, NextOnMode},
    {&TFormMain::TabSheetStep1, NextOnFileList},
    {&TFormMain::TabSheetStep2, NextOnTarget},
    {&TFormMain::TabSheetStep4, NextOnConversionSummary},
    {&TFormMain::TabSheetStep5, NextOnLinks},
    {&TFormMain::TabSheetStep7, NextOnDownloadSummary},
}};

// ---- Back -------------------------------------------------------------------------

void ClearFilesAndReset(TFormMain& form) {
  // ResetWizard goes back to the mode page or Step1, depending on GlobalVars.Download.
  ClearFiles(form);
  form.ResetWizard();
}

void ClearLinksAndReset(TFormMain& form) {
  ClearList(form.ListViewInputURL);
  form.ResetWizard();
}

void BackOnFileList(TFormMain& form) {
  // Answering No leaves the page and the file list unchanged.
  if (Confirmed(form, "Are you sure to cancel and go back?")) ClearFilesAndReset(form);
}

// No question asked: the file list is kept and only the page changes.
void BackOnTarget(TFormMain& form) { Show(form, &TFormMain::TabSheetStep1); }

void BackOnLinks(TFormMain& form) {
  if (Confirmed(form, "Are you sure to cancel and go back?")) ClearLinksAndReset(form);
}

constexpr std::array<TActionRow, 3> BackRows{{
    {&TFormMain::TabSheetStep1, BackOnFileList},
    {&TFormMain::TabSheetStep2, BackOnTarget},
    {&TFormMain::TabSheetStep5, BackOnLinks},
}};

// ---- Exit -------------------------------------------------------------------------

void Quit(TFormMain& form) { form.close(); }

void StopConversion(TFormMain& form) {
  // The summary follows from the engine's end notices.
  form.FFEncoder.StopTasks(true);
  // Refreshes title and buttons at once; the page itself is not changed here.
  form.UpdateWizardPage();
}

// The aborted transfers lead to the summary.
void AbortTransfers(TFormMain& form) { form.AbortDownloads(); }

// Page plus the TWhen condition; a page may have several rows, and the first one that applies
// decides what Exit asks and does.
struct TExitRow {
  TPage Page;
  TWhen When;
  const char* Question;
  THandler OnYes;
};

// Step1 has two rows with opposite conditions, so exactly one applies; on a page with no row Exit
// does nothing.
constexpr std::array<TExitRow, 9> ExitRows{{
    {&TFormMain::TabSheetMode, TWhen::Always, "Are you sure to quit now?", Quit},
    {&TFormMain::TabSheetStep1, TWhen::WithoutDownload, "Are you sure to quit now?", Quit},
    {&TFormMain::TabSheetStep1, TWhen::WithDownload, "Are you sure to cancel?", ClearFilesAndReset},
    {&TFormMain::TabSheetStep2, TWhen::Always, "Are you sure to cancel?", ClearFilesAndReset},
    {&TFormMain::TabSheetStep3, TWhen::Always, "Do you really want to cancel the conversion?", StopConversion},
    {&TFormMain::TabSheetStep4, TWhen::Always, "Are you sure to quit now?", Quit},
    {&TFormMain::TabSheetStep5, TWhen::Always, "Are you sure to cancel?", ClearLinksAndReset},
    {&TFormMain::TabSheetStep6, TWhen::Always, "Do you really want to cancel the downloading?", AbortTransfers},
    {&TFormMain::TabSheetStep7, TWhen::Always, "Are you sure to quit now?", Quit},
}};

// The final return is reached only for a value outside the three named ones, which then never
// applies.
bool Applies(TWhen when) {
  switch (when) {
    case TWhen::Always: return true;
    case TWhen::WithDownload: return GlobalVars.Download;
    case TWhen::WithoutDownload: return !GlobalVars.Download;
  }
  return false;
}

// Linear scan returning a pointer into the static table for the first row whose page is the
// current tab, or nullptr.
template <class TRows>
auto FindRow(const TRows& rows, const TFormMain& form) -> decltype(&rows[0]) {
  QWidget* current = form.PageControlMain->currentWidget();
  for (const auto& row : rows)
    if (form.*row.Page == current) return &row;
  return nullptr;
}

// The space between the title and the window's right edge.
constexpr int TitleRightMargin = 16;

}  // namespace

// Meant to run once: connecting again would add a second connection and run each handler twice per
// trigger.
void TFormMain::BuildWizardCommands() {
  connect(ActionNext, &QAction::triggered, this, &TFormMain::ActionNextExecute);
  connect(ActionBack, &QAction::triggered, this, &TFormMain::ActionBackExecute);
  connect(ActionExit, &QAction::triggered, this, &TFormMain::ActionExitExecute);
  // Where the window manager leaves Alt+F4 to the window, it asks first.
  ActionExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(PageControlMain, &QTabWidget::currentChanged, this, &TFormMain::PageControlMainChange);
  // Clicking either picture selects its radio button, as ImageDownloadVideoClick and
  // ImageConvertVideoClick show.
  OnClick(ImageDownloadVideo, [this] { ImageDownloadVideoClick(); });
  OnClick(ImageConvertVideo, [this] { ImageConvertVideoClick(); });
  LabelTitle->setWordWrap(true);
  LabelTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Example: on Step2 with Merge set and Download clear, the title shows, Next reads "Join Now" and
// is enabled, Back is enabled, and Exit reads "Cancel".
void TFormMain::UpdateWizardPage() {
  const TPageRow* row = FindRow(PageRows, *this);
  if (row == nullptr) return;
  const bool download = GlobalVars.Download;
  LabelTitle->setText(FormatString(QString::fromLatin1(row->Title), AppTitle()));
  // New text can need a different height, so the title is laid out again each time.
  FitTitle();
  ActionNext->setText(
      QString::fromLatin1(GlobalVars.Merge && row->NextInJoinMode != nullptr ? row->NextInJoinMode : row->Next));
  ActionNext->setEnabled(row->NextEnabled);
  ActionBack->setText(QStringLiteral("Back"));
  ActionBack->setEnabled(row->Back == TBack::Enabled || (row->Back == TBack::WithDownload && download));
  ActionExit->setText(
      QString::fromLatin1(download && row->ExitWithDownload != nullptr ? row->ExitWithDownload : row->Exit));
  // Always enabled, so Step3 and Step6, where Next and Back are off, can still be cancelled.
  ActionExit->setEnabled(true);
}

// Example: a width of 600 with TitleAnchor.x 100 gives 600-100-16 = 484. With anchor y 20, pages
// at y 50 and a height of 40, top is min(20, 10) = 10; a height of 60 gives -10, clamped to 0.
void TFormMain::FitTitle() {
  // A layout that places the title further right leaves less room than the
  // longest title needs on one line: it then wraps, and grows upwards when
  // the lines would reach into the pages.
  const int width = std::max(1, this->width() - TitleAnchor.x() - TitleRightMargin);
  // At least one line high, so an empty or very short title still gets a visible row.
  const int height = std::max(LabelTitle->heightForWidth(width), LabelTitle->fontMetrics().height());
  const int top = std::max(0, std::min(TitleAnchor.y(), PageControlMain->y() - height));
  LabelTitle->setGeometry(TitleAnchor.x(), top, width, height);
}

void TFormMain::ResetWizard() {
  // Without download the mode page is skipped and the wizard starts at the file list.
  PageControlMain->setCurrentWidget(GlobalVars.Download ? TabSheetMode : TabSheetStep1);
  UpdateWizardPage();
}

void TFormMain::ActionNextExecute() {
  // Pages with no row, Step3 and Step6, ignore Next; it is also disabled there.
  if (const TActionRow* row = FindRow(NextRows, *this)) row->Handler(*this);
}

void TFormMain::ActionBackExecute() {
  // Back is ignored on pages without a row, matching where it is disabled.
  if (const TActionRow* row = FindRow(BackRows, *this)) row->Handler(*this);
}

// Scans every row instead of using FindRow, because a page can have two rows and the first that
// applies must be chosen; after one question it returns whatever the answer.
void TFormMain::ActionExitExecute() {
  QWidget* current = PageControlMain->currentWidget();
  for (const TExitRow& row : ExitRows) {
    if (this->*row.Page != current || !Applies(row.When)) continue;
    if (Confirmed(*this, row.Question)) row.OnYes(*this);
    return;
  }
}

// Keeps the title and buttons in step with any tab change, including ones not made through Show.
void TFormMain::PageControlMainChange() { UpdateWizardPage(); }

void TFormMain::ImageDownloadVideoClick() {
  // Only selects the mode and gives it focus; moving on still needs Next.
  RadioButtonDownloadVideo->setChecked(true);
  RadioButtonDownloadVideo->setFocus();
}

void TFormMain::ImageConvertVideoClick() {
  RadioButtonConvertVideo->setChecked(true);
  RadioButtonConvertVideo->setFocus();
}
