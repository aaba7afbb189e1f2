// The task component's sequencing: busy rule, threaded and inline runs,
// notices and their order, stopping and clearing. Driven through fake
// transcoders; the real-file cases load the libraries.
#include "FFEncode.h"

#include "FakeTranscoder.h"
#include "FFLoad.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Collects the termination notices of a run.
struct TNoticeLog {
  std::mutex Lock;
  std::vector<TTerminateInfo> Notices;
  std::vector<std::thread::id> Threads;
  TEvent AllEnded;

  // Records the notice and its thread under the lock, then sets the event only after the lock is
  // released, so a waiter woken by AllEnded always finds the -1 notice already in Notices.
  void Add(const TTerminateInfo& info) {
    {
      std::lock_guard l(Lock);
      Notices.push_back(info);
      // Kept index-aligned with Notices, so Threads[i] is the thread that delivered notice i.
      Threads.push_back(std::this_thread::get_id());
    }
    // Only the all-tasks notice (TaskIndex -1) sets AllEnded; per-task notices never wake a
    // waiter.
    if (info.TaskIndex == -1) AllEnded.Set();
  }
  // Returns a copy, so the caller can read it while workers may still be adding notices.
  std::vector<TTerminateInfo> Snapshot() {
    std::lock_guard l(Lock);
    return Notices;
  }
};

// An encoder whose tasks are fakes following the given plans, in order.
struct TFakeEncoder {
  TFFEncoder Encoder;
  // Plan i drives the i-th transcoder the factory builds, so tests adjust the plans before
  // StartTask; a test may also set fields while a task runs, such as Release.
  std::vector<std::shared_ptr<TFakePlan>> Plans;
  // Counts factory calls; it selects the next plan and is bumped inside the factory, on whatever
  // thread calls it.
  std::atomic<int> Made{0};
  // Every transcoder made, in order (owned by the encoder's task list).
  std::vector<TFakeTranscoder*> Transcoders;

  // With TFakeEncoder f(2), the first two transcoders get Plans[0] and Plans[1]; a third, like the
  // one built for "third.avi" after ClearTasks in the preview test, gets a fresh default plan
  // because Made is then 2.
  explicit TFakeEncoder(int tasks) {
    for (int i = 0; i < tasks; ++i) Plans.push_back(std::make_shared<TFakePlan>());
    // The factory captures this, so the TFakeEncoder must stay at one address for as long as the
    // encoder can call it.
    Encoder.SetTranscoderFactory([this](int maxFiles) {
      auto plan = Made < static_cast<int>(Plans.size()) ? Plans[static_cast<std::size_t>(Made)]
                                                        : std::make_shared<TFakePlan>();
      ++Made;
      auto t = std::make_unique<TFakeTranscoder>(maxFiles, plan);
      // Kept as raw pointers for inspection only; ownership passes to the encoder through the
      // returned unique_ptr.
      Transcoders.push_back(t.get());
      return t;
    });
  }
  // Adds `count` tasks with an input and an output each.
  void AddTasks(int count) {
    // Indices are expected to be 0, 1, 2..., so the task list must be empty when AddTasks is
    // called.
    for (int i = 0; i < count; ++i) {
      const int index = Encoder.AddTask("input" + std::to_string(i) + ".avi");
      // ASSERT in a void helper returns only from this helper on failure; the calling test goes on
      // running.
      ASSERT_EQ(index, i) << Encoder.LastError();
      ASSERT_TRUE(Encoder.SetOutputFile(index, "output" + std::to_string(i) + ".mp4")) << Encoder.LastError();
    }
  }
};

// Waits for the all-tasks notice, serving hand-overs when on the main thread.
void WaitAllEnded(TNoticeLog& log) {
  // Ten seconds bounds a hung run; on timeout this fails and returns, and the caller continues
  // with what it has logged.
  ASSERT_TRUE(TEventWaitPumpingFor(log.AllEnded, 10s)) << "no all-tasks notice";
}

}  // namespace

// ---- busy rule -------------------------------------------------------------------

