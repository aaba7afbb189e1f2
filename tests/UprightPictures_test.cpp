// Phone videos whose container tells players to turn the stored pictures (a
// display matrix on the video stream) convert, read and show as the upright
// picture a player shows: through the app's presets that keep or fix the
// picture size, through option records (frame size, a filter chain), as a
// stream copy that keeps the matrix (or, in Matroska, the projection's roll
// that stands for it), and in the reader's size and thumbnail.
// Files without a turn, with a mirror-only matrix or with an odd angle stay
// as they were stored.
//
// The fixtures are 320x180 pictures, dark but for a bright band along the
// left half of the stored picture's top edge: where a player shows that band
// tells how the picture was turned, and whether it was mirrored too.
#include "PresetOptions.h"
#include "PresetRunSupport.h"

#include "FFDecode.h"
#include "FFmpeg.h"
#include "FFLoad.h"
#include "Latin1Codec.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"
#include "WrittenFile.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int StoredWidth = 320;
constexpr int StoredHeight = 180;

// ---- where the band is -------------------------------------------------------------------------

// The band as a player shows it: an edge of the picture and the half of that
// edge it lies along. The stored picture has it "top, left".
enum class TBand { TopLeft, RightTop, BottomRight, LeftBottom, Unclear };

const char* BandName(TBand band) {
  constexpr const char* names[] = {"top edge, left half", "right edge, top half", "bottom edge, right half",
                                   "left edge, bottom half", "no single bright band"};
  return names[static_cast<int>(band)];
}

// Where a player shows the stored picture's band after turning it clockwise.
TBand BandAfterTurn(int clockwiseDegrees) {
  return static_cast<TBand>((clockwiseDegrees / 90) % 4);
}

// Reads the band from a picture given as brightness (0 to 255) per pixel. A
// region is the inner part of where the band would lie, clear of the edges
// that scaling blurs.
TBand FindBand(int width, int height, const std::function<int(int, int)>& brightness) {
  struct TRegion {
    double x0, y0, x1, y1;  // fractions of the picture
  };
  constexpr TRegion regions[] = {{0.05, 0.01, 0.45, 0.09},
                                 {0.91, 0.05, 0.99, 0.45},
                                 {0.55, 0.91, 0.95, 0.99},
                                 {0.01, 0.55, 0.09, 0.95}};
  int bright = -1, brightCount = 0, darkCount = 0;
  for (int r = 0; r < 4; ++r) {
    const TRegion& g = regions[r];
    double sum = 0;
    int n = 0;
    for (int y = int(g.y0 * height); y < std::max(int(g.y1 * height), int(g.y0 * height) + 1); ++y)
      for (int x = int(g.x0 * width); x < std::max(int(g.x1 * width), int(g.x0 * width) + 1); ++x, ++n)
        sum += brightness(x, y);
    const double mean = sum / std::max(1, n);
    if (mean > 170) {
      bright = r;
      ++brightCount;
    } else if (mean < 70) {
      ++darkCount;
    }
  }
  return brightCount == 1 && darkCount == 3 ? static_cast<TBand>(bright) : TBand::Unclear;
}

