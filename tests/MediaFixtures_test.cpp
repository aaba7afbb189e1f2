/*
 * Tests the media fixture writer by having it write files into temporary directories and then
 * reading them back. Files are made through MakeMediaFile, the MakeMp4 and MakeAvi shorthands, or
 * the preset Fixture…Clip params, and reopened through the FF function table. The checks cover
 * streams, codec ids, sizes, durations, packet times, key frames, decoded pictures and tones,
 * chapters, tags and covers. Small helpers do the reading: OpenInput and OpenDecoder open,
 * NthStream, FirstStream and CountStreams pick streams, and DecodePictures, DecodeChannels,
 * ReadPackets, FirstTimes and Reordered walk the data. Each table suite pairs a row struct, a
 * PrintTo that prints only the row's name, and an instantiation that names each test after its
 * row. Most tests first call LoadEngineLibrariesForTest and stop when it fails.
 */
#include "MediaFixtures.h"

#include "FFLoad.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using TInputPtr = TInputContextPtr;
using TCodecPtr = TCodecContextPtr;

// The stream's decoder, opened; nullptr when it cannot be.
TCodecPtr OpenDecoder(const AVStream* st) {
  // Looks the decoder up by the stream's codec id, and allocates a context only when one is found,
  // so an unknown id ends as a null ctx.
  const AVCodec* decoder = FF.avcodec_find_decoder(st->codecpar->codec_id);
  TCodecPtr ctx(decoder ? FF.avcodec_alloc_context3(decoder) : nullptr);
  // The `||` chain runs in order: the context is filled from the stream's parameters before it is
  // opened, and a negative result at any step returns nullptr.
  if (!ctx || FF.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0 ||
      FF.avcodec_open2(ctx.get(), decoder, nullptr) < 0)
    return nullptr;
  return ctx;
}

// Opens the file and probes its streams, so that codecpar fields such as width, sample rate and
// the container duration are filled before callers read them; returns nullptr if either step
// fails.
TInputPtr OpenInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  // Hands raw to the wrapper before the probe, so the failure return on the next line needs no
  // close call of its own.
  TInputPtr input(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return input;
}

// Maps an encoder name to the codec id it writes, so tests can compare a stream's codec_id with
// the encoder that produced it (for example "libmp3lame" against the MP3 id used further down). An
// empty or unknown name gives AV_CODEC_ID_NONE.
AVCodecID EncoderId(const std::string& name) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(name.c_str());
  return codec ? codec->id : AV_CODEC_ID_NONE;
}

// The `nth` (0-based) stream of that type, or nullptr.
const AVStream* NthStream(const AVFormatContext* input, AVMediaType type, int nth) {
  // `nth` is decremented only on a stream of the wanted type, and the post-decrement compares
  // before decrementing. With nth = 1, the first audio stream compares 1 == 0 and leaves nth at 0,
  // and the second then matches.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == type && nth-- == 0) return input->streams[i];
  return nullptr;
}

const AVStream* FirstStream(const AVFormatContext* input, AVMediaType type) {
  return NthStream(input, type, 0);
}

int CountStreams(const AVFormatContext* input, AVMediaType type) {
  int n = 0;
  // The comparison adds 0 or 1 per stream.
  for (unsigned i = 0; i < input->nb_streams; ++i) n += input->streams[i]->codecpar->codec_type == type;
  return n;
}

// "h264" in a row stands for the best H.264-ish encoder at hand.
constexpr const char* kH264 = "h264";

// One file to write and what reading it back must show. An empty `video` or `audio` means that
// stream is not asked for, and its size or rate fields are then 0.
struct TFixtureCase {
  const char* name;
  const char* file;
  const char* container;  // "" = by extension
  const char* video;
  int width, height;
  const char* audio;
  int sampleRate, channels;
  double seconds;
  double tolerance;  // seconds the container's duration may be off
  bool optional;     // skipped when an encoder is missing
};

// Tolerances are a frame or two of the coarsest stream: video at 25 fps,
// MP3 frames of 1152 samples, Vorbis blocks.
constexpr TFixtureCase kCases[] = {
    {"WavMono8000", "mono8000.wav", "wav", "", 0, 0, "pcm_s16le", 8000, 1, 1.5, 0.001, false},
    {"WavStereo48000", "stereo48000.wav", "wav", "", 0, 0, "pcm_s16le", 48000, 2, 2.0, 0.001,
     false},
    {"AviMpeg4Mp2", "mpeg4mp2.avi", "avi", "mpeg4", 320, 240, "mp2", 44100, 2, 2.0, 0.08, false},
    {"AviOddSize", "odd.avi", "avi", "mpeg4", 161, 121, "pcm_s16le", 22050, 1, 1.0, 0.08, false},
    {"AviMjpegNoAudio", "mjpeg.avi", "avi", "mjpeg", 160, 120, "", 0, 0, 1.0, 0.08, false},
    {"Mp4H264Aac", "h264aac.mp4", "mp4", kH264, 320, 240, "aac", 44100, 2, 2.0, 0.08, false},
    {"MkvByExtension", "clip.mkv", "", kH264, 320, 180, "ac3", 48000, 2, 2.0, 0.08, false},
    {"Mp3", "tone.mp3", "mp3", "", 0, 0, "libmp3lame", 44100, 2, 2.0, 0.06, false},
    {"MpegProgramStream", "clip.mpg", "mpeg", "mpeg2video", 352, 288, "mp2", 48000, 2, 2.0, 0.08,
     false},
    {"Flv", "clip.flv", "flv", "flv", 320, 240, "libmp3lame", 22050, 1, 2.0, 0.08, false},
    {"OggVorbis", "tone.ogg", "ogg", "", 0, 0, "libvorbis", 44100, 2, 2.0, 0.06, true},
};

// GoogleTest calls this to print a parameter in failure messages; printing the name keeps them
// readable instead of showing the struct's bytes.
void PrintTo(const TFixtureCase& row, std::ostream* os) { *os << row.name; }

class MediaFixtureFormats : public ::testing::TestWithParam<TFixtureCase> {};

