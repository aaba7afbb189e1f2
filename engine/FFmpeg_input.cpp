// Opening an input file of a task: the container with the options given so
// far, its stream parameters, the start position and each stream's decoder
// settings, which become the defaults of the outputs.
#include "FFmpeg.h"

#include "FFDecode_limits.h"
#include "FFDecode_probe.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFUtils_options.h"
#include "FFUtils_upright.h"

#include <cmath>
#include <optional>

namespace {
const char IOTimeoutKey = 0;

// What a stream reports: from its decoder context when one was made, else
// from its parameters (the same values before any option changes them).
class TCodecParametersView {
 public:
  TCodecParametersView(const AVCodecContext* ctx, const AVCodecParameters* par) : C(ctx), P(par) {}
  int Width() const { return C ? C->width : P->width; }
  int Height() const { return C ? C->height : P->height; }
  AVRational SampleAspect() const { return C ? C->sample_aspect_ratio : P->sample_aspect_ratio; }
  AVPixelFormat PixelFormat() const { return C ? C->pix_fmt : static_cast<AVPixelFormat>(P->format); }
  int SampleRate() const { return C ? C->sample_rate : P->sample_rate; }
  int Channels() const { return C ? C->ch_layout.nb_channels : P->ch_layout.nb_channels; }
  std::uint64_t ChannelLayoutMask() const {
    const AVChannelLayout& l = C ? C->ch_layout : P->ch_layout;
    return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
  }
  AVSampleFormat SampleFormat() const { return C ? C->sample_fmt : static_cast<AVSampleFormat>(P->format); }

