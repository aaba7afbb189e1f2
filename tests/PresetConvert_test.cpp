// Every preset through the real engine, as the conversion run uses it: the
// record the preset mapping makes for a 2-second 320x240 25 fps clip with
// 44.1 kHz stereo sound, handed to the task component, gives a file that
// decodes back with the preset's codecs, picture size, frame rate, sample
// rate and channels, or with the nearest values the encoder takes where it
// refuses the preset's own. Every preset also converts the clip with 48 kHz
// 5.1 sound and with 22.05 kHz mono sound, a WAV file, and the clip's
// pictures alone; the presets that keep the input's picture size also
// convert a wide 854x480, a portrait 360x640 and an odd 321x241 clip. The
// H.264 presets also convert 10-bit 4:2:0 and 10-bit 4:4:4 H.264 (as phones
// and cameras record it) into 8-bit 4:2:0 H.264 that their players take, the
// uncompressed AVI preset converts those and an RGB clip into pictures AVI
// can store, the MPEG presets convert 4:2:2 MPEG-2 (as professional cameras
// record it) into 4:2:0 for the discs, and the motion JPEG presets convert
// 4:4:4 JPEG into 4:2:0. An input with one kind of stream gives an output of that kind,
// except where no such output can be made: then the task fails with the
// reason in the log (the PSP muxer wants both kinds; sound presets need
// sound).
#include "PresetOptions.h"

#include "FFDecode.h"
#include "FFLoad.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PresetCatalogue.h"
#include "PresetRunSupport.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int ClipFps = 25;

// ---- inputs ---------------------------------------------------------------------------

enum class TInput {
  Clip320x240,
  Wide854x480,
  Portrait360x640,
  Odd321x241,
  Surround48000,
  Mono22050,
  Wav,
  VideoOnly,
  High10,
  High444Odd,
  Rgb,
  Pro422,
  Jpeg444
};

struct TInputShape {
  TInput Kind;
  const char* Name;
  int Width, Height;         // 0 for sound only
  int SampleRate, Channels;  // 0 for pictures only
  double Seconds;
  // Pictures as other tools write them; MPEG-4 in 4:2:0 when none.
  std::optional<TFixturePictures> Pictures = std::nullopt;
};

// The clip every preset converts lasts 2 s; the others 1 s, which is enough
// to show a size, a rate or a channel count, and keeps the run short.
constexpr TInputShape InputShapes[] = {
    {TInput::Clip320x240, "clip320x240", 320, 240, 44100, 2, 2.0},
    {TInput::Wide854x480, "clip854x480", 854, 480, 44100, 2, 1.0},
    {TInput::Portrait360x640, "clip360x640", 360, 640, 44100, 2, 1.0},
    {TInput::Odd321x241, "clip321x241", 321, 241, 44100, 2, 1.0},
    {TInput::Surround48000, "surround48000", 320, 240, 48000, 6, 1.0},
    {TInput::Mono22050, "mono22050", 320, 240, 22050, 1, 1.0},
    {TInput::Wav, "wav", 0, 0, 44100, 2, 1.0},
    {TInput::VideoOnly, "videoonly", 320, 240, 0, 0, 1.0},
    {TInput::High10, "high10", 322, 182, 44100, 2, 1.0, TFixturePictures::High10},
    {TInput::High444Odd, "high444", 321, 241, 44100, 2, 1.0, TFixturePictures::High444},
    {TInput::Rgb, "rgb", 320, 240, 44100, 2, 1.0, TFixturePictures::Rgb},
    {TInput::Pro422, "pro422", 320, 240, 44100, 2, 1.0, TFixturePictures::Pro422},
    {TInput::Jpeg444, "jpeg444", 320, 240, 44100, 2, 1.0, TFixturePictures::Jpeg444},
};

const TInputShape& ShapeOf(TInput kind) {
  return *std::find_if(std::begin(InputShapes), std::end(InputShapes), [&](const TInputShape& s) { return s.Kind == kind; });
}

