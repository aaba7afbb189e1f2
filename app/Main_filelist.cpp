// The file list page: adding, probing, listing and ordering the files.
#include "Main.h"
#include "FormParts.h"

#include "AddFailed.h"
#include "DialogParts.h"
#include "FileListDelegate.h"
#include "FileListModel.h"
#include "ListScrollBars.h"
#include "Log.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <array>

namespace {

struct TListAction {
  const char* Name;
  const char* Caption;
  const char* Shortcut;  // portable text; empty for none
  QAction* TFormMain::*Field;
  void (TFormMain::*Execute)();
};

constexpr std::array<TListAction, 7> ListActions{{
    {"ActionAdd", "&Add Video...", "Ctrl+O", &TFormMain::ActionAdd, &TFormMain::ActionAddExecute},
    {"ActionDelete", "&Delete", "Del", &TFormMain::ActionDelete, &TFormMain::ActionDeleteExecute},
    {"ActionClear", "&Clear", "Shift+Del", &TFormMain::ActionClear, &TFormMain::ActionClearExecute},
    {"ActionMoveUp", "&Move Up", "", &TFormMain::ActionMoveUp, &TFormMain::ActionMoveUpExecute},
    {"ActionMoveDown", "M&ove Down", "", &TFormMain::ActionMoveDown, &TFormMain::ActionMoveDownExecute},
    {"ActionPlay", "&Play", "Ctrl+P", &TFormMain::ActionPlay, &TFormMain::ActionPlayExecute},
    {"ActionCropTrim", "C&rop && Trim", "", &TFormMain::ActionCropTrim, &TFormMain::ActionCropTrimExecute},
}};

struct TListButton {
  const char* Name;
  QPushButton* TFormMain::*Field;
  QAction* TFormMain::*Action;
};

// Left to right under the list.
constexpr std::array<TListButton, 6> ListButtons{{
    {"ButtonAdd", &TFormMain::ButtonAdd, &TFormMain::ActionAdd},
    {"ButtonDelete", &TFormMain::ButtonDelete, &TFormMain::ActionDelete},
    {"ButtonClear", &TFormMain::ButtonClear, &TFormMain::ActionClear},
    {"ButtonMoveUp", &TFormMain::ButtonMoveUp, &TFormMain::ActionMoveUp},
    {"ButtonMoveDown", &TFormMain::ButtonMoveDown, &TFormMain::ActionMoveDown},
    {"ButtonPlay", &TFormMain::ButtonPlay, &TFormMain::ActionPlay},
}};

constexpr int PageMargin = 8;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 6;

// No repaint of the list until the whole batch of rows is in.
class TListUpdateScope {
 public:
  explicit TListUpdateScope(QWidget* list) : FList(list) { FList->setUpdatesEnabled(false); }
  ~TListUpdateScope() { FList->setUpdatesEnabled(true); }
  TListUpdateScope(const TListUpdateScope&) = delete;
  TListUpdateScope& operator=(const TListUpdateScope&) = delete;

 private:
  QWidget* FList;
};

// The extension with its dot, from the name part only; empty when none.
QString FileExtension(const QString& path) { return path.mid(StripFileExtension(path).size()); }

// The folder part with its trailing '/'.
QString FolderPart(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

// Dropped URLs that name media files on this machine, full paths in drop
// order. A file URL with a host of its own would read as a different local
// path here.
QStringList DroppedMediaFiles(const QList<QUrl>& urls) {
  QStringList names;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    if (!url.host().isEmpty() && url.host().compare(u"localhost", Qt::CaseInsensitive) != 0) continue;
    const QString name = url.toLocalFile();
    if (QFileInfo(name).isDir()) continue;
    if (!IsSupportedMediaExtension(FileExtension(name))) continue;
    names << name;
  }
  return names;
}

// Reads everything the row needs from the file the decoder has open, then
// closes it.
TFileListRow ProbeLoadedFile(TFFDecoder& decoder, const QString& name, const QImage& audioIcon) {
  TProbedFile probed;
  probed.FileName = name;
  probed.HasVideo = decoder.FirstVideoStreamIndex() >= 0;
  QImage picture;
  if (!probed.HasVideo) {
    picture = audioIcon;
  } else {
    decoder.GetFileStreamInfo(probed.File);
    // An unknown duration (-1) seeks to the start.
    decoder.Seek(0, probed.File.Duration / 2);
    if (decoder.DecodeVideoFrame(decoder.FirstVideoStreamIndex())) decoder.CopyToBitmap(picture);
  }
  decoder.GetFileStreamInfo(probed.File);
  decoder.GetVideoStreamInfo(decoder.FirstVideoStreamIndex(), probed.Video);
  decoder.GetAudioStreamInfo(decoder.FirstAudioStreamIndex(), probed.Audio);
  probed.FileSize = decoder.FileSize();
  decoder.CloseFile();

  TFileListRow row = MakeFileListRow(probed);
  // Only the small picture is kept: hundreds of full HD frames would cost
  // gigabytes.
  row.Thumbnail = probed.HasVideo ? ScaleThumbnail(picture, row.DisplayAspectRatio) : picture;
  return row;
}

QStringList AskOpenFileNamesWithDialog(QWidget* owner, const TFormMain::TOpenFilesRequest& request) {
  const QString start = request.FileName.isEmpty() ? request.InitialDir : request.FileName;
  QString selected = request.Filters.value(0);
  return QFileDialog::getOpenFileNames(owner, QString(), start, request.Filters.join(QStringLiteral(";;")),
                                       &selected);
}

}  // namespace

