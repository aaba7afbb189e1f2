// The log window: deleting, saving, the button row, plain-text lines and its
// placement between showings.
#include "Log.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "IniFile.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test gets a fixed title and a prepared settings folder, so saved placement goes to a known
// file. BoxesSeam is declared after Boxes, so it is built with a live Boxes and destroyed before
// it.
class LogWindow : public testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalVars();
    SetAppTitle(Q("Ovalinde"));
    // The settings folder is derived from the title, so the title must be set first.
    GlobalVars.SettingsDir = PrepareSettingsDir(AppTitle());
  }
  void TearDown() override { SetAppTitle({}); }

  TTestUserFolders Users;
  TTestGuiApp App;
  TFakeMessageBoxes Boxes;
  TScopedSeam<IMessageBoxes> BoxesSeam{Boxes, SetMessageBoxes};
};

}  // namespace

// A fresh log window starts hidden, at its designed sizes, with a read-only memo that does not
// wrap and always shows both scroll bars.
TEST_F(LogWindow, IsAHiddenStayOnTopWindowThatDoesNotKeepTheProgramAlive) {
  TFormLog log;
  EXPECT_FALSE(log.isVisible());
  EXPECT_EQ(log.windowTitle(), Q("Log"));
  EXPECT_EQ(log.size(), QSize(455, 182));
  EXPECT_EQ(log.minimumSize(), QSize(265, 125));
  EXPECT_TRUE(log.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // With WA_QuitOnClose off, closing the log does not end the program even when it is the last
  // window.
  EXPECT_FALSE(log.testAttribute(Qt::WA_QuitOnClose));
  auto* memo = log.findChild<QPlainTextEdit*>(Q("MemoLog"));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  for (const char* name : {"ButtonOK", "ButtonDelete", "ButtonSave"})
    EXPECT_EQ(log.findChild<QPushButton*>(Q(name))->size(), QSize(75, 25)) << name;
  EXPECT_EQ(log.findChild<QPushButton*>(Q("ButtonSave"))->text(), Q("&Save Log..."));
}

// Markup is kept literally in both Lines and the memo's document. The two lines are joined by a
// single newline.
TEST_F(LogWindow, LinesAreShownAsPlainText) {
  TFormLog log;
  log.AddLine(Q("<b>x</b>"));
  log.AddLine(Q("<img src=\"file:///etc/passwd\">"));
  EXPECT_EQ(log.Lines(), (QStringList{Q("<b>x</b>"), Q("<img src=\"file:///etc/passwd\">")}));
  EXPECT_EQ(log.MemoLog->document()->toPlainText(), Q("<b>x</b>\n<img src=\"file:///etc/passwd\">"));
}

// Answering Yes empties the log, and saving stays disabled even after new lines arrive.
TEST_F(LogWindow, DeleteAskedAndAnsweredYesEmptiesTheLogAndDisablesSavingForGood) {
  TFormLog log;
  log.AddLine(Q("a"));
  // One queued answer per message box that is shown.
  Boxes.Answers = {mrYes};
  log.ButtonDelete->click();
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  const auto& call = Boxes.Calls[0];
  EXPECT_TRUE(call.IsDialog);
  EXPECT_EQ(call.Text, Q("Really delete log file?"));
  EXPECT_EQ(call.Caption, Q("Delete log?"));
  EXPECT_EQ(call.Type, mtConfirmation);
  // The confirmation offers Yes, No and Cancel.
  EXPECT_EQ(call.Buttons, MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
  EXPECT_TRUE(log.Lines().isEmpty());
  EXPECT_FALSE(log.ButtonSave->isEnabled());
  log.AddLine(Q("later"));
  EXPECT_EQ(log.Lines(), QStringList{Q("later")});
  EXPECT_FALSE(log.ButtonSave->isEnabled());
}

TEST_F(LogWindow, DeleteAnsweredNoOrCancelChangesNothing) {
  // No and Cancel are each tried on a fresh window.
  for (const int answer : {mrNo, mrCancel}) {
    TFormLog log;
    log.AddLine(Q("a"));
    Boxes.Answers = {answer};
    log.ButtonDeleteClick();
    EXPECT_EQ(log.Lines(), QStringList{Q("a")});
    EXPECT_TRUE(log.ButtonSave->isEnabled());
  }
}

// The file already holds longer text, so a write that did not truncate would leave a tail behind
// "a\r\nb\r\n".
TEST_F(LogWindow, SaveWritesCrLfLinesAndReplacesAnExistingFile) {
  TTempDir dir;
  const std::string file = dir.file("run.log");
  WriteTextFile(file, "old content that is longer than the new one\n");
  TFormLog log;
  log.AddLine(Q("a"));
  log.AddLine(Q("b"));
  QString askedBy;
  // Replaces the file dialog. It records whether the log window was passed as owner and returns
  // the target path.
  log.AskSaveFileName = [&](QWidget* owner) {
    askedBy = owner == &log ? Q("log") : Q("other");
    return QString::fromStdString(file);
  };
  log.ButtonSave->click();
  EXPECT_EQ(askedBy, Q("log"));
  EXPECT_EQ(ReadWholeFile(file), "a\r\nb\r\n");
  EXPECT_TRUE(Boxes.Calls.empty());
  // Cancelled: nothing written.
  log.AddLine(Q("c"));
  // An empty name stands for a cancelled dialog: the file keeps the first save.
  log.AskSaveFileName = [](QWidget*) { return QString(); };
  log.ButtonSaveClick();
  EXPECT_EQ(ReadWholeFile(file), "a\r\nb\r\n");
}

TEST_F(LogWindow, UnwritableFileIsReportedAndTheLinesStay) {
  TTempDir dir;
  TFormLog log;
  log.AddLine(Q("a"));
  // The parent folder does not exist, so the file cannot be created.
  const QString target = QString::fromStdString(dir.file("missing-folder/run.log"));
  log.AskSaveFileName = [&](QWidget*) { return target; };
  log.ButtonSaveClick();
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  // The report begins with the quoted path followed by ". "; whatever follows is not fixed.
  EXPECT_TRUE(Boxes.Calls[0].Text.startsWith(Q("Cannot create file \"") + target + Q("\". ")))
      << Boxes.Calls[0].Text.toStdString();
  EXPECT_EQ(log.Lines(), QStringList{Q("a")});
  EXPECT_TRUE(log.ButtonSave->isEnabled());
}

// CenterButtons measures the row as it currently stands. Three 75-pixel buttons with 5-pixel gaps
// span 235 pixels, and (455 - 235) / 2 = 110. It then places them 83 pixels apart.
TEST_F(LogWindow, CenterButtonsMeasuresTheRowBeforeMovingIt) {
  TFormLog log;
  ASSERT_EQ(log.PanelBottom->width(), 455);
  log.CenterButtons();
  // As laid out the row spans 235 pixels (5-pixel gaps).
  EXPECT_EQ(log.ButtonOK->x(), 110);
  EXPECT_EQ(log.ButtonDelete->x(), 193);
  EXPECT_EQ(log.ButtonSave->x(), 276);
  log.PanelBottom->resize(600, 40);
  // The second call measures the 241-pixel row left by the first call: (600 - 241) / 2 = 179.5,
  // which lands at 180.
  log.CenterButtons();
  // Now 241 pixels (8-pixel gaps).
  EXPECT_EQ(log.ButtonOK->x(), 180);
  EXPECT_EQ(log.ButtonDelete->x(), 263);
  EXPECT_EQ(log.ButtonSave->x(), 346);
}

// Resizing a shown window recentres the row: (700 - 241) / 2 = 229.5 gives 230, which is written
// here as 350 - 120. The 83-pixel step stays.
TEST_F(LogWindow, WideningTheShownWindowRecentresTheButtons) {
  TFormLog log;
  log.show();
  log.resize(700, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.PanelBottom->width(), 700);
  EXPECT_EQ(log.ButtonOK->x(), 350 - 120);
  EXPECT_EQ(log.ButtonDelete->x() - log.ButtonOK->x(), 83);
}

TEST_F(LogWindow, PlacementIsRestoredEachTimeTheWindowIsShown) {
  TFormLog log;
  log.show();
  log.move(120, 90);
  // Closing writes the position to the FormLog section of the settings file.
  log.close();
  const IniFile ini(SettingsFilePath());
  EXPECT_EQ(ini.ReadInteger(Q("FormLog"), Q("x"), -1), 120);
  EXPECT_EQ(ini.ReadInteger(Q("FormLog"), Q("y"), -1), 90);
  log.move(0, 0);
  // Showing a hidden window restores the stored position.
  log.ActionLogExecute();
  EXPECT_TRUE(log.isVisible());
  EXPECT_EQ(log.pos(), QPoint(120, 90));
  // Already visible: only brought forward, not placed again.
  log.move(10, 10);
  log.ActionLogExecute();
  EXPECT_EQ(log.pos(), QPoint(10, 10));
}

TEST_F(LogWindow, LongFirstLineIsShownFromItsStart) {
  // A 403-character line.
  const QString longLine = QString(400, u'a') + Q("END");
  struct TCase {
    const char* Name;
    bool AddedBeforeShowing;
    bool AfterDelete;
  };
  for (const TCase& c : {TCase{"added while hidden", true, false}, TCase{"added while shown", false, false},
                         TCase{"after a delete", true, true}}) {
    SCOPED_TRACE(c.Name);
    TFormLog log;
    if (c.AfterDelete) {
      log.AddLine(Q("old"));
      Boxes.Answers = {mrYes};
      log.ButtonDeleteClick();
    }
    // In the "added while shown" case the window is shown before the line arrives; the later show
    // then changes nothing.
    if (!c.AddedBeforeShowing) log.show();
    log.AddLine(longLine);
    log.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = log.MemoLog->horizontalScrollBar();
    // The line must overflow, otherwise a scroll value of 0 would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    // Later lines do not move the view either.
    log.AddLine(longLine);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
  }
}

TEST_F(LogWindow, EscapeAndEnterCloseItUnlessAnotherButtonHasTheFocus) {
  struct TCase {
    Qt::Key Key;
    const char* FocusedName;
    bool Closes;
    bool AsksToDelete;
  };
  // Escape closes with any focus. Return or Enter closes unless Delete has the focus; then Return
  // clicks Delete, which asks first.
  const TCase cases[] = {
      {Qt::Key_Escape, "MemoLog", true, false},   {Qt::Key_Escape, "ButtonDelete", true, false},
      {Qt::Key_Return, "MemoLog", true, false},   {Qt::Key_Enter, "MemoLog", true, false},
      {Qt::Key_Return, "ButtonOK", true, false},  {Qt::Key_Return, "ButtonDelete", false, true},
  };
  for (const TCase& c : cases) {
    // The key's enum value is printed as an integer in the trace.
    SCOPED_TRACE(std::string(c.FocusedName) + " key " + std::to_string(c.Key));
    TFormLog log;
    log.AddLine(Q("a"));
    log.show();
    QCoreApplication::processEvents();
    auto* focused = log.findChild<QWidget*>(Q(c.FocusedName));
    ASSERT_NE(focused, nullptr);
    Boxes.Calls.clear();
    Boxes.Answers = {mrNo};
    QTest::keyClick(focused, c.Key);
    EXPECT_EQ(!log.isVisible(), c.Closes);
    EXPECT_EQ(Boxes.Calls.size(), c.AsksToDelete ? 1u : 0u);
    EXPECT_EQ(log.Lines(), QStringList{Q("a")});
  }
}