 private:
  const AVCodecContext* C;
  const AVCodecParameters* P;
};

void SetDictInt(AVDictionary** dict, const char* key, std::int64_t value) {
  FF.av_dict_set_int(dict, key, value, 0);
}
}  // namespace

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  SetOpenErrorText("");
  // 1. The forced format belongs to this file only.
  const AVInputFormat* forced = nullptr;
  if (!Opt.FileFormat.empty()) {
    forced = FF.av_find_input_format(Opt.FileFormat.c_str());
    if (!forced) throw FFmpegException(FormatText("Unknown input format: \"%s\"", Opt.FileFormat));
    Opt.FileFormat.clear();
  }
  if (InputCount() >= MaxFiles()) throw FFmpegException(FormatText("max input files %d reached", MaxFiles()));

  // Whatever way this call ends, the per-file options are spent and no I/O
  // step is open any more.
  struct TSpent {
    TCustomFFmpeg& T;
    ~TSpent() {
      T.EndIOStep();
      for (auto& name : T.Opt.CodecName) name.clear();
      T.Opt.VideoChannel = 0;
    }
  } spent{*this};

  // 5. Forced decoders.
  AVCodecID ids[3] = {AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE};
  constexpr AVMediaType kindTypes[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
  for (int k = 0; k < 3; ++k) {
    // Templates exist only once an option was stored; without them the
    // strictness is the default.
    const AVCodecContext* tmpl = FOptionContexts.CodecOptions[static_cast<std::size_t>(kindTypes[k])].get();
    const int strict = tmpl ? tmpl->strict_std_compliance : 0;
    if (!FindCodec(Opt.CodecName[static_cast<std::size_t>(k)], kindTypes[k], false, strict, ids[k])) return false;
  }

  // Our own I/O (the "unicode" route) is declared first, so it is closed
  // after the context it serves.
  TUnicodeIOPtr io;
  TInputContextPtr ic;
  const std::string url = FileNameToURL(fileName);
  const TScopedInterruptCheck timeoutCheck(
      &IOTimeoutKey, [this](void* sender) { return CheckIOTimeout(sender); }, this);
  const int programId = Opt.ProgramID;
  // The result of the last probe; a failed one is ignored at a negative
  // verbosity.
  int probed = 0;
  // One open of the input into `io` and `ic`, probed within `bounds` where
  // given; false with the open-time error text set.
  const auto openOnce = [&](TUnicodeIOPtr& io, TInputContextPtr& ic, const TProbeBounds* bounds) {
    // 2.-3. The context, and the open parameters as demuxer options; a
    // demuxer that has no such option leaves it unused.
    ic.reset(FF.avformat_alloc_context());
    if (!ic) throw FFmpegException("avformat_alloc_context failed");
    ic->interrupt_callback = EngineInterruptCB();
    AVDictionary* opts = nullptr;
    struct TDictFree {
      AVDictionary** D;
      ~TDictFree() { FF.av_dict_free(D); }
    } dictFree{&opts};
    AddInputOpenOptions(url, forced != nullptr, &opts);
    if (Opt.AudioSampleRate > 0) SetDictInt(&opts, "sample_rate", Opt.AudioSampleRate);
    if (Opt.AudioChannels > 0) {
      AVChannelLayout layout{};
      FF.av_channel_layout_default(&layout, Opt.AudioChannels);
      char text[64] = {0};
      if (FF.av_channel_layout_describe(&layout, text, sizeof text) > 0) FF.av_dict_set(&opts, "ch_layout", text, 0);
      FF.av_channel_layout_uninit(&layout);
    }
    if (Opt.FrameWidth > 0 && Opt.FrameHeight > 0)
      FF.av_dict_set(&opts, "video_size", FormatText("%dx%d", Opt.FrameWidth, Opt.FrameHeight).c_str(), 0);
    if (Opt.FramePixFmt != AV_PIX_FMT_NONE)
      FF.av_dict_set(&opts, "pixel_format", FF.av_get_pix_fmt_name(Opt.FramePixFmt), 0);
    if (Opt.FrameRate.den != 0)
      FF.av_dict_set(&opts, "framerate", FormatText("%d/%d", Opt.FrameRate.num, Opt.FrameRate.den).c_str(), 0);
    if (Opt.VideoChannel != 0) SetDictInt(&opts, "channel", Opt.VideoChannel);
    if (!Opt.TvStandard.empty()) FF.av_dict_set(&opts, "standard", Opt.TvStandard.c_str(), 0);
    if (Opt.LoopInput) SetDictInt(&opts, "loop", 1);

    // 4. Stored format options for decoding.
    if (HasStoredOptions())
      ApplyStoredOptions(FOptionContexts, ic.get(), FOptionContexts.FormatOptions.get(), nullptr,
                         AV_OPT_FLAG_DECODING_PARAM);
    if (bounds) RaiseProbeBounds(ic.get(), *bounds);

    ic->video_codec_id = ids[skVideo];
    ic->audio_codec_id = ids[skAudio];
    ic->subtitle_codec_id = ids[skSubtitle];

    // 6. Non-blocking reads; the main loop retries.
    ic->flags |= AVFMT_FLAG_NONBLOCK;

    // 7.-8. Open under the I/O time-out.
    int ret = PrepareInputContext(ic.get(), url, io);
    if (ret < 0) {
      SetOpenErrorText(PrintError(fileName, ret));
      return false;
    }
    BeginIOStep();
    {
      // The call frees the context itself when it fails.
      AVFormatContext* raw = ic.release();
      ret = FF.avformat_open_input(&raw, url.c_str(), forced, &opts);
      ic.reset(raw);
    }
    if (ret < 0) {
      SetOpenErrorText(PrintError(fileName, ret));
      // Only the first open decides whether the input opens at all.
      LogMessage(this, bounds ? llVerbose : llError, OpenErrorText());
      return false;
    }

    // 9. Program selection.
    if (programId != 0) {
      for (unsigned s = 0; s < ic->nb_streams; ++s) ic->streams[s]->discard = AVDISCARD_ALL;
      bool found = false;
      for (unsigned p = 0; p < ic->nb_programs; ++p) {
        AVProgram* program = ic->programs[p];
        if (program->id == programId) {
          found = true;
          program->discard = AVDISCARD_DEFAULT;
          for (unsigned i = 0; i < program->nb_stream_indexes; ++i)
            ic->streams[program->stream_index[i]]->discard = AVDISCARD_DEFAULT;
        } else {
          program->discard = AVDISCARD_ALL;
        }
      }
      if (!found) {
        SetOpenErrorText("Specified program id not found");
        return false;
      }
      Opt.ProgramID = 0;
    }

    // 10. The caller's look at the context before the stream information.
    if (auto callback = OnBeforeFindStreamInfo.Get()) callback(this, ic.get());

    // 11. Stream information.
    BeginIOStep();
    probed = FindStreamInfoWithinLimits(ic.get());
    if (probed < 0 && Opt.Verbosity >= 0) {
      SetOpenErrorText(FormatText("%s: could not find codec parameters", fileName));
      LogMessage(this, llVerbose, OpenErrorText());
      return false;
    }
    return true;
  };
  if (!openOnce(io, ic, nullptr)) return false;
  // A file whose first probe left a stream unseen is opened once more and
  // probed further, so that every stream is known from its packets. The
  // first open stays until the second has answered: should the second fail,
  // the input is what the first probe found; a cancel still ends the open.
  if (const std::optional<TProbeBounds> further = probed < 0 ? std::nullopt : FurtherProbeBounds(ic.get(), this)) {
    TUnicodeIOPtr furtherIO;
    TInputContextPtr furtherIC;
    if (openOnce(furtherIO, furtherIC, &*further) && probed >= 0) {
      // The context first: it reads through its I/O to the last.
      ic = std::move(furtherIC);
      io = std::move(furtherIO);
    } else {
      // A cancel ends the open as it would have ended the first.
      if (FOpenCanceled) return false;
      const std::string reason = OpenErrorText();
      NoteFurtherProbeFailed(this, reason.empty() ? FormatText("%s: could not find codec parameters", fileName) : reason);
      SetOpenErrorText("");
    }
  }

  // 12. Start position. A stream whose clock lies out of line with the
  // others' moves neither the start nor the total.
  const TFileSpan span = SoundFileSpan(ic.get(), DtsDeltaThresholdUs());
  std::int64_t seekTarget = Opt.StartTime;
  if (span.StartTime != AV_NOPTS_VALUE) seekTarget += span.StartTime;
  if (Opt.StartTime != 0) {
    BeginIOStep();
    if (FF.av_seek_frame(ic.get(), -1, seekTarget, AVSEEK_FLAG_BACKWARD) < 0 && Opt.Verbosity > 0)
      LogMessageFmt(this, llVerbose, "%s: could not seek to position %0.3f", fileName,
                    static_cast<double>(seekTarget) / AV_TIME_BASE);
  }
  Opt.StartTime = 0;
  EndIOStep();

  // 13. Each stream's decoder settings; they become the outputs' defaults.
  TInputDecoders decoders;
  for (unsigned s = 0; s < ic->nb_streams; ++s) {
    AVStream* st = ic->streams[s];
    AVCodecParameters* par = st->codecpar;
    if (par->codec_type < AVMEDIA_TYPE_UNKNOWN || par->codec_type > AVMEDIA_TYPE_ATTACHMENT)
      throw FFmpegException("invalid codec_type");
    TInputDecoder entry;
    // A cover picture sets no frame size or rate for the outputs.
    const AVMediaType type = StreamKind(st);
    const std::size_t kind = type == AVMEDIA_TYPE_VIDEO ? skVideo : type == AVMEDIA_TYPE_AUDIO ? skAudio : skSubtitle;
    const bool decodable =
        type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
    if (decodable && !Opt.CodecName[kind].empty())
      entry.Codec = FF.avcodec_find_decoder_by_name(Opt.CodecName[kind].c_str());
    // A decoder context is made here only when stored decoder options may
    // change what it reports; otherwise the stream's parameters say the same
    // and the transcode set-up makes the context.
    if (decodable && HasStoredOptions() && type != AVMEDIA_TYPE_SUBTITLE) {
      entry.Context = MakeDecoderContext(st, entry.Codec);
      if (!entry.Context) throw FFmpegException("Could not alloc decoder context");
    }
    TCodecParametersView view(entry.Context.get(), par);
    switch (type) {
      case AVMEDIA_TYPE_VIDEO: {
        if (AVCodecContext* dec = entry.Context.get())
          ApplyStoredOptions(FOptionContexts, dec, FOptionContexts.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), entry.Codec,
                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        // The output's defaults describe the picture a player shows: a
        // turned stream's pictures are turned upright before encoding.
        const int storedWidth = view.Width(), storedHeight = view.Height();
        const TDisplayTurn turn = ReadDisplayTurn(st);
        if (turn.OddDegrees)
          LogMessageFmt(this, llWarning,
                        "Stream #%d is to be shown turned by %0.2f degrees; only quarter turns are made, the "
                        "picture is left as stored",
                        static_cast<int>(s), *turn.OddDegrees);
        const TPictureShape shown = UprightShape(*st, turn.Turn, {storedWidth, storedHeight, view.SampleAspect()});
        const int width = shown.Width, height = shown.Height;
        Opt.FrameWidth = width;
        Opt.FrameHeight = height;
        double aspect = av_q2d(shown.SampleAspect);
        if (width * height != 0)
          aspect = aspect != 0 ? width * aspect / height : static_cast<double>(width) / height;
        else if (aspect == 0)
          aspect = 4.0 / 3.0;
        Opt.FrameAspectRatio = static_cast<float>(aspect);
        // A stream without a pixel format is taken as planar YUV 4:2:0.
        if (view.PixelFormat() == AV_PIX_FMT_NONE) {
          par->format = AV_PIX_FMT_YUV420P;
          if (entry.Context) entry.Context->pix_fmt = AV_PIX_FMT_YUV420P;
        }
        Opt.FramePixFmt = view.PixelFormat();
        const AVRational rfps = st->r_frame_rate;
        if (entry.Context && entry.Context->lowres) {
          Opt.FrameWidth >>= entry.Context->lowres;
          Opt.FrameHeight >>= entry.Context->lowres;
          entry.Context->width = storedWidth >> entry.Context->lowres;
          entry.Context->height = storedHeight >> entry.Context->lowres;
        }
        const AVRational avg = st->avg_frame_rate;
        if (Opt.Verbosity >= 0 && avg.num && avg.den && rfps.num && rfps.den && av_cmp_q(avg, rfps) != 0)
          LogMessageFmt(this, llInfo,
                        "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                        static_cast<int>(s), av_q2d(avg), avg.num, avg.den, av_q2d(rfps), rfps.num, rfps.den);
        if (rfps.num && rfps.den) Opt.FrameRate = rfps;
        if (Opt.VideoDisable)
          st->discard = AVDISCARD_ALL;
        else if (Opt.VideoDiscard)
          st->discard = static_cast<AVDiscard>(Opt.VideoDiscard);
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        if (AVCodecContext* dec = entry.Context.get())
          ApplyStoredOptions(FOptionContexts, dec, FOptionContexts.CodecOptions[AVMEDIA_TYPE_AUDIO].get(), entry.Codec,
                             AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        Opt.AudioChannelLayout = view.ChannelLayoutMask();
        Opt.AudioChannels = view.Channels();
        Opt.AudioSampleRate = view.SampleRate();
        Opt.AudioSampleFmt = view.SampleFormat();
        if (Opt.AudioDisable) st->discard = AVDISCARD_ALL;
        if (entry.Context && entry.Context->lowres) Opt.AudioSampleRate >>= entry.Context->lowres;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (Opt.SubtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
    decoders.push_back(std::move(entry));
  }

  // 14. The task's total: the longest input, unless a recording time follows.
  if (span.Duration != AV_NOPTS_VALUE && span.Duration > TotalDuration) TotalDuration = span.Duration;

  // 15. Record the file.
  const int index = InputCount();
  // The file's own clock may start anywhere (broadcast and camcorder
  // recordings start hours in): without "copyts" its start becomes 0, seek or
  // no seek, so the outputs start at 0 and "ss" counts from the file's start.
  const std::int64_t offset = Opt.CopyTs ? Opt.InputTsOffset : Opt.InputTsOffset - seekTarget;
  if (Opt.Verbosity >= 0 && FFmpegLogWouldShow(AV_LOG_INFO)) FF.av_dump_format(ic.get(), index, url.c_str(), 0);
  // The table takes the context (and its I/O) over only once it has a place.
  AddInputContext(ic.get(), std::move(io), offset, std::move(decoders));
  ic.release();
  return true;
}

TCodecContextPtr TCustomFFmpeg::MakeDecoderContext(const AVStream* st, const AVCodec* forced) const {
  const AVCodec* codec = forced ? forced : FF.avcodec_find_decoder(st->codecpar->codec_id);
  TCodecContextPtr ctx(FF.avcodec_alloc_context3(codec));
  if (!ctx || FF.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  ctx->thread_count = Opt.ThreadCount;
  ctx->pkt_timebase = st->time_base;
  // A damaged header must not make the decoder allocate whatever it claims.
  LimitPictureSize(ctx.get());
  return ctx;
}
