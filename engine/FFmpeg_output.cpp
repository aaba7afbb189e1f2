// Creating the output file of a task: its container format, the streams the
// inputs and the options call for, the pending metadata, the file itself and
// the mux parameters; the streams "newvideo", "newaudio" and "newsubtitle"
// add afterwards; and, in join mode, the repeated output entries.
//
// An output that fails to open leaves nothing behind: no entry, no stream
// records, no output-codec entries and no file it created. Whatever can
// refuse (codec names, rate-control text) is checked before a stream is
// added, so a refused extra stream leaves none either.
#include "FFmpeg.h"

#include "FFLog.h"
#include "FFUtils.h"
#include "FFUtils_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string_view>

namespace {

using O = TTranscodeOptions;

// What differs between the three kinds of stream.
struct TKindRule {
  AVMediaType Type;
  const char* FailText;  // OpenOutputFile's text for an exception inside
  std::string O::*Language;
  bool O::*Disable;
  int StoredOptionFlags;
};

constexpr TKindRule KindRules[3] = {
    {AVMEDIA_TYPE_VIDEO, "new_video_stream fail: %s", &O::VideoLanguage, &O::VideoDisable,
     OptFlagVideo | OptFlagEncoding},
    {AVMEDIA_TYPE_AUDIO, "new_audio_stream fail: %s", &O::AudioLanguage, &O::AudioDisable,
     OptFlagAudio | OptFlagEncoding},
    {AVMEDIA_TYPE_SUBTITLE, "new_subtitle_stream fail: %s", &O::SubtitleLanguage, &O::SubtitleDisable,
     OptFlagSubtitle | OptFlagEncoding},
};

struct TStreamOptionName {
  std::string_view Option;
  TStreamKind Kind;
};

constexpr TStreamOptionName NewStreamOptions[] = {
    {"newvideo", skVideo}, {"newaudio", skAudio}, {"newsubtitle", skSubtitle}};

// Where a new stream goes: the output context, the index of its entry, the
// entry's record table and the transcoder's output-codec list.
struct TStreamTarget {
  TCustomFFmpeg& T;
  AVFormatContext* Oc;
  int Entry;
  TOutputStreamTable& Table;
  std::vector<const AVCodec*>& Codecs;
};

// The kinds of stream the inputs looked at have.
struct TInputKinds {
  bool Video = false;
  bool Audio = false;
  bool Subtitle = false;
};

TInputKinds check_audio_video_sub_inputs(const TCustomFFmpeg& t, bool firstInputOnly) {
  TInputKinds kinds;
  const int count = firstInputOnly ? std::min(1, t.InputCount()) : t.InputCount();
  for (int i = 0; i < count; ++i) {
    const AVFormatContext* ic = t.InputFile(i);
    for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
      const int raw = ic->streams[s]->codecpar->codec_type;
      if (raw < AVMEDIA_TYPE_UNKNOWN || raw > AVMEDIA_TYPE_ATTACHMENT)
        throw FFmpegException("invalid codec_type of input file");
      const AVMediaType type = StreamKind(ic->streams[s]);
      if (type == AVMEDIA_TYPE_VIDEO) kinds.Video = true;
      if (type == AVMEDIA_TYPE_AUDIO) kinds.Audio = true;
      if (type == AVMEDIA_TYPE_SUBTITLE) kinds.Subtitle = true;
    }
  }
  return kinds;
}

// The strictness of the option templates for a media type; the default when
// no option made them.
int TemplateStrictness(TCustomFFmpeg& t, AVMediaType type) {
  if (!t.HasStoredOptions()) return FF_COMPLIANCE_NORMAL;
  const AVCodecContext* tmpl = t.OptionContexts().CodecOptions[static_cast<std::size_t>(type)].get();
  return tmpl ? tmpl->strict_std_compliance : FF_COMPLIANCE_NORMAL;
}

