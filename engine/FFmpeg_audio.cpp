// Audio output: one decoding step's samples for one encoded audio stream (the
// decoder's own planes, or one interleaved buffer when the audio hook or "vol"
// wanted them so), kept in step with the input clock ("async"), converted to
// the encoder's rate, layout and sample format in one swresample step,
// collected in the stream's FIFO and handed to the encoder one encoder frame
// at a time.
//
// All counting is in samples per channel of the real formats; the old
// transcoder's byte arithmetic assumed 16-bit samples everywhere.
#include "FFmpeg_run.h"

#include "FFLog.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace {

// The old audio resampler's settings: 16 taps, 2^10 phases, no linear
// interpolation between phases, cut-off at 0.8 of the lower Nyquist rate.
struct TResamplerOption {
  const char* Name;
  std::int64_t Value;
};
constexpr TResamplerOption kResamplerOptions[] = {{"filter_size", 16}, {"phase_shift", 10}, {"linear_interp", 0}};
constexpr double kResamplerCutoff = 0.8;

// Drifts up to this many samples are left alone.
constexpr double kSyncTolerance = 50;

constexpr std::int64_t kMaxBufferBytes = std::numeric_limits<int>::max();

[[noreturn]] void OutOfMemory() { throw FFmpegException("Out of memory in do_audio_out"); }

// Encoders whose frames must hold exactly frame_size samples (the last one
// may be shorter; libavcodec pads it for those that cannot take that).
bool WholeFramesOnly(const AVCodecContext* enc) {
  return enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
}

