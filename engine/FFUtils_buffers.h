// Buffers we hand to the libraries. libswscale, libavfilter and libswresample
// read and write whole vectors: a row is read or written up to the next
// vector boundary past its last pixel, and the last row, plane or block of
// samples past its end. Frames the libraries allocate themselves
// (av_frame_get_buffer) leave room for that; a buffer of ours must too, or
// the scaler's stores land in the next heap block (measured: 4:2:0 pictures
// whose width is no multiple of 16 corrupted the heap when scaled straight
// into a QImage's rows, and a tightly packed stored picture was read past its
// end). Every picture or sample buffer the engine allocates for a library
// comes from here.
//
// Contract: rows and planes start on kLibraryAlign boundaries, each row is a
// multiple of kLibraryAlign bytes long, every plane is followed by at least
// one row (or kLibraryAlign bytes) that belongs to no other plane, and the
// block ends with kLibrarySlack bytes nobody uses. A buffer only grows; its
// contents do not survive a growth.
#pragma once

// <cstdint> first: FFmpeg's headers want the C99 constant macros in C++.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "FFLoad.h"

#include <QImage>

#include <cstddef>
#include <memory>
#include <vector>

// The widest vector the libraries use (AVX-512).
inline constexpr int kLibraryAlign = 64;
// Room after the end of a block: the input padding the libraries ask of every
// buffer they read, and one more vector.
inline constexpr std::size_t kLibrarySlack = AV_INPUT_BUFFER_PADDING_SIZE + kLibraryAlign;

// A picture in FFmpeg's form: up to four planes and their line sizes (the
// layout of the first two members of an AVFrame, and of the former AVPicture).
struct TAVPicture {
  std::uint8_t* data[4] = {};
  int linesize[4] = {};
};

// One aligned block with slack after it.
class TLibraryBuffer {
 public:
  // At least `bytes` usable bytes at a kLibraryAlign boundary, followed by
  // kLibrarySlack more; nullptr when there is no memory (the old block is
  // gone then too).
  std::uint8_t* Reserve(std::size_t bytes);
  std::uint8_t* Data() const { return FData; }
  // Usable bytes, the slack not counted.
  std::size_t Capacity() const { return FCapacity; }
  // Gives the block back.
  void Release();

 private:
  struct TDeleter {
    // A buffer may outlive the libraries (a long-lived object destroyed at
    // exit): the block is then left to the process's end.
    void operator()(std::uint8_t* p) const {
      if (FF.av_free) FF.av_free(p);
    }
  };
  std::unique_ptr<std::uint8_t, TDeleter> FBlock;
  std::uint8_t* FData = nullptr;
  std::size_t FCapacity = 0;
};

// A picture of any format and size the libraries may read or write in place.
class TPictureBuffer {
 public:
  // Lays a picture of the format and size over the buffer, growing it when
  // needed. False, with `picture` cleared, for a format or size the library
  // refuses, or without memory.
  bool Lay(AVPixelFormat format, int width, int height, TAVPicture& picture);
  std::uint8_t* Data() const { return FBuffer.Data(); }
  std::size_t Capacity() const { return FBuffer.Capacity(); }
  void Release() { FBuffer.Release(); }

 private:
  TLibraryBuffer FBuffer;
};

// Samples of one format for a number of channels: one plane per channel for
// planar formats, one interleaved plane otherwise.
class TSampleBuffer {
 public:
  // Plane pointers for `samples` samples per channel, the buffer grown when
  // needed. Raises std::bad_alloc without memory.
  std::vector<std::uint8_t*> Lay(AVSampleFormat format, int channels, int samples);
  std::uint8_t* Data() const { return FBuffer.Data(); }
  std::size_t Capacity() const { return FBuffer.Capacity(); }

 private:
  TLibraryBuffer FBuffer;
};

// A frame with a picture buffer of its own, laid out as above; nullptr when
// the format or size is refused or there is no memory.
TFramePtr NewPictureFrame(AVPixelFormat format, int width, int height);

// An image with QImage's own row layout (lines padded to 4 bytes) in a block
// that starts on a kLibraryAlign boundary and ends with kLibrarySlack more.
// Where its lines happen to be a multiple of kLibraryAlign bytes (widths
// such as 320, 640, 1280 or 1920 in 24 bits) the libraries may write
// straight into its rows. The image owns the block (copies share it as
// QImage copies do; the last one frees it). A null image when the size is
// refused or there is no memory. Only this image's own rows have that room:
// a copy that was detached, or any other image, does not.
// With `vectorRows` the lines are padded further, to a multiple of
// kLibraryAlign bytes, so the libraries may always write into the rows.
QImage NewLibraryImage(int width, int height, QImage::Format format, bool vectorRows = false);
