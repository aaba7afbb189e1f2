// The wizard as a user walks it: the title and the three buttons on every
// page of every kind of edition, and what Back, Next, Exit and the mode
// pictures do, driven by clicks on the real buttons.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FakeTranscoder.h"
#include "FileListModel.h"
#include "ImageButton.h"
#include "MainFormSupport.h"
#include "RunTreeSupport.h"
#include "globals.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Edition text starts with a [SYSTEM] section holding four fixed keys, then adds the given keys in
// order, each line ending in CRLF. With an empty list it is just the four fixed lines.
std::string Edition(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text = "[SYSTEM]\r\nName=Ovalinde\r\nAVI=1\r\nMP3=1\r\n";
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  return text;
}

// Counts the starts the main window is sent and keeps them from it: the
// batch itself is not this test's business.
class TStartCounter : public QObject {
 public:
  explicit TStartCounter(QObject* form) { form->installEventFilter(this); }
  int Starts = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Every other event goes on to the form. Returning true for a start message counts it and
    // keeps the form from ever seeing it.
    if (event->type() != WM_STARTCONVERT) return false;
    ++Starts;
    return true;
  }
};

class Wizard : public testing::Test, protected TAppSeams {
 protected:
  // Each test starts from default globals, because earlier tests change them.
  void SetUp() override { ResetGlobalVars(); }
  void TearDown() override {
    Form.reset();
    ForgetMainForm();
  }

  // The main window of that edition, shown.
  TFormMain& Start(const std::string& edition) {
    // The form is built from the run tree, so the tree must exist first and outlive it. The
    // counter is attached before events run, so it catches a start posted while the window is
    // shown.
    Tree = std::make_unique<TRunTree>(edition.c_str());
    Form = MakeMainForm(*Tree);
    Counter = std::make_unique<TStartCounter>(Form.get());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isVisible());
    return *Form;
  }

  template <class T = QWidget>
  T* Find(const char* name) { return FindWidget<T>(Form.get(), name); }
  QString Page() const { return Form->PageControlMain->currentWidget()->objectName(); }
  void ShowPage(const char* name) { Form->PageControlMain->setCurrentWidget(Find(name)); }
  // With no position given, QTest clicks the middle of the widget found by that object name.
  void Click(const char* name) { QTest::mouseClick(Find(name), Qt::LeftButton); }
  // Rows get distinct names /media/clip0.avi, /media/clip1.avi and so on. Only the full file name
  // is set.
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      TFileListRow row;
      row.FileFullName = Q("/media/clip") + QString::number(i) + Q(".avi");
      Form->FileList->Append(std::move(row));
    }
  }
  int Rows() const { return Form->FileList->rowCount(); }
  // The boxes asked since the last call, as "text|caption|flags".
  QStringList TakeBoxes() {
    QStringList boxes;
    for (const auto& call : Boxes.Calls)
      boxes << call.Text + u'|' + call.Caption + u'|' + QString::number(call.Flags);
    Boxes.Calls.clear();
    return boxes;
  }
  // The expected caption is always the application title. The flags are compared as the number
  // passed to the box.
  static QString Box(const char* text, unsigned flags) {
    return Q(text) + u'|' + AppTitle() + u'|' + QString::number(flags);
  }

  // The plain event loop, so that queued input waits exactly as long as the
  // code under test says.
  TScopedEnv NoGlib{"QT_NO_GLIB", std::string("1")};
  TTestUserFolders Users;
  // Members are built in declaration order, so NoGlib is already set when the application is
  // created. They are destroyed in reverse, so Counter, Form and Tree go before App.
  TTestGuiApp App;
  TTempDir Temp;
  // Tree is declared before Form, so on destruction the form goes before the tree it was built
  // from.
  std::unique_ptr<TRunTree> Tree;
  std::unique_ptr<TFormMain> Form;
  std::unique_ptr<TStartCounter> Counter;
};

constexpr const char* AllPages[] = {"TabSheetMode",  "TabSheetStep1", "TabSheetStep2", "TabSheetStep3",
                                    "TabSheetStep4", "TabSheetStep5", "TabSheetStep6", "TabSheetStep7"};

}  // namespace

