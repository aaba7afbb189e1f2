// The main loop of a transcode: choose an input, read a packet, correct its
// time stamps, hand it on; the join switch between inputs; the end of the
// run (drain, trailers, last report) and the run clean-up.
#include "FFmpeg_run.h"

#include "FFLog.h"
#include "FFUtils_saturate.h"

#include <chrono>
#include <cmath>
#include <thread>

// The run object lives on the stack, so its destructor finishes planted files and frees state even
// when Execute throws.
void TCustomFFmpeg::Transcode() {
  TTranscodeRun run(*this);
  run.Execute();
}

// NoPacket holds one EAGAIN flag per possible file (MaxFiles of them), all 0 at the start; the
// hook and preview converters both take the hook's bits per pixel.
TTranscodeRun::TTranscodeRun(TCustomFFmpeg& transcoder) : T(transcoder) {
  Join = T.FJoin;
  for (int i = 0; i < T.OutputCount(); ++i) OutputFiles.push_back(T.OutputFile(i));
  for (int i = 0; i < T.InputCount(); ++i) InputFiles.push_back(T.InputFile(i));
  NoPacket.assign(static_cast<std::size_t>(T.MaxFiles()), 0);
  HookConverter.SetBitsPixel(T.HookBitsPixel());
  PreviewConverter.SetBitsPixel(T.HookBitsPixel());
}

// The loop ends only if each FinishPlantedTurns call takes the front entry out of PlantedFiles;
// false marks the run as ended without a trailer.
TTranscodeRun::~TTranscodeRun() {
  // A run that failed after the headers leaves files that players still
  // open: none of them may claim to be a spherical video.
  while (!PlantedFiles.empty()) FinishPlantedTurns(PlantedFiles.front().File, false);
  // FFreed makes this a no-op when EndOfRun already freed the state.
  FreeTranscodeState();
}

// Streams are set up before the codecs that use them and headers are written before any packet; a
// throw at any step leaves the clean-up to the destructor.
void TTranscodeRun::Execute() {
  InitInputStreams();
  InitOutputStreams();
  OpenEncoders();
  OpenDecoders();
  InitInputPts();
  ApplyMetadataMaps();
  CopyDefaultChapters();
  WriteHeaders();
  DumpStreamMapping();
  MainLoop();
  EndOfRun();
}

// The shared stream's EndDts in seconds: EndDts 90000 with time base 1/90000 gives 1.0.
double TTranscodeRun::OutputTime(const TOutputStream& ost) {
  return static_cast<double>(Shared(ost).EndDts) * av_q2d(ost.Stream->time_base);
}

// Every input becomes a candidate again for ChooseInput.
void TTranscodeRun::ClearNoPacketFlags() {
  std::fill(NoPacket.begin(), NoPacket.end(), 0);
  NoPacketCount = 0;
}

namespace {

// Any type other than video, audio or data falls back to the subtitle limit.
int FrameLimit(const TTranscodeOptions& opt, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return opt.MaxVideoFrames;
    case AVMEDIA_TYPE_AUDIO:
      return opt.MaxAudioFrames;
    case AVMEDIA_TYPE_DATA:
      return opt.MaxDataFrames;
    default:
      return opt.MaxSubtitleFrames;
  }
}

bool LimitReached(const TTranscodeOptions& opt, const TOutputStream& ost) {
  return ost.FrameNumber >= FrameLimit(opt, ost.Stream->codecpar->codec_type);
}

}  // namespace

