// The run of one transcode: the state that lives from the start of the
// transcode to its clean-up, and the stages that work on it. Private to the
// engine: FFEncode.h and the application never include it.
//
// One TTranscodeRun lives on the stack of TCustomFFmpeg::Transcode, so every
// way out of the run (end, stop, failure) frees what it holds. Everything in
// it is touched by the transcoder's worker thread only, unless a field says
// otherwise.
//
// Stage files, in the order a run goes through them:
//   FFmpeg_setup.cpp   stream tables, source choice, copy and encoding set-up,
//                      two-pass statistics files
//   FFmpeg_open.cpp    encoders and decoders, metadata and chapter maps,
//                      headers, the stream-mapping report
//   FFmpeg_loop.cpp    the main loop, join switches, the end of the run
//   FFmpeg_decode.cpp  packet decoding and dispatch, stream copy, flushing
//   FFmpeg_audio.cpp   audio output
//   FFmpeg_video.cpp   video output
//   FFmpeg_write.cpp   bitstream filters, packet writing, subtitle output
//   FFmpeg_report.cpp  the progress report and the video statistics file
#pragma once

#include "FFUtils.h"
#include "FFmpeg.h"
#include "FFmpeg_clock.h"
#include "FFmpeg_filters.h"
#include "FFmpeg_matroska.h"
#include "FFmpeg_streams.h"
#include "FFUtils_picture.h"
#include "FFUtils_upright.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One input file during a run.
struct TInputFile {
  int EndReached = 0;   // 1 once reading it ended or failed
  int FirstStream = 0;  // index of its first stream in the input stream table
  int StreamCount = 0;  // streams when the run began; later ones are dropped
};

// One stream of an input file during a run.
struct TInputStream {
  int FileIndex = 0;
  int StreamIndex = 0;
  AVStream* Stream = nullptr;  // owned by the input context
  // The decoder context: owned by the transcoder's decoder slot of this stream
  // (made at input opening, or by the set-up when opening made none).
  TCodecContextPtr* DecOwner = nullptr;
  AVCodecContext* Dec() const { return DecOwner ? DecOwner->get() : nullptr; }
  // The decoder chosen by name at input opening, or none (find by codec id).
  const AVCodec* Decoder = nullptr;

  int Discard = 1;         // 0 once an output takes it as its source
  int DecodingNeeded = 0;  // 1 when some output encodes from it
  int CopyOutputs = 0;     // outputs that copy its packets
  int PictureCount = 0;
  std::int64_t ReadStart = 0;            // µs, wall clock when reading began ("re")
  std::int64_t NextPts = AV_NOPTS_VALUE;  // µs, predicted time of the next packet
  std::int64_t Pts = 0;                   // µs, the stream's clock
  TPtsCorrection PtsCorrection{};
  int IsStart = 1;  // at the start and after a discontinuity
  // Audio whose reader counts time in bytes: one tick per byte of the
  // declared byte rate, each packet stamped by the bytes before it (AVI audio
  // labelled constant-rate). Such stamps carry no gap and no time of their
  // own. It stays so while every packet's stamp is the last one's plus that
  // packet's size.
  bool ByteClock = false;
  std::int64_t NextByteStamp = AV_NOPTS_VALUE;  // the stream's time base
  // A copied packet that lasts beyond the jump threshold, held until its
  // stream's next packet tells whether the input's clock moved the stream
  // there (then its duration was the jump) or the input's other streams get
  // near its end (then it simply lasts that long).
  TPacketPtr HeldCopy;
  std::int64_t HeldCopyEnd = 0;  // µs, on the corrected clock
  bool ShowedMultiPacketWarning = false;
  int PastRecordingTime = 0;
  int Flushed = 0;     // join mode: its decoder was drained at its input's end
  float Quality = 0;   // quality of the last decoded picture ("sameq")

