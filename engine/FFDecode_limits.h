// The bounds that keep a damaged file from costing the engine unbounded
// memory or time. A header may claim a picture of any size while the data
// behind it is a few hundred kilobytes; the libraries then allocate, decode
// and conceal pictures of the claimed size, for seconds per picture.
//
// No FFmpeg header here: the application may read the ceiling.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;

// The largest picture, in pixels, that any decoder the engine opens may
// make: 8K UHD (8192 x 4320).
inline constexpr std::int64_t MaxPicturePixels = 8192LL * 4320;

// A picture of that size has a size (both sides above 0) and is within
// MaxPicturePixels.
bool PictureSizeAllowed(std::int64_t width, std::int64_t height);

// Puts the ceiling on a decoder not yet opened.
void LimitPictureSize(AVCodecContext* decoder);

// avformat_find_stream_info with the ceiling on every decoder it opens for
// the streams the context has when it is called.
int FindStreamInfoWithinLimits(AVFormatContext* context);
