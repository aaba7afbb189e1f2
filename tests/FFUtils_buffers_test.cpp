// Buffers handed to the libraries: the scaler reads and writes whole vectors,
// past a picture's width and past its last row, so every picture we give it
// (the reader's stored picture, the converter's RGB picture, the bitmap
// itself) must leave room for that. 4:2:0 pictures whose width is no multiple
// of 16 are the ones that reach past a tight buffer.
//
// A stray access inside a library is invisible to the sanitizers (the
// libraries are not instrumented); CI runs this file once more on a plain
// build under a guard-page allocator, where it ends the process.
#include "FFUtils_buffers.h"

#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "FFUtils_picture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <cstring>
#include <optional>
#include <string>

namespace {

// ---- the layout the libraries need ------------------------------------------------

TEST(PictureBuffer, RowsAndPlanesAreAlignedWithSlackAfterTheLast) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  struct TCase {
    AVPixelFormat Format;
    int Width, Height;
  };
  for (const TCase c : {TCase{AV_PIX_FMT_YUV420P, 360, 640}, TCase{AV_PIX_FMT_YUV420P, 98, 98},
                        TCase{AV_PIX_FMT_YUV420P, 1, 1}, TCase{AV_PIX_FMT_BGR24, 1366, 3},
                        TCase{AV_PIX_FMT_YUV444P10LE, 1000, 562}, TCase{AV_PIX_FMT_NV12, 200, 201}}) {
    SCOPED_TRACE(std::string(FF.av_get_pix_fmt_name(c.Format)) + " " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    TPictureBuffer buffer;
    TAVPicture picture;
    ASSERT_TRUE(buffer.Lay(c.Format, c.Width, c.Height, picture));
    const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(c.Format);
    int tight[4] = {};
    ASSERT_GE(FF.av_image_fill_linesizes(tight, c.Format, c.Width), 0);
    const std::uint8_t* end = buffer.Data() + buffer.Capacity();
    for (int p = 0; p < 4 && picture.data[p]; ++p) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.data[p]) % kLibraryAlign, 0u) << "plane " << p;
      EXPECT_EQ(picture.linesize[p] % kLibraryAlign, 0) << "plane " << p;
      EXPECT_GE(picture.linesize[p], tight[p]) << "plane " << p;
      const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
      const int rows = chroma ? AV_CEIL_RSHIFT(c.Height, desc->log2_chroma_h) : c.Height;
      // A whole vector may be read or written at the end of the last row.
      const std::uint8_t* lastRowEnd = picture.data[p] + std::ptrdiff_t(rows) * picture.linesize[p];
      EXPECT_GE(end - lastRowEnd, AV_INPUT_BUFFER_PADDING_SIZE) << "plane " << p;
      // The next plane starts only after a whole row of slack.
      if (p + 1 < 4 && picture.data[p + 1]) {
        EXPECT_GE(picture.data[p + 1] - lastRowEnd, picture.linesize[p]) << "plane " << p;
      }
    }
  }
}

TEST(PictureBuffer, GrowsButNeverShrinks) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TPictureBuffer buffer;
  TAVPicture picture;
  ASSERT_TRUE(buffer.Lay(AV_PIX_FMT_YUV420P, 640, 480, picture));
  const std::uint8_t* first = buffer.Data();
  const std::size_t capacity = buffer.Capacity();
  ASSERT_TRUE(buffer.Lay(AV_PIX_FMT_YUV420P, 320, 240, picture));
  EXPECT_EQ(buffer.Data(), first);
  EXPECT_EQ(buffer.Capacity(), capacity);
  ASSERT_TRUE(buffer.Lay(AV_PIX_FMT_YUV420P, 1280, 720, picture));
  EXPECT_GT(buffer.Capacity(), capacity);
}

TEST(PictureBuffer, RefusesWhatTheLibraryRefuses) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TPictureBuffer buffer;
  TAVPicture picture;
  EXPECT_FALSE(buffer.Lay(AV_PIX_FMT_YUV420P, 0, 480, picture));
  EXPECT_FALSE(buffer.Lay(AV_PIX_FMT_NONE, 640, 480, picture));
  EXPECT_FALSE(buffer.Lay(AV_PIX_FMT_YUV420P, 1 << 20, 1 << 20, picture));
  EXPECT_EQ(picture.data[0], nullptr);
}

