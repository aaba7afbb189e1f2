/*
 * Tests the decoder class against small generated clips: loading, file and stream information,
 * seeking, decoding pictures, copying them into QImages, and how failures reach LastError and the
 * logger. Each clip is a row of fixture parameters, built through FixtureFile when Clip first asks
 * for it, and every test makes its own decoder. TLogCapture routes the logger's callback into a
 * vector while it lives, so a test can check both the level and the exact text of what the decoder
 * reported. Probe replays the file list's path: load, seek to half the duration, decode and copy a
 * thumbnail. Most decoding tests judge a picture by its dominant colour at one pixel.
 */
#include "FFDecode.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ---- clips: solid colours, chosen picture types ----------------------------------

using TColour = TFixtureColour;

// 64x48 MPEG-4 at 12 fps, every picture a key frame, red, green and blue by
// thirds of the clip.
TFixtureParams ColourClip(const std::string& container, double seconds) {
  // With 4 s at 12 fps the clip has 48 pictures; by thirds that makes pictures 0 to 15 red, 16 to
  // 31 green and 32 to 47 blue, so the picture at 2.0 s (index 24) is green and the one at 3.5 s
  // (index 42) is blue.
  TFixtureParams p;
  p.container = container;
  p.videoCodec = "mpeg4";
  p.width = 64;
  p.height = 48;
  p.fps = 12;
  p.seconds = seconds;
  // A gop of 1 makes every picture a key frame, so a seek to any time needs no earlier picture to
  // decode; no B-frames keeps decoding order equal to display order.
  p.gop = 1;
  p.maxBFrames = 0;
  p.colours = {TColour::Red, TColour::Green, TColour::Blue};
  return p;
}

// 4 s of one red picture at 12 fps with only the first picture a key frame:
// nothing changes, so the encoder has no reason to add key frames of its
// own. H.264 as other programs write it, B-frames and all.
TFixtureParams OneKeyFrameClip(const std::string& container, const std::string& codec) {
  // Starts from ColourClip to keep the 64x48 size and the 12 fps rate, then overrides codec, key
  // frame spacing and colours.
  TFixtureParams p = ColourClip(container, 4.0);
  p.videoCodec = codec;
  // 1000 is far above the clip's 48 pictures, so only picture 0 is a key frame and every later
  // picture depends on it.
  p.gop = 1000;
  // -1 rather than ColourClip's 0, because this clip is meant to keep its B-frames.
  p.maxBFrames = -1;
  p.colours = {TColour::Red};
  return p;
}

// The clips, made once per process.
enum class TClip {
  ColoursAvi,
  ColoursTs,
  BFrames,
  SizeChange,
  Still,
  Wav,
  AviWithAudio,
  Tagged,
  OneKeyMp4,
  OneKeyMov,
  OneKeyMkv,
  OneKeyAvi,
  OneKeyTsH264,
  OneKeyTsMpeg4,
  RawH264,
};

// Params is a captureless lambda turned into a plain function pointer, so the table can be a
// constant array and the parameters are only built when Clip asks for that row.
struct TClipRow {
  TClip Clip;
  const char* File;
  TFixtureParams (*Params)();
};

const TClipRow ClipRows[] = {
    // 48 pictures.
    {TClip::ColoursAvi, "colours.avi", [] { return ColourClip("avi", 4.0); }},
    // The same, starting at one second.
    {TClip::ColoursTs, "colours.ts",
     [] {
       TFixtureParams p = ColourClip("mpegts", 4.0);
       // The stream's clock begins at 1 s, so a time seek must add the stream's start time to its
       // target; the thumbnail test relies on this.
       p.startSeconds = 1.0;
       return p;
     }},
    // Three pictures, the last two may be B-frames held back by the decoder.
    {TClip::BFrames, "bframes.mkv",
     [] {
       TFixtureParams p = ColourClip("matroska", 0.25);
       // 0.25 s at 12 fps is three pictures; a gop of 12 keeps them in one group, and up to two
       // B-frames lets the encoder make the last two B-frames.
       p.gop = 12;
       p.maxBFrames = 2;
       return p;
     }},
    // 12 pictures, from the 7th on at 160x120.
    {TClip::SizeChange, "sizechange.ts",
     [] {
       TFixtureParams p = ColourClip("mpegts", 1.0);
       // Counting from 0, pictures 0 to 5 are 64x48 and 6 to 11 are 160x120; the size test expects
       // 12 pictures, the last blue and 160x120.
       p.sizeChangeAt = 6;
       p.changedWidth = 160;
       p.changedHeight = 120;
       return p;
     }},
    // One green 64x48 PNG picture as a file of its own.
    {TClip::Still, "still.png",
     [] {
       // One twelfth of a second at 12 fps is exactly one picture, written by the image sequence
       // muxer as a single PNG file.
       TFixtureParams p = ColourClip("image2", 1.0 / 12);
       p.videoCodec = "png";
       p.colours = {TColour::Green};
       return p;
     }},
    {TClip::Wav, "tone.wav",
     [] {
       // 8000 samples a second of 16-bit mono gives 8000 × 16 = 128000 bits a second and 1000000
       // µs for 1 s, the figures the WAV test expects.
       TFixtureParams p;
       p.container = "wav";
       p.audioCodec = "pcm_s16le";
       p.sampleRate = 8000;
       p.channels = 1;
       p.seconds = 1.0;
       return p;
     }},
    {TClip::AviWithAudio, "withaudio.avi",
     [] {
       // Stream 0 is video and stream 1 audio here; the wrong-index and stream-choice tests depend
       // on that order.
       TFixtureParams p;
       p.container = "avi";
       p.videoCodec = "mpeg4";
       p.width = 64;
       p.height = 48;
       p.seconds = 1.0;
       p.audioCodec = "mp2";
       return p;
     }},
    // Six pictures with the container's tags set.
    {TClip::Tagged, "tagged.mkv",
     [] {
       TFixtureParams p = ColourClip("matroska", 0.5);
       // The date and track tags are text; the tag test expects them read back as year 2009 and
       // track 3.
       p.metadata = {{"title", "A Title"}, {"author", "Somebody"}, {"copyright", "(c) nobody"},
                     {"comment", "no comment"}, {"album", "Album"},    {"genre", "Noise"},
                     {"date", "2009-05-01"},   {"track", "3/12"}};
       return p;
     }},
    {TClip::OneKeyMp4, "onekey.mp4", [] { return OneKeyFrameClip("mp4", PreferredH264Encoder()); }},
    {TClip::OneKeyMov, "onekey.mov", [] { return OneKeyFrameClip("mov", PreferredH264Encoder()); }},
    {TClip::OneKeyMkv, "onekey.mkv", [] { return OneKeyFrameClip("matroska", PreferredH264Encoder()); }},
    {TClip::OneKeyAvi, "onekey.avi", [] { return OneKeyFrameClip("avi", "mpeg4"); }},
    {TClip::OneKeyTsH264, "onekey-h264.ts", [] { return OneKeyFrameClip("mpegts", PreferredH264Encoder()); }},
    {TClip::OneKeyTsMpeg4, "onekey-mpeg4.ts", [] { return OneKeyFrameClip("mpegts", "mpeg4"); }},
    // An elementary stream without a container: no time stamps, no
    // duration. 48 pictures, red, green and blue by thirds.
    {TClip::RawH264, "colours.h264",
     [] {
       // Names libx264 directly rather than the preferred H.264 encoder; the raw stream test skips
       // when that encoder is absent.
       TFixtureParams p = ColourClip("h264", 4.0);
       p.videoCodec = "libx264";
       return p;
     }},
};