// Returns the input to read next, or -1 when an output reached its frame limit or no input is a
// candidate.
int TTranscodeRun::ChooseInput(int currentInput) {
  if (Join) {
    // In join mode each input owns CopyWidth output streams in a row: with CopyWidth 2, input 1
    // owns streams 2 and 3.
    const std::size_t first = static_cast<std::size_t>(currentInput) * static_cast<std::size_t>(CopyWidth);
    for (std::size_t i = first; i < first + static_cast<std::size_t>(CopyWidth) && i < OutputStreams.size(); ++i)
      if (LimitReached(T.Opt, *OutputStreams[i])) return -1;
    return currentInput;
  }
  // 1e100 lies above any real time, so the first candidate always wins.
  double bestOutput = 1e100, bestInput = 1e100;
  int chosen = -1;
  for (const TOutputStream* ost : OutputStreams) {
    const TInputStream& ist = SourceOf(*ost);
    // Streams past the recording time or whose file last answered EAGAIN are skipped, and so is
    // their frame-limit check.
    if (ist.PastRecordingTime || NoPacket[static_cast<std::size_t>(ist.FileIndex)]) continue;
    const double outputTime = OutputTime(*ost);
    const double inputTime = static_cast<double>(ist.Pts);
    // A finished file is no candidate, but its streams' frame limits still count below.
    if (!InputFileTable[static_cast<std::size_t>(ist.FileIndex)].EndReached) {
      if (inputTime < bestInput) {
        bestInput = inputTime;
        // With InputSync the smallest input pts decides; otherwise the smallest output time does.
        if (T.Opt.InputSync) chosen = ist.FileIndex;
      }
      if (outputTime < bestOutput) {
        bestOutput = outputTime;
        if (!T.Opt.InputSync) chosen = ist.FileIndex;
      }
    }
    if (LimitReached(T.Opt, *ost)) return -1;
  }
  return chosen;
}