  // Decoded data of the current frame. Audio is made packed here only when
  // the audio hook or "vol" is to see it (one interleaved buffer, whatever
  // the decoder gives); the output then takes these bytes instead of the
  // frame's planes. PackedAudioSize is 0 when it takes the planes.
  TFramePtr Frame;
  // Video whose display matrix turns it: its pictures turned upright before
  // anything else sees them. None for every other stream.
  std::unique_ptr<TUprightPictures> Upright;
  TUprightTurn Turn() const { return Upright ? Upright->Turn() : TUprightTurn::None; }
  TSampleBuffer PackedAudio;
  int PackedAudioSize = 0;
};

// Appends the chapters of `in` to `out`, moved back by the start time (and
// forward by the input's time stamp offset) and cut at the recording time,
// all in microseconds.
void CopyChapters(const AVFormatContext* in, AVFormatContext* out, std::int64_t tsOffset, std::int64_t startTime,
                  std::int64_t recordingTime, bool copyMetadata);

// "vol": scales packed samples of any sample format by factor / 256 (256
// leaves them as they are), clipping integer formats to their range.
void ScaleAudioVolume(std::uint8_t* data, int size, AVSampleFormat packedFormat, int factor);

// A picture of the encoder's size and format with a buffer of its own;
// raises "Cannot allocate temp picture, check pix fmt".
TFramePtr NewEncoderPicture(const AVCodecContext& enc);

// A scaler from pictures of the given shape to the encoder's size and
// format; raises "Cannot get resampling context".
TSwsContextPtr NewScaler(int width, int height, AVPixelFormat format, const AVCodecContext& enc, int flags);

// The video sync rule: how many frames a picture becomes (0 drops it) and the
// output position it starts at. `syncPosition` is the input time in encoder
// ticks, `syncOpts` the next output position, `tickSeconds` the length of a
// tick.
struct TVideoSyncDecision {
  int Frames;
  std::int64_t SyncOpts;
};
TVideoSyncDecision DecideVideoSync(int method, bool variableRateFormat, double syncPosition, std::int64_t syncOpts,
                                   double tickSeconds);

// What one run knows and owns.
class TTranscodeRun {
 public:
  explicit TTranscodeRun(TCustomFFmpeg& transcoder);
  ~TTranscodeRun();
  TTranscodeRun(const TTranscodeRun&) = delete;
  TTranscodeRun& operator=(const TTranscodeRun&) = delete;

  // The whole transcode: set-up, loop, end of the run. Raises on failure;
  // the destructor frees the run state on every path.
  void Execute();

  TCustomFFmpeg& T;

  // ---- tables (FFmpeg_setup.cpp) -------------------------------------------------
  // Output entries; in join mode the one container once per input.
  std::vector<AVFormatContext*> OutputFiles;
  std::vector<AVFormatContext*> InputFiles;
  std::vector<TInputFile> InputFileTable;
  std::vector<std::unique_ptr<TInputStream>> InputStreams;
  // Every output stream of every output entry, entry by entry (records owned
  // by the transcoder's per-entry tables).
  std::vector<TOutputStream*> OutputStreams;
  // Per output stream table index: its filter graph, when "vf" is set.
  std::vector<std::unique_ptr<TVideoFilterGraph>> FilterGraphs;
  int CopyWidth = 0;
  // The containers to write: the one of a join once, else every output file.
  std::size_t ContainerCount() const { return Join ? std::min<std::size_t>(1, OutputFiles.size()) : OutputFiles.size(); }
  // The output streams of the first copy in join mode (all copies share the
  // encoders, the filter chains and the one container), every one otherwise.
  std::size_t FirstCopyCount() const { return Join ? static_cast<std::size_t>(CopyWidth) : OutputStreams.size(); }
  std::vector<std::uint8_t> NoPacket;
  int NoPacketCount = 0;
  bool Join = false;

