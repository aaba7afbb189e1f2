// A task's transcode end to end: inputs in, one output file out, with stream
// copy and encoding, limits, join, stop, bad input; and the small rules of
// the set-up and dispatch that can be checked on their own.
#include "FFEncode.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg_run.h"
#include "LogCapture.h"
#include "TranscodeHarness.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The "Stream mapping:" lines (the container dumps also start "  Stream #").
std::vector<std::string> MappingLines(const TLogCapture& log) {
  // Collects, in capture order, the log lines that begin with two spaces and "Stream #" and also
  // contain " -> #". The prefix alone would also match the container dump lines, so the arrow is
  // what picks out the mapping report; rfind(prefix, 0) == 0 is a prefix test that looks only at
  // position 0.
  std::vector<std::string> out;
  for (const auto& line : log.Lines())
    if (line.Text.rfind("  Stream #", 0) == 0 && line.Text.find(" -> #") != std::string::npos)
      out.push_back(line.Text);
  return out;
}

// Shared fixture for the end-to-end runs. Each test gets a new object, so SetUp loads the engine
// libraries every time and each test writes its outputs into its own temporary directory Dir.
class Transcode : public ::testing::Test {
 protected:
  // An assertion failing in SetUp stops the test before its body runs, and the loader's last error
  // text is printed with it.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }

  // "A": 2 s of 160x120 mpeg4 at 25 fps with 44.1 kHz stereo mp2 in MKV;
  // "B": the same at 320x240.
  static std::string ClipA() { return FixtureFile("transcode-a.mkv", FixtureClipA()); }
  // Both clips come from FixtureFile, which is given a file name and the clip's parameters and
  // returns a path.
  static std::string ClipB() { return FixtureFile("transcode-b.mkv", FixtureClipB()); }
  // Converts `inputs` into `out` and reads the output back, decoded. A run
  // that is refused or does not complete fails the test and gives a probe
  // that did not open.
  static TProbe Convert(const std::vector<std::string>& inputs, const std::string& out, const TOutputOptions& options,
                        const std::vector<TInputOptions>& inputOptions = {}) {
    // Convert is for tests that care only about the result. ADD_FAILURE is non-fatal, so the
    // caller keeps going with an unopened probe, and its own assertions on the probe's streams
    // then stop it.
    TRun run;
    // A false Build means the run was refused during set-up; SetUpError holds the reason.
    if (!run.Build(inputs, out, options, inputOptions)) {
      ADD_FAILURE() << run.SetUpError;
      return {};
    }
    // Go runs the task to its end and returns how it finished.
    const TTerminateInfo end = run.Go();
    // A run that was stopped or that failed is not Completed, and both count as failures here.
    if (!end.Completed) {
      ADD_FAILURE() << "not completed: " << end.ErrorText;
      return {};
    }
    // Passing true makes the probe decode the output as well, so DecodedFrames is filled.
    return Probe(out, true);
  }
  // Every output path comes from Dir.file, so files from different tests never share a directory.
  TTempDir Dir;
};

// ---- encoding and copying -----------------------------------------------------------

TEST_F(Transcode, EncodesToH264AndAacWithEveryFrameAndTheWholeAudio) {
  // The H.264 cases skip rather than fail when the build has no libx264 encoder.
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 in this build";
  TRun run;
  const std::string out = Dir.file("a.mp4");
  // The third argument of Record carries extra options; "bf=2" allows B-frames, so the encoder
  // holds pictures back and reorders them.
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("libx264", "aac", "bf=2"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  EXPECT_FALSE(end.HasError);
  const TProbe probe = Probe(out, true);
  ASSERT_TRUE(probe.Opened);
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->Codec, "h264");
  EXPECT_EQ(a->Codec, "aac");
  // The drain at the end delivers the pictures the encoder held back.
  EXPECT_EQ(v->Packets, 50);
  // 2 s at 25 fps is 50 pictures, and every one of them must also decode.
  EXPECT_EQ(v->DecodedFrames, 50);
  // The audio has to cover the whole 2 s of the input to within 50 ms.
  EXPECT_NEAR(a->Duration, 2.0, 0.05);
  // The first video packet must be a key frame, or a player could not start at the beginning.
  EXPECT_TRUE(v->FirstIsKey);
}

// libx264 without any option takes the old codec context's defaults of the
// settings it once took from there (Baseline, as then); naming x264's own
// preset takes x264's choice of them all (High).
TEST_F(Transcode, Libx264TakesTheOldContextDefaultsUnlessItsOwnPresetIsNamed) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 in this build";
  // Each case pairs the extra options with the profile the video stream must carry: an empty
  // string should give Constrained Baseline, and "preset=medium" should give High.
  const std::pair<const char*, int> cases[] = {{"", FF_PROFILE_H264_CONSTRAINED_BASELINE},
                                               {"preset=medium", FF_PROFILE_H264_HIGH}};
  for (const auto& [extra, profile] : cases) {
    SCOPED_TRACE(extra);
    // The capture starts at verbose level so that the notice about old defaults, checked at the
    // end of each case, is among the captured lines.
    TLogCapture log(nullptr, llVerbose);
    // The options are part of the file name, so the two cases write "profile.mp4" and
    // "profilepreset=medium.mp4".
    const std::string out = Dir.file(std::string("profile") + extra + ".mp4");
    // The probe Convert returns is not needed here; any failure of the run has already been
    // recorded.
    Convert({ClipA()}, out, Record("libx264", "aac", extra));
    // Starting at FF_PROFILE_UNKNOWN means a file with no video stream fails the comparison
    // instead of passing by chance.
    int written = FF_PROFILE_UNKNOWN;
    DecodeStreams(
        out,
        [&](AVFormatContext&, AVStream& st) {
          // Only the profile that the muxer stored in the video stream's codec parameters is read.
          if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) written = st.codecpar->profile;
          return false;
        },
        [](const AVStream&, const AVFrame&) { return true; });
    EXPECT_EQ(written, profile);
    // !*extra is true only for the empty options string, so the notice must appear exactly when no
    // option is named, and must be absent for the preset case.
    EXPECT_EQ(log.Has("Options not given to libx264 keep their old defaults"), !*extra);
  }
}

// One row per output container: the extension picks the container, and the two names are the
// codecs the reader is expected to report for the copied streams.
struct TCopyCase {
  const char* Extension;
  const char* Video;  // codec names a reader reports (MP4 files MPEG audio of
  const char* Audio;  // every layer under one object type, read back as mp3)
};

// The parameterised suites inherit Transcode, so they get the same library loading and temporary
// directory.
class CopyInto : public Transcode, public ::testing::WithParamInterface<TCopyCase> {};

TEST_P(CopyInto, KeepsEveryPacketAndTheDuration) {
  const TCopyCase c = GetParam();
  TRun run;
  const std::string out = Dir.file(std::string("copy.") + c.Extension);
  // "copy" for both streams passes the packets through without decoding them.
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("copy", "copy"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  // The input is probed without decoding, because only its packet counts are compared.
  const TProbe in = Probe(ClipA());
  const TProbe probe = Probe(out);
  ASSERT_TRUE(probe.Opened);
  ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO) && probe.Of(AVMEDIA_TYPE_AUDIO));
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Codec, c.Video);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_AUDIO)->Codec, c.Audio);
  // Stream copy must keep the packet count of each stream unchanged, whatever the container.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, in.Of(AVMEDIA_TYPE_VIDEO)->Packets);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_AUDIO)->Packets, in.Of(AVMEDIA_TYPE_AUDIO)->Packets);
  // A container may round times, so the copied video is allowed 0.1 s either side of 2 s.
  EXPECT_NEAR(probe.Of(AVMEDIA_TYPE_VIDEO)->Duration, 2.0, 0.1);
}

// The test names use the extension (for example
// Containers/CopyInto.KeepsEveryPacketAndTheDuration/mp4), so each extension must appear in only
// one row.
INSTANTIATE_TEST_SUITE_P(Containers, CopyInto,
                         ::testing::Values(TCopyCase{"mkv", "mpeg4", "mp2"}, TCopyCase{"avi", "mpeg4", "mp2"},
                                           TCopyCase{"mp4", "mpeg4", "mp3"}, TCopyCase{"ts", "mpeg4", "mp2"},
                                           TCopyCase{"mov", "mpeg4", "mp2"}),
                         [](const auto& info) { return std::string(info.param.Extension); });

