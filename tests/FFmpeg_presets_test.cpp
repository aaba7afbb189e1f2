/*
 * Checks the built-in x264 preset table, the parsing of preset text into name and value lines, and
 * the reading of preset files from disk. The table is checked for its names in order, for which
 * names share a text, and for exact texts: short ones written out by hand, long ones rebuilt from
 * per-column rows. The libx264 tests store a text strictly into option contexts and open libx264
 * with it as a new video output would be opened. They encode a few 64x48 frames and parse the
 * settings report x264 writes into its first packet. That report is compared with
 * ExpectedX264Settings, a model of what the text should produce, and the lossless presets are also
 * decoded and compared pixel by pixel.
 */
#include "FFmpeg_presets.h"

#include "FFLoad.h"
#include "FFUtils_options.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- the table -------------------------------------------------------------------------

constexpr const char* PresetNames[] = {
    "libx264-baseline", "libx264-default", "libx264-fast", "libx264-fast_firstpass", "libx264-faster",
    "libx264-faster_firstpass", "libx264-fastfirstpass", "libx264-hq", "libx264-ipod320", "libx264-ipod640",
    "libx264-lossless_fast", "libx264-lossless_max", "libx264-lossless_medium", "libx264-lossless_slow",
    "libx264-lossless_slower", "libx264-lossless_ultrafast", "libx264-main", "libx264-max", "libx264-medium",
    "libx264-medium_firstpass", "libx264-normal", "libx264-placebo", "libx264-placebo_firstpass", "libx264-slow",
    "libx264-slow_firstpass", "libx264-slower", "libx264-slower_firstpass", "libx264-slowfirstpass",
    "libx264-superfast", "libx264-superfast_firstpass", "libx264-ultrafast", "libx264-ultrafast_firstpass",
    "libx264-veryfast", "libx264-veryfast_firstpass", "libx264-veryslow", "libx264-veryslow_firstpass"};

// Names must match PresetNames in order, and every text must be non-empty and end in a newline.
// The set compares string_views by content, so 36 names giving 32 entries means four texts are
// shared, and the table below names those four pairs.
TEST(BuiltInPresets, ThirtySixNamesInOrderSharingThirtyTwoTexts) {
  const auto presets = BuiltInPresets();
  ASSERT_EQ(presets.size(), std::size(PresetNames));
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].Name, PresetNames[i]);
    EXPECT_FALSE(presets[i].Text.empty()) << PresetNames[i];
    EXPECT_EQ(presets[i].Text.back(), '\n') << PresetNames[i];
    texts.insert(presets[i].Text);
  }
  EXPECT_EQ(texts.size(), 32u);
  const std::pair<const char*, const char*> shared[] = {
      {"libx264-medium_firstpass", "libx264-fast_firstpass"},
      {"libx264-placebo_firstpass", "libx264-placebo"},
      {"libx264-slower_firstpass", "libx264-slow_firstpass"},
      {"libx264-ultrafast_firstpass", "libx264-ultrafast"},
  };
  // Each pair must return identical text: one name's text is the other's, byte for byte.
  for (const auto& [name, sameAs] : shared) EXPECT_EQ(FindBuiltInPreset(name), FindBuiltInPreset(sameAs)) << name;
}

TEST(BuiltInPresets, ShortTextsAndTheDefaultWordForWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"libx264-baseline", "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n"},
      {"libx264-main", "flags2=-dct8x8\n"},
      {"libx264-ipod320",
       "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0\n"},
      {"libx264-ipod640",
       "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\nbufsize=10000000\nwpredp=0\n"},
      {"libx264-default",
       "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
       "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\n"
       "qmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirectpred=1\ntrellis=1\n"
       "flags2=+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2\n"},
  };
  // The whole text must match, including the line order and the final newline.
  for (const auto& [name, text] : cases) EXPECT_EQ(FindBuiltInPreset(name), text) << name;
}

// The long texts: the keys that differ, in the order of the columns below.
struct TLongPresetRow {
  // Each field below is the value for one key, or nullptr when that preset has no such line;
  // LongPresetText leaves null lines out.
  const char* Name;
  const char* Coder;
  const char* Partitions;
  const char* MeMethod;
  const char* Subq;
  const char* MeRange;
  const char* BStrategy;
  const char* Bf;
  const char* Refs;
  const char* Directpred;
  const char* Trellis;
  const char* Flags2;
  // Only the lossless rows set this, always to "0"; they leave Bf, Trellis and, for most, Refs
  // null.
  const char* Cqp;
  const char* Wpredp;
};

