// What the conversion tests of the main window share: their fixture, a wait
// that keeps the window's event loop running while a batch works, and what a
// converted file holds as the engine's own reader sees it.
#pragma once

#include "AppTestSupport.h"
#include "FFDecode.h"
#include "Log.h"
#include "Main.h"
#include "MainFormSupport.h"
#include "RunTreeSupport.h"
#include "TestSupport.h"
#include "globals.h"

#include <QCoreApplication>
#include <QString>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The main window on the shipped edition with the log window it writes
// batch errors to; every test starts from the default settings and leaves
// no window behind for the next.
class TConversionTest : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override {
    ResetGlobalVars();
    Log = std::make_unique<TFormLog>();
    FormLog = Log.get();
  }
  void TearDown() override {
    Form.reset();
    FormLog = nullptr;
    Log.reset();
    ForgetMainForm();
  }

  bool OnSummary() const { return Form->PageControlMain->currentWidget() == Form->TabSheetStep4; }

  TTestUserFolders Users;
  TTestGuiApp App;
  TRunTree Tree{DefaultEditionText().c_str()};
  TTempDir Out;
  std::unique_ptr<TFormLog> Log;
  std::unique_ptr<TFormMain> Form;
};

// Serves the main thread's events until `done` holds; false when `limit`
// passed first.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The file's duration and its first video and audio streams; -1 and empty
// where the file has none (or could not be read: Loaded false).
struct TDecoded {
  bool Loaded = false;
  std::int64_t Duration = -1;
  std::string VideoCodec;
  int Width = -1;
  int Height = -1;
  std::string AudioCodec;
  int SampleRate = -1;
  int Channels = -1;
};

inline TDecoded Decode(const QString& path) {
  TFFDecoder decoder;
  TDecoded result;
  result.Loaded = decoder.LoadFile(path.toStdString());
  if (!result.Loaded) return result;
  TFileStreamInfo file;
  decoder.GetFileStreamInfo(file);
  result.Duration = file.Duration;
  if (decoder.FirstVideoStreamIndex() >= 0) {
    TVideoStreamInfo video;
    decoder.GetVideoStreamInfo(decoder.FirstVideoStreamIndex(), video);
    result.VideoCodec = video.CodecName;
    result.Width = video.Width;
    result.Height = video.Height;
  }
  if (decoder.FirstAudioStreamIndex() >= 0) {
    TAudioStreamInfo audio;
    decoder.GetAudioStreamInfo(decoder.FirstAudioStreamIndex(), audio);
    result.AudioCodec = audio.CodecName;
    result.SampleRate = audio.SampleRate;
    result.Channels = audio.AudioChannels;
  }
  return result;
}
