// The engine's log sink: every message of the engine and of FFmpeg reaches
// the one TFFLogger of the process, one line at a time.
#pragma once

#include "FFBaseComponent.h"
#include "MyUtils.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// FFmpeg level of a TLogLevel: (ordinal - 1) * 8.
int LogLevelToFFmpeg(TLogLevel level);
// TLogLevel of an FFmpeg level (colour bits masked off): trunc(L / 8) + 1, clamped.
TLogLevel FFmpegToLogLevel(int ffmpegLevel);

using TLogEvent = std::function<void(void* sender, std::uint32_t threadId, TLogLevel level,
                                     const std::string& message)>;

class TFFLogger : public TFFBaseComponent {
 public:
  // Replaces an automatically created logger; a second user-created logger
  // throws std::logic_error("Allow creating only one instance of TFFLogger.").
  TFFLogger();
  ~TFFLogger() override;

  TLogLevel LogLevel() const { return FLogLevel.load(); }
  void SetLogLevel(TLogLevel level);
  // "quiet" .. "debug" (any case) or a decimal integer; anything else throws
  // std::invalid_argument.
  void SetLogLevelByName(const std::string& name);
  void ApplyLogLevel();
  void HookFFmpegLog();

  std::atomic<bool> TriggerEventInMainThread{true};

  // The handler slot is copied under its own lock before each call, so it may
  // be set or cleared on the main thread while other threads log.
  void SetOnLog(TLogEvent handler);
  TLogEvent OnLog() const;

  void LogMessage(void* sender, TLogLevel level, const std::string& text);
  template <typename... Args>
  void LogMessageFmt(void* sender, TLogLevel level, std::string_view format, const Args&... args) {
    if (!Passes(level)) return;
    LogMessage(sender, level, FormatText(format, args...));
  }
  void LogFFmpegLine(std::uint32_t threadId, int ffmpegLevel, const std::string& line);

  bool CreatedAutomatically() const { return FAutomatic; }

 private:
  friend TFFLogger* GetFFLogger();
  struct TAutomatic {};
  explicit TFFLogger(TAutomatic);
  bool Passes(TLogLevel level) const;
  void Deliver(void* sender, std::uint32_t threadId, TLogLevel level, const std::string& text);

  std::atomic<TLogLevel> FLogLevel{llInfo};
  bool FAutomatic = false;
  mutable std::mutex FHandlerLock;
  TLogEvent FOnLog;
};

// While it lives, listens for an FFmpeg message at error level or above that
// an FFmpeg object (`context`, the object the library logs with) gives and
// that contains `words`, whatever the log level lets through: the library
// only warns of some faults that the engine must treat as failures.
class TFFmpegMessageWatch {
 public:
  TFFmpegMessageWatch(const void* context, std::string words);
  ~TFFmpegMessageWatch();
  TFFmpegMessageWatch(const TFFmpegMessageWatch&) = delete;
  TFFmpegMessageWatch& operator=(const TFFmpegMessageWatch&) = delete;

  // The first such message, without its line end; empty while none came.
  std::string Heard() const;

 private:
  friend void NoteWatchedMessage(void* context, const char* format, va_list args);
  const void* FContext;
  std::string FWords;
  std::string FHeard;  // under the unit's watch lock
};

// The current logger; creates an automatic one when there is none.
TFFLogger* GetFFLogger();

// True when a message of this FFmpeg level would reach an OnLog handler;
// callers skip building long reports nobody would see.
bool FFmpegLogWouldShow(int ffmpegLevel);

// The calling thread's id as the log reports it.
std::uint32_t CurrentThreadIdForLog();

// How many threads hold an unfinished FFmpeg line (a diagnostic for tests).
std::size_t FFLogPendingThreadCount();

// The callback installed into FFmpeg (av_log_set_callback).
extern "C" void FFLogCallback(void* context, int level, const char* format, va_list args);

// Engine-wide shorthands through GetFFLogger().
void LogMessage(void* sender, TLogLevel level, const std::string& text);
template <typename... Args>
void LogMessageFmt(void* sender, TLogLevel level, std::string_view format, const Args&... args) {
  GetFFLogger()->LogMessageFmt(sender, level, format, args...);
}
