/*
 * Exercises the FFUtils helpers: error texts from a fixed table that fall back to the libraries'
 * wording once they are loaded, clock texts for microsecond stamps, the pts-correction state, the
 * whole-file reader, metadata, codec and media-type names, and SoundFileSpan. Most tests load the
 * engine libraries first through LoadEngineLibrariesForTest. The first error test instead skips
 * when avutil is already loaded, so it only checks something when it runs before anything loads
 * them. The span tests build format contexts whose streams count in milliseconds and whose
 * container counts in microseconds, and compare the result with expectations written in seconds.
 */
#include "FFUtils.h"

#include "FFLoad.h"
#include "FFUtils_options.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// A code and the text expected after "movie.avi: " or "x: ".
struct TErrorCase {
  int Code;
  const char* Text;
};

// ---- error texts -----------------------------------------------------------------

TEST(FFUtilsPrintError, TableTextsWithoutTheLibraries) {
  // The table must answer on its own. Unloading here instead would leave the
  // libraries' own start-up allocations behind for the leak checker.
  if (FFLoader().LibLoaded(libAvutil)) GTEST_SKIP() << "needs a process without the libraries";

  // Two codes may share one text: -22 and AVERROR_INVALIDDATA share one, and AVERROR_EXIT shares
  // -10004's. AVERROR_OPTION_NOT_FOUND gets the default text here because the libraries are not
  // loaded to supply its wording.
  const TErrorCase cases[] = {
      {-2, "No such file or directory"},
      {-1, "Operation not permitted"},
      {-131, "State not recoverable"},
      {-22, "Invalid argument / Invalid data found when processing input"},
      {-42, "Unknown format"},
      {-81, ".lib section in a.out corrupted"},
      {-125, "Operation Canceled"},
      {-1128613112, "Decoder not found"},
      {-1481985528, "Muxer not found"},
      {-1163346256, "Not yet implemented in FFmpeg"},
      // WinSock codes: shared texts and constant names.
      {-10061, "Connection refused"},
      {-10004, "Interrupted function call"},
      {-10024, "Too many open files"},
      {-10036, "Operation now in progress"},
      {-10037, "Operation already in progress"},
      {-10038, "Socket operation on non-socket"},
      {-10062, "Too many symbolic links encountered"},
      {-10071, "Object is remote"},
      {-10035, "WSAEWOULDBLOCK"},
      {-10112, "WSAEREFUSED"},
      {-11004, "WSANO_DATA"},
      // FFmpeg 5.1 codes for meanings the C numbers used to carry.
      {AVERROR_INVALIDDATA, "Invalid argument / Invalid data found when processing input"},
      {AVERROR_EOF, "End of file"},
      {AVERROR_EXIT, "Interrupted function call"},
      // Not listed: the default, with the code.
      {-41, "Error number -41 occurred"},
      {-58, "Error number -58 occurred"},
      {0, "Error number 0 occurred"},
      {7, "Error number 7 occurred"},
      {-10000, "Error number -10000 occurred"},
      {-132, "Error number -132 occurred"},
      {AVERROR_OPTION_NOT_FOUND, "Error number -1414549496 occurred"},
  };
  // The failing code is printed with each mismatch, so one bad row does not hide the others.
  for (const auto& c : cases)
    EXPECT_EQ(PrintError("movie.avi", c.Code), std::string("movie.avi: ") + c.Text) << c.Code;
}

TEST(FFUtilsPrintError, NameIsUsedUnchanged) {
  // The name is used verbatim. An empty name still gets the ": " separator, and spaces or colons
  // in it are kept.
  EXPECT_EQ(PrintError("", -2), ": No such file or directory");
  EXPECT_EQ(PrintError("/tmp/a b:c.mp4", -13), "/tmp/a b:c.mp4: Permission denied");
}

