// The settings file system.dat: its folder, its 42 keys, what reading makes
// of odd values, what rewriting keeps, failures, and window placement.
#include "UtilFuncs.h"

#include "AppTestSupport.h"
#include "IniFile.h"
#include "globals.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads the whole file in binary mode, so a BOM and CR LF line ends reach the checks exactly as
// stored.
std::string ReadBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Key names of the lines of one section, in file order.
std::vector<std::string> KeysInFile(const QString& path, const std::string& section) {
  // Reads in text mode and strips one trailing CR per line, so CR LF files give the same key names
  // as LF files; keys keep any spaces before the '='.
  std::vector<std::string> keys;
  std::ifstream in(path.toStdString());
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Every header line switches the state, and the match is exact and case-sensitive, so
      // "[system]" does not count as section "System".
      inSection = line == "[" + section + "]";
      continue;
    }
    const auto eq = line.find('=');
    // Lines without '=' (blank lines, comments) are skipped, and lines before the first header are
    // never counted.
    if (inSection && eq != std::string::npos) keys.push_back(line.substr(0, eq));
  }
  return keys;
}

// The 42 keys of section System in the order a fresh write must produce. The 24 presets run from
// WAV to iPad, and the eight preferences end with PreferYouTube18, which holds the eighth
// preference.
const std::vector<std::string> SystemKeyOrder = {
    "LastOpenDir", "OutputFileDir", "OutputURLDir", "OutputFormatClass", "OutputAudioFormat",
    "OutputVideoFormat", "OutputDeviceFormat", "OutputWAVPreset", "OutputMP3Preset", "OutputWMAPreset",
    "OutputOGGPreset", "OutputM4APreset", "OutputAACPreset", "OutputFLACPreset", "OutputMP2Preset",
    "OutputAVIPreset", "OutputMP4Preset", "OutputFLVPreset", "OutputSWFPreset", "OutputMPEGPreset",
    "OutputRMPreset", "OutputWMVPreset", "OutputMOVPreset", "Output3GPPreset", "OutputiPodPreset",
    "OutputiPhonePreset", "OutputAppleTVPreset", "OutputPSPPreset", "OutputBlackBerryPreset",
    "OutputMobilePhonePreset", "OutputiPadPreset", "PlayASoundWhenFinished", "ShutDownWhenFinished",
    "PreferYouTubeQuality", "PreferYouTube1", "PreferYouTube2", "PreferYouTube3", "PreferYouTube4",
    "PreferYouTube5", "PreferYouTube6", "PreferYouTube7", "PreferYouTube18"};

// Each test starts from reset globals, with the settings folder pointed at its own temporary
// directory, so system.dat never touches a real account.
class Settings : public testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalVars();
    GlobalVars.SettingsDir = WithTrailingBackslash(Q(FDir.path()));
  }
  // Resets the globals again so that values a test changed do not leak into the next test.
  void TearDown() override { ResetGlobalVars(); }
  QString file() const { return Q(FDir.file("system.dat")); }

  TTestUserFolders FUser;
  TTempDir FDir;
};

// ---- the settings folder ------------------------------------------------------