// ---- titles and buttons ------------------------------------------------------------------

TEST_F(Wizard, EveryPageShowsItsTitleAndButtonsInEveryKindOfEdition) {
  // Off means Back is never enabled, On means always, and WithDownload means only in an edition
  // that has downloading.
  enum TBack { Off, On, WithDownload };
  struct TRow {
    const char* Page;
    const char* Title;
    const char* Next;
    const char* NextJoining;
    bool NextEnabled;
    TBack Back;
    const char* Exit;
    const char* ExitWithDownload;
  };
  // NextJoining replaces Next when Merge=1, and ExitWithDownload replaces Exit when Download=1.
  const TRow rows[] = {
      {"TabSheetMode", "Welcome to Ovalinde! What do you want to do?", "Next", "Next", true, Off, "Exit", "Exit"},
      {"TabSheetStep1",
       "Select the videos you want to convert. Use \"Move Up\" and \"Move Down\" to change the order.", "Next",
       "Next", true, WithDownload, "Exit", "Cancel"},
      {"TabSheetStep2", "Select an output mode and specify a path for the output files.", "Convert", "Join Now",
       true, On, "Cancel", "Cancel"},
      {"TabSheetStep3", "Conversion information.", "Next", "Next", false, Off, "Cancel", "Cancel"},
      {"TabSheetStep4", "The conversion is finished.", "Finish", "Finish", true, Off, "Exit", "Exit"},
      {"TabSheetStep5", "Copy a YouTube link from your browser address bar and Paste here", "Download", "Download",
       true, On, "Cancel", "Cancel"},
      {"TabSheetStep6", "Downloading information.", "Next", "Next", false, Off, "Cancel", "Cancel"},
      {"TabSheetStep7", "The downloading is finished.", "Finish", "Finish", true, Off, "Exit", "Exit"},
  };
  // All four Download and Merge combinations are tried. The old form is destroyed and the globals
  // are reset before each new start.
  for (const bool download : {true, false}) {
    for (const bool merge : {false, true}) {
      SCOPED_TRACE(std::string("Download=") + (download ? "1" : "0") + " Merge=" + (merge ? "1" : "0"));
      Form.reset();
      ResetGlobalVars();
      Start(Edition({{"Download", download ? "1" : "0"}, {"Merge", merge ? "1" : "0"}}));
      // An edition with downloading opens on the mode page. Without it, the wizard goes straight
      // to the file list.
      EXPECT_EQ(Page(), Q(download ? "TabSheetMode" : "TabSheetStep1"));
      for (const TRow& row : rows) {
        SCOPED_TRACE(row.Page);
        // Programs change pages too: the page control's change handler
        // brings the texts along.
        ShowPage(row.Page);
        EXPECT_EQ(Find<QLabel>("LabelTitle")->text(), Q(row.Title));
        auto* next = Find<ImageButton>("ButtonNext");
        EXPECT_EQ(next->text(), Q(merge ? row.NextJoining : row.Next));
        EXPECT_EQ(next->isEnabled(), row.NextEnabled);
        auto* back = Find<ImageButton>("ButtonBack");
        EXPECT_EQ(back->text(), Q("Back"));
        EXPECT_EQ(back->isEnabled(), row.Back == On || (row.Back == WithDownload && download));
        auto* exit = Find<ImageButton>("ButtonExit");
        EXPECT_EQ(exit->text(), Q(download ? row.ExitWithDownload : row.Exit));
        EXPECT_TRUE(exit->isEnabled());
      }
    }
  }
}