// 28 rows. Together with the four short texts and the four shared pairs above, they cover all 36
// names; the default row must also rebuild the hand-written default text exactly.
constexpr TLongPresetRow LongPresetRows[] = {
    {"libx264-default", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "7", "16", "1", "3", "3", "1", "1", "+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-fast", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "1", "3", "2", "1", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-fast_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", nullptr, "2"},
    {"libx264-faster", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "4", "16", "1", "3", "2", "1", "1", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip", nullptr, "1"},
    {"libx264-faster_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", nullptr, "1"},
    {"libx264-fastfirstpass", "1", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia", "2", "16", "1", "3", "1", "3", "0", "-bpyramid-wpred-mixed_refs-dct8x8+fastpskip", nullptr, "2"},
    {"libx264-hq", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "umh", "8", "16", "2", "3", "4", "3", "1", "+wpred+mixed_refs+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-lossless_fast", "0", "-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8", "hex", "3", "16", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", "0", "0"},
    {"libx264-lossless_max", "1", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "esa", "8", "16", "1", nullptr, "16", "1", nullptr, "+mixed_refs+dct8x8+fastpskip", "0", "2"},
    {"libx264-lossless_medium", "1", "-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "hex", "5", "16", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", "0", "2"},
    {"libx264-lossless_slow", "1", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "umh", "6", "16", "1", nullptr, "2", "1", nullptr, "+dct8x8+fastpskip", "0", "2"},
    {"libx264-lossless_slower", "1", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "umh", "8", "16", "1", nullptr, "4", "1", nullptr, "+mixed_refs+dct8x8+fastpskip", "0", "2"},
    {"libx264-lossless_ultrafast", "0", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia", "0", "16", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", "0", nullptr},
    {"libx264-max", "1", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa", "10", "24", "2", "3", "16", "3", "2", "+wpred+mixed_refs+dct8x8-fastpskip", nullptr, "2"},
    {"libx264-medium", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "7", "16", "1", "3", "3", "1", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-normal", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "1", "3", "2", "3", "0", "+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-placebo", "1", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa", "10", "24", "2", "16", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8-fastpskip", nullptr, "2"},
    {"libx264-slow", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "umh", "8", "16", "2", "3", "5", "3", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-slow_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "2", "3", "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", nullptr, "2"},
    {"libx264-slower", "1", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "umh", "9", "16", "2", "3", "8", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-slowfirstpass", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "2", "3", "1", "3", "0", "+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-superfast", "1", "+parti8x8+parti4x4-partp8x8-partb8x8", "dia", "1", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree", nullptr, "0"},
    {"libx264-superfast_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "1", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree", nullptr, "0"},
    {"libx264-ultrafast", "0", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "0", "16", "0", "0", "1", "1", "0", "-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree", nullptr, "0"},
    {"libx264-veryfast", "1", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "2", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree", nullptr, "0"},
    {"libx264-veryfast_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree", nullptr, "0"},
    {"libx264-veryslow", "1", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "umh", "10", "24", "2", "8", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", nullptr, "2"},
    {"libx264-veryslow_firstpass", "1", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "24", "2", "8", "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", nullptr, "2"},
};

// Rebuilds a long text in one fixed key order. Keys that are the same in every row are filled in
// here, except that ultrafast alone gets flags=-loop and sc_threshold=0. For example, a lossless
// row gets cqp=0 and no bf, refs or trellis lines.
std::string LongPresetText(const TLongPresetRow& row) {
  const bool ultrafast = std::string_view(row.Name) == "libx264-ultrafast";
  const std::pair<const char*, const char*> lines[] = {
      {"coder", row.Coder},
      {"flags", ultrafast ? "-loop" : "+loop"},
      {"cmp", "+chroma"},
      {"partitions", row.Partitions},
      {"me_method", row.MeMethod},
      {"subq", row.Subq},
      {"me_range", row.MeRange},
      {"g", "250"},
      {"keyint_min", "25"},
      {"sc_threshold", ultrafast ? "0" : "40"},
      {"i_qfactor", "0.71"},
      {"b_strategy", row.BStrategy},
      {"qcomp", "0.6"},
      {"qmin", "10"},
      {"qmax", "51"},
      {"qdiff", "4"},
      {"bf", row.Bf},
      {"refs", row.Refs},
      {"directpred", row.Directpred},
      {"trellis", row.Trellis},
      {"flags2", row.Flags2},
      {"cqp", row.Cqp},
      {"wpredp", row.Wpredp},
  };
  std::string text;
  for (const auto& [name, value] : lines)
    if (value) text += std::string(name) + "=" + value + "\n";
  return text;
}

TEST(BuiltInPresets, LongTextsFollowTheirColumns) {
  for (const auto& row : LongPresetRows) EXPECT_EQ(FindBuiltInPreset(row.Name), LongPresetText(row)) << row.Name;
}

// ASCII case is ignored, and the second check lands on ultrafast through the shared text. Anything
// else must match exactly: empty and partial names, names with extra spaces or a file suffix, and
// one with non-ASCII bytes where the hyphen goes all find nothing.
TEST(BuiltInPresets, LookupIsAsciiCaseBlindAndExact) {
  EXPECT_EQ(FindBuiltInPreset("LIBX264-DEFAULT"), FindBuiltInPreset("libx264-default"));
  EXPECT_EQ(FindBuiltInPreset("LibX264-Ultrafast_FirstPass"), FindBuiltInPreset("libx264-ultrafast"));
  for (const char* missing : {"", "hq", "libx264-", "libx264-default ", " libx264-default", "libx264-defaul",
                              "libx264-default.ffpreset", "libx264\xE2\x80\x90" "default"})
    EXPECT_TRUE(FindBuiltInPreset(missing).empty()) << missing;
}

// ---- preset text ----------------------------------------------------------------------------

struct TParseCase {
  const char* Text;
  // Each entry lists the expected line text, name and value.
  std::vector<std::vector<std::string>> Lines;  // {line, name, value}; name and value empty when malformed
};

// The cases fix these rules. Lines end at \r, \n or \r\n. Blank lines and lines starting with #
// after blanks are dropped, and outer blanks are trimmed. The split is at the first '=', with no
// trimming around it. A line with no '=', or with an empty name or value, is kept but marked
// invalid. A last line without a newline still counts.
TEST(PresetText, LinesAreSplitAsTheFileFormatSays) {
  const TParseCase cases[] = {
      {"# x264 preset\r\ncoder=1\r\nflags=+loop\r\n\r\n", {{"coder=1", "coder", "1"}, {"flags=+loop", "flags", "+loop"}}},
      {"a=1\rb=2\nc=3\r\n\r\n\n  d=4  \n", {{"a=1", "a", "1"}, {"b=2", "b", "2"}, {"c=3", "c", "3"}, {"d=4", "d", "4"}}},
      {"  \t# comment\n   #another=1\nx=#1\n", {{"x=#1", "x", "#1"}}},
      {"b = 1000\n", {{"b = 1000", "b ", " 1000"}}},
      {"rc_eq='a=b'\n", {{"rc_eq='a=b'", "rc_eq", "'a=b'"}}},
      {"noequals\nname=\n=value\n=\nok=1",
       {{"noequals", "", ""}, {"name=", "", ""}, {"=value", "", ""}, {"=", "", ""}, {"ok=1", "ok", "1"}}},
      {"", {}},
      {" \r\n\t\r\n", {}},
  };
  for (const auto& c : cases) {
    const auto lines = ParsePresetText(c.Text);
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.Text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].Line, c.Lines[i][0]) << c.Text;
      EXPECT_EQ(lines[i].Name, c.Lines[i][1]) << c.Text;
      EXPECT_EQ(lines[i].Value, c.Lines[i][2]) << c.Text;
      // Valid() follows the name alone: malformed lines are the ones whose name came back empty.
      EXPECT_EQ(lines[i].Valid(), !c.Lines[i][1].empty()) << c.Text;
    }
  }
}

TEST(PresetText, MessagesNameTheLabelAndTheLine) {
  // The syntax error names the file label and quotes the offending line; the not-found error
  // quotes the preset name.
  EXPECT_EQ(PresetSyntaxError("/tmp/my.ffpreset", "noequals"), "/tmp/my.ffpreset: Invalid syntax: \"noequals\"");
  EXPECT_EQ(PresetNotFoundError("hq"), "Preset \"hq\" not found");
}

TEST(PresetFile, CrLfFileWithCommentAndTrailingBlankLineGivesExactlyItsLines) {
  TTempDir dir;
  const std::string content = "# my preset\r\nvcodec=libx264\r\ncrf=24\r\nb = 1000\r\n\r\n";
  WriteTextFile(dir.file("my.ffpreset"), content);
  std::string text, error;
  ASSERT_EQ(ReadPresetFile(dir.file("my.ffpreset"), text, error), TPresetFileResult::Ok) << error;
  // The file is read byte for byte with no line-end conversion; the parser copes with the \r\n.
  EXPECT_EQ(text, content);
  EXPECT_TRUE(error.empty());
  const auto lines = ParsePresetText(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Name + "|" + lines[0].Value, "vcodec|libx264");
  EXPECT_EQ(lines[1].Name + "|" + lines[1].Value, "crf|24");
  EXPECT_EQ(lines[2].Name + "|" + lines[2].Value, "b | 1000");
}

TEST(PresetFile, MissingFilesAndFoldersAreNotFound) {
  TTempDir dir;
  std::string text = "old", error;
  // A missing file, a folder, and a bare built-in name are each NotFound; built-in names are not
  // looked up here. The text is cleared even though it held "old".
  for (const std::string& name : {dir.file("nosuch"), dir.path(), std::string("libx264-default")}) {
    EXPECT_EQ(ReadPresetFile(name, text, error), TPresetFileResult::NotFound) << name;
    EXPECT_EQ(error, "Preset \"" + name + "\" not found");
    EXPECT_TRUE(text.empty());
  }
}

TEST(PresetFile, EmptyFileGivesNoLines) {
  TTempDir dir;
  WriteTextFile(dir.file("empty"), "");
  std::string text, error;
  // An empty file reads as Ok, not as NotFound or Failed.
  ASSERT_EQ(ReadPresetFile(dir.file("empty"), text, error), TPresetFileResult::Ok);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(ParsePresetText(text).empty());
}

// A file of exactly MaxPresetFileSize bytes is read whole. One byte more fails, with the path in
// the error and the text left empty.
TEST(PresetFile, SizeIsCappedAtOneMebibyte) {
  TTempDir dir;
  WriteTextFile(dir.file("max"), std::string(MaxPresetFileSize, '#'));
  WriteTextFile(dir.file("over"), std::string(MaxPresetFileSize + 1, '#'));
  std::string text, error;
  EXPECT_EQ(ReadPresetFile(dir.file("max"), text, error), TPresetFileResult::Ok);
  EXPECT_EQ(text.size(), static_cast<std::size_t>(MaxPresetFileSize));
  EXPECT_EQ(ReadPresetFile(dir.file("over"), text, error), TPresetFileResult::Failed);
  EXPECT_NE(error.find(dir.file("over")), std::string::npos) << error;
  EXPECT_TRUE(text.empty());
}

TEST(PresetFile, UnreadableFileFailsWithTheSystemsReason) {
  // Root can read a file with mode 0, so the permission failure cannot be produced then.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TTempDir dir;
  WriteTextFile(dir.file("locked"), "crf=24\n");
  ::chmod(dir.file("locked").c_str(), 0);
  std::string text, error;
  EXPECT_EQ(ReadPresetFile(dir.file("locked"), text, error), TPresetFileResult::Failed);
  // The error starts with the quoted path and a period, followed by the system's reason.
  EXPECT_EQ(error.rfind("Cannot open file \"" + dir.file("locked") + "\". ", 0), 0u) << error;
}

// ---- the presets at work on libx264 ---------------------------------------------------------------

// Texts of the application's preset mapping that carry x264 options.
constexpr char X264OptionTextA[] =
    "flags=+loop\r\ncmp=+chroma\r\ndeblockalpha=0\r\ndeblockbeta=0\r\ncrf=24\r\nrefs=1\r\ncoder=0\r\nme_range=16\r\n"
    "subq=5\r\npartitions=+parti4x4+parti8x8+partp8x8\r\ng=250\r\nkeyint_min=25\r\nlevel=30\r\nqmin=10\r\n"
    "qmax=51\r\ntrellis=2\r\nsc_threshold=40\r\ni_qfactor=0.71\r\n";
constexpr char X264OptionTextB[] =
    "flags=+loop\r\ncmp=+chroma\r\npartitions=+parti4x4+partp8x8+partb8x8\r\nme_method=umh\r\nsubq=5\r\n"
    "trellis=1\r\nrefs=2\r\nbf=1\r\ncoder=1\r\nme_range=16\r\ng=300\r\nkeyint_min=25\r\nsc_threshold=40\r\n"
    "i_qfactor=0.71\r\nbt=64k\r\nmaxrate=4M\r\nbufsize=4M\r\nrc_eq='blurCplx^(1-qComp)'\r\nqcomp=0.6\r\n"
    "qmin=10\r\nqmax=51\r\nqdiff=4\r\nlevel=21";
// The exact lengths pin both texts to the byte; text B has no line end after its last line.
static_assert(sizeof(X264OptionTextA) - 1 == 237);
static_assert(sizeof(X264OptionTextB) - 1 == 297);

constexpr int FrameWidth = 64;
constexpr int FrameHeight = 48;

// Fills a YUV 4:2:0 frame: the chroma planes are half size in each direction. Each byte comes from
// x, y, the frame index and the plane, so every frame differs, e.g. luma (1,0) of frame 0 is 7.
// Rows are addressed by linesize, so padding is never touched.
void FillFrame(AVFrame* f, int index) {
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? f->width / 2 : f->width;
    const int h = plane ? f->height / 2 : f->height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        f->data[plane][y * f->linesize[plane] + x] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + index * 5 + plane * 40) & 0xFF);
  }
}

// Rebuilds the frame numbered index and compares only the visible width of each row, since the
// decoder's linesize may differ from the source's.
bool SameAsSource(const AVFrame* decoded, int index) {
  TFramePtr source(FF.av_frame_alloc());
  source->format = AV_PIX_FMT_YUV420P;
  source->width = FrameWidth;
  source->height = FrameHeight;
  FF.av_frame_get_buffer(source.get(), 0);
  FillFrame(source.get(), index);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? FrameWidth / 2 : FrameWidth;
    const int h = plane ? FrameHeight / 2 : FrameHeight;
    for (int y = 0; y < h; ++y)
      if (std::memcmp(decoded->data[plane] + y * decoded->linesize[plane],
                      source->data[plane] + y * source->linesize[plane], w) != 0)
        return false;
  }
  return true;
}

struct TEncodeResult {
  int OpenResult = -1;
  // Filled by splitting x264's "options: " text into key=value pairs.
  std::map<std::string, std::string> Settings;  // x264's own report of what it runs with
  std::vector<TPacketPtr> Packets;
};

// Opens libx264 with the stored options applied as a new video output would
// have them, encodes a few frames and reads the settings x264 writes as text
// into its first packet.
TEncodeResult EncodeWithStoredOptions(const TOptionContexts& ctx, int frames = 4) {
  TEncodeResult r;
  const AVCodec* codec = FF.avcodec_find_encoder_by_name("libx264");
  TCodecContextPtr c(FF.avcodec_alloc_context3(codec));
  c->width = FrameWidth;
  c->height = FrameHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 25};
  c->framerate = {25, 1};
  c->thread_count = 1;
  // The stored video options are applied with the encoding and video flags, which is how a new
  // video output would receive them.
  ApplyStoredOptions(ctx, c.get(), ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), codec,
                     OptFlagEncoding | OptFlagVideo);
  // On an open failure, OpenResult holds the negative code and no frames are encoded.
  r.OpenResult = FF.avcodec_open2(c.get(), codec, nullptr);
  if (r.OpenResult < 0) return r;
  TFramePtr f(FF.av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = FrameWidth;
  f->height = FrameHeight;
  FF.av_frame_get_buffer(f.get(), 0);
  // Takes every packet ready now; any negative return, whether more input is needed or the end is
  // reached, stops the loop.
  const auto drain = [&] {
    for (;;) {
      TPacketPtr p(FF.av_packet_alloc());
      if (FF.avcodec_receive_packet(c.get(), p.get()) < 0) break;
      r.Packets.push_back(std::move(p));
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still reference the last frame's buffers, so the frame is made writable
    // before it is filled again.
    FF.av_frame_make_writable(f.get());
    FillFrame(f.get(), i);
    // pts is the frame number, and DecodesToTheSource uses it to rebuild the matching source
    // frame.
    f->pts = i;
    FF.avcodec_send_frame(c.get(), f.get());
    drain();
  }
  // A null frame flushes the encoder, so frames it held back, such as ones waiting on B-frames,
  // still come out.
  FF.avcodec_send_frame(c.get(), nullptr);
  drain();
  if (r.Packets.empty()) return r;
  const std::string first(reinterpret_cast<const char*>(r.Packets[0]->data), r.Packets[0]->size);
  const auto at = first.find("options: ");
  if (at == std::string::npos) return r;
  // 9 is the length of "options: ". The text runs to the next NUL, and if there is none, substr
  // stops at the end.
  const std::string settings = first.substr(at + 9, first.find('\0', at) - at - 9);
  for (std::size_t pos = 0; pos < settings.size();) {
    std::size_t end = settings.find(' ', pos);
    if (end == std::string::npos) end = settings.size();
    const std::string item = settings.substr(pos, end - pos);
    // Words without '=' are skipped, so "cabac=1 ref=3" gives {cabac: 1, ref: 3}.
    if (const auto eq = item.find('='); eq != std::string::npos) r.Settings[item.substr(0, eq)] = item.substr(eq + 1);
    pos = end + 1;
  }
  return r;
}

// Decodes the packets and compares every picture with the frame it was made from.
bool DecodesToTheSource(const std::vector<TPacketPtr>& packets, int frames) {
  const AVCodec* codec = FF.avcodec_find_decoder_by_name("h264");
  TCodecContextPtr d(FF.avcodec_alloc_context3(codec));
  if (FF.avcodec_open2(d.get(), codec, nullptr) < 0) return false;
  TFramePtr f(FF.av_frame_alloc());
  int compared = 0;
  const auto take = [&] {
    while (FF.avcodec_receive_frame(d.get(), f.get()) == 0) {
      // The decoded pts names the source frame, which relies on the pts set in
      // EncodeWithStoredOptions coming through unchanged.
      if (!SameAsSource(f.get(), static_cast<int>(f->pts))) return false;
      ++compared;
      FF.av_frame_unref(f.get());
    }
    return true;
  };
  for (const auto& p : packets) {
    FF.avcodec_send_packet(d.get(), p.get());
    if (!take()) return false;
  }
  FF.avcodec_send_packet(d.get(), nullptr);
  return take() && compared == frames;
}

// Stores every line as a strict task does: each one must be taken.
void StoreStrict(TOptionContexts& ctx, std::string_view text) {
  for (const auto& line : ParsePresetText(text)) {
    ASSERT_TRUE(line.Valid()) << line.Line;
    ASSERT_TRUE(SetDefaultOption(ctx, line.Name, line.Value)) << line.Line << ": " << ctx.LastOptionError;
  }
}

struct TFlagItem {
  char Sign;
  std::string Name;
};

// Splits a flags value into signed items, so "-parti8x8+parti4x4" gives {-, parti8x8}, {+,
// parti4x4}. An unsigned leading item counts as '+', so "loop" gives {+, loop}, and an empty value
// gives no items.
std::vector<TFlagItem> FlagItems(const std::string& value) {
  std::vector<TFlagItem> items;
  for (std::size_t i = 0; i < value.size();) {
    const char sign = value[i] == '-' ? '-' : '+';
    if (value[i] == '+' || value[i] == '-') ++i;
    const std::size_t end = std::min(value.find_first_of("+-", i), value.size());
    items.push_back({sign, value.substr(i, end - i)});
    i = end;
  }
  return items;
}

std::string Hex(unsigned v) {
  char buffer[16];
  // The '#' flag adds "0x" only to non-zero values, so 0x113 prints as "0x113" but zero prints as
  // "0", hence reports like "0x1:0".
  std::snprintf(buffer, sizeof buffer, "%#x", v);
  return buffer;
}

// What x264 must report for a text written for the libx264 of 2010: the
// options it names, on top of the old codec context's defaults for the
// settings that libx264 took from there (no B-frames, CAVLC, no 8x8
// transform, no weighted prediction, no B-pyramid, no mixed references) and
// x264's medium defaults for the rest, with the few rules by which x264
// itself overrides a setting (noted where they apply).
std::map<std::string, std::string> ExpectedX264Settings(std::string_view text) {
  std::map<std::string, std::string> given;
  // flags2 items are stored in text order, so a later line or item for the same switch overrides
  // an earlier one.
  std::map<std::string, bool> flags2;
  // Stays empty when the text has no partitions line, which selects the 0x113 default further
  // down.
  std::optional<unsigned> partitions;
  bool loop = true;
  for (const auto& line : ParsePresetText(text)) {
    if (line.Name == "flags2") {
      for (const auto& item : FlagItems(line.Value)) flags2[item.Name] = item.Sign == '+';
    } else if (line.Name == "partitions") {
      const std::map<std::string, unsigned> bits = {
          {"parti4x4", 0x1}, {"parti8x8", 0x2}, {"partp8x8", 0x10}, {"partp4x4", 0x20}, {"partb8x8", 0x100}};
      // Counting starts from no partitions, so a "-" item only clears a bit that is already clear:
      // "+partp8x8+partp4x4" gives 0x30.
      partitions = 0;
      for (const auto& item : FlagItems(line.Value))
        *partitions = item.Sign == '+' ? (*partitions | bits.at(item.Name)) : (*partitions & ~bits.at(item.Name));
    } else if (line.Name == "flags") {
      // Only the loop item of flags matters to the model; other flags items are ignored.
      for (const auto& item : FlagItems(line.Value))
        if (item.Name == "loop") loop = item.Sign == '+';
    } else {
      given[line.Name] = line.Value;
    }
  }
  // The text's value when it names the key, otherwise the given fallback.
  const auto value = [&](const char* name, const char* fallback) {
    return given.count(name) ? given[name] : std::string(fallback);
  };
  // Of the old switches only these two were on by default.
  const auto flag = [&](const char* name) {
    const bool on = std::string_view(name) == "fastpskip" || std::string_view(name) == "mbtree";
    return flags2.count(name) ? flags2[name] : on;
  };
  const auto bit = [](bool on) { return std::string(on ? "1" : "0"); };

  std::map<std::string, std::string> e;
  // Only a text that sets cqp to exactly 0 is treated as lossless.
  const bool lossless = value("cqp", "") == "0";
  // Lossless: x264 turns off B-frames, trellis and fast P skip.
  const int bframes = lossless ? 0 : std::stoi(value("bf", "0"));
  // Three references is the default when the text gives none.
  const int refs = std::stoi(value("refs", "3"));
  e["cabac"] = value("coder", "0");
  e["ref"] = std::to_string(refs);
  e["subme"] = value("subq", "7");
  e["bframes"] = std::to_string(bframes);
  // x264 needs CABAC or subme 6 for 8x8 transforms in lossless mode.
  const bool dct8x8 = flag("dct8x8") && !(lossless && e["cabac"] == "0" && std::stoi(e["subme"]) < 6);
  e["8x8dct"] = bit(dct8x8);
  // For example, lossless_medium gives 0x1|0x10|0x20 = 0x31, and without dct8x8 it stays
  // "0x1:0x31". Text A gives 0x13, and with no 8x8 transform that becomes 0x11.
  unsigned inter = partitions.value_or(0x113);
  if (!dct8x8) inter &= ~0x2u;
  if (!(inter & 0x10)) inter &= ~0x20u;  // p4x4 only below p8x8
  // The intra half of the report is 0x3 with the 8x8 transform and 0x1 without.
  e["analyse"] = Hex(dct8x8 ? 0x3 : 0x1) + ":" + Hex(inter);
  // Deblocking off reports "0:0:0"; otherwise alpha and beta come from the text in either order,
  // each defaulting to 0.
  e["deblock"] = loop ? "1:" + value("deblockalpha", "0") + ":" + value("deblockbeta", "0") : "0:0:0";
  e["mixed_ref"] = bit(refs > 1 && flag("mixed_refs"));  // needs more than one reference
  e["fast_pskip"] = bit(!lossless && flag("fastpskip"));
  e["me"] = value("me_method", "hex");
  if (given.count("me_range")) {
    // dia and hex search at most 16 pixels.
    const bool small = e["me"] == "dia" || e["me"] == "hex";
    // For example, veryslow_firstpass searches with dia, so its me_range of 24 is expected as 16.
    e["me_range"] = small ? std::to_string(std::min(16, std::stoi(given["me_range"]))) : given["me_range"];
  }
  // Lossless forces trellis to 0 whatever the text says.
  if (given.count("trellis")) e["trellis"] = lossless ? "0" : given["trellis"];
  e["weightp"] = value("wpredp", "0");
  if (given.count("g")) e["keyint"] = given["g"];
  if (given.count("keyint_min")) e["keyint_min"] = given["keyint_min"];
  if (given.count("sc_threshold")) e["scenecut"] = given["sc_threshold"];
  // Any cmp line in the text means chroma motion estimation is on.
  if (given.count("cmp")) e["chroma_me"] = "1";
  // The B-frame settings are only expected when B-frames are on.
  if (bframes > 0) {
    e["weightb"] = bit(flag("wpred"));
    e["direct"] = value("directpred", "1");
    e["b_adapt"] = value("b_strategy", "1");
    e["b_pyramid"] = bframes > 1 && flag("bpyramid") ? "2" : "0";  // a pyramid needs two B-frames
  }
  // A cqp text means constant QP with mbtree off, and the crf and qp-range keys are not checked.
  // Otherwise crf is reported as a float, so 24 becomes "24.0".
  if (given.count("cqp")) {
    e["rc"] = "cqp";
    e["qp"] = given["cqp"];
    e["mbtree"] = "0";
  } else {
    e["mbtree"] = bit(flag("mbtree"));
    if (given.count("crf")) e["crf"] = given["crf"] + ".0";
    if (given.count("qmin")) e["qpmin"] = given["qmin"];
    if (given.count("qmax")) e["qpmax"] = given["qmax"];
    if (given.count("qdiff")) e["qpstep"] = given["qdiff"];
  }
  return e;
}

class PresetsOnLibx264 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    // Every test in this suite needs libx264 and is skipped without it.
    if (!FF.avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
  }

  // Stores the text strictly, opens libx264 with it and compares x264's
  // report with what the text was written for.
  void ExpectEffective(const std::string& label, std::string_view text,
                       const std::map<std::string, std::string>& expected) {
    // Only the expected keys are checked; any other setting in x264's report is ignored.
    TOptionContexts ctx;
    InitOptionContexts(ctx, SWS_BICUBIC);
    StoreStrict(ctx, text);
    const TEncodeResult r = EncodeWithStoredOptions(ctx);
    ASSERT_EQ(r.OpenResult, 0) << label;
    ASSERT_FALSE(r.Settings.empty()) << label << ": no settings text in the first packet";
    for (const auto& [key, value] : expected) {
      const auto it = r.Settings.find(key);
      ASSERT_NE(it, r.Settings.end()) << label << ": x264 reports no " << key;
      EXPECT_EQ(it->second, value) << label << ": " << key;
    }
    FreeOptionContexts(ctx);
  }
};