AVCodecContext* CodecTemplate(TCustomFFmpeg& t, AVMediaType type) {
  return t.HasStoredOptions() ? t.OptionContexts().CodecOptions[static_cast<std::size_t>(type)].get() : nullptr;
}

// Also with no option stored: an encoder's old defaults (libx264's) come with
// the applying.
void ApplyStoredCodecOptions(TCustomFFmpeg& t, AVCodecContext& enc, const AVCodec* codec, const TKindRule& rule) {
  TOptionContexts& ctx = t.OptionContexts();
  if (AVCodecContext* tmpl = ctx.CodecOptions[static_cast<std::size_t>(rule.Type)].get())
    ApplyStoredOptions(ctx, &enc, tmpl, codec, rule.StoredOptionFlags);
}

// The global-header flag for the encoder and for the templates the stored
// options are copied from, so a stored "flags" does not take it away again.
void SetGlobalHeaderFlags(TCustomFFmpeg& t, AVCodecContext& enc, AVMediaType type, int flags, int flags2) {
  enc.flags |= flags;
  enc.flags2 |= flags2;
  if (AVCodecContext* tmpl = CodecTemplate(t, type)) {
    tmpl->flags |= flags;
    tmpl->flags2 |= flags2;
  }
}

// The sample aspect ratio of a picture `width` x `height` shown at `aspect`
// (4:3 pictures when the size is unknown), within 255/255.
AVRational FrameSampleAspect(float aspect, int width, int height) {
  const double ratio = static_cast<double>(width) * height == 0 ? aspect * 3.0 / 4.0
                                                                : static_cast<double>(aspect) * height / width;
  return FF.av_d2q(ratio, 255);
}

// C's strtol at p, moving p past the number; false when there is none.
bool ReadInteger(const char*& p, long& value) {
  char* end = nullptr;
  value = std::strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  return true;
}

// "start,end,q" groups separated by "/". A group needs all three numbers
// (the command line's sscanf asked for three too).
std::vector<RcOverride> ParseRcOverride(const std::string& text) {
  std::vector<RcOverride> overrides;
  const char* p = text.c_str();
  while (p) {
    long start = 0, end = 0, q = 0;
    if (!ReadInteger(p, start) || !*p++ || !ReadInteger(p, end) || !*p++ || !ReadInteger(p, q))
      throw FFmpegException("error parsing rc_override");
    RcOverride item{};
    item.start_frame = static_cast<int>(start);
    item.end_frame = static_cast<int>(end);
    if (q > 0) {
      item.qscale = static_cast<int>(q);
      item.quality_factor = 1.0f;
    } else {
      item.qscale = 0;
      item.quality_factor = static_cast<float>(-q) / 100.0f;
    }
    overrides.push_back(item);
    p = std::strchr(p, '/');
    if (p) ++p;
  }
  return overrides;
}

// A copy the context owns: avcodec_free_context frees the matrices and the
// overrides, so no two contexts may share one.
template <typename T>
T* LibraryCopy(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  const std::size_t bytes = items.size() * sizeof(T);
  auto* copy = static_cast<T*>(FF.av_malloc(bytes));
  if (!copy) throw FFmpegException("Could not alloc stream");
  std::memcpy(copy, items.data(), bytes);
  return copy;
}

void SetChannelLayout(AVChannelLayout& layout, std::uint64_t mask, int channels) {
  FF.av_channel_layout_uninit(&layout);
  // A layout that does not match the channel count is dropped, as the old
  // layout 0 was: the count decides.
  if (mask && __builtin_popcountll(mask) == channels && FF.av_channel_layout_from_mask(&layout, mask) == 0) return;
  FF.av_channel_layout_default(&layout, channels);
}

// ---- the per-kind parts of a new stream ----------------------------------------------

