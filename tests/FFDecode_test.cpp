#include "FFDecode.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ---- clips of our own: solid colours, chosen picture types ----------------------

enum class TColour { Red, Green, Blue };

struct TClipParams {
  std::string muxer;  // "avi", "mpegts", "matroska", ...
  int width = 64;
  int height = 48;
  int fps = 12;
  int frames = 48;
  int gop = 1;  // 1: every picture is a key frame
  int maxBFrames = 0;
  std::int64_t firstPts = 0;  // in frames
  // From frame `switchAt` on the pictures take the second size (in-band
  // headers only, so the stream itself says so).
  int switchAt = -1;
  int secondWidth = 0;
  int secondHeight = 0;
  std::vector<std::pair<std::string, std::string>> metadata;
};

// Red, green, blue by thirds of the clip.
TColour ColourOfFrame(int index, int frames) {
  const int third = index * 3 / frames;
  return third == 0 ? TColour::Red : third == 1 ? TColour::Green : TColour::Blue;
}

void FillSolid(AVFrame* f, TColour colour) {
  // BT.601 limited range.
  struct {
    std::uint8_t y, u, v;
  } const yuv[] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
  const auto& c = yuv[static_cast<int>(colour)];
  for (int y = 0; y < f->height; ++y) std::memset(f->data[0] + y * f->linesize[0], c.y, f->width);
  for (int y = 0; y < (f->height + 1) / 2; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], c.u, (f->width + 1) / 2);
    std::memset(f->data[2] + y * f->linesize[2], c.v, (f->width + 1) / 2);
  }
}

struct TOutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) FF.avio_closep(&c->pb);
    FF.avformat_free_context(c);
  }
};

