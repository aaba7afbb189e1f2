// Helpers for tests of the platform layer and the application: environment
// switches that undo themselves, a widget application on Qt's offscreen
// platform, a private home and configuration folder, and recording fakes of
// the platform seams (message boxes, shell, power, sound, folder picker).
#pragma once

#include "FinishSound.h"
#include "FolderPicker.h"
#include "MessageBoxes.h"
#include "PowerBackend.h"
#include "ShellOpen.h"
#include "TestSupport.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cstdlib>

#include <sys/stat.h>

// Sets (or, with nullopt, removes) an environment variable for the scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TScopedEnv() {
    if (FOld)
      ::setenv(FName.c_str(), FOld->c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// A QApplication on the offscreen platform for the object's lifetime.
class TTestGuiApp {
 public:
  TTestGuiApp() : FPlatform("QT_QPA_PLATFORM", std::string("offscreen")) {
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
  }
  QApplication& app() { return *FApp; }

 private:
  TScopedEnv FPlatform;
  int FArgc = 1;
  char FArg0[8] = "test";
  char* FArgv[2] = {FArg0, nullptr};
  std::unique_ptr<QApplication> FApp;
};

// HOME and XDG_CONFIG_HOME pointed at fresh folders (the configuration
// folder is created only when asked: a new account may not have one).
class TTestUserFolders {
 public:
  explicit TTestUserFolders(bool createConfig = true)
      : FHome("HOME", FDir.file("home")), FConfig("XDG_CONFIG_HOME", FDir.file("home/.config")) {
    ::mkdir(FDir.file("home").c_str(), 0700);
    if (createConfig) ::mkdir(FDir.file("home/.config").c_str(), 0700);
  }
  QString home() const { return QString::fromStdString(FDir.file("home")); }
  QString config() const { return QString::fromStdString(FDir.file("home/.config")); }

 private:
  TTempDir FDir;
  TScopedEnv FHome;
  TScopedEnv FConfig;
};

// Installs a fake into a seam for the scope and puts the previous one back.
template <class TInterface>
class TScopedSeam {
 public:
  using TSetter = TInterface* (*)(TInterface*);
  TScopedSeam(TInterface& fake, TSetter setter) : FSetter(setter), FPrevious(setter(&fake)) {}
  ~TScopedSeam() { FSetter(FPrevious); }
  TScopedSeam(const TScopedSeam&) = delete;
  TScopedSeam& operator=(const TScopedSeam&) = delete;

 private:
  TSetter FSetter;
  TInterface* FPrevious;
};

// Records every box and answers from a queue (then with the default answer).
class TFakeMessageBoxes : public IMessageBoxes {
 public:
  struct TCall {
    bool IsDialog;
    QString Text;
    QString Caption;
    unsigned Flags;            // message boxes
    TMsgDlgType Type;          // dialogs
    TMsgDlgButtons Buttons;    // dialogs
    QStringList ButtonCaptions;
  };
  int MessageBox(QWidget*, const QString& text, const QString& caption, unsigned flags) override {
    Calls.push_back({false, text, caption, flags, mtCustom, 0, {}});
    return NextAnswer();
  }
  int MessageDialog(QWidget*, const QString& text, const QString& caption, TMsgDlgType type,
                    TMsgDlgButtons buttons, const QStringList& buttonCaptions) override {
    Calls.push_back({true, text, caption, 0, type, buttons, buttonCaptions});
    return NextAnswer();
  }
  std::vector<TCall> Calls;
  std::deque<int> Answers;
  int DefaultAnswer = IDOK;

 private:
  int NextAnswer() {
    if (Answers.empty()) return DefaultAnswer;
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

class TFakeShellOpener : public IShellOpener {
 public:
  bool OpenUrl(const QUrl& url) override {
    Opened.push_back(url);
    return Result;
  }
  std::vector<QUrl> Opened;
  bool Result = true;
};

class TFakePowerBackend : public IPowerBackend {
 public:
  bool Perform(TPowerRequest request, QString& errorText) override {
    Requests.push_back(request);
    if (!Result) errorText = FailureText;
    return Result;
  }
  std::vector<TPowerRequest> Requests;
  bool Result = true;
  QString FailureText = QStringLiteral("refused by the fake");
};

class TFakeSoundPlayer : public ISoundPlayer {
 public:
  bool PlayWav(const QString& fileName) override {
    Played.push_back(fileName);
    return Result;
  }
  std::vector<QString> Played;
  bool Result = true;
};

class TFakeFolderPicker : public IFolderPicker {
 public:
  std::optional<QString> PickFolder(QWidget*, const QString& caption, const QString& startFolder) override {
    Captions.push_back(caption);
    StartFolders.push_back(startFolder);
    return Answer;
  }
  std::vector<QString> Captions;
  std::vector<QString> StartFolders;
  std::optional<QString> Answer;
};

// Every seam a window can reach, each with a recording fake in it for the
// object's lifetime. Window test fixtures derive from it, so that no test
// of theirs can show a real box, open a browser, play a sound, open a folder
// dialog or switch the computer off.
struct TAppSeams {
  TFakeMessageBoxes Boxes;
  TScopedSeam<IMessageBoxes> BoxesSeam{Boxes, SetMessageBoxes};
  TFakeShellOpener Shell;
  TScopedSeam<IShellOpener> ShellSeam{Shell, SetShellOpener};
  TFakePowerBackend Power;
  TScopedSeam<IPowerBackend> PowerSeam{Power, SetPowerBackend};
  TFakeSoundPlayer Sound;
  TScopedSeam<ISoundPlayer> SoundSeam{Sound, SetSoundPlayer};
  TFakeFolderPicker Picker;
  TScopedSeam<IFolderPicker> PickerSeam{Picker, SetFolderPicker};
};