  void InitInputStreams();
  void InitOutputStreams();
  void BuildOutputStreamTable();
  int MapStreamExplicit(int n, const TOutputStream& ost);
  int FindSourceStream(const TOutputStream& ost);
  void SetupOutputCodecs();
  void SetupStreamCopy(TOutputStream& ost, TInputStream& ist);
  // The copied stream's turn, where the output's container can keep it.
  void CopyDisplayMatrix(const TInputStream& ist, AVStream& out, AVFormatContext& oc);
  void WarnTurnNotStored(int fileIndex, int streamIndex, const AVOutputFormat* format);
  // Turns planted as Matroska projections (FFmpeg_matroska.h): found in
  // their file after its header, made rectangular once it is written or
  // voided when that cannot be, with the warning for any not kept.
  struct TPlantedTurn {
    int OutputStream;  // its index in the file
    double Roll;
    int InputFile, InputStream;
  };
  struct TPlantedFile {
    AVFormatContext* File;
    std::vector<TPlantedTurn> Turns;  // in the order of their output streams
    bool HeaderWritten = false;
    std::optional<TPlantedLayout> Layout;
    std::vector<double> Rolls() const;
  };
  std::vector<TPlantedFile> PlantedFiles;
  std::vector<TPlantedFile>::iterator PlantedFileOf(const AVFormatContext* oc);
  void FindPlantedTurns(AVFormatContext* oc);
  void FinishPlantedTurns(AVFormatContext* oc, bool trailerWritten);
  void SetupEncoding(int index, TOutputStream& ost, TInputStream& ist);
  // The pictures a filter graph of `ist` takes, as the stream announces them.
  static TFilterSource FilterSourceOf(const TInputStream& ist);
  // A graph that could not be built: raises "Error opening filters: " with the
  // reason left in the open-time error text, or "Error opening filters!".
  [[noreturn]] void FailFilterSetUp();
  void OpenPassLogFile(int index, TOutputStream& ost);
  void InitInputPts();
  // "sws_flags" as the options left it.
  int ScalerFlags();
  // The file dump of output file `fileIndex`: before a set-up error about
  // it, and with the stream mapping.
  void DumpOutputFile(int fileIndex);

  // ---- codecs, maps, headers (FFmpeg_open.cpp) ------------------------------------
  void OpenEncoders();
  void OpenDecoders();
  void ApplyMetadataMaps();
  void CheckMetadataMapIndex(int index, int count, const char* kind);
  // A set-up error: the stream mapping first, then the text logged and raised.
  [[noreturn]] void FailAfterMapping(const std::string& text);
  void CopyDefaultChapters();
  void WriteHeaders();
  void DumpStreamMapping();
  // Join mode: (input file, container) pairs whose chapters were copied.
  std::vector<std::pair<int, AVFormatContext*>> CopiedChapterTargets;

  // ---- main loop (FFmpeg_loop.cpp) ------------------------------------------------
  void MainLoop();
  void EndOfRun();
  int ChooseInput(int currentInput);
  // Time stamp corrections, limits, then decoding and dispatch of one packet
  // read from `file`; false when it failed to decode (no report then).
  bool HandlePacket(const TInputFile& file, AVPacket* pkt);
  // Join: input k ended; false when it was the last one.
  bool SwitchJoinInput(int k);
  void ClearNoPacketFlags();
  // Per input file: its clock, which moves a stream that disagrees with the
  // rest of its input back into line ("copyts" keeps every stamp).
  std::vector<TInputClock> InputClocks;
  void InitInputClocks();
  // True when the clock moved the packet's stream at this packet.
  bool KeepInLine(const TInputStream& ist, AVPacket* pkt);
  static void FollowByteClock(TInputStream& ist, const AVPacket& pkt);
  std::int64_t StartTime = 0;       // µs, av_gettime at the start of the loop
  std::int64_t LastReportTime = 0;  // µs

