// Video output: each decoded (or filtered) picture becomes zero, one or
// several output frames by the video sync method, is scaled to the encoder's
// size and format when they differ, and is encoded and written.
#include "FFmpeg_run.h"

#include "FFLog.h"
#include "FrameHook.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

TFramePtr NewEncoderPicture(const AVCodecContext& enc) {
  TFramePtr picture = NewPictureFrame(enc.pix_fmt, enc.width, enc.height);
  if (!picture) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  return picture;
}

namespace {

// Nearest integer, an exact half to the even neighbour.
std::int64_t RoundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// A copy of `picture` in a buffer of its own: a picture handed on may be kept
// by the encoder or a filter graph, so nothing is ever changed underneath it.
TFramePtr OwnCopy(const AVFrame* picture) {
  TFramePtr copy = NewPictureFrame(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height);
  if (!copy || FF.av_frame_copy_props(copy.get(), picture) < 0) return nullptr;
  return copy;
}

// Linear-blend deinterlacing: each line becomes (above + 2 x itself + below)
// / 4. It needs no other picture, so no picture is held back. 8-bit planar
// formats only; false for others.
bool Deinterlace(AVFrame* out, const AVFrame* in) {
  const AVPixFmtDescriptor* desc = FF.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->comp[0].depth != 8)
    return false;
  for (int plane = 0; plane < 4 && in->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int width = chroma ? AV_CEIL_RSHIFT(in->width, desc->log2_chroma_w) : in->width;
    const int height = chroma ? AV_CEIL_RSHIFT(in->height, desc->log2_chroma_h) : in->height;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* above = in->data[plane] + static_cast<std::ptrdiff_t>(std::max(y - 1, 0)) * in->linesize[plane];
      const std::uint8_t* line = in->data[plane] + static_cast<std::ptrdiff_t>(y) * in->linesize[plane];
      const std::uint8_t* below =
          in->data[plane] + static_cast<std::ptrdiff_t>(std::min(y + 1, height - 1)) * in->linesize[plane];
      std::uint8_t* dst = out->data[plane] + static_cast<std::ptrdiff_t>(y) * out->linesize[plane];
      for (int x = 0; x < width; ++x) dst[x] = static_cast<std::uint8_t>((above[x] + 2 * line[x] + below[x] + 2) >> 2);
    }
  }
  return true;
}

// The muxers that keep a stream's own start (an edit list, or a time on
// every packet): a picture stream that starts late can start there. The
// others (AVI, SWF, raw pictures) play every stream from the file's start.
constexpr std::string_view kLateStartMuxers[] = {
    "mp4", "mov", "3gp", "3g2", "ipod", "psp", "ismv", "f4v", "flv", "mpeg",
    "vob", "dvd", "svcd", "vcd", "mpegts", "asf", "asf_stream", "matroska", "webm",
};

bool KeepsLateStart(const AVOutputFormat* format) {
  return std::find(std::begin(kLateStartMuxers), std::end(kLateStartMuxers), format->name) !=
         std::end(kLateStartMuxers);
}

}  // namespace

TVideoSyncDecision DecideVideoSync(int method, bool variableRateFormat, double syncPosition, std::int64_t syncOpts,
                                   double tickSeconds) {
  TVideoSyncDecision d{1, syncOpts};
  if (method == 0) {
    d.SyncOpts = RoundEven(syncPosition);
    return d;
  }
  // At a second or more per output picture, a picture taken up to a tick
  // before its time would be shown seconds early, and the output would last
  // ticks longer than its input: there a picture waits for its own slot.
  const bool slowRate = tickSeconds >= 1.0;
  constexpr double kOnTime = -1e-6;
  const double delta = syncPosition - static_cast<double>(syncOpts);
  if (delta < (slowRate ? kOnTime : -1.1)) {
    d.Frames = 0;
  } else if (method == 2 || (method < 0 && variableRateFormat)) {
    if (slowRate ? delta < kOnTime : delta <= -0.6)
      d.Frames = 0;
    else if (delta > 0.6)
      d.SyncOpts = RoundEven(syncPosition);
  } else if (delta > 1.1) {
    d.Frames = static_cast<int>(RoundEven(delta));
  }
  return d;
}

TSwsContextPtr NewScaler(int width, int height, AVPixelFormat format, const AVCodecContext& enc, int flags) {
  TSwsContextPtr scaler(FF.sws_getContext(width, height, format, enc.width, enc.height, enc.pix_fmt, flags, nullptr,
                                          nullptr, nullptr));
  if (!scaler) throw FFmpegException("Cannot get resampling context");
  return scaler;
}

