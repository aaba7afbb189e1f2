// Video output: the sync rule, hooks that paint into the picture, forced key
// frames, sizes the encoder refuses, a size change in the middle of a run.
#include "FFEncode.h"

#include "FFLoad.h"
#include "FFmpeg_run.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <QColor>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// ---- the sync rule ---------------------------------------------------------------------------

struct TSyncCase {
  const char* Name;
  // Only the values -1, 0, 1 and 2 appear in the table; -1 acts differently depending on
  // VariableRate, and 0 moves the counter to the input time instead of filling or dropping.
  int Method;
  bool VariableRate;
  double Position;  // input time in encoder ticks
  // The counter that Position is measured against, in the same ticks; NewSyncOpts is the value the
  // decision leaves in it, so every row checks both the picture count and the state it carries
  // into the next picture.
  std::int64_t SyncOpts;
  int Frames;
  std::int64_t NewSyncOpts;
  double Tick = 0.04;  // seconds
};

class VideoSync : public ::testing::TestWithParam<TSyncCase> {};

// DecideVideoSync is called once per row with no encoder, file or library loaded, so these rows
// run even where the engine libraries are missing.
TEST_P(VideoSync, DecidesFramesAndPosition) {
  const TSyncCase c = GetParam();
  const TVideoSyncDecision d = DecideVideoSync(c.Method, c.VariableRate, c.Position, c.SyncOpts, c.Tick);
  EXPECT_EQ(d.Frames, c.Frames);
  EXPECT_EQ(d.SyncOpts, c.NewSyncOpts);
}

// With method 1 the gap Position - SyncOpts decides: 12.3 - 10 = 2.3 gives two frames, -0.5 keeps
// one and -1.2 drops. Method 2 already drops at -0.7. Method 0 emits one frame and sets the
// counter to Position rounded half to even (2.5 to 2, 3.5 to 4). With -1, a variable rate input
// emits one frame and moves 10 to 11 for 10.7, while a fixed rate input duplicates like method 1.
// With a 10 s tick, 0.04 s is 0.004 ticks and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoSync,
    ::testing::Values(TSyncCase{"OneDuplicateWhenBehindByTwoPointThree", 1, false, 12.3, 10, 2, 10},
                      TSyncCase{"DropWhenAheadByOnePointTwo", 1, false, 8.8, 10, 0, 10},
                      TSyncCase{"SmallLeadIsKept", 1, false, 9.5, 10, 1, 10},
                      TSyncCase{"AutoOnVariableRateResynchronises", -1, true, 10.7, 10, 1, 11},
                      TSyncCase{"AutoOnFixedRateDuplicates", -1, false, 12.3, 10, 2, 10},
                      TSyncCase{"MethodTwoDropsAtMinusPointSeven", 2, false, 9.3, 10, 0, 10},
                      TSyncCase{"PassThroughTakesHalvesToEven", 0, false, 2.5, 7, 1, 2},
                      TSyncCase{"PassThroughRoundsUp", 0, false, 3.5, 7, 1, 4},
                      // One picture in ten seconds: the second picture of the
                      // input (0.04 s) does not take the slot at 10 s; the
                      // picture at 10 s does.
                      TSyncCase{"SlowRateDropsAnEarlyPicture", 1, false, 0.004, 1, 0, 1, 10.0},
                      TSyncCase{"SlowRateTakesAPictureOnItsTime", 1, false, 1.0, 1, 1, 1, 10.0},
                      TSyncCase{"SlowRateStillDuplicates", 1, false, 3.0, 1, 2, 1, 10.0},
                      TSyncCase{"SlowVariableRateDropsAnEarlyPicture", -1, true, 0.5, 1, 0, 1, 10.0},
                      TSyncCase{"SlowVariableRateResynchronises", -1, true, 1.7, 1, 1, 2, 10.0}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- end to end ------------------------------------------------------------------------------

class VideoOutput : public ::testing::Test {
 protected:
  // Every end-to-end test calls the loaded FF function table, so a failed load stops the test here
  // and reports the loader's last error text.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  // Each call passes the same name and clip-A parameters to FixtureFile, and the tests rely on
  // this clip having 50 pictures of 160x120.
  static std::string ClipA() { return FixtureFile("video-a.mkv", FixtureClipA()); }
  // A temporary directory per test, so output names such as flipped.mkv can repeat across tests
  // and loop passes.
  TTempDir Dir;
};

// The V sample (red difference) of one pixel of the first picture of a file.
int FirstPictureV(const std::string& path, int x, int y) {
  // Stays -1 when the file yields no video picture, which fails both the > 200 and the < 200
  // checks' intent only on the high side, so callers should not read -1 as a colour.
  int v = -1;
  ForEachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
    // Plane 2 is V and is indexed at half the pixel coordinates, as in 4:2:0; pixel (30,30) reads
    // chroma sample (15,15), inside the 10..50 square the hooks paint.
    v = frame.data[2][(y / 2) * frame.linesize[2] + x / 2];
    // Returning false ends the walk after the first picture; the callbacks below return true to
    // see every picture.
    return false;
  });
  return v;
}

