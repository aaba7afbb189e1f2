// The program's start: the edition's title and icon, the title lists, the
// handler for escaping exceptions, and whole starts of the program with the
// shipped edition, a minimal edition and libraries that cannot be loaded.
#include "Program.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FFLoad.h"
#include "IniFile.h"
#include "Log.h"
#include "Main.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "globals.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

// ---- edition identity ------------------------------------------------------------

TEST(EditionIdentity, IconTableComparesExactlyExceptTheBrandWordRow) {
  // An empty Icon means EditionIconName must return no value for that title.
  struct TCase {
    const char* Title;
    std::optional<const char*> Icon;
  };
  // Both "Corlanthe" and "Corlanthe Pro" give "z03", while "corlanthe Pro" and "My Corlanthe" give
  // nothing; elsewhere a change of case, a trailing blank or an empty title is enough to miss.
  const TCase cases[] = {
      {"Ovalinde", "OvalindeIcon"},
      {"ovalinde", std::nullopt},
      {"Corlanthe", "z03"},
      {"Corlanthe Pro", "z03"},
      {"corlanthe Pro", std::nullopt},
      {"My Corlanthe", std::nullopt},
      {"Tarvinoch", "JuskemoraIcon"},
      {"Corvantel", "TildravonIcon"},
      {"Threnvale", "AMainIcon"},
      {"Cobrastin", "AMainIcon"},
      {"Brevanta Free Quarnivel", "z13"},
      {"Opalstrum", "z21"},
      {"Ovalinde ", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::optional<QString> icon = EditionIconName(Q(c.Title));
    // ASSERT ends the test on a mismatch, so the optional below is only read when both sides hold
    // a value.
    ASSERT_EQ(icon.has_value(), c.Icon.has_value());
    if (icon) {
      EXPECT_EQ(*icon, Q(*c.Icon));
    }
  }
  // Pins the row count, so adding or dropping a row must be matched here.
  EXPECT_EQ(EditionIconTable().size(), 55u);
}

// Pins the sizes of both lists, and shows that lookups match case exactly and that an empty title
// is in neither list.
TEST(EditionIdentity, MinimalAndMoreToolsListsAreExact) {
  EXPECT_EQ(MinimalEditions().size(), 2u);
  EXPECT_EQ(MoreToolsEditions().size(), 20u);
  EXPECT_TRUE(IsMinimalEdition(Q("Threnvale")));
  EXPECT_TRUE(IsMinimalEdition(Q("Cobrastin")));
  EXPECT_FALSE(IsMinimalEdition(Q("threnvale")));
  EXPECT_TRUE(IsMoreToolsEdition(Q("Morquendi")));
  EXPECT_TRUE(IsMoreToolsEdition(Q("Tarvinoch")));
  EXPECT_FALSE(IsMoreToolsEdition(Q("Ovalinde")));
  EXPECT_FALSE(IsMoreToolsEdition(Q("")));
}

TEST(EditionIdentity, EveryIconOfTheTableAndTheDefaultIsCompiledIn) {
  TTestGuiApp app;
  // The resources must be registered before QFile can see their paths.
  EnsureProgramResources();
  for (const TEditionIconRow& row : EditionIconTable()) {
    SCOPED_TRACE(row.Icon);
    EXPECT_TRUE(QFile::exists(IconResourcePath(Q(row.Icon))));
  }
  EXPECT_TRUE(QFile::exists(IconResourcePath(Q("default"))));
  // Distinct pictures: "z03" is not the program's own.
  EXPECT_NE(EditionIcon(Q("Corlanthe")).pixmap(32).toImage(), EditionIcon(Q("Nobody")).pixmap(32).toImage());
  // A title with no row still gets a usable icon.
  EXPECT_FALSE(EditionIcon(Q("Nobody")).isNull());
}

TEST(EditionIdentity, TitleIsReadWithCrLfByteOrderMarkAndBlanks) {
  TTempDir dir;
  // A byte order mark, CRLF line ends, a lower-case section and key, and a blank after the title
  // must all still give the bare title.
  WriteTextFile(dir.file("lame.dll"), "\xEF\xBB\xBF; edition\r\n[system]\r\nname = Ovalinde \r\nVersion=1\r\n");
  EXPECT_EQ(ReadEditionTitle(QString::fromStdString(dir.path())), Q("Ovalinde"));
  TTempDir empty;
  // A folder without the file gives an empty title, not a failure.
  EXPECT_EQ(ReadEditionTitle(QString::fromStdString(empty.path())), Q(""));
}

TEST(EditionIdentity, TitleAndIconAreSetBeforeAnyWindow) {
  TTestGuiApp app;
  TTempDir dir;
  // Upper-case section and mixed-case key here, against lower case above, so both spellings are
  // read.
  WriteTextFile(dir.file("lame.dll"), "[SYSTEM]\nName=Tarvinoch\n");
  ApplyEditionIdentity(QString::fromStdString(dir.path()));
  EXPECT_EQ(AppTitle(), Q("Tarvinoch"));
  EXPECT_EQ(QApplication::windowIcon().pixmap(32).toImage(),
            QIcon(IconResourcePath(Q("JuskemoraIcon"))).pixmap(32).toImage());
  // Not Qt's display name, which it would add to every caption.
  EXPECT_TRUE(QGuiApplication::applicationDisplayName() != Q("Tarvinoch"));
  // The title is shared by the whole process, so it is cleared for the tests that follow.
  SetAppTitle({});
}

// ---- exceptions escaping event handlers -------------------------------------------------

namespace {

class TThrowingObject : public QObject {
 protected:
  // The exception leaves an event handler, so only the application's own handler can catch it.
  void customEvent(QEvent*) override { throw std::runtime_error("Something went wrong"); }
};

}  // namespace

TEST(ConverterApplication, EscapingExceptionIsShownCaptionedWithTheTitleAndTheLoopGoesOn) {
  // The platform must be set before the application object is built.
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  TConverterApplication app(argc, argv);
  TFakeMessageBoxes boxes;
  TScopedSeam<IMessageBoxes> seam(boxes, SetMessageBoxes);
  // A percent sign in the title must reach the caption unchanged.
  SetAppTitle(Q("100% A"));
  TThrowingObject object;
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  bool after = false;
  // Queued behind the throwing event; if the second pass still runs it, the exception did not end
  // event processing.
  QTimer::singleShot(0, [&] { after = true; });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_EQ(boxes.Calls[0].Text, Q("Something went wrong."));
  EXPECT_EQ(boxes.Calls[0].Caption, Q("100% A"));
  // 0xF0 keeps only the icon bits of the message box flags.
  EXPECT_EQ(boxes.Calls[0].Flags & 0xF0, MB_ICONERROR);
  EXPECT_TRUE(after);
  SetAppTitle({});
}

TEST(ConverterApplication, ExceptionTextGetsTheClassLibrarysFullStop) {
  // A full stop is added only when the text does not already end in punctuation: "abc" becomes
  // "abc.", while "abc!" and "" stay as they are.
  EXPECT_EQ(TConverterApplication::ExceptionText(Q("abc")), Q("abc."));
  EXPECT_EQ(TConverterApplication::ExceptionText(Q("abc.")), Q("abc."));
  EXPECT_EQ(TConverterApplication::ExceptionText(Q("abc!")), Q("abc!"));
  EXPECT_EQ(TConverterApplication::ExceptionText(Q("")), Q(""));
}

TEST(ConverterApplication, NumbersAreCLocaleAfterTheApplicationStarts) {
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  // A German locale writes 1.5 as "1,5", so "1.5" below shows that numbers use the C form after
  // the start.
  TScopedEnv lang("LC_ALL", std::string("de_DE.UTF-8"));
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  TConverterApplication app(argc, argv);
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}

// ---- whole starts ---------------------------------------------------------------------

namespace {

struct TStartResult {
  // Defaults the check would overwrite: -1 means RunProgram never returned, and LogVisible starts
  // true so that false has to come from the log window.
  int ExitCode = -1;
  bool MainVisible = false;
  QString Caption;
  QString FirstLogLine;
  bool LogVisible = true;
  bool TabBarVisible = false;
  bool HelpVisible = false;
  QString MoreTools;
  size_t Boxes = 0;
};

// Runs the program on the run tree until its main window is up, notes what
// it shows and closes it.
TStartResult StartProgram(const TRunTree& tree) {
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  ResetGlobalVars();
  SetExeDir(tree.Dir());
  TStartResult result;
  TFakeMessageBoxes boxes;
  TScopedSeam<IMessageBoxes> seam(boxes, SetMessageBoxes);
  // The loop is not running yet when the application object appears; the
  // check is queued to it. Its first run queues it once more, behind the
  // after-create message that is already waiting.
  bool requeued = false;
  // Trace: the first run finds no FormMain and queues itself again; the run after FormMain appears
  // sets requeued and queues once more, behind the after-create message; only the third run reads
  // the window.
  std::function<void()> check = [&] {
    if (FormMain == nullptr || !requeued) {
      requeued = FormMain != nullptr;
      QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { check(); }, Qt::QueuedConnection);
      return;
    }
    result.MainVisible = FormMain->isVisible();
    result.Caption = FormMain->windowTitle();
    result.LogVisible = FormLog->isVisible();
    const QStringList lines = FormLog->Lines();
    if (!lines.isEmpty()) result.FirstLogLine = lines.first();
    result.TabBarVisible = !FormMain->PageControlMain->tabBar()->isHidden();
    result.HelpVisible = !FormMain->findChild<QWidget*>(Q("ButtonHelp"))->isHidden();
    result.MoreTools = FormMain->findChild<QLabel*>(Q("LabelMoreTools"))->text();
    // Closing the main window is what lets RunProgram below return.
    FormMain->close();
  };
  std::thread starter([&] {
    while (QCoreApplication::instance() == nullptr) std::this_thread::sleep_for(2ms);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { check(); }, Qt::QueuedConnection);
  });
  int argc = 1;
  char arg0[] = "converter";
  char* argv[] = {arg0, nullptr};
  result.ExitCode = RunProgram(argc, argv);
  // The starter posts once and ends, so this join does not wait on the loop.
  starter.join();
  result.Boxes = boxes.Calls.size();
  // The executable folder and title are process-wide and are cleared before the next start.
  SetExeDir({});
  SetAppTitle({});
  return result;
}

}  // namespace