TEST(TaskComponentBusyRule, EveryListOperationRefusesWhileWorkingUntilCleared) {
  TFakeEncoder f(1);
  f.AddTasks(1);
  // The first task holds inside its transcode until Release is set, keeping the run busy for every
  // check below.
  f.Plans[0]->Block = true;
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  // An argument of 1 runs tasks one at a time on workers; the tests below use 0 for an inline run
  // and 2 for two at once.
  f.Encoder.StartTask(1);
  // Waiting for Entered makes sure the worker is really inside the task before the busy rule is
  // probed.
  ASSERT_TRUE(f.Plans[0]->Entered.WaitFor(5s));

  struct TCase {
    const char* Text;
    std::function<void()> Call;
  };
  TOutputOptions out;
  // Each refusal must carry exactly this text, naming the refused operation.
  const std::vector<TCase> cases = {
      {"Cannot AddTask while working.", [&] { f.Encoder.AddTask("x.avi"); }},
      {"Cannot AddInputFile while working.", [&] { f.Encoder.AddInputFile(0, "x.avi"); }},
      {"Cannot SetOutputFile while working.", [&] { f.Encoder.SetOutputFile(0, "x.mp4", &out); }},
      {"Cannot RemoveTask while working.", [&] { f.Encoder.RemoveTask(0); }},
      {"Cannot StartTask while working.", [&] { f.Encoder.StartTask(1); }},
      {"Cannot ClearTasks while working.", [&] { f.Encoder.ClearTasks(); }},
  };
  // After the run has ended ClearTasks is the one call allowed, and it would empty the list, so
  // the second pass leaves it out.
  auto checkAll = [&](bool includeClear) {
    for (const auto& c : cases) {
      if (!includeClear && std::string(c.Text) == "Cannot ClearTasks while working.") continue;
      // FFmpegException is caught first so that, should it derive from std::runtime_error, it
      // cannot pass as a correct refusal.
      try {
        c.Call();
        ADD_FAILURE() << "no exception for " << c.Text;
      } catch (const FFmpegException&) {
        ADD_FAILURE() << "the busy rule must not raise FFmpegException: " << c.Text;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.Text);
      }
    }
  };
  checkAll(true);
  // The refused AddTask and RemoveTask left the list unchanged at one task.
  EXPECT_EQ(f.Encoder.TaskCount(), 1);

  // Releasing the blocked task lets the run finish; the list is then ended but not yet cleared.
  f.Plans[0]->Release.Set();
  WaitAllEnded(log);
  // Ended but not cleared: the list still may not change.
  checkAll(false);
  f.Encoder.ClearTasks();
  EXPECT_FALSE(f.Encoder.Working());
  EXPECT_EQ(f.Encoder.TaskCount(), 0);
  // After clearing, indices start again from 0.
  EXPECT_EQ(f.Encoder.AddTask("again.avi"), 0);
}

// ---- threaded run ---------------------------------------------------------------------

TEST(TaskComponentThreaded, ThreeTasksGiveFourNoticesInOrderAndAllEndedWaitsForSlowHandler) {
  TFakeEncoder f(3);
  f.AddTasks(3);
  TNoticeLog log;
  std::atomic<bool> lastTaskHandlerReturned{false};
  std::atomic<bool> sawReturnedBeforeAll{false};
  std::atomic<bool> clearSucceeded{false};
  f.Encoder.OnTerminate.Set([&](void* sender, const TTerminateInfo& info) {
    EXPECT_EQ(sender, &f.Encoder);
    if (info.TaskIndex == 2) {
      // Holds up the last task's notice; sawReturnedBeforeAll later shows the -1 notice did not
      // begin until this handler returned.
      std::this_thread::sleep_for(200ms);  // a slow handler
      lastTaskHandlerReturned = true;
    }
    if (info.TaskIndex == -1) {
      sawReturnedBeforeAll = lastTaskHandlerReturned.load();
      try {
        // In a threaded run, clearing from inside the all-tasks notice is allowed; the inline test
        // below expects the opposite.
        f.Encoder.ClearTasks();
        clearSucceeded = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    // Logged after the clear attempt, so AllEnded is set only once ClearTasks has returned and
    // TaskCount can be read without a race.
    log.Add(info);
  });
  f.Encoder.StartTask(1);
  WaitAllEnded(log);

  const auto notices = log.Snapshot();
  // Three task notices plus the single all-tasks notice make four.
  ASSERT_EQ(notices.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(notices[static_cast<std::size_t>(i)].TaskIndex, i);
    EXPECT_TRUE(notices[static_cast<std::size_t>(i)].Completed);
    EXPECT_FALSE(notices[static_cast<std::size_t>(i)].HasError);
  }
  EXPECT_EQ(notices[3].TaskIndex, -1);
  EXPECT_TRUE(notices[3].Completed);
  EXPECT_FALSE(notices[3].HasError);
  EXPECT_TRUE(notices[3].ErrorText.empty());
  EXPECT_TRUE(sawReturnedBeforeAll);
  EXPECT_TRUE(clearSucceeded);
  EXPECT_EQ(f.Encoder.TaskCount(), 0);
  // One at a time, each on a worker of its own.
  for (const auto& plan : f.Plans) {
    EXPECT_EQ(plan->Transcodes, 1);
    // The plan records the thread that transcoded; it must differ from the test thread.
    EXPECT_NE(plan->TranscodeThread.load(), std::this_thread::get_id());
  }
}

TEST(TaskComponentThreaded, FailedTaskReportsItsErrorAndTheRunGoesOn) {
  TFakeEncoder f(2);
  f.AddTasks(2);
  // Only the first task fails; its text must come back unchanged as that notice's ErrorText.
  f.Plans[0]->FailText = "Could not write header for output file #0";
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  f.Encoder.StartTask(1);
  WaitAllEnded(log);
  const auto notices = log.Snapshot();
  // Two task notices and one all-tasks notice: the failure did not stop the second task.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_TRUE(notices[0].HasError);
  // A failed task has HasError set and Completed cleared.
  EXPECT_FALSE(notices[0].Completed);
  EXPECT_EQ(notices[0].ErrorText, "Could not write header for output file #0");
  EXPECT_FALSE(notices[1].HasError);
  EXPECT_TRUE(notices[1].Completed);
  EXPECT_EQ(notices[2].TaskIndex, -1);
}

TEST(TaskComponentThreaded, ThrowingHandlerDoesNotHoldUpTheAllTasksNotice) {
  TFakeEncoder f(2);
  f.AddTasks(2);
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    // Logging before throwing means all three notices are recorded even though the handler throws
    // for tasks 0 and 1.
    log.Add(info);
    if (info.TaskIndex >= 0) throw std::runtime_error("handler failed");
  });
  f.Encoder.StartTask(1);
  WaitAllEnded(log);
  // The third entry is the -1 notice, which still came after both handlers threw.
  EXPECT_EQ(log.Snapshot().size(), 3u);
}

