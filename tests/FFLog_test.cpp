/*
 * Tests of the engine's logging: how its own levels map to FFmpeg's numeric levels, the rule of
 * one user logger with an automatic fallback, level filtering of the engine's messages, and how
 * FFmpeg's piecewise av_log output is assembled into whole lines per thread with repeat folding.
 * Fake contexts whose first field points to an AVClass drive FFLogCallback directly through a real
 * va_list. TRecordingLogger captures delivered lines under a mutex on the logging thread. Later
 * tests use a Qt application and the real libraries to check main-thread delivery, exception
 * propagation, the installed hook and message watches. The current logger, the last line kept for
 * folding and FFmpeg's level are shared by the whole process, so each recording logger first
 * resets them through StartAtInfo.
 */
#include "FFLog.h"

#include "FFLoad.h"
#include "MyUtils.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- fake FFmpeg objects: the first field points to the class description -----

const char* FakeName(void*) { return "fake"; }
const char* ChildName(void*) { return "child"; }

// A nonzero parentOffset tells the callback where the parent context pointer lives inside the
// object; FakeClass passes 0 and so has no parent, while ChildClass passes the offset of
// TChildContext::Parent.
AVClass MakeClass(const char* className, const char* (*itemName)(void*), int parentOffset) {
  AVClass cls{};
  cls.class_name = className;
  cls.item_name = itemName;
  cls.version = LIBAVUTIL_VERSION_INT;
  cls.parent_log_context_offset = parentOffset;
  return cls;
}

const AVClass FakeClass = MakeClass("FakeClass", FakeName, 0);

struct TFakeContext {
  const AVClass* Class = &FakeClass;
};

// Parent holds another fake context whose prefix is printed before the child's; an orphan leaves
// it null and prints only its own prefix.
struct TChildContext {
  const AVClass* Class;
  void* Parent;
};

const AVClass ChildClass = MakeClass("ChildClass", ChildName, offsetof(TChildContext, Parent));

// Formats the address as zero-padded uppercase hex, the way the "[name @ address]" prefix shows
// it; the buffer holds two digits per byte plus the terminator, 17 chars on a 64-bit build.
std::string Hex(const void* p) {
  char text[2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

// FFmpeg hands the callback a va_list; build one the same way.
void CallLog(void* context, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The va_list is used by the callback once and only then ended; it must not be reused after this
  // call.
  FFLogCallback(context, level, format, args);
  va_end(args);
}

// One delivered line, holding all four arguments the OnLog handler receives.
struct TLine {
  void* Sender;
  std::uint32_t ThreadId;
  TLogLevel Level;
  std::string Text;
};

// Earlier tests of the same process may have moved FFmpeg's level (once the
// libraries are bound) and left a last line for repeat folding; start every
// test from info and from a line no test repeats. Call before OnLog is set.
void StartAtInfo(TFFLogger& logger) {
  logger.SetLogLevel(llInfo);
  // SetLogLevel stores info; ApplyLogLevel then pushes it out, so a level left by an earlier test
  // is undone.
  logger.ApplyLogLevel();
  static int start = 0;
  // No handler is set yet, so nobody hears this line, but it still becomes the last line for
  // folding; the counter makes it unique in each test, so a test's first line is never folded as a
  // repeat.
  CallLog(nullptr, AV_LOG_QUIET, "test start %d\n", ++start);
}

// A user logger that records its lines on the logging thread.
class TRecordingLogger {
 public:
  TRecordingLogger() {
    // Without main-thread delivery the handler runs on the calling thread at once, so no event
    // loop is needed and lines can be checked right after each call.
    Logger.TriggerEventInMainThread = false;
    StartAtInfo(Logger);
    Logger.SetOnLog([this](void* sender, std::uint32_t threadId, TLogLevel level, const std::string& text) {
      // Several threads may log at once, as in ThreadsAssembleTheirOwnPieces, so each push is
      // guarded.
      std::lock_guard lock(FLock);
      FLines.push_back({sender, threadId, level, text});
    });
  }
  // Returns a copy taken under the lock, so callers can inspect it while other threads keep
  // logging.
  std::vector<TLine> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& l : Lines()) texts.push_back(l.Text);
    return texts;
  }

  // Being a user logger, it becomes GetFFLogger() for the life of this object, so the free
  // LogMessage functions and the FFmpeg callback reach it.
  TFFLogger Logger;

 private:
  mutable std::mutex FLock;
  std::vector<TLine> FLines;
};

