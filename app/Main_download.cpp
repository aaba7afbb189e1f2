// The download road: the link page, fetching each link's video in the
// preferred quality, the progress and summary pages.
//
// One request of the batch runs at a time. The page and information handlers
// start the next request on another component directly; the next link and
// the next quality start from a posted message, because a component refuses
// a new request while it is still inside its own final event.
#include "Main.h"
#include "FormParts.h"

#include "ClickableLabel.h"
#include "Edition.h"
#include "ListScrollBars.h"
#include "ShellOpen.h"
#include "UtilFuncs.h"
#include "WinHttp.h"
#include "YouTubeHQ.h"
#include "globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Sub-items of a download row.
enum TDownloadColumn { dcName, dcStatus, dcSize, dcSpeed, dcProgress, dcURL };

// Where a list keeps which of its columns are auto-size: in its header item.
constexpr int AutoSizeRole = Qt::UserRole + 1;
// Where a download row keeps the whole text its cell shows bounded.
constexpr int WholeTextRole = Qt::UserRole + 2;

// Between the link text of a message and its sentence.
const QString PromptBreak = QStringLiteral("\x0A\x0D\x0A\x0D");

// A button or a pop-up item that runs an action and follows its state.
void RunsAction(QPushButton* button, QAction* action) {
  // The button copies the action's caption only here, once, so the action must already have its
  // caption; after that only the action's enabled state is followed, through its changed signal.
  button->setText(action->text());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
}

// Unlike the button overload, this one copies no caption: the pop-up items are created with the
// action's text already.
void RunsAction(QAction* item, QAction* action) {
  QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
}

// Bytes per second as the progress page shows it; nothing is known in the
// first whole second.
QString RateText(qint64 bytesRead, int elapsedTime) {
  // Despite the name, the result is in KB per second: 5120 bytes read over 2 seconds gives 5120 /
  // 1024 / 2 = "2.50 KB/s", and an elapsed time of 0 gives "0.00 KB/s" rather than a division by
  // zero.
  const double rate = elapsedTime > 0 ? double(bytesRead) / 1024.0 / elapsedTime : 0.0;
  // QString::number never uses the locale's decimal separator.
  return QString::number(rate, 'f', 2) + QStringLiteral(" KB/s");
}

// The next link, or the summary after the last.
void AdvanceBatch(TFormMain& form) {
  // The index moves before the test, so with three links the step after index 2 leaves it at 3 and
  // shows the summary. With no links at all, index 0 becomes 1, which is above -1, and the summary
  // shows at once. The summary starts no request, so it runs here directly.
  GlobalVars.DownloadIndex += 1;
  if (GlobalVars.DownloadIndex > GlobalVars.DownloadCount - 1)
    form.ShowDownloadSummary();
  else
    QCoreApplication::postEvent(&form, new QEvent(WM_NEXTDOWNLOAD));
}

}  // namespace

// ---- the pages ----------------------------------------------------------------------

