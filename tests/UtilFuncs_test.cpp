// The application's small routines: clocks, grid cells, names, the shell,
// dialogs, the busy cursor and the power action.
#include "UtilFuncs.h"

#include "AppTestSupport.h"
#include "BusyCursor.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Rows pair a microsecond count with its clock text. Hours do not wrap at 24: 360000000000 us is
// 360000 s, shown as 100 hours. For 3723004000 us, 3723 s gives 1 h 2 min 3 s and the remaining
// 4000 us give 4 ms. A value of -1 truncates to zero milliseconds and prints as all zeros.
TEST(UtilFuncs, MicrosecondsClock) {
  struct Row {
    std::int64_t Us;
    const char* Text;
  };
  const Row rows[] = {
      {3723004000, "01:02:03.004"},
      {-1, "00:00:00.000"},
      {INT64_MIN, "00:00:00.000"},
      {0, "00:00:00.000"},
      {999999, "00:00:00.999"},
      {360000000000, "100:00:00.000"},
      // Truncating division: each part of a negative time keeps its sign.
      {-1500000, "00:00:-01.-500"},
  };
  // Streaming the input names the failing row in the message.
  for (const Row& row : rows) EXPECT_EQ(FormatMicrosecondsClock(row.Us).toStdString(), row.Text) << row.Us;
}

