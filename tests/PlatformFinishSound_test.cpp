// The finish sound player: it refuses without a screen or a file, and in
// tests nothing reaches the speakers.
#include "FinishSound.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Replaces only the playback step with a recorder, so PlayWav's own checks still run and only the
// names that would have started are kept.
class TRecordingPlayer : public TQtSoundPlayer {
 public:
  std::vector<QString> Started;

 protected:
  bool StartPlayback(const QString& fileName) override {
    Started.push_back(fileName);
    return true;
  }
};

TEST(PlatformFinishSound, PlaysExistingFilesOnlyWithAScreen) {
  TTempDir dir;
  const QString done = QString::fromStdString(dir.file("done.wav"));
  WriteToneWav(dir.file("done.wav"), 0.1);
  TRecordingPlayer player;
  {
    TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
    // With the offscreen platform, PlayWav refuses before starting, even for a file that exists.
    EXPECT_FALSE(player.PlayWav(done));
  }
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
  // Under xcb, a missing file and a folder path are both refused, and only done.wav reaches
  // StartPlayback, as Started shows.
  EXPECT_FALSE(player.PlayWav(QString::fromStdString(dir.file("fail.wav"))));
  EXPECT_FALSE(player.PlayWav(QString::fromStdString(dir.path())));
  EXPECT_TRUE(player.PlayWav(done));
  EXPECT_EQ(player.Started, std::vector<QString>{done});
}

TEST(PlatformFinishSound, TheRealPlayerStaysSilentInTests) {
  TTempDir dir;
  WriteToneWav(dir.file("done.wav"), 0.1);
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  // PlaySoundFile goes through the default player, which refuses here because the platform is
  // offscreen, so no sound is played.
  EXPECT_FALSE(PlaySoundFile(QString::fromStdString(dir.file("done.wav"))));
}

TEST(PlatformFinishSound, AFakeReplacesThePlayerAndIsTakenOutAgain) {
  TFakeSoundPlayer fake;
  {
    TScopedSeam<ISoundPlayer> seam(fake, &SetSoundPlayer);
    // The call reaches the fake, which records the path that is checked after the scope ends.
    EXPECT_TRUE(PlaySoundFile("/x/sounds/done.wav"));
  }
  // Once the seam's scope ends, the player in place is a TQtSoundPlayer again.
  EXPECT_NE(dynamic_cast<TQtSoundPlayer*>(&SoundPlayer()), nullptr);
  EXPECT_EQ(fake.Played, std::vector<QString>{"/x/sounds/done.wav"});
}

}  // namespace