void TFormMain::BuildDownloadPages() {
  // Link page.
  ListViewInputURL = Named(new QTreeWidget(TabSheetStep5), "ListViewInputURL");
  ListViewInputURL->setGeometry(10, 10, 430, 250);
  ListViewInputURL->setHeaderLabels({QStringLiteral("Videos")});
  ListViewInputURL->setHeaderHidden(true);
  ListViewInputURL->setRootIsDecorated(false);
  ListViewInputURL->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListViewInputURL->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UseListScrollBarStyle(ListViewInputURL);

  // Actions are parented to the window, so they live as long as it does and outlive any button or
  // item that follows them.
  auto makeAction = [this](const char* name, const char* caption) {
    auto* action = Named(new QAction(QString::fromLatin1(caption), this), name);
    return action;
  };
  ActionURLPaste = makeAction("ActionURLPaste", "&Paste");
  ActionURLRemove = makeAction("ActionURLRemove", "&Remove");
  ActionURLEmpty = makeAction("ActionURLEmpty", "&Empty");
  ActionURLSelect = makeAction("ActionURLSelect", "Select...");
  connect(ActionURLPaste, &QAction::triggered, this, &TFormMain::ActionURLPasteExecute);
  connect(ActionURLRemove, &QAction::triggered, this, &TFormMain::ActionURLRemoveExecute);
  connect(ActionURLEmpty, &QAction::triggered, this, &TFormMain::ActionURLEmptyExecute);
  connect(ActionURLSelect, &QAction::triggered, this, &TFormMain::ActionURLSelectExecute);

  auto makeButton = [](QWidget* page, const char* name, QRect geometry) {
    auto* button = Named(new QPushButton(page), name);
    button->setGeometry(geometry);
    return button;
  };
  // The three buttons stack 34 pixels apart, right of the 430-wide list that starts at x 10.
  ButtonURLPaste = makeButton(TabSheetStep5, "ButtonURLPaste", QRect(450, 10, 95, 28));
  ButtonURLRemove = makeButton(TabSheetStep5, "ButtonURLRemove", QRect(450, 44, 95, 28));
  ButtonURLEmpty = makeButton(TabSheetStep5, "ButtonURLEmpty", QRect(450, 78, 95, 28));
  // RunsAction reads the action's caption now, so the actions above must be made before this.
  RunsAction(ButtonURLPaste, ActionURLPaste);
  RunsAction(ButtonURLRemove, ActionURLRemove);
  RunsAction(ButtonURLEmpty, ActionURLEmpty);

  PopupMenuURL = Named(new QMenu(ListViewInputURL), "PopupMenuURL");
  // The items belong to the list, not the menu. MenuPaste is also added to the list, so Ctrl+V
  // works only while the list or one of its children has focus.
  MenuPaste = Named(new QAction(ActionURLPaste->text(), ListViewInputURL), "MenuPaste");
  MenuPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  MenuPaste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  MenuDelete = Named(new QAction(ActionURLRemove->text(), ListViewInputURL), "MenuDelete");
  RunsAction(MenuPaste, ActionURLPaste);
  RunsAction(MenuDelete, ActionURLRemove);
  PopupMenuURL->addAction(MenuPaste);
  PopupMenuURL->addAction(MenuDelete);
  ListViewInputURL->addAction(MenuPaste);
  // A custom menu request reports its point in viewport coordinates, which is why the point is
  // mapped through the viewport before the pop-up opens.
  ListViewInputURL->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListViewInputURL, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuURL->popup(ListViewInputURL->viewport()->mapToGlobal(at)); });
  connect(ListViewInputURL, &QTreeWidget::itemDoubleClicked, this, &TFormMain::ListViewInputURLDblClick);

  MakeLabel(TabSheetStep5, "LabelURLOutput", QStringLiteral("Download folder:"), QRect(10, 272, 430, 18));
  EditURLOutput = Named(new QLineEdit(TabSheetStep5), "EditURLOutput");
  EditURLOutput->setGeometry(10, 292, 430, 24);
  ButtonURLSelect = makeButton(TabSheetStep5, "ButtonURLSelect", QRect(450, 290, 95, 28));
  RunsAction(ButtonURLSelect, ActionURLSelect);
  CheckBoxYouTubeQuality =
      Named(new QCheckBox(QStringLiteral("Prefer YouTube high quality"), TabSheetStep5), "CheckBoxYouTubeQuality");
  CheckBoxYouTubeQuality->setGeometry(10, 330, 430, 22);
  connect(CheckBoxYouTubeQuality, &QCheckBox::clicked, this, &TFormMain::CheckBoxYouTubeQualityClick);
  ButtonYouTubeQualityConfig = makeButton(TabSheetStep5, "ButtonYouTubeQualityConfig", QRect(450, 327, 95, 28));
  ButtonYouTubeQualityConfig->setText(QStringLiteral("Config..."));
  connect(ButtonYouTubeQualityConfig, &QPushButton::clicked, this, &TFormMain::ButtonYouTubeQualityConfigClick);
  LabelYouTubeQuality = MakeLabel(TabSheetStep5, "LabelYouTubeQuality", {}, QRect(10, 360, 535, 50));
  LabelYouTubeQuality->setWordWrap(true);
  LabelYouTubeQuality->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The action list's update event ran whenever the program went idle;
  // here it runs on each change it depends on. Not on the model's reset:
  // the list's own destruction raises that after the window's is over, and
  // the list is only ever cleared here, which updates the actions itself.
  connect(ListViewInputURL, &QTreeWidget::itemSelectionChanged, this, &TFormMain::ActionListURLUpdate);
  // Row inserts and removals keep Remove and Empty in step with the list's contents, including
  // each row AddUrl appends.
  QAbstractItemModel* links = ListViewInputURL->model();
  connect(links, &QAbstractItemModel::rowsInserted, this, &TFormMain::ActionListURLUpdate);
  connect(links, &QAbstractItemModel::rowsRemoved, this, &TFormMain::ActionListURLUpdate);
  // Queued: the window's own clipboard handler must have run first.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TFormMain::ActionListURLUpdate,
          Qt::QueuedConnection);

  // Progress page.
  ListViewURLDownload = Named(new QTreeWidget(TabSheetStep6), "ListViewURLDownload");
  // The six widths add up to 685 pixels in a 535-wide list, so the list scrolls sideways.
  ListViewURLDownload->setGeometry(10, 10, 535, 190);
  ListViewURLDownload->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Status"), QStringLiteral("Size"),
                                        QStringLiteral("Speed"), QStringLiteral("Progress"), QStringLiteral("URL")});
  ListViewURLDownload->setRootIsDecorated(false);
  ListViewURLDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewURLDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UseListScrollBarStyle(ListViewURLDownload);
  const int columnWidths[] = {150, 150, 60, 70, 55, 200};
  // The count 6 must match both the header labels above and columnWidths.
  for (int column = 0; column < 6; ++column) ListViewURLDownload->setColumnWidth(column, columnWidths[column]);

  // A caption and, right of it, the label the page updates.
  struct TCaptionedLabel {
    const char* CaptionName;
    const char* Caption;
    const char* Name;
    // A pointer to a form member, so one table can say which field receives each value label built
    // in the loop.
    QLabel* TFormMain::*Label;
  };
  static constexpr TCaptionedLabel statusRows[] = {
      {"LabelURLCurrentFileCaption", "Current:", "LabelURLCurrentFile", &TFormMain::LabelURLCurrentFile},
      {"LabelURLStatusCaption", "Status:", "LabelURLStatus", &TFormMain::LabelURLStatus},
      {"LabelSpeedCaption", "Speed:", "LabelSpeed", &TFormMain::LabelSpeed},
      {"LabelURLElapsedTimeCaption", "Elapsed time:", "LabelURLElapsedTime", &TFormMain::LabelURLElapsedTime},
      {"LabelURLTimeLeftCaption", "Time left:", "LabelURLTimeLeft", &TFormMain::LabelURLTimeLeft},
      {"LabelQualityCaption", "Quality:", "LabelQuality", &TFormMain::LabelQuality},
  };
  // Rows fall 22 pixels apart from 212: the sixth sits at 322 and ends at 340, just above the
  // progress bar at 350.
  int top = 212;
  for (const TCaptionedLabel& row : statusRows) {
    MakeLabel(TabSheetStep6, row.CaptionName, QString::fromLatin1(row.Caption), QRect(10, top, 90, 18));
    this->*row.Label = MakeLabel(TabSheetStep6, row.Name, QStringLiteral("..."), QRect(100, top, 445, 18));
    top += 22;
  }
  ProgressBarDownload = Named(new QProgressBar(TabSheetStep6), "ProgressBarDownload");
  ProgressBarDownload->setGeometry(10, 350, 480, 20);
  // A 0 to 100 range takes the component's percentsDone as it is.
  ProgressBarDownload->setRange(0, 100);
  ProgressBarDownload->setValue(0);
  ProgressBarDownload->setTextVisible(false);
  LabelProgressBarDownload = MakeLabel(TabSheetStep6, "LabelProgressBarDownload", QStringLiteral("0%"),
                                       QRect(500, 351, 45, 18));

  // Summary page.
  static constexpr TCaptionedLabel countRows[] = {
      {"LabelURLTotalFilesCaption", "Total files:", "LabelURLTotalFiles", &TFormMain::LabelURLTotalFiles},
      {"LabelURLSucceddedCaption", "Succeeded:", "LabelURLSucedded", &TFormMain::LabelURLSucedded},
      {"LabelURLFailedCaption", "Failed:", "LabelURLFailed", &TFormMain::LabelURLFailed},
  };
  // The counts stand where the conversion summary has its own.
  top = 92;
  // The counts land at 92, 114 and 136, above the folder link at 172.
  for (const TCaptionedLabel& row : countRows) {
    MakeLabel(TabSheetStep7, row.CaptionName, QString::fromLatin1(row.Caption), QRect(24, top, 90, 16));
    this->*row.Label = MakeLabel(TabSheetStep7, row.Name, QStringLiteral("0"), QRect(120, top, 200, 16));
    top += 22;
  }
  LabelURLOpenFolder = MakeLabel(TabSheetStep7, "LabelURLOpenFolder", QStringLiteral("Open folder"),
                                 QRect(24, 172, 200, 18));
  // The underline is the only thing that makes this label look like a link; OnClick supplies the
  // behaviour.
  QFont linkFont = LabelURLOpenFolder->font();
  linkFont.setUnderline(true);
  LabelURLOpenFolder->setFont(linkFont);
  OnClick(LabelURLOpenFolder, [this] { LabelURLOpenFolderClick(); });
  ButtonConvertDownloaded =
      makeButton(TabSheetStep7, "ButtonConvertDownloaded", QRect(24, 208, 280, 32));
  ButtonConvertDownloaded->setText(QStringLiteral("Convert the downloaded file(s) now! "));
  connect(ButtonConvertDownloaded, &QPushButton::clicked, this, &TFormMain::ButtonConvertDownloadedClick);

  // The three components, one request each at a time.
  auto makeHttp = [this](const char* name) { return Named(new WinHttp(this), name); };
  // Each stage of a link has its own component: the video page, the info record, and the video
  // itself.
  WinHTTPGetInfoFileURL = makeHttp("WinHTTPGetInfoFileURL");
  WinHTTPDownloadInfoFile = makeHttp("WinHTTPDownloadInfoFile");
  WinHTTPDownload = makeHttp("WinHTTPDownload");
  // Only the video component is given StreamBodyLimit; the other two keep the limit they start
  // with.
  WinHTTPDownload->BodyLimit = WinHttp::StreamBodyLimit;
  // Only the page and video components get a progress handler, so the status stays put while the
  // info record downloads.
  WinHTTPGetInfoFileURL->OnProgress = [this](WinHttp*, const QString&, qint64 dataSize, qint64 bytesRead,
                                             int elapsedTime, int, int, double, const QByteArray&) {
    WinHTTPGetInfoFileURLProgress(dataSize, bytesRead, elapsedTime);
  };
  WinHTTPGetInfoFileURL->OnDone = [this](WinHttp*, const QString&, qint64, const QByteArray& body) {
    WinHTTPGetInfoFileURLDone(body);
  };
  // An error fails just this link and the batch moves on; an abort ends the whole batch.
  WinHTTPGetInfoFileURL->OnAnyError = [this](WinHttp*) { WinHTTPGetInfoFileURLAnyError(); };
  WinHTTPGetInfoFileURL->OnAborted = [this](WinHttp*) { WinHTTPGetInfoFileURLAborted(); };
  WinHTTPDownloadInfoFile->OnDone = [this](WinHttp*, const QString&, qint64, const QByteArray& body) {
    WinHTTPDownloadInfoFileDone(body);
  };
  WinHTTPDownloadInfoFile->OnAnyError = [this](WinHttp*) { WinHTTPDownloadInfoFileAnyError(); };
  WinHTTPDownloadInfoFile->OnAborted = [this](WinHttp*) { WinHTTPDownloadInfoFileAborted(); };
  WinHTTPDownload->OnProgress = [this](WinHttp*, const QString&, qint64 dataSize, qint64 bytesRead,
                                       int elapsedTime, int estimatedTimeLeft, int percentsDone, double,
                                       const QByteArray&) {
    WinHTTPDownloadProgress(dataSize, bytesRead, elapsedTime, estimatedTimeLeft, percentsDone);
  };
  WinHTTPDownload->OnDone = [this](WinHttp*, const QString&, qint64, const QByteArray& body) {
    WinHTTPDownloadDone(body);
  };
  WinHTTPDownload->OnAnyError = [this](WinHttp*) { WinHTTPDownloadAnyError(); };
  WinHTTPDownload->OnAborted = [this](WinHttp*) { WinHTTPDownloadAborted(); };

  // The enabled states are set once before any signal has fired.
  ActionListURLUpdate();
}

