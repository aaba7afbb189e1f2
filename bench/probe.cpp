// The file list's probe: open each added file, read its information, and
// take a thumbnail from its middle. Runs the same set of generated files
// through TFFDecoder and through a bare loop on the same libraries (open,
// find the stream information, seek to the first key frame after the middle
// as a seek without flags does, else to the one before it, decode up to the
// first picture that follows a key frame, convert it to BGR24; from the start
// when the end comes first) and prints the ratio of the two times. Some
// files have a single key frame, at the start, as many cameras and screen
// recorders write them.
#include "FFDecode.h"
#include "FFLoad.h"
#include "MyUtils.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int FileCount = 50;
constexpr int Rounds = 15;

// ---- the files ------------------------------------------------------------------

struct TFileShape {
  const char* Muxer;
  const char* Extension;
  int Width, Height, MaxBFrames;
  bool OneKeyFrame;  // else one a second
};

constexpr TFileShape Shapes[] = {
    {"avi", "avi", 320, 240, 0, false},   {"matroska", "mkv", 640, 360, 2, false}, {"mp4", "mp4", 480, 270, 2, false},
    {"mpegts", "ts", 352, 288, 0, false}, {"avi", "avi", 640, 480, 0, false},      {"mp4", "mp4", 480, 270, 2, true},
    {"mpegts", "ts", 352, 288, 0, true},
    // Full HD, landscape and as phones record it upright.
    {"mp4", "mp4", 1920, 1080, 2, false}, {"mp4", "mp4", 1080, 1920, 2, false},
};

struct TOutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) FF.avio_closep(&c->pb);
    FF.avformat_free_context(c);
  }
};

