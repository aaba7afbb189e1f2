/*
 * Holds a list of transcoders, runs them as tasks and passes their callbacks on to the
 * application's handlers. Each transcoder is set up and has its first input opened when it is
 * added; further inputs and outputs are added by index, and then StartTask runs the tasks either
 * inline, one after another, or on worker threads with a limit on how many run at once. Run
 * counters live under FTerminateLock, and end notices go to detached notifier threads that take
 * turns in ticket order. FStopClearLock keeps StopTasks and ClearTasks from overlapping. Shutdown
 * must run before any derived part of the component is destroyed.
 */
#include "FFEncode.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg.h"

#include <stdexcept>

namespace {
// The component whose notifier runs on this thread, if any: its waits must
// not count the thread itself.
thread_local const TCustomEncoder* CurrentNotifierOwner = nullptr;

// Runs its function when the scope ends, whether by return or by exception, so the flags reset
// below (FClearing, FStopping, FAllTasksEnded) never stay set.
template <typename F>
struct TScopeExit {
  F Fn;
  ~TScopeExit() { Fn(); }
};
// Lets the type be deduced from the lambda, so callers write TScopeExit done{...} without naming
// it.
template <typename F>
TScopeExit(F) -> TScopeExit<F>;
}  // namespace

TCustomEncoder::TCustomEncoder() : FTasks(std::make_unique<TFFmpegList>()) { FVersion = "3.9"; }

TCustomEncoder::~TCustomEncoder() {
  // Already done by a derived destructor; here for a TCustomEncoder of its own.
  Shutdown();
  // The probe decoder is freed only after every task and notifier thread has stopped.
  FProbeDecoder.reset();
}

// Order matters: the handlers are detached first so that no new event reaches the application;
// then the workers are stopped and waited for; then the notifier threads already handed a notice
// are drained, because they hold `this`; only then are the transcoders freed.
void TCustomEncoder::Shutdown() {
  DetachEvents();
  StopTasks(true);
  WaitForNotifiers();
  FTasks->Clear();
}

void TCustomEncoder::DetachEvents() {
  OnAudioHook.Set(nullptr);
  OnBeforeFindStreamInfo.Set(nullptr);
  OnVideoInputHook.Set(nullptr);
  OnVideoOutputHook.Set(nullptr);
  OnPreviewBitmap.Set(nullptr);
  OnProgress.Set(nullptr);
  OnTerminate.Set(nullptr);
}

// ---- libraries -------------------------------------------------------------------

bool TCustomEncoder::LibrariesLoaded() const { return EngineLibrariesLoaded(); }

// On failure, the loader's error text becomes LastError.
bool TCustomEncoder::LoadLibraries(const std::string& folder) {
  FFLoader().SetLibraryPath(folder);
  if (FFLoader().LoadLibs(EngineLibraries)) return true;
  SetLastError(FFLoader().LastErrorText());
  return false;
}

// ---- small helpers ---------------------------------------------------------------

std::string TCustomEncoder::LastError() const {
  std::lock_guard lock(FErrorLock);
  return FLastError;
}

void TCustomEncoder::SetLastError(const std::string& text) {
  std::lock_guard lock(FErrorLock);
  FLastError = text;
}

// FWorking is set by StartTask and cleared only by ClearTasks, so after a run the list cannot be
// changed until ClearTasks has been called.
void TCustomEncoder::CheckBusy(const char* operation) const {
  // Deliberately the general exception type: this is a caller's mistake, not
  // a failure of a task.
  if (FWorking) throw std::runtime_error(FormatText("Cannot %s while working.", operation));
}

void TCustomEncoder::ApplyInputOptions(TFFmpeg* t, const std::string& fileName, TInputOptions* options) {
  if (!options) return;
  // Writes into the caller's record, which keeps the name it was opened with.
  if (options->FileName.empty()) options->FileName = fileName;
  t->ApplyExtraOptions(options->ExtraOptions, true);
  // Record fields override option lines of the same meaning.
  if (!options->FileFormat.empty()) t->SetFileFormat(options->FileFormat);
  if (options->StartTime != NoTimestamp) t->SetStartTime(options->StartTime);
  if (options->ProgramID >= 0) t->SetProgramID(options->ProgramID);
}