// Pictures (MPEG-4 unless the shape says otherwise) with 16-bit PCM sound in
// Matroska (the sound lasts exactly as long as the pictures), the pictures
// alone, or the sound alone in WAV.
std::string InputFile(TInput kind) {
  const TInputShape& shape = ShapeOf(kind);
  TFixtureParams p = shape.Pictures ? FixturePictureClip(*shape.Pictures) : TFixtureParams{};
  p.container = kind == TInput::Wav ? "wav" : "matroska";
  if (!shape.Pictures) p.videoCodec = shape.Width > 0 ? "mpeg4" : "";
  p.width = shape.Width;
  p.height = shape.Height;
  p.fps = ClipFps;
  p.seconds = shape.Seconds;
  p.audioCodec = shape.Channels > 0 ? "pcm_s16le" : "";
  p.sampleRate = shape.SampleRate;
  p.channels = shape.Channels;
  return FixtureFile(std::string("preset-convert-") + shape.Name + (kind == TInput::Wav ? ".wav" : ".mkv"), p);
}

// ---- the presets ------------------------------------------------------------------------

// The presets whose picture size is the input's: no frame size and no disc
// target (their captions say "Original").
struct TOriginalSizeRow {
  TPresetSlot Slot;
  std::vector<int> Indexes;
};

const std::vector<TOriginalSizeRow>& OriginalSizePresets() {
  static const std::vector<TOriginalSizeRow> rows = {
      {psAVI, {2, 3, 4, 8, 9, 12, 27, 28}}, {psMP4, {14, 15, 16}}, {psFLV, {0, 1}}, {psSWF, {0, 1}},
      {psMPEG, {4, 5}}, {psRM, {0, 1, 2, 3, 4}}, {psMOV, {0, 3, 5, 7, 8, 9}},
  };
  return rows;
}

bool KeepsOriginalSize(TPresetSlot slot, int index) {
  for (const auto& row : OriginalSizePresets())
    if (row.Slot == slot) return std::find(row.Indexes.begin(), row.Indexes.end(), index) != row.Indexes.end();
  return false;
}

bool IsAudioSlot(TPresetSlot slot) { return slot <= psMP2; }

struct TPreset {
  TPresetSlot Slot;
  int Index;
};

std::string PresetName(const TPreset& p) {
  std::string index = std::to_string(p.Index);
  if (index.size() < 2) index.insert(0, "0");
  return std::string(PresetList(p.Slot).Name) + "_" + index;
}

void PrintTo(const TPreset& p, std::ostream* os) { *os << PresetName(p); }

std::vector<TPreset> EveryPreset() {
  std::vector<TPreset> presets;
  for (const TPresetList& list : PresetLists())
    for (int i = 0; i < int(list.Captions.size()); ++i) presets.push_back({list.Slot, i});
  return presets;
}

// The preset's record for a clip, as the conversion run makes it for a file
// the probe cannot read.
TOutputOptions RecordFor(const TPreset& p) {
  ChoosePreset(p.Slot, p.Index);
  TBatchNamer namer;
  TOutputOptions o;
  MakeOutputOptionsFor("clip.mkv", -1, o, namer);
  return o;
}

std::vector<TInput> InputsFor(const TPreset& p) {
  std::vector<TInput> inputs = {TInput::Clip320x240, TInput::Surround48000, TInput::Mono22050, TInput::Wav,
                                TInput::VideoOnly};
  if (KeepsOriginalSize(p.Slot, p.Index))
    inputs.insert(inputs.end(), {TInput::Wide854x480, TInput::Portrait360x640, TInput::Odd321x241});
  const TOutputOptions record = RecordFor(p);
  const std::string encoder = record.VideoCodec;
  if (encoder == "libx264" || encoder == "rawvideo") inputs.insert(inputs.end(), {TInput::High10, TInput::High444Odd});
  if (encoder == "rawvideo") inputs.push_back(TInput::Rgb);
  if (encoder == "mpeg1video" || encoder == "mpeg2video" || (record.TargetType >= 1 && record.TargetType <= 3))
    inputs.push_back(TInput::Pro422);
  if (encoder == "mjpeg") inputs.push_back(TInput::Jpeg444);
  return inputs;
}

// ---- what the output should hold --------------------------------------------------------------

