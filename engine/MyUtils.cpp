#include "MyUtils.h"

#include <locale.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include <sys/stat.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace fs = std::filesystem;

// ---- paths -------------------------------------------------------------------

std::string IncludeTrailingDelimiterW(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + '/';
}

std::string ExtractFilePathW(const std::string& name) {
  const auto pos = name.rfind('/');
  return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

std::string ExtractFileNameW(const std::string& name) {
  const auto pos = name.rfind('/');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

bool FileExistsW(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ExpandFileNameW(const std::string& name) {
  std::error_code ec;
  auto p = fs::absolute(fs::path(name), ec);
  if (ec) return name;
  return p.lexically_normal().string();
}

std::int64_t GetFileSizeW(const std::string& name) {
  // Only regular files have a size here: "/dev/null" reports 0 and must never
  // look like an empty output.
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

void SplitFirst(std::string& text, std::string_view delimiter, bool remove, std::string& head) {
  const auto pos = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (pos == std::string::npos) {
    head = text;
    if (remove) text.clear();
    return;
  }
  head = text.substr(0, pos);
  if (remove) text.erase(0, pos + delimiter.size());
}

// ---- numbers -------------------------------------------------------------------

namespace {

[[noreturn]] void NotAnInteger(std::string_view text) {
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

std::int64_t StrToInt64C(std::string_view text) {
  std::string_view t = TrimText(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) NotAnInteger(text);
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (magnitude > limit) NotAnInteger(text);
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::int32_t StrToIntC(std::string_view text) {
  const std::int64_t v = StrToInt64C(text);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    NotAnInteger(text);
  return static_cast<std::int32_t>(v);
}

double StrToFloatC(std::string_view text) {
  std::string_view t = TrimText(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
  return value;
}

int SeekFlagsToInt(TSeekFlags flags) { return static_cast<int>(flags & 0x0F); }

// ---- formatter ---------------------------------------------------------------

std::int64_t TFormatArg::asInt() const {
  switch (FKind) {
    case Kind::Int: return FInt;
    case Kind::UInt: return static_cast<std::int64_t>(FUInt);
    case Kind::Float: return static_cast<std::int64_t>(FFloat);
    case Kind::Pointer: return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(FPtr));
    case Kind::Text: break;
  }
  return 0;
}

std::uint64_t TFormatArg::asUInt() const {
  switch (FKind) {
    case Kind::Int: return static_cast<std::uint64_t>(FInt);
    case Kind::UInt: return FUInt;
    case Kind::Float: return static_cast<std::uint64_t>(FFloat);
    case Kind::Pointer: return reinterpret_cast<std::uintptr_t>(FPtr);
    case Kind::Text: break;
  }
  return 0;
}

double TFormatArg::asFloat() const {
  switch (FKind) {
    case Kind::Int: return static_cast<double>(FInt);
    case Kind::UInt: return static_cast<double>(FUInt);
    case Kind::Float: return FFloat;
    default: break;
  }
  return 0;
}

namespace {

std::string Pad(std::string s, int width, bool left) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    const std::string fill(static_cast<std::size_t>(width) - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}

// Digits with at least `precision` of them, the sign in front.
std::string WithMinDigits(std::string digits, bool negative, int precision) {
  if (precision > 0 && static_cast<int>(digits.size()) < precision)
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string FloatText(double v, char conv, int precision) {
  // Numbers are always printed with '.' whatever the process locale.
  char buf[512];
  const char* pattern = conv == 'e' ? "%.*E" : (conv == 'g' ? "%.*G" : "%.*f");
  if (conv == 'g' && precision < 0) precision = 15;
  if (conv == 'e' && precision < 0) precision = 15;
  if (precision < 0) precision = 2;
  std::snprintf(buf, sizeof buf, pattern, precision, v);
  std::string s(buf);
  const auto lc = localeconv();
  if (lc && lc->decimal_point && lc->decimal_point[0] && lc->decimal_point[0] != '.') {
    for (auto& c : s)
      if (c == lc->decimal_point[0]) c = '.';
  }
  if (conv == 'n') {  // thousands separators
    auto dot = s.find('.');
    std::string ip = s.substr(0, dot == std::string::npos ? s.size() : dot);
    const std::string rest = dot == std::string::npos ? "" : s.substr(dot);
    const bool neg = !ip.empty() && ip[0] == '-';
    if (neg) ip.erase(0, 1);
    for (int i = static_cast<int>(ip.size()) - 3; i > 0; i -= 3) ip.insert(i, ",");
    s = (neg ? "-" : "") + ip + rest;
  }
  return s;
}

}  // namespace

std::string FormatTextList(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    int width = -1, precision = -1;
    if (j < format.size() && format[j] == '-') {
      left = true;
      ++j;
    }
    if (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
      width = 0;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        width = width * 10 + (format[j++] - '0');
    }
    if (j < format.size() && format[j] == '.') {
      ++j;
      precision = 0;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        precision = precision * 10 + (format[j++] - '0');
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const char conv = static_cast<char>(std::tolower(static_cast<unsigned char>(format[j])));
    i = j;
    if (next == args.end()) continue;
    const TFormatArg& a = *next++;
    std::string field;
    switch (conv) {
      case 'd': {
        const std::int64_t v = a.asInt();
        const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        field = WithMinDigits(std::to_string(mag), v < 0, precision);
        break;
      }
      case 'u':
        field = WithMinDigits(std::to_string(a.asUInt()), false, precision);
        break;
      case 'x': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(a.asUInt()));
        field = WithMinDigits(buf, false, precision);
        break;
      }
      case 'p': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.asPointer())));
        field = buf;
        break;
      }
      case 'f': case 'e': case 'g': case 'n': case 'm':
        field = FloatText(a.asFloat(), conv == 'm' ? 'f' : conv, precision);
        break;
      case 's': {
        if (a.kind() == TFormatArg::Kind::Text) {
          field = std::string(a.asText());
        } else if (a.kind() == TFormatArg::Kind::Float) {
          field = FloatText(a.asFloat(), 'g', -1);
        } else {
          field = std::to_string(a.asInt());
        }
        if (precision >= 0 && static_cast<int>(field.size()) > precision) field.resize(precision);
        break;
      }
      default:
        break;
    }
    out += Pad(std::move(field), width, left);
  }
  return out;
}

// ---- main thread ------------------------------------------------------------

bool IsMainThread() {
  auto* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

namespace {

// ThreadSanitizer cannot see the futex-based locks of an uninstrumented Qt,
// so it would take everything handed to the main thread for a race. These
// marks tell it the order that Qt's posted-call queue gives: one token for
// the one queue, as its lock would be.
#if defined(__SANITIZE_THREAD__)
char PostedCallQueue;
void MarkHandOver() { __tsan_release(&PostedCallQueue); }
void MarkTakenOver() { __tsan_acquire(&PostedCallQueue); }
#else
void MarkHandOver() {}
void MarkTakenOver() {}
#endif

// One call handed to the main thread, shared by the caller and the posted
// functor: after the caller has gone on, nothing points into its stack.
struct THandOver {
  const std::function<void()>* Method = nullptr;  // used only before Done
  std::exception_ptr Failure;
  bool Ran = false;  // main thread only
  TEvent Done;
};

// The functor Qt posts. Each move marks the hand-over, so everything the
// caller did up to the last move (into Qt's slot object) happens before the
// call on the main thread.
class TPostedCall {
 public:
  explicit TPostedCall(std::shared_ptr<THandOver> call) : FCall(std::move(call)) { MarkHandOver(); }
  TPostedCall(TPostedCall&& other) noexcept : FCall(std::move(other.FCall)) { MarkHandOver(); }
  TPostedCall(const TPostedCall&) = delete;
  TPostedCall& operator=(const TPostedCall&) = delete;
  TPostedCall& operator=(TPostedCall&&) = delete;
  ~TPostedCall() {
    if (!FCall) return;  // moved from, on the caller's thread
    MarkTakenOver();
    // Dropped undelivered (the application went first): let the caller go on.
    if (!FCall->Ran) FCall->Done.Set();
  }

  void operator()() {
    MarkTakenOver();
    FCall->Ran = true;
    // Qt must never see an exception: it is raised again in the caller.
    try {
      (*FCall->Method)();
    } catch (...) {
      FCall->Failure = std::current_exception();
    }
    FCall->Done.Set();
  }

 private:
  std::shared_ptr<THandOver> FCall;
};

}  // namespace

void CallInMainThread(const std::function<void()>& method) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    method();
    return;
  }
  // A queued call and our own event rather than Qt's blocking connection:
  // the wait is then one that ThreadSanitizer sees.
  auto call = std::make_shared<THandOver>();
  call->Method = &method;
  QMetaObject::invokeMethod(app, TPostedCall(call), Qt::QueuedConnection);
  call->Done.Wait();
  // Taken out of the shared record, so the exception dies on this thread
  // with its last use, not later on the main thread.
  if (auto failure = std::exchange(call->Failure, nullptr)) std::rethrow_exception(failure);
}

void PumpMessages() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return;
  // Only queued calls: the blocking hand-overs of the engine's threads.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

namespace {
std::atomic<TEvent::TBroadcastHook> BroadcastHook{nullptr};
}  // namespace

void TEvent::SetBroadcastHookForTests(TBroadcastHook hook) { BroadcastHook = hook; }

void TEvent::Set() {
  // The broadcast happens under the lock: a waiter that sees the flag (in
  // IsSet, or in a timed wait that ran out) may free the event as soon as it
  // has it, and the last thing Set touches is then the lock it still holds,
  // which the waiter can only take after Set has let it go.
  std::lock_guard lock(FLock);
  FSignalled = true;
  if (const auto hook = BroadcastHook.load()) hook(this);
  FCond.notify_all();
}

void TEvent::Reset() {
  std::lock_guard lock(FLock);
  FSignalled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(FLock);
  return FSignalled;
}

bool TEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FLock);
  return FCond.wait_for(lock, timeout, [this] { return FSignalled; });
}

