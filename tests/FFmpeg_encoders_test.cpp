// Every encoder that a preset names or that an output format picks by default,
// through the task component as the application drives it: each converts the
// inputs the presets meet (44.1 kHz stereo, 48 kHz 5.1, picture sizes the
// encoder does not take as they are) into a file that decodes back with the
// duration, frame size and channel count that the encoder's own limits allow.
#include "FFEncode.h"

#include "FFLoad.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int InputFps = 25;
constexpr double InputSeconds = 1.0;

// ---- reading the output back ----------------------------------------------------------

// One stream of a written file, decoded to the end.
struct TDecodedStream {
  std::string Codec;
  std::uint32_t Tag = 0;
  double Fps = 0;  // the reader's guess for video
  int Frames = 0;
  std::int64_t Samples = 0;
  int LargestFrame = 0;  // samples of the longest decoded sound frame
  std::set<std::pair<int, int>> Sizes;
  std::set<std::pair<int, int>> Formats;  // (sample rate, channels) of the frames
  int Errors = 0;
  double VideoSeconds() const { return Fps > 0 ? Frames / Fps : 0; }
  double AudioSeconds() const { return Formats.size() == 1 ? double(Samples) / Formats.begin()->first : 0; }
};

struct TDecodedFile {
  bool Opened = false;
  std::vector<std::pair<AVMediaType, TDecodedStream>> Streams;
  int Count(AVMediaType type) const {
    return int(std::count_if(Streams.begin(), Streams.end(), [&](const auto& s) { return s.first == type; }));
  }
  const TDecodedStream* Of(AVMediaType type) const {
    for (const auto& s : Streams)
      if (s.first == type) return &s.second;
    return nullptr;
  }
};

TDecodedFile DecodeFile(const std::string& path) {
  TDecodedFile file;
  const int opened = DecodeStreams(
      path,
      [&](AVFormatContext& ic, AVStream& st) {
        TDecodedStream s;
        s.Codec = FF.avcodec_get_name(st.codecpar->codec_id);
        s.Tag = st.codecpar->codec_tag;
        if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) s.Fps = av_q2d(FF.av_guess_frame_rate(&ic, &st, nullptr));
        file.Streams.emplace_back(st.codecpar->codec_type, s);
        return true;
      },
      [&](const AVStream& st, const AVFrame& frame) {
        auto& [type, s] = file.Streams[static_cast<std::size_t>(st.index)];
        ++s.Frames;
        if (type == AVMEDIA_TYPE_VIDEO) {
          s.Sizes.emplace(frame.width, frame.height);
        } else {
          s.Samples += frame.nb_samples;
          s.LargestFrame = std::max(s.LargestFrame, frame.nb_samples);
          s.Formats.emplace(frame.sample_rate, frame.ch_layout.nb_channels);
        }
        return true;
      },
      [&](const AVStream& st) { ++file.Streams[static_cast<std::size_t>(st.index)].second.Errors; });
  file.Opened = opened >= 0;
  return file;
}

// Runs one task; on a refusal or an error the test fails with the engine's
// words.
void Convert(const std::vector<std::string>& inputs, const std::string& output, const TOutputOptions& options) {
  TLogCapture log(nullptr, llWarning);
  TRun run;
  ASSERT_TRUE(run.Build(inputs, output, options)) << "refused: " << run.SetUpError << Complaints(log);
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed && !end.HasError) << "ended with: \"" << end.ErrorText << "\"" << Complaints(log);
}

std::string TagText(std::uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((tag >> (8 * i)) & 0xff);
  return text;
}

