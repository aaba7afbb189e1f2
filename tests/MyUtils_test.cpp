/*
 * Tests the helpers declared in MyUtils.h: splitting text and file paths, file existence and size
 * checks, the seek-flag mapping, and the printf-like FormatText, which must print a point even
 * under a comma locale. Most tests cover handing calls to the main thread. CallInMainThread,
 * PumpMessages, TEvent and TEngineLock are checked both with a TTestApp alive and without one. The
 * test without an application asserts that no QCoreApplication instance exists, so earlier tests
 * must not leave one alive.
 */
#include "MyUtils.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// ---- paths and files ------------------------------------------------------------

TEST(MyUtils, SplitFirstCutsAtTheFirstDelimiter) {
  // Remove true leaves only the part after the first delimiter in the text; false leaves the text
  // untouched. With no delimiter the head is the whole text and a removing split leaves it empty.
  const struct {
    std::string Text, Delimiter;
    bool Remove;
    std::string Head, Rest;
  } cases[] = {
      {"a=b=c", "=", true, "a", "b=c"},
      {"a=b=c", "=", false, "a", "a=b=c"},
      {"abc", "=", true, "abc", ""},
      {"abc", "=", false, "abc", "abc"},
      {"=x", "=", true, "", "x"},
      {"x=", "=", true, "x", ""},
      {"one<CRLF>two<CRLF>", "<CRLF>", true, "one", "two<CRLF>"},
      {"", "=", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " | " + c.Delimiter + (c.Remove ? " | remove" : ""));
    // The head starts as "stale", so every case proves SplitFirst overwrites it, even when it must
    // become empty.
    std::string text = c.Text, head = "stale";
    SplitFirst(text, c.Delimiter, c.Remove, head);
    EXPECT_EQ(head, c.Head);
    EXPECT_EQ(text, c.Rest);
  }
}

TEST(MyUtils, FilePathAndNameSplitAtTheLastSlash) {
  // The path keeps its trailing slash and the name is what follows it. A name without '/' yields
  // an empty path and the whole name, even with a drive-style colon.
  const struct {
    std::string Name, Path, FileName;
  } cases[] = {
      {"/x/y.mp4", "/x/", "y.mp4"},
      {"y.mp4", "", "y.mp4"},
      {"/", "/", ""},
      {"", "", ""},
      {"/x/y/", "/x/y/", ""},
      {"c:y.mp4", "", "c:y.mp4"},  // only '/' delimits here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExtractFilePathW(c.Name), c.Path);
    EXPECT_EQ(ExtractFileNameW(c.Name), c.FileName);
  }
}

