// Packet decoding and dispatch: the input stream's clock, decoding (one
// packet gives zero or more frames), the audio hook, "vol" and "re", and the
// hand-over of every frame or copied packet to the output streams it feeds.
#include "FFmpeg_run.h"

#include "FFLog.h"
#include "FFUtils_saturate.h"
#include "FFmpeg_write.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// "vol" on packed samples of any format: 256 leaves them as they are.
template <typename S, typename W>
void ScaleIntegers(std::uint8_t* data, std::size_t count, int factor, W low, W high, W bias) {
  auto* s = reinterpret_cast<S*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    const W v = ((static_cast<W>(s[i]) - bias) * factor + 128) >> 8;
    s[i] = static_cast<S>(std::clamp<W>(v, low, high) + bias);
  }
}

template <typename F>
void ScaleFloats(std::uint8_t* data, std::size_t count, int factor) {
  auto* s = reinterpret_cast<F*>(data);
  const F f = static_cast<F>(factor) / 256;
  for (std::size_t i = 0; i < count; ++i) s[i] *= f;
}

}  // namespace

void ScaleAudioVolume(std::uint8_t* data, int size, AVSampleFormat packedFormat, int factor) {
  if (factor == 256 || size <= 0) return;
  const auto bytes = static_cast<std::size_t>(size);
  switch (packedFormat) {
    case AV_SAMPLE_FMT_U8:
      ScaleIntegers<std::uint8_t, std::int32_t>(data, bytes, factor, -128, 127, 128);
      break;
    case AV_SAMPLE_FMT_S16:
      ScaleIntegers<std::int16_t, std::int32_t>(data, bytes / 2, factor, -32768, 32767, 0);
      break;
    case AV_SAMPLE_FMT_S32:
      ScaleIntegers<std::int32_t, std::int64_t>(data, bytes / 4, factor, INT32_MIN, INT32_MAX, 0);
      break;
    case AV_SAMPLE_FMT_S64:
      break;  // no decoder gives it; left alone rather than overflowing
    case AV_SAMPLE_FMT_FLT:
      ScaleFloats<float>(data, bytes / 4, factor);
      break;
    case AV_SAMPLE_FMT_DBL:
      ScaleFloats<double>(data, bytes / 8, factor);
      break;
    default:
      break;
  }
}

namespace {

// A decoded or filtered frame is let go on every way out of its loop step.
struct TFrameUnref {
  AVFrame* F;
  ~TFrameUnref() { FF.av_frame_unref(F); }
};

// Interleaves one decoded frame into `out` (packed, the frame's own sample
// type); returns the byte count.
int PackAudio(const AVFrame& frame, TSampleBuffer& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const int bytes = FF.av_get_bytes_per_sample(format);
  if (channels <= 0 || bytes <= 0 || frame.nb_samples <= 0) return 0;
  const std::size_t total = static_cast<std::size_t>(frame.nb_samples) * channels * bytes;
  std::uint8_t* dst = out.Lay(FF.av_get_packed_sample_fmt(format), channels, frame.nb_samples).front();
  if (!FF.av_sample_fmt_is_planar(format)) {
    std::copy_n(frame.extended_data[0], total, dst);
    return static_cast<int>(total);
  }
  for (int i = 0; i < frame.nb_samples; ++i)
    for (int c = 0; c < channels; ++c) {
      std::copy_n(frame.extended_data[c] + static_cast<std::size_t>(i) * bytes, bytes, dst);
      dst += bytes;
    }
  return static_cast<int>(total);
}

}  // namespace

