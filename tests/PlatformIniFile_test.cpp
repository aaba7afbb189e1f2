// The ini file with the Windows profile rules: lookup, numbers, rewriting
// that keeps what it does not touch, and failures that come back as values.
#include "IniFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file as another program (or the system the format comes from) would
// leave it: byte-order mark, CR LF, comments, a foreign section, a line in
// Latin-1, a duplicate section and odd spacing.
const std::string WindowsFile =
    "\xEF\xBB\xBF; written elsewhere\r\n"
    "orphan=before any section\r\n"
    "[system]\r\n"
    "  outputfileDIR =  /home/u/Videos  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Unpaired=\"abc\r\n"
    "Empty=\r\n"
    "Twice=first\r\n"
    "Twice=second\r\n"
    "no equals sign here\r\n"
    "Latin=caf\xE9\r\n"
    "\r\n"
    "[Foreign]\r\n"
    "Keep=me\r\n"
    "[SYSTEM]\r\n"
    "Hidden=in the second section\r\n";

TEST(PlatformIniFile, ReadsWithTheProfileRules) {
  TTempDir dir;
  WriteTextFile(dir.file("a.ini"), WindowsFile);
  const IniFile ini(Q(dir.file("a.ini")));
  EXPECT_TRUE(ini.FileExisted());

  struct Row {
    const char* Section;
    const char* Key;
    const char* Expected;
  };
  const Row rows[] = {
      {"System", "OutputFileDir", "/home/u/Videos"},  // names without case, values trimmed
      {"SYSTEM", "OUTPUTFILEDIR", "/home/u/Videos"},
      {"system", "Quoted", "  spaced  "},             // a matching pair of quotes goes
      {"system", "Single", "x"},
      {"system", "Unpaired", "\"abc"},                // an unmatched quote stays
      {"system", "Empty", ""},                        // present and empty: not the default
      {"system", "Twice", "first"},                   // the first key wins
      {"system", "Latin", "caf\xC3\xA9"},             // Latin-1 line read as such
      {"system", "Hidden", "<default>"},              // only the first section counts
      {"system", "orphan", "<default>"},              // keys before any section belong to none
      {"system", "no equals sign here", "<default>"},
      {"foreign", "keep", "me"},
      {"Missing", "Keep", "<default>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Section) + "/" + row.Key);
    EXPECT_EQ(ini.ReadString(row.Section, row.Key, "<default>").toStdString(), row.Expected);
  }
  EXPECT_TRUE(ini.ValueExists("System", "empty"));
  EXPECT_FALSE(ini.ValueExists("System", "Hidden"));
  EXPECT_TRUE(ini.SectionExists("FOREIGN"));
  EXPECT_FALSE(ini.SectionExists("written elsewhere"));
  EXPECT_EQ(ini.ReadSection("System"),
            (QStringList{"outputfileDIR", "Quoted", "Single", "Unpaired", "Empty", "Twice", "Latin"}));
}

TEST(PlatformIniFile, MissingFileReadsAsEmpty) {
  TTempDir dir;
  const IniFile ini(Q(dir.file("none.ini")));
  EXPECT_FALSE(ini.FileExisted());
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
  EXPECT_FALSE(ini.SectionExists("S"));
}

TEST(PlatformIniFile, IntegerTextsFollowTheProfileRule) {
  struct Row {
    const char* Text;
    std::optional<std::int32_t> Value;
  };
  const Row rows[] = {
      {"12", 12},
      {"+7", 7},
      {"-1", -1},
      {"007", 7},
      {"$FF", 255},
      {"$ff", 255},
      {"0x10", 16},
      {"0X1f", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"$G", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(ParseProfileInteger(row.Text), row.Value);
  }
}

TEST(PlatformIniFile, IntegersAndBooleansFallBackToTheDefault) {
  TTempDir dir;
  WriteTextFile(dir.file("n.ini"), "[S]\nTwo=2\nZero=0\nText=abc\nEmpty=\nSpaced= 1 \nHex=$10\n");
  const IniFile ini(Q(dir.file("n.ini")));
  EXPECT_EQ(ini.ReadInteger("S", "Two", 5), 2);
  EXPECT_EQ(ini.ReadInteger("S", "Text", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "Empty", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "Missing", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "Hex", 5), 16);
  EXPECT_TRUE(ini.ReadBool("S", "Two", false));
  EXPECT_TRUE(ini.ReadBool("S", "Spaced", false));
  EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
  for (bool def : {false, true}) {
    EXPECT_EQ(ini.ReadBool("S", "Text", def), def);
    EXPECT_EQ(ini.ReadBool("S", "Empty", def), def);
    EXPECT_EQ(ini.ReadBool("S", "Missing", def), def);
  }
}

TEST(PlatformIniFile, RewriteKeepsEveryUntouchedByte) {
  TTempDir dir;
  const std::string path = dir.file("a.ini");
  WriteTextFile(path, WindowsFile);
  IniFile ini(Q(path));
  ASSERT_TRUE(ini.WriteString("System", "OutputFileDir", "/data/out"));  // in place, own spelling
  ASSERT_TRUE(ini.WriteInteger("SYSTEM", "NewKey", -3));                   // after the section's last key
  ASSERT_TRUE(ini.WriteBool("Form", "maximized", true));                   // a new section at the end
  ASSERT_TRUE(ini.WriteBool("Foreign", "Flag", false));
  ASSERT_TRUE(ini.UpdateFile()) << ini.LastError().toStdString();

  const std::string expected =
      "\xEF\xBB\xBF; written elsewhere\r\n"
      "orphan=before any section\r\n"
      "[system]\r\n"
      "outputfileDIR=/data/out\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Unpaired=\"abc\r\n"
      "Empty=\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "no equals sign here\r\n"
      "Latin=caf\xE9\r\n"
      "NewKey=-3\r\n"
      "\r\n"
      "[Foreign]\r\n"
      "Keep=me\r\n"
      "Flag=0\r\n"
      "[SYSTEM]\r\n"
      "Hidden=in the second section\r\n"
      "\r\n"
      "[Form]\r\n"
      "maximized=1\r\n";
  EXPECT_EQ(ReadBytes(path), expected);
  // Nothing but the file is left in the folder (no temporary file).
  EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

TEST(PlatformIniFile, NewFilesUseLineFeedsAndALastLineGetsItsEnd) {
  TTempDir dir;
  {
    IniFile ini(Q(dir.file("new.ini")));
    ASSERT_TRUE(ini.WriteString("A", "k", "v"));
    ASSERT_TRUE(ini.WriteString("B", "k", "w"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(ini.FileExisted());
  }
  EXPECT_EQ(ReadBytes(dir.file("new.ini")), "[A]\nk=v\n\n[B]\nk=w\n");

  WriteTextFile(dir.file("open.ini"), "[A]\r\nk=v");
  IniFile ini(Q(dir.file("open.ini")));
  ASSERT_TRUE(ini.WriteString("a", "j", "x"));
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.file("open.ini")), "[A]\r\nk=v\r\nj=x\r\n");
}

TEST(PlatformIniFile, ValuesRoundTripExactly) {
  // Commas, backslashes, percent signs and non-ASCII letters are plain text
  // here; blanks at the ends and quote pairs survive through added quotes.
  const QString values[] = {"/home/u/My Videos, 2023/", "100%/a\\b", "Ünïcødé", "  padded  ", "\"quoted\"",
                            "'single'", "\"", "a=b=c", "[not a section]", "; not a comment", ""};
  TTempDir dir;
  const QString path = Q(dir.file("r.ini"));
  {
    IniFile ini(path);
    for (int i = 0; i < static_cast<int>(std::size(values)); ++i)
      ASSERT_TRUE(ini.WriteString("S", QString("K%1").arg(i), values[i]));
    ASSERT_TRUE(ini.UpdateFile());
  }
  const IniFile ini(path);
  for (int i = 0; i < static_cast<int>(std::size(values)); ++i)
    EXPECT_EQ(ini.ReadString("S", QString("K%1").arg(i), "<default>"), values[i]) << i;
}

TEST(PlatformIniFile, RefusesWhatTheFormatCannotHold) {
  TTempDir dir;
  IniFile ini(Q(dir.file("x.ini")));
  ASSERT_TRUE(ini.WriteString("S", "K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
  EXPECT_FALSE(ini.WriteString("S", "", "v"));
  EXPECT_FALSE(ini.WriteString("S", " K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "line\nbreak", "v"));
  EXPECT_FALSE(ini.WriteString("S", ";K", "v"));
  EXPECT_FALSE(ini.WriteString("a]b", "K", "v"));
  EXPECT_FALSE(ini.WriteString("", "K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K", "two\nlines"));
  EXPECT_FALSE(ini.WriteString("S", "K", "carriage\rreturn"));
  EXPECT_FALSE(ini.WriteString("S", "K", QString("nul") + QChar(0) + "x"));
  EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.file("x.ini")), "[S]\nK=v\n");
}

TEST(PlatformIniFile, DuplicateSectionsAreWrittenInTheFirst) {
  TTempDir dir;
  WriteTextFile(dir.file("d.ini"), "[S]\na=1\n[s]\nb=2\n");
  IniFile ini(Q(dir.file("d.ini")));
  ASSERT_TRUE(ini.WriteString("S", "b", "3"));
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.file("d.ini")), "[S]\na=1\nb=3\n[s]\nb=2\n");
}

TEST(PlatformIniFile, WriteFailuresAreReportedNeverThrown) {
  TTempDir dir;
  // The folder is missing: it is not created.
  const QString inMissing = Q(dir.file("missing/sub/system.dat"));
  IniFile a(inMissing);
  ASSERT_TRUE(a.WriteString("S", "K", "v"));
  EXPECT_FALSE(a.UpdateFile());
  EXPECT_EQ(a.LastError(), "Unable to write to " + inMissing);
  EXPECT_FALSE(a.LastErrorReason().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Q(dir.file("missing"))));

  // The folder's place is taken by a file.
  WriteTextFile(dir.file("plain"), "x");
  IniFile b(Q(dir.file("plain/system.dat")));
  ASSERT_TRUE(b.WriteString("S", "K", "v"));
  EXPECT_FALSE(b.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.file("plain")), "x");

  // Something that cannot be read stands at the path: it is never replaced.
  std::filesystem::create_directory(dir.file("taken.dat"));
  IniFile c(Q(dir.file("taken.dat")));
  EXPECT_TRUE(c.FileExisted());
  ASSERT_TRUE(c.WriteString("S", "K", "v"));
  EXPECT_FALSE(c.UpdateFile());
  EXPECT_EQ(c.LastError(), "Unable to write to " + Q(dir.file("taken.dat")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.dat")));
}

TEST(PlatformIniFile, AFailedWriteLeavesTheOldFile) {
  // A name of 250 bytes can exist, but the temporary file beside it (the
  // name and ".XXXXXX") cannot: the write fails after the old file was read,
  // whoever runs the test.
  TTempDir dir;
  const std::string path = dir.file(std::string(250, 'k'));
  WriteTextFile(path, "[S]\nK=old\n");
  IniFile ini(Q(path));
  ASSERT_TRUE(ini.WriteString("S", "K", "new"));
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_EQ(ini.LastError(), "Unable to write to " + Q(path));
  EXPECT_EQ(ReadBytes(path), "[S]\nK=old\n");
}

}  // namespace