// Writes the row's file, reopens it, and checks stream count, codec ids, sizes, sample rates,
// channel counts, duration and the video packets.
TEST_P(MediaFixtureFormats, ReopensWithTheStreamsAsked) {
  const TFixtureCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TFixtureParams params;
  params.container = row.container;
  // The kH264 marker is compared by content and replaced by PreferredH264Encoder, so the later
  // codec id check uses whichever encoder that returns.
  params.videoCodec = std::string(row.video) == kH264 ? PreferredH264Encoder() : row.video;
  params.width = row.width;
  params.height = row.height;
  params.audioCodec = row.audio;
  params.sampleRate = row.sampleRate;
  params.channels = row.channels;
  params.seconds = row.seconds;
  // A missing encoder skips only rows marked optional (only OggVorbis) and fails every other row;
  // both macros leave the test body at once.
  for (const std::string& name : {params.videoCodec, params.audioCodec})
    if (!name.empty() && !HasEncoder(name)) {
      if (row.optional) GTEST_SKIP() << "no " << name << " encoder";
      FAIL() << "no " << name << " encoder";
    }

  TTempDir dir;
  const std::string path = dir.file(row.file);
  // Seeded with a non-empty text so that the EXPECT_EQ below shows MakeMediaFile empties the error
  // on success rather than just leaving it alone.
  std::string error = "untouched";
  ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
  EXPECT_EQ(error, "");

  TInputPtr input = OpenInput(path);
  ASSERT_TRUE(input) << path;
  const bool hasVideo = !params.videoCodec.empty(), hasAudio = !params.audioCodec.empty();
  // Exactly the asked-for streams and nothing else; AviMjpegNoAudio, for example, must hold one
  // stream.
  EXPECT_EQ(input->nb_streams, unsigned(hasVideo) + unsigned(hasAudio));

  const AVStream* video = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
  // Asserting that presence matches the request stops the test before the codecpar reads below
  // could touch a stream that should not be there.
  ASSERT_EQ(video != nullptr, hasVideo);
  if (video) {
    EXPECT_EQ(video->codecpar->codec_id, EncoderId(params.videoCodec));
    EXPECT_EQ(video->codecpar->width, row.width);
    EXPECT_EQ(video->codecpar->height, row.height);
  }
  const AVStream* audio = FirstStream(input.get(), AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(audio != nullptr, hasAudio);
  if (audio) {
    EXPECT_EQ(audio->codecpar->codec_id, EncoderId(params.audioCodec));
    EXPECT_EQ(audio->codecpar->sample_rate, row.sampleRate);
    EXPECT_EQ(audio->codecpar->ch_layout.nb_channels, row.channels);
  }
  // Duration must be known before it is converted; it counts AV_TIME_BASE units, so 2000000 reads
  // as 2.0 seconds.
  ASSERT_NE(input->duration, AV_NOPTS_VALUE);
  EXPECT_NEAR(double(input->duration) / AV_TIME_BASE, row.seconds, row.tolerance);

  // Every picture reaches the file, each with a later time than the one before.
  TPacketPtr packet(FF.av_packet_alloc());
  ASSERT_TRUE(packet);
  // lastDts starts unset, so the first video packet has nothing to be compared against.
  std::int64_t videoPackets = 0, lastDts = AV_NOPTS_VALUE;
  while (FF.av_read_frame(input.get(), packet.get()) >= 0) {
    if (video && packet->stream_index == video->index) {
      ++videoPackets;
      // Packets without a dts are counted but neither compared nor allowed to replace lastDts, so
      // the next timed packet is checked against the last timed one.
      if (lastDts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
        EXPECT_GT(packet->dts, lastDts);
      }
      if (packet->dts != AV_NOPTS_VALUE) lastDts = packet->dts;
    }
    // Every packet, audio ones included, is released before the next read reuses the same packet.
    FF.av_packet_unref(packet.get());
  }
  if (video) {
    // One packet per picture: 2.0 seconds at 25 fps, for example, must give llround(50.0) = 50
    // packets.
    EXPECT_EQ(videoPackets, std::llround(row.seconds * params.fps));
  }
}

// Test names come from the row names, which must therefore be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureFormats, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes the first `count` pictures of the file's video stream.
std::vector<TFramePtr> DecodePictures(const std::string& path, int count) {
  // Any open failure returns an empty list, and callers catch that with their size assertions.
  std::vector<TFramePtr> pictures;
  TInputPtr input = OpenInput(path);
  if (!input) return pictures;
  const AVStream* st = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
  if (!st) return pictures;
  TCodecPtr ctx = OpenDecoder(st);
  if (!ctx) return pictures;
  TPacketPtr packet(FF.av_packet_alloc());
  // Allocates a fresh frame for each picture, because every picture is kept. The loop ends at the
  // first receive that fails, which covers both "needs more input" and end of stream, and drops
  // that unused frame.
  auto receive = [&] {
    for (;;) {
      TFramePtr frame(FF.av_frame_alloc());
      if (FF.avcodec_receive_frame(ctx.get(), frame.get()) < 0) return;
      pictures.push_back(std::move(frame));
    }
  };
  // Stops reading once enough pictures are in. One packet can still release several pictures, so
  // the count may overshoot; the resize below trims it.
  while (int(pictures.size()) < count && FF.av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == st->index) {
      // The send result is not checked; a refused packet shows up only as fewer pictures.
      FF.avcodec_send_packet(ctx.get(), packet.get());
      receive();
    }
    FF.av_packet_unref(packet.get());
  }
  // A null packet drains the decoder, releasing pictures it was still holding back, such as those
  // delayed by reordering.
  FF.avcodec_send_packet(ctx.get(), nullptr);
  receive();
  // Callers often ask for one more picture than they expect, so a surplus survives the trim and
  // makes their comparison fail.
  if (int(pictures.size()) > count) pictures.resize(count);
  return pictures;
}

// Compares plane 0 row by row, because linesize may include padding after the visible width. Both
// frames are read with a's width and height, and width bytes per row is a whole row only when a
// luma sample is one byte.
bool SameLuma(const AVFrame* a, const AVFrame* b) {
  for (int y = 0; y < a->height; ++y)
    if (std::memcmp(a->data[0] + std::ptrdiff_t(y) * a->linesize[0],
                    b->data[0] + std::ptrdiff_t(y) * b->linesize[0], a->width) != 0)
      return false;
  return true;
}

// Writes an odd and an even picture size, decodes three pictures of each, and requires consecutive
// pictures to differ in luma, so the pattern must move.
TEST(MediaFixtures, PatternMovesFromFrameToFrameAtOddAndEvenSizes) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const auto& [w, h] : {std::pair{161, 121}, std::pair{320, 240}}) {
    const std::string path = dir.file("pattern" + std::to_string(w) + ".avi");
    std::string error;
    ASSERT_TRUE(MakeAvi(path, 0.4, w, h, "", &error)) << error;
    std::vector<TFramePtr> pictures = DecodePictures(path, 3);
    ASSERT_EQ(pictures.size(), 3u) << path;
    for (const TFramePtr& p : pictures) {
      EXPECT_EQ(p->width, w);
      EXPECT_EQ(p->height, h);
    }
    EXPECT_FALSE(SameLuma(pictures[0].get(), pictures[1].get())) << path;
    EXPECT_FALSE(SameLuma(pictures[1].get(), pictures[2].get())) << path;
  }
}

