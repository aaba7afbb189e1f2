// Damaged files must cost the probe little: headers that claim pictures far
// larger than their data, a probe that would run for ever, and the memory a
// long-lived probe decoder keeps after closing a file.
#include "FFDecode.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- H.264: a sequence parameter set rewritten to claim another size -------------

class TBitReader {
 public:
  explicit TBitReader(const TBytes& bytes) : FBytes(bytes) {}
  unsigned Bit() {
    const unsigned bit = (FBytes.at(FPos / 8) >> (7 - FPos % 8)) & 1u;
    ++FPos;
    return bit;
  }
  unsigned Bits(int n) {
    unsigned value = 0;
    while (n-- > 0) value = value << 1 | Bit();
    return value;
  }
  unsigned Ue() {
    int zeros = 0;
    while (Bit() == 0) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  void Se() { Ue(); }
  std::size_t Pos() const { return FPos; }

 private:
  const TBytes& FBytes;
  std::size_t FPos = 0;
};

class TBitWriter {
 public:
  void Bit(unsigned bit) {
    if (FCount % 8 == 0) Bytes.push_back(0);
    if (bit) Bytes.back() |= static_cast<std::uint8_t>(0x80u >> (FCount % 8));
    ++FCount;
  }
  void Bits(unsigned value, int n) {
    while (n-- > 0) Bit((value >> n) & 1u);
  }
  void Ue(unsigned value) {
    const unsigned coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Bits(0, length);
    Bits(coded, length + 1);
  }
  // The stop bit, then zeros to the byte's end.
  void Finish() {
    Bit(1);
    while (FCount % 8 != 0) Bit(0);
  }
  TBytes Bytes;

 private:
  std::size_t FCount = 0;
};

TBytes Unescape(const TBytes& nal) {
  TBytes rbsp;
  for (std::size_t i = 0; i < nal.size(); ++i) {
    if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && rbsp.size() >= 2 &&
        rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0)
      continue;
    rbsp.push_back(nal[i]);
  }
  return rbsp;
}

TBytes Escape(const TBytes& rbsp) {
  TBytes nal;
  int zeros = 0;
  for (const std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// The parameter set (NAL header byte included) with its picture size in
// macroblocks replaced; everything after the size is kept bit for bit.
TBytes ClaimSize(const TBytes& spsNal, unsigned widthMbs, unsigned heightMbs) {
  const TBytes rbsp = Unescape(spsNal);
  TBitReader in(rbsp);
  in.Bits(8);  // NAL header
  const unsigned profile = in.Bits(8);
  in.Bits(16);  // constraints, level
  in.Ue();      // id
  constexpr unsigned HighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(HighProfiles), std::end(HighProfiles), profile) != std::end(HighProfiles)) {
    if (in.Ue() == 3) in.Bit();  // chroma format, separate planes
    in.Ue();
    in.Ue();   // bit depths
    in.Bit();  // lossless
    EXPECT_EQ(in.Bit(), 0u) << "scaling matrices are not rewritten";
  }
  in.Ue();  // frame number bits
  const unsigned pocType = in.Ue();
  if (pocType == 0) {
    in.Ue();
  } else if (pocType == 1) {
    in.Bit();
    in.Se();
    in.Se();
    for (unsigned n = in.Ue(); n > 0; --n) in.Se();
  }
  in.Ue();   // reference frames
  in.Bit();  // gaps
  const std::size_t sizeAt = in.Pos();
  in.Ue();
  in.Ue();
  const std::size_t restAt = in.Pos();
  // The stop bit: the last set bit of the payload.
  std::size_t stopAt = rbsp.size() * 8;
  do --stopAt;
  while (((rbsp[stopAt / 8] >> (7 - stopAt % 8)) & 1u) == 0);

  TBitWriter out;
  TBitReader copy(rbsp);
  for (std::size_t i = 0; i < sizeAt; ++i) out.Bit(copy.Bit());
  out.Ue(widthMbs - 1);
  out.Ue(heightMbs - 1);
  for (std::size_t i = sizeAt; i < restAt; ++i) copy.Bit();
  for (std::size_t i = restAt; i < stopAt; ++i) out.Bit(copy.Bit());
  out.Finish();
  return Escape(out.Bytes);
}

