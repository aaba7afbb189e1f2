// The task component: the one object through which the application loads
// the libraries, builds a list of transcoding tasks, starts and stops them,
// and hears of their progress, pictures, hooks and ends.
//
// With FFDecode.h and FFLog.h this is all the application sees of the engine,
// so these headers, and what they include, never include FFmpeg's headers
// (EngineHeaders_test keeps it so): the transcoders are only named here.
#pragma once

#include "FFBaseComponent.h"
#include "FFDecode.h"
#include "FFEncode_options.h"
#include "FFEvents.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QImage;
class TCustomFFmpeg;
class TFFmpeg;
class TFFmpegList;
struct AVFormatContext;

using TProgressEvent = std::function<void(void* sender, PProgressInfo info)>;
using TTerminateEvent = std::function<void(void* sender, const TTerminateInfo& info)>;
using TPreviewBitmapEvent = std::function<void(void* sender, const TPreviewInfo& info)>;
using TVideoHookEvent = std::function<void(void* sender, PHookInfo info)>;
// sampleFormat is an AVSampleFormat number: that enum cannot be declared
// without FFmpeg's header.
using TAudioHookEvent =
    std::function<void(void* sender, int taskIndex, const std::int64_t pts, std::uint8_t* sample, int size,
                       int sampleRate, int channels, int sampleFormat)>;

// Makes the transcoder of a new task; tests put a controllable one in.
using TTranscoderFactory = std::function<std::unique_ptr<TFFmpeg>(int maxFiles)>;

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  ~TCustomEncoder() override;

  // ---- libraries
  bool LibrariesLoaded() const;
  bool LoadLibraries(const std::string& folder);

  // ---- task list
  int TaskCount() const;
  int AddTask(const std::string& fileName, TInputOptions* options = nullptr);
  bool AddInputFile(int taskIndex, const std::string& fileName, TInputOptions* options = nullptr);
  bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions* options = nullptr);
  void RemoveTask(int taskIndex);
  void ClearTasks();
  void StartTask(int n);
  void StopTasks(bool wait);

  // ---- properties
  bool Preview() const { return FPreview; }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool value);
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int ms) { FProgressInterval = ms <= 100 ? 100 : ms; }
  TThreadPriority ThreadPriority = tpNormal;
  std::atomic<bool> TriggerEventInMainThread{true};

  std::string LastError() const;
  int MaxFiles = 20;
  bool StrictOptions = true;
  // Allows the "vhook" option of new tasks: it loads a library named in the
  // option text into the process. Off unless the application trusts its
  // option texts.
  bool FrameHooks = false;
  int IOTimeout = 10000;  // milliseconds
  int Verbosity = 1;

  // Run state (for callers and tests).
  bool Working() const { return FWorking; }
  bool AllTasksEnded() const { return FAllTasksEnded; }
  bool Stopping() const {
    std::lock_guard lock(FStopClearLock);
    return FStopping > 0;
  }

  // ---- events (set and cleared from any thread)
  THandlerSlot<TAudioHookEvent> OnAudioHook;
  THandlerSlot<TBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  THandlerSlot<TVideoHookEvent> OnVideoInputHook;
  THandlerSlot<TVideoHookEvent> OnVideoOutputHook;
  THandlerSlot<TPreviewBitmapEvent> OnPreviewBitmap;
  THandlerSlot<TProgressEvent> OnProgress;
  THandlerSlot<TTerminateEvent> OnTerminate;

  // The owned file reader the application probes files with; tasks never
  // use it.
  TFFDecoder& ProbeDecoder() { return *FProbeDecoder; }

  // The factory for new transcoders (a plain TFFmpeg unless replaced).
  void SetTranscoderFactory(TTranscoderFactory factory) { FFactory = std::move(factory); }

 protected:
  // Detaches the handlers, stops every task and waits for its worker and its
  // notices, then frees the tasks. Workers call the virtual relays below
  // until then, so a class that overrides a relay (or that relays read
  // from) calls this first in its destructor, before any part of it goes;
  // TFFEncoder does. Calling it again does nothing more.
  void Shutdown();

  // Relays through which the transcoders raise the component's events.
  virtual void DoVideoInputHook(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts,
                                bool& writeBack, bool& stopHook);
  virtual void DoVideoOutputHook(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts,
                                 bool& writeBack, bool& stopHook);
  virtual void DoPreviewBitmap(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts);
  virtual void DoProgress(TCustomFFmpeg* t, const TProgressInfo& values);
  virtual void DoTerminate(TCustomFFmpeg* t);
  void DoAudioHook(TCustomFFmpeg* t, std::int64_t pts, std::uint8_t* samples, int size, int sampleRate,
                   int channels, int sampleFormat);
  void DoBeforeFindStreamInfo(TCustomFFmpeg* t, AVFormatContext* ic);

 private:
  void CheckBusy(const char* operation) const;
  void SetLastError(const std::string& text);
  void ApplyInputOptions(TFFmpeg* t, const std::string& fileName, TInputOptions* options);
  void StartNextTask();
  void GiveAllTasksNotice();  // under the terminate lock
  void StartNotifier(const TTerminateInfo& info);
  void WaitForNotifiers();
  void DetachEvents();

  std::unique_ptr<TFFDecoder> FProbeDecoder = std::make_unique<TFFDecoder>();
  std::unique_ptr<TFFmpegList> FTasks;
  TTranscoderFactory FFactory;
  mutable std::mutex FErrorLock;
  std::string FLastError;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  std::atomic<int> FProgressInterval{500};  // read by workers starting the next task

  // Event records, one per event kind, each behind its lock.
  std::mutex FAudioHookLock, FPreviewLock, FProgressLock, FVideoHookLock;
  std::recursive_mutex FTerminateLock;  // an inline OnTerminate may call back in
  TProgressInfo FProgressInfo;
  TPreviewInfo FPreviewInfo;
  THookInfo FHookInfo;

  // Run counters, changed under the terminate lock.
  int FEndedCount = 0;
  int FNextTaskIndex = -1;
  std::atomic<int> FTasksToStart{0};
  std::atomic<bool> FAllTasksEnded{false};
  std::atomic<bool> FThreaded{false};
  std::atomic<bool> FWorking{false};

  // Notifier threads. Each takes a ticket when it is handed its notice and
  // calls the handler only when its ticket is served, so notices arrive in
  // order and one at a time. The component is freed only when none is left.
  std::mutex FNoticeLock;
  std::condition_variable FNoticeCond;
  int FPendingNotices = 0;
  std::uint64_t FNextNoticeTicket = 0;
  std::uint64_t FServingNoticeTicket = 0;

  // ClearTasks and StopTasks never overlap.
  mutable std::mutex FStopClearLock;
  std::condition_variable FStopClearCond;
  int FStopping = 0;
  std::thread::id FStoppingThread;
  bool FClearing = false;
};

class TFFEncoder : public TCustomEncoder {
 public:
  TFFEncoder() { FVersion = "3.9"; }
  ~TFFEncoder() override { Shutdown(); }
};