const char* SampleFormatName(int format) {
  const char* name = FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

// Output samples per channel one call may make of `inSamples`: those samples
// at the encoder's rate, twice over plus 10,000 as the resampler's margin, and
// at least one encoder frame. Raises when that, or the input itself, would
// not fit a buffer.
int OutputCapacity(std::int64_t inSamples, std::int64_t inFrameBytes, int inRate, const AVCodecContext& enc) {
  std::int64_t b = (inSamples * enc.sample_rate + inRate) / inRate;
  b = std::max<std::int64_t>(b * 2 + 10000, enc.frame_size);
  const std::int64_t outBytes = b * FF.av_get_bytes_per_sample(enc.sample_fmt) * enc.ch_layout.nb_channels;
  if (outBytes > kMaxBufferBytes || inSamples * inFrameBytes > kMaxBufferBytes)
    throw FFmpegException("Buffer sizes too large in do_audio_out");
  return static_cast<int>(b);
}

// Room for `samples` samples per channel in `buffer`, and a pointer to each
// plane (one for packed formats); the transcoder's own failure without
// memory.
std::vector<std::uint8_t*> SamplePlanes(TSampleBuffer& buffer, AVSampleFormat format, int channels, int samples) {
  try {
    return buffer.Lay(format, channels, samples);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

// The same in the encoder's format.
std::vector<std::uint8_t*> EncoderPlanes(TSampleBuffer& buffer, const AVCodecContext& enc, int samples) {
  return SamplePlanes(buffer, enc.sample_fmt, enc.ch_layout.nb_channels, samples);
}

// The layout the input is read with. At equal channel counts it is the
// encoder's own, so channels pass straight through whatever the decoder calls
// them; otherwise the decoder's, or the default one of its count when the
// decoder names none, so that the remix knows which channel is which.
void InputLayout(const AVFrame& decoded, const AVCodecContext& enc, AVChannelLayout& layout) {
  const int channels = decoded.ch_layout.nb_channels;
  if (channels == enc.ch_layout.nb_channels && FF.av_channel_layout_copy(&layout, &enc.ch_layout) == 0) return;
  if (decoded.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && FF.av_channel_layout_copy(&layout, &decoded.ch_layout) == 0)
    return;
  FF.av_channel_layout_default(&layout, channels);
}

// A context from the input's format to the encoder's; none when libswresample
// refuses. `compensating` keeps the resampling path on at equal rates, so
// drift compensation can stretch without re-initialising it (which would
// drop what it holds).
TSwrContextPtr MakeSwr(const AVFrame& decoded, AVSampleFormat inFormat, const AVCodecContext& enc,
                       bool compensating) {
  AVChannelLayout inLayout{};
  InputLayout(decoded, enc, inLayout);
  SwrContext* raw = nullptr;
  // swr_alloc_set_opts2 only reads the layouts; 5.1 declares them non-const.
  const int made = FF.swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&enc.ch_layout), enc.sample_fmt, enc.sample_rate, &inLayout, inFormat,
                                          decoded.sample_rate, 0, nullptr);
  FF.av_channel_layout_uninit(&inLayout);
  TSwrContextPtr swr(raw);
  if (made < 0 || !swr) return nullptr;
  for (const auto& option : kResamplerOptions)
    if (FF.av_opt_set_int(raw, option.Name, option.Value, 0) < 0) return nullptr;
  if (FF.av_opt_set_double(raw, "cutoff", kResamplerCutoff, 0) < 0) return nullptr;
  if (compensating && FF.av_opt_set_int(raw, "flags", SWR_FLAG_RESAMPLE, 0) < 0) return nullptr;
  if (FF.swr_init(raw) < 0) return nullptr;
  return swr;
}

// The converter in use: the resampler when the record resamples, else the
// sample-format converter, else none (the input is the encoder's format).
SwrContext* ActiveConverter(const TOutputStream& shared) {
  if (shared.AudioResample) return shared.ResampleContext.get();
  return shared.SampleFormatConverter.get();
}

// A fresh frame that owns its buffer: the encoder may keep a reference to
// what it was given, so nothing is ever reused underneath it.
TFramePtr NewAudioFrame(const AVCodecContext* enc, int samples) {
  TFramePtr frame(FF.av_frame_alloc());
  if (!frame) OutOfMemory();
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = samples;
  if (FF.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || FF.av_frame_get_buffer(frame.get(), 0) < 0)
    OutOfMemory();
  return frame;
}

void WriteFifo(AVAudioFifo* fifo, std::uint8_t* const* planes, int samples) {
  if (samples <= 0) return;
  if (FF.av_audio_fifo_write(fifo, reinterpret_cast<void**>(const_cast<std::uint8_t**>(planes)), samples) < samples)
    throw FFmpegException("av_fifo_realloc2() failed");
}

// What a converter still holds back goes to the FIFO: at the end of the
// input, and before a converter made for other input is dropped.
void DrainConverter(SwrContext* swr, const AVCodecContext* enc, AVAudioFifo* fifo, TSampleBuffer& buffer) {
  if (!swr || !fifo) return;
  for (;;) {
    const int held = FF.swr_get_out_samples(swr, 0);
    if (held <= 0) return;
    const std::vector<std::uint8_t*> planes = EncoderPlanes(buffer, *enc, held);
    const int made = FF.swr_convert(swr, const_cast<std::uint8_t**>(planes.data()), held, nullptr, 0);
    if (made <= 0) return;
    WriteFifo(fifo, planes.data(), made);
  }
}

// One call's input: samples of the decoder's format, planar (a plane per
// channel) or packed (one plane).
struct TAudioInput {
  std::uint8_t* const* Planes;
  int PlaneCount;
  std::int64_t Samples;  // per channel
  AVSampleFormat Format;
  int Rate;
  int Channels;
  int PlaneSampleBytes;     // one sample of a plane: of one channel, or of all when packed
  std::int64_t FrameBytes;  // one sample of every channel
};

// The input with its first `samples` left out; `planes` holds the moved
// plane pointers.
void DropFront(TAudioInput& in, std::int64_t samples, std::vector<std::uint8_t*>& planes) {
  planes.resize(static_cast<std::size_t>(in.PlaneCount));
  for (int i = 0; i < in.PlaneCount; ++i)
    planes[static_cast<std::size_t>(i)] = in.Planes[i] + samples * in.PlaneSampleBytes;
  in.Planes = planes.data();
  in.Samples -= samples;
}

// The input with `samples` of silence before it, in `buffer`; `planes` holds
// the new plane pointers.
void PutSilenceFirst(TAudioInput& in, std::int64_t samples, TSampleBuffer& buffer,
                     std::vector<std::uint8_t*>& planes) {
  // A new array: the input's own pointers may live in `planes`.
  std::vector<std::uint8_t*> moved = SamplePlanes(buffer, in.Format, in.Channels, static_cast<int>(samples + in.Samples));
  if (FF.av_samples_set_silence(moved.data(), 0, static_cast<int>(samples), in.Channels, in.Format) < 0 ||
      FF.av_samples_copy(moved.data(), in.Planes, static_cast<int>(samples), 0, static_cast<int>(in.Samples),
                         in.Channels, in.Format) < 0)
    OutOfMemory();
  planes = std::move(moved);
  in.Planes = planes.data();
  in.Samples += samples;
}

// The converter for this input, made when first needed and made anew when the
// input changes after its first audio (with the line that says so, which names
// the interleaved format whichever way the samples come), or when the same
// input comes planar instead of interleaved or back; none when the input is
// already in the encoder's format, rate and channels.
SwrContext* ReadyConverter(TCustomFFmpeg& t, TOutputStream& shared, const TInputStream& ist, const AVFrame& decoded,
                           const TAudioInput& in, const AVCodecContext& enc, TSampleBuffer& buffer) {
  const AVSampleFormat packed = FF.av_get_packed_sample_fmt(in.Format);
  const bool changed = packed != shared.ResampleSampleFmt || in.Channels != shared.ResampleChannels ||
                       in.Rate != shared.ResampleSampleRate;
  if (changed && shared.ResampleInputSeen)
    LogMessageFmt(&t, llInfo, "Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                  ist.FileIndex, ist.StreamIndex, shared.ResampleSampleRate, SampleFormatName(shared.ResampleSampleFmt),
                  shared.ResampleChannels, in.Rate, SampleFormatName(packed), in.Channels);
  if (changed || in.Format != shared.ConverterInputFmt) {
    shared.ResampleSampleFmt = packed;
    shared.ResampleChannels = in.Channels;
    shared.ResampleSampleRate = in.Rate;
    shared.ConverterInputFmt = in.Format;
    DrainConverter(ActiveConverter(shared), &enc, shared.Fifo.get(), buffer);
    shared.ResampleContext.reset();
    shared.SampleFormatConverter.reset();
    shared.ConversionPair = NoConversionPair;
  }
  shared.ResampleInputSeen = true;

  const int method = t.Opt.AudioSyncMethod;
  shared.AudioResample =
      (in.Rate != enc.sample_rate || in.Channels != enc.ch_layout.nb_channels || method > 1) ? 1 : 0;
  if (shared.AudioResample && !shared.ResampleContext) {
    shared.ResampleContext = MakeSwr(decoded, in.Format, enc, method > 1);
    if (!shared.ResampleContext)
      throw FFmpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", in.Channels,
                                       in.Rate, enc.ch_layout.nb_channels, enc.sample_rate));
  }
  const TConversionPair pair{enc.sample_fmt, in.Format};
  if (!shared.AudioResample && in.Format != enc.sample_fmt &&
      (!shared.SampleFormatConverter || shared.ConversionPair != pair)) {
    shared.SampleFormatConverter = MakeSwr(decoded, in.Format, enc, false);
    if (!shared.SampleFormatConverter)
      throw FFmpegException(FormatText("Cannot convert %s sample format to %s sample format",
                                       SampleFormatName(packed), SampleFormatName(enc.sample_fmt)));
    shared.ConversionPair = pair;
  }
  return ActiveConverter(shared);
}

