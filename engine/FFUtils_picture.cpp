#include "FFUtils_picture.h"

#include "FFLoad.h"
#include "MyUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace {

struct TDepthRow {
  int Depth;
  TPixelFormat BitmapFormat;
  int BitsPixel;
  AVPixelFormat RGBFormat;
  QImage::Format ImageFormat;
};

// Each QImage layout paired with the FFmpeg format of identical bytes in
// memory (little-endian words for 15 and 16 bits). The 15- and 16-bit rows
// are the RGB formats, not BGR: QImage keeps red in the high bits.
constexpr std::array<TDepthRow, 5> DepthTable{{
    {8, TPixelFormat::pf8bit, 8, AV_PIX_FMT_BGR8, QImage::Format_Indexed8},
    {15, TPixelFormat::pf15bit, 16, AV_PIX_FMT_RGB555LE, QImage::Format_RGB555},
    {16, TPixelFormat::pf16bit, 16, AV_PIX_FMT_RGB565LE, QImage::Format_RGB16},
    {24, TPixelFormat::pf24bit, 24, AV_PIX_FMT_BGR24, QImage::Format_BGR888},
    {32, TPixelFormat::pf32bit, 32, AV_PIX_FMT_BGRA, QImage::Format_RGB32},
}};

const TDepthRow& RowOf(TPixelFormat format) {
  for (const TDepthRow& row : DepthTable)
    if (row.BitmapFormat == format) return row;
  return DepthTable[3];
}

// BGR8 is 3:3:2 with red in the low bits; an indexed image needs the matching
// table or its pixels show the wrong colours.
QList<QRgb> BGR8ColorTable() {
  QList<QRgb> table(256);
  for (int i = 0; i < 256; ++i) {
    const int r = i & 7, g = (i >> 3) & 7, b = (i >> 6) & 3;
    table[i] = qRgb(r * 255 / 7, g * 255 / 7, b * 255 / 3);
  }
  return table;
}

// The scaler for one direction, reusing `previous` when it fits. Like
// sws_getCachedContext, it frees `previous` whenever it does not return it.
// swscale asserts (and aborts the process) on a format it has no descriptor
// for, so such formats are refused before a context is asked for.
SwsContext* CachedScaler(SwsContext* previous, int width, int height, AVPixelFormat from,
                         AVPixelFormat to) {
  if (!FF.av_pix_fmt_desc_get(from) || !FF.av_pix_fmt_desc_get(to)) {
    FF.sws_freeContext(previous);
    return nullptr;
  }
  return FF.sws_getCachedContext(previous, width, height, from, width, height, to, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
}

TAVPicture PictureOf(std::uint8_t* const data[], const int linesize[]) {
  TAVPicture picture;
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = data[i];
    picture.linesize[i] = linesize[i];
  }
  return picture;
}

constexpr const char* ToRGBError = "Cannot initialize the toRGB conversion context";
constexpr const char* FromRGBError = "Cannot initialize the fromRGB conversion context";

}  // namespace

void TFormatConverter::TSwsDeleter::operator()(SwsContext* s) const { FF.sws_freeContext(s); }

TFormatConverter::TFormatConverter() { Reset(); }

TFormatConverter::~TFormatConverter() = default;

void TFormatConverter::Reset() {
  FRGBPicture = TAVPicture{};
  FSourcePicture = nullptr;
  const TDepthRow& row = RowOf(FBitmapPixelFormat);
  FBitsPixel = row.BitsPixel;
  FRGBPixelFormat = row.RGBFormat;
  // A new layout means a new image; the old pixels are not worth converting
  // since the source picture is forgotten anyway.
  if (!FBitmap.isNull() && FBitmap.format() != row.ImageFormat)
    MakeBitmap(FBitmap.width(), FBitmap.height());
}

void TFormatConverter::MakeBitmap(int width, int height) {
  const TDepthRow& row = RowOf(FBitmapPixelFormat);
  FBitmap = NewLibraryImage(width, height, row.ImageFormat, FVectorRows);
  FBitmapRows = FBitmap.isNull() ? nullptr : const_cast<std::uint8_t*>(FBitmap.constBits());
  if (FBitmap.isNull()) return;
  if (row.ImageFormat == QImage::Format_Indexed8) {
    FBitmap.setColorTable(BGR8ColorTable());
    FBitmap.fill(0u);
  } else {
    FBitmap.fill(Qt::black);
  }
}

bool TFormatConverter::OwnsBitmapRows() const {
  return !FBitmap.isNull() && FBitmap.isDetached() && FBitmap.constBits() == FBitmapRows;
}

void TFormatConverter::SetBitsPixel(int depth) {
  const auto it = std::find_if(DepthTable.begin(), DepthTable.end(),
                               [depth](const TDepthRow& row) { return row.Depth == depth; });
  if (it == DepthTable.end()) throw std::runtime_error(FormatText("Invalid BitsPixel %d", depth));
  if (it->BitmapFormat == FBitmapPixelFormat) return;
  FBitmapPixelFormat = it->BitmapFormat;
  Reset();
}