TEST(MyUtils, IncludeTrailingDelimiterAddsOneSlash) {
  const struct {
    std::string Path, Expected;
  } cases[] = {{"", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a", "a/"}, {"/", "/"}};
  // A slash is appended only when the text does not already end in one, so an empty path becomes
  // "/".
  for (const auto& c : cases) EXPECT_EQ(IncludeTrailingDelimiterW(c.Path), c.Expected) << c.Path;
}

TEST(MyUtils, FileTestsAcceptOnlyRegularFiles) {
  TTempDir dir;
  WriteTextFile(dir.file("empty"), "");
  WriteTextFile(dir.file("three"), "abc");
  fs::create_directory(dir.file("folder"));
  // Size -1 marks anything without a regular-file size: a folder, a missing name, a device or an
  // empty name. An empty regular file reports 0, which is distinct from -1. The device still
  // counts as existing.
  const struct {
    std::string Name;
    bool Exists;
    std::int64_t Size;
  } cases[] = {
      {dir.file("folder"), false, -1}, {dir.file("missing"), false, -1},
      {dir.file("empty"), true, 0},    {dir.file("three"), true, 3},
      {"/dev/null", true, -1},         {"", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FileExistsW(c.Name), c.Exists);
    EXPECT_EQ(GetFileSizeW(c.Name), c.Size);
  }
}

TEST(MyUtils, SeekFlagsMapToFFmpegBits) {
  // Each flag maps to one bit in the low four: backward 1, byte 2, any 4, frame 8. Bits above
  // those are dropped, so 1u << 4 gives 0 and all ones give 15.
  const struct {
    TSeekFlags Flags;
    int Expected;
  } cases[] = {
      {0, 0},
      {SeekFlag(sfBackward), 1},
      {SeekFlag(sfByte), 2},
      {SeekFlag(sfAny), 4},
      {SeekFlag(sfFrame), 8},
      {SeekFlag(sfBackward) | SeekFlag(sfFrame), 9},
      {SeekFlag(sfBackward) | SeekFlag(sfByte) | SeekFlag(sfAny) | SeekFlag(sfFrame), 15},
      {1u << 4, 0},
      {0xFFFFFFFFu, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(SeekFlagsToInt(c.Flags), c.Expected) << c.Flags;
}

// ---- formatter ----------------------------------------------------------------------

TEST(MyUtils, FormatTextFollowsTheClassLibraryRules) {
  // Used only for its address in the pointer-width check after the table.
  int local = 0;
  // A fixed address lets the expected text show zero padding to sixteen upper-case hex digits.
  const void* pointer = reinterpret_cast<const void*>(std::uintptr_t{0x1234ABCD});
  // The expected strings fix several rules. %d takes the full 64-bit range, and %.2d pads digits
  // after the sign ("-01"). %f defaults to two decimals and also accepts an int. %x is upper case.
  // %s honours width and '-' but never truncates. A field with no argument prints nothing.
  const struct {
    std::string Actual;
    const char* Expected;
  } cases[] = {
      {FormatText("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {FormatText("%d", std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {FormatText("%d|%d", 42, -7), "42|-7"},
      {FormatText("%.2d", 5), "05"},
      {FormatText("%.2d", -1), "-01"},
      {FormatText("%.2d", 123), "123"},
      {FormatText("%5d|%-5d|", 42, 42), "   42|42   |"},
      {FormatText("%f", 1.5), "1.50"},
      {FormatText("%f", 2.0 / 3.0), "0.67"},
      {FormatText("%.3f", 3.14159), "3.142"},
      {FormatText("%f", 7), "7.00"},
      {FormatText("%x", 255), "FF"},
      {FormatText("%x", 0xDEADBEEFu), "DEADBEEF"},
      {FormatText("%p", pointer), "000000001234ABCD"},
      {FormatText("%p", static_cast<const void*>(nullptr)), "0000000000000000"},
      {FormatText("%s", std::string("abc")), "abc"},
      {FormatText("%s", "xyz"), "xyz"},
      {FormatText("[%5s]", "ab"), "[   ab]"},
      {FormatText("[%-5s]", "ab"), "[ab   ]"},
      {FormatText("[%2s]", "abcd"), "[abcd]"},
      {FormatText("100%%"), "100%"},
      {FormatText("%d%% of %s", 50, "it"), "50% of it"},
      {FormatText("%d and %d", 1), "1 and "},
      {FormatText("[%s]"), "[]"},
      {FormatText("no fields"), "no fields"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Actual, c.Expected);
  // Full pointer width, upper case, for any pointer.
  const std::string p = FormatText("%p", &local);
  // Two hex digits per byte of a pointer, whatever the platform width.
  EXPECT_EQ(p.size(), 2 * sizeof(void*));
  EXPECT_EQ(p.find_first_not_of("0123456789ABCDEF"), std::string::npos) << p;
}

TEST(MyUtils, FormatTextPrintsAPointUnderACommaLocale) {
  // The current numeric locale is saved so it can be restored before any assertion can end the
  // test early.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_TRUE(SetCommaDecimalLocale()) << "no comma-decimal locale could be made";
  const std::string f = FormatText("%f|%.3f", 1.5, 0.25);
  char native[32];
  // Plain snprintf under the same locale proves the comma is really in effect. Otherwise the point
  // in FormatText's output would prove nothing.
  std::snprintf(native, sizeof native, "%.1f", 1.5);
  std::setlocale(LC_NUMERIC, before.c_str());
  ASSERT_STREQ(native, "1,5");  // the locale really uses a comma
  EXPECT_EQ(f, "1.50|0.250");
}

// ---- main thread hand-over ---------------------------------------------------------

namespace {

// Its own exception type lets the worker prove that the exact type, not just some exception,
// crossed the hand-over.
struct TCustomFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

TEST(MyUtils, WithoutApplicationTheCallRunsOnTheCallingThread) {
  // This case needs no application object at all.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  std::thread::id ranOn, worker;
  bool workerIsMain = false;
  std::thread([&] {
    worker = std::this_thread::get_id();
    workerIsMain = IsMainThread();
    // With no application the call runs inline on the worker, which then counts as the main
    // thread.
    CallInMainThread([&] { ranOn = std::this_thread::get_id(); });
  }).join();
  EXPECT_EQ(ranOn, worker);
  EXPECT_TRUE(workerIsMain);
}

TEST(MyUtils, WorkerCallRunsOnTheMainThreadWhileItWaitsPumping) {
  const TWatchdog watchdog(std::chrono::seconds(60));
  TTestApp app;
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool workerIsMain = true;
  TEvent done;
  std::thread worker([&] {
    workerIsMain = IsMainThread();
    CallInMainThread([&] { ranOn = std::this_thread::get_id(); });
    done.Set();
  });
  // The worker stays blocked in CallInMainThread until the main thread runs its call, so the main
  // thread must keep serving calls while it waits.
  done.WaitPumping();
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_FALSE(workerIsMain);
  EXPECT_TRUE(IsMainThread());
}

TEST(MyUtils, ExceptionOfTheMainThreadCallReachesTheWorker) {
  const TWatchdog watchdog(std::chrono::seconds(60));
  TTestApp app;
  bool caughtCustom = false;
  std::string message;
  TEvent done;
  std::thread worker([&] {
    try {
      // The lambda throws on the main thread, and the exception is expected to resurface here with
      // its type and message.
      CallInMainThread([] { throw TCustomFailure("disk full"); });
    } catch (const TCustomFailure& e) {
      caughtCustom = true;
      message = e.what();
    } catch (...) {
    }
    done.Set();
  });
  done.WaitPumping();
  worker.join();
  EXPECT_TRUE(caughtCustom);
  EXPECT_EQ(message, "disk full");
}

TEST(MyUtils, CallOnTheMainThreadRunsAtOnce) {
  const TWatchdog watchdog(std::chrono::seconds(60));
  TTestApp app;
  std::thread::id ranOn;
  // On the main thread the call runs inline, and its exception propagates straight to the caller.
  CallInMainThread([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_THROW(CallInMainThread([] { throw TCustomFailure("at once"); }), TCustomFailure);
}

namespace {

// Counts delivered custom events, to tell them apart from queued method calls.
class TEventRecorder : public QObject {
 public:
  int CustomEvents = 0;

 protected:
  void customEvent(QEvent*) override { ++CustomEvents; }
};

}  // namespace

TEST(MyUtils, PumpMessagesDeliversQueuedCallsOnly) {
  TTestApp app;
  TEventRecorder target;
  bool called = false;
  // The target gets one posted user event and one queued lambda; PumpMessages is expected to run
  // only the lambda.
  QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 1)));
  QMetaObject::invokeMethod(&target, [&called] { called = true; }, Qt::QueuedConnection);

  // Off the main thread it does nothing.
  std::thread([] { PumpMessages(); }).join();
  EXPECT_FALSE(called);

  PumpMessages();
  EXPECT_TRUE(called);
  EXPECT_EQ(target.CustomEvents, 0);

  // The posted event was waiting all along; the ordinary loop delivers it.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(target.CustomEvents, 1);
}

TEST(MyUtils, EventIsAManualResetEvent) {
  TEvent event;
  EXPECT_FALSE(event.IsSet());
  // A wait on an unset event times out and returns false.
  EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));
  event.Set();
  // Manual reset: every wait passes until Reset.
  EXPECT_TRUE(event.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(event.WaitFor(std::chrono::milliseconds(0)));
  event.Wait();
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));

  // Passing true to the constructor starts the event already set.
  EXPECT_TRUE(TEvent(true).IsSet());

  TEvent fromWorker;
  std::thread worker([&] { fromWorker.Set(); });
  fromWorker.Wait();
  worker.join();
  EXPECT_TRUE(fromWorker.IsSet());
}

namespace {

// Stretches the broadcast of one chosen event, to show what a waiter can do
// between the flag and the broadcast.
std::atomic<const TEvent*> StretchedEvent{nullptr};
std::atomic<bool> StretchedBroadcastReached{false};

// The hook stalls only the chosen event. It then records that the broadcast step finished, so the
// waiter can tell whether the flag became visible first.
void StretchBroadcast(const TEvent* event) {
  if (event != StretchedEvent.load()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StretchedBroadcastReached = true;
}

}  // namespace

// The pattern of a transcoder's destruction: a waiter polls the run-done
// event (as a timed wait does between its steps) and frees it as soon as it
// is set. Set must be finished with the event by then.
TEST(MyUtils, WaiterThatSeesTheEventSetMayFreeItAtOnce) {
  // The destructor removes the hook and forgets the event even when an expectation fails.
  struct TUnhook {
    ~TUnhook() {
      TEvent::SetBroadcastHookForTests(nullptr);
      StretchedEvent = nullptr;
    }
  } unhook;
  StretchedBroadcastReached = false;
  auto event = std::make_unique<TEvent>();
  StretchedEvent = event.get();
  TEvent::SetBroadcastHookForTests(StretchBroadcast);

  std::thread setter([e = event.get()] { e->Set(); });
  while (!event->IsSet()) std::this_thread::yield();
  const bool broadcastDone = StretchedBroadcastReached;
  // Freeing the event here is only sound if Set has finished all of its work before the flag
  // becomes visible.
  event.reset();
  setter.join();
  EXPECT_TRUE(broadcastDone) << "the waiter saw the flag while Set still had the broadcast to do";
}

TEST(MyUtils, MainThreadWaitingForAnEngineLockServesHandOvers) {
  const TWatchdog watchdog(std::chrono::seconds(60));
  TTestApp app;
  TEngineLock lock;
  TEvent holding;
  bool ranOnMain = false;
  // The holder hands a call to the main thread (as a log line does) while the
  // main thread waits for the lock it holds.
  std::thread holder([&] {
    std::lock_guard guard(lock);
    holding.Set();
    CallInMainThread([&] { ranOnMain = IsMainThread(); });
  });
  holding.Wait();
  { std::lock_guard guard(lock); }
  holder.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MyUtils, EngineLockIsExclusiveAndRefusesItsHolderASecondTake) {
  TEngineLock lock;
  lock.lock();
  // A second take by the holder throws, and try_lock by the holder returns false instead of
  // throwing.
  EXPECT_THROW(lock.lock(), std::logic_error);
  EXPECT_FALSE(lock.try_lock());
  bool otherGotIt = true;
  // Another thread cannot take the lock while it is held.
  std::thread([&] { otherGotIt = lock.try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.unlock();
  std::thread([&] {
    otherGotIt = lock.try_lock();
    if (otherGotIt) lock.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}
