// Audio output: when a resampler or a sample-format converter is used, how
// the output keeps in step with the input clock ("async"), the FIFO that
// hands the encoder whole frames, encoders with their own rules (24-bit PCM,
// AMR-NB), changes of the input in mid-stream, and whether every channel
// arrives where it belongs.
#include "FFmpeg_run.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "MemoryOutput.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// ---- a run without a file: one encoded audio stream fed by hand ----------------------

struct TShape {
  AVSampleFormat Format;  // as a decoder gives it (planar or packed)
  int Rate;
  int Channels;
};

// Packed samples of `shape` (in its packed format): a sine per channel, the
// left one at 0.25 of full scale, the others at 0.125.
std::vector<std::uint8_t> SineSamples(const TShape& shape, int samples, std::int64_t first = 0) {
  const AVSampleFormat packed = FF.av_get_packed_sample_fmt(shape.Format);
  const int bytes = FF.av_get_bytes_per_sample(packed);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(samples) * shape.Channels * bytes);
  std::uint8_t* out = data.data();
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < shape.Channels; ++c) {
      const double v = (c == 0 ? 0.25 : 0.125) *
                       std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(first + i) / shape.Rate);
      if (packed == AV_SAMPLE_FMT_S16) {
        const auto s = static_cast<std::int16_t>(std::lrint(v * 32767));
        std::memcpy(out, &s, sizeof s);
      } else if (packed == AV_SAMPLE_FMT_S32) {
        const auto s = static_cast<std::int32_t>(std::lrint(v * 2147483647.0));
        std::memcpy(out, &s, sizeof s);
      } else {
        const auto s = static_cast<float>(v);
        std::memcpy(out, &s, sizeof s);
      }
      out += bytes;
    }
  return data;
}

// What the decoder's frame tells the output about the samples.
TFramePtr FrameOf(const TShape& shape) {
  TFramePtr frame(FF.av_frame_alloc());
  frame->format = shape.Format;
  frame->sample_rate = shape.Rate;
  FF.av_channel_layout_default(&frame->ch_layout, shape.Channels);
  return frame;
}

// One output stream of an encoder, in a muxer whose bytes stay in memory.
struct TAudioOutput {
  explicit TAudioOutput(const char* muxer) : Out(muxer) {}
  TMemoryOutput Out;
  TOutputStream Ost;
  AVCodecContext* Enc() const { return Ost.Enc.get(); }
  // Packets written so far (a framecrc muxer's lines).
  std::vector<TMemoryOutput::TFrameLine> Packets() {
    FF.avio_flush(Out.Oc()->pb);
    return Out.FrameLines();
  }
  // Bytes written so far (a data muxer's packets, back to back).
  const std::string& Bytes() {
    FF.avio_flush(Out.Oc()->pb);
    return Out.Bytes();
  }
};

class AudioOut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    Log = std::make_unique<TLogCapture>(&Transcoder, llDebug);
    Ist.FileIndex = 0;
    Ist.StreamIndex = 1;
    Ist.IsStart = 0;
  }
  void TearDown() override { Log.reset(); }

  // `encoder` at the rate and channels of `out` (its first sample format when
  // none is given), opened, its stream's header written, with the set-up's
  // view of input `in`.
  std::unique_ptr<TAudioOutput> Output(const char* encoder, const TShape& out, const TShape& in,
                                       const char* muxer = "framecrc") {
    auto o = std::make_unique<TAudioOutput>(muxer);
    const AVCodec* codec = FF.avcodec_find_encoder_by_name(encoder);
    EXPECT_NE(codec, nullptr) << encoder;
    if (!codec) return nullptr;
    TOutputStream& ost = o->Ost;
    ost.Enc.reset(FF.avcodec_alloc_context3(codec));
    AVCodecContext* enc = ost.Enc.get();
    enc->sample_rate = out.Rate;
    FF.av_channel_layout_default(&enc->ch_layout, out.Channels);
    enc->sample_fmt = out.Format != AV_SAMPLE_FMT_NONE ? out.Format : codec->sample_fmts[0];
    enc->time_base = AVRational{1, out.Rate};
    EXPECT_GE(FF.avcodec_open2(enc, codec, nullptr), 0) << encoder;
    ost.Stream = FF.avformat_new_stream(o->Out.Oc(), nullptr);
    EXPECT_GE(FF.avcodec_parameters_from_context(ost.Stream->codecpar, enc), 0);
    ost.Stream->time_base = enc->time_base;
    EXPECT_GE(FF.avformat_write_header(o->Out.Oc(), nullptr), 0);
    ost.Fifo.reset(FF.av_audio_fifo_alloc(enc->sample_fmt, out.Channels, 1024));
    ost.EncodingNeeded = 1;
    ost.SyncInput = &Ist;
    ost.ResampleSampleFmt = FF.av_get_packed_sample_fmt(in.Format);
    ost.ResampleChannels = in.Channels;
    ost.ResampleSampleRate = in.Rate;
    Run.OutputFiles = {o->Out.Oc()};
    return o;
  }

  // `data` (packed samples of `in`) as the audio hook or "vol" leave them.
  void Feed(TAudioOutput& o, const TShape& in, const std::vector<std::uint8_t>& data) {
    const TFramePtr frame = FrameOf(in);
    Run.DoAudioOut(o.Ost, Ist, data.data(), static_cast<int>(data.size()), *frame);
  }

  // The same samples as the decoder gives them: a frame of `in`'s format,
  // planar when that is.
  void FeedFrame(TAudioOutput& o, const TShape& in, const std::vector<std::uint8_t>& data) {
    const TFramePtr frame = FrameOf(in);
    const int bytes = FF.av_get_bytes_per_sample(in.Format);
    frame->nb_samples = static_cast<int>(data.size() / (static_cast<std::size_t>(bytes) * in.Channels));
    ASSERT_GE(FF.av_frame_get_buffer(frame.get(), 0), 0);
    const bool planar = FF.av_sample_fmt_is_planar(in.Format);
    for (int i = 0; i < frame->nb_samples; ++i)
      for (int c = 0; c < in.Channels; ++c) {
        const std::uint8_t* from = data.data() + (static_cast<std::size_t>(i) * in.Channels + c) * bytes;
        std::uint8_t* to = planar ? frame->extended_data[c] + static_cast<std::ptrdiff_t>(i) * bytes
                                  : frame->extended_data[0] + (static_cast<std::ptrdiff_t>(i) * in.Channels + c) * bytes;
        std::memcpy(to, from, static_cast<std::size_t>(bytes));
      }
    Run.DoAudioOut(o.Ost, Ist, *frame);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Log->Lines()) texts.push_back(line.Text);
    return texts;
  }

  TCustomFFmpeg Transcoder{4};
  TTranscodeRun Run{Transcoder};
  TInputStream Ist;
  std::unique_ptr<TLogCapture> Log;
};