// Lets threads take turns in a fixed order.
class TTurns {
 public:
  // The predicate form rechecks the turn after every wakeup, so spurious wakeups do no harm.
  void WaitFor(int turn) {
    std::unique_lock lock(FLock);
    FCond.wait(lock, [&] { return FTurn == turn; });
  }
  void Next() {
    {
      std::lock_guard lock(FLock);
      ++FTurn;
    }
    // Notifies all waiters because each thread waits for a different turn; the lock is released
    // first, so woken threads need not block on it again.
    FCond.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  int FTurn = 0;
};

}  // namespace

// ---- level mappings ---------------------------------------------------------------

TEST(FFLogLevels, LogLevelToFFmpegIsOrdinalMinusOneTimesEight) {
  // Worked: llWarning, ordinal 4, gives (4 - 1) * 8 = 24, FFmpeg's warning; llQuiet, ordinal 0,
  // gives -8. The loop relies on llQuiet through llDebug having ordinals 0 to 7.
  const int expected[] = {-8, 0, 8, 16, 24, 32, 40, 48};
  for (int i = llQuiet; i <= llDebug; ++i)
    EXPECT_EQ(LogLevelToFFmpeg(static_cast<TLogLevel>(i)), expected[i]) << "ordinal " << i;
}

// The cases expect level / 8 + 1, truncated toward zero and clamped to llQuiet..llDebug: -7 / 8 is
// 0, giving llPanic; -15 / 8 is -1, giving llQuiet; 56 / 8 + 1 = 8, clamped to llDebug. Bits above
// the low byte carry a tint and are ignored, so 16 | (1 << 8) is still llError.
TEST(FFLogLevels, FFmpegLevelMapsBackTruncatedAndClamped) {
  struct {
    int FFmpeg;
    TLogLevel Level;
  } const cases[] = {
      {-100, llQuiet}, {-16, llQuiet},  {-15, llQuiet},   {-8, llQuiet},  {-7, llPanic},
      {0, llPanic},    {7, llPanic},    {8, llFatal},     {15, llFatal},  {16, llError},
      {24, llWarning}, {32, llInfo},    {39, llInfo},     {40, llVerbose}, {48, llDebug},
      {56, llDebug},   {48 | (134 << 8), llDebug}, {16 | (1 << 8), llError},
  };
  for (const auto& c : cases) EXPECT_EQ(FFmpegToLogLevel(c.FFmpeg), c.Level) << "FFmpeg level " << c.FFmpeg;
}

// ---- creation and the current logger ----------------------------------------------------

TEST(FFLogger, SecondUserLoggerIsRefused) {
  TFFLogger first;
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(GetFFLogger(), &first);
}

TEST(FFLogger, UserLoggerReplacesAutomaticOne) {
  // With no user logger alive, GetFFLogger makes and keeps an automatic one.
  TFFLogger* automatic = GetFFLogger();
  ASSERT_TRUE(automatic->CreatedAutomatically());
  EXPECT_EQ(GetFFLogger(), automatic);
  {
    TFFLogger user;
    EXPECT_FALSE(user.CreatedAutomatically());
    EXPECT_EQ(GetFFLogger(), &user);
  }
  // Destroying the current logger leaves none, so the next use makes a new one.
  TFFLogger* again = GetFFLogger();
  EXPECT_TRUE(again->CreatedAutomatically());
  TFFLogger user;
  EXPECT_EQ(GetFFLogger(), &user);
}

TEST(FFLogger, NewLoggerStartsAtInfoLevelWithMainThreadDelivery) {
  // Once FFmpeg is bound, a new logger takes its level from FFmpeg (see
  // NewLoggerTakesTheLevelTheEngineLastSet), so info is the start level only while nothing is
  // bound.
  if (FF.av_log_set_level != nullptr) GTEST_SKIP() << "an earlier test of this process set FFmpeg's level";
  TFFLogger logger;
  EXPECT_EQ(logger.LogLevel(), llInfo);
  EXPECT_TRUE(logger.TriggerEventInMainThread);
}

