#include "FFmpeg_filters.h"

#include "FFmpeg.h"

#include <cstdio>

namespace {

// Both lists of the chain's open ends are freed on every path out of parsing.
struct TInOutDeleter {
  void operator()(AVFilterInOut* p) const { FF.avfilter_inout_free(&p); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutDeleter>;

TInOutPtr MakeInOut(const char* name, AVFilterContext* filter) {
  TInOutPtr item(FF.avfilter_inout_alloc());
  if (!item) return nullptr;
  item->name = FF.av_strdup(name);
  if (!item->name) return nullptr;
  item->filter_ctx = filter;
  item->pad_idx = 0;
  item->next = nullptr;
  return item;
}

AVRational KnownAspectOrNone(AVRational sar) {
  if (sar.num <= 0 || sar.den <= 0) return AVRational{0, 1};
  return sar;
}

}  // namespace

void TVideoFilterGraph::Reset() {
  FSource = nullptr;
  FSink = nullptr;
  FGraph.reset();
  FSampleAspect = AVRational{0, 1};
  FWidth = 0;
  FHeight = 0;
  FDrained = false;
}

void TVideoFilterGraph::Configure(const TFilterSource& in, int encoderWidth, int encoderHeight,
                                  AVPixelFormat encoderFormat, const std::string& vfChain,
                                  int swsFlags) {
  // libavfilter explains the cause in the log; the raised text stays fixed.
  if (ConfigureFilters(in, encoderWidth, encoderHeight, encoderFormat, vfChain, swsFlags) < 0)
    throw FFmpegException("Error opening filters!");
}

int TVideoFilterGraph::ConfigureFilters(const TFilterSource& in, int encoderWidth,
                                        int encoderHeight, AVPixelFormat encoderFormat,
                                        const std::string& vfChain, int swsFlags) {
  Reset();
  FRequest = TRequest{encoderWidth, encoderHeight, encoderFormat, vfChain, swsFlags};
  FSourceShape = in;
  const int result = Build(in, encoderWidth, encoderHeight, encoderFormat, vfChain, swsFlags);
  if (result < 0) Reset();
  return result;
}

int TVideoFilterGraph::ConfigureLike(const TVideoFilterGraph& other, const TFilterSource& in) {
  const TRequest request = other.FRequest;
  return ConfigureFilters(in, request.Width, request.Height, request.PixelFormat, request.Chain,
                          request.ScalerFlags);
}

int TVideoFilterGraph::Reconfigure(const TFilterSource& in) { return ConfigureLike(*this, in); }

bool TVideoFilterGraph::SourceDiffers(const AVFrame& frame) const {
  return frame.width != FSourceShape.Width || frame.height != FSourceShape.Height ||
         frame.format != FSourceShape.PixelFormat;
}

int TVideoFilterGraph::Build(const TFilterSource& in, int encoderWidth, int encoderHeight,
                             AVPixelFormat encoderFormat, const std::string& vfChain,
                             int swsFlags) {
  if (encoderWidth <= 0 || encoderHeight <= 0 || encoderFormat <= AV_PIX_FMT_NONE)
    return AVERROR(EINVAL);

  const AVFilter* bufferFilter = FF.avfilter_get_by_name("buffer");
  const AVFilter* sinkFilter = FF.avfilter_get_by_name("buffersink");
  const AVFilter* scaleFilter = FF.avfilter_get_by_name("scale");
  if (!bufferFilter || !sinkFilter || !scaleFilter) return AVERROR_FILTER_NOT_FOUND;

  FGraph.reset(FF.avfilter_graph_alloc());
  if (!FGraph) return AVERROR(ENOMEM);
  AVFilterGraph* graph = FGraph.get();

  // Named keys: the old positional form "w:h:fmt:1:1000000" is still
  // accepted but read as a time base of 1000000/1, which ruins every pts.
  const AVRational sar = KnownAspectOrNone(in.SampleAspect);
  char args[256];
  std::snprintf(args, sizeof args,
                "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d", in.Width,
                in.Height, static_cast<int>(in.PixelFormat), sar.num, sar.den);
  AVFilterContext* source = nullptr;
  int ret = FF.avfilter_graph_create_filter(&source, bufferFilter, "src", args, nullptr, graph);
  if (ret < 0) return ret;

  AVFilterContext* sink = nullptr;
  ret = FF.avfilter_graph_create_filter(&sink, sinkFilter, "out", nullptr, nullptr, graph);
  if (ret < 0) return ret;
  // The sink offers the encoder's format only; libavfilter then inserts the
  // conversion itself. The list goes in without its terminator, as
  // av_opt_set_int_list would put it.
  const AVPixelFormat sinkFormats[] = {encoderFormat};
  ret = FF.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const std::uint8_t*>(sinkFormats),
                          sizeof sinkFormats, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return ret;

  AVFilterContext* last = source;
  if (encoderWidth != in.Width || encoderHeight != in.Height) {
    AVFilterContext* scale = nullptr;
    std::snprintf(args, sizeof args, "w=%d:h=%d:flags=0x%X", encoderWidth, encoderHeight,
                  static_cast<unsigned>(swsFlags));
    ret = FF.avfilter_graph_create_filter(&scale, scaleFilter, nullptr, args, nullptr, graph);
    if (ret < 0) return ret;
    ret = FF.avfilter_link(last, 0, scale, 0);
    if (ret < 0) return ret;
    last = scale;
  }

  // Conversions that libavfilter inserts on its own scale the same way.
  std::snprintf(args, sizeof args, "flags=0x%X", static_cast<unsigned>(swsFlags));
  FF.av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = FF.av_strdup(args);
  if (!graph->scale_sws_opts) return AVERROR(ENOMEM);

  if (!vfChain.empty()) {
    // Seen from the chain: its input "in" is our last filter's output, so it
    // goes in the outputs list; its output "out" is the sink's input.
    TInOutPtr outputs = MakeInOut("in", last);
    TInOutPtr inputs = MakeInOut("out", sink);
    if (!outputs || !inputs) return AVERROR(ENOMEM);
    AVFilterInOut* inputList = inputs.release();
    AVFilterInOut* outputList = outputs.release();
    ret = FF.avfilter_graph_parse_ptr(graph, vfChain.c_str(), &inputList, &outputList, nullptr);
    // Whatever parsing left unconnected comes back to us to free.
    inputs.reset(inputList);
    outputs.reset(outputList);
    if (ret < 0) return ret;
  } else {
    ret = FF.avfilter_link(last, 0, sink, 0);
    if (ret < 0) return ret;
  }

  ret = FF.avfilter_graph_config(graph, nullptr);
  if (ret < 0) return ret;

  FSource = source;
  FSink = sink;
  FSampleAspect = sar;
  FWidth = FF.av_buffersink_get_w(sink);
  FHeight = FF.av_buffersink_get_h(sink);
  return 0;
}

int TVideoFilterGraph::AddFrame(AVFrame* frame, std::int64_t ptsMicroseconds) {
  if (!FSource || !frame) return AVERROR(EINVAL);
  if (FDrained) return AVERROR_EOF;
  const std::int64_t callerPts = frame->pts;
  const AVRational callerAspect = frame->sample_aspect_ratio;
  frame->pts = ptsMicroseconds;
  frame->sample_aspect_ratio = FSampleAspect;
  // KEEP_REF: the source takes its own reference, the decoder keeps the frame.
  const int ret = FF.av_buffersrc_add_frame_flags(FSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  frame->pts = callerPts;
  frame->sample_aspect_ratio = callerAspect;
  return ret;
}

int TVideoFilterGraph::Drain() {
  if (!FSource) return AVERROR(EINVAL);
  if (FDrained) return 0;
  FDrained = true;
  return FF.av_buffersrc_add_frame_flags(FSource, nullptr, 0);
}

int TVideoFilterGraph::GetFilteredVideoFrame(AVFrame* out, AVRational* timeBase) {
  if (!FSink || !out) return AVERROR(EINVAL);
  // The sink moves its picture into `out` without releasing what was there.
  FF.av_frame_unref(out);
  const int ret = FF.av_buffersink_get_frame(FSink, out);
  if (ret < 0) return ret;
  if (timeBase) *timeBase = FF.av_buffersink_get_time_base(FSink);
  return 1;
}