TEST(TaskComponentThreaded, TwoAtOnceOverlapNeverExceedTwoAndGiveEveryNoticeOnce) {
  TFakeEncoder f(5);
  f.AddTasks(5);
  // Each task stays until a second one runs beside it (or a while has
  // passed: the last one may be alone), then a little longer, so that a
  // third running at the same time would be seen.
  std::mutex lock;
  std::condition_variable changed;
  // running counts tasks now inside their transcode body and mostAtOnce its peak; both change only
  // under lock.
  int running = 0, mostAtOnce = 0;
  for (auto& plan : f.Plans)
    plan->DuringTranscode = [&] {
      std::unique_lock l(lock);
      mostAtOnce = std::max(mostAtOnce, ++running);
      changed.notify_all();
      // Waits up to 1 s for a partner; with five tasks and two slots the fifth runs alone and
      // leaves by timeout.
      changed.wait_for(l, 1s, [&] { return running >= 2; });
      // A predicate that never holds turns this into a 20 ms pause that releases the lock, so a
      // third task entering meanwhile would raise mostAtOnce to 3.
      changed.wait_for(l, 20ms, [] { return false; });
      --running;
    };
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  f.Encoder.StartTask(2);
  WaitAllEnded(log);
  auto notices = log.Snapshot();
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices.back().TaskIndex, -1);
  std::vector<int> seen;
  // With two workers, task notices may arrive out of index order, so all but the last are sorted
  // before comparing.
  for (std::size_t i = 0; i + 1 < notices.size(); ++i) seen.push_back(notices[i].TaskIndex);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  std::lock_guard l(lock);
  // Exactly 2 shows both that tasks overlapped and that no third one ever ran beside them.
  EXPECT_EQ(mostAtOnce, 2);
}

TEST(TaskComponentThreaded, EmptyListGivesTheAllTasksNoticeAtOnce) {
  TFakeEncoder f(0);
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  // Even with no tasks, the -1 notice comes, and from a worker rather than the caller.
  f.Encoder.StartTask(1);
  WaitAllEnded(log);
  EXPECT_TRUE(f.Encoder.AllTasksEnded());
  EXPECT_NE(log.Threads[0], std::this_thread::get_id());
  // The ended run must still be cleared before Working() turns false.
  f.Encoder.ClearTasks();
  EXPECT_FALSE(f.Encoder.Working());
}

// ---- inline run -------------------------------------------------------------------------

