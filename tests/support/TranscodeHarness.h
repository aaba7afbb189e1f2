// End-to-end runs of the engine for the tests: one task built and run
// through the task component as the application does (TRun), and what
// another reader sees in the written file (Probe).
#pragma once

#include "FFEncode.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What another reader sees in a written file.
struct TProbeStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Packets = 0;
  std::vector<std::int64_t> Dts;  // microseconds
  std::vector<std::int64_t> Pts;  // microseconds
  bool FirstIsKey = false;
  int DecodedFrames = 0;
  double Duration = 0;  // seconds, from the packets
  int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
};

struct TProbe {
  bool Opened = false;
  std::string Format;
  double Duration = 0;  // seconds, the container's
  std::vector<TProbeStream> Streams;
  int Chapters = 0;
  std::vector<std::pair<double, double>> ChapterTimes;
  std::map<std::string, std::string> Metadata;
  const TProbeStream* Of(AVMediaType type) const {
    for (const auto& s : Streams)
      if (s.Type == type) return &s;
    return nullptr;
  }
};

// The file opened and probed as another reader opens it; empty when it
// cannot be.
inline TInputContextPtr OpenProbed(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
  TInputContextPtr ic(raw);
  if (FF.avformat_find_stream_info(ic.get(), nullptr) < 0) return {};
  return ic;
}

inline TProbe Probe(const std::string& path, bool decode = false) {
  TProbe probe;
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return probe;
  probe.Opened = true;
  probe.Format = ic->iformat->name;
  probe.Duration = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration / 1e6;
  probe.Chapters = static_cast<int>(ic->nb_chapters);
  for (unsigned i = 0; i < ic->nb_chapters; ++i)
    probe.ChapterTimes.emplace_back(ic->chapters[i]->start * av_q2d(ic->chapters[i]->time_base),
                                    ic->chapters[i]->end * av_q2d(ic->chapters[i]->time_base));
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(ic->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) probe.Metadata[e->key] = e->value;
  std::vector<TCodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    TProbeStream s;
    s.Type = par->codec_type;
    s.Codec = FF.avcodec_get_name(par->codec_id);
    s.Width = par->width;
    s.Height = par->height;
    s.SampleRate = par->sample_rate;
    s.Channels = par->ch_layout.nb_channels;
    probe.Streams.push_back(s);
    if (decode && (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO)) {
      const AVCodec* codec = FF.avcodec_find_decoder(par->codec_id);
      decoders[i].reset(FF.avcodec_alloc_context3(codec));
      FF.avcodec_parameters_to_context(decoders[i].get(), par);
      if (FF.avcodec_open2(decoders[i].get(), codec, nullptr) < 0) decoders[i].reset();
    }
  }
  TPacketPtr pkt(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  auto receive = [&](unsigned i) {
    while (FF.avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
      ++probe.Streams[i].DecodedFrames;
      FF.av_frame_unref(frame.get());
    }
  };
  std::vector<std::int64_t> end(ic->nb_streams, 0), start(ic->nb_streams, INT64_MAX);
  while (FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    const auto i = static_cast<unsigned>(pkt->stream_index);
    const AVRational tb = ic->streams[i]->time_base;
    auto& s = probe.Streams[i];
    if (s.Packets == 0) s.FirstIsKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    ++s.Packets;
    if (pkt->dts != AV_NOPTS_VALUE) s.Dts.push_back(FF.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q));
    if (pkt->pts != AV_NOPTS_VALUE) {
      s.Pts.push_back(FF.av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q));
      start[i] = std::min(start[i], s.Pts.back());
      end[i] = std::max(end[i], FF.av_rescale_q(pkt->pts + pkt->duration, tb, AV_TIME_BASE_Q));
    }
    if (decoders[i] && FF.avcodec_send_packet(decoders[i].get(), pkt.get()) >= 0) receive(i);
    FF.av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (decoders[i] && FF.avcodec_send_packet(decoders[i].get(), nullptr) >= 0) receive(i);
    if (start[i] != INT64_MAX) probe.Streams[i].Duration = (end[i] - start[i]) / 1e6;
  }
  return probe;
}

// Decodes a file to its end: `choose` sees every stream in order before any
// packet is read and says which to decode; `take` gets each decoded frame with
// its stream (and returns false to stop early); `refused`, where given, hears
// of each packet a decoder would not take. -1 when the file cannot be opened,
// else the number of chosen streams whose decoder opened.
inline int DecodeStreams(const std::string& path, const std::function<bool(AVFormatContext&, AVStream&)>& choose,
                         const std::function<bool(const AVStream&, const AVFrame&)>& take,
                         const std::function<void(const AVStream&)>& refused = {}) {
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return -1;
  int opened = 0;
  std::vector<TCodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    if (!choose(*ic, *st)) continue;
    const AVCodec* codec = FF.avcodec_find_decoder(st->codecpar->codec_id);
    decoders[i].reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
    if (!decoders[i] || FF.avcodec_parameters_to_context(decoders[i].get(), st->codecpar) < 0) {
      decoders[i].reset();
      continue;
    }
    decoders[i]->pkt_timebase = st->time_base;
    if (FF.avcodec_open2(decoders[i].get(), codec, nullptr) < 0) decoders[i].reset();
    if (decoders[i]) ++opened;
  }
  TPacketPtr pkt(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  bool more = true;
  const auto send = [&](unsigned i, const AVPacket* p) {
    if (!decoders[i]) return;
    if (FF.avcodec_send_packet(decoders[i].get(), p) < 0 && refused) refused(*ic->streams[i]);
    while (more && FF.avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
      more = take(*ic->streams[i], *frame);
      FF.av_frame_unref(frame.get());
    }
  };
  while (more && FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    send(static_cast<unsigned>(pkt->stream_index), pkt.get());
    FF.av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; more && i < ic->nb_streams; ++i) send(i, nullptr);
  return opened;
}

