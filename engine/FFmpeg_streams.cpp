#include "FFmpeg_streams.h"

#include "FFLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string_view>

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

// Encoders and containers whose list of pixel formats is not the whole
// story.
//
// JPEG: below "unofficial" strictness the encoders accept limited-range YUV
// next to the full-range J formats. At "normal" strictness and above MJPEG
// lists limited-range YUV too but refuses it when opened ("Non full-range YUV
// is non-standard"), and of the J formats the players of motion JPEG take
// 4:2:0 and 4:2:2, the two the encoder had before it learnt 4:4:4.
//
// H.264: libx264 now encodes 4:2:2, 4:4:4 and 10-bit pictures as well, into
// the High 10 and High 4:2:2/4:4:4 profiles that the devices of the presets,
// Flash players and browsers cannot play. At "normal" strictness it gets
// 8-bit 4:2:0, its only format when the presets were made and still the first
// it lists; who asks for unofficial output gets the encoder's whole list.
//
// Raw pictures: AVI and QuickTime tag only some raw formats, and the muxers
// write any other into a file nothing reads back ("... rawvideo cannot be
// written to avi, output file will be unreadable"). So at any strictness a
// raw picture in them keeps a format they tag, else becomes the common one of
// its family: 4:2:0 (AVI) or 4:2:2 (QuickTime) for YUV, 24-bit RGB for RGB
// and palette pictures.
//
// MPEG-2 for DVD and SVCD: the players decode 4:2:0 only (the discs' Main
// Profile), while the encoder also takes 4:2:2.
constexpr AVPixelFormat kYuv420[] = {AV_PIX_FMT_YUV420P};
constexpr AVPixelFormat kMjpegUnofficial[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                             AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P};
constexpr AVPixelFormat kMjpegStrict[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P};
constexpr AVPixelFormat kLjpegUnofficial[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                             AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
                                             AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                             AV_PIX_FMT_BGRA};
// Tagged as I420, YUY2, UYVY, and as plain 24- and 32-bit bitmaps.
constexpr AVPixelFormat kAviRaw[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422,
                                    AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA};
// Tagged as 2vuy, yuvs, and as plain 24- and 32-bit "raw ".
constexpr AVPixelFormat kMovRaw[] = {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24,
                                    AV_PIX_FMT_ARGB};

enum class TStrictness : std::uint8_t {
  Any,
  Unofficial,  // at or below FF_COMPLIANCE_UNOFFICIAL
  Normal,      // above it
};

enum class TSourceFamily : std::uint8_t { Any, Rgb };

struct TPixelFormatRule {
  AVCodecID Codec;
  TStrictness Strictness;
  std::string_view Container;  // the muxer's name; empty for any container
  TSourceFamily Source;        // the family of the picture the stream is given
  std::span<const AVPixelFormat> Formats;  // the formats kept as they come
  AVPixelFormat Otherwise;  // taken for any other; none: the encoder's first listed
};

// The first row that fits decides; without one the encoder's list does.
constexpr TPixelFormatRule kPixelFormatRules[] = {
    {AV_CODEC_ID_MJPEG, TStrictness::Unofficial, {}, TSourceFamily::Any, kMjpegUnofficial, AV_PIX_FMT_NONE},
    {AV_CODEC_ID_MJPEG, TStrictness::Normal, {}, TSourceFamily::Any, kMjpegStrict, AV_PIX_FMT_NONE},
    {AV_CODEC_ID_LJPEG, TStrictness::Unofficial, {}, TSourceFamily::Any, kLjpegUnofficial, AV_PIX_FMT_NONE},
    {AV_CODEC_ID_H264, TStrictness::Normal, {}, TSourceFamily::Any, kYuv420, AV_PIX_FMT_NONE},
    {AV_CODEC_ID_RAWVIDEO, TStrictness::Any, "avi", TSourceFamily::Rgb, kAviRaw, AV_PIX_FMT_BGR24},
    {AV_CODEC_ID_RAWVIDEO, TStrictness::Any, "avi", TSourceFamily::Any, kAviRaw, AV_PIX_FMT_YUV420P},
    {AV_CODEC_ID_RAWVIDEO, TStrictness::Any, "mov", TSourceFamily::Rgb, kMovRaw, AV_PIX_FMT_RGB24},
    {AV_CODEC_ID_RAWVIDEO, TStrictness::Any, "mov", TSourceFamily::Any, kMovRaw, AV_PIX_FMT_UYVY422},
    {AV_CODEC_ID_MPEG2VIDEO, TStrictness::Any, "dvd", TSourceFamily::Any, kYuv420, AV_PIX_FMT_YUV420P},
    {AV_CODEC_ID_MPEG2VIDEO, TStrictness::Any, "vob", TSourceFamily::Any, kYuv420, AV_PIX_FMT_YUV420P},
    {AV_CODEC_ID_MPEG2VIDEO, TStrictness::Any, "svcd", TSourceFamily::Any, kYuv420, AV_PIX_FMT_YUV420P},
};

