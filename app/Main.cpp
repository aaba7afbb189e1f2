// The main window's form layout, its creation steps and its close.
#include "Main.h"
#include "FormParts.h"

#include "Edition.h"
#include "ImageButton.h"
#include "Log.h"
#include "MessageBoxes.h"
#include "SkinBackground.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

// Cleared again by the destructor, but only while it still points at the window being destroyed.
TFormMain* FormMain = nullptr;

namespace {

// Only the WindowText role changes, on a copy of the widget's palette, so the label keeps the rest
// of its inherited colours.
void SetTextColor(QWidget* widget, QColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

// The add-files dialog's filter as the form has it, in the system's syntax.
constexpr const char* OpenDialogFilter =
    "All Supported Formats|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*."
    "VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*."
    "MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;|All Video Formats (all types)|*.AVI;*.AVM;*.ASF;*."
    "WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*."
    "SWF;|All Audio Formats (all types)|*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*."
    "APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;|All Files|*.*";

// "Name|*.A;*.B;|..." as Qt's "Name (*.A *.a *.B *.b)": Linux file systems
// and some file dialogs match patterns case-sensitively.
QStringList QtFileFilters(const QString& systemFilter) {
  // Parts alternate name, patterns; "All Files|*.*" gives ["All Files", "*.*"] and so "All Files
  // (*)", and an unpaired trailing part is dropped by the loop bound.
  const QStringList parts = systemFilter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    // SkipEmptyParts drops the empty piece after each list's closing ';', so "*.AVI;*.MP3;" yields
    // two patterns, not three.
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      if (pattern == u"*.*") {
        patterns << QStringLiteral("*");
        continue;
      }
      // Only the upper and lower forms are kept: "*.Avi" becomes "*.AVI *.avi", and a mixed-case
      // spelling is not listed.
      patterns << pattern.toUpper();
      // A pattern whose letters have no case adds one form only, so it is not listed twice.
      if (pattern.toLower() != pattern.toUpper()) patterns << pattern.toLower();
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return filters;
}

}  // namespace

// The path is normalised to end in a separator before any member uses it, and BuildForm must run
// before FormCreate because the set-up steps reach widgets (RzPageControlToFormat, LabelVersion,
// the buttons) that only the builders create.
TFormMain::TFormMain(const TFormMainSetup& setup, QWidget* parent)
    : QWidget(parent),
      FExeDir(WithTrailingBackslash(setup.ExeDir.isEmpty() ? ExeDir() : setup.ExeDir)),
      FScreen(setup.Screen) {
  BuildForm();
  FormCreate();
}

TFormMain::~TFormMain() {
  // The pages go after this body, when the window is no longer a TFormMain:
  // none of their signals may reach one of its handlers then.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  FormDestroy();
  if (FormMain == this) FormMain = nullptr;
}

// ---- the form layout ---------------------------------------------------------------

void TFormMain::BuildForm() {
  setObjectName(QStringLiteral("FormMain"));
  // A single fixed border: title bar, system menu and minimise, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QFont formFont = font();
  formFont.setPixelSize(11);
  setFont(formFont);
  // The same 772 by 547 rectangle the skin is given, so the skin covers the whole client area.
  setFixedSize(772, 547);

  // Created first; it is sent to the back at the end of BuildForm, so later widgets need no
  // particular creation order to stay above it.
  suiSkinFormMain = Named(new SkinBackground(this), "suiSkinFormMain");
  suiSkinFormMain->setGeometry(0, 0, 772, 547);

  ImageTopLogo = MakeLabel(this, "ImageTopLogo", {}, QRect(12, 3, 260, 30));
  ImageLeftLogo = MakeLabel(this, "ImageLeftLogo", {}, QRect(12, 80, 168, 170));
  ImageLeftLogo->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The window can be dragged by its logos as by the skin.
  suiSkinFormMain->Dragger().Attach(ImageTopLogo);
  suiSkinFormMain->Dragger().Attach(ImageLeftLogo);

  LabelTitle = MakeLabel(this, "LabelTitle", {}, QRect(24, 43, 700, 22));
  QFont titleFont = LabelTitle->font();
  titleFont.setPixelSize(13);
  titleFont.setBold(true);
  LabelTitle->setFont(titleFont);
  LabelVersion = MakeLabel(this, "LabelVersion", QStringLiteral("Version: "), QRect(16, 452, 170, 16));
  SetTextColor(LabelVersion, QColor(0x80, 0x80, 0x80));
  LabelMoreTools = MakeLabel(this, "LabelMoreTools", QStringLiteral("more free tools..."), QRect(16, 470, 170, 16));
  SetTextColor(LabelMoreTools, QColor(0x80, 0x80, 0x80));
  LabelMoreTools->setCursor(Qt::PointingHandCursor);
  QFont linkFont = LabelMoreTools->font();
  linkFont.setUnderline(true);
  LabelMoreTools->setFont(linkFont);

  // Each action is added to the window so its shortcut works while the window has focus, even when
  // no button carries it.
  auto makeAction = [this](const char* name, const char* caption) {
    auto* action = Named(new QAction(QString::fromLatin1(caption), this), name);
    addAction(action);
    return action;
  };
  ActionHelp = makeAction("ActionHelp", "Help");
  ActionLog = makeAction("ActionLog", "Log");
  ActionBack = makeAction("ActionBack", "Back");
  ActionNext = makeAction("ActionNext", "Next");
  ActionExit = makeAction("ActionExit", "Exit");
  ActionAbout = makeAction("ActionAbout", "About");
  ActionMoreFreeTools = makeAction("ActionMoreFreeTools", "More Free Tools...");
  connect(ActionLog, &QAction::triggered, this, &TFormMain::ActionLogExecute);
  connect(ActionAbout, &QAction::triggered, this, &TFormMain::ActionAboutExecute);

  // 28 by 24 suits the title-bar buttons; the five bottom buttons are resized to 90 by 30 in the
  // loop that follows.
  auto makeButton = [this](const char* name, QAction* action, QPoint at) {
    auto* button = Named(new ImageButton(this), name);
    button->move(at);
    button->resize(28, 24);
    if (action != nullptr) button->SetAction(action);
    return button;
  };
  // The title-bar buttons get no action and are wired to their slots directly.
  ButtonMin = makeButton("ButtonMin", nullptr, {696, 4});
  ButtonClose = makeButton("ButtonClose", nullptr, {728, 4});
  connect(ButtonMin, &QAbstractButton::clicked, this, &TFormMain::ButtonMinClick);
  connect(ButtonClose, &QAbstractButton::clicked, this, &TFormMain::ButtonCloseClick);
  ButtonHelp = makeButton("ButtonHelp", ActionHelp, {40, 510});
  ButtonLog = makeButton("ButtonLog", ActionLog, {138, 510});
  ButtonBack = makeButton("ButtonBack", ActionBack, {426, 510});
  ButtonNext = makeButton("ButtonNext", ActionNext, {522, 510});
  ButtonExit = makeButton("ButtonExit", ActionExit, {672, 510});
  for (ImageButton* button : {ButtonHelp, ButtonLog, ButtonBack, ButtonNext, ButtonExit}) {
    button->resize(90, 30);
    QFont captionFont = button->font();
    captionFont.setPixelSize(12);
    button->setFont(captionFont);
    button->SetCaptionColor(QColor(0x1f, 0x29, 0x37));
  }

  PageControlMain = Named(new QTabWidget(this), "PageControlMain");
  PageControlMain->setDocumentMode(true);
  // The page area has the MainPageWidth by MainPageHeight size each page is also created with.
  PageControlMain->setGeometry(203, 74, MainPageWidth, MainPageHeight);
  auto addPage = [this](const char* name, const char* caption) {
    return AddTabPage(PageControlMain, name, caption, QSize(MainPageWidth, MainPageHeight));
  };
  // Page order matters: Mode is first and current until FormCreate picks the start page.
  TabSheetMode = addPage("TabSheetMode", "Mode");
  TabSheetStep1 = addPage("TabSheetStep1", "Step1");
  TabSheetStep2 = addPage("TabSheetStep2", "Step2");
  TabSheetStep3 = addPage("TabSheetStep3", "Step3");
  TabSheetStep4 = addPage("TabSheetStep4", "Step4");
  TabSheetStep5 = addPage("TabSheetStep5", "Step5");
  TabSheetStep6 = addPage("TabSheetStep6", "Step6");
  TabSheetStep7 = addPage("TabSheetStep7", "Step7");
  PageControlMain->setCurrentWidget(TabSheetMode);

  // BuildTargetPage creates RzPageControlToFormat, whose tab bar FormCreate hides, so these
  // builders must finish before FormCreate runs.
  BuildModePage();
  BuildFileListPage();
  BuildTargetPage();
  BuildSummaryPages();
  BuildConvertPages();
  BuildDownloadPages();
  BuildWizardCommands();
  BuildHelpMenu();

  // Everything sits on the skin.
  suiSkinFormMain->lower();
}

void TFormMain::BuildModePage() {
  ImageDownloadVideo = MakeLabel(TabSheetMode, "ImageDownloadVideo", {}, QRect(40, 70, 96, 80));
  ImageConvertVideo = MakeLabel(TabSheetMode, "ImageConvertVideo", {}, QRect(40, 200, 96, 80));
  RadioButtonDownloadVideo = Named(new QRadioButton(QStringLiteral("Download video from YouTube"), TabSheetMode),
                                   "RadioButtonDownloadVideo");
  RadioButtonDownloadVideo->setGeometry(156, 100, 360, 22);
  RadioButtonConvertVideo = Named(
      new QRadioButton(QStringLiteral("Convert audio/video (previously downloaded) from file"), TabSheetMode),
      "RadioButtonConvertVideo");
  RadioButtonConvertVideo->setGeometry(156, 230, 360, 22);
  // The download road is the preselected mode.
  RadioButtonDownloadVideo->setChecked(true);
}

void TFormMain::BuildSummaryPages() {
  // The same closing sentence is shared by the conversion summary (Step4) and the download summary
  // (Step7); the "%s" is kept in the text as written here.
  const QString toConvertOthers =
      QStringLiteral("To convert other files, click \"Finish\". Click \"Exit\" to quit %s.");
  LabelFinishTitle1 =
      MakeLabel(TabSheetStep4, "LabelFinishTitle1", QStringLiteral("%s has finished the conversion."),
                QRect(24, 24, 500, 20));
  LabelFinishTitle2 = MakeLabel(TabSheetStep4, "LabelFinishTitle2", toConvertOthers, QRect(24, 56, 500, 20));
  LabelFinishedDownloading1 =
      MakeLabel(TabSheetStep7, "LabelFinishedDownloading1", QStringLiteral("%s has finished the downloading."),
                QRect(24, 24, 500, 20));
  LabelFinishedDownloading2 =
      MakeLabel(TabSheetStep7, "LabelFinishedDownloading2", toConvertOthers, QRect(24, 56, 500, 20));
}

// ---- creation --------------------------------------------------------------------

void TFormMain::FormCreate() {
  // The edition is applied before the help links are enabled, and before the minimal edition's
  // four widgets are hidden.
  ApplyEdition();
  EnableHelpLinks();
  if (IsMinimalEdition(AppTitle())) {
    LabelVersion->hide();
    LabelMoreTools->hide();
    ButtonHelp->hide();
    ButtonLog->hide();
  }
  // The settings folder must be known before the defaults are set and the file is loaded.
  GlobalVars.SettingsDir = PrepareSettingsDir(AppTitle());
  SetSettingsDefaults();
  QString saveError;
  // On failure, a non-empty error is recorded for the log, and the window is centred on FScreen
  // before the stored placement is restored.
  if (!LoadSettings(&saveError)) {
    // A first run: the file was written with the defaults.
    if (!saveError.isEmpty()) ReportSetupProblem(saveError);
    CenterFormOnScreen(this, FScreen);
  }
  FillPresetLists();
  setAcceptDrops(true);
  FOpenDialogFilters = QtFileFilters(QString::fromLatin1(OpenDialogFilter));
  RestoreFormPlacement(QStringLiteral("Form"), this, QString(), FScreen);
  UpdateWizardPage();

  // Loading is skipped when the libraries are already in. On failure the error is kept, and the
  // clipboard watch, the start page, the tab-bar hiding and WM_AFTERCREATE are all skipped, so
  // AfterCreatePosted() stays false.
  if (!FFEncoder.LibrariesLoaded() &&
      !FFEncoder.LoadLibraries((FExeDir + QStringLiteral("lib")).toStdString())) {
    // Held for the log window, which is created after this one; the rest of
    // the set-up is skipped.
    FLibraryError = QString::fromStdString(FFEncoder.LastError());
    return;
  }

  // ClipboardChanged is called once directly so FClipboardNoText reflects the clipboard before any
  // change signal arrives.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TFormMain::ClipboardChanged);
  FWatchingClipboard = true;
  ClipboardChanged();
  // GlobalVars.Download is read from the loaded or default settings; it opens the mode choice,
  // otherwise the file list.
  PageControlMain->setCurrentWidget(GlobalVars.Download ? TabSheetMode : TabSheetStep1);
  UpdateWizardPage();
  // Pages change under program control only.
  PageControlMain->tabBar()->hide();
  RzPageControlToFormat->tabBar()->hide();
  // Set before posting, so a test can tell that FormCreate ran to its end without processing
  // events.
  FAfterCreatePosted = true;
  // Handled by customEvent once the event loop runs, which is after the constructor has returned.
  QCoreApplication::postEvent(this, new QEvent(WM_AFTERCREATE));
}

void TFormMain::ReportSetupProblem(const QString& text) {
  // The five bottom buttons share their pictures: one line per missing file.
  if (!FSetupProblems.contains(text)) FSetupProblems << text;
}

QStringList TFormMain::PendingLogLines() const {
  QStringList lines;
  // The library error, when present, always comes before the set-up problems.
  if (!FLibraryError.isEmpty()) lines << FLibraryError;
  return lines + FSetupProblems;
}

void TFormMain::HandOverPendingLog(TFormLog& log) {
  // The flag makes every later call a no-op, even if new problems were reported after the first
  // hand-over.
  if (FLogHandedOver) return;
  FLogHandedOver = true;
  for (const QString& line : PendingLogLines()) log.AddLine(line);
}

void TFormMain::customEvent(QEvent* event) {
  // Only four private messages are dispatched here; WM_CONVERTDONE and every other type go to the
  // base class.
  switch (static_cast<int>(event->type())) {
    case WM_AFTERCREATE:
      WMAfterCreate();
      return;
    case WM_STARTCONVERT:
      WMStartConvert();
      return;
    case WM_NEXTDOWNLOAD:
      WMNextDownload();
      return;
    case WM_NEXTQUALITY:
      WMNextQuality();
      return;
    default:
      break;
  }
  QWidget::customEvent(event);
}

void TFormMain::WMAfterCreate() {
  // Closed before the loop came to this message: nothing to show.
  if (FClosed) return;
  if (isVisible()) {
    raise();
    activateWindow();
  } else {
    show();
  }
  // The link text is set here, after the edition has been applied, and replaces the caption given
  // in BuildForm.
  const bool moreTools = IsMoreToolsEdition(AppTitle());
  LabelMoreTools->setText(moreTools ? QStringLiteral("more tools...") : QStringLiteral("more free tools..."));
  ActionMoreFreeTools->setText(moreTools ? QStringLiteral("More Tools...") : QStringLiteral("More Free Tools..."));
}

void TFormMain::ClipboardChanged() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // A null mime data counts as no text, so FClipboardNoText stays true when the clipboard is
  // unavailable.
  FClipboardNoText = data == nullptr || !data->hasText();
}