// ---- building -------------------------------------------------------------------------

void TFormMain::BuildFileListPage() {
  FileList = new FileListModel(this);
  NextGrid = Named(new QListView(TabSheetStep1), "NextGrid");
  NextGrid->setModel(FileList);
  NextGrid->setItemDelegate(new FileListDelegate(NextGrid));
  NextGrid->setUniformItemSizes(true);
  NextGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  NextGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  NextGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NextGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  NextGrid->setDragDropMode(QAbstractItemView::InternalMove);
  NextGrid->setDefaultDropAction(Qt::MoveAction);
  NextGrid->setDropIndicatorShown(true);
  UseListScrollBarStyle(NextGrid);
  const int buttonTop = MainPageHeight - PageMargin - ButtonHeight;
  NextGrid->setGeometry(PageMargin, PageMargin, MainPageWidth - 2 * PageMargin, buttonTop - 2 * PageMargin);

  ImageAudioIcon = MakeLabel(TabSheetStep1, "ImageAudioIcon", {}, QRect(PageMargin, PageMargin, 118, 78));
  ImageAudioIcon->setPixmap(QPixmap::fromImage(MakeAudioIconPicture()));
  ImageAudioIcon->hide();

  for (const TListAction& row : ListActions) {
    auto* action = Named(new QAction(QString::fromLatin1(row.Caption), TabSheetStep1), row.Name);
    if (*row.Shortcut != '\0') action->setShortcut(QKeySequence(QString::fromLatin1(row.Shortcut)));
    // Window-wide, Del would delete rows from every page, also while a
    // batch reads them by task index.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    TabSheetStep1->addAction(action);
    connect(action, &QAction::triggered, this, row.Execute);
    this->*row.Field = action;
  }
  ActionCropTrim->setVisible(false);

  const int listWidth = NextGrid->width();
  const int buttonWidth = (listWidth - ButtonGap * (int(ListButtons.size()) - 1)) / int(ListButtons.size());
  int left = PageMargin + (listWidth - buttonWidth * int(ListButtons.size()) -
                           ButtonGap * (int(ListButtons.size()) - 1)) / 2;
  for (const TListButton& row : ListButtons) {
    QAction* action = this->*row.Action;
    auto* button = Named(new QPushButton(action->text(), TabSheetStep1), row.Name);
    button->setGeometry(left, buttonTop, buttonWidth, ButtonHeight);
    button->setEnabled(action->isEnabled());
    left += buttonWidth + ButtonGap;
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, button, [button, action] {
      button->setEnabled(action->isEnabled());
      button->setVisible(action->isVisible());
    });
    this->*row.Field = button;
  }

  PopupMenuNextGrid = Named(new QMenu(NextGrid), "PopupMenuNextGrid");
  PopupMenuNextGrid->addActions({ActionAdd, ActionDelete, ActionClear});
  PopupMenuNextGrid->addSeparator();
  PopupMenuNextGrid->addActions({ActionMoveUp, ActionMoveDown});
  PopupMenuNextGrid->addSeparator();
  PopupMenuNextGrid->addActions({ActionPlay, ActionCropTrim});
  NextGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(NextGrid, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { PopupMenuNextGrid->popup(NextGrid->viewport()->mapToGlobal(at)); });
  connect(NextGrid, &QAbstractItemView::doubleClicked, this, [this] { ActionPlayExecute(); });

  // Bound to the list's life: nothing is updated while the window's
  // children are taken down.
  auto update = [this] { ActionListUpdate(); };
  connect(NextGrid->selectionModel(), &QItemSelectionModel::selectionChanged, NextGrid, update);
  connect(FileList, &QAbstractItemModel::rowsInserted, NextGrid, update);
  connect(FileList, &QAbstractItemModel::rowsRemoved, NextGrid, update);
  connect(FileList, &QAbstractItemModel::rowsMoved, NextGrid, update);
  connect(FileList, &QAbstractItemModel::modelReset, NextGrid, update);
  // The page's shortcuts need the focus inside it.
  connect(PageControlMain, &QTabWidget::currentChanged, NextGrid, [this] {
    if (PageControlMain->currentWidget() == TabSheetStep1) NextGrid->setFocus();
  });
  AskOpenFileNames = AskOpenFileNamesWithDialog;
  ActionListUpdate();
}