bool Fits(const TPixelFormatRule& rule, const AVCodecContext& enc, const AVCodec* codec,
          const AVOutputFormat* container) {
  if (rule.Codec != codec->id) return false;
  const bool unofficial = enc.strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL;
  if (rule.Strictness == TStrictness::Unofficial && !unofficial) return false;
  if (rule.Strictness == TStrictness::Normal && unofficial) return false;
  if (!rule.Container.empty() && !(container && container->name && rule.Container == container->name))
    return false;
  if (rule.Source == TSourceFamily::Rgb) {
    const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(enc.pix_fmt);
    if (!desc || !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) return false;
  }
  return true;
}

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

namespace {

// Encoders that refuse other rates or channel counts when opened but list
// none (measured on this build's encoders). Channels 0: whatever is listed;
// MaxChannels: any count up to it (the WMA encoders take mono or stereo).
struct TUnlistedAudioLimits {
  AVCodecID Codec;
  std::span<const int> Rates;
  int Channels;
  int MaxChannels = 0;
};
constexpr int k8000[] = {8000};
constexpr int k16000[] = {16000};
constexpr int k22050[] = {22050};
constexpr int kNellymoserRates[] = {8000, 11025, 16000, 22050, 44100};
constexpr int kSwfAdpcmRates[] = {11025, 22050, 44100};
constexpr TUnlistedAudioLimits kUnlistedAudioLimits[] = {
    {AV_CODEC_ID_AMR_NB, k8000, 1},         {AV_CODEC_ID_AMR_WB, k16000, 1},
    {AV_CODEC_ID_GSM, k8000, 0},            {AV_CODEC_ID_GSM_MS, k8000, 0},
    {AV_CODEC_ID_ADPCM_G726, k8000, 1},     {AV_CODEC_ID_ADPCM_G726LE, k8000, 1},
    {AV_CODEC_ID_NELLYMOSER, kNellymoserRates, 0}, {AV_CODEC_ID_ADPCM_SWF, kSwfAdpcmRates, 0},
    {AV_CODEC_ID_ROQ_DPCM, k22050, 0},
    {AV_CODEC_ID_WMAV1, {}, 0, 2},          {AV_CODEC_ID_WMAV2, {}, 0, 2},
};

const TUnlistedAudioLimits* UnlistedLimits(const AVCodec* codec) {
  for (const auto& limits : kUnlistedAudioLimits)
    if (limits.Codec == codec->id) return &limits;
  return nullptr;
}

std::span<const int> SupportedRates(const AVCodec* codec) {
  const auto listed = EncoderList(codec->supported_samplerates, 0);
  if (!listed.empty()) return listed;
  const TUnlistedAudioLimits* limits = UnlistedLimits(codec);
  return limits ? limits->Rates : std::span<const int>{};
}

// The encoder's layouts, or the default layout of its one known count.
std::vector<AVChannelLayout> SupportedLayouts(const AVCodec* codec) {
  std::vector<AVChannelLayout> layouts;
  if (codec->ch_layouts) {
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) layouts.push_back(*l);
  } else if (const TUnlistedAudioLimits* limits = UnlistedLimits(codec)) {
    const int from = limits->Channels > 0 ? limits->Channels : 1;
    const int to = limits->Channels > 0 ? limits->Channels : limits->MaxChannels;
    for (int channels = from; channels <= to; ++channels) {
      AVChannelLayout layout{};
      FF.av_channel_layout_default(&layout, channels);
      layouts.push_back(layout);
    }
  }
  return layouts;
}

}  // namespace

