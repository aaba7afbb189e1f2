// The transcoder: one object per task holds everything the command-line
// transcoder kept in globals, so tasks can run side by side. This file holds
// its lifecycle: creation, start on a worker thread or inline, stop,
// terminate, the run body, the one end notice and the clean-up.
#pragma once

#include "FFEncode_options.h"
#include "FFEncode_output.h"
#include "FFEvents.h"
#include "FFLoad.h"
#include "FFUtils_options.h"
#include "FFmpeg_options.h"
#include "FFmpeg_streams.h"
#include "FrameHook.h"
#include "MyUtils.h"
#include "Previewer.h"
#include "UnicodeProtocol.h"
#include "WrittenFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;
class QTime;

class TCustomFFmpeg;
class TTranscodeRun;

// The worker thread of a running task. It is created waiting at a start gate
// (the "suspended" state) and runs the task once resumed.
class TConvertThread {
 public:
  void Resume() { FGate.Set(); }
  bool Resumed() const { return FGate.IsSet(); }

 private:
  friend class TCustomFFmpeg;
  TEvent FGate;
};

// Values of one progress report; the component adds the task index.
using TProgressValues = TProgressInfo;

class TCustomFFmpeg {
 public:
  explicit TCustomFFmpeg(int maxFiles);
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  void ResetOptions();

  // Starts the task. Threaded: returns the worker, waiting at its gate; the
  // caller resumes it. Inline: runs the whole task before returning nothing.
  // A task runs at most once.
  std::shared_ptr<TConvertThread> Start(bool threaded, TThreadPriority priority = tpNormal);
  void Stop(bool wait);
  void Terminate(bool wait);
  void Run();
  void NotifyEnd();
  void CleanUp();
  // Stops the worker and waits for an end notice still on its way. A class
  // derived from this one calls it first in its destructor, so no worker
  // runs in a half-destroyed object.
  void Shutdown();
  void DetachCallbacks();

  // Interrupt checks, registered per thread (TInterruptCB).
  bool CheckIOTimeout(void* sender);
  bool CheckStopRequest(void* sender);
  // The interrupt callback of output contexts (opaque: the transcoder): the
  // time-out of an open step only, never a stop request, so that the packets
  // and the trailer written after a stop still reach the file.
  static int OutputInterruptCallback(void* opaque);
  // The opening code marks each blocking step with these two.
  void BeginIOStep();
  void EndIOStep();

  // Creates the output file and its streams from the options applied so far
  // (the output entry count, or -1 with OpenErrorText()); `join` asks for all
  // inputs to be concatenated into it.
  int OpenOutputFile(const std::string& fileName, bool join);
  // Join mode: repeats the output entry once per further input.
  void PrepareJoin();
  bool Joining() const { return FJoin; }

  // Opens one more input file; false with OpenErrorText() on failure.
  virtual bool OpenInputFile(const std::string& fileName);
  // Turns the output record into options and opens the output file (the
  // translation of FFEncode_output.h, without the component's hooks).
  virtual void SetOutputFile(const std::string& fileName, const TOutputOptions& options);
  // Applies a translated output record in order: options, the opening of the
  // output file, its extra streams, the join. Raises FFmpegException (with
  // OpenErrorText() when the opening fails). The hooks a record asks for are
  // bound to `relays`.
  virtual void ApplyOutputCalls(const TOutputCalls& calls, const TOutputHookRelays& relays);
  // One option of the option language (names tested in a fixed order, exactly
  // and case-sensitively); refused options raise FFmpegException in strict
  // mode.
  virtual void SetOption(const std::string& name, const std::string& value);