TEST_F(Wizard, EveryTitleIsShownWholeInEverySkin) {
  // Wider or plainer skins place the title further right: each title must
  // still end inside the window and stay above the pages.
  for (const char* skin : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("Skin ") + skin);
    Form.reset();
    ResetGlobalVars();
    // Skin 0 gets an empty Res. Every other skin gets the same digit as its Res.
    Start(Edition({{"Skin", skin}, {"Res", skin[0] == '0' ? "" : skin}}));
    auto* title = Find<QLabel>("LabelTitle");
    for (const char* page : AllPages) {
      SCOPED_TRACE(page);
      ShowPage(page);
      const QRect box = title->geometry();
      EXPECT_TRUE(Form->rect().contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x"
                                              << box.height() << " in " << Form->width();
      // The title must not reach down into the page control.
      EXPECT_LE(box.bottom(), Form->PageControlMain->y());
      // The wrapped title must fit its box height, so no line is cut off.
      EXPECT_LE(title->heightForWidth(box.width()), box.height());
      // The box must be at least as wide as a sample phrase, so the title is not squeezed into a
      // narrow column.
      EXPECT_GE(box.width(), title->fontMetrics().horizontalAdvance(Q("Select the videos you want")));
    }
  }
}

// ---- Next ------------------------------------------------------------------------------------

TEST_F(Wizard, NextOnAnEmptyFileListOnlyAsksForFiles) {
  // Without downloading, the wizard starts on the file list, so Next here is the list's Next.
  Start(Edition({{"Download", "0"}}));
  ASSERT_EQ(Page(), Q("TabSheetStep1"));
  Click("ButtonNext");
  // An empty list raises exactly one box and the page stays. Once a row exists, Next moves on with
  // no box.
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Please add the video files you want to convert", 64)});
  EXPECT_EQ(Page(), Q("TabSheetStep1"));
  AddRows(1);
  Click("ButtonNext");
  EXPECT_TRUE(TakeBoxes().isEmpty());
  EXPECT_EQ(Page(), Q("TabSheetStep2"));
}

TEST_F(Wizard, ConvertCreatesTheMissingFolderAndStartsOnce) {
  Start(Edition({{"Download", "0"}}));
  // Three missing levels with a trailing slash: Convert must create all of them.
  const QString folder = QString::fromStdString(Temp.file("out/nested/deeper")) + u'/';
  GlobalVars.OutputFileDir = folder;
  GlobalVars.PlayASoundWhenFinished = true;
  GlobalVars.ShutDownWhenFinished = false;
  AddRows(2);
  Click("ButtonNext");
  ASSERT_EQ(Page(), Q("TabSheetStep2"));
  // A double click: the second click finds Next disabled on the progress
  // page.
  LeftDoubleClick(Find("ButtonNext"));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(Page(), Q("TabSheetStep3"));
  EXPECT_FALSE(Find("ButtonNext")->isEnabled());
  EXPECT_TRUE(TakeBoxes().isEmpty());
  // The start message is posted, so it is counted only after events run. Because the counter
  // swallows it, both rows remain.
  QCoreApplication::processEvents();
  EXPECT_EQ(Counter->Starts, 1);
  EXPECT_EQ(Rows(), 2);
  // Some editions lack these boxes. Where they exist, they must mirror the globals set above.
  if (Form->CheckBoxPlayASound != nullptr) { EXPECT_TRUE(Form->CheckBoxPlayASound->isChecked()); }
  if (Form->CheckBoxShutdown != nullptr) { EXPECT_FALSE(Form->CheckBoxShutdown->isChecked()); }
}

TEST_F(Wizard, InputArrivingWhileConvertStartsWaitsForThePageChange) {
  Start(Edition({{"Download", "0"}}));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  GlobalVars.OutputFileDir = QString::fromStdString(Temp.file("out")) + u'/';
  AddRows(1);
  Click("ButtonNext");
  ASSERT_EQ(Page(), Q("TabSheetStep2"));
  auto* next = Find("ButtonNext");

  // The pointer rests away from the window, then moves onto Next: the
  // platform queues that movement as user input, as it would a second click.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect window = Form->frameGeometry();
  // A point 2 pixels inside a screen corner is used, the bottom right unless the window covers it.
  QPoint away = screen.bottomRight() - QPoint(2, 2);
  if (window.contains(away)) away = screen.topLeft() + QPoint(2, 2);
  ASSERT_FALSE(window.contains(away));
  QCursor::setPos(away);
  // The short wait lets the move away be handled before the watch is installed, so only the later
  // move is recorded.
  QTest::qWait(20);
  // The watch records the current page at each mouse move delivered to a widget. It returns false
  // so the input still reaches its target.
  struct TInputWatch : QObject {
    QTabWidget* Pages = nullptr;
    QStringList PagesAtInput;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::MouseMove && watched->isWidgetType())
        PagesAtInput << Pages->currentWidget()->objectName();
      return false;
    }
  } watch;
  watch.Pages = Form->PageControlMain;
  App.app().installEventFilter(&watch);
  QCursor::setPos(next->mapToGlobal(QPoint(3, 3)));

  // While the click handler runs, the queued move must not be delivered. So right after the click
  // nothing has been recorded yet.
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(Page(), Q("TabSheetStep3"));
  EXPECT_TRUE(watch.PagesAtInput.isEmpty()) << watch.PagesAtInput.join(u' ').toStdString();
  // Once the handler has returned, the input is delivered.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.PagesAtInput.isEmpty(); }, 2000));
  for (const QString& page : watch.PagesAtInput) { EXPECT_EQ(page, Q("TabSheetStep3")); }
  // The watch is a local object, so it is removed from the application before it goes out of
  // scope.
  App.app().removeEventFilter(&watch);
  EXPECT_EQ(Counter->Starts, 1);
}