// Eight seconds of a moving pattern.
bool WriteFile(const std::string& path, const TFileShape& shape, int seed) {
  constexpr int fps = 25;
  constexpr int frames = 8 * fps;
  AVFormatContext* raw = nullptr;
  if (FF.avformat_alloc_output_context2(&raw, nullptr, shape.Muxer, path.c_str()) < 0) return false;
  std::unique_ptr<AVFormatContext, TOutputCloser> oc(raw);
  const AVCodec* codec = FF.avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  TCodecContextPtr enc(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!enc) return false;
  enc->width = shape.Width;
  enc->height = shape.Height;
  enc->time_base = AVRational{1, fps};
  enc->framerate = AVRational{fps, 1};
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->gop_size = shape.OneKeyFrame ? frames + 1 : fps;
  // The pattern moves steadily; no scene cut may add key frames.
  if (shape.OneKeyFrame) FF.av_opt_set_int(enc.get(), "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  enc->max_b_frames = shape.MaxBFrames;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (FF.avcodec_open2(enc.get(), codec, nullptr) < 0) return false;
  AVStream* st = FF.avformat_new_stream(oc.get(), nullptr);
  st->time_base = enc->time_base;
  st->avg_frame_rate = enc->framerate;
  FF.avcodec_parameters_from_context(st->codecpar, enc.get());
  if (FF.avio_open2(&oc->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0 ||
      FF.avformat_write_header(oc.get(), nullptr) < 0)
    return false;
  TPacketPtr pkt(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = shape.Width;
  frame->height = shape.Height;
  if (FF.av_frame_get_buffer(frame.get(), 0) < 0) return false;
  const auto writePackets = [&] {
    while (FF.avcodec_receive_packet(enc.get(), pkt.get()) == 0) {
      if (pkt->duration == 0) pkt->duration = 1;
      FF.av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (FF.av_interleaved_write_frame(oc.get(), pkt.get()) < 0) return false;
    }
    return true;
  };
  for (int i = 0; i <= frames; ++i) {
    if (i < frames) {
      if (FF.av_frame_make_writable(frame.get()) < 0) return false;
      for (int y = 0; y < shape.Height; ++y)
        for (int x = 0; x < shape.Width; ++x)
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + i * 3 + seed);
      for (int y = 0; y < shape.Height / 2; ++y)
        for (int x = 0; x < shape.Width / 2; ++x) {
          frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(128 + y + i);
          frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(64 + x - i);
        }
      frame->pts = i;
    }
    if (FF.avcodec_send_frame(enc.get(), i < frames ? frame.get() : nullptr) < 0 || !writePackets()) return false;
  }
  return FF.av_write_trailer(oc.get()) >= 0;
}

// ---- the two ways ---------------------------------------------------------------

// The file list's road through the engine (one probe decoder for all files).
bool ProbeWithDecoder(TFFDecoder& decoder, const std::string& file) {
  if (!decoder.LoadFile(file)) return false;
  TFileStreamInfo fileInfo;
  TVideoStreamInfo videoInfo;
  TAudioStreamInfo audioInfo;
  decoder.GetFileStreamInfo(fileInfo);
  bool ok = false;
  if (decoder.FirstVideoStreamIndex() >= 0) {
    // No flags, and the result not looked at, as the file list does.
    decoder.Seek(0, fileInfo.Duration / 2);
    QImage thumbnail;
    ok = decoder.DecodeVideoFrame(decoder.FirstVideoStreamIndex()) && decoder.CopyToBitmap(thumbnail);
    decoder.GetVideoStreamInfo(-1, videoInfo);
  }
  if (decoder.FirstAudioStreamIndex() >= 0) decoder.GetAudioStreamInfo(-1, audioInfo);
  decoder.CloseFile();
  return ok;
}

bool ProbeBare(const std::string& file) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return false;
  TInputContextPtr ic(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return false;
  const int index = FF.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* st = raw->streams[index];
  std::int64_t target = FF.av_rescale_q(raw->duration / 2, AVRational{1, AV_TIME_BASE}, st->time_base);
  if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
  if (FF.av_seek_frame(raw, index, target, 0) < 0 || FF.avio_feof(raw->pb))
    FF.av_seek_frame(raw, index, target, AVSEEK_FLAG_BACKWARD);

  const AVCodec* codec = FF.avcodec_find_decoder(st->codecpar->codec_id);
  TCodecContextPtr dec(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!dec || FF.avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return false;
  dec->pkt_timebase = st->time_base;
  dec->thread_count = 1;
  if (FF.avcodec_open2(dec.get(), codec, nullptr) < 0) return false;

  TPacketPtr pkt(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  const auto decodeOne = [&] {
    bool keySeen = false;
    bool draining = false;
    for (;;) {
      const int r = FF.avcodec_receive_frame(dec.get(), frame.get());
      if (r == 0) {
        keySeen = keySeen || frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I;
        if (keySeen) return true;
        FF.av_frame_unref(frame.get());
        continue;
      }
      if (r == AVERROR_EOF || draining) return false;
      if (FF.av_read_frame(raw, pkt.get()) < 0) {
        FF.avcodec_send_packet(dec.get(), nullptr);
        draining = true;
        continue;
      }
      if (pkt->stream_index == index) FF.avcodec_send_packet(dec.get(), pkt.get());
      FF.av_packet_unref(pkt.get());
    }
  };
  bool got = decodeOne();
  if (!got) {
    FF.av_seek_frame(raw, index, 0, AVSEEK_FLAG_BACKWARD);
    FF.avcodec_flush_buffers(dec.get());
    got = decodeOne();
  }
  if (!got) return false;

  const auto format = static_cast<AVPixelFormat>(frame->format);
  TSwsContextPtr sws(FF.sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                                       AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return false;
  // The scaler stores whole vectors past a row's end: its picture comes from
  // the library's own aligned allocation, which the image then wraps without
  // a copy (the least a careful program can do).
  std::uint8_t* dst[4] = {};
  int dstLinesize[4] = {};
  if (FF.av_image_alloc(dst, dstLinesize, frame->width, frame->height + 1, AV_PIX_FMT_BGR24, 64) < 0) return false;
  FF.sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstLinesize);
  const QImage image(dst[0], frame->width, frame->height, dstLinesize[0], QImage::Format_BGR888,
                     [](void* data) { FF.av_free(data); }, dst[0]);
  return !image.isNull();
}

}  // namespace

int main() {
  FFLoader().SetLibraryPath("");
  if (!FFLoader().LoadLibs(EngineLibraries)) {
    std::fprintf(stderr, "cannot load the libraries: %s\n", FFLoader().LastErrorText().c_str());
    return 1;
  }
  FF.av_log_set_level(AV_LOG_ERROR);

  std::string folderTemplate = (fs::temp_directory_path() / "probebench-XXXXXX").string();
  if (!::mkdtemp(folderTemplate.data())) return 1;
  const fs::path folder = folderTemplate;
  std::vector<std::string> files;
  for (int i = 0; i < FileCount; ++i) {
    const TFileShape& shape = Shapes[i % std::size(Shapes)];
    const std::string path = (folder / ("clip" + std::to_string(i) + "." + shape.Extension)).string();
    if (!WriteFile(path, shape, i)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      fs::remove_all(folder);
      return 1;
    }
    files.push_back(path);
  }

  TFFDecoder decoder;
  int decoderOk = 0, bareOk = 0;
  const auto engineRound = [&] {
    int ok = 0;
    const auto start = TClock::now();
    for (const auto& f : files) ok += ProbeWithDecoder(decoder, f) ? 1 : 0;
    decoderOk = ok;
    return std::chrono::duration<double>(TClock::now() - start).count();
  };
  const auto bareRound = [&] {
    int ok = 0;
    const auto start = TClock::now();
    for (const auto& f : files) ok += ProbeBare(f) ? 1 : 0;
    bareOk = ok;
    return std::chrono::duration<double>(TClock::now() - start).count();
  };

  // One round each to warm the file cache and the libraries.
  engineRound();
  bareRound();
  std::vector<double> engineTimes, bareTimes, ratios;
  for (int round = 0; round < Rounds; ++round) {
    // Alternate the order so that neither side always runs second.
    double e, b;
    if (round % 2 == 0) {
      e = engineRound();
      b = bareRound();
    } else {
      b = bareRound();
      e = engineRound();
    }
    engineTimes.push_back(e);
    bareTimes.push_back(b);
    ratios.push_back(e / b);
  }
  fs::remove_all(folder);

  std::sort(ratios.begin(), ratios.end());
  const double best = *std::min_element(engineTimes.begin(), engineTimes.end()) /
                      *std::min_element(bareTimes.begin(), bareTimes.end());
  std::printf("probe + middle thumbnail of %d files, %d rounds\n", FileCount, Rounds);
  std::printf("thumbnails: decoder %d/%d, bare loop %d/%d\n", decoderOk, FileCount, bareOk, FileCount);
  std::printf("ratio decoder/bare (best of each): %.3f\n", best);
  std::printf("ratio decoder/bare (median round): %.3f\n", ratios[ratios.size() / 2]);
  std::printf("target: at most 1.100\n");
  return decoderOk == FileCount && bareOk == FileCount ? 0 : 1;
}