// ---- the link page ------------------------------------------------------------------

void TFormMain::ApplyDownloadSettings() {
  // The Config button and the description follow the box, just as a click on it does.
  EditURLOutput->setText(GlobalVars.OutputURLDir);
  CheckBoxYouTubeQuality->setChecked(GlobalVars.PreferYouTubeQuality);
  ButtonYouTubeQualityConfig->setEnabled(CheckBoxYouTubeQuality->isChecked());
  LabelYouTubeQuality->setText(PreferenceText());
  ActionListURLUpdate();
}

void TFormMain::ReadDownloadSettings() {
  // OutputURLDir is stored backslash-ended, whatever the edit holds.
  GlobalVars.OutputURLDir = WithTrailingBackslash(EditURLOutput->text());
  GlobalVars.PreferYouTubeQuality = CheckBoxYouTubeQuality->isChecked();
}

void TFormMain::ActionListURLUpdate() {
  // Paste follows FClipboardNoText, which the window's clipboard handler keeps; the queued
  // connection above lets that handler run before this one.
  ActionURLPaste->setEnabled(!FClipboardNoText);
  ActionURLRemove->setEnabled(!ListViewInputURL->selectedItems().isEmpty());
  ActionURLEmpty->setEnabled(ListViewInputURL->topLevelItemCount() > 0);
}