TEST(TaskComponentInline, RunsOnTheCallerAndRefusesClearInsideTheLastNotice) {
  TFakeEncoder f(2);
  f.AddTasks(2);
  TNoticeLog log;
  std::atomic<bool> clearRefused{false};
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    // In an inline run, ClearTasks inside the last notice is refused; the flag is set only if the
    // refusal carries exactly the busy text.
    if (info.TaskIndex == -1) {
      try {
        f.Encoder.ClearTasks();
      } catch (const std::runtime_error& e) {
        clearRefused = std::string(e.what()) == "Cannot ClearTasks while working.";
      }
    }
    log.Add(info);
  });
  // With 0 every task and notice runs on the caller before StartTask returns, so no waiting is
  // needed below.
  f.Encoder.StartTask(0);
  // Everything has happened before StartTask returned, on this thread.
  const auto notices = log.Snapshot();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2].TaskIndex, -1);
  // Every notice and every transcode ran on the test thread.
  for (const auto& id : log.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  for (const auto& plan : f.Plans) EXPECT_EQ(plan->TranscodeThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(clearRefused);
  EXPECT_TRUE(f.Encoder.AllTasksEnded());
  // Once StartTask has returned, the clear that was refused inside the notice succeeds.
  f.Encoder.ClearTasks();
  EXPECT_EQ(f.Encoder.TaskCount(), 0);
}

TEST(TaskComponentInline, EmptyListGivesTheNoticeOnTheCaller) {
  TFakeEncoder f(0);
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  f.Encoder.StartTask(0);
  // The single notice is the all-tasks one, delivered on the caller.
  ASSERT_EQ(log.Snapshot().size(), 1u);
  EXPECT_EQ(log.Threads[0], std::this_thread::get_id());
  EXPECT_TRUE(f.Encoder.AllTasksEnded());
}

// ---- stopping -----------------------------------------------------------------------------

TEST(TaskComponentStop, StoppedAndNeverStartedTasksEndWithoutErrorAndClearWaitsForStop) {
  TFakeEncoder f(3);
  f.AddTasks(3);
  // Only the first task blocks; the other two would finish at once if they were ever started.
  f.Plans[0]->Block = true;
  TNoticeLog log;
  // Starts true, so the final check also fails if the handler never reached the Stopping() read.
  std::atomic<bool> stoppingAfterClear{true};
  std::atomic<bool> clearSucceeded{false};
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    if (info.TaskIndex == -1) {
      try {
        f.Encoder.ClearTasks();
        clearSucceeded = true;
        // Read right after clearing from inside the notice; the test expects false, so the stop is
        // already over by then.
        stoppingAfterClear = f.Encoder.Stopping();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    log.Add(info);
  });
  f.Encoder.StartTask(1);
  ASSERT_TRUE(f.Plans[0]->Entered.WaitFor(5s));
  // Called once the first task is inside its transcode, while the other two are still waiting.
  f.Encoder.StopTasks(true);
  WaitAllEnded(log);

  auto notices = log.Snapshot();
  ASSERT_EQ(notices.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The stopped task and both never-started tasks report neither completion nor an error.
    EXPECT_FALSE(notices[i].Completed) << i;
    EXPECT_FALSE(notices[i].HasError) << i;
  }
  // The waiting tasks got notices without ever being transcoded.
  EXPECT_EQ(f.Plans[1]->Transcodes, 0);
  EXPECT_EQ(f.Plans[2]->Transcodes, 0);
  EXPECT_TRUE(clearSucceeded);
  EXPECT_FALSE(stoppingAfterClear);
}

TEST(TaskComponentStop, StopWithoutARunTouchesNothing) {
  TFakeEncoder f(2);
  f.AddTasks(2);
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  // With no run under way, stopping sends no notice and leaves both tasks in the list.
  f.Encoder.StopTasks(true);
  EXPECT_TRUE(log.Snapshot().empty());
  EXPECT_EQ(f.Encoder.TaskCount(), 2);
}

TEST(TaskComponentStop, DestroyingTheComponentWaitsForSlowNotifiers) {
  auto f = std::make_unique<TFakeEncoder>(1);
  f->AddTasks(1);
  TEvent handlerEntered;
  std::atomic<bool> handlerDone{false};
  f->Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    // Task 0's handler runs on the worker and is still sleeping when the test destroys the
    // component.
    if (info.TaskIndex == 0) {
      handlerEntered.Set();
      std::this_thread::sleep_for(200ms);
      handlerDone = true;
    }
  });
  f->Encoder.StartTask(1);
  ASSERT_TRUE(handlerEntered.WaitFor(5s));
  f.reset();  // must wait for the notifier that still holds the component
  // handlerDone is true only if destruction waited the full 200 ms for the handler to return.
  EXPECT_TRUE(handlerDone);
}