  // ---- decoding and dispatch (FFmpeg_decode.cpp) -------------------------------------
  // 0, or -1 when decoding failed; `pkt` null drains the decoder and then
  // flushes the encoders it feeds.
  // A join switch drains the decoders but keeps the encoders going.
  // The packet may be taken over (it is blank afterwards).
  int OutputPacket(TInputStream& ist, int istIndex, AVPacket* pkt, bool flushEncoders = true);
  void DispatchFrame(TInputStream& ist, int istIndex, AVFrame* frame, const AVSubtitle* sub,
                     std::int64_t subPts);
  // Hands the packet to every output that copies the stream; the last one
  // takes it over when `mayTakeOver`.
  void CopyToOutputs(TInputStream& ist, int istIndex, AVPacket& pkt, bool mayTakeOver);
  // `lastUse`: no other output copies this packet, which is then taken over.
  void CopyPacket(TOutputStream& ost, TInputStream& ist, AVPacket& pkt, bool lastUse);
  // Copies held for the clock's word (TInputStream::HeldCopy): `current`'s
  // own goes out now, without its duration when `moved` (the clock moved
  // the stream at the packet that follows it); the others of its input once
  // they are in line with it. Null `current`: every held copy of input
  // `fileIndex` (-1: of every input) goes out as it is.
  void ReleaseHeldCopies(int fileIndex, const TInputStream* current, bool moved);
  int HeldCopies = 0;
  // EncodeVideo, then the video statistics line.
  void OutputVideo(TOutputStream& ost, TInputStream& ist, AVFrame* picture);
  // Encodes every picture the graph has ready.
  void EncodeFiltered(TOutputStream& ost, TInputStream& ist, TVideoFilterGraph& graph);
  // The end of the input: the graphs it feeds give up what they hold.
  void DrainFilterGraphs(TInputStream& ist, int istIndex);
  void FlushEncoder(TOutputStream& ost);
  std::vector<const AVCodecContext*> FlushedEncoders;
  // Reused for every packet written and every filtered picture.
  AVPacket* Scratch();
  TPacketPtr ScratchPacket;
  TFramePtr FilteredFrame;
  // Encoded bytes counted for the report.
  std::int64_t VideoSize = 0;
  std::int64_t AudioSize = 0;
  std::int64_t ExtraSize = 0;

  // ---- audio output (FFmpeg_audio.cpp) -------------------------------------------------
  // One decoding step's samples: kept in step with the input clock
  // ("async"), converted to the encoder's rate, layout and format, collected
  // in the FIFO and encoded frame by frame. Either `size` bytes of packed
  // samples at `data` (the format, rate and channels of `frame`, made packed)
  // or the frame's own samples, planar or packed as the decoder gave them.
  void DoAudioOut(TOutputStream& ost, TInputStream& ist, const std::uint8_t* data, int size,
                  const AVFrame& frame);
  void DoAudioOut(TOutputStream& ost, TInputStream& ist, const AVFrame& frame);
  // Hands the FIFO's whole encoder frames to the encoder (an encoder of any
  // frame size takes all there is); `last` sends the short rest too.
  void EncodeAudioFifo(TOutputStream& ost, bool last);
  // What the resampler holds back and the FIFO's rest, then the encoder's.
  void FlushAudio(TOutputStream& ost);
  // Grown for the largest call, never shrunk: converted samples in the
  // encoder's format, and the input with silence put before it.
  TSampleBuffer AudioBuffer;
  TSampleBuffer SilenceBuffer;
  // The input's planes once samples were dropped from its front or silence
  // put before it.
  std::vector<std::uint8_t*> AudioPlanes;