// A table text comes first, then the libraries' text, then the "Error number N occurred" default.
// AVERROR_EXIT and -11 show that the table still wins while the libraries are loaded.
TEST(FFUtilsPrintError, LaterLibraryCodesTakeFFmpegsTextWhenLoaded) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const TErrorCase cases[] = {
      {AVERROR_OPTION_NOT_FOUND, "Option not found"},
      {AVERROR_EXPERIMENTAL, "Experimental feature"},
      {AVERROR_BUG, "Internal bug, should not have happened"},
      // The table still wins over the libraries' own wording.
      {AVERROR_EXIT, "Interrupted function call"},
      {-11, "Resource temporarily unavailable / Try again"},
      // Codes nobody knows keep the default, also when the libraries are there.
      {-41, "Error number -41 occurred"},
      {-10000, "Error number -10000 occurred"},
      {0, "Error number 0 occurred"},
      {7, "Error number 7 occurred"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrintError("x", c.Code), std::string("x: ") + c.Text) << c.Code;
}

// The 200 rows have distinct codes but only 159 distinct texts, so 41 rows reuse a text. The C
// range -131..-1 holds 131 numbers, of which 129 are rows. The two left out are -41 and -58, which
// is why the first test expects the default for them.
TEST(FFUtilsPrintError, TableHolds200CodesWith159Texts) {
  const auto rows = ErrorTextRows();
  std::set<int> codes;
  std::set<std::string> texts;
  int tags = 0, cErrors = 0, winSock = 0;
  for (const auto& row : rows) {
    codes.insert(row.Code);
    const char* text = ErrorTableText(row.Code);
    // Every listed code must resolve to a non-null text, or texts.insert would be handed a null
    // pointer.
    ASSERT_NE(text, nullptr) << row.Code;
    texts.insert(text);
    if (row.Code >= -131 && row.Code <= -1) ++cErrors;
    else if (row.Code >= -11004 && row.Code <= -10004) ++winSock;
    else ++tags;
  }
  EXPECT_EQ(rows.size(), 200u);
  EXPECT_EQ(codes.size(), 200u);
  EXPECT_EQ(texts.size(), 159u);
  EXPECT_EQ(tags, 9);
  EXPECT_EQ(cErrors, 129);
  EXPECT_EQ(winSock, 62);
}

// ---- time stamps -------------------------------------------------------------------

