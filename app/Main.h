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
  void ActionNextExecute();
  void ActionBackExecute();
  void ActionExitExecute();
  void PageControlMainChange();
  void ImageDownloadVideoClick();
  void ImageConvertVideoClick();
  // ---- help (Main_help.cpp)
  // ==== end navigation and help

  // ==== file list page (Main_filelist.cpp)
  QListView* NextGrid = nullptr;
  // The rows of the file list; each row owns its 128x88 thumbnail.
  FileListModel* FileList = nullptr;
  void BuildFileListPage();
  // Probes and lists the files in order; failures go to the failed-files
  // dialog once the rest are in.
  void AddFiles(const QStringList& names);
  // ==== end file list page

  // ==== target page (Main_target.cpp)
  void ApplyOutputSettings();
  void ReadOutputSettings();
  // ==== end target page

  // ==== conversion run and join (Main_convert.cpp)
  // Builds the progress and summary pages (Step3, Step4).
  void BuildConvertPages();
  QTreeWidget* ListViewConverting = nullptr;
  QCheckBox* CheckBoxPlayASound = nullptr;
  QCheckBox* CheckBoxShutdown = nullptr;
  void WMStartConvert();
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
  // Aborts whichever of the three transfers runs (close and Exit).
  void AbortDownloads();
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
