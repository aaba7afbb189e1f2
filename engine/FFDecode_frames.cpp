// The frame decoder: seeking, the choice of a video stream, its cached
// decoder, and the decoding of one picture at a time into a bitmap.
#include "FFDecode.h"

#include "FFDecode_limits.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFUtils_picture.h"
#include "FFUtils_upright.h"

#include <QImage>

#include <strings.h>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// A decoder that keeps failing while it gives back what it held is given up
// after this many failures in a row, so a broken file cannot loop forever.
constexpr int MaxDrainFailures = 64;

std::string OversizeText(int width, int height) {
  return FormatText("picture size %dx%d is over the limit of %d pixels.", width, height, MaxPicturePixels);
}

// avio_tell is an inline over avio_seek, which must come from the table.
std::int64_t IOPosition(AVIOContext* pb) { return FF.avio_seek(pb, 0, SEEK_CUR); }

}  // namespace

// FFDecode.h cannot name AV_NOPTS_VALUE: the picture time it starts with
// must be that value all the same.
static_assert(NoTimestamp == AV_NOPTS_VALUE);

struct TFFDecoder::TState {
  // The packet most recently handed to the decoder: the time stamp choice
  // and the debug line read it, since frames no longer come one per packet.
  struct TSentPacket {
    int StreamIndex = -1;
    std::int64_t Dts = AV_NOPTS_VALUE;
    std::int64_t Pts = AV_NOPTS_VALUE;
    int Flags = 0;
  };

  TCodecContextPtr VideoCodecContext;
  int DecoderStreamIndex = -1;  // the stream VideoCodecContext decodes
  bool Draining = false;        // the null packet has been sent
  bool PacketWaiting = false;   // Packet was read but the decoder had no room
  // Pictures decoded before a key frame show only what the decoder had
  // before (flat grey after a seek): none is handed out.
  bool KeyFrameSeen = false;
  // A seek past the start has given no picture yet: meeting the end then
  // means the file could not be seeked there, and its first picture serves.
  bool FirstPictureFallback = false;
  // Made on first use and dropped by CloseFile with its bitmap; 24 bits per
  // pixel, never changed.
  std::unique_ptr<TFormatConverter> Converter;
  TAVPicture Picture;  // the stored picture inside the buffer
  // The scaler reads the stored picture with whole vectors, so it lives in a
  // buffer laid out for the libraries.
  TPictureBuffer PictureBuffer;
  TPacketPtr Packet;
  TFramePtr Frame;
  TSentPacket SentPacket;
  // The decoded stream's turn, made with its decoder: the stored picture
  // stands as a player shows it.
  std::unique_ptr<TUprightPictures> Upright;
};

TFFDecoder::TFFDecoder() : FState(std::make_unique<TState>()) {}

TFFDecoder::~TFFDecoder() {
  // The decoder goes before the context that feeds it; the base destructor
  // only sees the closed state.
  TFFDecoder::CloseFile();
}

AVCodecContext* TFFDecoder::VideoCodecContext() const { return FState->VideoCodecContext.get(); }

void TFFDecoder::RefreshInfo() {
  TCustomDecoder::RefreshInfo();
  FSeekStreamIndex = FFirstVideoStreamIndex >= 0 ? FFirstVideoStreamIndex : FFirstAudioStreamIndex;
  if (!FFormatContext) return;
  std::int64_t start;
  if (FSeekStreamIndex >= 0)
    start = FFormatContext->streams[FSeekStreamIndex]->start_time;
  else
    start = FFormatContext->start_time;
  FSeekStartTime = start == AV_NOPTS_VALUE ? 0 : start;
}

void TFFDecoder::CloseFile() {
  FSeekStreamIndex = -1;
  FSeekStartTime = -1;
  FVideoStreamIndex = -1;
  FEndOfStream = false;
  ResetPictureInfo();
  CloseVideoDecoder();
  // A probe decoder lives as long as the program: what one file's pictures
  // needed must not stay with it.
  FState->FirstPictureFallback = false;
  FState->PictureBuffer.Release();
  FState->Picture = TAVPicture{};
  FState->Converter.reset();
  FState->Packet.reset();
  FState->Frame.reset();
  TCustomDecoder::CloseFile();
}