// The model is applied to every built-in text, so all 36 must be accepted strictly and take
// effect.
TEST_F(PresetsOnLibx264, EveryBuiltInPresetIsTakenStrictlyAndTakesEffect) {
  for (const auto& preset : BuiltInPresets())
    ExpectEffective(std::string(preset.Name), preset.Text, ExpectedX264Settings(preset.Text));
}

TEST_F(PresetsOnLibx264, ApplicationOptionTextsAreTakenStrictlyAndTakeEffect) {
  ExpectEffective("x264 option text A", X264OptionTextA, ExpectedX264Settings(X264OptionTextA));
  ExpectEffective("x264 option text B", X264OptionTextB, ExpectedX264Settings(X264OptionTextB));
}

// fast_firstpass clears every partition and lacks dct8x8, so it gives "0x1:" plus Hex(0).
// ultrafast turns loop off, so it gives deblock 0:0:0.
TEST_F(PresetsOnLibx264, ExpectationsSpellOutTheKeyEffects) {
  // Spot checks of the model above against values written out by hand.
  const auto firstpass = ExpectedX264Settings(FindBuiltInPreset("libx264-fast_firstpass"));
  EXPECT_EQ(firstpass.at("analyse"), "0x1:0");
  const auto ultrafast = ExpectedX264Settings(FindBuiltInPreset("libx264-ultrafast"));
  EXPECT_EQ(ultrafast.at("deblock"), "0:0:0");
  const auto lossless = ExpectedX264Settings(FindBuiltInPreset("libx264-lossless_medium"));
  EXPECT_EQ(lossless.at("qp"), "0");
  EXPECT_EQ(lossless.at("analyse"), "0x1:0x31");
  const auto textA = ExpectedX264Settings(X264OptionTextA);
  EXPECT_EQ(textA.at("crf"), "24.0");
  EXPECT_EQ(textA.at("analyse"), "0x1:0x11");
  // Text A: Baseline; text B: Main; the default preset: High.
  const std::pair<const char*, std::string> baseline[] = {
      {"cabac", "0"}, {"bframes", "0"}, {"8x8dct", "0"}, {"weightp", "0"}};
  // Text A has no bf, coder 0 and no dct8x8, so every Baseline key comes out off.
  for (const auto& [key, value] : baseline) EXPECT_EQ(textA.at(key), value) << key;
  const auto textB = ExpectedX264Settings(X264OptionTextB);
  const std::pair<const char*, std::string> main[] = {
      {"cabac", "1"}, {"bframes", "1"}, {"8x8dct", "0"}, {"weightp", "0"}, {"weightb", "0"}, {"b_pyramid", "0"}};
  // Text B has one B-frame and no wpred switch, so there is no B pyramid (that needs two) and no
  // weighted B prediction.
  for (const auto& [key, value] : main) EXPECT_EQ(textB.at(key), value) << key;
  const auto preset = ExpectedX264Settings(FindBuiltInPreset("libx264-default"));
  const std::pair<const char*, std::string> high[] = {
      {"cabac", "1"}, {"bframes", "3"}, {"8x8dct", "1"}, {"weightp", "2"}, {"weightb", "1"}, {"b_pyramid", "0"}};
  // The default preset's flags2 has no bpyramid, so b_pyramid is 0 even with three B-frames.
  for (const auto& [key, value] : high) EXPECT_EQ(preset.at(key), value) << key;
}