TEST_F(VideoOutput, HooksPaintIntoTheOutputOnlyWhenWrittenBack) {
  struct THookCase {
    bool Input;
    bool WriteBack;
  };
  // All four combinations of hook place and write-back, each with its own run and output file.
  for (const THookCase c : {THookCase{true, true}, THookCase{true, false}, THookCase{false, true},
                            THookCase{false, false}}) {
    SCOPED_TRACE(std::string(c.Input ? "input" : "output") + (c.WriteBack ? " hook, written back" : " hook"));
    TRun run;
    int calls = 0;
    auto paint = [&](void*, PHookInfo info) {
      ++calls;
      QPainter painter(info->Bitmap);
      // Pure red has a high V, so a V above 200 at (30,30) in the encoded file shows the painted
      // square reached the encoder.
      painter.fillRect(10, 10, 40, 40, QColor(255, 0, 0));
      info->WriteBack = c.WriteBack;
    };
    (c.Input ? run.Encoder.OnVideoInputHook : run.Encoder.OnVideoOutputHook).Set(paint);
    TOutputOptions o = Record("mpeg4", "mp2", "qscale=2");
    (c.Input ? o.VideoInputHook : o.VideoOutputHook) = true;
    const std::string out = Dir.file("hooked.mkv");
    ASSERT_TRUE(run.Build({ClipA()}, out, o)) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    // One call per picture: clip A has 50.
    EXPECT_EQ(calls, 50);
    const int v = FirstPictureV(out, 30, 30);
    if (c.WriteBack)
      EXPECT_GT(v, 200) << "the red square is missing";
    else
      EXPECT_LT(v, 200) << "a square that was not written back shows";
  }
}

