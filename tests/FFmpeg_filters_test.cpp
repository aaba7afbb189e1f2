/*
 * Tests a video filter graph wrapper that takes a source picture description plus an encoder size,
 * pixel format, filter chain and scaler flags, and builds a libavfilter graph from a buffer source
 * to a buffer sink. Each test configures its own graph through Configure, ConfigureFilters or
 * ConfigureLike, pushes frames with AddFrame, then pulls them with GetFilteredVideoFrame until it
 * stops returning 1. Drain marks the end of input: held frames come out, then the sink reports
 * AVERROR_EOF and later AddFrame calls get that code too. An unconfigured graph answers every call
 * with AVERROR(EINVAL). All FF calls need the engine libraries loaded in SetUp first.
 */
#include "FFmpeg_filters.h"

#include "FFmpeg.h"
#include "FFLoad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int SourceWidth = 64;
constexpr int SourceHeight = 48;
// The flags tests replace this with SWS_POINT or SWS_BILINEAR, and the graph writes them to
// scale_sws_opts as a hex flags string.
constexpr int DefaultSwsFlags = SWS_BICUBIC;

// The last field is the source's sample aspect ratio; the aspect test swaps in {4, 3} and expects
// it on the output frames.
const TFilterSource Source{SourceWidth, SourceHeight, AV_PIX_FMT_YUV420P, {1, 1}};

// A 64x48 yuv420p picture whose luma starts with `marker`, so pictures can
// be told apart after reordering; the rest is a gradient.
TFramePtr MakePicture(int marker = 0) {
  TFramePtr frame(FF.av_frame_alloc());
  frame->width = SourceWidth;
  frame->height = SourceHeight;
  frame->format = AV_PIX_FMT_YUV420P;
  // Alignment 0 lets the library choose line padding, so linesize may exceed the width; every
  // write below indexes rows by linesize for that reason.
  if (FF.av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  // Luma stays in byte range: the largest value, at x 63 and y 47, is 16 + 189 + 47 = 252.
  for (int y = 0; y < SourceHeight; ++y)
    for (int x = 0; x < SourceWidth; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(16 + x * 3 + y);
  // Chroma planes are 32x24 for yuv420p; U runs 64 to 188 across, V runs 200 down to 131.
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < SourceHeight / 2; ++y)
      for (int x = 0; x < SourceWidth / 2; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<std::uint8_t>(plane == 1 ? 64 + x * 4 : 200 - y * 3);
  // Written last so it overrides the gradient; the drain test reads this byte to recover the order
  // in which pictures come out.
  frame->data[0][0] = static_cast<std::uint8_t>(marker);
  return frame;
}

// The visible bytes of every plane, row by row (line padding left out).
std::vector<std::uint8_t> PictureBytes(const AVFrame* frame) {
  std::vector<std::uint8_t> bytes;
  const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(AVPixelFormat(frame->format));
  // Stops at the first plane with no data, so a packed format contributes one plane and yuv420p
  // contributes three.
  for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    // AV_CEIL_RSHIFT rounds up, so an odd side keeps its last chroma sample; 64 shifted by 1 gives
    // 32.
    const int h = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    const int w = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
    // A packed three-component format such as rgb24 holds three bytes per pixel in one plane; a
    // planar 8-bit plane holds one.
    const int bytesPerRow = desc->nb_components == 3 && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR)
                                ? w * 3
                                : w;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      // Copying only the visible bytes lets two frames whose padding differs still compare equal.
      bytes.insert(bytes.end(), row, row + bytesPerRow);
    }
  }
  return bytes;
}

// How many filters of one kind the graph holds (inserted ones included).
int CountFilters(const AVFilterGraph* graph, const std::string& kind) {
  int count = 0;
  for (unsigned i = 0; i < graph->nb_filters; ++i)
    if (kind == graph->filters[i]->filter->name) ++count;
  return count;
}

struct TTaken {
  std::vector<TFramePtr> Frames;
  // Starts as {0, 0} so that a time base never filled in by the sink cannot pass the checks.
  AVRational TimeBase{0, 0};
  int LastResult = 0;
};