constexpr TShape S16Stereo44k{AV_SAMPLE_FMT_S16, 44100, 2};

std::int64_t SampleCount(const std::string& bytes, int channels, int sampleBytes) {
  return static_cast<std::int64_t>(bytes.size()) / (channels * sampleBytes);
}

// ---- which converter is made ---------------------------------------------------------------

TEST_F(AudioOut, AResamplerOnlyWhereRatesChannelsOrDriftCompensationNeedIt) {
  struct TRow {
    const char* Name;
    TShape In;
    int EncoderChannels;
    int Method;
    bool Resampler;
    bool Converter;
  };
  const TRow rows[] = {
      {"identical, async 0", S16Stereo44k, 2, 0, false, false},
      {"identical, async 1", S16Stereo44k, 2, 1, false, false},
      {"stereo to mono at the same rate", S16Stereo44k, 1, 0, true, false},
      {"48 kHz to 44.1 kHz", {AV_SAMPLE_FMT_S16, 48000, 2}, 2, 0, true, false},
      {"identical, async 2", S16Stereo44k, 2, 2, true, false},
      {"fltp to s16", {AV_SAMPLE_FMT_FLTP, 44100, 2}, 2, 0, false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Transcoder.Opt.AudioSyncMethod = row.Method;
    auto o = Output("pcm_s16le", {AV_SAMPLE_FMT_S16, 44100, row.EncoderChannels}, row.In, "data");
    ASSERT_TRUE(o);
    const int samples = row.In.Rate / 10;
    const std::vector<std::uint8_t> data = SineSamples(row.In, samples);
    Feed(*o, row.In, data);
    EXPECT_EQ(o->Ost.AudioResample, row.Resampler ? 1 : 0);
    EXPECT_EQ(o->Ost.ResampleContext != nullptr, row.Resampler);
    EXPECT_EQ(o->Ost.SampleFormatConverter != nullptr, row.Converter);
    if (row.Converter) {
      const TConversionPair pair{AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT};
      EXPECT_TRUE(o->Ost.ConversionPair == pair);
    }
    const std::string& bytes = o->Bytes();
    if (!row.Resampler && !row.Converter) {
      // Straight through: the very bytes that came in.
      EXPECT_EQ(bytes, std::string(data.begin(), data.end()));
    } else if (row.Converter) {
      // The same sine in 16 bits.
      const std::vector<std::uint8_t> expected = SineSamples(S16Stereo44k, samples);
      ASSERT_EQ(bytes.size(), expected.size());
      int worst = 0;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t got = 0, want = 0;
        std::memcpy(&got, bytes.data() + i, 2);
        std::memcpy(&want, expected.data() + i, 2);
        worst = std::max(worst, std::abs(got - want));
      }
      EXPECT_LE(worst, 1);
    } else {
      Run.FlushAudio(o->Ost);
      const double seconds = static_cast<double>(SampleCount(o->Bytes(), row.EncoderChannels, 2)) / 44100;
      EXPECT_NEAR(seconds, 0.1, 0.001);
    }
  }
}

// ---- keeping in step with the input clock -------------------------------------------------