void ChooseChannelLayout(void* sender, AVCodecContext& enc, const AVCodec* codec) {
  if (!codec) return;
  // Listed layouts are native-order masks or defaults: nothing to free.
  const std::vector<AVChannelLayout> layouts = SupportedLayouts(codec);
  if (layouts.empty()) return;
  const int wanted = enc.ch_layout.nb_channels;
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout& layout : layouts)
    if (FF.av_channel_layout_compare(&layout, &enc.ch_layout) == 0) return;
  for (const AVChannelLayout& layout : layouts)
    if (!best || std::abs(layout.nb_channels - wanted) < std::abs(best->nb_channels - wanted)) best = &layout;
  if (best->nb_channels != wanted)
    LogMessageFmt(sender, llWarning, "Requested number of channels unsupported using closest supported (%d)",
                  best->nb_channels);
  FF.av_channel_layout_uninit(&enc.ch_layout);
  if (FF.av_channel_layout_copy(&enc.ch_layout, best) < 0) FF.av_channel_layout_default(&enc.ch_layout, best->nb_channels);
}

void ChooseSampleRate(void* sender, AVCodecContext& enc, const AVCodec* codec) {
  if (!codec) return;
  const auto rates = SupportedRates(codec);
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

void ChoosePixelFormat(AVCodecContext& enc, const AVCodec* codec, const AVOutputFormat* container) {
  if (!codec) return;
  const auto listed = EncoderList(codec->pix_fmts, AV_PIX_FMT_NONE);
  const auto rule = std::find_if(std::begin(kPixelFormatRules), std::end(kPixelFormatRules),
                                 [&](const TPixelFormatRule& r) { return Fits(r, enc, codec, container); });
  const std::span<const AVPixelFormat> searched = rule != std::end(kPixelFormatRules) ? rule->Formats : listed;
  if (searched.empty() || Contains(searched, enc.pix_fmt)) return;
  if (rule != std::end(kPixelFormatRules) && rule->Otherwise != AV_PIX_FMT_NONE)
    enc.pix_fmt = rule->Otherwise;
  else if (!listed.empty())
    enc.pix_fmt = listed.front();
}

namespace {

// Frame sizes encoders refuse (measured on the encoders of this build; the
// others take any size, odd ones included): RealVideo 1.0 wants multiples of
// 16, 2.0 multiples of 4, the WMV encoders an even width, and H.264 whole
// chroma samples, which the pixel format's subsampling tells.
struct TSizeRule {
  AVCodecID Codec;
  int MultipleW;
  int MultipleH;
  bool WholeChroma;
};
constexpr TSizeRule kSizeRules[] = {{AV_CODEC_ID_RV10, 16, 16, false},
                                    {AV_CODEC_ID_RV20, 4, 4, false},
                                    {AV_CODEC_ID_WMV1, 2, 1, false},
                                    {AV_CODEC_ID_WMV2, 2, 1, false},
                                    {AV_CODEC_ID_H264, 1, 1, true}};

// H.263 (not H.263+) codes only its five picture formats.
constexpr int kH263Sizes[][2] = {{1408, 1152}, {704, 576}, {352, 288}, {176, 144}, {128, 96}};

int RoundDown(int value, int multiple) { return std::max(multiple, value / multiple * multiple); }

}  // namespace

void FitFrameSize(void* sender, AVCodecContext& enc, const AVCodec* codec) {
  if (!codec || enc.width <= 0 || enc.height <= 0) return;
  int width = enc.width, height = enc.height;
  if (codec->id == AV_CODEC_ID_H263) {
    // The largest format that fits, else the smallest there is.
    const auto* fit = std::find_if(std::begin(kH263Sizes), std::end(kH263Sizes),
                                   [&](const int* s) { return s[0] <= width && s[1] <= height; });
    const int* size = fit != std::end(kH263Sizes) ? *fit : kH263Sizes[4];
    width = size[0];
    height = size[1];
  } else {
    int multipleW = 1, multipleH = 1;
    for (const auto& rule : kSizeRules) {
      if (rule.Codec != codec->id) continue;
      multipleW = rule.MultipleW;
      multipleH = rule.MultipleH;
      if (const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(enc.pix_fmt); desc && rule.WholeChroma) {
        multipleW = std::max(multipleW, 1 << desc->log2_chroma_w);
        multipleH = std::max(multipleH, 1 << desc->log2_chroma_h);
      }
    }
    width = RoundDown(width, multipleW);
    height = RoundDown(height, multipleH);
  }
  if (width == enc.width && height == enc.height) return;
  LogMessageFmt(sender, llWarning, "Frame size %dx%d is not supported by encoder %s, using %dx%d", enc.width,
                enc.height, codec->name, width, height);
  enc.width = width;
  enc.height = height;
}

double GetSyncPts(std::int64_t syncInputPts, std::int64_t startTime) {
  return static_cast<double>(syncInputPts - startTime) / 1000000.0;
}