namespace {

// A component as an application derives one: it overrides a relay, and the
// relay reads members of its own.
class TCountingEncoder : public TFFEncoder {
 public:
  ~TCountingEncoder() override {
    // Shutdown runs first in the derived destructor, because members like FFrames and FLock are
    // destroyed before the base destructor runs and DoProgress still touches them; the test
    // expects no relay after this point.
    Shutdown();
    // What such a component does as it goes (writing its records out, say)
    // takes a while; no relay may arrive meanwhile.
    FClosing = true;
    std::this_thread::sleep_for(20ms);
  }
  int Reports() {
    std::lock_guard l(FLock);
    return static_cast<int>(FFrames.size());
  }
  // Static, so it outlives the object and can be read after reset; tests must zero it first.
  static inline std::atomic<int> LateRelays{0};

 protected:
  // Counts any relay that arrives once FClosing is set, records the frame under FLock, then hands
  // it to the base relay.
  void DoProgress(TCustomFFmpeg* t, const TProgressValues& values) override {
    if (FClosing) ++LateRelays;
    {
      std::lock_guard l(FLock);
      FFrames.push_back(values.FrameNumber);
    }
    TFFEncoder::DoProgress(t, values);
  }

 private:
  // Atomic because a worker reads it in DoProgress while the destructor writes it.
  std::atomic<bool> FClosing{false};
  std::mutex FLock;
  std::vector<int> FFrames;
};

}  // namespace

