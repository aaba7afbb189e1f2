#include "FFmpeg.h"

#include "FFLog.h"
#include "FFUtils.h"
#include "UnicodeProtocol.h"

#include <pthread.h>
#include <sched.h>

#include <cassert>
#include <system_error>
#include <filesystem>
#include <thread>

namespace {

// A key per interrupt check, so that one thread registers each check once.
const char StopRequestCheckKey = 0;

std::int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// On Linux's default scheduler only the idle class changes anything; the
// other priorities are kept as a wish.
void ApplyThreadPriority(std::thread& thread, TThreadPriority priority) {
  if (priority != tpIdle) return;
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(thread.native_handle(), SCHED_IDLE, &param);
}

// Runs `step`; a failure is logged, kept as the task's error and does not stop
// the following steps.
template <typename F>
void GuardedStep(TCustomFFmpeg* self, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    LogMessage(self, llQuiet, e.what());
    self->HasError = true;
    self->ErrorText = e.what();
  } catch (...) {
    const std::string text = "Unknown error";
    LogMessage(self, llQuiet, text);
    self->HasError = true;
    self->ErrorText = text;
  }
}

}  // namespace

// ---- creation ------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg(int maxFiles) : FMaxFiles(maxFiles) {
  assert(maxFiles >= 1 && maxFiles <= 512);
  if (maxFiles < 1 || maxFiles > 512) throw std::invalid_argument("MaxFiles must be 1 to 512");
  FInputFiles.assign(static_cast<std::size_t>(maxFiles), nullptr);
  FOutputFiles.assign(static_cast<std::size_t>(maxFiles), nullptr);
  FInputIO.resize(static_cast<std::size_t>(maxFiles));
  FOutputIO.resize(static_cast<std::size_t>(maxFiles));
  FInputDecoders.resize(static_cast<std::size_t>(maxFiles));
  FInputTsOffsets.assign(static_cast<std::size_t>(maxFiles), 0);
  ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  Shutdown();
  CleanUp();
}

void TCustomFFmpeg::Shutdown() {
  Stop(true);
  // An end notice of a never-started task may still be on its way.
  WaitForEndNotice();
}

void TCustomFFmpeg::ResetOptions() {
  ReleaseFrameHooks(FFrameHooks);
  if (!EngineLibrariesLoaded()) return;
  std::fill(FInputFiles.begin(), FInputFiles.end(), nullptr);
  std::fill(FOutputFiles.begin(), FOutputFiles.end(), nullptr);
  FInputCount = FOutputCount = 0;
  Opt = TTranscodeOptions{};
  FreeOptionContexts(FOptionContexts);
  for (auto& decoders : FInputDecoders) decoders.clear();
  std::fill(FInputTsOffsets.begin(), FInputTsOffsets.end(), 0);
  FJoin = false;
  FVideoFiltersSet = false;
  FOutputStreams.clear();
  FOutputCodecs.clear();
  FOpenEncoders.clear();
  FOpenDecoders.clear();
  {
    std::lock_guard lock(FWorkerLock);
    FWorker.reset();
  }
  ResetPreview();
  FPreviewFlags = 0;
  FPreviewChanged = false;
  Running = false;
  StopRequested = false;
  Completed = false;
  Ended = false;
  HasError = false;
  TotalDuration = -1;
}

// ---- start, run, end ---------------------------------------------------------

std::shared_ptr<TConvertThread> TCustomFFmpeg::Start(bool threaded, TThreadPriority priority) {
  std::shared_ptr<TConvertThread> worker;
  {
    std::lock_guard lock(FWorkerLock);
    if (Running || Ended || FNoticePending) return nullptr;
    if (FOutputCount == 0 || FInputCount == 0) {
      FNoticePending = true;  // this call gives the notice itself
    } else {
      Running = true;
      StopRequested = false;
      Completed = false;
      Ended = false;
      if (threaded) {
        // Reset before the worker exists: a wait for it never returns early.
        FRunDone.Reset();
        worker = std::make_shared<TConvertThread>();
        FWorker = worker;
      }
    }
  }
  if (!Running) {
    // The text is chosen before the clean-up, which empties both file counts.
    const char* text = FOutputCount == 0 ? "At least one output file must be specified"
                                         : "At least one input file must be specified";
    try {
      CleanUp();
      throw FFmpegException(text);
    } catch (const FFmpegException& e) {
      LogMessage(this, llQuiet, e.what());
      HasError = true;
      ErrorText = e.what();
    }
    NotifyEnd();
    return nullptr;
  }
  if (!threaded) {
    Run();
    return nullptr;
  }
  try {
    std::thread thread([this, worker] {
      worker->FGate.Wait();
      try {
        Run();
      } catch (...) {
        // Run guards its steps; nothing may leave the worker.
      }
      // The worker's last access to the transcoder.
      FRunDone.Set();
    });
    ApplyThreadPriority(thread, priority);
    thread.detach();
  } catch (const std::system_error& e) {
    // No thread could be made: the task ends here with the error.
    HasError = true;
    ErrorText = e.what();
    LogMessage(this, llQuiet, ErrorText);
    CleanUp();
    NotifyEnd();
    FRunDone.Set();
    return nullptr;
  }
  return worker;
}

