// The progress of a task whose streams end apart: a stream its input has no
// more of stops holding the reported time back.
#include "FFEncode.h"

#include "FFLoad.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// 60 s of pictures with `soundSeconds` of sound from the start.
TFixtureParams EarlyEndingSoundClip(double soundSeconds) {
  TFixtureParams p = FixtureClipA();
  p.seconds = 60;
  p.audioSeconds = soundSeconds;
  return p;
}

class StreamEndProgress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  TTempDir Dir;
};

// The sound ends at 5 s: from there the pictures carry the progress to the
// end. Sound that ends within the threshold of the pictures, or with them,
// holds the time back as before.
TEST_F(StreamEndProgress, AStreamThatEndedStopsHoldingTheProgressBack) {
  struct TRow {
    double Sound;
    double Low, High;  // the last report's time, seconds
  };
  const TRow rows[] = {{5, 50, 60.1}, {55, 54.5, 55.5}, {60, 59.5, 60.1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Sound);
    const std::string name = "sound-ends-" + std::to_string(static_cast<int>(row.Sound)) + ".mkv";
    const std::string input = FixtureFile(name, EarlyEndingSoundClip(row.Sound));
    ASSERT_FALSE(input.empty());
    for (const char* video : {"copy", "mpeg4"}) {
      SCOPED_TRACE(video);
      TRun run;
      ASSERT_TRUE(run.Build({input}, Dir.file(std::string("progress-") + video + ".mkv"), Record(video, "copy")))
          << run.SetUpError;
      const TTerminateInfo end = run.Go();
      ASSERT_TRUE(end.Completed) << end.ErrorText;
      std::lock_guard lock(run.Lock);
      ASSERT_FALSE(run.Progress.empty());
      const TProgressInfo& last = run.Progress.back();
      EXPECT_GE(last.CurrentTime / 1e6, row.Low);
      EXPECT_LE(last.CurrentTime / 1e6, row.High);
      EXPECT_NEAR(last.TotalDuration / 1e6, 60.0, 0.2);
    }
  }
}

}  // namespace
