// The first half of a transcode's set-up: the tables of input and output
// streams, each output stream's source, its coding parameters (stream copy
// or encoding), the two-pass statistics files and the inputs' first clocks.
#include "FFmpeg_run.h"

#include "FFLog.h"
#include "FFUtils_options.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace {

// What reading the stream information saw of a stream. Today's libraries
// keep the probed frame count private; the container's frame count stands in
// for it, else 1 for a stream whose codec is known.
std::int64_t ProbedFrameCount(const AVStream* st) {
  if (st->nb_frames > 0) return st->nb_frames;
  return st->codecpar->codec_id != AV_CODEC_ID_NONE ? 1 : 0;
}

bool InProgram(const AVFormatContext* ic, int streamIndex, int programId) {
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    if (program->id != programId) continue;
    for (unsigned i = 0; i < program->nb_stream_indexes; ++i)
      if (static_cast<int>(program->stream_index[i]) == streamIndex) return true;
  }
  return false;
}

// How each muxer keeps a copied picture's turn: the track header's matrix
// of the QuickTime family from the stream's display matrix, or Matroska's
// projection roll, which our libraries' muxer writes only as a spherical
// projection patched afterwards (FFmpeg_matroska.h). The others drop it.
enum class TTurnStore { None, DisplayMatrix, ProjectionRoll };
struct TTurnStoreRow {
  std::string_view Muxer;
  TTurnStore Store;
};
constexpr TTurnStoreRow kDisplayMatrixMuxers[] = {
    {"mov", TTurnStore::DisplayMatrix},       {"mp4", TTurnStore::DisplayMatrix},
    {"3gp", TTurnStore::DisplayMatrix},       {"3g2", TTurnStore::DisplayMatrix},
    {"psp", TTurnStore::DisplayMatrix},       {"ipod", TTurnStore::DisplayMatrix},
    {"ismv", TTurnStore::DisplayMatrix},      {"f4v", TTurnStore::DisplayMatrix},
    {"matroska", TTurnStore::ProjectionRoll}, {"webm", TTurnStore::ProjectionRoll},
};

TTurnStore TurnStoreOf(const AVOutputFormat* format) {
  const auto* row = std::find_if(std::begin(kDisplayMatrixMuxers), std::end(kDisplayMatrixMuxers),
                                 [&](const TTurnStoreRow& r) { return r.Muxer == format->name; });
  return row == std::end(kDisplayMatrixMuxers) ? TTurnStore::None : row->Store;
}

}  // namespace