TEST(TaskComponentStop, DerivedComponentStopsItsTasksBeforeItsOwnPartGoes) {
  // Zeroed because the static keeps its value across tests in the same binary.
  TCountingEncoder::LateRelays = 0;
  auto e = std::make_unique<TCountingEncoder>();
  auto plan = std::make_shared<TFakePlan>();
  // The fake keeps reporting until stopped, so a worker is mid-report when the component is
  // destroyed.
  plan->ProgressUntilStopped = true;
  e->SetTranscoderFactory([plan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, plan); });
  ASSERT_EQ(e->AddTask("in.avi"), 0) << e->LastError();
  ASSERT_TRUE(e->SetOutputFile(0, "out.mp4")) << e->LastError();
  e->StartTask(1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (e->Reports() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(e->Reports(), 5);
  e.reset();  // the worker is still reporting through the override
  EXPECT_EQ(TCountingEncoder::LateRelays, 0);
  // One task, transcoded once.
  EXPECT_EQ(plan->Transcodes, 1);
}

// ---- limits and properties ----------------------------------------------------------------

TEST(TaskComponentLimits, TwentyFirstInputIsRefused) {
  TFakeEncoder f(1);
  ASSERT_EQ(f.Encoder.AddTask("in0.avi"), 0);
  // AddTask made input 0 and these add 19 more, reaching the limit of 20; the 21st is refused with
  // the text checked below.
  for (int i = 1; i < 20; ++i) ASSERT_TRUE(f.Encoder.AddInputFile(0, "in" + std::to_string(i) + ".avi"));
  EXPECT_FALSE(f.Encoder.AddInputFile(0, "in20.avi"));
  EXPECT_EQ(f.Encoder.LastError(), "max input files 20 reached");
}

TEST(TaskComponentLimits, FailedOpenKeepsTheListAndTheText) {
  TFakeEncoder f(1);
  // A failed add returns -1, puts the file name in LastError, and leaves the list empty.
  EXPECT_EQ(f.Encoder.AddTask("/nowhere/missing.avi"), -1);
  EXPECT_EQ(f.Encoder.LastError(), "/nowhere/missing.avi: No such file or directory");
  EXPECT_EQ(f.Encoder.TaskCount(), 0);
}

TEST(TaskComponentLimits, RecordsComeBackWithTheirFileName) {
  TFakeEncoder f(1);
  TInputOptions in;
  ResetInputOptions(in);
  // The record's FileName, left empty by ResetInputOptions, is filled from the name passed in.
  ASSERT_EQ(f.Encoder.AddTask("movie.avi", &in), 0);
  EXPECT_EQ(in.FileName, "movie.avi");
  TOutputOptions out;
  ResetOutputOptions(out);
  ASSERT_TRUE(f.Encoder.SetOutputFile(0, "movie.mp4", &out));
  EXPECT_EQ(out.FileName, "movie.mp4");
  // A name already in the record stays.
  TInputOptions named;
  named.FileName = "shown.avi";
  ASSERT_TRUE(f.Encoder.AddInputFile(0, "opened.avi", &named));
  EXPECT_EQ(named.FileName, "shown.avi");
}

TEST(TaskComponentLimits, UnknownOptionInStrictModeFailsTheAdd) {
  TFakeEncoder f(1);
  TInputOptions in;
  in.ExtraOptions = "nosuchoption=1";
  // An unknown name in ExtraOptions fails the whole add, and the name is quoted in LastError.
  EXPECT_EQ(f.Encoder.AddTask("movie.avi", &in), -1);
  EXPECT_EQ(f.Encoder.LastError(), "Unrecognized option \"nosuchoption\"");
  EXPECT_EQ(f.Encoder.TaskCount(), 0);
}

TEST(TaskComponentProperties, DefaultsAndProgressIntervalFloor) {
  TFFEncoder e;
  EXPECT_EQ(e.Version(), "3.9");
  EXPECT_EQ(e.ProgressInterval(), 500);
  EXPECT_TRUE(e.TriggerEventInMainThread);
  EXPECT_FALSE(e.Preview());
  EXPECT_FALSE(e.PreviewBitmap());
  EXPECT_EQ(e.MaxFiles, 20);
  EXPECT_EQ(e.IOTimeout, 10000);
  // A request of 50 reads back as 100, while 101 is kept as given.
  e.SetProgressInterval(50);
  EXPECT_EQ(e.ProgressInterval(), 100);
  e.SetProgressInterval(101);
  EXPECT_EQ(e.ProgressInterval(), 101);
}

TEST(TaskComponentProperties, PreviewSwitchesReachEveryTaskRunningOrWaiting) {
  TFakeEncoder f(2);
  f.AddTasks(2);
  // The first task runs while the switches move; the second waits its turn.
  f.Plans[0]->Block = true;
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  f.Encoder.StartTask(1);
  ASSERT_TRUE(f.Plans[0]->Entered.WaitFor(5s));

  // Flags build up step by step: Preview on gives 1, PreviewBitmap on then gives 3, and Preview
  // off leaves 2.
  const struct {
    const char* Step;
    std::function<void()> Switch;
    std::uint8_t Flags;  // bit 0 preview window, bit 1 preview bitmaps
  } steps[] = {
      {"Preview on", [&] { f.Encoder.SetPreview(true); }, 1},
      {"PreviewBitmap on", [&] { f.Encoder.SetPreviewBitmap(true); }, 3},
      {"Preview off", [&] { f.Encoder.SetPreview(false); }, 2},
      {"PreviewBitmap off", [&] { f.Encoder.SetPreviewBitmap(false); }, 0},
      {"PreviewBitmap on again", [&] { f.Encoder.SetPreviewBitmap(true); }, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Switch();
    // The running transcoder and the waiting one must both show each change at once.
    for (TFakeTranscoder* t : f.Transcoders) EXPECT_EQ(t->PreviewFlags(), step.Flags);
    EXPECT_EQ(f.Encoder.Preview(), (step.Flags & 1) != 0);
    EXPECT_EQ(f.Encoder.PreviewBitmap(), (step.Flags & 2) != 0);
  }

  f.Plans[0]->Release.Set();
  WaitAllEnded(log);
  f.Encoder.ClearTasks();
  // A new task takes the current switches.
  ASSERT_EQ(f.Encoder.AddTask("third.avi"), 0);
  // 2, because PreviewBitmap was last switched on and Preview off.
  EXPECT_EQ(f.Transcoders.back()->PreviewFlags(), 2);
}

// ---- events on the main thread --------------------------------------------------------------

TEST(TaskComponentEvents, ProgressRunsOnTheMainThreadWhileTheWorkerWaits) {
  // Supplies the application object whose thread progress is handed to, and whose events
  // TEventWaitPumpingFor serves.
  TTestApp testApp;
  auto& app = testApp.app();
  TFakeEncoder f(1);
  f.AddTasks(1);
  f.Plans[0]->ProgressReports = 3;
  std::vector<int> frames;
  std::atomic<bool> offMain{false};
  f.Encoder.OnProgress.Set([&](void* sender, PProgressInfo info) {
    EXPECT_EQ(sender, &f.Encoder);
    // Recorded rather than asserted here, and checked after the run.
    if (QThread::currentThread() != app.thread()) offMain = true;
    EXPECT_EQ(info->TaskIndex, 0);
    frames.push_back(info->FrameNumber);
  });
  TNoticeLog log;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) { log.Add(info); });
  f.Encoder.StartTask(1);
  // Waiting on the main thread pumps its events, so the progress hand-overs run here while the
  // worker waits.
  WaitAllEnded(log);
  EXPECT_FALSE(offMain);
  // Three reports arrive in frame order.
  EXPECT_EQ(frames, (std::vector<int>{1, 2, 3}));
  // Termination notices are never handed to the main thread.
  for (const auto& id : log.Threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(TaskComponentEvents, DetachingHandlersWhileRunningIsSafe) {
  TTestApp testApp;
  TFakeEncoder f(3);
  f.AddTasks(3);
  // 200 reports per task keep workers calling the handler while it is being detached.
  for (auto& plan : f.Plans) plan->ProgressReports = 200;
  std::atomic<int> reports{0};
  f.Encoder.OnProgress.Set([&](void*, PProgressInfo) { ++reports; });
  TEvent allEnded;
  f.Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    if (info.TaskIndex == -1) allEnded.Set();
  });
  f.Encoder.StartTask(1);
  // Detach the progress handler from the main thread while workers call it.
  while (reports < 5 && !allEnded.IsSet()) PumpMessages();
  // Detaching while workers report; the run must still end with its -1 notice.
  f.Encoder.OnProgress.Set(nullptr);
  ASSERT_TRUE(TEventWaitPumpingFor(allEnded, 10s));
}