// A linear search of ClipRows; file names get the "decode-" prefix before FixtureFile sees them.
std::string Clip(TClip clip) {
  for (const TClipRow& row : ClipRows) {
    if (row.Clip != clip) continue;
    std::string error;
    const std::string path = FixtureFile(std::string("decode-") + row.File, row.Params(), &error);
    // A non-fatal failure: the empty path is still returned, so the test goes on and fails again
    // at LoadFile with the decoder's own error.
    if (path.empty()) ADD_FAILURE() << "fixture " << row.File << ": " << error;
    return path;
  }
  // Reached only for an enum value that has no row in ClipRows.
  ADD_FAILURE() << "no such clip";
  return {};
}

// ---- log capture ------------------------------------------------------------------

struct TLogLine {
  TLogLevel Level;
  std::string Text;
};

// Installing a callback replaces whatever the logger held, and the destructor clears it, so a
// capture sees only lines logged while it is alive; loops create one per case for that reason.
class TLogCapture {
 public:
  TLogCapture() {
    // Set before installing the callback; the tests read Lines right after each decoder call, so
    // they rely on the callback having run by then.
    GetFFLogger()->TriggerEventInMainThread = false;
    // Only the level and the text are kept; the first two arguments are ignored.
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      Lines.push_back({level, text});
    });
  }
  // The callback captures this, so it has to be removed before the object goes away; copying is
  // forbidden because a copy would hold a callback that still writes into the original.
  ~TLogCapture() { GetFFLogger()->SetOnLog(nullptr); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // Matches only when both the level and the whole text are equal; a line that merely contains the
  // text does not count.
  bool Has(TLogLevel level, const std::string& text) const {
    for (const auto& l : Lines)
      if (l.Level == level && l.Text == text) return true;
    return false;
  }

  std::vector<TLogLine> Lines;
};

class FFDecodeTest : public ::testing::Test {
 protected:
  // Stops each test at once when the engine libraries fail to load, printing the loader's error
  // text; the plain TEST below does not use this fixture.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
};

// The state of a decoder with no file: before any load, after CloseFile and after a failed load.
// Counts and indexes read -1, not 0, and the picture time reads AV_NOPTS_VALUE.
void ExpectNoFileState(const TFFDecoder& d) {
  EXPECT_EQ(d.FormatContext(), nullptr);
  EXPECT_EQ(d.FileSize(), -1);
  const int numbers[] = {d.StreamCount(),           d.ProgramCount(),          d.AudioStreamCount(),
                         d.VideoStreamCount(),      d.SubtitleStreamCount(),   d.FirstAudioStreamIndex(),
                         d.FirstVideoStreamIndex(), d.FirstSubtitleStreamIndex(), d.VideoStreamIndex(),
                         d.SeekStreamIndex()};
  for (int n : numbers) EXPECT_EQ(n, -1);
  EXPECT_EQ(d.SeekStartTime(), -1);
  EXPECT_FALSE(d.PictureReady());
  EXPECT_EQ(d.PicturePTS(), AV_NOPTS_VALUE);
  EXPECT_EQ(d.PictureWidth(), -1);
}

// A failed stream query resets the record it was given, so the tests fill a field first (Width
// 320, SampleRate 44100) to prove the reset happened.
void ExpectResetRecord(const TVideoStreamInfo& v) {
  EXPECT_TRUE(v.Language.empty());
  EXPECT_TRUE(v.CodecName.empty());
  const std::int64_t numbers[] = {v.StartTime, v.StartTimeUs, v.Duration,  v.DurationUs,   v.BitRate,
                                  v.Height,    v.Width,       v.PixelFormat, v.FrameRateNum, v.FrameRateDen};
  for (auto n : numbers) EXPECT_EQ(n, -1);
  EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
}

void ExpectResetRecord(const TAudioStreamInfo& a) {
  EXPECT_TRUE(a.Language.empty());
  EXPECT_TRUE(a.CodecName.empty());
  const std::int64_t numbers[] = {a.StartTime, a.StartTimeUs,   a.Duration,   a.DurationUs,
                                  a.BitRate,   a.AudioChannels, a.SampleRate, a.SampleFormat};
  for (auto n : numbers) EXPECT_EQ(n, -1);
}

// The file list's road: probe, then a thumbnail from the middle.
bool Probe(TFFDecoder& d, const std::string& file, QImage& thumbnail) {
  if (!d.LoadFile(file)) return false;
  if (d.FirstVideoStreamIndex() < 0) return true;
  TFileStreamInfo info;
  d.GetFileStreamInfo(info);
  // Duration is in microseconds (4000000 for the AVI clip), so the target is 2000000, the clip's
  // middle; flag 0 asks for a time seek.
  d.Seek(0, info.Duration / 2);
  // Because of the short circuit, the thumbnail is only filled when decoding gave a picture.
  return d.DecodeVideoFrame(d.FirstVideoStreamIndex()) && d.CopyToBitmap(thumbnail);
}

// Red wins only when strictly above both other channels, green only when strictly above blue; ties
// fall through, so a grey (128, 128, 128) reads as blue.
TColour DominantColour(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  if (c.red() > c.green() && c.red() > c.blue()) return TColour::Red;
  if (c.green() > c.blue()) return TColour::Green;
  return TColour::Blue;
}

// Names rather than enum values, so that EXPECT_STREQ failures print something readable.
const char* ColourName(TColour c) {
  return c == TColour::Red ? "red" : c == TColour::Green ? "green" : "blue";
}

}  // namespace

// ---- reader: no file ------------------------------------------------------------------

TEST(FFDecodeNoLibraries, LoadingRaisesNamingLibAVCodec) {
  // Runs only in a process where libavcodec was never loaded; once any test has loaded it, this
  // one skips.
  if (FFLoader().LibLoaded(libAvcodec)) GTEST_SKIP() << "needs a process without the libraries";
  TFFDecoder d;
  ExpectNoFileState(d);
  try {
    // Without the library LoadFile throws rather than returning false, and the message names the
    // library.
    d.LoadFile("/nonexistent.avi");
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
  }
  int dummy = 0;
  // Any non-null pointer will do; the call must throw before adopting it, as the null
  // FormatContext afterwards shows.
  EXPECT_THROW(d.SetFormatContext(reinterpret_cast<AVFormatContext*>(&dummy)), FFmpegException);
  EXPECT_EQ(d.FormatContext(), nullptr);
}