// Reads one sample as a double of about -1 to 1. Planar formats give each channel its own plane at
// index × bytes. Packed formats interleave the channels: in stereo S16, channel 1 sample 3 sits at
// (3 × 2 + 1) × 2 = 14 bytes.
double SampleAt(const AVFrame* f, int channel, int index) {
  const auto format = AVSampleFormat(f->format);
  const int bytes = FF.av_get_bytes_per_sample(format);
  const std::uint8_t* at =
      FF.av_sample_fmt_is_planar(format)
          ? f->data[channel] + std::ptrdiff_t(index) * bytes
          : f->data[0] + (std::ptrdiff_t(index) * f->ch_layout.nb_channels + channel) * bytes;
  // av_get_packed_sample_fmt maps each planar format to its packed twin, so one case serves both
  // layouts once the address is known.
  switch (FF.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // U8 is centred on 128: 255 gives 0.992 and 0 gives -1.
      return (double(*at) - 128.0) / 128.0;
    case AV_SAMPLE_FMT_S16: {
      std::int16_t v;
      // memcpy reads the value whatever the buffer's alignment.
      std::memcpy(&v, at, sizeof v);
      return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
      std::int32_t v;
      std::memcpy(&v, at, sizeof v);
      return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    case AV_SAMPLE_FMT_DBL: {
      double v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    default:
      // A non-fatal failure, so the caller's own checks still report; the sample counts as 0.
      ADD_FAILURE() << "unexpected sample format " << f->format;
      return 0;
  }
}

// Decodes the file's `nth` audio stream into one list of samples per channel.
std::vector<std::vector<double>> DecodeChannels(const std::string& path, int nth = 0) {
  // Returns one vector per channel covering the whole stream, or an empty list when the file, the
  // stream or the decoder cannot be opened.
  std::vector<std::vector<double>> channels;
  TInputPtr input = OpenInput(path);
  if (!input) return channels;
  const AVStream* st = NthStream(input.get(), AVMEDIA_TYPE_AUDIO, nth);
  if (!st) return channels;
  TCodecPtr ctx = OpenDecoder(st);
  if (!ctx) return channels;
  // The channel count comes from the opened decoder context and is fixed before any frame arrives.
  channels.resize(std::size_t(ctx->ch_layout.nb_channels));
  TPacketPtr packet(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  auto receive = [&] {
    // One frame is reused: its samples are copied out and then it is unreferenced, so the next
    // receive starts from an empty frame.
    while (FF.avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      // Frames with more channels than the context reported only fill the channels that exist.
      for (int c = 0; c < frame->ch_layout.nb_channels && c < int(channels.size()); ++c)
        for (int i = 0; i < frame->nb_samples; ++i)
          channels[c].push_back(SampleAt(frame.get(), c, i));
      FF.av_frame_unref(frame.get());
    }
  };
  while (FF.av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == st->index) {
      FF.avcodec_send_packet(ctx.get(), packet.get());
      receive();
    }
    FF.av_packet_unref(packet.get());
  }
  // The null packet drains the decoder, so samples it was still holding reach the lists.
  FF.avcodec_send_packet(ctx.get(), nullptr);
  receive();
  return channels;
}

// Result of MeasureTone. hz stays 0 unless at least two passes were seen; peak is the largest
// absolute sample anywhere, noise included.
struct TTone {
  int periods = 0;
  double hz = 0;
  double peak = 0;
};

// Counts upward passes through a band around zero, so that codec noise in the
// silent lead-in does not count as a period, and measures the rate over the
// stretch that carries the tone (padding may lengthen it).
TTone MeasureTone(const std::vector<double>& samples, int sampleRate) {
  // `low` gives the count hysteresis: a pass counts only after a sample below -0.1 and then one
  // above 0.1, so jitter inside ±0.1 never counts.
  TTone tone;
  bool low = false;
  std::size_t firstPass = 0, lastPass = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] < -0.1) low = true;
    if (low && samples[i] > 0.1) {
      if (tone.periods++ == 0) firstPass = i;
      lastPass = i;
      low = false;
    }
    tone.peak = std::max(tone.peak, std::abs(samples[i]));
  }
  // The rate is the number of whole periods between the first and last pass over the time they
  // span. At 48000 Hz, 441 passes at samples 100 and 48100 give 440 / (48000 / 48000) = 440 Hz.
  if (tone.periods > 1)
    tone.hz = (tone.periods - 1) / (double(lastPass - firstPass) / sampleRate);
  return tone;
}

// A codec to check: container, encoder, sample rate, and how far the decoded peak may stray from
// the written amplitude.
struct TToneCase {
  const char* name;
  const char* file;
  const char* container;
  // Chosen for their sample formats: packed and planar, integer and float.
  const char* encoder;
  int sampleRate;
  double peakTolerance;
};

// Lossy codecs and 8-bit PCM get looser peak tolerances than 16-bit and float PCM, since their
// samples do not come back exact.
constexpr TToneCase kTones[] = {
    {"PcmS16", "s16.wav", "wav", "pcm_s16le", 48000, 0.001},
    {"PcmU8", "u8.wav", "wav", "pcm_u8", 22050, 0.01},
    {"PcmFloat", "f32.wav", "wav", "pcm_f32le", 44100, 0.001},
    {"Mp2", "tone.mp2", "mp2", "mp2", 48000, 0.05},
    {"Mp3", "tone.mp3", "mp3", "libmp3lame", 44100, 0.05},
    {"Ac3", "tone.ac3", "ac3", "ac3", 48000, 0.05},
    {"Vorbis", "tone.ogg", "ogg", "libvorbis", 44100, 0.05},
};

void PrintTo(const TToneCase& row, std::ostream* os) { *os << row.name; }

class MediaFixtureTones : public ::testing::TestWithParam<TToneCase> {};