// ---- real files ---------------------------------------------------------------------------

TEST(TaskComponentRealFiles, MissingFileGivesTheOpenError) {
  // Real libraries are needed; on failure the loader's text explains why.
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TFFEncoder e;
  TTempDir dir;
  const std::string name = dir.file("missing.avi");
  EXPECT_EQ(e.AddTask(name), -1);
  // With the real libraries, the open error reads as the file name followed by ": No such file or
  // directory".
  EXPECT_EQ(e.LastError(), name + ": No such file or directory");
  EXPECT_EQ(e.TaskCount(), 0);
}

TEST(TaskComponentRealFiles, LoadLibrariesFromAFolderWithoutLibrariesUsesTheSystem) {
  TTempDir dir;
  TFFEncoder e;
  // A folder holding no libraries still loads, and LoadLibraries returns true.
  EXPECT_TRUE(e.LoadLibraries(dir.path())) << e.LastError();
  EXPECT_TRUE(e.LibrariesLoaded());
}

TEST(TaskComponentRealFiles, RealInputsUpToTwentyPerTask) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  const std::string wav = dir.file("tone.wav");
  WriteToneWav(wav, 0.2);
  TFFEncoder e;
  TInputOptions in;
  ResetInputOptions(in);
  in.ExtraOptions = "ar=22050<CRLF>threads=1";
  ASSERT_EQ(e.AddTask(wav, &in), 0) << e.LastError();
  // The same file is added 19 more times as inputs of task 0, reaching 20.
  for (int i = 1; i < 20; ++i) ASSERT_TRUE(e.AddInputFile(0, wav)) << e.LastError();
  EXPECT_FALSE(e.AddInputFile(0, wav));
  EXPECT_EQ(e.LastError(), "max input files 20 reached");
  // A refused option in an input's text fails that input only.
  TInputOptions bad;
  bad.ExtraOptions = "nosuchoption=1";
  // The refused option fails only this add; task 0 stays, so the count remains 1.
  EXPECT_EQ(e.AddTask(wav, &bad), -1);
  EXPECT_EQ(e.LastError(), "Unrecognized option \"nosuchoption\"");
  EXPECT_EQ(e.TaskCount(), 1);
}

TEST(TaskComponentRealFiles, ProbeDecoderReadsFilesForTheApplication) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  TTempDir dir;
  const std::string wav = dir.file("tone.wav");
  WriteToneWav(wav, 0.5, 22050, 1);
  TFFEncoder e;
  TFFDecoder& probe = e.ProbeDecoder();
  ASSERT_TRUE(probe.LoadFile(wav)) << probe.LastError();
  TAudioStreamInfo info;
  probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex(), info);
  // These expectations match the rate and channel count passed to WriteToneWav.
  EXPECT_EQ(info.SampleRate, 22050);
  EXPECT_EQ(info.AudioChannels, 1);
  EXPECT_EQ(e.TaskCount(), 0);  // probing builds no task
}

// ---- stress ---------------------------------------------------------------------------------