// Names match in any case; numbers are read as FFmpeg levels and mapped as above: "20" gives 20 /
// 8 + 1 = 3, llError; "-20" clamps to llQuiet; "99" clamps to llDebug; a leading "+" is accepted.
TEST(FFLogger, SetLogLevelByNameTakesNamesAndNumbers) {
  struct {
    const char* Name;
    TLogLevel Level;
  } const cases[] = {
      {"Warning", llWarning}, {"QUIET", llQuiet}, {"panic", llPanic},   {"Fatal", llFatal},
      {"error", llError},     {"info", llInfo},   {"VERBOSE", llVerbose}, {"debug", llDebug},
      {"20", llError},        {"-20", llQuiet},   {"48", llDebug},      {"99", llDebug},
      {"+24", llWarning},     {"0", llPanic},
  };
  TFFLogger logger;
  for (const auto& c : cases) {
    // Starting from a level other than the expected one makes a call that changed nothing fail the
    // check.
    logger.SetLogLevel(c.Level == llInfo ? llQuiet : llInfo);
    logger.SetLogLevelByName(c.Name);
    EXPECT_EQ(logger.LogLevel(), c.Level) << c.Name;
  }
}

TEST(FFLogger, SetLogLevelByNameRefusesOtherText) {
  TFFLogger logger;
  logger.SetLogLevel(llWarning);
  // Covers a leading space, trailing junk, a partial name, a fraction, a doubled sign and a number
  // out of int range; each refusal must leave the level as it was.
  for (const char* junk : {"abc", "", "12abc", " 8", "warn", "1.5", "+-3", "99999999999"}) {
    EXPECT_THROW(logger.SetLogLevelByName(junk), std::invalid_argument) << '"' << junk << '"';
    EXPECT_EQ(logger.LogLevel(), llWarning) << '"' << junk << '"';
  }
}

// ---- the engine's own messages --------------------------------------------------------------

TEST(FFLogger, LogMessageFiltersByLevelExceptVerboseAndQuiet) {
  // The cases expect that a quiet threshold lets through only quiet messages; otherwise verbose
  // and quiet messages always pass, and the rest pass when their ordinal is at most the threshold.
  struct {
    TLogLevel Threshold;
    TLogLevel Message;
    bool Delivered;
  } const cases[] = {
      {llError, llVerbose, true},  {llError, llInfo, false},  {llError, llError, true},
      {llError, llPanic, true},    {llError, llDebug, false}, {llError, llQuiet, true},
      {llQuiet, llQuiet, true},    {llQuiet, llVerbose, false}, {llQuiet, llPanic, false},
      {llPanic, llVerbose, true},  {llDebug, llDebug, true},  {llInfo, llWarning, true},
  };
  TRecordingLogger rec;
  int expected = 0;
  for (const auto& c : cases) {
    rec.Logger.SetLogLevel(c.Threshold);
    // The case index in the text keeps every text distinct, so a failure names its case.
    const std::string text = "level case " + std::to_string(expected) + "/" + std::to_string(c.Message);
    rec.Logger.LogMessage(&rec, c.Message, text);
    const auto lines = rec.Lines();
    if (c.Delivered) {
      // ASSERT rather than EXPECT, because lines.back() below needs a new line to exist.
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(expected + 1)) << text;
      EXPECT_EQ(lines.back().Text, text);
      ++expected;
    } else {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(expected)) << text;
    }
  }
}

TEST(FFLogger, LogMessageDeliversSenderThreadAndLevel) {
  TRecordingLogger rec;
  rec.Logger.SetLogLevel(llInfo);
  int sender = 0;
  // The free functions go through the current logger, rec.Logger; the debug line below is above
  // info and is dropped.
  LogMessage(&sender, llWarning, "through the current logger");
  LogMessageFmt(&sender, llError, "%d items of %s", 3, "text");
  LogMessageFmt(&sender, llDebug, "not shown %d", 1);
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Sender, &sender);
  EXPECT_EQ(lines[0].ThreadId, CurrentThreadIdForLog());
  EXPECT_EQ(lines[0].Level, llWarning);
  EXPECT_EQ(lines[0].Text, "through the current logger");
  EXPECT_EQ(lines[1].Level, llError);
  EXPECT_EQ(lines[1].Text, "3 items of text");
}

TEST(FFLogger, LogFFmpegLineIgnoresLogLevel) {
  TRecordingLogger rec;
  rec.Logger.SetLogLevel(llQuiet);
  // The threshold is quiet, yet the line arrives: sender is the logger itself, the thread id is
  // passed through and FFmpeg's 48 maps to llDebug.
  rec.Logger.LogFFmpegLine(1234, AV_LOG_DEBUG, "debug line");
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Sender, &rec.Logger);
  EXPECT_EQ(lines[0].ThreadId, 1234u);
  EXPECT_EQ(lines[0].Level, llDebug);
}