TEST(SampleBuffer, PlanesAreAlignedWithSlack) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TSampleBuffer buffer;
  for (const AVSampleFormat format : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16}) {
    const int channels = 6, samples = 1153;
    const std::vector<std::uint8_t*> planes = buffer.Lay(format, channels, samples);
    const bool planar = FF.av_sample_fmt_is_planar(format) != 0;
    ASSERT_EQ(planes.size(), planar ? 6u : 1u);
    const std::size_t bytes = std::size_t(samples) * FF.av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    for (std::size_t p = 0; p < planes.size(); ++p) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planes[p]) % kLibraryAlign, 0u);
      const std::uint8_t* planeEnd = planes[p] + bytes;
      const std::uint8_t* next = p + 1 < planes.size() ? planes[p + 1] : buffer.Data() + buffer.Capacity();
      EXPECT_GE(next - planeEnd, kLibraryAlign) << "plane " << p;
    }
  }
}

// ---- pictures of awkward widths through every path that converts them ---------------

struct TWidthCase {
  const char* Name;
  int Width, Height;  // as stored
  std::optional<double> Turn;
};

constexpr int Upright(const TWidthCase& c, bool width) {
  const bool swapped = c.Turn && (*c.Turn == 90 || *c.Turn == 270);
  return (width != swapped) ? c.Width : c.Height;
}

class AwkwardWidths : public ::testing::TestWithParam<TWidthCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }

  // A second of MPEG-4 in MP4 (which keeps a display matrix), 5 pictures.
  static std::string Clip(const TWidthCase& c) {
    TFixtureParams p;
    p.container = "mp4";
    p.videoCodec = "mpeg4";
    p.width = c.Width;
    p.height = c.Height;
    p.fps = 5;
    p.seconds = 1.0;
    p.displayTurn = c.Turn;
    std::string error;
    const std::string path = FixtureFile(std::string("awkward-") + c.Name + ".mp4", p, &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
  }
  TTempDir Dir;
};

TEST_P(AwkwardWidths, TheReaderMakesAThumbnail) {
  const TWidthCase c = GetParam();
  const std::string path = Clip(c);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(path)) << decoder.LastError();
  TFileStreamInfo info;
  decoder.GetFileStreamInfo(info);
  decoder.Seek(0, info.Duration / 2);
  ASSERT_TRUE(decoder.DecodeVideoFrame(decoder.FirstVideoStreamIndex())) << decoder.LastError();
  QImage thumbnail;
  ASSERT_TRUE(decoder.CopyToBitmap(thumbnail)) << decoder.LastError();
  EXPECT_EQ(thumbnail.size(), QSize(Upright(c, true), Upright(c, false)));
  // The pattern is no flat colour: the last row was converted, not left black.
  const QImage last = thumbnail.copy(0, thumbnail.height() - 1, thumbnail.width(), 1);
  EXPECT_NE(last.pixelColor(0, 0), QColor(Qt::black));
  // Twice over, so a picture stored in a buffer that grew is read too.
  decoder.Seek(0, 0);
  ASSERT_TRUE(decoder.DecodeVideoFrame(decoder.FirstVideoStreamIndex())) << decoder.LastError();
  ASSERT_TRUE(decoder.CopyToBitmap(thumbnail)) << decoder.LastError();
  decoder.CloseFile();
}

// A YUV 4:2:0 frame of one colour (limited-range BT.601 grey levels).
TFramePtr GreyFrame(int width, int height, int luma) {
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, width, height);
  if (!frame) return nullptr;
  for (int y = 0; y < height; ++y) std::memset(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], luma, width);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < (height + 1) / 2; ++y)
      std::memset(frame->data[p] + std::ptrdiff_t(y) * frame->linesize[p], 128, (width + 1) / 2);
  return frame;
}

TEST_P(AwkwardWidths, TheConverterTakesThePictureAndGivesItBack) {
  const TWidthCase c = GetParam();
  const int width = Upright(c, true), height = Upright(c, false);
  for (const int depth : {8, 15, 16, 24, 32}) {
    for (const bool writeBack : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + " bits" + (writeBack ? ", written back" : ""));
      TFramePtr frame = GreyFrame(width, height, 60);
      ASSERT_TRUE(frame);
      TFormatConverter converter;
      converter.SetBitsPixel(depth);
      ASSERT_TRUE(converter.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height, true))
          << converter.LastError();
      ASSERT_EQ(converter.Bitmap().size(), QSize(width, height));
      EXPECT_LT(qGray(converter.Bitmap().pixel(width - 1, height - 1)), 100);
      if (!writeBack) continue;
      converter.Bitmap().fill(Qt::white);
      ASSERT_TRUE(converter.CopyBitmapToPicture()) << converter.LastError();
      ASSERT_TRUE(converter.BitmapToPicture(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height))
          << converter.LastError();
      EXPECT_GT(frame->data[0][std::ptrdiff_t(height - 1) * frame->linesize[0] + width - 1], 200);
    }
  }
}

