#include "FFLog.h"

#include "FFLoad.h"

#include <unistd.h>
#include <sys/syscall.h>

// Placeholder until the sink is written.
int LogLevelToFFmpeg(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }
TLogLevel FFmpegToLogLevel(int) { return llInfo; }
TFFLogger::TFFLogger() {}
TFFLogger::TFFLogger(TAutomatic) { FAutomatic = true; }
TFFLogger::~TFFLogger() {}
void TFFLogger::SetLogLevel(TLogLevel level) { FLogLevel = level; }
void TFFLogger::SetLogLevelByName(const std::string&) {}
void TFFLogger::ApplyLogLevel() {}
void TFFLogger::HookFFmpegLog() {}
void TFFLogger::SetOnLog(TLogEvent handler) { std::lock_guard l(FHandlerLock); FOnLog = std::move(handler); }
TLogEvent TFFLogger::OnLog() const { std::lock_guard l(FHandlerLock); return FOnLog; }
bool TFFLogger::Passes(TLogLevel level) const { return level <= LogLevel(); }
void TFFLogger::LogMessage(void* sender, TLogLevel level, const std::string& text) {
  if (Passes(level)) Deliver(sender, CurrentThreadIdForLog(), level, text);
}
void TFFLogger::LogFFmpegLine(std::uint32_t, int, const std::string&) {}
void TFFLogger::Deliver(void* sender, std::uint32_t threadId, TLogLevel level, const std::string& text) {
  auto h = OnLog();
  if (h) h(sender, threadId, level, text);
}
TFFLogger* GetFFLogger() { static TFFLogger l{TFFLogger::TAutomatic{}}; return &l; }
std::uint32_t CurrentThreadIdForLog() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }
extern "C" void FFLogCallback(void*, int, const char*, va_list) {}
void LogMessage(void* sender, TLogLevel level, const std::string& text) {
  GetFFLogger()->LogMessage(sender, level, text);
}
