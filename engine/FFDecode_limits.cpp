#include "FFDecode_limits.h"

#include "FFLoad.h"

#include <vector>

bool PictureSizeAllowed(std::int64_t width, std::int64_t height) {
  // Each side on its own first: their product must not overflow.
  return width > 0 && height > 0 && width <= MaxPicturePixels && height <= MaxPicturePixels &&
         width * height <= MaxPicturePixels;
}

void LimitPictureSize(AVCodecContext* decoder) {
  if (decoder) decoder->max_pixels = MaxPicturePixels;
}

int FindStreamInfoWithinLimits(AVFormatContext* context) {
  // One dictionary per stream, as the call wants; streams the demuxer only
  // finds while probing get none, and the caller's deadline covers them.
  std::vector<AVDictionary*> options(context->nb_streams, nullptr);
  for (AVDictionary*& streamOptions : options)
    FF.av_dict_set_int(&streamOptions, "max_pixels", MaxPicturePixels, 0);
  const int result = FF.avformat_find_stream_info(context, options.empty() ? nullptr : options.data());
  for (AVDictionary*& streamOptions : options) FF.av_dict_free(&streamOptions);
  return result;
}