  // ---- video output (FFmpeg_video.cpp) ---------------------------------------------------
  // Deinterlacing, the upright turn, then the video input hook or the frame
  // hooks. Each works on a copy of the picture that then takes its place;
  // the result is the decoded frame or the turned one the stream keeps.
  AVFrame* PreprocessVideoFrame(TInputStream& ist, AVFrame* decoded);
  using TVideoHookSlot = decltype(TCustomFFmpeg::OnVideoInputHook);
  // The picture through a hook as a bitmap, and back when the handler wants
  // it; `converted` tells whether the converter's bitmap shows the picture.
  // A hook that asks to stop, or whose bitmap cannot go back, is unbound.
  void CallVideoHook(TVideoHookSlot& slot, TFormatConverter& converter, AVFrame* picture, std::int64_t pts,
                     int frameNumber, bool& converted);
  void PreviewFrame(const AVFrame* picture, bool converted, std::int64_t pts, int frameNumber);
  void RunFrameHooks(AVFrame* picture, std::int64_t pts);
  // The input hook's converter; the output hook and the preview share the
  // other, so a picture the output hook converted is shown without a second
  // conversion.
  TFormatConverter HookConverter;
  TFormatConverter PreviewConverter;
  std::int64_t LastPreviewTime = 0;
  std::function<std::int64_t()> PreviewClock;  // µs; av_gettime when empty
  // Bytes of the last packet the encoder returned in this call, 0 when none.
  int EncodeVideo(TOutputStream& ost, TInputStream& ist, AVFrame* picture);
  // "Input Stream #%d.%d frame size changed to %dx%d, %s", delivered at any
  // log level.
  void LogInputSizeChange(const TInputStream& ist, const AVFrame& picture);
  void FlushVideo(TOutputStream& ost);
  int DupCount = 0;
  int DropCount = 0;
  bool DupDropChanged = false;

  // ---- encoder plumbing shared by audio and video ----------------------------------------
  // "dts_delta_threshold" in microseconds: a gap in an input's clock beyond
  // it is a jump, not a pause.
  std::int64_t JumpThreshold() const { return T.DtsDeltaThresholdUs(); }
  // Sends `frame` (null drains) and writes every packet the encoder returns;
  // the size of the last one, 0 when none. Raises `failText` on failure.
  int EncodeAndWrite(TOutputStream& ost, AVFrame* frame, const char* failText);

  // ---- writing (FFmpeg_write.cpp) -----------------------------------------------------
  // Makes the stream's bitstream filter chain ready, after its encoder is open
  // and before the header; copies the last filter's parameters to the stream.
  void SetupBitstreamFilters(TOutputStream& ost, const AVCodecParameters* par, AVRational timeBase);
  // The single exit of every packet: the filter chain, then the interleaving
  // muxer. Takes the packet's reference (it is blank afterwards).
  void WriteFrame(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost);
  // The end of the stream for the filter chains, before the trailer.
  void DrainBitstreamFilters(AVFormatContext* oc, TOutputStream& ost);
  void EncodeSubtitle(AVFormatContext* oc, TOutputStream& ost, TInputStream& ist, const AVSubtitle& sub,
                      std::int64_t pts);
  std::vector<std::uint8_t> SubtitleBuffer;

  // ---- report (FFmpeg_report.cpp) ---------------------------------------------------------
  void PrintReport(bool isLast, int fileIndex);
  void WriteVideoStats(TOutputStream& ost, int encodedSize);
  std::array<int, 52> QpHistogram{};
  TCFilePtr VStatsFile;
  // The report's clock in microseconds; av_gettime when empty (tests set it).
  std::function<std::int64_t()> ReportClock;

  AVFormatContext* OutputFileOf(const TOutputStream& ost) const {
    return OutputFiles.at(static_cast<std::size_t>(ost.FileIndex));
  }
  TInputStream& SourceOf(const TOutputStream& ost) const {
    return *InputStreams.at(static_cast<std::size_t>(ost.SourceIndex));
  }
  // The record that holds what join copies share (encoder state, FIFO,
  // scaler, filter chain, the stream's current time): copy 0's.
  static TOutputStream& Shared(TOutputStream& ost) { return ost.Master ? *ost.Master : ost; }
  static const TOutputStream& Shared(const TOutputStream& ost) { return ost.Master ? *ost.Master : ost; }
  // The output stream's current time in seconds (its end so far).
  static double OutputTime(const TOutputStream& ost);

 private:
  void FreeTranscodeState();
  bool FFreed = false;
};