// Everything the sink can hand out right now, and the code that stopped it.
TTaken TakeAll(TVideoFilterGraph& graph) {
  TTaken taken;
  for (;;) {
    // A fresh frame is allocated on every pass because each delivered frame stays in the result.
    TFramePtr frame(FF.av_frame_alloc());
    taken.LastResult = graph.GetFilteredVideoFrame(frame.get(), &taken.TimeBase);
    // 1 means a frame was delivered; AVERROR(EAGAIN), AVERROR_EOF or AVERROR(EINVAL) ends the loop
    // and is kept for the caller to check.
    if (taken.LastResult != 1) break;
    taken.Frames.push_back(std::move(frame));
  }
  return taken;
}

class TVideoFilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion failure here stops the test before any FF call is made on libraries that are
    // not loaded.
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  }
};

// ---- set-up -----------------------------------------------------------------------

TEST_F(TVideoFilterGraphTest, EncoderSizeComesFromTheSink) {
  // The source is 64x48. A scale is added only when the encoder size differs from it, and it runs
  // before the chain, so the chain's output decides the final size: 32x24 followed by crop=16:16
  // gives 16x16.
  struct TCase {
    int EncoderWidth, EncoderHeight;
    const char* Chain;
    int WantWidth, WantHeight;
    int WantScaleFilters;
  };
  const TCase cases[] = {
      {64, 48, "", 64, 48, 0},
      {32, 24, "", 32, 24, 1},
      {64, 48, "crop=16:16", 16, 16, 0},
      {32, 24, "crop=16:16", 16, 16, 1},
      {96, 72, "null", 96, 72, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.EncoderWidth) + "x" + std::to_string(c.EncoderHeight) +
                 " chain \"" + c.Chain + "\"");
    TVideoFilterGraph graph;
    graph.Configure(Source, c.EncoderWidth, c.EncoderHeight, AV_PIX_FMT_YUV420P, c.Chain,
                    DefaultSwsFlags);
    EXPECT_TRUE(graph.Configured());
    EXPECT_EQ(graph.Width(), c.WantWidth);
    EXPECT_EQ(graph.Height(), c.WantHeight);
    EXPECT_EQ(CountFilters(graph.Graph(), "scale"), c.WantScaleFilters);

    TFramePtr in = MakePicture();
    ASSERT_EQ(graph.AddFrame(in.get(), 0), 0);
    TTaken taken = TakeAll(graph);
    // After a single frame the sink asks for more input rather than reporting an end, because
    // Drain was never called.
    EXPECT_EQ(taken.LastResult, AVERROR(EAGAIN));
    ASSERT_EQ(taken.Frames.size(), 1u);
    EXPECT_EQ(taken.Frames[0]->width, c.WantWidth);
    EXPECT_EQ(taken.Frames[0]->height, c.WantHeight);
    EXPECT_EQ(taken.Frames[0]->format, AV_PIX_FMT_YUV420P);
  }
}

TEST_F(TVideoFilterGraphTest, SameSizeWithoutChainIsSourceLinkedToSink) {
  TVideoFilterGraph graph;
  graph.Configure(Source, SourceWidth, SourceHeight, AV_PIX_FMT_YUV420P, "", DefaultSwsFlags);
  const AVFilterGraph* g = graph.Graph();
  // With no scale and no chain there are exactly two filters, so the picture, marker byte 7
  // included, comes out byte for byte.
  ASSERT_EQ(g->nb_filters, 2u);
  EXPECT_EQ(CountFilters(g, "buffer"), 1);
  EXPECT_EQ(CountFilters(g, "buffersink"), 1);

  TFramePtr in = MakePicture(7);
  ASSERT_EQ(graph.AddFrame(in.get(), 0), 0);
  TTaken taken = TakeAll(graph);
  ASSERT_EQ(taken.Frames.size(), 1u);
  EXPECT_EQ(PictureBytes(taken.Frames[0].get()), PictureBytes(in.get()));
}