TEST(FFUtilsFormatTimestamp, ClockTexts) {
  // 3723004000 µs is 3723.004 s, which gives 1 h, 2 min, 3 s and 4 ms. Microseconds below a
  // millisecond are cut off, not rounded: 999 gives .000 and 59999999 gives 59.999. Hours do not
  // wrap: 100:00:00.000. A negative value puts the sign on each nonzero field: -1500000 µs gives
  // "00:00:-01.-500".
  const struct {
    std::int64_t Us;
    const char* Text;
  } cases[] = {
      {AV_NOPTS_VALUE, "N/A"},
      {0, "00:00:00.000"},
      {999, "00:00:00.000"},
      {3723004000LL, "01:02:03.004"},
      {59999999, "00:00:59.999"},
      {360000000000LL, "100:00:00.000"},
      {-1500000, "00:00:-01.-500"},
      {-3723004000LL, "-01:-02:-03.-004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.Us), c.Text) << c.Us;
}

// ---- time-stamp correction ------------------------------------------------------------

constexpr std::int64_t NoTs = AV_NOPTS_VALUE;

TEST(FFUtilsPtsCorrection, InitClearsCountsAndLastValues) {
  // Every field starts nonzero, so each expectation below shows that Init overwrote it.
  TPtsCorrection ctx{5, 6, 7, 8};
  InitPtsCorrection(ctx);
  EXPECT_EQ(ctx.FaultyPtsCount, 0);
  EXPECT_EQ(ctx.FaultyDtsCount, 0);
  EXPECT_EQ(ctx.LastPts, INT64_MIN);
  EXPECT_EQ(ctx.LastDts, INT64_MIN);
}

// In "pts repeats", step 2 repeats pts 10 and raises the faulty-pts count to 1 against 0 for dts,
// so dts 2 is returned. Step 4 has no dts and returns pts 11. Step 5 returns dts 4 again, because
// the count still favours dts. In "equal faults", both values repeat at step 2, both counts become
// 1, and the tie keeps the pts.
TEST(FFUtilsPtsCorrection, GuessesOverStreams) {
  struct TStep {
    std::int64_t Pts, Dts, Expected;
  };
  const struct {
    const char* Name;
    std::vector<TStep> Steps;
  } streams[] = {
      {"both missing", {{NoTs, NoTs, NoTs}}},
      {"dts only", {{NoTs, 10, 10}, {NoTs, 20, 20}}},
      {"pts only", {{10, NoTs, 10}, {5, NoTs, 5}}},
      {"increasing", {{10, 0, 10}, {30, 10, 30}, {20, 20, 20}}},
      // One faulty pts against one faulty dts: equal counts keep the pts.
      {"equal faults", {{10, 10, 10}, {10, 10, 10}, {20, 20, 20}}},
      // Repeated pts while dts grows: the dts takes over, and a missing dts
      // hands back the pts.
      {"pts repeats", {{10, 1, 10}, {10, 2, 2}, {10, 3, 3}, {11, NoTs, 11}, {12, 4, 4}}},
      {"missing pts falls to dts", {{10, 1, 10}, {NoTs, 2, 2}}},
  };
  // Each stream starts from a freshly initialised context, so fault counts do not carry over
  // between streams.
  for (const auto& s : streams) {
    TPtsCorrection ctx;
    InitPtsCorrection(ctx);
    int i = 0;
    for (const auto& step : s.Steps)
      EXPECT_EQ(GuessCorrectPts(ctx, step.Pts, step.Dts), step.Expected) << s.Name << " step " << i++;
  }
}

// Call 2: pts 8 ≤ 10 is one pts fault, and dts 5 ≤ 5 is one dts fault. Call 3: dts 4 ≤ 5 is a
// second dts fault. The missing pts is not counted, and LastPts stays 8.
TEST(FFUtilsPtsCorrection, CountsFaultsAndKeepsLastValues) {
  TPtsCorrection ctx;
  InitPtsCorrection(ctx);
  GuessCorrectPts(ctx, 10, 5);
  GuessCorrectPts(ctx, 8, 5);
  GuessCorrectPts(ctx, NoTs, 4);
  EXPECT_EQ(ctx.FaultyPtsCount, 1);
  EXPECT_EQ(ctx.FaultyDtsCount, 2);
  EXPECT_EQ(ctx.LastPts, 8);
  EXPECT_EQ(ctx.LastDts, 4);
}

// ---- whole-file reader -------------------------------------------------------------------

TEST(FFUtilsReadWholeFile, ReadsDataWithClosingZero) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  // The 10 bytes include an embedded zero and CRLF, to show that the reader neither stops at a
  // zero nor translates line ends.
  const std::string content("pass\0one\r\n", 10);
  WriteTextFile(dir.file("stats.log"), content);
  std::uint8_t* buffer = nullptr;
  // Starts at -5 so the check shows the reader set it: 11 is the 10 data bytes plus the closing
  // zero.
  int size = -5;
  ASSERT_EQ(ReadWholeFile(dir.file("stats.log"), buffer, size), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 10), content);
  EXPECT_EQ(buffer[10], 0);
  // The buffer comes from the libraries' allocator, so it is freed with av_free.
  FF.av_free(buffer);
}

// An empty file still yields an allocated buffer holding just the closing zero, with size 1.
TEST(FFUtilsReadWholeFile, EmptyFileGivesOneZeroByte) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  WriteTextFile(dir.file("empty"), "");
  std::uint8_t* buffer = nullptr;
  int size = -5;
  ASSERT_EQ(ReadWholeFile(dir.file("empty"), buffer, size), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(buffer[0], 0);
  FF.av_free(buffer);
}

