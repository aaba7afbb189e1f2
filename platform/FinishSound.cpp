#include "FinishSound.h"

#include "Headless.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

ISoundPlayer* CurrentPlayer = nullptr;

}  // namespace

bool TQtSoundPlayer::PlayWav(const QString& fileName) {
  if (RunningHeadless()) return false;
  if (!QFileInfo(fileName).isFile()) return false;
  return StartPlayback(fileName);
}

bool TQtSoundPlayer::StartPlayback(const QString& fileName) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // One effect for the program, owned by the application object so that it
  // goes before the multimedia back end does; a new sound replaces the one
  // still playing, as the system's asynchronous play did.
  static QPointer<QSoundEffect> effect;
  if (effect.isNull()) effect = new QSoundEffect(app);
  effect->stop();
  effect->setSource(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
  effect->play();
  return true;
}

ISoundPlayer& SoundPlayer() {
  static TQtSoundPlayer qtPlayer;
  return CurrentPlayer != nullptr ? *CurrentPlayer : qtPlayer;
}

ISoundPlayer* SetSoundPlayer(ISoundPlayer* player) {
  ISoundPlayer* previous = CurrentPlayer;
  CurrentPlayer = player;
  return previous;
}

bool PlaySoundFile(const QString& fileName) { return SoundPlayer().PlayWav(fileName); }
