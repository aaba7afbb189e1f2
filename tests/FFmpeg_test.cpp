// The transcoder's lifecycle: start, the one end notice, stop and terminate
// without deadlock, clean-up of empty outputs, and the I/O time-out.
#include "FFmpeg.h"

#include "FakeTranscoder.h"
#include "Latin1Codec.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct TEndRecorder {
  std::mutex Lock;
  std::vector<std::thread::id> Threads;
  void Attach(TCustomFFmpeg& t) {
    t.OnEndNotice.Set([this](TCustomFFmpeg*) {
      std::lock_guard l(Lock);
      Threads.push_back(std::this_thread::get_id());
    });
  }
  std::size_t Count() {
    std::lock_guard l(Lock);
    return Threads.size();
  }
};

// One input and one output, as a task ready to start has.
void GiveFiles(TFakeTranscoder& t) {
  t.OpenInputFile("in.avi");
  t.SetOutputFile("out.mp4", TOutputOptions{});
}

// Collects the engine's log lines, delivered on the logging thread or handed
// to the main thread, with the threads they arrived on.
struct TLogCapture {
  std::mutex Lock;
  std::vector<std::string> Lines;
  std::vector<std::thread::id> Threads;
  const bool WasInMainThread = GetFFLogger()->TriggerEventInMainThread;
  explicit TLogCapture(bool inMainThread = false) {
    GetFFLogger()->TriggerEventInMainThread = inMainThread;
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel, const std::string& text) {
      std::lock_guard l(Lock);
      Lines.push_back(text);
      Threads.push_back(std::this_thread::get_id());
    });
  }
  ~TLogCapture() {
    GetFFLogger()->SetOnLog(nullptr);
    GetFFLogger()->TriggerEventInMainThread = WasInMainThread;
  }
  bool Has(const std::string& text) {
    std::lock_guard l(Lock);
    return std::find(Lines.begin(), Lines.end(), text) != Lines.end();
  }
  std::vector<std::thread::id> ThreadsOf(const std::string& text) {
    std::lock_guard l(Lock);
    std::vector<std::thread::id> found;
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (Lines[i] == text) found.push_back(Threads[i]);
    return found;
  }
};

// Stands in for FFmpeg's avcodec_free_context in the bound table while it
// lives, running `spy` before each real call: closing a codec is where
// libx264 prints its statistics.
class TFreeContextSpy {
 public:
  explicit TFreeContextSpy(std::function<void()> spy) {
    Real = FF.avcodec_free_context;
    Spy = std::move(spy);
    FF.avcodec_free_context = &Call;
  }
  ~TFreeContextSpy() {
    FF.avcodec_free_context = Real;
    Spy = nullptr;
  }

 private:
  static void Call(AVCodecContext** context) {
    if (Spy) Spy();
    Real(context);
  }
  static inline decltype(FF.avcodec_free_context) Real = nullptr;
  static inline std::function<void()> Spy;
};

// A transcode that fails half-way, leaving an encoder and a decoder in the
// open-codec lists for the run body to close.
class TLeftoverCodecTranscoder : public TFakeTranscoder {
 public:
  using TFakeTranscoder::TFakeTranscoder;
  TCodecContextPtr Encoder, Decoder;

 protected:
  void Transcode() override {
    Encoder.reset(FF.avcodec_alloc_context3(nullptr));
    Decoder.reset(FF.avcodec_alloc_context3(nullptr));
    {
      std::lock_guard lock(GlobalCodecLock());
      AddOpenCodec(FOpenEncoders, &Encoder);
      AddOpenCodec(FOpenDecoders, &Decoder);
    }
    TFakeTranscoder::Transcode();
  }
};

// A transcoder that writes its output for real (a WAV muxer on a file), so
// the clean-up has a true output to judge. A name containing "keep" gets a
// few bytes written at once.
class TOutputTranscoder : public TFFmpeg {
 public:
  using TFFmpeg::TFFmpeg;
  void SetOutputFile(const std::string& fileName, const TOutputOptions&) override {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "wav", fileName.c_str()), 0);
    ASSERT_GE(FF.avio_open2(&oc->pb, fileName.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), 0);
    if (fileName.find("keep") != std::string::npos) {
      const unsigned char bytes[] = {1, 2, 3, 4};
      FF.avio_write(oc->pb, bytes, sizeof bytes);
      FF.avio_flush(oc->pb);
    }
    AddOutputContext(oc);
  }
};

