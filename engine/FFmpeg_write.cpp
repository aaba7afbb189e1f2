// Packet writing: the output stream's bitstream filters, then the
// interleaving muxer; and subtitle output.
#include "FFmpeg_write.h"

#include "FFLog.h"
#include "FFmpeg_run.h"

#include <cstring>
#include <new>
#include <vector>

// ---- the filter chain ----------------------------------------------------------------

int TBSFPacketFilter::Receive(AVPacket* pkt) {
  const int r = FF.av_bsf_receive_packet(FBsf, pkt);
  // The muxer and the stream's clock expect the time base the packets were
  // made in; no filter of ours changes it, but the library allows it.
  if (r >= 0 && av_cmp_q(FBsf->time_base_out, FBsf->time_base_in) != 0)
    FF.av_packet_rescale_ts(pkt, FBsf->time_base_out, FBsf->time_base_in);
  return r;
}

bool IsEmptyPacket(const AVPacket* pkt) { return !pkt->data && pkt->side_data_elems == 0; }

namespace {

TPacketPtr NewPacket() {
  TPacketPtr pkt(FF.av_packet_alloc());
  if (!pkt) throw std::bad_alloc();
  return pkt;
}

// Passes every packet `filter` has ready to the filters after it. `given`
// is what it was sent (none when draining): on failure that goes on instead.
void PassOutput(std::span<IPacketFilter* const> filters, std::size_t index, AVPacket* given,
                const TPacketFilterError& onError, const TPacketSink& sink, int streamIndex) {
  IPacketFilter& filter = *filters[index];
  TPacketPtr out = NewPacket();
  for (;;) {
    const int r = filter.Receive(out.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) {
      onError(filter, r, streamIndex);
      if (given) FilterPacket(filters, index + 1, given, onError, sink, streamIndex);
      return;
    }
    FilterPacket(filters, index + 1, out.get(), onError, sink, streamIndex);
    FF.av_packet_unref(out.get());
  }
}

}  // namespace

void FilterPacket(std::span<IPacketFilter* const> filters, std::size_t first, AVPacket* pkt,
                  const TPacketFilterError& onError, const TPacketSink& sink, int streamIndex) {
  if (first >= filters.size() || IsEmptyPacket(pkt)) {
    sink(pkt);
    FF.av_packet_unref(pkt);
    return;
  }
  // A filter that fails takes the packet with it; this reference lets the
  // packet go on as it was.
  TPacketPtr kept = NewPacket();
  const int refResult = FF.av_packet_ref(kept.get(), pkt);
  if (refResult < 0) throw FFmpegException(PrintError("av_packet_ref()", refResult));
  const int r = filters[first]->Send(pkt);
  FF.av_packet_unref(pkt);
  if (r < 0) {
    onError(*filters[first], r, streamIndex);
    FilterPacket(filters, first + 1, kept.get(), onError, sink, streamIndex);
    return;
  }
  PassOutput(filters, first, kept.get(), onError, sink, streamIndex);
}

void DrainPacketFilters(std::span<IPacketFilter* const> filters, const TPacketFilterError& onError,
                        const TPacketSink& sink, int streamIndex) {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const int r = filters[i]->Send(nullptr);
    if (r < 0) {
      onError(*filters[i], r, streamIndex);
      continue;
    }
    PassOutput(filters, i, nullptr, onError, sink, streamIndex);
  }
}

// ---- the stream's chain and the muxer -------------------------------------------------

namespace {

const char* CodecNameOf(const TOutputStream& ost) {
  const AVCodecContext* enc = ost.EncoderContext();
  return enc && enc->codec ? enc->codec->name : "copy";
}

// A filter that fails stops the task only with "xerror"; otherwise the
// stream goes on without what the filter would have done.
void FilterFailed(TCustomFFmpeg& t, const TOutputStream& ost, const char* filterName, int streamIndex, int code) {
  const std::string text =
      PrintError(FormatText("%s failed for stream %d, codec %s", filterName, streamIndex, CodecNameOf(ost)), code);
  if (t.Opt.ExitOnError) throw FFmpegException(text);
  LogMessage(&t, llError, text);
}

void WriteToMuxer(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost) {
  if (pkt->dts != AV_NOPTS_VALUE)
    ost.EndDts = pkt->dts + pkt->duration;
  else if (pkt->pts != AV_NOPTS_VALUE)
    ost.EndDts = pkt->pts + pkt->duration;
  const int ret = FF.av_interleaved_write_frame(oc, pkt);
  if (ret < 0) throw FFmpegException(PrintError("av_interleaved_write_frame()", ret));
}

// The stream's chain as chain filters; they live as long as the call.
struct TStreamChain {
  explicit TStreamChain(const TOutputStream& ost) {
    Filters.reserve(ost.BitstreamFilters.size());
    for (const TBSFContextPtr& bsf : ost.BitstreamFilters) Filters.emplace_back(bsf.get());
    for (TBSFPacketFilter& f : Filters) Pointers.push_back(&f);
  }
  std::vector<TBSFPacketFilter> Filters;
  std::vector<IPacketFilter*> Pointers;
};

}  // namespace

