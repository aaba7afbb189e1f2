// The second half of a transcode's set-up: encoders and decoders opened,
// metadata and chapters copied, headers written, and the "Stream mapping:"
// report that also precedes most set-up errors.
#include "FFmpeg_run.h"

#include "FFLog.h"

#include <algorithm>
#include <limits>

namespace {

// Picks the dictionary a metadata map side names: any type other than 's', 'c' or 'p' means the
// file's own metadata. The index is not checked here, so callers validate it first against
// MetadataCount.
AVDictionary** MetadataOf(AVFormatContext* fc, char type, int index) {
  switch (type) {
    case 's':
      return &fc->streams[index]->metadata;
    case 'c':
      return &fc->chapters[index]->metadata;
    case 'p':
      return &fc->programs[index]->metadata;
    default:
      return &fc->metadata;
  }
}

// The number of valid indices for a map side's type. The global case counts as 1, so only index 0
// passes for it.
int MetadataCount(const AVFormatContext* fc, char type) {
  switch (type) {
    case 's':
      return static_cast<int>(fc->nb_streams);
    case 'c':
      return static_cast<int>(fc->nb_chapters);
    case 'p':
      return static_cast<int>(fc->nb_programs);
    default:
      return 1;
  }
}

// The word used in the "Invalid ... index" error for a type. Unknown types read as "global",
// matching MetadataOf.
const char* MetadataKindText(char type) {
  switch (type) {
    case 's':
      return "stream";
    case 'c':
      return "chapter";
    case 'p':
      return "program";
    default:
      return "global";
  }
}

}  // namespace

// ---- codecs ----------------------------------------------------------------------------