void SetUpVideo(TCustomFFmpeg& t, AVFormatContext* oc, AVStream* st, TOutputStream& ost, const AVCodec* codec,
                const std::vector<RcOverride>& overrides) {
  O& opt = t.Opt;
  AVCodecContext& enc = *ost.Enc;
  const int vglobal = opt.VideoGlobalHeader;
  if ((vglobal & 1) || (vglobal == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    SetGlobalHeaderFlags(t, enc, AVMEDIA_TYPE_VIDEO, AV_CODEC_FLAG_GLOBAL_HEADER, 0);
  if (vglobal & 2) SetGlobalHeaderFlags(t, enc, AVMEDIA_TYPE_VIDEO, 0, AV_CODEC_FLAG2_LOCAL_HEADER);

  if (opt.StreamCopy[skVideo]) {
    ost.StreamCopy = 1;
    enc.sample_aspect_ratio = FrameSampleAspect(opt.FrameAspectRatio, opt.FrameWidth, opt.FrameHeight);
    st->sample_aspect_ratio = enc.sample_aspect_ratio;
    return;
  }

  // The rate's denominator is 0 until an input or "r" gave one.
  AVRational fps = opt.FrameRate.num && opt.FrameRate.den ? opt.FrameRate : AVRational{25, 1};
  ApplyStoredCodecOptions(t, enc, codec, KindRules[skVideo]);
  if (codec && codec->supported_framerates && !opt.ForceFps)
    fps = codec->supported_framerates[FF.av_find_nearest_q_idx(fps, codec->supported_framerates)];
  enc.time_base = AVRational{fps.den, fps.num};
  enc.framerate = fps;
  enc.width = opt.FrameWidth;
  enc.height = opt.FrameHeight;
  enc.pix_fmt = opt.FramePixFmt;
  ChoosePixelFormat(enc, codec, oc->oformat);
  FitFrameSize(&t, enc, codec);
  // The picture keeps its shape on the size the encoder takes.
  enc.sample_aspect_ratio = FrameSampleAspect(opt.FrameAspectRatio, enc.width, enc.height);
  st->sample_aspect_ratio = enc.sample_aspect_ratio;

  if (opt.IntraOnly) enc.gop_size = 0;
  if (opt.VideoQScale != 0 || opt.SameQuality) {
    enc.flags |= AV_CODEC_FLAG_QSCALE;
    enc.global_quality = static_cast<int>(FF_QP2LAMBDA * opt.VideoQScale);
  }
  enc.intra_matrix = LibraryCopy(opt.IntraMatrix);
  enc.inter_matrix = LibraryCopy(opt.InterMatrix);
  enc.rc_override = LibraryCopy(overrides);
  enc.rc_override_count = static_cast<int>(overrides.size());

  if (enc.rc_initial_buffer_occupancy == 0) enc.rc_initial_buffer_occupancy = enc.rc_buffer_size * 3 / 4;
  // The motion-estimation threshold has no counterpart in today's encoders.
  enc.intra_dc_precision = opt.IntraDcPrecision - 8;
  if (opt.DoPsnr) enc.flags |= AV_CODEC_FLAG_PSNR;
  if (opt.DoPass == 1) enc.flags |= AV_CODEC_FLAG_PASS1;
  if (opt.DoPass == 2) enc.flags |= AV_CODEC_FLAG_PASS2;
  if (!opt.ForcedKeyFrames.empty()) t.ParseForcedKeyFrames(opt.ForcedKeyFrames, ost, enc);
}

void SetUpAudio(TCustomFFmpeg& t, AVFormatContext* oc, TOutputStream& ost, const AVCodec* codec) {
  O& opt = t.Opt;
  AVCodecContext& enc = *ost.Enc;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER)
    SetGlobalHeaderFlags(t, enc, AVMEDIA_TYPE_AUDIO, AV_CODEC_FLAG_GLOBAL_HEADER, 0);
  if (opt.StreamCopy[skAudio]) {
    ost.StreamCopy = 1;
    SetChannelLayout(enc.ch_layout, 0, opt.AudioChannels);
    enc.sample_rate = opt.AudioSampleRate;
  } else {
    ApplyStoredCodecOptions(t, enc, codec, KindRules[skAudio]);
    if (opt.AudioQScale > -99999) {
      enc.flags |= AV_CODEC_FLAG_QSCALE;
      enc.global_quality = static_cast<int>(FF_QP2LAMBDA * opt.AudioQScale);
    }
    SetChannelLayout(enc.ch_layout, opt.AudioChannelLayout, opt.AudioChannels);
    enc.sample_fmt = opt.AudioSampleFmt;
    enc.sample_rate = opt.AudioSampleRate;
    ChooseSampleFormat(enc, codec);
    ChooseSampleRate(&t, enc, codec);
    ChooseChannelLayout(&t, enc, codec);
  }
  enc.time_base = AVRational{1, enc.sample_rate};
}

void SetUpSubtitle(TCustomFFmpeg& t, AVFormatContext* oc, TOutputStream& ost, const AVCodec* codec) {
  AVCodecContext& enc = *ost.Enc;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER)
    SetGlobalHeaderFlags(t, enc, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_FLAG_GLOBAL_HEADER, 0);
  if (t.Opt.StreamCopy[skSubtitle])
    ost.StreamCopy = 1;
  else
    // The stored options reach the subtitle encoder as they reach the others.
    ApplyStoredCodecOptions(t, enc, codec, KindRules[skSubtitle]);
}