class Encoders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }

  // Converts `input` into out.<extension> and reads it back: one stream of
  // `type` in the `codec` a reader reports, decoding without an error, and
  // none of the other kind.
  void ConvertToOneStream(const std::string& input, const char* extension, const TOutputOptions& options,
                          AVMediaType type, const char* codec, TDecodedStream& got) {
    ASSERT_FALSE(input.empty());
    const std::string out = Dir.file(std::string("out.") + extension);
    ASSERT_NO_FATAL_FAILURE(Convert({input}, out, options));
    const TDecodedFile file = DecodeFile(out);
    ASSERT_TRUE(file.Opened);
    ASSERT_EQ(file.Count(type), 1);
    EXPECT_EQ(file.Count(type == AVMEDIA_TYPE_VIDEO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO), 0);
    got = *file.Of(type);
    EXPECT_EQ(got.Codec, codec);
    EXPECT_EQ(got.Errors, 0);
  }

  TTempDir Dir;
};

// ---- video -------------------------------------------------------------------------

struct TVideoRow {
  const char* Name;
  const char* Encoder;  // the record's VideoCodec; "" leaves the format's default
  const char* Extension;
  const char* Decoded;    // the codec a reader reports
  const char* FrameSize;  // the record's FrameSize, "" keeps the source's
  const char* Tag;        // the record's VideoTag, and the tag the file must carry
  // The steps FFmpeg's encoder takes sizes in (1: any size, odd ones too):
  // the output is the source size brought to a neighbouring step.
  int StepW, StepH;
};

// The presets' video encoders, and the video formats' defaults: FLV presets
// that name no encoder and every SWF preset get the format's, and a WMV
// record without an encoder would.
constexpr TVideoRow VideoRows[] = {
    {"H264Mp4", "libx264", "mp4", "h264", "", "", 2, 2},
    {"Mpeg4XvidAvi", "mpeg4", "avi", "mpeg4", "", "XVID", 1, 1},
    {"Wmv2", "wmv2", "wmv", "wmv2", "", "", 2, 1},
    {"WmvDefault", "", "wmv", "msmpeg4v3", "", "", 1, 1},
    {"FlvFlv", "flv", "flv", "flv1", "", "", 1, 1},
    {"FlvDefault", "", "flv", "flv1", "", "", 1, 1},
    {"SwfDefault", "", "swf", "flv1", "", "", 1, 1},
    {"H263ThreeGp", "h263", "3gp", "h263", "176x144", "", 1, 1},
    {"Rv10Rm", "rv10", "rm", "rv10", "", "", 16, 16},
    {"Rv20Rm", "rv20", "rm", "rv20", "", "", 4, 4},
    {"MjpegAvi", "mjpeg", "avi", "mjpeg", "", "", 1, 1},
    {"MjpegMov", "mjpeg", "mov", "mjpeg", "", "", 1, 1},
    {"Svq1Mov", "svq1", "mov", "svq1", "", "", 1, 1},
    {"Mpeg1Mpg", "mpeg1video", "mpg", "mpeg1video", "", "", 1, 1},
    {"Mpeg2Mpg", "mpeg2video", "mpg", "mpeg2video", "", "", 1, 1},
    {"Mpeg2Vob", "mpeg2video", "vob", "mpeg2video", "", "", 1, 1},
    {"TheoraOgg", "libtheora", "ogg", "theora", "", "", 1, 1},
    {"RawAvi", "rawvideo", "avi", "rawvideo", "", "", 1, 1},
};

struct TPictureSize {
  const char* Name;
  int Width, Height;
};

void PrintTo(const TVideoRow& row, std::ostream* os) { *os << row.Name; }
void PrintTo(const TPictureSize& size, std::ostream* os) { *os << size.Name; }

// 854 is not a multiple of 4, 360 not of 16, 321x241 not even.
constexpr TPictureSize Sizes[] = {{"854x480", 854, 480}, {"360x640", 360, 640}, {"176x144", 176, 144},
                                  {"321x241", 321, 241}};

std::string VideoInput(const TPictureSize& size) {
  TFixtureParams p;
  p.container = "matroska";
  p.videoCodec = "mpeg4";
  p.width = size.Width;
  p.height = size.Height;
  p.fps = InputFps;
  p.seconds = InputSeconds;
  return FixtureFile(std::string("encoders-") + size.Name + ".mkv", p);
}

// Where a source side lands on an encoder that takes sizes in steps of `step`.
bool FitsStep(int got, int source, int step) { return got > 0 && got % step == 0 && std::abs(got - source) < step; }