// Like TOutputTranscoder, but the output goes through our own I/O when its
// name takes the "unicode" URL form.
class TUnicodeOutputTranscoder : public TFFmpeg {
 public:
  using TFFmpeg::TFFmpeg;
  void SetOutputFile(const std::string& fileName, const TOutputOptions&) override {
    const std::string url = FileNameToURL(fileName);
    ASSERT_TRUE(IsUnicodeURL(url)) << url;
    AVFormatContext* oc = nullptr;
    ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "wav", url.c_str()), 0);
    TUnicodeIOPtr io;
    ASSERT_EQ(PrepareOutputContext(oc, url, io), 0);
    ASSERT_NE(io, nullptr);
    AddOutputContext(oc, std::move(io));
  }
};

}  // namespace

// With the libraries loaded, as in the application: the clean-up that comes
// first then really empties the file tables.
TEST(TranscoderStart, MissingFilesEndTheTaskAtOnceWithTheirText) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const struct {
    bool Input, Output;
    const char* Text;
  } cases[] = {
      {true, false, "At least one output file must be specified"},
      {false, true, "At least one input file must be specified"},
      {false, false, "At least one output file must be specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto plan = std::make_shared<TFakePlan>();
    TFakeTranscoder t(20, plan);
    if (c.Input) {
      ASSERT_TRUE(t.OpenInputFile("in.avi"));
    }
    if (c.Output) t.SetOutputFile("out.mp4", TOutputOptions{});
    TEndRecorder ends;
    ends.Attach(t);
    EXPECT_EQ(t.Start(true), nullptr);
    // No worker: the notice came from within Start, on this thread.
    ASSERT_EQ(ends.Count(), 1u);
    EXPECT_EQ(ends.Threads[0], std::this_thread::get_id());
    EXPECT_TRUE(t.HasError);
    EXPECT_EQ(t.ErrorText, c.Text);
    EXPECT_EQ(plan->Transcodes, 0);
  }
}

TEST(TranscoderStart, RunsOnceAndGivesOneNotice) {
  auto plan = std::make_shared<TFakePlan>();
  TFakeTranscoder t(20, plan);
  GiveFiles(t);
  TEndRecorder ends;
  ends.Attach(t);
  EXPECT_EQ(t.Start(false), nullptr);
  EXPECT_EQ(ends.Count(), 1u);
  EXPECT_TRUE(t.Completed);
  EXPECT_TRUE(t.Ended);
  EXPECT_EQ(t.Start(false), nullptr);
  EXPECT_EQ(t.Start(true), nullptr);
  t.Terminate(true);
  EXPECT_EQ(ends.Count(), 1u);
  EXPECT_EQ(plan->Transcodes, 1);
}

TEST(TranscoderStart, WorkerWaitsAtItsGateUntilResumed) {
  auto plan = std::make_shared<TFakePlan>();
  TFakeTranscoder t(20, plan);
  GiveFiles(t);
  auto worker = t.Start(true);
  ASSERT_NE(worker, nullptr);
  EXPECT_FALSE(plan->Entered.WaitFor(50ms));
  worker->Resume();
  EXPECT_TRUE(plan->Entered.WaitFor(5s));
  t.Stop(true);
  EXPECT_FALSE(t.Running);
}

TEST(TranscoderTerminate, NeverStartedTaskGetsOneNoticeWithoutError) {
  auto plan = std::make_shared<TFakePlan>();
  TFakeTranscoder t(20, plan);
  GiveFiles(t);
  TEndRecorder ends;
  ends.Attach(t);
  t.Terminate(true);
  ASSERT_EQ(ends.Count(), 1u);
  EXPECT_NE(ends.Threads[0], std::this_thread::get_id());
  EXPECT_FALSE(t.Completed);
  EXPECT_FALSE(t.HasError);
  t.Terminate(true);
  t.Terminate(false);
  EXPECT_EQ(t.Start(true), nullptr);
  EXPECT_EQ(ends.Count(), 1u);
}

TEST(TranscoderTerminate, DestructorWaitsForTheNoticeOnItsWay) {
  TEndRecorder ends;
  TEvent inNotice;
  {
    auto plan = std::make_shared<TFakePlan>();
    TFakeTranscoder t(20, plan);
    t.OnEndNotice.Set([&](TCustomFFmpeg*) {
      inNotice.Set();
      std::this_thread::sleep_for(100ms);
      std::lock_guard l(ends.Lock);
      ends.Threads.push_back(std::this_thread::get_id());
    });
    t.Terminate(false);
    ASSERT_TRUE(inNotice.WaitFor(5s));
    // The fake detaches its callbacks first; the base waits for the thread.
  }
  EXPECT_EQ(ends.Count(), 1u);
}

