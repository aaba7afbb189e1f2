// Output stream records of a transcoder and the small routines the option
// handlers, the output-file opening and the output side share: growing the
// transcoder's tables, creating a record, fitting an encoder's sample format,
// sample rate and pixel format, and the input clock an output follows.
//
// The records know nothing of the transcoder: whatever transcoder state a
// routine needs comes in as a parameter, so the per-output tables can live in
// the transcoder without pointing back at it.
#pragma once

#include "FFLoad.h"
#include "MyUtils.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Grows a table to `newCount` entries, zero-filling the new ones; never
// shrinks it. The count × element size limit of the 32-bit tables is kept so
// that a wild count from an option value fails with a text instead of trying
// to allocate gigabytes.
template <typename T>
std::vector<T>& GrowArray(std::vector<T>& array, std::int64_t newCount) {
  if (newCount >= std::numeric_limits<std::int32_t>::max() / static_cast<std::int64_t>(sizeof(T)))
    throw FFmpegException("Array too big.");
  if (static_cast<std::int64_t>(array.size()) < newCount) {
    try {
      array.resize(static_cast<std::size_t>(newCount));
    } catch (const std::bad_alloc&) {
      throw FFmpegException("Could not alloc buffer.");
    }
  }
  return array;
}

// Owners the output side needs beyond those of FFLoad.h.
struct TAudioFifoDeleter {
  void operator()(AVAudioFifo* f) const { FF.av_audio_fifo_free(f); }
};
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAudioFifoDeleter>;

struct TCFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TCFilePtr = std::unique_ptr<std::FILE, TCFileCloser>;

// The sample formats a record's sample-format converter was made for: two
// fields, as today's twelve formats no longer fit the old "encoder + 5 ×
// input" code.
struct TConversionPair {
  int EncoderFormat = AV_SAMPLE_FMT_NONE;
  int InputFormat = AV_SAMPLE_FMT_NONE;
  friend bool operator==(const TConversionPair&, const TConversionPair&) = default;
};
// The pair of a record for which no converter has been chosen yet.
constexpr TConversionPair NoConversionPair{};

struct TInputStream;

// One stream of an output file. In join mode every further input has its own
// set of records for the same streams and encoders; only the first set owns
// the encoder contexts (see Enc).
struct TOutputStream {
  int FileIndex = 0;
  int StreamIndex = 0;
  // Index of the source in the transcoder's input stream table.
  int SourceIndex = 0;
  // Owned by the output format context.
  AVStream* Stream = nullptr;
  // The encoder context, made with the stream (without a codec for a copied
  // stream, where it only carries the options' values); its parameters reach
  // Stream->codecpar once the encoder is open. None in the records of further
  // join copies, which use the first copy's.
  TCodecContextPtr Enc;
  // Join copies: the record of copy 0 whose encoder and state they share.
  TOutputStream* Master = nullptr;
  AVCodecContext* EncoderContext() const { return Master ? Master->Enc.get() : Enc.get(); }
  int EncodingNeeded = 0;  // 1 encode, 0 copy packets
  int StreamCopy = 0;      // the options asked for stream copy ("copy" codec)
  int FrameNumber = 0;     // frames emitted so far, encoded or copied
  // The input whose clock this output follows (not owned).
  TInputStream* SyncInput = nullptr;
  // Output position: frames for video, samples per channel for audio.
  std::int64_t SyncOpts = 0;
  // Audio without "async": where the input's stamps put the next input
  // sample in the output, from the last call (none before the first).
  std::int64_t AudioInputNext = AV_NOPTS_VALUE;
  // The chain of "absf", "vbsf" or "sbsf", in order; empty when none.
  std::vector<TBSFContextPtr> BitstreamFilters;
  // The filter names the stream took over from the options at its creation;
  // the chain above is made from them once the stream's parameters are known.
  std::vector<std::string> BitstreamFilterNames;

  // ---- video -----------------------------------------------------------------
  int VideoResample = 0;  // 1 when pictures go through the scaler
  TFramePtr TempPicture;  // the scaler's destination
  // The scaler's other destination: the last picture below may hold one.
  TFramePtr SparePicture;
  // The last picture encoded (a reference): the places a gap in the input
  // leaves before the next picture show it, so a held picture stays held.
  TFramePtr LastPicture;
  TSwsContextPtr ScalerContext;
  // The input picture the scaler was made for.
  int ResampleHeight = 0;
  int ResampleWidth = 0;
  int ResamplePixFmt = 0;
  // The input picture size at set-up.
  int SetupHeight = 0;
  int SetupWidth = 0;
  // Times, in the encoder's time base, at which an intra frame is forced
  // ("force_key_frames"), and the next one to honour.
  std::vector<std::int64_t> ForcedKeyFrames;
  int ForcedKeyFrameIndex = 0;
  int ForcedKeyFrameCount() const { return static_cast<int>(ForcedKeyFrames.size()); }

