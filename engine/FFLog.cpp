#include "FFLog.h"

#include "FFLoad.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// FFmpeg 5.1 may tint a message: AV_LOG_C(x) puts a colour into bits 8 and up.
int StripColour(int ffmpegLevel) { return ffmpegLevel >= 0 ? (ffmpegLevel & 0xff) : ffmpegLevel; }

// Pending text of the threads that logged part of a line through FFmpeg.
// An entry goes as soon as its text is empty: Linux hands a thread id to a new
// thread once the old one has gone, and the new one must not inherit a tail.
class TLogList {
 public:
  std::string& FindOrAdd(std::uint32_t threadId) { return FEntries[threadId]; }
  void DropIfEmpty(std::uint32_t threadId) {
    auto it = FEntries.find(threadId);
    if (it != FEntries.end() && it->second.empty()) FEntries.erase(it);
  }
  void Clear() { FEntries.clear(); }
  std::size_t Count() const { return FEntries.size(); }

 private:
  std::unordered_map<std::uint32_t, std::string> FEntries;
};

struct TUnitState {
  // Creation and destruction of loggers; recursive because a user logger
  // frees the automatic one while it holds the lock.
  std::recursive_mutex CurrentLock;
  std::atomic<TFFLogger*> Current{nullptr};
  std::unique_ptr<TFFLogger> Automatic;

  // FFmpeg's log level as the engine last set it.
  std::atomic<int> FFmpegLevel{AV_LOG_INFO};

  // The log lock: guards the pending list, the last piece and the repeat count.
  std::mutex LogLock;
  TLogList Pending;
  std::string LastPiece;
  int RepeatCount = 0;

  // The live message watches; the count lets every other message pass
  // without the lock.
  std::mutex WatchLock;
  std::vector<TFFmpegMessageWatch*> Watches;
  std::atomic<int> WatchCount{0};
};

// Never destroyed: FFmpeg, or a static object of another unit, may still log
// while the process ends. What it owns is released by TUnitEnd below.
TUnitState& State() {
  static TUnitState* state = new TUnitState;
  return *state;
}

struct TUnitEnd {
  ~TUnitEnd() {
    auto& s = State();
    {
      std::lock_guard lock(s.CurrentLock);
      s.Automatic.reset();
    }
    std::lock_guard lock(s.LogLock);
    s.Pending.Clear();
    s.LastPiece.clear();
    s.RepeatCount = 0;
  }
};
TUnitEnd UnitEnd;

// Each time avutil has been loaded, FFmpeg's messages are routed here.
const int LogHookStep = AddPostLoadStep(libAvutil, [] { GetFFLogger()->HookFFmpegLog(); });

struct TLevelName {
  std::string_view Name;
  int FFmpegLevel;
};
constexpr TLevelName LevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int StrToInt(const std::string& text) {
  std::string_view digits = text;
  // from_chars takes '-' but not '+'.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (digits.size() != text.size() && digits.front() == '-'))
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return value;
}