// Writes one second of stereo and checks that each channel decodes at the expected length, carries
// its own FixtureToneHz within 1 %, and peaks near FixtureToneAmplitude.
TEST_P(MediaFixtureTones, EachChannelCarriesItsOwnTone) {
  const TToneCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  if (!HasEncoder(row.encoder)) GTEST_SKIP() << "no " << row.encoder << " encoder";
  TTempDir dir;
  TFixtureParams params;
  params.container = row.container;
  params.audioCodec = row.encoder;
  params.sampleRate = row.sampleRate;
  params.channels = 2;
  params.seconds = 1.0;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file(row.file), params, &error)) << error;

  const std::vector<std::vector<double>> channels = DecodeChannels(dir.file(row.file));
  ASSERT_EQ(channels.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    const std::vector<double>& samples = channels[c];
    // Lossy codecs add silence in front, pad the end, or trim a block.
    ASSERT_NEAR(double(samples.size()), row.sampleRate * params.seconds, row.sampleRate * 0.05)
        << "channel " << c;
    const TTone tone = MeasureTone(samples, row.sampleRate);
    // More than 100 periods both proves a tone is present and makes the rate estimate span enough
    // time.
    ASSERT_GT(tone.periods, 100) << "channel " << c;
    EXPECT_NEAR(tone.hz, FixtureToneHz(c), FixtureToneHz(c) * 0.01) << "channel " << c;
    EXPECT_NEAR(tone.peak, FixtureToneAmplitude, row.peakTolerance) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureTones, ::testing::ValuesIn(kTones),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the codecs MakeMp4 and MakeAvi write: the preferred H.264 encoder's id with AAC in MP4,
// and MPEG-4 with 16-bit PCM in AVI.
TEST(MediaFixtures, ShorthandsWriteTheirCodecs) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(MakeMp4(dir.file("a.mp4"), 1.0, 176, 144, &error)) << error;
  ASSERT_TRUE(MakeAvi(dir.file("a.avi"), 1.0, 176, 144, "pcm_s16le", &error)) << error;
  struct {
    std::string file;
    AVCodecID video, audio;
  } const expected[] = {
      {"a.mp4", EncoderId(PreferredH264Encoder()), AV_CODEC_ID_AAC},
      {"a.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE},
  };
  // Each file must hold exactly one video and one audio stream before their codec ids are
  // compared.
  for (const auto& row : expected) {
    TInputPtr input = OpenInput(dir.file(row.file));
    ASSERT_TRUE(input) << row.file;
    ASSERT_EQ(input->nb_streams, 2u) << row.file;
    const AVStream* v = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
    const AVStream* a = FirstStream(input.get(), AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a) << row.file;
    EXPECT_EQ(v->codecpar->codec_id, row.video) << row.file;
    EXPECT_EQ(a->codecpar->codec_id, row.audio) << row.file;
  }
}

// A request MakeMediaFile must refuse. The fields after errorPart have defaults, so short rows
// leave them off; -1 and "" mean the option is not used.
struct TFailureCase {
  const char* name;
  const char* file;
  const char* container;
  const char* video;
  const char* audio;
  int sampleRate;
  const char* errorPart;
  int audioStreams = 1;
  int truncatedVideoPacket = -1;
  bool chapterEndsFirst = false;
  int sizeChangeAt = -1;
  const char* pixelFormat = "";
};

// Trailing values fill audioStreams, truncatedVideoPacket, chapterEndsFirst, sizeChangeAt and
// pixelFormat in that order. TruncatingWithoutVideo's `1, 0`, for example, asks for one audio
// stream and a cut in packet 0.
constexpr TFailureCase kFailures[] = {
    {"UnknownVideoEncoder", "x.avi", "avi", "no_such_encoder", "", 44100,
     "Unknown video encoder \"no_such_encoder\""},
    {"UnknownAudioEncoder", "x.wav", "wav", "", "no_such_encoder", 44100,
     "Unknown audio encoder \"no_such_encoder\""},
    {"AudioEncoderAsVideo", "x.avi", "avi", "mp2", "", 44100, "\"mp2\" is not a video encoder"},
    {"UnsupportedSampleRate", "x.mp3", "mp3", "", "mp2", 8000, "does not support 8000 Hz"},
    {"UnknownContainer", "x.bin", "no_such_muxer", "", "pcm_s16le", 44100,
     "Unknown container \"no_such_muxer\""},
    {"NoMuxerForExtension", "x.no_such_ext", "", "", "pcm_s16le", 44100, "No muxer"},
    {"CodecTheContainerCannotStore", "x.wav", "wav", "mpeg4", "", 44100, "cannot store"},
    {"NothingToWrite", "x.wav", "wav", "", "", 44100, "No video or audio encoder"},
    // Refused by the muxer's header, after the file was created.
    {"HeaderRefused", "x.flv", "flv", "", "pcm_s16le", 48000, "Cannot write the header"},
    {"FiveAudioStreams", "x.mkv", "matroska", "", "pcm_s16le", 44100, "Audio stream count must be 1 to 4",
     5},
    {"TruncatingWithoutVideo", "x.wav", "wav", "", "pcm_s16le", 44100, "No video stream to truncate", 1, 0},
    {"ChapterEndingBeforeItStarts", "x.mkv", "matroska", "", "pcm_s16le", 44100, "Chapter times", 1, -1,
     true},
    {"SizeChangeWithoutVideo", "x.wav", "wav", "", "pcm_s16le", 44100, "A size change needs a video stream", 1,
     -1, false, 3},
    {"UnknownPixelFormat", "x.nut", "nut", "rawvideo", "", 44100, "Unknown pixel format \"yuv999p\"", 1, -1,
     false, -1, "yuv999p"},
    {"PixelFormatTheEncoderRefuses", "x.avi", "avi", "mpeg4", "", 44100,
     "Encoder \"mpeg4\" does not take yuv444p10le", 1, -1, false, -1, "yuv444p10le"},
};

void PrintTo(const TFailureCase& row, std::ostream* os) { *os << row.name; }

class MediaFixtureFailures : public ::testing::TestWithParam<TFailureCase> {};

// Each refusal must fail, name its cause, and leave the temporary directory empty, including
// HeaderRefused, whose file existed before the header write failed.
TEST_P(MediaFixtureFailures, ExplainAndLeaveNoFile) {
  const TFailureCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  TFixtureParams params;
  params.container = row.container;
  params.videoCodec = row.video;
  params.audioCodec = row.audio;
  params.sampleRate = row.sampleRate;
  params.seconds = 0.5;
  params.audioStreams = row.audioStreams;
  params.truncatedVideoPacket = row.truncatedVideoPacket;
  // Start 0.2 and end 0.1: a chapter that ends before it starts.
  if (row.chapterEndsFirst) params.chapters = {{0.2, 0.1, "Backwards"}};
  params.sizeChangeAt = row.sizeChangeAt;
  // Set on every row; SizeChangeWithoutVideo is the only row that also sets sizeChangeAt.
  params.changedWidth = params.changedHeight = 16;
  params.pixelFormat = row.pixelFormat;
  std::string error;
  EXPECT_FALSE(MakeMediaFile(dir.file(row.file), params, &error));
  EXPECT_THAT(error, ::testing::HasSubstr(row.errorPart));
  // An empty directory proves that no output, partial or whole, was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// FixtureFile must create the file under FixtureDir on first use and hand back the same path
// afterwards without writing it again. This test does not load the engine libraries itself.
TEST(MediaFixtures, FixtureFileIsMadeOncePerProcess) {
  TFixtureParams params;
  params.container = "wav";
  params.audioCodec = "pcm_s16le";
  params.seconds = 0.2;
  std::string error;
  const std::string first = FixtureFile("shared.wav", params, &error);
  ASSERT_FALSE(first.empty()) << error;
  EXPECT_EQ(first, FixtureDir() + "/shared.wav");
  EXPECT_TRUE(std::filesystem::is_regular_file(first));
  // Mark the file: a second request must hand it back untouched.
  WriteTextFile(first, "kept");
  EXPECT_EQ(FixtureFile("shared.wav", params, &error), first);
  std::ifstream in(first);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
  // Two calls must agree, so every test in the process shares one directory.
  EXPECT_EQ(FixtureDir(), FixtureDir());
  EXPECT_TRUE(std::filesystem::is_directory(FixtureDir()));
}

// ---- the shapes the transcode tests and the benchmark share ------------------------

// Packets of one stream, in file order.
struct TPacketRecord {
  // -1 marks a packet without a dts; real times are converted to seconds through the stream's time
  // base.
  double dts = 0;  // seconds
  bool key = false;
  int size = 0;
};

// Reads from the demuxer's current position to the end and keeps only `st`'s packets. A second
// pass over the same input needs a seek back first. A dts of 3600 in a 1/90000 time base, for
// example, records 0.04 seconds.
std::vector<TPacketRecord> ReadPackets(AVFormatContext* input, const AVStream* st) {
  std::vector<TPacketRecord> packets;
  TPacketPtr packet(FF.av_packet_alloc());
  while (FF.av_read_frame(input, packet.get()) >= 0) {
    if (packet->stream_index == st->index)
      packets.push_back({packet->dts == AV_NOPTS_VALUE ? -1.0 : packet->dts * av_q2d(st->time_base),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->size});
    FF.av_packet_unref(packet.get());
  }
  return packets;
}

// A preset clip and the shape it must read back with. The preset getters take no arguments, so
// presets that take arguments are wrapped in capture-less lambdas, which convert to this function
// pointer.
struct TClipCase {
  const char* name;
  TFixtureParams (*params)();
  const char* file;
  const char* demuxer;  // a part of the demuxer's name
  AVCodecID video;
  int width, height;
  AVCodecID audio;  // AV_CODEC_ID_NONE: no audio
  int audioStreams;
  double seconds;
  // keyEvery 50, for example, requires packets 0, 50, 100 and so on to be key frames and no
  // others; 1 requires every packet to be one.
  int keyEvery;  // every n-th picture is a key frame and no other; 0: not checked
};

// FixtureChapterClip is also called with two arguments further down, so it is wrapped in a lambda
// rather than named here.
const TClipCase kClips[] = {
    {"ClipA", FixtureClipA, "a.mkv", "matroska", AV_CODEC_ID_MPEG4, 160, 120, AV_CODEC_ID_MP2, 1, 2.0, 0},
    {"ClipB", FixtureClipB, "b.mkv", "matroska", AV_CODEC_ID_MPEG4, 320, 240, AV_CODEC_ID_MP2, 1, 2.0, 0},
    {"TwoAudio", FixtureTwoAudioClip, "two.mkv", "matroska", AV_CODEC_ID_MPEG4, 160, 120, AV_CODEC_ID_MP2, 2,
     2.0, 0},
    {"Chapters", [] { return FixtureChapterClip(); }, "chapters.mkv", "matroska", AV_CODEC_ID_MPEG4, 160, 120,
     AV_CODEC_ID_MP2, 1, 20.0, 0},
    {"TruncatedRaw", [] { return FixtureTruncatedRawClip(); }, "raw.nut", "nut", AV_CODEC_ID_RAWVIDEO, 64, 48,
     AV_CODEC_ID_NONE, 0, 1.0, 1},
    // The benchmark's shape, shorter: stream copy starts on its key frames.
    {"Benchmark", [] { return FixtureBenchmarkClip(4.0); }, "bench.mp4", "mp4", AV_CODEC_ID_H264, 1280, 720,
     AV_CODEC_ID_AAC, 1, 4.0, 50},
};

void PrintTo(const TClipCase& row, std::ostream* os) { *os << row.name; }

class MediaFixtureClips : public ::testing::TestWithParam<TClipCase> {};

// Writes each preset clip and checks the demuxer, the stream counts, the codecs and sizes, 25 fps,
// 44100 Hz stereo audio in every audio stream, the duration, and the video packet count and key
// frames.
TEST_P(MediaFixtureClips, HaveTheirShape) {
  const TClipCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const TFixtureParams params = row.params();
  // Only a missing video encoder skips the row.
  if (!HasEncoder(params.videoCodec)) GTEST_SKIP() << "no " << params.videoCodec << " encoder";
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file(row.file), params, &error)) << error;

  TInputPtr input = OpenInput(dir.file(row.file));
  ASSERT_TRUE(input);
  // A substring test, because one demuxer may carry several names.
  EXPECT_THAT(input->iformat->name, ::testing::HasSubstr(row.demuxer));
  EXPECT_EQ(CountStreams(input.get(), AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(CountStreams(input.get(), AVMEDIA_TYPE_AUDIO), row.audioStreams);
  const AVStream* video = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->codecpar->codec_id, row.video);
  EXPECT_EQ(video->codecpar->width, row.width);
  EXPECT_EQ(video->codecpar->height, row.height);
  // The cast is needed only because av_guess_frame_rate takes a non-const stream.
  EXPECT_NEAR(av_q2d(FF.av_guess_frame_rate(input.get(), const_cast<AVStream*>(video), nullptr)), 25.0, 0.01);
  for (int i = 0; i < row.audioStreams; ++i) {
    const AVStream* audio = NthStream(input.get(), AVMEDIA_TYPE_AUDIO, i);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecpar->codec_id, row.audio);
    EXPECT_EQ(audio->codecpar->sample_rate, 44100);
    EXPECT_EQ(audio->codecpar->ch_layout.nb_channels, 2);
  }
  EXPECT_NEAR(double(input->duration) / AV_TIME_BASE, row.seconds, 0.1);

  const std::vector<TPacketRecord> packets = ReadPackets(input.get(), video);
  // One packet per picture at 25 fps: the 20-second chapter clip must give 500. The assertion also
  // makes packets[0] below a valid index.
  ASSERT_EQ(packets.size(), std::size_t(std::llround(row.seconds * 25)));
  EXPECT_TRUE(packets[0].key);
  if (row.keyEvery > 0) {
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].key, i % row.keyEvery == 0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureClips, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the two audio streams must carry its own pair of tones; DecodeChannels reopens the file
// for each stream index.
TEST(MediaFixtures, EachAudioStreamCarriesItsOwnTones) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("two.mkv"), FixtureTwoAudioClip(), &error)) << error;
  for (int stream = 0; stream < 2; ++stream) {
    const std::vector<std::vector<double>> channels = DecodeChannels(dir.file("two.mkv"), stream);
    ASSERT_EQ(channels.size(), 2u) << "stream " << stream;
    for (int c = 0; c < 2; ++c) {
      const TTone tone = MeasureTone(channels[c], 44100);
      ASSERT_GT(tone.periods, 100) << "stream " << stream << " channel " << c;
      EXPECT_NEAR(tone.hz, FixtureToneHz(c, stream), 5.0) << "stream " << stream << " channel " << c;
    }
  }
  // Distinct on every channel, so a test can tell which stream it got.
  EXPECT_GT(std::abs(FixtureToneHz(0, 1) - FixtureToneHz(0, 0)), 50);
  EXPECT_GT(std::abs(FixtureToneHz(1, 1) - FixtureToneHz(1, 0)), 50);
}

