// The shared state record: empty at start, back to empty on reset, and the
// one counter shared with the engine's notifier threads.
#include "globals.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks every field against its default; arrays are checked element by element.
void ExpectAllZeroAndEmpty(const TGlobalVars& g) {
  EXPECT_FALSE(g.Download);
  EXPECT_FALSE(g.Merge);
  EXPECT_TRUE(g.SettingsDir.isEmpty());
  EXPECT_TRUE(g.LastOpenDir.isEmpty());
  EXPECT_TRUE(g.OutputFileDir.isEmpty());
  EXPECT_TRUE(g.OutputURLDir.isEmpty());
  EXPECT_TRUE(g.ConvertErrors.isEmpty());
  EXPECT_TRUE(g.AddFileErrors.isEmpty());
  EXPECT_TRUE(g.DownloadedFiles.isEmpty());
  EXPECT_EQ(g.TaskTotal, 0);
  EXPECT_EQ(g.TaskSucceeded, 0);
  EXPECT_EQ(g.OutputFormatClass, 0);
  EXPECT_EQ(g.OutputAudioFormat, 0);
  EXPECT_EQ(g.OutputVideoFormat, 0);
  EXPECT_EQ(g.OutputDeviceFormat, 0);
  for (std::int32_t preset : g.OutputPresets) EXPECT_EQ(preset, 0);
  EXPECT_EQ(g.BatchStartTime, std::chrono::steady_clock::time_point{});
  EXPECT_EQ(g.BatchDoneDuration, 0);
  EXPECT_EQ(g.BatchTotalDuration, 0);
  EXPECT_FALSE(g.PlayASoundWhenFinished);
  EXPECT_FALSE(g.ShutDownWhenFinished);
  EXPECT_EQ(g.DownloadIndex, 0);
  EXPECT_EQ(g.DownloadCount, 0);
  EXPECT_EQ(g.DownloadSucceeded, 0);
  EXPECT_EQ(g.DownloadAttempt, 0);
  EXPECT_FALSE(g.PreferYouTubeQuality);
  for (std::uint8_t quality : g.PreferYouTube) EXPECT_EQ(quality, 0);
  EXPECT_TRUE(g.DefaultStreamURL.isEmpty());
  for (const QString& url : g.QualityStreamURLs) EXPECT_TRUE(url.isEmpty());
}

TEST(Globals, StartsAllZeroAndEmpty) {
  // Holds only when this test runs before any test that writes the globals. gtest runs tests in
  // declaration order unless shuffling is on.
  ExpectAllZeroAndEmpty(GlobalVars);
  EXPECT_EQ(TerminatedTasks.load(), 0);
  // A freshly built record must match the global one.
  ExpectAllZeroAndEmpty(TGlobalVars{});
  EXPECT_EQ(GlobalVars.OutputPresets.size(), 24u);
  EXPECT_EQ(GlobalVars.QualityStreamURLs.size(), 8u);
}

TEST(Globals, ResetEmptiesEverything) {
  // One field of each kind is set: bool, string, list, array, time point, duration and the
  // counter.
  GlobalVars.Download = true;
  GlobalVars.SettingsDir = "/cfg/";
  GlobalVars.ConvertErrors << "a failed task";
  GlobalVars.OutputPresets[psIPad] = 2;
  GlobalVars.PreferYouTube[8] = 7;
  GlobalVars.QualityStreamURLs[3] = "https://example.com/s";
  GlobalVars.BatchStartTime = std::chrono::steady_clock::now();
  GlobalVars.BatchTotalDuration = 123456789;
  TerminatedTasks = 5;
  // Must empty every field and also zero TerminatedTasks.
  ResetGlobalVars();
  ExpectAllZeroAndEmpty(GlobalVars);
  EXPECT_EQ(TerminatedTasks.load(), 0);
}

TEST(Globals, TerminatedTasksCountsFromManyThreads) {
  // Starts from zero so the total below is exact.
  ResetGlobalVars();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) ++TerminatedTasks;
    });
  for (std::thread& t : threads) t.join();
  // 4 threads times 10000 increments. Any lost increment would leave the count below 40000.
  EXPECT_EQ(TerminatedTasks.load(), 40000);
  // Resets again so later tests see zero.
  ResetGlobalVars();
}

}  // namespace