TCodecContextPtr OpenMpeg4Encoder(const TClipParams& p, int width, int height, bool globalHeader) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name("mpeg4");
  if (!codec) return nullptr;
  TCodecContextPtr c(FF.avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->width = width;
  c->height = height;
  c->time_base = AVRational{1, p.fps};
  c->framerate = AVRational{p.fps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = p.gop;
  c->max_b_frames = p.maxBFrames;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (FF.avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

bool WriteClip(const std::string& path, const TClipParams& p, std::string& error) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_alloc_output_context2(&raw, nullptr, p.muxer.c_str(), path.c_str()) < 0 || !raw) {
    error = "no muxer " + p.muxer;
    return false;
  }
  std::unique_ptr<AVFormatContext, TOutputCloser> oc(raw);
  const bool globalHeader = (oc->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  TCodecContextPtr enc = OpenMpeg4Encoder(p, p.width, p.height, globalHeader);
  if (!enc) {
    error = "cannot open the mpeg4 encoder";
    return false;
  }
  AVStream* st = FF.avformat_new_stream(oc.get(), nullptr);
  st->time_base = enc->time_base;
  st->avg_frame_rate = enc->framerate;
  FF.avcodec_parameters_from_context(st->codecpar, enc.get());
  for (const auto& [key, value] : p.metadata) FF.av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);
  if (FF.avio_open2(&oc->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0 ||
      FF.avformat_write_header(oc.get(), nullptr) < 0) {
    error = "cannot start " + path;
    return false;
  }
  TPacketPtr pkt(FF.av_packet_alloc());
  bool ok = true;
  const auto writePackets = [&](AVCodecContext* c) {
    while (ok && FF.avcodec_receive_packet(c, pkt.get()) == 0) {
      if (pkt->duration == 0) pkt->duration = 1;
      FF.av_packet_rescale_ts(pkt.get(), c->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (FF.av_interleaved_write_frame(oc.get(), pkt.get()) < 0) ok = false;
    }
  };
  for (int i = 0; i < p.frames && ok; ++i) {
    if (i == p.switchAt) {
      FF.avcodec_send_frame(enc.get(), nullptr);
      writePackets(enc.get());
      enc = OpenMpeg4Encoder(p, p.secondWidth, p.secondHeight, false);
      if (!enc) {
        error = "cannot reopen the encoder";
        return false;
      }
    }
    TFramePtr frame(FF.av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = enc->width;
    frame->height = enc->height;
    FF.av_frame_get_buffer(frame.get(), 0);
    FillSolid(frame.get(), ColourOfFrame(i, p.frames));
    frame->pts = p.firstPts + i;
    FF.avcodec_send_frame(enc.get(), frame.get());
    writePackets(enc.get());
  }
  FF.avcodec_send_frame(enc.get(), nullptr);
  writePackets(enc.get());
  if (!ok || FF.av_write_trailer(oc.get()) < 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// A 64x48 PNG of one colour, the encoder's packet written as the file.
bool WritePng(const std::string& path, std::string& error) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name("png");
  TCodecContextPtr c(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!c) {
    error = "no png encoder";
    return false;
  }
  c->width = 64;
  c->height = 48;
  c->pix_fmt = AV_PIX_FMT_RGB24;
  c->time_base = AVRational{1, 25};
  if (FF.avcodec_open2(c.get(), codec, nullptr) < 0) {
    error = "cannot open the png encoder";
    return false;
  }
  TFramePtr frame(FF.av_frame_alloc());
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = 64;
  frame->height = 48;
  FF.av_frame_get_buffer(frame.get(), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* px = frame->data[0] + y * frame->linesize[0] + 3 * x;
      px[0] = 0, px[1] = 200, px[2] = 0;
    }
  frame->pts = 0;
  TPacketPtr pkt(FF.av_packet_alloc());
  if (FF.avcodec_send_frame(c.get(), frame.get()) < 0 || FF.avcodec_send_frame(c.get(), nullptr) < 0 ||
      FF.avcodec_receive_packet(c.get(), pkt.get()) < 0) {
    error = "cannot encode the png";
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pkt->data), pkt->size);
  return static_cast<bool>(out);
}

// The clips, made once per process.
enum class TClip { ColoursAvi, ColoursTs, BFrames, SizeChange, Still, Wav, AviWithAudio, Tagged };

std::string Clip(TClip clip) {
  static std::map<TClip, std::string> made;
  if (auto it = made.find(clip); it != made.end()) return it->second;
  if (!LoadEngineLibrariesForTest()) return {};
  std::string error;
  std::string path;
  bool ok = false;
  TClipParams p;
  switch (clip) {
    case TClip::ColoursAvi:
      path = FixtureDir() + "/colours.avi";
      p.muxer = "avi";
      ok = WriteClip(path, p, error);
      break;
    case TClip::ColoursTs:
      path = FixtureDir() + "/colours.ts";
      p.muxer = "mpegts";
      p.firstPts = 12;  // one second
      ok = WriteClip(path, p, error);
      break;
    case TClip::BFrames:
      path = FixtureDir() + "/bframes.mkv";
      p.muxer = "matroska";
      p.frames = 3;
      p.gop = 12;
      p.maxBFrames = 2;
      ok = WriteClip(path, p, error);
      break;
    case TClip::SizeChange:
      path = FixtureDir() + "/sizechange.ts";
      p.muxer = "mpegts";
      p.frames = 12;
      p.switchAt = 6;
      p.secondWidth = 160;
      p.secondHeight = 120;
      ok = WriteClip(path, p, error);
      break;
    case TClip::Still:
      path = FixtureDir() + "/still.png";
      ok = WritePng(path, error);
      break;
    case TClip::Wav:
      path = FixtureDir() + "/tone.wav";
      ok = MakeWav(path, 1.0, 8000, 1, &error);
      break;
    case TClip::AviWithAudio:
      path = FixtureDir() + "/withaudio.avi";
      ok = MakeAvi(path, 1.0, 64, 48, "mp2", &error);
      break;
    case TClip::Tagged:
      path = FixtureDir() + "/tagged.mkv";
      p.muxer = "matroska";
      p.frames = 6;
      p.metadata = {{"title", "A Title"}, {"author", "Somebody"}, {"copyright", "(c) nobody"},
                    {"comment", "no comment"}, {"album", "Album"}, {"genre", "Noise"},
                    {"date", "2009-05-01"}, {"track", "3/12"}};
      ok = WriteClip(path, p, error);
      break;
  }
  if (!ok) {
    ADD_FAILURE() << "fixture " << path << ": " << error;
    return {};
  }
  made.emplace(clip, path);
  return path;
}

// ---- log capture ------------------------------------------------------------------

struct TLogLine {
  TLogLevel Level;
  std::string Text;
};

class TLogCapture {
 public:
  TLogCapture() {
    GetFFLogger()->TriggerEventInMainThread = false;
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      Lines.push_back({level, text});
    });
  }
  ~TLogCapture() { GetFFLogger()->SetOnLog(nullptr); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  bool Has(TLogLevel level, const std::string& text) const {
    for (const auto& l : Lines)
      if (l.Level == level && l.Text == text) return true;
    return false;
  }

  std::vector<TLogLine> Lines;
};

class FFDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
};

void ExpectNoFileState(const TFFDecoder& d) {
  EXPECT_EQ(d.FormatContext(), nullptr);
  EXPECT_EQ(d.FileSize(), -1);
  const int numbers[] = {d.StreamCount(),           d.ProgramCount(),          d.AudioStreamCount(),
                         d.VideoStreamCount(),      d.SubtitleStreamCount(),   d.FirstAudioStreamIndex(),
                         d.FirstVideoStreamIndex(), d.FirstSubtitleStreamIndex(), d.VideoStreamIndex(),
                         d.SeekStreamIndex()};
  for (int n : numbers) EXPECT_EQ(n, -1);
  EXPECT_EQ(d.SeekStartTime(), -1);
  EXPECT_FALSE(d.PictureReady());
  EXPECT_EQ(d.PicturePTS(), AV_NOPTS_VALUE);
  EXPECT_EQ(d.PictureWidth(), -1);
}

void ExpectResetRecord(const TVideoStreamInfo& v) {
  EXPECT_TRUE(v.Language.empty());
  EXPECT_TRUE(v.CodecName.empty());
  const std::int64_t numbers[] = {v.StartTime, v.StartTimeUs, v.Duration,  v.DurationUs,   v.BitRate,
                                  v.Height,    v.Width,       v.PixelFormat, v.FrameRateNum, v.FrameRateDen};
  for (auto n : numbers) EXPECT_EQ(n, -1);
  EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
}

void ExpectResetRecord(const TAudioStreamInfo& a) {
  EXPECT_TRUE(a.Language.empty());
  EXPECT_TRUE(a.CodecName.empty());
  const std::int64_t numbers[] = {a.StartTime, a.StartTimeUs,   a.Duration,   a.DurationUs,
                                  a.BitRate,   a.AudioChannels, a.SampleRate, a.SampleFormat};
  for (auto n : numbers) EXPECT_EQ(n, -1);
}

// The file list's road: probe, then a thumbnail from the middle.
bool Probe(TFFDecoder& d, const std::string& file, QImage& thumbnail) {
  if (!d.LoadFile(file)) return false;
  if (d.FirstVideoStreamIndex() < 0) return true;
  TFileStreamInfo info;
  d.GetFileStreamInfo(info);
  d.Seek(0, info.Duration / 2);
  return d.DecodeVideoFrame(d.FirstVideoStreamIndex()) && d.CopyToBitmap(thumbnail);
}

TColour DominantColour(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  if (c.red() > c.green() && c.red() > c.blue()) return TColour::Red;
  if (c.green() > c.blue()) return TColour::Green;
  return TColour::Blue;
}

const char* ColourName(TColour c) {
  return c == TColour::Red ? "red" : c == TColour::Green ? "green" : "blue";
}

}  // namespace

// ---- reader: no file ------------------------------------------------------------------

TEST(FFDecodeNoLibraries, LoadingRaisesNamingLibAVCodec) {
  if (FFLoader().LibLoaded(libAvcodec)) GTEST_SKIP() << "needs a process without the libraries";
  TFFDecoder d;
  ExpectNoFileState(d);
  try {
    d.LoadFile("/nonexistent.avi");
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
  }
  int dummy = 0;
  EXPECT_THROW(d.SetFormatContext(reinterpret_cast<AVFormatContext*>(&dummy)), FFmpegException);
  EXPECT_EQ(d.FormatContext(), nullptr);
}

TEST_F(FFDecodeTest, WithoutAFileEverythingIsMinusOneAndQueriesWarn) {
  TFFDecoder d;
  ExpectNoFileState(d);
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  d.CloseFile();
  ExpectNoFileState(d);

  TLogCapture log;
  struct TQuery {
    const char* Name;
    std::function<void()> Run;
  } const queries[] = {
      {"file", [&] {
         TFileStreamInfo f;
         f.Title = "x";
         f.BitRate = 5;
         d.GetFileStreamInfo(f);
         EXPECT_EQ(f.StartTime, -1);
         EXPECT_EQ(f.Duration, -1);
         EXPECT_EQ(f.BitRate, -1);
         EXPECT_EQ(f.Year, -1);
         EXPECT_EQ(f.Track, -1);
         EXPECT_EQ(f.Timestamp, -1);
         EXPECT_TRUE(f.Title.empty());
       }},
      {"audio", [&] {
         TAudioStreamInfo a;
         a.SampleRate = 44100;
         d.GetAudioStreamInfo(-1, a);
         ExpectResetRecord(a);
       }},
      {"video", [&] {
         TVideoStreamInfo v;
         v.Width = 320;
         d.GetVideoStreamInfo(0, v);
         ExpectResetRecord(v);
       }},
      {"name", [&] { EXPECT_EQ(d.GetFileName(), ""); }},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.Name);
    log.Lines.clear();
    q.Run();
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_EQ(log.Lines[0].Level, llWarning);
    EXPECT_EQ(log.Lines[0].Text, "file not loaded.");
    EXPECT_EQ(d.LastError(), "file not loaded.");
  }
}