  // ---- audio -----------------------------------------------------------------
  // 1 when audio goes through the resampler: the rates or channel counts
  // differ, or drift compensation ("async" above 1) needs it.
  int AudioResample = 0;
  // Rate, channels and sample format in one libswresample step.
  TSwrContextPtr ResampleContext;
  // The input audio the resampler was made for (its sample format named
  // interleaved, as the change line names it); set from the stream at
  // set-up, then from the decoded audio.
  int ResampleSampleFmt = 0;
  int ResampleChannels = 0;
  int ResampleSampleRate = 0;
  // The sample format the converters take: the decoder's own (often planar),
  // or its interleaved form when the audio hook or "vol" had the samples
  // interleaved first. None until decoded audio has reached the record.
  int ConverterInputFmt = AV_SAMPLE_FMT_NONE;
  // Set once decoded audio has reached the record: only later differences
  // from the values above are changes of the input.
  bool ResampleInputSeen = false;
  // Sample format alone, when nothing else differs (a libswresample context
  // that neither resamples nor remixes), and the formats it was made for.
  TSwrContextPtr SampleFormatConverter;
  TConversionPair ConversionPair = NoConversionPair;
  // Encoder-format audio waiting for a whole encoder frame.
  TAudioFifoPtr Fifo;

  // ---- statistics and join -------------------------------------------------------
  TCFilePtr LogFile;  // the open pass-1 statistics file
  // Join mode: codec id of the encoder context when its encoder was first
  // opened.
  int SavedCodecId = 0;
  // 1 while its input copy is being transcoded; progress reports only take
  // active streams.
  int Active = 0;

  // What the encoder said about its last packet (AV_PKT_DATA_QUALITY_STATS):
  // the reports and the video statistics read these where the encoder's
  // coded frame used to be.
  int LastQuality = 0;  // lambda units, as the encoder's global quality
  int LastPictureType = AV_PICTURE_TYPE_NONE;
  std::array<std::int64_t, AV_NUM_DATA_POINTERS> LastErrors{};  // per plane, sum of squared errors
  // The stream's current time: dts + duration of the last packet written, in
  // the stream's time base (0 before the first). The input choice, the join
  // switch and the progress report read it; WriteFrame sets it.
  std::int64_t EndDts = 0;

  TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  TOutputStream& operator=(const TOutputStream&) = delete;
  // The pass-2 statistics buffer is ours, not the context's: libavcodec
  // leaves stats_in to its user even when it frees the context.
  ~TOutputStream() {
    if (Enc) FF.av_freep(&Enc->stats_in);
  }
};

// The records of one output file, in stream order.
using TOutputStreamTable = std::vector<std::unique_ptr<TOutputStream>>;

// Makes the record of the output file's newest stream (the last one added to
// `outputFile`), stores it in the file's table at that stream's index, and
// returns it. `fileIndex` is the index the output file has in the transcoder.
TOutputStream& NewOutputStream(TOutputStreamTable& table, const AVFormatContext* outputFile,
                               int fileIndex);

// Keeps the encoder context's sample format when the encoder lists it, else
// takes the encoder's first; an encoder without a list takes anything.
void ChooseSampleFormat(AVCodecContext& enc, const AVCodec* codec);

// Takes the listed rate nearest to the encoder context's (the earlier one on
// a tie) and warns, with `sender` (the transcoder), when that changes it.
// Encoders that take fixed rates without listing them (AMR, for one) are
// known to the engine.
void ChooseSampleRate(void* sender, AVCodecContext& enc, const AVCodec* codec);

// Fits the encoder context's channel layout to the encoder's layouts: its own
// when listed, else a listed one of the same count, else one of the nearest
// count (the earlier on a tie), warning with `sender` when the count changes.
// Encoders that take fixed counts without listing them are known as above.
void ChooseChannelLayout(void* sender, AVCodecContext& enc, const AVCodec* codec);

// Keeps the encoder context's pixel format when the encoder accepts it, else
// takes the encoder's first listed format. Where a format the encoder lists
// gives a file the players of the output cannot read, or `container` (the
// output's muxer, nullptr when not known) cannot store it, the engine's own
// narrower list for that encoder, strictness and container decides.
void ChoosePixelFormat(AVCodecContext& enc, const AVCodec* codec, const AVOutputFormat* container);

// Rounds a frame size the encoder would refuse down to one it takes (the
// multiples some encoders need, H.264's whole chroma samples, H.263's picture
// formats), warning with `sender` (the transcoder) when it changes it.
void FitFrameSize(void* sender, AVCodecContext& enc, const AVCodec* codec);

// Seconds of an input clock (`syncInputPts`) since `startTime`, both in
// microseconds.
double GetSyncPts(std::int64_t syncInputPts, std::int64_t startTime);

// The same for the input an output stream follows. A template only so that
// this header need not know the input stream record; it is instantiated where
// that record is complete.
template <typename TInput = TInputStream>
double GetSyncPts(const TOutputStream& ost, std::int64_t startTime) {
  return GetSyncPts(static_cast<const TInput*>(ost.SyncInput)->Pts, startTime);
}