// A raw H.264 stream of a few kilobytes whose every parameter set claims
// 16000x16000 pictures (1000x1000 macroblocks).
bool WriteH264Claiming16000(const std::string& path, std::string* error) {
  if (!HasEncoder("libx264")) {
    *error = "no libx264";
    return false;
  }
  TFixtureParams p;
  p.container = "h264";
  p.videoCodec = "libx264";
  p.width = 64;  // whole macroblocks: no cropping to carry over
  p.height = 48;
  p.seconds = 1.0;
  const std::string source = path + ".source.h264";
  if (!MakeMediaFile(source, p, error)) return false;
  const TBytes stream = ReadAll(source);
  std::remove(source.c_str());

  // Split at the start codes; rewrite each sequence parameter set.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  TBytes result;
  int rewritten = 0;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;  // a four-byte start code's zero
    TBytes nal(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
               stream.begin() + static_cast<std::ptrdiff_t>(end));
    if (!nal.empty() && (nal[0] & 0x1f) == 7) {
      nal = ClaimSize(nal, 1000, 1000);
      ++rewritten;
    }
    result.insert(result.end(), {0, 0, 0, 1});
    result.insert(result.end(), nal.begin(), nal.end());
  }
  if (rewritten == 0) {
    *error = "no parameter set in the stream";
    return false;
  }
  WriteAll(path, result);
  return true;
}

// ---- Theora: the identification header rewritten, the Ogg page re-summed -------

std::uint32_t OggCrc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

void PutBigEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value & 0xff);
}

// A Theora file in Ogg whose identification header claims 16000x16000.
bool WriteTheoraClaiming16000(const std::string& path, std::string* error) {
  if (!HasEncoder("libtheora")) {
    *error = "no libtheora";
    return false;
  }
  TFixtureParams p;
  p.container = "ogg";
  p.videoCodec = "libtheora";
  p.width = 64;
  p.height = 48;
  p.seconds = 1.0;
  if (!MakeMediaFile(path, p, error)) return false;
  TBytes bytes = ReadAll(path);
  static constexpr std::uint8_t Ident[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  const auto header = std::search(bytes.begin(), bytes.end(), std::begin(Ident), std::end(Ident));
  if (header == bytes.end()) {
    *error = "no Theora header";
    return false;
  }
  std::uint8_t* h = &*header;
  PutBigEndian(h + 10, 1000, 2);   // frame width in macroblocks
  PutBigEndian(h + 12, 1000, 2);   // frame height in macroblocks
  PutBigEndian(h + 14, 16000, 3);  // picture width
  PutBigEndian(h + 17, 16000, 3);  // picture height
  h[20] = h[21] = 0;               // picture offset

  // The header sits alone in the stream's first page, which starts the file.
  if (std::memcmp(bytes.data(), "OggS", 4) != 0) {
    *error = "not an Ogg page";
    return false;
  }
  const std::size_t segments = bytes[26];
  std::size_t pageSize = 27 + segments;
  for (std::size_t i = 0; i < segments; ++i) pageSize += bytes[27 + i];
  std::memset(&bytes[22], 0, 4);
  const std::uint32_t crc = OggCrc(bytes.data(), pageSize);
  for (int i = 0; i < 4; ++i) bytes[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  WriteAll(path, bytes);
  return true;
}

class FFDecodeLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
};

// 2 s of 64x48 MPEG-4 with B-frames, so the decoder holds its first picture
// back until it has the next one.
std::string BFramesClip() {
  TFixtureParams p;
  p.container = "matroska";
  p.videoCodec = "mpeg4";
  p.width = 64;
  p.height = 48;
  p.fps = 12;
  p.seconds = 2.0;
  p.maxBFrames = 2;
  std::string error;
  const std::string file = FixtureFile("limits-bframes.mkv", p, &error);
  EXPECT_FALSE(file.empty()) << error;
  return file;
}

struct THugeCase {
  const char* Name;
  bool (*Make)(const std::string& path, std::string* error);
  const char* Encoder;
};

class FFDecodeHugeHeaderTest : public FFDecodeLimitsTest, public ::testing::WithParamInterface<THugeCase> {};

}  // namespace

// Without the ceiling the libraries spend seconds and gigabytes on each of
// these while probing (they decode pictures of the claimed size); a ceiling
// that fails shows as a slow test, not a failed one.
TEST_P(FFDecodeHugeHeaderTest, ClaimOverTheCeilingIsRefusedWhileLoading) {
  if (!HasEncoder(GetParam().Encoder)) GTEST_SKIP() << "no " << GetParam().Encoder << " to make the file with";
  TTempDir dir;
  const std::string file = dir.file(GetParam().Name);
  std::string error;
  ASSERT_TRUE(GetParam().Make(file, &error)) << error;
  TFFDecoder d;
  EXPECT_FALSE(d.LoadFile(file));
  EXPECT_EQ(d.LastError(), file + ": picture size 16000x16000 is over the limit of 35389440 pixels");
  EXPECT_EQ(d.FormatContext(), nullptr);
  EXPECT_EQ(d.StreamCount(), -1);
  // The decoder is fit for the next file.
  TFixtureParams p;
  p.container = "avi";
  p.videoCodec = "mpeg4";
  p.width = 64;
  p.height = 48;
  p.seconds = 0.5;
  const std::string good = FixtureFile("limits-good.avi", p, &error);
  ASSERT_FALSE(good.empty()) << error;
  ASSERT_TRUE(d.LoadFile(good)) << d.LastError();
  EXPECT_TRUE(d.DecodeVideoFrame()) << d.LastError();
}