TEST_F(FFDecodeTest, UnknownFormatFailsWithoutLoggingAndClosesTheOpenFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  TLogCapture log;
  EXPECT_FALSE(d.LoadFile(Clip(TClip::ColoursAvi), "nosuchfmt"));
  EXPECT_EQ(d.LastError(), "Unknown input format: nosuchfmt");
  EXPECT_TRUE(log.Lines.empty());
  ExpectNoFileState(d);
}

TEST_F(FFDecodeTest, MissingFileIsReportedWithItsName) {
  TTempDir dir;
  const std::string name = dir.file("missing.avi");
  TFFDecoder d;
  TLogCapture log;
  EXPECT_FALSE(d.LoadFile(name));
  EXPECT_EQ(d.LastError(), name + ": No such file or directory");
  EXPECT_TRUE(log.Has(llError, name + ": No such file or directory"));
  ExpectNoFileState(d);
}

// ---- reader: information ------------------------------------------------------------

TEST_F(FFDecodeTest, WavHasOneAudioStreamAndNoVideo) {
  const std::string wav = Clip(TClip::Wav);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(wav));
  EXPECT_EQ(d.StreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 1);
  EXPECT_EQ(d.VideoStreamCount(), 0);
  EXPECT_EQ(d.SubtitleStreamCount(), 0);
  EXPECT_EQ(d.FirstAudioStreamIndex(), 0);
  EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(wav)));
  EXPECT_EQ(d.ForcedFormatName(), "");

  TAudioStreamInfo a;
  d.GetAudioStreamInfo(-1, a);
  EXPECT_EQ(a.AudioChannels, 1);
  EXPECT_EQ(a.SampleRate, 8000);
  EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(a.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
  EXPECT_EQ(a.BitRate, 128000);
  EXPECT_EQ(a.DurationUs, 1000000);

  TLogCapture log;
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  EXPECT_TRUE(log.Has(llError, "no video stream."));
  ExpectResetRecord(v);
}