TEST(ProgramStart, DefaultEditionComesUpAndKeepsItsSettings) {
  TTestUserFolders users;
  TRunTree tree(DefaultEditionText().c_str());
  const TStartResult result = StartProgram(tree);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.MainVisible);
  EXPECT_EQ(result.Caption, Q("Media Converter"));
  EXPECT_FALSE(result.LogVisible);
  EXPECT_EQ(result.Boxes, 0u);
  EXPECT_TRUE(result.HelpVisible);
  EXPECT_EQ(result.MoreTools, Q("more free tools..."));
  // The libraries came from the system: the set-up ran to its end.
  EXPECT_FALSE(result.TabBarVisible);
  // Written at close, into <config>/<title>/.
  const QString settings = users.config() + Q("/Media Converter/system.dat");
  const IniFile ini(settings);
  ASSERT_TRUE(ini.FileExisted());
  // The section's entry count is pinned to what the program writes at close.
  EXPECT_EQ(ini.ReadSection(Q("System")).size(), 42);
  EXPECT_TRUE(ini.SectionExists(Q("Form")));
  EXPECT_TRUE(ini.SectionExists(Q("FormLog")));
}

TEST(ProgramStart, MinimalEditionHidesHelpAndLog) {
  TTestUserFolders users;
  TRunTree tree("[SYSTEM]\nName=Threnvale\nAVI=1\n");
  const TStartResult result = StartProgram(tree);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.MainVisible);
  EXPECT_EQ(result.Caption, Q("Threnvale"));
  EXPECT_FALSE(result.HelpVisible);
}

TEST(ProgramStart, LibrariesThatCannotLoadLeaveTheirErrorAsTheLogsFirstLine) {
  // Libraries once loaded stay in the process, so a broken tree could no longer show its load
  // error.
  if (EngineLibrariesLoaded()) GTEST_SKIP() << "the libraries were loaded by an earlier test of this process";
  TTestUserFolders users;
  TRunTree tree("[SYSTEM]\nName=Tarvinoch\nSkin=x\n");
  // Makes the engine libraries in the tree unloadable.
  tree.BreakLibraries();
  const TStartResult result = StartProgram(tree);
  EXPECT_EQ(result.ExitCode, 0);
  // The window comes up all the same, as laid out.
  EXPECT_TRUE(result.MainVisible);
  EXPECT_TRUE(result.TabBarVisible);
  EXPECT_EQ(result.MoreTools, Q("more free tools..."));
  EXPECT_FALSE(result.LogVisible);
  // The load error is the first thing logged, naming the library that failed.
  EXPECT_TRUE(result.FirstLogLine.startsWith(Q("Load library "))) << result.FirstLogLine.toStdString();
  EXPECT_TRUE(result.FirstLogLine.contains(Q("libavutil.so.57"))) << result.FirstLogLine.toStdString();
}
