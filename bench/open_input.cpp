// Opening an input through the task component against the bare libraries:
// AddTask + RemoveTask of one generated file, N times, against
// avformat_open_input + avformat_find_stream_info + close on the same file.
// Prints the ratio of the two (engine / bare); 1.0 means no overhead.
#include "FFEncode.h"
#include "FFLoad.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double BareOpen(const std::string& file, int n) {
  const std::string url = FileNameToURL(file);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    AVFormatContext* ic = FF.avformat_alloc_context();
    AVDictionary* opts = nullptr;
    FF.av_dict_set(&opts, "protocol_whitelist", "file", 0);
    if (FF.avformat_open_input(&ic, url.c_str(), nullptr, &opts) < 0) std::abort();
    FF.av_dict_free(&opts);
    if (FF.avformat_find_stream_info(ic, nullptr) < 0) std::abort();
    FF.avformat_close_input(&ic);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double EngineOpen(TFFEncoder& encoder, const std::string& file, int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const int index = encoder.AddTask(file);
    if (index < 0) {
      std::fprintf(stderr, "%s\n", encoder.LastError().c_str());
      std::abort();
    }
    encoder.RemoveTask(index);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!LoadEngineLibrariesForTest()) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrorText().c_str());
    return 1;
  }
  TFixtureParams p;
  p.videoCodec = "mpeg4";
  p.audioCodec = "mp2";
  p.seconds = 2;
  const std::string file = FixtureFile("bench-open.avi", p);
  if (file.empty()) return 1;
  TFFEncoder encoder;
  // Warm up both, then take the best of several interleaved rounds.
  BareOpen(file, 5);
  EngineOpen(encoder, file, 5);
  double bare = 1e9, engine = 1e9;
  for (int round = 0; round < 5; ++round) {
    bare = std::min(bare, BareOpen(file, n));
    engine = std::min(engine, EngineOpen(encoder, file, n));
  }
  std::printf("open_input: engine/bare = %.3f (target <= 1.1, %d opens per round)\n", engine / bare, n);
  return 0;
}
