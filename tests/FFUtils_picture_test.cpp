/*
 * Tests TFormatConverter, which turns a picture in any pixel format into a QImage bitmap at a
 * chosen bit depth and writes the bitmap back into a picture after it has been drawn on. Each test
 * builds a picture in memory, either as a TOwnedPicture buffer or as a frame from NewPictureFrame,
 * fills it with a flat colour or a byte pattern, and passes it to PictureToBitmap. The checks on
 * Bitmap, SourcePicture and RGBPicture then show which route the converter took: it used the
 * caller's rows in place, scaled straight into the bitmap's memory, or converted beside the bitmap
 * and copied the result in. Round-trip tests paint with QPainter, call CopyBitmapToPicture or
 * BitmapToPicture, and read luma back from the frame. Fixture tests first require
 * LoadEngineLibrariesForTest to succeed, while the depth and failure tests that run without it
 * show that choosing a depth needs no library.
 */
#include "FFUtils_picture.h"

#include "FFLoad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---- pictures made in memory ---------------------------------------------------

// A packed picture whose rows are exactly `linesize` bytes apart.
struct TOwnedPicture {
  // Holds linesize*height bytes plus 64 spare bytes, all zero at the start, so any byte a test
  // never writes reads back as 0.
  std::vector<std::uint8_t> Bytes;
  // Only plane 0 is set, so this picture can stand only for packed single-plane formats such as
  // BGR24.
  TAVPicture Picture;
  TOwnedPicture(int linesize, int height) : Bytes(std::size_t(linesize) * height + 64, 0) {
    Picture.data[0] = Bytes.data();
    Picture.linesize[0] = linesize;
  }
  // Steps by the picture's linesize, not by the pixel width, so padding is skipped; with linesize
  // 256, row 2 starts at byte 512.
  std::uint8_t* Row(int r) { return Bytes.data() + std::ptrdiff_t(r) * Picture.linesize[0]; }
};

// Writes the R, G and B bytes of each pixel and advances by the frame's linesize, leaving any row
// padding untouched.
void FillRGB24(AVFrame* frame, QColor color) {
  for (int y = 0; y < frame->height; ++y) {
    std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      row[3 * x] = std::uint8_t(color.red());
      row[3 * x + 1] = std::uint8_t(color.green());
      row[3 * x + 2] = std::uint8_t(color.blue());
    }
  }
}

// Limited-range BT.601 values, what the scaler assumes by default.
struct TYuv {
  int Y, U, V;
};
// Rounds by adding 0.5 and truncating. For example, red (255,0,0) gives Y 16+65.481=81, U
// 128-37.797=90 and V 128+112=240, while white gives 235, 128, 128.
TYuv YuvOf(QColor c) {
  const double r = c.red(), g = c.green(), b = c.blue();
  const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
  const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
  const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
  return {int(y + 0.5), int(u + 0.5), int(v + 0.5)};
}

// Fills the luma plane at full size and both chroma planes at half size rounded up, so a 64x48
// frame gets 32x24 chroma planes.
void FillYUV420P(AVFrame* frame, QColor color) {
  const TYuv yuv = YuvOf(color);
  for (int y = 0; y < frame->height; ++y)
    std::memset(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], yuv.Y, frame->width);
  for (int y = 0; y < (frame->height + 1) / 2; ++y) {
    std::memset(frame->data[1] + std::ptrdiff_t(y) * frame->linesize[1], yuv.U,
                (frame->width + 1) / 2);
    std::memset(frame->data[2] + std::ptrdiff_t(y) * frame->linesize[2], yuv.V,
                (frame->width + 1) / 2);
  }
}

// Reads one Y byte from plane 0 at the frame's stride, with no bounds check.
int LumaAt(const AVFrame* frame, int x, int y) {
  return frame->data[0][std::ptrdiff_t(y) * frame->linesize[0] + x];
}

class FFUtilsPicture : public ::testing::Test {
 protected:
  // A fatal assert in SetUp stops the test body from running, so no conversion is attempted
  // without the libraries. The loader's error text explains the failure.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
};

// ---- depths and colours ------------------------------------------------------

struct TDepthCase {
  // The value passed to SetBitsPixel.
  int Depth;
  // The depth the converter reports back: depth 15 reports 16 because its pixels are stored in
  // 16-bit words.
  int BitsPixel;
  AVPixelFormat RGBFormat;
  QImage::Format ImageFormat;
  int Tolerance;  // one step of the coarsest channel, plus the scaler's rounding
};