TEST_F(FFDecodeTest, WithoutAFileEverythingIsMinusOneAndQueriesWarn) {
  TFFDecoder d;
  ExpectNoFileState(d);
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  // Closing must return the decoder to the same state a fresh one shows.
  d.CloseFile();
  ExpectNoFileState(d);

  // Started after the load and close, so only the lines from the queries below are counted.
  TLogCapture log;
  struct TQuery {
    const char* Name;
    std::function<void()> Run;
  } const queries[] = {
      {"file", [&] {
         // Fields are set beforehand so the query must overwrite them with -1 and empty text.
         TFileStreamInfo f;
         f.Title = "x";
         f.BitRate = 5;
         d.GetFileStreamInfo(f);
         EXPECT_EQ(f.StartTime, -1);
         EXPECT_EQ(f.Duration, -1);
         EXPECT_EQ(f.BitRate, -1);
         EXPECT_EQ(f.Year, -1);
         EXPECT_EQ(f.Track, -1);
         EXPECT_EQ(f.Timestamp, -1);
         EXPECT_TRUE(f.Title.empty());
       }},
      {"audio", [&] {
         TAudioStreamInfo a;
         a.SampleRate = 44100;
         d.GetAudioStreamInfo(-1, a);
         ExpectResetRecord(a);
       }},
      {"video", [&] {
         TVideoStreamInfo v;
         v.Width = 320;
         d.GetVideoStreamInfo(0, v);
         ExpectResetRecord(v);
       }},
      {"name", [&] { EXPECT_EQ(d.GetFileName(), ""); }},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.Name);
    // Cleared per query, so each query must log exactly one warning on its own and leave the same
    // text in LastError.
    log.Lines.clear();
    q.Run();
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_EQ(log.Lines[0].Level, llWarning);
    EXPECT_EQ(log.Lines[0].Text, "file not loaded.");
    EXPECT_EQ(d.LastError(), "file not loaded.");
  }
}

TEST_F(FFDecodeTest, UnknownFormatFailsWithoutLoggingAndClosesTheOpenFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  TLogCapture log;
  // An unknown format name fails before any file is opened, closes the file loaded before, and,
  // unlike a missing file, logs nothing.
  EXPECT_FALSE(d.LoadFile(Clip(TClip::ColoursAvi), "nosuchfmt"));
  EXPECT_EQ(d.LastError(), "Unknown input format: nosuchfmt");
  EXPECT_TRUE(log.Lines.empty());
  ExpectNoFileState(d);
}

TEST_F(FFDecodeTest, MissingFileIsReportedWithItsName) {
  TTempDir dir;
  const std::string name = dir.file("missing.avi");
  TFFDecoder d;
  TLogCapture log;
  EXPECT_FALSE(d.LoadFile(name));
  // The message is the file name, ": " and the system's error text; it goes both to LastError and
  // to the log at error level.
  EXPECT_EQ(d.LastError(), name + ": No such file or directory");
  EXPECT_TRUE(log.Has(llError, name + ": No such file or directory"));
  ExpectNoFileState(d);
}

// ---- reader: information ------------------------------------------------------------

TEST_F(FFDecodeTest, WavHasOneAudioStreamAndNoVideo) {
  const std::string wav = Clip(TClip::Wav);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(wav));
  EXPECT_EQ(d.StreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 1);
  EXPECT_EQ(d.VideoStreamCount(), 0);
  EXPECT_EQ(d.SubtitleStreamCount(), 0);
  EXPECT_EQ(d.FirstAudioStreamIndex(), 0);
  EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
  // FileSize is the byte count on disk.
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(wav)));
  EXPECT_EQ(d.ForcedFormatName(), "");

  TAudioStreamInfo a;
  d.GetAudioStreamInfo(-1, a);
  EXPECT_EQ(a.AudioChannels, 1);
  EXPECT_EQ(a.SampleRate, 8000);
  EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_S16);
  // The codec name reads as the short name followed by the long name in parentheses.
  EXPECT_EQ(a.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
  EXPECT_EQ(a.BitRate, 128000);
  EXPECT_EQ(a.DurationUs, 1000000);

  TLogCapture log;
  TVideoStreamInfo v;
  // Index -1 means the first video stream; in a file without one this logs an error, not the
  // warning given when no file is loaded.
  d.GetVideoStreamInfo(-1, v);
  EXPECT_TRUE(log.Has(llError, "no video stream."));
  ExpectResetRecord(v);
}

TEST_F(FFDecodeTest, StreamQueriesRefuseWrongIndexes) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::AviWithAudio)));
  ASSERT_EQ(d.StreamCount(), 2);
  ASSERT_EQ(d.FirstVideoStreamIndex(), 0);
  ASSERT_EQ(d.FirstAudioStreamIndex(), 1);
  // Indexes 2 and 7 lie beyond the file's two streams; 0 and 1 exist but are of the other kind.
  // Each case must reset the record and set the matching text.
  struct TCase {
    bool Audio;
    int Index;
    const char* Text;
  } const cases[] = {
      {true, 2, "stream index #2 is invalid."},
      {false, 7, "stream index #7 is invalid."},
      {true, 0, "stream #0 is not audio stream."},
      {false, 1, "stream #1 is not video stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    if (c.Audio) {
      TAudioStreamInfo a;
      d.GetAudioStreamInfo(c.Index, a);
      ExpectResetRecord(a);
    } else {
      TVideoStreamInfo v;
      d.GetVideoStreamInfo(c.Index, v);
      ExpectResetRecord(v);
    }
    EXPECT_TRUE(log.Has(llError, c.Text));
    EXPECT_EQ(d.LastError(), c.Text);
  }
}

TEST_F(FFDecodeTest, AviVideoInformation) {
  const std::string avi = Clip(TClip::ColoursAvi);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(avi));
  EXPECT_EQ(d.VideoStreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 0);
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.StartTime, 0);
  EXPECT_EQ(f.Duration, 4000000);
  EXPECT_GT(f.BitRate, 0);
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  EXPECT_EQ(v.Width, 64);
  EXPECT_EQ(v.Height, 48);
  EXPECT_EQ(v.PixelFormat, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v.FrameRateNum, 12);
  EXPECT_EQ(v.FrameRateDen, 1);
  EXPECT_EQ(v.StartTime, 0);
  EXPECT_EQ(v.StartTimeUs, 0);
  // Duration is counted in the stream's time base, here one tick per picture: 48 ticks, while
  // DurationUs gives the same span as 4000000 µs.
  EXPECT_EQ(v.Duration, 48);
  EXPECT_EQ(v.DurationUs, 4000000);
  EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
  // Square pixels.
  EXPECT_FLOAT_EQ(v.DisplayAspectRatio, 64.0f / 48.0f);
}

