// Playing a WAV file once, without waiting for it (the finish sounds of a
// batch). Behind an interface so that tests never play anything.
#pragma once

#include <QString>

class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  // False when the sound cannot be started; playing goes on in the
  // background.
  virtual bool PlayWav(const QString& fileName) = 0;
};

// QSoundEffect. Refuses on a headless platform and for a missing file.
class TQtSoundPlayer : public ISoundPlayer {
 public:
  bool PlayWav(const QString& fileName) override;

 protected:
  virtual bool StartPlayback(const QString& fileName);
};

// The player in use: Qt's unless replaced.
ISoundPlayer& SoundPlayer();
// Replaces it (nullptr restores Qt's) and returns the one replaced.
ISoundPlayer* SetSoundPlayer(ISoundPlayer* player);

bool PlaySoundFile(const QString& fileName);
