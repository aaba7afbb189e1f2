/*
 * Writes small media files for tests through the FFmpeg libraries. A parameter set picks the
 * container, the encoders, the sizes and any deliberate faults. TFixtureWriter::Run checks the
 * set, opens the muxer, adds the video, audio and cover streams and writes the header, then feeds
 * drawn pictures and tones to the encoders, always serving whichever stream is furthest behind so
 * the muxer receives them interleaved. Each packet from the stream encoders passes through
 * WritePackets, where a lead MP3 frame, timestamp jumps and a cut-short packet can be applied
 * before it is rescaled and muxed. After the trailer, two byte-level rewrites can follow: AVI
 * audio headers turned into a byte clock, and MP4 tags moved ahead of the tracks. A file is
 * removed again unless every step succeeds, and FixtureFile builds each named file once per
 * process.
 */
#include "MediaFixtures.h"

#include "FFUtils_buffers.h"

#include "FFLoad.h"
#include "TestSupport.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace {

struct TOutputDeleter {
  void operator()(AVFormatContext* c) const {
    // Closes the output only when the muxer writes through its own I/O and the file is still open.
    // avio_closep nulls pb, so once Run has closed the file itself, the deleter only frees the
    // context along with the streams and chapters it holds.
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) FF.avio_closep(&c->pb);
    FF.avformat_free_context(c);
  }
};
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputDeleter>;
using TCodecPtr = TCodecContextPtr;
using TSwsPtr = TSwsContextPtr;

// Short names people use that are not muxer names.
constexpr struct {
  std::string_view alias, muxer;
} kMuxerAliases[] = {{"mkv", "matroska"}, {"mpg", "mpeg"}, {"m4a", "ipod"}, {"ogv", "ogg"}};

// Maps an alias to its muxer name. Any other name passes through unchanged, the empty string
// included, and OpenMuxer treats empty as "guess from the file name".
std::string MuxerName(const std::string& container) {
  for (const auto& row : kMuxerAliases)
    if (container == row.alias) return std::string(row.muxer);
  return container;
}

std::string AvErrorText(int code) {
  // Zero-filled, so the text is terminated even when av_strerror writes nothing into it.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  FF.av_strerror(code, text, sizeof text);
  return text;
}

// The libraries chat at info level (libx264 prints its statistics); keep the
// test output to real errors while a fixture is written.
class TQuietLog {
 public:
  TQuietLog() : FLevel(FF.av_log_get_level()) {
    // Only lowers the level: a run already set quieter than errors stays as it is. The destructor
    // puts back whatever level was saved.
    if (FLevel > AV_LOG_ERROR) FF.av_log_set_level(AV_LOG_ERROR);
  }
  ~TQuietLog() { FF.av_log_set_level(FLevel); }
  TQuietLog(const TQuietLog&) = delete;
  TQuietLog& operator=(const TQuietLog&) = delete;

 private:
  int FLevel;
};

// The state of one encoded stream. Run's loop reads next and total to decide between sending a
// frame and flushing, and reads done to skip a stream that has been flushed. packets and bytes
// feed the truncation test and the AVI byte clock.
struct TStreamWriter {
  bool video = false;
  TCodecPtr ctx;
  AVStream* stream = nullptr;
  TSwsPtr sws;        // only when the encoder does not take YUV 4:2:0
  int frameSize = 0;  // audio samples per frame
  bool padLastFrame = false;
  std::int64_t next = 0;   // index of the next frame (video) or sample (audio)
  std::int64_t origin = 0; // pts of the first one, in ctx->time_base
  std::int64_t total = 0;  // frames (video) or samples (audio) to write
  int tones = 0;           // which audio stream's tones (FixtureToneHz)
  std::int64_t packets = 0;
  std::int64_t bytes = 0;  // of the packets written
  bool done = false;
  std::int64_t leadShift = 0;  // ctx->time_base units the sound follows a lead frame by
};

// ---- pictures ---------------------------------------------------------------

bool IsYuv420(AVPixelFormat f) { return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P; }

// Prefers the encoder's first 8-bit 4:2:0 format, since pictures are drawn in YUV 4:2:0 and then
// need no scaler. An encoder with no list gets plain YUV 4:2:0; one that lists no 4:2:0 format
// gets its first listed format.
AVPixelFormat ChoosePixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (IsYuv420(*p)) return *p;
  return codec->pix_fmts[0];
}

// A diagonal gradient that slides one step per frame, a bright square that
// crosses the picture, and chroma that drifts: every frame differs from the
// one before, in luma and in chroma, whatever the size (odd sizes included).
void DrawPattern(AVFrame* f, std::int64_t index) {
  const int w = f->width, h = f->height;
  // Chroma planes are half size, rounded up: a 321-wide picture has 161 chroma columns, so the
  // last odd column still gets chroma.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The square is a sixth of the shorter side, but at least 2 pixels: at 160x120 it is 20 pixels.
  const int box = std::max(2, std::min(w, h) / 6);
  // The square moves 4 pixels per frame and wraps. At 160 wide there are 141 positions, so frame
  // 40 puts it at 160 % 141 = 19. max(1, ...) keeps the modulus positive when the square is wider
  // than the picture.
  const int boxX = int((index * 4) % std::max(1, w - box + 1));
  // Centred vertically: (120 - 20) / 2 = 50.
  const int boxY = (h - box) / 2;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
    for (int x = 0; x < w; ++x) {
      const bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
      // Luma stays in 16..215 outside the square and is 235 inside it. The 3*index term shifts the
      // gradient each frame.
      row[x] = inBox ? 235 : std::uint8_t(16 + (x + y + 3 * index) % 200);
    }
  }
  for (int y = 0; y < ch; ++y) {
    std::uint8_t* u = f->data[1] + std::ptrdiff_t(y) * f->linesize[1];
    std::uint8_t* v = f->data[2] + std::ptrdiff_t(y) * f->linesize[2];
    for (int x = 0; x < cw; ++x) {
      // U varies with the row and V with the column, each drifting at its own rate per frame; both
      // stay in 16..239.
      u[x] = std::uint8_t(16 + (y + 2 * index) % 224);
      v[x] = std::uint8_t(16 + (x + 5 * index) % 224);
    }
  }
}