// A transport stream counts in 1/90000 s ticks, so a start at 1 s reads 90000 in StartTime and
// 1000000 in StartTimeUs.
TEST_F(FFDecodeTest, TransportStreamTimesComeRawAndInMicroseconds) {
  const std::string ts = Clip(TClip::ColoursTs);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(ts));
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(ts)));
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  const AVStream* st = d.FormatContext()->streams[d.FirstVideoStreamIndex()];
  ASSERT_EQ(st->time_base.den, 90000);
  EXPECT_GE(v.StartTime, 90000);
  EXPECT_EQ(v.StartTimeUs, FF.av_rescale_q(v.StartTime, st->time_base, AVRational{1, 1000000}));
  EXPECT_EQ(v.FrameRateNum, 12);
  EXPECT_EQ(v.FrameRateDen, 1);
  // Without a choice made, the seek stream is the first video stream and its start time is the raw
  // value in stream ticks.
  EXPECT_EQ(d.SeekStreamIndex(), d.FirstVideoStreamIndex());
  EXPECT_EQ(d.SeekStartTime(), v.StartTime);
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  // The file record's start time is in microseconds and here equals the video stream's.
  EXPECT_EQ(f.StartTime, v.StartTimeUs);
}

// ---- the file's span ----------------------------------------------------------------------

namespace {

// Name serves both as the fixture's file name and, without its extension, as the test's name.
struct TBrokenClockCase {
  const char* Name;
  const char* Container;
  TFixtureStreams Ahead;  // the kind whose clock is 1000 hours ahead
};

// Lets gtest print a parameter by its name instead of by its bytes.
void PrintTo(const TBrokenClockCase& c, std::ostream* os) { *os << c.Name; }

class BrokenClock : public FFDecodeTest, public ::testing::WithParamInterface<TBrokenClockCase> {};

}  // namespace

// A stream whose clock lies 1000 hours from the other's counts neither in the
// file's start nor in its duration: the 2 s clip reads as 2 s. Each stream
// still tells its own times as the library holds them.
TEST_P(BrokenClock, TheFileReadsAsLongAsItsContent) {
  const TBrokenClockCase& c = GetParam();
  const std::string file =
      FixtureFile(std::string("decode-broken-clock-") + c.Name, FixtureBrokenClockClip(c.Container, c.Ahead));
  ASSERT_FALSE(file.empty());
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(file));
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.StartTime, 0);
  EXPECT_NEAR(f.Duration, 2'000'000, 100'000);

  TVideoStreamInfo v;
  TAudioStreamInfo a;
  d.GetVideoStreamInfo(-1, v);
  d.GetAudioStreamInfo(-1, a);
  const bool videoAhead = c.Ahead == TFixtureStreams::Video;
  // 1000 hours is 3600000 s, that is 3.6e12 µs, written here as 3'600'000e6.
  EXPECT_NEAR(v.StartTimeUs, videoAhead ? 3'600'000e6 : 0, 100'000);
  EXPECT_NEAR(a.StartTimeUs, videoAhead ? 0 : 3'600'000e6, 100'000);
  const AVFormatContext* ic = d.FormatContext();
  const AVStream* video = ic->streams[d.FirstVideoStreamIndex()];
  const AVStream* audio = ic->streams[d.FirstAudioStreamIndex()];
  // The raw stream fields are passed through unchanged; only the file's span leaves the stray
  // stream out.
  EXPECT_EQ(v.StartTime, video->start_time);
  EXPECT_EQ(v.Duration, video->duration);
  EXPECT_EQ(a.StartTime, audio->start_time);
  EXPECT_EQ(a.Duration, audio->duration);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenClock,
                         ::testing::Values(TBrokenClockCase{"AsfVideoAhead.asf", "asf", TFixtureStreams::Video},
                                           TBrokenClockCase{"AsfAudioAhead.asf", "asf", TFixtureStreams::Audio},
                                           TBrokenClockCase{"MkvVideoAhead.mkv", "matroska", TFixtureStreams::Video},
                                           TBrokenClockCase{"Mp4AudioAhead.mp4", "mp4", TFixtureStreams::Audio}),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the extension is cut:
                           // "AsfVideoAhead.asf" becomes "AsfVideoAhead".
                           std::string name = info.param.Name;
                           return name.substr(0, name.find('.'));
                         });

// Files whose streams belong together read as the library says: a clock that
// starts an hour in, and a track that starts 12 s after the other (further
// than the threshold from its start, but within its span).
TEST_F(FFDecodeTest, StreamsThatBelongTogetherReadAsTheLibrarySays) {
  TFixtureParams lateClock = FixtureClipA();
  lateClock.container = "mpegts";
  // The muxer option shifts the transport stream's clock by 3600 s, which the first row expects as
  // the file's start.
  lateClock.muxerOptions = {{"output_ts_offset", "3600"}};
  TFixtureParams lateTrack = FixtureClipA();
  lateTrack.container = "mp4";
  // A 16 s clip whose audio jumps 12 s at its start: the expected span is 16 + 12 = 28 s, starting
  // at 0.
  lateTrack.seconds = 16;
  lateTrack.jumpAt = 0;
  lateTrack.jumpBy = 12;
  lateTrack.jumpIn = TFixtureStreams::Audio;
  const struct {
    const char* File;
    TFixtureParams Params;
    double Start, Duration;  // seconds
  } rows[] = {{"decode-late-clock.ts", lateClock, 3600, 2}, {"decode-late-track.mp4", lateTrack, 0, 28}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.File);
    const std::string file = FixtureFile(row.File, row.Params);
    ASSERT_FALSE(file.empty());
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file));
    TFileStreamInfo f;
    d.GetFileStreamInfo(f);
    // Here the file record is exactly the format context's own start and duration, both in
    // microseconds.
    EXPECT_EQ(f.StartTime, d.FormatContext()->start_time);
    EXPECT_EQ(f.Duration, d.FormatContext()->duration);
    EXPECT_NEAR(f.StartTime, row.Start * 1e6, 100'000);
    EXPECT_NEAR(f.Duration, row.Duration * 1e6, 100'000);
  }
  // The late track does start beyond the threshold from the other.
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(FixtureFile("decode-late-track.mp4", lateTrack)));
  TAudioStreamInfo a;
  d.GetAudioStreamInfo(-1, a);
  EXPECT_NEAR(a.StartTimeUs, 12'000'000, 100'000);
}