// Back to the values after reset, so options for a later stream start clean.
void ResetKindOptions(O& opt, TStreamKind kind) {
  const TKindRule& rule = KindRules[kind];
  opt.*rule.Disable = false;
  opt.CodecName[kind].clear();
  opt.StreamCopy[kind] = 0;
  opt.*rule.Language = std::string();
  if (kind == skVideo) {
    opt.ForcedKeyFrames.clear();
    opt.FramePixFmt = AV_PIX_FMT_NONE;
  }
}

// new_video_stream, new_audio_stream and new_subtitle_stream: one stream of
// the kind with the options given so far. Raises FFmpegException.
void NewStream(TStreamTarget& s, TStreamKind kind) {
  O& opt = s.T.Opt;
  const TKindRule& rule = KindRules[kind];
  std::string& codecName = opt.CodecName[kind];
  const bool copy = opt.StreamCopy[kind] != 0;
  auto refuse = [&](const std::string& text) {
    codecName.clear();
    if (kind != skVideo) (opt.*rule.Language).clear();
    throw FFmpegException(text);
  };

  // What may refuse comes first.
  const AVCodec* named = nullptr;
  const AVCodec* codec = nullptr;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (!copy) {
    if (!codecName.empty()) {
      if (!s.T.FindCodec(codecName, rule.Type, true, TemplateStrictness(s.T, rule.Type), id))
        refuse(s.T.OpenErrorText());
      // An old name stands for the encoder FindCodec accepted by its id.
      named = FF.avcodec_find_encoder_by_name(codecName.c_str());
      if (!named) named = FF.avcodec_find_encoder(id);
      codec = named;
    } else {
      id = FF.av_guess_codec(s.Oc->oformat, nullptr, s.Oc->url, nullptr, rule.Type);
      codec = FF.avcodec_find_encoder(id);
    }
  }
  std::vector<RcOverride> overrides;
  if (kind == skVideo && !copy && !opt.VideoRcOverride.empty()) {
    try {
      overrides = ParseRcOverride(opt.VideoRcOverride);
    } catch (const FFmpegException& e) {
      refuse(e.what());
    }
  }

  AVStream* st = FF.avformat_new_stream(s.Oc, nullptr);
  if (!st) refuse("Could not alloc stream");
  const std::size_t position = s.Oc->nb_streams - 1;
  st->id = position < opt.StreamIds.size() ? opt.StreamIds[position] : 0;
  TOutputStream& ost = NewOutputStream(s.Table, s.Oc, s.Entry);
  ost.Stream = st;
  s.Codecs.push_back(named);

  ost.Enc.reset(FF.avcodec_alloc_context3(codec));
  if (!ost.Enc) throw FFmpegException("Could not alloc stream");
  AVCodecContext& enc = *ost.Enc;
  enc.codec_type = rule.Type;
  if (!copy) enc.codec_id = codec ? codec->id : id;
  st->codecpar->codec_type = rule.Type;
  st->codecpar->codec_id = enc.codec_id;
  ost.BitstreamFilterNames = std::move(opt.BitstreamFilters[kind]);
  opt.BitstreamFilters[kind].clear();
  enc.thread_count = opt.ThreadCount;
  if (opt.CodecTag[kind]) enc.codec_tag = opt.CodecTag[kind];

  switch (kind) {
    case skVideo: SetUpVideo(s.T, s.Oc, st, ost, codec, overrides); break;
    case skAudio: SetUpAudio(s.T, s.Oc, ost, codec); break;
    case skSubtitle: SetUpSubtitle(s.T, s.Oc, ost, codec); break;
  }

  const std::string& language = opt.*rule.Language;
  if (!language.empty()) FF.av_dict_set(&st->metadata, "language", language.c_str(), 0);
  ResetKindOptions(opt, kind);
}

