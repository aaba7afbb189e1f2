// The main window: the wizard with its pages, the skin and the edition's
// layout, the engine component, and the window's life from creation to
// close. The pages' contents and the roads through them live in their own
// units; this one builds the window and runs its set-up and shut-down.
#pragma once

#include "FFEncode.h"

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <vector>

class FileListModel;
class ImageButton;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SkinBackground;
class TFormLog;
class WinHttp;

// The main window's private messages, posted to it (WM_CONVERTDONE is sent
// from a notifier thread as a blocking queued call instead).
inline constexpr int WM_USER = QEvent::User;
inline constexpr QEvent::Type WM_AFTERCREATE = QEvent::Type(WM_USER + 1);
inline constexpr QEvent::Type WM_STARTCONVERT = QEvent::Type(WM_USER + 2);
inline constexpr QEvent::Type WM_CONVERTDONE = QEvent::Type(WM_USER + 3);
inline constexpr QEvent::Type WM_NEXTDOWNLOAD = QEvent::Type(WM_USER + 4);
inline constexpr QEvent::Type WM_NEXTQUALITY = QEvent::Type(WM_USER + 5);

// What the window is created with; tests give their own.
struct TFormMainSetup {
  // The folder of the edition file, the skins and the libraries (with or
  // without a trailing '/'); empty means ExeDir().
  QString ExeDir;
  // The screen a first run centres on; invalid means the primary screen's.
  QSize Screen;
};