// Holds one row for each depth SetBitsPixel accepts. Other tests loop over these rows, so adding a
// depth here extends all of them.
const TDepthCase DepthCases[] = {
    {8, 8, AV_PIX_FMT_BGR8, QImage::Format_Indexed8, 90},
    {15, 16, AV_PIX_FMT_RGB555LE, QImage::Format_RGB555, 8},
    {16, 16, AV_PIX_FMT_RGB565LE, QImage::Format_RGB16, 8},
    {24, 24, AV_PIX_FMT_BGR24, QImage::Format_BGR888, 4},
    {32, 32, AV_PIX_FMT_BGRA, QImage::Format_RGB32, 4},
};

// Checks only the layout of the bitmap, so a black source is enough.
TEST_F(FFUtilsPicture, DepthsChooseTheMatchingLayouts) {
  for (const TDepthCase& c : DepthCases) {
    SCOPED_TRACE(c.Depth);
    TFormatConverter conv;
    conv.SetBitsPixel(c.Depth);
    EXPECT_EQ(conv.BitsPixel(), c.BitsPixel);
    EXPECT_EQ(conv.RGBPixelFormat(), c.RGBFormat);
    TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, 32, 16);
    ASSERT_TRUE(frame);
    FillYUV420P(frame.get(), Qt::black);
    ASSERT_TRUE(
        conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 32, 16, true))
        << conv.LastError();
    EXPECT_EQ(conv.Bitmap().format(), c.ImageFormat);
    // With width 32 the expected row sizes are 32, 64, 64, 96 and 128 bytes, each already a
    // multiple of 4.
    EXPECT_EQ(conv.Bitmap().size(), QSize(32, 16));
    // Rows padded to 32 bits, like the memory layout the scaler writes.
    EXPECT_EQ(conv.Bitmap().bytesPerLine(), (32 * c.BitsPixel + 31) / 32 * 4);
  }
}

// Samples two corners and the centre for each combination of depth, source format and primary
// colour, allowing each depth's Tolerance per channel.
TEST_F(FFUtilsPicture, PrimaryColoursKeepTheirChannelAtEveryDepth) {
  const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
  const AVPixelFormat sources[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24};
  const int width = 64, height = 48;
  for (const TDepthCase& c : DepthCases) {
    for (AVPixelFormat source : sources) {
      for (const QColor& colour : colours) {
        SCOPED_TRACE(::testing::Message()
                     << "depth " << c.Depth << ", source " << FF.av_get_pix_fmt_name(source)
                     << ", colour " << colour.name().toStdString());
        TFramePtr frame = NewPictureFrame(source, width, height);
        ASSERT_TRUE(frame);
        if (source == AV_PIX_FMT_RGB24)
          FillRGB24(frame.get(), colour);
        else
          FillYUV420P(frame.get(), colour);
        TFormatConverter conv;
        conv.SetBitsPixel(c.Depth);
        ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, source, width, height, true))
            << conv.LastError();
        // Neither source format matches any bitmap layout, so the input is always converted into
        // the converter's own RGB picture.
        EXPECT_EQ(conv.SourcePicture(), conv.RGBPicture());
        for (const QPoint p :
             {QPoint(0, 0), QPoint(width / 2, height / 2), QPoint(width - 1, height - 1)}) {
          const QColor got = conv.Bitmap().pixelColor(p);
          EXPECT_NEAR(got.red(), colour.red(), c.Tolerance) << "at " << p.x() << "," << p.y();
          EXPECT_NEAR(got.green(), colour.green(), c.Tolerance) << "at " << p.x() << "," << p.y();
          EXPECT_NEAR(got.blue(), colour.blue(), c.Tolerance) << "at " << p.x() << "," << p.y();
        }
      }
    }
  }
}

// ---- rows, strides and the direct route -------------------------------------------