// A copied picture is still stored as the input stored it: players must
// turn it as before. Where the container cannot say so, the user hears why
// the copy plays on its side.
void TTranscodeRun::CopyDisplayMatrix(const TInputStream& ist, AVStream& out, AVFormatContext& oc) {
  std::size_t size = 0;
  const std::uint8_t* matrix = FF.av_stream_get_side_data(ist.Stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size == 0) return;
  switch (TurnStoreOf(oc.oformat)) {
    case TTurnStore::DisplayMatrix:
      if (std::uint8_t* copy = FF.av_stream_new_side_data(&out, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::copy_n(matrix, size, copy);
      return;
    case TTurnStore::ProjectionRoll:
      // Mirrors and odd angles have no roll; they play as stored anyway.
      if (ist.Turn() == TUprightTurn::None) return;
      // A projection that could not be patched afterwards would show the
      // copy as a spherical video: only a file we can rewrite gets one.
      if (CanPatchWrittenFile(&oc) && PlantProjectionRoll(out, ProjectionRoll(ist.Turn()))) {
        auto file = PlantedFileOf(&oc);
        if (file == PlantedFiles.end()) file = PlantedFiles.insert(file, TPlantedFile{&oc, {}, false, std::nullopt});
        const TPlantedTurn turn{out.index, ProjectionRoll(ist.Turn()), ist.FileIndex, ist.StreamIndex};
        file->Turns.insert(std::upper_bound(file->Turns.begin(), file->Turns.end(), turn,
                                            [](const TPlantedTurn& a, const TPlantedTurn& b) {
                                              return a.OutputStream < b.OutputStream;
                                            }),
                           turn);
        return;
      }
      break;
    case TTurnStore::None:
      break;
  }
  if (ist.Turn() != TUprightTurn::None) WarnTurnNotStored(ist.FileIndex, ist.StreamIndex, oc.oformat);
}

void TTranscodeRun::WarnTurnNotStored(int fileIndex, int streamIndex, const AVOutputFormat* format) {
  LogMessageFmt(&T, llWarning,
                "Input Stream #%d.%d is shown turned, which the %s format cannot store: the copy plays as stored",
                fileIndex, streamIndex, format->name);
}

std::vector<TTranscodeRun::TPlantedFile>::iterator TTranscodeRun::PlantedFileOf(const AVFormatContext* oc) {
  return std::find_if(PlantedFiles.begin(), PlantedFiles.end(), [oc](const TPlantedFile& f) { return f.File == oc; });
}

std::vector<double> TTranscodeRun::TPlantedFile::Rolls() const {
  std::vector<double> rolls;
  for (const TPlantedTurn& t : Turns) rolls.push_back(t.Roll);
  return rolls;
}

// Right after the header, while nothing but the header is in the file: where
// the planted projections went is known before anything can fail.
void TTranscodeRun::FindPlantedTurns(AVFormatContext* oc) {
  const auto file = PlantedFileOf(oc);
  if (file == PlantedFiles.end()) return;
  file->HeaderWritten = true;
  file->Layout = FindPlantedProjections(oc, T.WrittenFileOpener, file->Rolls());
}

void TTranscodeRun::FinishPlantedTurns(AVFormatContext* oc, bool trailerWritten) {
  const auto file = PlantedFileOf(oc);
  if (file == PlantedFiles.end()) return;
  // A file whose header was never written holds no projection.
  const std::vector<TProjectionOutcome> outcomes =
      file->HeaderWritten
          ? FinishPlantedProjections(oc, T.WrittenFileOpener, file->Layout, file->Rolls(), trailerWritten)
          : std::vector<TProjectionOutcome>{};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const TPlantedTurn& t = file->Turns[i];
    if (outcomes[i] == TProjectionOutcome::Dropped) WarnTurnNotStored(t.InputFile, t.InputStream, oc->oformat);
    if (outcomes[i] == TProjectionOutcome::Left)
      LogMessageFmt(&T, llWarning,
                    "Input Stream #%d.%d is shown turned, and its %s copy could not be mended: players may show the "
                    "copy as a 360-degree video",
                    t.InputFile, t.InputStream, oc->oformat->name);
  }
  PlantedFiles.erase(file);
}

// ---- tables -------------------------------------------------------------------------

namespace {

// Audio whose time base is one byte at its own byte rate: the reader counts
// its time in bytes (the AVI reader does for a stream with one-byte samples).
bool DeclaresByteClock(const AVStream& st) {
  const AVCodecParameters& par = *st.codecpar;
  if (par.codec_type != AVMEDIA_TYPE_AUDIO || par.bit_rate <= 0 || par.bit_rate % 8 != 0 ||
      par.bit_rate / 8 > std::numeric_limits<int>::max())
    return false;
  return av_cmp_q(st.time_base, AVRational{1, static_cast<int>(par.bit_rate / 8)}) == 0;
}

}  // namespace

void TTranscodeRun::InitInputStreams() {
  InputFileTable.resize(InputFiles.size());
  int total = 0;
  for (std::size_t f = 0; f < InputFiles.size(); ++f) {
    AVFormatContext* ic = InputFiles[f];
    InputFileTable[f].FirstStream = total;
    InputFileTable[f].StreamCount = static_cast<int>(ic->nb_streams);
    auto& decoders = T.FInputDecoders[f];
    if (decoders.size() < ic->nb_streams) decoders.resize(ic->nb_streams);
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      auto ist = std::make_unique<TInputStream>();
      ist->FileIndex = static_cast<int>(f);
      ist->StreamIndex = static_cast<int>(s);
      ist->Stream = ic->streams[s];
      ist->DecOwner = &decoders[s].Context;
      ist->Decoder = decoders[s].Codec;
      if (T.Opt.RateEmu) ist->ReadStart = FF.av_gettime();
      if (ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        if (const TUprightTurn turn = ReadDisplayTurn(ist->Stream).Turn; turn != TUprightTurn::None)
          ist->Upright = std::make_unique<TUprightPictures>(turn);
      ist->ByteClock = DeclaresByteClock(*ic->streams[s]);
      InputStreams.push_back(std::move(ist));
    }
    total += static_cast<int>(ic->nb_streams);
  }
}

void TTranscodeRun::DumpOutputFile(int fileIndex) {
  AVFormatContext* oc = OutputFiles.at(static_cast<std::size_t>(fileIndex));
  if (FFmpegLogWouldShow(AV_LOG_INFO)) FF.av_dump_format(oc, fileIndex, oc->url, 1);
}

void TTranscodeRun::InitOutputStreams() {
  int total = 0;
  for (std::size_t i = 0; i < OutputFiles.size(); ++i) {
    AVFormatContext* oc = OutputFiles[i];
    if (oc->nb_streams == 0 && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      DumpOutputFile(static_cast<int>(i));
      throw FFmpegException(FormatText("Output file #%d does not contain any stream", static_cast<int>(i)));
    }
    total += static_cast<int>(oc->nb_streams);
  }
  CopyWidth = OutputFiles.empty() ? 0 : static_cast<int>(OutputFiles[0]->nb_streams);

  const auto& maps = T.Opt.StreamMaps;
  if (!maps.empty()) {
    if (static_cast<int>(maps.size()) != total)
      throw FFmpegException("Number of stream maps must match number of output streams");
    auto exists = [this](int file, int stream) {
      return file >= 0 && file < static_cast<int>(InputFiles.size()) && stream >= 0 &&
             stream < InputFileTable[static_cast<std::size_t>(file)].StreamCount;
    };
    for (const TStreamMap& m : maps) {
      if (!exists(m.FileIndex, m.StreamIndex))
        throw FFmpegException(FormatText("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
      if (!exists(m.SyncFileIndex, m.SyncStreamIndex))
        throw FFmpegException(
            FormatText("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
    }
  }
  BuildOutputStreamTable();
  SetupOutputCodecs();
}

void TTranscodeRun::BuildOutputStreamTable() {
  const auto& maps = T.Opt.StreamMaps;
  int n = 0;
  for (std::size_t k = 0; k < OutputFiles.size(); ++k) {
    const TOutputStreamTable& table = T.FOutputStreams.at(k);
    for (unsigned j = 0; j < OutputFiles[k]->nb_streams; ++j, ++n) {
      TOutputStream& ost = *table.at(j);
      ost.Stream = OutputFiles[k]->streams[j];
      OutputStreams.push_back(&ost);
      ost.SourceIndex = maps.empty() ? FindSourceStream(ost) : MapStreamExplicit(n, ost);
      TInputStream& source = *InputStreams[static_cast<std::size_t>(ost.SourceIndex)];
      source.Discard = 0;
      ost.SyncInput = &source;
      if (!maps.empty()) {
        const TStreamMap& m = maps[static_cast<std::size_t>(n)];
        const int sync = InputFileTable[static_cast<std::size_t>(m.SyncFileIndex)].FirstStream + m.SyncStreamIndex;
        ost.SyncInput = InputStreams[static_cast<std::size_t>(sync)].get();
      }
      ost.Active = 1;
    }
  }
  FilterGraphs.resize(OutputStreams.size());
}

int TTranscodeRun::MapStreamExplicit(int n, const TOutputStream& ost) {
  const TStreamMap& m = T.Opt.StreamMaps[static_cast<std::size_t>(n)];
  const int source = InputFileTable[static_cast<std::size_t>(m.FileIndex)].FirstStream + m.StreamIndex;
  const AVMediaType inType = InputStreams[static_cast<std::size_t>(source)]->Stream->codecpar->codec_type;
  const AVMediaType outType = ost.Stream->codecpar->codec_type;
  if (inType != outType) {
    DumpOutputFile(ost.FileIndex);
    throw FFmpegException(FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.FileIndex,
                                     m.StreamIndex, MediaTypeName(inType), ost.FileIndex, ost.StreamIndex,
                                     MediaTypeName(outType)));
  }
  return source;
}

int TTranscodeRun::FindSourceStream(const TOutputStream& ost) {
  const AVMediaType type = ost.Stream->codecpar->codec_type;
  const int programId = T.Opt.ProgramID;
  auto eligible = [&](const TInputStream& ist) {
    return ist.Stream->discard != AVDISCARD_ALL && StreamKind(ist.Stream) == type;
  };
  int best = -1;
  std::int64_t bestFrames = -1;
  for (std::size_t i = 0; i < InputStreams.size(); ++i) {
    const TInputStream& ist = *InputStreams[i];
    if (!ist.Discard || !eligible(ist)) continue;
    if (programId && !InProgram(InputFiles[static_cast<std::size_t>(ist.FileIndex)], ist.StreamIndex, programId))
      continue;
    if (Join && ist.FileIndex != ost.FileIndex) continue;
    const std::int64_t frames = ProbedFrameCount(ist.Stream);
    if (frames > bestFrames) {
      bestFrames = frames;
      best = static_cast<int>(i);
    }
  }
  // Reusing a stream another output already took is what the command line
  // did too: a third audio output of a two-audio input takes the last one.
  if (best < 0 && !programId && !Join)
    for (std::size_t i = 0; i < InputStreams.size(); ++i)
      if (eligible(*InputStreams[i])) best = static_cast<int>(i);
  if (best < 0) {
    DumpOutputFile(ost.FileIndex);
    throw FFmpegException(FormatText("Could not find input stream matching output stream #%d.%d (%s)",
                                     ost.FileIndex, ost.StreamIndex, MediaTypeName(type)));
  }
  return best;
}

// ---- coding parameters ------------------------------------------------------------------

void TTranscodeRun::SetupOutputCodecs() {
  for (std::size_t i = 0; i < OutputStreams.size(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    TInputStream& ist = SourceOf(ost);
    if (T.Opt.CopyStreamMetadata)
      FF.av_dict_copy(&ost.Stream->metadata, ist.Stream->metadata, AV_DICT_DONT_OVERWRITE);
    ost.Stream->disposition = ist.Stream->disposition;
    // A cover mapped into an encoded stream becomes pictures of a film; the
    // mark would make the muxer look for a cover's image format. A join copy
    // learns below whether its stream is copied; the stream is its master's.
    if (!(ost.Master ? ost.Master->StreamCopy : ost.StreamCopy))
      ost.Stream->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
    if (ost.Master) {
      // A join copy: the shared stream and encoder were set up by copy 0;
      // only what belongs to the copy's own source is done here.
      ost.StreamCopy = ost.Master->StreamCopy;
      ost.EncodingNeeded = ost.Master->EncodingNeeded;
      if (ost.EncodingNeeded) ist.DecodingNeeded = 1;
      ost.VideoResample = ost.Master->VideoResample;
      // Its input has a filter graph of its own, built like copy 0's.
      const auto master = static_cast<std::size_t>(
          std::find(OutputStreams.begin(), OutputStreams.end(), ost.Master) - OutputStreams.begin());
      if (ost.EncodingNeeded && master < i && FilterGraphs[master]) {
        auto graph = std::make_unique<TVideoFilterGraph>();
        T.SetOpenErrorText("");
        if (graph->ConfigureLike(*FilterGraphs[master], FilterSourceOf(ist)) < 0) FailFilterSetUp();
        FilterGraphs[i] = std::move(graph);
      }
      continue;
    }
    if (AVCodecContext* enc = ost.EncoderContext()) {
      enc->bits_per_raw_sample = ist.Stream->codecpar->bits_per_raw_sample;
      enc->chroma_sample_location = ist.Stream->codecpar->chroma_location;
    }
    if (ost.StreamCopy)
      SetupStreamCopy(ost, ist);
    else
      SetupEncoding(static_cast<int>(i), ost, ist);
  }
  for (TOutputStream* ost : OutputStreams)
    if (!ost->EncodingNeeded) ++SourceOf(*ost).CopyOutputs;
}

void TTranscodeRun::SetupStreamCopy(TOutputStream& ost, TInputStream& ist) {
  const AVCodecParameters* in = ist.Stream->codecpar;
  if (static_cast<std::int64_t>(in->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > std::numeric_limits<int>::max())
    throw FFmpegException("icodec.extradata_size is invalid (too large)");
  switch (in->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (T.Opt.AudioVolume != 256)
        throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
      if (T.OnAudioHook) throw FFmpegException("-acodec copy and AudioHook are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (T.OnVideoInputHook || T.OnVideoOutputHook)
        throw FFmpegException("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
      if (T.Opt.UsingVideoHooks)
        throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
      if (T.PreviewFlags() != 0)
        throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    default:
      throw FFmpegException("invalid codec_type of output stream");
  }

  AVCodecParameters* out = ost.Stream->codecpar;
  const std::uint32_t askedTag = ost.EncoderContext() ? ost.EncoderContext()->codec_tag : 0;
  // The parameters, extradata included, go over whole; codecpar owns them.
  if (FF.avcodec_parameters_copy(out, in) < 0) throw FFmpegException("av_mallocz fail");
  // Keep the input's tag only where the output container takes it for this
  // codec; otherwise let the muxer choose.
  const AVOutputFormat* of = OutputFileOf(ost)->oformat;
  if (askedTag) {
    out->codec_tag = askedTag;
  } else if (!of->codec_tag || FF.av_codec_get_id(of->codec_tag, in->codec_tag) == in->codec_id ||
             FF.av_codec_get_tag(of->codec_tag, in->codec_id) <= 0) {
    out->codec_tag = in->codec_tag;
  } else {
    out->codec_tag = 0;
  }
  if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Some muxers refuse a block alignment of 1 for MP3, and AC-3 has none.
    if ((in->block_align == 1 && in->codec_id == AV_CODEC_ID_MP3) || in->codec_id == AV_CODEC_ID_AC3)
      out->block_align = 0;
  }

  // The time base the muxer is offered: the input stream's, or one frame of
  // the decoder when the stream's ticks are finer than a millisecond.
  AVRational tb = ist.Stream->time_base;
  if (!T.Opt.CopyTb && in->codec_type == AVMEDIA_TYPE_VIDEO && ist.Stream->r_frame_rate.num &&
      ist.Stream->r_frame_rate.den && av_q2d(tb) < 0.001) {
    const AVRational frame = av_inv_q(ist.Stream->r_frame_rate);
    if (av_q2d(frame) > av_q2d(tb)) {
      int num = 0, den = 0;
      FF.av_reduce(&num, &den, frame.num, frame.den, std::numeric_limits<int>::max());
      tb = AVRational{num, den};
    }
  }
  ost.Stream->time_base = tb;
  ost.Stream->avg_frame_rate = ist.Stream->avg_frame_rate;
  ost.Stream->r_frame_rate = ist.Stream->r_frame_rate;
  if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
    CopyDisplayMatrix(ist, *ost.Stream, *OutputFileOf(ost));
    // The aspect was worked out for the upright picture; the copied one is
    // still stored on its side.
    const AVRational sar = ost.Stream->sample_aspect_ratio.num
                               ? TurnedShape(ist.Turn(), {0, 0, ost.Stream->sample_aspect_ratio}).SampleAspect
                               : ist.Stream->sample_aspect_ratio;
    ost.Stream->sample_aspect_ratio = sar;
    if (sar.num) out->sample_aspect_ratio = sar;
  }
  ost.EncodingNeeded = 0;
}

void TTranscodeRun::SetupEncoding(int index, TOutputStream& ost, TInputStream& ist) {
  AVCodecContext* enc = ost.EncoderContext();
  const AVCodecParameters* in = ist.Stream->codecpar;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      ost.Fifo.reset(FF.av_audio_fifo_alloc(enc->sample_fmt, std::max(enc->ch_layout.nb_channels, 1), 1024));
      if (!ost.Fifo) throw FFmpegException("av_fifo_alloc fail");
      ost.ConversionPair = NoConversionPair;
      ost.AudioResample = (enc->sample_rate != in->sample_rate || T.Opt.AudioSyncMethod > 1) ? 1 : 0;
      ist.DecodingNeeded = 1;
      ost.EncodingNeeded = 1;
      ost.ResampleSampleFmt = FF.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(in->format));
      ost.ResampleChannels = in->ch_layout.nb_channels;
      ost.ResampleSampleRate = in->sample_rate;
      break;
    case AVMEDIA_TYPE_VIDEO: {
      if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
      // A turned stream's pictures reach the output upright.
      const TFilterSource shown = FilterSourceOf(ist);
      const int inFormat = in->format;
      ost.VideoResample =
          (enc->width != shown.Width || enc->height != shown.Height || enc->pix_fmt != inFormat) ? 1 : 0;
      const int swsFlags = ScalerFlags();
      if (ost.VideoResample && !T.FVideoFiltersSet) {
        ost.TempPicture = NewEncoderPicture(*enc);
        T.Opt.ScalerFlags = swsFlags;
        ost.ScalerContext = NewScaler(shown.Width, shown.Height, shown.PixelFormat, *enc, swsFlags);
        ost.SetupHeight = shown.Height;
        ost.SetupWidth = shown.Width;
      }
      if (ost.VideoResample) enc->bits_per_raw_sample = 0;
      ost.ResampleHeight = shown.Height;
      ost.ResampleWidth = shown.Width;
      ost.ResamplePixFmt = inFormat;
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      T.SetOpenErrorText("");
      if (T.FVideoFiltersSet) {
        auto graph = std::make_unique<TVideoFilterGraph>();
        if (graph->ConfigureFilters(FilterSourceOf(ist), enc->width, enc->height, enc->pix_fmt, T.Opt.VideoFilters,
                                    swsFlags) < 0)
          FailFilterSetUp();
        // The chain may crop or pad: the encoder takes what leaves the graph.
        enc->width = graph->Width();
        enc->height = graph->Height();
        FilterGraphs[static_cast<std::size_t>(index)] = std::move(graph);
      }
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      // Today's libraries open no encoder without a time base; a subtitle
      // reaches its encoder with its times in microseconds.
      if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AV_TIME_BASE_Q;
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      break;
    default:
      throw FFmpegException("invalid codec_type of output stream");
  }
  if (ost.EncodingNeeded && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) OpenPassLogFile(index, ost);
}

TFilterSource TTranscodeRun::FilterSourceOf(const TInputStream& ist) {
  const TPictureShape shown = UprightShape(*ist.Stream, ist.Turn());
  TFilterSource source;
  source.Width = shown.Width;
  source.Height = shown.Height;
  source.PixelFormat = static_cast<AVPixelFormat>(ist.Stream->codecpar->format);
  source.SampleAspect = shown.SampleAspect;
  return source;
}

void TTranscodeRun::FailFilterSetUp() {
  const std::string text = T.OpenErrorText().empty() ? std::string("Error opening filters!")
                                                     : "Error opening filters: " + T.OpenErrorText();
  T.SetOpenErrorText(text);
  throw FFmpegException(text);
}

int TTranscodeRun::ScalerFlags() {
  std::int64_t flags = T.Opt.ScalerFlags;
  if (T.HasStoredOptions() && T.OptionContexts().ScalerOptions)
    FF.av_opt_get_int(T.OptionContexts().ScalerOptions.get(), "sws_flags", 0, &flags);
  return static_cast<int>(flags);
}

// ---- two-pass statistics -------------------------------------------------------------

void TTranscodeRun::OpenPassLogFile(int index, TOutputStream& ost) {
  AVCodecContext* enc = ost.EncoderContext();
  std::string name = FormatText("%s-%d.log", T.Opt.PassLogFilename.empty() ? std::string("ffmpeg2pass")
                                                                          : T.Opt.PassLogFilename,
                                index);
  if (name.size() >= 1024) name.resize(1023);
  // Encoders that keep their statistics themselves (libx264) are told where;
  // they would otherwise write into the current folder.
  const bool ownFile = enc->priv_data && FF.av_opt_find(enc->priv_data, "stats", nullptr, 0, 0);
  if (ownFile) FF.av_opt_set(enc->priv_data, "stats", name.c_str(), 0);
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    if (ownFile) return;
    ost.LogFile.reset(std::fopen(name.c_str(), "wb"));
    if (!ost.LogFile) throw FFmpegException(FormatText("Cannot write log file %s for pass-1 encoding", name));
    return;
  }
  std::uint8_t* buffer = nullptr;
  int size = 0;
  const int ret = ReadWholeFile(name, buffer, size);
  if (ret == AVERROR(ENOMEM))
    throw FFmpegException(
        FormatText("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name));
  if (ret < 0)
    throw FFmpegException(FormatText("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name));
  FF.av_freep(&enc->stats_in);
  enc->stats_in = reinterpret_cast<char*>(buffer);
}

// ---- forced key frames ------------------------------------------------------------------

void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& text, TOutputStream& ost, const AVCodecContext& enc) {
  const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  ost.ForcedKeyFrames.clear();
  ost.ForcedKeyFrames.reserve(count);
  ost.ForcedKeyFrameIndex = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Each piece is read on its own (today's time parser refuses a trailing
    // list); a refusal quotes the text from that piece to the end.
    const std::size_t comma = text.find(',', from);
    const std::string piece = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    std::int64_t us = 0;
    if (FF.av_parse_time(&us, piece.c_str(), 1) < 0)
      throw FFmpegException(FormatText("Invalid %s specification for %s: %s", "duration", "force_key_frames",
                                       text.substr(from)));
    ost.ForcedKeyFrames.push_back(FF.av_rescale_q(us, AV_TIME_BASE_Q, enc.time_base));
    from = comma == std::string::npos ? text.size() : comma + 1;
  }
}

// ---- first clocks ----------------------------------------------------------------------------

void TTranscodeRun::InitInputPts() {
  for (auto& ist : InputStreams) {
    const AVRational rate = ist->Stream->avg_frame_rate;
    ist->Pts = 0;
    if (rate.num && rate.den)
      ist->Pts = -static_cast<std::int64_t>(
          std::nearbyint(ist->Stream->codecpar->video_delay * 1000000.0 / av_q2d(rate)));
    ist->NextPts = AV_NOPTS_VALUE;
    InitPtsCorrection(ist->PtsCorrection);
    ist->IsStart = 1;
  }
}