// A stream one output encodes also feeds the outputs that copy it, packet for
// packet, in the same file.
TEST_F(Transcode, ADecodedStreamAlsoFeedsItsCopies) {
  TRun run;
  const std::string out = Dir.file("encoded-and-copied.mkv");
  // The options are separated by "\r\n": after the encoded streams, "vcodec=copy" with "newvideo"
  // adds a copied video stream, and "acodec=copy" with "newaudio" adds a copied audio stream.
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("mpeg4", "mp2", "vcodec=copy\r\nnewvideo\r\nacodec=copy\r\nnewaudio")))
      << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe in = Probe(ClipA(), true);
  const TProbe probe = Probe(out, true);
  // Two encoded streams plus two copies make four.
  ASSERT_EQ(probe.Streams.size(), 4u);
  // Encoded video, encoded audio, then the two copies.
  for (std::size_t i = 0; i < probe.Streams.size(); ++i) {
    SCOPED_TRACE(i);
    const TProbeStream& s = probe.Streams[i];
    // Each output stream is compared with the input stream of the same media type.
    const TProbeStream* source = in.Of(s.Type);
    ASSERT_TRUE(source);
    // Only the copies, at index 2 and above, must match the input packet for packet; every stream,
    // encoded or copied, must decode to as many frames as its source.
    if (i >= 2) EXPECT_EQ(s.Packets, source->Packets);
    EXPECT_EQ(s.DecodedFrames, source->DecodedFrames);
  }
}

// ---- inputs of every common container ---------------------------------------------------------

struct TInputCase {
  // Name is used both as the fixture's file extension and as the test name suffix; Container is
  // the muxer that writes the fixture.
  const char* Name;
  const char* Container;
  const char* Video;
  const char* Audio;
};

class FromContainer : public Transcode, public ::testing::WithParamInterface<TInputCase> {
 protected:
  // Returns an empty path when this build lacks either fixture encoder; the tests turn that into a
  // skip.
  std::string Input() {
    const TInputCase c = GetParam();
    if (!HasEncoder(c.Video) || !HasEncoder(c.Audio)) return {};
    TFixtureParams p = FixtureClipA();
    p.container = c.Container;
    p.videoCodec = c.Video;
    p.audioCodec = c.Audio;
    // The file name is built from Name, for example "from-mp4.mp4".
    return FixtureFile(std::string("from-") + c.Name + "." + c.Name, p);
  }
};

TEST_P(FromContainer, EncodesEveryFrameAndTheWholeAudio) {
  const std::string input = Input();
  if (input.empty()) GTEST_SKIP() << "an encoder of the fixture is missing";
  TRun run;
  const std::string out = Dir.file("encoded.mkv");
  ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "mp2"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out, true);
  ASSERT_TRUE(probe.Opened);
  // 50 decoded pictures is all of the 2 s at 25 fps, so no picture may be lost whatever the input
  // container.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50);
  EXPECT_NEAR(probe.Of(AVMEDIA_TYPE_AUDIO)->Duration, 2.0, 0.1);
  // The container's overall duration is given a wider margin of 0.15 s than the audio stream's.
  EXPECT_NEAR(probe.Duration, 2.0, 0.15);
}

