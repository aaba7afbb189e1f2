// The progress report (status line, progress values, when it logs, the
// byte summary) and the video statistics file.
#include "FFmpeg_report.h"
#include "LogCapture.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg.h"
#include "FFmpeg_run.h"
#include "MediaFixtures.h"
#include "MemoryOutput.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- the status line from plain values --------------------------------------------------

// The line as a report puts it together for one video stream.
std::string StatusLine(int frames, float runSeconds, float quality, std::int64_t size, double seconds, bool isLast,
                       int dup = 0, int drop = 0) {
  // Builds the line the way a report does for a single video stream. The frame rate comes from
  // ReportFramesPerSecond, so these rows test that function too. For example, 25 frames over 2.0 s
  // show as 13, 250 frames over 4.0 s show as 63, and any run shorter than one second shows 0.
  TStatusLine line;
  AppendVideoStatus(line, frames, ReportFramesPerSecond(frames, runSeconds), quality, isLast);
  // Size is shown in kB as bytes/1024, so 128000 becomes 125. The bit rate is
  // bytes×8/seconds/1000, so 128000×8/1.0/1000 gives 1024.0 kbits/s.
  AppendSizeStatus(line, size, seconds);
  // The dup/drop piece appears only when either count is nonzero. Once it does, both counts are
  // printed, as in "dup=0 drop=7".
  if (dup || drop) AppendDupDrop(line, dup, drop);
  return std::string(line.Text());
}