// ---- task list -------------------------------------------------------------------

int TCustomEncoder::TaskCount() const { return FTasks->Count(); }

int TCustomEncoder::AddTask(const std::string& fileName, TInputOptions* options) {
  CheckBusy("AddTask");
  // Settings are copied into the transcoder now, so later changes to the component's properties do
  // not reach tasks that already exist.
  std::unique_ptr<TFFmpeg> t = FFactory ? FFactory(MaxFiles) : std::make_unique<TFFmpeg>(MaxFiles);
  t->StrictOptions = StrictOptions;
  t->FrameHooksAllowed = FrameHooks;
  t->Owner = this;
  try {
    t->SetVerbosity(Verbosity);
    // Bit 1 means preview and bit 2 means preview bitmap, so both on gives 3.
    t->SetPreviewFlags(static_cast<std::uint8_t>((FPreview ? 1 : 0) | (FPreviewBitmap ? 2 : 0)));
    // Bound before OpenInputFile so that the open can raise it.
    t->OnBeforeFindStreamInfo.Set([this](TCustomFFmpeg* x, AVFormatContext* ic) { DoBeforeFindStreamInfo(x, ic); });
    t->OnPreview.Set([this](TCustomFFmpeg* x, QImage* bmp, int frame, std::int64_t pts) {
      DoPreviewBitmap(x, bmp, frame, pts);
    });
    ApplyInputOptions(t.get(), fileName, options);
    t->IOTimeout = IOTimeout;
    // On failure, the unique_ptr frees the transcoder, and the caller gets -1 with LastError set.
    if (!t->OpenInputFile(fileName)) {
      SetLastError(t->OpenErrorText());
      return -1;
    }
    // The progress and end relays are bound only after a successful open.
    t->OnProgress.Set([this](TCustomFFmpeg* x, const TProgressValues& v) { DoProgress(x, v); });
    t->OnEndNotice.Set([this](TCustomFFmpeg* x) { DoTerminate(x); });
    // The hooks are bound by SetOutputFile, and only when the output record
    // asks for them: a bound hook forbids stream copy.
    return FTasks->Add(std::move(t));
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return -1;
  }
}

bool TCustomEncoder::AddInputFile(int taskIndex, const std::string& fileName, TInputOptions* options) {
  CheckBusy("AddInputFile");
  TFFmpeg* t = FTasks->Items(taskIndex);
  // With MaxFiles 20 and 20 inputs open, this fails with "max input files 20 reached".
  if (t->InputCount() >= t->MaxFiles()) {
    SetLastError(FormatText("max input files %d reached", t->MaxFiles()));
    return false;
  }
  try {
    t->StrictOptions = StrictOptions;
    ApplyInputOptions(t, fileName, options);
    t->IOTimeout = IOTimeout;
    if (!t->OpenInputFile(fileName)) {
      SetLastError(t->OpenErrorText());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return false;
  }
}

bool TCustomEncoder::SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions* options) {
  CheckBusy("SetOutputFile");
  TFFmpeg* t = FTasks->Items(taskIndex);
  if (t->OutputCount() >= t->MaxFiles()) {
    SetLastError(FormatText("max output files %d reached", t->MaxFiles()));
    return false;
  }
  try {
    t->StrictOptions = StrictOptions;
    if (options && options->FileName.empty()) options->FileName = fileName;
    // The current local time is passed in along with the options when they are translated into
    // calls on the transcoder.
    const TOutputCalls calls = TranslateOutputOptions(fileName, options, LocalNow());
    TOutputHookRelays relays;
    // The public event cannot name AVSampleFormat, so the format reaches it as an int.
    relays.Audio = [this](TCustomFFmpeg* x, std::int64_t pts, std::uint8_t* s, int size, int rate, int ch,
                          AVSampleFormat fmt) { DoAudioHook(x, pts, s, size, rate, ch, static_cast<int>(fmt)); };
    relays.VideoInput = [this](TCustomFFmpeg* x, QImage* bmp, int frame, std::int64_t pts, bool& wb, bool& sh) {
      DoVideoInputHook(x, bmp, frame, pts, wb, sh);
    };
    relays.VideoOutput = [this](TCustomFFmpeg* x, QImage* bmp, int frame, std::int64_t pts, bool& wb, bool& sh) {
      DoVideoOutputHook(x, bmp, frame, pts, wb, sh);
    };
    t->IOTimeout = IOTimeout;
    t->ApplyOutputCalls(calls, relays);
    return true;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return false;
  }
}

