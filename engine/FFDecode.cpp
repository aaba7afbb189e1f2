// The media file reader: opening, closing and adopting a format context, and
// the file and stream information records.
#include "FFDecode.h"

#include "FFDecode_limits.h"
#include "FFDecode_probe.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFUtils_upright.h"
#include "UnicodeProtocol.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The leading decimal number of a tag value ("2009-05-01" -> 2009,
// "3/12" -> 3); nothing when the value does not start with a digit.
bool LeadingInteger(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  std::int64_t number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    number = std::min<std::int64_t>(number * 10 + (text[i] - '0'), std::numeric_limits<std::int32_t>::max());
  value = static_cast<std::int32_t>(number);
  return true;
}

std::int64_t MicrosecondsOrMinusOne(std::int64_t value, AVRational timeBase) {
  return value == AV_NOPTS_VALUE ? -1 : FF.av_rescale_q(value, timeBase, MicrosecondBase);
}

// Tells this reader's deadline apart from other checks on the thread.
const char LoadDeadlineKey = 0;

struct TClaimedSize {
  int Width = 0;
  int Height = 0;
};

// What the container says of each stream's picture before any decoder
// has looked.
std::vector<TClaimedSize> ClaimedSizes(const AVFormatContext* ic) {
  std::vector<TClaimedSize> sizes;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    sizes.push_back({ic->streams[i]->codecpar->width, ic->streams[i]->codecpar->height});
  return sizes;
}

// The size of the first video stream whose picture is over the ceiling, or
// {0, 0}. A size the probe found stands; when it found none, because the
// decoder refused the claim, the container's claim stands.
TClaimedSize OversizedPicture(const AVFormatContext* ic, const std::vector<TClaimedSize>& claims) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (StreamKind(st) != AVMEDIA_TYPE_VIDEO) continue;
    TClaimedSize size{par->width, par->height};
    if (size.Width <= 0 && size.Height <= 0 && i < claims.size()) size = claims[i];
    // No size at all is for the decoder to find, not a claim.
    if ((size.Width > 0 || size.Height > 0) && !PictureSizeAllowed(size.Width, size.Height)) return size;
  }
  return {};
}

}  // namespace

// ---- TCustomDecoder ----------------------------------------------------------------------

TCustomDecoder::TCustomDecoder() : FInput(std::make_unique<TFormatInput>()) { TCustomDecoder::RefreshInfo(); }

TCustomDecoder::~TCustomDecoder() { TCustomDecoder::CloseFile(); }

void TCustomDecoder::CheckLibraries() {
  constexpr struct {
    TLibraryId Id;
    const char* Text;
  } kRequired[] = {
      {libAvcodec, "LibAVCodec not loaded."},
      {libAvformat, "LibAVFormat not loaded."},
      {libAvutil, "LibAVUtil not loaded."},
      {libSwscale, "LibSwScale not loaded."},
  };
  for (const auto& row : kRequired)
    if (!FFLoader().LibLoaded(row.Id)) throw FFmpegException(row.Text);
}

void TCustomDecoder::ReportMessage(int ffmpegLevel, const std::string& text) {
  LogMessage(this, FFmpegToLogLevel(ffmpegLevel), text);
  FLastError = text;
}