// Quality is a lambda divided by 118, so 236 gives 2.0, 3658 gives 31.0 and 118 gives 1.0. The
// last-report flag only turns "size=" into "Lsize=". A six-digit frame count overruns its padding
// rather than being cut. A 1e10 s time drives the bit rate to 0.0.
TEST(StatusLine, PiecesFollowThePrintfRules) {
  struct TRow {
    int Frames;
    float RunSeconds;
    float Quality;
    std::int64_t Size;
    double Seconds;
    bool Last;
    int Dup, Drop;
    const char* Expected;
  };
  const TRow rows[] = {
      {25, 2.0f, LambdaToQuality(236), 128000, 1.0, false, 0, 0,
       "frame=   25 fps= 13 q=2.0 size=     125kB time=1.00 bitrate=1024.0kbits/s"},
      {25, 2.0f, LambdaToQuality(236), 128000, 1.0, true, 0, 0,
       "frame=   25 fps= 13 q=2.0 Lsize=     125kB time=1.00 bitrate=1024.0kbits/s"},
      // The first second reports no rate.
      {25, 0.9f, LambdaToQuality(236), 128000, 1.0, false, 0, 0,
       "frame=   25 fps=  0 q=2.0 size=     125kB time=1.00 bitrate=1024.0kbits/s"},
      {250, 4.0f, -1.0f, 2560000, 10.0, false, 3, 1,
       "frame=  250 fps= 63 q=-1.0 size=    2500kB time=10.00 bitrate=2048.0kbits/s dup=3 drop=1"},
      {123456, 100.0f, LambdaToQuality(3658), 0, 0.01, false, 0, 7,
       "frame=123456 fps=1235 q=31.0 size=       0kB time=0.01 bitrate=   0.0kbits/s dup=0 drop=7"},
      {1, 1.5f, LambdaToQuality(118), 1000, 10000000000.0, false, 0, 0,
       "frame=    1 fps=  1 q=1.0 size=       1kB time=10000000000.00 bitrate=   0.0kbits/s"},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(StatusLine(r.Frames, r.RunSeconds, r.Quality, r.Size, r.Seconds, r.Last, r.Dup, r.Drop), r.Expected);
}

// Each piece is 26 characters. 39 whole pieces (frames 0 to 38) fill 1014 characters, and the
// first 9 characters of frame 39's piece bring the line to its 1023-character cap.
TEST(StatusLine, StopsAt1023Characters) {
  TStatusLine line;
  for (int i = 0; i < 100; ++i) AppendVideoStatus(line, i, 0, 0.0f, false);
  EXPECT_EQ(line.Text().size(), 1023u);
  EXPECT_EQ(line.Text().substr(0, 26), "frame=    0 fps=  0 q=0.0 ");
  // The piece that did not fit is cut, not dropped.
  EXPECT_EQ(line.Text().substr(1014), std::string("frame=   39 fps=  0 q=0.0 ").substr(0, 9));
  // Once the line is full, further appends leave it unchanged.
  line.Append("more");
  EXPECT_EQ(line.Text().size(), 1023u);
}

// Each call rounds the quantiser half-to-even and counts it if it falls in 0..51. It then prints
// the first 32 bins, each as a hex digit of the rounded log2(count+1).
TEST(StatusLine, QpHistogramCountsRoundedQuantisersAndShowsTheFirst32) {
  std::array<int, 52> histogram{};
  TStatusLine line;
  AppendQpHistogram(line, histogram, 2.5f);  // halves go to the even neighbour
  EXPECT_EQ(line.Text(), "00100000000000000000000000000000");
  EXPECT_EQ(histogram[2], 1);

  AppendQpHistogram(line, histogram, 3.5f);
  EXPECT_EQ(histogram[4], 1);
  // Values below 0 or above 51 are not counted. The total of 3 below comes from bins 2, 4 and 40
  // only.
  for (const float outside : {-1.0f, 52.0f, 60.0f}) AppendQpHistogram(line, histogram, outside);
  AppendQpHistogram(line, histogram, 40.0f);  // counted, not shown
  EXPECT_EQ(histogram[40], 1);
  int total = 0;
  for (const int n : histogram) total += n;
  EXPECT_EQ(total, 3);

  // These counts are set directly, so the digits can be checked without thousands of calls.
  histogram[5] = 1000;   // log2(1001) rounds to 10
  histogram[6] = 2;      // log2(3) rounds to 2
  histogram[31] = 14;    // log2(15) rounds to 4
  TStatusLine digits;
  // The count is lowered so the next call raises bin 40 back to 1. That call then only prints. Bin
  // 31 is the 32nd and last digit shown.
  histogram[40] -= 1;
  AppendQpHistogram(digits, histogram, 40.0f);
  EXPECT_EQ(digits.Text(), "00101A2000000000000000000000000" "4");
}

// Each plane's PSNR is 10·log10 of the ratio of the second field to the first, so 1 to 1000 gives
// 30 dB. For the total, 3 over 111000 gives 10·log10(37000), which is 45.68.
TEST(StatusLine, PsnrPerPlaneAndOfTheSums) {
  TStatusLine line;
  AppendPsnr(line, {TPlaneError{1, 1000}, TPlaneError{1, 10000}, TPlaneError{1, 100000}});
  // The total is the PSNR of the summed errors over the summed scales, not
  // a mean of the three figures.
  EXPECT_EQ(line.Text(), "PSNR=Y:30.00 U:40.00 V:50.00 *:45.68 ");
  // Psnr takes the error ratio itself: 0.01 gives −10·log10(0.01), which is 20 dB.
  EXPECT_DOUBLE_EQ(Psnr(0.01), 20.0);
}

// When no stream time is positive, the result is 10000000000.0. The smallest positive time is
// floored at 0.01 s, and the floor is applied after the minimum is taken.
TEST(StatusLine, ReportSecondsTakeTheSmallestPositiveStreamTime) {
  struct TRow {
    std::vector<double> Streams;
    double Expected;
  };
  const TRow rows[] = {
      {{}, 10000000000.0},
      {{0.0, -2.0}, 10000000000.0},
      {{3.0, 0.0, 1.5, 2.0}, 1.5},
      {{0.004}, 0.01},
      {{0.004, 5.0}, 0.01},
  };
  for (const TRow& r : rows) EXPECT_DOUBLE_EQ(ReportSeconds(r.Streams), r.Expected) << r.Streams.size();
}

// A stream holds the report time while its input is no more than the threshold ahead of it. A lag
// of exactly 10 s still holds, but 10 s plus 1 µs does not.
TEST(StatusLine, AStreamFarBehindItsInputHoldsNoReportTime) {
  constexpr std::int64_t s = 1'000'000, threshold = 10 * s;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  struct TRow {
    std::int64_t Source, Input;
    bool Holds;
  };
  // The lowest/highest row has a lag that no int64 can hold, and it counts as not holding. A
  // negative lag, even an extreme one, always holds.
  const TRow rows[] = {
      {5 * s, 5 * s, true},             // in step
      {50 * s, 60 * s, true},           // behind by the threshold
      {5 * s, 15 * s + 1, false},       // beyond it: ended, or sparse
      {5 * s, 60 * s, false},
      {60 * s, 5 * s, true},            // ahead of the others
      {lowest, highest, false},         // a lag beyond the type's range
      {highest, lowest, true},
      {lowest, lowest, true},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(HoldsReportTime(r.Source, r.Input, threshold), r.Holds) << r.Source << " " << r.Input;
}

// Without a slot, verbosity 1 logs every line, verbosity 0 logs only the last line and the
// summary, and −1 logs nothing. Even at −1, a last report still adds the size. With a slot, the
// slot is called and the line itself is never logged. New dups or drops are logged only at
// verbosity 0 or above, and the summary only on a last report at verbosity 0.
TEST(ReportActions, WhoGetsTheLine) {
  struct TRow {
    bool Slot;
    int Verbosity;
    bool Last;
    bool NewDupDrop;
    TReportActions Expected;  // AddSize, LogDupDrop, CallSlot, LogLine, LogSummary
  };
  const TRow rows[] = {
      {false, 1, false, false, {true, false, false, true, false}},
      {false, 1, true, false, {true, false, false, true, true}},
      {false, 0, false, false, {false, false, false, false, false}},
      {false, 0, true, false, {true, false, false, true, true}},
      {false, -1, false, false, {false, false, false, false, false}},
      {false, -1, true, false, {true, false, false, false, false}},
      {false, 1, false, true, {true, false, false, true, false}},
      {true, 1, false, false, {true, false, true, false, false}},
      {true, 1, false, true, {true, true, true, false, false}},
      {true, 0, false, true, {true, true, true, false, false}},
      {true, -1, false, true, {true, false, true, false, false}},
      {true, -1, true, false, {true, false, true, false, false}},
      {true, 0, true, false, {true, false, true, false, true}},
  };
  for (const TRow& r : rows) {
    const TReportActions a = DecideReportActions(r.Slot, r.Verbosity, r.Last, r.NewDupDrop);
    // The row's inputs label any failing field.
    const std::string row = std::to_string(r.Slot) + "/" + std::to_string(r.Verbosity) + "/" +
                            std::to_string(r.Last) + "/" + std::to_string(r.NewDupDrop);
    EXPECT_EQ(a.AddSize, r.Expected.AddSize) << row;
    EXPECT_EQ(a.LogDupDrop, r.Expected.LogDupDrop) << row;
    EXPECT_EQ(a.CallSlot, r.Expected.CallSlot) << row;
    EXPECT_EQ(a.LogLine, r.Expected.LogLine) << row;
    EXPECT_EQ(a.LogSummary, r.Expected.LogSummary) << row;
  }
}

// 1048576, 204800 and 1024 bytes show as 1024, 200 and 1 kB. The overhead is 1300000 divided by
// their sum of 1254400, minus 1, which is 3.64%.
TEST(ByteSummary, KilobytesAndOverheadWithTheEngineFormatting) {
  EXPECT_EQ(ByteSummaryText(1048576, 204800, 1024, 1300000),
            "video:1024kB audio:200kB global headers:1kB muxing overhead 3.64%\r\n");
  // Nothing encoded: no ratio to give.
  EXPECT_EQ(ByteSummaryText(0, 0, 0, 5000), "video:0kB audio:0kB global headers:0kB muxing overhead unknown\r\n");
}

// The time is SyncOpts × TimeBase, here 0.040. br is EncodedSize×8/TimeBase/1000, so 1234 bytes
// give 246.8. avg_br is VideoBytes×8/time/1000.
TEST(VideoStats, OneLinePerFrameWithCrLf) {
  TVideoStatsValues v;
  v.FrameNumber = 1;
  v.Quality = LambdaToQuality(236);
  v.EncodedSize = 1234;
  v.VideoBytes = 1234;
  v.TimeBase = 1.0 / 25;
  v.SyncOpts = 1;
  v.PictureType = 'I';
  EXPECT_EQ(VideoStatsLine(v),
            "frame=     1 q= 2.0 f_size=   1234 s_size=        1kB time= 0.040 br=   246.8kbits/s "
            "avg_br=   246.8kbits/s type= I\r\n");

  // With PsnrY set, a PSNR field rounded to two places appears. br is 500×8/0.04/1000, giving
  // 100.0. With the time floored at 0.01, avg_br is 4000×8/0.01/1000, giving 3200.0. s_size rounds
  // 4000/1024 up to 4 kB.
  v.FrameNumber = 3;
  v.PsnrY = 35.126;
  v.EncodedSize = 500;
  v.VideoBytes = 4000;
  v.SyncOpts = 0;  // the time never goes below 0.01 s
  v.PictureType = 'P';
  EXPECT_EQ(VideoStatsLine(v),
            "frame=     3 q= 2.0 PSNR=  35.13 f_size=    500 s_size=        4kB time= 0.010 br=   100.0kbits/s "
            "avg_br=  3200.0kbits/s type= P\r\n");
}

TEST(CLocale, ACommaDecimalLocaleStillPrintsPoints) {
  // The libraries are loaded before the locale changes: with a private
  // locale folder set, a library's locale set-up leaks glibc's path list.
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  // A system without any comma-decimal locale cannot show the point-versus-comma difference, so
  // the test skips there.
  if (!SetCommaDecimalLocale()) GTEST_SKIP() << "no comma-decimal locale on this system";
  // This probe confirms the locale really formats with commas before the report output is checked.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale is not in force";

  EXPECT_EQ(StatusLine(25, 2.0f, LambdaToQuality(236), 128000, 1.0, false),
            "frame=   25 fps= 13 q=2.0 size=     125kB time=1.00 bitrate=1024.0kbits/s");
  TVideoStatsValues v;
  v.FrameNumber = 1;
  v.Quality = 2.0f;
  v.EncodedSize = 1234;
  v.VideoBytes = 1234;
  v.TimeBase = 0.04;
  v.SyncOpts = 1;
  v.PictureType = 'I';
  EXPECT_NE(VideoStatsLine(v).find("time= 0.040 br=   246.8kbits/s"), std::string::npos);

  // The process's locale is left as it was.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Formatting a report must not reset the process locale, so the comma is still expected here.
  EXPECT_STREQ(probe, "1,5");
  // Puts the C numeric locale back so later tests in the process format as usual.
  std::setlocale(LC_NUMERIC, "C");
}

// ---- the run's report ---------------------------------------------------------------------

class ReportTest : public ::testing::Test {
 protected:
  // Logs are captured at verbose level, and one in-memory framecrc output acts as the run's only
  // file. The report clock reads Now, so each test sets the elapsed run time exactly. It starts 2
  // s after the 7 s start, so 25 frames give 13 fps.
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    Log = std::make_unique<TLogCapture>(&Transcoder, llVerbose);
    Out = std::make_unique<TMemoryOutput>("framecrc");
    Run.OutputFiles.push_back(Out->Oc());
    Run.StartTime = 7000000;
    Now = Run.StartTime + 2000000;
    Run.ReportClock = [this] { return Now; };
    // This total is passed through unchanged into each progress report.
    Transcoder.TotalDuration = 60000000;
  }
  void TearDown() override { Log.reset(); }

  std::vector<TLogLine> Lines() const { return Log->Lines(); }
  // Records every progress report and checks that the slot receives this transcoder as its sender.
  void BindSlot() {
    Transcoder.OnProgress.Set([this](TCustomFFmpeg* sender, const TProgressValues& v) {
      EXPECT_EQ(sender, &Transcoder);
      Reports.push_back(v);
    });
  }
  // Bytes written out; `flush` false leaves them in the I/O buffer, where
  // only the position knows of them.
  void WriteBytes(int n, bool flush = true) {
    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n), 0x55);
    FF.avio_write(Out->Oc()->pb, bytes.data(), n);
    if (flush) FF.avio_flush(Out->Oc()->pb);
  }

  // The stream and its encoder share type and time base. Records owns the stream, while the run
  // gets only a raw pointer. Clearing Records therefore means clearing Run.OutputStreams as well.
  TOutputStream& AddStream(AVMediaType type, bool copied = false, AVRational timeBase = {1, 25}) {
    auto ost = std::make_unique<TOutputStream>();
    ost->Stream = FF.avformat_new_stream(Out->Oc(), nullptr);
    ost->Stream->codecpar->codec_type = type;
    ost->Stream->time_base = timeBase;
    ost->StreamIndex = ost->Stream->index;
    ost->Enc.reset(FF.avcodec_alloc_context3(nullptr));
    ost->Enc->codec_type = type;
    ost->Enc->time_base = timeBase;
    ost->EncodingNeeded = copied ? 0 : 1;
    ost->Active = 1;
    Records.push_back(std::move(ost));
    Run.OutputStreams.push_back(Records.back().get());
    return *Records.back();
  }
  // lambda becomes the stream's last quality. endDts is in the 1/25 time base, so 25 is 1.0 s.
  TOutputStream& AddVideo(int frames, int lambda, std::int64_t endDts, bool copied = false) {
    TOutputStream& ost = AddStream(AVMEDIA_TYPE_VIDEO, copied);
    ost.FrameNumber = frames;
    ost.LastQuality = lambda;
    ost.EndDts = endDts;
    return ost;
  }

  std::vector<std::unique_ptr<TOutputStream>> Records;
  std::unique_ptr<TMemoryOutput> Out;
  // Declared before Run, because members initialise in declaration order and Run takes a reference
  // to it.
  TCustomFFmpeg Transcoder{4};
  TTranscodeRun Run{Transcoder};
  std::int64_t Now = 0;
  std::vector<TProgressValues> Reports;
  std::unique_ptr<TLogCapture> Log;
};