int TTranscodeRun::OutputPacket(TInputStream& ist, int istIndex, AVPacket* pkt, bool flushEncoders) {
  if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
  const AVRational tb = ist.Stream->time_base;
  const AVCodecParameters* par = ist.Stream->codecpar;
  if (pkt && pkt->dts != AV_NOPTS_VALUE) ist.Pts = ist.NextPts = FF.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  const auto& opt = T.Opt;
  auto afterStart = [&] { return opt.StartTime == 0 || ist.Pts >= opt.StartTime; };

  if (!ist.DecodingNeeded) {
    if (!pkt) return 0;
    ist.Pts = ist.NextPts;
    if (pkt->duration > 0) {
      ist.NextPts += FF.av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      // A rate of 0 (a broken header) would divide by zero: the clock waits.
      if (par->sample_rate > 0) ist.NextPts += 1000000LL * par->frame_size / par->sample_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && ist.Stream->r_frame_rate.num > 0) {
      ist.NextPts += FF.av_rescale_q(1, av_inv_q(ist.Stream->r_frame_rate), AV_TIME_BASE_Q);
    }
    if (afterStart()) CopyToOutputs(ist, istIndex, *pkt, true);
    return 0;
  }

  AVCodecContext* dec = ist.Dec();
  // Outputs that copy a decoded stream get each packet once, whatever it
  // decodes to; the decoder takes its own reference to the packet.
  if (pkt && ist.CopyOutputs > 0) {
    ist.Pts = ist.NextPts;
    if (afterStart()) CopyToOutputs(ist, istIndex, *pkt, false);
  }
  if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    if (!pkt) return 0;
    AVSubtitle sub{};
    int got = 0;
    if (FF.avcodec_decode_subtitle2(dec, &sub, &got, pkt) < 0) return -1;
    if (!got) return 0;
    struct TFree {
      AVSubtitle* S;
      ~TFree() { FF.avsubtitle_free(S); }
    } release{&sub};
    ist.Pts = ist.NextPts;
    if (afterStart()) DispatchFrame(ist, istIndex, nullptr, &sub, pkt->pts);
    return 0;
  }
  if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_VIDEO) return -1;

  if (!ist.Frame) ist.Frame.reset(FF.av_frame_alloc());
  if (!ist.Frame) throw FFmpegException("Could not allocate frame");
  AVFrame* frame = ist.Frame.get();
  // Every frame the decoder had is taken after each send, so a send never
  // answers "try again"; a second drain answers end of file, which is fine.
  const int sent = FF.avcodec_send_packet(dec, pkt);
  if (sent < 0 && sent != AVERROR_EOF) return -1;
  int frames = 0;
  for (;;) {
    const int ret = FF.avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return -1;
    const TFrameUnref unref{frame};
    // What the outputs take: the decoded picture, or its upright turn.
    AVFrame* picture = frame;
    if (++frames == 2 && pkt && ((!ist.ShowedMultiPacketWarning && opt.Verbosity > 0) || opt.Verbosity > 1)) {
      LogMessageFmt(&T, llError, "Multiple frames in a packet from stream %d", pkt->stream_index);
      ist.ShowedMultiPacketWarning = true;
    }
    ist.Pts = ist.NextPts;
    // The hook and "vol" work on interleaved samples; without them the
    // output converts the decoder's planes straight to the encoder's.
    decltype(T.OnAudioHook.Get()) hook;
    ist.PackedAudioSize = 0;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 ||
          FF.av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) <= 0)
        continue;
      hook = T.OnAudioHook.Get();
      if (hook || opt.AudioVolume != 256) ist.PackedAudioSize = PackAudio(*frame, ist.PackedAudio);
      if (frame->sample_rate > 0)
        ist.NextPts += 1000000LL * frame->nb_samples / frame->sample_rate;
    } else {
      ist.Quality = static_cast<float>(frame->quality);
      const std::int64_t reordered =
          frame->pts != AV_NOPTS_VALUE ? FF.av_rescale_q(frame->pts, tb, AV_TIME_BASE_Q) : AV_NOPTS_VALUE;
      const std::int64_t dts =
          frame->pkt_dts != AV_NOPTS_VALUE ? FF.av_rescale_q(frame->pkt_dts, tb, AV_TIME_BASE_Q) : ist.Pts;
      const std::int64_t guessed = GuessCorrectPts(ist.PtsCorrection, reordered, dts);
      if (guessed != AV_NOPTS_VALUE) ist.Pts = ist.NextPts = guessed;
      std::int64_t duration = 0;
      if (frame->pkt_duration > 0) {
        duration = FF.av_rescale_q(frame->pkt_duration, tb, AV_TIME_BASE_Q);
      } else {
        const AVRational rate = dec->framerate.num > 0 ? dec->framerate : ist.Stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
          duration = FF.av_rescale_q(2 + frame->repeat_pict, AVRational{rate.den, 2 * rate.num}, AV_TIME_BASE_Q);
      }
      ist.NextPts += duration;
      picture = PreprocessVideoFrame(ist, frame);
    }

    if (ist.PackedAudioSize > 0) {
      const auto packed = FF.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
      if (hook)
        hook(&T, ist.Pts, ist.PackedAudio.Data(), ist.PackedAudioSize, frame->sample_rate,
             frame->ch_layout.nb_channels, packed);
      ScaleAudioVolume(ist.PackedAudio.Data(), ist.PackedAudioSize, packed, opt.AudioVolume);
    }

    if (opt.RateEmu) {
      // Paced in short slices, so a stop is heard at once. A jump of the
      // input's clock beyond the threshold is not waited for (nor raced
      // after): the pace starts again from this frame.
      const std::int64_t jumpLimit = JumpThreshold();
      for (;;) {
        std::int64_t ahead = ist.Pts - (FF.av_gettime() - ist.ReadStart);
        if (std::llabs(ahead) > jumpLimit) {
          ist.ReadStart -= ahead;
          ahead = 0;
        }
        if (ahead <= 1000 || T.StopRequested) break;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::int64_t>(ahead, 20000)));
      }
    }
    if (afterStart()) DispatchFrame(ist, istIndex, picture, nullptr, AV_NOPTS_VALUE);
  }

  if (!pkt) {
    DrainFilterGraphs(ist, istIndex);
    if (flushEncoders)
      for (TOutputStream* ost : OutputStreams)
        if (ost->SourceIndex == istIndex && ost->EncodingNeeded) FlushEncoder(*ost);
    FF.avcodec_flush_buffers(dec);
  }
  return 0;
}