TEST_F(FFUtilsPicture, EveryRowLandsAtItsOwnIndexDespitePadding) {
  // The byte pattern depends on both the row and the offset, so a row landing at the wrong index
  // or shifted by a byte fails the memcmp.
  const int width = 426, height = 240;
  TOwnedPicture pic(width * 3, height);  // 1278 bytes a row, the bitmap has 1280
  for (int r = 0; r < height; ++r)
    for (int i = 0; i < width * 3; ++i) pic.Row(r)[i] = std::uint8_t(r * 7 + i * 3);

  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToBitmap(&pic.Picture, AV_PIX_FMT_BGR24, width, height, true))
      << conv.LastError();
  ASSERT_EQ(conv.Bitmap().bytesPerLine(), 1280);
  // The source format already matches, but the source has 1278-byte rows and the bitmap has
  // 1280-byte rows, so the picture is converted rather than used in place.
  EXPECT_EQ(conv.SourcePicture(), conv.RGBPicture());
  // Converted straight into the bitmap: the RGB picture is its rows, padded
  // for the scaler's vectors.
  EXPECT_EQ(conv.RGBPicture()->linesize[0], 1280);
  EXPECT_EQ(conv.RGBPicture()->data[0], conv.Bitmap().constBits());
  // Compares only width*3 bytes, leaving out the bitmap's 2 padding bytes.
  for (int r = 0; r < height; ++r)
    ASSERT_EQ(std::memcmp(conv.Bitmap().constScanLine(r), pic.Row(r), width * 3), 0) << "row " << r;
}

TEST_F(FFUtilsPicture, OddSizesAlwaysGoThroughTheScaler) {
  struct TSize {
    int Width, Height;
  };
  // Each size makes the width, the height or both odd.
  for (const TSize s : {TSize{427, 240}, TSize{426, 241}, TSize{427, 241}}) {
    SCOPED_TRACE(::testing::Message() << s.Width << "x" << s.Height);
    // With width 427 the rows are 1281 bytes, rounded up to 1284; with width 426 they are 1278
    // bytes, rounded up to 1280.
    const int bytesPerLine = (s.Width * 3 + 3) / 4 * 4;  // the bitmap's own row size
    TOwnedPicture pic(bytesPerLine, s.Height);
    for (int r = 0; r < s.Height; ++r)
      for (int i = 0; i < s.Width * 3; ++i) pic.Row(r)[i] = std::uint8_t(r + i);
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToBitmap(&pic.Picture, AV_PIX_FMT_BGR24, s.Width, s.Height, true));
    ASSERT_EQ(conv.Bitmap().bytesPerLine(), bytesPerLine);
    EXPECT_EQ(conv.SourcePicture(), conv.RGBPicture());
    // The source rows already have the bitmap's size, yet the converter's source is its own
    // buffer, not the caller's.
    EXPECT_NE(conv.SourcePicture()->data[0], pic.Picture.data[0]);
    for (int r = 0; r < s.Height; ++r)
      ASSERT_EQ(std::memcmp(conv.Bitmap().constScanLine(r), pic.Row(r), s.Width * 3), 0)
          << "row " << r;
  }
}

TEST_F(FFUtilsPicture, PictureInTheBitmapLayoutIsUsedInPlace) {
  for (const TDepthCase& c : DepthCases) {
    SCOPED_TRACE(c.Depth);
    const int width = 426, height = 240;
    // With width 426 the rows are 428, 852, 852, 1280 and 1704 bytes across the depths.
    const int bytesPerLine = (width * c.BitsPixel + 31) / 32 * 4;
    TOwnedPicture pic(bytesPerLine, height);
    for (int r = 0; r < height; ++r)
      for (int i = 0; i < bytesPerLine; ++i) pic.Row(r)[i] = std::uint8_t(r ^ i);
    TFormatConverter conv;
    conv.SetBitsPixel(c.Depth);
    ASSERT_TRUE(conv.PictureToBitmap(&pic.Picture, c.RGBFormat, width, height, true));
    // The converter keeps the caller's own TAVPicture, so drawing on the bitmap writes the
    // caller's bytes, as a later test shows.
    EXPECT_EQ(conv.SourcePicture(), &pic.Picture);
    EXPECT_NE(conv.SourcePicture(), conv.RGBPicture());
    // Compares whole rows, padding included, because the bitmap holds exactly the caller's bytes.
    for (int r = 0; r < height; ++r)
      ASSERT_EQ(std::memcmp(conv.Bitmap().constScanLine(r), pic.Row(r), bytesPerLine), 0)
          << "row " << r;
  }
}

