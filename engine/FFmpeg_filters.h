// The video filter graph of one encoded video output: decoded pictures enter
// a "buffer" source, pass an optional "scale" and the user's chain ("vf"),
// and leave through a "buffersink" that offers only the encoder's pixel
// format, so libavfilter inserts any conversion the encoder needs.
//
// Each output stream owns its own graph. Two encoded outputs fed by the same
// input (or two copies of a join) must never share filter contexts: the
// second set-up would resize the pictures the first encoder receives.
#pragma once

#include "FFLoad.h"

#include <string>

// What the decoder delivers: the pictures that will enter the graph.
struct TFilterSource {
  int Width = 0;
  int Height = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  AVRational SampleAspect{0, 1};
};

class TVideoFilterGraph {
 public:
  TVideoFilterGraph() = default;
  TVideoFilterGraph(const TVideoFilterGraph&) = delete;
  TVideoFilterGraph& operator=(const TVideoFilterGraph&) = delete;

  // Builds src → [scale] → [vfChain] → out and reads back the picture size
  // that leaves the graph (Width(), Height()): the encoder must be opened
  // with that size, which differs from the requested one when the chain
  // crops or pads. A graph built before is dropped first. Raises
  // FFmpegException("Error opening filters!") on any failure.
  void Configure(const TFilterSource& in, int encoderWidth, int encoderHeight,
                 AVPixelFormat encoderFormat, const std::string& vfChain, int swsFlags);

  // The same, answering with 0 or FFmpeg's negative code instead of raising.
  // A failed set-up leaves no graph behind.
  int ConfigureFilters(const TFilterSource& in, int encoderWidth, int encoderHeight,
                       AVPixelFormat encoderFormat, const std::string& vfChain, int swsFlags);

  // Builds this graph like `other` was built (its encoder size and format,
  // chain and scaler flags) for pictures of another source: each input of a
  // join has a graph of its own in front of the one encoder.
  int ConfigureLike(const TVideoFilterGraph& other, const TFilterSource& in);

  // Whether `frame` differs in size or pixel format from the pictures the
  // graph was built for.
  bool SourceDiffers(const AVFrame& frame) const;

  // Builds the graph again for pictures of another shape, with the encoder
  // size and format, chain and scaler flags of the last set-up. Pictures it
  // still holds are lost: Drain and take them first.
  int Reconfigure(const TFilterSource& in);

  bool Configured() const { return FSink != nullptr; }
  // What the graph was last built for.
  const TFilterSource& Source() const { return FSourceShape; }
  // The size of the pictures the sink hands out (0 before a set-up).
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // For inspection only; the graph stays owned by this object.
  const AVFilterGraph* Graph() const { return FGraph.get(); }

  // Feeds one decoded picture stamped with `ptsMicroseconds` and the source's
  // sample aspect. The caller keeps its frame (the graph takes its own
  // reference) and finds its pts and aspect as they were. 0 or a negative
  // code.
  int AddFrame(AVFrame* frame, std::int64_t ptsMicroseconds);

  // Ends the input: filters that hold pictures back (reordering, reversing)
  // release them now. Further AddFrame calls fail; a second Drain does
  // nothing.
  int Drain();

  // 1 with a filtered picture in `out` (which the caller unrefs) and its time
  // base; AVERROR(EAGAIN) when the graph wants more input, AVERROR_EOF once a
  // drained graph is empty, or another negative code.
  int GetFilteredVideoFrame(AVFrame* out, AVRational* timeBase);

 private:
  void Reset();
  int Build(const TFilterSource& in, int encoderWidth, int encoderHeight,
            AVPixelFormat encoderFormat, const std::string& vfChain, int swsFlags);

  // What the last set-up asked for, kept for Reconfigure and ConfigureLike.
  struct TRequest {
    int Width = 0;
    int Height = 0;
    AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
    std::string Chain;
    int ScalerFlags = 0;
  };
  TRequest FRequest;
  TFilterSource FSourceShape;

  TFilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;  // owned by FGraph
  AVFilterContext* FSink = nullptr;    // owned by FGraph
  AVRational FSampleAspect{0, 1};
  int FWidth = 0;
  int FHeight = 0;
  bool FDrained = false;
};