TEST_F(TVideoFilterGraphTest, SinkOffersOnlyTheEncoderFormat) {
  TVideoFilterGraph graph;
  // Same size as the source but RGB24: the buffersink accepts only the encoder's format, which
  // forces the conversion.
  graph.Configure(Source, SourceWidth, SourceHeight, AV_PIX_FMT_RGB24, "", DefaultSwsFlags);
  // No scale of ours (same size); libavfilter inserted the conversion.
  EXPECT_EQ(CountFilters(graph.Graph(), "scale"), 1);

  TFramePtr in = MakePicture();
  ASSERT_EQ(graph.AddFrame(in.get(), 0), 0);
  TTaken taken = TakeAll(graph);
  ASSERT_EQ(taken.Frames.size(), 1u);
  EXPECT_EQ(taken.Frames[0]->format, AV_PIX_FMT_RGB24);
  EXPECT_EQ(taken.Frames[0]->width, SourceWidth);
  EXPECT_EQ(taken.Frames[0]->height, SourceHeight);
}

TEST_F(TVideoFilterGraphTest, BadChainRaisesTheFixedText) {
  TVideoFilterGraph graph;
  try {
    // Configure turns a failing setup into an FFmpegException with a fixed message and leaves the
    // graph empty.
    graph.Configure(Source, 32, 24, AV_PIX_FMT_YUV420P, "nosuchfilter", DefaultSwsFlags);
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Error opening filters!");
  }
  EXPECT_FALSE(graph.Configured());
  EXPECT_EQ(graph.Graph(), nullptr);

  // The code itself is FFmpeg's.
  EXPECT_EQ(graph.ConfigureFilters(Source, 32, 24, AV_PIX_FMT_YUV420P, "nosuchfilter",
                                   DefaultSwsFlags),
            AVERROR(EINVAL));
  // A chain that parses but leaves an end open fails at configuration.
  EXPECT_LT(graph.ConfigureFilters(Source, 32, 24, AV_PIX_FMT_YUV420P, "split",
                                   DefaultSwsFlags),
            0);
  // Neither failed attempt leaves a graph behind, so every later call below gets AVERROR(EINVAL).
  EXPECT_FALSE(graph.Configured());

  TFramePtr in = MakePicture();
  TFramePtr out(FF.av_frame_alloc());
  AVRational tb{0, 0};
  EXPECT_EQ(graph.AddFrame(in.get(), 0), AVERROR(EINVAL));
  EXPECT_EQ(graph.GetFilteredVideoFrame(out.get(), &tb), AVERROR(EINVAL));
  EXPECT_EQ(graph.Drain(), AVERROR(EINVAL));
}

TEST_F(TVideoFilterGraphTest, ConfiguringAgainReplacesTheGraph) {
  TVideoFilterGraph graph;
  graph.Configure(Source, 32, 24, AV_PIX_FMT_YUV420P, "", DefaultSwsFlags);
  graph.Configure(Source, 16, 16, AV_PIX_FMT_YUV420P, "", DefaultSwsFlags);
  EXPECT_EQ(graph.Width(), 16);
  EXPECT_EQ(graph.Height(), 16);
  // Three filters means buffer, scale and buffersink; nothing from the 32x24 graph is left.
  EXPECT_EQ(graph.Graph()->nb_filters, 3u);
}

// ---- time and aspect ----------------------------------------------------------------