TEST_F(FFDecodeTest, StreamQueriesRefuseWrongIndexes) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::AviWithAudio)));
  ASSERT_EQ(d.StreamCount(), 2);
  ASSERT_EQ(d.FirstVideoStreamIndex(), 0);
  ASSERT_EQ(d.FirstAudioStreamIndex(), 1);
  struct TCase {
    bool Audio;
    int Index;
    const char* Text;
  } const cases[] = {
      {true, 2, "stream index #2 is invalid."},
      {false, 7, "stream index #7 is invalid."},
      {true, 0, "stream #0 is not audio stream."},
      {false, 1, "stream #1 is not video stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    if (c.Audio) {
      TAudioStreamInfo a;
      d.GetAudioStreamInfo(c.Index, a);
      ExpectResetRecord(a);
    } else {
      TVideoStreamInfo v;
      d.GetVideoStreamInfo(c.Index, v);
      ExpectResetRecord(v);
    }
    EXPECT_TRUE(log.Has(llError, c.Text));
    EXPECT_EQ(d.LastError(), c.Text);
  }
}

TEST_F(FFDecodeTest, AviVideoInformation) {
  const std::string avi = Clip(TClip::ColoursAvi);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(avi));
  EXPECT_EQ(d.VideoStreamCount(), 1);
  EXPECT_EQ(d.AudioStreamCount(), 0);
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.StartTime, 0);
  EXPECT_EQ(f.Duration, 4000000);
  EXPECT_GT(f.BitRate, 0);
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  EXPECT_EQ(v.Width, 64);
  EXPECT_EQ(v.Height, 48);
  EXPECT_EQ(v.PixelFormat, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v.FrameRateNum, 12);
  EXPECT_EQ(v.FrameRateDen, 1);
  EXPECT_EQ(v.StartTime, 0);
  EXPECT_EQ(v.StartTimeUs, 0);
  EXPECT_EQ(v.Duration, 48);
  EXPECT_EQ(v.DurationUs, 4000000);
  EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
  // Square pixels.
  EXPECT_FLOAT_EQ(v.DisplayAspectRatio, 64.0f / 48.0f);
}

TEST_F(FFDecodeTest, TransportStreamTimesComeRawAndInMicroseconds) {
  const std::string ts = Clip(TClip::ColoursTs);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(ts));
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(ts)));
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  const AVStream* st = d.FormatContext()->streams[d.FirstVideoStreamIndex()];
  ASSERT_EQ(st->time_base.den, 90000);
  EXPECT_GE(v.StartTime, 90000);
  EXPECT_EQ(v.StartTimeUs, FF.av_rescale_q(v.StartTime, st->time_base, AVRational{1, 1000000}));
  EXPECT_EQ(v.FrameRateNum, 12);
  EXPECT_EQ(v.FrameRateDen, 1);
  EXPECT_EQ(d.SeekStreamIndex(), d.FirstVideoStreamIndex());
  EXPECT_EQ(d.SeekStartTime(), v.StartTime);
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.StartTime, v.StartTimeUs);
}