// The format buttons in placement order per page, and their edition keys.
struct TFormatButtonRow {
  const char* Name;        // ButtonFormat<Name>
  const char* EditionKey;  // its switch in the edition file
  const char* Picture;     // buttons/format_<picture>_<state>.png
  int Page;                // 0 video, 1 device, 2 audio
};
const std::array<TFormatButtonRow, 24>& FormatButtonRows();

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  explicit TFormMain(const TFormMainSetup& setup = {}, QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---- components
  TFFEncoder FFEncoder;
  SkinBackground* suiSkinFormMain;
  QLabel* ImageTopLogo;
  QLabel* ImageLeftLogo;
  QLabel* LabelTitle;
  QLabel* LabelVersion;
  QLabel* LabelMoreTools;
  ImageButton* ButtonMin;
  ImageButton* ButtonClose;
  ImageButton* ButtonHelp;
  ImageButton* ButtonLog;
  ImageButton* ButtonBack;
  ImageButton* ButtonNext;
  ImageButton* ButtonExit;
  QAction* ActionHelp;
  QAction* ActionLog;
  QAction* ActionBack;
  QAction* ActionNext;
  QAction* ActionExit;
  QAction* ActionAbout;
  QAction* ActionMoreFreeTools;

  QTabWidget* PageControlMain;
  QWidget* TabSheetMode;
  QWidget* TabSheetStep1;
  QWidget* TabSheetStep2;
  QWidget* TabSheetStep3;
  QWidget* TabSheetStep4;
  QWidget* TabSheetStep5;
  QWidget* TabSheetStep6;
  QWidget* TabSheetStep7;

  // Mode page.
  QLabel* ImageDownloadVideo;
  QLabel* ImageConvertVideo;
  QRadioButton* RadioButtonDownloadVideo;
  QRadioButton* RadioButtonConvertVideo;

  // Target page.
  ImageButton* ButtonToFormatVideo;
  ImageButton* ButtonToFormatDevice;
  ImageButton* ButtonToFormatAudio;
  QTabWidget* RzPageControlToFormat;
  QWidget* TabSheetToFormatVideo;
  QWidget* TabSheetToFormatDevice;
  QWidget* TabSheetToFormatAudio;
  // By FormatButtonRows() position.
  std::array<ImageButton*, 24> FormatButtons{};
  // By TPresetSlot; on each format page the lists lie in one stack.
  std::array<QComboBox*, 24> PresetComboBoxes{};
  std::array<QStackedWidget*, 3> PresetStacks{};

  // Summary pages.
  QLabel* LabelFinishTitle1;
  QLabel* LabelFinishTitle2;
  QLabel* LabelFinishedDownloading1;
  QLabel* LabelFinishedDownloading2;

  // ==== navigation (Main_wizard.cpp) and help (Main_help.cpp)
  // Binds Back, Next, Exit (Alt+F4), the page change and the mode pictures.
  void BuildWizardCommands();
  void ActionNextExecute();
  void ActionBackExecute();
  void ActionExitExecute();
  void PageControlMainChange();
  void ImageDownloadVideoClick();
  void ImageConvertVideoClick();
  // Where the edition's layout puts the title's top-left corner. Each page's
  // title gets the room from there to the window's right edge, on as many
  // lines as it needs above the pages.
  QPoint TitleAnchor{24, 43};
  void FitTitle();
  // ---- help (Main_help.cpp)
  QMenu* PopupMenuHelp = nullptr;
  QAction* ActionHelpContent = nullptr;
  QAction* ActionHowTosTutorialVideos = nullptr;
  QAction* ActionHomePage = nullptr;
  QAction* ActionCheckforUpdates = nullptr;
  QAction* ActionContactTechnicalSupport = nullptr;
  // The help actions, the help menu and the more-tools link.
  void BuildHelpMenu();
  // Each of them enabled exactly when the edition has its page (after the
  // edition's layout has coloured the link).
  void EnableHelpLinks();
  void ActionHelpExecute();
  // The screen point the help menu opens at: below ButtonHelp, shifted
  // right by its tag.
  QPoint HelpMenuPoint() const;
  void ActionHelpContentExecute();
  void ActionHowTosTutorialVideosExecute();
  void ActionHomePageExecute();
  void ActionMoreFreeToolsExecute();
  void ActionCheckforUpdatesExecute();
  void ActionContactTechnicalSupportExecute();
  void LabelMoreToolsClick();
  // ==== end navigation and help

  // ==== file list page (Main_filelist.cpp)
  QListView* NextGrid = nullptr;
  // The rows of the file list; each row owns its 128x88 thumbnail.
  FileListModel* FileList = nullptr;
  // Hidden; its picture is the thumbnail of every file without video.
  QLabel* ImageAudioIcon = nullptr;
  QPushButton* ButtonAdd = nullptr;
  QPushButton* ButtonDelete = nullptr;
  QPushButton* ButtonClear = nullptr;
  QPushButton* ButtonMoveUp = nullptr;
  QPushButton* ButtonMoveDown = nullptr;
  QPushButton* ButtonPlay = nullptr;
  // Their shortcuts work only while the focus is on the file list page.
  QAction* ActionAdd = nullptr;
  QAction* ActionDelete = nullptr;
  QAction* ActionClear = nullptr;
  QAction* ActionMoveUp = nullptr;
  QAction* ActionMoveDown = nullptr;
  QAction* ActionPlay = nullptr;
  QAction* ActionCropTrim = nullptr;
  QMenu* PopupMenuNextGrid = nullptr;
  void BuildFileListPage();
  // Probes and lists the files in order; failures go to the failed-files
  // dialog once the rest are in.
  void AddFiles(const QStringList& names);
  void ActionAddExecute();
  void ActionDeleteExecute();
  void ActionClearExecute();
  void ActionMoveUpExecute();
  void ActionMoveDownExecute();
  void ActionPlayExecute();
  void ActionCropTrimExecute();
  void ActionListUpdate();
  // Selects row min(index, rows - 1); with no rows, nothing.
  void SelectGridRow(int index);
  // -1 when no row is selected.
  int SelectedGridRow() const;
  // What the add-files dialog is opened with; its answer is the chosen
  // files, none when cancelled. Tests put their own answer here.
  struct TOpenFilesRequest {
    QString InitialDir;
    // The one file chosen last time; empty after a choice of several.
    QString FileName;
    QStringList Filters;
  };
  std::function<QStringList(QWidget* owner, const TOpenFilesRequest& request)> AskOpenFileNames;
  // The dialog's file name, kept between openings as the dialog kept it.
  QString OpenDialogFileName;
  // ==== end file list page

  // ==== target page (Main_target.cpp)
  QLabel* LabelConvertTo = nullptr;
  // LabelPresetsVideo, LabelPresetsDevice, LabelPresetsAudio.
  std::array<QLabel*, 3> LabelPresets{};
  QLabel* LabelOutputDir = nullptr;
  QLineEdit* EditOutputDir = nullptr;
  QPushButton* ButtonSelectDir = nullptr;
  // Settings to page: the folder, the class, every class's format, the 24
  // preset selections.
  void ApplyOutputSettings();
  // Page to settings: the folder and the 24 preset selections (the class
  // and formats are stored by their buttons at once).
  void ReadOutputSettings();
  // Class 0 video, 1 device, 2 audio; another value does nothing.
  void ButtonToFormatClick(int formatClass);
  // The format button at this position of FormatButtonRows().
  void ButtonFormatClick(int row);
  void ButtonSelectDirClick();
  // Position in FormatButtonRows() of format `format` of class
  // `formatClass`; -1 when either is out of range.
  static int FormatButtonRow(int formatClass, int format);
  // The list entry a stored preset index selects in a list of `count`
  // entries: -1 (none) when the list lacks it.
  static int PresetSelection(int stored, int count);
  // ==== end target page

  // ==== conversion run and join (Main_convert.cpp)
  // Builds the progress and summary pages (Step3, Step4) and binds the
  // engine's progress, end and log events.
  void BuildConvertPages();
  // Progress page.
  QTreeWidget* ListViewConverting = nullptr;
  QLabel* LabelCurrentFileTitle = nullptr;
  QLabel* LabelCurrentFile = nullptr;
  QLabel* LabelEstimated = nullptr;
  QLabel* LabelElapsed = nullptr;
  QLabel* LabelTimeLeft = nullptr;
  QLabel* LabelProgress = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QCheckBox* CheckBoxPlayASound = nullptr;
  QCheckBox* CheckBoxShutdown = nullptr;
  QCheckBox* CheckBoxPreview = nullptr;
  QLabel* LabelOpenOutputFolder = nullptr;
  // Summary page.
  QLabel* LabelFinishTotalFiles = nullptr;
  QLabel* LabelFinishSuccessed = nullptr;
  QLabel* LabelFinishFailed = nullptr;
  QPlainTextEdit* MemoErrorLog = nullptr;
  QLabel* LabelOpenFolder = nullptr;

  // Builds the batch (one task per listed file, or the one join task) and
  // starts it; a batch without a task ends at the summary at once.
  void WMStartConvert();
  void BuildTaskList();
  void BuildJoinTask();
  // Probes the file and adds its task; false when it got none.
  bool AddFileTask(const QString& fileName);
  static void MakeInputOptions(TFFDecoder& decoder, TInputOptions& options);
  bool AddTaskToEncoder(TInputOptions& input, TOutputOptions& output);
  // The engine's events: progress on this thread, end notices on the
  // engine's notifier threads, log lines on this thread.
  void FFEncoderProgress(void* sender, PProgressInfo info);
  void FFEncoderTerminate(void* sender, const TTerminateInfo& info);
  void FFLoggerLog(void* sender, std::uint32_t threadId, int level, const std::string& message);
  // The end of a batch: the finish sound, the shutdown count-down, the summary.
  void WMConvertDone();
  void ShowConversionSummary();
  void LabelOpenFolderClick();
  // Files of the batch that got no task (or no place in the join): they
  // count as failed in the summary.
  int BatchSkippedFiles() const { return FBatchSkipped; }
  // Input microseconds of each task of the batch, by task index (unknown: 0).
  const std::vector<std::int64_t>& TaskDurations() const { return FTaskDurations; }

 private:
  void ResetProgressStatus();
  void TaskEnded(const TTerminateInfo& info);
  void AllTasksEnded();
  void LogLine(const QString& line);
  void SkipFile(const QString& logLine);
  std::vector<std::int64_t> FTaskDurations;
  QStringList FBuildErrors;
  // The names given to the outputs of the batch being built.
  class TBatchNamer* FBatchNamer = nullptr;
  int FBatchSkipped = 0;
  bool FBuildingBatch = false;

 public:
  // ==== end conversion run and join

  // ==== download road (Main_download.cpp)
  // Builds the link, progress and summary pages (Step5, Step6, Step7).
  void BuildDownloadPages();
  QTreeWidget* ListViewInputURL = nullptr;
  QTreeWidget* ListViewURLDownload = nullptr;
  WinHttp* WinHTTPGetInfoFileURL = nullptr;
  WinHttp* WinHTTPDownloadInfoFile = nullptr;
  WinHttp* WinHTTPDownload = nullptr;
  void ApplyDownloadSettings();
  void ReadDownloadSettings();
  void FillDownloadList();
  void StartDownloads();
  void WMNextDownload();
  void WMNextQuality();
  // Aborts whichever of the three transfers runs (close and Exit) and
  // ends the batch at the summary, also when the next request is only
  // queued.
  void AbortDownloads();
  // Link page.
  QAction* ActionURLPaste = nullptr;
  QAction* ActionURLRemove = nullptr;
  QAction* ActionURLEmpty = nullptr;
  QAction* ActionURLSelect = nullptr;
  QPushButton* ButtonURLPaste = nullptr;
  QPushButton* ButtonURLRemove = nullptr;
  QPushButton* ButtonURLEmpty = nullptr;
  QPushButton* ButtonURLSelect = nullptr;
  QMenu* PopupMenuURL = nullptr;
  QAction* MenuPaste = nullptr;
  QAction* MenuDelete = nullptr;
  QLineEdit* EditURLOutput = nullptr;
  QCheckBox* CheckBoxYouTubeQuality = nullptr;
  QPushButton* ButtonYouTubeQualityConfig = nullptr;
  QLabel* LabelYouTubeQuality = nullptr;
  // Progress page.
  QLabel* LabelURLCurrentFile = nullptr;
  QLabel* LabelURLStatus = nullptr;
  QLabel* LabelSpeed = nullptr;
  QLabel* LabelURLElapsedTime = nullptr;
  QLabel* LabelURLTimeLeft = nullptr;
  QLabel* LabelQuality = nullptr;
  QProgressBar* ProgressBarDownload = nullptr;
  QLabel* LabelProgressBarDownload = nullptr;
  // Summary page.
  QLabel* LabelURLTotalFiles = nullptr;
  QLabel* LabelURLSucedded = nullptr;
  QLabel* LabelURLFailed = nullptr;
  QLabel* LabelURLOpenFolder = nullptr;
  QPushButton* ButtonConvertDownloaded = nullptr;
  // Set by a confirmed cancel; the two message handlers then end the batch.
  bool DownloadCancelRequested = false;
  // From StartDownloads to the summary.
  bool DownloadRunning = false;
  // Adds one link after the checks; goOn comes back false when the user
  // chose Cancel in a prompt.
  void AddUrl(const QString& link, bool& goOn);
  void ActionURLPasteExecute();
  // The actions' enabled states: paste by the clipboard, remove by the
  // selection, empty by the rows.
  void ActionListURLUpdate();
  void ActionURLRemoveExecute();
  void ActionURLEmptyExecute();
  void ActionURLSelectExecute();
  void ListViewInputURLDblClick();
  void LabelURLOpenFolderClick();
  void CheckBoxYouTubeQualityClick();
  // Quality dialog and preference text (YouTubeHQ.cpp).
  void ButtonYouTubeQualityConfigClick();
  QString PreferenceText() const;
  // Row min(index, rows - 1) scrolled to and selected.
  static void SelectListRow(QTreeWidget* list, int index);
  // Whether a column takes a share of the list's width in AutoSizeColumns;
  // no column does unless set.
  static void SetColumnAutoSize(QTreeWidget* list, int column, bool autoSize);
  static bool ColumnAutoSize(const QTreeWidget* list, int column);
  // Shares the list's client width, less the other columns' widths, among
  // its auto-size columns; a column the list holds to a limit of its own
  // keeps that width and the others share the rest.
  static void AutoSizeColumns(QTreeWidget* list);
  // A download row keeps its caption (the link, then the page's title) and
  // its information address whole for the road; its cell shows them as a
  // bounded single line, so that a row costs the same whatever the page
  // sent. DownloadRowText gives back the whole text.
  static void SetDownloadRowText(QTreeWidgetItem* row, int column, const QString& text);
  static QString DownloadRowText(const QTreeWidgetItem* row, int column);
  // The row's part of UpdateDownloadStatus, with the same rule.
  static void ShowDownloadRowStatus(QTreeWidgetItem* row, const QString& status, qint64 size, const QString& urlText,
                                    int percent, const QString& speed);
  // Parts given as "" or 0 leave the earlier display.
  void UpdateDownloadStatus(const QString& status, qint64 size, int timeLeft, int elapsed, const QString& urlText,
                            int percent, const QString& speed);
  void DownloadFailed();
  void ShowDownloadSummary();
  void ButtonConvertDownloadedClick();
  // The record's stream links into GlobalVars.
  void ParseVideoInfo(const QByteArray& record);
  // Stream link of a quality index ("" outside 0-7), extension and tag of an
  // attempt (0 the default quality, 1-8 a preference position).
  QString GetQualityUrl(int quality) const;
  QString GetDownloadExtension(int attempt) const;
  QString AttemptQualityTag(int attempt) const;
  void WinHTTPGetInfoFileURLProgress(qint64 dataSize, qint64 bytesRead, int elapsedTime);
  void WinHTTPGetInfoFileURLDone(const QByteArray& body);
  void WinHTTPGetInfoFileURLAnyError();
  void WinHTTPGetInfoFileURLAborted();
  void WinHTTPDownloadInfoFileDone(const QByteArray& body);
  void WinHTTPDownloadInfoFileAnyError();
  void WinHTTPDownloadInfoFileAborted();
  void WinHTTPDownloadProgress(qint64 dataSize, qint64 bytesRead, int elapsedTime, int estimatedTimeLeft,
                               int percentsDone);
  void WinHTTPDownloadDone(const QByteArray& body);
  void WinHTTPDownloadAnyError();
  void WinHTTPDownloadAborted();
  // ==== end download road

  // ---- set-up steps, in the order FormCreate runs them
  void ApplyEdition();
  void FillPresetLists();
  void UpdateWizardPage();
  void ResetWizard();

  // ---- window buttons and commands
  void ButtonCloseClick();
  void ButtonMinClick();
  void ActionLogExecute();
  void ActionAboutExecute();

  // ---- state for others and for tests
  bool ClipboardNoText() const { return FClipboardNoText; }
  const QString& LibraryError() const { return FLibraryError; }
  // Lines for the log window gathered before it existed: the library
  // loader's error first, then what the skin set-up reported.
  QStringList PendingLogLines() const;
  // Gives the gathered lines to the log window (once).
  void HandOverPendingLog(TFormLog& log);
  const QString& ExeFolder() const { return FExeDir; }
  // The add-files dialog's filters, Qt style, first selected.
  const QStringList& OpenDialogFilters() const { return FOpenDialogFilters; }
  // Whether FormCreate reached its last step.
  bool AfterCreatePosted() const { return FAfterCreatePosted; }

 protected:
  void customEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Dropped files (Main_filelist.cpp).
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildForm();
  void BuildModePage();
  void BuildTargetPage();
  void BuildSummaryPages();
  void FormCreate();
  void FormCloseQuery();
  void FormClose();
  void FormDestroy();
  void WMAfterCreate();
  void ClipboardChanged();
  void ReportSetupProblem(const QString& text);
  QPixmap LoadSkinPicture(const QString& folder, const QString& fileName);

  QString FExeDir;
  QSize FScreen;
  QString FLibraryError;
  QStringList FSetupProblems;
  QStringList FOpenDialogFilters;
  bool FClipboardNoText = true;
  bool FWatchingClipboard = false;
  bool FAfterCreatePosted = false;
  bool FClosed = false;
  bool FLogHandedOver = false;
};

// The one main window of the program.
extern TFormMain* FormMain;