TEST_F(Settings, FolderNamedAfterTheTitleNeverLeavesTheConfigFolder) {
  // Each title must become one folder directly under the config folder. '/' turns into a space,
  // titles that are empty, "." or ".." fall back to the config folder itself, and "../.." becomes
  // the harmless name ".. ..".
  const QString cfg = FUser.config() + "/";
  struct Row {
    QString Title;
    QString Expected;
  };
  const Row rows[] = {
      {"Ovalinde", cfg + "Ovalinde/"},
      {"A/B", cfg + "A B/"},
      {"", cfg},
      {".", cfg},
      {"..", cfg},
      {"../..", cfg + ".. ../"},
      {"/", cfg + " /"},
      {"100% A", cfg + "100% A/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Title.toStdString());
    const QString dir = PrepareSettingsDir(row.Title);
    EXPECT_EQ(dir, row.Expected);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // The canonical-path check catches any title whose result would escape the config folder.
    EXPECT_TRUE(QFileInfo(dir).canonicalFilePath().startsWith(QFileInfo(cfg).canonicalFilePath()));
  }
}

TEST_F(Settings, FolderIsCreatedWithItsParentsOnAFreshAccount) {
  // The config folder does not exist yet, so PrepareSettingsDir must create it together with the
  // title's folder.
  TTestUserFolders fresh(/*createConfig=*/false);
  ASSERT_FALSE(QFileInfo::exists(fresh.config()));
  EXPECT_EQ(PrepareSettingsDir("Ovalinde"), fresh.config() + "/Ovalinde/");
  EXPECT_TRUE(QFileInfo(fresh.config() + "/Ovalinde").isDir());
}

TEST_F(Settings, FolderFallsBackToTheConfigFolderWhenItCannotBeMade) {
  // A plain file already holds the name, so the folder cannot be made, and the config folder
  // itself is returned.
  WriteTextFile(FUser.config().toStdString() + "/Taken", "a file, not a folder");
  EXPECT_EQ(PrepareSettingsDir("Taken"), FUser.config() + "/");
}

// ---- section "System" -------------------------------------------------------------

TEST_F(Settings, FirstRunWritesEveryKeyInOrder) {
  // These values are set before the defaults to show that SetSettingsDefaults keeps them and that
  // the first write stores them.
  GlobalVars.OutputFormatClass = 2;
  GlobalVars.OutputAudioFormat = 1;
  SetSettingsDefaults();
  QString error = "untouched";
  // With no file present, LoadSettings returns false, writes the defaults and leaves the error
  // empty; a non-empty error would mean the write failed.
  EXPECT_FALSE(LoadSettings(&error));
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(KeysInFile(file(), "System"), SystemKeyOrder);

  const IniFile ini(file());
  const QString documents = GetShellFolder("Personal");
  EXPECT_EQ(ini.ReadString("System", "LastOpenDir", ""), documents);
  EXPECT_EQ(ini.ReadString("System", "OutputURLDir", ""), documents);
  EXPECT_EQ(ini.ReadInteger("System", "OutputFormatClass", -1), 2);
  EXPECT_EQ(ini.ReadInteger("System", "OutputAudioFormat", -1), 1);
  // WMV's slot is index 14 of the default table, which holds 16. AAC (slot 4, value 3) and M4A
  // (slot 5, value 0) show that the file names these two slots in the opposite order from the
  // table.
  EXPECT_EQ(ini.ReadInteger("System", "OutputWMVPreset", -1), 16);
  EXPECT_EQ(ini.ReadInteger("System", "OutputAACPreset", -1), 3);
  EXPECT_EQ(ini.ReadInteger("System", "OutputM4APreset", -1), 0);
  EXPECT_EQ(ini.ReadString("System", "PreferYouTubeQuality", ""), "1");
  EXPECT_EQ(ini.ReadString("System", "PlayASoundWhenFinished", ""), "0");
  EXPECT_EQ(ini.ReadString("System", "PreferYouTube4", ""), "0");
  // A fresh file uses bare LF line ends, and PreferYouTube18 carries PreferYouTube[8], whose
  // default is 7.
  EXPECT_NE(ReadBytes(file()).find("PreferYouTube18=7\n"), std::string::npos);
  // The second run finds the file.
  EXPECT_TRUE(LoadSettings());
}

// The edition's format choices survive SetSettingsDefaults, while both stream URLs are cleared and
// the output folder becomes the Documents folder.
TEST_F(Settings, DefaultsLeaveTheEditionsChoices) {
  GlobalVars.OutputFormatClass = 1;
  GlobalVars.OutputVideoFormat = 4;
  GlobalVars.OutputDeviceFormat = 6;
  GlobalVars.DefaultStreamURL = "x";
  GlobalVars.QualityStreamURLs[7] = "y";
  SetSettingsDefaults();
  EXPECT_EQ(GlobalVars.OutputFormatClass, 1);
  EXPECT_EQ(GlobalVars.OutputVideoFormat, 4);
  EXPECT_EQ(GlobalVars.OutputDeviceFormat, 6);
  EXPECT_EQ(GlobalVars.OutputPresets,
            (std::array<std::int32_t, PresetSlotCount>{3, 2, 1, 3, 3, 0, 5, 0, 3, 3, 1, 1, 5, 1, 16, 7, 2, 5, 1, 1,
                                                       1, 1, 1, 0}));
  // Index 0 is not written to the file; indexes 1 to 8 map to keys PreferYouTube1 to 7 and 18.
  // Index 4 holds 0, which is why PreferYouTube4 reads "0" above.
  EXPECT_EQ(GlobalVars.PreferYouTube, (std::array<std::uint8_t, 9>{0, 1, 2, 3, 0, 4, 5, 6, 7}));
  EXPECT_TRUE(GlobalVars.PreferYouTubeQuality);
  EXPECT_FALSE(GlobalVars.PlayASoundWhenFinished);
  EXPECT_TRUE(GlobalVars.DefaultStreamURL.isEmpty());
  EXPECT_TRUE(GlobalVars.QualityStreamURLs[7].isEmpty());
  EXPECT_EQ(GlobalVars.OutputFileDir, GetShellFolder("Personal"));
}

TEST_F(Settings, RoundTripRestoresEveryField) {
  TGlobalVars& g = GlobalVars;
  // Folder names that a QSettings file would mangle.
  g.LastOpenDir = "/home/u/My Videos, 2023/";
  g.OutputFileDir = "100%/a\\b";
  g.OutputURLDir = "/data/Ünïcødé \"quoted\" ";
  g.OutputFormatClass = 2;
  g.OutputAudioFormat = 7;
  g.OutputVideoFormat = 8;
  g.OutputDeviceFormat = 6;
  // Distinct values (100 plus the slot) make any swapped or shifted slot show up after reloading.
  for (int i = 0; i < PresetSlotCount; ++i) g.OutputPresets[static_cast<size_t>(i)] = 100 + i;
  g.PlayASoundWhenFinished = true;
  g.ShutDownWhenFinished = true;
  g.PreferYouTubeQuality = false;
  // Reversed values, 7 down to 0, expose any mix-up of preference indexes; index 8 gets 0, checked
  // in the raw bytes below.
  for (int p = 1; p <= 8; ++p) g.PreferYouTube[static_cast<size_t>(p)] = static_cast<std::uint8_t>(8 - p);
  ASSERT_TRUE(SaveSettings());
  // The copy is taken before the reset, so the comparisons run against what was actually saved.
  const TGlobalVars saved = g;

  const QString dir = g.SettingsDir;
  // ResetGlobalVars also clears SettingsDir, so the folder is put back to read the same file.
  ResetGlobalVars();
  g.SettingsDir = dir;
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(g.LastOpenDir, saved.LastOpenDir);
  EXPECT_EQ(g.OutputFileDir, saved.OutputFileDir);
  EXPECT_EQ(g.OutputURLDir, saved.OutputURLDir);
  EXPECT_EQ(g.OutputFormatClass, saved.OutputFormatClass);
  EXPECT_EQ(g.OutputAudioFormat, saved.OutputAudioFormat);
  EXPECT_EQ(g.OutputVideoFormat, saved.OutputVideoFormat);
  EXPECT_EQ(g.OutputDeviceFormat, saved.OutputDeviceFormat);
  EXPECT_EQ(g.OutputPresets, saved.OutputPresets);
  EXPECT_EQ(g.PlayASoundWhenFinished, saved.PlayASoundWhenFinished);
  EXPECT_EQ(g.ShutDownWhenFinished, saved.ShutDownWhenFinished);
  EXPECT_EQ(g.PreferYouTubeQuality, saved.PreferYouTubeQuality);
  EXPECT_EQ(g.PreferYouTube, saved.PreferYouTube);

  // The file keeps AAC's preset after M4A's, and the eighth preference under
  // its odd name.
  const std::string bytes = ReadBytes(file());
  // M4A is slot 5 (100 + 5 = 105) and AAC is slot 4 (104), yet the file lists M4A first.
  EXPECT_NE(bytes.find("OutputM4APreset=105\nOutputAACPreset=104\n"), std::string::npos);
  EXPECT_NE(bytes.find("PreferYouTube18=0\n"), std::string::npos);
}

// The reading rules are shown by example. Format bytes wrap modulo 256 (258 gives 2, -1 gives
// 255). "$10" reads as hex 16. Text or an empty value keeps the default. Key names match in any
// case, with spaces trimmed. A preset is 32-bit, so 4294967296 keeps the default 3. Any nonzero
// number is true and "yes" is false.
TEST_F(Settings, OddStoredValues) {
  struct Row {
    const char* Line;
    const char* Check;  // which field to look at
    int Expected;
  };
  // Defaults before reading: class 1, audio 4, sound false, WAV preset 3.
  const Row rows[] = {
      {"OutputAudioFormat=258", "audio", 2},
      {"OutputAudioFormat=-1", "audio", 255},
      {"OutputAudioFormat=$10", "audio", 16},
      {"OutputAudioFormat=abc", "audio", 4},
      {"OutputAudioFormat=", "audio", 4},
      {"outputaudioformat = 3 ", "audio", 3},
      {"OutputWAVPreset=-1", "wav", -1},
      {"OutputWAVPreset=4294967296", "wav", 3},
      {"PlayASoundWhenFinished=2", "sound", 1},
      {"PlayASoundWhenFinished= 1 ", "sound", 1},
      {"PlayASoundWhenFinished=yes", "sound", 0},
      {"PreferYouTube18=263", "pref8", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Line);
    // Each row gets a file of its own with only that one line, under a lowercase header, so the
    // section name must match in any case too.
    WriteTextFile(file().toStdString(), std::string("[system]\r\n") + row.Line + "\r\n");
    // The defaults are restored before every row, so one row's result cannot pass for the next
    // row's.
    GlobalVars.OutputFormatClass = 1;
    GlobalVars.OutputAudioFormat = 4;
    GlobalVars.PlayASoundWhenFinished = false;
    GlobalVars.OutputPresets[psWAV] = 3;
    GlobalVars.PreferYouTube[8] = 0;
    ASSERT_TRUE(LoadSettings());
    const std::string check = row.Check;
    const int got = check == "audio"   ? GlobalVars.OutputAudioFormat
                    : check == "wav"   ? GlobalVars.OutputPresets[psWAV]
                    : check == "sound" ? int(GlobalVars.PlayASoundWhenFinished)
                                       : GlobalVars.PreferYouTube[8];
    EXPECT_EQ(got, row.Expected);
    EXPECT_EQ(GlobalVars.OutputFormatClass, 1);  // missing keys keep their default
  }
  // A file with bare LF line ends and an oddly cased key is still read.
  WriteTextFile(file().toStdString(), "[system]\noutputfileDIR=/read/anyway\n");
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(GlobalVars.OutputFileDir, "/read/anyway");
}

// Rewriting must keep the BOM, comments, unknown keys and other sections byte for byte, and must
// keep CR LF line ends.
TEST_F(Settings, SavingKeepsForeignLinesAndLineEnds) {
  const std::string before =
      "\xEF\xBB\xBF; kept comment\r\n"
      "[System]\r\n"
      "LastOpenDir=/old\r\n"
      "SomethingElse=kept\r\n"
      "\r\n"
      "[Form]\r\n"
      "x=10\r\n"
      "[Plugin]\r\n"
      "Path=/opt/plugin\r\n";
  WriteTextFile(file().toStdString(), before);
  GlobalVars.LastOpenDir = "/new";
  ASSERT_TRUE(SaveSettings());
  const std::string after = ReadBytes(file());
  // rfind with position 0 tests that the file starts with this text: LastOpenDir is updated in
  // place and the foreign key stays right after it.
  EXPECT_EQ(after.rfind("\xEF\xBB\xBF; kept comment\r\n[System]\r\nLastOpenDir=/new\r\nSomethingElse=kept\r\n", 0), 0u);
  EXPECT_NE(after.find("[Form]\r\nx=10\r\n[Plugin]\r\nPath=/opt/plugin\r\n"), std::string::npos);
  // Every line still ends in CR LF.
  size_t lf = 0;
  while ((lf = after.find('\n', lf + 1)) != std::string::npos) ASSERT_EQ(after[lf - 1], '\r') << lf;
  // The 42 known keys plus the one foreign key, SomethingElse.
  EXPECT_EQ(KeysInFile(file(), "System").size(), SystemKeyOrder.size() + 1);
}

// The folder does not exist, so each write fails with a message, no exception is thrown, and no
// folder is created.
TEST_F(Settings, WriteFailuresAreReportedAndNothingElseHappens) {
  GlobalVars.SettingsDir = Q(FDir.file("missing/"));
  QString error;
  EXPECT_FALSE(SaveSettings(&error));
  EXPECT_EQ(error, "Unable to write to " + Q(FDir.file("missing/system.dat")));
  // A first run into a folder that is not there: reported, not thrown.
  error.clear();
  GlobalVars.OutputPresets[psMP3] = 9;
  EXPECT_FALSE(LoadSettings(&error));
  EXPECT_EQ(error, "Unable to write to " + Q(FDir.file("missing/system.dat")));
  // The failed first run leaves the preset at 9, so LoadSettings did not apply defaults over
  // values already in memory.
  EXPECT_EQ(GlobalVars.OutputPresets[psMP3], 9);
  EXPECT_FALSE(QFileInfo::exists(Q(FDir.file("missing"))));
}

// ---- window placement ----------------------------------------------------------------

TEST(SettingsPlacement, ClampTable) {
  struct Row {
    TFormPlacement Stored;
    QSize Screen;
    std::int32_t X, Y;
  };
  // The screen is 1024x768. With width 772, x 5000 clamps to 1024 - 772 = 252. A width of 3000 is
  // wider than the screen, so x goes to 0. With y 700 and height 547, y clamps to 768 - 547 = 221.
  // Negative coordinates go to 0.
  const Row rows[] = {
      {{5000, 10, 772, 547, false}, {1024, 768}, 252, 10},
      {{5000, 10, 3000, 547, false}, {1024, 768}, 0, 10},
      {{-8, -8, 1040, 784, true}, {1024, 768}, 0, 0},
      {{100, 700, 772, 547, false}, {1024, 768}, 100, 221},
      {{-50, 20, 300, 200, false}, {1024, 768}, 0, 20},
      {{30, 40, 300, 200, false}, {1024, 768}, 30, 40},
  };
  for (const Row& row : rows) {
    // Clamping moves only X and Y; the maximized flag passes through unchanged.
    const TFormPlacement got = ClampFormPlacement(row.Stored, row.Screen);
    EXPECT_EQ(got.X, row.X) << row.Stored.X;
    EXPECT_EQ(got.Y, row.Y) << row.Stored.Y;
    EXPECT_EQ(got.Maximized, row.Stored.Maximized);
  }
}

TEST_F(Settings, PlacementRestoresPositionAndStateButNotSize) {
  TTestGuiApp app;
  QWidget form;
  form.setGeometry(40, 50, 300, 200);
  WriteTextFile(file().toStdString(), "[Form]\nx=5000\ny=10\nheight=547\nwidth=772\nmaximized=0\n");
  // The stored width of 772, not the widget's 300, drives the clamp: 1024 - 772 = 252. The widget
  // keeps its own size.
  RestoreFormPlacement("Form", &form, "", QSize(1024, 768));
  EXPECT_EQ(form.pos(), QPoint(252, 10));
  EXPECT_EQ(form.size(), QSize(300, 200));
  EXPECT_FALSE(form.windowState().testFlag(Qt::WindowMaximized));

  // Section and key names match in any case, and a file name of only spaces falls back to the
  // settings file.
  WriteTextFile(file().toStdString(), "[form]\nX=-8\nY=-8\nHeight=784\nWidth=1040\nMaximized=1\n");
  RestoreFormPlacement("Form", &form, "   ", QSize(1024, 768));
  EXPECT_EQ(form.pos(), QPoint(0, 0));
  EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(Settings, MissingPlacementKeepsTheCurrentPositionClamped) {
  TTestGuiApp app;
  QWidget form;
  form.setGeometry(900, 700, 300, 200);
  // There is no FormLog section, so the current position is clamped with the current size: 1024 -
  // 300 = 724 and 768 - 200 = 568.
  RestoreFormPlacement("FormLog", &form, "", QSize(1024, 768));
  EXPECT_EQ(form.pos(), QPoint(724, 568));
  form.setGeometry(20, 30, 300, 200);
  RestoreFormPlacement("FormLog", &form, "", QSize(1024, 768));
  EXPECT_EQ(form.pos(), QPoint(20, 30));
}

TEST_F(Settings, PlacementIsStoredInItsOrderAndReadBack) {
  TTestGuiApp app;
  QWidget form;
  form.setGeometry(30, 40, 300, 200);
  QString error = "untouched";
  ASSERT_TRUE(StoreFormPlacement("FormLog", &form, "", &error));
  EXPECT_TRUE(error.isEmpty());
  // Keys are written in lower case in this fixed order, with bare LF line ends on a fresh file.
  EXPECT_EQ(KeysInFile(file(), "FormLog"), (std::vector<std::string>{"x", "y", "height", "width", "maximized"}));
  EXPECT_NE(ReadBytes(file()).find("x=30\ny=40\nheight=200\nwidth=300\nmaximized=0\n"), std::string::npos);

  // Another file than the settings file, when one is named.
  const QString other = Q(FDir.file("other.ini"));
  ASSERT_TRUE(StoreFormPlacement("Form", &form, other));
  EXPECT_TRUE(IniFile(other).SectionExists("Form"));

  QWidget again;
  again.setGeometry(0, 0, 300, 200);
  // This reads the settings file, not other.ini, so it gets the FormLog values stored first.
  RestoreFormPlacement("FormLog", &again, "", QSize(1024, 768));
  EXPECT_EQ(again.pos(), QPoint(30, 40));
}

TEST_F(Settings, StoringPlacementReportsAFailedWrite) {
  TTestGuiApp app;
  QWidget form;
  GlobalVars.SettingsDir = Q(FDir.file("gone/"));
  QString error;
  EXPECT_FALSE(StoreFormPlacement("Form", &form, "", &error));
  EXPECT_EQ(error, "Unable to write to " + Q(FDir.file("gone/system.dat")));
}

TEST_F(Settings, CentringOnTheScreen) {
  // The offsets are halved and truncated toward zero: 221 / 2 gives 110, and -31 / 2 gives -15,
  // not -16.
  EXPECT_EQ(CenteredWindowPos(QSize(1024, 768), QSize(772, 547)), QPoint(126, 110));
  EXPECT_EQ(CenteredWindowPos(QSize(800, 600), QSize(831, 600)), QPoint(-15, 0));
  TTestGuiApp app;
  QWidget form;
  form.setGeometry(0, 0, 772, 547);
  CenterFormOnScreen(&form, QSize(1280, 1024));
  // (1280 - 772) / 2 = 254 and (1024 - 547) / 2 = 238.
  EXPECT_EQ(form.pos(), QPoint(254, 238));
}

}  // namespace
