// The application's one record of settings and batch state. Every part of
// the application reads and writes it directly, on the user-interface
// thread; only TerminatedTasks is shared with the engine's notifier threads.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

// Positions of OutputPresets, in the record's order.
enum TPresetSlot : int {
  psWAV, psMP3, psWMA, psOGG, psAAC, psM4A, psFLAC, psMP2,
  psAVI, psMP4, psFLV, psSWF, psMPEG, psRM, psWMV, psMOV, ps3GP,
  psIPod, psIPhone, psAppleTV, psPSP, psBlackBerry, psMobilePhone, psIPad,
  PresetSlotCount
};

struct TGlobalVars {
  bool Download = false;
  // Ends in '/' once set.
  QString SettingsDir;
  QString LastOpenDir;
  QStringList ConvertErrors;
  QStringList AddFileErrors;
  std::int32_t TaskTotal = 0;
  std::int32_t TaskSucceeded = 0;
  QString OutputFileDir;
  QString OutputURLDir;
  // 0 video, 1 device, 2 audio.
  std::uint8_t OutputFormatClass = 0;
  // 0 WAV, 1 MP3, 2 WMA, 3 OGG, 4 AAC, 5 M4A, 6 FLAC, 7 MP2.
  std::uint8_t OutputAudioFormat = 0;
  // 0 AVI, 1 MP4, 2 FLV, 3 SWF, 4 MPEG, 5 RM, 6 WMV, 7 MOV, 8 3GP.
  std::uint8_t OutputVideoFormat = 0;
  // 0 iPod, 1 iPhone, 2 AppleTV, 3 PSP, 4 BlackBerry, 5 MobilePhone, 6 iPad.
  std::uint8_t OutputDeviceFormat = 0;
  // Indexed by TPresetSlot; -1 means none.
  std::array<std::int32_t, PresetSlotCount> OutputPresets{};
  // A steady clock: the elapsed time of a batch survives changes of the
  // wall clock.
  std::chrono::steady_clock::time_point BatchStartTime{};
  // Microseconds.
  std::int64_t BatchDoneDuration = 0;
  std::int64_t BatchTotalDuration = 0;
  bool PlayASoundWhenFinished = false;
  bool ShutDownWhenFinished = false;
  std::int32_t DownloadIndex = 0;
  std::int32_t DownloadCount = 0;
  std::int32_t DownloadSucceeded = 0;
  QStringList DownloadedFiles;
  // 0: the default-quality stream; 1 to 8: the preference position tried.
  std::int32_t DownloadAttempt = 0;
  bool PreferYouTubeQuality = false;
  // Positions 1 to 8 hold quality indexes 0 to 7; position 0 is unused.
  std::array<std::uint8_t, 9> PreferYouTube{};
  QString DefaultStreamURL;
  // By quality index 0 to 7.
  std::array<QString, 8> QualityStreamURLs;
  bool Merge = false;
};

extern TGlobalVars GlobalVars;

// Where each output class (OutputFormatClass's values) keeps its chosen format.
inline constexpr std::array<std::uint8_t TGlobalVars::*, 3> ClassFormatFields{
    &TGlobalVars::OutputVideoFormat, &TGlobalVars::OutputDeviceFormat, &TGlobalVars::OutputAudioFormat};

// Per-task end notices of the current conversion batch handled so far;
// counted on the notifier threads, waited for by the end-of-batch notice.
extern std::atomic<std::int32_t> TerminatedTasks;

// Everything back to the state at program start (tests).
void ResetGlobalVars();