void TCustomEncoder::RemoveTask(int taskIndex) {
  CheckBusy("RemoveTask");
  FTasks->Delete(taskIndex);
}

void TCustomEncoder::ClearTasks() {
  {
    std::lock_guard lock(FTerminateLock);
    // Once every task has ended, the list may be cleared even though FWorking is still true.
    if (FWorking && !FAllTasksEnded) throw std::runtime_error("Cannot ClearTasks while working.");
  }
  {
    std::unique_lock lock(FStopClearLock);
    // Entered again from a hand-over served inside StopTasks on this thread:
    // waiting would wait for ourselves.
    if (FStopping > 0 && FStoppingThread == std::this_thread::get_id())
      throw std::runtime_error("Cannot ClearTasks while working.");
  }
  // Notices of the ended run still on their way are delivered first.
  WaitForNotifiers();
  {
    std::unique_lock lock(FStopClearLock);
    // Waits until no StopTasks is running and no other ClearTasks holds the list.
    WaitUntilPumping([this] { return FStopping == 0 && !FClearing; }, FStopClearCond, lock);
    FClearing = true;
  }
  TScopeExit done{[this] {
    std::lock_guard lock(FStopClearLock);
    FClearing = false;
    FStopClearCond.notify_all();
  }};
  FTasks->Clear();
  std::lock_guard lock(FTerminateLock);
  SetLastError("");
  FEndedCount = 0;
  // -1 marks that no run has started; StartTask sets it to 0.
  FNextTaskIndex = -1;
  FTasksToStart = 0;
  FAllTasksEnded = false;
  FThreaded = false;
  FWorking = false;
}

// With n > 0, at most n tasks run at once on threads, and each end starts the next; for example, 5
// tasks with n = 2 start 2 here and 3 later from DoTerminate. With n <= 0, every task is started
// from this loop, one after another.
void TCustomEncoder::StartTask(int n) {
  CheckBusy("StartTask");
  {
    std::lock_guard lock(FTerminateLock);
    FEndedCount = 0;
    FNextTaskIndex = 0;
    FTasksToStart = FTasks->Count();
    FAllTasksEnded = false;
    FThreaded = n > 0;
    FWorking = true;
    // Nothing to run: the run has ended at once.
    if (FTasks->Count() == 0) {
      // Given at once and under the lock, as GiveAllTasksNotice requires.
      GiveAllTasksNotice();
      return;
    }
  }
  while (FTasksToStart > 0) {
    StartNextTask();
    // The loop stops after n starts; if n exceeds the task count, it stops when FTasksToStart
    // reaches 0.
    if (FThreaded && --n == 0) break;
  }
}

void TCustomEncoder::StopTasks(bool wait) {
  {
    std::unique_lock lock(FStopClearLock);
    // Waits for any ClearTasks to finish. FStopping is a count, so stops from several threads may
    // overlap.
    WaitUntilPumping([this] { return !FClearing; }, FStopClearCond, lock);
    ++FStopping;
    FStoppingThread = std::this_thread::get_id();
  }
  TScopeExit done{[this] {
    std::lock_guard lock(FStopClearLock);
    --FStopping;
    FStopClearCond.notify_all();
  }};
  {
    std::lock_guard lock(FTerminateLock);
    // Once this is zero, no end notice starts another task.
    FTasksToStart = 0;
  }
  if (FWorking) FTasks->TerminateAll(wait);
}