void TFormMain::ActionURLPasteExecute() {
  // The paste reads the live clipboard rather than trusting FClipboardNoText, and does nothing
  // when the clipboard holds no text.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasText()) return;
  // Each item is checked on its own. Cancel on any message stops the rest: with three items whose
  // second is a duplicate, Cancel leaves the third out, while OK goes on and adds it.
  for (const QString& item : ExtractClipboardItems(data->text())) {
    bool goOn = true;
    AddUrl(item, goOn);
    if (!goOn) break;
  }
}

// goOn is set on every call, so the caller's value never carries over. A non-YouTube link skips
// the duplicate check, and a rejected link is never added, whatever the answer.
void TFormMain::AddUrl(const QString& link, bool& goOn) {
  goOn = true;
  QString sentence;
  if (!IsYouTubeLink(link)) {
    sentence = QStringLiteral("This is not a YouTube video link.");
  } else {
    // Whole texts, case-sensitive.
    for (int row = 0; row < ListViewInputURL->topLevelItemCount(); ++row)
      if (ListViewInputURL->topLevelItem(row)->text(0) == link)
        sentence = QStringLiteral("This video is already in the download list.");
  }
  // A rejected link shows one message. Only Cancel clears goOn; OK just skips this link.
  if (!sentence.isEmpty()) {
    const int answer = ShowMessageBox(this, link + PromptBreak + sentence, AppTitle(), MB_OKCANCEL | MB_ICONINFORMATION);
    if (answer == IDCANCEL) goOn = false;
    return;
  }
  // A new row is appended at the end, and its rowsInserted signal updates the actions.
  new QTreeWidgetItem(ListViewInputURL, {link});
}

// The index is clamped to the last row: asking for row 5 of a three-row list selects row 2. An
// empty list is left alone.
void TFormMain::SelectListRow(QTreeWidget* list, int index) {
  const int count = list->topLevelItemCount();
  if (count == 0) return;
  QTreeWidgetItem* row = list->topLevelItem(std::min(index, count - 1));
  list->scrollToItem(row);
  list->setCurrentItem(row);
}

// The flag lives in the header item under AutoSizeRole. A column never marked reads back as an
// invalid value, which toBool turns into false, so columns are fixed unless marked.
void TFormMain::SetColumnAutoSize(QTreeWidget* list, int column, bool autoSize) {
  list->headerItem()->setData(column, AutoSizeRole, autoSize);
}