TEST_F(FFDecodeTest, ContainerTagsFillTheFileRecord) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Tagged)));
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.Title, "A Title");
  EXPECT_EQ(f.Author, "Somebody");
  EXPECT_EQ(f.CopyrightText, "(c) nobody");
  EXPECT_EQ(f.Comment, "no comment");
  EXPECT_EQ(f.Album, "Album");
  EXPECT_EQ(f.Genre, "Noise");
  // The year comes from the date tag "2009-05-01" and the track from "3/12".
  EXPECT_EQ(f.Year, 2009);
  EXPECT_EQ(f.Track, 3);
  // Timestamp stays 0 even with the tags set.
  EXPECT_EQ(f.Timestamp, 0);
}

TEST_F(FFDecodeTest, UntaggedFileHasZeroYearAndTrack) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  // An untagged file reads 0 for year and track; -1 is kept for a decoder with no file.
  EXPECT_EQ(f.Year, 0);
  EXPECT_EQ(f.Track, 0);
  EXPECT_TRUE(f.Title.empty());
}

TEST_F(FFDecodeTest, NonAsciiNameOpensAndComesBackUnchanged) {
  TTempDir dir;
  // A name with non-ASCII UTF-8 bytes; GetFileName must give back exactly the same bytes.
  const std::string name = dir.file("Füße \xe6\x97\xa5\xe6\x9c\xac.avi");
  fs::copy_file(Clip(TClip::ColoursAvi), name);
  TFFDecoder d;
  QImage thumbnail;
  ASSERT_TRUE(Probe(d, name, thumbnail)) << d.LastError();
  EXPECT_EQ(d.GetFileName(), name);
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(name)));
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
}

TEST_F(FFDecodeTest, SecondLoadClosesTheFirstFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  // A picture is decoded first so that there is video state for the second load to drop.
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  EXPECT_EQ(d.GetFileName(), Clip(TClip::Wav));
  // The second file's load drops the first file's video stream, picture and codec context.
  EXPECT_EQ(d.VideoStreamIndex(), -1);
  EXPECT_FALSE(d.PictureReady());
  EXPECT_EQ(d.VideoCodecContext(), nullptr);
}

// ---- adopted contexts -----------------------------------------------------------------

TEST_F(FFDecodeTest, AdoptedContextIsReadButNeverClosedOrSeeked) {
  TFormatInput input;
  // The test opens the context and reads its stream information itself, then hands it to a decoder
  // that already holds a file of its own.
  ASSERT_EQ(input.Open(Clip(TClip::ColoursAvi), nullptr, nullptr), 0);
  ASSERT_GE(FF.avformat_find_stream_info(input.Context(), nullptr), 0);

  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  // Adopting replaces the loaded WAV file; the decoder then reads this context's streams but does
  // not own it.
  d.SetFormatContext(input.Context());
  EXPECT_FALSE(d.OwnsContext());
  EXPECT_EQ(d.FormatContext(), input.Context());
  EXPECT_EQ(d.ForcedFormatName(), "");
  EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  EXPECT_EQ(v.Width, 64);

  // The same context again changes nothing.
  d.SetFormatContext(input.Context());
  EXPECT_EQ(d.FormatContext(), input.Context());

  // Seeking, decoding and choosing a stream all need a context the decoder owns, and throw on an
  // adopted one.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { d.Seek(0, 0); }, [&] { d.DecodeVideoFrame(); }, [&] { d.SelectVideoStream(-1); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
  }

  // Closing only lets go of the adopted pointer; the packet read below shows the context still
  // works for its owner.
  d.CloseFile();
  EXPECT_EQ(d.FormatContext(), nullptr);
  // Still the task's: it reads on.
  TPacketPtr pkt(FF.av_packet_alloc());
  EXPECT_GE(FF.av_read_frame(input.Context(), pkt.get()), 0);
}

TEST_F(FFDecodeTest, LoadingAfterAdoptingLeavesTheAdoptedContextOpen) {
  TFormatInput input;
  ASSERT_EQ(input.Open(Clip(TClip::ColoursAvi), nullptr, nullptr), 0);
  TFFDecoder d;
  d.SetFormatContext(input.Context());
  // Loading a file drops the adopted context without closing it, and the decoder owns the new one.
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  EXPECT_TRUE(d.OwnsContext());
  TPacketPtr pkt(FF.av_packet_alloc());
  EXPECT_GE(FF.av_read_frame(input.Context(), pkt.get()), 0);
}

// ---- decoder ------------------------------------------------------------------------

TEST_F(FFDecodeTest, ThumbnailIsARealPictureFromTheMiddleOrTheStart) {
  struct TCase {
    TClip Clip;
    const char* Colour;
    double Seconds;  // of the picture, from the start of the stream
  } const cases[] = {
      // The transport stream starts at one second: without the start time
      // added to the target, or without rescaling it, the seek lands in the
      // red part.
      {TClip::ColoursAvi, "green", 2.0},
      {TClip::ColoursTs, "green", 2.0},
      // No key frame after the middle: the forward seek finds nothing, and
      // the thumbnail is the first picture. A picture decoded without its key
      // frame would be grey, not red.
      {TClip::OneKeyMp4, "red", 0.0},
      {TClip::OneKeyMov, "red", 0.0},
      {TClip::OneKeyMkv, "red", 0.0},
      {TClip::OneKeyAvi, "red", 0.0},
      {TClip::OneKeyTsH264, "red", 0.0},
      {TClip::OneKeyTsMpeg4, "red", 0.0},
  };
  for (const TCase& c : cases) {
    const std::string file = Clip(c.Clip);
    SCOPED_TRACE(file);
    TFFDecoder d;
    QImage thumbnail;
    if (!Probe(d, file, thumbnail)) {
      ADD_FAILURE() << "no thumbnail: " << d.LastError();
      continue;
    }
    // The thumbnail is a 24-bit BGR image at the stream's own size.
    EXPECT_EQ(thumbnail.format(), QImage::Format_BGR888);
    EXPECT_EQ(thumbnail.size(), QSize(64, 48));
    // Solid colours: a pure fixture colour in the middle and at a corner.
    for (const QPoint at : {QPoint(32, 24), QPoint(2, 2)}) {
      EXPECT_STREQ(ColourName(DominantColour(thumbnail, at.x(), at.y())), c.Colour);
      const QColor pixel = thumbnail.pixelColor(at);
      // A spread above 120 between the strongest and weakest channel rules out grey and muddy
      // pictures made without their key frame.
      EXPECT_GT(std::max({pixel.red(), pixel.green(), pixel.blue()}) -
                    std::min({pixel.red(), pixel.green(), pixel.blue()}),
                120)
          << "not a fixture colour: " << pixel.name().toStdString();
    }
    // PicturePTS is in microseconds from the stream's start; the tolerance is one picture, 1000000
    // / 12 ≈ 83333 µs.
    EXPECT_NEAR(static_cast<double>(d.PicturePTS()), c.Seconds * 1000000.0, 1000000.0 / 12);
    EXPECT_EQ(d.PictureWidth(), 64);
    EXPECT_EQ(d.PictureHeight(), 48);
    EXPECT_EQ(d.PicturePixelFormat(), AV_PIX_FMT_YUV420P);
  }
}