AVFrame* TTranscodeRun::PreprocessVideoFrame(TInputStream& ist, AVFrame* decoded) {
  ++ist.PictureCount;
  const auto& opt = T.Opt;
  // The fields of an interlaced picture are rows of the picture as stored:
  // blended after the turn, they would be blended across the wrong axis.
  if (opt.DoDeinterlace) {
    TFramePtr work = OwnCopy(decoded);
    if (!work) {
      LogMessage(&T, llError, "hook buf malloc error.");
    } else if (!Deinterlace(work.get(), decoded)) {
      LogMessage(&T, llError, "Deinterlacing failed.");
    } else {
      FF.av_frame_unref(decoded);
      FF.av_frame_move_ref(decoded, work.get());
    }
  }
  AVFrame* picture = decoded;
  if (ist.Upright) {
    picture = ist.Upright->Upright(decoded);
    if (!picture) {
      // Better a picture on its side than none.
      LogMessageFmt(&T, llError, "Input Stream #%d.%d: could not turn the picture upright", ist.FileIndex,
                    ist.StreamIndex);
      picture = decoded;
    }
  }
  const bool inputHook = static_cast<bool>(T.OnVideoInputHook);
  const bool frameHooks = opt.UsingVideoHooks;
  if (!inputHook && !frameHooks) return picture;
  TFramePtr work = OwnCopy(picture);
  if (!work || FF.av_frame_copy(work.get(), picture) < 0) {
    LogMessage(&T, llError, "hook buf malloc error.");
    return picture;
  }
  if (inputHook) {
    bool converted = false;
    CallVideoHook(T.OnVideoInputHook, HookConverter, work.get(), ist.Pts, ist.PictureCount, converted);
  } else {
    RunFrameHooks(work.get(), ist.Pts);
  }
  // From here on the picture is the hooked one.
  FF.av_frame_unref(picture);
  FF.av_frame_move_ref(picture, work.get());
  return picture;
}

void TTranscodeRun::CallVideoHook(TVideoHookSlot& slot, TFormatConverter& converter, AVFrame* picture,
                                  std::int64_t pts, int frameNumber, bool& converted) {
  const auto format = static_cast<AVPixelFormat>(picture->format);
  converted = converter.PictureToBitmap(picture->data, picture->linesize, format, picture->width, picture->height, true);
  bool stopHook = !converted;
  if (!converted) {
    LogMessage(&T, llError, converter.LastError());
  } else if (auto hook = slot.Get()) {
    QImage& bitmap = converter.Bitmap();
    const QImage::Format shapeFormat = bitmap.format();
    const int shapeWidth = bitmap.width(), shapeHeight = bitmap.height();
    const qsizetype shapeLine = bitmap.bytesPerLine();
    const uchar* shapeBits = bitmap.constBits();
    bool writeBack = true;
    try {
      hook(&T, &bitmap, frameNumber, pts, writeBack, stopHook);
    } catch (const std::exception& e) {
      LogMessage(&T, llError, std::string("Error occurs VideoHook event: ") + e.what());
      writeBack = false;
    } catch (...) {
      LogMessage(&T, llError, "Error occurs VideoHook event: unknown exception");
      writeBack = false;
    }
    if (writeBack) {
      // What goes back into the picture must still be the bitmap the
      // converter made: another size, layout or buffer would be copied past
      // the picture's end.
      if (bitmap.format() != shapeFormat || bitmap.width() != shapeWidth || bitmap.height() != shapeHeight ||
          bitmap.bytesPerLine() != shapeLine || bitmap.constBits() != shapeBits) {
        LogMessage(&T, llError, "The video hook changed the shape of its bitmap; the hook is stopped");
        stopHook = true;
        converted = false;
      } else if (!converter.CopyBitmapToPicture() ||
                 (converter.SourcePicture() == converter.RGBPicture() &&
                  !converter.BitmapToPicture(picture->data, picture->linesize, format, picture->width,
                                             picture->height))) {
        LogMessage(&T, llError, converter.LastError());
        stopHook = true;
      }
    } else if (T.PreviewFlags() != 0) {
      converted = false;  // the bitmap no longer shows what is encoded
    }
  }
  if (stopHook) slot.Set(nullptr);
}