void TCustomFFmpeg::Run() {
  GuardedStep(this, [this] {
    Completed = false;
    // Blocking reads and writes of the transcode end when a stop is requested.
    const TScopedInterruptCheck stopCheck(
        &StopRequestCheckKey, [this](void* sender) { return CheckStopRequest(sender); }, this);
    Transcode();
  });
  GuardedStep(this, [this] { CloseListedEncoders(); });
  GuardedStep(this, [this] { CloseListedDecoders(); });
  GuardedStep(this, [this] { CleanUp(); });
  GuardedStep(this, [this] { NotifyEnd(); });
}

void TCustomFFmpeg::NotifyEnd() {
  {
    std::lock_guard lock(FWorkerLock);
    Running = false;
    Ended = true;
    FWorker.reset();
  }
  if (auto callback = OnEndNotice.Get()) callback(this);
}

void TCustomFFmpeg::Stop(bool wait) {
  StopRequested = true;
  std::shared_ptr<TConvertThread> worker;
  {
    std::lock_guard lock(FWorkerLock);
    worker = FWorker;
  }
  if (worker) worker->Resume();
  if (wait) FRunDone.WaitPumping();
  // No worker: an open in progress on another thread ends at its next check.
  if (!worker) FOpenCanceled = true;
}

void TCustomFFmpeg::Terminate(bool wait) {
  bool startNotice = false;
  {
    std::lock_guard lock(FWorkerLock);
    if (!Running && !Ended && !FNoticePending) {
      FNoticePending = true;
      startNotice = true;
      FTerminateDone.Reset();
    }
  }
  if (Running) {
    Stop(wait);
    return;
  }
  if (startNotice) {
    // A never-started task: its end notice (not completed, no error) comes
    // from a thread of its own, as a finished worker's would.
    std::thread([this] {
      try {
        NotifyEnd();
      } catch (...) {
      }
      FTerminateDone.Set();
    }).detach();
  }
  if (wait) WaitForEndNotice();
}

void TCustomFFmpeg::WaitForEndNotice() { FTerminateDone.WaitPumping(); }

// ---- clean-up ------------------------------------------------------------------

void TCustomFFmpeg::CleanUp() {
  // The hooks need nothing of FFmpeg, so they are released even without it.
  ReleaseFrameHooks(FFrameHooks);
  if (!EngineLibrariesLoaded()) return;
  // The stream records own the encoder contexts: one still listed as open is
  // closed through its record before the records go.
  CloseListedEncoders();
  FOutputStreams.clear();
  FOutputCodecs.clear();
  const int outputsToFree = FJoin && FOutputCount > 0 ? 1 : FOutputCount;
  for (int i = 0; i < outputsToFree; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    AVFormatContext*& oc = FOutputFiles[slot];
    if (!oc) continue;
    const bool writesFile = oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE);
    if (FOutputIO[slot])
      FOutputIO[slot]->Close();
    else if (writesFile && oc->pb && !(oc->flags & AVFMT_FLAG_CUSTOM_IO))
      FF.avio_closep(&oc->pb);
    if (writesFile && oc->url) {
      // Only a regular file of 0 bytes is removed: the conversion failed before
      // writing anything.
      const std::string fileName = URLToFileName(oc->url);
      if (GetFileSizeW(fileName) == 0) {
        std::error_code ec;
        std::filesystem::remove(fileName, ec);
      }
    }
    FF.avformat_free_context(oc);
    oc = nullptr;
  }
  std::fill(FOutputFiles.begin(), FOutputFiles.end(), nullptr);
  for (auto& io : FOutputIO) io.reset();
  FOutputCount = 0;
  for (int i = 0; i < FInputCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    // The context goes first: it may still read through our I/O.
    FInputDecoders[slot].clear();
    if (FInputFiles[slot]) FF.avformat_close_input(&FInputFiles[slot]);
    FInputIO[slot].reset();
  }
  FInputCount = 0;
  Opt.PendingMetadata.reset();
  FreeOptionContexts(FOptionContexts);
  ResetPreview();
}