TEST_F(PresetsOnLibx264, SingleLegacyOptionsReachX264) {
  struct TCase {
    const char* Text;
    std::map<std::string, std::string> Expected;
  };
  // Each case names only the keys it is about; the preset=medium case is checked against these
  // hand-written values, not the model.
  const TCase cases[] = {
      // The old partition flags counted from none: "-" items must not switch a partition on.
      {"flags2=+dct8x8\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\n", {{"analyse", "0x3:0"}}},
      {"flags2=+dct8x8\npartitions=+partp8x8+partp4x4\n", {{"analyse", "0x3:0x30"}}},
      {"flags2=+dct8x8\npartitions=+parti4x4+parti8x8+partp8x8+partp4x4+partb8x8\n", {{"analyse", "0x3:0x133"}}},
      // Without the 8x8 transform x264 drops the 8x8 intra partition.
      {"partitions=+parti4x4+parti8x8+partp8x8\n", {{"analyse", "0x1:0x11"}}},
      {"flags=-loop\n", {{"deblock", "0:0:0"}}},
      {"flags=+loop\n", {{"deblock", "1:0:0"}}},
      {"deblockalpha=-2\ndeblockbeta=3\n", {{"deblock", "1:-2:3"}}},
      {"deblockbeta=3\ndeblockalpha=-2\n", {{"deblock", "1:-2:3"}}},
      {"deblockalpha=2\n", {{"deblock", "1:2:0"}}},
      {"bf=3\ndirectpred=0\n", {{"direct", "0"}}},
      {"bf=3\ndirectpred=2\n", {{"direct", "2"}}},
      {"bf=3\ndirectpred=3\n", {{"direct", "3"}}},
      {"cqp=0\n", {{"rc", "cqp"}, {"qp", "0"}}},
      {"cqp=17\n", {{"rc", "cqp"}, {"qp", "17"}}},
      {"crf=24\n", {{"rc", "crf"}, {"crf", "24.0"}}},
      // x264's own preset turns them all on; the old switches turn them off.
      {"preset=medium\nflags2=-wpred-dct8x8-mixed_refs-fastpskip-mbtree-bpyramid\n",
       {{"weightb", "0"}, {"8x8dct", "0"}, {"mixed_ref", "0"}, {"fast_pskip", "0"}, {"mbtree", "0"}, {"b_pyramid", "0"}}},
      {"bf=3\nflags2=-wpred-dct8x8-mixed_refs-fastpskip-mbtree-bpyramid\n"
       "flags2=+wpred+dct8x8+mixed_refs+fastpskip+mbtree+bpyramid\n",
       {{"weightb", "1"}, {"8x8dct", "1"}, {"mixed_ref", "1"}, {"fast_pskip", "1"}, {"mbtree", "1"}, {"b_pyramid", "2"}}},
      {"bf=3\nwpredp=1\nme_method=umh\nb_strategy=2\ncoder=0\nsc_threshold=0\n",
       {{"weightp", "1"}, {"me", "umh"}, {"b_adapt", "2"}, {"cabac", "0"}, {"scenecut", "0"}}},
  };
  // The text is also used as the failure label.
  for (const auto& c : cases) ExpectEffective(c.Text, c.Text, c.Expected);
}