TEST_F(FFDecodeTest, SeekWithoutAKeyFrameAfterItFallsBackToTheFirstPicture) {
  // Half-way through the bytes of a stream whose only key frame is its
  // first: every picture from there on lacks its key frame.
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::OneKeyTsMpeg4)));
  // A byte seek to half the file lands among pictures whose key frame lies before the target.
  ASSERT_TRUE(d.Seek(SeekFlag(sfByte), d.FileSize() / 2)) << d.LastError();
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  // The decoder falls back to the first picture, time 0, rather than giving a picture without its
  // key frame.
  EXPECT_EQ(d.PicturePTS(), 0);
  QImage image;
  ASSERT_TRUE(d.CopyToBitmap(image));
  EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "red");
  // Once a picture came, the end is the end again.
  int count = 1;
  while (d.DecodeVideoFrame()) ++count;
  // 48 pictures counted from the first one means decoding went on from the stream's start.
  EXPECT_EQ(count, 48);
  EXPECT_TRUE(d.EndOfStream());
  EXPECT_EQ(d.LastError(), "stream eof reached.");
}

TEST_F(FFDecodeTest, SeekToZeroGivesTheFirstPicture) {
  for (const TClip clip : {TClip::ColoursAvi, TClip::ColoursTs}) {
    SCOPED_TRACE(Clip(clip));
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Clip(clip)));
    ASSERT_TRUE(d.DecodeVideoFrame());
    ASSERT_TRUE(d.DecodeVideoFrame());
    EXPECT_TRUE(d.Seek(0, 0)) << d.LastError();
    ASSERT_TRUE(d.DecodeVideoFrame());
    // Even in the transport stream, whose clock starts at 1 s, the first picture reads 0: the time
    // is measured from the stream's start.
    EXPECT_EQ(d.PicturePTS(), 0);
    QImage image;
    ASSERT_TRUE(d.CopyToBitmap(image));
    EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "red");
  }
}

TEST_F(FFDecodeTest, RawStreamWithoutTimesSeeksBackToItsFirstPicture) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 encoder to write the stream";
  const std::string file = Clip(TClip::RawH264);
  // The file list's road: unknown duration, so the thumbnail comes from a
  // seek to the start, after probing read the stream to its end.
  {
    TFFDecoder d;
    QImage thumbnail;
    ASSERT_TRUE(Probe(d, file, thumbnail)) << d.LastError();
    EXPECT_STREQ(ColourName(DominantColour(thumbnail, 32, 24)), "red");
  }
  // Back to the start from the middle and from the end.
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(file));
  // After 20 pictures the last is index 19, in the green third; after all 48 it is index 47, in
  // the blue third.
  for (int picturesRead : {20, 48}) {
    SCOPED_TRACE(picturesRead);
    EXPECT_TRUE(d.Seek(0, 0)) << d.LastError();
    for (int i = 0; i < picturesRead; ++i) ASSERT_TRUE(d.DecodeVideoFrame()) << i << ": " << d.LastError();
    QImage image;
    ASSERT_TRUE(d.CopyToBitmap(image));
    EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), picturesRead == 20 ? "green" : "blue");
    EXPECT_TRUE(d.Seek(0, 0)) << d.LastError();
    // A seek clears the end-of-stream state left by reading to the end.
    EXPECT_FALSE(d.EndOfStream());
    ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
    ASSERT_TRUE(d.CopyToBitmap(image));
    EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "red");
  }
  // The whole stream again from the start: nothing lost or doubled.
  ASSERT_TRUE(d.Seek(0, 0)) << d.LastError();
  int count = 0;
  while (d.DecodeVideoFrame()) ++count;
  EXPECT_EQ(count, 48);
}

TEST_F(FFDecodeTest, HeldBackPicturesComeOutAtTheEnd) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::BFrames)));
  ASSERT_TRUE(d.Seek(0, 0)) << d.LastError();
  // All three pictures come out, the B-frames held back by the decoder among them.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.DecodeVideoFrame()) << i << ": " << d.LastError();
  TLogCapture log;
  // The fourth call meets the end: it returns false and logs the end at info level, not as an
  // error.
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_EQ(d.LastError(), "stream eof reached.");
  EXPECT_TRUE(log.Has(llInfo, "stream eof reached."));
  EXPECT_TRUE(d.EndOfStream());
  // Sticky: no further reading until a seek.
  log.Lines.clear();
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_TRUE(log.Has(llInfo, "stream eof reached."));
  EXPECT_TRUE(d.Seek(0, 0));
  EXPECT_FALSE(d.EndOfStream());
  int count = 0;
  while (d.DecodeVideoFrame()) ++count;
  // After the seek all three pictures come out again.
  EXPECT_EQ(count, 3);
}

TEST_F(FFDecodeTest, EveryPictureOfAClipDecodesOnce) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  std::vector<std::int64_t> times;
  while (d.DecodeVideoFrame()) times.push_back(d.PicturePTS());
  ASSERT_EQ(times.size(), 48u);
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(times[i], FF.av_rescale_q(static_cast<std::int64_t>(i), AVRational{1, 12}, AVRational{1, 1000000}));
}

TEST_F(FFDecodeTest, PictureSizeFollowsTheStreamWhenItChanges) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::SizeChange)));
  std::vector<std::pair<int, int>> sizes;
  QImage last;
  while (d.DecodeVideoFrame()) {
    sizes.emplace_back(d.PictureWidth(), d.PictureHeight());
    ASSERT_TRUE(d.CopyToBitmap(last));
    // Each copied image takes the size of the picture just decoded, not the size of the stream's
    // first picture.
    EXPECT_EQ(last.size(), QSize(d.PictureWidth(), d.PictureHeight()));
  }
  ASSERT_EQ(sizes.size(), 12u);
  EXPECT_EQ(sizes.front(), std::make_pair(64, 48));
  EXPECT_EQ(sizes.back(), std::make_pair(160, 120));
  // The last picture is blue at 160x120, so its centre is (80, 60).
  EXPECT_STREQ(ColourName(DominantColour(last, 80, 60)), "blue");
}

TEST_F(FFDecodeTest, SeekByBytesLandsInsideTheFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursTs)));
  ASSERT_TRUE(d.Seek(SeekFlag(sfByte), d.FileSize() / 2)) << d.LastError();
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  // Half of the bytes of a 4 s clip falls well inside it, between 1 s and 3 s from the stream's
  // start.
  EXPECT_GT(d.PicturePTS(), 1000000);
  EXPECT_LT(d.PicturePTS(), 3000000);
}