// "async": method 0 lets the output clock run on its samples and follows the
// input only where the input departs from it by more than the drift
// threshold, after a step of its stamps: ahead, the clock moves on (a real gap
// stays a gap); behind, it stays (stamps never step back). Jitter never moves
// it, so a container that counts audio in frames gets neither two packets on
// one tick nor empty frames. A byte clock is never followed: its steps are
// the sizes of the packets before, not gaps. Above 0 a drift beyond 50
// samples drops input or puts silence before it (at the start or beyond the
// drift threshold), else, above 1, stretches the resampler. `firstAudio`:
// nothing reached the output yet, whose position method 0 then takes from the
// input as it is. False when nothing is left to encode.
bool KeepInStep(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, const AVCodecContext& enc, SwrContext* swr,
                bool firstAudio, TAudioInput& in) {
  TCustomFFmpeg& t = run.T;
  const int method = t.Opt.AudioSyncMethod;
  const int rate = enc.sample_rate;
  // Where the next input sample lands in the output: after what was encoded,
  // what waits in the FIFO and what the resampler holds.
  const std::int64_t waiting =
      FF.av_audio_fifo_size(TTranscodeRun::Shared(ost).Fifo.get()) + (swr ? FF.swr_get_delay(swr, rate) : 0);
  const double syncPts = GetSyncPts(ost, t.Opt.StartTime);
  if (method == 0) {
    const std::int64_t inputPosition = static_cast<std::int64_t>(std::nearbyint(syncPts * rate)) - waiting;
    // A gap shows as a step: the stamps move ahead of the samples by a frame
    // or more at once. Stamps that wander (a byte clock, a coarse clock) move
    // by less at each packet and are never followed, however far they get.
    const std::int64_t arriving = in.Samples * rate / in.Rate;  // this call's samples at the output's rate
    const std::int64_t frame = enc.frame_size > 1 ? enc.frame_size : std::max<std::int64_t>(arriving, 1);
    const bool stepped = ost.AudioInputNext == AV_NOPTS_VALUE || inputPosition - ost.AudioInputNext >= frame;
    const bool beyond =
        static_cast<double>(inputPosition - ost.SyncOpts) > static_cast<double>(t.Opt.AudioDriftThreshold) * rate;
    if (firstAudio || (stepped && beyond && !ist.ByteClock)) ost.SyncOpts = inputPosition;
    ost.AudioInputNext = inputPosition + arriving;
    return true;
  }
  // Output samples per channel the output is behind the input clock
  // (negative: ahead of it).
  const double delta = syncPts * rate - static_cast<double>(ost.SyncOpts) - static_cast<double>(waiting);
  if (std::fabs(delta) <= kSyncTolerance) return true;
  const bool verbose = t.Opt.Verbosity > 2;
  if (ist.IsStart || std::fabs(delta) > t.Opt.AudioDriftThreshold * rate) {
    const auto inputDelta = static_cast<std::int64_t>(delta * in.Rate / rate);
    if (inputDelta < 0) {
      DropFront(in, std::min(-inputDelta, in.Samples), run.AudioPlanes);
      if (verbose) LogMessageFmt(&t, llVerbose, "discarding %d audio samples", static_cast<std::int64_t>(-delta));
      if (in.Samples == 0) return false;
    } else {
      OutputCapacity(inputDelta + in.Samples, in.FrameBytes, in.Rate, enc);
      PutSilenceFirst(in, inputDelta, run.SilenceBuffer, run.AudioPlanes);
      if (verbose)
        LogMessageFmt(&t, llVerbose, "adding %d audio samples of silence", static_cast<std::int64_t>(delta));
    }
    ist.IsStart = 0;
  } else if (method > 1) {
    const auto compensation =
        static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(delta), -method, method));
    if (verbose)
      LogMessageFmt(&t, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                    compensation, rate);
    // Cannot fail: a method above 1 always has a resampler, made with its
    // resampling path on.
    FF.swr_set_compensation(swr, compensation, rate);
  }
  return true;
}