TEST_F(FFUtilsPicture, FramePlanesInTheBitmapLayoutAreUsedInPlace) {
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_BGRA, 64, 48);
  ASSERT_TRUE(frame);
  // A 64-pixel BGRA row is 256 bytes, already padded to 32 bits, so a frame without extra padding
  // matches a 32-bit bitmap.
  ASSERT_EQ(frame->linesize[0], 64 * 4);
  TFormatConverter conv;
  conv.SetBitsPixel(32);
  ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_BGRA, 64, 48, false));
  ASSERT_NE(conv.SourcePicture(), nullptr);
  EXPECT_NE(conv.SourcePicture(), conv.RGBPicture());
  // The source is the frame's own plane, not a copy.
  EXPECT_EQ(conv.SourcePicture()->data[0], frame->data[0]);
}

TEST_F(FFUtilsPicture, PictureWithOtherRowSizeIsConverted) {
  // Same format, even size, but rows 64 bytes apart: not the bitmap's layout.
  const int width = 64, height = 48;
  // Each row is 256 bytes apart, while the bitmap's rows are 192 bytes apart.
  TOwnedPicture pic(width * 3 + 64, height);
  for (int r = 0; r < height; ++r) std::memset(pic.Row(r), r, width * 3);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToBitmap(&pic.Picture, AV_PIX_FMT_BGR24, width, height, true));
  EXPECT_EQ(conv.SourcePicture(), conv.RGBPicture());
  for (int r = 0; r < height; ++r)
    ASSERT_EQ(std::memcmp(conv.Bitmap().constScanLine(r), pic.Row(r), width * 3), 0) << "row " << r;
}

// ---- depth changes -----------------------------------------------------------

TEST_F(FFUtilsPicture, SetBitsPixelToTheDepthInUseChangesNothing) {
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(frame);
  FillYUV420P(frame.get(), Qt::gray);
  TFormatConverter conv;
  // Converts at the default depth of 24.
  ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 64, 48, true));
  const TAVPicture* source = conv.SourcePicture();
  const uchar* bits = conv.Bitmap().constBits();
  // Setting the depth already in use keeps both the source and the bitmap's memory, which the
  // pointer checks below confirm.
  conv.SetBitsPixel(24);
  EXPECT_EQ(conv.SourcePicture(), source);
  EXPECT_EQ(conv.Bitmap().constBits(), bits);
  EXPECT_EQ(conv.BitsPixel(), 24);
  EXPECT_EQ(conv.Bitmap().format(), QImage::Format_BGR888);
}

TEST_F(FFUtilsPicture, AnotherDepthForgetsTheSourceAndRelaysTheBitmap) {
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(frame);
  FillYUV420P(frame.get(), Qt::gray);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 64, 48, true));
  // A new depth drops the source picture and reformats the bitmap at the same size, so
  // CopyPictureToBitmap has nothing to redo until the next conversion.
  conv.SetBitsPixel(15);
  EXPECT_EQ(conv.SourcePicture(), nullptr);
  EXPECT_EQ(conv.BitmapPixelFormat(), TPixelFormat::pf15bit);
  EXPECT_EQ(conv.Bitmap().format(), QImage::Format_RGB555);
  conv.SetBitsPixel(16);
  EXPECT_EQ(conv.BitmapPixelFormat(), TPixelFormat::pf16bit);
  EXPECT_EQ(conv.BitsPixel(), 16);
  EXPECT_EQ(conv.RGBPixelFormat(), AV_PIX_FMT_RGB565LE);
  EXPECT_EQ(conv.Bitmap().format(), QImage::Format_RGB16);
  EXPECT_EQ(conv.Bitmap().size(), QSize(64, 48));
}

TEST(FFUtilsPictureDepth, UnsupportedDepthRaisesAndKeepsTheState) {
  TFormatConverter conv;  // no library is needed to choose a depth
  // Starts from 32 rather than the default 24, so the final checks prove that the rejected depths
  // left the state alone.
  conv.SetBitsPixel(32);
  for (int depth : {12, 0, -24, 25}) {
    try {
      conv.SetBitsPixel(depth);
      ADD_FAILURE() << "no exception for " << depth;
    } catch (const std::runtime_error& e) {
      // The message includes the depth, for example "Invalid BitsPixel -24". Depth 25 is rejected
      // even though 24 is accepted.
      EXPECT_EQ(std::string(e.what()), "Invalid BitsPixel " + std::to_string(depth));
    }
  }
  EXPECT_EQ(conv.BitsPixel(), 32);
  EXPECT_EQ(conv.RGBPixelFormat(), AV_PIX_FMT_BGRA);
}

