// An output file whose bytes land in a string, for tests that need to see
// what a muxer wrote (or how far it got) without touching the disk.
#pragma once

#include "FFLoad.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// The muxer writes through a custom I/O context without seeking, so its size
// is what it has written so far.
class TMemoryOutput {
 public:
  explicit TMemoryOutput(const char* format) {
    EXPECT_GE(FF.avformat_alloc_output_context2(&FOc, nullptr, format, nullptr), 0) << format;
    auto* buffer = static_cast<std::uint8_t*>(FF.av_malloc(4096));
    FIo = FF.avio_alloc_context(buffer, 4096, 1, this, nullptr, &TMemoryOutput::Write, nullptr);
    FOc->pb = FIo;
    FOc->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  ~TMemoryOutput() {
    FF.avformat_free_context(FOc);
    FF.av_freep(&FIo->buffer);
    FF.avio_context_free(&FIo);
  }
  TMemoryOutput(const TMemoryOutput&) = delete;
  TMemoryOutput& operator=(const TMemoryOutput&) = delete;

  AVFormatContext* Oc() const { return FOc; }
  const std::string& Bytes() const { return FBytes; }

  // framecrc lines: stream, dts, pts, duration, size.
  struct TFrameLine {
    int Stream;
    std::int64_t Dts, Pts, Duration;
    int Size;
  };
  std::vector<TFrameLine> FrameLines() const {
    std::vector<TFrameLine> lines;
    std::istringstream in(FBytes);
    std::string text;
    while (std::getline(in, text)) {
      if (text.empty() || text[0] == '#') continue;
      TFrameLine l{};
      if (std::sscanf(text.c_str(), "%d, %" SCNd64 ", %" SCNd64 ", %" SCNd64 ", %d", &l.Stream, &l.Dts, &l.Pts,
                      &l.Duration, &l.Size) == 5)
        lines.push_back(l);
    }
    return lines;
  }

 private:
  static int Write(void* opaque, std::uint8_t* buf, int size) {
    static_cast<TMemoryOutput*>(opaque)->FBytes.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size));
    return size;
  }
  AVFormatContext* FOc = nullptr;
  AVIOContext* FIo = nullptr;
  std::string FBytes;
};