TEST_P(FromContainer, CopiesEveryPacket) {
  const std::string input = Input();
  if (input.empty()) GTEST_SKIP() << "an encoder of the fixture is missing";
  TRun run;
  const std::string out = Dir.file("copied.mkv");
  ASSERT_TRUE(run.Build({input}, out, Record("copy", "copy"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe in = Probe(input);
  const TProbe probe = Probe(out, true);
  ASSERT_TRUE(probe.Opened);
  // With stream copy, the video packet count must match the input's, and the copies must still
  // decode to all 50 pictures.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, in.Of(AVMEDIA_TYPE_VIDEO)->Packets);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50);
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_AUDIO)->Packets, in.Of(AVMEDIA_TYPE_AUDIO)->Packets);
  EXPECT_NEAR(probe.Duration, 2.0, 0.15);
}

// Seven input containers, each made with its own pair of encoders; a row whose encoders are
// missing is skipped, not failed.
INSTANTIATE_TEST_SUITE_P(Inputs, FromContainer,
                         ::testing::Values(TInputCase{"mp4", "mp4", "libx264", "aac"},
                                           TInputCase{"mkv", "matroska", "mpeg4", "mp2"},
                                           TInputCase{"avi", "avi", "mpeg4", "libmp3lame"},
                                           TInputCase{"ts", "mpegts", "mpeg2video", "mp2"},
                                           TInputCase{"ogg", "ogg", "libtheora", "libvorbis"},
                                           TInputCase{"asf", "asf", "wmv2", "wmav2"},
                                           TInputCase{"mov", "mov", "mjpeg", "pcm_s16le"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- limits -------------------------------------------------------------------------------

struct TLimitCase {
  // Name is the test suffix, Extra is the limiting option, and Frames is the video packet count
  // the output must have.
  const char* Name;
  const char* Extra;
  int Frames;
};

class Limits : public Transcode, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(Limits, EndTheRunAtTheLimit) {
  TRun run;
  const std::string out = Dir.file("limit.mkv");
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("mpeg4", "mp2", GetParam().Extra))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out);
  ASSERT_TRUE(probe.Opened);
  // "vframes=10" should give 10 packets; "t=1" should give 1 s at 25 fps, which is 25 packets.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, GetParam().Frames);
}

// The test names are the option names, "vframes" and "t".
INSTANTIATE_TEST_SUITE_P(Options, Limits,
                         ::testing::Values(TLimitCase{"vframes", "vframes=10", 10}, TLimitCase{"t", "t=1", 25}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Clip B is the 320x240 clip. At the requested 2,000,000 bit/s its 2 s would be about 500,000
// bytes, far over the 20,000-byte limit, so the limit must end the run early.
TEST_F(Transcode, FileSizeLimitEndsEarlyAndStillWritesTheTrailer) {
  TRun run;
  const std::string out = Dir.file("fs.mkv");
  ASSERT_TRUE(run.Build({ClipB()}, out, Record("mpeg4", "mp2", "fs=20000\r\nvb=2000000"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  // Reaching the size limit counts as a normal end: the run is Completed.
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out);
  // The probe opening at all shows that the file was closed properly with its trailer.
  ASSERT_TRUE(probe.Opened);
  EXPECT_LT(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, 50);
  // The output must hold some but not all of the 50 pictures.
  EXPECT_GT(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, 0);
  EXPECT_GT(probe.Duration, 0.0);
}

// ---- join ---------------------------------------------------------------------------------

TEST_F(Transcode, JoinWritesOneFileWithContinuousTimeStamps) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 in this build";
  TRun run;
  const std::string out = Dir.file("join.mp4");
  TOutputOptions o = Record("libx264", "aac", "bf=2");
  // With Join set, all inputs go into one output one after the other, instead of each input making
  // its own task.
  o.Join = true;
  ASSERT_TRUE(run.Build({ClipA(), ClipB()}, out, o)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;

  const TProbe probe = Probe(out, true);
  ASSERT_TRUE(probe.Opened);
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  // Two 2 s inputs at 25 fps give 100 pictures.
  EXPECT_EQ(v->Packets, 100);
  EXPECT_EQ(v->DecodedFrames, 100);
  // Decoding times must rise strictly in both streams, including across the boundary between the
  // two inputs.
  for (const TProbeStream* s : {v, a})
    for (std::size_t i = 1; i < s->Dts.size(); ++i) ASSERT_LT(s->Dts[i - 1], s->Dts[i]) << "packet " << i;
  // The 51st picture (the first of the second input) sits at 2 s.
  std::vector<std::int64_t> pts = v->Pts;
  // The presentation times are sorted first, because with B-frames the packets are not stored in
  // presentation order.
  std::sort(pts.begin(), pts.end());
  ASSERT_GE(pts.size(), 51u);
  // The times are divided by 1e6 to give seconds. The tolerance of 0.041 s is just over one
  // picture at 25 fps (0.04 s).
  EXPECT_NEAR((pts[50] - pts[0]) / 1e6, 2.0, 0.041);
  // The audio of both inputs together lasts 4 s.
  EXPECT_NEAR(a->Duration, 4.0, 0.1);

  // Progress is filled while the run goes, so it is read under run.Lock.
  std::lock_guard l(run.Lock);
  ASSERT_FALSE(run.Progress.empty());
  // The last report has FileIndex -1, which marks the end of the whole run rather than one input.
  EXPECT_EQ(run.Progress.back().FileIndex, -1);
  // Integer division by 100000 checks the total to 0.1 s: 40 means any value from 4,000,000 to
  // 4,099,999, that is 4.0 s up to just under 4.1 s.
  EXPECT_EQ(run.Progress.back().TotalDuration / 100000, 40);
}

TEST_F(Transcode, JoinCopiesTheChaptersOnce) {
  // The fixture has two chapters, 0–1 s "One" and 1.2–2 s "Two", in a 2 s clip.
  const std::string input =
      FixtureFile("transcode-chapters.mkv", FixtureChapterClip({{0, 1, "One"}, {1.2, 2, "Two"}}, 2.0));
  ASSERT_FALSE(input.empty());
  TRun run;
  const std::string out = Dir.file("chapters.mkv");
  TOutputOptions o = Record("mpeg4", "mp2");
  o.Join = true;
  // The same file is joined with itself; the output must still have two chapters, so the second
  // input's chapters are not added again.
  ASSERT_TRUE(run.Build({input, input}, out, o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  const TProbe probe = Probe(out);
  ASSERT_EQ(probe.Chapters, 2);
  // The second chapter keeps its start of 1.2 s.
  EXPECT_NEAR(probe.ChapterTimes[1].first, 1.2, 0.01);
}

// Checks that a size limit on an output that writes no file still lets the run complete.
TEST_F(Transcode, FileSizeLimitOnAnOutputWithoutAFile) {
  TRun run;
  TOutputOptions o = Record("mpeg4", "mp2", "fs=1000");
  // The "null" format writes no file, so there is no file size to measure against the 1000-byte
  // limit.
  o.FileFormat = "null";
  ASSERT_TRUE(run.Build({ClipA()}, Dir.file("nothing.null"), o)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  EXPECT_TRUE(end.Completed) << end.ErrorText;
}

TEST_F(Transcode, AnRtpOnlyOutputLogsItsSessionDescription) {
  TLogCapture log;
  TRun run;
  // An empty video codec together with DisableVideo gives an audio-only output.
  TOutputOptions o = Record("", "mp2");
  o.FileFormat = "rtp";
  o.DisableVideo = true;
  ASSERT_TRUE(run.Build({ClipA()}, Dir.file("session.rtp"), o)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  bool found = false;
  for (const auto& line : log.Lines())
    if (line.Text.rfind("SDP:\r\nv=0", 0) == 0) found = line.Level == llInfo;
  EXPECT_TRUE(found);
}

// ---- stop -------------------------------------------------------------------------------------

TEST_F(Transcode, StopKeepsAPlayableFileWithItsTrailer) {
  TRun run;
  const std::string out = Dir.file("stopped.mkv");
  // Paced to real time, so the run is surely still going at the first report.
  ASSERT_TRUE(run.Build({ClipB()}, out, Record("mpeg4", "mp2"), {[] {
                          TInputOptions in;
                          ResetInputOptions(in);
                          in.ExtraOptions = "re=1";
                          return in;
                        }()}))
      << run.SetUpError;
  std::atomic<bool> stopped{false};
  // exchange(true) returns the old value, so only the first progress report starts the stop; later
  // reports do nothing.
  run.OnEachProgress = [&](TRun& r, const TProgressInfo&) {
    // StopTasks is called from a detached thread, not from inside the progress callback itself.
    if (!stopped.exchange(true)) std::thread([&r] { r.Encoder.StopTasks(false); }).detach();
  };
  const TTerminateInfo end = run.Go();
  EXPECT_TRUE(stopped);
  // A stopped run is not Completed but reports no error either.
  EXPECT_FALSE(end.Completed);
  EXPECT_FALSE(end.HasError) << end.ErrorText;
  const TProbe probe = Probe(out);
  // If the output opens, its trailer was written even though the run was cut short.
  ASSERT_TRUE(probe.Opened) << "the stopped output cannot be read";
  EXPECT_GT(probe.Duration, 0.0);
  // Fewer than 50 pictures shows the run really ended early.
  EXPECT_LT(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, 50);
}

// ---- bad input ----------------------------------------------------------------------------------

TEST_F(Transcode, MissingEncoderEndsTheTaskWithTheTextAfterTheDumpAndNoFile) {
  // A container whose default audio codec this build cannot encode, chosen
  // at run time: audio only, so the stream is #0.0.
  std::string extension;
  // The codec id found by the loop below is kept so the expected error text can be built from it.
  AVCodecID id = AV_CODEC_ID_NONE;
  void* it = nullptr;
  while (const AVOutputFormat* of = FF.av_muxer_iterate(&it)) {
    // Muxers are skipped when they have no extension, write no file (AVFMT_NOFILE), or need a
    // number in the file name (AVFMT_NEEDNUMBER).
    if (!of->extensions || (of->flags & AVFMT_NOFILE) || (of->flags & AVFMT_NEEDNUMBER)) continue;
    // Only a muxer whose default audio codec exists but has no encoder in this build is of use
    // here.
    if (of->audio_codec == AV_CODEC_ID_NONE || FF.avcodec_find_encoder(of->audio_codec)) continue;
    // find returns npos when there is no comma, and substr(0, npos) keeps the whole string; with a
    // list "a,b" the first extension is "a".
    const std::string first = std::string(of->extensions).substr(0, std::string(of->extensions).find(','));
    // The run picks its muxer from the output name, so guessing from "x.<extension>" must lead
    // back to this same muxer.
    if (FF.av_guess_format(nullptr, ("x." + first).c_str(), nullptr) != of) continue;
    extension = first;
    id = of->audio_codec;
    break;
  }
  if (extension.empty()) GTEST_SKIP() << "every default audio codec has an encoder here";
  TLogCapture log;
  TRun run;
  const std::string out = Dir.file("noenc." + extension);
  // Empty codec names leave the audio codec to the container's default, which is the one that has
  // no encoder.
  TOutputOptions o = Record("", "");
  o.DisableVideo = true;
  ASSERT_TRUE(run.Build({ClipA()}, out, o)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  EXPECT_TRUE(end.HasError);
  EXPECT_EQ(end.ErrorText,
            FormatText("Encoder (codec id %d) not found for output stream #0.0 (Audio)", static_cast<int>(id)));
  // The mapping report must come out before the error text.
  EXPECT_TRUE(log.Has("Stream mapping:")) << "the mapping is reported before the error";
  // The failed run must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Transcode, TruncatedFileConvertsWhatCanBeRead) {
  const std::string whole = ClipA();
  const std::string cut = Dir.file("cut.mkv");
  std::filesystem::copy_file(whole, cut);
  // The copy is cut to half the size of the whole clip, so the input ends in the middle of its
  // data.
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
  TRun run;
  const std::string out = Dir.file("fromcut.mkv");
  ASSERT_TRUE(run.Build({cut}, out, Record("mpeg4", "mp2"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  // A cut-off input still counts as a completed run, not an error.
  EXPECT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out);
  ASSERT_TRUE(probe.Opened);
  // Something between the first few pictures and the full 50 must come through.
  EXPECT_GT(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, 5);
  EXPECT_LT(probe.Of(AVMEDIA_TYPE_VIDEO)->Packets, 50);
}

// A stop at any point of a run ends it with exactly one notice for the task
// (and the all-tasks notice); the sanitizer build sees that nothing leaks.
TEST_F(Transcode, StopInEveryPhaseGivesOneNotice) {
  // Each phase is a point in the run at which the stop is made.
  enum Phase { BeforeStart, AfterSetUp, InTheLoop, AtTheEnd };
  for (const Phase phase : {BeforeStart, AfterSetUp, InTheLoop, AtTheEnd}) {
    SCOPED_TRACE(phase);
    TRun run;
    ASSERT_TRUE(run.Build({ClipA()}, Dir.file("phase.mkv"), Record("mpeg4", "mp2"))) << run.SetUpError;
    std::atomic<bool> once{false};
    // once lets the stop happen only the first time, even if the callback that calls stop fires
    // again.
    auto stop = [&] {
      if (!once.exchange(true)) run.Encoder.StopTasks(false);
    };
    if (phase == AfterSetUp) {
      // With these two settings, the log callback below receives the "Stream mapping:" line, which
      // is logged once set-up has finished.
      GetFFLogger()->TriggerEventInMainThread = false;
      GetFFLogger()->SetLogLevel(llVerbose);
      GetFFLogger()->SetOnLog([&](void*, std::uint32_t, TLogLevel, const std::string& line) {
        if (line == "Stream mapping:") stop();
      });
    }
    // InTheLoop stops at the first progress report.
    if (phase == InTheLoop) run.OnEachProgress = [&](TRun&, const TProgressInfo&) { stop(); };
    if (phase == AtTheEnd)
      run.OnEachProgress = [&](TRun&, const TProgressInfo& p) {
        // AtTheEnd stops only at the final report, the one with FileIndex -1.
        if (p.FileIndex == -1) stop();
      };
    // The task is started directly rather than through Go, so the test can act between the start
    // and the end; for BeforeStart the stop follows at once.
    run.Encoder.StartTask(1);
    if (phase == BeforeStart) stop();
    // Waits up to 60 s for AllEnded, pumping events meanwhile so that notices can be delivered.
    ASSERT_TRUE(TEventWaitPumpingFor(run.AllEnded, 60s));
    // The log callback refers to this iteration's run and once, which are destroyed at the end of
    // the iteration, so it is removed before that happens.
    GetFFLogger()->SetOnLog(nullptr);
    std::lock_guard l(run.Lock);
    int taskNotices = 0, allNotices = 0;
    // Notices with TaskIndex 0 are counted as notices for the task; every other notice is counted
    // as the all-tasks notice.
    for (const auto& n : run.Notices) (n.TaskIndex == 0 ? taskNotices : allNotices) += 1;
    EXPECT_EQ(taskNotices, 1);
    EXPECT_EQ(allNotices, 1);
    // Stopping is not an error in any phase.
    for (const auto& n : run.Notices) EXPECT_FALSE(n.HasError) << n.ErrorText;
  }
}

TEST_F(Transcode, TruncatedPacketIsSkippedUnlessXerror) {
  // A rawvideo NUT with one packet cut short fails to decode that packet.
  const std::string broken = FixtureFile("transcode-truncated.nut", FixtureTruncatedRawClip());
  ASSERT_FALSE(broken.empty());
  {
    TRun run;
    // An empty audio codec is passed for this video-only fixture.
    ASSERT_TRUE(run.Build({broken}, Dir.file("t1.mkv"), Record("mpeg4", ""))) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    // Without xerror, the packet that fails to decode is skipped and the run completes.
    EXPECT_TRUE(end.Completed) << end.ErrorText;
  }
  {
    TRun run;
    // With "xerror=1", the same decoding error ends the task with an error.
    ASSERT_TRUE(run.Build({broken}, Dir.file("t2.mkv"), Record("mpeg4", "", "xerror=1"))) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    EXPECT_TRUE(end.HasError);
    EXPECT_EQ(end.ErrorText, "Error while decoding stream #0.0 (Video)");
  }
}

TEST_F(Transcode, TimestampJumpIsClosedUpUnlessCopyts) {
  const std::string ts = FixtureFile("transcode-jump.ts", FixtureJumpingTsClip());
  ASSERT_FALSE(ts.empty());
  for (const bool copyts : {false, true}) {
    TLogCapture log;
    TRun run;
    // Both streams are copied, and the extra option "v=3" is given in both runs.
    TOutputOptions o = Record("copy", "copy", "v=3");
    o.CopyTimestamps = copyts;
    const std::string out = Dir.file(copyts ? "jump-copyts.mkv" : "jump.mkv");
    ASSERT_TRUE(run.Build({ts}, out, o)) << run.SetUpError;
    ASSERT_TRUE(run.Go().Completed);
    // The discontinuity message must be logged only in the run without copyts.
    EXPECT_EQ(log.Has("timestamp discontinuity"), !copyts);
    const TProbe probe = Probe(out);
    const auto* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    std::int64_t biggestGap = 0;
    // The largest step between neighbouring decoding times, in microseconds.
    for (std::size_t i = 1; i < v->Dts.size(); ++i) biggestGap = std::max(biggestGap, v->Dts[i] - v->Dts[i - 1]);
    if (copyts)
      EXPECT_GT(biggestGap, 15000000) << "the jump stays with copyts";
    else
      EXPECT_LT(biggestGap, 1000000) << "the jump is closed up";
  }
}

// ---- inputs whose clock starts late ---------------------------------------------------------

// Earliest presentation time of a stream, in seconds.
double FirstTime(const TProbeStream& s) {
  // Returns -1 when the stream has no packets. It takes the minimum rather than the first element
  // because packets are not always in presentation order, and it divides microseconds by 1e6 to
  // give seconds.
  return s.Pts.empty() ? -1 : *std::min_element(s.Pts.begin(), s.Pts.end()) / 1e6;
}

// The luma of the middle of the first picture of a file: red and green
// pictures of the fixtures differ by 64.
int FirstPictureLuma(const std::string& path) {
  // Stays -1 when the file yields no video frame.
  int luma = -1;
  ForEachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
    // Plane 0 holds luma; the sample at the centre is at row height/2 times the row stride
    // linesize[0], plus column width/2.
    luma = frame.data[0][(frame.height / 2) * frame.linesize[0] + frame.width / 2];
    // Returning false after the first frame, since only the first picture is wanted.
    return false;
  });
  return luma;
}

// An output row for the late-input tests: Name becomes part of the test name, and the three other
// fields give the output's extension and codecs.
struct TLateOutput {
  const char* Name;
  const char* Extension;
  const char* Video;
  const char* Audio;
};

// These overloads let googletest print a parameter by its name in test output, instead of dumping
// its bytes.
void PrintTo(const TInputCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const TLateOutput& c, std::ostream* os) { *os << c.Name; }

// 2 s, red then green, whose clock starts an hour in.
std::string LateFixture(const TInputCase& c) {
  TFixtureParams p = FixtureClipA();
  p.container = c.Container;
  p.videoCodec = c.Video;
  p.audioCodec = c.Audio;
  // No B-frames in the late fixture.
  p.maxBFrames = 0;
  // The first half is red and the second half green, which is what the start-position test relies
  // on.
  p.colours = {TFixtureColour::Red, TFixtureColour::Green};
  // The muxer option output_ts_offset of 3600 s moves the fixture's whole clock an hour forward.
  p.muxerOptions = {{"output_ts_offset", "3600"}};
  return FixtureFile(std::string("late-") + c.Name + "." + c.Name, p);
}

// The parameter is an (input, output) pair, made by Combine in the instantiation below.
class LateInput : public Transcode, public ::testing::WithParamInterface<std::tuple<TInputCase, TLateOutput>> {};

TEST_P(LateInput, GivesAnOutputThatStartsAtZeroAndLastsTheContent) {
  const auto& [in, out] = GetParam();
  const std::string input = LateFixture(in);
  ASSERT_FALSE(input.empty());
  // Guards the premise: the fixture's video must really begin after 3599 s.
  ASSERT_GT(FirstTime(*Probe(input).Of(AVMEDIA_TYPE_VIDEO)), 3599.0) << "the fixture starts late";
  // "vframes" is a safety net only: the fault fills the hour with copies of
  // the first picture.
  const TProbe probe =
      Convert({input}, Dir.file(std::string("late.") + out.Extension), Record(out.Video, out.Audio, "vframes=200"));
  ASSERT_TRUE(probe.Opened);
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  // The MPEG program muxer puts its preload before the first picture.
  for (const TProbeStream* s : {v, a}) EXPECT_LT(FirstTime(*s), 0.6) << s->Codec;
  // All 50 pictures, and no more, must come through.
  EXPECT_EQ(v->DecodedFrames, 50);
  EXPECT_NEAR(a->Duration, 2.0, 0.1);
  EXPECT_NEAR(probe.Duration, 2.0, 0.1);
}

// Combine pairs each of the three inputs with each of the three outputs, nine cases in all, named
// for example "tsToMpegPs".
INSTANTIATE_TEST_SUITE_P(
    Cases, LateInput,
    ::testing::Combine(::testing::Values(TInputCase{"ts", "mpegts", "mpeg2video", "mp2"},
                                         TInputCase{"mp4", "mp4", "mpeg4", "aac"},
                                         TInputCase{"mkv", "matroska", "mpeg4", "mp2"}),
                       ::testing::Values(TLateOutput{"ToMpegPs", "mpg", "mpeg2video", "mp2"},
                                         TLateOutput{"ToMp4", "mp4", "mpeg4", "aac"},
                                         TLateOutput{"Copied", "mkv", "copy", "copy"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
    });

// "ss" as an input option (a seek) and as an output option (decoded and
// dropped) both count from the start of the file, not from its clock's 0.
TEST_F(Transcode, StartPositionOfALateInputCountsFromTheFilesStart) {
  const std::string input = LateFixture(TInputCase{"ts", "mpegts", "mpeg2video", "mp2"});
  ASSERT_FALSE(input.empty());
  // The reference green is read from a separate 0.2 s all-green clip, so the comparison does not
  // depend on the exact luma value the encoder gives green.
  const int green = FirstPictureLuma(FixtureFile("transcode-green.mkv", [] {
    TFixtureParams p = FixtureClipA();
    p.seconds = 0.2;
    p.colours = {TFixtureColour::Green};
    return p;
  }()));
  for (const bool onInput : {true, false}) {
    SCOPED_TRACE(onInput ? "input ss" : "output ss");
    TInputOptions i;
    ResetInputOptions(i);
    TOutputOptions o = Record("mpeg4", "mp2", "vframes=200");
    (onInput ? i.StartTime : o.StartTime) = 1000000;
    const std::string out = Dir.file(onInput ? "ss-in.mkv" : "ss-out.mkv");
    const TProbe probe = Convert({input}, out, o, {i});
    ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO));
    // Starting at 1 s leaves about 1 s at 25 fps, so 25 pictures give or take one.
    EXPECT_NEAR(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 25, 1);
    // The output must still start near zero.
    EXPECT_LT(FirstTime(*probe.Of(AVMEDIA_TYPE_VIDEO)), 0.1);
    // The first picture of the output must be green, which shows the cut was taken from the file's
    // start and not from an hour in.
    EXPECT_NEAR(FirstPictureLuma(out), green, 10) << "the second half of the input is green";
  }
}

// ---- jumps of the input's clock ----------------------------------------------------------

// Warnings of a skipped jump for input stream #0.`stream`.
int JumpWarnings(const TLogCapture& log, int stream) {
  // For stream 1 the prefix is "Input stream #0.1: time stamps jump by ".
  const std::string prefix = "Input stream #0." + std::to_string(stream) + ": time stamps jump by ";
  int n = 0;
  // Only warning-level lines count; the bool adds 1 for a match and 0 otherwise.
  for (const auto& line : log.Lines()) n += line.Level == llWarning && line.Text.rfind(prefix, 0) == 0;
  return n;
}

// The largest step between two decoding times of a stream, in seconds.
double LargestStep(const TProbeStream& s) {
  // Stays 0 when the stream has fewer than two packets.
  std::int64_t step = 0;
  for (std::size_t i = 1; i < s.Dts.size(); ++i) step = std::max(step, s.Dts[i] - s.Dts[i - 1]);
  // Microseconds to seconds.
  return step / 1e6;
}

// Name becomes the test name and part of the fixture's file name.
struct TJumpCase {
  const char* Name;
  // The fixture: clip A (MPEG-4 and MP2, 2 s) in this container, with a jump.
  const char* Container;
  // JumpIn says which streams of the fixture carry the jump; JumpAt and JumpBy are the fixture's
  // jump parameters.
  TFixtureStreams JumpIn;
  double JumpAt, JumpBy;
  // The output.
  const char* Extension;
  const char* Video;
  const char* Audio;
  // Extra input options, such as "re=1" for a paced run.
  const char* InputExtra;
  // Warnings expected for the video and the audio output stream.
  int VideoJumps, AudioJumps;
};

void PrintTo(const TJumpCase& c, std::ostream* os) { *os << c.Name; }

class ClockJump : public Transcode, public ::testing::WithParamInterface<TJumpCase> {};

TEST_P(ClockJump, IsSteppedOverOnceAndTheOutputLastsTheContent) {
  const TJumpCase c = GetParam();
  TFixtureParams p = FixtureClipA();
  p.container = c.Container;
  p.jumpIn = c.JumpIn;
  p.jumpAt = c.JumpAt;
  p.jumpBy = c.JumpBy;
  // The fixture name is built from Name and Container, for example "jump-HoursInMp4Encoded.mp4".
  const std::string input = FixtureFile(std::string("jump-") + c.Name + "." + c.Container, p);
  ASSERT_FALSE(input.empty());
  TLogCapture log;
  TInputOptions in;
  ResetInputOptions(in);
  // An empty InputExtra gives no extra input option.
  in.ExtraOptions = c.InputExtra;
  // "vframes" is a safety net only: the fault fills the gap with copies of a
  // picture.
  const TProbe probe = Convert({input}, Dir.file(std::string("jumped.") + c.Extension),
                               Record(c.Video, c.Audio, "vframes=200"), {in});
  ASSERT_TRUE(probe.Opened);
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  // The jump must neither drop pictures nor add any: exactly 50.
  EXPECT_EQ(v->DecodedFrames, 50);
  for (const TProbeStream* s : {v, a}) {
    EXPECT_NEAR(s->Duration, 2.0, 0.1) << s->Codec;
    // No step between decoding times may reach 0.1 s, so the jump is gone from the output.
    EXPECT_LT(LargestStep(*s), 0.1) << s->Codec;
  }
  EXPECT_NEAR(probe.Duration, 2.0, 0.1);
  // Warnings are counted per input stream: index 0 is video and index 1 is audio, matched against
  // VideoJumps and AudioJumps.
  EXPECT_EQ(JumpWarnings(log, 0), c.VideoJumps);
  EXPECT_EQ(JumpWarnings(log, 1), c.AudioJumps);
}

// The thirteen rows vary the container, which streams jump, whether each stream is copied or
// encoded, and pacing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockJump,
    ::testing::Values(
        TJumpCase{"HoursInEveryStreamEncoded", "matroska", TFixtureStreams::All, 1.0, 10800, "mkv", "mpeg4", "copy",
                  "", 1, 1},
        TJumpCase{"HoursInEveryStreamCopiedToAvi", "matroska", TFixtureStreams::All, 1.0, 10800, "avi", "copy",
                  "copy", "", 1, 1},
        TJumpCase{"HoursInMp4Encoded", "mp4", TFixtureStreams::All, 1.0, 10800, "mp4", "mpeg4", "copy", "", 1, 1},
        TJumpCase{"HoursInAsfEncoded", "asf", TFixtureStreams::All, 1.0, 10800, "mkv", "mpeg4", "copy", "", 1, 1},
        TJumpCase{"PacedRunDoesNotWaitForIt", "matroska", TFixtureStreams::All, 1.0, 10800, "mkv", "mpeg4", "copy",
                  "re=1", 1, 1},
        TJumpCase{"VideoAloneHoursAheadEncoded", "matroska", TFixtureStreams::Video, 0, 3600000, "mkv", "mpeg4",
                  "copy", "", 1, 0},
        TJumpCase{"VideoAloneHoursAheadCopied", "matroska", TFixtureStreams::Video, 0, 3600000, "mp4", "copy",
                  "copy", "", 1, 0},
        TJumpCase{"AudioAloneHoursAheadCopied", "matroska", TFixtureStreams::Audio, 0, 3600000, "mkv", "mpeg4",
                  "copy", "", 0, 1},
        TJumpCase{"HoursInEveryStreamBothEncoded", "matroska", TFixtureStreams::All, 1.0, 10800, "mkv", "mpeg4",
                  "mp2", "", 1, 1},
        TJumpCase{"HoursInAsfBothEncodedToAvi", "asf", TFixtureStreams::All, 1.0, 10800, "avi", "mpeg4",
                  "libmp3lame", "", 1, 1},
        TJumpCase{"AudioAloneHoursAheadEncoded", "matroska", TFixtureStreams::Audio, 0, 3600000, "mkv", "mpeg4",
                  "mp2", "", 0, 1},
        TJumpCase{"VideoAloneHoursAheadInAsfEncoded", "asf", TFixtureStreams::Video, 0, 3600000, "mp4", "mpeg4",
                  "aac", "", 1, 0},
        TJumpCase{"VideoAloneHoursAheadInAsfCopied", "asf", TFixtureStreams::Video, 0, 3600000, "mkv", "copy", "copy",
                  "", 1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// An MPEG-TS whose clock goes back 40 s in the middle: two pieces, the first
// written 40 s in, one after the other (a jump back of more than a minute
// would be read as the clock wrapping round, a jump forward). The loop's own
// rule for clocks that may restart closes it.
TEST_F(Transcode, AJumpBackInATransportStreamIsClosed) {
  // One second of the jumping-TS fixture, made with both of its arguments at zero, is used for
  // each piece.
  TFixtureParams p = FixtureJumpingTsClip(0, 0);
  p.seconds = 1.0;
  const std::string second = FixtureFile("transcode-second-piece.ts", p);
  p.muxerOptions = {{"output_ts_offset", "40"}};
  // The same second again, with its clock moved 40 s on.
  const std::string first = FixtureFile("transcode-first-piece.ts", p);
  ASSERT_FALSE(first.empty() || second.empty());
  const std::string input = Dir.file("back.ts");
  // The bytes of the 40–41 s piece are followed by those of the 0–1 s piece, so the clock goes
  // back 40 s in the middle of the file.
  WriteTextFile(input, ReadWholeFile(first) + ReadWholeFile(second));
  // Video only: DisableAudio is set and the audio codec is empty.
  TOutputOptions o = Record("mpeg4", "", "vframes=200");
  o.DisableAudio = true;
  const TProbe probe = Convert({input}, Dir.file("back.mkv"), o);
  ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO));
  // The fault drops every picture after the jump.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 50);
  EXPECT_LT(LargestStep(*probe.Of(AVMEDIA_TYPE_VIDEO)), 0.1);
  EXPECT_NEAR(probe.Duration, 2.0, 0.1);
}

// A gap below the threshold is the ordinary kind: encoded, it is filled with
// duplicates; copied, it stays; nothing is skipped.
TEST_F(Transcode, ASmallGapIsKept) {
  TFixtureParams p = FixtureClipA();
  p.jumpAt = 1.0;
  p.jumpBy = 0.6;  // 15 pictures
  const std::string input = FixtureFile("transcode-small-gap.mkv", p);
  ASSERT_FALSE(input.empty());
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "encoded");
    TLogCapture log;
    // The audio is disabled and the video is either copied or encoded.
    TOutputOptions o = Record(copied ? "copy" : "mpeg4", "");
    o.DisableAudio = true;
    // Encoded into a container of constant rate: duplicates fill the gap.
    const TProbe probe = Convert({input}, Dir.file(copied ? "small-gap.mkv" : "small-gap.avi"), o);
    ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO));
    // Encoded, 14 duplicates: the picture before the gap is held, the one
    // after it shown one place before its own.
    EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, copied ? 50 : 64);
    // Copied lasts 2 + 0.6 = 2.6 s; encoded lasts 64 pictures × 0.04 s = 2.56 s.
    EXPECT_NEAR(probe.Duration, copied ? 2.6 : 2.56, 0.05);
    // The largest step in the copy is the 0.6 s gap plus one picture of 0.04 s, that is 0.64 s.
    if (copied) EXPECT_NEAR(LargestStep(*probe.Of(AVMEDIA_TYPE_VIDEO)), 0.64, 0.01);
    // A gap this small must not raise a jump warning.
    EXPECT_EQ(JumpWarnings(log, 0), 0);
  }
}

// ---- real content that a clock rule could take for a jump ----------------------------------

// Latest presentation end of a stream, in seconds: its first time plus its
// length.
double LastTime(const TProbeStream& s) { return FirstTime(s) + s.Duration; }

// Every jump warning, whatever the stream.
int AllJumpWarnings(const TLogCapture& log) { return JumpWarnings(log, 0) + JumpWarnings(log, 1); }

// Pictures 0-16 s and a dub track that starts at 12 s and runs to 28 s: the
// input's other stream agrees with the late start, so it is content.
TEST_F(Transcode, ALateDubTrackKeepsItsPlace) {
  TFixtureParams p = FixtureClipA();
  p.container = "mp4";
  p.audioCodec = "aac";
  p.seconds = 16;
  // The audio starts at 12 s and lasts 16 s, so it ends at 28 s.
  p.audioStartSeconds = 12;
  p.audioSeconds = 16;
  const std::string input = FixtureFile("late-dub.mp4", p);
  ASSERT_FALSE(input.empty());
  // Guards the premise that the fixture's audio really starts late.
  ASSERT_NEAR(FirstTime(*Probe(input).Of(AVMEDIA_TYPE_AUDIO)), 12.0, 0.05) << "the fixture's dub starts late";
  struct TRow {
    const char* Video;
    const char* Audio;
    const char* Extension;
  };
  // The encoder name is kept in h264 because each row stores only the const char* from c_str(),
  // which must stay valid for the whole loop.
  const std::string h264 = PreferredH264Encoder();
  for (const TRow& row : {TRow{h264.c_str(), "aac", "mp4"}, TRow{"copy", "copy", "mkv"}}) {
    SCOPED_TRACE(row.Video);
    TLogCapture log;
    const TProbe probe = Convert({input}, Dir.file(std::string("dub.") + row.Extension), Record(row.Video, row.Audio));
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_NEAR(FirstTime(*v), 0.0, 0.1);
    EXPECT_NEAR(LastTime(*v), 16.0, 0.1);
    // 16 s at 25 fps is 400 pictures.
    EXPECT_EQ(v->DecodedFrames, 400);
    EXPECT_NEAR(FirstTime(*a), 12.0, 0.1);
    EXPECT_NEAR(LastTime(*a), 28.0, 0.1);
    // The file lasts until the audio ends at 28 s.
    EXPECT_NEAR(probe.Duration, 28.0, 0.2);
    EXPECT_EQ(AllJumpWarnings(log), 0);
  }
}

// A variable-rate stream holding one picture from 1 s to 13 s. With its
// sound running on throughout, the input agrees with the gap; alone, the
// stream keeps its stamps anyway. A constant-rate output repeats the held
// picture, so every picture after it stays in step.
TEST_F(Transcode, AHeldPictureIsRepeatedForAConstantRate) {
  TFixtureParams p = FixtureClipA();
  // The fixture has 4 s of pictures: 1 s before the jump and 3 s after it.
  p.seconds = 4;  // 0-1 s, then 13-16 s
  p.jumpIn = TFixtureStreams::Video;
  p.jumpAt = 1.0;
  p.jumpBy = 12.0;
  // The sound runs the full 16 s.
  p.audioSeconds = 16;
  // Red up to the still (held from 0.96 s to 13 s), green from 13 s, blue
  // from 14 s.
  p.colours = {TFixtureColour::Red, TFixtureColour::Green, TFixtureColour::Blue, TFixtureColour::Blue};
  struct TRow {
    const char* Name;
    bool WithSound;
    std::string Video;
    const char* Extension;
  };
  // This row keeps Video as a std::string, so the encoder name lives in the row itself.
  for (const TRow& row : {TRow{"with sound", true, PreferredH264Encoder(), "mp4"}, TRow{"alone", false, "mpeg4", "avi"}}) {
    SCOPED_TRACE(row.Name);
    TFixtureParams q = p;
    // Clearing the audio codec gives a fixture with no sound.
    if (!row.WithSound) q.audioCodec.clear();
    const std::string input = FixtureFile(std::string("held-") + (row.WithSound ? "av" : "v") + ".mkv", q);
    ASSERT_FALSE(input.empty());
    TLogCapture log;
    const std::string out = Dir.file(std::string("held.") + row.Extension);
    // "r=25" asks for a constant output rate of 25 pictures per second.
    const TProbe probe = Convert({input}, out, Record(row.Video, row.WithSound ? "aac" : "", "r=25"));
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    // 16 s at 25 fps is 400 pictures, give or take two.
    EXPECT_NEAR(v->DecodedFrames, 400, 2);
    EXPECT_NEAR(LastTime(*v), 16.0, 0.1);
    if (row.WithSound) {
      ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_AUDIO));
      EXPECT_NEAR(LastTime(*probe.Of(AVMEDIA_TYPE_AUDIO)), 16.0, 0.1);
    }
    // The held picture stays up to 13 s (picture 325), and the colours after
    // it change where the input has them: in step.
    std::vector<int> luma;
    ForEachDecodedFrame(out, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
      // Centre luma of every picture, read the same way as in FirstPictureLuma; returning true
      // keeps the frames coming.
      luma.push_back(frame.data[0][(frame.height / 2) * frame.linesize[0] + frame.width / 2]);
      return true;
    });
    // More than 360 entries make every index used below valid.
    ASSERT_GT(luma.size(), 360u);
    // Two luma values count as the same colour when they differ by less than 10.
    const auto same = [](int a, int b) { return std::abs(a - b) < 10; };
    // At 25 fps, index i is at i × 0.04 s: 200 is 8 s, 320 is 12.8 s, 330 is 13.2 s, and 345 and
    // 355 are 13.8 s and 14.2 s.
    EXPECT_TRUE(same(luma[200], luma[10])) << "8 s shows the held picture";
    EXPECT_TRUE(same(luma[320], luma[10])) << "12.8 s shows the held picture";
    EXPECT_FALSE(same(luma[330], luma[10])) << "13.2 s shows the next one";
    EXPECT_FALSE(same(luma[345], luma[355])) << "the colour changes at 14 s";
    EXPECT_EQ(AllJumpWarnings(log), 0);
  }
}

// An output rate of one picture in ten seconds is no jump: pictures are
// dropped down to that rate, each shown at its own time (0, 10 and 20 s of a
// 30 s input).
TEST_F(Transcode, ASlowOutputRateDropsPictures) {
  TFixtureParams p = FixtureClipA();
  p.seconds = 30;
  // Video only.
  p.audioCodec.clear();
  const std::string input = FixtureFile("slow-rate-source.mkv", p);
  ASSERT_FALSE(input.empty());
  TLogCapture log;
  // "r=1/10" asks for one picture every 10 s.
  const TProbe probe = Convert({input}, Dir.file("slow.avi"), Record("mpeg4", "", "r=1/10"));
  ASSERT_TRUE(probe.Of(AVMEDIA_TYPE_VIDEO));
  // 30 s at one picture per 10 s gives 3 pictures, at 0, 10 and 20 s.
  EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 3);
  EXPECT_EQ(AllJumpWarnings(log), 0);
}

// "ss" as an output option on copied streams whose next key frame comes 13 s
// after the start position: the picture starts there, the sound at once.
TEST_F(Transcode, ACopyAfterTheStartPositionWaitsForItsKeyFrameInStep) {
  TFixtureParams p = FixtureClipA();
  p.seconds = 30;
  // 400 pictures at 25 fps put key frames 16 s apart.
  p.gop = 400;  // key frames at 0 and 16 s
  const std::string input = FixtureFile("long-gop.mkv", p);
  ASSERT_FALSE(input.empty());
  TLogCapture log;
  TOutputOptions o = Record("copy", "copy");
  // 3,000,000 µs is 3 s.
  o.StartTime = 3000000;
  const TProbe probe = Convert({input}, Dir.file("long-gop-ss.mkv"), o);
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_TRUE(v->FirstIsKey);
  // The first key frame after 3 s is at 16 s, which is 16 − 3 = 13 s in the output.
  EXPECT_NEAR(FirstTime(*v), 13.0, 0.05);
  EXPECT_NEAR(LastTime(*v), 27.0, 0.05);
  EXPECT_NEAR(FirstTime(*a), 0.0, 0.05);
  // Both streams end at 30 − 3 = 27 s, and the audio starts at once.
  EXPECT_NEAR(LastTime(*a), 27.0, 0.05);
  EXPECT_EQ(AllJumpWarnings(log), 0);
}

// "copyts" keeps the input's clock, encoded and copied alike: an input that
// starts an hour in gives outputs that start an hour in.
TEST_F(Transcode, CopytsKeepsALateClockEncodedAndCopied) {
  const std::string input = LateFixture(TInputCase{"mkv", "matroska", "mpeg4", "mp2"});
  ASSERT_FALSE(input.empty());
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "encoded");
    TInputOptions in;
    ResetInputOptions(in);
    // copyts is given here as an extra input option.
    in.ExtraOptions = "copyts=1";
    const TProbe probe = Convert({input}, Dir.file(copied ? "copyts-copied.mkv" : "copyts-encoded.mkv"),
                                 copied ? Record("copy", "copy") : Record("mpeg4", "mp2", "vframes=200"), {in});
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->DecodedFrames, 50);
    for (const TProbeStream* s : {v, a}) {
      // Both streams must keep their start an hour in.
      EXPECT_NEAR(FirstTime(*s), 3600.0, 0.1) << s->Codec;
      EXPECT_NEAR(s->Duration, 2.0, 0.1) << s->Codec;
    }
  }
}

