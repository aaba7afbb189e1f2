// The transcode through the task component against a bare loop on the same
// libraries, on 30 s of generated 720p H.264 + AAC in MP4:
//   copy:   both streams copied into Matroska;
//   encode: libx264 (preset medium, crf 24, one thread) at the source's size
//           and AAC at 128 kb/s into MP4.
// The engine runs each job as the application does (AddTask, SetOutputFile,
// StartTask(1), the all-tasks notice); the bare loop demuxes, copies or
// decodes and encodes (audio through swresample and an AVAudioFifo cut to the
// encoder's frame size) and muxes interleaved. Prints engine/bare for each
// job, in wall-clock and in processor time. Arguments: the keys of the jobs to
// run ("copy", "encode"); none runs both.
#include "FFEncode.h"
#include "FFLoad.h"
#include "MediaFixtures.h"
#include "MyUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// ---- the jobs --------------------------------------------------------------------

struct TJob {
  const char* Key;  // names the job on the command line
  const char* Name;
  const char* Extension;
  bool Copy;
  int Rounds;
  // A copy takes some tens of milliseconds: several runs back to back make
  // one round, so that a scheduling hiccup does not decide a round.
  int Repeat;
  // An unmeasured first round of each side (the encode's is too long to spare).
  bool WarmUp;
  // Also time the bare loop on a new thread per run, as the engine runs a
  // task: tells the cost of that design from the cost of the engine's code.
  bool ThreadedBare;
};

constexpr TJob Jobs[] = {
    {"copy", "copy to MKV", "mkv", true, 15, 10, true, true},
    {"encode", "libx264 medium crf 24 + AAC 128k to MP4", "mp4", false, 5, 1, false, false},
};

// The encoder settings both sides use.
constexpr const char* VideoEncoder = "libx264";
constexpr const char* X264Preset = "medium";
constexpr const char* X264Crf = "24";
constexpr const char* AudioEncoder = "aac";
constexpr int AudioBitRate = 128000;

// ---- the bare loop ---------------------------------------------------------------

struct TOutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) FF.avio_closep(&c->pb);
    FF.avformat_free_context(c);
  }
};
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputCloser>;

struct TFifoDeleter {
  void operator()(AVAudioFifo* f) const { FF.av_audio_fifo_free(f); }
};
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoDeleter>;

// One input stream's road to its output stream.
struct TBareStream {
  const AVStream* In = nullptr;
  AVStream* Out = nullptr;
  TCodecContextPtr Decoder, Encoder;
  TSwrContextPtr Resampler;  // audio only
  TFifoPtr Fifo;             // audio only
  std::int64_t NextPts = 0;  // in the encoder's time base
};

class TBareTranscode {
 public:
  TBareTranscode(const std::string& input, const std::string& output, bool copy)
      : FInput(input), FOutputName(output), FCopy(copy) {}
  // Empty on success, else what failed.
  std::string Run();

 private:
  bool Open();
  bool AddStream(const AVStream* in);
  bool OpenDecoder(TBareStream& s);
  bool OpenVideoEncoder(TBareStream& s);
  bool OpenAudioEncoder(TBareStream& s);
  bool CopyPacket(TBareStream& s, AVPacket* pkt);
  bool Decode(TBareStream& s, const AVPacket* pkt);
  bool Encode(TBareStream& s, AVFrame* frame);
  bool QueueAudio(TBareStream& s, const AVFrame* frame);
  bool EncodeQueuedAudio(TBareStream& s, bool all);
  bool Flush(TBareStream& s);
  bool Fail(const std::string& what) {
    FError = what;
    return false;
  }

  std::string FInput, FOutputName, FError;
  bool FCopy;
  TInputContextPtr FIn;
  TOutputPtr FOut;
  std::vector<TBareStream> FStreams;  // by input stream index; In is null for skipped ones
  TPacketPtr FPacket{FF.av_packet_alloc()};
  TFramePtr FFrame{FF.av_frame_alloc()};
};

bool TBareTranscode::OpenDecoder(TBareStream& s) {
  const AVCodec* codec = FF.avcodec_find_decoder(s.In->codecpar->codec_id);
  s.Decoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Decoder || FF.avcodec_parameters_to_context(s.Decoder.get(), s.In->codecpar) < 0)
    return Fail("decoder");
  s.Decoder->pkt_timebase = s.In->time_base;
  s.Decoder->thread_count = 1;
  return FF.avcodec_open2(s.Decoder.get(), codec, nullptr) >= 0 || Fail("open decoder");
}