void TTranscodeRun::MainLoop() {
  StartTime = FF.av_gettime();
  LastReportTime = StartTime;
  InitInputClocks();
  ClearNoPacketFlags();
  // Stop ends blocking reads of this thread through the registration the run
  // body made for it; the outputs never look at it, so the trailer survives.
  TPacketPtr packet(FF.av_packet_alloc());
  if (!packet) throw FFmpegException("Could not allocate packet");
  int currentInput = 0;
  const auto& opt = T.Opt;
  const std::int64_t progressInterval = T.ProgressInterval;

  while (!T.StopRequested) {
    const int chosen = ChooseInput(currentInput);
    if (chosen < 0) {
      // In join mode -1 only means a frame limit, so the run ends; otherwise no EAGAIN flag means
      // nothing is left to read, while flags mean inputs only waited, so they are cleared and
      // tried again after 10 ms.
      if (Join || NoPacketCount == 0) break;
      ClearNoPacketFlags();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The size limit is checked against the current write position of the first output's AVIO
    // context.
    if (opt.LimitFileSize != 0) {
      AVIOContext* pb = OutputFiles.empty() ? nullptr : OutputFiles[0]->pb;
      if (pb && FF.avio_seek(pb, 0, SEEK_CUR) >= opt.LimitFileSize) break;
    }
    AVFormatContext* ic = InputFiles[static_cast<std::size_t>(chosen)];
    TInputFile& file = InputFileTable[static_cast<std::size_t>(chosen)];
    AVPacket* pkt = packet.get();
    const int ret = FF.av_read_frame(ic, pkt);
    if (ret == AVERROR(EAGAIN)) {
      // The flag keeps ChooseInput off this file until a packet arrives from some input or all are
      // flagged.
      NoPacket[static_cast<std::size_t>(chosen)] = 1;
      ++NoPacketCount;
      // A join input that is not ready yet: the same input again, without
      // spinning.
      if (Join) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Any other read error counts as the end of this input.
    if (ret < 0) {
      file.EndReached = 1;
      ReleaseHeldCopies(chosen, nullptr, false);
      if (Join) {
        // Join moves on to the next input; false means this was the last one.
        if (!SwitchJoinInput(currentInput)) break;
        ++currentInput;
        continue;
      }
      // With OptShortest the first input that ends stops the whole run.
      if (opt.OptShortest) break;
      continue;
    }
    struct TUnref {
      AVPacket* P;
      ~TUnref() { FF.av_packet_unref(P); }
    } unref{pkt};
    ClearNoPacketFlags();
    if (opt.DoPktDump)
      FF.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, opt.DoHexDump ? 1 : 0, ic->streams[pkt->stream_index]);
    // A packet that failed to decode is dropped without a report.
    if (!HandlePacket(file, pkt)) continue;
    const std::int64_t now = FF.av_gettime();
    // Reports come at most once per ProgressInterval, counted in av_gettime microseconds.
    if (now - LastReportTime > progressInterval) {
      LastReportTime = now;
      PrintReport(false, chosen);
    }
  }
}

// Returns false only when OutputPacket failed and ExitOnError is off.
bool TTranscodeRun::HandlePacket(const TInputFile& file, AVPacket* pkt) {
  const auto& opt = T.Opt;
  if (pkt->stream_index >= file.StreamCount) return true;  // a stream that appeared later
  const int istIndex = file.FirstStream + pkt->stream_index;
  TInputStream& ist = *InputStreams[static_cast<std::size_t>(istIndex)];
  const AVRational tb = ist.Stream->time_base;
  const auto fileIndex = static_cast<std::size_t>(ist.FileIndex);
  // A reference, so a change made on a discontinuity holds for every later packet of the file and
  // for the join switch.
  std::int64_t& fileOffset = T.FInputTsOffsets[fileIndex];
  if (fileOffset != 0) {
    // The offset is kept in microseconds: 1000000 with time base 1/90000 adds 90000 to each stamp.
    const std::int64_t offset = FF.av_rescale_q(fileOffset, AV_TIME_BASE_Q, tb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  }

  // A scale of 0 means none; stamps are multiplied and rounded to the nearest integer.
  if (fileIndex < opt.InputTimeScales.size()) {
    const auto& scales = opt.InputTimeScales[fileIndex];
    const auto s = static_cast<std::size_t>(pkt->stream_index);
    if (s < scales.size() && scales[s] != 0.0) {
      if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(pkt->pts) * scales[s]));
      if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(pkt->dts) * scales[s]));
    }
  }

  const AVFormatContext* ic = InputFiles[fileIndex];
  // Only formats flagged AVFMT_TS_DISCONT are checked, against the stream's expected next time
  // NextPts in microseconds.
  if (pkt->dts != AV_NOPTS_VALUE && ist.NextPts != AV_NOPTS_VALUE && (ic->iformat->flags & AVFMT_TS_DISCONT)) {
    const std::int64_t pktTime = FF.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const std::int64_t delta = pktTime - ist.NextPts;
    // A jump is a gap beyond the threshold either way, or a stamp more than 1 below the stream's
    // current Pts.
    const bool jumped = std::llabs(delta) > JumpThreshold() || pktTime + 1 < ist.Pts;
    if (jumped && !opt.CopyTs) {
      // With NextPts 10 s and a packet at 40 s, delta is 30 s: the file offset drops by 30 s for
      // later packets and this packet is shifted back to 10 s directly.
      fileOffset -= delta;
      if (opt.Verbosity > 2)
        LogMessageFmt(&T, llVerbose, "timestamp discontinuity %d, new offset= %d", delta, fileOffset);
      const std::int64_t shift = FF.av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      pkt->dts -= shift;
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
    }
  }

  // Streams no output takes still tell where the input's clock stands.
  const bool moved = !opt.CopyTs && KeepInLine(ist, pkt);
  ReleaseHeldCopies(ist.FileIndex, &ist, moved);
  // Discarded streams stop here, after the clock has seen them.
  if (ist.Discard) return true;
  FollowByteClock(ist, *pkt);

  if (opt.RecordingTime != std::numeric_limits<std::int64_t>::max()) {
    const std::int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    // The pts, else the dts, is compared with StartTime plus RecordingTime; once reached,
    // ChooseInput skips the stream and this packet is not output.
    if (t != AV_NOPTS_VALUE && FF.av_compare_ts(t, tb, opt.RecordingTime + opt.StartTime, AV_TIME_BASE_Q) >= 0) {
      ist.PastRecordingTime = 1;
      return true;
    }
  }

  if (OutputPacket(ist, istIndex, pkt) >= 0) return true;
  const std::string text = FormatText("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                                      MediaTypeName(ist.Stream->codecpar->codec_type));
  if (opt.ExitOnError) throw FFmpegException(text);
  if (opt.Verbosity >= 0) LogMessage(&T, llVerbose, text);
  return false;
}