void TCustomFFmpeg::AddInputContext(AVFormatContext* ic, std::unique_ptr<TUnicodeIO> io, std::int64_t tsOffset,
                                    TInputDecoders decoders) {
  if (FInputCount >= FMaxFiles) throw FFmpegException(FormatText("max input files %d reached", FMaxFiles));
  FInputIO[static_cast<std::size_t>(FInputCount)] = std::move(io);
  FInputDecoders[static_cast<std::size_t>(FInputCount)] = std::move(decoders);
  FInputTsOffsets[static_cast<std::size_t>(FInputCount)] = tsOffset;
  FInputFiles[static_cast<std::size_t>(FInputCount++)] = ic;
}

void TCustomFFmpeg::AddOutputContext(AVFormatContext* oc, std::unique_ptr<TUnicodeIO> io) {
  if (FOutputCount >= FMaxFiles) throw FFmpegException(FormatText("max output files %d reached", FMaxFiles));
  FOutputIO[static_cast<std::size_t>(FOutputCount)] = std::move(io);
  FOutputFiles[static_cast<std::size_t>(FOutputCount++)] = oc;
}

// ---- interrupt checks ----------------------------------------------------------

void TCustomFFmpeg::BeginIOStep() {
  FOpenCanceled = false;
  FOpenStartTime = MonotonicMicroseconds();
}

void TCustomFFmpeg::EndIOStep() { FOpenStartTime = std::numeric_limits<std::int64_t>::max(); }

bool TCustomFFmpeg::CheckIOTimeout(void* sender) {
  if (sender != this || IOTimeout <= 0) return false;
  if (FOpenCanceled) {
    LogMessage(this, llInfo, "connecting/reading/writing canceled");
    return true;
  }
  const std::int64_t start = FOpenStartTime;
  if (start == std::numeric_limits<std::int64_t>::max()) return false;
  if (MonotonicMicroseconds() - start > static_cast<std::int64_t>(IOTimeout) * 1000) {
    LogMessage(this, llInfo, "connecting/reading/writing timeout");
    return true;
  }
  return false;
}

bool TCustomFFmpeg::CheckStopRequest(void* sender) { return sender == this && StopRequested; }

// ---- preview -------------------------------------------------------------------

// Each of these takes the previewer out under the lock and lets it go after
// the lock: its destructor waits for the main thread.

void TCustomFFmpeg::ResetPreview() {
  std::unique_ptr<TPreviewer> previewer;
  std::lock_guard lock(GlobalPreviewLock());
  previewer = std::move(FPreviewer);
  FPreviewWindowClosed = false;
}

void TCustomFFmpeg::SetPreviewFlags(std::uint8_t flags) {
  ChangePreviewFlags(flags, static_cast<std::uint8_t>(~flags));
}

void TCustomFFmpeg::ChangePreviewFlags(std::uint8_t set, std::uint8_t clear) {
  std::unique_ptr<TPreviewer> previewer;
  std::lock_guard lock(GlobalPreviewLock());
  const auto flags = static_cast<std::uint8_t>((FPreviewFlags & ~clear) | set);
  // A window the user closed stays closed until the preview is switched on
  // again (the application's Preview box): then a new one opens.
  if ((flags & 1) != 0 && (FPreviewFlags & 1) == 0) FPreviewWindowClosed = false;
  FPreviewFlags = flags;
  FPreviewChanged = true;
  if ((flags & 1) == 0) previewer = std::move(FPreviewer);
}

bool TCustomFFmpeg::ShowPreviewWindow(const QImage& bitmap, int frameNumber, std::int64_t pts) {
  bool needed = false;
  {
    std::lock_guard lock(GlobalPreviewLock());
    if (FPreviewWindowClosed) return false;
    if ((FPreviewFlags & 1) == 0) return true;
    needed = !FPreviewer;
  }
  if (needed) {
    // Made outside the lock: the factory is the window library's code.
    auto made = MakePreviewer();
    if (!made) return true;
    std::lock_guard lock(GlobalPreviewLock());
    if (!FPreviewer && (FPreviewFlags & 1) != 0) FPreviewer = std::move(made);
    // Otherwise `made` never showed a window, and freeing it does nothing.
  }
  bool open = true;
  // The previewer is looked up again on the main thread, under the lock, at
  // the moment the picture is drawn: one freed (bit 0 cleared, reset) since
  // the hand-over was posted is never touched, and none can be freed while it
  // draws. The lock is not held across the hand-over itself.
  CallInMainThread([&] {
    std::lock_guard lock(GlobalPreviewLock());
    if (FPreviewer && (FPreviewFlags & 1) != 0 && !FPreviewWindowClosed) {
      open = FPreviewer->ShowPreview(bitmap, frameNumber, pts);
      if (!open) FPreviewWindowClosed = true;
    }
  });
  return open;
}

