// The engine's log lines while the object lives: every line, or only those of
// one sender (a transcoder). Lines are taken on the thread that logs them.
#pragma once

#include "FFLog.h"

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

struct TLogLine {
  TLogLevel Level;
  std::string Text;
};

class TLogCapture {
 public:
  explicit TLogCapture(const void* sender = nullptr, TLogLevel level = llDebug) : FSender(sender) {
    GetFFLogger()->TriggerEventInMainThread = false;
    GetFFLogger()->SetLogLevel(level);
    GetFFLogger()->SetOnLog([this](void* from, std::uint32_t, TLogLevel lineLevel, const std::string& text) {
      if (FSender && from != FSender) return;
      std::function<void(const TLogLine&)> react;
      {
        std::lock_guard lock(FLock);
        FLines.push_back({lineLevel, text});
        react = FReact;
      }
      if (react) react(TLogLine{lineLevel, text});
    });
  }
  ~TLogCapture() {
    GetFFLogger()->SetOnLog(nullptr);
    GetFFLogger()->SetLogLevel(llInfo);
  }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // `react` sees each line taken, on the thread that logs it, before that
  // thread goes on: a test acts at a known point of the engine's work.
  void OnLine(std::function<void(const TLogLine&)> react) {
    std::lock_guard lock(FLock);
    FReact = std::move(react);
  }

  std::vector<TLogLine> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }
  bool Has(std::string_view part) const {
    for (const auto& line : Lines())
      if (line.Text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  const void* FSender;
  mutable std::mutex FLock;
  std::vector<TLogLine> FLines;
  std::function<void(const TLogLine&)> FReact;
};

// What the engine said at warning level and above, for a failure message.
inline std::string Complaints(const TLogCapture& log) {
  std::ostringstream out;
  for (const TLogLine& line : log.Lines())
    if (line.Level <= llWarning) out << "\n  log: " << line.Text;
  return out.str();
}
