// Small routines shared by the engine (and a few places of the application):
// path handling, file tests, a text splitter, the engine's text formatter,
// the hand-over of a call to the main thread and the wait that keeps serving
// such hand-overs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

// ---- paths ('/' is the only delimiter) -----------------------------------

std::string IncludeTrailingDelimiterW(const std::string& path);
// Everything up to and including the last '/'; empty when there is none.
std::string ExtractFilePathW(const std::string& name);
// Everything after the last '/'; the whole name when there is none.
std::string ExtractFileNameW(const std::string& name);
// True when the name exists and is not a folder.
bool FileExistsW(const std::string& name);
std::string ExpandFileNameW(const std::string& name);
// Size of a regular file; -1 for anything else (missing, folder, device).
std::int64_t GetFileSizeW(const std::string& name);

// head := text before the first delimiter; with remove the text keeps what
// follows it. Without a delimiter head is the whole text (emptied with remove).
// The text without blanks and control characters at either end.
std::string_view TrimText(std::string_view text);

void SplitFirst(std::string& text, std::string_view delimiter, bool remove, std::string& head);

// ---- numbers in option values ---------------------------------------------------
// Read in the C locale whatever the process locale. Integers take leading
// blanks, a sign and "0x" or "$" for hexadecimal; a text that is no number
// raises std::invalid_argument naming the text.

std::int32_t StrToIntC(std::string_view text);
std::int64_t StrToInt64C(std::string_view text);
double StrToFloatC(std::string_view text);

// ---- seek flags ------------------------------------------------------------

enum TSeekFlag : unsigned { sfBackward = 0, sfByte = 1, sfAny = 2, sfFrame = 3 };
using TSeekFlags = unsigned;  // a set: bit i stands for TSeekFlag i
constexpr TSeekFlags SeekFlag(TSeekFlag f) { return 1u << f; }
// FFmpeg's seek flags: 1 backward, 2 byte, 4 any, 8 frame; other bits dropped.
int SeekFlagsToInt(TSeekFlags flags);

// ---- the engine's text formatter ---------------------------------------------
// The engine's one exception type. Raised inside a task where the
// command-line transcoder would have ended the process (and by the reader
// where it cannot go on); the run body and the component operations catch it
// and keep its text as the task's or the component's error.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Switches the calling thread to the C locale while it lives. FFmpeg reads
// and writes numbers with strtod and printf, which follow the thread's
// locale (the application's may print "0,71"); the switch is per thread, so
// other tasks and the application keep theirs.
class TCLocaleScope {
 public:
  TCLocaleScope();
  ~TCLocaleScope();
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  void* FPrevious;  // the thread's locale_t before
};

// Log messages and exception texts follow the class library's format rules:
// "%d" takes 64-bit integers, "%f" without a precision gives two decimals,
// "%x" and "%p" are upper-case hexadecimal ("%p" of the full pointer width),
// "%s" takes text. Flags: '-' (left align), width, '.' precision, and '*' is
// not supported. A bad or missing argument prints as an empty field.

class TFormatArg {
 public:
  enum class Kind { Int, UInt, Float, Text, Pointer };
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                             !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T v) : FKind(Kind::Int), FInt(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T v) : FKind(Kind::UInt), FUInt(v) {}
  TFormatArg(bool v) : FKind(Kind::Int), FInt(v ? 1 : 0) {}
  TFormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  TFormatArg(float v) : FKind(Kind::Float), FFloat(v) {}
  TFormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
  TFormatArg(const std::string& v) : FKind(Kind::Text), FText(v) {}
  TFormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
  TFormatArg(const void* v) : FKind(Kind::Pointer), FPtr(v) {}
  TFormatArg(void* v) : FKind(Kind::Pointer), FPtr(v) {}

  Kind kind() const { return FKind; }
  std::int64_t asInt() const;
  std::uint64_t asUInt() const;
  double asFloat() const;
  std::string_view asText() const { return FText; }
  const void* asPointer() const { return FPtr; }

 private:
  Kind FKind;
  std::int64_t FInt = 0;
  std::uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FText;
  const void* FPtr = nullptr;
};

std::string FormatTextList(std::string_view format, std::initializer_list<TFormatArg> args);

template <typename... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  return FormatTextList(format, {TFormatArg(args)...});
}

// ---- main thread -----------------------------------------------------------

// True on the application object's thread, and on any thread when no
// application object exists.
bool IsMainThread();

// Runs `method` on the main thread and waits until it has run; an exception
// it raises is raised again in the caller. Direct on the main thread, and
// direct when there is no application object (engine tests without a UI).
void CallInMainThread(const std::function<void()>& method);

// Delivers the hand-overs (queued calls) waiting for the main thread. Never
// user input: a second click must not re-enter a stop that is under way.
// Does nothing off the main thread.
void PumpMessages();

// A manual-reset event (mutex + condition variable + flag). A waiter that
// sees it set may free it at once: Set touches the event only while it holds
// the event's lock, so once another thread can see the flag, Set is done.
class TEvent {
 public:
  explicit TEvent(bool signalled = false) : FSignalled(signalled) {}
  void Set();
  void Reset();
  bool IsSet() const;
  bool WaitFor(std::chrono::milliseconds timeout);
  void Wait();
  // Waits in steps of 20 ms; between steps, on the main thread, serves the
  // pending hand-overs so that threads waiting for the main thread can end.
  void WaitPumping();

  // Test seam: called by Set with the event just before it wakes the
  // waiters, so a test can stretch the moment between the flag and the
  // broadcast. Null (the default) calls nothing.
  using TBroadcastHook = void (*)(const TEvent* event);
  static void SetBroadcastHookForTests(TBroadcastHook hook);

 private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled;
};

// A process-wide engine lock that the main thread may take too (the codec
// lock, the preview lock). Holders must never wait for the main thread; as a
// second line of defence, a main thread that waits for the lock keeps serving
// the hand-overs queued for it, so a holder that logs (and so waits for the
// main thread) still gets through. Not recursive: taking it again on the
// thread that holds it raises std::logic_error instead of hanging.
class TEngineLock {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FHeld = false;
  std::thread::id FOwner;
};

// Waits until `done` returns true, in 20 ms steps, pumping on the main thread.
void WaitUntilPumping(const std::function<bool()>& done, std::condition_variable& cond,
                      std::unique_lock<std::mutex>& lock);