// The settings the old libx264 took from the codec context keep that
// context's defaults where no option sets them; an option that asks for one,
// old name or new, gets it, and x264's own preset gets x264's choice of all.
TEST_F(PresetsOnLibx264, OldContextDefaultsFillOnlyWhatNoOptionSets) {
  struct TCase {
    const char* Text;
    std::map<std::string, std::string> Expected;
  };
  // The empty text shows the old context defaults. The other cases set one option each, under an
  // old name or x264's name; "cabac" as a named value of coder works too. x264's own preset
  // supplies its full choice.
  const TCase cases[] = {
      {"", {{"bframes", "0"}, {"cabac", "0"}, {"8x8dct", "0"}, {"weightp", "0"}, {"mixed_ref", "0"}}},
      {"bf=3\n", {{"bframes", "3"}, {"cabac", "0"}, {"weightb", "0"}, {"b_pyramid", "0"}, {"weightp", "0"}}},
      {"coder=1\n", {{"cabac", "1"}, {"bframes", "0"}}},
      {"coder=cabac\n", {{"cabac", "1"}}},
      {"flags2=+dct8x8\n", {{"8x8dct", "1"}, {"cabac", "0"}}},
      {"8x8dct=1\n", {{"8x8dct", "1"}}},
      {"wpredp=2\n", {{"weightp", "2"}}},
      {"weightp=1\n", {{"weightp", "1"}}},
      {"bf=3\nflags2=+bpyramid+wpred+mixed_refs\n", {{"b_pyramid", "2"}, {"weightb", "1"}, {"mixed_ref", "1"}}},
      {"preset=slow\n",
       {{"bframes", "3"}, {"cabac", "1"}, {"8x8dct", "1"}, {"weightp", "2"}, {"weightb", "1"}, {"b_pyramid", "2"},
        {"mixed_ref", "1"}}},
  };
  for (const auto& c : cases) ExpectEffective(c.Text, c.Text, c.Expected);
}