TEST_F(FFDecodeTest, DecodedPicturesAreLoggedAtDebugLevel) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  // 1 s into the clip is picture 12, whose packet times read 12 in the stream's 1/12 s base.
  ASSERT_TRUE(d.Seek(0, 1000000));
  TLogCapture log;
  GetFFLogger()->SetLogLevel(llDebug);
  const bool decoded = d.DecodeVideoFrame();
  // The level is put back before the assertion, so a failing decode cannot leave debug logging on
  // for later tests.
  GetFFLogger()->SetLogLevel(llInfo);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(log.Has(llDebug, "pkt.st_idx=0, dts=12, pts=12, flags=1, pict_type=1")) << log.Lines.size();
  EXPECT_TRUE(log.Has(llDebug, "decode PTS: 1.000"));
  // Those go to the log only; reported messages become LastError.
  EXPECT_EQ(d.LastError().rfind("seek to position ", 0), 0u);
}

// The first image is taken from the red start; after seeking to 3.5 s, a blue picture, the first
// image must still be red, so copying gives out an image of its own.
TEST_F(FFDecodeTest, HandedOutBitmapKeepsItsPictureAfterTheNextOne) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  QImage first, second;
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.CopyToBitmap(first));
  ASSERT_TRUE(d.Seek(0, 3500000));
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.CopyToBitmap(second));
  EXPECT_STREQ(ColourName(DominantColour(first, 32, 24)), "red");
  EXPECT_STREQ(ColourName(DominantColour(second, 32, 24)), "blue");
}

TEST_F(FFDecodeTest, CopyToBitmapNeedsADecodedPicture) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.Seek(0, 1000000));
  // A seek drops the decoded picture, so a copy has to wait for the next decode.
  EXPECT_FALSE(d.PictureReady());
  TLogCapture log;
  QImage image(8, 8, QImage::Format_RGB32);
  EXPECT_FALSE(d.CopyToBitmap(image));
  EXPECT_EQ(d.LastError(), "picture not ready, please decode first");
  EXPECT_TRUE(log.Has(llError, "picture not ready, please decode first"));
}

// The text left by a successful seek starts with "seek to position " and ends with " bytes".
TEST_F(FFDecodeTest, SuccessfulSeekLeavesThePositionText) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.Seek(0, 2000000));
  EXPECT_EQ(d.LastError().rfind("seek to position ", 0), 0u) << d.LastError();
  EXPECT_EQ(d.LastError().substr(d.LastError().size() - 6), " bytes");
}

TEST_F(FFDecodeTest, ImageSequenceCannotSeekButGivesItsPictureAgain) {
  TFFDecoder d;
  // The format is named explicitly and comes back through ForcedFormatName.
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Still), "image2")) << d.LastError();
  EXPECT_EQ(d.ForcedFormatName(), "image2");
  // The image sequence format reads without an I/O context of its own: the
  // size comes from the disk.
  ASSERT_EQ(d.FormatContext()->pb, nullptr);
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(Clip(TClip::Still))));
  TLogCapture log;
  // Seeking in an image sequence fails, reported at info level rather than as an error.
  EXPECT_FALSE(d.Seek(0, 0));
  EXPECT_TRUE(log.Has(llInfo, "\"image2\" format cannot to be seeked."));
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  // The one picture was read; a second read would meet the end.
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  QImage image;
  ASSERT_TRUE(d.CopyToBitmap(image));
  EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "green");
}

TEST_F(FFDecodeTest, StillImageProbedNormallyGivesAThumbnail) {
  TFFDecoder d;
  QImage thumbnail;
  // Without a forced format the same PNG probes through the file list's path and gives a full-size
  // thumbnail.
  ASSERT_TRUE(Probe(d, Clip(TClip::Still), thumbnail)) << d.LastError();
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
}

TEST_F(FFDecodeTest, VideoStreamChoiceIsChecked) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::AviWithAudio)));
  // SelectVideoStream returns the chosen index or -1; -1 asks for the first video stream, which is
  // 0 in this file.
  struct TCase {
    int Index;
    int Result;
    const char* Text;
  } const cases[] = {
      {5, -1, "stream index #5 is invalid."},
      {1, -1, "stream #1 is not video stream."},
      {-1, 0, nullptr},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TLogCapture log;
    EXPECT_EQ(d.SelectVideoStream(c.Index), c.Result) << c.Index;
    if (c.Text) {
      EXPECT_TRUE(log.Has(llError, c.Text)) << c.Text;
    }
  }
  // DecodeVideoFrame checks its stream index the same way and leaves the same text in LastError.
  EXPECT_FALSE(d.DecodeVideoFrame(1));
  EXPECT_EQ(d.LastError(), "stream #1 is not video stream.");
}

TEST_F(FFDecodeTest, AudioOnlyFileHasNoVideoToDecode) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  // With no video, the seek stream is the audio stream, and a time seek on it succeeds.
  EXPECT_EQ(d.SeekStreamIndex(), 0);
  TLogCapture log;
  EXPECT_FALSE(d.DecodeVideoFrame(-1));
  EXPECT_EQ(d.LastError(), "no video stream.");
  EXPECT_TRUE(log.Has(llError, "no video stream."));
  EXPECT_TRUE(d.Seek(0, 500000)) << d.LastError();
}

TEST_F(FFDecodeTest, WithoutAFileSeekAndDecodeWarn) {
  TFFDecoder d;
  TLogCapture log;
  // Each of the three calls logs one warning of its own.
  EXPECT_FALSE(d.Seek(0, 0));
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_EQ(d.SelectVideoStream(-1), -1);
  EXPECT_EQ(d.LastError(), "file not loaded.");
  ASSERT_EQ(log.Lines.size(), 3u);
  for (const auto& l : log.Lines) EXPECT_EQ(l.Level, llWarning);
}

// ---- bad input --------------------------------------------------------------------------

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Keeps the first half, rounded down: a 1001-byte file becomes 500 bytes.
void WriteHalfOf(const std::string& source, const std::string& path) {
  auto bytes = ReadAll(source);
  bytes.resize(bytes.size() / 2);
  WriteAll(path, bytes);
}

// Three grey 64x48 pictures in a YUV4MPEG2 file whose header then claims
// `size` ("W40000 H40000") instead.
void WriteY4mClaiming(const std::string& path, const std::string& size) {
  std::string y4m = "YUV4MPEG2 W64 H48 F12:1 Ip A1:1 C420jpeg\n";
  // One 4:2:0 picture of 64x48 takes 64 × 48 × 3 / 2 = 4608 bytes, all set to 0x80.
  for (int i = 0; i < 3; ++i) y4m += "FRAME\n" + std::string(64 * 48 * 3 / 2, '\x80');
  // Only the header's size text is replaced; the picture data stays sized for 64x48, so the header
  // and the data disagree.
  y4m.replace(y4m.find("W64 H48"), 7, size);
  WriteTextFile(path, y4m);
}