TEST(FFUtilsPictureDepth, NewConverterStartsAt24Bits) {
  TFormatConverter conv;
  EXPECT_EQ(conv.BitsPixel(), 24);
  EXPECT_EQ(conv.RGBPixelFormat(), AV_PIX_FMT_BGR24);
  EXPECT_EQ(conv.BitmapPixelFormat(), TPixelFormat::pf24bit);
  // Before any conversion the bitmap is null and there is no source.
  EXPECT_TRUE(conv.Bitmap().isNull());
  EXPECT_EQ(conv.SourcePicture(), nullptr);
}

// ---- the hook round trip -------------------------------------------------------

TEST_F(FFUtilsPicture, DrawingOnTheBitmapChangesTheYuvPicture) {
  const int width = 64, height = 48;
  for (int depth : {15, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, width, height);
    ASSERT_TRUE(frame);
    // Grey 128 gives Y 16+219*128/255, which rounds to 126.
    FillYUV420P(frame.get(), QColor(128, 128, 128));
    // The grey luma is read back from the frame rather than taken from YuvOf, so the later
    // comparison uses exactly what the frame holds.
    const int greyLuma = LumaAt(frame.get(), 0, 0);
    TFormatConverter conv;
    conv.SetBitsPixel(depth);
    ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width,
                                     height, true));
    {
      QPainter painter(&conv.Bitmap());
      ASSERT_TRUE(painter.isActive());
      // Paints the left half white. The boundary at x=32 is even, so each 2x2 chroma block lies
      // wholly on one side.
      painter.fillRect(0, 0, width / 2, height, Qt::white);
    }
    ASSERT_TRUE(conv.CopyBitmapToPicture());
    ASSERT_EQ(conv.SourcePicture(), conv.RGBPicture());
    // Converts the bitmap's RGB pixels back into the frame's YUV planes, overwriting the grey.
    ASSERT_TRUE(
        conv.BitmapToPicture(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height))
        << conv.LastError();
    // x=4 lies in the painted half and x=60 in the untouched half.
    EXPECT_GT(LumaAt(frame.get(), 4, height / 2), 220);                    // painted white
    EXPECT_NEAR(LumaAt(frame.get(), width - 4, height / 2), greyLuma, 3);  // left alone
  }
}

TEST_F(FFUtilsPicture, WriteBackFollowsABitmapThatWasSharedMeanwhile) {
  const int width = 64, height = 48;
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, width, height);
  ASSERT_TRUE(frame);
  FillYUV420P(frame.get(), QColor(128, 128, 128));
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height, true));
  // The copy shares pixel data with the converter's bitmap through Qt's implicit sharing.
  const QImage shared = conv.Bitmap();  // a handler kept a copy of the picture
  {
    QPainter painter(&conv.Bitmap());  // drawing now moves the bitmap's pixels
    painter.fillRect(0, 0, width, height, Qt::white);
  }
  // The white luma checked below shows that the write-back read the bitmap's current pixels, not
  // the memory the shared copy still holds.
  ASSERT_TRUE(conv.BitmapToPicture(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height))
      << conv.LastError();
  EXPECT_GT(LumaAt(frame.get(), width / 2, height / 2), 220);
  // The copy still holds grey 128.
  EXPECT_LT(shared.pixelColor(1, 1).red(), 200);  // the copy kept its pixels
}

TEST_F(FFUtilsPicture, DrawingOnABitmapUsedInPlaceWritesTheCallersPicture) {
  const int width = 64, height = 48;
  TOwnedPicture pic(width * 3, height);
  TFormatConverter conv;
  // The source is packed BGR24 at 192 bytes a row, the bitmap's own layout, so it is used in
  // place.
  ASSERT_TRUE(conv.PictureToBitmap(&pic.Picture, AV_PIX_FMT_BGR24, width, height, true));
  ASSERT_EQ(conv.SourcePicture(), &pic.Picture);
  {
    QPainter painter(&conv.Bitmap());
    painter.fillRect(0, 0, width, height / 2, QColor(255, 0, 0));
  }
  // The first 24 rows now read red.
  ASSERT_TRUE(conv.CopyBitmapToPicture());
  // Bytes B, G, R: red shows in the third byte of each pixel.
  EXPECT_EQ(pic.Row(0)[0], 0);
  EXPECT_EQ(pic.Row(0)[2], 255);
  // The bottom row was never painted, so it keeps the zero the buffer started with.
  EXPECT_EQ(pic.Row(height - 1)[2], 0);
}

// ---- caching and failures ----------------------------------------------------------