TBand FindBand(const AVFrame& frame) {
  TSwsContextPtr sws(FF.sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width,
                                       frame.height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
  if (!sws) return TBand::Unclear;
  std::vector<std::uint8_t> gray(std::size_t(frame.width) * frame.height);
  std::uint8_t* planes[4] = {gray.data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame.width, 0, 0, 0};
  FF.sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return FindBand(frame.width, frame.height,
                  [&](int x, int y) { return int(gray[std::size_t(y) * frame.width + x]); });
}

TBand FindBand(const QImage& image) {
  return FindBand(image.width(), image.height(), [&](int x, int y) { return qGray(image.pixel(x, y)); });
}

// ---- fixtures --------------------------------------------------------------------------------

// How the fixture's container tells players to show it.
struct TMatrix {
  const char* Name;
  std::optional<double> Turn;  // clockwise degrees
  bool Mirror = false;
};

// 1 s of H.264 with AAC in MP4, as phones record, stored at this size.
TFixtureParams PhoneParams(int width = StoredWidth, int height = StoredHeight) {
  TFixtureParams p;
  p.container = "mp4";
  p.videoCodec = PreferredH264Encoder();
  p.audioCodec = "aac";
  p.width = width;
  p.height = height;
  p.seconds = 1.0;
  return p;
}

std::string PhoneFile(const TMatrix& m) {
  TFixtureParams p = PhoneParams();
  p.orientationBand = true;
  p.displayTurn = m.Turn;
  p.displayMirror = m.Mirror;
  return FixtureFile(std::string("upright-") + m.Name + ".mp4", p);
}

// A file stored the way the turned one shows: the reference it must convert
// like.
std::string StoredUprightFile(int width, int height) {
  return FixtureFile("upright-reference-" + std::to_string(width) + "x" + std::to_string(height) + ".mp4",
                     PhoneParams(width, height));
}

// ---- what a written file holds -------------------------------------------------------------------

struct TVideoShape {
  bool Opened = false;
  int Width = 0, Height = 0;
  AVRational SampleAspect{0, 1};
  // Clockwise degrees from the stream's display matrix; none without one.
  std::optional<double> Turn;
  // The reader took the stream for a spherical (360-degree) video.
  bool Spherical = false;
};

TVideoShape ShapeOf(const std::string& path) {
  TVideoShape shape;
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return shape;
  const int index = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return shape;
  const AVStream* st = ic->streams[index];
  shape.Opened = true;
  shape.Width = st->codecpar->width;
  shape.Height = st->codecpar->height;
  shape.SampleAspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
  if (shape.SampleAspect.num == 0) shape.SampleAspect = AVRational{1, 1};
  std::size_t size = 0;
  if (const std::uint8_t* m = FF.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 36) {
    double turn = std::fmod(-FF.av_display_rotation_get(reinterpret_cast<const std::int32_t*>(m)), 360.0);
    shape.Turn = turn < 0 ? turn + 360 : turn;
  }
  shape.Spherical = FF.av_stream_get_side_data(st, AV_PKT_DATA_SPHERICAL, &size) != nullptr;
  return shape;
}

double DisplayAspect(const TVideoShape& s) { return av_q2d(s.SampleAspect) * s.Width / s.Height; }

// ---- runs --------------------------------------------------------------------------------------

class UprightRun : public TPresetRunTest {
 protected:

  // Converts with the record; the output's name, or empty after a failure.
  std::string Convert(const std::string& input, TOutputOptions options, const std::string& name = "") {
    if (!name.empty()) options.FileName = Out.file(name);
    TRun run;
    if (!run.Build({input}, options.FileName, options)) {
      ADD_FAILURE() << "refused: " << run.SetUpError;
      return {};
    }
    const TTerminateInfo end = run.Go();
    if (!end.Completed || end.HasError) {
      ADD_FAILURE() << "ended with: " << end.ErrorText;
      return {};
    }
    return options.FileName;
  }

  // The record the conversion run makes for the input with the chosen preset.
  static TOutputOptions PresetRecord(const std::string& input, TPresetSlot slot, int index) {
    ChoosePreset(slot, index);
    return PresetRecordFor(input);
  }
};

// ---- encoding ------------------------------------------------------------------------------------

struct TPresetCase {
  const char* Name;
  TPresetSlot Slot;
  int Index;
  bool KeepsSize;
  bool KeepsAspect;  // false: the preset sets the frame aspect itself
};
constexpr TPresetCase PresetCases[] = {
    {"Mp4KeepsSize", psMP4, 14, true, true},
    {"AviKeepsSize", psAVI, 2, true, true},
    {"FlvKeepsSize", psFLV, 0, true, true},
    {"MovKeepsSize", psMOV, 0, true, true},
    {"WmvFixes320x240", psWMV, 2, false, true},
    {"IPodFixes640x480", psIPod, 0, false, true},
    {"DvdFixes720x576At4To3", psMPEG, 3, false, false},
};

struct TTurnCase {
  const char* Name;
  int Turn;  // clockwise degrees
};
constexpr TTurnCase TurnCases[] = {{"Turn90", 90}, {"Turn180", 180}, {"Turn270", 270}};

class UprightPreset : public UprightRun,
                      public ::testing::WithParamInterface<std::tuple<TPresetCase, TTurnCase>> {};

TEST_P(UprightPreset, ConvertsLikeTheUprightFileAPlayerShows) {
  const auto& [preset, turn] = GetParam();
  const std::string input = PhoneFile({turn.Name, double(turn.Turn)});
  ASSERT_FALSE(input.empty());
  const bool sideways = turn.Turn % 180 != 0;
  const int shownWidth = sideways ? StoredHeight : StoredWidth;
  const int shownHeight = sideways ? StoredWidth : StoredHeight;

  const std::string out = Convert(input, PresetRecord(input, preset.Slot, preset.Index));
  ASSERT_FALSE(out.empty());
  const TVideoShape got = ShapeOf(out);
  ASSERT_TRUE(got.Opened);
  if (preset.KeepsSize) {
    EXPECT_EQ(got.Width, shownWidth);
    EXPECT_EQ(got.Height, shownHeight);
  }
  if (preset.KeepsAspect) {
    EXPECT_NEAR(DisplayAspect(got), double(shownWidth) / shownHeight, 0.02);
  }
  EXPECT_FALSE(got.Turn) << "the output still asks players to turn it by " << got.Turn.value_or(0);

  const TFramePtr first = FirstPicture(out);
  ASSERT_TRUE(first);
  EXPECT_STREQ(BandName(FindBand(*first)), BandName(BandAfterTurn(turn.Turn)));

  // A file stored as the player shows the turned one converts to the same
  // size and shape.
  const std::string reference = StoredUprightFile(shownWidth, shownHeight);
  const std::string referenceOut = Convert(reference, PresetRecord(reference, preset.Slot, preset.Index),
                                           "reference" + out.substr(out.rfind('.')));
  ASSERT_FALSE(referenceOut.empty());
  const TVideoShape want = ShapeOf(referenceOut);
  EXPECT_EQ(got.Width, want.Width);
  EXPECT_EQ(got.Height, want.Height);
  EXPECT_EQ(av_cmp_q(got.SampleAspect, want.SampleAspect), 0)
      << got.SampleAspect.num << "/" << got.SampleAspect.den << " against " << want.SampleAspect.num << "/"
      << want.SampleAspect.den;
}

INSTANTIATE_TEST_SUITE_P(Presets, UprightPreset,
                         ::testing::Combine(::testing::ValuesIn(PresetCases), ::testing::ValuesIn(TurnCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// Option records: a frame size of their own, the scaler's road and the
// filter graph's road.
struct TRecordCase {
  const char* Name;
  const char* FrameSize;
  const char* Filters;
  int Width, Height;  // of the output, for a 90-degree turn
};
constexpr TRecordCase RecordCases[] = {
    {"InputSize", "", "", StoredHeight, StoredWidth},
    {"FrameSize240x320", "240x320", "", 240, 320},
    {"FilterChain", "", "null", StoredHeight, StoredWidth},
    {"FrameSizeAndFilterChain", "120x160", "null", 120, 160},
};

class UprightRecord : public UprightRun, public ::testing::WithParamInterface<TRecordCase> {};

TEST_P(UprightRecord, TurnsThePicturesBeforeSizingThem) {
  const TRecordCase& c = GetParam();
  const std::string input = PhoneFile({"Turn90", 90.0});
  ASSERT_FALSE(input.empty());
  TOutputOptions o = Record("mpeg4", "aac");
  o.FrameSize = c.FrameSize;
  o.VideoFilters = c.Filters;
  const std::string out = Convert(input, o, std::string(c.Name) + ".mp4");
  ASSERT_FALSE(out.empty());
  const TVideoShape got = ShapeOf(out);
  EXPECT_EQ(got.Width, c.Width);
  EXPECT_EQ(got.Height, c.Height);
  EXPECT_FALSE(got.Turn);
  const TFramePtr first = FirstPicture(out);
  ASSERT_TRUE(first);
  EXPECT_STREQ(BandName(FindBand(*first)), BandName(TBand::RightTop));
}

INSTANTIATE_TEST_SUITE_P(Records, UprightRecord, ::testing::ValuesIn(RecordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What is not a quarter turn converts as it is stored.
struct TStoredCase {
  TMatrix Matrix;
  const char* Warning;  // in the log; empty: no warning about the turn
};
const TStoredCase StoredCases[] = {
    {{"NoMatrix", std::nullopt}, ""},
    {{"NoTurn", 0.0}, ""},
    {{"MirrorOnly", 0.0, true}, ""},
    {{"Odd45", 45.0}, "only quarter turns are made"},
};

class UprightStored : public UprightRun, public ::testing::WithParamInterface<TStoredCase> {};

TEST_P(UprightStored, ConvertsAsStored) {
  const TStoredCase& c = GetParam();
  const std::string input = PhoneFile(c.Matrix);
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llWarning);
  const std::string out = Convert(input, Record("mpeg4", "aac"), std::string(c.Matrix.Name) + ".mp4");
  ASSERT_FALSE(out.empty());
  const TVideoShape got = ShapeOf(out);
  EXPECT_EQ(got.Width, StoredWidth);
  EXPECT_EQ(got.Height, StoredHeight);
  const TFramePtr first = FirstPicture(out);
  ASSERT_TRUE(first);
  EXPECT_STREQ(BandName(FindBand(*first)), BandName(TBand::TopLeft));
  if (*c.Warning) {
    EXPECT_TRUE(log.Has(c.Warning));
  } else {
    EXPECT_FALSE(log.Has("only quarter turns are made"));
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, UprightStored, ::testing::ValuesIn(StoredCases),
                         [](const auto& info) { return std::string(info.param.Matrix.Name); });

// ---- stream copy ---------------------------------------------------------------------------------

struct TCopyCase {
  const char* Name;
  const char* Extension;
};
constexpr TCopyCase CopyCases[] = {{"Mp4", ".mp4"}, {"Mov", ".mov"}, {"ThreeGp", ".3gp"}};

class UprightCopy : public UprightRun, public ::testing::WithParamInterface<TCopyCase> {};

TEST_P(UprightCopy, KeepsTheTurnOfTheCopiedPictures) {
  for (const TTurnCase& turn : TurnCases) {
    SCOPED_TRACE(turn.Name);
    const std::string input = PhoneFile({turn.Name, double(turn.Turn)});
    ASSERT_FALSE(input.empty());
    TLogCapture log(nullptr, llWarning);
    const std::string out = Convert(input, Record("copy", "copy"), std::string(turn.Name) + GetParam().Extension);
    ASSERT_FALSE(out.empty());
    const TVideoShape got = ShapeOf(out);
    EXPECT_EQ(got.Width, StoredWidth);
    EXPECT_EQ(got.Height, StoredHeight);
    EXPECT_EQ(av_cmp_q(got.SampleAspect, AVRational{1, 1}), 0)
        << got.SampleAspect.num << "/" << got.SampleAspect.den;
    ASSERT_TRUE(got.Turn) << "the copy lost the turn";
    EXPECT_NEAR(*got.Turn, turn.Turn, 0.5);
    EXPECT_FALSE(log.Has("the copy plays as stored"));
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, UprightCopy, ::testing::ValuesIn(CopyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- stream copy to Matroska -----------------------------------------------------------------------

// Matroska keeps a turn in the video track's Projection: a rectangular one
// (no ProjectionType, or 0) whose ProjectionPoseRoll is the counter-clockwise
// turn in degrees, as today's muxers write it. Our libraries' reader knows
// nothing of it, so the file is read here as EBML, by a reader of the test's
// own.

// One element: its ID as written (marker bits kept) and where its data lies.
struct TEbmlElement {
  std::uint32_t Id = 0;
  std::size_t Data = 0, End = 0;
};

// The elements in bytes [at, end); stops at the first that does not fit.
std::vector<TEbmlElement> EbmlChildren(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end) {
  std::vector<TEbmlElement> children;
  auto vint = [&](std::size_t& pos, bool keepMarker) -> std::optional<std::uint64_t> {
    if (pos >= end || bytes[pos] == 0) return std::nullopt;
    int length = 1;
    while (!(bytes[pos] & (0x80 >> (length - 1)))) ++length;
    if (pos + std::size_t(length) > end) return std::nullopt;
    std::uint64_t value = keepMarker ? bytes[pos] : bytes[pos] & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = (value << 8) | bytes[pos + std::size_t(i)];
    pos += std::size_t(length);
    return value;
  };
  while (at < end) {
    const auto id = vint(at, true);
    const std::size_t sizeAt = at;
    const auto size = vint(at, false);
    if (!id || !size) break;
    // All value bits set: a size the writer did not know (a pipe's Segment).
    const bool unknown = *size == (std::uint64_t(1) << (7 * (at - sizeAt))) - 1;
    if (unknown) {
      children.push_back({std::uint32_t(*id), at, end});
      break;
    }
    if (*size > end - at) break;
    children.push_back({std::uint32_t(*id), at, at + std::size_t(*size)});
    at += std::size_t(*size);
  }
  return children;
}

std::uint64_t EbmlUnsigned(const std::vector<std::uint8_t>& bytes, const TEbmlElement& e) {
  std::uint64_t value = 0;
  for (std::size_t i = e.Data; i < e.End; ++i) value = (value << 8) | bytes[i];
  return value;
}

double EbmlFloat(const std::vector<std::uint8_t>& bytes, const TEbmlElement& e) {
  const std::uint64_t raw = EbmlUnsigned(bytes, e);
  if (e.End - e.Data == 4) return std::bit_cast<float>(std::uint32_t(raw));
  return e.End - e.Data == 8 ? std::bit_cast<double>(raw) : std::nan("");
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

struct TMatroskaProjection {
  std::optional<std::uint64_t> Type;
  bool HasPrivate = false;
  std::optional<double> Roll;
};

// What the Matroska file's tracks say of projections, and whether every
// Tracks element's CRC-32 holds.
struct TMatroskaTracks {
  bool Read = false;
  int TracksElements = 0;
  bool CrcsHold = true;
  std::vector<TMatroskaProjection> Projections;
};

TMatroskaTracks MatroskaTracksIn(const std::vector<std::uint8_t>& bytes) {
  TMatroskaTracks result;
  const auto top = EbmlChildren(bytes, 0, bytes.size());
  if (top.size() < 2 || top[0].Id != 0x1A45DFA3 || top[1].Id != 0x18538067) return result;
  result.Read = true;
  auto childrenOf = [&](const TEbmlElement& e) { return EbmlChildren(bytes, e.Data, e.End); };
  for (const TEbmlElement& level1 : childrenOf(top[1])) {
    if (level1.Id != 0x1654AE6B) continue;
    ++result.TracksElements;
    const auto entries = childrenOf(level1);
    if (!entries.empty() && entries[0].Id == 0xBF) {
      std::uint32_t stored = 0;  // little-endian
      for (int i = 3; i >= 0; --i) stored = (stored << 8) | bytes[entries[0].Data + std::size_t(i)];
      if (stored != Crc32(&bytes[entries[0].End], level1.End - entries[0].End)) result.CrcsHold = false;
    }
    for (const TEbmlElement& entry : entries)
      if (entry.Id == 0xAE)
        for (const TEbmlElement& video : childrenOf(entry))
          if (video.Id == 0xE0)
            for (const TEbmlElement& projection : childrenOf(video))
              if (projection.Id == 0x7670) {
                TMatroskaProjection p;
                for (const TEbmlElement& field : childrenOf(projection)) {
                  if (field.Id == 0x7671) p.Type = EbmlUnsigned(bytes, field);
                  if (field.Id == 0x7672) p.HasPrivate = true;
                  if (field.Id == 0x7675) p.Roll = EbmlFloat(bytes, field);
                }
                result.Projections.push_back(p);
              }
  }
  return result;
}

TMatroskaTracks MatroskaTracksOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return MatroskaTracksIn(
      std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The copy's Tracks hold exactly one projection: rectangular, without a
// private part, with this roll (counter-clockwise degrees; a half turn may be
// either sign), and their CRC-32 still matches their data.
void ExpectOneRollProjection(const std::string& path, double roll) {
  const TMatroskaTracks tracks = MatroskaTracksOf(path);
  ASSERT_TRUE(tracks.Read);
  EXPECT_EQ(tracks.TracksElements, 1);
  EXPECT_TRUE(tracks.CrcsHold) << "the Tracks element's CRC-32 no longer matches its data";
  ASSERT_EQ(tracks.Projections.size(), 1u);
  const TMatroskaProjection& p = tracks.Projections[0];
  EXPECT_EQ(p.Type.value_or(0), 0u) << "not a rectangular projection";
  EXPECT_FALSE(p.HasPrivate);
  ASSERT_TRUE(p.Roll);
  if (std::fabs(roll) == 180)
    EXPECT_NEAR(std::fabs(*p.Roll), 180, 0.01);
  else
    EXPECT_NEAR(*p.Roll, roll, 0.01);
}

struct TMatroskaTurnCase {
  const char* Name;
  int Turn;     // clockwise degrees, as players turn the input
  double Roll;  // what the copy's projection must say
};
constexpr TMatroskaTurnCase MatroskaTurnCases[] = {{"Turn90", 90, -90}, {"Turn180", 180, 180}, {"Turn270", 270, 90}};

class UprightMatroskaCopy : public UprightRun, public ::testing::WithParamInterface<TMatroskaTurnCase> {};

TEST_P(UprightMatroskaCopy, KeepsTheTurnAsTheProjectionRoll) {
  const TMatroskaTurnCase& c = GetParam();
  const std::string input = PhoneFile({c.Name, double(c.Turn)});
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llWarning);
  const std::string out = Convert(input, Record("copy", "copy"), std::string(c.Name) + ".mkv");
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(log.Has("the copy plays as stored"));

  ExpectOneRollProjection(out, c.Roll);

  // Our libraries' reader still reads the whole copy, as stored, and takes
  // it for no spherical video.
  const TVideoShape got = ShapeOf(out);
  ASSERT_TRUE(got.Opened);
  EXPECT_EQ(got.Width, StoredWidth);
  EXPECT_EQ(got.Height, StoredHeight);
  EXPECT_FALSE(got.Spherical);
  const TProbe source = Probe(input), copy = Probe(out, true);
  for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    ASSERT_TRUE(source.Of(type) && copy.Of(type));
    EXPECT_EQ(copy.Of(type)->Packets, source.Of(type)->Packets);
  }
  EXPECT_EQ(copy.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, source.Of(AVMEDIA_TYPE_VIDEO)->Packets);
}

INSTANTIATE_TEST_SUITE_P(Turns, UprightMatroskaCopy, ::testing::ValuesIn(MatroskaTurnCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// WebM is Matroska with fewer codecs: a phone's VP9 keeps its turn there too.
TEST_F(UprightRun, ACopyToWebMKeepsTheTurn) {
  if (!HasEncoder("libvpx-vp9") || !HasEncoder("libopus")) GTEST_SKIP() << "no VP9 or Opus encoder";
  TFixtureParams p;
  p.container = "mp4";
  p.videoCodec = "libvpx-vp9";
  p.audioCodec = "libopus";
  p.sampleRate = 48000;
  p.width = StoredWidth;
  p.height = StoredHeight;
  p.seconds = 1.0;
  p.orientationBand = true;
  p.displayTurn = 270.0;
  const std::string input = FixtureFile("upright-vp9-Turn270.mp4", p);
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llWarning);
  const std::string out = Convert(input, Record("copy", "copy"), "Turn270.webm");
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(log.Has("the copy plays as stored"));
  ExpectOneRollProjection(out, 90);
  const TVideoShape got = ShapeOf(out);
  EXPECT_EQ(got.Width, StoredWidth);
  EXPECT_FALSE(got.Spherical);
  EXPECT_EQ(Probe(out).Of(AVMEDIA_TYPE_VIDEO)->Packets, Probe(input).Of(AVMEDIA_TYPE_VIDEO)->Packets);
}

// The turned video need not be the first track: here a cover picture and
// the sound come before it.
TEST_F(UprightRun, ACopyToMatroskaWithTheVideoLastKeepsTheTurn) {
  TFixtureParams p = PhoneParams();
  p.displayTurn = 90.0;
  p.coverCodec = "mjpeg";
  p.coverFirst = true;
  const std::string input = FixtureFile("upright-cover-first-Turn90.mp4", p);
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llWarning);
  const std::string out = Convert(
      input, Record("copy", "copy", "vcodec=copy\r\nnewvideo=\r\nmap=0:0\r\nmap=0:2\r\nmap=0:1"), "video-last.mkv");
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(log.Has("the copy plays as stored"));
  ExpectOneRollProjection(out, -90);
  const TProbe copy = Probe(out);
  ASSERT_EQ(copy.Streams.size(), 3u);
  EXPECT_EQ(copy.Streams[2].Codec, "h264");
}

// A file name the narrow encoding cannot hold is written through the
// engine's own I/O; the turn is kept all the same.
TEST_F(UprightRun, ACopyToMatroskaUnderAUnicodeNameKeepsTheTurn) {
  const std::string input = PhoneFile({"Turn90", 90.0});
  ASSERT_FALSE(input.empty());
  TLatin1Codec latin1;
  TCodecScope scope(latin1);
  TLogCapture log(nullptr, llWarning);
  const std::string out = Convert(input, Record("copy", "copy"), "\u624b\u673a.mkv");
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(log.Has("the copy plays as stored"));
  ExpectOneRollProjection(out, -90);
  EXPECT_FALSE(ShapeOf(out).Spherical);
}

// A pipe cannot be read back and mended once written, and a projection left
// as the muxer writes it would show the copy as a spherical video: the copy
// plays as stored, and the log says why.
TEST_F(UprightRun, ACopyToMatroskaThroughAPipePlaysAsStored) {
  const std::string input = PhoneFile({"Turn90", 90.0});
  ASSERT_FALSE(input.empty());
  const std::string pipe = Out.file("pipe.mkv");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // With a reader already there, the engine's open for writing does not wait.
  const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  TLogCapture log(nullptr, llWarning);
  std::vector<std::uint8_t> bytes;
  std::thread reader;
  bool built = false;
  TTerminateInfo end{};
  {
    TRun run;
    TOutputOptions options = Record("copy", "copy");
    options.FileName = pipe;
    built = run.Build({input}, pipe, options);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Reads until the engine closes its end (no writer: end of file).
    reader = std::thread([&] {
      std::uint8_t buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
      }
    });
    if (built) end = run.Go();
  }
  reader.join();
  ::close(fd);
  ASSERT_TRUE(built);
  EXPECT_TRUE(end.Completed && !end.HasError) << end.ErrorText;
  EXPECT_TRUE(log.Has("the copy plays as stored"));
  const TMatroskaTracks tracks = MatroskaTracksIn(bytes);
  ASSERT_TRUE(tracks.Read) << bytes.size() << " bytes";
  EXPECT_EQ(tracks.TracksElements, 1);
  EXPECT_TRUE(tracks.Projections.empty());
}

// ---- a Matroska copy whose turn cannot be written --------------------------------------------------

// The engine opens its Matroska copy again right after the header and once
// more at the end, to find and then mend the projection it planted. A
// planted projection left in the file would show the copy as a spherical
// video, so whatever goes wrong on the way, the copy must end without one.
enum class TFault {
  CannotOpen,       // the file cannot be opened again
  ShortRead,        // reads stop half way
  FailedWrite,      // one write does not reach the file
  OtherProjection,  // what reads back is not the projection planted
  FullDisk,         // the muxer's own writes fail from here on
};

struct TFaultCase {
  const char* Name;
  int Opening;  // which opening the fault hits: 0 after the header, 1 at the end
  TFault Fault;
  int Write = 0;  // FailedWrite: the write that fails, counted within the opening
};

// The real file with the fault put in.
class TFaultyFile final : public TWrittenFile {
 public:
  TFaultyFile(TWrittenFilePtr file, TFault fault, int failingWrite, bool writesStayFailed)
      : File(std::move(file)), Fault(fault), FailingWrite(failingWrite), WritesStayFailed(writesStayFailed) {}
  std::optional<std::uint64_t> Size() override { return File->Size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    if (Fault == TFault::ShortRead && bytes.size() > 1) {
      File->Read(offset, bytes.first(bytes.size() / 2));
      return false;
    }
    if (!File->Read(offset, bytes)) return false;
    // ProjectionType 1 (equirectangular) becomes 2 (cube map).
    constexpr std::uint8_t equirectangular[] = {0x76, 0x71, 0x81, 0x01};
    if (Fault == TFault::OtherProjection)
      if (auto at = std::search(bytes.begin(), bytes.end(), std::begin(equirectangular), std::end(equirectangular));
          at != bytes.end())
        at[3] = 0x02;
    return true;
  }
  bool Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const int n = Writes++;
    if (Fault == TFault::FailedWrite && (n == FailingWrite || (WritesStayFailed && n > FailingWrite))) return false;
    return File->Write(offset, bytes);
  }

 private:
  TWrittenFilePtr File;
  TFault Fault;
  int FailingWrite;
  bool WritesStayFailed;
  int Writes = 0;
};

// While it lives, no file of the process grows beyond `limit` bytes: writes
// past it fail as on a full disk (with the signal that would end the
// process ignored).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &Old);
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = Old;
    lowered.rlim_cur = std::min(limit, Old.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit Old{};
  void (*OldHandler)(int) = SIG_DFL;
};

class UprightMatroskaMend : public UprightRun {
 protected:
  // Copies `input` to `name` with the engine's file opener behind `opener`,
  // which hears how many times the file was opened before.
  TTerminateInfo CopyWithOpener(const std::string& input, const std::string& name,
                                std::function<TWrittenFilePtr(const std::string&, int)> opener) {
    TOutputOptions options = Record("copy", "copy");
    options.FileName = Out.file(name);
    TRun run;
    auto openings = std::make_shared<int>(0);
    run.Encoder.SetTranscoderFactory([&, openings](int maxFiles) {
      auto t = std::make_unique<TFFmpeg>(maxFiles);
      t->WrittenFileOpener = [opener, openings](const std::string& fileName) {
        return opener(fileName, (*openings)++);
      };
      return t;
    });
    if (!run.Build({input}, options.FileName, options)) {
      ADD_FAILURE() << "refused: " << run.SetUpError;
      return {};
    }
    return run.Go();
  }
};

bool Spherical(const TMatroskaProjection& p) { return p.Type.value_or(0) != 0; }

const TFaultCase FaultCases[] = {
    {"CannotBeReadBack", 1, TFault::CannotOpen},
    {"ShortRead", 1, TFault::ShortRead},
    {"PatchNotWritten", 1, TFault::FailedWrite, 1},
    {"UnexpectedProjectionAfterTheHeader", 0, TFault::OtherProjection},
    {"RunEndsBeforeTheTrailer", 0, TFault::FullDisk},
};

class UprightMatroskaFault : public UprightMatroskaMend, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(UprightMatroskaFault, LeavesNoSphericalProjectionAndPlaysAsStored) {
  const TFaultCase& c = GetParam();
  const std::string input = PhoneFile({"Turn90", 90.0});
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llWarning);
  std::optional<TFileSizeLimit> fullDisk;
  const TTerminateInfo end =
      CopyWithOpener(input, std::string(c.Name) + ".mkv", [&](const std::string& fileName, int opening) {
        if (opening != c.Opening) return OpenWrittenFile(fileName);
        switch (c.Fault) {
          case TFault::CannotOpen:
            return TWrittenFilePtr();
          case TFault::FullDisk:
            // The disk fills a little after the header: some pictures get in.
            fullDisk.emplace(std::filesystem::file_size(fileName) + std::filesystem::file_size(input) / 4);
            return OpenWrittenFile(fileName);
          default:
            return TWrittenFilePtr(std::make_unique<TFaultyFile>(OpenWrittenFile(fileName), c.Fault, c.Write, false));
        }
      });
  const bool filledTheDisk = fullDisk.has_value();
  fullDisk.reset();
  const std::string out = Out.file(std::string(c.Name) + ".mkv");
  if (c.Fault == TFault::FullDisk) {
    ASSERT_TRUE(filledTheDisk);
    EXPECT_TRUE(end.HasError) << "the run went on writing to a full disk";
    EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(input));
  } else {
    EXPECT_TRUE(end.Completed && !end.HasError) << end.ErrorText;
  }
  EXPECT_TRUE(log.Has("the copy plays as stored"));
  EXPECT_FALSE(log.Has("could not be mended"));

  const TMatroskaTracks tracks = MatroskaTracksOf(out);
  ASSERT_TRUE(tracks.Read);
  EXPECT_EQ(tracks.TracksElements, 1);
  EXPECT_TRUE(tracks.CrcsHold) << "the Tracks element's CRC-32 no longer matches its data";
  EXPECT_TRUE(tracks.Projections.empty()) << "the planted projection is still there";

  const TVideoShape got = ShapeOf(out);
  ASSERT_TRUE(got.Opened);
  EXPECT_EQ(got.Width, StoredWidth);
  EXPECT_EQ(got.Height, StoredHeight);
  EXPECT_FALSE(got.Spherical);
  if (c.Fault == TFault::FullDisk) {
    EXPECT_GT(Probe(out, true).Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 0);
    return;
  }
  const TProbe source = Probe(input), copy = Probe(out, true);
  for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    ASSERT_TRUE(source.Of(type) && copy.Of(type));
    EXPECT_EQ(copy.Of(type)->Packets, source.Of(type)->Packets);
  }
  EXPECT_EQ(copy.Of(AVMEDIA_TYPE_VIDEO)->DecodedFrames, source.Of(AVMEDIA_TYPE_VIDEO)->Packets);
}

INSTANTIATE_TEST_SUITE_P(Faults, UprightMatroskaFault, ::testing::ValuesIn(FaultCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Writes that stop for good at any point of the mend leave the Tracks
// element whole, with a CRC-32 that holds or none, and the log tells the
// truth about what is left: a spherical projection only with the warning
// that says so, none with the warning that the copy plays as stored.
TEST_F(UprightMatroskaMend, WritesThatStopHalfWayLeaveAWholeTracksAndATrueWarning) {
  const std::string input = PhoneFile({"Turn90", 90.0});
  ASSERT_FALSE(input.empty());
  bool reachedTheEnd = false;
  for (int failing = 0; !reachedTheEnd; ++failing) {
    SCOPED_TRACE("writes fail from write " + std::to_string(failing));
    ASSERT_LT(failing, 20) << "the mend never ends";
    TLogCapture log(nullptr, llWarning);
    int writesSeen = 0;
    const std::string name = "writes-fail-from-" + std::to_string(failing) + ".mkv";
    const TTerminateInfo end = CopyWithOpener(input, name, [&](const std::string& fileName, int opening) {
      auto faulty = std::make_unique<TFaultyFile>(OpenWrittenFile(fileName), TFault::FailedWrite,
                                                  opening == 1 ? failing : 1000, true);
      if (opening != 1) return TWrittenFilePtr(std::move(faulty));
      // Counts the writes the mend tries, through a file that lets them all through.
      struct TCounting final : TWrittenFile {
        TWrittenFilePtr File;
        int* Seen;
        std::optional<std::uint64_t> Size() override { return File->Size(); }
        bool Read(std::uint64_t o, std::span<std::uint8_t> b) override { return File->Read(o, b); }
        bool Write(std::uint64_t o, std::span<const std::uint8_t> b) override {
          ++*Seen;
          return File->Write(o, b);
        }
      };
      auto counting = std::make_unique<TCounting>();
      counting->File = std::move(faulty);
      counting->Seen = &writesSeen;
      return TWrittenFilePtr(std::move(counting));
    });
    EXPECT_TRUE(end.Completed && !end.HasError) << end.ErrorText;
    reachedTheEnd = writesSeen <= failing;

    const std::string out = Out.file(name);
    const TMatroskaTracks tracks = MatroskaTracksOf(out);
    ASSERT_TRUE(tracks.Read);
    EXPECT_EQ(tracks.TracksElements, 1);
    EXPECT_TRUE(tracks.CrcsHold) << "the Tracks element's CRC-32 no longer matches its data";
    const bool spherical = std::any_of(tracks.Projections.begin(), tracks.Projections.end(), Spherical);
    EXPECT_EQ(log.Has("could not be mended"), spherical);
    EXPECT_EQ(log.Has("the copy plays as stored"), tracks.Projections.empty());
    const TVideoShape got = ShapeOf(out);
    EXPECT_TRUE(got.Opened);
    EXPECT_EQ(got.Spherical, spherical);
  }
}

// Nothing to turn, or nothing a roll can say: the copy gets no projection.
const TMatrix MatroskaStoredCases[] = {
    {"NoMatrix", std::nullopt}, {"NoTurn", 0.0}, {"MirrorOnly", 0.0, true}, {"Odd45", 45.0}};

class UprightMatroskaStored : public UprightRun, public ::testing::WithParamInterface<TMatrix> {};

TEST_P(UprightMatroskaStored, CopiesWithoutAProjection) {
  const std::string out =
      Convert(PhoneFile(GetParam()), Record("copy", "copy"), std::string(GetParam().Name) + ".mkv");
  ASSERT_FALSE(out.empty());
  const TMatroskaTracks tracks = MatroskaTracksOf(out);
  ASSERT_TRUE(tracks.Read);
  EXPECT_TRUE(tracks.Projections.empty());
  EXPECT_TRUE(tracks.CrcsHold);
}

INSTANTIATE_TEST_SUITE_P(Matrices, UprightMatroskaStored, ::testing::ValuesIn(MatroskaStoredCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UprightRun, ACopyOfAnUnturnedFileGetsNoTurn) {
  const std::string out = Convert(PhoneFile({"NoMatrix", std::nullopt}), Record("copy", "copy"), "plain.mp4");
  ASSERT_FALSE(out.empty());
  EXPECT_FALSE(ShapeOf(out).Turn);
}

// ---- anamorphic pictures ---------------------------------------------------------------------------

// Wide pixels turned on their side are tall pixels: the encoded output takes
// the upright shape, the copy keeps the stored one with its turn, and the
// reader tells the shape a player shows. The pixel shape may be stated in
// the coded pictures or by the container alone (an MP4 'pasp' box over
// pictures that state none); players honour the container's.
struct TAnamorphicCase {
  const char* Name;
  bool InContainerOnly;
};
constexpr TAnamorphicCase AnamorphicCases[] = {{"InThePictures", false}, {"InTheContainerOnly", true}};

class UprightAnamorphic : public UprightRun, public ::testing::WithParamInterface<TAnamorphicCase> {};

TEST_P(UprightAnamorphic, PicturesTurnTheirPixelShapeWithThem) {
  const TAnamorphicCase& c = GetParam();
  TFixtureParams p = PhoneParams();
  p.orientationBand = true;
  p.displayTurn = 90.0;
  (c.InContainerOnly ? p.containerAspectNum : p.sampleAspectNum) = 4;
  (c.InContainerOnly ? p.containerAspectDen : p.sampleAspectDen) = 3;
  const std::string input = FixtureFile(std::string("upright-anamorphic-") + c.Name + ".mp4", p);
  ASSERT_FALSE(input.empty());
  const double shownAspect = (3.0 / 4.0) * StoredHeight / StoredWidth;

  const TVideoShape encoded = ShapeOf(Convert(input, Record("mpeg4", "aac"), std::string("anamorphic-") + c.Name + ".mp4"));
  EXPECT_EQ(encoded.Width, StoredHeight);
  EXPECT_EQ(encoded.Height, StoredWidth);
  EXPECT_NEAR(DisplayAspect(encoded), shownAspect, 0.01);

  const TVideoShape copied =
      ShapeOf(Convert(input, Record("copy", "copy"), std::string("anamorphic-copy-") + c.Name + ".mp4"));
  EXPECT_EQ(copied.Width, StoredWidth);
  EXPECT_EQ(copied.Height, StoredHeight);
  EXPECT_EQ(av_cmp_q(copied.SampleAspect, AVRational{4, 3}), 0)
      << copied.SampleAspect.num << "/" << copied.SampleAspect.den;
  ASSERT_TRUE(copied.Turn);
  EXPECT_NEAR(*copied.Turn, 90, 0.5);

  TFFDecoder reader;
  ASSERT_TRUE(reader.LoadFile(input));
  TVideoStreamInfo info;
  reader.GetVideoStreamInfo(-1, info);
  EXPECT_EQ(info.Width, StoredHeight);
  EXPECT_EQ(info.Height, StoredWidth);
  EXPECT_NEAR(info.DisplayAspectRatio, shownAspect, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Aspects, UprightAnamorphic, ::testing::ValuesIn(AnamorphicCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- interlaced pictures ---------------------------------------------------------------------------

// The two fields of an interlaced picture are the even and the odd rows of
// the picture as stored. They are blended while the picture is still stored
// so; turned first, its fields would run down the columns and a blend of
// rows would leave the comb in.
constexpr int FieldsWidth = 64;
constexpr int FieldsHeight = 48;

std::string InterlacedFile(const char* name, std::optional<double> turn) {
  TFixtureParams p;
  // Coded interlaced, as camcorders do, so each field keeps its own shade.
  p.container = "mp4";
  p.videoCodec = PreferredH264Encoder();
  p.width = FieldsWidth;
  p.height = FieldsHeight;
  p.seconds = 0.2;
  p.interlacedFields = true;
  p.displayTurn = turn;
  std::string error;
  const std::string path = FixtureFile(std::string("interlaced-") + name + ".mp4", p, &error);
  if (path.empty()) ADD_FAILURE() << "no fixture: " << error;
  return path;
}

int Luma(const AVFrame& f, int x, int y) { return f.data[0][std::ptrdiff_t(y) * f.linesize[0] + x]; }

// The mean step from each row to the next: large where the fields differ.
double CombAcrossRows(const AVFrame& f) {
  double sum = 0;
  for (int y = 0; y + 1 < f.height; ++y)
    for (int x = 0; x < f.width; ++x) sum += std::abs(Luma(f, x, y) - Luma(f, x, y + 1));
  return sum / (double(f.width) * (f.height - 1));
}

struct TFieldsCase {
  const char* Name;
  int Turn;  // clockwise degrees
};
constexpr TFieldsCase FieldsCases[] = {{"Turn90", 90}, {"Turn270", 270}};

class UprightInterlaced : public UprightRun, public ::testing::WithParamInterface<TFieldsCase> {};

TEST_P(UprightInterlaced, BlendsTheFieldsBeforeTurning) {
  const TFieldsCase& c = GetParam();
  const std::string stored = InterlacedFile("stored", std::nullopt);
  const std::string turned = InterlacedFile(c.Name, double(c.Turn));
  ASSERT_FALSE(stored.empty());
  ASSERT_FALSE(turned.empty());
  const TFramePtr drawn = FirstPicture(stored);
  ASSERT_TRUE(drawn);
  ASSERT_GT(CombAcrossRows(*drawn), 40) << "the fixture's fields do not differ";

  // The reference: the picture as stored, deinterlaced; its fields are gone.
  const TFramePtr reference =
      FirstPicture(Convert(stored, Record("ffv1", "", "deinterlace=1"), std::string("stored-") + c.Name + ".mkv"));
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->width, FieldsWidth);
  ASSERT_LT(CombAcrossRows(*reference), 2) << "the stored picture kept its fields";

  const TFramePtr got =
      FirstPicture(Convert(turned, Record("ffv1", "", "deinterlace=1"), std::string("turned-") + c.Name + ".mkv"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->width, FieldsHeight);
  ASSERT_EQ(got->height, FieldsWidth);
  // The turned conversion is the deinterlaced reference turned: upright
  // (x, y) shows stored (y, H-1-x) after a clockwise quarter, (W-1-y, x)
  // after a counter-clockwise one.
  int differing = 0;
  for (int y = 0; y < got->height; ++y)
    for (int x = 0; x < got->width; ++x) {
      const int sx = c.Turn == 90 ? y : FieldsWidth - 1 - y;
      const int sy = c.Turn == 90 ? FieldsHeight - 1 - x : x;
      if (std::abs(Luma(*got, x, y) - Luma(*reference, sx, sy)) > 1) ++differing;
    }
  EXPECT_EQ(differing, 0) << "of " << got->width * got->height << " pixels";
}

INSTANTIATE_TEST_SUITE_P(Turns, UprightInterlaced, ::testing::ValuesIn(FieldsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the reader ----------------------------------------------------------------------------------

struct TReadCase {
  TMatrix Matrix;
  int Width, Height;
  TBand Band;
};
const TReadCase ReadCases[] = {
    {{"Turn90", 90.0}, StoredHeight, StoredWidth, TBand::RightTop},
    {{"Turn180", 180.0}, StoredWidth, StoredHeight, TBand::BottomRight},
    {{"Turn270", 270.0}, StoredHeight, StoredWidth, TBand::LeftBottom},
    {{"NoMatrix", std::nullopt}, StoredWidth, StoredHeight, TBand::TopLeft},
    {{"MirrorOnly", 0.0, true}, StoredWidth, StoredHeight, TBand::TopLeft},
    {{"Odd45", 45.0}, StoredWidth, StoredHeight, TBand::TopLeft},
};

class UprightReader : public UprightRun, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(UprightReader, ShowsTheSizeAndThumbnailAPlayerShows) {
  const TReadCase& c = GetParam();
  const std::string input = PhoneFile(c.Matrix);
  ASSERT_FALSE(input.empty());
  TFFDecoder reader;
  ASSERT_TRUE(reader.LoadFile(input));
  TVideoStreamInfo info;
  reader.GetVideoStreamInfo(-1, info);
  EXPECT_EQ(info.Width, c.Width);
  EXPECT_EQ(info.Height, c.Height);

  ASSERT_TRUE(reader.DecodeVideoFrame());
  EXPECT_EQ(reader.PictureWidth(), c.Width);
  EXPECT_EQ(reader.PictureHeight(), c.Height);
  QImage thumbnail;
  ASSERT_TRUE(reader.CopyToBitmap(thumbnail));
  EXPECT_EQ(thumbnail.width(), c.Width);
  EXPECT_EQ(thumbnail.height(), c.Height);
  EXPECT_STREQ(BandName(FindBand(thumbnail)), BandName(c.Band));

  // After a seek the pictures still stand upright.
  ASSERT_TRUE(reader.Seek(0, 500000));
  ASSERT_TRUE(reader.DecodeVideoFrame());
  ASSERT_TRUE(reader.CopyToBitmap(thumbnail));
  EXPECT_STREQ(BandName(FindBand(thumbnail)), BandName(c.Band));
}

INSTANTIATE_TEST_SUITE_P(Matrices, UprightReader, ::testing::ValuesIn(ReadCases),
                         [](const auto& info) { return std::string(info.param.Matrix.Name); });

}  // namespace