void TTranscodeRun::SetupBitstreamFilters(TOutputStream& ost, const AVCodecParameters* par, AVRational timeBase) {
  ost.BitstreamFilters.clear();
  const AVCodecParameters* in = par;
  AVRational inTimeBase = timeBase;
  for (const std::string& name : ost.BitstreamFilterNames) {
    const AVBitStreamFilter* filter = FF.av_bsf_get_by_name(name.c_str());
    if (!filter) throw FFmpegException(FormatText("Unknown bitstream filter %s", name));
    AVBSFContext* raw = nullptr;
    int r = FF.av_bsf_alloc(filter, &raw);
    TBSFContextPtr bsf(raw);
    if (r >= 0) r = FF.avcodec_parameters_copy(bsf->par_in, in);
    if (r >= 0) {
      bsf->time_base_in = inTimeBase;
      // A filter made for other codecs refuses here (EINVAL).
      r = FF.av_bsf_init(bsf.get());
    }
    if (r < 0) {
      FilterFailed(T, ost, filter->name, ost.StreamIndex, r);
      continue;
    }
    in = bsf->par_out;
    inTimeBase = bsf->time_base_out;
    ost.BitstreamFilters.push_back(std::move(bsf));
  }
  if (ost.BitstreamFilters.empty() || !ost.Stream) return;
  // The muxer describes the stream as the last filter leaves it (an Annex B
  // stream has no avcC extradata, for instance).
  const int r = FF.avcodec_parameters_copy(ost.Stream->codecpar, in);
  if (r < 0) throw FFmpegException(PrintError("avcodec_parameters_copy()", r));
}

// Join copies write through copy 0's record: its chain and its clock.
void TTranscodeRun::WriteFrame(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost) {
  TOutputStream& shared = Shared(ost);
  if (shared.BitstreamFilters.empty()) {
    WriteToMuxer(oc, pkt, shared);
    return;
  }
  TStreamChain chain(shared);
  FilterPacket(
      chain.Pointers, 0, pkt,
      [&](const IPacketFilter& f, int code, int streamIndex) { FilterFailed(T, shared, f.Name(), streamIndex, code); },
      [&](AVPacket* p) { WriteToMuxer(oc, p, shared); }, pkt->stream_index);
}

void TTranscodeRun::DrainBitstreamFilters(AVFormatContext* oc, TOutputStream& ost) {
  TOutputStream& shared = Shared(ost);
  if (shared.BitstreamFilters.empty()) return;
  TStreamChain chain(shared);
  const int streamIndex = shared.Stream ? shared.Stream->index : shared.StreamIndex;
  DrainPacketFilters(
      chain.Pointers,
      [&](const IPacketFilter& f, int code, int index) { FilterFailed(T, shared, f.Name(), index, code); },
      [&](AVPacket* p) {
        p->stream_index = streamIndex;
        WriteToMuxer(oc, p, shared);
      },
      streamIndex);
}

// ---- subtitles -------------------------------------------------------------------------

namespace {

constexpr std::size_t SubtitleBufferSize = 1 << 20;
constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};
constexpr AVRational MillisecondBase{1, 1000};

}  // namespace

void TTranscodeRun::EncodeSubtitle(AVFormatContext* oc, TOutputStream& ost, TInputStream& ist, const AVSubtitle& sub,
                                   std::int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    static constexpr const char* text = "Subtitle packets must have a pts";
    if (T.Opt.ExitOnError) throw FFmpegException(text);
    LogMessage(&T, llError, text);
    return;
  }
  if (SubtitleBuffer.empty()) {
    try {
      SubtitleBuffer.resize(SubtitleBufferSize);
    } catch (const std::bad_alloc&) {
      throw FFmpegException("Subtitle encoding failed");
    }
  }
  AVCodecContext* enc = ost.EncoderContext();
  // DVB subtitles are shown by one packet and cleared by a second one.
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const AVRational outBase = ost.Stream->time_base;

  // The encoder wants a zero start, so the start moves into the time. That
  // happens on a copy: the same subtitle may go to further outputs, and each
  // of them needs the start it came with.
  const std::int64_t displayMs =
      static_cast<std::int64_t>(sub.end_display_time) - static_cast<std::int64_t>(sub.start_display_time);
  const std::int64_t showUs = FF.av_rescale_q(pts, ist.Stream->time_base, MicrosecondBase) +
                              static_cast<std::int64_t>(sub.start_display_time) * 1000;
  AVSubtitle timed = sub;
  timed.start_display_time = 0;
  timed.end_display_time = static_cast<std::uint32_t>(displayMs);

  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    std::int64_t atUs = showUs;
    if (i == 1) {
      // The clearing packet: no rectangles, at the end of the display time.
      timed.num_rects = 0;
      atUs += displayMs * 1000;
    }
    timed.pts = atUs;
    const int n = FF.avcodec_encode_subtitle(enc, SubtitleBuffer.data(), static_cast<int>(SubtitleBuffer.size()),
                                             &timed);
    if (n < 0) throw FFmpegException("Subtitle encoding failed");

    TPacketPtr pkt = NewPacket();
    const int r = FF.av_new_packet(pkt.get(), n);
    if (r < 0) throw FFmpegException(PrintError("av_new_packet()", r));
    std::memcpy(pkt->data, SubtitleBuffer.data(), static_cast<std::size_t>(n));
    pkt->stream_index = ost.Stream->index;
    pkt->time_base = outBase;
    pkt->pts = FF.av_rescale_q(atUs, MicrosecondBase, outBase);
    pkt->dts = pkt->pts;
    // Containers that keep cue durations (Matroska) need it on the packet;
    // a DVB page stays until its clearing packet instead.
    if (!dvb && displayMs > 0 && sub.end_display_time != UINT32_MAX)
      pkt->duration = FF.av_rescale_q(displayMs, MillisecondBase, outBase);
    WriteFrame(oc, pkt.get(), ost);
  }
}
