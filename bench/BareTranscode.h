// The benchmark's yardstick: one input to one output on the bare libraries
// (through the engine's bound table), doing the work the engine does for the
// same job and nothing more. It demuxes, copies or decodes; scales pictures
// (bicubic, as the engine's scaler) and picks the pictures of a new frame rate
// (output position = input time x rate, rounded; a picture whose position was
// already written is dropped before it is scaled); converts sound in one
// libswresample step with the engine's resampler settings, cuts it to the
// encoder's frame size through an AVAudioFifo; encodes and muxes interleaved.
// Included by bench/transcode.cpp only: every .cpp here is a program.
#pragma once

#include "FFLoad.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the bare loop and the engine are asked to do.
struct TBareSettings {
  bool Copy = false;
  // Video: the encoder ("" drops the video), the size and rate (0: the
  // source's), and libx264's preset and crf ("" leaves them).
  std::string VideoEncoder;
  int Width = 0, Height = 0, Fps = 0;
  std::string X264Preset, X264Crf;
  // Sound: the encoder ("" drops the sound), channels and rate (0: the
  // source's), bit rate (0: the encoder's default).
  std::string AudioEncoder;
  int Channels = 0, SampleRate = 0;
  std::int64_t AudioBitRate = 0;
};

class TBareTranscode {
 public:
  TBareTranscode(const std::string& input, const std::string& output, const TBareSettings& settings)
      : FInput(input), FOutputName(output), FSet(settings) {}
  // Empty on success, else what failed.
  std::string Run();

 private:
  struct TOutputCloser {
    void operator()(AVFormatContext* c) const {
      if (c->pb) FF.avio_closep(&c->pb);
      FF.avformat_free_context(c);
    }
  };
  struct TFifoDeleter {
    void operator()(AVAudioFifo* f) const { FF.av_audio_fifo_free(f); }
  };

  // One input stream's road to its output stream.
  struct TStream {
    const AVStream* In = nullptr;
    AVStream* Out = nullptr;
    TCodecContextPtr Decoder, Encoder;
    TSwsContextPtr Scaler;                                // video, when the size or format changes
    TSwrContextPtr Resampler;                             // audio
    std::unique_ptr<AVAudioFifo, TFifoDeleter> Fifo;      // audio
    bool NewRate = false;     // video: pictures picked by their time
    std::int64_t NextPts = 0;  // in the encoder's time base
  };

  bool Open();
  bool AddStream(const AVStream* in);
  bool OpenDecoder(TStream& s);
  bool OpenVideoEncoder(TStream& s);
  bool OpenAudioEncoder(TStream& s);
  bool CopyPacket(TStream& s, AVPacket* pkt);
  bool Decode(TStream& s, const AVPacket* pkt);
  bool Picture(TStream& s, AVFrame* frame);
  bool Encode(TStream& s, AVFrame* frame);
  bool QueueAudio(TStream& s, const AVFrame* frame);
  bool EncodeQueuedAudio(TStream& s, bool all);
  bool Flush(TStream& s);
  bool Fail(const std::string& what) {
    FError = what;
    return false;
  }

  std::string FInput, FOutputName, FError;
  TBareSettings FSet;
  TInputContextPtr FIn;
  std::unique_ptr<AVFormatContext, TOutputCloser> FOut;
  std::vector<TStream> FStreams;  // by input stream index; In is null for skipped ones
  TPacketPtr FPacket{FF.av_packet_alloc()};
  TFramePtr FFrame{FF.av_frame_alloc()};
};

// ---- set-up -------------------------------------------------------------------------

inline bool TBareTranscode::OpenDecoder(TStream& s) {
  const AVCodec* codec = FF.avcodec_find_decoder(s.In->codecpar->codec_id);
  s.Decoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Decoder || FF.avcodec_parameters_to_context(s.Decoder.get(), s.In->codecpar) < 0)
    return Fail("decoder");
  s.Decoder->pkt_timebase = s.In->time_base;
  s.Decoder->thread_count = 1;
  return FF.avcodec_open2(s.Decoder.get(), codec, nullptr) >= 0 || Fail("open decoder");
}