bool TFormatConverter::PictureToBitmap(const TAVPicture* picture, AVPixelFormat pixelFormat,
                                       int width, int height, bool copyNow) {
  // The bitmap takes the new size even when the conversion then fails; the
  // frame reader paints it black in that case.
  if (FBitmap.width() != width || FBitmap.height() != height) MakeBitmap(width, height);
  const auto fail = [this] {
    FSourcePicture = nullptr;
    FLastError = ToRGBError;
    return false;
  };
  if (!picture || FBitmap.isNull()) return fail();

  // Odd sizes never take the direct route even when the layout matches.
  if (pixelFormat == FRGBPixelFormat && width % 2 == 0 && height % 2 == 0 &&
      picture->linesize[0] == FBitmap.bytesPerLine()) {
    FSourcePicture = picture;
  } else {
    FToRGB.reset(CachedScaler(FToRGB.release(), width, height, pixelFormat, FRGBPixelFormat));
    if (!FToRGB) return fail();
    // The scaler stores whole vectors past a row's end and past the last
    // row. Straight into the bitmap then only where its rows are whole
    // vectors long and its block ends with room (our own rows, which nobody
    // shares: a thumbnail handed out keeps its pixels, and a bitmap a
    // handler swapped in has no room); else into a buffer laid out for the
    // scaler, whose rows are then copied.
    const bool vectorRows = FBitmap.bytesPerLine() % kLibraryAlign == 0;
    if (vectorRows && !OwnsBitmapRows()) MakeBitmap(width, height);
    FRGBInBitmap = vectorRows && OwnsBitmapRows();
    if (FRGBInBitmap) {
      FRGBPicture = TAVPicture{};
      FRGBPicture.data[0] = FBitmapRows;
      FRGBPicture.linesize[0] = static_cast<int>(FBitmap.bytesPerLine());
    } else if (!FRGBBuffer.Lay(FRGBPixelFormat, width, height, FRGBPicture)) {
      return fail();
    }
    FF.sws_scale(FToRGB.get(), picture->data, picture->linesize, 0, height, FRGBPicture.data,
                 FRGBPicture.linesize);
    FSourcePicture = &FRGBPicture;
  }

  if (copyNow) CopyPictureToBitmap();
  return true;
}

bool TFormatConverter::PictureToBitmap(std::uint8_t* const data[], const int linesize[],
                                       AVPixelFormat pixelFormat, int width, int height,
                                       bool copyNow) {
  FCallerPicture = PictureOf(data, linesize);
  return PictureToBitmap(&FCallerPicture, pixelFormat, width, height, copyNow);
}

bool TFormatConverter::NoSourcePicture() {
  // The bitmap was drawn on while shared, or replaced, since the picture was
  // scaled into it: its pixels now live in rows without the scaler's room.
  // They move into the converter's buffer, which the scaler may read.
  if (FRGBInBitmap && FSourcePicture == &FRGBPicture && !FBitmap.isNull() && !OwnsBitmapRows()) {
    FRGBInBitmap = false;
    const QImage& image = FBitmap;  // reading must not detach the image
    if (image.format() != RowOf(FBitmapPixelFormat).ImageFormat ||
        !FRGBBuffer.Lay(FRGBPixelFormat, image.width(), image.height(), FRGBPicture)) {
      FSourcePicture = nullptr;
    } else {
      const auto bytes = static_cast<std::size_t>(std::min<qsizetype>(FRGBPicture.linesize[0], image.bytesPerLine()));
      for (int r = 0; r < image.height(); ++r)
        std::memcpy(FRGBPicture.data[0] + std::ptrdiff_t(r) * FRGBPicture.linesize[0], image.constScanLine(r), bytes);
    }
  }
  if (FSourcePicture && FSourcePicture->data[0] && !FBitmap.isNull()) return false;
  FLastError = "No picture has been converted";
  return true;
}

bool TFormatConverter::CopyPictureToBitmap() {
  if (NoSourcePicture()) return false;
  if (FSourcePicture == &FRGBPicture && FRGBInBitmap) return true;  // already there
  // QImage rows are padded to 32 bits, the buffer's to the scaler's
  // vectors, so each row is found from the image, never from the picture's
  // line size.
  const int bytes = std::min(FSourcePicture->linesize[0], static_cast<int>(FBitmap.bytesPerLine()));
  if (bytes <= 0) return true;
  for (int r = 0; r < FBitmap.height(); ++r)
    std::memcpy(FBitmap.scanLine(r),
                FSourcePicture->data[0] + std::ptrdiff_t(r) * FSourcePicture->linesize[0], bytes);
  return true;
}

bool TFormatConverter::CopyBitmapToPicture() {
  if (NoSourcePicture()) return false;
  if (FSourcePicture == &FRGBPicture && FRGBInBitmap) return true;  // one and the same
  const int bytes = std::min(FSourcePicture->linesize[0], static_cast<int>(FBitmap.bytesPerLine()));
  if (bytes <= 0) return true;
  const QImage& image = FBitmap;  // reading must not detach the image
  for (int r = 0; r < image.height(); ++r)
    std::memcpy(FSourcePicture->data[0] + std::ptrdiff_t(r) * FSourcePicture->linesize[0],
                image.constScanLine(r), bytes);
  return true;
}

bool TFormatConverter::BitmapToPicture(const TAVPicture* picture, AVPixelFormat pixelFormat,
                                       int width, int height) {
  if (NoSourcePicture()) return false;
  if (picture)
    FFromRGB.reset(CachedScaler(FFromRGB.release(), width, height, FRGBPixelFormat, pixelFormat));
  if (!picture || !FFromRGB) {
    FLastError = FromRGBError;
    return false;
  }
  FF.sws_scale(FFromRGB.get(), FSourcePicture->data, FSourcePicture->linesize, 0, height,
               picture->data, picture->linesize);
  return true;
}

bool TFormatConverter::BitmapToPicture(std::uint8_t* const data[], const int linesize[],
                                       AVPixelFormat pixelFormat, int width, int height) {
  const TAVPicture picture = PictureOf(data, linesize);
  return BitmapToPicture(&picture, pixelFormat, width, height);
}