void TFormMain::changeEvent(QEvent* event) {
  // Some desktops tell only the focused window of clipboard changes.
  if (event->type() == QEvent::ActivationChange && FWatchingClipboard && isActiveWindow()) {
    ClipboardChanged();
    ActionListURLUpdate();
  }
  QWidget::changeEvent(event);
}

// ---- window buttons ----------------------------------------------------------------

void TFormMain::ButtonCloseClick() { close(); }

void TFormMain::ButtonMinClick() { showMinimized(); }

void TFormMain::ActionLogExecute() {
  // FormLog may still be null during start-up, and the command does nothing then.
  if (FormLog != nullptr) FormLog->ActionLogExecute();
}

// ---- closing ---------------------------------------------------------------------

void TFormMain::closeEvent(QCloseEvent* event) {
  // A second close event skips the shut-down steps and is simply accepted.
  if (!FClosed) {
    FClosed = true;
    FormCloseQuery();
    FormClose();
  }
  event->accept();
}

void TFormMain::FormCloseQuery() {
  // No handler of ours may run once the close has begun, so they go before
  // the engine is stopped; the stop waits and serves hand-overs meanwhile.
  FFEncoder.OnProgress.Set(nullptr);
  FFEncoder.OnTerminate.Set(nullptr);
  FFEncoder.OnVideoInputHook.Set(nullptr);
  FFEncoder.OnVideoOutputHook.Set(nullptr);
  FFEncoder.StopTasks(true);
  AbortDownloads();
  if (FWatchingClipboard) {
    disconnect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TFormMain::ClipboardChanged);
    FWatchingClipboard = false;
  }
}

void TFormMain::FormClose() {
  QStringList errors;
  QString error;
  // One error variable is reused: each failing store overwrites it, and its text is appended at
  // once.
  if (!SaveSettings(&error)) errors << error;
  if (!StoreFormPlacement(QStringLiteral("Form"), this, QString(), &error)) errors << error;
  if (FormLog != nullptr && !StoreFormPlacement(QStringLiteral("FormLog"), FormLog, QString(), &error))
    errors << error;
  // Shown, and the window closes all the same. The three writes go to one
  // file: one box per different reason.
  errors.removeDuplicates();
  for (const QString& text : errors) ShowMessageBox(this, text, AppTitle(), MB_OK | MB_ICONERROR);
}

// Runs from the destructor after the children are disconnected.
void TFormMain::FormDestroy() {}