// ---- adding files -----------------------------------------------------------------------

void TFormMain::AddFiles(const QStringList& names) {
  if (names.isEmpty()) return;
  // Pending messages first: anything they add (a queued drop) is then done,
  // its own errors shown, before this list starts collecting.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  GlobalVars.AddFileErrors.clear();
  {
    TListUpdateScope noRepaint(NextGrid);
    TFFDecoder& decoder = FFEncoder.ProbeDecoder();
    const QImage audioIcon = ImageAudioIcon->pixmap().toImage();
    for (const QString& name : names) {
      if (!decoder.LoadFile(name.toUtf8().toStdString())) {
        const QString error = QString::fromStdString(decoder.LastError());
        if (FormLog != nullptr) FormLog->AddLine(QStringLiteral("File load error: ") + error);
        GlobalVars.AddFileErrors << error;
        continue;
      }
      FileList->Append(ProbeLoadedFile(decoder, name, audioIcon));
    }
  }
  if (GlobalVars.AddFileErrors.isEmpty()) return;
  TFormFailedAddFile failed(this);
  failed.AddFiles(GlobalVars.AddFileErrors);
  CenterOverOwner(&failed, this);
  failed.exec();
}

void TFormMain::ActionAddExecute() {
  const TOpenFilesRequest request{GlobalVars.LastOpenDir, OpenDialogFileName, OpenDialogFilters()};
  const QStringList files = AskOpenFileNames ? AskOpenFileNames(this, request) : QStringList();
  if (files.isEmpty()) return;
  TBusyCursorScope busy;
  AddFiles(files);
  // The dialog keeps a single choice as its file name for the next time.
  OpenDialogFileName = files.size() == 1 ? files.first() : QString();
  GlobalVars.LastOpenDir = FolderPart(files.first());
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    QWidget::dragEnterEvent(event);
}

void TFormMain::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    QWidget::dropEvent(event);
    return;
  }
  // Full paths: no length limit, on whatever page the window shows.
  const QStringList names = DroppedMediaFiles(event->mimeData()->urls());
  event->acceptProposedAction();
  // The drop ends when this returns; the probing, and the failed-files
  // dialog with its own message loop, come after it, so the source of the
  // drag is not kept waiting.
  QMetaObject::invokeMethod(
      this,
      [this, names] {
        TBusyCursorScope busy;
        AddFiles(names);
      },
      Qt::QueuedConnection);
}

// ---- rows ---------------------------------------------------------------------------------

int TFormMain::SelectedGridRow() const {
  const QModelIndexList rows = NextGrid->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TFormMain::SelectGridRow(int index) {
  const int row = std::min(index, FileList->rowCount() - 1);
  if (row < 0) {
    NextGrid->selectionModel()->clear();
    return;
  }
  const QModelIndex target = FileList->index(row);
  NextGrid->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
  NextGrid->scrollTo(target);
}

void TFormMain::ActionDeleteExecute() {
  const int row = SelectedGridRow();
  if (row < 0) return;
  FileList->Remove(row);
  // The selection stays at the same place, or the new last row.
  SelectGridRow(row);
}

void TFormMain::ActionClearExecute() { FileList->Clear(); }

void TFormMain::ActionMoveUpExecute() {
  const int row = SelectedGridRow();
  if (row < 1) return;
  FileList->Move(row, row - 1);
  SelectGridRow(row - 1);
}

void TFormMain::ActionMoveDownExecute() {
  const int row = SelectedGridRow();
  if (row < 0 || row + 1 >= FileList->rowCount()) return;
  FileList->Move(row, row + 1);
  SelectGridRow(row + 1);
}

void TFormMain::ActionPlayExecute() {
  const int row = SelectedGridRow();
  // Through the desktop with a file URL: the name never meets a shell.
  if (row >= 0) OpenWithShell(FileList->Row(row).FileFullName);
}

void TFormMain::ActionCropTrimExecute() {}

void TFormMain::ActionListUpdate() {
  const int row = SelectedGridRow();
  const int count = FileList->rowCount();
  ActionDelete->setEnabled(row >= 0);
  ActionPlay->setEnabled(row >= 0);
  ActionClear->setEnabled(count > 0);
  ActionMoveUp->setEnabled(row > 0);
  ActionMoveDown->setEnabled(row >= 0 && row < count - 1);
}