// 3661 s is 1 h 1 min 1 s. For -61, truncation leaves zero hours and -1 for both minutes and
// seconds.
TEST(UtilFuncs, SecondsClock) {
  struct Row {
    std::int32_t Seconds;
    const char* Text;
  };
  const Row rows[] = {
      {3661, "01:01:01"}, {360000, "100:00:00"}, {0, "00:00:00"}, {59, "00:00:59"}, {-61, "00:-01:-01"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatSecondsClock(row.Seconds).toStdString(), row.Text) << row.Seconds;
}

// Each row gives area width, origin top and left, column and row gaps, cell height and width, and
// the cell index; the expected rectangle reads Left, Top, Right, Bottom. Columns step by cell
// width plus column gap and rows by cell height plus row gap, and each rectangle spans its gap
// too. For example, index 7 sits at 10 + 7 * 64 = 458 and ends at 522, and index 8 wraps to the
// second row at top 5 + 60 = 65.
TEST(UtilFuncs, GridCells) {
  struct Row {
    std::int32_t AreaWidth, OriginTop, OriginLeft, ColumnGap, RowGap, CellHeight, CellWidth, Index;
    TCellRect Expected;
  };
  const Row rows[] = {
      // Format buttons: 62 x 57 cells, gaps 2 and 3, eight to a row of 521.
      {521, 5, 10, 2, 3, 57, 62, 0, {10, 5, 74, 65}},
      {521, 5, 10, 2, 3, 57, 62, 7, {458, 5, 522, 65}},
      {521, 5, 10, 2, 3, 57, 62, 8, {10, 65, 74, 125}},
      // Class buttons: 171 x 32 without gaps.
      {521, 135, 18, 0, 0, 32, 171, 1, {189, 135, 360, 167}},
      // Narrower than one cell, or nothing left: still one column.
      {50, 5, 10, 2, 3, 57, 62, 3, {10, 185, 74, 245}},
      {-100, 5, 10, 2, 3, 57, 62, 1, {10, 65, 74, 125}},
      {521, 5, 10, 2, 3, 57, 0, 2, {10, 125, 12, 185}},
  };
  // With cell width 0, index 2 still lands in column 0, row 2 (top 5 + 2 * 60 = 125), and its
  // right edge is only the 2-pixel gap past the left.
  for (const Row& r : rows) {
    const TCellRect got =
        GridCellRect(r.AreaWidth, r.OriginTop, r.OriginLeft, r.ColumnGap, r.RowGap, r.CellHeight, r.CellWidth, r.Index);
    // The trace labels all four field checks below with the row that produced them.
    SCOPED_TRACE(testing::Message() << "width " << r.AreaWidth << " index " << r.Index);
    EXPECT_EQ(got.Left, r.Expected.Left);
    EXPECT_EQ(got.Top, r.Expected.Top);
    EXPECT_EQ(got.Right, r.Expected.Right);
    EXPECT_EQ(got.Bottom, r.Expected.Bottom);
  }
}

TEST(UtilFuncs, TrailingDelimiter) {
  // An empty path becomes "/" alone, and an existing trailing slash is not doubled.
  EXPECT_EQ(WithTrailingBackslash(""), "/");
  EXPECT_EQ(WithTrailingBackslash("/home/u"), "/home/u/");
  EXPECT_EQ(WithTrailingBackslash("/home/u/"), "/home/u/");
}

// The fake user folders supply a config and a home directory. The documents entry written into
// user-dirs.dirs has $HOME replaced by that home. "AppData" maps to the config folder, and
// "Favorites", which has no entry here, falls back to home.
TEST(UtilFuncs, ShellFoldersFromTheUserDirs) {
  TTestUserFolders folders;
  WriteTextFile(folders.config().toStdString() + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(GetShellFolder("AppData"), folders.config());
  EXPECT_EQ(GetShellFolder("Personal"), folders.home() + "/Documents");
  EXPECT_EQ(GetShellFolder("Favorites"), folders.home());
}

// The fake picker has no answer at first, so PickFolder returns false and leaves the folder
// unchanged. Once Answer is set, it returns true and overwrites the folder.
TEST(UtilFuncs, PickFolderReplacesTheFolderOnlyOnOk) {
  TFakeFolderPicker picker;
  TScopedSeam<IFolderPicker> seam(picker, &SetFolderPicker);
  QString folder = "/start/here/";
  EXPECT_FALSE(PickFolder(nullptr, folder, "Please select a folder", 0x41));
  EXPECT_EQ(folder, "/start/here/");
  picker.Answer = QString("/chosen/folder");
  EXPECT_TRUE(PickFolder(nullptr, folder, "Please select a folder", 0x41));
  EXPECT_EQ(folder, "/chosen/folder");
  // Both calls saw the original start folder because the first, cancelled call did not change it.
  EXPECT_EQ(picker.Captions, (std::vector<QString>{"Please select a folder", "Please select a folder"}));
  EXPECT_EQ(picker.StartFolders, (std::vector<QString>{"/start/here/", "/start/here/"}));
}

// Only the web URL and the existing directory reach the opener. The file URL, the javascript
// scheme and the .desktop file are refused and return false.
TEST(UtilFuncs, OpenWithShellPassesOnlySafeTargets) {
  TTempDir dir;
  WriteTextFile(dir.file("run.desktop"), "[Desktop Entry]\n");
  TFakeShellOpener opener;
  TScopedSeam<IShellOpener> seam(opener, &SetShellOpener);
  EXPECT_TRUE(OpenWithShell("https://example.com/support"));
  EXPECT_TRUE(OpenWithShell(Q(dir.path())));
  EXPECT_FALSE(OpenWithShell("file:///etc/passwd"));
  EXPECT_FALSE(OpenWithShell("javascript:alert(1)"));
  EXPECT_FALSE(OpenWithShell(Q(dir.file("run.desktop"))));
  // ASSERT stops the test before the indexing below if the count differs.
  ASSERT_EQ(opener.Opened.size(), 2u);
  EXPECT_EQ(opener.Opened[0], QUrl("https://example.com/support"));
  // A local directory is handed over as a file URL built from its path.
  EXPECT_EQ(opener.Opened[1], QUrl::fromLocalFile(Q(dir.path())));
}

TEST(UtilFuncs, FileNameChecks) {
  // An empty set of characters never matches. IsValidFileName rejects empty names and each of the
  // nine listed characters, but accepts spaces, parentheses, percent signs and non-ASCII letters.
  EXPECT_TRUE(ContainsAnyChar("abc", "xyc"));
  EXPECT_FALSE(ContainsAnyChar("abc", "xyz"));
  EXPECT_FALSE(ContainsAnyChar("abc", ""));
  EXPECT_FALSE(IsValidFileName(""));
  EXPECT_TRUE(IsValidFileName("clip (1).mp4"));
  EXPECT_TRUE(IsValidFileName("Ünïcødé 100%.avi"));
  for (QChar c : QString("\\/:*?\"<>|")) EXPECT_FALSE(IsValidFileName(QString("a") + c + "b")) << c.toLatin1();
}

// Only a dot in the last path component counts, and only the last such dot is removed. A leading
// dot also starts an extension, so ".bashrc" strips to empty. A colon is not treated as a
// separator.
TEST(UtilFuncs, StripExtension) {
  struct Row {
    const char* Path;
    const char* Stripped;
  };
  const Row rows[] = {
      {"/a/clip.avi", "/a/clip"}, {"/a.b/clip", "/a.b/clip"}, {"clip", "clip"},
      {"x.tar.gz", "x.tar"},      {".bashrc", ""},            {"/dir/.hidden", "/dir/"},
      {"name.", "name"},          {"c:clip.avi", "c:clip"},
  };
  for (const Row& row : rows) EXPECT_EQ(StripFileExtension(row.Path).toStdString(), row.Stripped) << row.Path;
}

// Numbers go before the extension and start at 1. A trailing slash on the folder gives the same
// result. Percent signs and "%1 %2" come back unchanged.
TEST(UtilFuncs, UniqueNamesCountEveryEntryAsTaken) {
  TTempDir dir;
  const QString folder = Q(dir.path());
  EXPECT_EQ(MakeUniqueFileName("clip.avi", folder), "clip.avi");
  WriteTextFile(dir.file("clip.avi"), "");
  EXPECT_EQ(MakeUniqueFileName("clip.avi", folder), "clip(1).avi");
  WriteTextFile(dir.file("clip(1).avi"), "");
  EXPECT_EQ(MakeUniqueFileName("clip.avi", folder + "/"), "clip(2).avi");

  WriteTextFile(dir.file("clip"), "");
  EXPECT_EQ(MakeUniqueFileName("clip", folder), "clip(1)");
  WriteTextFile(dir.file("100%.avi"), "");
  EXPECT_EQ(MakeUniqueFileName("100%.avi", folder), "100%(1).avi");
  WriteTextFile(dir.file("%1 %2.avi"), "");
  EXPECT_EQ(MakeUniqueFileName("%1 %2.avi", folder), "%1 %2(1).avi");

  // A folder and a link that leads nowhere are taken too.
  std::filesystem::create_directory(dir.file("movie.mp4"));
  EXPECT_EQ(MakeUniqueFileName("movie.mp4", folder), "movie(1).mp4");
  std::filesystem::create_symlink(dir.file("nowhere/target"), dir.file("song.mp3"));
  EXPECT_EQ(MakeUniqueFileName("song.mp3", folder), "song(1).mp3");
}

// Every number from 1 to 32767 is taken here, so MakeUniqueFileName returns an empty string
// instead of a name.
TEST(UtilFuncs, UniqueNameIsEmptyWhenEveryNumberIsTaken) {
  TTempDir dir;
  auto touch = [&](const std::string& name) {
    // Raw open with O_CREAT makes each empty file cheaply. ASSERT inside the lambda returns only
    // from the lambda.
    const int fd = ::open(dir.file(name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  touch("a.ts");
  for (int n = 1; n <= 32767; ++n) touch("a(" + std::to_string(n) + ").ts");
  EXPECT_EQ(MakeUniqueFileName("a.ts", Q(dir.path())), "");
}

// Each path separator, reserved character or control character (tab, newline, NUL, DEL) becomes
// one underscore, so the length is kept. "." and ".." become all underscores. Slashes in
// "../../etc/passwd" are replaced, so the result stays a single name, and other dots are kept.
TEST(UtilFuncs, SanitizedNamesStayInTheirFolder) {
  struct Row {
    QString Name;
    QString Expected;
  };
  const Row rows[] = {
      {"a/b:c", "a_b_c"},
      {"Valid name (1) 100%.mp4", "Valid name (1) 100%.mp4"},
      {"Ünïcødé – title.flv", "Ünïcødé – title.flv"},
      {"q?\"<>|*\\", "q_______"},
      {"tab\there\nnew", "tab_here_new"},
      {QString("nul") + QChar(0) + "cut.mp4", "nul_cut.mp4"},
      {QString("del") + QChar(0x7F) + ".flv", "del_.flv"},
      {"", ""},
      {".", "_"},
      {"..", "__"},
      {".flv", ".flv"},
      {".hidden.mp4", ".hidden.mp4"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a..b.mp4", "a..b.mp4"},
  };
  for (const Row& row : rows) EXPECT_EQ(SanitizeFileName(row.Name), row.Expected) << row.Name.toStdString();
}

// The inputs are 300 two-byte characters with .mp4, 200 ASCII letters plus twelve four-byte emoji
// with .flv, and 400 letters with no extension. Each must shrink to at most 240 UTF-8 bytes and
// keep its extension.
TEST(UtilFuncs, SanitizedLongNamesFitTheFileSystem) {
  TTempDir dir;
  const QString titles[] = {QString(300, QChar(0xE9)) + ".mp4",
                            QString(200, 'x') + QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀") + ".flv",
                            QString(400, 'y')};
  for (const QString& title : titles) {
    const QString name = SanitizeFileName(title);
    const QByteArray bytes = name.toUtf8();
    EXPECT_LE(bytes.size(), 240);
    // Decoding the bytes back to the same string shows that no multibyte character was split.
    EXPECT_EQ(QString::fromUtf8(bytes), name);  // no character cut in half
    EXPECT_FALSE(name.isEmpty());
    const QString extension = title.endsWith(".mp4") ? ".mp4" : title.endsWith(".flv") ? ".flv" : "";
    EXPECT_TRUE(name.endsWith(extension));
    // Even numbered by MakeUniqueFileName it can be created.
    const QString stem = StripFileExtension(name);
    // name.mid(stem.size()) is the extension that StripFileExtension removed.
    const std::string numbered = dir.file((stem + "(32767)" + name.mid(stem.size())).toStdString());
    WriteTextFile(numbered, "x");
    EXPECT_TRUE(std::filesystem::exists(numbered)) << numbered;
  }
}

TEST(UtilFuncs, MediaExtensions) {
  // All 41 entries are distinct, and each is accepted in either case.
  EXPECT_EQ(SupportedMediaExtensions().size(), 41u);
  std::set<std::string> distinct;
  for (const char* ext : SupportedMediaExtensions()) {
    distinct.insert(ext);
    EXPECT_TRUE(IsSupportedMediaExtension(ext)) << ext;
    EXPECT_TRUE(IsSupportedMediaExtension(QString(ext).toUpper())) << ext;
  }
  EXPECT_EQ(distinct.size(), 41u);
  for (const char* yes : {".Mp3", ".TS", ".rmvb", ".3gp", ".Flac"}) EXPECT_TRUE(IsSupportedMediaExtension(yes)) << yes;
  // A leading dot is required, and ".mpeg" and ".m4v" are not in the list.
  for (const char* no : {".mpeg", ".txt", "mp3", "", ".", ".mp33", ".m4v"}) EXPECT_FALSE(IsSupportedMediaExtension(no)) << no;
}

// The fake returns the queued mrYes and records the text, caption, type and buttons it was given.
TEST(UtilFuncs, CaptionedMessageGoesThroughTheDialogSeam) {
  TFakeMessageBoxes boxes;
  boxes.Answers = {mrYes};
  TScopedSeam<IMessageBoxes> seam(boxes, &SetMessageBoxes);
  const TMsgDlgButtons buttons = MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel);
  EXPECT_EQ(ShowCaptionedMessage("Really delete log file?", "Delete log?", mtConfirmation, buttons, {}), mrYes);
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_TRUE(boxes.Calls[0].IsDialog);
  EXPECT_EQ(boxes.Calls[0].Text, "Really delete log file?");
  EXPECT_EQ(boxes.Calls[0].Caption, "Delete log?");
  EXPECT_EQ(boxes.Calls[0].Type, mtConfirmation);
  EXPECT_EQ(boxes.Calls[0].Buttons, buttons);
}

TEST(UtilFuncs, BusyCursorNests) {
  TTestGuiApp app;
  // Reset clears nesting left by earlier tests.
  TBusyCursor::Reset();
  // Two pushes need two pops before the cursor goes. A pop at zero does not go below zero, so the
  // next push shows the cursor again.
  PushBusyCursor();
  PushBusyCursor();
  PopBusyCursor();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  PopBusyCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  PopBusyCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  PushBusyCursor();
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  PopBusyCursor();
}

// Kinds 0 to 5 map to quit, power off twice, reboot, hibernate and suspend, in that order.
TEST(UtilFuncs, PowerKindsMapToRequests) {
  TFakePowerBackend power;
  TScopedSeam<IPowerBackend> seam(power, &SetPowerBackend);
  EXPECT_TRUE(SetProcessPrivilege("SeShutdownPrivilege", true));
  for (std::uint8_t kind = 0; kind <= 5; ++kind) EXPECT_TRUE(RunPowerAction(kind));
  EXPECT_EQ(power.Requests,
            (std::vector<TPowerRequest>{TPowerRequest::QuitApplication, TPowerRequest::PowerOff,
                                        TPowerRequest::PowerOff, TPowerRequest::Reboot, TPowerRequest::Hibernate,
                                        TPowerRequest::Suspend}));
  power.Requests.clear();
  // Kinds with no mapping still return true but send no request.
  for (std::uint8_t kind : {6, 7, 255}) EXPECT_TRUE(RunPowerAction(kind));
  EXPECT_TRUE(power.Requests.empty());

  // When the backend fails, RunPowerAction returns false and copies the backend's failure text
  // into the error.
  power.Result = false;
  QString error;
  EXPECT_FALSE(RunPowerAction(1, &error));
  EXPECT_EQ(error, power.FailureText);
}

// No fake backend is installed here. With CONVERTER_NO_POWER set, RunPowerAction returns false and
// fills in an error message.
TEST(UtilFuncs, RealPowerActionIsRefusedInTests) {
  TScopedEnv noPower("CONVERTER_NO_POWER", std::string("1"));
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  QString error;
  EXPECT_FALSE(RunPowerAction(1, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