TEST_F(Wizard, ConvertIntoAFolderUnderAFileSaysSoAndStays) {
  Start(Edition({{"Download", "0"}}));
  const std::string file = Temp.file("plain.txt");
  // A plain file stands where a folder would have to be, so no folder below it can be created.
  WriteTextFile(file, "x");
  GlobalVars.OutputFileDir = QString::fromStdString(file) + Q("/sub/");
  AddRows(1);
  Click("ButtonNext");
  ASSERT_EQ(Page(), Q("TabSheetStep2"));
  Click("ButtonNext");
  EXPECT_EQ(TakeBoxes(),
            QStringList{Box("Fail to create directory! Please check if output folder have the right format!", 64)});
  EXPECT_EQ(Page(), Q("TabSheetStep2"));
  // Events are run so that any posted start would be counted; none may arrive.
  QCoreApplication::processEvents();
  EXPECT_EQ(Counter->Starts, 0);
}

TEST_F(Wizard, FinishClearsTheListsAndGoesBackToTheFirstPage) {
  Start(Edition({}));
  AddRows(3);
  // The converting list exists only in some editions. An item is added so that its clearing can be
  // checked.
  if (Form->ListViewConverting != nullptr) new QTreeWidgetItem(Form->ListViewConverting, {Q("clip0.avi")});
  ShowPage("TabSheetStep4");
  Click("ButtonNext");
  EXPECT_EQ(Page(), Q("TabSheetMode"));
  EXPECT_EQ(Rows(), 0);
  if (Form->ListViewConverting != nullptr) { EXPECT_EQ(Form->ListViewConverting->topLevelItemCount(), 0); }

  // Finish on the download summary must empty both link lists, where they exist.
  ShowPage("TabSheetStep7");
  for (QTreeWidget* list : {Form->ListViewInputURL, Form->ListViewURLDownload})
    if (list != nullptr) new QTreeWidgetItem(list, {Q("https://www.example.org/watch?v=1")});
  Click("ButtonNext");
  EXPECT_EQ(Page(), Q("TabSheetMode"));
  for (QTreeWidget* list : {Form->ListViewInputURL, Form->ListViewURLDownload})
    if (list != nullptr) { EXPECT_EQ(list->topLevelItemCount(), 0); }
  EXPECT_TRUE(TakeBoxes().isEmpty());
}

TEST_F(Wizard, DownloadWithoutLinksOnlyAsksForLinks) {
  Start(Edition({}));
  ShowPage("TabSheetStep5");
  // The link list is emptied so that Download finds no links.
  if (Form->ListViewInputURL != nullptr) Form->ListViewInputURL->clear();
  Click("ButtonNext");
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Please Copy & Paste the YouTube video links you want to download.", 64)});
  EXPECT_EQ(Page(), Q("TabSheetStep5"));
}

// ---- the mode page -----------------------------------------------------------------------------