// StopHook set on the first call keeps the hook from being called again for the remaining 49
// pictures, while the run still completes.
TEST_F(VideoOutput, AHookThatAsksToStopIsCalledOnce) {
  TRun run;
  int calls = 0;
  run.Encoder.OnVideoInputHook.Set([&](void*, PHookInfo info) {
    ++calls;
    info->StopHook = true;
  });
  TOutputOptions o = Record("mpeg4", "mp2");
  o.VideoInputHook = true;
  ASSERT_TRUE(run.Build({ClipA()}, Dir.file("once.mkv"), o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  EXPECT_EQ(calls, 1);
}

TEST_F(VideoOutput, AThrowingHookIsLoggedAndTheRunGoesOn) {
  TLogCapture log;
  TRun run;
  int calls = 0;
  // The exception is caught by the engine: the run completes, the hook is called for all 50
  // pictures, and the log line carries the exception's text.
  run.Encoder.OnVideoOutputHook.Set([&](void*, PHookInfo) {
    ++calls;
    throw std::runtime_error("brush broke");
  });
  TOutputOptions o = Record("mpeg4", "mp2");
  o.VideoOutputHook = true;
  ASSERT_TRUE(run.Build({ClipA()}, Dir.file("throwing.mkv"), o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  EXPECT_EQ(calls, 50) << "the hook stays bound";
  EXPECT_TRUE(log.Has("Error occurs VideoHook event: brush broke"));
}

TEST_F(VideoOutput, AHookThatSwapsItsBitmapIsStoppedWithoutTouchingThePicture) {
  TLogCapture log;
  TRun run;
  int calls = 0;
  run.Encoder.OnVideoInputHook.Set([&](void*, PHookInfo info) {
    ++calls;
    *info->Bitmap = QImage(640, 480, QImage::Format_ARGB32);  // larger than the picture
    info->Bitmap->fill(Qt::red);
  });
  TOutputOptions o = Record("mpeg4", "mp2");
  o.VideoInputHook = true;
  const std::string out = Dir.file("swapped.mkv");
  ASSERT_TRUE(run.Build({ClipA()}, out, o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Has("hook"));
  EXPECT_LT(FirstPictureV(out, 30, 30), 200);
}

// The five-second fixture at 25 pictures a second has 125 pictures, and g=250 leaves the encoder
// no key frame of its own after picture 0. So 1 s lands on picture 25, 2.5 s (62.5) on 63 and
// 00:00:04 on 100.
TEST_F(VideoOutput, ForcedKeyFramesLandOnTheirFrames) {
  TFixtureParams p = FixtureClipA();
  p.seconds = 5;
  const std::string input = FixtureFile("video-five-seconds.mkv", p);
  TRun run;
  const std::string out = Dir.file("keys.mkv");
  // Options in one string are separated by CR LF.
  ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "", "g=250\r\nforce_key_frames=1,2.5,00:00:04")))
      << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  AVFormatContext* raw = nullptr;
  ASSERT_GE(FF.avformat_open_input(&raw, out.c_str(), nullptr, nullptr), 0);
  TInputContextPtr ic(raw);
  TPacketPtr pkt(FF.av_packet_alloc());
  std::vector<int> keys;
  // The continue jumps to the loop's increment expression, so skipped non-video packets are still
  // unreferenced, and n counts only video packets.
  for (int n = 0; FF.av_read_frame(ic.get(), pkt.get()) >= 0; FF.av_packet_unref(pkt.get())) {
    if (ic->streams[pkt->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (pkt->flags & AV_PKT_FLAG_KEY) keys.push_back(n);
    ++n;
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 25, 63, 100}));
}

// Expected sizes are what each encoder accepts for the asked size, not a general rule.
struct TSizeCase {
  const char* Encoder;
  const char* Extension;
  int Width, Height;          // asked for
  int ExpectedW, ExpectedH;   // what the encoder takes
};

class RefusedSizes : public VideoOutput, public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(RefusedSizes, AreRoundedDownWithAWarning) {
  const TSizeCase c = GetParam();
  // The encoder may not be built into the loaded libraries; that case is skipped, not failed.
  if (!HasEncoder(c.Encoder)) GTEST_SKIP() << "no " << c.Encoder;
  TLogCapture log;
  TRun run;
  TOutputOptions o = Record(c.Encoder, "");
  o.FrameSize = std::to_string(c.Width) + "x" + std::to_string(c.Height);
  const std::string out = Dir.file(std::string("sized.") + c.Extension);
  ASSERT_TRUE(run.Build({ClipA()}, out, o)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out, true);
  ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Width, c.ExpectedW);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Height, c.ExpectedH);
  // Rounding the size down must still encode all 50 pictures.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50);
  const bool changed = c.Width != c.ExpectedW || c.Height != c.ExpectedH;
  // The warning is required exactly when the size was altered, so the mpeg4 row, which keeps
  // 320x240, must log none.
  EXPECT_EQ(log.Has("is not supported by encoder"), changed);
}

// Examples: libx264 rounds 321x241 to 320x240, rv10 rounds 360x200 to 352x192 (multiples of 16),
// h263 maps 320x240 to 176x144 and mpeg4 keeps it.
INSTANTIATE_TEST_SUITE_P(Encoders, RefusedSizes,
                         ::testing::Values(TSizeCase{"libx264", "mkv", 321, 241, 320, 240},
                                           TSizeCase{"rv10", "rm", 360, 200, 352, 192},
                                           TSizeCase{"rv20", "rm", 322, 242, 320, 240},
                                           TSizeCase{"h263", "avi", 320, 240, 176, 144},
                                           TSizeCase{"mpeg4", "avi", 320, 240, 320, 240}),
                         [](const auto& info) { return std::string(info.param.Encoder); });