// The AVI fixture with its main header and its stream's bitmap header both
// claiming 60000 x 60000 pictures.
void WriteAviClaimingHugeFrames(const std::string& path) {
  auto bytes = ReadAll(Clip(TClip::ColoursAvi));
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t strf = text.find("strf");
  // The AVI main header's tag is expected at byte 24; its width and height then lie at bytes 64
  // and 68.
  ASSERT_EQ(text.compare(24, 4, "avih"), 0);
  ASSERT_NE(strf, std::string::npos);
  const std::uint32_t huge = 60000;
  // The stream format chunk's data begins 8 bytes after its tag, and its bitmap header keeps width
  // and height 4 and 8 bytes further on, hence strf + 12 and strf + 16.
  for (const std::size_t at : {std::size_t(64), std::size_t(68), strf + 12, strf + 16}) std::memcpy(&bytes[at], &huge, 4);
  WriteAll(path, bytes);
}

}  // namespace

TEST_F(FFDecodeTest, BrokenFilesFailCleanlyWithTheirReason) {
  TTempDir dir;
  TFixtureParams mp4;
  mp4.container = "mp4";
  mp4.videoCodec = "mpeg4";
  mp4.width = 64;
  mp4.height = 48;
  mp4.seconds = 2;
  std::string error;
  // A 2 s MP4 made fresh in the temporary folder, to be cut in half below.
  ASSERT_TRUE(MakeMediaFile(dir.file("whole.mp4"), mp4, &error)) << error;
  // The clips are copied beside the lists and playlists, so that a list could find them if it were
  // followed.
  fs::copy_file(Clip(TClip::ColoursAvi), dir.file("colours.avi"));
  fs::copy_file(Clip(TClip::ColoursTs), dir.file("colours.ts"));

  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Make;
    // The reason after "<name>: " when the file does not even open; nullptr
    // when it opens and fails later, and "" for any reason.
    const char* OpenError;
  } const cases[] = {
      {"missing.avi", [](const std::string&) {}, "No such file or directory"},
      {"empty.avi", [](const std::string& f) { WriteAll(f, {}); }, ""},
      {"text.mp4", [](const std::string& f) { WriteTextFile(f, "This is no movie.\nJust text.\n"); }, ""},
      {"half.mp4", [&](const std::string& f) { WriteHalfOf(dir.file("whole.mp4"), f); }, ""},
      {"huge.y4m", [](const std::string& f) { WriteY4mClaiming(f, "W40000 H40000"); }, ""},
      {"large.y4m", [](const std::string& f) { WriteY4mClaiming(f, "W16000 H16000"); },
       "picture size 16000x16000 is over the limit of 35389440 pixels"},
      {"folder.avi", [](const std::string& f) { fs::create_directory(f); }, "Is a directory"},
      // Lists and playlists of files right beside them: probing must not
      // follow them.
      {"list.avi", [](const std::string& f) { WriteTextFile(f, "ffconcat version 1.0\nfile colours.avi\n"); }, ""},
      {"list.m3u8",
       [](const std::string& f) {
         WriteTextFile(f, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\ncolours.ts\n#EXT-X-ENDLIST\n");
       },
       ""},
      {"remote.m3u8",
       [](const std::string& f) {
         WriteTextFile(f, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
       },
       ""},
  };
  for (const auto& c : cases) {
    const std::string file = dir.file(c.Name);
    SCOPED_TRACE(file);
    c.Make(file);
    TFFDecoder d;
    QImage thumbnail;
    // Every case must fail through Probe, leave a reason in LastError and leave the thumbnail
    // empty.
    EXPECT_FALSE(Probe(d, file, thumbnail));
    EXPECT_FALSE(d.LastError().empty());
    EXPECT_TRUE(thumbnail.isNull());
    // When opening fails, the reason starts with the file name and ": ", and the decoder returns
    // to its no-file state.
    if (c.OpenError) {
      const std::string prefix = file + ": ";
      EXPECT_EQ(d.LastError().compare(0, prefix.size(), prefix), 0) << d.LastError();
      if (*c.OpenError) {
        EXPECT_EQ(d.LastError(), prefix + c.OpenError);
      }
      ExpectNoFileState(d);
    }
  }
}

TEST_F(FFDecodeTest, FileCutInHalfGivesWhatIsLeftOfItsFirstPicture) {
  // The header still claims four seconds, the index at the end is gone and
  // the cut goes through the first picture: no seek finds anything, and the
  // thumbnail is what the decoder makes of that first picture.
  TTempDir dir;
  const std::string file = dir.file("half.avi");
  WriteHalfOf(Clip(TClip::ColoursAvi), file);
  TFFDecoder d;
  QImage thumbnail;
  ASSERT_TRUE(Probe(d, file, thumbnail)) << d.LastError();
  // The only picture available is the first, so its time is 0.
  EXPECT_EQ(d.PicturePTS(), 0);
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
}

TEST_F(FFDecodeTest, NamedFormatMayFollowItsList) {
  TTempDir dir;
  fs::copy_file(Clip(TClip::ColoursAvi), dir.file("colours.avi"));
  WriteTextFile(dir.file("list.txt"), "ffconcat version 1.0\nfile colours.avi\n");
  TFFDecoder d;
  // Named explicitly, the concat format may follow the list and open the clip beside it, unlike
  // the list probed under an AVI name.
  ASSERT_TRUE(d.LoadFile(dir.file("list.txt"), "concat")) << d.LastError();
  EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
  EXPECT_TRUE(d.DecodeVideoFrame()) << d.LastError();
}

TEST_F(FFDecodeTest, HeaderClaimingHugeFramesDecodesAtTheStreamsOwnSize) {
  TTempDir dir;
  const std::string file = dir.file("huge.avi");
  WriteAviClaimingHugeFrames(file);
  TFFDecoder d;
  QImage thumbnail;
  // The pictures themselves say 64x48; nothing may be sized from the claim.
  ASSERT_TRUE(Probe(d, file, thumbnail)) << d.LastError();
  // The thumbnail comes from the middle of the clip, green, at the size the pictures themselves
  // carry.
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
  EXPECT_STREQ(ColourName(DominantColour(thumbnail, 32, 24)), "green");
}

TEST_F(FFDecodeTest, UnreadableFileFailsWithPermissionDenied) {
  TTempDir dir;
  const std::string file = dir.file("locked.avi");
  fs::copy_file(Clip(TClip::ColoursAvi), file);
  // Mode 0 removes all permissions; a user who can still read the file makes the test skip.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  if (::access(file.c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads files without read permission (root): nothing to test";
  TFFDecoder d;
  QImage thumbnail;
  EXPECT_FALSE(Probe(d, file, thumbnail));
  // The reason is the file name followed by the system's "Permission denied" text, and the decoder
  // keeps no file.
  EXPECT_EQ(d.LastError(), file + ": Permission denied");
  ExpectNoFileState(d);
}
