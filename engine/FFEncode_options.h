// Value records that describe a task and report back from it, and the reader
// of option texts (lines of name "=" value).
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// FFmpeg's no-time-stamp value: an unset time in the option records.
constexpr std::int64_t NoTimestamp = std::numeric_limits<std::int64_t>::min();

struct TInputOptions {
  std::string FileName;
  std::string FileFormat;
  std::int64_t StartTime = NoTimestamp;
  std::int32_t ProgramID = -1;
  std::string ExtraOptions;
};

struct TStreamInfo {
  double Timestamp = -1.0;  // local date and time in days since 1899-12-30
  std::int32_t Year = -1;
  std::int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string CopyrightText;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TOutputOptions {
  std::string FileName;
  std::string FileExtension;
  std::string FileFormat;
  std::int32_t PacketSize = -1;
  std::int32_t MuxRate = -1;
  float MuxDelay = -1.0f;
  float MuxPreload = -1.0f;
  std::string AudioCodec;
  std::string AudioPreset;
  bool DisableAudio = false;
  std::int32_t AudioVolume = -1;
  std::int32_t AudioChannels = -1;
  std::int32_t AudioSampleRate = -1;
  std::int32_t AudioBitRate = -1;
  std::int32_t AudioBitRateTolerance = -1;
  std::string AudioLanguage;
  std::int32_t AudioSync = 0;
  std::string AudioTag;
  std::string VideoCodec;
  std::string VideoPreset;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string AspectRatio;
  std::int32_t GopSize = -1;
  std::int32_t VideoBitRate = -1;
  std::int32_t VideoMaxRate = -1;
  std::int32_t VideoMinRate = -1;
  std::int32_t VideoBitRateTolerance = -1;
  std::int32_t VideoBufferSize = -1;
  std::int32_t VideoSync = -1;
  std::string VideoTag;
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  std::string SubtitlePreset;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool InputSync = false;
  bool CopyTimestamps = false;
  std::int64_t StartTime = NoTimestamp;
  std::int64_t Duration = NoTimestamp;
  TStreamInfo StreamInfo;
  std::int32_t TargetType = 0;
  std::int32_t TargetNorm = 0;
  std::int32_t TargetDefaultNorm = 1;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  std::int32_t HookBitsPixel = 24;
  bool Join = false;
  std::string ExtraOptions;
};

struct TProgressInfo {
  std::int32_t TaskIndex = 0;
  std::int32_t FileIndex = 0;
  std::int32_t FrameNumber = 0;
  std::int32_t FramesPerSecond = 0;
  float Quality = 0;
  float BitRate = 0;
  std::int64_t OutputSize = 0;
  std::int64_t CurrentTime = 0;
  std::int64_t TotalDuration = 0;
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
  std::int32_t TaskIndex = 0;
  bool Completed = false;
  bool HasError = false;
  std::string ErrorText;
};

struct TPreviewInfo {
  std::int32_t TaskIndex = 0;
  QImage* Bitmap = nullptr;  // owned by the engine, valid during the event only
  std::int32_t FrameNumber = 0;
  std::int64_t PTS = 0;
};

struct THookInfo {
  std::int32_t TaskIndex = 0;
  QImage* Bitmap = nullptr;  // owned by the engine; the handler may draw on it
  std::int32_t FrameNumber = 0;
  std::int64_t PTS = 0;
  bool WriteBack = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

void ResetInputOptions(TInputOptions& options);
void ResetOutputOptions(TOutputOptions& options);

// ---- option text ------------------------------------------------------------

using TOptionLine = std::pair<std::string, std::string>;  // lower-cased name, value

// Trims the text, ends a line at CR LF, CR, LF and the literal "<CRLF>", cuts
// each line at its first "=" and lower-cases the name (ASCII only). Names and
// values are not trimmed; a blank line gives an empty name.
std::vector<TOptionLine> SplitOptionText(const std::string& text);

// The three paths of the engine that read an option text.
enum class TOptionPath { Input, OutputBeforeOpen, PerStream };

// What a path does with a line of the given (lower-cased) name.
enum class TOptionAction {
  Skip,         // not for this path
  Dispatch,     // to the transcoder's option dispatcher
  Collect,      // kept for the per-stream steps
  StartStream,  // begins one per-stream step
  Consume,      // taken by the current per-stream step
};

TOptionAction OptionActionFor(TOptionPath path, const std::string& name);

using TOptionDispatcher = std::function<void(const std::string& name, const std::string& value)>;

// Reads an option text on the input path or on the output path before the
// output file is opened: dispatches what the path dispatches and, on the
// output path, collects the per-stream lines with a non-empty value as
// "name=value" ("vfilters" is collected as "vf").
void ApplyOptionText(const std::string& text, TOptionPath path, const TOptionDispatcher& dispatch,
                     std::vector<std::string>* collected = nullptr);

// The first collected value of a name, or empty.
std::string CollectedValue(const std::vector<std::string>& collected, const std::string& name);