void TCustomEncoder::SetPreview(bool value) {
  // Applies the setting to existing tasks, and the stored flag reaches tasks added later.
  FTasks->SetPreviewAll(value);
  FPreview = value;
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
  FTasks->SetPreviewBitmapAll(value);
  FPreviewBitmap = value;
}

// ---- scheduling and end notices ----------------------------------------------

void TCustomEncoder::StartNextTask() {
  TFFmpeg* t = nullptr;
  {
    // The counters move before the task starts: an end notice given while it
    // starts takes the following task.
    std::lock_guard lock(FTerminateLock);
    if (FTasksToStart <= 0) return;
    t = FTasks->Items(FNextTaskIndex);
    --FTasksToStart;
    ++FNextTaskIndex;
  }
  // Milliseconds times 1000: the default of 500 becomes 500000.
  t->ProgressInterval = static_cast<std::int64_t>(FProgressInterval.load()) * 1000;
  // The task is started outside the terminate lock, which StartNextTask does not hold here.
  if (auto worker = t->Start(FThreaded, ThreadPriority)) worker->Resume();
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg* t) {
  bool startNext = false;
  {
    std::lock_guard lock(FTerminateLock);
    if (auto handler = OnTerminate.Get()) {
      // The task's index is looked up at the time it ends.
      const TTerminateInfo info{FTasks->IndexOf(t), t->Completed, t->HasError, t->ErrorText};
      if (FThreaded || !FWorking) {
        // With threads, and also once the run has been cleared, the handler runs on a notifier
        // thread rather than on the worker.
        StartNotifier(info);
      } else {
        // Inline run: the handler runs here. A failing handler must not cost
        // the run its count and its all-tasks notice.
        try {
          handler(this, info);
        } catch (const std::exception& e) {
          LogMessage(this, llError, e.what());
        }
      }
    }
    ++FEndedCount;
    // For example, with 3 tasks the third end leaves FTasksToStart at 0 and FEndedCount at 3, so
    // the all-tasks notice is given.
    if (FTasksToStart < 1 && FEndedCount >= FTasks->Count()) GiveAllTasksNotice();
    // An inline run starts its next task from the loop in StartTask, not from here.
    startNext = FTasksToStart >= 1 && FThreaded;
  }
  // Called after the lock is released.
  if (startNext) StartNextTask();
}

void TCustomEncoder::GiveAllTasksNotice() {
  auto handler = OnTerminate.Get();
  if (!handler) {
    FAllTasksEnded = true;
    return;
  }
  // Index -1 with Completed set marks the all-tasks notice.
  const TTerminateInfo info{-1, true, false, std::string()};
  if (FThreaded || !FWorking) {
    // Set before the notifier starts, so a handler on that thread already sees the run as ended.
    FAllTasksEnded = true;
    StartNotifier(info);
    return;
  }
  // Inline: the run counts as ended only once the handler has returned.
  TScopeExit ended{[this] { FAllTasksEnded = true; }};
  try {
    handler(this, info);
  } catch (const std::exception& e) {
    LogMessage(this, llError, e.what());
  }
}

void TCustomEncoder::StartNotifier(const TTerminateInfo& info) {
  auto handler = OnTerminate.Get();
  if (!handler) return;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(FNoticeLock);
    ++FPendingNotices;
    // Tickets are taken in call order, and the calls come under FTerminateLock, so the ticket
    // order is the order in which the tasks ended.
    ticket = FNextNoticeTicket++;
  }
  // The thread is detached and keeps `this`; FPendingNotices is what lets Shutdown and ClearTasks
  // wait for it.
  std::thread([this, handler, info, ticket] {
    CurrentNotifierOwner = this;
    {
      // Notices reach the handler one at a time, in the order the tasks
      // ended; the all-tasks notice therefore comes only after every
      // per-task notice handed out before it has returned.
      std::unique_lock lock(FNoticeLock);
      FNoticeCond.wait(lock, [this, ticket] { return FServingNoticeTicket == ticket; });
    }
    try {
      handler(this, info);
    } catch (const std::exception& e) {
      LogMessage(this, llError, e.what());
    } catch (...) {
    }
    CurrentNotifierOwner = nullptr;
    // The last access to the component: notify under the lock, so a waiter
    // that frees the component cannot do so before we are done with it.
    std::lock_guard lock(FNoticeLock);
    ++FServingNoticeTicket;
    --FPendingNotices;
    FNoticeCond.notify_all();
  }).detach();
}