TEST_F(AudioOut, DriftIsLeftCompensatedOrCorrectedByItsSizeAt44100Hz) {
  enum class TAction { None, Compensate, Silence, Drop };
  struct TRow {
    int Method;
    bool IsStart;
    int Delta;  // wanted drift in samples: positive, the output is behind
    TAction Action;
  };
  // 0.1 s at 44100 Hz: 4410 samples.
  const TRow rows[] = {
      {1, false, 49, TAction::None},          {1, false, -49, TAction::None},
      {2, false, 49, TAction::None},          {1, false, 51, TAction::None},
      {1, false, 4409, TAction::None},        {1, false, -4409, TAction::None},
      {2, false, 51, TAction::Compensate},    {2, false, -51, TAction::Compensate},
      {3, false, 4409, TAction::Compensate},  {1, false, 4411, TAction::Silence},
      {2, false, 4411, TAction::Silence},     {1, false, -4411, TAction::Drop},
      {2, false, -4411, TAction::Drop},       {1, true, 51, TAction::Silence},
      {1, true, -51, TAction::Drop},          {1, true, 49, TAction::None},
  };
  Transcoder.Opt.Verbosity = 3;
  constexpr std::int64_t position = 10000;  // the output's position before the call
  constexpr int samples = 44100;
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "async " << row.Method << (row.IsStart ? " at the start" : "") << ", drift "
                                    << row.Delta);
    Transcoder.Opt.AudioSyncMethod = row.Method;
    auto o = Output("pcm_s16le", S16Stereo44k, S16Stereo44k, "data");
    ASSERT_TRUE(o);
    o->Ost.SyncOpts = position;
    Ist.IsStart = row.IsStart ? 1 : 0;
    Ist.Pts = std::llround(static_cast<double>(position + row.Delta) * 1e6 / 44100);
    const double delta = static_cast<double>(Ist.Pts) * 44100 / 1e6 - position;
    const auto whole = static_cast<std::int64_t>(delta);  // samples of silence or dropped
    const auto before = Log->Lines().size();
    // From the second sample of the sine on, so the first one is not 0.
    Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, samples, 1));
    Run.FlushAudio(o->Ost);
    const std::int64_t written = SampleCount(o->Bytes(), 2, 2);
    const auto lines = Log->Lines();
    std::vector<std::string> said;
    for (std::size_t i = before; i < lines.size(); ++i) said.push_back(lines[i].Text);

    const int clipped = std::clamp(static_cast<int>(delta), -row.Method, row.Method);
    char drift[40];
    std::snprintf(drift, sizeof drift, "%.2f", delta);
    switch (row.Action) {
      case TAction::None:
        EXPECT_EQ(written, samples);
        EXPECT_TRUE(said.empty()) << said.front();
        EXPECT_EQ(Ist.IsStart, row.IsStart ? 1 : 0);
        break;
      case TAction::Compensate:
        // Stretched by the clipped drift over one second of output (give or
        // take the resampler's rounding at the end).
        EXPECT_NE(written, samples);
        EXPECT_NEAR(static_cast<double>(written), samples + clipped, 1.0);
        EXPECT_EQ(said, std::vector<std::string>{"compensating audio timestamp drift:" + std::string(drift) +
                                                 " compensation:" + std::to_string(clipped) + " in:44100"});
        break;
      case TAction::Silence:
        EXPECT_EQ(written, samples + whole);
        EXPECT_EQ(said, std::vector<std::string>{"adding " + std::to_string(whole) + " audio samples of silence"});
        // The silence comes first (the resampler of async 2 smears the edge).
        if (row.Method == 1) {
          EXPECT_EQ(o->Bytes().find_first_not_of('\0'), static_cast<std::size_t>(whole) * 4);
        }
        EXPECT_EQ(Ist.IsStart, 0);
        break;
      case TAction::Drop:
        EXPECT_EQ(written, samples + whole);
        EXPECT_EQ(said, std::vector<std::string>{"discarding " + std::to_string(-whole) + " audio samples"});
        EXPECT_EQ(Ist.IsStart, 0);
        break;
    }
  }
}

TEST_F(AudioOut, SyncActionsAreLoggedOnlyAboveVerbosityTwo) {
  Transcoder.Opt.AudioSyncMethod = 2;
  for (const int verbosity : {1, 2, 3}) {
    Transcoder.Opt.Verbosity = verbosity;
    auto o = Output("pcm_s16le", S16Stereo44k, S16Stereo44k, "data");
    ASSERT_TRUE(o);
    Ist.Pts = 50000;  // 2205 samples ahead: compensated
    const auto before = Log->Lines().size();
    Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000));
    EXPECT_EQ(Log->Lines().size() - before, verbosity > 2 ? 1u : 0u) << "v " << verbosity;
  }
}

TEST_F(AudioOut, AWholeCallOfDroppedSamplesWritesNothingAndKeepsTheStart) {
  Transcoder.Opt.AudioSyncMethod = 1;
  auto o = Output("pcm_s16le", S16Stereo44k, S16Stereo44k, "data");
  ASSERT_TRUE(o);
  o->Ost.SyncOpts = 44100;
  Ist.IsStart = 1;
  Ist.Pts = 0;  // one second behind the output
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000));
  EXPECT_TRUE(o->Bytes().empty());
  EXPECT_EQ(Ist.IsStart, 1);
}

TEST_F(AudioOut, ALateFirstSampleGetsSilenceBeforeItOrALaterTimeStamp) {
  struct TRow {
    int Method;
    std::int64_t Silence;   // samples put first
    std::int64_t FirstPts;  // of the first packet, in samples
  };
  for (const TRow& row : {TRow{1, 22050, 0}, TRow{0, 0, 22050}}) {
    SCOPED_TRACE(testing::Message() << "async " << row.Method);
    Transcoder.Opt.AudioSyncMethod = row.Method;
    Ist.IsStart = 1;
    Ist.Pts = 500000;
    auto crc = Output("pcm_s16le", S16Stereo44k, S16Stereo44k);
    ASSERT_TRUE(crc);
    const std::vector<std::uint8_t> data = SineSamples(S16Stereo44k, 4410);
    Feed(*crc, S16Stereo44k, data);
    const auto packets = crc->Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Pts, row.FirstPts);
    EXPECT_EQ(packets[0].Size, (row.Silence + 4410) * 4);

    Ist.IsStart = 1;
    auto raw = Output("pcm_s16le", S16Stereo44k, S16Stereo44k, "data");
    Feed(*raw, S16Stereo44k, data);
    EXPECT_EQ(raw->Bytes(), std::string(static_cast<std::size_t>(row.Silence) * 4, '\0') +
                                std::string(data.begin(), data.end()));
  }
}

// Without "async" the output clock runs on its samples; it follows the input
// only where the input departs from it by more than the drift threshold
// (0.1 s, 4410 samples): forward, never back.
TEST_F(AudioOut, WithoutAsyncTheOutputFollowsTheInputOnlyForwardAndBeyondTheDriftThreshold) {
  struct TRow {
    const char* Name;
    int Offset;  // samples the second call's clock is off the first call's end
    int Shift;   // samples the second call's packets move by
  };
  const TRow rows[] = {
      {"in step", 0, 0},
      {"a little late", 500, 0},
      {"a little early", -500, 0},
      {"a frame late", 1152, 0},
      {"just within the threshold late", 4400, 0},
      {"a frame early", -1152, 0},
      {"five seconds early", -5 * 44100, 0},
      {"just beyond the threshold late", 4500, 4500},
      {"half a second late", 22050, 22050},
      {"twenty seconds late", 20 * 44100, 20 * 44100},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto o = Output("mp2", S16Stereo44k, S16Stereo44k);
    ASSERT_TRUE(o);
    Ist.Pts = 0;
    Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 4 * 1152));
    Ist.Pts = std::llround((4 * 1152 + row.Offset) * 1e6 / 44100);
    Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 4 * 1152, 4 * 1152));
    const auto packets = o->Packets();
    ASSERT_EQ(packets.size(), 8u);
    for (std::size_t i = 0; i < packets.size(); ++i)
      EXPECT_EQ(packets[i].Pts, static_cast<std::int64_t>(i) * 1152 + (i >= 4 ? row.Shift : 0) -
                                    o->Enc()->initial_padding)
          << i;
    EXPECT_TRUE(Texts().empty());
  }
}