// Decodes the best stream of `type` in a file to its end, handing every
// frame to `take` (which returns false to stop early). False when the file
// or its decoder cannot be opened.
inline bool ForEachDecodedFrame(const std::string& path, AVMediaType type,
                                const std::function<bool(const AVFrame&)>& take) {
  int best = -1;
  return DecodeStreams(
             path,
             [&](AVFormatContext& ic, AVStream& st) {
               if (st.index == 0) best = FF.av_find_best_stream(&ic, type, -1, -1, nullptr, 0);
               return st.index == best;
             },
             [&](const AVStream&, const AVFrame& frame) { return take(frame); }) > 0;
}

// The first picture of the best video stream in a file; nullptr when there
// is none.
inline TFramePtr FirstPicture(const std::string& path) {
  TFramePtr first;
  ForEachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
    first.reset(FF.av_frame_clone(&frame));
    return false;
  });
  return first;
}

// How far apart two pictures lie, whatever their size and pixel format: the
// mean difference of their 8-bit RGB values after both are brought to one
// small size. A picture and its re-encoding lie a few steps apart; a mirror
// image, a colour swap or another picture lie many steps apart. -1 when
// either cannot be converted.
inline double PictureDistance(const AVFrame& a, const AVFrame& b) {
  constexpr int W = 64, H = 48;
  std::vector<std::uint8_t> rgb[2];
  const AVFrame* pictures[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const AVFrame& f = *pictures[i];
    TSwsContextPtr sws(FF.sws_getContext(f.width, f.height, AVPixelFormat(f.format), W, H, AV_PIX_FMT_RGB24,
                                         SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return -1;
    rgb[i].assign(std::size_t(W) * H * 3, 0);
    std::uint8_t* planes[4] = {rgb[i].data(), nullptr, nullptr, nullptr};
    int strides[4] = {W * 3, 0, 0, 0};
    FF.sws_scale(sws.get(), f.data, f.linesize, 0, f.height, planes, strides);
  }
  double sum = 0;
  for (std::size_t k = 0; k < rgb[0].size(); ++k) sum += std::abs(int(rgb[0][k]) - int(rgb[1][k]));
  return sum / double(rgb[0].size());
}

// One task through the component, as the application runs it.
struct TRun {
  TFFEncoder Encoder;
  std::mutex Lock;
  std::vector<TProgressInfo> Progress;
  std::vector<TTerminateInfo> Notices;
  TEvent AllEnded;
  std::function<void(TRun&, const TProgressInfo&)> OnEachProgress;
  std::string SetUpError;

  TRun() {
    Encoder.TriggerEventInMainThread = false;
    Encoder.SetProgressInterval(100);
    Encoder.OnProgress.Set([this](void*, PProgressInfo info) {
      {
        std::lock_guard l(Lock);
        Progress.push_back(*info);
      }
      if (OnEachProgress) OnEachProgress(*this, *info);
    });
    Encoder.OnTerminate.Set([this](void*, const TTerminateInfo& info) {
      {
        std::lock_guard l(Lock);
        Notices.push_back(info);
      }
      if (info.TaskIndex == -1) AllEnded.Set();
    });
  }
  // Builds the task; false with SetUpError when the component refused.
  bool Build(const std::vector<std::string>& inputs, const std::string& output, TOutputOptions options,
             const std::vector<TInputOptions>& inputOptions = {}) {
    auto inOpt = [&](std::size_t i) {
      return i < inputOptions.size() ? std::make_unique<TInputOptions>(inputOptions[i]) : nullptr;
    };
    auto first = inOpt(0);
    const int task = Encoder.AddTask(inputs.at(0), first.get());
    if (task < 0) return SetUpError = Encoder.LastError(), false;
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      auto more = inOpt(i);
      if (!Encoder.AddInputFile(task, inputs[i], more.get())) return SetUpError = Encoder.LastError(), false;
    }
    if (!Encoder.SetOutputFile(task, output, &options)) return SetUpError = Encoder.LastError(), false;
    return true;
  }
  // Runs the built tasks and returns the task's notice.
  TTerminateInfo Go() {
    Encoder.StartTask(1);
    EXPECT_TRUE(TEventWaitPumpingFor(AllEnded, std::chrono::seconds(120))) << "the run never ended";
    std::lock_guard l(Lock);
    for (const auto& n : Notices)
      if (n.TaskIndex == 0) return n;
    return {};
  }
};

inline TOutputOptions Record(const std::string& videoCodec, const std::string& audioCodec, const std::string& extra = "") {
  TOutputOptions o;
  ResetOutputOptions(o);
  o.VideoCodec = videoCodec;
  o.AudioCodec = audioCodec;
  o.ExtraOptions = extra;
  return o;
}