// `at` is when the timestamps jump and `by` how far they jump, both in seconds.
struct TJumpCase {
  const char* name;
  double at, by;
};

constexpr TJumpCase kJumps[] = {{"TwentySecondsAfterOne", 1.0, 20.0}, {"ThreeSecondsAfterHalf", 0.5, 3.0}};

void PrintTo(const TJumpCase& row, std::ostream* os) { *os << row.name; }

class MediaFixtureJumps : public ::testing::TestWithParam<TJumpCase> {};

// The transport stream must have one program, MPEG-2 video and MP2 audio, and each stream's packet
// times must jump exactly once, by `by`, near `at`, and go on for more than ten packets
// afterwards.
TEST_P(MediaFixtureJumps, TransportStreamTimesJumpOnceInEveryStream) {
  const TJumpCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("jump.ts"), FixtureJumpingTsClip(row.at, row.by), &error)) << error;
  TInputPtr input = OpenInput(dir.file("jump.ts"));
  ASSERT_TRUE(input);
  EXPECT_STREQ(input->iformat->name, "mpegts");
  EXPECT_EQ(input->nb_programs, 1u);
  const AVStream* video = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
  const AVStream* audio = FirstStream(input.get(), AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codecpar->codec_id, AV_CODEC_ID_MPEG2VIDEO);
  EXPECT_EQ(audio->codecpar->codec_id, AV_CODEC_ID_MP2);

  for (const AVStream* st : {video, audio}) {
    // Read again for each stream: the demuxer's own packet times, unsorted.
    ASSERT_GE(FF.av_seek_frame(input.get(), -1, 0, AVSEEK_FLAG_BYTE), 0);
    const std::vector<TPacketRecord> packets = ReadPackets(input.get(), st);
    ASSERT_GT(packets.size(), 10u);
    int jumps = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      // ReadPackets marks a missing time as -1, so a negative dts here means the packet had none.
      ASSERT_GE(packets[i].dts, 0) << "packet " << i << " has no time";
      const double step = packets[i].dts - packets[i - 1].dts;
      EXPECT_GT(step, 0) << "packet " << i;
      // Ordinary steps between packets are far shorter than half a second, so only the jump gets
      // past this line.
      if (step < 0.5) continue;
      ++jumps;
      // One packet's duration at most on top of the jump itself.
      EXPECT_NEAR(step, row.by, 0.05) << "stream " << st->index;
      // Where: within a picture or two of the moment asked for (a stream's
      // first decoding time may lie a picture before its first picture).
      EXPECT_NEAR(packets[i].dts - row.by - packets[0].dts, row.at, 0.1) << "stream " << st->index;
      EXPECT_GT(packets.size() - i, 10u) << "the clip goes on after the jump";
    }
    EXPECT_EQ(jumps, 1) << "stream " << st->index;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureJumps, ::testing::ValuesIn(kJumps),
                         [](const auto& info) { return std::string(info.param.name); });