TEST(TranscoderStop, StopOnTheMainThreadServesTheWorkersHandOver) {
  TWatchdog watchdog(10s);
  TTestApp testApp;
  auto plan = std::make_shared<TFakePlan>();
  plan->Block = true;
  TEvent handingOver;
  std::atomic<bool> ranOnMain{false};
  plan->DuringTranscode = [&] {
    handingOver.Set();
    CallInMainThread([&] { ranOnMain = IsMainThread(); });
  };
  TFakeTranscoder t(20, plan);
  GiveFiles(t);
  t.Start(true)->Resume();
  ASSERT_TRUE(handingOver.WaitFor(5s));
  t.Stop(true);  // must not deadlock against the worker's hand-over
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(t.Running);
  EXPECT_FALSE(t.Completed);
}

TEST(TranscoderStop, TerminateOfARunningTaskStopsIt) {
  auto plan = std::make_shared<TFakePlan>();
  plan->Block = true;
  TFakeTranscoder t(20, plan);
  GiveFiles(t);
  TEndRecorder ends;
  ends.Attach(t);
  t.Start(true)->Resume();
  ASSERT_TRUE(plan->Entered.WaitFor(5s));
  t.Terminate(true);
  EXPECT_EQ(ends.Count(), 1u);
  EXPECT_FALSE(t.Completed);
  EXPECT_FALSE(t.HasError);
}

TEST(TranscoderCleanUp, FailedConversionLeavesNoEmptyOutputButKeepsWrittenOnes) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  const std::string input = dir.file("tone.wav");
  WriteToneWav(input, 0.5);
  struct TCase {
    std::string Output;
    bool Remains;
  };
  for (const TCase& c : {TCase{dir.file("empty.wav"), false}, TCase{dir.file("keep.wav"), true}}) {
    TOutputTranscoder t(20);
    ASSERT_TRUE(t.OpenInputFile(input)) << t.OpenErrorText();
    t.SetOutputFile(c.Output, TOutputOptions{});
    ASSERT_TRUE(std::filesystem::exists(c.Output));
    TEndRecorder ends;
    ends.Attach(t);
    t.Start(false);
    EXPECT_EQ(ends.Count(), 1u);
    // Until the transcode exists it fails honestly instead of claiming success.
    EXPECT_TRUE(t.HasError);
    EXPECT_FALSE(t.Completed);
    EXPECT_FALSE(t.ErrorText.empty());
    EXPECT_EQ(std::filesystem::exists(c.Output), c.Remains) << c.Output;
    EXPECT_EQ(t.InputCount(), 0);
    EXPECT_EQ(t.OutputCount(), 0);
    t.CleanUp();  // a second clean-up finds nothing left to free
  }
}

TEST(TranscoderCleanUp, ListedCodecsAreClosed) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  struct TProbe : TFFmpeg {
    using TFFmpeg::TFFmpeg;
    TCodecContextPtr Encoder;
    TCodecContextPtr Decoder;
    void Fill() {
      Encoder.reset(FF.avcodec_alloc_context3(nullptr));
      Decoder.reset(FF.avcodec_alloc_context3(nullptr));
      Encoder->stats_in = static_cast<char*>(FF.av_malloc(16));
      std::lock_guard lock(GlobalCodecLock());
      AddOpenCodec(FOpenEncoders, &Encoder);
      AddOpenCodec(FOpenDecoders, &Decoder);
    }
  } t(20);
  t.Fill();
  t.CloseListedEncoders();
  t.CloseListedDecoders();
  EXPECT_EQ(t.Encoder, nullptr);
  EXPECT_EQ(t.Decoder, nullptr);
}

TEST(TranscoderCodecLock, LeftoverCodecsAreClosedWithoutTheCodecLock) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  int closed = 0, closedUnderLock = 0;
  const TFreeContextSpy spy([&] {
    ++closed;
    if (GlobalCodecLock().try_lock())
      GlobalCodecLock().unlock();
    else
      ++closedUnderLock;
  });
  auto plan = std::make_shared<TFakePlan>();
  plan->FailText = "Error while opening encoder for output stream #0.0";
  TLeftoverCodecTranscoder t(20, plan);
  GiveFiles(t);
  t.Start(false);
  EXPECT_EQ(t.Encoder, nullptr);
  EXPECT_EQ(t.Decoder, nullptr);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(closedUnderLock, 0);
  EXPECT_EQ(t.ErrorText, "Error while opening encoder for output stream #0.0");
}