TEST(FFUtilsReadWholeFile, MissingFileFails) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  // Preset to a non-null pointer and a nonzero size, so the expectations show that failure resets
  // both.
  std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(&dir);
  int size = 7;
  EXPECT_EQ(ReadWholeFile(dir.file("missing"), buffer, size), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

// ---- metadata, codec and media-type names ---------------------------------------------------

TEST(FFUtilsMetadata, LooksUpKeysIgnoringCase) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  // Lookups are case-insensitive and need the whole key: "tit" does not match "title". An empty
  // stored value comes back as "", not as the default. A null dictionary gives the default.
  AVDictionary* dict = nullptr;
  ASSERT_GE(FF.av_dict_set(&dict, "title", "Clip", 0), 0);
  ASSERT_GE(FF.av_dict_set(&dict, "comment", "", 0), 0);
  EXPECT_EQ(GetMetadataValue(dict, "title", "none"), "Clip");
  EXPECT_EQ(GetMetadataValue(dict, "TITLE", "none"), "Clip");
  EXPECT_EQ(GetMetadataValue(dict, "comment", "none"), "");
  EXPECT_EQ(GetMetadataValue(dict, "artist", "none"), "none");
  EXPECT_EQ(GetMetadataValue(dict, "tit", "none"), "none");
  EXPECT_EQ(GetMetadataValue(nullptr, "title", "fallback"), "fallback");
  FF.av_dict_free(&dict);
}

// A known codec is named as its library name plus its long name in parentheses, and MPEG2TS as its
// name alone. When an encoder is asked for and none exists, as for VP6, the tag names it.
// MKTAG('X','V','I','D') is 0x44495658, printed as "XVID / 0x44495658". The tags 0 and 0xAB print
// as at least four lowercase hex digits. A tag with a non-printable byte such as 0x7F or 0x1F
// prints as hex only.
TEST(FFUtilsCodecName, NamesFromLibraryOrTag) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const struct {
    AVCodecID Id;
    std::uint32_t Tag;
    bool Encoder;
    const char* Text;
  } cases[] = {
      {AV_CODEC_ID_MPEG4, 0, false, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_MPEG4, MKTAG('X', 'V', 'I', 'D'), true, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), false, "vp6(On2 VP6)"},
      // No VP6 encoder: the tag names it.
      {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), true, "VP60 / 0x30365056"},
      {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
      {AV_CODEC_ID_MPEG2TS, MKTAG('X', 'V', 'I', 'D'), true, "mpeg2ts"},
      {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, MKTAG('d', 'v', ' ', '~'), false, "dv ~ / 0x7E207664"},
      {AV_CODEC_ID_NONE, 0, false, "0x0000"},
      {AV_CODEC_ID_NONE, 0xAB, false, "0x00ab"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 0x7F), false, "0x7f636261"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 0x1F), false, "0x1f636261"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetCodecName(c.Id, c.Tag, c.Encoder), c.Text) << c.Id << " " << c.Tag;
}