// Stamps that wander, or creep ahead packet by packet, never move the
// output, however far they get from the samples' own clock; frames lost from
// the input (stamps that step ahead a frame at a time) move it once the
// departure passes the drift threshold.
TEST_F(AudioOut, WithoutAsyncOnlyAStepBeyondTheDriftThresholdMovesTheOutput) {
  struct TRow {
    const char* Name;
    double (*Departure)(int call);  // samples the call's stamp is off its place
    bool Moves;
  };
  const TRow rows[] = {
      // Now ahead, now behind, by up to 0.09 s of the first packet's place.
      {"wander within the threshold",
       [](int call) { return call == 0 ? 0.0 : ((call * 7) % 5 - 2) * 0.045 * 44100; }, false},
      {"creeping beyond the threshold", [](int call) { return call * 300.0; }, false},
      {"a frame lost every fifth packet", [](int call) { return (call / 5) * 1152.0; }, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto o = Output("mp2", S16Stereo44k, S16Stereo44k);
    ASSERT_TRUE(o);
    constexpr int calls = 40;
    for (int call = 0; call < calls; ++call) {
      Ist.Pts = std::llround((call * 1152 + row.Departure(call)) * 1e6 / 44100);
      Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1152, call * 1152));
    }
    const auto packets = o->Packets();
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(calls));
    std::int64_t largestStep = 0;
    for (std::size_t i = 1; i < packets.size(); ++i)
      largestStep = std::max(largestStep, packets[i].Pts - packets[i - 1].Pts);
    if (row.Moves)
      EXPECT_GT(largestStep, 4410);
    else
      EXPECT_EQ(largestStep, 1152);
  }
}

struct TPlanarCase {
  const char* Name;
  TShape In;              // a planar format
  const char* Encoder;
  TShape Out;
  int Method;
  std::int64_t LateBy;    // samples the second call's clock is off: silence or dropping
  bool Alternate;         // the frames come planar and interleaved by turns
};

// Drops, silence, compensation and converters, as the hook-free path and the
// packed path take them.
const TPlanarCase kPlanarCases[] = {
    {"fltp to s16", {AV_SAMPLE_FMT_FLTP, 44100, 2}, "pcm_s16le", S16Stereo44k, 0, 0, false},
    {"s16p to s16p, no converter", {AV_SAMPLE_FMT_S16P, 44100, 2}, "pcm_s16le_planar",
     {AV_SAMPLE_FMT_S16P, 44100, 2}, 0, 0, false},
    {"5.1 fltp at 48 kHz to stereo s16", {AV_SAMPLE_FMT_FLTP, 48000, 6}, "pcm_s16le", S16Stereo44k, 0, 0, false},
    {"silence put first", {AV_SAMPLE_FMT_FLTP, 44100, 2}, "pcm_s16le", S16Stereo44k, 1, 9000, false},
    {"samples dropped", {AV_SAMPLE_FMT_S16P, 48000, 2}, "pcm_s16le", S16Stereo44k, 1, -9000, false},
    {"drift compensated", {AV_SAMPLE_FMT_FLTP, 44100, 2}, "pcm_s16le", S16Stereo44k, 2, 300, false},
    // (A resampler made anew for the other layout would start afresh: only
    // a converter that holds nothing back gives the very same samples.)
    {"planar and interleaved by turns", {AV_SAMPLE_FMT_FLTP, 44100, 2}, "pcm_s16le", S16Stereo44k, 1, 9000, true},
};

TEST_F(AudioOut, TheDecodersPlanesGiveTheSameSamplesAsTheirInterleavedCopy) {
  for (const TPlanarCase& row : kPlanarCases) {
    SCOPED_TRACE(row.Name);
    Transcoder.Opt.AudioSyncMethod = row.Method;
    std::string written[2];
    for (const bool planar : {false, true}) {
      auto o = Output(row.Encoder, row.Out, row.In, "data");
      ASSERT_TRUE(o);
      const int samples = row.In.Rate / 4;
      for (int call = 0; call < 4; ++call) {
        Ist.Pts = std::llround((call * samples + (call > 1 ? row.LateBy : 0)) * 1e6 / row.In.Rate);
        const std::vector<std::uint8_t> data = SineSamples(row.In, samples, call * samples);
        if (planar && (!row.Alternate || call % 2 == 0))
          FeedFrame(*o, row.In, data);
        else
          Feed(*o, row.In, data);
      }
      Run.FlushAudio(o->Ost);
      written[planar ? 1 : 0] = o->Bytes();
    }
    EXPECT_GT(written[0].size(), 0u);
    EXPECT_TRUE(written[0] == written[1]) << written[0].size() << " and " << written[1].size() << " bytes";
    for (const std::string& text : Texts()) EXPECT_EQ(text.find("frame changed"), std::string::npos) << text;
  }
}

// ---- the FIFO and the encoder's frames ----------------------------------------------------