bool TFormMain::ColumnAutoSize(const QTreeWidget* list, int column) {
  return list->headerItem()->data(column, AutoSizeRole).toBool();
}

// The viewport width less every fixed column is shared out among the auto-size columns. With 301
// pixels and three columns, each gets 100 and the first takes the remainder, giving 101, 100, 100.
void TFormMain::AutoSizeColumns(QTreeWidget* list) {
  QHeaderView* header = list->header();
  int free = list->viewport()->width();
  std::vector<int> sharing;
  for (int column = 0; column < list->columnCount(); ++column) {
    if (ColumnAutoSize(list, column))
      sharing.push_back(column);
    else
      free -= header->sectionSize(column);
  }
  // Without an auto-size column, nothing changes.
  if (sharing.empty()) return;
  // Updates stay off while sections may be resized several times, so the header repaints once at
  // the end.
  header->setUpdatesEnabled(false);
  for (;;) {
    const int n = static_cast<int>(sharing.size());
    std::vector<int> given;
    for (int i = 0; i < n; ++i) {
      given.push_back(free / n + (i == 0 ? free % n : 0));
      header->resizeSection(sharing[static_cast<size_t>(i)], given.back());
    }
    // The header holds a section within its own limits (and a stretched
    // last section to the rest of the view): such a column leaves the share.
    std::vector<int> kept;
    for (int i = 0; i < n; ++i) {
      const int column = sharing[static_cast<size_t>(i)];
      // A section the header kept at another size than asked leaves the share, and its real size
      // is taken from the free space before the next pass.
      if (header->sectionSize(column) == given[static_cast<size_t>(i)])
        kept.push_back(column);
      else
        free -= header->sectionSize(column);
    }
    // The loop ends when every column took its share or none did; otherwise the share shrinks by
    // at least one column, so there are at most as many passes as columns.
    if (kept.empty() || kept.size() == sharing.size()) break;
    sharing = std::move(kept);
  }
  header->setUpdatesEnabled(true);
}

void TFormMain::ActionURLRemoveExecute() {
  int lowest = -1;
  // Walking from the bottom keeps the indices of rows not yet checked valid while rows are taken
  // out. lowest ends as the smallest index removed: with rows 0 to 4 and rows 1 and 3 selected,
  // rows 3 then 1 go, and the new row 1, formerly row 2, is selected.
  for (int row = ListViewInputURL->topLevelItemCount() - 1; row >= 0; --row) {
    if (!ListViewInputURL->topLevelItem(row)->isSelected()) continue;
    delete ListViewInputURL->takeTopLevelItem(row);
    lowest = row;
  }
  if (lowest >= 0) SelectListRow(ListViewInputURL, lowest);
  ListViewInputURL->setFocus();
  // This has no effect unless a column of this list was marked with SetColumnAutoSize.
  AutoSizeColumns(ListViewInputURL);
}

void TFormMain::ActionURLEmptyExecute() {
  // Updates are off so the clear repaints once.
  ListViewInputURL->setUpdatesEnabled(false);
  ListViewInputURL->clear();
  ListViewInputURL->setUpdatesEnabled(true);
  ActionListURLUpdate();
}

void TFormMain::ActionURLSelectExecute() {
  // PickFolder opens at the current folder and writes the choice back into folder; on false
  // nothing changes.
  QString folder = GlobalVars.OutputURLDir;
  if (!PickFolder(this, folder, QStringLiteral("Please select a folder"))) return;
  // The global is read back from the edit, so both hold the same backslash-ended text.
  EditURLOutput->setText(WithTrailingBackslash(folder));
  GlobalVars.OutputURLDir = EditURLOutput->text();
}

void TFormMain::ListViewInputURLDblClick() {
  // The row must be both current and selected; a current row whose selection was cleared opens
  // nothing.
  const QTreeWidgetItem* row = ListViewInputURL->currentItem();
  if (row == nullptr || !row->isSelected()) return;
  // Into the browser, and only as a web address: a pasted text is never
  // handed to anything that could run it.
  if (const std::optional<QUrl> url = WebAddressUrl(row->text(0))) ShellOpener().OpenUrl(*url);
}

// The stored OutputURLDir is opened, not the edit's text, so an edit typed but not yet read back
// is not the folder that opens.
void TFormMain::LabelURLOpenFolderClick() { OpenWithShell(GlobalVars.OutputURLDir); }

// Only the widgets change here: PreferYouTubeQuality is written by ReadDownloadSettings, not by
// the click.
void TFormMain::CheckBoxYouTubeQualityClick() {
  ButtonYouTubeQualityConfig->setEnabled(CheckBoxYouTubeQuality->isChecked());
  LabelYouTubeQuality->setText(PreferenceText());
}

// ---- a batch ---------------------------------------------------------------------------

void TFormMain::FillDownloadList() {
  // Each link is kept whole in WholeTextRole while its cell shows a bounded text; WMNextDownload
  // reads the whole link back from there.
  ListViewURLDownload->clear();
  for (int row = 0; row < ListViewInputURL->topLevelItemCount(); ++row) {
    auto* item = new QTreeWidgetItem(ListViewURLDownload, {QString(), QStringLiteral("Waiting..."),
                                                           QStringLiteral("0 KB"), QStringLiteral("0 KB/s"),
                                                           QStringLiteral("0%"), QStringLiteral("...")});
    SetDownloadRowText(item, dcName, ListViewInputURL->topLevelItem(row)->text(0));
  }
}