// "YYYY-MM-DDTHH:MM:SS.000000Z" of Unix seconds, as muxers read creation_time.
std::string CreationTimeText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return {};
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return text;
}

// An output being opened: until Commit, leaving the scope frees the context,
// closes and removes the file it created and withdraws the entry's records.
class TPendingOutput {
 public:
  TPendingOutput(AVFormatContext* oc, std::vector<TOutputStreamTable>& tables,
                 std::vector<const AVCodec*>& codecs, std::size_t entry)
      : Oc(oc), FTables(tables), FCodecs(codecs), FEntry(entry), FCodecCount(codecs.size()) {
    FTables.resize(entry);
    FTables.emplace_back();
  }
  ~TPendingOutput() {
    if (!Oc) return;
    if (IO)
      IO->Close();
    else if (Oc->pb && !(Oc->flags & AVFMT_FLAG_CUSTOM_IO))
      FF.avio_closep(&Oc->pb);
    IO.reset();
    if (!CreatedFile.empty()) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(CreatedFile, ec)) std::filesystem::remove(CreatedFile, ec);
    }
    FF.avformat_free_context(Oc);
    FTables.resize(FEntry);
    FCodecs.resize(FCodecCount);
  }
  TPendingOutput(const TPendingOutput&) = delete;
  TPendingOutput& operator=(const TPendingOutput&) = delete;

  TOutputStreamTable& Table() { return FTables[FEntry]; }
  // The context and its I/O now belong to the transcoder.
  void Commit() { Oc = nullptr; }

  AVFormatContext* Oc;
  TUnicodeIOPtr IO;
  std::string CreatedFile;

 private:
  std::vector<TOutputStreamTable>& FTables;
  std::vector<const AVCodec*>& FCodecs;
  std::size_t FEntry;
  std::size_t FCodecCount;
};

// The records of one more join copy: the streams of copy 0, sharing its
// encoders and their state through Master.
void AddJoinStreams(TOutputStreamTable& table, const TOutputStreamTable& first, int entry) {
  for (std::size_t s = 0; s < first.size(); ++s) {
    GrowArray(table, static_cast<std::int64_t>(s) + 1);
    try {
      table[s] = std::make_unique<TOutputStream>();
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("Could not alloc output stream");
    }
    table[s]->FileIndex = entry;
    table[s]->StreamIndex = static_cast<int>(s);
    const TOutputStream* master = first[s].get();
    table[s]->Master = master && master->Master ? master->Master : const_cast<TOutputStream*>(master);
  }
}

}  // namespace

// ---- the output file -------------------------------------------------------------