// The output takes the frame size the options left, the last input's; the
// first input's pictures are scaled up to it, and the change is logged once.
TEST_F(VideoOutput, ASizeChangeMidRunIsScaledToTheOutputSize) {
  TLogCapture log;
  TRun run;
  TOutputOptions o = Record("mpeg4", "mp2");
  // Join puts both inputs into one output, so the 160x120 clip A and clip B follow each other in a
  // single video stream.
  o.Join = true;
  const std::string out = Dir.file("resized.mkv");
  ASSERT_TRUE(run.Build({ClipA(), FixtureFile("video-b.mkv", FixtureClipB())}, out, o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  int changes = 0;
  // Exact text match: the size change of input 1 must be logged once and at llQuiet, not once per
  // picture.
  for (const auto& line : log.Lines())
    if (line.Text == "Input Stream #1.0 frame size changed to 320x240, yuv420p") {
      ++changes;
      EXPECT_EQ(line.Level, llQuiet);
    }
  EXPECT_EQ(changes, 1);
  const TProbe probe = Probe(out, true);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Width, 320);
  // 50 pictures from each input, none lost at the switch.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 100);
}

// `clip` as MPEG-2 in MPEG-TS whose pictures are `width` x `height` from the
// 26th on.
TFixtureParams SizeChangingTs(TFixtureParams clip, int width, int height) {
  clip.container = "mpegts";
  clip.videoCodec = "mpeg2video";
  // Counted from zero, so pictures 0 to 24 keep the clip's own size.
  clip.sizeChangeAt = 25;
  clip.changedWidth = width;
  clip.changedHeight = height;
  return clip;
}

TEST_F(VideoOutput, AnInputThatChangesSizeKeepsTheOutputSize) {
  const std::string input = FixtureFile("video-size-change.ts", SizeChangingTs(FixtureClipA(), 320, 240));
  ASSERT_FALSE(input.empty());
  TLogCapture log;
  TRun run;
  const std::string out = Dir.file("steady.mkv");
  ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "mp2"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  int changes = 0;
  for (const auto& line : log.Lines())
    if (line.Text == "Input Stream #0.0 frame size changed to 320x240, yuv420p") ++changes;
  EXPECT_EQ(changes, 1);
  const TProbe probe = Probe(out, true);
  // The output keeps clip A's 160 width after the input grows to 320x240.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Width, 160);
  // The count is compared with the input's own decoded count rather than a fixed 50.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, Probe(input, true).Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames);
}

// The size check looks at the decoded pictures: a chain's output of another
// size is no change of the input, a real change is named once, and the chain
// is built again for the new pictures.
TEST_F(VideoOutput, WithAFilterChainOnlyRealInputSizeChangesAreNamed) {
  // 320x240 red, then 160x120 green.
  TFixtureParams shrinking = SizeChangingTs(FixtureClipB(), 160, 120);
  // Solid red before the change and solid green after it, so a horizontal flip leaves each
  // picture's colour where it was.
  shrinking.colours = {TFixtureColour::Red, TFixtureColour::Green};
  struct TCase {
    const char* Name;
    std::string Input;
    const char* Options;
    const char* Change;  // the line expected once, or none
    int Width;
    bool Solid;  // solid colours, which flipping leaves as they are
  };
  // The first case changes only the output size (s=320x240 on a 160x120 input) and must name no
  // change. The other two change the decoded input and must name it exactly once.
  const TCase cases[] = {
      {"another output size", ClipA(), "vf=hflip\r\ns=320x240", nullptr, 320, false},
      {"growing input", FixtureFile("video-size-change.ts", SizeChangingTs(FixtureClipA(), 320, 240)), "vf=hflip",
       "Input Stream #0.0 frame size changed to 320x240, yuv420p", 160, false},
      {"shrinking input", FixtureFile("video-size-shrink.ts", shrinking), "vf=hflip",
       "Input Stream #0.0 frame size changed to 160x120, yuv420p", 320, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Input.empty());
    TLogCapture log;
    TRun run;
    const std::string out = Dir.file("flipped.mkv");
    ASSERT_TRUE(run.Build({c.Input}, out, Record("mpeg4", "mp2", c.Options))) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    std::vector<std::string> changes;
    for (const auto& line : log.Lines())
      if (line.Text.find("frame size changed") != std::string::npos) changes.push_back(line.Text);
    // A missing Change means the list of size-change lines must be empty.
    EXPECT_EQ(changes, c.Change ? std::vector<std::string>{c.Change} : std::vector<std::string>{});
    // The chain never gets pictures of a shape it was not built for.
    EXPECT_FALSE(log.Has("Changing video frame properties on the fly"));
    // Whether each picture is red near its bottom right corner: the new,
    // smaller pictures fill the whole output too.
    auto reds = [](const std::string& path, int width) {
      std::vector<bool> red;
      ForEachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
        if (width) EXPECT_EQ(frame.width, width);
        // The V plane is half size, so 7/16 of the picture's width and height in it is 7/8 of the
        // picture, near the bottom right. A V above 128 counts as red.
        red.push_back(frame.data[2][(frame.height * 7 / 16) * frame.linesize[2] + frame.width * 7 / 16] > 128);
        return true;
      });
      return red;
    };
    // Width 0 skips the size check for the input, whose size changes in two cases.
    const std::vector<bool> in = reds(c.Input, 0), written = reds(out, c.Width);
    EXPECT_EQ(written.size(), in.size());
    // Only solid pictures can be compared one by one, because flipping moves the content of the
    // other clips.
    if (c.Solid) EXPECT_EQ(written, in);
  }
}