inline bool TBareTranscode::OpenVideoEncoder(TStream& s) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(FSet.VideoEncoder.c_str());
  s.Encoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Encoder) return Fail("no " + FSet.VideoEncoder);
  AVCodecContext* enc = s.Encoder.get();
  const AVCodecContext* dec = s.Decoder.get();
  const AVRational sourceRate = FF.av_guess_frame_rate(FIn.get(), const_cast<AVStream*>(s.In), nullptr);
  const AVRational rate = FSet.Fps > 0 ? AVRational{FSet.Fps, 1} : sourceRate;
  s.NewRate = av_cmp_q(rate, sourceRate) != 0;
  enc->width = FSet.Width > 0 ? FSet.Width : dec->width;
  enc->height = FSet.Height > 0 ? FSet.Height : dec->height;
  enc->pix_fmt = dec->pix_fmt;
  enc->sample_aspect_ratio = dec->sample_aspect_ratio;
  enc->framerate = rate;
  enc->time_base = av_inv_q(rate);
  enc->thread_count = 1;
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!FSet.X264Preset.empty()) FF.av_opt_set(enc->priv_data, "preset", FSet.X264Preset.c_str(), 0);
  if (!FSet.X264Crf.empty()) FF.av_opt_set(enc->priv_data, "crf", FSet.X264Crf.c_str(), 0);
  if (FF.avcodec_open2(enc, codec, nullptr) < 0) return Fail("open " + FSet.VideoEncoder);
  if (enc->width != dec->width || enc->height != dec->height) {
    s.Scaler.reset(FF.sws_getContext(dec->width, dec->height, dec->pix_fmt, enc->width, enc->height, enc->pix_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!s.Scaler) return Fail("scaler");
  }
  return true;
}

// The engine keeps the decoder's sample format when the encoder takes it.
inline AVSampleFormat EncoderSampleFormat(const AVCodec* codec, AVSampleFormat decoded) {
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == decoded) return decoded;
  return codec->sample_fmts ? codec->sample_fmts[0] : decoded;
}

inline bool TBareTranscode::OpenAudioEncoder(TStream& s) {
  const AVCodec* codec = FF.avcodec_find_encoder_by_name(FSet.AudioEncoder.c_str());
  s.Encoder.reset(codec ? FF.avcodec_alloc_context3(codec) : nullptr);
  if (!s.Encoder) return Fail("no " + FSet.AudioEncoder);
  AVCodecContext* enc = s.Encoder.get();
  AVCodecContext* dec = s.Decoder.get();
  enc->sample_fmt = EncoderSampleFormat(codec, dec->sample_fmt);
  enc->sample_rate = FSet.SampleRate > 0 ? FSet.SampleRate : dec->sample_rate;
  enc->time_base = AVRational{1, enc->sample_rate};
  if (FSet.AudioBitRate > 0) enc->bit_rate = FSet.AudioBitRate;
  enc->thread_count = 1;
  if (FSet.Channels > 0)
    FF.av_channel_layout_default(&enc->ch_layout, FSet.Channels);
  else if (FF.av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout) < 0)
    return Fail("layout");
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (FF.avcodec_open2(enc, codec, nullptr) < 0) return Fail("open " + FSet.AudioEncoder);
  SwrContext* swr = nullptr;
  if (FF.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &dec->ch_layout,
                             dec->sample_fmt, dec->sample_rate, 0, nullptr) < 0)
    return Fail("resampler");
  s.Resampler.reset(swr);
  // The resampler the engine sets up (the transcoder's classic one).
  FF.av_opt_set_int(swr, "filter_size", 16, 0);
  FF.av_opt_set_int(swr, "phase_shift", 10, 0);
  FF.av_opt_set_int(swr, "linear_interp", 0, 0);
  FF.av_opt_set_double(swr, "cutoff", 0.8, 0);
  if (FF.swr_init(swr) < 0) return Fail("resampler init");
  s.Fifo.reset(FF.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, std::max(enc->frame_size, 1) * 2));
  return s.Fifo || Fail("fifo");
}