int TCustomFFmpeg::OutputInterruptCallback(void* opaque) {
  auto* self = static_cast<TCustomFFmpeg*>(opaque);
  // Outside an open step nothing interrupts: a stop request must not cost the
  // file its last packets and its trailer.
  if (!self || self->FOpenStartTime == std::numeric_limits<std::int64_t>::max()) return 0;
  return self->CheckIOTimeout(self) ? 1 : 0;
}

int TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool join) {
  SetOpenErrorText("");
  auto fail = [this](const std::string& text) {
    SetOpenErrorText(text);
    return -1;
  };
  if (FJoin) return fail("Cannot join more than one output file.");
  if (OutputCount() >= MaxFiles()) throw FFmpegException(FormatText("max output files %d reached", MaxFiles()));
  FVideoFiltersSet = !Opt.VideoFilters.empty();
  const std::string url = FileNameToURL(fileName);

  const AVOutputFormat* format = nullptr;
  if (!Opt.FileFormat.empty()) {
    format = FF.av_guess_format(Opt.FileFormat.c_str(), nullptr, nullptr);
    if (!format)
      return fail(FormatText("Requested output format '%s' is not a suitable output format", Opt.FileFormat));
    Opt.FileFormat.clear();
  } else {
    format = FF.av_guess_format(nullptr, url.c_str(), nullptr);
    if (!format) return fail(FormatText("Unable to find a suitable output format for '%s'", fileName));
  }

  // Allocated for its format, so the muxer's own options exist for the
  // stored ones to land in.
  AVFormatContext* allocated = nullptr;
  if (FF.avformat_alloc_output_context2(&allocated, format, nullptr, url.c_str()) < 0 || !allocated)
    throw FFmpegException("avformat_alloc_context failed");
  const int entry = OutputCount();
  TPendingOutput pending(allocated, FOutputStreams, FOutputCodecs, static_cast<std::size_t>(entry));
  AVFormatContext* oc = pending.Oc;
  oc->interrupt_callback = AVIOInterruptCB{&TCustomFFmpeg::OutputInterruptCallback, this};
  // Muxers that open their files themselves (segments, images) open local
  // files only, as the main file does.
  FF.av_opt_set(oc, "protocol_whitelist", "file", 0);

  bool wanted[3] = {
      format->video_codec != AV_CODEC_ID_NONE || Opt.StreamCopy[skVideo] || !Opt.CodecName[skVideo].empty(),
      format->audio_codec != AV_CODEC_ID_NONE || Opt.StreamCopy[skAudio] || !Opt.CodecName[skAudio].empty(),
      format->subtitle_codec != AV_CODEC_ID_NONE || Opt.StreamCopy[skSubtitle] ||
          !Opt.CodecName[skSubtitle].empty(),
  };
  if (InputCount() > 0) {
    TInputKinds kinds;
    try {
      kinds = check_audio_video_sub_inputs(*this, join);
    } catch (const std::exception& e) {
      return fail(FormatText("check_audio_video_sub_inputs fail: %s", e.what()));
    }
    wanted[skVideo] = wanted[skVideo] && kinds.Video;
    wanted[skAudio] = wanted[skAudio] && kinds.Audio;
    wanted[skSubtitle] = wanted[skSubtitle] && kinds.Subtitle;
  }
  for (const TStreamKind kind : {skVideo, skAudio, skSubtitle})
    if (Opt.*KindRules[kind].Disable) wanted[kind] = false;

  TStreamTarget target{*this, oc, entry, pending.Table(), FOutputCodecs};
  for (const TStreamKind kind : {skVideo, skAudio, skSubtitle}) {
    if (!wanted[kind]) continue;
    try {
      NewStream(target, kind);
    } catch (const std::exception& e) {
      return fail(FormatText(KindRules[kind].FailText, e.what()));
    }
  }

  // The recording time stamp, where today's muxers read it.
  if (Opt.RecordingTimestamp != 0)
    FF.av_dict_set(&oc->metadata, "creation_time", CreationTimeText(Opt.RecordingTimestamp).c_str(), 0);
  if (Opt.PendingMetadata) FF.av_dict_copy(&oc->metadata, Opt.PendingMetadata.get(), 0);
  Opt.PendingMetadata.reset();

  if ((format->flags & AVFMT_NEEDNUMBER) && !FF.av_filename_number_test(oc->url))
    return fail(PrintError(fileName, AVERROR(EDOM)));
  // The muxer's parameters live in its private data now; without it the
  // muxer cannot take any.
  if (format->priv_class && !oc->priv_data) return fail(FormatText("%s: Invalid encoding parameters", fileName));

  if (!(format->flags & AVFMT_NOFILE)) {
    int ret = PrepareOutputContext(oc, url, pending.IO);
    if (ret >= 0 && !pending.IO) {
      TLocalOpenOptions options;
      BeginIOStep();
      ret = FF.avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, options.Address());
      EndIOStep();
    }
    if (ret < 0) return fail(PrintError(fileName, ret));
    if (url.compare(0, 5, "file:") == 0 || IsUnicodeURL(url)) pending.CreatedFile = URLToFileName(url);
  }

  // Muxers without these options ignore them.
  FF.av_opt_set_int(oc, "preload", static_cast<std::int64_t>(Opt.MuxPreload * 1000000), AV_OPT_SEARCH_CHILDREN);
  oc->max_delay = static_cast<int>(Opt.MuxMaxDelay * 1000000);
  FF.av_opt_set_int(oc, "loop", Opt.LoopOutput, AV_OPT_SEARCH_CHILDREN);
  oc->flags |= AVFMT_FLAG_NONBLOCK;
  if (HasStoredOptions())
    ApplyStoredOptions(OptionContexts(), oc, OptionContexts().FormatOptions.get(), nullptr, OptFlagEncoding);

  AddOutputContext(oc, std::move(pending.IO));
  pending.Commit();

  Opt.StreamIds.clear();
  Opt.ForcedKeyFrames.clear();
  for (const TStreamKind kind : {skVideo, skAudio, skSubtitle}) ResetKindOptions(Opt, kind);
  if (join && InputCount() > 1) FJoin = true;
  return OutputCount();
}