// Everything after the input is known: the converter, the clock, the FIFO and
// the encoder.
void SendAudio(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, TAudioInput in, const AVFrame& decoded) {
  TOutputStream& shared = TTranscodeRun::Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  if (in.Samples <= 0) return;
  const bool firstAudio = !shared.ResampleInputSeen;
  SwrContext* swr = ReadyConverter(run.T, shared, ist, decoded, in, *enc, run.AudioBuffer);
  if (!KeepInStep(run, ost, ist, *enc, swr, firstAudio, in)) return;

  AVAudioFifo* fifo = shared.Fifo.get();
  const int capacity = OutputCapacity(in.Samples, in.FrameBytes, in.Rate, *enc);
  if (!swr) {
    WriteFifo(fifo, in.Planes, static_cast<int>(in.Samples));
  } else {
    const std::vector<std::uint8_t*> planes = EncoderPlanes(run.AudioBuffer, *enc, capacity);
    const int made = FF.swr_convert(swr, const_cast<std::uint8_t**>(planes.data()), capacity,
                                    const_cast<const std::uint8_t**>(in.Planes), static_cast<int>(in.Samples));
    if (made < 0) {
      if (shared.AudioResample) throw FFmpegException(PrintError("swr_convert()", made));
      if (run.T.Opt.ExitOnError) throw FFmpegException("av_audio_convert() failed");
      LogMessage(&run.T, llError, "av_audio_convert() failed");
      return;
    }
    WriteFifo(fifo, planes.data(), made);
  }
  run.EncodeAudioFifo(ost, false);
}