std::string ContextTag(const char* format, void* object, const AVClass* cls) {
  const char* name = cls->item_name != nullptr ? cls->item_name(object) : cls->class_name;
  char address[2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof(address), "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<std::uintptr_t>(object));
  char tag[512];
  std::snprintf(tag, sizeof(tag), format, name != nullptr ? name : "", address);
  return tag;
}

// "[parent @ address] [object @ address]" of an FFmpeg object whose first
// field points to its class description.
std::string ContextPrefix(void* context) {
  if (context == nullptr) return {};
  const AVClass* cls = *static_cast<const AVClass* const*>(context);
  if (cls == nullptr) return {};
  std::string prefix;
  // Classes older than 50.15.2 had no parent offset.
  if (cls->version > 3280642 && cls->parent_log_context_offset != 0) {
    void* parent = *reinterpret_cast<void**>(static_cast<std::uint8_t*>(context) + cls->parent_log_context_offset);
    if (parent != nullptr) {
      const AVClass* parentClass = *static_cast<const AVClass* const*>(parent);
      if (parentClass != nullptr) prefix = ContextTag("[%s @ %s] ", parent, parentClass);
    }
  }
  return prefix + ContextTag("[%s @ %s]", context, cls);
}

std::string FormatPiece(const char* format, va_list args) {
  if (format == nullptr) return {};
  std::string buffer(2048, '\0');
  va_list attempt;
  va_copy(attempt, args);
  const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
  va_end(attempt);
  if (needed < 0) return {};
  if (static_cast<std::size_t>(needed) >= buffer.size()) {
    buffer.assign(static_cast<std::size_t>(needed) + 1, '\0');
    va_copy(attempt, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
  }
  buffer.resize(static_cast<std::size_t>(needed));
  return buffer;
}

}  // namespace

int LogLevelToFFmpeg(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel FFmpegToLogLevel(int ffmpegLevel) {
  // Integer division truncates toward zero, as the level table expects.
  const int ordinal = StripColour(ffmpegLevel) / 8 + 1;
  return static_cast<TLogLevel>(std::clamp(ordinal, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

// ---- TFFLogger -----------------------------------------------------------------

TFFLogger::TFFLogger() {
  auto& s = State();
  std::lock_guard lock(s.CurrentLock);
  TFFLogger* current = s.Current.load();
  if (current != nullptr && current->FAutomatic) {
    s.Automatic.reset();  // its destructor clears Current
    current = s.Current.load();
  }
  if (current != nullptr) throw std::logic_error("Allow creating only one instance of TFFLogger.");
  FLogLevel = FFmpegToLogLevel(s.FFmpegLevel.load());
  s.Current = this;
}

TFFLogger::TFFLogger(TAutomatic) {
  FAutomatic = true;
  FLogLevel = FFmpegToLogLevel(State().FFmpegLevel.load());
}

TFFLogger::~TFFLogger() {
  auto& s = State();
  std::lock_guard lock(s.CurrentLock);
  if (s.Current.load() == this) s.Current = nullptr;
}

void TFFLogger::SetLogLevel(TLogLevel level) {
  if (FLogLevel.exchange(level) != level) ApplyLogLevel();
}

void TFFLogger::SetLogLevelByName(const std::string& name) {
  const auto row = std::find_if(std::begin(LevelNames), std::end(LevelNames),
                                [&](const TLevelName& r) { return SameTextIgnoringCase(r.Name, name); });
  const int ffmpegLevel = row != std::end(LevelNames) ? row->FFmpegLevel : StrToInt(name);
  SetLogLevel(FFmpegToLogLevel(ffmpegLevel));
}

void TFFLogger::ApplyLogLevel() {
  if (FF.av_log_set_level == nullptr) return;
  const int level = LogLevelToFFmpeg(LogLevel());
  State().FFmpegLevel = level;
  FF.av_log_set_level(level);
}

void TFFLogger::HookFFmpegLog() {
  if (FF.av_log_set_callback == nullptr || FF.av_log_set_level == nullptr)
    throw std::logic_error("HookFFmpegLog: av_log_set_callback and av_log_set_level are not bound");
  FF.av_log_set_callback(FFLogCallback);
  ApplyLogLevel();
}

void TFFLogger::SetOnLog(TLogEvent handler) {
  std::lock_guard lock(FHandlerLock);
  FOnLog = std::move(handler);
}

TLogEvent TFFLogger::OnLog() const {
  std::lock_guard lock(FHandlerLock);
  return FOnLog;
}

bool TFFLogger::Passes(TLogLevel level) const {
  const TLogLevel threshold = LogLevel();
  return level <= threshold || (level == llVerbose && threshold > llQuiet);
}

void TFFLogger::LogMessage(void* sender, TLogLevel level, const std::string& text) {
  if (Passes(level)) Deliver(sender, CurrentThreadIdForLog(), level, text);
}

void TFFLogger::LogFFmpegLine(std::uint32_t threadId, int ffmpegLevel, const std::string& line) {
  // FFmpeg's own level already filtered the line.
  Deliver(this, threadId, FFmpegToLogLevel(ffmpegLevel), line);
}

void TFFLogger::Deliver(void* sender, std::uint32_t threadId, TLogLevel level, const std::string& text) {
  if (!OnLog()) return;
  // The slot is read again where the handler runs: the main thread may have
  // cleared it while this thread waited for the hand-over.
  const auto call = [this, sender, threadId, level, &text]() {
    const TLogEvent handler = OnLog();
    if (handler) handler(sender, threadId, level, text);
  };
  if (TriggerEventInMainThread)
    CallInMainThread(call);
  else
    call();
}

// ---- unit routines ---------------------------------------------------------------

TFFLogger* GetFFLogger() {
  auto& s = State();
  if (TFFLogger* current = s.Current.load()) return current;
  std::lock_guard lock(s.CurrentLock);
  if (TFFLogger* current = s.Current.load()) return current;
  s.Automatic.reset(new TFFLogger(TFFLogger::TAutomatic{}));
  s.Current = s.Automatic.get();
  return s.Automatic.get();
}

std::uint32_t CurrentThreadIdForLog() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::size_t FFLogPendingThreadCount() {
  auto& s = State();
  std::lock_guard lock(s.LogLock);
  return s.Pending.Count();
}

bool FFmpegLogWouldShow(int ffmpegLevel) {
  return ffmpegLevel <= State().FFmpegLevel.load() && static_cast<bool>(GetFFLogger()->OnLog());
}

// ---- message watches ----------------------------------------------------------------

TFFmpegMessageWatch::TFFmpegMessageWatch(const void* context, std::string words)
    : FContext(context), FWords(std::move(words)) {
  auto& s = State();
  std::lock_guard lock(s.WatchLock);
  s.Watches.push_back(this);
  ++s.WatchCount;
}

TFFmpegMessageWatch::~TFFmpegMessageWatch() {
  auto& s = State();
  std::lock_guard lock(s.WatchLock);
  s.Watches.erase(std::find(s.Watches.begin(), s.Watches.end(), this));
  --s.WatchCount;
}

std::string TFFmpegMessageWatch::Heard() const {
  std::lock_guard lock(State().WatchLock);
  return FHeard;
}

void NoteWatchedMessage(void* context, const char* format, va_list args) {
  auto& s = State();
  std::lock_guard lock(s.WatchLock);
  std::string piece;
  for (TFFmpegMessageWatch* watch : s.Watches) {
    if (watch->FContext != context || !watch->FHeard.empty()) continue;
    if (piece.empty()) piece = FormatPiece(format, args);
    if (piece.find(watch->FWords) == std::string::npos) continue;
    watch->FHeard = piece.substr(0, piece.find_last_not_of("\r\n") + 1);
  }
}

extern "C" void FFLogCallback(void* context, int level, const char* format, va_list args) {
  auto& s = State();
  level = StripColour(level);
  if (level <= AV_LOG_ERROR && s.WatchCount.load() > 0) NoteWatchedMessage(context, format, args);
  // FFmpeg hands every message to a custom callback, whatever its own level.
  // Past this test the assembly runs whether or not anybody listens: the
  // pending pieces and the repeat folding must not depend on when a handler
  // was set (a line logged before it still ends a run of repeats).
  if (level > s.FFmpegLevel.load()) return;

  // Neither needs the log lock: the prefix reads only the logging object.
  const std::string prefix = ContextPrefix(context);
  const std::string piece = FormatPiece(format, args);
  const std::uint32_t threadId = CurrentThreadIdForLog();

  std::vector<std::string> due;
  {
    std::lock_guard lock(s.LogLock);
    std::string& pending = s.Pending.FindOrAdd(threadId);
    std::string compared = pending.empty() ? prefix + piece : piece;
    // Folding looks at the last piece of any thread, not only this one.
    if (!compared.empty() && compared.back() == '\n' && compared == s.LastPiece) {
      ++s.RepeatCount;
      s.Pending.DropIfEmpty(threadId);
      return;
    }
    pending += compared;
    if (s.RepeatCount > 0) {
      due.push_back(FormatText("    Last message repeated %d times", s.RepeatCount));
      s.RepeatCount = 0;
    }
    s.LastPiece = std::move(compared);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      due.push_back(pending.substr(start, end - start));
    pending.erase(0, start);
    s.Pending.DropIfEmpty(threadId);
  }

  // Never under the log lock: delivery may wait for the main thread, which
  // logs through FFmpeg too. No exception may unwind into FFmpeg's C frames
  // (its own state would be left half-done), so a failing handler costs only
  // its line here.
  for (const auto& line : due) {
    try {
      GetFFLogger()->LogFFmpegLine(threadId, level, line);
    } catch (...) {
    }
  }
}

void LogMessage(void* sender, TLogLevel level, const std::string& text) {
  GetFFLogger()->LogMessage(sender, level, text);
}