class VideoEncoders : public Encoders, public ::testing::WithParamInterface<std::tuple<TVideoRow, TPictureSize>> {};

TEST_P(VideoEncoders, ConvertWithTheWholeDurationAtASizeTheEncoderTakes) {
  const auto& [row, size] = GetParam();
  if (*row.Encoder) {
    ASSERT_TRUE(HasEncoder(row.Encoder)) << "this build lacks " << row.Encoder;
  }
  TOutputOptions o = Record(row.Encoder, "");
  o.FrameSize = row.FrameSize;
  o.VideoTag = row.Tag;
  TDecodedStream v;
  ASSERT_NO_FATAL_FAILURE(ConvertToOneStream(VideoInput(size), row.Extension, o, AVMEDIA_TYPE_VIDEO, row.Decoded, v));
  if (*row.Tag) {
    EXPECT_EQ(TagText(v.Tag), row.Tag);
  }
  ASSERT_GT(v.Fps, 0);
  EXPECT_NEAR(v.VideoSeconds(), InputSeconds, 1 / v.Fps + 1e-9) << v.Frames << " pictures at " << v.Fps;
  ASSERT_EQ(v.Sizes.size(), 1u) << "every picture has one size";
  const auto [w, h] = *v.Sizes.begin();
  if (*row.FrameSize) {
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), row.FrameSize);
  } else {
    EXPECT_TRUE(FitsStep(w, size.Width, row.StepW) && FitsStep(h, size.Height, row.StepH))
        << w << "x" << h << " from " << size.Name << " in steps of " << row.StepW << "x" << row.StepH;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VideoEncoders, ::testing::Combine(::testing::ValuesIn(VideoRows), ::testing::ValuesIn(Sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  std::to_string(std::get<1>(info.param).Width) + "x" +
                                  std::to_string(std::get<1>(info.param).Height);
                         });

// ---- raw pictures ----------------------------------------------------------------------

struct TRawRow {
  const char* Name;
  TFixturePictures Source;
  const char* Extension;
  const char* Decoded;  // the pixel format a reader hands out
};

// AVI and QuickTime store a few raw formats only; NUT keeps any.
constexpr TRawRow RawRows[] = {
    {"High444Avi", TFixturePictures::High444, "avi", "yuv420p"},
    {"High10Avi", TFixturePictures::High10, "avi", "yuv420p"},
    {"RgbAvi", TFixturePictures::Rgb, "avi", "bgr24"},
    {"High444Mov", TFixturePictures::High444, "mov", "uyvy422"},
    {"RgbMov", TFixturePictures::Rgb, "mov", "rgb24"},
    {"High444Nut", TFixturePictures::High444, "nut", "yuv444p10le"},
};

void PrintTo(const TRawRow& row, std::ostream* os) { *os << row.Name; }

class RawPictures : public Encoders, public ::testing::WithParamInterface<TRawRow> {};

TEST_P(RawPictures, ReadBackWholeInAFormatTheContainerStores) {
  const TRawRow& row = GetParam();
  const TFixtureParams source = FixturePictureClip(row.Source);
  ASSERT_TRUE(HasEncoder(source.videoCodec)) << "this build lacks " << source.videoCodec;
  const std::string input =
      FixtureFile("encoders-pictures-" + std::to_string(int(row.Source)), source);
  TDecodedStream v;
  ASSERT_NO_FATAL_FAILURE(ConvertToOneStream(input, row.Extension, Record("rawvideo", ""), AVMEDIA_TYPE_VIDEO,
                                             "rawvideo", v));
  EXPECT_EQ(v.Frames, std::lround(source.fps * source.seconds));
  EXPECT_EQ(v.Sizes, (std::set<std::pair<int, int>>{{source.width, source.height}}));
  const TFramePtr got = FirstPicture(Dir.file(std::string("out.") + row.Extension));
  const TFramePtr wanted = FirstPicture(input);
  ASSERT_TRUE(got && wanted);
  EXPECT_STREQ(FF.av_get_pix_fmt_name(AVPixelFormat(got->format)), row.Decoded);
  const double distance = PictureDistance(*got, *wanted);
  EXPECT_TRUE(distance >= 0 && distance < 4) << "the picture lies " << distance << " steps from its source";
}

INSTANTIATE_TEST_SUITE_P(Table, RawPictures, ::testing::ValuesIn(RawRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A stream copy keeps its pixel format; where the container cannot tag it,
// the library writes on and only warns, and the task must not say it
// succeeded.
TEST_F(Encoders, ACopiedRawFormatTheContainerCannotTagFailsTheTask) {
  TFixtureParams p = FixtureTruncatedRawClip(-1);
  p.pixelFormat = "yuv444p10le";
  const std::string input = FixtureFile("encoders-raw444p10.nut", p);
  ASSERT_FALSE(input.empty());
  for (const char* extension : {"avi", "mov"}) {
    SCOPED_TRACE(extension);
    TLogCapture log(nullptr, llWarning);
    TRun run;
    ASSERT_TRUE(run.Build({input}, Dir.file(std::string("copy.") + extension), Record("copy", "")))
        << run.SetUpError;
    const TTerminateInfo end = run.Go();
    EXPECT_TRUE(end.HasError);
    EXPECT_EQ(end.ErrorText, std::string("yuv444p10le rawvideo cannot be written to ") + extension +
                                 ", output file will be unreadable");
  }
}

// ---- audio -------------------------------------------------------------------------

struct TAudioRow {
  const char* Name;
  const char* Encoder;  // the record's AudioCodec; "" leaves the format's default
  const char* Extension;
  const char* Decoded;
  int MaxChannels;  // the encoder's most; 0 for as many as the input has
  int OnlyRate;     // the one rate the encoder takes; 0 keeps the input's
};

// The presets' audio encoders and the audio defaults of the formats whose
// presets name none (M4A, MP2, RM, 3GP).
constexpr TAudioRow AudioRows[] = {
    {"AacMp4", "aac", "mp4", "aac", 0, 0},
    {"AacM4a", "aac", "m4a", "aac", 0, 0},
    {"M4aDefault", "", "m4a", "aac", 0, 0},
    {"Mp3", "libmp3lame", "mp3", "mp3", 2, 0},
    {"VorbisOgg", "libvorbis", "ogg", "vorbis", 0, 0},
    {"Mp2Mpg", "mp2", "mpg", "mp2", 2, 0},
    {"Mp2Default", "", "mp2", "mp2", 2, 0},
    {"Ac3", "ac3", "ac3", "ac3", 0, 0},
    {"RmDefault", "", "rm", "ac3", 0, 0},
    {"Wmav2Asf", "wmav2", "asf", "wmav2", 2, 0},
    {"Wmav2Wma", "wmav2", "wma", "wmav2", 2, 0},
    {"Flac", "flac", "flac", "flac", 0, 0},
    {"PcmS16Wav", "pcm_s16le", "wav", "pcm_s16le", 0, 0},
    {"PcmS24Wav", "pcm_s24le", "wav", "pcm_s24le", 0, 0},
    {"PcmS32Wav", "pcm_s32le", "wav", "pcm_s32le", 0, 0},
    {"AdpcmImaQtMov", "adpcm_ima_qt", "mov", "adpcm_ima_qt", 2, 0},
    {"AmrNbThreeGp", "libopencore_amrnb", "3gp", "amr_nb", 1, 8000},
    {"AmrNbAmr", "libopencore_amrnb", "amr", "amr_nb", 1, 8000},
    {"ThreeGpDefault", "", "3gp", "amr_nb", 1, 8000},
};

struct TSoundInput {
  const char* Name;
  int SampleRate, Channels;
};

void PrintTo(const TAudioRow& row, std::ostream* os) { *os << row.Name; }
void PrintTo(const TSoundInput& sound, std::ostream* os) { *os << sound.Name; }

constexpr TSoundInput SoundInputs[] = {{"Stereo44100", 44100, 2}, {"Surround48000", 48000, 6}};

std::string AudioInput(const TSoundInput& sound) {
  TFixtureParams p;
  p.container = "wav";
  p.audioCodec = "pcm_s16le";
  p.sampleRate = sound.SampleRate;
  p.channels = sound.Channels;
  p.seconds = InputSeconds;
  return FixtureFile(std::string("encoders-") + sound.Name + ".wav", p);
}

class AudioEncoders : public Encoders, public ::testing::WithParamInterface<std::tuple<TAudioRow, TSoundInput>> {};

TEST_P(AudioEncoders, ConvertWithTheWholeDurationWithinTheEncodersLimits) {
  const auto& [row, sound] = GetParam();
  if (*row.Encoder) {
    ASSERT_TRUE(HasEncoder(row.Encoder)) << "this build lacks " << row.Encoder;
  }
  TDecodedStream a;
  ASSERT_NO_FATAL_FAILURE(
      ConvertToOneStream(AudioInput(sound), row.Extension, Record("", row.Encoder), AVMEDIA_TYPE_AUDIO, row.Decoded, a));
  const int channels = row.MaxChannels ? std::min(row.MaxChannels, sound.Channels) : sound.Channels;
  const int rate = row.OnlyRate ? row.OnlyRate : sound.SampleRate;
  ASSERT_EQ(a.Formats, (std::set<std::pair<int, int>>{{rate, channels}})) << "(rate, channels) of the frames";
  // One frame either way: encoders prime and pad to whole frames.
  EXPECT_NEAR(a.AudioSeconds(), InputSeconds, double(a.LargestFrame) / rate + 1e-9)
      << a.Samples << " samples in frames of up to " << a.LargestFrame;
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEncoders,
                         ::testing::Combine(::testing::ValuesIn(AudioRows), ::testing::ValuesIn(SoundInputs)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// ---- join across inputs of different shapes --------------------------------------------

// The output's picture size, rate and channels are those the last input
// opened left as the defaults; the first input is scaled, resampled and
// mixed down to them, and both follow one after the other.
TEST_F(Encoders, JoinEncodesInputsOfDifferentSizesAndRatesIntoOneTimeLine) {
  ASSERT_TRUE(HasEncoder("libx264")) << "this build lacks libx264";
  TFixtureParams first = FixtureClipA();
  first.width = 320;
  first.height = 240;
  first.seconds = InputSeconds;
  // PCM: the sources' sound lasts exactly as long as their pictures.
  first.audioCodec = "pcm_s16le";
  TFixtureParams second = first;
  second.width = 176;
  second.height = 144;
  second.sampleRate = 48000;
  second.channels = 1;
  const std::string a = FixtureFile("encoders-join-320x240-44100-2.mkv", first);
  const std::string b = FixtureFile("encoders-join-176x144-48000-1.mkv", second);
  ASSERT_FALSE(a.empty() || b.empty());
  TOutputOptions o = Record("libx264", "aac");
  o.Join = true;
  const std::string out = Dir.file("join.mp4");
  ASSERT_NO_FATAL_FAILURE(Convert({a, b}, out, o));

  const TDecodedFile file = DecodeFile(out);
  ASSERT_TRUE(file.Opened);
  const TDecodedStream* v = file.Of(AVMEDIA_TYPE_VIDEO);
  const TDecodedStream* s = file.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && s);
  EXPECT_EQ(v->Frames, 2 * InputFps * InputSeconds);
  EXPECT_EQ(v->Sizes, (std::set<std::pair<int, int>>{{176, 144}}));
  EXPECT_EQ(s->Formats, (std::set<std::pair<int, int>>{{48000, 1}}));
  EXPECT_NEAR(v->VideoSeconds(), 2 * InputSeconds, 1.0 / InputFps + 1e-9);
  EXPECT_NEAR(s->AudioSeconds(), 2 * InputSeconds, double(s->LargestFrame) / 48000 + 1e-9);
}

}  // namespace