TEST_F(AudioOut, TheFifoHandsMp2WholeFramesAndTheShortRestAtTheFlush) {
  auto o = Output("mp2", S16Stereo44k, S16Stereo44k);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->Enc()->frame_size, 1152);
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000));
  EXPECT_EQ(o->Packets().size(), 0u);
  Ist.Pts = 1000 * 1000000LL / 44100;
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000, 1000));
  ASSERT_EQ(o->Packets().size(), 1u);
  EXPECT_EQ(FF.av_audio_fifo_size(o->Ost.Fifo.get()), 848);
  // It starts with the first sample fed, at time 0 (less the encoder's delay),
  // although the clock already tells the second call's time.
  EXPECT_EQ(o->Packets()[0].Pts, -o->Enc()->initial_padding);

  auto whole = Output("mp2", S16Stereo44k, S16Stereo44k);
  Ist.Pts = 0;
  Feed(*whole, S16Stereo44k, SineSamples(S16Stereo44k, 44100));
  EXPECT_EQ(whole->Packets().size(), 38u);
  Run.FlushAudio(whole->Ost);
  const auto packets = whole->Packets();
  ASSERT_EQ(packets.size(), 39u);
  // Frame after frame from output position 0, less the encoder's delay.
  for (std::size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].Pts, static_cast<std::int64_t>(i) * 1152 - whole->Enc()->initial_padding) << i;
}

TEST_F(AudioOut, TwentyFourBitPcmPacketsHoldThreeBytesPerSample) {
  auto o = Output("pcm_s24le", {AV_SAMPLE_FMT_NONE, 44100, 2}, S16Stereo44k);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->Enc()->sample_fmt, AV_SAMPLE_FMT_S32);
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000));
  const auto packets = o->Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Size, 6000);
}

// ---- input that cannot be counted, input that changes ---------------------------------------

TEST_F(AudioOut, AZeroRateOrChannelCountStopsWithAClearText) {
  struct TRow {
    TShape In;
    const char* Text;
  };
  const TRow rows[] = {
      {{AV_SAMPLE_FMT_S16, 0, 2}, "Input stream #0.1 has no usable audio (rate:0 ch:2)"},
      {{AV_SAMPLE_FMT_S16, 44100, 0}, "Input stream #0.1 has no usable audio (rate:44100 ch:0)"},
  };
  for (const TRow& row : rows) {
    auto o = Output("pcm_s16le", S16Stereo44k, S16Stereo44k);
    ASSERT_TRUE(o);
    const std::vector<std::uint8_t> data(4000, 0);
    TFramePtr frame = FrameOf(row.In);
    if (row.In.Channels == 0) FF.av_channel_layout_uninit(&frame->ch_layout);
    try {
      Run.DoAudioOut(o->Ost, Ist, data.data(), static_cast<int>(data.size()), *frame);
      ADD_FAILURE() << "no exception for " << row.Text;
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), row.Text);
    }
  }
}

TEST_F(AudioOut, SilenceBeyondWhatABufferHoldsStopsWithTheBufferText) {
  Transcoder.Opt.AudioSyncMethod = 1;
  // A threshold that takes even this for a gap to fill, not a jump.
  Transcoder.Opt.DtsDeltaThreshold = 1e9f;
  auto o = Output("pcm_s16le", S16Stereo44k, S16Stereo44k, "data");
  ASSERT_TRUE(o);
  Ist.IsStart = 1;
  Ist.Pts = 100000LL * 1000000;  // a first sample 100,000 s in
  try {
    Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 1000));
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Buffer sizes too large in do_audio_out");
  }
  EXPECT_TRUE(o->Bytes().empty());
}

TEST_F(AudioOut, AnInputThatChangesIsLoggedOnceAndResampledFromThenOn) {
  // The set-up saw no audio yet; the first frame is not a change.
  auto o = Output("pcm_s16le", S16Stereo44k, {AV_SAMPLE_FMT_NONE, 0, 0}, "data");
  ASSERT_TRUE(o);
  const TShape at48k{AV_SAMPLE_FMT_S16P, 48000, 2};
  const TShape inFloat{AV_SAMPLE_FMT_FLTP, 48000, 1};
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 4410));
  Feed(*o, S16Stereo44k, SineSamples(S16Stereo44k, 4410, 4410));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(o->Ost.ResampleContext, nullptr);
  for (int i = 0; i < 3; ++i) Feed(*o, at48k, SineSamples(at48k, 4800, 4800 * i));
  Feed(*o, inFloat, SineSamples(inFloat, 4800));
  const std::vector<std::string> expected = {
      "Input stream #0.1 frame changed from rate:44100 fmt:s16 ch:2 to rate:48000 fmt:s16 ch:2",
      "Input stream #0.1 frame changed from rate:48000 fmt:s16 ch:2 to rate:48000 fmt:flt ch:1"};
  EXPECT_EQ(Texts(), expected);
  EXPECT_NE(o->Ost.ResampleContext, nullptr);
  Run.FlushAudio(o->Ost);
  // 0.2 s at 44.1 kHz and 0.4 s at 48 kHz, all at 44.1 kHz.
  EXPECT_NEAR(static_cast<double>(SampleCount(o->Bytes(), 2, 2)) / 44100, 0.6, 0.001);
}

// ---- fitting the encoder ----------------------------------------------------------------------

TEST_F(AudioOut, ChannelCountsAndRatesAreFittedToWhatTheEncoderTakes) {
  struct TRow {
    const char* Encoder;
    int Channels;
    int Rate;
    int FittedChannels;
    int FittedRate;
  };
  const TRow rows[] = {
      {"mp2", 6, 44100, 2, 44100},          {"mp2", 1, 48000, 1, 48000},
      {"ac3", 6, 48000, 6, 48000},          {"ac3", 8, 22050, 6, 32000},
      {"pcm_s16le", 8, 12345, 8, 12345},    {"libopencore_amrnb", 2, 44100, 1, 8000},
      {"libopencore_amrnb", 1, 8000, 1, 8000},
  };
  for (const TRow& row : rows) {
    const AVCodec* codec = FF.avcodec_find_encoder_by_name(row.Encoder);
    if (!codec) continue;  // not in this build
    SCOPED_TRACE(testing::Message() << row.Encoder << " " << row.Channels << " ch " << row.Rate << " Hz");
    TCodecContextPtr enc(FF.avcodec_alloc_context3(codec));
    FF.av_channel_layout_default(&enc->ch_layout, row.Channels);
    enc->sample_rate = row.Rate;
    const auto before = Log->Lines().size();
    ChooseSampleRate(&Transcoder, *enc, codec);
    ChooseChannelLayout(&Transcoder, *enc, codec);
    EXPECT_EQ(enc->ch_layout.nb_channels, row.FittedChannels);
    EXPECT_EQ(enc->sample_rate, row.FittedRate);
    std::vector<std::string> expected;
    if (row.FittedRate != row.Rate)
      expected.push_back("Requested sampling rate unsupported using closest supported (" +
                         std::to_string(row.FittedRate) + ")");
    if (row.FittedChannels != row.Channels)
      expected.push_back("Requested number of channels unsupported using closest supported (" +
                         std::to_string(row.FittedChannels) + ")");
    const auto lines = Log->Lines();
    std::vector<std::string> said;
    for (std::size_t i = before; i < lines.size(); ++i) {
      said.push_back(lines[i].Text);
      EXPECT_EQ(lines[i].Level, llWarning);
    }
    EXPECT_EQ(said, expected);
    // What was chosen opens.
    enc->sample_fmt = codec->sample_fmts[0];
    enc->time_base = AVRational{1, enc->sample_rate};
    EXPECT_GE(FF.avcodec_open2(enc.get(), codec, nullptr), 0);
  }
}