// A stream with zero frames produces neither a slot call nor a log line, with or without a
// handler, and even on the last report.
TEST_F(ReportTest, NothingBeforeTheFirstPictureNotEvenAtTheEnd) {
  BindSlot();
  AddVideo(0, 236, 0);
  AddStream(AVMEDIA_TYPE_AUDIO).EndDts = 25;
  Run.PrintReport(false, 0);
  Run.PrintReport(true, -1);
  EXPECT_TRUE(Reports.empty());
  EXPECT_TRUE(Lines().empty());

  Transcoder.OnProgress.Set(nullptr);
  Run.PrintReport(true, -1);
  EXPECT_TRUE(Lines().empty());
}

// 128000 bytes over a report time of 1.0 s give 1024 kbit/s. That time is the video's 25/25, which
// beats the audio's 88200/44100 = 2 s. The file index is passed through as given.
TEST_F(ReportTest, ProgressValuesOfAVideoReport) {
  BindSlot();
  WriteBytes(128000);
  AddVideo(25, 236, 25);  // 1.0 s at 1/25
  AddStream(AVMEDIA_TYPE_AUDIO, false, {1, 44100}).EndDts = 88200;
  Run.PrintReport(false, 3);
  ASSERT_EQ(Reports.size(), 1u);
  const TProgressValues& v = Reports[0];
  EXPECT_EQ(v.FileIndex, 3);
  EXPECT_EQ(v.FrameNumber, 25);
  EXPECT_EQ(v.FramesPerSecond, 13);
  EXPECT_FLOAT_EQ(v.Quality, 2.0f);
  EXPECT_FLOAT_EQ(v.BitRate, 1024.0f);
  EXPECT_EQ(v.OutputSize, 128000);
  EXPECT_EQ(v.CurrentTime, 1000000);
  EXPECT_EQ(v.TotalDuration, 60000000);

  Now = Run.StartTime + 500000;  // the first second gives no rate
  Run.PrintReport(false, 0);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1].FramesPerSecond, 0);
}