void TTranscodeRun::DispatchFrame(TInputStream& ist, int istIndex, AVFrame* frame, const AVSubtitle* sub,
                                  std::int64_t subPts) {
  for (std::size_t i = 0; i < OutputStreams.size(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded) continue;
    switch (ost.EncoderContext()->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (ist.PackedAudioSize > 0)
          DoAudioOut(ost, ist, ist.PackedAudio.Data(), ist.PackedAudioSize, *frame);
        else
          DoAudioOut(ost, ist, *frame);
        break;
      case AVMEDIA_TYPE_VIDEO: {
        TVideoFilterGraph* graph = FilterGraphs[i].get();
        if (!graph) {
          OutputVideo(ost, ist, frame);
          break;
        }
        if (graph->SourceDiffers(*frame)) {
          LogInputSizeChange(ist, *frame);
          // What the graph holds leaves at the old shape; then it is built
          // for the new one (its filters were set up for the old size).
          graph->Drain();
          EncodeFiltered(ost, ist, *graph);
          TFilterSource source = graph->Source();
          source.Width = frame->width;
          source.Height = frame->height;
          source.PixelFormat = static_cast<AVPixelFormat>(frame->format);
          if (graph->Reconfigure(source) < 0) throw FFmpegException("Error opening filters!");
        }
        if (graph->AddFrame(frame, ist.Pts) < 0) break;
        EncodeFiltered(ost, ist, *graph);
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        if (sub) EncodeSubtitle(OutputFileOf(ost), ost, ist, *sub, subPts);
        break;
      default:
        throw FFmpegException("invalid codec_type");
    }
  }
}

void TTranscodeRun::OutputVideo(TOutputStream& ost, TInputStream& ist, AVFrame* picture) {
  const int size = EncodeVideo(ost, ist, picture);
  if (size && !T.Opt.VStatsFilename.empty()) WriteVideoStats(ost, size);
}

void TTranscodeRun::EncodeFiltered(TOutputStream& ost, TInputStream& ist, TVideoFilterGraph& graph) {
  if (!FilteredFrame) FilteredFrame.reset(FF.av_frame_alloc());
  if (!FilteredFrame) throw FFmpegException("Could not allocate frame");
  AVRational filteredTb{1, AV_TIME_BASE};
  while (graph.GetFilteredVideoFrame(FilteredFrame.get(), &filteredTb) > 0) {
    const TFrameUnref unref{FilteredFrame.get()};
    if (FilteredFrame->pts != AV_NOPTS_VALUE)
      ist.Pts = FF.av_rescale_q(FilteredFrame->pts, filteredTb, AV_TIME_BASE_Q);
    if (FilteredFrame->sample_aspect_ratio.num)
      ost.EncoderContext()->sample_aspect_ratio = FilteredFrame->sample_aspect_ratio;
    OutputVideo(ost, ist, FilteredFrame.get());
  }
}

void TTranscodeRun::DrainFilterGraphs(TInputStream& ist, int istIndex) {
  for (std::size_t i = 0; i < OutputStreams.size(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    TVideoFilterGraph* graph = FilterGraphs[i].get();
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded || !graph) continue;
    // Filters that hold pictures back (yadif keeps one) give them up now.
    graph->Drain();
    EncodeFiltered(ost, ist, *graph);
  }
}

void TTranscodeRun::CopyToOutputs(TInputStream& ist, int istIndex, AVPacket& pkt, bool mayTakeOver) {
  // A packet may carry a jump of its input's clock as its duration (MP4
  // keeps durations, not times): one that lasts beyond the threshold to a
  // time that is out of line now waits for the clock's word.
  const AVRational tb = ist.Stream->time_base;
  const std::int64_t durationUs = pkt.duration > 0 ? FF.av_rescale_q(pkt.duration, tb, AV_TIME_BASE_Q) : 0;
  const auto file = static_cast<std::size_t>(ist.FileIndex);
  if (!T.Opt.CopyTs && durationUs > JumpThreshold() && file < InputClocks.size()) {
    const std::int64_t stamp = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
    const std::int64_t start = stamp != AV_NOPTS_VALUE ? FF.av_rescale_q(stamp, tb, AV_TIME_BASE_Q) : ist.Pts;
    const std::int64_t end = SaturatingAdd(start, durationUs);
    if (InputClocks[file].OutOfLine(ist.StreamIndex, end)) {
      TPacketPtr held(FF.av_packet_alloc());
      if (!held || FF.av_packet_ref(held.get(), &pkt) < 0) throw FFmpegException("Could not allocate packet");
      // Its time when it goes out: the stream's clock will have moved on.
      if (held->dts == AV_NOPTS_VALUE) held->dts = FF.av_rescale_q(ist.Pts, AV_TIME_BASE_Q, tb);
      ist.HeldCopy = std::move(held);
      ist.HeldCopyEnd = end;
      ++HeldCopies;
      return;
    }
  }
  int left = ist.CopyOutputs;
  for (TOutputStream* ost : OutputStreams)
    if (ost->SourceIndex == istIndex && !ost->EncodingNeeded) CopyPacket(*ost, ist, pkt, mayTakeOver && --left == 0);
}

void TTranscodeRun::ReleaseHeldCopies(int fileIndex, const TInputStream* current, bool moved) {
  for (std::size_t i = 0; HeldCopies > 0 && i < InputStreams.size(); ++i) {
    TInputStream& ist = *InputStreams[i];
    if (!ist.HeldCopy || (fileIndex >= 0 && ist.FileIndex != fileIndex)) continue;
    const bool own = &ist == current;
    if (current && !own &&
        InputClocks[static_cast<std::size_t>(ist.FileIndex)].OutOfLine(ist.StreamIndex, ist.HeldCopyEnd))
      continue;
    TPacketPtr held = std::move(ist.HeldCopy);
    --HeldCopies;
    // The muxer then goes by the next packet, which the loop moved back into
    // line.
    if (own && moved) held->duration = 0;
    int left = ist.CopyOutputs;
    for (TOutputStream* ost : OutputStreams)
      if (ost->SourceIndex == static_cast<int>(i) && !ost->EncodingNeeded) CopyPacket(*ost, ist, *held, --left == 0);
  }
}

void TTranscodeRun::CopyPacket(TOutputStream& ost, TInputStream& ist, AVPacket& pkt, bool lastUse) {
  const AVRational inTb = ist.Stream->time_base;
  const AVRational outTb = ost.Stream->time_base;
  const std::int64_t startOffset = T.Opt.StartTime ? FF.av_rescale_q(T.Opt.StartTime, AV_TIME_BASE_Q, outTb) : 0;
  // A copy starts at a key frame: a decoder could not use what comes before.
  if (ost.FrameNumber == 0 && !(pkt.flags & AV_PKT_FLAG_KEY) && !T.Opt.CopyInitialNonKeyframes) return;
  if (ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    AudioSize += pkt.size;
  } else if (ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    VideoSize += pkt.size;
    ++ost.SyncOpts;
  }
  const auto onOutputClock = [&](std::int64_t t, AVRational tb) {
    return FF.av_rescale_q(t, tb, outTb) - startOffset;
  };
  const std::int64_t dts =
      pkt.dts != AV_NOPTS_VALUE ? onOutputClock(pkt.dts, inTb) : onOutputClock(ist.Pts, AV_TIME_BASE_Q);
  const std::int64_t pts = pkt.pts != AV_NOPTS_VALUE ? onOutputClock(pkt.pts, inTb) : AV_NOPTS_VALUE;
  const std::int64_t duration = FF.av_rescale_q(pkt.duration, inTb, outTb);
  AVPacket* out = Scratch();
  // The last output to take the packet takes it over; others share its data.
  if (lastUse)
    FF.av_packet_move_ref(out, &pkt);
  else if (FF.av_packet_ref(out, &pkt) < 0)
    throw FFmpegException("Could not allocate packet");
  out->stream_index = ost.Stream->index;
  out->pts = pts;
  out->dts = dts;
  out->duration = duration;
  out->time_base = outTb;
  WriteFrame(OutputFileOf(ost), out, Shared(ost));
  FF.av_packet_unref(out);
  ++ost.FrameNumber;
}

void TTranscodeRun::FlushEncoder(TOutputStream& ost) {
  AVCodecContext* enc = ost.EncoderContext();
  // Join copies share one encoder: it is drained once, at the very end.
  if (std::find(FlushedEncoders.begin(), FlushedEncoders.end(), enc) != FlushedEncoders.end()) return;
  FlushedEncoders.push_back(enc);
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      FlushAudio(ost);
      break;
    case AVMEDIA_TYPE_VIDEO:
      FlushVideo(ost);
      break;
    default:
      break;
  }
}