// ---- end to end ------------------------------------------------------------------------------

void PutLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 16-bit stereo PCM with a 440 Hz sine at half of full scale on the left and
// silence on the right.
void WriteLeftOnlyWav(const std::string& path, double seconds, int rate) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string out = "RIFF";
  PutLE(out, 36 + frames * 4, 4);
  out += "WAVEfmt ";
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 2, 2);
  PutLE(out, static_cast<std::uint32_t>(rate), 4);
  PutLE(out, static_cast<std::uint32_t>(rate * 4), 4);
  PutLE(out, 4, 2);
  PutLE(out, 16, 2);
  out += "data";
  PutLE(out, frames * 4, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto left = static_cast<std::int16_t>(std::lrint(16384 * std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
    PutLE(out, static_cast<std::uint16_t>(left), 2);
    PutLE(out, 0, 2);
  }
  std::ofstream(path, std::ios::binary) << out;
}

// The first audio stream of a file, decoded.
struct TDecodedAudio {
  bool Ok = false;
  int Rate = 0;
  int Channels = 0;
  std::int64_t Samples = 0;  // per channel
  std::vector<double> SumOfSquares;
  double Rms(int channel) const { return Samples ? std::sqrt(SumOfSquares.at(channel) / Samples) : 0; }
  double Seconds() const { return Rate ? static_cast<double>(Samples) / Rate : 0; }
};

double SampleAt(const AVFrame& f, int channel, int i) {
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = FF.av_sample_fmt_is_planar(format);
  const int channels = f.ch_layout.nb_channels;
  const std::uint8_t* plane = f.extended_data[planar ? channel : 0];
  const int index = planar ? i : i * channels + channel;
  switch (FF.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(plane)[index] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const std::int32_t*>(plane)[index] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[index];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(plane)[index];
    default: ADD_FAILURE() << "sample format " << f.format; return 0;
  }
}

TDecodedAudio DecodeAudio(const std::string& path) {
  TDecodedAudio result;
  ForEachDecodedFrame(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& frame) {
    result.Rate = frame.sample_rate;
    result.Channels = frame.ch_layout.nb_channels;
    result.SumOfSquares.resize(static_cast<std::size_t>(result.Channels));
    for (int c = 0; c < result.Channels; ++c)
      for (int i = 0; i < frame.nb_samples; ++i) {
        const double v = SampleAt(frame, c, i);
        result.SumOfSquares[static_cast<std::size_t>(c)] += v * v;
      }
    result.Samples += frame.nb_samples;
    return true;
  });
  result.Ok = result.Samples > 0;
  return result;
}

std::size_t CountLinesWith(const TLogCapture& log, const std::string& part) {
  std::size_t n = 0;
  for (const auto& line : log.Lines())
    if (line.Text.find(part) != std::string::npos) ++n;
  return n;
}

class AudioTranscode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  TTempDir Dir;
};

struct TFidelityCase {
  const char* Encoder;
  const char* Extension;  // one whose reader drops the encoder's priming
  int FrameSize;  // samples, the duration's tolerance
};

class ChannelFidelity : public AudioTranscode, public ::testing::WithParamInterface<TFidelityCase> {};

TEST_P(ChannelFidelity, TheLeftChannelStaysLeftAndTheRightSilent) {
  const TFidelityCase c = GetParam();
  if (!HasEncoder(c.Encoder)) GTEST_SKIP() << "no " << c.Encoder << " in this build";
  const std::string input = Dir.file("left.wav");
  WriteLeftOnlyWav(input, 2.0, 44100);
  const std::string out = Dir.file(std::string("left-") + c.Encoder + "." + c.Extension);
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, Record("", c.Encoder))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TDecodedAudio audio = DecodeAudio(out);
  ASSERT_TRUE(audio.Ok);
  ASSERT_EQ(audio.Channels, 2);
  // A sine at half of full scale has an RMS of 0.354.
  EXPECT_NEAR(audio.Rms(0), 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_LT(audio.Rms(1), 0.005);
  EXPECT_NEAR(audio.Seconds(), 2.0, static_cast<double>(c.FrameSize) / audio.Rate);
}

INSTANTIATE_TEST_SUITE_P(Encoders, ChannelFidelity,
                         ::testing::Values(TFidelityCase{"aac", "m4a", 1024}, TFidelityCase{"libvorbis", "ogg", 2048},
                                           TFidelityCase{"ac3", "mkv", 1536}),
                         [](const auto& info) { return std::string(info.param.Encoder); });