// "itsoffset" moves the input's clock, however far: the output starts that
// much later.
TEST_F(Transcode, AnInputOffsetIsNoJump) {
  // Checks two offsets, 5 s and 12 s.
  for (const int offset : {5, 12}) {
    SCOPED_TRACE(offset);
    TLogCapture log;
    TInputOptions in;
    ResetInputOptions(in);
    // "itsoffset" is given as an extra input option, in seconds.
    in.ExtraOptions = "itsoffset=" + std::to_string(offset);
    const TProbe probe =
        Convert({ClipA()}, Dir.file("offset-" + std::to_string(offset) + ".mkv"), Record("mpeg4", "mp2"), {in});
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    for (const TProbeStream* s : {v, a}) {
      // Each stream must start at the offset and end 2 s later.
      EXPECT_NEAR(FirstTime(*s), offset, 0.1) << s->Codec;
      EXPECT_NEAR(LastTime(*s), offset + 2.0, 0.1) << s->Codec;
    }
    EXPECT_EQ(AllJumpWarnings(log), 0);
  }
}

// ---- the stream-mapping report ----------------------------------------------------------

TEST_F(Transcode, StreamMappingNamesEverySourceAndOutput) {
  TLogCapture log;
  TRun run;
  TOutputOptions o = Record("mpeg4", "mp2");
  o.Join = true;
  // Three inputs joined into one output: A, then B, then A again.
  ASSERT_TRUE(run.Build({ClipA(), ClipB(), ClipA()}, Dir.file("map.mkv"), o)) << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  const auto lines = MappingLines(log);
  // Each input's video and audio map onto the same two output streams, #0.0 and #0.1.
  const std::vector<std::string> expected = {
      "  Stream #0.0 -> #0.0 (Video)", "  Stream #0.1 -> #0.1 (Audio)", "  Stream #1.0 -> #0.0 (Video)",
      "  Stream #1.1 -> #0.1 (Audio)", "  Stream #2.0 -> #0.0 (Video)", "  Stream #2.1 -> #0.1 (Audio)"};
  EXPECT_EQ(lines, expected);
}