TEST_F(TVideoFilterGraphTest, MicrosecondPtsAndAspectPassThrough) {
  const TFilterSource wide{SourceWidth, SourceHeight, AV_PIX_FMT_YUV420P, {4, 3}};
  for (const int encoderWidth : {SourceWidth, 32}) {
    SCOPED_TRACE(encoderWidth);
    TVideoFilterGraph graph;
    // The encoder height keeps 4:3 of the width: 64 gives 48, 32 gives 24, so the second pass also
    // runs through a scale.
    graph.Configure(wide, encoderWidth, encoderWidth * 3 / 4, AV_PIX_FMT_YUV420P, "",
                    DefaultSwsFlags);
    TFramePtr in = MakePicture();
    in->pts = 7;
    // The second argument is the time in microseconds; the frame's own pts of 7 is ignored, and
    // output appears at 40000 in a 1/1000000 time base.
    ASSERT_EQ(graph.AddFrame(in.get(), 40000), 0);
    // The caller's frame is left as it was.
    EXPECT_EQ(in->pts, 7);
    // The graph applies the source's 4:3 aspect to its own copy; the caller's frame keeps an unset
    // aspect.
    EXPECT_EQ(in->sample_aspect_ratio.num, 0);

    TTaken taken = TakeAll(graph);
    ASSERT_EQ(taken.Frames.size(), 1u);
    EXPECT_EQ(taken.Frames[0]->pts, 40000);
    EXPECT_EQ(taken.TimeBase.num, 1);
    EXPECT_EQ(taken.TimeBase.den, 1000000);
    EXPECT_EQ(av_cmp_q(taken.Frames[0]->sample_aspect_ratio, AVRational{4, 3}), 0)
        << taken.Frames[0]->sample_aspect_ratio.num << "/"
        << taken.Frames[0]->sample_aspect_ratio.den;
  }
}

// ---- scaler flags -------------------------------------------------------------------

TEST_F(TVideoFilterGraphTest, ScalerFlagsReachTheScaler) {
  // Columns alternating black and white: nearest-neighbour keeps them pure,
  // bilinear blends them to grey.
  auto stripes = [] {
    TFramePtr frame = MakePicture();
    for (int y = 0; y < SourceHeight; ++y)
      for (int x = 0; x < SourceWidth; ++x)
        frame->data[0][y * frame->linesize[0] + x] = (x % 2) ? 235 : 16;
    return frame;
  };
  struct TCase {
    int Flags;
    bool WantPure;
  };
  // Halving 64 columns to 32 makes point sampling pick one column per output pixel, keeping 16 or
  // 235 within 2, while bilinear averages a pair to about 125.
  for (const TCase c : {TCase{SWS_POINT, true}, TCase{SWS_BILINEAR, false}}) {
    SCOPED_TRACE(c.Flags);
    TVideoFilterGraph graph;
    graph.Configure(Source, 32, 24, AV_PIX_FMT_YUV420P, "", c.Flags);
    char expected[32];
    // For SWS_POINT this produces "flags=0x10".
    std::snprintf(expected, sizeof expected, "flags=0x%X", c.Flags);
    EXPECT_STREQ(graph.Graph()->scale_sws_opts, expected);

    TFramePtr in = stripes();
    ASSERT_EQ(graph.AddFrame(in.get(), 0), 0);
    TTaken taken = TakeAll(graph);
    ASSERT_EQ(taken.Frames.size(), 1u);
    const AVFrame* out = taken.Frames[0].get();
    int pure = 0, grey = 0;
    for (int y = 0; y < out->height; ++y)
      for (int x = 0; x < out->width; ++x) {
        const int v = out->data[0][y * out->linesize[0] + x];
        if (std::abs(v - 16) <= 2 || std::abs(v - 235) <= 2) ++pure;
        if (v > 80 && v < 170) ++grey;
      }
    const int total = out->width * out->height;
    EXPECT_EQ(c.WantPure ? pure : grey, total);
  }
}

// ---- one graph per output -----------------------------------------------------------

TEST_F(TVideoFilterGraphTest, EachOutputOfOneInputKeepsItsOwnSize) {
  TVideoFilterGraph first, second;
  first.Configure(Source, 32, 24, AV_PIX_FMT_YUV420P, "null", DefaultSwsFlags);
  second.Configure(Source, 16, 16, AV_PIX_FMT_YUV420P, "null", DefaultSwsFlags);

  TFramePtr in = MakePicture(9);
  const std::vector<std::uint8_t> original = PictureBytes(in.get());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(first.AddFrame(in.get(), i * 40000), 0);
    ASSERT_EQ(second.AddFrame(in.get(), i * 40000), 0);
  }
  // Four AddFrame calls on two graphs leave the shared input's bytes untouched.
  EXPECT_EQ(PictureBytes(in.get()), original);

  struct TExpect {
    TVideoFilterGraph* Graph;
    int Width, Height;
  };
  for (const TExpect e : {TExpect{&first, 32, 24}, TExpect{&second, 16, 16}}) {
    SCOPED_TRACE(e.Width);
    EXPECT_EQ(e.Graph->Width(), e.Width);
    EXPECT_EQ(e.Graph->Height(), e.Height);
    TTaken taken = TakeAll(*e.Graph);
    ASSERT_EQ(taken.Frames.size(), 2u);
    for (const TFramePtr& f : taken.Frames) {
      EXPECT_EQ(f->width, e.Width);
      EXPECT_EQ(f->height, e.Height);
    }
  }
}