// ---- assembly of FFmpeg's pieces --------------------------------------------------------------

TEST(FFLogCallback, PiecesOfOneThreadFormOneLineWithTheFirstPiecesPrefix) {
  TRecordingLogger rec;
  TFakeContext ctx;
  // A piece without a newline is held for its thread: nothing is delivered yet and one thread has
  // pending text.
  CallLog(&ctx, AV_LOG_ERROR, "%s", "a");
  EXPECT_TRUE(rec.Lines().empty());
  EXPECT_EQ(FFLogPendingThreadCount(), 1u);
  CallLog(&ctx, AV_LOG_ERROR, "%c\n", 'b');
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The prefix comes from the first piece's context, using its item_name and address, with no
  // space before the text.
  EXPECT_EQ(lines[0].Text, "[fake @ " + Hex(&ctx) + "]ab");
  EXPECT_EQ(lines[0].Sender, &rec.Logger);
  EXPECT_EQ(lines[0].ThreadId, CurrentThreadIdForLog());
  EXPECT_EQ(lines[0].Level, llError);
  // A finished line leaves nothing behind for a thread id Linux may reuse.
  EXPECT_EQ(FFLogPendingThreadCount(), 0u);
}

TEST(FFLogCallback, ParentContextComesFirst) {
  TRecordingLogger rec;
  TFakeContext parent;
  TChildContext child{&ChildClass, &parent};
  CallLog(&child, AV_LOG_WARNING, "opened %d streams\n", 2);
  TChildContext orphan{&ChildClass, nullptr};
  CallLog(&orphan, AV_LOG_WARNING, "no parent\n");
  CallLog(nullptr, AV_LOG_WARNING, "no context\n");
  const auto lines = rec.Texts();
  ASSERT_EQ(lines.size(), 3u);
  // The parent's prefix comes first, separated by a space; a null parent and a null context each
  // just drop their part.
  EXPECT_EQ(lines[0], "[fake @ " + Hex(&parent) + "] [child @ " + Hex(&child) + "]opened 2 streams");
  EXPECT_EQ(lines[1], "[child @ " + Hex(&orphan) + "]no parent");
  EXPECT_EQ(lines[2], "no context");
}

TEST(FFLogCallback, SeveralLinesInOnePieceAndATailThatWaits) {
  TRecordingLogger rec;
  // Complete lines in one piece go out at once, while the unterminated tail waits for the next
  // piece of the thread.
  CallLog(nullptr, AV_LOG_ERROR, "one\ntwo\nthr");
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"one", "two"}));
  CallLog(nullptr, AV_LOG_ERROR, "ee\n");
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(FFLogCallback, RepeatedLinesFoldIntoACount) {
  TRecordingLogger rec;
  // The first line goes out, and the next two are only counted, not delivered.
  for (int i = 0; i < 3; ++i) CallLog(nullptr, AV_LOG_ERROR, "x repeated\n");
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"x repeated"}));
  // A different line first flushes the count with four spaces of indent, then goes out itself.
  CallLog(nullptr, AV_LOG_WARNING, "y after\n");
  EXPECT_EQ(rec.Texts(),
            (std::vector<std::string>{"x repeated", "    Last message repeated 2 times", "y after"}));
  // The count line goes out at the level of the message that ended the run.
  EXPECT_EQ(rec.Lines()[1].Level, llWarning);
}

// A handler may come and go (the application sets its own only once its
// log window exists): what FFmpeg logged meanwhile still counts.
TEST(FFLogCallback, LinesNobodyHearsStillCountForFoldingAndAssembly) {
  TRecordingLogger rec;
  // The handler is saved and restored, so the test runs with the same handler before and after.
  const TLogEvent handler = rec.Logger.OnLog();
  CallLog(nullptr, AV_LOG_ERROR, "heard line\n");
  rec.Logger.SetOnLog(nullptr);
  // Unheard, yet it becomes the last line, so the second "heard line" below is not folded into the
  // first.
  CallLog(nullptr, AV_LOG_ERROR, "unheard line\n");
  // This half stays pending while no handler is set and joins its second half once one is back.
  CallLog(nullptr, AV_LOG_ERROR, "first half, ");
  rec.Logger.SetOnLog(handler);
  CallLog(nullptr, AV_LOG_ERROR, "second half\n");
  CallLog(nullptr, AV_LOG_ERROR, "heard line\n");
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"heard line", "first half, second half", "heard line"}));
}