// The checks every count below divides by, and the input's shape.
TAudioInput DescribeInput(const TOutputStream& ost, const TInputStream& ist, const AVCodecContext& enc,
                          std::uint8_t* const* planes, AVSampleFormat format, int rate, int channels) {
  if (rate <= 0 || channels <= 0)
    throw FFmpegException(FormatText("Input stream #%d.%d has no usable audio (rate:%d ch:%d)", ist.FileIndex,
                                     ist.StreamIndex, rate, channels));
  if (enc.sample_rate <= 0 || enc.ch_layout.nb_channels <= 0)
    throw FFmpegException(FormatText("Output stream #%d.%d has no usable audio (rate:%d ch:%d)", ost.FileIndex,
                                     ost.StreamIndex, enc.sample_rate, enc.ch_layout.nb_channels));
  const int bytes = FF.av_get_bytes_per_sample(format);
  if (bytes <= 0)
    throw FFmpegException(FormatText("Cannot convert %s sample format to %s sample format",
                                     SampleFormatName(FF.av_get_packed_sample_fmt(format)),
                                     SampleFormatName(enc.sample_fmt)));
  const bool planar = FF.av_sample_fmt_is_planar(format) != 0;
  return TAudioInput{planes, planar ? channels : 1, 0, format, rate, channels, planar ? bytes : bytes * channels,
                     static_cast<std::int64_t>(bytes) * channels};
}

}  // namespace

void TTranscodeRun::DoAudioOut(TOutputStream& ost, TInputStream& ist, const std::uint8_t* data, int size,
                               const AVFrame& decoded) {
  std::uint8_t* planes[1] = {const_cast<std::uint8_t*>(data)};
  TAudioInput in = DescribeInput(ost, ist, *ost.EncoderContext(), planes,
                                 FF.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(decoded.format)),
                                 decoded.sample_rate, decoded.ch_layout.nb_channels);
  in.Samples = size / in.FrameBytes;
  SendAudio(*this, ost, ist, in, decoded);
}

void TTranscodeRun::DoAudioOut(TOutputStream& ost, TInputStream& ist, const AVFrame& decoded) {
  TAudioInput in = DescribeInput(ost, ist, *ost.EncoderContext(), decoded.extended_data,
                                 static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate,
                                 decoded.ch_layout.nb_channels);
  in.Samples = decoded.nb_samples;
  SendAudio(*this, ost, ist, in, decoded);
}

void TTranscodeRun::EncodeAudioFifo(TOutputStream& ost, bool last) {
  AVCodecContext* enc = ost.EncoderContext();
  AVAudioFifo* fifo = Shared(ost).Fifo.get();
  const AVRational sampleBase{1, enc->sample_rate};
  for (;;) {
    const int waiting = FF.av_audio_fifo_size(fifo);
    int take = waiting;
    if (WholeFramesOnly(enc)) {
      if (waiting < enc->frame_size && !(last && waiting > 0)) return;
      // The last, short frame: the encoder pads it, or takes it as it is.
      take = std::min(waiting, enc->frame_size);
    }
    if (take <= 0) return;
    TFramePtr frame = NewAudioFrame(enc, take);
    if (FF.av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take)
      throw FFmpegException("Audio encoding failed");
    frame->pts = FF.av_rescale_q(ost.SyncOpts, sampleBase, enc->time_base);
    EncodeAndWrite(ost, frame.get(), "Audio encoding failed");
    ost.SyncOpts += take;
    if (!WholeFramesOnly(enc)) return;
  }
}

void TTranscodeRun::FlushAudio(TOutputStream& ost) {
  TOutputStream& shared = Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  DrainConverter(ActiveConverter(shared), enc, shared.Fifo.get(), AudioBuffer);
  if (shared.Fifo) EncodeAudioFifo(ost, true);
  EncodeAndWrite(ost, nullptr, "Audio encoding failed");
}