// MP3 in AVI with block_align 1: the packet times must wander around the decoded sample clock,
// both ahead of and behind it, but only within a quarter of a second.
TEST(MediaFixtures, AnAviAudioByteClockJittersAroundTheDecodedClock) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  if (!HasEncoder("libmp3lame")) GTEST_SKIP() << "no libmp3lame in this build";
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("byte-clock.avi"), FixtureByteClockMp3Avi(), &error)) << error;
  TInputPtr input = OpenInput(dir.file("byte-clock.avi"));
  ASSERT_TRUE(input);
  const AVStream* audio = FirstStream(input.get(), AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->codecpar->codec_id, AV_CODEC_ID_MP3);
  EXPECT_EQ(audio->codecpar->block_align, 1);
  const std::vector<TPacketRecord> packets = ReadPackets(input.get(), audio);
  ASSERT_GT(packets.size(), 100u);
  // Each packet holds one MP3 frame of 1152 samples: frame i starts at
  // i x 1152 on the decoded clock.
  const double frame = 1152.0 / 44100;
  // Both extremes start at 0, which is packet 0's own offset.
  double earliest = 0, latest = 0;
  int shortSteps = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Packet i's distance from where frame i starts on the decoded clock, measured from the first
    // packet.
    const double off = packets[i].dts - packets[0].dts - double(i) * frame;
    earliest = std::min(earliest, off);
    latest = std::max(latest, off);
    // A step more than a millisecond shorter than a frame means a stamp came in early.
    if (i > 0 && packets[i].dts - packets[i - 1].dts < frame - 0.001) ++shortSteps;
  }
  EXPECT_LT(earliest, -0.001);
  EXPECT_GT(latest, 0.001);
  // The encoder's large first frame puts the rest ahead, and the stamps then
  // settle back: tens of milliseconds, not whole seconds.
  EXPECT_LT(latest - earliest, 0.25);
  EXPECT_GT(shortSteps, 0) << "some packets come sooner than a frame after the one before";
  // Container duration must still match the three seconds written.
  EXPECT_NEAR(double(input->duration) / AV_TIME_BASE, 3.0, 0.1);
}

// Chapter start and end times, each to a millisecond, and titles must read back from Matroska for
// several layouts, including a first chapter that does not start at 0.
TEST(MediaFixtures, ChaptersReadBackWithTheirTimesAndTitles) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const struct {
    std::vector<TFixtureChapter> chapters;
    double seconds;
  } cases[] = {
      {{{0, 5, "One"}, {8, 20, "Two"}}, 20.0},
      {{{0, 0.5, "Start"}, {0.8, 2.0, "End"}}, 2.0},
      {{{0.25, 1.0, "Only"}}, 1.0},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    std::string error;
    // The name joins the chapter count and std::to_string of the seconds, such as
    // "chapters22.000000.mkv", which keeps the three cases apart.
    const std::string path = dir.file("chapters" + std::to_string(c.chapters.size()) +
                                      std::to_string(c.seconds) + ".mkv");
    ASSERT_TRUE(MakeMediaFile(path, FixtureChapterClip(c.chapters, c.seconds), &error)) << error;
    TInputPtr input = OpenInput(path);
    ASSERT_TRUE(input);
    EXPECT_NEAR(double(input->duration) / AV_TIME_BASE, c.seconds, 0.1);
    ASSERT_EQ(input->nb_chapters, c.chapters.size()) << path;
    for (std::size_t i = 0; i < c.chapters.size(); ++i) {
      const AVChapter* got = input->chapters[i];
      // Chapter times count in the chapter's own time base, converted here to seconds.
      EXPECT_NEAR(got->start * av_q2d(got->time_base), c.chapters[i].start, 0.001) << i;
      EXPECT_NEAR(got->end * av_q2d(got->time_base), c.chapters[i].end, 0.001) << i;
      const AVDictionaryEntry* title = FF.av_dict_get(got->metadata, "title", nullptr, 0);
      ASSERT_TRUE(title) << i;
      EXPECT_EQ(std::string(title->value), c.chapters[i].title);
    }
  }
}

// Writes 25 raw pictures with packet 0, 10 or 24 cut short, and checks that only that packet fails
// to decode while the other 24 decode.
TEST(MediaFixtures, OnlyTheTruncatedRawPacketFailsToDecode) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const int truncated : {0, 10, 24}) {
    const std::string path = dir.file("cut" + std::to_string(truncated) + ".nut");
    std::string error;
    ASSERT_TRUE(MakeMediaFile(path, FixtureTruncatedRawClip(truncated), &error)) << error;
    TInputPtr input = OpenInput(path);
    ASSERT_TRUE(input);
    const AVStream* st = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(st);
    TCodecPtr ctx = OpenDecoder(st);
    ASSERT_TRUE(ctx);
    // One 64×48 picture at 4:2:0: 64 × 48 × 3 / 2 = 4608 bytes, and the cut packet must be half of
    // that, 2304.
    constexpr int kFrameBytes = 64 * 48 * 3 / 2;
    TPacketPtr packet(FF.av_packet_alloc());
    TFramePtr frame(FF.av_frame_alloc());
    std::vector<int> failed;
    int packets = 0, pictures = 0;
    while (FF.av_read_frame(input.get(), packet.get()) >= 0) {
      const int index = packets++;
      // Every packet is taken as the picture stream's, which holds because the clip has no other
      // stream.
      EXPECT_EQ(packet->size, index == truncated ? kFrameBytes / 2 : kFrameBytes) << index;
      const int sent = FF.avcodec_send_packet(ctx.get(), packet.get());
      FF.av_packet_unref(packet.get());
      int received = 0;
      // Drains all pictures the packet released; the loop ends with the first non-zero result.
      while ((received = FF.avcodec_receive_frame(ctx.get(), frame.get())) == 0) {
        ++pictures;
        FF.av_frame_unref(frame.get());
      }
      // EAGAIN only means the decoder wants more input; any other negative receive result, or a
      // refused send, marks this packet as failed.
      if (sent < 0 || (received < 0 && received != AVERROR(EAGAIN))) failed.push_back(index);
    }
    EXPECT_EQ(packets, 25);
    EXPECT_EQ(pictures, 24);
    EXPECT_EQ(failed, std::vector<int>{truncated});
  }
}

// ---- solid colours, start times, size changes, B-frames, tags ------------------------