  // ---- the option language (values as texts unless stated) ----
  bool SetContextOption(const std::string& name, const std::string& value);
  bool SetContextOptionInt(const std::string& name, int value);
  const std::string& LastOptionError() const;
  void SetFileFormat(const std::string& format);
  void SetVerbosity(int verbosity);
  void SetFrameRate(const std::string& value);
  void SetFrameSize(const std::string& value);
  bool SetBitRate(const std::string& name, const std::string& value);
  void SetPixelFormat(const std::string& value);
  void SetSampleFormat(const std::string& value);
  void SetAspectRatio(const std::string& value);
  void SetMetadataText(const std::string& value);
  void SetMetadata(const std::string& key, const std::string& value);
  void SetQScale(float value);
  void SetThreadCount(int count);
  void SetSampleRate(int rate);
  void SetChannels(int channels);
  void SetCodecChoice(int kind, const std::string& value);
  void SetVideoCodec(const std::string& value) { SetCodecChoice(skVideo, value); }
  void SetAudioCodec(const std::string& value) { SetCodecChoice(skAudio, value); }
  void SetSubtitleCodec(const std::string& value) { SetCodecChoice(skSubtitle, value); }
  void SetVideoFilters(const std::string& value);
  void AddVideoHook(const std::string& value);
  void SetCodecTag(const std::string& name, const std::string& value);
  void AddStreamMap(const std::string& value);
  void AddMetadataMap(const std::string& value);
  void AddChapterMap(const std::string& value);
  void SetInputTimeScale(const std::string& value);
  void SetStreamId(const std::string& name, const std::string& value);
  // "dts_delta_threshold": seconds from 0 whose microseconds fit the clock's
  // 64 bits; anything else is refused with the option's syntax.
  void SetDtsDeltaThreshold(const std::string& name, const std::string& value);
  void AddOutputStream(const std::string& name);
  std::int64_t ParseTimeOrRaise(const std::string& context, const std::string& text, bool isDuration);
  // "force_key_frames" for a new video stream: each comma-separated time,
  // in the encoder's time base, into the record's forced key frame times.
  void ParseForcedKeyFrames(const std::string& text, TOutputStream& ost, const AVCodecContext& enc);
  void SetTimestampText(const std::string& name, const std::string& value);
  // Codec lookup by name; false with the reason in OpenErrorText().
  bool FindCodec(const std::string& name, AVMediaType type, bool encoder, int strict, AVCodecID& id);
  void LoadPreset(const std::string& name, const std::string& value);
  void SetTargetText(const std::string& value);
  void SetTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm);
  void SetPass(int pass);
  void SetIntraMatrix(const std::string& value);
  void SetInterMatrix(const std::string& value);
  void SetVideoStats(bool on);
  void SetVideoStatsFile(const std::string& value);
  void AddBitstreamFilter(const std::string& name, const std::string& value);
  // Plain setters of the output-option translation.
  void SetStartTime(std::int64_t us);
  void SetRecordingTime(std::int64_t us);
  void SetProgramID(int id);
  void SetAudioVolume(int volume);
  void SetAudioSync(int method);
  void SetVideoSync(int method);
  void SetMuxDelay(float seconds);
  void SetMuxPreload(float seconds);
  void SetHookBitsPixel(int bitsPixel);
  int HookBitsPixel() const { return FHookBitsPixel; }

  // Frame hooks load code named in option text, so "vhook" is refused unless
  // the owner allows them (the task component's FrameHooks).
  bool FrameHooksAllowed = false;
  // Opens an output file again to mend it in place once its muxer has
  // written it (a copied turn in Matroska); tests put in one that fails.
  TWrittenFileOpener WrittenFileOpener = OpenWrittenFile;
  // The hooks added by "vhook", run over each decoded picture by the run.
  const TFrameHookChain& FrameHooks() const { return FFrameHooks; }

  // Where "vstats" puts its file, and the clock that names it (tests set both).
  std::string VideoStatsFolder() const;
  void SetVideoStatsFolder(const std::string& folder) { FVideoStatsFolder = folder; }
  void SetVideoStatsClock(std::function<QTime()> clock) { FVideoStatsClock = std::move(clock); }

  // The option state and the option context.
  TTranscodeOptions Opt;
  // "dts_delta_threshold" in microseconds (the option refuses what would not
  // fit): a gap in an input's clock beyond it is a jump, and a stream of an
  // input that far from all the others is out of line.
  std::int64_t DtsDeltaThresholdUs() const { return static_cast<std::int64_t>(Opt.DtsDeltaThreshold * 1000000.0); }
  // Made on first use: most tasks never need the templates.
  TOptionContexts& OptionContexts();
  bool HasStoredOptions() const { return FOptionContexts.OptionCount > 0; }

  // Per input: the decoder chosen for each stream (or none) and its context.
  struct TInputDecoder {
    const AVCodec* Codec = nullptr;
    TCodecContextPtr Context;
  };
  using TInputDecoders = std::vector<TInputDecoder>;
  // A decoder context for an input stream (the forced decoder, else the
  // default one for its codec), with the stream's parameters.
  TCodecContextPtr MakeDecoderContext(const AVStream* st, const AVCodec* forced) const;
  const TInputDecoders& InputDecoders(int input) const { return FInputDecoders.at(static_cast<std::size_t>(input)); }
  std::int64_t InputTsOffset(int input) const { return FInputTsOffsets.at(static_cast<std::size_t>(input)); }

  // Frees the previewer (its window with it); the next run starts afresh.
  void ResetPreview();
  // Clearing bit 0 (the window) frees the previewer.
  void SetPreviewFlags(std::uint8_t flags);
  // Sets the bits of `set` and clears those of `clear` in one step under the
  // preview lock, so a bit another thread changes meanwhile (the window's
  // Preview box, the worker finding the window closed) keeps its change.
  void ChangePreviewFlags(std::uint8_t set, std::uint8_t clear);
  std::uint8_t PreviewFlags() const { return FPreviewFlags.load(); }
  // The window step of the preview, from the worker: makes the previewer on
  // the first picture and shows the picture in its window, waiting for the
  // main thread. The caller must not hold GlobalPreviewLock(). False once the
  // user has closed the window in this run (the caller then clears bit 0);
  // true when bit 0 went off meanwhile or no window library is linked.
  bool ShowPreviewWindow(const QImage& bitmap, int frameNumber, std::int64_t pts);

  // Open-codec lists; callers of Add and Remove hold GlobalCodecLock(). An
  // entry names the owner of a codec context (a stream record's), so closing
  // releases it through that owner and the record never frees it a second
  // time.
  using TOpenCodecList = std::list<TCodecContextPtr*>;
  static void AddOpenCodec(TOpenCodecList& list, TCodecContextPtr* codec);
  static void RemoveOpenCodec(TOpenCodecList& list, TCodecContextPtr* codec);
  // Close what is still listed. Each takes the entries out of its list under
  // GlobalCodecLock() and closes them after letting it go: an encoder may log
  // as it closes (libx264 prints its statistics), a log line may wait for the
  // main thread, and the main thread may be waiting for the codec lock.
  // Callers must not hold the lock.
  void CloseListedEncoders();
  void CloseListedDecoders();

  // Per output entry, its stream records in stream order (join copies have
  // their own records for the same streams).
  const TOutputStreamTable& OutputStreams(int entry) const { return FOutputStreams.at(static_cast<std::size_t>(entry)); }
  // Per created output stream, in creation order: the encoder chosen by name,
  // or none (the set-up opens the encoder of the stream's codec id).
  const std::vector<const AVCodec*>& OutputCodecs() const { return FOutputCodecs; }

  int MaxFiles() const { return FMaxFiles; }
  int InputCount() const { return FInputCount; }
  int OutputCount() const { return FOutputCount; }
  AVFormatContext* InputFile(int i) const { return FInputFiles.at(i); }
  AVFormatContext* OutputFile(int i) const { return FOutputFiles.at(i); }

  // State readable by the component.
  std::atomic<bool> Running{false};
  std::atomic<bool> StopRequested{false};
  std::atomic<bool> Completed{false};
  std::atomic<bool> Ended{false};
  bool HasError = false;
  std::string ErrorText;
  const std::string& OpenErrorText() const { return FOpenErrorText; }
  void SetOpenErrorText(const std::string& text) { FOpenErrorText = text; }

  std::atomic<int> IOTimeout{10000};  // milliseconds
  std::int64_t TotalDuration = -1;
  bool StrictOptions = true;
  std::atomic<std::int64_t> ProgressInterval{500000};  // microseconds
  std::int64_t PreviewInterval = 100000;

  // Callbacks to the owner.
  THandlerSlot<std::function<void(TCustomFFmpeg*, const TProgressValues&)>> OnProgress;
  THandlerSlot<std::function<void(TCustomFFmpeg*)>> OnEndNotice;
  THandlerSlot<std::function<void(TCustomFFmpeg*, QImage*, int frameNumber, std::int64_t pts)>> OnPreview;
  THandlerSlot<std::function<void(TCustomFFmpeg*, QImage*, int frameNumber, std::int64_t pts,
                                  bool& writeBack, bool& stopHook)>> OnVideoInputHook;
  THandlerSlot<std::function<void(TCustomFFmpeg*, QImage*, int frameNumber, std::int64_t pts,
                                  bool& writeBack, bool& stopHook)>> OnVideoOutputHook;
  THandlerSlot<std::function<void(TCustomFFmpeg*, std::int64_t pts, std::uint8_t* samples, int size,
                                  int sampleRate, int channels, AVSampleFormat format)>> OnAudioHook;
  THandlerSlot<std::function<void(TCustomFFmpeg*, AVFormatContext*)>> OnBeforeFindStreamInfo;

 protected:
  friend class TTranscodeRun;
  // The transcode of the task's files: stream set-up, then the main loop.
  // Sets Completed when the loop ends without a stop request.
  virtual void Transcode();

  // Tables filled by the opening code.
  // The optional I/O object reads or writes a file behind a "unicode" URL
  // (pb of the context); the clean-up closes it after the context.
  void AddInputContext(AVFormatContext* ic, std::unique_ptr<TUnicodeIO> io = nullptr, std::int64_t tsOffset = 0,
                       TInputDecoders decoders = {});
  void AddOutputContext(AVFormatContext* oc, std::unique_ptr<TUnicodeIO> io = nullptr);

  bool FJoin = false;
  // Whether a video filter chain was set when the last output was opened.
  bool FVideoFiltersSet = false;
  TOpenCodecList FOpenEncoders, FOpenDecoders;
  std::vector<TOutputStreamTable> FOutputStreams;
  std::vector<const AVCodec*> FOutputCodecs;

 private:
  void WaitForEndNotice();

  const int FMaxFiles;
  std::vector<AVFormatContext*> FInputFiles;
  std::vector<AVFormatContext*> FOutputFiles;
  std::vector<std::unique_ptr<TUnicodeIO>> FInputIO;
  std::vector<std::unique_ptr<TUnicodeIO>> FOutputIO;
  std::vector<TInputDecoders> FInputDecoders;
  std::vector<std::int64_t> FInputTsOffsets;
  TOptionContexts FOptionContexts;
  int FHookBitsPixel = 24;
  TFrameHookChain FFrameHooks;
  std::string FVideoStatsFolder;
  std::function<QTime()> FVideoStatsClock;
  int FInputCount = 0;
  int FOutputCount = 0;
  std::string FOpenErrorText;

  std::mutex FWorkerLock;
  std::shared_ptr<TConvertThread> FWorker;
  bool FNoticePending = false;  // a never-started task's end notice is on its way
  TEvent FRunDone{true};
  TEvent FTerminateDone{true};

  std::atomic<std::uint8_t> FPreviewFlags{0};
  std::atomic<bool> FPreviewChanged{false};
  // Guarded by GlobalPreviewLock(). The previewer is only ever used on the
  // main thread under that lock, so taking it out under the lock is enough to
  // free it safely (outside the lock: freeing hands its window over to the
  // main thread). Closed by the user stays so until the run's clean-up, even
  // when the flag is switched on again.
  std::unique_ptr<TPreviewer> FPreviewer;
  bool FPreviewWindowClosed = false;

  std::atomic<std::int64_t> FOpenStartTime{std::numeric_limits<std::int64_t>::max()};
  std::atomic<bool> FOpenCanceled{false};
};

class TCustomEncoder;

class TFFmpeg : public TCustomFFmpeg {
 public:
  explicit TFFmpeg(int maxFiles) : TCustomFFmpeg(maxFiles) {}
  ~TFFmpeg() override;

  TCustomEncoder* Owner = nullptr;

  // Reads an option text; on the input path every name but the per-stream
  // ones goes to SetOption, on the output path also not the codec names.
  // Returns the lines the output path collects for the per-stream steps
  // ("name=value", "vfilters" as "vf").
  std::vector<std::string> ApplyExtraOptions(const std::string& text, bool inputPath);
};

// The task list: owns its transcoders, in insertion order.
class TFFmpegList {
 public:
  int Add(std::unique_ptr<TFFmpeg> transcoder);
  void Clear();
  void Delete(int index);
  TFFmpeg* Items(int index) const;
  int IndexOf(const TCustomFFmpeg* transcoder) const;
  int Count() const;
  void TerminateAll(bool wait);
  void SetPreviewAll(bool value);
  void SetPreviewBitmapAll(bool value);

 private:
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};
