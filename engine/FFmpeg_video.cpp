// Video output: each decoded (or filtered) picture becomes zero, one or
// several output frames by the video sync method, is scaled to the encoder's
// size and format when they differ, and is encoded and written.
#include "FFmpeg_run.h"

#include "FFLog.h"

#include <cmath>

TFramePtr NewEncoderPicture(const AVCodecContext& enc) {
  TFramePtr picture(FF.av_frame_alloc());
  if (picture) {
    picture->format = enc.pix_fmt;
    picture->width = enc.width;
    picture->height = enc.height;
    if (FF.av_frame_get_buffer(picture.get(), 0) < 0) picture.reset();
  }
  if (!picture) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  return picture;
}

void TTranscodeRun::PreprocessVideoFrame(TInputStream& ist, AVFrame*) { ++ist.PictureCount; }

namespace {

// Nearest integer, an exact half to the even neighbour.
std::int64_t RoundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

int TTranscodeRun::EncodeVideo(TOutputStream& ost, TInputStream& ist, AVFrame* picture) {
  TOutputStream& shared = Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  const auto& opt = T.Opt;
  const double syncPosition = GetSyncPts(ost.SyncInput->Pts, opt.StartTime) / av_q2d(enc->time_base);
  int frames = 1;
  if (opt.VideoSyncMethod != 0) {
    const double delta = syncPosition - static_cast<double>(ost.SyncOpts);
    const bool variableRate = opt.VideoSyncMethod < 0 && (OutputFileOf(ost)->oformat->flags & AVFMT_VARIABLE_FPS);
    if (delta < -1.1) {
      frames = 0;
    } else if (opt.VideoSyncMethod == 2 || variableRate) {
      if (delta <= -0.6)
        frames = 0;
      else if (delta > 0.6)
        ost.SyncOpts = RoundEven(syncPosition);
    } else if (delta > 1.1) {
      frames = static_cast<int>(RoundEven(delta));
    }
    if (frames == 0) {
      ++DropCount;
      DupDropChanged = true;
      if (opt.Verbosity > 2) LogMessage(&T, llVerbose, "*** drop!");
    } else if (frames > 1) {
      DupCount += frames - 1;
      DupDropChanged = true;
      if (opt.Verbosity > 2) LogMessageFmt(&T, llVerbose, "*** %d dup!", frames - 1);
    }
  } else {
    ost.SyncOpts = RoundEven(syncPosition);
  }
  frames = static_cast<int>(std::min<std::int64_t>(frames, static_cast<std::int64_t>(opt.MaxVideoFrames) - ost.FrameNumber));
  if (frames <= 0) return 0;

  AVFrame* final = picture;
  if (picture->width != enc->width || picture->height != enc->height || picture->format != enc->pix_fmt) {
    if (picture->width != shared.ResampleWidth || picture->height != shared.ResampleHeight ||
        picture->format != shared.ResamplePixFmt) {
      LogMessageFmt(&T, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                    ist.StreamIndex, picture->width, picture->height,
                    FF.av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format)) ?: "");
      shared.ScalerContext.reset();
      shared.ResampleWidth = picture->width;
      shared.ResampleHeight = picture->height;
      shared.ResamplePixFmt = picture->format;
    }
    if (!shared.ScalerContext) {
      shared.ScalerContext.reset(FF.sws_getContext(picture->width, picture->height,
                                                   static_cast<AVPixelFormat>(picture->format), enc->width,
                                                   enc->height, enc->pix_fmt, ScalerFlags(), nullptr, nullptr, nullptr));
      if (!shared.ScalerContext) throw FFmpegException("Cannot get resampling context");
    }
    // The encoder may still hold the previous picture: a new buffer then.
    if (!shared.TempPicture || !FF.av_frame_is_writable(shared.TempPicture.get())) {
      shared.TempPicture = NewEncoderPicture(*enc);
    }
    FF.sws_scale(shared.ScalerContext.get(), picture->data, picture->linesize, 0, picture->height,
                 shared.TempPicture->data, shared.TempPicture->linesize);
    FF.av_frame_copy_props(shared.TempPicture.get(), picture);
    final = shared.TempPicture.get();
  }

  int encodedSize = 0;
  for (int i = 0; i < frames && !T.StopRequested; ++i) {
    final->pict_type = AV_PICTURE_TYPE_NONE;
    final->key_frame = 0;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      final->top_field_first = opt.TopFieldFirst != -1 ? opt.TopFieldFirst : picture->top_field_first;
    final->quality = opt.SameQuality ? static_cast<int>(std::nearbyint(ist.Quality)) : enc->global_quality;
    final->pts = ost.SyncOpts;
    if (shared.ForcedKeyFrameIndex < shared.ForcedKeyFrameCount() &&
        final->pts >= shared.ForcedKeyFrames[static_cast<std::size_t>(shared.ForcedKeyFrameIndex)]) {
      final->pict_type = AV_PICTURE_TYPE_I;
      ++shared.ForcedKeyFrameIndex;
    }
    final->sample_aspect_ratio = enc->sample_aspect_ratio;
    const int size = EncodeAndWrite(ost, final, "Video encoding failed");
    if (size > 0) encodedSize = size;
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
  return encodedSize;
}

void TTranscodeRun::FlushVideo(TOutputStream& ost) { EncodeAndWrite(ost, nullptr, "Video encoding failed"); }