TEST_F(FFDecodeTest, ContainerTagsFillTheFileRecord) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Tagged)));
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.Title, "A Title");
  EXPECT_EQ(f.Author, "Somebody");
  EXPECT_EQ(f.CopyrightText, "(c) nobody");
  EXPECT_EQ(f.Comment, "no comment");
  EXPECT_EQ(f.Album, "Album");
  EXPECT_EQ(f.Genre, "Noise");
  EXPECT_EQ(f.Year, 2009);
  EXPECT_EQ(f.Track, 3);
  EXPECT_EQ(f.Timestamp, 0);
}

TEST_F(FFDecodeTest, UntaggedFileHasZeroYearAndTrack) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  TFileStreamInfo f;
  d.GetFileStreamInfo(f);
  EXPECT_EQ(f.Year, 0);
  EXPECT_EQ(f.Track, 0);
  EXPECT_TRUE(f.Title.empty());
}

TEST_F(FFDecodeTest, NonAsciiNameOpensAndComesBackUnchanged) {
  TTempDir dir;
  const std::string name = dir.file("Füße \xe6\x97\xa5\xe6\x9c\xac.avi");
  fs::copy_file(Clip(TClip::ColoursAvi), name);
  TFFDecoder d;
  QImage thumbnail;
  ASSERT_TRUE(Probe(d, name, thumbnail)) << d.LastError();
  EXPECT_EQ(d.GetFileName(), name);
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(name)));
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
}

TEST_F(FFDecodeTest, SecondLoadClosesTheFirstFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  EXPECT_EQ(d.GetFileName(), Clip(TClip::Wav));
  EXPECT_EQ(d.VideoStreamIndex(), -1);
  EXPECT_FALSE(d.PictureReady());
  EXPECT_EQ(d.VideoCodecContext(), nullptr);
}

// ---- adopted contexts -----------------------------------------------------------------

TEST_F(FFDecodeTest, AdoptedContextIsReadButNeverClosedOrSeeked) {
  TFormatInput input;
  ASSERT_EQ(input.Open(Clip(TClip::ColoursAvi), nullptr, nullptr), 0);
  ASSERT_GE(FF.avformat_find_stream_info(input.Context(), nullptr), 0);

  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  d.SetFormatContext(input.Context());
  EXPECT_FALSE(d.OwnsContext());
  EXPECT_EQ(d.FormatContext(), input.Context());
  EXPECT_EQ(d.ForcedFormatName(), "");
  EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
  TVideoStreamInfo v;
  d.GetVideoStreamInfo(-1, v);
  EXPECT_EQ(v.Width, 64);

  // The same context again changes nothing.
  d.SetFormatContext(input.Context());
  EXPECT_EQ(d.FormatContext(), input.Context());

  for (const auto& call : std::vector<std::function<void()>>{
           [&] { d.Seek(0, 0); }, [&] { d.DecodeVideoFrame(); }, [&] { d.SelectVideoStream(-1); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
  }

  d.CloseFile();
  EXPECT_EQ(d.FormatContext(), nullptr);
  // Still the task's: it reads on.
  TPacketPtr pkt(FF.av_packet_alloc());
  EXPECT_GE(FF.av_read_frame(input.Context(), pkt.get()), 0);
}

TEST_F(FFDecodeTest, LoadingAfterAdoptingLeavesTheAdoptedContextOpen) {
  TFormatInput input;
  ASSERT_EQ(input.Open(Clip(TClip::ColoursAvi), nullptr, nullptr), 0);
  TFFDecoder d;
  d.SetFormatContext(input.Context());
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  EXPECT_TRUE(d.OwnsContext());
  TPacketPtr pkt(FF.av_packet_alloc());
  EXPECT_GE(FF.av_read_frame(input.Context(), pkt.get()), 0);
}

// ---- decoder ------------------------------------------------------------------------

TEST_F(FFDecodeTest, ThumbnailFromTheMiddleIsTheMiddleColour) {
  // The transport stream starts at one second: without the start time added
  // to the target, or without rescaling it, the seek lands in the red part.
  for (const TClip clip : {TClip::ColoursAvi, TClip::ColoursTs}) {
    const std::string file = Clip(clip);
    SCOPED_TRACE(file);
    TFFDecoder d;
    QImage thumbnail;
    ASSERT_TRUE(Probe(d, file, thumbnail)) << d.LastError();
    EXPECT_EQ(thumbnail.format(), QImage::Format_BGR888);
    EXPECT_EQ(thumbnail.size(), QSize(64, 48));
    EXPECT_STREQ(ColourName(DominantColour(thumbnail, 32, 24)), "green");
    EXPECT_NEAR(static_cast<double>(d.PicturePTS()), 2000000.0, 1000000.0 / 12);
    EXPECT_EQ(d.PictureWidth(), 64);
    EXPECT_EQ(d.PictureHeight(), 48);
    EXPECT_EQ(d.PicturePixelFormat(), AV_PIX_FMT_YUV420P);
  }
}

TEST_F(FFDecodeTest, SeekToZeroGivesTheFirstPicture) {
  for (const TClip clip : {TClip::ColoursAvi, TClip::ColoursTs}) {
    SCOPED_TRACE(Clip(clip));
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Clip(clip)));
    ASSERT_TRUE(d.DecodeVideoFrame());
    ASSERT_TRUE(d.DecodeVideoFrame());
    EXPECT_TRUE(d.Seek(0, 0)) << d.LastError();
    ASSERT_TRUE(d.DecodeVideoFrame());
    EXPECT_EQ(d.PicturePTS(), 0);
    QImage image;
    ASSERT_TRUE(d.CopyToBitmap(image));
    EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "red");
  }
}