void TFormMain::StartDownloads() {
  // The count comes from the progress list, so FillDownloadList must run first.
  GlobalVars.DownloadCount = ListViewURLDownload->topLevelItemCount();
  GlobalVars.DownloadIndex = 0;
  GlobalVars.DownloadSucceeded = 0;
  DownloadCancelRequested = false;
  DownloadRunning = true;
  // The first link starts through the same message as the later ones, so WMNextDownload's checks
  // cover it too.
  QCoreApplication::postEvent(this, new QEvent(WM_NEXTDOWNLOAD));
}

void TFormMain::AbortDownloads() {
  // Cancellation is only recorded while a batch runs. A posted step that finds it shows the
  // summary instead of starting a request.
  if (DownloadRunning) DownloadCancelRequested = true;
  for (WinHttp* http : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload}) {
    // A closing window takes no more events.
    if (FClosed) {
      // The handlers are cleared before Abort, so an abort raised while the window closes reaches
      // none of its widgets.
      http->OnDone = nullptr;
      http->OnProgress = nullptr;
      http->OnAnyError = nullptr;
      http->OnAborted = nullptr;
    }
    // Every component is aborted, active or not. An abort that reaches
    // WinHTTPGetInfoFileURLAborted during a batch shows the summary.
    http->Abort();
  }
}

void TFormMain::WMNextDownload() {
  // These checks drop a message posted before the window closed or before the batch ended.
  if (FClosed || !DownloadRunning) return;
  if (DownloadCancelRequested) {
    ShowDownloadSummary();
    return;
  }
  // Stream links are cleared, so a video whose record lacks a quality never reuses the last
  // video's link.
  GlobalVars.DefaultStreamURL.clear();
  for (QString& link : GlobalVars.QualityStreamURLs) link.clear();
  // The index is past the end only with an empty list; then no request starts.
  if (GlobalVars.DownloadIndex > GlobalVars.DownloadCount - 1) return;
  // The whole link is read from the row's role, not the bounded text its cell shows.
  const QString link = DownloadRowText(ListViewURLDownload->topLevelItem(GlobalVars.DownloadIndex), dcName);
  SetFittedText(LabelURLCurrentFile, BoundedLineText(link));
  // Links come from the clipboard and from the site's record; the component
  // fetches web addresses only and fails any other link.
  WinHTTPGetInfoFileURL->URL = link;
  WinHTTPGetInfoFileURL->Read();
}

void TFormMain::WinHTTPGetInfoFileURLProgress(qint64 dataSize, qint64 bytesRead, int elapsedTime) {
  // Zero numbers and empty texts mean unchanged to UpdateDownloadStatus, so only the status, size
  // and speed move.
  UpdateDownloadStatus(QStringLiteral("Getting YouTube URLs, please wait..."), dataSize, 0, 0, {}, 0,
                       RateText(bytesRead, elapsedTime));
}

void TFormMain::WinHTTPGetInfoFileURLDone(const QByteArray& body) {
  // No row means the list was cleared while the request ran; the link then counts as failed.
  QTreeWidgetItem* row = ListViewURLDownload->topLevelItem(GlobalVars.DownloadIndex);
  if (row == nullptr) {
    DownloadFailed();
    return;
  }
  // The page's bytes become text only here, for the caption and the name.
  const QString title = QString::fromUtf8(DecodeHtmlEntities(ExtractPageTitle(body)));
  // The title replaces the link in the name column and later becomes the saved file's base name.
  // The link is not needed again, since WMNextDownload has already read it.
  SetDownloadRowText(row, dcName, title);
  SetFittedText(LabelURLCurrentFile, BoundedLineText(title));
  // The info address goes into the row's URL column first, and the request reads it back whole
  // from there.
  SetDownloadRowText(row, dcURL, MakeVideoInfoUrl(body));
  WinHTTPDownloadInfoFile->URL = DownloadRowText(row, dcURL);
  WinHTTPDownloadInfoFile->Read();
}

void TFormMain::WinHTTPGetInfoFileURLAnyError() { DownloadFailed(); }

// After the summary DownloadRunning is false, so aborts from the other two components, which
// AbortDownloads also aborts, end here without a second summary.
void TFormMain::WinHTTPGetInfoFileURLAborted() {
  if (!DownloadRunning) return;
  ShowDownloadSummary();
  UpdateWizardPage();
}

void TFormMain::ParseVideoInfo(const QByteArray& record) {
  // Both links go through TVideoStreamLinks and are copied back after parsing, so the globals hold
  // whatever ParseVideoInfoRecord leaves.
  TVideoStreamLinks links{GlobalVars.DefaultStreamURL, GlobalVars.QualityStreamURLs};
  ParseVideoInfoRecord(record, links);
  GlobalVars.DefaultStreamURL = links.DefaultStream;
  GlobalVars.QualityStreamURLs = links.QualityStreams;
}