bool TBareTranscode::OpenVideoEncoder(TBareStream& s) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(VideoEncoder);
  s.Encoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Encoder) return Fail("no libx264");
  AVCodecContext* enc = s.Encoder.get();
  const AVCodecContext* dec = s.Decoder.get();
  const AVRational rate = FF.av_guess_frame_rate(FIn.get(), const_cast<AVStream*>(s.In), nullptr);
  enc->width = dec->width;
  enc->height = dec->height;
  enc->pix_fmt = dec->pix_fmt;
  enc->sample_aspect_ratio = dec->sample_aspect_ratio;
  enc->framerate = rate;
  enc->time_base = av_inv_q(rate);
  enc->thread_count = 1;
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  FF.av_opt_set(enc->priv_data, "preset", X264Preset, 0);
  FF.av_opt_set(enc->priv_data, "crf", X264Crf, 0);
  return FF.avcodec_open2(enc, codec, nullptr) >= 0 || Fail("open libx264");
}

bool TBareTranscode::OpenAudioEncoder(TBareStream& s) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(AudioEncoder);
  s.Encoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Encoder) return Fail("no aac");
  AVCodecContext* enc = s.Encoder.get();
  AVCodecContext* dec = s.Decoder.get();
  enc->sample_fmt = codec->sample_fmts[0];
  enc->sample_rate = dec->sample_rate;
  enc->time_base = AVRational{1, dec->sample_rate};
  enc->bit_rate = AudioBitRate;
  if (FF.av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout) < 0) return Fail("layout");
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (FF.avcodec_open2(enc, codec, nullptr) < 0) return Fail("open aac");
  SwrContext* swr = nullptr;
  if (FF.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &dec->ch_layout,
                             dec->sample_fmt, dec->sample_rate, 0, nullptr) < 0)
    return Fail("resampler");
  s.Resampler.reset(swr);
  if (FF.swr_init(swr) < 0) return Fail("resampler init");
  s.Fifo.reset(FF.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, enc->frame_size * 2));
  return s.Fifo || Fail("fifo");
}

bool TBareTranscode::AddStream(const AVStream* in) {
  TBareStream& s = FStreams[std::size_t(in->index)];
  const AVMediaType type = in->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return true;
  s.In = in;
  if (!FCopy) {
    if (!OpenDecoder(s)) return false;
    if (!(type == AVMEDIA_TYPE_VIDEO ? OpenVideoEncoder(s) : OpenAudioEncoder(s))) return false;
  }
  s.Out = FF.avformat_new_stream(FOut.get(), nullptr);
  if (!s.Out) return Fail("new stream");
  if (FCopy) {
    if (FF.avcodec_parameters_copy(s.Out->codecpar, in->codecpar) < 0) return Fail("copy parameters");
    s.Out->codecpar->codec_tag = 0;
    s.Out->time_base = in->time_base;
    s.Out->avg_frame_rate = in->avg_frame_rate;
  } else {
    if (FF.avcodec_parameters_from_context(s.Out->codecpar, s.Encoder.get()) < 0)
      return Fail("encoder parameters");
    s.Out->time_base = s.Encoder->time_base;
    s.Out->avg_frame_rate = s.Encoder->framerate;
  }
  return true;
}