std::int64_t TFFDecoder::HeldPictureBytes() const {
  auto bytes = static_cast<std::int64_t>(FState->PictureBuffer.Capacity());
  if (FState->Converter) bytes += FState->Converter->Bitmap().sizeInBytes();
  return bytes;
}

void TFFDecoder::CloseVideoDecoder() {
  if (FState->VideoCodecContext) {
    std::lock_guard lock(GlobalCodecLock());
    FState->VideoCodecContext.reset();
  }
  FState->DecoderStreamIndex = -1;
  FState->Upright.reset();
  FState->Draining = false;
  FState->KeyFrameSeen = false;
  DropWaitingPacket();
}

void TFFDecoder::DropWaitingPacket() {
  if (FState->PacketWaiting && FState->Packet) FF.av_packet_unref(FState->Packet.get());
  FState->PacketWaiting = false;
}

bool TFFDecoder::IsImageSequence() const {
  return FFormatContext && FFormatContext->iformat && FFormatContext->iformat->name &&
         ::strcasecmp(FFormatContext->iformat->name, "image2") == 0;
}

bool TFFDecoder::CheckOwnedFile() {
  if (!FFormatContext) {
    ReportMessage(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (FOwnsContext) return true;
  static constexpr const char* ReadOnlyText = "file cannot be seeked, handle is readonly.";
  ReportMessage(AV_LOG_WARNING, ReadOnlyText);
  throw FFmpegException(ReadOnlyText);
}

bool TFFDecoder::CanSeek() {
  if (!CheckOwnedFile()) return false;
  if (IsImageSequence()) {
    ReportMessage(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

bool TFFDecoder::Seek(TSeekFlags flags, std::int64_t position) {
  if (!CanSeek()) return false;
  AVIOContext* pb = FFormatContext->pb;
  if (pb) ReportMessage(AV_LOG_DEBUG, FormatText("current position %d bytes", IOPosition(pb)));

  const bool byBytes = (flags & SeekFlag(sfByte)) != 0;
  std::int64_t target = position < 0 ? 0 : position;
  if (!byBytes) {
    if (FSeekStreamIndex >= 0)
      target = FF.av_rescale_q(target, MicrosecondBase,
                               UsableTimeBase(FFormatContext->streams[FSeekStreamIndex]->time_base));
    if (FSeekStartTime > 0) target += FSeekStartTime;
  }

  if (FState->VideoCodecContext) FF.avcodec_flush_buffers(FState->VideoCodecContext.get());
  FState->Draining = false;
  FState->KeyFrameSeen = false;
  FState->FirstPictureFallback = position > 0;
  DropWaitingPacket();
  FEndOfStream = false;
  ResetPictureInfo();

  const int seekFlags = SeekFlagsToInt(flags);
  int result;
  if (position > 0) {
    result = FF.av_seek_frame(FFormatContext, FSeekStreamIndex, target, seekFlags);
    // A seek without flags looks for a key frame at or after the target. A
    // file whose only key frame is its first has none there, and the failed
    // search may leave the demuxer at the end; the key frame before the
    // target is the next best, as backward from the start is for position 0.
    const bool forward = (seekFlags & (AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE)) == 0;
    if (forward && (result < 0 || (pb && FF.avio_feof(pb))))
      result = FF.av_seek_frame(FFormatContext, FSeekStreamIndex, target, seekFlags | AVSEEK_FLAG_BACKWARD);
  } else {
    // The start is found backward from time stamp 0; formats whose first
    // time stamp lies later refuse that and take a plain seek instead.
    result = FF.av_seek_frame(FFormatContext, FSeekStreamIndex, 0, seekFlags | AVSEEK_FLAG_BACKWARD);
    if (result < 0)
      result = FF.av_seek_frame(FFormatContext, FSeekStreamIndex, position, seekFlags & ~AVSEEK_FLAG_BACKWARD);
    // An elementary stream without time stamps (raw H.264 and the like) has
    // nothing to seek by time: the search fails, or reads on to the end and
    // stays there. Its start is the start of its data; a byte seek goes
    // there and also drops what the demuxer's parsers and queues held.
    if (pb && (result < 0 || FF.avio_feof(pb))) {
      const int byteResult = FF.av_seek_frame(FFormatContext, -1, 0, AVSEEK_FLAG_BYTE);
      if (byteResult >= 0) result = byteResult;
    }
  }

  bool ok = result >= 0;
  if (!ok) {
    if (byBytes)
      ReportMessage(AV_LOG_ERROR, FormatText("could not seek to position %d bytes", position));
    else
      ReportMessage(AV_LOG_ERROR,
                    FormatText("could not seek to position %0.3f seconds", static_cast<double>(position) / 1000000.0));
  }
  if (pb) ReportMessage(AV_LOG_DEBUG, FormatText("seek to position %d bytes", IOPosition(pb)));
  if (pb && FF.avio_feof(pb)) {
    if (ok) ReportMessage(AV_LOG_INFO, "stream eof reached.");
    FEndOfStream = true;
    ok = false;
  }
  return ok;
}

int TFFDecoder::SelectVideoStream(int streamIndex) {
  if (!CheckOwnedFile()) return -1;
  if (streamIndex < 0) {
    streamIndex = FVideoStreamIndex >= 0 ? FVideoStreamIndex : FFirstVideoStreamIndex;
    if (streamIndex < 0) {
      ReportMessage(AV_LOG_ERROR, "no video stream.");
      return -1;
    }
  } else if (streamIndex >= FStreamCount) {
    ReportMessage(AV_LOG_ERROR, FormatText("stream index #%d is invalid.", streamIndex));
    return -1;
  } else if (StreamKind(FFormatContext->streams[streamIndex]) != AVMEDIA_TYPE_VIDEO) {
    ReportMessage(AV_LOG_ERROR, FormatText("stream #%d is not video stream.", streamIndex));
    return -1;
  }
  if (streamIndex != FVideoStreamIndex) ResetPictureInfo();
  FVideoStreamIndex = streamIndex;
  return streamIndex;
}

AVCodecContext* TFFDecoder::OpenVideoDecoder(int streamIndex) {
  const AVStream* stream = FFormatContext->streams[streamIndex];
  const AVCodecParameters* par = stream->codecpar;
  if (par->width <= 0 || par->height <= 0) {
    ReportMessage(AV_LOG_ERROR, "frame size of codec is invalid.");
    return nullptr;
  }
  if (!PictureSizeAllowed(par->width, par->height)) {
    ReportMessage(AV_LOG_ERROR, OversizeText(par->width, par->height));
    return nullptr;
  }
  if (FState->VideoCodecContext && FState->DecoderStreamIndex == streamIndex)
    return FState->VideoCodecContext.get();
  CloseVideoDecoder();

  const AVCodec* codec = FF.avcodec_find_decoder(par->codec_id);
  if (!codec) {
    ReportMessage(AV_LOG_ERROR, FormatText("Unsupported codec (id=%d) for input file stream #%d",
                                           static_cast<int>(par->codec_id), streamIndex));
    return nullptr;
  }
  const std::string openError = FormatText("Error while opening codec for input file stream #%d", streamIndex);
  TCodecContextPtr context(FF.avcodec_alloc_context3(codec));
  if (!context || FF.avcodec_parameters_to_context(context.get(), par) < 0) {
    ReportMessage(AV_LOG_ERROR, openError);
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  // One thread: frame threading would hold pictures back and cost a pool of
  // threads for a single picture.
  context->thread_count = 1;
  LimitPictureSize(context.get());
  int result;
  {
    std::lock_guard lock(GlobalCodecLock());
    result = FF.avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) context.reset();
  }
  if (result < 0) {
    ReportMessage(AV_LOG_ERROR, openError);
    return nullptr;
  }
  FState->VideoCodecContext = std::move(context);
  FState->DecoderStreamIndex = streamIndex;
  FState->Draining = false;
  return FState->VideoCodecContext.get();
}

bool TFFDecoder::DecodeVideoFrame(int streamIndex) {
  const int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  // A still image gives its one picture again without reading.
  if (FPictureReady && IsImageSequence()) return true;
  if (FEndOfStream) {
    ReportMessage(AV_LOG_INFO, "stream eof reached.");
    return FallBackToFirstPicture(index);
  }
  AVCodecContext* decoder = OpenVideoDecoder(index);
  if (!decoder) return false;
  if (!FState->Packet) FState->Packet.reset(FF.av_packet_alloc());
  if (!FState->Frame) FState->Frame.reset(FF.av_frame_alloc());
  if (!FState->Packet || !FState->Frame) {
    ReportMessage(AV_LOG_ERROR, PrintError(GetFileName(), AVERROR(ENOMEM)));
    return false;
  }
  switch (ReadPicture(decoder, index)) {
    case TReadResult::Picture:
      return true;
    case TReadResult::End:
      ReportMessage(AV_LOG_INFO, "stream eof reached.");
      return FallBackToFirstPicture(index);
    case TReadResult::BudgetSpent:
      ReportMessage(AV_LOG_ERROR, FormatText("no picture in %d packets.", FPacketBudget));
      return FallBackToFirstPicture(index);
    case TReadResult::NoPicture:
      break;
  }
  return false;
}

bool TFFDecoder::FallBackToFirstPicture(int index) {
  if (!FState->FirstPictureFallback) return false;
  // Seeking to the start clears the fallback, so this happens once a seek.
  if (!Seek(0, 0)) return false;
  return DecodeVideoFrame(index);
}

TFFDecoder::TReadResult TFFDecoder::ReadPicture(AVCodecContext* decoder, int index) {
  AVPacket* packet = FState->Packet.get();
  AVFrame* frame = FState->Frame.get();
  int drainFailures = 0;
  int packetsRead = 0;
  for (;;) {
    // One packet may give several pictures and a picture may need several
    // packets: ask for what the decoder holds before reading more.
    int result = FF.avcodec_receive_frame(decoder, frame);
    if (result >= 0) {
      // Decoders that cannot tell leave a frame marked as a key frame.
      if (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I) FState->KeyFrameSeen = true;
      if (!FState->KeyFrameSeen) {
        FF.av_frame_unref(frame);
        continue;
      }
      const TState::TSentPacket& sent = FState->SentPacket;
      LogMessageFmt(this, llDebug, "pkt.st_idx=%d, dts=%d, pts=%d, flags=%d, pict_type=%d", sent.StreamIndex,
                    frame->pkt_dts, sent.Pts, sent.Flags, static_cast<int>(frame->pict_type));
      const bool stored = StorePicture(UprightPicture(frame));
      if (FState->Upright) FState->Upright->Release();
      FF.av_frame_unref(frame);
      return stored ? TReadResult::Picture : TReadResult::NoPicture;
    }
    const bool needsInput = result == AVERROR(EAGAIN);
    if (result == AVERROR_EOF || (FState->Draining && (needsInput || ++drainFailures > MaxDrainFailures))) {
      DropWaitingPacket();
      FEndOfStream = true;
      return TReadResult::End;
    }
    // A damaged picture while draining: the next one may be fine.
    if (FState->Draining) continue;

    if (!FState->PacketWaiting) {
      if (packetsRead >= FPacketBudget) return TReadResult::BudgetSpent;
      ++packetsRead;
      result = FF.av_read_frame(FFormatContext, packet);
      if (result < 0) {
        if (result == AVERROR(EAGAIN)) {
          ReportMessage(AV_LOG_INFO, "no data, please try again.");
          return TReadResult::NoPicture;
        }
        AVIOContext* pb = FFormatContext->pb;
        if (result == AVERROR_EOF || (pb && FF.avio_feof(pb))) {
          // Pictures held back for reordering come out only once the
          // decoder learns that the input has ended.
          FState->Draining = true;
          FF.avcodec_send_packet(decoder, nullptr);
          continue;
        }
        ReportMessage(AV_LOG_INFO, FormatText("unknown error #%d.", result));
        return TReadResult::NoPicture;
      }
      if (packet->stream_index != index) {
        FF.av_packet_unref(packet);
        continue;
      }
      FState->SentPacket = {packet->stream_index, packet->dts, packet->pts, packet->flags};
    }
    result = FF.avcodec_send_packet(decoder, packet);
    // Full although it had nothing to give: the decoder broke its contract,
    // so drop the packet rather than offer it forever.
    FState->PacketWaiting = result == AVERROR(EAGAIN) && !needsInput;
    // A damaged packet is skipped without a message.
    if (!FState->PacketWaiting) FF.av_packet_unref(packet);
  }
}

AVFrame* TFFDecoder::UprightPicture(AVFrame* frame) {
  if (!FState->Upright) {
    const TUprightTurn turn = ReadDisplayTurn(FFormatContext->streams[FState->DecoderStreamIndex]).Turn;
    FState->Upright = std::make_unique<TUprightPictures>(turn);
  }
  AVFrame* upright = FState->Upright->Upright(frame);
  if (upright) return upright;
  // The thumbnail on its side is still the file's picture.
  ReportMessage(AV_LOG_WARNING, "could not turn the picture upright.");
  return frame;
}

bool TFFDecoder::StorePicture(const AVFrame* frame) {
  // Size and copy both follow the frame itself: a stream may change its
  // picture size midway, and the codec context does not always say so.
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const int width = frame->width;
  const int height = frame->height;
  const int size = (format < 0 || width <= 0 || height <= 0)
                       ? -1
                       : FF.av_image_get_buffer_size(format, width, height, 1);
  if (size <= 0) {
    ResetPictureInfo();
    ReportMessage(AV_LOG_ERROR, "frame size of codec is invalid.");
    return false;
  }
  // Decoders are told the ceiling, but not all of them heed it.
  if (!PictureSizeAllowed(width, height)) {
    ResetPictureInfo();
    ReportMessage(AV_LOG_ERROR, OversizeText(width, height));
    return false;
  }
  TAVPicture& picture = FState->Picture;
  if (!FState->PictureBuffer.Lay(format, width, height, picture)) {
    ResetPictureInfo();
    ReportMessage(AV_LOG_ERROR, FormatText("could not allocate %d bytes for the picture.", size));
    return false;
  }

  FPicturePixelFormat = format;
  FPictureWidth = width;
  FPictureHeight = height;

  std::int64_t timestamp;
  if (frame->pkt_dts == AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE)
    timestamp = frame->pts;
  else if (frame->pkt_dts != AV_NOPTS_VALUE)
    timestamp = frame->pkt_dts;
  else
    timestamp = FState->SentPacket.Pts;
  if (timestamp != AV_NOPTS_VALUE) {
    const AVStream* stream = FFormatContext->streams[FVideoStreamIndex];
    if (stream->start_time != AV_NOPTS_VALUE) timestamp -= stream->start_time;
    FPicturePTS = FF.av_rescale_q(timestamp, UsableTimeBase(stream->time_base), MicrosecondBase);
    LogMessageFmt(this, llDebug, "decode PTS: %0.3f", static_cast<double>(FPicturePTS) / 1000000.0);
  } else {
    FPicturePTS = AV_NOPTS_VALUE;
  }

  FF.av_image_copy(picture.data, picture.linesize, const_cast<const std::uint8_t**>(frame->data), frame->linesize,
                   format, width, height);
  FPictureReady = true;
  FState->FirstPictureFallback = false;
  return true;
}

void TFFDecoder::ResetPictureInfo() {
  FPicturePixelFormat = -1;
  FPictureWidth = -1;
  FPictureHeight = -1;
  FPicturePTS = AV_NOPTS_VALUE;
  FPictureReady = false;
}

bool TFFDecoder::CopyToBitmap(QImage& bitmap) {
  if (!FPictureReady) {
    ReportMessage(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  if (!FState->Converter) {
    FState->Converter = std::make_unique<TFormatConverter>();
    // A thumbnail is only drawn: rows the scaler can write straight into
    // spare it a buffer and a copy of every picture (a phone's 1080-pixel
    // wide picture has rows of 3240 bytes, no whole number of its vectors).
    FState->Converter->SetVectorRows(true);
  }
  TFormatConverter& converter = *FState->Converter;
  if (converter.PictureToBitmap(&FState->Picture, static_cast<AVPixelFormat>(FPicturePixelFormat), FPictureWidth,
                                FPictureHeight, true)) {
    // Shared, not copied: the converter's next picture detaches its image
    // from this one (copy on write), so the caller's never changes. A deep
    // copy per thumbnail made the probe of a file up to three times slower
    // (measured).
    bitmap = converter.Bitmap();
    return true;
  }
  // The converter sizes its bitmap before anything else; without one there
  // was no memory for it, and a black bitmap of the same size would fail too.
  if (converter.Bitmap().isNull()) {
    bitmap = QImage();
    ReportMessage(AV_LOG_ERROR, FormatText("could not allocate a %dx%d bitmap.", FPictureWidth, FPictureHeight));
    return false;
  }
  bitmap = QImage(FPictureWidth, FPictureHeight, QImage::Format_BGR888);
  bitmap.fill(Qt::black);
  ReportMessage(AV_LOG_ERROR, converter.LastError());
  return false;
}