// Each input of a join has a chain of its own, whatever its size.
TEST_F(VideoOutput, EveryInputOfAJoinIsFiltered) {
  TFixtureParams red = FixtureClipA();
  // Red and green have opposite V levels, so after negation the two halves of the join are told
  // apart by V alone.
  red.colours = {TFixtureColour::Red};
  TFixtureParams green = FixtureClipB();
  green.colours = {TFixtureColour::Green};
  TRun run;
  TOutputOptions o = Record("mpeg4", "mp2", "vf=negate");
  o.Join = true;
  const std::string out = Dir.file("negated.mkv");
  ASSERT_TRUE(run.Build({FixtureFile("video-red.mkv", red), FixtureFile("video-green-b.mkv", green)}, out, o))
      << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  // Negated, red's high V becomes low and green's low V high.
  std::vector<int> v;
  ASSERT_TRUE(ForEachDecodedFrame(out, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
    v.push_back(frame.data[2][(frame.height / 4) * frame.linesize[2] + frame.width / 4]);
    return true;
  }));
  ASSERT_EQ(v.size(), 100u);
  // Pictures 0 to 49 come from the red input and must read low; 50 to 99 come from the green one
  // and must read high. A picture left unfiltered at either side shows as a mismatch.
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i] > 128, i >= 50) << "picture " << i;
}

// A filter that holds a picture back (yadif keeps one to look ahead) gives it
// up at the end of each input: alone and at a join's switch.
TEST_F(VideoOutput, AFilterThatHoldsPicturesBackLosesNone) {
  // One input checks the end of the run; two joined copies of the same clip also check the switch
  // between inputs.
  for (const int inputs : {1, 2}) {
    SCOPED_TRACE(inputs);
    TRun run;
    TOutputOptions o = Record("mpeg4", "mp2", "vf=yadif");
    o.Join = inputs > 1;
    const std::string out = Dir.file("yadif-" + std::to_string(inputs) + ".mkv");
    ASSERT_TRUE(run.Build(std::vector<std::string>(static_cast<std::size_t>(inputs), ClipA()), out, o))
        << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    // 50 pictures per input: a picture held by yadif and never given back lowers the count.
    EXPECT_EQ(Probe(out, true).Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50 * inputs);
  }
}

TEST_F(VideoOutput, PreviewBitmapsStartWithTheFirstPicture) {
  TRun run;
  std::vector<int> frames;
  QSize size;
  // Preview bitmaps are enabled here before the handler is bound and before the run is built.
  run.Encoder.SetPreviewBitmap(true);
  run.Encoder.OnPreviewBitmap.Set([&](void*, const TPreviewInfo& info) {
    frames.push_back(info.FrameNumber);
    size = info.Bitmap->size();
  });
  ASSERT_TRUE(run.Build({ClipA()}, Dir.file("previewed.mkv"), Record("mpeg4", "mp2"))) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  ASSERT_FALSE(frames.empty());
  // Numbering starts at 1, so the first picture encoded is the first previewed.
  EXPECT_EQ(frames.front(), 1);
  // The preview keeps clip A's 160x120 size.
  EXPECT_EQ(size, QSize(160, 120));
}

TEST_F(VideoOutput, DeinterlacingKeepsEveryFrame) {
  TRun run;
  const std::string out = Dir.file("deinterlaced.mkv");
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("mpeg4", "mp2", "deinterlace=1"))) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  // All 50 pictures of clip A must survive deinterlacing.
  EXPECT_EQ(Probe(out, true).Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50);
}

}  // namespace