// Only 0 through 4 have names; 5, negative numbers and both int extremes give "Unknown".
TEST(FFUtilsMediaTypeName, NamesAndUnknown) {
  const struct {
    int Type;
    const char* Text;
  } cases[] = {{0, "Video"}, {1, "Audio"}, {2, "Data"}, {3, "Subtitle"}, {4, "Attachment"},
               {5, "Unknown"}, {-1, "Unknown"}, {INT_MAX, "Unknown"}, {INT_MIN, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(MediaTypeName(c.Type), c.Text) << c.Type;
}

}  // namespace

// ---- the file's span -----------------------------------------------------------------------

namespace {

// This sentinel in seconds is turned into AV_NOPTS_VALUE by Microseconds and Milliseconds below.
constexpr double NoTime = -1e300;  // the library's "no time stamp"

struct TSpanStream {
  double Start;     // seconds
  double Duration;  // seconds
};

// OutOfLine holds one expected flag per stream, in stream order. A true flag means that stream was
// left out of the span.
struct TSpanCase {
  const char* Name;
  std::vector<TSpanStream> Streams;
  TSpanStream Container;
  double ThresholdSeconds;
  // Expected; NoTime for the library's "no time stamp".
  double Start;
  double Duration;
  std::vector<bool> OutOfLine;
};

// Rounded to the nearest microsecond, so 2.01 s gives exactly 2010000 rather than a truncated
// value.
std::int64_t Microseconds(double seconds) {
  return seconds == NoTime ? AV_NOPTS_VALUE : std::llround(seconds * 1e6);
}

// 3600000 s gives 3600000000 ms, well within int64.
std::int64_t Milliseconds(double seconds) {
  return seconds == NoTime ? AV_NOPTS_VALUE : std::llround(seconds * 1e3);
}

// Streams counted in milliseconds, the container in microseconds, as the
// libraries hold them.
TFormatTemplatePtr SpanContext(const TSpanCase& c) {
  TFormatTemplatePtr ic(FF.avformat_alloc_context());
  for (const TSpanStream& s : c.Streams) {
    AVStream* st = FF.avformat_new_stream(ic.get(), nullptr);
    // With a 1/1000 time base, the stream stamps set below are read as milliseconds.
    st->time_base = {1, 1000};
    st->start_time = Milliseconds(s.Start);
    st->duration = Milliseconds(s.Duration);
  }
  ic->start_time = Microseconds(c.Container.Start);
  ic->duration = Microseconds(c.Container.Duration);
  return ic;
}

// Flag vectors shared by the two-stream cases.
const std::vector<bool> None2{false, false};
const std::vector<bool> First{true, false};
const std::vector<bool> Second{false, true};

// A late stream is still in line if it starts within ThresholdSeconds of where the others end: 11
// against an end of 2 (GapWithinTheThreshold), or 12 inside 0..16. A start of 12.5 against an end
// of 2 is a 10.5 s gap and is out. The side with more streams stays in. On a tie, the start
// nearest 0 stays, and the span becomes the kept streams' start and length.
const TSpanCase SpanCases[] = {
    // The library's values stand while nothing is out of line.
    {"OneStreamHoursIn", {{3600000, 2}}, {3600000, 2}, 10, 3600000, 2, {false}},
    {"AllStreamsStartAnHourIn", {{3600, 2}, {3600.02, 2.01}}, {3600, 2.03}, 10, 3600, 2.03, None2},
    {"LateTrackWithinTheOthersSpan", {{0, 16}, {12, 16}}, {0, 28}, 10, 0, 28, None2},
    {"LateTrackWithoutLengths", {{0, NoTime}, {12, NoTime}}, {0, 28}, 10, 0, 28, None2},
    {"GapWithinTheThreshold", {{0, 2}, {11, 2}}, {0, 13}, 10, 0, 13, None2},
    {"StreamWithoutAStartTakesNoPart", {{NoTime, NoTime}, {3600000, 2}}, {0, 3600002}, 10, 0, 3600002, None2},
    {"ThresholdWiderThanTheGap", {{3600000, 2}, {0, 2.01}}, {0, 3600002}, 7200000, 0, 3600002, None2},
    // Out of line.
    {"VideoHoursAhead", {{3600000, 2}, {0, 2.01}}, {0, 3600002}, 10, 0, 2.01, First},
    {"AudioHoursAhead", {{0, 2}, {3600000, 2.01}}, {0, 3600002.01}, 10, 0, 2, Second},
    {"GapJustBeyondTheThreshold", {{0, 2}, {12.5, 2}}, {0, 14.5}, 10, 0, 2, Second},
    {"MostStreamsWin", {{0, 2}, {3600, 2}, {3600, 2.5}}, {0, 3602.5}, 10, 3600, 2.5, {true, false, false}},
    {"TieGoesToTheStartNearestZero", {{-3600000, 2}, {5, 2}}, {-3600000, 3600007}, 10, 5, 2, First},
    // Every stream given the file's play time, counted from its first stamp
    // (ASF): the shared length says nothing of each stream's end.
    {"SharedPlayTime", {{3600000, 3600002}, {0, 3600002}}, {0, 7200002}, 10, 0, 2, First},
    {"SharedPlayTimeAudioAhead", {{0, 3600002}, {3599999.99, 3600002}}, {0, 7200001.99}, 10, 0, 2.01, Second},
    // No stream has a length: the others last as long as the file holds after
    // the last start.
    {"NoLengthsHoursAhead", {{3600000, NoTime}, {0, NoTime}}, {0, 3600002}, 10, 0, 2, First},
    {"NothingTellsTheEnd", {{3600000, NoTime}, {0, NoTime}}, {0, NoTime}, 10, 0, NoTime, First},
    // The container's length counts when it leaves the others out.
    {"ContainerLengthBesideTheOthers", {{0, 2}, {3600000, 2}}, {0, 2.5}, 10, 0, 2.5, Second},
};

// Lets gtest show a case by its name instead of a byte dump of the struct.
void PrintTo(const TSpanCase& c, std::ostream* os) { *os << c.Name; }

class FFUtilsFileSpan : public ::testing::TestWithParam<TSpanCase> {};

}  // namespace

// Threshold and expected values go through the same Microseconds conversion, so NoTime compares as
// AV_NOPTS_VALUE.
TEST_P(FFUtilsFileSpan, LeavesOutStreamsBeyondTheThresholdFromAllOthers) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const TSpanCase& c = GetParam();
  const TFormatTemplatePtr ic = SpanContext(c);
  const TFileSpan span = SoundFileSpan(ic.get(), Microseconds(c.ThresholdSeconds));
  EXPECT_EQ(span.StartTime, Microseconds(c.Start));
  EXPECT_EQ(span.Duration, Microseconds(c.Duration));
  EXPECT_EQ(span.OutOfLine, c.OutOfLine);
}

