// The transcoder's option state: everything the option language sets for the
// next input, the next output and its streams, with its values after reset.
#pragma once

#include "FFLoad.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct TStreamMap {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SyncFileIndex = 0;
  int SyncStreamIndex = 0;
};

struct TMetadataMapSide {
  int FileIndex = 0;
  char Type = 'g';  // 'g' global, 's' stream, 'c' chapter, 'p' program
  int Index = 0;
};

struct TMetadataMap {
  TMetadataMapSide Out;
  TMetadataMapSide In;
};

struct TChapterMap {
  int OutFile = 0;
  int InFile = 0;
};

// Media kinds that carry their own codec choice, tag, filters and so on.
enum TStreamKind { skVideo = 0, skAudio = 1, skSubtitle = 2 };

// The kind an option name's first letter stands for ("vtag", "absf", "spre"):
// 'v' video, 'a' audio, anything else subtitle.
constexpr TStreamKind StreamKindOf(char letter) {
  return letter == 'v' ? skVideo : (letter == 'a' ? skAudio : skSubtitle);
}

struct TDictionaryDeleter {
  void operator()(AVDictionary* d) const { FF.av_dict_free(&d); }
};
using TDictionaryPtr = std::unique_ptr<AVDictionary, TDictionaryDeleter>;

// Reset by assigning a fresh value: TTranscodeOptions{}.
struct TTranscodeOptions {
  // Files
  std::string FileFormat;  // forced container format of the next file opened
  std::vector<TStreamMap> StreamMaps;
  std::vector<TMetadataMap> MetadataMaps;
  bool CopyGlobalMetadata = true;
  bool CopyStreamMetadata = true;
  bool CopyChapterMetadata = true;
  std::vector<TChapterMap> ChapterMaps;
  std::int64_t RecordingTime = std::numeric_limits<std::int64_t>::max();
  std::int64_t LimitFileSize = 0;
  std::int64_t StartTime = 0;      // of the next input, microseconds
  std::int64_t InputTsOffset = 0;  // of the next input, microseconds
  std::vector<std::vector<double>> InputTimeScales;  // per input, per stream; 0.0 = none
  std::int64_t RecordingTimestamp = 0;  // seconds
  TDictionaryPtr PendingMetadata;  // the next output takes it over

  // Frame limits: video, audio, data, subtitle.
  int MaxVideoFrames = std::numeric_limits<int>::max();
  int MaxAudioFrames = std::numeric_limits<int>::max();
  int MaxDataFrames = std::numeric_limits<int>::max();
  int MaxSubtitleFrames = std::numeric_limits<int>::max();

  bool DoPktDump = false;
  bool DoHexDump = false;
  bool RateEmu = false;
  bool LoopInput = false;
  int LoopOutput = -1;
  int ThreadCount = 1;
  int VideoSyncMethod = -1;
  int AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  int VideoGlobalHeader = 0;
  bool CopyTs = false;
  bool CopyTb = false;
  bool OptShortest = false;
  float DtsDeltaThreshold = 10.0f;
  int ProgramID = 0;
  bool ExitOnError = false;
  int CopyInitialNonKeyframes = 0;

  // Video
  AVRational FrameRate{25, 0};
  int FrameWidth = 0;
  int FrameHeight = 0;
  float FrameAspectRatio = 0.0f;
  AVPixelFormat FramePixFmt = AV_PIX_FMT_NONE;
  bool IntraOnly = false;
  bool VideoDisable = false;
  int VideoDiscard = 0;
  float VideoQScale = 0.0f;
  std::string VideoRcOverride;
  int MeThreshold = 0;
  bool SameQuality = false;
  int DoPass = 0;
  std::string PassLogFilename;
  bool DoDeinterlace = false;
  bool DoPsnr = false;
  std::string VStatsFilename;
  std::string VideoFilters;
  std::vector<std::uint16_t> IntraMatrix;  // empty = none, else 64 coefficients
  std::vector<std::uint16_t> InterMatrix;
  int TopFieldFirst = -1;
  int IntraDcPrecision = 8;
  std::string VideoLanguage;
  bool QpHist = false;
  bool ForceFps = false;
  std::vector<int> StreamIds;  // container stream id by output stream position
  std::string ForcedKeyFrames;
  bool UsingVideoHooks = false;

  // Audio
  int AudioSampleRate = 44100;
  int AudioChannels = 2;
  std::uint64_t AudioChannelLayout = 0;
  float AudioQScale = -99999.0f;
  bool AudioDisable = false;
  int AudioVolume = 256;
  std::string AudioLanguage;
  AVSampleFormat AudioSampleFmt = AV_SAMPLE_FMT_NONE;

  // Subtitles
  bool SubtitleDisable = false;
  std::string SubtitleLanguage;

  // Per kind: codec name (empty = none), stream copy, codec tag, bitstream
  // filter names for the next stream of the kind.
  std::array<std::string, 3> CodecName;
  std::array<int, 3> StreamCopy{0, 0, 0};
  std::array<std::uint32_t, 3> CodecTag{0, 0, 0};
  std::array<std::vector<std::string>, 3> BitstreamFilters;

  // Capture inputs
  int VideoChannel = 0;
  std::string TvStandard;

  bool InputSync = false;
  float MuxMaxDelay = 0.7f;
  float MuxPreload = 0.5f;

  int ScalerFlags = 4;  // SWS_BICUBIC
  int Verbosity = 1;
};