// One clock per input, in InputFiles order, so KeepInLine can index them by FileIndex.
void TTranscodeRun::InitInputClocks() {
  InputClocks.clear();
  const std::int64_t threshold = JumpThreshold();
  for (const AVFormatContext* ic : InputFiles) {
    // A stream whose own start lies beyond the threshold from every other
    // stream's starts where the others do.
    const TFileSpan span = SoundFileSpan(ic, threshold);
    std::vector<std::optional<std::int64_t>> shifts(ic->nb_streams);
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      const AVStream* st = ic->streams[s];
      if (st->start_time == AV_NOPTS_VALUE) continue;
      // A stream without a start time gets no shift; an in-line stream gets 0; an out-of-line one
      // gets its start minus the file's start in microseconds, saturated.
      const bool outOfLine = s < span.OutOfLine.size() && span.OutOfLine[s] && span.StartTime != AV_NOPTS_VALUE;
      shifts[s] =
          outOfLine ? SaturatingSub(FF.av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q), span.StartTime) : 0;
    }
    InputClocks.emplace_back(std::move(shifts), threshold);
  }
}

// Feeds the dts (else pts) and duration in microseconds to the file's clock, then subtracts its
// correction in the stream's time base; returns whether the clock saw a jump, corrected or not.
bool TTranscodeRun::KeepInLine(const TInputStream& ist, AVPacket* pkt) {
  const std::int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (stamp == AV_NOPTS_VALUE) return false;
  const AVRational tb = ist.Stream->time_base;
  TInputClock& clock = InputClocks[static_cast<std::size_t>(ist.FileIndex)];
  const TInputClock::TJump jump =
      clock.Take(pkt->stream_index, FF.av_rescale_q(stamp, tb, AV_TIME_BASE_Q),
                 pkt->duration > 0 ? FF.av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q) : 0);
  if (jump.Jumped && !ist.Discard)
    LogMessageFmt(&T, llWarning, "Input stream #%d.%d: time stamps jump by %f s (beyond %f s); the gap is skipped",
                  ist.FileIndex, ist.StreamIndex, static_cast<double>(jump.By) / 1000000.0,
                  static_cast<double>(T.Opt.DtsDeltaThreshold));
  const std::int64_t correction = clock.Correction(pkt->stream_index);
  if (correction == 0) return jump.Jumped;
  const std::int64_t shift = FF.av_rescale_q(correction, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = SaturatingSub(pkt->dts, shift);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = SaturatingSub(pkt->pts, shift);
  return jump.Jumped;
}

// A byte clock holds while each stamp equals the previous stamp plus that packet's size: stamp
// 1000 with size 500 expects 1500 next; once broken it stays off.
void TTranscodeRun::FollowByteClock(TInputStream& ist, const AVPacket& pkt) {
  if (!ist.ByteClock) return;
  const std::int64_t stamp = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
  // A stamp off the byte count (a lost chunk, a moved clock, a scale) is
  // time after all.
  if (stamp == AV_NOPTS_VALUE || (ist.NextByteStamp != AV_NOPTS_VALUE && stamp != ist.NextByteStamp)) {
    ist.ByteClock = false;
    return;
  }
  ist.NextByteStamp = SaturatingAdd(stamp, pkt.size);
}