// BT.601 limited range.
void FillSolid(AVFrame* f, TFixtureColour colour) {
  struct {
    std::uint8_t y, u, v;
  } constexpr yuv[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
  // The enum's value indexes the table, so the row order must follow the order of TFixtureColour.
  const auto& c = yuv[static_cast<int>(colour)];
  // Chroma rows and columns are halved rounding up, so odd sizes fill the last chroma sample as
  // well.
  const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  for (int y = 0; y < f->height; ++y) std::memset(f->data[0] + std::ptrdiff_t(y) * f->linesize[0], c.y, f->width);
  for (int y = 0; y < ch; ++y) {
    std::memset(f->data[1] + std::ptrdiff_t(y) * f->linesize[1], c.u, cw);
    std::memset(f->data[2] + std::ptrdiff_t(y) * f->linesize[2], c.v, cw);
  }
}

// An eighth of the height, the left half of the width, at the top.
void DrawOrientationBand(AVFrame* f) {
  // Clears the picture to limited-range black (luma 16) with neutral chroma (128) first, so only
  // the band carries any brightness.
  const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  for (int y = 0; y < f->height; ++y)
    std::memset(f->data[0] + std::ptrdiff_t(y) * f->linesize[0], 16, f->width);
  for (int y = 0; y < ch; ++y) {
    std::memset(f->data[1] + std::ptrdiff_t(y) * f->linesize[1], 128, cw);
    std::memset(f->data[2] + std::ptrdiff_t(y) * f->linesize[2], 128, cw);
  }
  // The band is luma only and the chroma stays neutral; at 160x120 it covers rows 0 to 14 and
  // columns 0 to 79.
  for (int y = 0; y < f->height / 8; ++y) std::memset(f->data[0] + std::ptrdiff_t(y) * f->linesize[0], 235, f->width / 2);
}

// Even rows carry a left-to-right ramp and odd rows a flat level, so the top and bottom fields of
// each frame hold different pictures.
void DrawInterlacedFields(AVFrame* f) {
  const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  for (int y = 0; y < f->height; ++y) {
    std::uint8_t* row = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
    // At 160 wide the ramp runs from 16 at x = 0 to 16 + 200*159/159 = 216 at the right edge;
    // max(1, ...) keeps a one-pixel-wide picture from dividing by zero.
    for (int x = 0; x < f->width; ++x)
      row[x] = y % 2 == 0 ? std::uint8_t(16 + 200 * x / std::max(1, f->width - 1)) : std::uint8_t(200);
  }
  for (int y = 0; y < ch; ++y) {
    std::memset(f->data[1] + std::ptrdiff_t(y) * f->linesize[1], 128, cw);
    std::memset(f->data[2] + std::ptrdiff_t(y) * f->linesize[2], 128, cw);
  }
}

// ---- sound --------------------------------------------------------------------

void StoreSample(std::uint8_t* at, AVSampleFormat packed, double v) {
  // Writes one sample of v, in -1..1, in the packed form of the format. Planar formats share these
  // cases because the caller passes the packed format. Formats not listed write nothing.
  switch (packed) {
    case AV_SAMPLE_FMT_U8: {
      // Unsigned 8-bit is centred on 128: v = 1 gives 255, v = -1 gives 1 and v = 0 gives 128.
      const std::uint8_t s = std::uint8_t(std::lround(128.0 + v * 127.0));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_S16: {
      const std::int16_t s = std::int16_t(std::lround(v * 32767.0));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_S32: {
      const std::int32_t s = std::int32_t(std::llround(v * 2147483647.0));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_S64: {
      // 9.2e18 stays below the int64 maximum of about 9.22e18, so v = 1 rounds without
      // overflowing.
      const std::int64_t s = std::llround(v * 9.2e18);
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_FLT: {
      const float s = float(v);
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_DBL:
      std::memcpy(at, &v, sizeof v);
      break;
    default:
      break;
  }
}

// Fills a frame with each channel's fixture tone, continuing from sample firstSample so that
// consecutive frames join without a jump in phase.
void FillTone(AVFrame* f, std::int64_t firstSample, int audioStream) {
  const auto format = AVSampleFormat(f->format);
  const auto packed = FF.av_get_packed_sample_fmt(format);
  const bool planar = FF.av_sample_fmt_is_planar(format) != 0;
  const int bytes = FF.av_get_bytes_per_sample(format);
  const int channels = f->ch_layout.nb_channels;
  for (int s = 0; s < f->nb_samples; ++s) {
    // Time comes from the absolute sample index, so the wave carries on across frames and into any
    // padding past the stream's nominal end.
    const double t = double(firstSample + s) / f->sample_rate;
    for (int c = 0; c < channels; ++c) {
      const double v =
          FixtureToneAmplitude * std::sin(2.0 * std::numbers::pi * FixtureToneHz(c, audioStream) * t);
      // Planar audio keeps one plane per channel, while interleaved audio puts the channels side
      // by side: with 2 channels of 2-byte samples, sample 3 of channel 1 sits at (3*2 + 1)*2 = 14
      // bytes.
      std::uint8_t* at = planar ? f->data[c] + std::ptrdiff_t(s) * bytes
                                : f->data[0] + (std::ptrdiff_t(s) * channels + c) * bytes;
      StoreSample(at, packed, v);
    }
  }
}

// An encoder with no list takes any rate. A listed encoder must name the rate exactly; the list
// ends at 0.
bool SupportsSampleRate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return true;
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

// ---- the writer -----------------------------------------------------------------

class TFixtureWriter {
 public:
  // Holds one file's path and parameters. The caller makes one writer per file, calls Run once,
  // and reads Error when Run returns false.
  TFixtureWriter(const std::string& path, const TFixtureParams& params) : FPath(path), FParams(params) {}
  // A file that was created but not finished is removed, so a failed run leaves no half-written
  // fixture for FixtureFile or a test to find.
  ~TFixtureWriter() {
    if (FCreated && !FCommitted) {
      // Close before removing so nothing writes into the unlinked file.
      FOutput.reset();
      std::error_code ec;
      // The error_code form keeps the destructor from throwing when the removal fails.
      std::filesystem::remove(FPath, ec);
    }
  }
  TFixtureWriter(const TFixtureWriter&) = delete;
  TFixtureWriter& operator=(const TFixtureWriter&) = delete;

  bool Run();
  const std::string& Error() const { return FError; }

 private:
  // Records the message and returns false, so each step can end with return Fail(...); Error
  // reports the message set last.
  bool Fail(const std::string& text) {
    FError = text;
    return false;
  }
  // Appends the library's own text for an FFmpeg error code.
  bool Fail(const std::string& text, int code) { return Fail(text + ": " + AvErrorText(code)); }
  bool FindEncoders();
  bool ChooseVideoPixelFormat();
  bool OpenMuxer();
  bool OpenVideoEncoder(int width, int height, bool globalHeader);
  bool AddVideo();
  bool ChangeVideoSize();
  void DrawPicture(AVFrame* f, std::int64_t index) const;
  bool AddAudio(TStreamWriter& s, int tones);
  bool AddChapters();
  bool AddProgrammes();
  bool AddCover();
  bool WriteCover();
  void ShapePacket(TStreamWriter& s);
  bool OpenStream(TStreamWriter& s, const AVCodec* codec, const char* what);
  bool SendNext(TStreamWriter& s);
  bool Flush(TStreamWriter& s);
  bool WritePackets(TStreamWriter& s);
  bool WriteVbrHeaderFrame(TStreamWriter& s);

  std::string FPath;
  TFixtureParams FParams;
  std::string FError;
  const AVCodec* FVideoCodec = nullptr;
  AVPixelFormat FPixelFormat = AV_PIX_FMT_NONE;
  const AVCodec* FAudioCodec = nullptr;
  TOutputPtr FOutput;
  TPacketPtr FPacket;
  TStreamWriter FVideo;
  std::vector<TStreamWriter> FAudio;
  AVStream* FCoverStream = nullptr;
  TPacketPtr FCoverPacket;  // until written
  // FCreated is set once the output file may exist, and FCommitted only after every
  // post-processing step; the destructor removes the file when the first is set and the second is
  // not.
  bool FCreated = false;
  bool FCommitted = false;
};

// Checks the parameters and looks up the encoders before anything is allocated or opened, so a bad
// request fails with a message naming what is wrong rather than with a library error.
bool TFixtureWriter::FindEncoders() {
  // At least one of video or audio must be asked for. A file with only one of them leaves the
  // other codec null, and later steps test that to skip the stream.
  if (FParams.videoCodec.empty() && FParams.audioCodec.empty())
    return Fail("No video or audio encoder given for " + FPath);
  if (FParams.seconds <= 0) return Fail("Duration must be positive");
  if (!FParams.videoCodec.empty()) {
    FVideoCodec = FF.avcodec_find_encoder_by_name(FParams.videoCodec.c_str());
    if (!FVideoCodec) return Fail("Unknown video encoder \"" + FParams.videoCodec + "\"");
    if (FVideoCodec->type != AVMEDIA_TYPE_VIDEO)
      return Fail("\"" + FParams.videoCodec + "\" is not a video encoder");
    if (FParams.width <= 0 || FParams.height <= 0 || FParams.fps <= 0)
      return Fail("Video size and frame rate must be positive");
    if (!ChooseVideoPixelFormat()) return false;
  }
  if (!FParams.audioCodec.empty()) {
    FAudioCodec = FF.avcodec_find_encoder_by_name(FParams.audioCodec.c_str());
    if (!FAudioCodec) return Fail("Unknown audio encoder \"" + FParams.audioCodec + "\"");
    if (FAudioCodec->type != AVMEDIA_TYPE_AUDIO)
      return Fail("\"" + FParams.audioCodec + "\" is not an audio encoder");
    if (FParams.channels <= 0 || FParams.channels > 8) return Fail("Channel count must be 1 to 8");
    if (!SupportsSampleRate(FAudioCodec, FParams.sampleRate))
      return Fail("Encoder \"" + FParams.audioCodec + "\" does not support " +
                  std::to_string(FParams.sampleRate) + " Hz");
    if (FParams.audioStreams < 1 || FParams.audioStreams > 4)
      return Fail("Audio stream count must be 1 to 4");
  }
  // A negative truncatedVideoPacket or sizeChangeAt turns the option off; a value of 0 or more is
  // refused when there is no video stream.
  if (FParams.truncatedVideoPacket >= 0 && !FVideoCodec)
    return Fail("No video stream to truncate a packet of");
  if (FParams.sizeChangeAt >= 0 && (!FVideoCodec || FParams.changedWidth <= 0 || FParams.changedHeight <= 0))
    return Fail("A size change needs a video stream and a positive size");
  if (FParams.startSeconds < 0) return Fail("The start time must not be negative");
  // Chapter times are in seconds; a chapter whose start equals its end is allowed.
  for (const TFixtureChapter& c : FParams.chapters)
    if (c.start < 0 || c.end < c.start) return Fail("Chapter times must be 0 <= start <= end");
  return true;
}

// With no pixel format named, the encoder's preference decides. A named format must be known to
// the library and, when the encoder lists formats, must be among them.
bool TFixtureWriter::ChooseVideoPixelFormat() {
  if (FParams.pixelFormat.empty()) {
    FPixelFormat = ChoosePixelFormat(FVideoCodec);
    return true;
  }
  FPixelFormat = FF.av_get_pix_fmt(FParams.pixelFormat.c_str());
  if (FPixelFormat == AV_PIX_FMT_NONE) return Fail("Unknown pixel format \"" + FParams.pixelFormat + "\"");
  if (!FVideoCodec->pix_fmts) return true;
  for (const AVPixelFormat* p = FVideoCodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == FPixelFormat) return true;
  return Fail("Encoder \"" + FParams.videoCodec + "\" does not take " + FParams.pixelFormat);
}

bool TFixtureWriter::OpenMuxer() {
  // An empty container leaves the muxer to be guessed from the file's extension.
  const std::string muxer = MuxerName(FParams.container);
  AVFormatContext* raw = nullptr;
  const int r = FF.avformat_alloc_output_context2(
      &raw, nullptr, muxer.empty() ? nullptr : muxer.c_str(), FPath.c_str());
  // Owned before the result is checked, so a context allocated alongside an error is still freed
  // by TOutputDeleter.
  FOutput.reset(raw);
  if (r < 0 || !raw)
    return Fail(muxer.empty() ? "No muxer for the file name " + FPath
                              : "Unknown container \"" + FParams.container + "\"");
  for (const AVCodec* codec : {FVideoCodec, FAudioCodec}) {
    // 0 is a firm "cannot store"; a negative answer means the muxer does not
    // know, and the header will tell.
    if (codec && FF.avformat_query_codec(raw->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0)
      return Fail(std::string("Container \"") + raw->oformat->name + "\" cannot store " +
                  codec->name);
  }
  return true;
}

bool TFixtureWriter::OpenStream(TStreamWriter& s, const AVCodec* codec, const char* what) {
  // The flag must be set before avcodec_open2, since the encoder decides at open whether its
  // headers go into extradata or in band. Only AddAudio opens its encoder through this function.
  if (FOutput->oformat->flags & AVFMT_GLOBALHEADER) s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = FF.avcodec_open2(s.ctx.get(), codec, nullptr);
  if (r < 0)
    return Fail(std::string("Cannot open ") + what + " encoder \"" + codec->name + "\"", r);
  s.stream = FF.avformat_new_stream(FOutput.get(), nullptr);
  if (!s.stream) return Fail("Cannot add a stream");
  // The time base is only a suggestion: the muxer may pick another at avformat_write_header. That
  // is why WritePackets rescales each packet from the encoder's time base to the stream's.
  s.stream->time_base = s.ctx->time_base;
  r = FF.avcodec_parameters_from_context(s.stream->codecpar, s.ctx.get());
  if (r < 0) return Fail("Cannot copy encoder parameters", r);
  return true;
}

// A video encoder for pictures of that size; the scaler too when the
// pictures go to the encoder in another format than 8-bit YUV 4:2:0.
bool TFixtureWriter::OpenVideoEncoder(int width, int height, bool globalHeader) {
  // ChangeVideoSize calls this again, so it replaces any earlier encoder and scaler; the stream
  // added by AddVideo stays as it was.
  FVideo.ctx.reset(FF.avcodec_alloc_context3(FVideoCodec));
  if (!FVideo.ctx) return Fail("Cannot allocate a video encoder");
  AVCodecContext* c = FVideo.ctx.get();
  c->width = width;
  c->height = height;
  // One tick per frame: at 25 fps a frame's pts is its index, and a duration of 1 is one frame.
  c->time_base = AVRational{1, FParams.fps};
  c->framerate = AVRational{FParams.fps, 1};
  c->gop_size = FParams.gop;
  if (FParams.maxBFrames >= 0) c->max_b_frames = FParams.maxBFrames;
  c->pix_fmt = FPixelFormat;
  if (FParams.videoBitRate > 0) c->bit_rate = FParams.videoBitRate;
  // Global headers are asked for only on the first open; after a size change the new encoder is
  // opened without them.
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (FParams.sampleAspectNum > 0 && FParams.sampleAspectDen > 0)
    c->sample_aspect_ratio = AVRational{FParams.sampleAspectNum, FParams.sampleAspectDen};
  // Sets top field first, with interlaced DCT and motion estimation; DrawPicture also flags each
  // frame as interlaced.
  if (FParams.interlacedFields) {
    c->field_order = AV_FIELD_TT;
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  }
  // Fixtures are about shape, not quality: keep libx264 quick.
  if (std::string_view(FVideoCodec->name) == "libx264")
    FF.av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  const int r = FF.avcodec_open2(c, FVideoCodec, nullptr);
  if (r < 0) return Fail(std::string("Cannot open video encoder \"") + FVideoCodec->name + "\"", r);
  FVideo.sws.reset();
  // Pictures are always drawn in YUV 4:2:0 and converted, so any other encoder format needs a
  // scaler of the same size.
  if (!IsYuv420(c->pix_fmt)) {
    FVideo.sws.reset(FF.sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, c->pix_fmt,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!FVideo.sws)
      return Fail(std::string("Cannot convert pictures to ") + FF.av_get_pix_fmt_name(c->pix_fmt));
  }
  return true;
}

bool TFixtureWriter::AddVideo() {
  FVideo.video = true;
  // The encoder is opened here rather than through OpenStream, with the muxer's need for global
  // headers passed in.
  if (!OpenVideoEncoder(FParams.width, FParams.height, (FOutput->oformat->flags & AVFMT_GLOBALHEADER) != 0))
    return false;
  AVCodecContext* c = FVideo.ctx.get();
  FVideo.stream = FF.avformat_new_stream(FOutput.get(), nullptr);
  if (!FVideo.stream) return Fail("Cannot add a stream");
  FVideo.stream->time_base = c->time_base;
  // With videoRateUnstated the stream's average frame rate is left unset, so the container does
  // not state it.
  if (!FParams.videoRateUnstated) FVideo.stream->avg_frame_rate = c->framerate;
  FVideo.stream->sample_aspect_ratio = c->sample_aspect_ratio;
  const int r = FF.avcodec_parameters_from_context(FVideo.stream->codecpar, c);
  if (r < 0) return Fail("Cannot copy encoder parameters", r);
  // A container aspect ratio, set after the encoder parameters are copied, overrides the
  // encoder's, so the container and the bitstream can state different ratios.
  if (FParams.containerAspectNum > 0 && FParams.containerAspectDen > 0) {
    FVideo.stream->sample_aspect_ratio = AVRational{FParams.containerAspectNum, FParams.containerAspectDen};
    FVideo.stream->codecpar->sample_aspect_ratio = FVideo.stream->sample_aspect_ratio;
  }
  // A turn or a mirror adds display-matrix side data to the video stream.
  if (FParams.displayTurn || FParams.displayMirror) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        FF.av_stream_new_side_data(FVideo.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (!matrix) return Fail("Cannot add a display matrix");
    // The matrix a phone writes for a clockwise turn t: a = cos t, b = sin t,
    // c = -sin t, d = cos t (16.16 fixed point; w in 2.30).
    const double radians = FParams.displayTurn.value_or(0.0) * std::numbers::pi / 180.0;
    // 16.16 fixed point: for a 90-degree turn, cos gives 0 and sin gives 65536, so the top-left
    // two by two holds 0, 65536, -65536, 0.
    const auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); };
    std::fill_n(matrix, 9, 0);
    matrix[0] = fixed(std::cos(radians));
    matrix[1] = fixed(std::sin(radians));
    matrix[3] = fixed(-std::sin(radians));
    matrix[4] = fixed(std::cos(radians));
    // The corner w is 1.0 in 2.30 fixed point.
    matrix[8] = 1 << 30;
    // The mirror is applied after the turn, as a horizontal flip.
    if (FParams.displayMirror) FF.av_display_matrix_flip(matrix, 1, 0);
  }
  // Frames to write and the first pts: 2 seconds at 25 fps gives 50 frames, and a startSeconds of
  // 1.5 at 25 fps makes the first pts 38 after rounding 37.5.
  FVideo.total = std::llround(FParams.seconds * FParams.fps);
  FVideo.origin = std::llround(FParams.startSeconds * FParams.fps);
  return true;
}

// The pictures held back by the encoder go out, then a new encoder takes the
// new size; its headers go in band, as a stream that changes size mid-way has
// them.
bool TFixtureWriter::ChangeVideoSize() {
  // Sending null drains the old encoder; EOF means it was already drained, which is not an error
  // here.
  const int r = FF.avcodec_send_frame(FVideo.ctx.get(), nullptr);
  if (r < 0 && r != AVERROR_EOF) return Fail("Encoding failed", r);
  if (!WritePackets(FVideo)) return false;
  // The new encoder starts at the changed size, and SendNext then draws frames at that size.
  return OpenVideoEncoder(FParams.changedWidth, FParams.changedHeight, false);
}

bool TFixtureWriter::AddAudio(TStreamWriter& s, int tones) {
  s.tones = tones;
  s.ctx.reset(FF.avcodec_alloc_context3(FAudioCodec));
  if (!s.ctx) return Fail("Cannot allocate an audio encoder");
  AVCodecContext* c = s.ctx.get();
  c->sample_rate = FParams.sampleRate;
  c->time_base = AVRational{1, FParams.sampleRate};
  // Uses the encoder's first listed sample format, or 16-bit when it lists none; FillTone writes
  // whatever format results.
  c->sample_fmt = FAudioCodec->sample_fmts ? FAudioCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  FF.av_channel_layout_default(&c->ch_layout, FParams.channels);
  if (FParams.audioBitRate > 0) c->bit_rate = FParams.audioBitRate;
  // For the byte-clock AVI the encoder runs on quality (VBR); a negative audioVbrQuality means
  // quality 4.
  if (FParams.aviAudioByteClock) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = (FParams.audioVbrQuality >= 0 ? FParams.audioVbrQuality : 4) * FF_QP2LAMBDA;
  }
  if (!OpenStream(s, FAudioCodec, "audio")) return false;
  const bool anySize = (FAudioCodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  // For example, mp2 at 44100 Hz over 2 s needs 88200 samples, which in 1152-sample frames is 76
  // full frames and a last one of 648. When the encoder cannot take a short last frame, that frame
  // goes out full at 1152 samples, with the tone carried on.
  s.frameSize = (anySize || c->frame_size <= 0) ? 1024 : c->frame_size;
  // An encoder with a fixed frame size and no short last frame gets the tone
  // carried on to the end of that frame.
  s.padLastFrame =
      !anySize && c->frame_size > 0 && !(FAudioCodec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  // Audio can run for its own length and start at its own time. audioStartSeconds of 0 counts as
  // set; only a negative value falls back to startSeconds. 0.5 s at 44100 Hz is an origin of
  // 22050.
  s.total = std::llround((FParams.audioSeconds > 0 ? FParams.audioSeconds : FParams.seconds) * FParams.sampleRate);
  s.origin = std::llround((FParams.audioStartSeconds >= 0 ? FParams.audioStartSeconds : FParams.startSeconds) *
                          FParams.sampleRate);
  return true;
}

// Muxers read the chapters from the context when they write the header; the
// context frees them with itself.
bool TFixtureWriter::AddChapters() {
  if (FParams.chapters.empty()) return true;
  AVFormatContext* oc = FOutput.get();
  // A zeroed array sized for every chapter. nb_chapters grows only after each slot is filled, so
  // after a failure part-way the context frees just the chapters it counts.
  oc->chapters = static_cast<AVChapter**>(FF.av_mallocz(FParams.chapters.size() * sizeof(AVChapter*)));
  if (!oc->chapters) return Fail("Cannot allocate the chapters");
  for (const TFixtureChapter& c : FParams.chapters) {
    auto* chapter = static_cast<AVChapter*>(FF.av_mallocz(sizeof(AVChapter)));
    if (!chapter) return Fail("Cannot allocate a chapter");
    oc->chapters[oc->nb_chapters] = chapter;
    // Ids run 0, 1, 2, and so on, in the order the chapters are given.
    chapter->id = oc->nb_chapters++;
    chapter->time_base = AVRational{1, 1000};
    // Millisecond time base: a chapter from 1.5 s to 3 s is stored as 1500 to 3000.
    chapter->start = std::llround(c.start * 1000);
    chapter->end = std::llround(c.end * 1000);
    if (!c.title.empty() && FF.av_dict_set(&chapter->metadata, "title", c.title.c_str(), 0) < 0)
      return Fail("Cannot set a chapter's title");
  }
  return true;
}

// The MPEG-TS muxer makes a service of each programme the context holds.
bool TFixtureWriter::AddProgrammes() {
  if (!FParams.tsRadioProgramme) return true;
  if (std::string_view(FOutput->oformat->name) != "mpegts" || FAudio.size() < 2)
    return Fail("A radio programme needs MPEG-TS with two audio streams or more");
  AVProgram* television = FF.av_new_program(FOutput.get(), 1);
  AVProgram* radio = FF.av_new_program(FOutput.get(), 2);
  if (!television || !radio) return Fail("Cannot add a programme");
  // The last audio stream goes to programme 2. Every other stream, whether video, other audio or a
  // cover, goes to programme 1. Run calls this after all streams are added, so each stream is
  // assigned.
  for (unsigned i = 0; i < FOutput->nb_streams; ++i)
    FF.av_program_add_stream_index(FOutput.get(), static_cast<int>(i) == FAudio.back().stream->index ? 2 : 1, i);
  return true;
}

// The cover's one picture, encoded before the header: Matroska keeps it as
// an attachment of the header (a reader presents an attached picture for
// it); the other muxers take it as the one packet of a stream marked as the
// file's attached picture.
bool TFixtureWriter::AddCover() {
  if (FParams.coverCodec.empty()) return true;
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(FParams.coverCodec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return Fail("Unknown picture encoder \"" + FParams.coverCodec + "\"");
  if (FParams.coverWidth <= 0 || FParams.coverHeight <= 0) return Fail("The cover's size must be positive");
  TCodecPtr ctx(FF.avcodec_alloc_context3(codec));
  if (!ctx) return Fail("Cannot allocate a picture encoder");
  AVCodecContext* c = ctx.get();
  c->width = FParams.coverWidth;
  c->height = FParams.coverHeight;
  // A 90 kHz time base for the single picture, whose pts is 0.
  c->time_base = AVRational{1, 90000};
  c->pix_fmt = ChoosePixelFormat(codec);
  // Lowers the compliance level the encoder demands when it is opened.
  c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  int r = FF.avcodec_open2(c, codec, nullptr);
  if (r < 0) return Fail(std::string("Cannot open picture encoder \"") + codec->name + "\"", r);

  TFramePtr picture = NewPictureFrame(AV_PIX_FMT_YUV420P, c->width, c->height);
  if (!picture) return Fail("Cannot allocate a picture");
  // The cover is frame 7 of the moving pattern, drawn in 4:2:0 and converted when the encoder
  // takes another format.
  DrawPattern(picture.get(), 7);
  if (!IsYuv420(c->pix_fmt)) {
    TSwsPtr sws(FF.sws_getContext(c->width, c->height, AV_PIX_FMT_YUV420P, c->width, c->height, c->pix_fmt,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
    TFramePtr converted = NewPictureFrame(c->pix_fmt, c->width, c->height);
    if (!sws || !converted) return Fail(std::string("Cannot convert pictures to ") + FF.av_get_pix_fmt_name(c->pix_fmt));
    FF.sws_scale(sws.get(), picture->data, picture->linesize, 0, c->height, converted->data, converted->linesize);
    picture = std::move(converted);
  }
  picture->pts = 0;
  r = FF.avcodec_send_frame(c, picture.get());
  // Sending null right after the picture drains the encoder, so its packet can be received at
  // once, even from an encoder that holds frames back.
  if (r >= 0) r = FF.avcodec_send_frame(c, nullptr);
  FCoverPacket.reset(FF.av_packet_alloc());
  if (!FCoverPacket) return Fail("Cannot allocate a packet");
  if (r >= 0) r = FF.avcodec_receive_packet(c, FCoverPacket.get());
  if (r < 0) return Fail("Cannot encode the cover", r);

  // With coverFirst this stream is added before video and audio and takes index 0; otherwise it
  // comes after them.
  AVStream* st = FF.avformat_new_stream(FOutput.get(), nullptr);
  if (!st) return Fail("Cannot add a stream");
  FCoverStream = st;
  // Outside Matroska the cover is a video stream flagged as the attached picture, and WriteCover
  // writes its single packet after the header.
  if (std::string_view(FOutput->oformat->name) != "matroska") {
    st->time_base = c->time_base;
    r = FF.avcodec_parameters_from_context(st->codecpar, c);
    if (r < 0) return Fail("Cannot copy encoder parameters", r);
    st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    FF.av_packet_rescale_ts(FCoverPacket.get(), c->time_base, st->time_base);
    FCoverPacket->stream_index = st->index;
    FCoverPacket->flags |= AV_PKT_FLAG_KEY;
    return true;
  }
  const bool png = codec->id == AV_CODEC_ID_PNG;
  st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  st->codecpar->codec_id = codec->id;
  // In Matroska the encoded bytes become the extradata of the attachment stream, with the
  // library's input padding added, and a file name and MIME type as tags.
  st->codecpar->extradata =
      static_cast<std::uint8_t*>(FF.av_mallocz(std::size_t(FCoverPacket->size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!st->codecpar->extradata) return Fail("Cannot allocate the cover");
  std::memcpy(st->codecpar->extradata, FCoverPacket->data, std::size_t(FCoverPacket->size));
  st->codecpar->extradata_size = FCoverPacket->size;
  if (FF.av_dict_set(&st->metadata, "filename", png ? "cover.png" : "cover.jpg", 0) < 0 ||
      FF.av_dict_set(&st->metadata, "mimetype", png ? "image/png" : "image/jpeg", 0) < 0)
    return Fail("Cannot name the cover");
  // The packet is dropped, so WriteCover writes nothing for Matroska.
  FCoverPacket.reset();
  return true;
}

// The muxers that keep a cover in their tags wait for its one packet before
// they write the sound, so it goes first.
bool TFixtureWriter::WriteCover() {
  // Writes the kept cover packet right after the header, before any sound or picture packets.
  if (!FCoverPacket) return true;
  const int r = FF.av_interleaved_write_frame(FOutput.get(), FCoverPacket.get());
  if (r < 0) return Fail("Cannot write the cover", r);
  return true;
}

// Reads four bytes at at as big-endian; the caller must have checked that they exist.
std::uint32_t ReadBE32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// The boxes of an MP4 file's movie header are "mvhd", the tracks, then the
// tags ("udta"); the tags are moved to right after "mvhd", so that a reader
// meets the cover before the tracks. The sizes stay, and the sample offsets
// point into "mdat", which lies before the movie header.
bool MoveMp4TagsAhead(const std::string& path, std::string& error) {
  std::string b = ReadWholeFile(path);
  std::size_t moov = std::string::npos, mdat = std::string::npos;
  // Walks the top-level boxes by their 32-bit sizes. A size under 8 (a 64-bit size or a run-to-end
  // box) or a box running past the file ends the walk.
  for (std::size_t at = 0; at + 8 <= b.size();) {
    const std::uint32_t size = ReadBE32(b, at);
    if (size < 8 || at + size > b.size()) break;
    if (b.compare(at + 4, 4, "moov") == 0) moov = at;
    if (b.compare(at + 4, 4, "mdat") == 0) mdat = at;
    at += size;
  }
  // The rewrite needs mdat first: only then do the chunk offsets, which point into mdat, stay
  // correct after bytes move inside moov.
  if (moov == std::string::npos || mdat == std::string::npos || mdat > moov) {
    error = "No movie header after the media data in " + path;
    return false;
  }
  // moov's own size is kept, since the tags only move within it.
  const std::size_t end = moov + ReadBE32(b, moov);
  std::size_t mvhdEnd = std::string::npos, udta = std::string::npos, udtaSize = 0;
  for (std::size_t at = moov + 8; at + 8 <= end;) {
    const std::uint32_t size = ReadBE32(b, at);
    if (size < 8 || at + size > end) break;
    if (b.compare(at + 4, 4, "mvhd") == 0) mvhdEnd = at + size;
    if (b.compare(at + 4, 4, "udta") == 0) udta = at, udtaSize = size;
    at += size;
  }
  // Both mvhd and a udta after it must exist. For example, mvhd, trak, trak, udta becomes mvhd,
  // udta, trak, trak.
  if (mvhdEnd == std::string::npos || udta == std::string::npos || udta < mvhdEnd) {
    error = "No tags after the movie's own header in " + path;
    return false;
  }
  // Erase first, then insert: udta lies after mvhdEnd, so erasing it leaves mvhdEnd where it was.
  const std::string tags = b.substr(udta, udtaSize);
  b.erase(udta, udtaSize);
  b.insert(mvhdEnd, tags);
  WriteTextFile(path, b);
  // The file is read back and compared, which is how this function checks the write.
  if (ReadWholeFile(path) == b) return true;
  error = "Cannot rewrite " + path;
  return false;
}

// Little-endian: the byte at at + 3 ends up most significant.
std::uint32_t ReadLE32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + std::size_t(i)]);
  return v;
}

void WriteLE(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
  // Writes the low `bytes` bytes of v, least significant first; the caller ensures they lie inside
  // b.
  for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rewrites the header of the AVI file's audio stream as a constant-rate one
// of `bytesPerSecond`, `totalBytes` long (see aviAudioByteClock). The layout
// is AVI's: a "strh" chunk (type "auds"; scale at 20, rate at 24, length at
// 32, sample size at 44) and the "strf" chunk after it (a WAVEFORMATEX: the
// average byte rate at 8, the block align at 12).
bool WriteAviAudioByteClock(const std::string& path, std::uint32_t bytesPerSecond, std::uint32_t totalBytes,
                            std::string& error) {
  std::string b = ReadWholeFile(path);
  // Every occurrence of "strh" in the raw bytes is tried; the stream-type check below skips video
  // headers and stray matches.
  for (std::size_t at = b.find("strh"); at != std::string::npos && at + 64 <= b.size(); at = b.find("strh", at + 4)) {
    // strh is the chunk's content, past its 4-byte id and 4-byte size.
    const std::size_t strh = at + 8;
    if (b.compare(strh, 4, "auds") != 0) continue;
    // Chunks are padded to an even size, so a 57-byte strh puts strf 58 bytes after the start of
    // its content.
    const std::size_t strf = strh + ((ReadLE32(b, at + 4) + 1) & ~1u);
    // Gives up with the "no audio stream header" error unless the fields to be written lie inside
    // the file and a strf chunk follows.
    if (strh + 48 > b.size() || strf + 8 + 14 > b.size() || b.compare(strf, 4, "strf") != 0) break;
    // A scale of 1 and a rate of bytesPerSecond make one unit a byte; with a sample size of 1 the
    // length counts bytes.
    WriteLE(b, strh + 20, 1, 4);
    WriteLE(b, strh + 24, bytesPerSecond, 4);
    WriteLE(b, strh + 32, totalBytes, 4);
    WriteLE(b, strh + 44, 1, 4);
    // The WAVEFORMATEX's byte rate, and a block align of 1, match the stream header.
    WriteLE(b, strf + 8 + 8, bytesPerSecond, 4);
    WriteLE(b, strf + 8 + 12, 1, 2);
    WriteTextFile(path, b);
    // Only the first audio stream header is rewritten; the function returns here.
    if (ReadWholeFile(path) == b) return true;
    error = "Cannot rewrite " + path;
    return false;
  }
  error = "No audio stream header in " + path;
  return false;
}

// The deliberate faults: a packet cut short, times moved forward. Applied to
// the encoder's packet before it is rescaled to the stream.
void TFixtureWriter::ShapePacket(TStreamWriter& s) {
  // The count is taken before the increment, so packet 0 is the first video packet. The second
  // half of that packet is cut off, and bytes records the shortened size.
  if (s.video && s.packets == FParams.truncatedVideoPacket)
    FF.av_shrink_packet(FPacket.get(), FPacket->size / 2);
  ++s.packets;
  s.bytes += FPacket->size;
  // Packets without a dts are never moved.
  if (FParams.jumpBy == 0 || FPacket->dts == AV_NOPTS_VALUE) return;
  // Unless jumpIn is All, only video packets move when it names Video, and only audio packets
  // otherwise.
  if (FParams.jumpIn != TFixtureStreams::All && (FParams.jumpIn == TFixtureStreams::Video) != s.video) return;
  const AVRational tb = s.ctx->time_base;
  // Compares dts, in seconds, against jumpAt without dividing: at 1/25, dts 50 is 2 s, and 50*1 <
  // 2.5*25 keeps that packet in place. A jumpAt of 0 moves every packet.
  if (FParams.jumpAt > 0 && FPacket->dts * tb.num < FParams.jumpAt * tb.den) return;
  // Converts jumpBy seconds into encoder ticks: 2 s is 50 ticks at 1/25 and 88200 at 1/44100.
  const std::int64_t shift = std::llround(FParams.jumpBy * tb.den / tb.num);
  FPacket->dts += shift;
  if (FPacket->pts != AV_NOPTS_VALUE) FPacket->pts += shift;
}

bool TFixtureWriter::WritePackets(TStreamWriter& s) {
  for (;;) {
    int r = FF.avcodec_receive_packet(s.ctx.get(), FPacket.get());
    // EAGAIN means the encoder wants more input and EOF that it is drained; both end this round
    // without error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("Encoding failed", r);
    // Before the first real audio packet goes out, the VBR lead frame is written and takes that
    // packet's time. The lead frame makes packets 1, which stops it being written again.
    if (!s.video && FParams.mp3VbrHeaderFrame && s.packets == 0 && !WriteVbrHeaderFrame(s)) return false;
    // leadShift is zero unless a lead frame was written; if one was, every real audio packet moves
    // one frame later.
    if (s.leadShift != 0) {
      if (FPacket->pts != AV_NOPTS_VALUE) FPacket->pts += s.leadShift;
      if (FPacket->dts != AV_NOPTS_VALUE) FPacket->dts += s.leadShift;
    }
    // Without a duration the muxers take the file's length from the last
    // picture's start, one frame short; the encoders used here set it, not
    // every encoder does.
    if (s.video && FPacket->duration == 0) FPacket->duration = 1;
    // Faults are applied in encoder ticks, after the lead shift and before the rescale to the
    // stream.
    ShapePacket(s);
    FF.av_packet_rescale_ts(FPacket.get(), s.ctx->time_base, s.stream->time_base);
    FPacket->stream_index = s.stream->index;
    r = FF.av_interleaved_write_frame(FOutput.get(), FPacket.get());
    if (r < 0) return Fail("Cannot write a packet", r);
  }
}

// Picks the picture, in this order of precedence: orientation band, interlaced fields, solid
// colours, then the moving pattern.
void TFixtureWriter::DrawPicture(AVFrame* f, std::int64_t index) const {
  if (FParams.orientationBand) return DrawOrientationBand(f);
  if (FParams.interlacedFields) {
    f->interlaced_frame = 1;
    f->top_field_first = 1;
    return DrawInterlacedFields(f);
  }
  const auto& colours = FParams.colours;
  if (colours.empty()) return DrawPattern(f, index);
  // The colours split the frames into equal runs: with 50 frames and 3 colours, frames 0 to 16 get
  // the first colour, 17 to 33 the second and 34 to 49 the third.
  FillSolid(f, colours[std::size_t(index * std::int64_t(colours.size()) / std::max<std::int64_t>(1, FVideo.total))]);
}

bool TFixtureWriter::SendNext(TStreamWriter& s) {
  // The size changes before frame sizeChangeAt is drawn, so that frame is the first at the new
  // size.
  if (s.video && s.next == FParams.sizeChangeAt && !ChangeVideoSize()) return false;
  AVCodecContext* c = s.ctx.get();
  TFramePtr frame;
  if (s.video) {
    if (s.sws) {
      // Pictures are drawn in 4:2:0 and scaled into the encoder's format at the same size.
      TFramePtr source = NewPictureFrame(AV_PIX_FMT_YUV420P, c->width, c->height);
      frame = NewPictureFrame(c->pix_fmt, c->width, c->height);
      if (!source || !frame) return Fail("Cannot allocate a picture");
      DrawPicture(source.get(), s.next);
      FF.sws_scale(s.sws.get(), source->data, source->linesize, 0, c->height, frame->data,
                   frame->linesize);
    } else {
      frame = NewPictureFrame(c->pix_fmt, c->width, c->height);
      if (!frame) return Fail("Cannot allocate a picture");
      DrawPicture(frame.get(), s.next);
    }
  } else {
    frame.reset(FF.av_frame_alloc());
    if (!frame) return Fail("Cannot allocate a sound frame");
    // With padLastFrame the frame stays full even when fewer samples are left, so next can
    // overshoot total; otherwise the last frame takes just what remains.
    const std::int64_t left = s.total - s.next;
    frame->nb_samples =
        int(s.padLastFrame ? s.frameSize : std::min<std::int64_t>(left, s.frameSize));
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    if (FF.av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 ||
        FF.av_frame_get_buffer(frame.get(), 0) < 0)
      return Fail("Cannot allocate a sound frame");
    // s.tones chooses which stream's tones are played, and the tone continues from s.next.
    FillTone(frame.get(), s.next, s.tones);
  }
  // Video pts counts frames and audio pts counts samples, both from origin in the encoder's time
  // base.
  frame->pts = s.origin + s.next;
  s.next += s.video ? 1 : frame->nb_samples;
  const int r = FF.avcodec_send_frame(c, frame.get());
  if (r < 0) return Fail("Encoding failed", r);
  return WritePackets(s);
}

// A silent MPEG-1 layer III frame at 224 kb/s whose side information is all
// zero and whose data starts with a "Xing" tag: what VBR encoders put in
// front of the sound. It takes the first packet's time; the sound moves one
// frame later.
bool TFixtureWriter::WriteVbrHeaderFrame(TStreamWriter& s) {
  const AVCodecContext* c = s.ctx.get();
  constexpr struct {
    int rate, index;
  } kRates[] = {{44100, 0}, {48000, 1}, {32000, 2}};
  const auto* rate =
      std::find_if(std::begin(kRates), std::end(kRates), [&](const auto& r) { return r.rate == c->sample_rate; });
  // Requires MP3 at one of the three listed rates, with at most two channels.
  if (c->codec_id != AV_CODEC_ID_MP3 || rate == std::end(kRates) || c->ch_layout.nb_channels > 2)
    return Fail("A VBR header frame needs MPEG-1 layer III sound");
  // Frame length at 224 kb/s: 144 × 224000 / 48000 = 672 bytes. At 44100 Hz it is 731 (rounded
  // down) and at 32000 Hz it is 1008.
  const int bytes = 144 * 224000 / c->sample_rate;
  TPacketPtr lead(FF.av_packet_alloc());
  if (!lead || FF.av_new_packet(lead.get(), bytes) < 0) return Fail("Cannot allocate a packet");
  std::memset(lead->data, 0, static_cast<std::size_t>(bytes));
  const bool mono = c->ch_layout.nb_channels == 1;
  // The third byte carries the rate index taken from the table, and the fourth differs between
  // mono and two channels.
  const std::uint8_t header[4] = {0xFF, 0xFB, static_cast<std::uint8_t>(0xC0 | rate->index << 2),
                                  static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
  std::memcpy(lead->data, header, sizeof header);
  // The tag follows the 4-byte header and the side information, which is 17 bytes for one channel
  // and 32 for two.
  std::memcpy(lead->data + 4 + (mono ? 17 : 32), "Xing", 4);
  // FPacket holds the first real packet, still in encoder ticks.
  lead->pts = FPacket->pts;
  lead->dts = FPacket->dts;
  lead->duration = c->frame_size;
  lead->flags = AV_PKT_FLAG_KEY;
  // From here on, every real packet moves frame_size samples later.
  s.leadShift = c->frame_size;
  // Counted like any other packet, so the AVI byte clock includes the lead frame.
  ++s.packets;
  s.bytes += bytes;
  FF.av_packet_rescale_ts(lead.get(), c->time_base, s.stream->time_base);
  lead->stream_index = s.stream->index;
  const int r = FF.av_interleaved_write_frame(FOutput.get(), lead.get());
  return r < 0 ? Fail("Cannot write a packet", r) : true;
}

bool TFixtureWriter::Flush(TStreamWriter& s) {
  // done is set first, so Run's loop never picks this stream again, even if draining fails.
  s.done = true;
  const int r = FF.avcodec_send_frame(s.ctx.get(), nullptr);
  if (r < 0 && r != AVERROR_EOF) return Fail("Encoding failed", r);
  return WritePackets(s);
}

bool TFixtureWriter::Run() {
  // Loads the libraries first, since every later step calls through them.
  if (!LoadEngineLibrariesForTest())
    return Fail("Cannot load the FFmpeg libraries: " + FFLoader().LastErrorText());
  // Library logging stays at error level until Run returns.
  TQuietLog quiet;
  if (!FindEncoders() || !OpenMuxer()) return false;
  if (FParams.coverFirst && !AddCover()) return false;
  if (FVideoCodec && !AddVideo()) return false;
  if (FAudioCodec) {
    // One writer per audio stream; stream i plays tone set i.
    FAudio.resize(std::size_t(FParams.audioStreams));
    for (std::size_t i = 0; i < FAudio.size(); ++i)
      if (!AddAudio(FAudio[i], int(i))) return false;
  }
  if (!FParams.coverFirst && !AddCover()) return false;
  if (!AddChapters() || !AddProgrammes()) return false;
  for (const auto& [key, value] : FParams.metadata)
    if (FF.av_dict_set(&FOutput->metadata, key.c_str(), value.c_str(), 0) < 0) return Fail("Cannot set a tag");
  // One packet is reused for every receive and write.
  FPacket.reset(FF.av_packet_alloc());
  if (!FPacket) return Fail("Cannot allocate a packet");

  // Muxers flagged NOFILE do their own I/O, so no file is opened for them here.
  if (!(FOutput->oformat->flags & AVFMT_NOFILE)) {
    const int r = FF.avio_open2(&FOutput->pb, FPath.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (r < 0) return Fail("Cannot create " + FPath, r);
  }
  // From here on, the destructor removes the file unless Run reaches its end.
  FCreated = true;
  // Frees the option dictionary on every return below.
  struct TOptions {
    AVDictionary* Dict = nullptr;
    ~TOptions() { FF.av_dict_free(&Dict); }
  } options;
  for (const auto& [name, value] : FParams.muxerOptions)
    if (FF.av_dict_set(&options.Dict, name.c_str(), value.c_str(), 0) < 0) return Fail("Cannot set a muxer option");
  int r = FF.avformat_write_header(FOutput.get(), &options.Dict);
  if (r < 0) return Fail("Cannot write the header of " + FPath, r);
  // The muxer leaves behind the options it did not take.
  if (const AVDictionaryEntry* refused = FF.av_dict_get(options.Dict, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    return Fail(std::string("The muxer does not take the option \"") + refused->key + "\"");
  if (!WriteCover()) return false;

  FVideo.done = !FVideoCodec;
  std::vector<TStreamWriter*> streams;
  if (FVideoCodec) streams.push_back(&FVideo);
  for (TStreamWriter& a : FAudio) streams.push_back(&a);
  // Feed whichever stream is behind, so the muxer sees the streams side by side.
  for (;;) {
    TStreamWriter* s = nullptr;
    // Picks the unfinished stream whose next frame or sample starts earliest in seconds. Video
    // next 10 at 1/25 and audio next 17640 at 1/44100 are both 0.4 s; a tie keeps the stream
    // earlier in the list, here video.
    for (TStreamWriter* candidate : streams)
      if (!candidate->done &&
          (!s || FF.av_compare_ts(candidate->next, candidate->ctx->time_base, s->next,
                                  s->ctx->time_base) < 0))
        s = candidate;
    // The loop ends once every stream is done.
    if (!s) break;
    // Below total a frame is sent; at or past total the stream is flushed, once.
    if (!(s->next < s->total ? SendNext(*s) : Flush(*s))) return false;
  }
  r = FF.av_write_trailer(FOutput.get());
  if (r < 0) return Fail("Cannot finish " + FPath, r);
  // Closed here so that a failed close is reported and the rewrites below read the finished file;
  // avio_closep leaves pb null for the deleter.
  if (FOutput->pb && !(FOutput->oformat->flags & AVFMT_NOFILE)) {
    r = FF.avio_closep(&FOutput->pb);
    if (r < 0) return Fail("Cannot close " + FPath, r);
  }
  if (FParams.aviAudioByteClock) {
    if (FAudio.empty() || std::string_view(FOutput->oformat->name) != "avi")
      return Fail("An audio byte clock needs audio in AVI");
    // The length of what was written, priming and padding included: a
    // rate from the tone's length alone would make the stamps drift.
    const TStreamWriter& a = FAudio.front();
    // The duration comes from what went out: 77 packets of 1152 samples at 44100 Hz last 2.011 s,
    // and the byte rate is the bytes written divided by that.
    const double seconds = double(a.packets) * std::max(a.ctx->frame_size, 1) / FParams.sampleRate;
    if (!WriteAviAudioByteClock(FPath, std::uint32_t(std::llround(double(a.bytes) / seconds)),
                                std::uint32_t(a.bytes), FError))
      return false;
  }
  const std::string_view muxer = FOutput->oformat->name;
  // Only the MP4 family, with the cover added first, gets its tags moved ahead of the tracks.
  if (FCoverStream && FParams.coverFirst && (muxer == "mp4" || muxer == "ipod" || muxer == "mov") &&
      !MoveMp4TagsAhead(FPath, FError))
    return false;
  // Only now does the destructor keep the file.
  FCommitted = true;
  return true;
}

}  // namespace

namespace {

// The children of the box whose content runs from `from` to `to`, with the
// offsets of their contents; `visit` gets each type and content span.
template <typename TVisit>
void ForEachBox(const std::string& b, std::size_t from, std::size_t to, TVisit visit) {
  for (std::size_t at = from; at + 8 <= to;) {
    const std::uint32_t size = ReadBE32(b, at);
    // Stops at the first box whose size is under 8 or runs past to; to keeps nested walks inside
    // the parent's content.
    if (size < 8 || at + size > to) return;
    visit(b.substr(at + 4, 4), at + 8, at + size);
    at += size;
  }
}

}  // namespace

// Reports whether any track's edit list has an entry with media time -1 (all bits set), which
// marks an empty edit; a file without edit lists gives false.
bool Mp4HasEmptyEdit(const std::string& path) {
  const std::string b = ReadWholeFile(path);
  bool empty = false;
  // moov > trak > edts > elst: version and flags, entry count, then per
  // entry the segment's duration and its media time (32 bits each in
  // version 0, 64 in version 1) and the rate.
  const auto elst = [&](const std::string& type, std::size_t from, std::size_t to) {
    if (type != "elst" || from + 8 > to) return;
    // The version byte: 1 means a 64-bit duration and media time.
    const bool wide = b[from] == 1;
    // Entries are 4 + 4 + 4 bytes in version 0 and 8 + 8 + 4 bytes in version 1.
    const std::size_t entrySize = wide ? 20 : 12;
    const std::uint32_t count = ReadBE32(b, from + 4);
    for (std::size_t i = 0, at = from + 8; i < count && at + entrySize <= to; ++i, at += entrySize) {
      // The media time follows the duration: 4 bytes in for version 0, 8 bytes in for version 1.
      const std::size_t time = at + (wide ? 8 : 4);
      // In version 1 both 32-bit halves must be all ones.
      const bool none = ReadBE32(b, time) == 0xFFFFFFFFu && (!wide || ReadBE32(b, time + 4) == 0xFFFFFFFFu);
      empty = empty || none;
    }
  };
  // Builds a visitor that descends only into boxes of one type; nesting these gives the path moov
  // > trak > edts > elst. Each visitor keeps its inner one by value, and all of them refer to b.
  const auto into = [&](const char* parent, auto inner) {
    return [&b, parent, inner](const std::string& type, std::size_t from, std::size_t to) {
      if (type == parent) ForEachBox(b, from, to, inner);
    };
  };
  ForEachBox(b, 0, b.size(), into("moov", into("trak", into("edts", elst))));
  return empty;
}

// Gives false both when the libraries cannot be loaded and when the encoder is absent.
bool HasEncoder(std::string_view name) {
  if (!LoadEngineLibrariesForTest()) return false;
  return FF.avcodec_find_encoder_by_name(std::string(name).c_str()) != nullptr;
}

// Falls back to mpeg4 when libx264 is not available.
std::string PreferredH264Encoder() { return HasEncoder("libx264") ? "libx264" : "mpeg4"; }

// error may be null; it is cleared on success and gets the writer's message on failure.
bool MakeMediaFile(const std::string& path, const TFixtureParams& params, std::string* error) {
  TFixtureWriter writer(path, params);
  const bool ok = writer.Run();
  if (error) *error = ok ? std::string() : writer.Error();
  return ok;
}

// 16-bit PCM in WAV, audio only.
bool MakeWav(const std::string& path, double seconds, int sampleRate, int channels,
             std::string* error) {
  TFixtureParams params;
  params.container = "wav";
  params.seconds = seconds;
  params.audioCodec = "pcm_s16le";
  params.sampleRate = sampleRate;
  params.channels = channels;
  return MakeMediaFile(path, params, error);
}

// mpeg4 video in AVI with the named audio encoder; every other setting keeps TFixtureParams'
// defaults.
bool MakeAvi(const std::string& path, double seconds, int width, int height,
             const std::string& audioCodec, std::string* error) {
  TFixtureParams params;
  params.container = "avi";
  params.seconds = seconds;
  params.videoCodec = "mpeg4";
  params.width = width;
  params.height = height;
  params.audioCodec = audioCodec;
  return MakeMediaFile(path, params, error);
}

// libx264 where it exists (otherwise mpeg4), with AAC, in MP4.
bool MakeMp4(const std::string& path, double seconds, int width, int height, std::string* error) {
  TFixtureParams params;
  params.container = "mp4";
  params.seconds = seconds;
  params.videoCodec = PreferredH264Encoder();
  params.width = width;
  params.height = height;
  params.audioCodec = "aac";
  return MakeMediaFile(path, params, error);
}

const std::string& FixtureDir() {
  // A function-local static: made on first use, removed at process exit.
  static TTempDir dir;
  return dir.path();
}

// Builds each named file once per process and returns its path on later calls; params are used
// only the first time a name is seen. The lock makes concurrent callers wait rather than write the
// same file twice. A failure is not remembered: that call returns an empty path and the next one
// tries again.
std::string FixtureFile(const std::string& name, const TFixtureParams& params, std::string* error) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard guard(lock);
  // A cache hit clears error, as success does.
  if (auto it = made.find(name); it != made.end()) {
    if (error) error->clear();
    return it->second;
  }
  const std::string path = FixtureDir() + "/" + name;
  if (!MakeMediaFile(path, params, error)) return {};
  made.emplace(name, path);
  return path;
}

// The base clip: 160x120 mpeg4 at 25 fps with stereo mp2 at 44100 Hz, in Matroska, for 2 s, which
// is 50 frames and 88200 samples.
TFixtureParams FixtureClipA() {
  TFixtureParams p;
  p.container = "matroska";
  p.videoCodec = "mpeg4";
  p.width = 160;
  p.height = 120;
  p.fps = 25;
  p.seconds = 2.0;
  p.audioCodec = "mp2";
  p.sampleRate = 44100;
  p.channels = 2;
  return p;
}

// Clip A at 320x240.
TFixtureParams FixtureClipB() {
  TFixtureParams p = FixtureClipA();
  p.width = 320;
  p.height = 240;
  return p;
}

// Clip A with two audio streams, each playing its own tones.
TFixtureParams FixtureTwoAudioClip() {
  TFixtureParams p = FixtureClipA();
  p.audioStreams = 2;
  return p;
}

// A jumpAt of 0 sets no threshold: every packet of the chosen kind moves by jumpBy seconds, here
// 3600000.
TFixtureParams FixtureBrokenClockClip(const std::string& container, TFixtureStreams kind) {
  TFixtureParams p = FixtureClipA();
  p.container = container;
  p.jumpAt = 0;
  p.jumpBy = 3600000;
  p.jumpIn = kind;
  return p;
}

// MPEG-TS with mpeg2video at 320x240; packets at or after jumpAt seconds move by jumpBy seconds.
TFixtureParams FixtureJumpingTsClip(double jumpAt, double jumpBy) {
  TFixtureParams p = FixtureClipB();
  p.container = "mpegts";
  p.videoCodec = "mpeg2video";
  p.jumpAt = jumpAt;
  p.jumpBy = jumpBy;
  return p;
}

TFixtureParams FixtureChapterClip(std::vector<TFixtureChapter> chapters, double seconds) {
  TFixtureParams p = FixtureClipA();
  p.seconds = seconds;
  p.chapters = std::move(chapters);
  return p;
}

// Raw 64x48 video in NUT for 1 s, with packet number `packet` (counting from 0) cut to half its
// size.
TFixtureParams FixtureTruncatedRawClip(int packet) {
  TFixtureParams p;
  p.container = "nut";
  p.videoCodec = "rawvideo";
  p.width = 64;
  p.height = 48;
  p.seconds = 1.0;
  p.truncatedVideoPacket = packet;
  return p;
}

// libmp3lame audio in AVI, with the audio header rewritten as a byte clock after writing.
TFixtureParams FixtureByteClockMp3Avi(double seconds) {
  TFixtureParams p = FixtureClipB();
  p.container = "avi";
  p.seconds = seconds;
  p.audioCodec = "libmp3lame";
  p.aviAudioByteClock = true;
  return p;
}

// Audio only: 6-channel AC-3 at 48 kHz and 448 kb/s, in Matroska.
TFixtureParams FixtureSurroundClip(double seconds) {
  TFixtureParams p;
  p.container = "matroska";
  p.audioCodec = "ac3";
  p.sampleRate = 48000;
  p.channels = 6;
  p.audioBitRate = 448000;
  p.seconds = seconds;
  return p;
}

// 1280x720 libx264 at 25 fps with a keyframe interval of 50 frames, plus AAC, in MP4.
TFixtureParams FixtureBenchmarkClip(double seconds) {
  TFixtureParams p;
  p.container = "mp4";
  p.videoCodec = "libx264";
  p.width = 1280;
  p.height = 720;
  p.fps = 25;
  p.gop = 50;
  p.seconds = seconds;
  p.audioCodec = "aac";
  p.sampleRate = 44100;
  p.channels = 2;
  return p;
}

namespace {

// One row per TFixturePictures kind: its container, encoder, pixel format and size.
struct TPictureShape {
  TFixturePictures Kind;
  const char* Container;
  const char* Codec;
  const char* PixelFormat;
  int Width, Height;
};

// The 321x241 row has odd sizes, which the drawing code covers by rounding chroma sizes up.
constexpr TPictureShape kPictureShapes[] = {
    {TFixturePictures::High10, "mp4", "libx264", "yuv420p10le", 322, 182},
    {TFixturePictures::High444, "matroska", "libx264", "yuv444p10le", 321, 241},
    {TFixturePictures::Rgb, "matroska", "ffv1", "bgr0", 320, 240},
    {TFixturePictures::Pro422, "matroska", "mpeg2video", "yuv422p", 320, 240},
    {TFixturePictures::Jpeg444, "matroska", "mjpeg", "yuvj444p", 320, 240},
};

}  // namespace

TFixtureParams FixturePictureClip(TFixturePictures kind) {
  // kind must be one that the table lists.
  const TPictureShape& shape = *std::find_if(std::begin(kPictureShapes), std::end(kPictureShapes),
                                             [&](const TPictureShape& s) { return s.Kind == kind; });
  TFixtureParams p;
  p.container = shape.Container;
  p.videoCodec = shape.Codec;
  p.pixelFormat = shape.PixelFormat;
  p.width = shape.Width;
  p.height = shape.Height;
  // 1 s at 25 fps gives 25 frames of video only.
  p.fps = 25;
  p.seconds = 1.0;
  return p;
}