void TCustomEncoder::WaitForNotifiers() {
  std::unique_lock lock(FNoticeLock);
  // A handler that calls ClearTasks from its own notifier thread is still counted as pending;
  // without this discount, it would wait for itself.
  const int self = CurrentNotifierOwner == this ? 1 : 0;
  WaitUntilPumping([this, self] { return FPendingNotices <= self; }, FNoticeCond, lock);
}

// ---- relays --------------------------------------------------------------------

void TCustomEncoder::DoProgress(TCustomFFmpeg* t, const TProgressInfo& values) {
  auto handler = OnProgress.Get();
  if (!handler) return;
  // Taken only by the threads that raise the event, so it may stay held
  // across the hand-over to the main thread.
  std::lock_guard lock(FProgressLock);
  // One shared record for every task; the handler gets a pointer to it, and the next progress
  // event overwrites it.
  FProgressInfo = values;
  FProgressInfo.TaskIndex = FTasks->IndexOf(t);
  if (TriggerEventInMainThread)
    CallInMainThread([&] { handler(this, &FProgressInfo); });
  else
    handler(this, &FProgressInfo);
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts) {
  auto handler = OnPreviewBitmap.Get();
  if (!handler) return;
  std::lock_guard lock(FPreviewLock);
  // The index is looked up for each picture; the record is shared like the progress record.
  FPreviewInfo = TPreviewInfo{FTasks->IndexOf(t), bitmap, frameNumber, pts};
  if (TriggerEventInMainThread)
    CallInMainThread([&] { handler(this, FPreviewInfo); });
  else
    handler(this, FPreviewInfo);
}

namespace {
// The handler may change WriteBack and StopHook in the record; these are copied back to the
// transcoder's flags once it returns. Input and output hooks of every task share one lock and one
// record, so they run one at a time.
void RelayVideoHook(TCustomEncoder* self, const TVideoHookEvent& handler, std::mutex& lock, THookInfo& info,
                    int taskIndex, QImage* bitmap, int frameNumber, std::int64_t pts, bool& writeBack,
                    bool& stopHook) {
  std::lock_guard guard(lock);
  info = THookInfo{taskIndex, bitmap, frameNumber, pts, writeBack, stopHook};
  handler(self, &info);
  writeBack = info.WriteBack;
  stopHook = info.StopHook;
}
}  // namespace

void TCustomEncoder::DoVideoInputHook(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts,
                                      bool& writeBack, bool& stopHook) {
  if (auto handler = OnVideoInputHook.Get())
    RelayVideoHook(this, handler, FVideoHookLock, FHookInfo, FTasks->IndexOf(t), bitmap, frameNumber, pts,
                   writeBack, stopHook);
}

void TCustomEncoder::DoVideoOutputHook(TCustomFFmpeg* t, QImage* bitmap, int frameNumber, std::int64_t pts,
                                       bool& writeBack, bool& stopHook) {
  if (auto handler = OnVideoOutputHook.Get())
    RelayVideoHook(this, handler, FVideoHookLock, FHookInfo, FTasks->IndexOf(t), bitmap, frameNumber, pts,
                   writeBack, stopHook);
}

void TCustomEncoder::DoAudioHook(TCustomFFmpeg* t, std::int64_t pts, std::uint8_t* samples, int size,
                                 int sampleRate, int channels, int sampleFormat) {
  auto handler = OnAudioHook.Get();
  if (!handler) return;
  // Serializes audio hooks across all tasks.
  std::lock_guard lock(FAudioHookLock);
  handler(this, FTasks->IndexOf(t), pts, samples, size, sampleRate, channels, sampleFormat);
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpeg* t, AVFormatContext* ic) {
  // The sender is the transcoder, not the component, and no lock is taken.
  if (auto handler = OnBeforeFindStreamInfo.Get()) handler(t, ic);
}