TEST_F(Wizard, ModePicturesChooseTheirRoadAndNextFollowsIt) {
  Start(Edition({}));
  // The window is made active first, so that the focus checks below mean something.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  struct TCase {
    const char* Picture;
    const char* Radio;
    const char* PageAfterNext;
  };
  for (const TCase& c : {TCase{"ImageConvertVideo", "RadioButtonConvertVideo", "TabSheetStep1"},
                         TCase{"ImageDownloadVideo", "RadioButtonDownloadVideo", "TabSheetStep5"}}) {
    SCOPED_TRACE(c.Picture);
    ShowPage("TabSheetMode");
    // Focus is first put on Next, so a radio holding focus afterwards is the picture click's
    // doing.
    Find("ButtonNext")->setFocus();
    Click(c.Picture);
    auto* radio = Find<QRadioButton>(c.Radio);
    EXPECT_TRUE(radio->isChecked());
    EXPECT_TRUE(radio->hasFocus());
    Click("ButtonNext");
    EXPECT_EQ(Page(), Q(c.PageAfterNext));
  }
  EXPECT_TRUE(TakeBoxes().isEmpty());
}

// ---- Back -------------------------------------------------------------------------------------

TEST_F(Wizard, BackFromTheTargetPageKeepsTheFilesAndBackFromTheListAsks) {
  Start(Edition({}));
  ShowPage("TabSheetStep1");
  AddRows(2);
  Click("ButtonNext");
  ASSERT_EQ(Page(), Q("TabSheetStep2"));
  Click("ButtonBack");
  EXPECT_EQ(Page(), Q("TabSheetStep1"));
  EXPECT_EQ(Rows(), 2);
  EXPECT_TRUE(TakeBoxes().isEmpty());

  // The queued answer is the reply to the next box raised.
  Boxes.Answers = {IDNO};
  Click("ButtonBack");
  // No keeps the page and the rows. Yes below clears the rows and returns to the mode page.
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Are you sure to cancel and go back?", 36)});
  EXPECT_EQ(Page(), Q("TabSheetStep1"));
  EXPECT_EQ(Rows(), 2);
  Boxes.Answers = {IDYES};
  Click("ButtonBack");
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Are you sure to cancel and go back?", 36)});
  EXPECT_EQ(Page(), Q("TabSheetMode"));
  EXPECT_EQ(Rows(), 0);

  // Back from the link page also asks first, and Yes returns to the mode page.
  ShowPage("TabSheetStep5");
  Boxes.Answers = {IDYES};
  Click("ButtonBack");
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Are you sure to cancel and go back?", 36)});
  EXPECT_EQ(Page(), Q("TabSheetMode"));
}

// ---- Exit -------------------------------------------------------------------------------------