TEST(FFLogCallback, ThreadsAssembleTheirOwnPieces) {
  TRecordingLogger rec;
  TTurns turns;
  std::uint32_t idA = 0, idB = 0;
  std::thread a([&] {
    idA = CurrentThreadIdForLog();
    turns.WaitFor(0);
    // Turns force the order A1, B1, A2, B2, so each thread's pending piece must be kept apart by
    // thread id.
    CallLog(nullptr, AV_LOG_ERROR, "first half of A, ");
    turns.Next();
    turns.WaitFor(2);
    CallLog(nullptr, AV_LOG_ERROR, "second half of A\n");
    turns.Next();
  });
  std::thread b([&] {
    idB = CurrentThreadIdForLog();
    turns.WaitFor(1);
    CallLog(nullptr, AV_LOG_ERROR, "first half of B, ");
    turns.Next();
    turns.WaitFor(3);
    CallLog(nullptr, AV_LOG_ERROR, "second half of B\n");
    turns.Next();
  });
  a.join();
  b.join();
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "first half of A, second half of A");
  EXPECT_EQ(lines[0].ThreadId, idA);
  EXPECT_EQ(lines[1].Text, "first half of B, second half of B");
  EXPECT_EQ(lines[1].ThreadId, idB);
  EXPECT_EQ(FFLogPendingThreadCount(), 0u);
}

TEST(FFLogCallback, RepeatFoldingSpansThreads) {
  TRecordingLogger rec;
  CallLog(nullptr, AV_LOG_ERROR, "shared line\n");
  // The last line is shared by all threads, so another thread's identical line counts as a repeat.
  std::thread([] { CallLog(nullptr, AV_LOG_ERROR, "shared line\n"); }).join();
  CallLog(nullptr, AV_LOG_ERROR, "other line\n");
  EXPECT_EQ(rec.Texts(),
            (std::vector<std::string>{"shared line", "    Last message repeated 1 times", "other line"}));
}

TEST(FFLogCallback, LongMessagesArriveWhole) {
  TRecordingLogger rec;
  // Around the first buffer's size, and well past it.
  for (std::size_t length : {2046u, 2047u, 2048u, 2049u, 5000u}) {
    // The %c conversion after a long %s makes formatting pass the buffer's limit mid-message, e.g.
    // 2047 + 1 chars for length 2048.
    const std::string text(length - 1, static_cast<char>('a' + length % 26));
    CallLog(nullptr, AV_LOG_ERROR, "%s%c\n", text.c_str(), 'Z');
    const auto lines = rec.Texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), text + "Z") << "length " << length;
  }
  EXPECT_EQ(rec.Lines().size(), 5u);
}

TEST(FFLogCallback, MessagesAboveFFmpegsLevelAreDropped) {
  TRecordingLogger rec;
  // The engine's copy of FFmpeg's level starts at info while nothing is bound.
  CallLog(nullptr, AV_LOG_VERBOSE, "verbose is above info\n");
  // Tint bits are ignored when comparing: debug with a tint is still above info, while tinted info
  // below passes and maps to llInfo.
  CallLog(nullptr, AV_LOG_DEBUG | (20 << 8), "tinted debug is above info\n");
  CallLog(nullptr, AV_LOG_INFO | (134 << 8), "tinted info passes\n");
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, "tinted info passes");
  EXPECT_EQ(lines[0].Level, llInfo);
}

// ---- delivery on the main thread ---------------------------------------------------------------

TEST(FFLogger, WorkerLinesAreDeliveredOnTheMainThread) {
  TTestApp testApp;
  auto& app = testApp.app();
  TFFLogger logger;
  StartAtInfo(logger);
  // A new logger delivers on the main thread by default, which this test relies on.
  ASSERT_TRUE(logger.TriggerEventInMainThread);
  std::vector<TLine> lines;
  std::vector<bool> onMain;
  logger.SetOnLog([&](void* sender, std::uint32_t threadId, TLogLevel level, const std::string& text) {
    onMain.push_back(QThread::currentThread() == app.thread());
    lines.push_back({sender, threadId, level, text});
  });
  std::uint32_t workerId = 0;
  TEvent done;
  std::thread worker([&] {
    workerId = CurrentThreadIdForLog();
    logger.LogMessage(nullptr, llError, "from the worker");
    CallLog(nullptr, AV_LOG_ERROR, "ffmpeg from the worker\n");
    // The worker's calls wait for delivery, so both lines are handled by the time done is set.
    done.Set();
  });
  // Lines reach the handler only while the main thread processes events, so waiting here must pump
  // them.
  done.WaitPumping();
  worker.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  EXPECT_EQ(lines[0].Text, "from the worker");
  EXPECT_EQ(lines[0].ThreadId, workerId);
  EXPECT_EQ(lines[1].Text, "ffmpeg from the worker");
  EXPECT_EQ(lines[1].ThreadId, workerId);
}