// A copied video stream reports a quality of −1. With no video at all, frame and fps are −1 too,
// and the time is the audio's 72000/48000 = 1.5 s.
TEST_F(ReportTest, CopiedVideoAndAudioOnlyHaveNoQuality) {
  BindSlot();
  AddVideo(10, 236, 10, true);
  Run.PrintReport(false, 0);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].FrameNumber, 10);
  EXPECT_FLOAT_EQ(Reports[0].Quality, -1.0f);

  // Both are cleared together so the run keeps no pointers into freed records.
  Records.clear();
  Run.OutputStreams.clear();
  AddStream(AVMEDIA_TYPE_AUDIO, false, {1, 48000}).EndDts = 72000;
  Run.PrintReport(false, 1);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1].FrameNumber, -1);
  EXPECT_EQ(Reports[1].FramesPerSecond, -1);
  EXPECT_FLOAT_EQ(Reports[1].Quality, -1.0f);
  EXPECT_EQ(Reports[1].CurrentTime, 1500000);
}

// The inactive stream is skipped, so frames and quality come from the active one: lambda 354 gives
// 3.0.
TEST_F(ReportTest, OnlyAnActiveVideoStreamCounts) {
  BindSlot();
  AddVideo(40, 236, 40).Active = 0;  // a join copy that has ended
  AddVideo(7, 354, 47);
  Run.PrintReport(false, 0);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].FrameNumber, 7);
  EXPECT_FLOAT_EQ(Reports[0].Quality, 3.0f);
}