int TTranscodeRun::EncodeVideo(TOutputStream& ost, TInputStream& ist, AVFrame* picture) {
  TOutputStream& shared = Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  const auto& opt = T.Opt;
  const double tick = av_q2d(enc->time_base);
  const double syncPosition = GetSyncPts(ost, opt.StartTime) / tick;
  // "copyts" keeps the input's times: the first picture starts the output
  // where its input places it, as copied streams do, instead of being
  // repeated from 0 up to there.
  if (opt.CopyTs && ost.FrameNumber == 0 && ost.SyncOpts == 0 && syncPosition > 0)
    ost.SyncOpts = RoundEven(syncPosition);
  const AVOutputFormat* format = OutputFileOf(ost)->oformat;
  const bool variableRate = (format->flags & AVFMT_VARIABLE_FPS) != 0;
  TVideoSyncDecision sync = DecideVideoSync(opt.VideoSyncMethod, variableRate, syncPosition, ost.SyncOpts, tick);
  // A picture stream that starts far later than the sound (a camera that
  // joined it later) starts there where the container keeps a stream's
  // start, instead of showing its first picture from 0 up to there. A lag the
  // input's clock would take for a pause (a DVD's or a broadcast's pictures
  // trail their sound by a fraction of a second) fills from 0 as always: an
  // empty edit would put such a file out of sync in every player that skips
  // edit lists.
  if (sync.Frames > 1 && ost.FrameNumber == 0 && !ost.Master && KeepsLateStart(format) &&
      (syncPosition - static_cast<double>(ost.SyncOpts)) * tick * 1e6 > static_cast<double>(JumpThreshold()))
    sync = TVideoSyncDecision{1, RoundEven(syncPosition)};
  int frames = sync.Frames;
  ost.SyncOpts = sync.SyncOpts;
  if (opt.VideoSyncMethod != 0) {
    if (frames == 0) {
      ++DropCount;
      DupDropChanged = true;
      if (opt.Verbosity > 2) LogMessage(&T, llVerbose, "*** drop!");
    } else if (frames > 1) {
      DupCount += frames - 1;
      DupDropChanged = true;
      if (opt.Verbosity > 2) LogMessageFmt(&T, llVerbose, "*** %d dup!", frames - 1);
    }
  }
  frames = static_cast<int>(std::min<std::int64_t>(frames, static_cast<std::int64_t>(opt.MaxVideoFrames) - ost.FrameNumber));
  if (frames <= 0) return 0;

  AVFrame* final = picture;
  if (picture->width != shared.ResampleWidth || picture->height != shared.ResampleHeight ||
      picture->format != shared.ResamplePixFmt) {
    // The output keeps its size: a scaler is made for the new pictures. A
    // filtered picture is not the decoder's: that one was checked before it
    // entered the graph.
    if (!T.FVideoFiltersSet) LogInputSizeChange(ist, *picture);
    shared.ScalerContext.reset();
    shared.ResampleWidth = picture->width;
    shared.ResampleHeight = picture->height;
    shared.ResamplePixFmt = picture->format;
  }
  if (picture->width != enc->width || picture->height != enc->height || picture->format != enc->pix_fmt) {
    if (!shared.ScalerContext)
      shared.ScalerContext = NewScaler(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                       *enc, ScalerFlags());
    // The last picture (or the encoder) may still hold the previous one: the
    // other buffer then, or a new one.
    if (!shared.TempPicture || !FF.av_frame_is_writable(shared.TempPicture.get())) {
      std::swap(shared.TempPicture, shared.SparePicture);
      if (!shared.TempPicture || !FF.av_frame_is_writable(shared.TempPicture.get()))
        shared.TempPicture = NewEncoderPicture(*enc);
    }
    FF.sws_scale(shared.ScalerContext.get(), picture->data, picture->linesize, 0, picture->height,
                 shared.TempPicture->data, shared.TempPicture->linesize);
    FF.av_frame_copy_props(shared.TempPicture.get(), picture);
    final = shared.TempPicture.get();
  }

  int encodedSize = 0;
  for (int i = 0; i < frames && !T.StopRequested; ++i) {
    // The places before this picture's own show the one before it: the input
    // held that one until now.
    AVFrame* const slot = i + 1 < frames && shared.LastPicture ? shared.LastPicture.get() : final;
    const int frameNumber = ost.FrameNumber + 1;
    slot->pict_type = AV_PICTURE_TYPE_NONE;
    slot->key_frame = 0;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      slot->top_field_first = opt.TopFieldFirst != -1 ? opt.TopFieldFirst : picture->top_field_first;
    slot->quality = opt.SameQuality ? static_cast<int>(std::nearbyint(ist.Quality)) : enc->global_quality;
    slot->pts = ost.SyncOpts;
    if (shared.ForcedKeyFrameIndex < shared.ForcedKeyFrameCount() &&
        slot->pts >= shared.ForcedKeyFrames[static_cast<std::size_t>(shared.ForcedKeyFrameIndex)]) {
      slot->pict_type = AV_PICTURE_TYPE_I;
      ++shared.ForcedKeyFrameIndex;
    }
    slot->sample_aspect_ratio = enc->sample_aspect_ratio;
    const std::int64_t pts = FF.av_rescale_q(slot->pts, enc->time_base, AV_TIME_BASE_Q);
    // The output hook works on a copy of its own, which is then encoded.
    AVFrame* encoded = slot;
    TFramePtr hooked;
    bool converted = false;
    if (T.OnVideoOutputHook) {
      hooked = OwnCopy(slot);
      if (!hooked || FF.av_frame_copy(hooked.get(), slot) < 0) {
        hooked.reset();
        LogMessage(&T, llError, "hook buf malloc error.");
      } else {
        CallVideoHook(T.OnVideoOutputHook, PreviewConverter, hooked.get(), pts, frameNumber, converted);
        encoded = hooked.get();
      }
    }
    if (T.PreviewFlags() != 0) PreviewFrame(encoded, converted, pts, frameNumber);
    const int size = EncodeAndWrite(ost, encoded, "Video encoding failed");
    if (size > 0) encodedSize = size;
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
  if (!shared.LastPicture) shared.LastPicture.reset(FF.av_frame_alloc());
  if (shared.LastPicture) {
    FF.av_frame_unref(shared.LastPicture.get());
    if (FF.av_frame_ref(shared.LastPicture.get(), final) < 0) shared.LastPicture.reset();
  }
  return encodedSize;
}

void TTranscodeRun::LogInputSizeChange(const TInputStream& ist, const AVFrame& picture) {
  LogMessageFmt(&T, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex, ist.StreamIndex,
                picture.width, picture.height,
                FF.av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format)) ?: "");
}