TEST_F(FFDecodeTest, HeldBackPicturesComeOutAtTheEnd) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::BFrames)));
  ASSERT_TRUE(d.Seek(0, 0)) << d.LastError();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.DecodeVideoFrame()) << i << ": " << d.LastError();
  TLogCapture log;
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_EQ(d.LastError(), "stream eof reached.");
  EXPECT_TRUE(log.Has(llInfo, "stream eof reached."));
  EXPECT_TRUE(d.EndOfStream());
  // Sticky: no further reading until a seek.
  log.Lines.clear();
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_TRUE(log.Has(llInfo, "stream eof reached."));
  EXPECT_TRUE(d.Seek(0, 0));
  EXPECT_FALSE(d.EndOfStream());
  int count = 0;
  while (d.DecodeVideoFrame()) ++count;
  EXPECT_EQ(count, 3);
}

TEST_F(FFDecodeTest, EveryPictureOfAClipDecodesOnce) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  std::vector<std::int64_t> times;
  while (d.DecodeVideoFrame()) times.push_back(d.PicturePTS());
  ASSERT_EQ(times.size(), 48u);
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(times[i], FF.av_rescale_q(static_cast<std::int64_t>(i), AVRational{1, 12}, AVRational{1, 1000000}));
}

TEST_F(FFDecodeTest, PictureSizeFollowsTheStreamWhenItChanges) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::SizeChange)));
  std::vector<std::pair<int, int>> sizes;
  QImage last;
  while (d.DecodeVideoFrame()) {
    sizes.emplace_back(d.PictureWidth(), d.PictureHeight());
    ASSERT_TRUE(d.CopyToBitmap(last));
    EXPECT_EQ(last.size(), QSize(d.PictureWidth(), d.PictureHeight()));
  }
  ASSERT_EQ(sizes.size(), 12u);
  EXPECT_EQ(sizes.front(), std::make_pair(64, 48));
  EXPECT_EQ(sizes.back(), std::make_pair(160, 120));
  EXPECT_STREQ(ColourName(DominantColour(last, 80, 60)), "blue");
}

TEST_F(FFDecodeTest, SeekByBytesLandsInsideTheFile) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursTs)));
  ASSERT_TRUE(d.Seek(SeekFlag(sfByte), d.FileSize() / 2)) << d.LastError();
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  EXPECT_GT(d.PicturePTS(), 1000000);
  EXPECT_LT(d.PicturePTS(), 3000000);
}

TEST_F(FFDecodeTest, DecodedPicturesAreLoggedAtDebugLevel) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.Seek(0, 1000000));
  TLogCapture log;
  GetFFLogger()->SetLogLevel(llDebug);
  const bool decoded = d.DecodeVideoFrame();
  GetFFLogger()->SetLogLevel(llInfo);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(log.Has(llDebug, "pkt.st_idx=0, dts=12, pts=12, flags=1, pict_type=1")) << log.Lines.size();
  EXPECT_TRUE(log.Has(llDebug, "decode PTS: 1.000"));
  // Those go to the log only; reported messages become LastError.
  EXPECT_EQ(d.LastError().rfind("seek to position ", 0), 0u);
}

TEST_F(FFDecodeTest, HandedOutBitmapKeepsItsPictureAfterTheNextOne) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  QImage first, second;
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.CopyToBitmap(first));
  ASSERT_TRUE(d.Seek(0, 3500000));
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.CopyToBitmap(second));
  EXPECT_STREQ(ColourName(DominantColour(first, 32, 24)), "red");
  EXPECT_STREQ(ColourName(DominantColour(second, 32, 24)), "blue");
}

TEST_F(FFDecodeTest, CopyToBitmapNeedsADecodedPicture) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.DecodeVideoFrame());
  ASSERT_TRUE(d.Seek(0, 1000000));
  EXPECT_FALSE(d.PictureReady());
  TLogCapture log;
  QImage image(8, 8, QImage::Format_RGB32);
  EXPECT_FALSE(d.CopyToBitmap(image));
  EXPECT_EQ(d.LastError(), "picture not ready, please decode first");
  EXPECT_TRUE(log.Has(llError, "picture not ready, please decode first"));
}

