// A transcoder whose opening and transcode the test controls, so the task
// component's sequencing can be driven without media.
#pragma once

#include "FFmpeg.h"
#include "MyUtils.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct TFakePlan {
  // Transcode waits until Release is set (or a stop is requested).
  bool Block = false;
  TEvent Release;
  TEvent Entered;  // set when Transcode has begun
  // Fail the transcode with this text (FFmpegException).
  std::string FailText;
  // Report progress this many times before ending.
  int ProgressReports = 0;
  // Then keep reporting, a millisecond apart, until a stop is requested.
  bool ProgressUntilStopped = false;
  // Run on the worker inside Transcode before it ends.
  std::function<void()> DuringTranscode;
  std::atomic<int> Transcodes{0};
  std::atomic<std::thread::id> TranscodeThread{};
};

class TFakeTranscoder : public TFFmpeg {
 public:
  TFakeTranscoder(int maxFiles, std::shared_ptr<TFakePlan> plan) : TFFmpeg(maxFiles), FPlan(std::move(plan)) {}
  ~TFakeTranscoder() override {
    DetachCallbacks();
    Shutdown();
  }

  bool OpenInputFile(const std::string& fileName) override {
    if (fileName.find("missing") != std::string::npos) {
      SetOpenErrorText(fileName + ": No such file or directory");
      return false;
    }
    AddInputContext(nullptr);
    return true;
  }
  void SetOutputFile(const std::string&, const TOutputOptions&) override { AddOutputContext(nullptr); }
  // The component's road: the calls are kept for the test, the output is a
  // placeholder.
  void ApplyOutputCalls(const TOutputCalls& calls, const TOutputHookRelays&) override {
    OutputCalls = calls;
    AddOutputContext(nullptr);
  }
  TOutputCalls OutputCalls;

  TFakePlan& Plan() { return *FPlan; }

 protected:
  void Transcode() override {
    auto& plan = *FPlan;
    plan.TranscodeThread = std::this_thread::get_id();
    ++plan.Transcodes;
    plan.Entered.Set();
    for (int i = 0; i < plan.ProgressReports; ++i)
      if (auto cb = OnProgress.Get()) {
        TProgressValues v;
        v.FrameNumber = i + 1;
        cb(this, v);
      }
    for (int frame = plan.ProgressReports + 1; plan.ProgressUntilStopped && !StopRequested; ++frame) {
      if (auto cb = OnProgress.Get()) {
        TProgressValues v;
        v.FrameNumber = frame;
        cb(this, v);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (plan.DuringTranscode) plan.DuringTranscode();
    while (plan.Block && !StopRequested && !plan.Release.WaitFor(std::chrono::milliseconds(5))) {
    }
    if (!plan.FailText.empty()) throw FFmpegException(plan.FailText);
    Completed = !StopRequested;
  }

 private:
  std::shared_ptr<TFakePlan> FPlan;
};