TEST_F(FFUtilsPicture, EqualSizedPicturesReuseTheBufferAndTheBitmap) {
  TFramePtr first = NewPictureFrame(AV_PIX_FMT_YUV420P, 320, 240);
  TFramePtr second = NewPictureFrame(AV_PIX_FMT_YUV420P, 320, 240);
  TFramePtr smaller = NewPictureFrame(AV_PIX_FMT_YUV420P, 160, 120);
  ASSERT_TRUE(first && second && smaller);
  FillYUV420P(first.get(), Qt::red);
  FillYUV420P(second.get(), Qt::blue);
  FillYUV420P(smaller.get(), Qt::green);
  TFormatConverter conv;
  ASSERT_TRUE(
      conv.PictureToBitmap(first->data, first->linesize, AV_PIX_FMT_YUV420P, 320, 240, true));
  // Records both addresses so the same-size conversion below can be checked for reuse.
  const std::uint8_t* buffer = conv.RGBPicture()->data[0];
  const uchar* bits = conv.Bitmap().constBits();
  ASSERT_TRUE(
      conv.PictureToBitmap(second->data, second->linesize, AV_PIX_FMT_YUV420P, 320, 240, true));
  EXPECT_EQ(conv.RGBPicture()->data[0], buffer);
  EXPECT_EQ(conv.Bitmap().constBits(), bits);
  // A blue pixel shows that the reused bitmap took the second picture's content.
  EXPECT_GT(conv.Bitmap().pixelColor(10, 10).blue(), 200);
  // A smaller picture gets a bitmap of its size. Its 480-byte rows are no
  // whole number of the scaler's vectors: it is converted beside the bitmap
  // and copied in.
  ASSERT_TRUE(
      conv.PictureToBitmap(smaller->data, smaller->linesize, AV_PIX_FMT_YUV420P, 160, 120, true));
  // The RGB buffer and the bitmap memory are now separate.
  EXPECT_NE(conv.RGBPicture()->data[0], conv.Bitmap().constBits());
  EXPECT_EQ(conv.Bitmap().size(), QSize(160, 120));
  EXPECT_GT(conv.Bitmap().pixelColor(10, 10).green(), 200);
}

TEST(FFUtilsPictureFailures, CopiesWithoutASourcePictureReportFailure) {
  TFormatConverter conv;
  // A zeroed 64x48 BGR24 buffer serves only as a destination for BitmapToPicture.
  std::uint8_t pixels[64 * 48 * 3] = {};
  TAVPicture target;
  target.data[0] = pixels;
  target.linesize[0] = 64 * 3;
  // Nothing has been converted yet, so each copy direction fails and records an error.
  EXPECT_FALSE(conv.CopyPictureToBitmap());
  EXPECT_FALSE(conv.LastError().empty());
  EXPECT_FALSE(conv.CopyBitmapToPicture());
  EXPECT_FALSE(conv.BitmapToPicture(&target, AV_PIX_FMT_BGR24, 64, 48));
}

TEST_F(FFUtilsPicture, ScalerThatCannotBeSetUpReportsItsDirection) {
  TFramePtr frame = NewPictureFrame(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(frame);
  FillYUV420P(frame.get(), Qt::gray);
  TFormatConverter conv;
  // Both formats fail to set up the scaler in the picture-to-bitmap direction.
  EXPECT_FALSE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_VAAPI, 64, 48, true));
  EXPECT_FALSE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_NONE, 64, 48, true));
  EXPECT_EQ(conv.LastError(), "Cannot initialize the toRGB conversion context");
  // A failed conversion leaves no source, so CopyPictureToBitmap below also fails.
  EXPECT_EQ(conv.SourcePicture(), nullptr);
  EXPECT_EQ(conv.Bitmap().size(), QSize(64, 48));  // the size is kept, the picture is not
  EXPECT_FALSE(conv.CopyPictureToBitmap());

  // After a successful conversion to RGB, the only failure left is in the back direction, whose
  // message names fromRGB.
  ASSERT_TRUE(conv.PictureToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 64, 48, true));
  EXPECT_FALSE(conv.BitmapToPicture(frame->data, frame->linesize, AV_PIX_FMT_NONE, 64, 48));
  EXPECT_EQ(conv.LastError(), "Cannot initialize the fromRGB conversion context");
  // The next good call sets the scaler up again.
  EXPECT_TRUE(conv.BitmapToPicture(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 64, 48));
}

}  // namespace