// The colour of the picture's centre: the strongest of red, green and blue
// after conversion to RGB, whatever the picture's own format.
std::string CentreColour(const AVFrame* f) {
  TSwsContextPtr sws(FF.sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                       AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
  if (!sws) return "unconvertible";
  std::vector<std::uint8_t> rgb(std::size_t(f->width) * 3 * f->height);
  std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {f->width * 3, 0, 0, 0};
  FF.sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
  // Centre pixel at row height/2 and column width/2; for 33×24 that is (12 × 33 + 16) × 3 = 1236
  // bytes in.
  const std::uint8_t* px = &rgb[(std::size_t(f->height / 2) * f->width + f->width / 2) * 3];
  // The uint8_t values are promoted to int before the + 64, so the sums cannot wrap.
  if (px[0] > px[1] + 64 && px[0] > px[2] + 64) return "red";
  if (px[1] > px[0] + 64 && px[1] > px[2] + 64) return "green";
  if (px[2] > px[0] + 64 && px[2] > px[1] + 64) return "blue";
  return "mixed";
}

// The colours must split the pictures into equal runs in order: six MPEG-4 pictures over three
// colours give two each, four PNG pictures over two give two each, and a single PNG image is
// green.
TEST(MediaFixtures, ColoursSplitThePicturesIntoEqualRunsInAnyPictureFormat) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const struct {
    const char* file;
    const char* container;
    const char* codec;  // YUV 4:2:0, and RGB through the scaler
    std::vector<TFixtureColour> colours;
    int pictures;
    std::vector<std::string> expected;
  } cases[] = {
      {"thirds.avi", "avi", "mpeg4", {TFixtureColour::Red, TFixtureColour::Green, TFixtureColour::Blue}, 6,
       {"red", "red", "green", "green", "blue", "blue"}},
      {"halves.nut", "nut", "png", {TFixtureColour::Blue, TFixtureColour::Red}, 4,
       {"blue", "blue", "red", "red"}},
      {"still.png", "image2", "png", {TFixtureColour::Green}, 1, {"green"}},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    TFixtureParams params;
    params.container = c.container;
    params.videoCodec = c.codec;
    params.width = 33;  // odd: chroma covers the last column too
    params.height = 24;
    // The duration is derived from the picture count, so the file holds exactly that many
    // pictures.
    params.seconds = double(c.pictures) / params.fps;
    params.colours = c.colours;
    std::string error;
    ASSERT_TRUE(MakeMediaFile(dir.file(c.file), params, &error)) << c.file << ": " << error;
    // Asks for one picture more than expected, so a surplus picture lengthens `got` and fails the
    // comparison.
    std::vector<TFramePtr> pictures = DecodePictures(dir.file(c.file), c.pictures + 1);
    std::vector<std::string> got;
    for (const TFramePtr& p : pictures) got.push_back(CentreColour(p.get()));
    EXPECT_EQ(got, c.expected) << c.file;
  }
}

// Pictures as other tools write them: the decoder hands out their format, at
// their size, with the pictures' colours.
struct TPixelFormatCase {
  const char* name;
  TFixturePictures kind;
  const char* file;
  const char* decoded;
  int width, height;
};

constexpr TPixelFormatCase kPixelFormats[] = {
    {"High10", TFixturePictures::High10, "high10.mp4", "yuv420p10le", 322, 182},
    {"High444", TFixturePictures::High444, "high444.mkv", "yuv444p10le", 321, 241},
    {"Rgb", TFixturePictures::Rgb, "rgb.mkv", "bgr0", 320, 240},
    {"Pro422", TFixturePictures::Pro422, "pro422.mkv", "yuv422p", 320, 240},
    {"Jpeg444", TFixturePictures::Jpeg444, "jpeg444.mkv", "yuvj444p", 320, 240},
};

void PrintTo(const TPixelFormatCase& row, std::ostream* os) { *os << row.name; }

class MediaFixturePixelFormats : public ::testing::TestWithParam<TPixelFormatCase> {};

// The clip, coloured red and then blue, must decode to 25 pictures in the listed format and size,
// starting red and ending blue.
TEST_P(MediaFixturePixelFormats, DecodeInTheirFormatWithTheirColours) {
  const TPixelFormatCase& row = GetParam();
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TFixtureParams params = FixturePictureClip(row.kind);
  if (!HasEncoder(params.videoCodec)) GTEST_SKIP() << "no " << params.videoCodec << " encoder";
  TTempDir dir;
  params.colours = {TFixtureColour::Red, TFixtureColour::Blue};
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file(row.file), params, &error)) << error;
  // Asks for 26 so that a 26th picture would break the size assertion.
  const std::vector<TFramePtr> pictures = DecodePictures(dir.file(row.file), 26);
  ASSERT_EQ(pictures.size(), 25u);
  std::vector<std::string> colours;
  for (const TFramePtr& p : pictures) {
    EXPECT_STREQ(FF.av_get_pix_fmt_name(AVPixelFormat(p->format)), row.decoded);
    EXPECT_EQ(p->width, row.width);
    EXPECT_EQ(p->height, row.height);
    colours.push_back(CentreColour(p.get()));
  }
  EXPECT_EQ(colours.front(), "red");
  EXPECT_EQ(colours.back(), "blue");
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixturePixelFormats, ::testing::ValuesIn(kPixelFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Time of the first packet of each stream, in seconds.
std::vector<double> FirstTimes(const std::string& path) {
  std::vector<double> first;
  TInputPtr input = OpenInput(path);
  if (!input) return first;
  first.assign(input->nb_streams, -1);
  TPacketPtr packet(FF.av_packet_alloc());
  while (FF.av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream* st = input->streams[packet->stream_index];
    if (first[st->index] < 0 && packet->pts != AV_NOPTS_VALUE) first[st->index] = packet->pts * av_q2d(st->time_base);
    FF.av_packet_unref(packet.get());
  }
  return first;
}

// Shifting the start time must move every stream's first packet to it, within 1.1 milliseconds.
TEST(MediaFixtures, StartTimeMovesEveryStream) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const double start : {0.0, 1.2}) {
    TFixtureParams params = FixtureClipA();
    // Encoders without a delay of their own, so that the muxer has no
    // negative time to move.
    params.audioCodec = "pcm_s16le";
    params.seconds = 0.5;
    params.startSeconds = start;
    // Multiplying by ten keeps the names distinct: start0.mkv and start12.mkv.
    const std::string path = dir.file("start" + std::to_string(int(start * 10)) + ".mkv");
    std::string error;
    ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
    const std::vector<double> first = FirstTimes(path);
    ASSERT_EQ(first.size(), 2u);
    for (const double t : first) EXPECT_NEAR(t, start, 0.0011) << path;
  }
}

// A muxer option reaches the muxer; one it does not take fails the fixture.
TEST(MediaFixtures, MuxerOptionsReachTheMuxer) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const char* container : {"mpegts", "mp4", "matroska"}) {
    TFixtureParams params = FixtureClipA();
    params.container = container;
    params.seconds = 0.5;
    params.muxerOptions = {{"output_ts_offset", "3600"}};
    const std::string path = dir.file(std::string("offset.") + container);
    std::string error;
    ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
    const std::vector<double> first = FirstTimes(path);
    ASSERT_EQ(first.size(), 2u);
    // A stream's first time may lie a frame of its own encoder before 0.
    for (const double t : first) EXPECT_NEAR(t, 3600.0, 0.1) << container;
  }
  TFixtureParams params = FixtureClipA();
  params.muxerOptions = {{"no_such_option", "1"}};
  std::string error;
  EXPECT_FALSE(MakeMediaFile(dir.file("refused.mkv"), params, &error));
  EXPECT_EQ(error, "The muxer does not take the option \"no_such_option\"");
  EXPECT_FALSE(std::filesystem::exists(dir.file("refused.mkv")));
}