void TFormMain::WinHTTPDownloadInfoFileDone(const QByteArray& body) {
  ParseVideoInfo(body);
  UpdateDownloadStatus(QStringLiteral("Analyzing finished, ready to download..."), 0, 0, 0, {}, 0, {});
  ProgressBarDownload->setValue(0);
  LabelProgressBarDownload->setText(QStringLiteral("0%"));
  // With the preference on, the default-quality stream is never fetched.
  GlobalVars.DownloadAttempt = GlobalVars.PreferYouTubeQuality ? 1 : 0;
  LabelQuality->setText(QualityDescription(AttemptQualityTag(GlobalVars.DownloadAttempt)));
  // GetQualityUrl gives an empty link for a quality out of range.
  const QString link =
      GlobalVars.PreferYouTubeQuality ? GetQualityUrl(GlobalVars.PreferYouTube[1]) : GlobalVars.DefaultStreamURL;
  // Also an empty link is requested: it fails like any other.
  WinHTTPDownload->URL = link;
  WinHTTPDownload->Read();
}

void TFormMain::WinHTTPDownloadInfoFileAnyError() { DownloadFailed(); }

void TFormMain::WinHTTPDownloadInfoFileAborted() { WinHTTPGetInfoFileURLAborted(); }

void TFormMain::WinHTTPDownloadProgress(qint64 dataSize, qint64 bytesRead, int elapsedTime, int estimatedTimeLeft,
                                        int percentsDone) {
  // The label is set again on each progress call, so once bytes arrive it replaces the "failed,
  // try next" text.
  LabelQuality->setText(QualityDescription(AttemptQualityTag(GlobalVars.DownloadAttempt)));
  UpdateDownloadStatus(QStringLiteral("Downloading..."), dataSize, estimatedTimeLeft, elapsedTime, {}, percentsDone,
                       RateText(bytesRead, elapsedTime));
}

void TFormMain::WinHTTPDownloadDone(const QByteArray& body) {
  const QTreeWidgetItem* row = ListViewURLDownload->topLevelItem(GlobalVars.DownloadIndex);
  if (row == nullptr) {
    DownloadFailed();
    return;
  }
  // The file name is the title plus the attempt's extension: attempt 0 gives ".flv", while attempt
  // 2 takes the extension of PreferYouTube[2].
  const std::optional<QString> path =
      SaveNewFile(DownloadRowText(row, dcName) + GetDownloadExtension(GlobalVars.DownloadAttempt),
                  GlobalVars.OutputURLDir, body);
  // A file that could not be written whole fails the link: a next quality
  // would meet the same folder.
  if (!path) {
    DownloadFailed();
    return;
  }
  // The saved paths are what the convert button later hands on.
  GlobalVars.DownloadedFiles << *path;
  UpdateDownloadStatus(QStringLiteral("Finish."), 0, 0, 0, {}, 0, {});
  GlobalVars.DownloadSucceeded += 1;
  AdvanceBatch(*this);
}

void TFormMain::WinHTTPDownloadAnyError() {
  // With the preference on, an error tries the next quality through a posted message; without it,
  // the link fails.
  if (GlobalVars.PreferYouTubeQuality)
    QCoreApplication::postEvent(this, new QEvent(WM_NEXTQUALITY));
  else
    DownloadFailed();
}

void TFormMain::WinHTTPDownloadAborted() { WinHTTPGetInfoFileURLAborted(); }

void TFormMain::WMNextQuality() {
  if (FClosed || !DownloadRunning) return;
  if (DownloadCancelRequested) {
    ShowDownloadSummary();
    return;
  }
  // Each error adds one to the attempt. If QualityCount were 3, attempts 1, 2 and 3 would be
  // tried, and the next error would make it 4 and fail the link.
  GlobalVars.DownloadAttempt += 1;
  if (GlobalVars.DownloadAttempt > QualityCount) {
    DownloadFailed();
    return;
  }
  const int attempt = GlobalVars.DownloadAttempt;
  // The label names the quality that failed and the one now tried.
  LabelQuality->setText(AttemptQualityTag(attempt - 1) + QStringLiteral(" failed, try next: ") +
                        AttemptQualityTag(attempt));
  ProgressBarDownload->setValue(0);
  LabelProgressBarDownload->setText(QStringLiteral("0%"));
  // A quality out of range gives an empty link, which fails like any other and moves to the next
  // attempt.
  WinHTTPDownload->URL = GetQualityUrl(GlobalVars.PreferYouTube[static_cast<size_t>(attempt)]);
  WinHTTPDownload->Read();
}

void TFormMain::DownloadFailed() {
  // DownloadSucceeded is not touched, so every link that ends here counts as failed in the
  // summary.
  UpdateDownloadStatus(QStringLiteral("Failed."), 0, 0, 0, {}, 0, {});
  AdvanceBatch(*this);
}

QString TFormMain::GetQualityUrl(int quality) const {
  // A quality out of range gives an empty string rather than reading past QualityStreamURLs.
  return quality >= 0 && quality < QualityCount ? GlobalVars.QualityStreamURLs[static_cast<size_t>(quality)]
                                                : QString();
}