// ---- set-up refusals -----------------------------------------------------------------------

struct TRefusalCase {
  // Name becomes the test name, Video and Audio are the codecs, Extra carries the option that
  // causes the refusal, and Text is the exact error expected.
  const char* Name;
  const char* Video;
  const char* Audio;
  const char* Extra;
  const char* Text;
};

class SetUpRefuses : public Transcode, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(SetUpRefuses, WithTheTextAndNoFile) {
  const TRefusalCase c = GetParam();
  TRun run;
  const std::string out = Dir.file("refused.mkv");
  // Build still succeeds; the refusal comes only once the run starts.
  ASSERT_TRUE(run.Build({ClipA()}, out, Record(c.Video, c.Audio, c.Extra))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  EXPECT_FALSE(end.Completed);
  EXPECT_TRUE(end.HasError);
  EXPECT_EQ(end.ErrorText, c.Text);
  // A refused run must leave no output file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(out)) << "an empty output was left behind";
}

// Five refusals: an unknown program id, a wrong number of maps, a map to a missing stream, a map
// whose media type does not match, and a volume change on copied audio.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetUpRefuses,
    ::testing::Values(
        TRefusalCase{"UnknownProgram", "mpeg4", "mp2", "programid=99",
                     "Could not find input stream matching output stream #0.0 (Video)"},
        TRefusalCase{"MapCount", "mpeg4", "mp2", "map=0:0", "Number of stream maps must match number of output streams"},
        TRefusalCase{"MapMissingStream", "mpeg4", "mp2", "map=0:0\r\nmap=0:5", "Could not find input stream #0.5"},
        TRefusalCase{"MapTypeMismatch", "mpeg4", "mp2", "map=0:1\r\nmap=0:0",
                     "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
        TRefusalCase{"CopyWithVolume", "mpeg4", "copy", "vol=300",
                     "-acodec copy and -vol are incompatible (frames are not decoded)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Transcode, CopiedVideoIsRefusedWhileThePreviewIsOn) {
  TRun run;
  // The preview is switched on before Build; copied video with the preview on must be refused.
  run.Encoder.SetPreview(true);
  const std::string out = Dir.file("preview.mkv");
  ASSERT_TRUE(run.Build({ClipA()}, out, Record("copy", "mp2"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  // The refusal text names PostHooks.
  EXPECT_EQ(end.ErrorText, "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

TEST_F(Transcode, TwoPassWritesThenReadsOneStatisticsFilePerStream) {
  // The statistics files are named from this prefix plus "-<stream index>.log".
  const std::string prefix = Dir.file("stats");
  // Pass 2 without the file of pass 1.
  {
    TRun run;
    ASSERT_TRUE(run.Build({ClipA()}, Dir.file("p2.mkv"), Record("mpeg4", "mp2", "pass=2\r\npasslogfile=" + prefix)))
        << run.SetUpError;
    const TTerminateInfo end = run.Go();
    // The first block runs before any pass-1 file exists, so pass 2 fails and names the file it
    // looked for.
    EXPECT_EQ(end.ErrorText, "Cannot read file: Error reading log file \"" + prefix + "-0.log\" for pass-2 encoding");
  }
  {
    TRun run;
    ASSERT_TRUE(run.Build({ClipA()}, Dir.file("p1.mkv"), Record("mpeg4", "mp2", "pass=1\r\npasslogfile=" + prefix)))
        << run.SetUpError;
    ASSERT_TRUE(run.Go().Completed);
    // Pass 1 writes the file for stream 0, the video.
    ASSERT_TRUE(std::filesystem::exists(prefix + "-0.log"));
    EXPECT_GT(std::filesystem::file_size(prefix + "-0.log"), 0u);
    // No file is written for stream 1, the audio.
    EXPECT_FALSE(std::filesystem::exists(prefix + "-1.log")) << "audio is not encoded in two passes";
  }
  {
    TRun run;
    ASSERT_TRUE(run.Build({ClipA()}, Dir.file("p2.mkv"), Record("mpeg4", "mp2", "pass=2\r\npasslogfile=" + prefix)))
        << run.SetUpError;
    const TTerminateInfo end = run.Go();
    EXPECT_TRUE(end.Completed) << end.ErrorText;
    // Pass 2, reading that file, gives all 50 packets.
    EXPECT_EQ(Probe(Dir.file("p2.mkv")).Of(AVMEDIA_TYPE_VIDEO)->Packets, 50);
  }
}

TEST_F(Transcode, SecondAudioOutputTakesTheOtherStreamAndAThirdReusesTheLast) {
  const std::string input = FixtureFile("transcode-two-audio.mkv", FixtureTwoAudioClip());
  ASSERT_FALSE(input.empty());
  TLogCapture log;
  TRun run;
  // Two "newaudio" options add a second and a third audio output after the first.
  ASSERT_TRUE(run.Build({input}, Dir.file("three.mkv"), Record("mpeg4", "mp2", "newaudio\r\nnewaudio")))
      << run.SetUpError;
  ASSERT_TRUE(run.Go().Completed);
  const std::vector<std::string> expected = {"  Stream #0.0 -> #0.0 (Video)", "  Stream #0.1 -> #0.1 (Audio)",
                                             "  Stream #0.2 -> #0.2 (Audio)", "  Stream #0.2 -> #0.3 (Audio)"};
  EXPECT_EQ(MappingLines(log), expected);
}

// ---- small rules ---------------------------------------------------------------------------

TEST(Volume, ScalesEverySampleFormatByItsOwnRule) {
  std::int16_t s16[] = {1000, 20000, -20000};
  // 256 is the unity factor, so the samples come back unchanged.
  ScaleAudioVolume(reinterpret_cast<std::uint8_t*>(s16), sizeof s16, AV_SAMPLE_FMT_S16, 256);
  EXPECT_EQ(std::vector<std::int16_t>(s16, s16 + 3), (std::vector<std::int16_t>{1000, 20000, -20000}));
  // 512 doubles each sample: 1000 becomes 2000, 40000 clips to 32767, and −40000 clips to −32768.
  ScaleAudioVolume(reinterpret_cast<std::uint8_t*>(s16), sizeof s16, AV_SAMPLE_FMT_S16, 512);
  EXPECT_EQ(std::vector<std::int16_t>(s16, s16 + 3), (std::vector<std::int16_t>{2000, 32767, -32768}));
  // A factor of 0 turns every sample into silence.
  ScaleAudioVolume(reinterpret_cast<std::uint8_t*>(s16), sizeof s16, AV_SAMPLE_FMT_S16, 0);
  EXPECT_EQ(std::vector<std::int16_t>(s16, s16 + 3), (std::vector<std::int16_t>{0, 0, 0}));

  float flt[] = {0.25f, -0.5f};
  // Float samples are scaled without clipping: 0.25 × 2 = 0.5 and −0.5 × 2 = −1.0.
  ScaleAudioVolume(reinterpret_cast<std::uint8_t*>(flt), sizeof flt, AV_SAMPLE_FMT_FLT, 512);
  EXPECT_FLOAT_EQ(flt[0], 0.5f);
  EXPECT_FLOAT_EQ(flt[1], -1.0f);

  std::uint8_t u8[] = {128, 128, 200};
  // Unsigned 8-bit samples are centred on 128, so the scaling acts on the distance from 128.
  ScaleAudioVolume(u8, sizeof u8, AV_SAMPLE_FMT_U8, 512);
  EXPECT_EQ(u8[0], 128);  // silence stays silence
  EXPECT_EQ(u8[2], 255);  // 72 above the middle doubled, clipped
}

// Builds empty format contexts by hand, so CopyChapters can be tested without any file.
class Chapters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    In.reset(FF.avformat_alloc_context());
    Out.reset(FF.avformat_alloc_context());
  }
  void AddChapter(double start, double end) {
    // av_mallocz gives a zeroed chapter, so all its other fields start at zero.
    auto* ch = static_cast<AVChapter*>(FF.av_mallocz(sizeof(AVChapter)));
    // A 1/1000 time base means start and end are stored in milliseconds.
    ch->time_base = AVRational{1, 1000};
    ch->start = static_cast<std::int64_t>(start * 1000);
    ch->end = static_cast<std::int64_t>(end * 1000);
    // The chapter pointer array is grown by one entry before the new chapter is stored at index
    // nb_chapters.
    In->chapters = static_cast<AVChapter**>(FF.av_realloc(In->chapters, (In->nb_chapters + 1) * sizeof(AVChapter*)));
    In->chapters[In->nb_chapters++] = ch;
  }
  std::vector<std::pair<double, double>> Copied() const {
    std::vector<std::pair<double, double>> out;
    // The copies are read back as milliseconds divided into seconds, as the expectations are
    // written in that unit.
    for (unsigned i = 0; i < Out->nb_chapters; ++i) out.emplace_back(Out->chapters[i]->start / 1000.0, Out->chapters[i]->end / 1000.0);
    return out;
  }
  TFormatTemplatePtr In, Out;
};

TEST_F(Chapters, MoveBackByTheStartAndStopAtTheRecordingTime) {
  AddChapter(0, 5);
  AddChapter(8, 20);
  AddChapter(16, 30);
  // Moving back by 10,000,000 µs (10 s) turns 0–5, 8–20 and 16–30 into −10 to −5, −2 to 10, and 6
  // to 20. The first is dropped, the second starts at 0, and INT64_MAX means no recording limit.
  CopyChapters(In.get(), Out.get(), 0, 10000000, INT64_MAX, true);
  EXPECT_EQ(Copied(), (std::vector<std::pair<double, double>>{{0, 10}, {6, 20}}));
}

TEST_F(Chapters, RecordingTimeCutsAndEndsTheCopy) {
  AddChapter(0, 5);
  AddChapter(8, 20);
  AddChapter(16, 30);
  // With a 5 s recording time, the second chapter (0–10 after the move) is cut to 0–5, and the
  // third, starting at 6 s, ends the copy.
  CopyChapters(In.get(), Out.get(), 0, 10000000, 5000000, true);
  EXPECT_EQ(Copied(), (std::vector<std::pair<double, double>>{{0, 5}}));
}

TEST(ForcedKeyFrames, EachPieceInTheEncodersTimeBase) {
  ASSERT_TRUE(LoadEngineLibrariesForTest());
  TFFmpeg t(4);
  TOutputStream ost;
  AVCodecContext enc{};
  // A 1/25 time base makes each second 25 units.
  enc.time_base = AVRational{1, 25};
  t.ParseForcedKeyFrames("1,2.5,00:00:04", ost, enc);
  // 1 s becomes 25, 2.5 s becomes 62.5 and is rounded to 63, and 00:00:04 becomes 100.
  EXPECT_EQ(ost.ForcedKeyFrames, (std::vector<std::int64_t>{25, 63, 100}));
  try {
    t.ParseForcedKeyFrames("1,x,3", ost, enc);
    // FAIL() is reached only if the bad list does not throw.
    FAIL() << "no error";
  } catch (const FFmpegException& e) {
    // The message quotes the list from the piece that could not be parsed ("x,3"), not the whole
    // list.
    EXPECT_STREQ(e.what(), "Invalid duration specification for force_key_frames: x,3");
  }
}

}  // namespace