// A jump from 0 in one kind of stream alone: that stream starts hours after
// the others, which start at 0.
TEST(MediaFixtures, AJumpInOneKindMovesThatKindOnly) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const TFixtureStreams kind : {TFixtureStreams::Video, TFixtureStreams::Audio}) {
    TFixtureParams params = FixtureClipA();
    params.seconds = 0.5;
    params.jumpAt = 0;
    params.jumpBy = 3600000;
    params.jumpIn = kind;
    const std::string path = dir.file(kind == TFixtureStreams::Video ? "video.mkv" : "audio.mkv");
    std::string error;
    ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
    const std::vector<double> first = FirstTimes(path);
    ASSERT_EQ(first.size(), 2u);  // video, then audio
    const bool videoMoved = kind == TFixtureStreams::Video;
    EXPECT_NEAR(first[0], videoMoved ? 3600000.0 : 0.0, 0.1);
    EXPECT_NEAR(first[1], videoMoved ? 0.0 : 3600000.0, 0.1);
  }
}

// At 12 fps for one second, pictures 0 to 4 must be 64×48 and pictures 5 to 11 must be 160×120.
// Asking for 20 pictures makes any surplus fail the comparison.
TEST(MediaFixtures, SizeChangeIsInTheStreamFromThatPictureOn) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  TFixtureParams params;
  params.container = "mpegts";
  params.videoCodec = "mpeg4";
  params.width = 64;
  params.height = 48;
  params.fps = 12;
  params.seconds = 1.0;
  params.sizeChangeAt = 5;
  params.changedWidth = 160;
  params.changedHeight = 120;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("change.ts"), params, &error)) << error;
  std::vector<std::pair<int, int>> sizes;
  for (const TFramePtr& p : DecodePictures(dir.file("change.ts"), 20)) sizes.emplace_back(p->width, p->height);
  std::vector<std::pair<int, int>> expected(5, {64, 48});
  // Growing the vector from 5 to 12 fills places 5 through 11 with the new size.
  expected.resize(12, {160, 120});
  EXPECT_EQ(sizes, expected);
}

// True when the pictures are stored out of their display order.
bool Reordered(const std::string& path) {
  TInputPtr input = OpenInput(path);
  if (!input) return false;
  TPacketPtr packet(FF.av_packet_alloc());
  std::int64_t last = AV_NOPTS_VALUE;
  bool reordered = false;
  while (FF.av_read_frame(input.get(), packet.get()) >= 0) {
    if (last != AV_NOPTS_VALUE && packet->pts < last) reordered = true;
    last = packet->pts;
    FF.av_packet_unref(packet.get());
  }
  return reordered;
}

// With maxBFrames 0 the MPEG-4 packets must stay in display order; with 2 they must not.
TEST(MediaFixtures, BFramesOnlyWhenAsked) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  for (const int bFrames : {0, 2}) {
    TFixtureParams params;
    params.container = "matroska";
    params.videoCodec = "mpeg4";
    params.width = 64;
    params.height = 48;
    params.seconds = 0.5;
    params.maxBFrames = bFrames;
    const std::string path = dir.file("b" + std::to_string(bFrames) + ".mkv");
    std::string error;
    ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
    EXPECT_EQ(Reordered(path), bFrames > 0) << path;
  }
}

// Each title and comment entry must come back unchanged in the container's own metadata.
TEST(MediaFixtures, TagsReadBackFromTheHeader) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  TFixtureParams params = FixtureClipA();
  params.seconds = 0.2;
  params.metadata = {{"title", "A Title"}, {"comment", "no comment"}};
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("tags.mkv"), params, &error)) << error;
  TInputPtr input = OpenInput(dir.file("tags.mkv"));
  ASSERT_TRUE(input);
  for (const auto& [key, value] : params.metadata) {
    const AVDictionaryEntry* e = FF.av_dict_get(input->metadata, key.c_str(), nullptr, 0);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(std::string(e->value), value);
  }
}

// A cover reads back as the libraries present one: a stream of its own,
// marked as the file's attached picture, holding the picture in its size,
// ahead of the other streams when asked (in MP4 too, whose tags then come
// before the tracks), in Matroska as an attachment after the tracks.
struct TCoverCase {
  const char* Name;
  const char* Container;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* CoverCodec;
  bool First;
  int CoverIndex;
};

// With First set, MP4 puts the cover at index 0, while Matroska still puts it last, at index 2,
// after both tracks.
constexpr TCoverCase kCovers[] = {
    {"mp3", "mp3", "", "libmp3lame", "mjpeg", false, 1},
    {"m4a", "ipod", "", "aac", "png", false, 1},
    {"flac", "flac", "", "flac", "mjpeg", false, 1},
    {"mp4", "mp4", "mpeg4", "aac", "mjpeg", true, 0},
    {"mkv", "matroska", "mpeg4", "mp2", "png", true, 2},
};

class MediaFixtureCovers : public ::testing::TestWithParam<TCoverCase> {};

// Writes a 120×90 cover beside the clip's streams, then checks that exactly the expected stream
// carries the attached-picture flag, with the cover encoder's codec id, size and a non-empty
// picture.
TEST_P(MediaFixtureCovers, ReadBackAsTheFilesAttachedPicture) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const TCoverCase& c = GetParam();
  TTempDir dir;
  TFixtureParams params;
  params.container = c.Container;
  params.videoCodec = c.VideoCodec;
  params.width = 64;
  params.height = 48;
  params.audioCodec = c.AudioCodec;
  params.seconds = 0.5;
  params.coverCodec = c.CoverCodec;
  params.coverWidth = 120;
  params.coverHeight = 90;
  params.coverFirst = c.First;
  const std::string path = dir.file(std::string("cover.") + c.Name);
  std::string error;
  ASSERT_TRUE(MakeMediaFile(path, params, &error)) << error;
  TInputPtr input = OpenInput(path);
  ASSERT_TRUE(input);
  // Video when the case names a video codec, plus the audio stream and the cover.
  const unsigned streams = (*c.VideoCodec ? 1u : 0u) + 1u + 1u;
  ASSERT_EQ(input->nb_streams, streams);
  for (unsigned i = 0; i < streams; ++i) {
    const AVStream* st = input->streams[i];
    const bool cover = int(i) == c.CoverIndex;
    // Every stream is checked, so no other stream may carry the flag.
    EXPECT_EQ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0, cover) << "stream " << i;
    if (!cover) continue;
    EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(st->codecpar->codec_id, EncoderId(c.CoverCodec));
    EXPECT_EQ(st->codecpar->width, 120);
    EXPECT_EQ(st->codecpar->height, 90);
    EXPECT_GT(st->attached_pic.size, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFixtureCovers, ::testing::ValuesIn(kCovers),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