AVPacket* TTranscodeRun::Scratch() {
  if (!ScratchPacket) ScratchPacket.reset(FF.av_packet_alloc());
  if (!ScratchPacket) throw FFmpegException("Could not allocate packet");
  return ScratchPacket.get();
}

int TTranscodeRun::EncodeAndWrite(TOutputStream& ost, AVFrame* frame, const char* failText) {
  AVCodecContext* enc = ost.EncoderContext();
  int ret = FF.avcodec_send_frame(enc, frame);
  if (ret == AVERROR_EOF && !frame) return 0;
  if (ret < 0) throw FFmpegException(failText);
  AVPacket* pkt = Scratch();
  TOutputStream& shared = Shared(ost);
  int last = 0;
  for (;;) {
    ret = FF.avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw FFmpegException(failText);
    // An empty packet would end a bitstream filter chain.
    if (IsEmptyPacket(pkt)) {
      FF.av_packet_unref(pkt);
      continue;
    }
    last = pkt->size;
    (enc->codec_type == AVMEDIA_TYPE_VIDEO ? VideoSize : AudioSize) += pkt->size;
    std::size_t statsSize = 0;
    if (const std::uint8_t* stats = FF.av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize);
        stats && statsSize >= 5) {
      ost.LastQuality = static_cast<int>(AV_RL32(stats));
      ost.LastPictureType = stats[4];
      const int errors = statsSize >= 6 ? std::min<int>(stats[5], AV_NUM_DATA_POINTERS) : 0;
      for (int i = 0; i < errors && 8 + 8 * (i + 1) <= static_cast<int>(statsSize); ++i)
        ost.LastErrors[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(AV_RL64(stats + 8 + 8 * i));
    }
    if (shared.LogFile && enc->stats_out) std::fputs(enc->stats_out, shared.LogFile.get());
    FF.av_packet_rescale_ts(pkt, enc->time_base, ost.Stream->time_base);
    pkt->stream_index = ost.Stream->index;
    pkt->time_base = ost.Stream->time_base;
    WriteFrame(OutputFileOf(ost), pkt, shared);
    FF.av_packet_unref(pkt);
  }
  return last;
}