// The scaler writes into the bitmap's own rows only where they are whole
// vectors long (always, for a converter asked for such rows); a bitmap
// handed out meanwhile keeps its pixels.
TEST(BitmapRows, TheScalerWritesIntoTheBitmapOnlyWhereItsRowsHaveRoom) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  struct TCase {
    int Width;
    bool Direct;  // at 24 bits
  };
  for (const TCase c : {TCase{320, true}, TCase{1920, true}, TCase{426, true}, TCase{360, false},
                        TCase{1080, false}, TCase{98, false}}) {
    SCOPED_TRACE(c.Width);
    const int height = 90;
    TFramePtr dark = GreyFrame(c.Width, height, 30);
    TFramePtr light = GreyFrame(c.Width, height, 220);
    ASSERT_TRUE(dark && light);
    for (const bool vectorRows : {false, true}) {
      SCOPED_TRACE(vectorRows ? "rows of whole vectors" : "rows of 32 bits");
      TFormatConverter converter;
      converter.SetVectorRows(vectorRows);
      ASSERT_TRUE(converter.PictureToBitmap(dark->data, dark->linesize, AV_PIX_FMT_YUV420P, c.Width, height, true));
      EXPECT_EQ(converter.RGBPicture()->data[0] == converter.Bitmap().constBits(), c.Direct || vectorRows);
      if (!vectorRows) EXPECT_EQ(converter.Bitmap().bytesPerLine(), (c.Width * 3 + 3) / 4 * 4);
      const QImage handedOut = converter.Bitmap();
      ASSERT_TRUE(
          converter.PictureToBitmap(light->data, light->linesize, AV_PIX_FMT_YUV420P, c.Width, height, true));
      EXPECT_GT(qGray(converter.Bitmap().pixel(c.Width - 1, height - 1)), 200);
      EXPECT_LT(qGray(handedOut.pixel(c.Width - 1, height - 1)), 60) << "the scaler wrote into a shared bitmap";
    }
  }
}

// The transcoder's two converters: the input hook's, and the one the output
// hook shares with the preview.
TEST_P(AwkwardWidths, HooksAndThePreviewConvertThePictures) {
  const TWidthCase c = GetParam();
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "input hook" : "output hook");
    TRun run;
    int hooked = 0, previews = 0;
    QSize previewSize;
    auto paint = [&](void*, PHookInfo info) {
      ++hooked;
      QPainter painter(info->Bitmap);
      painter.fillRect(0, 0, 8, 8, QColor(255, 255, 255));
    };
    (input ? run.Encoder.OnVideoInputHook : run.Encoder.OnVideoOutputHook).Set(paint);
    run.Encoder.SetPreviewBitmap(true);
    run.Encoder.OnPreviewBitmap.Set([&](void*, const TPreviewInfo& info) {
      ++previews;
      previewSize = info.Bitmap->size();
    });
    TOutputOptions o = Record("mpeg4", "", "qscale=2");
    (input ? o.VideoInputHook : o.VideoOutputHook) = true;
    ASSERT_TRUE(run.Build({Clip(c)}, Dir.file(std::string("hooked-") + c.Name + ".mkv"), o)) << run.SetUpError;
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    EXPECT_EQ(hooked, 5);
    EXPECT_GE(previews, 1);
    EXPECT_EQ(previewSize, QSize(Upright(c, true), Upright(c, false)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AwkwardWidths,
                         ::testing::Values(TWidthCase{"w98", 98, 98, std::nullopt},
                                           TWidthCase{"w200", 200, 200, std::nullopt},
                                           TWidthCase{"w360", 360, 640, std::nullopt},
                                           TWidthCase{"w540", 540, 960, std::nullopt},
                                           TWidthCase{"w1000", 1000, 562, std::nullopt},
                                           TWidthCase{"w1080", 1080, 1920, std::nullopt},
                                           TWidthCase{"w352", 352, 288, std::nullopt},
                                           // Rows of whole vectors: scaled straight into the bitmap.
                                           TWidthCase{"w640", 640, 360, std::nullopt},
                                           TWidthCase{"turned640x360", 640, 360, 90.0},
                                           TWidthCase{"turned1920x1080", 1920, 1080, 270.0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