inline bool TBareTranscode::AddStream(const AVStream* in) {
  TStream& s = FStreams[std::size_t(in->index)];
  const AVMediaType type = in->codecpar->codec_type;
  const bool video = type == AVMEDIA_TYPE_VIDEO;
  if (!video && type != AVMEDIA_TYPE_AUDIO) return true;
  if (!FSet.Copy && (video ? FSet.VideoEncoder : FSet.AudioEncoder).empty()) return true;
  s.In = in;
  if (!FSet.Copy) {
    if (!OpenDecoder(s)) return false;
    if (!(video ? OpenVideoEncoder(s) : OpenAudioEncoder(s))) return false;
  }
  s.Out = FF.avformat_new_stream(FOut.get(), nullptr);
  if (!s.Out) return Fail("new stream");
  if (FSet.Copy) {
    if (FF.avcodec_parameters_copy(s.Out->codecpar, in->codecpar) < 0) return Fail("copy parameters");
    s.Out->codecpar->codec_tag = 0;
    s.Out->time_base = in->time_base;
    s.Out->avg_frame_rate = in->avg_frame_rate;
  } else {
    if (FF.avcodec_parameters_from_context(s.Out->codecpar, s.Encoder.get()) < 0)
      return Fail("encoder parameters");
    s.Out->time_base = s.Encoder->time_base;
    s.Out->avg_frame_rate = s.Encoder->framerate;
  }
  return true;
}