// The codec a reader reports for a preset's encoder name (libfaac stands for
// the built-in AAC encoder).
const std::map<std::string, std::string> DecodedCodec = {
    {"libx264", "h264"},       {"mpeg4", "mpeg4"},         {"mjpeg", "mjpeg"},
    {"rawvideo", "rawvideo"},  {"wmv2", "wmv2"},           {"rv20", "rv20"},
    {"h263", "h263"},          {"svq1", "svq1"},           {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"}, {"libfaac", "aac"},      {"libmp3lame", "mp3"},
    {"wmav2", "wmav2"},        {"pcm_s16le", "pcm_s16le"}, {"pcm_s24le", "pcm_s24le"},
    {"pcm_s32le", "pcm_s32le"}, {"libvorbis", "vorbis"},   {"flac", "flac"},
    {"mp2", "mp2"},            {"adpcm_ima_qt", "adpcm_ima_qt"},
};

// What an output format chooses when a preset names no encoder.
struct TFormatDefault {
  const char* Extension;
  const char* Video;
  const char* Audio;
};
constexpr TFormatDefault FormatDefaults[] = {
    {".flv", "flv1", "mp3"}, {".swf", "flv1", "mp3"}, {".m4a", "", "aac"},
    {".mp2", "", "mp2"},     {".rm", "", "ac3"},      {".3gp", "", "amr_nb"},
};

// The disc targets' pictures: vcd, svcd, dvd; PAL then NTSC.
constexpr int TargetSizes[3][2][2] = {{{352, 288}, {352, 240}}, {{480, 576}, {480, 480}}, {{720, 576}, {720, 480}}};
constexpr const char* TargetVideoCodecs[3] = {"mpeg1video", "mpeg2video", "mpeg2video"};

// Sample rates an encoder does not take, and the nearest one it uses.
struct TRateFit {
  const char* Codec;
  int Asked;  // 0: any
  int Used;
};
constexpr TRateFit RateFits[] = {
    {"aac", 22500, 22050}, {"aac", 44800, 44100}, {"ac3", 22050, 32000}, {"amr_nb", 0, 8000}};

struct TExpected {
  // Not empty: the task fails, and the log gives this reason.
  std::string Refusal;
  double Seconds = 0;
  bool Video = false;
  std::string VideoCodec;
  int Width = 0, Height = 0;
  double Fps = 0;
  bool Audio = false;
  std::string AudioCodec;
  int SampleRate = 0, Channels = 0;
  // Not empty: the pixel format of the decoded pictures, which also look
  // like the input's.
  std::string PixelFormat;
};

// What the output's players take from a deep, 4:2:2, 4:4:4 or RGB source:
// H.264 in 8-bit 4:2:0, raw pictures as AVI tags them, MPEG-2 for a disc in
// 4:2:0, JPEG in full-range 4:2:0. Plain MPEG-2 keeps a 4:2:2 source as the
// encoder always did.
std::string DecodedPixelFormat(const TOutputOptions& o, const std::string& codec, TFixturePictures source) {
  if (codec == "rawvideo" && source == TFixturePictures::Rgb) return "bgr24";
  if (codec == "mjpeg") return "yuvj420p";
  if (codec == "mpeg2video" && o.TargetType == 0 && source == TFixturePictures::Pro422) return "yuv422p";
  return "yuv420p";
}

std::string Decoded(const std::string& encoder, const char* TFormatDefault::*fallback, const std::string& extension) {
  if (!encoder.empty()) {
    const auto it = DecodedCodec.find(encoder);
    return it == DecodedCodec.end() ? "unknown encoder " + encoder : it->second;
  }
  for (const TFormatDefault& d : FormatDefaults)
    if (extension == d.Extension) return d.*fallback;
  return "no default for " + extension;
}

double RateOf(const std::string& text) {
  if (text.empty()) return ClipFps;
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

TExpected Expect(const TOutputOptions& o, const TInputShape& input) {
  TExpected e;
  e.Seconds = input.Seconds;
  e.Video = !o.DisableVideo && input.Width > 0;
  e.Audio = input.Channels > 0;
  // The PSP muxer takes one picture stream with one sound stream, nothing
  // else; an output with neither is no file at all.
  if (o.FileFormat == "psp" && !(e.Video && e.Audio)) e.Refusal = "PSP mode need one video and one audio stream";
  if (!e.Video && !e.Audio) e.Refusal = "Output file #0 does not contain any stream";
  if (e.Video) {
    e.Fps = RateOf(o.FrameRate);
    if (o.TargetType >= 1 && o.TargetType <= 3) {
      e.VideoCodec = o.VideoCodec.empty() ? TargetVideoCodecs[o.TargetType - 1] : DecodedCodec.at(o.VideoCodec);
      const int* size = TargetSizes[o.TargetType - 1][o.TargetNorm == 1 ? 0 : 1];
      e.Width = size[0];
      e.Height = size[1];
    } else {
      e.VideoCodec = Decoded(o.VideoCodec, &TFormatDefault::Video, o.FileExtension);
      if (!o.FrameSize.empty()) {
        const auto x = o.FrameSize.find('x');
        e.Width = std::stoi(o.FrameSize.substr(0, x));
        e.Height = std::stoi(o.FrameSize.substr(x + 1));
      } else {
        e.Width = input.Width;
        e.Height = input.Height;
      }
      // Sizes the encoders refuse are rounded down: RealVideo 2.0 takes
      // multiples of 4 only (854 becomes 852), H.264 in 4:2:0 even sizes.
      const int step = e.VideoCodec == "rv20" ? 4 : e.VideoCodec == "h264" ? 2 : 1;
      e.Width -= e.Width % step;
      e.Height -= e.Height % step;
    }
    if (input.Pictures) e.PixelFormat = DecodedPixelFormat(o, e.VideoCodec, *input.Pictures);
  }
  e.AudioCodec = Decoded(o.AudioCodec, &TFormatDefault::Audio, o.FileExtension);
  e.SampleRate = o.AudioSampleRate > 0 ? o.AudioSampleRate : input.SampleRate;
  e.Channels = o.AudioChannels > 0 ? o.AudioChannels : input.Channels;
  for (const TRateFit& fit : RateFits)
    if (e.AudioCodec == fit.Codec && (fit.Asked == 0 || fit.Asked == e.SampleRate)) e.SampleRate = fit.Used;
  // AMR-NB codes mono speech only.
  if (e.AudioCodec == "amr_nb") e.Channels = 1;
  return e;
}

// ---- reading the output back -----------------------------------------------------------------

struct TDecodedStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Frames = 0;
  int Errors = 0;
  std::set<std::pair<int, int>> Sizes;
  std::vector<double> Times;  // seconds, of the decoded pictures
  std::set<std::pair<int, int>> Formats;  // (sample rate, channels)
  std::int64_t Samples = 0;
  int LargestFrame = 0;
  std::int64_t BitRate = 0;  // as the reader finds it
  int Profile = FF_PROFILE_UNKNOWN;
  std::set<std::string> PixelFormats;
};

std::vector<TDecodedStream> DecodeFile(const std::string& path) {
  std::vector<TDecodedStream> streams;
  DecodeStreams(
      path,
      [&](AVFormatContext&, AVStream& st) {
        TDecodedStream s;
        s.Type = st.codecpar->codec_type;
        s.Codec = FF.avcodec_get_name(st.codecpar->codec_id);
        s.BitRate = st.codecpar->bit_rate;
        s.Profile = st.codecpar->profile;
        streams.push_back(s);
        return true;
      },
      [&](const AVStream& st, const AVFrame& frame) {
        TDecodedStream& s = streams[static_cast<std::size_t>(st.index)];
        ++s.Frames;
        if (s.Type == AVMEDIA_TYPE_VIDEO) {
          s.Sizes.emplace(frame.width, frame.height);
          s.PixelFormats.insert(FF.av_get_pix_fmt_name(AVPixelFormat(frame.format)));
          if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
            s.Times.push_back(double(frame.best_effort_timestamp) * av_q2d(st.time_base));
        } else {
          s.Samples += frame.nb_samples;
          s.LargestFrame = std::max(s.LargestFrame, frame.nb_samples);
          s.Formats.emplace(frame.sample_rate, frame.ch_layout.nb_channels);
        }
        return true;
      },
      [&](const AVStream& st) { ++streams[static_cast<std::size_t>(st.index)].Errors; });
  return streams;
}

const TDecodedStream* StreamOf(const std::vector<TDecodedStream>& streams, AVMediaType type) {
  for (const auto& s : streams)
    if (s.Type == type) return &s;
  return nullptr;
}

int CountOf(const std::vector<TDecodedStream>& streams, AVMediaType type) {
  return int(std::count_if(streams.begin(), streams.end(), [&](const TDecodedStream& s) { return s.Type == type; }));
}

void ExpectSound(const TDecodedStream& a, const TExpected& want, const TOutputOptions& options) {
  EXPECT_EQ(a.Codec, want.AudioCodec);
  EXPECT_EQ(a.Errors, 0);
  EXPECT_EQ(a.Formats, (std::set<std::pair<int, int>>{{want.SampleRate, want.Channels}}))
      << "(rate, channels) of the sound frames";
  // MP2 keeps one rate, which every frame header tells: the row's own, also
  // on the DVD rows whose target would set 448 kbit/s.
  if (want.AudioCodec == "mp2" && options.AudioBitRate > 0) {
    EXPECT_EQ(a.BitRate, options.AudioBitRate);
  }
  if (a.Formats.size() == 1) {
    // Encoders prime and pad to whole frames, and where the container has no
    // room to say so (MP3 in FLV and SWF) the reader hands out the priming
    // too: three frames either way, or a twentieth of a second for the
    // encoders with tiny frames.
    const double seconds = double(a.Samples) / a.Formats.begin()->first;
    const double slack = std::max(0.05, 3.0 * a.LargestFrame / a.Formats.begin()->first);
    EXPECT_NEAR(seconds, want.Seconds, slack) << a.Samples << " samples in frames of up to " << a.LargestFrame;
  }
}

void ExpectPictures(const TDecodedStream& v, const TExpected& want) {
  EXPECT_EQ(v.Codec, want.VideoCodec);
  EXPECT_EQ(v.Errors, 0);
  EXPECT_EQ(v.Sizes, (std::set<std::pair<int, int>>{{want.Width, want.Height}})) << "picture sizes";
  // Pictures lie on the preset's frame grid. A slower rate drops pictures; a
  // faster one repeats them where the container has a fixed rate and keeps
  // them once where it has time stamps of its own.
  ASSERT_FALSE(v.Times.empty());
  const double first = *std::min_element(v.Times.begin(), v.Times.end());
  for (const double t : v.Times) {
    const double position = (t - first) * want.Fps;
    ASSERT_NEAR(position, std::round(position), 0.1) << "picture at " << t << " s off the grid of " << want.Fps << " fps";
  }
  EXPECT_LE(v.Frames, std::lround(want.Fps * want.Seconds) + 1);
  EXPECT_GE(v.Frames, std::lround(std::min(want.Fps, double(ClipFps)) * want.Seconds) - 1);
  const double last = *std::max_element(v.Times.begin(), v.Times.end());
  // AVI keeps no presentation times: the reader's guesses for the pictures
  // around B-frames run up to two pictures off.
  EXPECT_NEAR(last - first + 1 / want.Fps, want.Seconds, 3 / want.Fps) << "pictures from " << first << " to " << last;
}

// The H.264 profiles of 8-bit 4:2:0 pictures, which the presets' devices,
// Flash players and browsers decode; not High 10, 4:2:2 or 4:4:4.
constexpr int EightBit420Profiles[] = {FF_PROFILE_H264_BASELINE, FF_PROFILE_H264_CONSTRAINED_BASELINE,
                                       FF_PROFILE_H264_MAIN, FF_PROFILE_H264_EXTENDED, FF_PROFILE_H264_HIGH};

void ExpectPixelFormat(const TDecodedStream& v, const TExpected& want, const std::string& input,
                       const std::string& output) {
  EXPECT_EQ(v.PixelFormats, (std::set<std::string>{want.PixelFormat}));
  if (v.Codec == "h264") {
    EXPECT_TRUE(std::find(std::begin(EightBit420Profiles), std::end(EightBit420Profiles), v.Profile) !=
                std::end(EightBit420Profiles))
        << "H.264 profile " << v.Profile;
  }
  const TFramePtr got = FirstPicture(output);
  const TFramePtr source = FirstPicture(input);
  ASSERT_TRUE(got && source);
  const double distance = PictureDistance(*got, *source);
  EXPECT_TRUE(distance >= 0 && distance < 8) << "the first picture lies " << distance << " steps from the input's";
}

// ---- the test ----------------------------------------------------------------------------------

// One input through the chosen preset into GlobalVars.OutputFileDir.
void ConvertAndCheck(const TInputShape& shape) {
  const std::string input = InputFile(shape.Kind);
  ASSERT_FALSE(input.empty());

  // The record as the conversion run makes it: from the probe decoder.
  TFFDecoder probe;
  ASSERT_TRUE(probe.LoadFile(input));
  TBatchNamer namer;
  TOutputOptions options;
  MakeOutputOptions(probe, options, namer);
  probe.CloseFile();
  const TExpected want = Expect(options, shape);

  TLogCapture log(nullptr, llWarning);
  TRun run;
  if (!want.Refusal.empty()) {
    if (run.Build({input}, options.FileName, options)) {
      EXPECT_TRUE(run.Go().HasError);
    }
    EXPECT_TRUE(log.Has(want.Refusal)) << "no \"" << want.Refusal << "\" in the log" << Complaints(log);
    return;
  }
  ASSERT_TRUE(run.Build({input}, options.FileName, options)) << "refused: " << run.SetUpError << Complaints(log);
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed && !end.HasError) << "ended with: \"" << end.ErrorText << "\"" << Complaints(log);

  const std::vector<TDecodedStream> file = DecodeFile(options.FileName);
  ASSERT_FALSE(file.empty()) << options.FileName << " does not open";
  ASSERT_EQ(CountOf(file, AVMEDIA_TYPE_VIDEO), want.Video ? 1 : 0);
  ASSERT_EQ(CountOf(file, AVMEDIA_TYPE_AUDIO), want.Audio ? 1 : 0);
  if (want.Audio) ExpectSound(*StreamOf(file, AVMEDIA_TYPE_AUDIO), want, options);
  if (want.Video) ExpectPictures(*StreamOf(file, AVMEDIA_TYPE_VIDEO), want);
  if (want.Video && !want.PixelFormat.empty())
    ExpectPixelFormat(*StreamOf(file, AVMEDIA_TYPE_VIDEO), want, input, options.FileName);
}