void TTranscodeRun::OpenEncoders() {
  // The codec names are indexed by output stream position. A missing or null entry falls back to
  // the default encoder for the context's codec id.
  const auto& byName = T.FOutputCodecs;
  for (std::size_t i = 0; i < FirstCopyCount(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    if (!ost.EncodingNeeded) continue;
    AVCodecContext* enc = ost.EncoderContext();
    const AVCodec* codec = i < byName.size() && byName[i] ? byName[i] : FF.avcodec_find_encoder(enc->codec_id);
    const std::string where = FormatText("output stream #%d.%d (%s)", ost.FileIndex, ost.StreamIndex,
                                         MediaTypeName(enc->codec_type));
    // FailAfterMapping throws, so each fail call ends the run. Code after a check may rely on what
    // was checked, for example a non-null codec.
    auto fail = [this](const std::string& text) { FailAfterMapping(text); };
    if (!codec) fail(FormatText("Encoder (codec id %d) not found for %s", static_cast<int>(enc->codec_id), where));
    if (AVCodecContext* dec = SourceOf(ost).Dec(); dec && dec->subtitle_header && !enc->subtitle_header) {
      // One extra zeroed byte from av_mallocz terminates the copied subtitle header. Only the
      // original size is recorded below.
      enc->subtitle_header = static_cast<std::uint8_t*>(FF.av_mallocz(dec->subtitle_header_size + 1));
      if (!enc->subtitle_header) fail("av_malloc failed");
      std::copy_n(dec->subtitle_header, dec->subtitle_header_size, enc->subtitle_header);
      enc->subtitle_header_size = dec->subtitle_header_size;
    }
    if (Join) ost.SavedCodecId = enc->codec_id;
    if (FF.avcodec_open2(enc, codec, nullptr) < 0)
      fail(FormatText("Error while opening encoder for %s - maybe incorrect parameters such as bit_rate, rate, "
                      "width or height. Please check error log message to find out more detail information.",
                      where));
    {
      // The global lock is held only for registering the open encoder; the braces end it before
      // the stream parameters are copied.
      std::lock_guard lock(GlobalCodecLock());
      TCustomFFmpeg::AddOpenCodec(T.FOpenEncoders, &ost.Enc);
    }
    // The stream learns what the open encoder settled: extradata, global
    // headers, the frame size it takes.
    if (FF.avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0) fail("av_malloc failed");
    // The stream takes the encoder's time base before any header is written.
    ost.Stream->time_base = enc->time_base;
    // What the encoder says of its stream (the buffer properties the MPEG
    // muxers want) goes to the stream before the header.
    for (int s = 0; s < enc->nb_coded_side_data; ++s) {
      const AVPacketSideData& side = enc->coded_side_data[s];
      // When av_stream_new_side_data returns null, that entry is skipped and no error is raised.
      if (std::uint8_t* data = FF.av_stream_new_side_data(ost.Stream, side.type, side.size))
        std::copy_n(side.data, side.size, data);
    }
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The frame rate is the inverse of the encoder time base: 1/25 gives 25/1.
      ost.Stream->avg_frame_rate = av_inv_q(enc->time_base);
      ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    // Sums the extradata bytes of every stream opened for encoding in this loop.
    ExtraSize += enc->extradata_size;
  }
}

void TTranscodeRun::OpenDecoders() {
  for (std::size_t i = 0; i < InputStreams.size(); ++i) {
    TInputStream& ist = *InputStreams[i];
    if (!ist.DecodingNeeded) continue;
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    const std::string where =
        FormatText("input stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex, MediaTypeName(type));
    auto fail = [this](const std::string& text) { FailAfterMapping(text); };
    const AVCodec* codec = ist.Decoder ? ist.Decoder : FF.avcodec_find_decoder(ist.Stream->codecpar->codec_id);
    if (!codec)
      fail(FormatText("Decoder (codec id %d) not found for %s", static_cast<int>(ist.Stream->codecpar->codec_id),
                      where));
    // A decoder context is created only when none exists yet, so one made earlier is reused and
    // opened here.
    if (!*ist.DecOwner) {
      *ist.DecOwner = T.MakeDecoderContext(ist.Stream, codec);
      if (!*ist.DecOwner) fail(FormatText("Error while opening decoder for %s", where));
    }
    if (FF.avcodec_open2(ist.Dec(), codec, nullptr) < 0) fail(FormatText("Error while opening decoder for %s", where));
    // This guard lives to the end of the loop body, so it covers only the registration.
    std::lock_guard lock(GlobalCodecLock());
    TCustomFFmpeg::AddOpenCodec(T.FOpenDecoders, ist.DecOwner);
  }
}

// ---- metadata and chapters -------------------------------------------------------------------

void TTranscodeRun::CheckMetadataMapIndex(int index, int count, const char* kind) {
  // Valid indices are 0 up to count - 1. With count 3, indices 0, 1 and 2 pass and 3 fails.
  if (index >= 0 && index < count) return;
  FailAfterMapping(FormatText("Invalid %s index %d while processing metadata maps", kind, index));
}

void TTranscodeRun::FailAfterMapping(const std::string& text) {
  // The mapping report is logged before the error text, so the error follows it. The throw means
  // this never returns.
  DumpStreamMapping();
  LogMessage(&T, llError, text);
  throw FFmpegException(text);
}

void TTranscodeRun::ApplyMetadataMaps() {
  for (const TMetadataMap& map : T.Opt.MetadataMaps) {
    // A negative file index on either side skips the map without any error.
    if (map.Out.FileIndex < 0 || map.In.FileIndex < 0) continue;
    CheckMetadataMapIndex(map.Out.FileIndex, static_cast<int>(OutputFiles.size()), "output file");
    CheckMetadataMapIndex(map.In.FileIndex, static_cast<int>(InputFiles.size()), "input file");
    AVFormatContext* out = OutputFiles[static_cast<std::size_t>(map.Out.FileIndex)];
    AVFormatContext* in = InputFiles[static_cast<std::size_t>(map.In.FileIndex)];
    for (const auto* side : {&map.Out, &map.In}) {
      AVFormatContext* fc = side == &map.Out ? out : in;
      // Both sides are checked before anything is copied. Global sides need no index check.
      if (side->Type != 'g') CheckMetadataMapIndex(side->Index, MetadataCount(fc, side->Type), MetadataKindText(side->Type));
    }
    // With AV_DICT_DONT_OVERWRITE, keys already in the target stay. An earlier map therefore wins
    // over a later map for the same key.
    FF.av_dict_copy(MetadataOf(out, map.Out.Type, map.Out.Index), *MetadataOf(in, map.In.Type, map.In.Index),
                    AV_DICT_DONT_OVERWRITE);
  }
  // Runs after the explicit maps, so their values are kept. Each container gets the first input's
  // global tags for keys it still lacks.
  if (T.Opt.CopyGlobalMetadata && !InputFiles.empty())
    for (std::size_t i = 0; i < ContainerCount(); ++i)
      FF.av_dict_copy(&OutputFiles[i]->metadata, InputFiles[0]->metadata, AV_DICT_DONT_OVERWRITE);

  for (const TChapterMap& map : T.Opt.ChapterMaps) {
    // Negative indices skip the map. Only the upper bounds are errors.
    if (map.InFile < 0 || map.OutFile < 0) continue;
    if (map.InFile >= static_cast<int>(InputFiles.size()))
      FailAfterMapping(FormatText("Invalid input file index %d in chapter mapping.", map.InFile));
    if (map.OutFile >= static_cast<int>(OutputFiles.size()))
      FailAfterMapping(FormatText("Invalid output file index %d in chapter mapping.", map.OutFile));
    // In join mode every entry is the one container: copy into it once.
    AVFormatContext* out = OutputFiles[static_cast<std::size_t>(map.OutFile)];
    if (Join && std::find(CopiedChapterTargets.begin(), CopiedChapterTargets.end(),
                          std::make_pair(map.InFile, out)) != CopiedChapterTargets.end())
      continue;
    // Pairs are recorded in every mode, but duplicates are skipped only in join mode.
    CopiedChapterTargets.emplace_back(map.InFile, out);
    CopyChapters(InputFiles[static_cast<std::size_t>(map.InFile)], out,
                 T.FInputTsOffsets[static_cast<std::size_t>(map.InFile)], T.Opt.StartTime, T.Opt.RecordingTime,
                 T.Opt.CopyChapterMetadata);
  }
}

void TTranscodeRun::CopyDefaultChapters() {
  // Any explicit chapter map turns off the default copy.
  if (!T.Opt.ChapterMaps.empty()) return;
  for (std::size_t i = 0; i < InputFiles.size(); ++i) {
    if (InputFiles[i]->nb_chapters == 0) continue;
    // The one container of a join gets them once.
    for (std::size_t j = 0; j < ContainerCount(); ++j)
      CopyChapters(InputFiles[i], OutputFiles[j], T.FInputTsOffsets[i], T.Opt.StartTime, T.Opt.RecordingTime,
                   T.Opt.CopyChapterMetadata);
    // Only the first input that has chapters is copied, into every container. The return stops the
    // search there.
    return;
  }
}

void CopyChapters(const AVFormatContext* in, AVFormatContext* out, std::int64_t tsOffset, std::int64_t startTime,
                  std::int64_t recordingTime, bool copyMetadata) {
  for (unsigned i = 0; i < in->nb_chapters; ++i) {
    const AVChapter* ch = in->chapters[i];
    // The cut point in the chapter's own time base. For example, a start time of 10,000,000 µs
    // with offset 0 and time base 1/1000 gives 10000.
    const std::int64_t offset = FF.av_rescale_q(startTime - tsOffset, AV_TIME_BASE_Q, ch->time_base);
    // A recording time of INT64_MAX, the option default, means no end limit.
    const bool limited = recordingTime != std::numeric_limits<std::int64_t>::max();
    const std::int64_t limit = limited ? FF.av_rescale_q(recordingTime, AV_TIME_BASE_Q, ch->time_base)
                                       : std::numeric_limits<std::int64_t>::max();
    // Chapters that end before the cut point are dropped.
    if (ch->end < offset) continue;
    // The loop stops at the first chapter starting past the window. Later chapters are not
    // examined.
    if (limited && ch->start > limit + offset) break;
    auto* copy = static_cast<AVChapter*>(FF.av_mallocz(sizeof(AVChapter)));
    if (!copy) throw FFmpegException("av_mallocz fail");
    copy->id = ch->id;
    copy->time_base = ch->time_base;
    // Shifts the chapter by the offset and clamps it at zero. A start of 5000 with offset 10000
    // becomes 0.
    copy->start = std::max<std::int64_t>(0, ch->start - offset);
    // The end is capped at the window length. With limit 30000, an end of 50000 and offset 10000
    // gives 30000.
    copy->end = std::min(limit, ch->end - offset);
    if (copyMetadata) FF.av_dict_copy(&copy->metadata, ch->metadata, 0);
    auto* grown = static_cast<AVChapter**>(
        FF.av_realloc(out->chapters, (out->nb_chapters + 1) * sizeof(AVChapter*)));
    // av_realloc leaves the old array in place on failure. Only the unattached copy is freed
    // before throwing.
    if (!grown) {
      FF.av_dict_free(&copy->metadata);
      FF.av_free(copy);
      throw FFmpegException("av_realloc fail");
    }
    out->chapters = grown;
    // The new chapter is stored first; then the count grows by one.
    out->chapters[out->nb_chapters++] = copy;
  }
}

// ---- headers ----------------------------------------------------------------------------------

void TTranscodeRun::WriteHeaders() {
  const std::size_t files = ContainerCount();
  // Bitstream filters go in between the encoder (or the copied stream) and
  // the header: some change the extradata the header carries.
  for (std::size_t i = 0; i < FirstCopyCount(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    // Filters are set up for every stream in the first FirstCopyCount before any header is
    // written.
    SetupBitstreamFilters(ost, ost.Stream->codecpar, ost.Stream->time_base);
  }
  for (std::size_t i = 0; i < files; ++i) {
    // AVI and QuickTime only warn when they cannot tag a raw picture format,
    // and write on a file that nothing reads back: a failure, not a result.
    const TFFmpegMessageWatch unreadable(OutputFiles[i], "output file will be unreadable");
    if (FF.avformat_write_header(OutputFiles[i], nullptr) < 0)
      FailAfterMapping(FormatText("Could not write header for output file #%d (incorrect codec parameters ?)",
                                  static_cast<int>(i)));
    // Called for each file right after its header is written. The unreadable-file warning is
    // checked afterwards.
    FindPlantedTurns(OutputFiles[i]);
    // A heard warning is treated as a failure even though the header write succeeded.
    if (const std::string heard = unreadable.Heard(); !heard.empty()) FailAfterMapping(heard);
  }
  // files > 0 matters because all_of is true on an empty range. The SDP is printed only when every
  // container uses the rtp muxer.
  const bool allRtp = files > 0 && std::all_of(OutputFiles.begin(), OutputFiles.begin() + static_cast<long>(files),
                                               [](const AVFormatContext* oc) {
                                                 return std::string_view(oc->oformat->name) == "rtp";
                                               });
  if (allRtp) {
    // The SDP text is bounded by this 2048-byte buffer. The buffer is zero-filled, so it reads as
    // empty if nothing is written.
    char sdp[2048] = {0};
    FF.av_sdp_create(OutputFiles.data(), static_cast<int>(files), sdp, sizeof sdp);
    LogMessage(&T, llInfo, "SDP:\r\n" + std::string(TrimText(sdp)));
  }
}

void TTranscodeRun::DumpStreamMapping() {
  // Output files are dumped at every verbosity. The mapping lines below appear only when Verbosity
  // is 0 or more.
  for (std::size_t i = 0; i < ContainerCount(); ++i) DumpOutputFile(static_cast<int>(i));
  if (T.Opt.Verbosity < 0) return;
  LogMessage(&T, llVerbose, "Stream mapping:");
  for (const TOutputStream* ost : OutputStreams) {
    // Out-of-range sources are left out. A negative SourceIndex such as -1 becomes a huge unsigned
    // value and is skipped too.
    if (static_cast<std::size_t>(ost->SourceIndex) >= InputStreams.size()) continue;
    const TInputStream& source = SourceOf(*ost);
    const std::string type = MediaTypeName(ost->Stream->codecpar->codec_type);
    LogMessageFmt(&T, llVerbose, "  Stream #%d.%d -> #%d.%d (%s)", source.FileIndex, source.StreamIndex,
                  Join ? 0 : ost->FileIndex, ost->StreamIndex, type);
    // The sync suffix appears only when the sync input differs from the stream's own source.
    if (ost->SyncInput && ost->SyncInput != &source)
      LogMessageFmt(&T, llVerbose, " [sync #%d.%d (%s)]", ost->SyncInput->FileIndex, ost->SyncInput->StreamIndex,
                    type);
  }
}