// The worker closes an encoder that logs as it closes, and its line waits for
// the main thread; the main thread meanwhile wants the codec lock (to open
// the probe decoder) and serves no hand-over until it has it.
TEST(TranscoderCodecLock, EncoderThatLogsAsItClosesDoesNotHoldUpTheMainThread) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  const TWatchdog watchdog(30s);
  TTestApp testApp;
  TLogCapture log(true);
  TEvent closing;
  const TFreeContextSpy spy([&] {
    closing.Set();
    LogMessage(nullptr, llQuiet, "encoder statistics");
  });
  auto plan = std::make_shared<TFakePlan>();
  plan->FailText = "Error while opening encoder for output stream #0.0";
  TLeftoverCodecTranscoder t(20, plan);
  GiveFiles(t);
  t.Start(true)->Resume();
  // The failure's own log line comes first and is served here.
  ASSERT_TRUE(TEventWaitPumpingFor(closing, 10s));
  { std::lock_guard lock(GlobalCodecLock()); }
  t.Stop(true);
  EXPECT_EQ(log.ThreadsOf("encoder statistics"),
            (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

TEST(TranscoderIOTimeout, BlockedOpenIsAbortedAfterTheTimeOut) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TWatchdog watchdog(20s);
  TLogCapture log;
  TSilentServer server;
  TFFmpeg t(20);
  t.IOTimeout = 500;
  const std::string url = "tcp://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_FALSE(t.OpenInputFile(url));
  EXPECT_TRUE(log.Has("connecting/reading/writing timeout"));
  EXPECT_EQ(t.OpenErrorText(), url + ": Interrupted function call");
}

TEST(TranscoderIOTimeout, StopWithoutWorkerCancelsAnOpenOnAnotherThread) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TWatchdog watchdog(20s);
  TLogCapture log;
  TSilentServer server;
  TFFmpeg t(20);
  t.IOTimeout = 60000;
  std::atomic<bool> opened{true};
  std::thread opener([&] { opened = t.OpenInputFile("tcp://127.0.0.1:" + std::to_string(server.Port())); });
  ASSERT_TRUE(server.Accepted.WaitFor(10s));
  t.Stop(false);
  opener.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(log.Has("connecting/reading/writing canceled"));
}

TEST(TranscoderIOTimeout, NoTimeOutMeansNoAbort) {
  TFFmpeg t(20);
  t.IOTimeout = 0;
  t.BeginIOStep();
  t.Stop(false);
  EXPECT_FALSE(t.CheckIOTimeout(&t));
  // Another transcoder's check never answers for this one.
  TFFmpeg other(20);
  other.IOTimeout = 1;
  other.BeginIOStep();
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(other.CheckIOTimeout(&t));
  EXPECT_TRUE(other.CheckIOTimeout(&other));
}

TEST(TranscoderUnicodeNames, InputAndEmptyOutputGoThroughTheUnicodeRoute) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TLatin1Codec latin1;
  TCodecScope scope(latin1);
  TTempDir dir;
  const std::string input = dir.file("\u89c6\u9891.wav");
  const std::string output = dir.file("\u8f93\u51fa.wav");
  WriteToneWav(input, 0.5);
  ASSERT_TRUE(IsUnicodeURL(FileNameToURL(input)));

  TUnicodeOutputTranscoder t(20);
  ASSERT_TRUE(t.OpenInputFile(input)) << t.OpenErrorText();
  ASSERT_NE(t.InputFile(0)->pb, nullptr);
  EXPECT_EQ(t.InputFile(0)->nb_streams, 1u);
  EXPECT_EQ(URLToFileName(t.InputFile(0)->url), input);
  t.SetOutputFile(output, TOutputOptions{});
  ASSERT_TRUE(std::filesystem::exists(output));
  t.Start(false);
  EXPECT_TRUE(t.HasError);
  // The clean-up finds the file behind the unicode URL and removes it empty.
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_TRUE(std::filesystem::exists(input));
}

TEST(TranscoderUnicodeNames, LocalNamesThatLookLikeProtocolsOpenAsFiles) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  const std::string input = dir.file("concat:a.wav");
  WriteToneWav(input, 0.2);
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(input)) << t.OpenErrorText();
  EXPECT_STREQ(t.InputFile(0)->iformat->name, "wav");
}