// A join's further input: the same encoder size, format and chain for
// pictures of its own size; and a graph built again when its pictures change.
TEST_F(TVideoFilterGraphTest, AGraphCanBeBuiltLikeAnotherAndAgainForNewPictures) {
  TVideoFilterGraph first, second;
  first.Configure(Source, 32, 24, AV_PIX_FMT_YUV420P, "hflip", DefaultSwsFlags);
  const TFilterSource bigger{SourceWidth * 2, SourceHeight * 2, AV_PIX_FMT_YUV420P, {1, 1}};
  // ConfigureLike copies the first graph's encoder size, format and chain onto a 128x96 source;
  // the hflip count confirms that the chain came along.
  ASSERT_EQ(second.ConfigureLike(first, bigger), 0);
  EXPECT_EQ(second.Source().Width, bigger.Width);
  EXPECT_EQ(CountFilters(second.Graph(), "hflip"), 1);

  TFramePtr small = MakePicture(7);
  EXPECT_FALSE(first.SourceDiffers(*small));
  EXPECT_TRUE(second.SourceDiffers(*small));
  // SourceDiffers compares a frame with the graph's source description; Reconfigure rebuilds for
  // the 64x48 pictures and keeps the encoder side, so both graphs still produce 32x24.
  ASSERT_EQ(second.Reconfigure(Source), 0);
  EXPECT_FALSE(second.SourceDiffers(*small));
  EXPECT_EQ(CountFilters(second.Graph(), "hflip"), 1);

  for (TVideoFilterGraph* graph : {&first, &second}) {
    ASSERT_EQ(graph->AddFrame(small.get(), 0), 0);
    TTaken taken = TakeAll(*graph);
    ASSERT_EQ(taken.Frames.size(), 1u);
    EXPECT_EQ(taken.Frames[0]->width, 32);
    EXPECT_EQ(taken.Frames[0]->height, 24);
  }
}

// ---- end of stream ------------------------------------------------------------------

TEST_F(TVideoFilterGraphTest, DrainReleasesHeldPictures) {
  TVideoFilterGraph graph;
  // reverse holds every picture until input ends, so nothing comes out before Drain.
  graph.Configure(Source, SourceWidth, SourceHeight, AV_PIX_FMT_YUV420P, "reverse",
                  DefaultSwsFlags);
  for (int i = 0; i < 3; ++i) {
    TFramePtr in = MakePicture(10 * (i + 1));
    ASSERT_EQ(graph.AddFrame(in.get(), i * 40000), 0);
  }
  TTaken before = TakeAll(graph);
  EXPECT_EQ(before.Frames.size(), 0u);
  EXPECT_EQ(before.LastResult, AVERROR(EAGAIN));

  ASSERT_EQ(graph.Drain(), 0);
  // A second Drain also returns 0, so ending input twice is not an error.
  EXPECT_EQ(graph.Drain(), 0);
  TTaken after = TakeAll(graph);
  EXPECT_EQ(after.LastResult, AVERROR_EOF);
  ASSERT_EQ(after.Frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Markers come back as 30, 20, 10 while pts stay 0, 40000, 80000: reverse reorders the
    // pictures but not their times.
    EXPECT_EQ(after.Frames[i]->data[0][0], 10 * (3 - i));
    EXPECT_EQ(after.Frames[i]->pts, i * 40000);
  }

  TFramePtr late = MakePicture();
  EXPECT_EQ(graph.AddFrame(late.get(), 120000), AVERROR_EOF);
}

}  // namespace