inline bool TBareTranscode::Open() {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, FInput.c_str(), nullptr, nullptr) < 0) return Fail("open input");
  FIn.reset(raw);
  if (FF.avformat_find_stream_info(raw, nullptr) < 0) return Fail("stream info");
  AVFormatContext* out = nullptr;
  if (FF.avformat_alloc_output_context2(&out, nullptr, nullptr, FOutputName.c_str()) < 0) return Fail("muxer");
  FOut.reset(out);
  FStreams.resize(FIn->nb_streams);
  for (unsigned i = 0; i < FIn->nb_streams; ++i)
    if (!AddStream(FIn->streams[i])) return false;
  if (FF.avio_open2(&FOut->pb, FOutputName.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
    return Fail("create output");
  return FF.avformat_write_header(FOut.get(), nullptr) >= 0 || Fail("header");
}

// ---- the loop -------------------------------------------------------------------------

inline bool TBareTranscode::CopyPacket(TStream& s, AVPacket* pkt) {
  FF.av_packet_rescale_ts(pkt, s.In->time_base, s.Out->time_base);
  pkt->stream_index = s.Out->index;
  pkt->pos = -1;
  return FF.av_interleaved_write_frame(FOut.get(), pkt) >= 0 || Fail("write");
}

// Sends one picture or one encoder frame of sound (nullptr drains) and writes
// what comes out.
inline bool TBareTranscode::Encode(TStream& s, AVFrame* frame) {
  if (FF.avcodec_send_frame(s.Encoder.get(), frame) < 0) return Fail("encode");
  for (;;) {
    const int r = FF.avcodec_receive_packet(s.Encoder.get(), FPacket.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("encode");
    FF.av_packet_rescale_ts(FPacket.get(), s.Encoder->time_base, s.Out->time_base);
    FPacket->stream_index = s.Out->index;
    if (FF.av_interleaved_write_frame(FOut.get(), FPacket.get()) < 0) return Fail("write");
  }
}

inline bool TBareTranscode::Picture(TStream& s, AVFrame* frame) {
  if (s.NewRate) {
    const std::int64_t at = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
    const std::int64_t start = s.In->start_time == AV_NOPTS_VALUE ? 0 : s.In->start_time;
    const std::int64_t position =
        FF.av_rescale_q_rnd(at - start, s.In->time_base, s.Encoder->time_base, AV_ROUND_NEAR_INF);
    if (position < s.NextPts) return true;  // that place is taken
    s.NextPts = position;
  }
  AVFrame* picture = frame;
  TFramePtr scaled;
  if (s.Scaler) {
    AVCodecContext* enc = s.Encoder.get();
    scaled.reset(FF.av_frame_alloc());
    scaled->format = enc->pix_fmt;
    scaled->width = enc->width;
    scaled->height = enc->height;
    if (FF.av_frame_get_buffer(scaled.get(), 0) < 0) return Fail("picture buffer");
    FF.sws_scale(s.Scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
    picture = scaled.get();
  }
  picture->pts = s.NextPts++;
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  return Encode(s, picture);
}

// Converts decoded sound (nullptr: what the resampler still holds) into the
// FIFO and encodes the whole frames.
inline bool TBareTranscode::QueueAudio(TStream& s, const AVFrame* frame) {
  AVCodecContext* enc = s.Encoder.get();
  const int samples = frame ? frame->nb_samples : 0;
  TFramePtr converted(FF.av_frame_alloc());
  converted->format = enc->sample_fmt;
  converted->sample_rate = enc->sample_rate;
  converted->nb_samples = std::max(FF.swr_get_out_samples(s.Resampler.get(), samples), 1);
  if (FF.av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout) < 0 ||
      FF.av_frame_get_buffer(converted.get(), 0) < 0)
    return Fail("sound buffer");
  const std::uint8_t** in = frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr;
  const int n = FF.swr_convert(s.Resampler.get(), converted->data, converted->nb_samples, in, samples);
  if (n < 0) return Fail("resample");
  if (FF.av_audio_fifo_write(s.Fifo.get(), reinterpret_cast<void**>(converted->data), n) < n) return Fail("fifo");
  return EncodeQueuedAudio(s, false);
}

// Whole encoder frames from the FIFO; with `all`, the short rest too.
inline bool TBareTranscode::EncodeQueuedAudio(TStream& s, bool all) {
  AVCodecContext* enc = s.Encoder.get();
  const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
  for (;;) {
    const int queued = FF.av_audio_fifo_size(s.Fifo.get());
    if (queued == 0 || (queued < frameSize && !all)) return true;
    TFramePtr frame(FF.av_frame_alloc());
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    frame->nb_samples = std::min(queued, frameSize);
    if (FF.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        FF.av_frame_get_buffer(frame.get(), 0) < 0)
      return Fail("sound buffer");
    FF.av_audio_fifo_read(s.Fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
    frame->pts = s.NextPts;
    s.NextPts += frame->nb_samples;
    if (!Encode(s, frame.get())) return false;
  }
}

// Sends one packet (nullptr drains) and passes every decoded frame on.
inline bool TBareTranscode::Decode(TStream& s, const AVPacket* pkt) {
  if (FF.avcodec_send_packet(s.Decoder.get(), pkt) < 0) return Fail("decode");
  for (;;) {
    const int r = FF.avcodec_receive_frame(s.Decoder.get(), FFrame.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("decode");
    const bool ok = s.In->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? Picture(s, FFrame.get())
                                                                      : QueueAudio(s, FFrame.get());
    FF.av_frame_unref(FFrame.get());
    if (!ok) return false;
  }
}

inline bool TBareTranscode::Flush(TStream& s) {
  if (!Decode(s, nullptr)) return false;
  if (s.Resampler && !QueueAudio(s, nullptr)) return false;
  if (s.Fifo && !EncodeQueuedAudio(s, true)) return false;
  return Encode(s, nullptr);
}

inline std::string TBareTranscode::Run() {
  if (!FPacket || !FFrame) return "allocation";
  if (!Open()) return FError;
  while (FF.av_read_frame(FIn.get(), FPacket.get()) >= 0) {
    TStream& s = FStreams[std::size_t(FPacket->stream_index)];
    bool ok = true;
    if (s.In) ok = FSet.Copy ? CopyPacket(s, FPacket.get()) : Decode(s, FPacket.get());
    FF.av_packet_unref(FPacket.get());
    if (!ok) return FError;
  }
  if (!FSet.Copy)
    for (TStream& s : FStreams)
      if (s.In && !Flush(s)) return FError;
  if (FF.av_write_trailer(FOut.get()) < 0) return "trailer";
  return {};
}