TEST_F(FFDecodeTest, SuccessfulSeekLeavesThePositionText) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::ColoursAvi)));
  ASSERT_TRUE(d.Seek(0, 2000000));
  EXPECT_EQ(d.LastError().rfind("seek to position ", 0), 0u) << d.LastError();
  EXPECT_EQ(d.LastError().substr(d.LastError().size() - 6), " bytes");
}

TEST_F(FFDecodeTest, ImageSequenceCannotSeekButGivesItsPictureAgain) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Still), "image2")) << d.LastError();
  EXPECT_EQ(d.ForcedFormatName(), "image2");
  // The image sequence format reads without an I/O context of its own: the
  // size comes from the disk.
  ASSERT_EQ(d.FormatContext()->pb, nullptr);
  EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(fs::file_size(Clip(TClip::Still))));
  TLogCapture log;
  EXPECT_FALSE(d.Seek(0, 0));
  EXPECT_TRUE(log.Has(llInfo, "\"image2\" format cannot to be seeked."));
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  // The one picture was read; a second read would meet the end.
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  QImage image;
  ASSERT_TRUE(d.CopyToBitmap(image));
  EXPECT_STREQ(ColourName(DominantColour(image, 32, 24)), "green");
}

TEST_F(FFDecodeTest, StillImageProbedNormallyGivesAThumbnail) {
  TFFDecoder d;
  QImage thumbnail;
  ASSERT_TRUE(Probe(d, Clip(TClip::Still), thumbnail)) << d.LastError();
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
}

TEST_F(FFDecodeTest, VideoStreamChoiceIsChecked) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::AviWithAudio)));
  struct TCase {
    int Index;
    int Result;
    const char* Text;
  } const cases[] = {
      {5, -1, "stream index #5 is invalid."},
      {1, -1, "stream #1 is not video stream."},
      {-1, 0, nullptr},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TLogCapture log;
    EXPECT_EQ(d.SelectVideoStream(c.Index), c.Result) << c.Index;
    if (c.Text) {
      EXPECT_TRUE(log.Has(llError, c.Text)) << c.Text;
    }
  }
  EXPECT_FALSE(d.DecodeVideoFrame(1));
  EXPECT_EQ(d.LastError(), "stream #1 is not video stream.");
}

TEST_F(FFDecodeTest, AudioOnlyFileHasNoVideoToDecode) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Clip(TClip::Wav)));
  EXPECT_EQ(d.SeekStreamIndex(), 0);
  TLogCapture log;
  EXPECT_FALSE(d.DecodeVideoFrame(-1));
  EXPECT_EQ(d.LastError(), "no video stream.");
  EXPECT_TRUE(log.Has(llError, "no video stream."));
  EXPECT_TRUE(d.Seek(0, 500000)) << d.LastError();
}

TEST_F(FFDecodeTest, WithoutAFileSeekAndDecodeWarn) {
  TFFDecoder d;
  TLogCapture log;
  EXPECT_FALSE(d.Seek(0, 0));
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_EQ(d.SelectVideoStream(-1), -1);
  EXPECT_EQ(d.LastError(), "file not loaded.");
  ASSERT_EQ(log.Lines.size(), 3u);
  for (const auto& l : log.Lines) EXPECT_EQ(l.Level, llWarning);
}

// ---- bad input --------------------------------------------------------------------------

namespace {

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteHalfOf(const std::string& source, const std::string& path) {
  auto bytes = ReadAll(source);
  bytes.resize(bytes.size() / 2);
  WriteAll(path, bytes);
}

// Three grey 64x48 pictures in a YUV4MPEG2 file whose header then claims
// `size` ("W40000 H40000") instead.
void WriteY4mClaiming(const std::string& path, const std::string& size) {
  std::string y4m = "YUV4MPEG2 W64 H48 F12:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < 3; ++i) y4m += "FRAME\n" + std::string(64 * 48 * 3 / 2, '\x80');
  y4m.replace(y4m.find("W64 H48"), 7, size);
  WriteTextFile(path, y4m);
}

// The AVI fixture with its main header and its stream's bitmap header both
// claiming 60000 x 60000 pictures.
void WriteAviClaimingHugeFrames(const std::string& path) {
  auto bytes = ReadAll(Clip(TClip::ColoursAvi));
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t strf = text.find("strf");
  ASSERT_EQ(text.compare(24, 4, "avih"), 0);
  ASSERT_NE(strf, std::string::npos);
  const std::uint32_t huge = 60000;
  for (const std::size_t at : {std::size_t(64), std::size_t(68), strf + 12, strf + 16}) std::memcpy(&bytes[at], &huge, 4);
  WriteAll(path, bytes);
}

}  // namespace

