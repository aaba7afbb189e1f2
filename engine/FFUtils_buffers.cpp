#include "FFUtils_buffers.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t AlignUp(std::size_t value) {
  return (value + kLibraryAlign - 1) & ~static_cast<std::size_t>(kLibraryAlign - 1);
}

}  // namespace

void TLibraryBuffer::Release() {
  FBlock.reset();
  FData = nullptr;
  FCapacity = 0;
}

std::uint8_t* TLibraryBuffer::Reserve(std::size_t bytes) {
  if (FData && FCapacity >= bytes) return FData;
  Release();
  // av_malloc's own alignment depends on how the library was built; the
  // block is aligned here whatever it is.
  const std::size_t capacity = AlignUp(bytes);
  if (capacity > SIZE_MAX - kLibrarySlack - kLibraryAlign) return nullptr;
  FBlock.reset(static_cast<std::uint8_t*>(FF.av_malloc(capacity + kLibrarySlack + kLibraryAlign)));
  if (!FBlock) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(FBlock.get());
  FData = FBlock.get() + (AlignUp(address) - address);
  FCapacity = capacity;
  return FData;
}

bool TPictureBuffer::Lay(AVPixelFormat format, int width, int height, TAVPicture& picture) {
  picture = TAVPicture{};
  const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(format);
  if (!desc || width <= 0 || height <= 0 || FF.av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) return false;
  // Lines from a width rounded up to the alignment, so that a subsampled
  // plane's line is as long as its share of the first one; one spare row
  // below every plane (a chroma row too), so a plane never runs into the
  // next.
  const int step = 1 << desc->log2_chroma_h;
  const int alignedWidth = (width + kLibraryAlign - 1) / kLibraryAlign * kLibraryAlign;
  const int rows = (height + step - 1) / step * step + step;
  const int bytes = FF.av_image_get_buffer_size(format, alignedWidth, rows, kLibraryAlign);
  if (bytes <= 0) return false;
  std::uint8_t* data = FBuffer.Reserve(static_cast<std::size_t>(bytes));
  if (!data) return false;
  if (FF.av_image_fill_arrays(picture.data, picture.linesize, data, format, alignedWidth, rows, kLibraryAlign) < 0) {
    picture = TAVPicture{};
    return false;
  }
  return true;
}

std::vector<std::uint8_t*> TSampleBuffer::Lay(AVSampleFormat format, int channels, int samples) {
  const bool planar = FF.av_sample_fmt_is_planar(format) != 0;
  const int planes = planar ? channels : 1;
  const std::size_t planeBytes = static_cast<std::size_t>(samples) *
                                 static_cast<std::size_t>(FF.av_get_bytes_per_sample(format)) *
                                 static_cast<std::size_t>(planar ? 1 : channels);
  // A vector of room after every plane, not only after the last.
  const std::size_t stride = AlignUp(planeBytes) + kLibraryAlign;
  std::uint8_t* data = FBuffer.Reserve(stride * static_cast<std::size_t>(planes));
  if (!data) throw std::bad_alloc();
  std::vector<std::uint8_t*> pointers(static_cast<std::size_t>(planes));
  for (int i = 0; i < planes; ++i) pointers[static_cast<std::size_t>(i)] = data + stride * static_cast<std::size_t>(i);
  return pointers;
}

TFramePtr NewPictureFrame(AVPixelFormat format, int width, int height) {
  TFramePtr frame(FF.av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // The library pads lines and planes itself when it allocates; the
  // alignment asked for is ours.
  if (FF.av_frame_get_buffer(frame.get(), kLibraryAlign) < 0) return nullptr;
  return frame;
}

QImage NewLibraryImage(int width, int height, QImage::Format format, bool vectorRows) {
  // Bits a pixel takes in memory: the pixel format counts only the bits
  // that carry colour (15 for RGB555).
  const int depth = (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8 * 8;
  if (width <= 0 || height <= 0 || depth <= 0 || width > INT_MAX / depth) return QImage();
  // QImage's own line length: bits to whole 32-bit words.
  std::size_t line = (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 31) / 32 * 4;
  if (vectorRows) line = AlignUp(line);
  if (line > static_cast<std::size_t>(INT_MAX) / static_cast<std::size_t>(height)) return QImage();
  // Not av_malloc: the image may outlive the libraries (a thumbnail kept
  // by the application), and its block must be freeable then too.
  void* block = nullptr;
  if (posix_memalign(&block, kLibraryAlign, line * static_cast<std::size_t>(height) + kLibrarySlack) != 0)
    return QImage();
  QImage image(static_cast<uchar*>(block), width, height, static_cast<qsizetype>(line), format, std::free, block);
  if (image.isNull()) std::free(block);
  return image;
}
