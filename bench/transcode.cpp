// The transcode through the task component against a bare loop on the same
// libraries (bench/BareTranscode.h), job by job:
//   copy:   30 s of generated 720p H.264 + AAC in MP4, both streams copied
//           into Matroska;
//   encode: the same to libx264 (preset medium, crf 24, one thread) at the
//           source's size and AAC at 128 kb/s into MP4;
//   common: the same scaled to 640x360: the everyday conversion;
//   scale:  the 720p 25 fps pictures alone to 320x240 MPEG-4 at 15 fps in AVI:
//           the scaler and the video sync rule's dropped pictures;
//   mp3, aac: 60 s of 48 kHz 5.1 AC-3 to 44.1 kHz stereo MP3 (libmp3lame) or
//           AAC at 128 kb/s: decoding, remixing and resampling the sound.
// The engine runs each job as the application does (AddTask, SetOutputFile,
// StartTask(1), the all-tasks notice). Prints engine/bare for each job, in
// wall-clock and in processor time, and what each side wrote. Arguments: the
// keys of the jobs to run; none runs them all.
#include "BareTranscode.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "MediaFixtures.h"
#include "MyUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

enum class TSource { Clip720p, Surround };

struct TJob {
  const char* Key;  // names the job on the command line
  const char* Name;
  const char* Extension;
  TSource Source;
  TBareSettings Settings;
  int Rounds;
  // A copy takes some tens of milliseconds: several runs back to back make
  // one round, so that a scheduling hiccup does not decide a round.
  int Repeat;
  // An unmeasured first round of each side (the long encodes cannot spare it).
  bool WarmUp;
  // Also time the bare loop on a new thread per run, as the engine runs a
  // task: tells the cost of that design from the cost of the engine's code.
  bool ThreadedBare;
};

TBareSettings CopyBoth() {
  TBareSettings s;
  s.Copy = true;
  return s;
}

TBareSettings X264AndAac(int width, int height) {
  TBareSettings s;
  s.VideoEncoder = "libx264";
  s.Width = width;
  s.Height = height;
  s.X264Preset = "medium";
  s.X264Crf = "24";
  s.AudioEncoder = "aac";
  s.AudioBitRate = 128000;
  return s;
}

TBareSettings SmallMpeg4() {
  TBareSettings s;
  s.VideoEncoder = "mpeg4";
  s.Width = 320;
  s.Height = 240;
  s.Fps = 15;
  return s;
}

TBareSettings StereoSound(const char* encoder) {
  TBareSettings s;
  s.AudioEncoder = encoder;
  s.Channels = 2;
  s.SampleRate = 44100;
  s.AudioBitRate = 128000;
  return s;
}

const TJob Jobs[] = {
    {"copy", "copy to MKV", "mkv", TSource::Clip720p, CopyBoth(), 15, 10, true, true},
    {"encode", "libx264 medium crf 24 + AAC 128k to MP4", "mp4", TSource::Clip720p, X264AndAac(0, 0), 5, 1, false,
     false},
    {"common", "720p to 640x360 libx264 medium crf 24 + AAC 128k to MP4", "mp4", TSource::Clip720p,
     X264AndAac(640, 360), 5, 1, false, false},
    {"scale", "720p 25 fps to 320x240 MPEG-4 15 fps, no sound, to AVI", "avi", TSource::Clip720p, SmallMpeg4(), 7,
     1, true, true},
    {"mp3", "5.1 48 kHz AC-3 to stereo 44.1 kHz MP3 128k", "mp3", TSource::Surround, StereoSound("libmp3lame"), 7, 1,
     true, true},
    {"aac", "5.1 48 kHz AC-3 to stereo 44.1 kHz AAC 128k in M4A", "m4a", TSource::Surround, StereoSound("aac"), 7, 1,
     true, true},
};

// ---- the engine ------------------------------------------------------------------

// The record the application would hand over for the job.
TOutputOptions EngineOptions(const TJob& job) {
  const TBareSettings& set = job.Settings;
  TOutputOptions options;
  ResetOutputOptions(options);
  if (set.Copy) {
    options.VideoCodec = "copy";
    options.AudioCodec = "copy";
    return options;
  }
  options.VideoCodec = set.VideoEncoder;
  options.DisableVideo = set.VideoEncoder.empty();
  if (set.Width > 0) options.FrameSize = FormatText("%dx%d", set.Width, set.Height);
  if (set.Fps > 0) options.FrameRate = std::to_string(set.Fps);
  options.AudioCodec = set.AudioEncoder;
  options.DisableAudio = set.AudioEncoder.empty();
  if (set.Channels > 0) options.AudioChannels = set.Channels;
  if (set.SampleRate > 0) options.AudioSampleRate = set.SampleRate;
  if (set.AudioBitRate > 0) options.AudioBitRate = std::int32_t(set.AudioBitRate);
  // "threads" is the transcoder's own option (decoders and encoders alike);
  // "preset" and "crf" reach libx264's private options through the option
  // context.
  options.ExtraOptions = "threads=1";
  if (!set.X264Preset.empty())
    options.ExtraOptions += FormatText("\r\npreset=%s\r\ncrf=%s", set.X264Preset.c_str(), set.X264Crf.c_str());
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
    round(result.Bare, "bare", [&](const std::string& out) { return TBareTranscode(input, out, job.Settings).Run(); });
  };
  const auto engineRound = [&] {
    round(result.Engine, "engine", [&](const std::string& out) { return engine.Run(input, out, job); });
  };
  const auto threadedBareRound = [&] {
    if (!job.ThreadedBare) return;
    round(result.ThreadedBare, "thread", [&](const std::string& out) {
      std::string error;
      std::thread([&] { error = TBareTranscode(input, out, job.Settings).Run(); }).join();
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

bool Wanted(const TJob& job, int argc, char** argv) {
  return argc <= 1 || std::find_if(argv + 1, argv + argc, [&](const char* a) { return job.Key == std::string(a); }) !=
                          argv + argc;
}

}  // namespace

int main(int argc, char** argv) {
  if (!LoadEngineLibrariesForTest()) {
    std::fprintf(stderr, "cannot load the libraries: %s\n", FFLoader().LastErrorText().c_str());
    return 1;
  }
  FF.av_log_set_level(AV_LOG_ERROR);
  for (const char* encoder : {"libx264", "aac", "mpeg4", "libmp3lame", "ac3"})
    if (!HasEncoder(encoder)) {
      std::fprintf(stderr, "the %s encoder is needed\n", encoder);
      return 1;
    }
  // Each source is written once, and only when a job wants it.
  const auto source = [&](TSource which) {
    static std::string made[2];
    std::string& path = made[int(which)];
    if (!path.empty()) return path;
    std::string error;
    path = which == TSource::Clip720p ? FixtureFile("bench-720p.mp4", FixtureBenchmarkClip(), &error)
                                      : FixtureFile("bench-surround.mkv", FixtureSurroundClip(), &error);
    if (path.empty()) {
      std::fprintf(stderr, "cannot write the source: %s\n", error.c_str());
      std::exit(1);
    }
    std::printf("source: %s\n", Describe(path).c_str());
    return path;
  };

  bool allRan = true;
  for (const TJob& job : Jobs) {
    if (!Wanted(job, argc, argv)) continue;
    const std::string input = source(job.Source);
    std::printf("%s: %d rounds of %d run(s) per side\n", job.Name, job.Rounds, job.Repeat);
    std::fflush(stdout);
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
