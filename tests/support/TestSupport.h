// Helpers shared by the tests.
#pragma once

#include "MyUtils.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>



// The tests' own texts as the application's strings (the sources are UTF-8).
inline QString Q(const char* s) { return QString::fromUtf8(s); }
inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// Loads the engine's library set through the system search; false (with the
// loader's text in FFLoader().LastErrorText()) when that is impossible.
bool LoadEngineLibrariesForTest();

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& path() const { return FPath; }
  std::string file(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Writes `content` to `path` (creating or truncating it).
void WriteTextFile(const std::string& path, const std::string& content);

// The bytes of the file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// Waits for the event up to `timeout`, serving hand-overs to the main thread
// meanwhile when called on it. False on time-out.
bool TEventWaitPumpingFor(TEvent& event, std::chrono::milliseconds timeout);

// Ends the test process when it is still alive after `limit`: a deadlock
// shows as a failure instead of a hang.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::milliseconds limit);
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  struct TState;
  TState* FState;
};

// A PCM WAV file of silence with a moving tone, written byte by byte (no
// encoder needed).
void WriteToneWav(const std::string& path, double seconds, int sampleRate = 44100, int channels = 2);

// A QCoreApplication for the test's lifetime: the test's thread becomes the
// main thread that hand-overs go to.
class TTestApp {
 public:
  TTestApp();
  ~TTestApp();
  QCoreApplication& app() { return *FApp; }

 private:
  int FArgc = 1;
  char FArg0[8] = "test";
  char* FArgv[2] = {FArg0, nullptr};
  std::unique_ptr<QCoreApplication> FApp;
};

// Switches LC_NUMERIC to a locale that writes decimals with a comma
// (de_DE.UTF-8), compiling it with localedef into a private folder when the
// system has not got it. Returns false when no such locale can be had.
bool SetCommaDecimalLocale();

// Accepts one connection on loopback and never sends a byte.
class TSilentServer {
 public:
  TSilentServer();
  ~TSilentServer();
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  int Port() const { return FPort; }
  TEvent Accepted;  // set once a connection came in

 private:
  TEvent FClose;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};