// ---- open-codec lists ----------------------------------------------------------

void TCustomFFmpeg::AddOpenCodec(TOpenCodecList& list, TCodecContextPtr* codec) { list.push_front(codec); }

void TCustomFFmpeg::RemoveOpenCodec(TOpenCodecList& list, TCodecContextPtr* codec) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == codec) {
      list.erase(it);
      return;
    }
}

namespace {
void CloseListed(TCustomFFmpeg::TOpenCodecList& list) {
  TCustomFFmpeg::TOpenCodecList taken;
  {
    std::lock_guard lock(GlobalCodecLock());
    taken.swap(list);
  }
  // Outside the lock: closing may log, and logging may wait for the main
  // thread (see the header).
  for (TCodecContextPtr* owner : taken) {
    if (owner && *owner) {
      // The pass-2 statistics text is ours: freeing the context leaves it.
      FF.av_freep(&(*owner)->stats_in);
      owner->reset();
    }
  }
}
}  // namespace

void TCustomFFmpeg::CloseListedEncoders() { CloseListed(FOpenEncoders); }
void TCustomFFmpeg::CloseListedDecoders() { CloseListed(FOpenDecoders); }

void TCustomFFmpeg::DetachCallbacks() {
  OnAudioHook.Set(nullptr);
  OnVideoInputHook.Set(nullptr);
  OnVideoOutputHook.Set(nullptr);
  OnPreview.Set(nullptr);
  OnProgress.Set(nullptr);
  OnEndNotice.Set(nullptr);
}

// ---- TFFmpeg ---------------------------------------------------------------------

TFFmpeg::~TFFmpeg() {
  // A worker that ends during the destruction gives its notice to nobody.
  DetachCallbacks();
  Shutdown();
}

std::vector<std::string> TFFmpeg::ApplyExtraOptions(const std::string& text, bool inputPath) {
  std::vector<std::string> collected;
  ApplyOptionText(
      text, inputPath ? TOptionPath::Input : TOptionPath::OutputBeforeOpen,
      [this](const std::string& name, const std::string& value) { SetOption(name, value); }, &collected);
  return collected;
}

// ---- TFFmpegList -------------------------------------------------------------------

namespace {
// Stops the worker while the whole object (a derived one included) still
// stands, then frees it.
void FreeTranscoder(std::unique_ptr<TFFmpeg>& item) {
  if (!item) return;
  item->DetachCallbacks();
  item->Shutdown();
  item.reset();
}
}  // namespace

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> transcoder) {
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(transcoder));
  return static_cast<int>(FItems.size()) - 1;
}

void TFFmpegList::Clear() {
  std::vector<std::unique_ptr<TFFmpeg>> items;
  {
    std::lock_guard lock(FLock);
    items.swap(FItems);
  }
  // Freed in list order, outside the lock: each waits for its worker, and a
  // worker may still look itself up.
  for (auto& item : items) FreeTranscoder(item);
}

void TFFmpegList::Delete(int index) {
  std::unique_ptr<TFFmpeg> item;
  {
    std::lock_guard lock(FLock);
    item = std::move(FItems.at(static_cast<std::size_t>(index)));
    FItems.erase(FItems.begin() + index);
  }
  FreeTranscoder(item);
}

TFFmpeg* TFFmpegList::Items(int index) const {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    throw std::out_of_range(FormatText("List index out of bounds (%d)", index));
  return FItems[static_cast<std::size_t>(index)].get();
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* transcoder) const {
  std::lock_guard lock(FLock);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == transcoder) return static_cast<int>(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

void TFFmpegList::TerminateAll(bool wait) {
  for (int i = 0; i < Count(); ++i) Items(i)->Terminate(wait);
}

void TFFmpegList::SetPreviewAll(bool value) {
  for (int i = 0; i < Count(); ++i) {
    auto* t = Items(i);
    t->ChangePreviewFlags(value ? 1 : 0, value ? 0 : 1);
  }
}

void TFFmpegList::SetPreviewBitmapAll(bool value) {
  for (int i = 0; i < Count(); ++i) {
    auto* t = Items(i);
    t->ChangePreviewFlags(value ? 2 : 0, value ? 0 : 2);
  }
}