// With no positive end time, the first report is 1e10 s in microseconds. Next, the audio's 0.004 s
// is floored to 10000 µs. Finally, the video's 50/25 = 2 s beats the audio's 2.5 s.
TEST_F(ReportTest, CurrentTimeBeforeAnyTimeAndAtTheFloor) {
  BindSlot();
  TOutputStream& video = AddVideo(1, 236, 0);
  TOutputStream& audio = AddStream(AVMEDIA_TYPE_AUDIO, false, {1, 1000});
  Run.PrintReport(false, 0);
  video.EndDts = 0;
  audio.EndDts = 4;  // 0.004 s
  Run.PrintReport(false, 0);
  audio.EndDts = 2500;
  video.EndDts = 50;  // 2.0 s: the smaller time wins
  Run.PrintReport(false, 0);
  ASSERT_EQ(Reports.size(), 3u);
  EXPECT_EQ(Reports[0].CurrentTime, 10000000000000000);
  EXPECT_EQ(Reports[1].CurrentTime, 10000);
  EXPECT_EQ(Reports[2].CurrentTime, 2000000);
}

// Unflushed bytes still count through the position, and a flush of 5000 brings the total to 6000.
// A context without I/O reports 0.
TEST_F(ReportTest, OutputSizeFromTheIOContextOrNone) {
  BindSlot();
  AddVideo(1, 236, 25);
  // Nothing has reached the output yet, so it cannot tell a size: the
  // position stands in.
  WriteBytes(1000, false);
  Run.PrintReport(false, 0);
  WriteBytes(5000);
  Run.PrintReport(false, 0);
  Run.OutputFiles[0] = FF.avformat_alloc_context();
  Run.PrintReport(false, 0);
  // The original context is put back so the fixture frees its own output.
  FF.avformat_free_context(Run.OutputFiles[0]);
  Run.OutputFiles[0] = Out->Oc();
  ASSERT_EQ(Reports.size(), 3u);
  EXPECT_EQ(Reports[0].OutputSize, 1000);
  EXPECT_EQ(Reports[1].OutputSize, 6000);
  EXPECT_EQ(Reports[2].OutputSize, 0);
}