QString TFormMain::AttemptQualityTag(int attempt) const {
  // The three cases match GetDownloadExtension and WinHTTPDownloadInfoFileDone: attempt 0,
  // attempts 1 to QualityCount, and an empty tag for anything else.
  if (attempt == 0) return QString::fromLatin1(DefaultQualityText);
  if (attempt >= 1 && attempt <= QualityCount) return QualityTag(GlobalVars.PreferYouTube[static_cast<size_t>(attempt)]);
  return {};
}

QString TFormMain::GetDownloadExtension(int attempt) const {
  // Attempt 0 and any attempt out of range give ".flv".
  if (attempt >= 1 && attempt <= QualityCount)
    return QualityExtension(GlobalVars.PreferYouTube[static_cast<size_t>(attempt)]);
  return QStringLiteral(".flv");
}

void TFormMain::SetDownloadRowText(QTreeWidgetItem* row, int column, const QString& text) {
  // The whole text and the shown text are kept apart, so a long title or link stays whole for the
  // request and the file name.
  row->setData(column, WholeTextRole, text);
  row->setText(column, BoundedLineText(text));
}

QString TFormMain::DownloadRowText(const QTreeWidgetItem* row, int column) {
  const QVariant whole = row->data(column, WholeTextRole);
  // A cell never set through SetDownloadRowText, such as a status, has no whole text and falls
  // back to what it shows.
  return whole.isValid() ? whole.toString() : row->text(column);
}

void TFormMain::ShowDownloadRowStatus(QTreeWidgetItem* row, const QString& status, qint64 size,
                                      const QString& urlText, int percent, const QString& speed) {
  // An empty text or a zero leaves its cell as it was, so a real 0% or a size of 0 is never shown
  // once a cell holds a value.
  if (!status.isEmpty()) row->setText(dcStatus, status);
  // Sizes are shown in megabytes: 5242880 bytes give "5.00MB".
  if (size != 0) row->setText(dcSize, QString::number(double(size) / 1048576.0, 'f', 2) + QStringLiteral("MB"));
  if (!speed.isEmpty()) row->setText(dcSpeed, speed);
  if (percent != 0) row->setText(dcProgress, QString::number(percent) + u'%');
  if (!urlText.isEmpty()) SetDownloadRowText(row, dcURL, urlText);
}

void TFormMain::UpdateDownloadStatus(const QString& status, qint64 size, int timeLeft, int elapsed,
                                     const QString& urlText, int percent, const QString& speed) {
  // A negative index or one past the end finds no row, and then nothing changes.
  QTreeWidgetItem* row = GlobalVars.DownloadIndex >= 0 ? ListViewURLDownload->topLevelItem(GlobalVars.DownloadIndex)
                                                       : nullptr;
  if (row == nullptr) return;
  ShowDownloadRowStatus(row, status, size, urlText, percent, speed);
  if (!status.isEmpty()) LabelURLStatus->setText(status);
  if (!speed.isEmpty()) LabelSpeed->setText(speed);
  if (percent != 0) {
    ProgressBarDownload->setValue(percent);
    LabelProgressBarDownload->setText(QString::number(percent) + u'%');
  }
  if (elapsed != 0) LabelURLElapsedTime->setText(FormatSecondsClock(elapsed));
  if (timeLeft != 0) LabelURLTimeLeft->setText(FormatSecondsClock(timeLeft));
}

void TFormMain::ShowDownloadSummary() {
  // The flags are reset first, so messages still posted are dropped by the WMNext handlers'
  // checks.
  DownloadRunning = false;
  DownloadCancelRequested = false;
  // The link list is emptied after every batch, whether it finished, failed or was cancelled.
  ListViewInputURL->clear();
  ListViewURLDownload->clear();
  ActionListURLUpdate();
  GlobalVars.DefaultStreamURL.clear();
  for (QString& link : GlobalVars.QualityStreamURLs) link.clear();
  for (QLabel* label :
       {LabelURLCurrentFile, LabelURLStatus, LabelSpeed, LabelURLElapsedTime, LabelURLTimeLeft, LabelQuality})
    label->setText(QStringLiteral("..."));
  ProgressBarDownload->setValue(0);
  LabelProgressBarDownload->setText(QStringLiteral("0%"));
  PageControlMain->setCurrentWidget(TabSheetStep7);
  UpdateWizardPage();
  LabelURLTotalFiles->setText(QString::number(GlobalVars.DownloadCount));
  LabelURLSucedded->setText(QString::number(GlobalVars.DownloadSucceeded));
  // The failed count is everything that did not succeed, including links a cancel skipped: five
  // links, two saved, and a cancel during the third give 3 failed.
  LabelURLFailed->setText(QString::number(GlobalVars.DownloadCount - GlobalVars.DownloadSucceeded));
}

void TFormMain::ButtonConvertDownloadedClick() {
  // An empty list brings a message and stays on the summary.
  if (GlobalVars.DownloadedFiles.isEmpty()) {
    ShowMessageBox(this, QStringLiteral("No file downloaded! Please try again."), AppTitle(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // The page changes first, and then the downloaded files are added to the conversion list.
  PageControlMain->setCurrentWidget(TabSheetStep1);
  UpdateWizardPage();
  AddFiles(GlobalVars.DownloadedFiles);
}