bool TBareTranscode::Open() {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, FInput.c_str(), nullptr, nullptr) < 0) return Fail("open input");
  FIn.reset(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return Fail("stream info");
  AVFormatContext* out = nullptr;
  if (FF.avformat_alloc_output_context2(&out, nullptr, nullptr, FOutputName.c_str()) < 0) return Fail("muxer");
  FOut.reset(out);
  FStreams.resize(FIn->nb_streams);
  for (unsigned i = 0; i < FIn->nb_streams; ++i)
    if (!AddStream(FIn->streams[i])) return false;
  if (FF.avio_open2(&FOut->pb, FOutputName.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
    return Fail("create output");
  return FF.avformat_write_header(FOut.get(), nullptr) >= 0 || Fail("header");
}

bool TBareTranscode::CopyPacket(TBareStream& s, AVPacket* pkt) {
  FF.av_packet_rescale_ts(pkt, s.In->time_base, s.Out->time_base);
  pkt->stream_index = s.Out->index;
  pkt->pos = -1;
  return FF.av_interleaved_write_frame(FOut.get(), pkt) >= 0 || Fail("write");
}

// Sends one picture or one encoder frame of sound (nullptr drains) and writes
// what comes out.
bool TBareTranscode::Encode(TBareStream& s, AVFrame* frame) {
  if (FF.avcodec_send_frame(s.Encoder.get(), frame) < 0) return Fail("encode");
  for (;;) {
    const int r = FF.avcodec_receive_packet(s.Encoder.get(), FPacket.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("encode");
    FF.av_packet_rescale_ts(FPacket.get(), s.Encoder->time_base, s.Out->time_base);
    FPacket->stream_index = s.Out->index;
    if (FF.av_interleaved_write_frame(FOut.get(), FPacket.get()) < 0) return Fail("write");
  }
}

bool TBareTranscode::QueueAudio(TBareStream& s, const AVFrame* frame) {
  AVCodecContext* enc = s.Encoder.get();
  TFramePtr converted(FF.av_frame_alloc());
  converted->format = enc->sample_fmt;
  converted->sample_rate = enc->sample_rate;
  converted->nb_samples = FF.swr_get_out_samples(s.Resampler.get(), frame->nb_samples);
  if (FF.av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout) < 0 ||
      FF.av_frame_get_buffer(converted.get(), 0) < 0)
    return Fail("sound buffer");
  const int n = FF.swr_convert(s.Resampler.get(), converted->data, converted->nb_samples,
                               const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) return Fail("resample");
  if (FF.av_audio_fifo_write(s.Fifo.get(), reinterpret_cast<void**>(converted->data), n) < n)
    return Fail("fifo");
  return EncodeQueuedAudio(s, false);
}

// Whole encoder frames from the FIFO; with `all`, the short rest too.
bool TBareTranscode::EncodeQueuedAudio(TBareStream& s, bool all) {
  AVCodecContext* enc = s.Encoder.get();
  for (;;) {
    const int queued = FF.av_audio_fifo_size(s.Fifo.get());
    if (queued == 0 || (queued < enc->frame_size && !all)) return true;
    TFramePtr frame(FF.av_frame_alloc());
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    frame->nb_samples = std::min(queued, enc->frame_size);
    if (FF.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        FF.av_frame_get_buffer(frame.get(), 0) < 0)
      return Fail("sound buffer");
    FF.av_audio_fifo_read(s.Fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
    frame->pts = s.NextPts;
    s.NextPts += frame->nb_samples;
    if (!Encode(s, frame.get())) return false;
  }
}

// Sends one packet (nullptr drains) and passes every decoded frame on.
bool TBareTranscode::Decode(TBareStream& s, const AVPacket* pkt) {
  if (FF.avcodec_send_packet(s.Decoder.get(), pkt) < 0) return Fail("decode");
  for (;;) {
    const int r = FF.avcodec_receive_frame(s.Decoder.get(), FFrame.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("decode");
    bool ok;
    if (s.In->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      FFrame->pts = s.NextPts++;
      FFrame->pict_type = AV_PICTURE_TYPE_NONE;
      ok = Encode(s, FFrame.get());
    } else {
      ok = QueueAudio(s, FFrame.get());
    }
    FF.av_frame_unref(FFrame.get());
    if (!ok) return false;
  }
}

bool TBareTranscode::Flush(TBareStream& s) {
  if (!Decode(s, nullptr)) return false;
  if (s.Fifo && !EncodeQueuedAudio(s, true)) return false;
  return Encode(s, nullptr);
}

std::string TBareTranscode::Run() {
  if (!FPacket || !FFrame) return "allocation";
  if (!Open()) return FError;
  while (FF.av_read_frame(FIn.get(), FPacket.get()) >= 0) {
    TBareStream& s = FStreams[std::size_t(FPacket->stream_index)];
    bool ok = true;
    if (s.In) ok = FCopy ? CopyPacket(s, FPacket.get()) : Decode(s, FPacket.get());
    FF.av_packet_unref(FPacket.get());
    if (!ok) return FError;
  }
  if (!FCopy)
    for (TBareStream& s : FStreams)
      if (s.In && !Flush(s)) return FError;
  if (FF.av_write_trailer(FOut.get()) < 0) return "trailer";
  return {};
}

// ---- the engine ------------------------------------------------------------------

TOutputOptions EngineOptions(const TJob& job) {
  TOutputOptions options;
  if (job.Copy) {
    options.VideoCodec = "copy";
    options.AudioCodec = "copy";
  } else {
    options.VideoCodec = VideoEncoder;
    options.AudioCodec = AudioEncoder;
    options.AudioBitRate = AudioBitRate;
    // "threads" is the transcoder's own option; the other two reach libx264's
    // private options through the option context.
    options.ExtraOptions = FormatText("preset=%s\r\ncrf=%s\r\nthreads=1", X264Preset, X264Crf);
  }
  return options;
}

// The engine's side of the jobs, driven as the application drives it: one
// component for all runs, AddTask, SetOutputFile, StartTask(1), the
// all-tasks notice, ClearTasks.
class TEngineRunner {
 public:
  TEngineRunner() {
    FEncoder.OnTerminate.Set([this](void*, const TTerminateInfo& info) {
      if (info.TaskIndex == -1) {
        FAllEnded.Set();
        return;
      }
      std::lock_guard guard(FLock);
      FCompleted = info.Completed;
      if (info.HasError) FTaskError = info.ErrorText;
    });
    FEncoder.OnProgress.Set([](void*, PProgressInfo) {});
  }

  // Empty on success, else what failed.
  std::string Run(const std::string& input, const std::string& output, const TJob& job) {
    {
      std::lock_guard guard(FLock);
      FTaskError.clear();
      FCompleted = false;
    }
    FAllEnded.Reset();
    const int index = FEncoder.AddTask(input);
    if (index < 0) return "AddTask: " + FEncoder.LastError();
    TOutputOptions options = EngineOptions(job);
    if (!FEncoder.SetOutputFile(index, output, &options)) {
      const std::string error = "SetOutputFile: " + FEncoder.LastError();
      FEncoder.ClearTasks();
      return error;
    }
    FEncoder.StartTask(1);
    // No application object here, so nothing needs pumping and the wait
    // wakes the moment the notice comes.
    if (!FAllEnded.WaitFor(std::chrono::minutes(10))) {
      FEncoder.StopTasks(true);
      return "no all-tasks notice within 10 minutes";
    }
    FEncoder.ClearTasks();
    std::lock_guard guard(FLock);
    if (!FTaskError.empty()) return "task: " + FTaskError;
    if (!FCompleted) return "task: not completed";
    return {};
  }

 private:
  TFFEncoder FEncoder;
  TEvent FAllEnded;
  std::mutex FLock;
  std::string FTaskError;
  bool FCompleted = false;
};

// ---- checking and timing ---------------------------------------------------------

// Packets per stream type, duration and size of a written file, to show that
// both sides did the same work.
std::string Describe(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
  TInputContextPtr input(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return "unreadable";
  int video = 0, audio = 0;
  TPacketPtr pkt(FF.av_packet_alloc());
  while (FF.av_read_frame(raw, pkt.get()) >= 0) {
    const AVMediaType type = raw->streams[pkt->stream_index]->codecpar->codec_type;
    video += type == AVMEDIA_TYPE_VIDEO;
    audio += type == AVMEDIA_TYPE_AUDIO;
    FF.av_packet_unref(pkt.get());
  }
  std::error_code ec;
  return FormatText("%s, %d video + %d audio packets, %f s, %d KiB", raw->iformat->name, video, audio,
                    double(raw->duration) / AV_TIME_BASE, std::int64_t(fs::file_size(path, ec) / 1024));
}

// Wall-clock time, and the processor time of all of the process's threads,
// which other work on a shared machine disturbs less.
struct TCost {
  double Wall = 0, Cpu = 0;
};

TCost CostNow() {
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return {std::chrono::duration<double>(TClock::now().time_since_epoch()).count(),
          double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9};
}

struct TRounds {
  std::vector<double> Wall, Cpu;
  std::string Error;
  void Add(const TCost& from, const TCost& to) {
    Wall.push_back(to.Wall - from.Wall);
    Cpu.push_back(to.Cpu - from.Cpu);
  }
};

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TJobResult {
  TRounds Engine, Bare, ThreadedBare;
};

TJobResult Measure(const std::string& input, const fs::path& folder, const TJob& job) {
  TJobResult result;
  TEngineRunner engine;
  // Each run of a round writes a file of its own, removed only after the
  // round: deleting tens of megabytes costs more than the engine may add.
  const auto outputName = [&](const char* side, int run) {
    return (folder / FormatText("%s-%d.%s", side, run, job.Extension)).string();
  };
  const auto removeOutputs = [&](const char* side) {
    for (int i = 0; i < job.Repeat; ++i) fs::remove(outputName(side, i));
  };
  const auto round = [&](TRounds& rounds, const char* side, auto&& run) {
    if (!rounds.Error.empty()) return;  // a side that failed is not tried again
    removeOutputs(side);
    const TCost start = CostNow();
    for (int i = 0; i < job.Repeat && rounds.Error.empty(); ++i) rounds.Error = run(outputName(side, i));
    if (rounds.Error.empty()) rounds.Add(start, CostNow());
  };
  const auto bareRound = [&] {
    round(result.Bare, "bare", [&](const std::string& out) { return TBareTranscode(input, out, job.Copy).Run(); });
  };
  const auto engineRound = [&] {
    round(result.Engine, "engine", [&](const std::string& out) { return engine.Run(input, out, job); });
  };
  const auto threadedBareRound = [&] {
    if (!job.ThreadedBare) return;
    round(result.ThreadedBare, "thread", [&](const std::string& out) {
      std::string error;
      std::thread([&] { error = TBareTranscode(input, out, job.Copy).Run(); }).join();
      return error;
    });
  };
  // A first round of each warms the file cache and the libraries.
  if (job.WarmUp) {
    bareRound();
    engineRound();
    result.Bare.Wall.clear();
    result.Bare.Cpu.clear();
    result.Engine.Wall.clear();
    result.Engine.Cpu.clear();
  }
  for (int i = 0; i < job.Rounds; ++i) {
    // Alternate the order so that neither side always runs second.
    if (i % 2 == 0) {
      engineRound();
      bareRound();
    } else {
      bareRound();
      engineRound();
    }
    threadedBareRound();
  }
  std::printf("  bare:   %s\n",
              result.Bare.Error.empty() ? Describe(outputName("bare", 0)).c_str() : result.Bare.Error.c_str());
  std::printf("  engine: %s\n",
              result.Engine.Error.empty() ? Describe(outputName("engine", 0)).c_str() : result.Engine.Error.c_str());
  for (const char* side : {"bare", "engine", "thread"}) removeOutputs(side);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (!LoadEngineLibrariesForTest()) {
    std::fprintf(stderr, "cannot load the libraries: %s\n", FFLoader().LastErrorText().c_str());
    return 1;
  }
  FF.av_log_set_level(AV_LOG_ERROR);
  if (!HasEncoder(VideoEncoder) || !HasEncoder(AudioEncoder)) {
    std::fprintf(stderr, "libx264 and aac encoders are needed\n");
    return 1;
  }
  std::string error;
  const std::string input = FixtureFile("bench-720p.mp4", FixtureBenchmarkClip(), &error);
  if (input.empty()) {
    std::fprintf(stderr, "cannot write the source: %s\n", error.c_str());
    return 1;
  }
  std::printf("source: %s\n", Describe(input).c_str());

  bool allRan = true;
  for (const TJob& job : Jobs) {
    if (argc > 1 && std::find_if(argv + 1, argv + argc, [&](const char* a) { return job.Key == std::string(a); }) ==
                        argv + argc)
      continue;
    std::printf("%s: %d rounds of %d run(s) per side\n", job.Name, job.Rounds, job.Repeat);
    const TJobResult r = Measure(input, FixtureDir(), job);
    const TRounds &e = r.Engine, &b = r.Bare;
    if (!b.Error.empty() || !e.Error.empty() || b.Wall.empty() || e.Wall.empty()) {
      std::printf("  ratio engine/bare: not measured (%s did not run)\n", b.Error.empty() ? "the engine" : "the bare loop");
      allRan = false;
      continue;
    }
    std::printf("  ratio engine/bare, wall clock: best %.3f, median %.3f\n", Best(e.Wall) / Best(b.Wall),
                Median(e.Wall) / Median(b.Wall));
    std::printf("  ratio engine/bare, processor:  best %.3f, median %.3f\n", Best(e.Cpu) / Best(b.Cpu),
                Median(e.Cpu) / Median(b.Cpu));
    if (const TRounds& t = r.ThreadedBare; t.Error.empty() && !t.Wall.empty())
      std::printf("  of which a thread per run (bare on a new thread / bare), wall clock: median %.3f\n",
                  Median(t.Wall) / Median(b.Wall));
    // How much the rounds of one side differ among themselves: a ratio
    // closer to 1 than this spread says nothing.
    std::printf("  spread slowest/fastest round (wall): engine %.3f, bare %.3f\n", Worst(e.Wall) / Best(e.Wall),
                Worst(b.Wall) / Best(b.Wall));
  }
  std::printf("target: at most 1.03\n");
  return allRan ? 0 : 1;
}