// Ends input k in join mode; returns false when k was the last input.
bool TTranscodeRun::SwitchJoinInput(int k) {
  const bool last = k + 1 >= static_cast<int>(InputFiles.size());
  // Only the finished input's decoders are drained. The encoders stay open
  // across inputs: today's encoders set their own dts and cannot be opened
  // twice, so a fresh one would start its dts below what was written.
  for (std::size_t i = 0; i < InputStreams.size(); ++i) {
    TInputStream& ist = *InputStreams[i];
    if (ist.FileIndex != k || !ist.DecodingNeeded) continue;
    OutputPacket(ist, static_cast<int>(i), nullptr, last);
    // Flushed keeps EndOfRun from draining these decoders a second time.
    ist.Flushed = 1;
  }
  const auto width = static_cast<std::size_t>(CopyWidth);
  // Counters pass from each copy to the next in order, so with width 2 and k 0 streams 2 and 4
  // take stream 0's values, and 3 and 5 take stream 1's.
  for (std::size_t i = (static_cast<std::size_t>(k) + 1) * width; i < OutputStreams.size(); ++i) {
    OutputStreams[i]->SyncOpts = OutputStreams[i - width]->SyncOpts;
    OutputStreams[i]->FrameNumber = OutputStreams[i - width]->FrameNumber;
  }
  if (last) return false;
  // The next input continues where this copy's output will go on: its next
  // frame position (audio waiting in the FIFO included).
  double endTime = 0.0;
  for (std::size_t i = static_cast<std::size_t>(k) * width; i < (static_cast<std::size_t>(k) + 1) * width; ++i) {
    TOutputStream& ost = *OutputStreams[i];
    double t = OutputTime(ost);
    if (ost.EncodingNeeded) {
      const AVCodecContext* enc = ost.EncoderContext();
      const TOutputStream& shared = Shared(ost);
      // Audio ends at its next sample: SyncOpts 48000 with 1024 samples in the FIFO at 48000 Hz
      // gives about 1.021 s.
      if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->sample_rate > 0)
        t = static_cast<double>(ost.SyncOpts + (shared.Fifo ? FF.av_audio_fifo_size(shared.Fifo.get()) : 0)) /
            enc->sample_rate;
      else if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        t = static_cast<double>(ost.SyncOpts) * av_q2d(enc->time_base);
    }
    endTime = std::max(endTime, t);
    // The finished copy's outputs take no more frames.
    ost.Active = 0;
  }
  // The latest end, in microseconds, is added to the next input's offset, which HandlePacket
  // applies to each of its packets.
  T.FInputTsOffsets[static_cast<std::size_t>(k) + 1] += static_cast<std::int64_t>(std::nearbyint(endTime * 1000000.0));
  return true;
}

void TTranscodeRun::EndOfRun() {
  // -1 releases held copies for all inputs at once.
  ReleaseHeldCopies(-1, nullptr, false);
  for (std::size_t i = 0; i < InputStreams.size(); ++i) {
    TInputStream& ist = *InputStreams[i];
    if (ist.DecodingNeeded && !ist.Flushed) OutputPacket(ist, static_cast<int>(i), nullptr);
  }
  const std::size_t files = ContainerCount();
  // Only the first copy's streams drain their bitstream filters.
  for (std::size_t i = 0; i < FirstCopyCount(); ++i)
    DrainBitstreamFilters(OutputFileOf(*OutputStreams[i]), *OutputStreams[i]);
  for (std::size_t i = 0; i < files; ++i) {
    const int ret = FF.av_write_trailer(OutputFiles[i]);
    // A failed trailer throws, leaving the destructor to finish planted files as failed.
    if (ret < 0) throw FFmpegException(PrintError("av_write_trailer()", ret));
    FinishPlantedTurns(OutputFiles[i], true);
  }
  PrintReport(true, -1);
  // Every open encoder and decoder is in the lists, which close them outside
  // the codec lock (closing may log).
  T.CloseListedEncoders();
  T.CloseListedDecoders();
  // A run stopped on request never counts as completed.
  T.Completed = !T.StopRequested;
  FreeTranscodeState();
}

void TTranscodeRun::FreeTranscodeState() {
  // The flag makes a second call, from the destructor after EndOfRun, do nothing.
  if (FFreed) return;
  FFreed = true;
  FilterGraphs.clear();
  NoPacket.clear();
  T.CloseListedDecoders();
  T.CloseListedEncoders();
  InputFileTable.clear();
  InputStreams.clear();
  for (TOutputStream* ost : OutputStreams) {
    ost->LogFile.reset();
    ost->Fifo.reset();
    ost->TempPicture.reset();
    ost->SparePicture.reset();
    ost->LastPicture.reset();
    ost->ScalerContext.reset();
    ost->VideoResample = 0;
    ost->ResampleContext.reset();
    ost->SampleFormatConverter.reset();
    // SyncInput is cleared because the input streams it may point to are freed above.
    ost->SyncInput = nullptr;
  }
  OutputStreams.clear();
  VStatsFile.reset();
}