// The handler throws on the main thread; the exception must come back out of the worker's
// LogMessage call.
TEST(FFLogger, HandlerFailureReachesTheLoggingThread) {
  TTestApp testApp;
  TFFLogger logger;
  StartAtInfo(logger);
  logger.SetOnLog([](void*, std::uint32_t, TLogLevel, const std::string& text) {
    throw std::runtime_error("handler failed on " + text);
  });
  std::string caught;
  TEvent done;
  std::thread worker([&] {
    try {
      logger.LogMessage(nullptr, llError, "line");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done.Set();
  });
  done.WaitPumping();
  worker.join();
  EXPECT_EQ(caught, "handler failed on line");
}

// ---- the hook in the real library --------------------------------------------------------------

TEST(FFLogHook, AvLogReachesOnLogThroughTheHook) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TRecordingLogger rec;
  // SetLogLevel also sets FFmpeg's own level, so the warning below is dropped inside av_log.
  rec.Logger.SetLogLevel(llError);
  EXPECT_EQ(FF.av_log_get_level(), AV_LOG_ERROR);
  FF.av_log(nullptr, AV_LOG_ERROR, "real %s %d\n", "library", 42);
  FF.av_log(nullptr, AV_LOG_WARNING, "above the level\n");
  rec.Logger.SetLogLevel(llInfo);
  EXPECT_EQ(FF.av_log_get_level(), AV_LOG_INFO);
  TFakeContext ctx;
  FF.av_log(&ctx, AV_LOG_INFO, "with a context\n");
  const auto lines = rec.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "real library 42");
  EXPECT_EQ(lines[0].Level, llError);
  EXPECT_EQ(lines[0].Sender, &rec.Logger);
  EXPECT_EQ(lines[1].Text, "[fake @ " + Hex(&ctx) + "]with a context");
  EXPECT_EQ(lines[1].Level, llInfo);
}

TEST(FFLogHook, NewLoggerTakesTheLevelTheEngineLastSet) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  {
    TFFLogger first;
    // The first logger sets FFmpeg's level to warning; once it is gone, the second reads that
    // level back from FFmpeg.
    first.SetLogLevel(llWarning);
    EXPECT_EQ(FF.av_log_get_level(), AV_LOG_WARNING);
  }
  TFFLogger second;
  EXPECT_EQ(second.LogLevel(), llWarning);
}

TEST(FFLogHook, AWatchHearsItsObjectsErrorsWhateverTheLevel) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TRecordingLogger rec;
  rec.Logger.SetLogLevel(llQuiet);
  TFakeContext watched, other;
  {
    // The watch keeps only the first error or worse from the watched object whose text contains
    // the phrase; other objects, warnings and non-matching errors are ignored.
    const TFFmpegMessageWatch watch(&watched, "will be unreadable");
    FF.av_log(&other, AV_LOG_ERROR, "%s will be unreadable\n", "another object's file");
    FF.av_log(&watched, AV_LOG_WARNING, "a warning will be unreadable\n");
    FF.av_log(&watched, AV_LOG_ERROR, "nothing to see\n");
    EXPECT_EQ(watch.Heard(), "");
    FF.av_log(&watched, AV_LOG_ERROR | (20 << 8), "%s rawvideo cannot be written, output file will be unreadable\n",
              "yuv444p10le");
    // A later match does not replace the first one heard, and the tint bits above did not stop the
    // match.
    FF.av_log(&watched, AV_LOG_FATAL, "a later one will be unreadable too\n");
    EXPECT_EQ(watch.Heard(), "yuv444p10le rawvideo cannot be written, output file will be unreadable");
  }
  // The watch has gone with its scope (a message for it now would touch freed
  // memory), and the quiet level let nothing through to the log.
  FF.av_log(&watched, AV_LOG_ERROR, "after the watch: will be unreadable\n");
  // The quiet level kept every message, watched or not, out of the log.
  EXPECT_TRUE(rec.Lines().empty());
}