TEST_F(Wizard, ExitAsksPerPageAndActsOnlyOnYes) {
  // Closes hides the window. The two Clears outcomes empty the file list or the link list and go
  // to the start page. Stays changes nothing. AbortsDownloads leaves the page unchecked.
  enum TOnYes { Closes, ClearsFilesToFirstPage, ClearsLinksToMode, Stays, AbortsDownloads };
  struct TCase {
    bool Download;
    const char* Page;
    const char* Question;
    TOnYes OnYes;
  };
  const TCase cases[] = {
      {true, "TabSheetMode", "Are you sure to quit now?", Closes},
      {false, "TabSheetStep1", "Are you sure to quit now?", Closes},
      {true, "TabSheetStep1", "Are you sure to cancel?", ClearsFilesToFirstPage},
      {true, "TabSheetStep2", "Are you sure to cancel?", ClearsFilesToFirstPage},
      {false, "TabSheetStep2", "Are you sure to cancel?", ClearsFilesToFirstPage},
      {true, "TabSheetStep3", "Do you really want to cancel the conversion?", Stays},
      {true, "TabSheetStep4", "Are you sure to quit now?", Closes},
      {true, "TabSheetStep5", "Are you sure to cancel?", ClearsLinksToMode},
      // The aborted transfers lead on to the summary by themselves.
      {true, "TabSheetStep6", "Do you really want to cancel the downloading?", AbortsDownloads},
      {true, "TabSheetStep7", "Are you sure to quit now?", Closes},
  };
  for (const TCase& c : cases) {
    for (const int answer : {IDNO, IDYES}) {
      SCOPED_TRACE(std::string(c.Page) + (c.Download ? " download" : " plain") + (answer == IDYES ? " yes" : " no"));
      Form.reset();
      ResetGlobalVars();
      Start(Edition({{"Download", c.Download ? "1" : "0"}}));
      // Each run starts with two rows and one link, so any clearing shows in the counts.
      AddRows(2);
      if (Form->ListViewInputURL != nullptr) new QTreeWidgetItem(Form->ListViewInputURL, {Q("https://a.example/")});
      ShowPage(c.Page);
      Boxes.Answers = {answer};
      Click("ButtonExit");
      EXPECT_EQ(TakeBoxes(), QStringList{Box(c.Question, 36)});
      // On No, every case must act as Stays.
      const TOnYes outcome = answer == IDYES ? c.OnYes : Stays;
      EXPECT_EQ(Form->isVisible(), outcome != Closes);
      EXPECT_EQ(Rows(), outcome == ClearsFilesToFirstPage ? 0 : 2);
      if (Form->ListViewInputURL != nullptr) {
        EXPECT_EQ(Form->ListViewInputURL->topLevelItemCount(), outcome == ClearsLinksToMode ? 0 : 1);
      }
      if (outcome == ClearsFilesToFirstPage || outcome == ClearsLinksToMode) {
        // The start page depends on the edition: the mode page with downloading, the file list
        // without.
        EXPECT_EQ(Page(), Q(c.Download ? "TabSheetMode" : "TabSheetStep1"));
      } else if (outcome != AbortsDownloads) {
        EXPECT_EQ(Page(), Q(c.Page));
      }
    }
  }
}

TEST_F(Wizard, CancellingTheConversionStopsTheTasksAndWaits) {
  // The watchdog bounds the whole test, so a wait that never ends fails instead of hanging.
  TWatchdog watchdog(60s);
  Start(Edition({}));
  auto plan = std::make_shared<TFakePlan>();
  // Block keeps the fake transcoder inside its work until stopped, so the task is still running
  // when Exit is clicked.
  plan->Block = true;
  Form->FFEncoder.SetTranscoderFactory(
      [plan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, plan); });
  // The batch's own end handling is not this test's business.
  Form->FFEncoder.OnTerminate.Set(nullptr);
  Form->FFEncoder.OnProgress.Set(nullptr);
  // The first task added gets index 0. On failure, the test reports the encoder's last error.
  const int index = Form->FFEncoder.AddTask("input.avi");
  ASSERT_EQ(index, 0) << Form->FFEncoder.LastError();
  ASSERT_TRUE(Form->FFEncoder.SetOutputFile(index, "output.mp4"));
  Form->FFEncoder.StartTask(1);
  // The test waits until the fake transcoder has really entered its work before cancelling.
  ASSERT_TRUE(plan->Entered.WaitFor(10s));
  ShowPage("TabSheetStep3");

  Boxes.Answers = {IDNO};
  Click("ButtonExit");
  // No leaves the task running.
  EXPECT_FALSE(Form->FFEncoder.AllTasksEnded());
  Boxes.Answers = {IDYES};
  Click("ButtonExit");
  // Stopped and waited for.
  EXPECT_TRUE(Form->FFEncoder.AllTasksEnded());
  // There is one box for each of the two clicks.
  EXPECT_EQ(TakeBoxes().size(), 2);
  EXPECT_EQ(Page(), Q("TabSheetStep3"));
  EXPECT_TRUE(Form->isVisible());
}

TEST_F(Wizard, AltF4AsksBeforeClosing) {
  Start(Edition({}));
  Form->activateWindow();
  // The window must be active, so that the key press reaches it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Boxes.Answers = {IDNO};
  // Alt+F4 raises the same question as Exit, and only Yes hides the window.
  QTest::keyClick(Form.get(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Are you sure to quit now?", 36)});
  EXPECT_TRUE(Form->isVisible());
  Boxes.Answers = {IDYES};
  QTest::keyClick(Form.get(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(TakeBoxes(), QStringList{Box("Are you sure to quit now?", 36)});
  EXPECT_FALSE(Form->isVisible());
}