// Each instantiated test is named after its case's Name field.
INSTANTIATE_TEST_SUITE_P(Cases, FFUtilsFileSpan, ::testing::ValuesIn(SpanCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FFUtilsFileSpanEdges, NoStreamsAndStampsAtTheEndsOfTheRange) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  // With no streams, the container's own start and duration (5 and 7) are returned unchanged, and
  // no flags are set.
  TFormatTemplatePtr empty(FF.avformat_alloc_context());
  empty->start_time = 5;
  empty->duration = 7;
  const TFileSpan none = SoundFileSpan(empty.get(), 10'000'000);
  EXPECT_EQ(none.StartTime, 5);
  EXPECT_EQ(none.Duration, 7);
  EXPECT_TRUE(none.OutOfLine.empty());

  // Broken stamps as far apart as they can be, with the largest threshold
  // the option takes: nothing overflows, and the stream nearest 0 counts.
  TFormatTemplatePtr ic(FF.avformat_alloc_context());
  // Starts one step inside each int64 extreme, plus 0, in microseconds.
  for (const std::int64_t start : {INT64_MIN + 1, std::int64_t{0}, INT64_MAX - 1}) {
    AVStream* st = FF.avformat_new_stream(ic.get(), nullptr);
    st->time_base = {1, 1000000};
    st->start_time = start;
  }
  ic->start_time = INT64_MIN + 1;
  ic->duration = INT64_MAX;
  // With these stamps and this threshold, nothing overflows. The middle stream, nearest 0, is
  // kept, the outer two are flagged, and the duration is AV_NOPTS_VALUE.
  const TFileSpan far = SoundFileSpan(ic.get(), 9'223'372'013'568'000'000);
  EXPECT_EQ(far.StartTime, 0);
  EXPECT_EQ(far.Duration, AV_NOPTS_VALUE);
  EXPECT_EQ(far.OutOfLine, (std::vector<bool>{true, false, true}));
}