void TTranscodeRun::FlushVideo(TOutputStream& ost) { EncodeAndWrite(ost, nullptr, "Video encoding failed"); }

void TTranscodeRun::PreviewFrame(const AVFrame* picture, bool converted, std::int64_t pts, int frameNumber) {
  std::uint8_t flags = 0;
  bool changed = false;
  {
    std::lock_guard lock(GlobalPreviewLock());
    flags = T.PreviewFlags();
    changed = T.FPreviewChanged;
  }
  const bool bitmapPath = (flags & 2) && T.OnPreview;
  const bool windowPath = !bitmapPath && (flags & 1);
  if (!bitmapPath && !windowPath) return;
  const std::int64_t now = PreviewClock ? PreviewClock() : FF.av_gettime();
  if (now - LastPreviewTime <= T.PreviewInterval) return;
  LastPreviewTime = now;
  // The output hook may have left this very picture in the bitmap.
  bool ok = true;
  if (!converted || changed) {
    ok = PreviewConverter.PictureToBitmap(picture->data, picture->linesize, static_cast<AVPixelFormat>(picture->format),
                                          picture->width, picture->height, true);
    if (!ok) LogMessage(&T, llError, PreviewConverter.LastError());
  }
  // No preview lock is held here: both paths may wait for the main thread.
  if (ok && bitmapPath) {
    if (auto slot = T.OnPreview.Get()) slot(&T, &PreviewConverter.Bitmap(), frameNumber, pts);
  } else if (ok) {
    ok = T.ShowPreviewWindow(PreviewConverter.Bitmap(), frameNumber, pts);
  }
  // Only this path's bit goes, under the lock: a Preview toggle from the
  // window meanwhile must stay.
  if (!ok) T.ChangePreviewFlags(0, bitmapPath ? 2 : 1);
  std::lock_guard lock(GlobalPreviewLock());
  T.FPreviewChanged = false;
}

void TTranscodeRun::RunFrameHooks(AVFrame* picture, std::int64_t pts) {
  HookPicture hooked{};
  for (int i = 0; i < 4; ++i) {
    hooked.data[i] = picture->data[i];
    hooked.linesize[i] = picture->linesize[i];
  }
  ProcessFrameHooks(T.FrameHooks(), &hooked, picture->format, picture->width, picture->height, pts);
}