bool TCustomDecoder::LoadFile(const std::string& fileName, const std::string& formatName) {
  CheckLibraries();
  CloseFile();

  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = FF.av_find_input_format(formatName.c_str());
    if (!format) {
      FLastError = FormatText("Unknown input format: %s", formatName);
      return false;
    }
  }

  // The libraries call the context's interrupt callback while they read;
  // past the deadline it tells them to stop.
  using TClock = std::chrono::steady_clock;
  const TClock::time_point deadline = TClock::now() + FLoadTimeLimit;
  bool timedOut = false;
  const TScopedInterruptCheck deadlineCheck(
      &LoadDeadlineKey, [deadline, &timedOut](void*) { return timedOut = timedOut || TClock::now() >= deadline; },
      this);
  const auto failTimedOut = [&] {
    ReportMessage(AV_LOG_ERROR, FormatText("%s: reading the file took more than %f seconds", fileName,
                                           std::chrono::duration<double>(FLoadTimeLimit).count()));
    CloseFile();
    return false;
  };

  const std::string url = FileNameToURL(fileName);
  // One open of the file into `input`, probed within `bounds` where given,
  // with what the container claimed of each picture before the probe.
  struct TOpened {
    int OpenResult = 0;
    bool Probed = false;
    std::vector<TClaimedSize> Claims;
  };
  const auto openOnce = [&](TFormatInput& input, const TProbeBounds* bounds) {
    TOpened opened;
    AVFormatContext* context = FF.avformat_alloc_context();
    if (!context) {
      opened.OpenResult = AVERROR(ENOMEM);
      return opened;
    }
    context->flags |= AVFMT_FLAG_NONBLOCK;
    context->interrupt_callback = EngineInterruptCB();
    if (bounds) RaiseProbeBounds(context, *bounds);
    AVDictionary* options = nullptr;
    AddInputOpenOptions(url, format != nullptr, &options);
    // `input` owns the context from here on, also when the open fails.
    opened.OpenResult = input.Open(url, format, &options, context);
    FF.av_dict_free(&options);
    if (opened.OpenResult < 0) return opened;
    opened.Claims = ClaimedSizes(input.Context());
    // An interrupted probe may still answer success with half the facts.
    opened.Probed = FindStreamInfoWithinLimits(input.Context()) >= 0 && !timedOut;
    return opened;
  };

  FOwnsContext = true;
  TOpened first = openOnce(*FInput, nullptr);
  if (timedOut) return failTimedOut();
  if (first.OpenResult < 0) {
    ReportMessage(AV_LOG_ERROR, PrintError(fileName, first.OpenResult));
    CloseFile();
    return false;
  }
  FFormatContext = FInput->Context();
  if (!first.Probed) {
    FLastError = FormatText("%s: could not find codec parameters", fileName);
    CloseFile();
    return false;
  }
  std::vector<TClaimedSize> claims = std::move(first.Claims);
  // A second pass, with wider bounds, only for a file whose first probe left
  // a stream unseen. The first open stays until the second has answered:
  // should the second fail, or run out of time, the file is what the first
  // probe found.
  if (const std::optional<TProbeBounds> further = FurtherProbeBounds(FFormatContext, this)) {
    auto furtherInput = std::make_unique<TFormatInput>();
    TOpened again = openOnce(*furtherInput, &*further);
    if (again.Probed) {
      FInput = std::move(furtherInput);
      FFormatContext = FInput->Context();
      claims = std::move(again.Claims);
    } else {
      const std::string reason = timedOut ? FormatText("%s: the time to read the file ran out", fileName)
                                 : again.OpenResult < 0
                                     ? PrintError(fileName, again.OpenResult)
                                     : FormatText("%s: could not find codec parameters", fileName);
      NoteFurtherProbeFailed(this, reason);
    }
  }
  if (const TClaimedSize size = OversizedPicture(FFormatContext, claims); size.Width || size.Height) {
    ReportMessage(AV_LOG_ERROR, FormatText("%s: picture size %dx%d is over the limit of %d pixels", fileName,
                                           size.Width, size.Height, MaxPicturePixels));
    CloseFile();
    return false;
  }
  RefreshInfo();
  FForcedFormatName = formatName;
  return true;
}

void TCustomDecoder::CloseFile() {
  FForcedFormatName.clear();
  // Only a file this reader opened sits in FInput; an adopted context is
  // just let go.
  FInput->Close();
  FFormatContext = nullptr;
  RefreshInfo();
}

void TCustomDecoder::RefreshInfo() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  AVFormatContext* ic = FFormatContext;
  if (!ic) return;

  // Formats that open no file of their own (image sequences) have no I/O
  // context and so no size; a missing size is 0 as the library used to say.
  std::int64_t size = ic->pb ? FF.avio_size(ic->pb) : 0;
  if (size <= 0) {
    const std::string name = URLToFileName(ic->url ? ic->url : "");
    if (FileExistsW(name))
      size = GetFileSizeW(name);
    else if (size < 0)
      size = -1;
  }
  FFileSize = size;

  FStreamCount = static_cast<int>(ic->nb_streams);
  FProgramCount = static_cast<int>(ic->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    switch (StreamKind(ic->streams[i])) {
      case AVMEDIA_TYPE_VIDEO:
        ++FVideoStreamCount;
        if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = index;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = index;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = index;
        break;
      default:
        break;
    }
  }
}

void TCustomDecoder::SetFormatContext(AVFormatContext* context) {
  if (context == FFormatContext) return;
  CheckLibraries();
  CloseFile();
  FOwnsContext = false;
  FFormatContext = context;
  RefreshInfo();
}

void TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& info) {
  info = TFileStreamInfo{};
  const AVFormatContext* ic = FFormatContext;
  if (!ic) {
    ReportMessage(AV_LOG_WARNING, "file not loaded.");
    return;
  }
  // A stream whose clock lies hours from the others' (a broken clock) would
  // make a file of seconds read as lasting for weeks.
  const TFileSpan span = SoundFileSpan(ic, DefaultJumpThresholdUs);
  info.StartTime = span.StartTime == AV_NOPTS_VALUE ? -1 : span.StartTime;
  info.Duration = span.Duration == AV_NOPTS_VALUE ? -1 : span.Duration;
  info.BitRate = ClampToInt32(ic->bit_rate);
  // The container no longer carries these fields: the year and track come
  // from the tags that replaced them, and there is no time stamp.
  info.Timestamp = 0;
  info.Year = 0;
  if (!LeadingInteger(GetMetadataValue(ic->metadata, "date", ""), info.Year))
    LeadingInteger(GetMetadataValue(ic->metadata, "year", ""), info.Year);
  info.Track = 0;
  LeadingInteger(GetMetadataValue(ic->metadata, "track", ""), info.Track);
  info.Title = GetMetadataValue(ic->metadata, "title", "");
  info.Author = GetMetadataValue(ic->metadata, "author", "");
  info.CopyrightText = GetMetadataValue(ic->metadata, "copyright", "");
  info.Comment = GetMetadataValue(ic->metadata, "comment", "");
  info.Album = GetMetadataValue(ic->metadata, "album", "");
  info.Genre = GetMetadataValue(ic->metadata, "genre", "");
}

AVStream* TCustomDecoder::QueryStream(int streamIndex, int mediaType) {
  const bool audio = mediaType == AVMEDIA_TYPE_AUDIO;
  if (!FFormatContext) {
    ReportMessage(AV_LOG_WARNING, "file not loaded.");
    return nullptr;
  }
  if (streamIndex < 0) {
    streamIndex = audio ? FFirstAudioStreamIndex : FFirstVideoStreamIndex;
    if (streamIndex < 0) {
      ReportMessage(AV_LOG_ERROR, audio ? "no audio stream." : "no video stream.");
      return nullptr;
    }
  } else if (streamIndex >= FStreamCount) {
    ReportMessage(AV_LOG_ERROR, FormatText("stream index #%d is invalid.", streamIndex));
    return nullptr;
  }
  AVStream* stream = FFormatContext->streams[streamIndex];
  if (StreamKind(stream) != mediaType) {
    ReportMessage(AV_LOG_ERROR, FormatText(audio ? "stream #%d is not audio stream."
                                                 : "stream #%d is not video stream.",
                                           streamIndex));
    return nullptr;
  }
  return stream;
}

namespace {

// The part both stream records share.
template <typename TInfo>
void FillCommonStreamInfo(const AVStream* stream, TInfo& info) {
  const AVCodecParameters* par = stream->codecpar;
  info.Language = GetMetadataValue(stream->metadata, "language", "");
  info.CodecName = GetCodecName(par->codec_id, par->codec_tag, false);
  const AVRational timeBase = UsableTimeBase(stream->time_base);
  info.StartTime = stream->start_time;
  info.StartTimeUs = MicrosecondsOrMinusOne(stream->start_time, timeBase);
  info.Duration = stream->duration;
  info.DurationUs = MicrosecondsOrMinusOne(stream->duration, timeBase);
  info.BitRate = ClampToInt32(par->bit_rate);
}

}  // namespace

void TCustomDecoder::GetAudioStreamInfo(int streamIndex, TAudioStreamInfo& info) {
  info = TAudioStreamInfo{};
  const AVStream* stream = QueryStream(streamIndex, AVMEDIA_TYPE_AUDIO);
  if (!stream) return;
  FillCommonStreamInfo(stream, info);
  const AVCodecParameters* par = stream->codecpar;
  info.AudioChannels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
}

void TCustomDecoder::GetVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) {
  info = TVideoStreamInfo{};
  const AVStream* stream = QueryStream(streamIndex, AVMEDIA_TYPE_VIDEO);
  if (!stream) return;
  FillCommonStreamInfo(stream, info);
  const AVCodecParameters* par = stream->codecpar;
  // The size and pixel shape a player shows, which a conversion takes too.
  const TPictureShape shown = UprightShape(*stream, ReadDisplayTurn(stream).Turn);
  const int width = shown.Width, height = shown.Height;
  info.Height = height;
  info.Width = width;
  // An unknown aspect (0/1) or a picture without height has no ratio.
  const AVRational sar = shown.SampleAspect;
  info.DisplayAspectRatio = (height == 0 || sar.num == 0 || sar.den == 0)
                                ? 0.0f
                                : static_cast<float>(av_q2d(sar) * width / height);
  info.PixelFormat = par->format;
  const AVRational rate =
      (stream->avg_frame_rate.num != 0 && stream->avg_frame_rate.den != 0) ? stream->avg_frame_rate
                                                                           : stream->r_frame_rate;
  info.FrameRateNum = rate.num;
  info.FrameRateDen = rate.den;
}

std::string TCustomDecoder::GetFileName() {
  if (!FFormatContext) {
    ReportMessage(AV_LOG_WARNING, "file not loaded.");
    return {};
  }
  return URLToFileName(FFormatContext->url ? FFormatContext->url : "");
}