class PresetConvert : public TPresetRunTest, public ::testing::WithParamInterface<TPreset> {};

TEST_P(PresetConvert, EveryInputGivesAFileWithThePresetsCodecsSizeRateAndChannels) {
  ChoosePreset(GetParam().Slot, GetParam().Index);
  for (const TInput input : InputsFor(GetParam())) {
    SCOPED_TRACE(ShapeOf(input).Name);
    ConvertAndCheck(ShapeOf(input));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PresetConvert, ::testing::ValuesIn(EveryPreset()),
                         [](const auto& info) { return PresetName(info.param); });

// ---- the H.264 profile of the x264 presets -------------------------------------------------------

// The MP4 and device presets with x264 settings write the profile and level
// their devices play: the Apple ones (x264 text A: CAVLC, one reference,
// level 3.0) Baseline without B-frames, the PSP and PS3 ones (text B: CABAC,
// one B-frame, level 2.1) Main, those with "libx264-default" High. Lines
// added to a text that ask for B-frames or the 8x8 transform still get them.
struct TH264Row {
  // Whose presets: the record's video preset, or a line of its option text.
  const char* Carrying;
  // Lines added to the option text; with any, the row converts with the
  // first such preset only.
  const char* Added;
  int Profile;
  int Level;  // 0: x264's own choice
  bool BFrames;
  int Presets;  // how many presets the row converts with
};

constexpr TH264Row H264Rows[] = {
    {"level=30", "", FF_PROFILE_H264_CONSTRAINED_BASELINE, 30, false, 22},
    {"level=21", "", FF_PROFILE_H264_MAIN, 21, true, 7},
    {"libx264-default", "", FF_PROFILE_H264_HIGH, 0, true, 4},
    {"level=30", "bf=2", FF_PROFILE_H264_MAIN, 30, true, 1},
    {"level=30", "flags2=+dct8x8", FF_PROFILE_H264_HIGH, 30, false, 1},
    {"level=21", "flags2=+dct8x8", FF_PROFILE_H264_HIGH, 21, true, 1},
};

bool Carries(const TOutputOptions& o, std::string_view carrying) {
  if (o.VideoPreset == carrying) return true;
  const std::string text = "\n" + o.ExtraOptions + "\r";
  return text.find("\n" + std::string(carrying) + "\r") != std::string::npos;
}

struct TH264Stream {
  int Profile = FF_PROFILE_UNKNOWN;
  int Level = FF_LEVEL_UNKNOWN;
  int Pictures = 0;
  int BPictures = 0;
};

// The profile and level the file's own stream parameters give, and its
// pictures by type.
TH264Stream ReadH264(const std::string& path) {
  TH264Stream h;
  int index = -1;
  DecodeStreams(
      path,
      [&](AVFormatContext&, AVStream& st) {
        if (st.codecpar->codec_id != AV_CODEC_ID_H264) return false;
        index = st.index;
        h.Profile = st.codecpar->profile;
        h.Level = st.codecpar->level;
        return true;
      },
      [&](const AVStream& st, const AVFrame& frame) {
        if (st.index == index) {
          ++h.Pictures;
          if (frame.pict_type == AV_PICTURE_TYPE_B) ++h.BPictures;
        }
        return true;
      });
  return h;
}

bool IsMp4OrDeviceSlot(TPresetSlot slot) { return slot == psMP4 || slot >= psIPod; }

class PresetH264Profile : public TPresetRunTest {};

TEST_F(PresetH264Profile, X264PresetsWriteTheProfileAndLevelTheirTextsAskFor) {
  if (!FF.avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
  const TInputShape& shape = ShapeOf(TInput::Clip320x240);
  const std::string input = InputFile(shape.Kind);
  ASSERT_FALSE(input.empty());
  for (const TH264Row& row : H264Rows) {
    int converted = 0;
    for (const TPreset& preset : EveryPreset()) {
      if (!IsMp4OrDeviceSlot(preset.Slot)) continue;
      TOutputOptions options = RecordFor(preset);
      if (!Carries(options, row.Carrying)) continue;
      if (*row.Added) {
        if (converted > 0) break;
        options.ExtraOptions += (options.ExtraOptions.ends_with("\r\n") ? "" : "\r\n") + std::string(row.Added);
      }
      SCOPED_TRACE(PresetName(preset) + " with \"" + row.Added + "\"");
      ++converted;
      TLogCapture log(nullptr, llWarning);
      TRun run;
      ASSERT_TRUE(run.Build({input}, options.FileName, options)) << run.SetUpError << Complaints(log);
      const TTerminateInfo end = run.Go();
      ASSERT_TRUE(end.Completed && !end.HasError) << end.ErrorText << Complaints(log);
      const TH264Stream h = ReadH264(options.FileName);
      EXPECT_EQ(h.Profile, row.Profile);
      if (row.Level) EXPECT_EQ(h.Level, row.Level);
      EXPECT_GT(h.Pictures, 0);
      EXPECT_EQ(h.BPictures > 0, row.BFrames) << h.BPictures << " B-pictures";
    }
    EXPECT_EQ(converted, row.Presets) << row.Carrying << " " << row.Added;
  }
}

// The original-size list above is complete: every other preset with pictures
// sets a size or a disc target.
TEST(PresetConvertList, ThePresetsWithoutAFrameSizeAreTheOriginalSizeOnes) {
  TTempDir out;
  ResetGlobalVars();
  GlobalVars.OutputFileDir = QString::fromStdString(out.path());
  for (const TPresetList& list : PresetLists()) {
    if (IsAudioSlot(list.Slot)) continue;
    for (int i = 0; i < int(list.Captions.size()); ++i) {
      const TOutputOptions o = RecordFor({list.Slot, i});
      const bool original = o.FrameSize.empty() && o.TargetType == 0;
      EXPECT_EQ(original, KeepsOriginalSize(list.Slot, i)) << list.Name << " " << i;
    }
  }
  ResetGlobalVars();
}

}  // namespace