// Two MP2 streams, 3 s at 44.1 kHz and then 1 s at 48 kHz, back to back in
// one file: the decoder's rate changes in mid-stream. (A reader that probes a
// short file follows its headers to the end and reports the last rate; the
// longer first part keeps the first rate the reported one.)
std::string RateChangingMp2(const TTempDir& dir) {
  std::string joined;
  for (const int rate : {44100, 48000}) {
    TFixtureParams p;
    p.container = "mp2";
    p.audioCodec = "mp2";
    p.sampleRate = rate;
    p.seconds = rate == 44100 ? 3.0 : 1.0;
    const std::string part = dir.file("part-" + std::to_string(rate) + ".mp2");
    std::string error;
    EXPECT_TRUE(MakeMediaFile(part, p, &error)) << error;
    std::ifstream in(part, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = dir.file("rate-change.mp2");
  std::ofstream(path, std::ios::binary) << joined;
  return path;
}

TEST_F(AudioTranscode, ARateChangeInMidStreamIsLoggedOnceAndTheWholeAudioKept) {
  const std::string input = RateChangingMp2(Dir);
  const std::string out = Dir.file("rate-change.wav");
  TLogCapture log(nullptr, llInfo);
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, Record("", "pcm_s16le"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  EXPECT_EQ(CountLinesWith(log, "Input stream #0.0 frame changed from rate:44100 fmt:s16 ch:2 to rate:48000 fmt:s16 ch:2"),
            1u);
  EXPECT_EQ(CountLinesWith(log, "frame changed"), 1u);
  const TDecodedAudio audio = DecodeAudio(out);
  ASSERT_TRUE(audio.Ok);
  EXPECT_EQ(audio.Rate, 44100);
  EXPECT_NEAR(audio.Seconds(), 4.0, 0.05);
}

// Audio chunks of an AVI's index ("idx1": 16-byte entries of chunk id,
// flags, offset and size) that hold nothing. The reader skips them, so only
// the file itself shows them.
int EmptyAviAudioChunks(const std::string& path) {
  const std::string b = ReadWholeFile(path);
  const std::size_t idx = b.rfind("idx1");
  if (idx == std::string::npos || idx + 8 > b.size()) return -1;
  std::uint32_t size = 0;
  std::memcpy(&size, b.data() + idx + 4, 4);
  int empty = 0;
  for (std::size_t at = idx + 8; at + 16 <= b.size() && at + 16 <= idx + 8 + size; at += 16) {
    std::uint32_t chunkSize = 0;
    std::memcpy(&chunkSize, b.data() + at + 12, 4);
    empty += b.compare(at + 2, 2, "wb") == 0 && chunkSize == 0;
  }
  return empty;
}

// What a player takes from an AVI's audio: the length its header gives, the
// empty chunks (each a frame of nothing where stamps ran ahead), and where
// the first sound and the first picture start.
struct TAviAudio {
  double HeaderSeconds = 0;
  int EmptyChunks = 0;
  std::int64_t FirstSound = AV_NOPTS_VALUE, FirstPicture = AV_NOPTS_VALUE;  // µs
};

TAviAudio ReadAviAudio(const std::string& path) {
  TAviAudio shape;
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return shape;
  const int audio = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0) return shape;
  const AVStream* st = ic->streams[audio];
  shape.HeaderSeconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
  shape.EmptyChunks = EmptyAviAudioChunks(path);
  TPacketPtr pkt(FF.av_packet_alloc());
  while (FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVStream* of = ic->streams[pkt->stream_index];
    const std::int64_t at =
        pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : FF.av_rescale_q(pkt->pts, of->time_base, AV_TIME_BASE_Q);
    if (pkt->stream_index == audio) {
      if (shape.FirstSound == AV_NOPTS_VALUE && pkt->size > 0) shape.FirstSound = at;
    } else if (of->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && shape.FirstPicture == AV_NOPTS_VALUE) {
      shape.FirstPicture = at;
    }
    FF.av_packet_unref(pkt.get());
  }
  return shape;
}

TEST_F(AudioTranscode, JitteryAudioStampsInAviGiveStrictlyIncreasingOutputStamps) {
  if (!HasEncoder("libmp3lame")) GTEST_SKIP() << "no libmp3lame in this build";
  std::string error;
  const std::string input = FixtureFile("byte-clock.avi", FixtureByteClockMp3Avi(), &error);
  ASSERT_FALSE(input.empty()) << error;
  const std::string out = Dir.file("byte-clock-out.avi");
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "libmp3lame"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out);
  const TProbeStream* audio = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  ASSERT_GT(audio->Dts.size(), 100u);
  for (std::size_t i = 1; i < audio->Dts.size(); ++i) ASSERT_GT(audio->Dts[i], audio->Dts[i - 1]) << "packet " << i;
  const TDecodedAudio decoded = DecodeAudio(out);
  EXPECT_NEAR(decoded.Seconds(), 3.0, 0.1);
  // The output's clock ran on its samples: the header's length is the
  // samples' (within a frame), and no empty chunk stands where the input's
  // stamps ran ahead.
  const TInputContextPtr ic = OpenProbed(out);
  ASSERT_TRUE(ic) << out;
  const int index = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  ASSERT_GE(index, 0);
  const AVStream* st = ic->streams[index];
  EXPECT_NEAR(static_cast<double>(st->duration) * av_q2d(st->time_base), decoded.Seconds(), 1152.0 / 44100);
  EXPECT_EQ(EmptyAviAudioChunks(out), 0);
}

// An AVI whose MP3 is labelled constant-rate (one tick per byte) and starts
// with a VBR header frame: the reader stamps the second packet some 0.12 s
// ahead of its sound in one step and the rest creep back. Those stamps count
// bytes, not time; the output runs on the samples.
TEST_F(AudioTranscode, AudioStampedByItsBytesRunsOnItsSamples) {
  if (!HasEncoder("libmp3lame")) GTEST_SKIP() << "no libmp3lame in this build";
  TFixtureParams p = FixtureByteClockMp3Avi(4.0);
  p.mp3VbrHeaderFrame = true;
  p.audioVbrQuality = 9;
  std::string error;
  const std::string input = FixtureFile("byte-clock-vbr-header.avi", p, &error);
  ASSERT_FALSE(input.empty()) << error;
  {
    // The shape itself: one tick per byte, each packet stamped by the bytes
    // before it, the first one large.
    const TInputContextPtr ic = OpenProbed(input);
    ASSERT_TRUE(ic) << input;
    const int index = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    const AVStream* st = ic->streams[index];
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->codecpar->bit_rate, 8LL * st->time_base.den);
    TPacketPtr pkt(FF.av_packet_alloc());
    std::vector<std::pair<std::int64_t, int>> packets;
    while (packets.size() < 3 && FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == index) packets.emplace_back(pkt->dts, pkt->size);
      FF.av_packet_unref(pkt.get());
    }
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].second, 731);
    EXPECT_EQ(packets[1].first, packets[0].first + 731);
    EXPECT_GT(static_cast<double>(packets[1].first) / st->time_base.den - 1152.0 / 44100, 0.1)
        << "the second packet's stamp steps ahead of its sound by more than the drift threshold";
  }
  const std::string out = Dir.file("byte-clock-vbr-header-out.avi");
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "libmp3lame"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TDecodedAudio decoded = DecodeAudio(out);
  ASSERT_TRUE(decoded.Ok);
  EXPECT_NEAR(decoded.Seconds(), 4.0 + 1152.0 / 44100, 0.1);
  const TAviAudio shape = ReadAviAudio(out);
  EXPECT_NEAR(shape.HeaderSeconds, decoded.Seconds(), 1152.0 / 44100);
  EXPECT_EQ(shape.EmptyChunks, 0);
  EXPECT_EQ(shape.FirstSound, 0);
  EXPECT_EQ(shape.FirstPicture, 0);
}