TEST_F(PresetsOnLibx264, LosslessPresetsEncodeLosslessly) {
  for (const auto& preset : BuiltInPresets()) {
    // Only the presets whose names contain "lossless" are checked here.
    if (std::string_view(preset.Name).find("lossless") == std::string_view::npos) continue;
    TOptionContexts ctx;
    InitOptionContexts(ctx, SWS_BICUBIC);
    StoreStrict(ctx, preset.Text);
    const TEncodeResult r = EncodeWithStoredOptions(ctx, 3);
    ASSERT_EQ(r.OpenResult, 0) << preset.Name;
    EXPECT_EQ(r.Settings.at("qp"), "0") << preset.Name;
    // Three frames are encoded, so all three must decode identical to their sources.
    EXPECT_TRUE(DecodesToTheSource(r.Packets, 3)) << preset.Name;
    FreeOptionContexts(ctx);
  }
}

// A CRF of 40 is lossy, so the comparison must report a difference; otherwise the lossless check
// could never fail.
TEST_F(PresetsOnLibx264, LossyPresetDoesNotDecodeToTheSource) {
  // The lossless check above must be able to fail.
  TOptionContexts ctx;
  InitOptionContexts(ctx, SWS_BICUBIC);
  StoreStrict(ctx, "crf=40\n");
  const TEncodeResult r = EncodeWithStoredOptions(ctx, 3);
  ASSERT_EQ(r.OpenResult, 0);
  EXPECT_FALSE(DecodesToTheSource(r.Packets, 3));
  FreeOptionContexts(ctx);
}