// Many short runs, threaded and inline, stopped before, while and after their
// tasks run, cleared from the main thread or from the all-tasks notice, and
// now and then dropped whole while tasks still run. The sanitizer builds run
// it too, which is where it earns its keep.
TEST(TaskComponentStress, TwoHundredStartStopClearCycles) {
  // Bounds the whole stress run at 600 s.
  const TWatchdog watchdog(600s);
  TTestApp testApp;
  constexpr int Tasks = 3;
  // The factory reads nextPlan when it builds a transcoder, so it must be set before each AddTask;
  // it is captured by reference.
  std::shared_ptr<TFakePlan> nextPlan;
  std::atomic<int> notices{0};
  std::atomic<bool> clearInNotice{false};
  TEvent allEnded, cleared;
  std::unique_ptr<TFFEncoder> encoder;
  // Used again after each whole drop, so a rebuilt encoder gets the same factory and handlers.
  const auto makeEncoder = [&] {
    encoder = std::make_unique<TFFEncoder>();
    TFFEncoder* e = encoder.get();
    e->SetTranscoderFactory([&nextPlan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, nextPlan); });
    // Progress goes to the main thread and back.
    e->OnProgress.Set([](void*, PProgressInfo) {});
    // e is captured by value, so each handler clears its own encoder rather than whatever
    // `encoder` holds later.
    e->OnTerminate.Set([&, e](void*, const TTerminateInfo& info) {
      ++notices;
      if (info.TaskIndex != -1) return;
      if (clearInNotice) {
        try {
          e->ClearTasks();
        } catch (const std::exception& ex) {
          ADD_FAILURE() << ex.what();
        }
        cleared.Set();
      }
      allEnded.Set();
    });
  };
  makeEncoder();

  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // For example, cycle 4 runs inline; cycle 6 is threaded with clear in the notice; cycle 23
    // (23%8 is 7, odd, 23%25 is 23) stops and drops. Drops fall on cycles 23, 73, 123 and 173,
    // never inline ones.
    const bool inlineRun = cycle % 8 == 4;
    const bool stop = !inlineRun && cycle % 2 == 1;
    const bool dropWhole = stop && cycle % 25 == 23;
    clearInNotice = !inlineRun && cycle % 4 >= 2;
    notices = 0;
    allEnded.Reset();
    cleared.Reset();

    std::vector<std::shared_ptr<TFakePlan>> plans;
    for (int i = 0; i < Tasks; ++i) {
      nextPlan = std::make_shared<TFakePlan>();
      // Task 0 blocks in every stop cycle, and all three block when cycle%3 is 0, so stops land on
      // running and waiting tasks alike.
      nextPlan->Block = stop && (i == 0 || cycle % 3 == 0);
      // Only task 1 reports progress, twice, which sends hand-overs to the main thread.
      nextPlan->ProgressReports = i == 1 ? 2 : 0;
      // Task 2 fails in every fifth cycle.
      if (i == 2 && cycle % 5 == 0) nextPlan->FailText = "Could not write header for output file #0";
      plans.push_back(nextPlan);
      ASSERT_EQ(encoder->AddTask("in" + std::to_string(i) + ".avi"), i) << encoder->LastError();
      ASSERT_TRUE(encoder->SetOutputFile(i, "out" + std::to_string(i) + ".mp4")) << encoder->LastError();
    }
    // Inline uses 0; threaded cycles use one at a time on even cycles and two at once on odd ones.
    encoder->StartTask(inlineRun ? 0 : 1 + cycle % 2);
    if (stop) {
      // When cycle%3 is 1, the stop waits until task 0 is inside its transcode; in other stop
      // cycles it may come before any task starts.
      if (cycle % 3 == 1) {
        ASSERT_TRUE(plans[0]->Entered.WaitFor(10s));
      }
      if (dropWhole) {
        encoder.reset();  // stops and waits for everything, telling nobody
        makeEncoder();
        // The new encoder is empty, so the next cycle's indices start again from 0.
        continue;
      }
      encoder->StopTasks(true);
    }
    // Pumping lets progress hand-overs run on this thread while a worker waits for them.
    ASSERT_TRUE(TEventWaitPumpingFor(allEnded, 30s)) << "no all-tasks notice";
    if (clearInNotice) {
      ASSERT_TRUE(TEventWaitPumpingFor(cleared, 30s));
    } else {
      encoder->ClearTasks();
    }
    // Three task notices plus one all-tasks notice, whether the run was stopped or not.
    EXPECT_EQ(notices, Tasks + 1);
    EXPECT_EQ(encoder->TaskCount(), 0);
    EXPECT_FALSE(encoder->Working());
  }
  // Ends the last encoder while the plans and counters its handlers refer to still exist.
  encoder.reset();
}