INSTANTIATE_TEST_SUITE_P(Headers, FFDecodeHugeHeaderTest,
                         ::testing::Values(THugeCase{"sps.h264", WriteH264Claiming16000, "libx264"},
                                           THugeCase{"theora.ogg", WriteTheoraClaiming16000, "libtheora"}),
                         [](const auto& info) {
                           return std::string(info.param.Encoder).substr(3);
                         });

TEST_F(FFDecodeLimitsTest, TranscoderDecoderMakesNoPictureOverTheCeiling) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 to make the file with";
  TTempDir dir;
  const std::string file = dir.file("sps.h264");
  std::string error;
  ASSERT_TRUE(WriteH264Claiming16000(file, &error)) << error;
  AVFormatContext* raw = nullptr;
  ASSERT_GE(FF.avformat_open_input(&raw, file.c_str(), nullptr, nullptr), 0);
  TInputContextPtr ic(raw);
  const AVStream* st = ic->streams[0];

  TFFmpeg task(20);
  TCodecContextPtr decoder = task.MakeDecoderContext(st, nullptr);
  ASSERT_NE(decoder, nullptr);
  ASSERT_GE(FF.avcodec_open2(decoder.get(), decoder->codec, nullptr), 0);
  TPacketPtr packet(FF.av_packet_alloc());
  TFramePtr frame(FF.av_frame_alloc());
  int pictures = 0;
  for (int packets = 0; packets < 8 && FF.av_read_frame(ic.get(), packet.get()) >= 0; ++packets) {
    FF.avcodec_send_packet(decoder.get(), packet.get());
    FF.av_packet_unref(packet.get());
    while (FF.avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      ++pictures;
      FF.av_frame_unref(frame.get());
    }
  }
  EXPECT_EQ(pictures, 0);
}

TEST_F(FFDecodeLimitsTest, LoadingGivesUpAtItsDeadline) {
  const std::string file = BFramesClip();
  TFFDecoder d;
  d.SetLoadTimeLimit(std::chrono::milliseconds(0));
  EXPECT_FALSE(d.LoadFile(file));
  EXPECT_EQ(d.LastError(), file + ": reading the file took more than 0.00 seconds");
  EXPECT_EQ(d.FormatContext(), nullptr);
  EXPECT_EQ(d.StreamCount(), -1);
  d.SetLoadTimeLimit(TCustomDecoder::DefaultLoadTimeLimit);
  EXPECT_TRUE(d.LoadFile(file)) << d.LastError();
}

TEST_F(FFDecodeLimitsTest, DecodingStopsAtItsPacketBudget) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(BFramesClip()));
  d.SetPacketBudget(1);
  TLogCapture log(&d);
  EXPECT_FALSE(d.DecodeVideoFrame());
  EXPECT_EQ(d.LastError(), "no picture in 1 packets.");
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const TLogLine& l) {
    return l.Level == llError && l.Text == "no picture in 1 packets.";
  }));
  EXPECT_FALSE(d.EndOfStream());
  // The packet read is not lost: the next call goes on from it.
  d.SetPacketBudget(TFFDecoder::DefaultPacketBudget);
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  EXPECT_EQ(d.PicturePTS(), 0);
}

TEST_F(FFDecodeLimitsTest, ClosingKeepsNothingOfTheFilesPictures) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(BFramesClip()));
  ASSERT_TRUE(d.DecodeVideoFrame()) << d.LastError();
  QImage thumbnail;
  ASSERT_TRUE(d.CopyToBitmap(thumbnail));
  // The stored YUV picture and the converter's 24-bit bitmap.
  EXPECT_GE(d.HeldPictureBytes(), 64 * 48 * 3 / 2 + 64 * 48 * 3);
  const QImage before = thumbnail.copy();
  d.CloseFile();
  EXPECT_EQ(d.HeldPictureBytes(), 0);
  // The thumbnail handed out shared the converter's pixels; it keeps them.
  EXPECT_EQ(thumbnail, before);
  // A load that fails closes too.
  ASSERT_TRUE(d.LoadFile(BFramesClip()));
  ASSERT_TRUE(d.DecodeVideoFrame());
  EXPECT_FALSE(d.LoadFile(BFramesClip() + ".missing"));
  EXPECT_EQ(d.HeldPictureBytes(), 0);
}
