// Audio output: one decoding step's packed samples for one encoded audio
// stream, converted to the encoder's rate, layout and sample format in one
// swresample step, collected in the stream's FIFO and handed to the encoder
// one encoder frame at a time.
#include "FFmpeg_run.h"

#include "FFLog.h"

#include <cmath>

namespace {

bool WholeFramesOnly(const AVCodecContext* enc) {
  return enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
}

// A fresh frame that owns its buffer: the encoder may keep a reference to
// what it was given, so nothing is ever reused underneath it.
TFramePtr NewAudioFrame(const AVCodecContext* enc, int samples) {
  TFramePtr frame(FF.av_frame_alloc());
  if (!frame) throw FFmpegException("Out of memory in do_audio_out");
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = samples;
  if (FF.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || FF.av_frame_get_buffer(frame.get(), 0) < 0)
    throw FFmpegException("Out of memory in do_audio_out");
  return frame;
}

}  // namespace

void TTranscodeRun::DoAudioOut(TOutputStream& ost, TInputStream& ist, const std::uint8_t* data, int size,
                               const AVFrame& decoded) {
  TOutputStream& shared = Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  const auto inFormat = FF.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(decoded.format));
  const int inRate = decoded.sample_rate;
  const int inChannels = decoded.ch_layout.nb_channels;
  const int inBytes = FF.av_get_bytes_per_sample(inFormat);
  if (inRate <= 0 || inChannels <= 0 || inBytes <= 0 || size <= 0) return;
  const int samples = size / (inBytes * inChannels);

  const bool changed = inFormat != shared.ResampleSampleFmt || inChannels != shared.ResampleChannels ||
                       inRate != shared.ResampleSampleRate;
  if (changed) {
    LogMessageFmt(&T, llInfo, "Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                  ist.FileIndex, ist.StreamIndex, shared.ResampleSampleRate,
                  FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(shared.ResampleSampleFmt)) ?: "",
                  shared.ResampleChannels, inRate, FF.av_get_sample_fmt_name(inFormat), inChannels);
    shared.ResampleSampleFmt = inFormat;
    shared.ResampleChannels = inChannels;
    shared.ResampleSampleRate = inRate;
    shared.ResampleContext.reset();
  }
  const bool convert = inFormat != enc->sample_fmt || inRate != enc->sample_rate ||
                       inChannels != enc->ch_layout.nb_channels || T.Opt.AudioSyncMethod > 1;
  shared.AudioResample = convert ? 1 : 0;
  if (convert && !shared.ResampleContext) {
    AVChannelLayout inLayout{};
    if (decoded.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      FF.av_channel_layout_default(&inLayout, inChannels);
    else
      FF.av_channel_layout_copy(&inLayout, &decoded.ch_layout);
    SwrContext* swr = nullptr;
    const int ret = FF.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                           inFormat, inRate, 0, nullptr);
    FF.av_channel_layout_uninit(&inLayout);
    shared.ResampleContext.reset(swr);
    if (ret < 0 || FF.swr_init(swr) < 0) {
      shared.ResampleContext.reset();
      throw FFmpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels,
                                       inRate, enc->ch_layout.nb_channels, enc->sample_rate));
    }
  }

  AVAudioFifo* fifo = shared.Fifo.get();
  // The output position of the first sample waiting in the FIFO follows the
  // input clock.
  if (T.Opt.AudioSyncMethod == 0)
    ost.SyncOpts = static_cast<std::int64_t>(std::nearbyint(GetSyncPts(ost.SyncInput->Pts, T.Opt.StartTime) *
                                                            enc->sample_rate)) -
                   FF.av_audio_fifo_size(fifo);

  if (shared.ResampleContext) {
    SwrContext* swr = shared.ResampleContext.get();
    const int room = FF.swr_get_out_samples(swr, samples);
    if (room > 0) {
      TFramePtr out = NewAudioFrame(enc, room);
      const std::uint8_t* in[1] = {data};
      const int made = FF.swr_convert(swr, out->extended_data, room, in, samples);
      if (made < 0) throw FFmpegException("Audio encoding failed");
      if (made > 0 && FF.av_audio_fifo_write(fifo, reinterpret_cast<void**>(out->extended_data), made) < made)
        throw FFmpegException("av_fifo_realloc2() failed");
    }
  } else {
    void* in[1] = {const_cast<std::uint8_t*>(data)};
    if (FF.av_audio_fifo_write(fifo, in, samples) < samples) throw FFmpegException("av_fifo_realloc2() failed");
  }
  EncodeAudioFifo(ost, false);
}

void TTranscodeRun::EncodeAudioFifo(TOutputStream& ost, bool last) {
  AVCodecContext* enc = ost.EncoderContext();
  AVAudioFifo* fifo = Shared(ost).Fifo.get();
  for (;;) {
    const int waiting = FF.av_audio_fifo_size(fifo);
    int take = waiting;
    if (WholeFramesOnly(enc)) {
      if (waiting < enc->frame_size && !(last && waiting > 0)) return;
      // The last, short frame: the encoder pads it, or takes it as it is.
      take = std::min(waiting, enc->frame_size);
    }
    if (take <= 0) return;
    TFramePtr frame = NewAudioFrame(enc, take);
    if (FF.av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take)
      throw FFmpegException("Audio encoding failed");
    frame->pts = ost.SyncOpts;
    EncodeAndWrite(ost, frame.get(), "Audio encoding failed");
    ost.SyncOpts += take;
    if (!WholeFramesOnly(enc)) return;
  }
}

void TTranscodeRun::FlushAudio(TOutputStream& ost) {
  TOutputStream& shared = Shared(ost);
  AVCodecContext* enc = ost.EncoderContext();
  // What the resampler still holds back goes to the FIFO first.
  if (SwrContext* swr = shared.ResampleContext.get(); swr && shared.Fifo) {
    const int held = FF.swr_get_out_samples(swr, 0);
    if (held > 0) {
      TFramePtr out = NewAudioFrame(enc, held);
      const int made = FF.swr_convert(swr, out->extended_data, held, nullptr, 0);
      if (made > 0) FF.av_audio_fifo_write(shared.Fifo.get(), reinterpret_cast<void**>(out->extended_data), made);
    }
  }
  if (shared.Fifo) EncodeAudioFifo(ost, true);
  EncodeAndWrite(ost, nullptr, "Audio encoding failed");
}