// The fixture carries over between rows, so the video is added only once. Each row counts just the
// lines it added after `before`. Five frames over 2 s show as 3 fps.
TEST_F(ReportTest, WithoutAHandlerTheVerbosityDecidesWhatIsLogged) {
  struct TRow {
    int Verbosity;
    std::vector<std::string> Expected;  // prefixes of the lines, in order
  };
  const TRow rows[] = {
      {1, {"frame=    5 fps=  3 q=2.0 size=", "frame=    5 fps=  3 q=2.0 Lsize=", "video:"}},
      {0, {"frame=    5 fps=  3 q=2.0 Lsize=", "video:"}},
      {-1, {}},
  };
  for (const TRow& r : rows) {
    Transcoder.Opt.Verbosity = r.Verbosity;
    const std::size_t before = Lines().size();
    if (Records.empty()) AddVideo(5, 236, 5);
    Run.PrintReport(false, 0);
    Run.PrintReport(true, -1);
    const auto lines = Lines();
    ASSERT_EQ(lines.size() - before, r.Expected.size()) << r.Verbosity;
    for (std::size_t i = 0; i < r.Expected.size(); ++i) {
      EXPECT_EQ(lines[before + i].Text.rfind(r.Expected[i], 0), 0u) << r.Verbosity << ": " << lines[before + i].Text;
      EXPECT_EQ(lines[before + i].Level, llVerbose);
    }
  }
}