TEST_F(PresetsOnLibx264, UltrafastFirstpassAppliesTheSameLinesAsUltrafast) {
  const auto lines = [](std::string_view text) {
    std::vector<std::string> out;
    for (const auto& l : ParsePresetText(text)) out.push_back(l.Name + "=" + l.Value);
    return out;
  };
  // The two names share one text, so they parse to the same name=value lines.
  EXPECT_EQ(lines(FindBuiltInPreset("libx264-ultrafast_firstpass")), lines(FindBuiltInPreset("libx264-ultrafast")));
  TOptionContexts a, b;
  InitOptionContexts(a, SWS_BICUBIC);
  InitOptionContexts(b, SWS_BICUBIC);
  StoreStrict(a, FindBuiltInPreset("libx264-ultrafast_firstpass"));
  StoreStrict(b, FindBuiltInPreset("libx264-ultrafast"));
  EXPECT_EQ(a.OptionNames, b.OptionNames);
  EXPECT_EQ(a.OptionValues, b.OptionValues);
  // The same stored options must give identical settings reports from x264.
  EXPECT_EQ(EncodeWithStoredOptions(a).Settings, EncodeWithStoredOptions(b).Settings);
  FreeOptionContexts(a);
  FreeOptionContexts(b);
}

}  // namespace