void TCustomFFmpeg::AddOutputStream(const std::string& name) {
  if (OutputCount() == 0 || !OutputFile(OutputCount() - 1))
    throw FFmpegException("At least one output file must be specified");
  const auto* option = std::find_if(std::begin(NewStreamOptions), std::end(NewStreamOptions),
                                    [&](const TStreamOptionName& row) { return row.Option == name; });
  if (option == std::end(NewStreamOptions)) throw std::invalid_argument("AddOutputStream: " + name);
  const int entry = OutputCount() - 1;
  GrowArray(FOutputStreams, static_cast<std::int64_t>(entry) + 1);
  TStreamTarget target{*this, OutputFile(entry), entry, FOutputStreams[static_cast<std::size_t>(entry)],
                       FOutputCodecs};
  NewStream(target, option->Kind);
}

void TCustomFFmpeg::PrepareJoin() {
  if (!FJoin) return;
  std::int64_t total = 0;
  for (int i = 0; i < InputCount(); ++i) {
    const AVFormatContext* ic = InputFile(i);
    if (!ic) continue;
    if (const TFileSpan span = SoundFileSpan(ic, DtsDeltaThresholdUs()); span.Duration != AV_NOPTS_VALUE)
      total += span.Duration;
  }
  TotalDuration = total == 0 ? -1 : total;

  const int last = OutputCount() - 1;
  AVFormatContext* oc = OutputFile(last);
  for (int k = 1; k < InputCount(); ++k) {
    const int entry = OutputCount();
    TOutputStreamTable table;
    AddJoinStreams(table, FOutputStreams.at(static_cast<std::size_t>(last)), entry);
    // The same context again: the clean-up frees it once.
    AddOutputContext(oc);
    FOutputStreams.resize(static_cast<std::size_t>(entry));
    FOutputStreams.push_back(std::move(table));
  }
}