TEST_F(AudioTranscode, WithOrWithoutTheAudioHookTheSamplesAreTheSame) {
  // 5.1 AC-3 at 48 kHz decodes to planar floats; the output is stereo at
  // 44.1 kHz: remixed and resampled either way.
  std::string error;
  const std::string input = FixtureFile("surround.mkv", FixtureSurroundClip(2.0), &error);
  ASSERT_FALSE(input.empty()) << error;
  std::string written[2];
  for (const bool hook : {false, true}) {
    const std::string out = Dir.file(hook ? "hooked.wav" : "straight.wav");
    TRun run;
    int hookCalls = 0;
    run.Encoder.OnAudioHook.Set([&](void*, int, std::int64_t, std::uint8_t*, int, int, int, int) { ++hookCalls; });
    TOutputOptions options = Record("", "pcm_s16le");
    options.AudioChannels = 2;
    options.AudioSampleRate = 44100;
    options.AudioHook = hook;
    ASSERT_TRUE(run.Build({input}, out, options)) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    EXPECT_EQ(hookCalls > 0, hook);
    written[hook ? 1 : 0] = ReadWholeFile(out);
  }
  EXPECT_GT(written[0].size(), 2 * 44100 * 4u);
  EXPECT_TRUE(written[0] == written[1]) << written[0].size() << " and " << written[1].size() << " bytes";
}

struct TGapCase {
  const char* Name;
  double GapBy;      // seconds, 1.5 s into 3 s of MP2
  int Method;        // "async"
  double Samples;    // seconds of samples written
  double Span;       // seconds from the first stamp to the end of the last packet
};

// A stream alone in its input keeps its stamps, however far they step: the
// gap stays a gap, with silence in it when "async" asks.
const TGapCase kGapCases[] = {
    {"half a second", 0.5, 0, 3.0, 3.5},
    {"half a second with async", 0.5, 1, 3.5, 3.5},
    {"two seconds", 2.0, 0, 3.0, 5.0},
    {"twenty seconds", 20, 0, 3.0, 23.0},
    {"twenty seconds with async", 20, 1, 23.0, 23.0},
};

TEST_F(AudioTranscode, AGapInALoneAudioStreamIsKept) {
  for (const TGapCase& row : kGapCases) {
    SCOPED_TRACE(row.Name);
    TFixtureParams p;
    p.container = "matroska";
    p.audioCodec = "mp2";
    p.seconds = 3.0;
    p.jumpAt = 1.5;
    p.jumpBy = row.GapBy;
    std::string error;
    const std::string input = FixtureFile("gap-" + std::to_string(row.GapBy) + ".mkv", p, &error);
    ASSERT_FALSE(input.empty()) << error;
    const std::string out = Dir.file("gap-out.mkv");
    TLogCapture log(nullptr, llInfo);
    TRun run;
    TOutputOptions options = Record("", "pcm_s16le");
    options.AudioSync = row.Method;
    ASSERT_TRUE(run.Build({input}, out, options)) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    EXPECT_EQ(CountLinesWith(log, "time stamps jump by"), 0u);
    const TProbe probe = Probe(out);
    const TProbeStream* audio = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->Duration, row.Span, 0.05);
    EXPECT_NEAR(DecodeAudio(out).Seconds(), row.Samples, 0.05);
  }
}

TEST_F(AudioTranscode, AmrNbIn3gpTakes8000HzMonoWithAWarningForEach) {
  if (!HasEncoder("libopencore_amrnb")) GTEST_SKIP() << "no AMR-NB encoder in this build";
  const std::string input = Dir.file("tone.wav");
  WriteToneWav(input, 2.0, 44100, 2);
  const std::string out = Dir.file("phone.3gp");
  TLogCapture log(nullptr, llInfo);
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, Record("", "libopencore_amrnb"))) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  EXPECT_EQ(CountLinesWith(log, "Requested sampling rate unsupported using closest supported (8000)"), 1u);
  EXPECT_EQ(CountLinesWith(log, "Requested number of channels unsupported using closest supported (1)"), 1u);
  const TDecodedAudio audio = DecodeAudio(out);
  ASSERT_TRUE(audio.Ok);
  EXPECT_EQ(audio.Rate, 8000);
  EXPECT_EQ(audio.Channels, 1);
  EXPECT_NEAR(audio.Seconds(), 2.0, 0.05);
}

}  // namespace