// All four reports reach the slot, but a line is logged only when DupDropChanged is set. Each
// report clears that flag. The last report still logs the summary. 30 frames at 1/25 give a time
// of 1.20.
TEST_F(ReportTest, WithAHandlerOnlyNewDuplicatesOrDropsAreLogged) {
  BindSlot();
  AddVideo(30, 236, 30);
  Run.DupCount = 2;
  Run.DupDropChanged = true;
  Run.PrintReport(false, 0);
  Run.PrintReport(false, 0);
  Run.DropCount = 1;
  Run.DupDropChanged = true;
  Run.PrintReport(false, 0);
  Run.PrintReport(true, -1);
  EXPECT_EQ(Reports.size(), 4u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text, "frame=   30 fps= 15 q=2.0 size=       0kB time=1.20 bitrate=   0.0kbits/s dup=2 drop=0");
  EXPECT_EQ(lines[1].Text, "frame=   30 fps= 15 q=2.0 size=       0kB time=1.20 bitrate=   0.0kbits/s dup=2 drop=1");
  EXPECT_EQ(lines[2].Text, "video:0kB audio:0kB global headers:0kB muxing overhead unknown\r\n");
  EXPECT_FALSE(Run.DupDropChanged);
}

// Without a handler and at the default verbosity, the run logs the intermediate line, the last
// line and the summary. Lsize 1300000/1024 rounds to 1270 kB. The bit rate is 1300000×8/2/1000,
// giving 5200.0.
TEST_F(ReportTest, TheSummaryOfTheLastReportCountsTheEncodedBytes) {
  AddVideo(50, 236, 50);
  WriteBytes(1300000);
  Run.VideoSize = 1048576;
  Run.AudioSize = 204800;
  Run.ExtraSize = 1024;
  Run.PrintReport(false, 0);
  Run.PrintReport(true, -1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].Text, "video:1024kB audio:200kB global headers:1kB muxing overhead 3.64%\r\n");
  EXPECT_EQ(lines[1].Text, "frame=   50 fps= 25 q=2.0 Lsize=    1270kB time=2.00 bitrate=5200.0kbits/s");
}

// The first active video stream supplies the frame count. Every further video stream adds its own
// q: 413 gives 3.5, and a copied stream gives −1.0.
TEST_F(ReportTest, FurtherVideoStreamsAddTheirQuality) {
  AddVideo(12, 236, 12);
  AddVideo(12, 413, 12);
  AddVideo(12, 236, 12, true);
  Run.PrintReport(false, 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text.rfind("frame=   12 fps=  6 q=2.0 q=3.5 q=-1.0 size=", 0), 0u) << lines[0].Text;
}

// Each report adds the current q of 2.0 to the run's histogram. After three reports bin 2 holds 3,
// and log2(4) = 2 is shown.
TEST_F(ReportTest, QpHistogramGrowsWithEveryReport) {
  Transcoder.Opt.QpHist = true;
  AddVideo(3, 236, 3);
  Run.PrintReport(false, 0);
  Run.PrintReport(false, 0);
  Run.PrintReport(false, 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text.rfind("frame=    3 fps=  2 q=2.0 00100000000000000000000000000000size=", 0), 0u);
  EXPECT_EQ(lines[2].Text.rfind("frame=    3 fps=  2 q=2.0 00200000000000000000000000000000size=", 0), 0u);
  EXPECT_EQ(Run.QpHistogram[2], 3);
}

// The intermediate report takes LastErrors over a one-frame scale. Y at scale/100 gives 20 dB, as
// do U and V at their quarter-size scale. The last report uses the encoder's totals over 100
// frames. Their combined ratio, (1/1000 + 1/40000 + 1/400000)/1.5 = 0.000685, gives 31.64.
TEST_F(ReportTest, PsnrOfTheLastReportScalesByAllFrames) {
  TOutputStream& ost = AddVideo(100, 236, 100);
  AVCodecContext* enc = ost.Enc.get();
  enc->flags |= AV_CODEC_FLAG_PSNR;
  enc->width = 1920;
  enc->height = 1080;
  // 1920 × 1080 × 255² × 100 frames does not fit in 32 bits.
  const std::uint64_t scaleY = 1920ull * 1080 * 255 * 255 * 100;
  enc->error[0] = scaleY / 1000;
  enc->error[1] = scaleY / 4 / 10000;
  enc->error[2] = scaleY / 4 / 100000;
  // The intermediate report takes the last frame's errors, over one frame.
  ost.LastErrors = {1920 * 1080 * 65025ll / 100, 1920 * 1080 * 65025ll / 4 / 100, 1920 * 1080 * 65025ll / 4 / 100};
  Run.PrintReport(false, 0);
  Run.PrintReport(true, -1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].Text.find("q=2.0 PSNR=Y:20.00 U:20.00 V:20.00 *:20.00 size="), std::string::npos) << lines[0].Text;
  EXPECT_NE(lines[1].Text.find("q=2.0 LPSNR=Y:30.00 U:40.00 V:50.00 *:31.64 size="), std::string::npos) << lines[1].Text;
}