void TEvent::Wait() {
  std::unique_lock lock(FLock);
  FCond.wait(lock, [this] { return FSignalled; });
}

void TEvent::WaitPumping() {
  std::unique_lock lock(FLock);
  WaitUntilPumping([this] { return FSignalled; }, FCond, lock);
}

void WaitUntilPumping(const std::function<bool()>& done, std::condition_variable& cond,
                      std::unique_lock<std::mutex>& lock) {
  const bool pump = QCoreApplication::instance() != nullptr && IsMainThread();
  while (!done()) {
    if (cond.wait_for(lock, std::chrono::milliseconds(20), done)) return;
    if (pump) {
      lock.unlock();
      PumpMessages();
      lock.lock();
    }
  }
}

void TEngineLock::lock() {
  std::unique_lock guard(FLock);
  if (FHeld && FOwner == std::this_thread::get_id())
    throw std::logic_error("engine lock taken twice by one thread");
  // Pumps only on the main thread with an application object.
  WaitUntilPumping([this] { return !FHeld; }, FCond, guard);
  FHeld = true;
  FOwner = std::this_thread::get_id();
}

bool TEngineLock::try_lock() {
  std::lock_guard guard(FLock);
  if (FHeld) return false;
  FHeld = true;
  FOwner = std::this_thread::get_id();
  return true;
}

void TEngineLock::unlock() {
  std::lock_guard guard(FLock);
  FHeld = false;
  FOwner = std::thread::id();
  FCond.notify_all();
}

// ---- C locale scope ----------------------------------------------------------------

namespace {
locale_t CLocaleObject() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
}  // namespace

TCLocaleScope::TCLocaleScope() : FPrevious(CLocaleObject() ? ::uselocale(CLocaleObject()) : nullptr) {}

TCLocaleScope::~TCLocaleScope() {
  if (FPrevious) ::uselocale(static_cast<locale_t>(FPrevious));
}
