// Picture converter: moves one video picture between FFmpeg's planar form (any
// pixel format the scaler knows) and a QImage, in both directions, without
// resizing. The frame reader uses it for thumbnails; a transcoding task holds
// one for the video hook and one for the preview.
//
// Ownership: the converter owns its QImage (whose block ends with room for
// the scaler's whole-vector stores), its RGB buffer and both scaler
// contexts. Bitmap() hands out a reference that is valid, and may be read or
// drawn on, only by the converter's current user (one thread at a time; the
// converter has no lock). Anything that leaves that thread, the preview window
// above all, must get a deep copy (BitmapCopy()), never a shallow QImage
// copy of an image the worker keeps writing to. A picture passed in stays the
// caller's: when no conversion is needed the converter only points at it, so
// it must outlive the calls that use SourcePicture().
#pragma once

// <cstdint> first: FFmpeg's headers want the C99 constant macros in C++.
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "FFUtils_buffers.h"

#include <QImage>

#include <memory>
#include <string>

struct SwsContext;

// The bitmap depths a caller can choose.
enum class TPixelFormat { pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

class TFormatConverter {
 public:
  // Starts at 24 bits with an empty bitmap. Needs no library until the first
  // conversion.
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // Bits each bitmap pixel occupies in memory (16 for both 15 and 16).
  int BitsPixel() const { return FBitsPixel; }
  // The FFmpeg pixel format laid out in memory exactly like the bitmap's rows.
  AVPixelFormat RGBPixelFormat() const { return FRGBPixelFormat; }
  TPixelFormat BitmapPixelFormat() const { return FBitmapPixelFormat; }
  // 8 → Format_Indexed8 (3:3:2 colour table), 15 → Format_RGB555,
  // 16 → Format_RGB16, 24 → Format_BGR888, 32 → Format_RGB32. QPainter
  // refuses indexed images, so hook handlers can draw at every depth but 8.
  QImage& Bitmap() { return FBitmap; }
  const QImage& Bitmap() const { return FBitmap; }
  // A deep copy of the bitmap, safe to hand to another thread.
  QImage BitmapCopy() const { return FBitmap.copy(); }
  // The picture the bitmap shows after the last successful PictureToBitmap:
  // RGBPicture(), or the caller's own picture when no conversion was needed;
  // nullptr before, after a failure, and after a change of depth.
  const TAVPicture* SourcePicture() const { return FSourcePicture; }
  // The converter's own RGB picture (compare with SourcePicture()).
  const TAVPicture* RGBPicture() const { return &FRGBPicture; }
  const std::string& LastError() const { return FLastError; }

  // Bitmap rows padded to whole vectors of the scaler (64 bytes) instead of
  // 32 bits, so every picture is scaled straight into them: for bitmaps
  // that are only drawn (thumbnails), never for those handed to hooks,
  // whose rows keep the device-independent bitmap's layout. Takes effect
  // with the next bitmap made.
  void SetVectorRows(bool on) { FVectorRows = on; }

  // 8, 15, 16, 24 or 32; throws std::runtime_error "Invalid BitsPixel %d"
  // for anything else. The depth in use changes nothing; another one forgets
  // the source picture and re-creates the bitmap in the new layout.
  void SetBitsPixel(int depth);

  // Makes the bitmap show the picture (same width and height). A picture that
  // already has the bitmap's layout (RGBPixelFormat(), even width and height,
  // first line size equal to the bitmap's bytesPerLine) is used in place;
  // anything else goes through the scaler: straight into the bitmap's own
  // rows where they are whole vectors long (a bitmap shared or replaced
  // meanwhile is made anew first), else into the converter's RGB buffer.
  // With copyNow the pixels are copied into the bitmap at once. False, with
  // LastError(), when the scaler cannot be set up.
  bool PictureToBitmap(const TAVPicture* picture, AVPixelFormat pixelFormat, int width, int height,
                       bool copyNow);
  // The same for an AVFrame's planes (frame->data, frame->linesize). When the
  // frame is used in place, SourcePicture() is the converter's own
  // description of the frame's first four planes.
  bool PictureToBitmap(std::uint8_t* const data[], const int linesize[], AVPixelFormat pixelFormat,
                       int width, int height, bool copyNow);

  // Copies SourcePicture()'s rows into the bitmap, and back. False, with
  // LastError(), when there is no source picture.
  bool CopyPictureToBitmap();
  bool CopyBitmapToPicture();

  // Converts SourcePicture() (the RGB picture) into the caller's picture in
  // its own pixel format. False, with LastError(), when there is no source
  // picture or the scaler cannot be set up.
  bool BitmapToPicture(const TAVPicture* picture, AVPixelFormat pixelFormat, int width, int height);
  bool BitmapToPicture(std::uint8_t* const data[], const int linesize[], AVPixelFormat pixelFormat,
                       int width, int height);

 private:
  struct TSwsDeleter {
    void operator()(SwsContext* s) const;
  };

  void Reset();
  void MakeBitmap(int width, int height);
  bool OwnsBitmapRows() const;
  bool NoSourcePicture();

  int FBitsPixel = 24;
  AVPixelFormat FRGBPixelFormat = AV_PIX_FMT_BGR24;
  TPixelFormat FBitmapPixelFormat = TPixelFormat::pf24bit;
  QImage FBitmap;
  // The rows of the bitmap as the converter made it (NewLibraryImage).
  std::uint8_t* FBitmapRows = nullptr;
  // Where the scaler writes when the bitmap's own rows cannot take it.
  TPictureBuffer FRGBBuffer;
  TAVPicture FRGBPicture;
  bool FRGBInBitmap = false;  // FRGBPicture is the bitmap's own rows
  bool FVectorRows = false;
  // Describes a frame's planes used in place (the AVFrame overloads).
  TAVPicture FCallerPicture;
  const TAVPicture* FSourcePicture = nullptr;
  std::unique_ptr<SwsContext, TSwsDeleter> FToRGB;
  std::unique_ptr<SwsContext, TSwsDeleter> FFromRGB;
  std::string FLastError;
};
