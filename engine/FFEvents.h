// What the task component and its transcoders share without knowing FFmpeg:
// the worker priority and the handler slot every event lives in. Kept apart
// so the component's header can offer both without the transcoder's.
#pragma once

#include <mutex>
#include <utility>

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// An event handler slot that one thread may set or clear while others call
// it: the handler is copied under the slot's own short lock, then called
// without any lock.
template <typename F>
class THandlerSlot {
 public:
  void Set(F handler) {
    std::lock_guard lock(FLock);
    FHandler = std::move(handler);
  }
  F Get() const {
    std::lock_guard lock(FLock);
    return FHandler;
  }
  explicit operator bool() const {
    std::lock_guard lock(FLock);
    return static_cast<bool>(FHandler);
  }

 private:
  mutable std::mutex FLock;
  F FHandler;
};
