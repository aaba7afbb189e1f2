#include "FFmpeg_streams.h"

#include "FFLog.h"

#include <cstdlib>
#include <span>

namespace {

// A list ended by `end`, as the encoders give their formats and rates.
template <typename T>
std::span<const T> EncoderList(const T* list, T end) {
  if (!list) return {};
  std::size_t n = 0;
  while (list[n] != end) ++n;
  return {list, n};
}

template <typename T>
bool Contains(std::span<const T> list, T value) {
  for (const T& item : list)
    if (item == value) return true;
  return false;
}

// JPEG encoders whose own list is not the whole story. Below "unofficial"
// strictness they accept limited-range YUV next to the full-range J formats.
// At "normal" strictness and above MJPEG lists limited-range YUV too but
// refuses it when opened ("Non full-range YUV is non-standard"), so only the J
// formats may be kept there.
constexpr AVPixelFormat kMjpegUnofficial[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                             AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P};
constexpr AVPixelFormat kMjpegStrict[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                         AV_PIX_FMT_YUVJ444P};
constexpr AVPixelFormat kLjpegUnofficial[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                             AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
                                             AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                             AV_PIX_FMT_BGRA};

struct TPixelFormatRule {
  AVCodecID Codec;
  bool Unofficial;  // for strictness at or below FF_COMPLIANCE_UNOFFICIAL, else above it
  std::span<const AVPixelFormat> Formats;
};

constexpr TPixelFormatRule kPixelFormatRules[] = {
    {AV_CODEC_ID_MJPEG, true, kMjpegUnofficial},
    {AV_CODEC_ID_MJPEG, false, kMjpegStrict},
    {AV_CODEC_ID_LJPEG, true, kLjpegUnofficial},
};

}  // namespace

TOutputStream& NewOutputStream(TOutputStreamTable& table, const AVFormatContext* outputFile,
                               int fileIndex) {
  if (!outputFile || outputFile->nb_streams == 0)
    throw std::logic_error("NewOutputStream: the output file has no stream yet");
  const int k = static_cast<int>(outputFile->nb_streams) - 1;
  GrowArray(table, static_cast<std::int64_t>(outputFile->nb_streams));
  try {
    table[k] = std::make_unique<TOutputStream>();
  } catch (const std::bad_alloc&) {
    throw FFmpegException("Could not alloc output stream");
  }
  TOutputStream& ost = *table[k];
  ost.FileIndex = fileIndex;
  ost.StreamIndex = k;
  return ost;
}

void ChooseSampleFormat(AVCodecContext& enc, const AVCodec* codec) {
  if (!codec) return;
  const auto formats = EncoderList(codec->sample_fmts, AV_SAMPLE_FMT_NONE);
  if (formats.empty() || Contains(formats, enc.sample_fmt)) return;
  enc.sample_fmt = formats.front();
}

void ChooseSampleRate(void* sender, AVCodecContext& enc, const AVCodec* codec) {
  if (!codec) return;
  const auto rates = EncoderList(codec->supported_samplerates, 0);
  if (rates.empty()) return;
  int best = rates.front();
  std::int64_t bestDistance = std::llabs(static_cast<std::int64_t>(enc.sample_rate) - best);
  for (const int rate : rates) {
    const std::int64_t distance = std::llabs(static_cast<std::int64_t>(enc.sample_rate) - rate);
    if (distance < bestDistance) {
      best = rate;
      bestDistance = distance;
    }
  }
  if (best != enc.sample_rate)
    LogMessageFmt(sender, llWarning, "Requested sampling rate unsupported using closest supported (%d)",
                  best);
  enc.sample_rate = best;
}

void ChoosePixelFormat(AVCodecContext& enc, const AVCodec* codec) {
  if (!codec) return;
  const auto listed = EncoderList(codec->pix_fmts, AV_PIX_FMT_NONE);
  if (listed.empty()) return;
  std::span<const AVPixelFormat> searched = listed;
  const bool unofficial = enc.strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL;
  for (const auto& rule : kPixelFormatRules)
    if (rule.Codec == codec->id && rule.Unofficial == unofficial) {
      searched = rule.Formats;
      break;
    }
  if (!Contains(searched, enc.pix_fmt)) enc.pix_fmt = listed.front();
}

double GetSyncPts(std::int64_t syncInputPts, std::int64_t startTime) {
  return static_cast<double>(syncInputPts - startTime) / 1000000.0;
}