TEST_F(FFDecodeTest, BrokenFilesFailCleanlyWithTheirReason) {
  TTempDir dir;
  TFixtureParams mp4;
  mp4.container = "mp4";
  mp4.videoCodec = "mpeg4";
  mp4.width = 64;
  mp4.height = 48;
  mp4.seconds = 2;
  std::string error;
  ASSERT_TRUE(MakeMediaFile(dir.file("whole.mp4"), mp4, &error)) << error;
  fs::copy_file(Clip(TClip::ColoursAvi), dir.file("colours.avi"));
  fs::copy_file(Clip(TClip::ColoursTs), dir.file("colours.ts"));

  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Make;
    // The reason after "<name>: " when the file does not even open; nullptr
    // when it opens and fails later, and "" for any reason.
    const char* OpenError;
  } const cases[] = {
      {"missing.avi", [](const std::string&) {}, "No such file or directory"},
      {"empty.avi", [](const std::string& f) { WriteAll(f, {}); }, ""},
      {"text.mp4", [](const std::string& f) { WriteTextFile(f, "This is no movie.\nJust text.\n"); }, ""},
      {"half.mp4", [&](const std::string& f) { WriteHalfOf(dir.file("whole.mp4"), f); }, ""},
      {"half.avi", [](const std::string& f) { WriteHalfOf(Clip(TClip::ColoursAvi), f); }, nullptr},
      {"huge.y4m", [](const std::string& f) { WriteY4mClaiming(f, "W40000 H40000"); }, ""},
      {"large.y4m", [](const std::string& f) { WriteY4mClaiming(f, "W16000 H16000"); }, nullptr},
      {"folder.avi", [](const std::string& f) { fs::create_directory(f); }, "Is a directory"},
      // Lists and playlists of files right beside them: probing must not
      // follow them.
      {"list.avi", [](const std::string& f) { WriteTextFile(f, "ffconcat version 1.0\nfile colours.avi\n"); }, ""},
      {"list.m3u8",
       [](const std::string& f) {
         WriteTextFile(f, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\ncolours.ts\n#EXT-X-ENDLIST\n");
       },
       ""},
      {"remote.m3u8",
       [](const std::string& f) {
         WriteTextFile(f, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
       },
       ""},
  };
  for (const auto& c : cases) {
    const std::string file = dir.file(c.Name);
    SCOPED_TRACE(file);
    c.Make(file);
    TFFDecoder d;
    QImage thumbnail;
    EXPECT_FALSE(Probe(d, file, thumbnail));
    EXPECT_FALSE(d.LastError().empty());
    EXPECT_TRUE(thumbnail.isNull());
    if (c.OpenError) {
      const std::string prefix = file + ": ";
      EXPECT_EQ(d.LastError().compare(0, prefix.size(), prefix), 0) << d.LastError();
      if (*c.OpenError) {
        EXPECT_EQ(d.LastError(), prefix + c.OpenError);
      }
      ExpectNoFileState(d);
    }
  }
}

TEST_F(FFDecodeTest, NamedFormatMayFollowItsList) {
  TTempDir dir;
  fs::copy_file(Clip(TClip::ColoursAvi), dir.file("colours.avi"));
  WriteTextFile(dir.file("list.txt"), "ffconcat version 1.0\nfile colours.avi\n");
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(dir.file("list.txt"), "concat")) << d.LastError();
  EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
  EXPECT_TRUE(d.DecodeVideoFrame()) << d.LastError();
}

TEST_F(FFDecodeTest, HeaderClaimingHugeFramesDecodesAtTheStreamsOwnSize) {
  TTempDir dir;
  const std::string file = dir.file("huge.avi");
  WriteAviClaimingHugeFrames(file);
  TFFDecoder d;
  QImage thumbnail;
  // The pictures themselves say 64x48; nothing may be sized from the claim.
  ASSERT_TRUE(Probe(d, file, thumbnail)) << d.LastError();
  EXPECT_EQ(thumbnail.size(), QSize(64, 48));
  EXPECT_STREQ(ColourName(DominantColour(thumbnail, 32, 24)), "green");
}

TEST_F(FFDecodeTest, UnreadableFileFailsWithPermissionDenied) {
  TTempDir dir;
  const std::string file = dir.file("locked.avi");
  fs::copy_file(Clip(TClip::ColoursAvi), file);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  if (::access(file.c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads files without read permission (root): nothing to test";
  TFFDecoder d;
  QImage thumbnail;
  EXPECT_FALSE(Probe(d, file, thumbnail));
  EXPECT_EQ(d.LastError(), file + ": Permission denied");
  ExpectNoFileState(d);
}