// ---- the video statistics file ----------------------------------------------------------------

TEST_F(ReportTest, VideoStatsGetOneLinePerEncodedPicture) {
  TTempDir dir;
  Transcoder.Opt.VStatsFilename = dir.file("vstats_140509.log");
  // Old contents are replaced, not appended to.
  WriteTextFile(Transcoder.Opt.VStatsFilename, "old contents\n");
  TOutputStream& video = AddVideo(1, 236, 1);
  TOutputStream& audio = AddStream(AVMEDIA_TYPE_AUDIO);

  video.SyncOpts = 1;
  video.LastPictureType = AV_PICTURE_TYPE_I;
  Run.VideoSize = 1234;
  Run.WriteVideoStats(video, 1234);
  // An audio stream writes no statistics line.
  Run.WriteVideoStats(audio, 400);
  // SyncOpts 2 gives a time of 0.080. br is 766×8/0.04/1000, giving 153.2, and avg_br is
  // 2000×8/0.08/1000, giving 200.0.
  video.FrameNumber = 2;
  video.SyncOpts = 2;
  video.LastPictureType = AV_PICTURE_TYPE_P;
  Run.VideoSize = 2000;
  Run.WriteVideoStats(video, 766);
  // Closing the file writes out the buffered lines before they are read.
  Run.VStatsFile.reset();

  EXPECT_EQ(ReadWholeFile(Transcoder.Opt.VStatsFilename),
            "frame=     1 q= 2.0 f_size=   1234 s_size=        1kB time= 0.040 br=   246.8kbits/s "
            "avg_br=   246.8kbits/s type= I\r\n"
            "frame=     2 q= 2.0 f_size=    766 s_size=        2kB time= 0.080 br=   153.2kbits/s "
            "avg_br=   200.0kbits/s type= P\r\n");
}

TEST_F(ReportTest, AnUnwritableVideoStatsFileStopsTheTask) {
  TTempDir dir;
  Transcoder.Opt.VStatsFilename = dir.file("no/such/folder/vstats.log");
  TOutputStream& video = AddVideo(1, 236, 1);
  // The failure to open throws an FFmpegException naming the path, rather than silently skipping
  // the statistics.
  try {
    Run.WriteVideoStats(video, 100);
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(std::string(e.what()), "fopen fail: " + Transcoder.Opt.VStatsFilename);
  }
}

// ---- the total of a real run ------------------------------------------------------------------

// A 2 s clip whose video clock lies 1000 hours ahead of its audio: the
// progress total is the clip's 2 s, so the percentage and the batch estimate
// count what there is to convert.
TEST(ReportTotal, AStreamWhoseClockIsOutOfLineAddsNothingToTheTotal) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const std::string input =
      FixtureFile("report-video-ahead.asf", FixtureBrokenClockClip("asf", TFixtureStreams::Video));
  ASSERT_FALSE(input.empty());
  TTempDir dir;
  TRun run;
  // The vframes=200 option caps the number of video frames that are encoded.
  ASSERT_TRUE(run.Build({input}, dir.file("total.mkv"), Record("mpeg4", "copy", "vframes=200"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  // Progress is filled in by the run under this lock, so it is read under it too.
  std::lock_guard l(run.Lock);
  ASSERT_FALSE(run.Progress.empty());
  // Every report's total must be within 0.1 s of 2 s, not only the last one.
  for (const TProgressInfo& p : run.Progress) EXPECT_NEAR(static_cast<double>(p.TotalDuration), 2e6, 1e5);
}

}  // namespace
