// The media file reader and frame decoder: opens one file (or adopts a format
// context a task opened), answers file and stream information, seeks, and
// decodes single pictures of a video stream into a bitmap.
//
// Part of the application's view of the engine (see FFEncode.h): FFmpeg's
// structures are only named here, the reader's FFmpeg state lives in the
// implementation.
#pragma once

#include "FFBaseComponent.h"
#include "FFEncode_options.h"  // NoTimestamp, QImage
#include "MyUtils.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class TFormatInput;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

// ---- information records ------------------------------------------------------
// Without a file or stream every number is -1 and every text empty.

struct TFileStreamInfo {
  std::int64_t StartTime = -1;  // µs, -1 when unknown
  std::int64_t Duration = -1;   // µs, -1 when unknown
  std::int32_t BitRate = -1;    // 0 when the library does not know it
  std::int64_t Timestamp = -1;
  std::int32_t Year = -1;
  std::int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string CopyrightText;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int64_t StartTime = -1;    // stream units, AV_NOPTS_VALUE when missing
  std::int64_t StartTimeUs = -1;  // µs, -1 when missing
  std::int64_t Duration = -1;     // stream units, AV_NOPTS_VALUE when missing
  std::int64_t DurationUs = -1;   // µs, -1 when missing
  std::int32_t BitRate = -1;
  std::int32_t AudioChannels = -1;
  std::int32_t SampleRate = -1;
  std::int32_t SampleFormat = -1;  // AVSampleFormat number
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int64_t StartTime = -1;
  std::int64_t StartTimeUs = -1;
  std::int64_t Duration = -1;
  std::int64_t DurationUs = -1;
  std::int32_t BitRate = -1;
  std::int32_t Height = -1;
  std::int32_t Width = -1;
  float DisplayAspectRatio = -1.0f;
  std::int32_t PixelFormat = -1;  // AVPixelFormat number
  std::int32_t FrameRateNum = -1;
  std::int32_t FrameRateDen = -1;
};

// ---- the reader -----------------------------------------------------------------

class TCustomDecoder : public TFFBaseComponent {
 public:
  TCustomDecoder();
  ~TCustomDecoder() override;

  // Closes any open file, then opens `fileName` (UTF-8), with the input
  // format `formatName` forced when it is not empty. Raises FFmpegException when
  // a library is missing. Refuses a file whose video claims pictures over
  // MaxPicturePixels (FFDecode_limits.h), and gives up after LoadTimeLimit().
  bool LoadFile(const std::string& fileName, const std::string& formatName = "");

  // The file list opens files on the user interface thread: a damaged file
  // may keep the libraries busy for minutes, and the window must not freeze.
  static constexpr std::chrono::milliseconds DefaultLoadTimeLimit{5000};
  std::chrono::milliseconds LoadTimeLimit() const { return FLoadTimeLimit; }
  void SetLoadTimeLimit(std::chrono::milliseconds limit) { FLoadTimeLimit = limit; }
  virtual void CloseFile();
  virtual void RefreshInfo();
  // Adopts a context opened elsewhere: read, never closed, never seeked.
  virtual void SetFormatContext(AVFormatContext* context);

  void GetFileStreamInfo(TFileStreamInfo& info);
  void GetAudioStreamInfo(int streamIndex, TAudioStreamInfo& info);
  void GetVideoStreamInfo(int streamIndex, TVideoStreamInfo& info);
  std::string GetFileName();

  // Logs `text` at the library log level `ffmpegLevel` and keeps it as LastError.
  void ReportMessage(int ffmpegLevel, const std::string& text);
  // Raises FFmpegException naming the first of libavcodec, libavformat, libavutil
  // and libswscale that is not loaded.
  static void CheckLibraries();

  AVFormatContext* FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnsContext; }
  const std::string& LastError() const { return FLastError; }
  const std::string& ForcedFormatName() const { return FForcedFormatName; }
  std::int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

 protected:
  AVFormatContext* FFormatContext = nullptr;
  bool FOwnsContext = false;
  std::string FLastError;
  std::string FForcedFormatName;
  std::int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;

 private:
  // The stream a stream query asks for; reports and returns nullptr when
  // there is none of that kind at that index.
  AVStream* QueryStream(int streamIndex, int mediaType);

  // The file this reader opened itself, with our own I/O when it needs one.
  std::unique_ptr<TFormatInput> FInput;
  std::chrono::milliseconds FLoadTimeLimit = DefaultLoadTimeLimit;
};

// ---- the decoder -----------------------------------------------------------------

class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  void RefreshInfo() override;
  void CloseFile() override;

  // Position in microseconds, or in bytes with sfByte.
  bool Seek(TSeekFlags flags, std::int64_t position);
  // A negative index means the current, else the first, video stream.
  int SelectVideoStream(int streamIndex);
  AVCodecContext* OpenVideoDecoder(int streamIndex);
  // Reads at most PacketBudget() packets. A call after a seek to a position
  // past the start that meets the end (or spends the budget) without a
  // picture gives the first picture of the file instead. A picture is only
  // handed out when a key frame was decoded before it since the last seek.
  bool DecodeVideoFrame(int streamIndex = -1);
  // The stored picture as a 24-bit Format_BGR888 image (a deep copy).
  bool CopyToBitmap(QImage& bitmap);

  // Enough for a key frame interval of several seconds with its audio in
  // between; a damaged stream whose packets never make a picture stops here.
  static constexpr int DefaultPacketBudget = 4096;
  int PacketBudget() const { return FPacketBudget; }
  void SetPacketBudget(int packets) { FPacketBudget = packets > 0 ? packets : 1; }
  // Bytes held for the stored picture and the last bitmap made of it; both
  // go with CloseFile, so a long-lived probe decoder keeps nothing of a
  // closed file.
  std::int64_t HeldPictureBytes() const;
  bool CheckOwnedFile();
  bool CanSeek();

  AVCodecContext* VideoCodecContext() const;
  int SeekStreamIndex() const { return FSeekStreamIndex; }
  std::int64_t SeekStartTime() const { return FSeekStartTime; }
  int VideoStreamIndex() const { return FVideoStreamIndex; }
  bool EndOfStream() const { return FEndOfStream; }
  int PicturePixelFormat() const { return FPicturePixelFormat; }
  int PictureWidth() const { return FPictureWidth; }
  int PictureHeight() const { return FPictureHeight; }
  std::int64_t PicturePTS() const { return FPicturePTS; }
  bool PictureReady() const { return FPictureReady; }

 protected:
  bool StorePicture(const AVFrame* frame);
  // The decoded picture as a player shows it (turned by the stream's display
  // matrix); the caller's frame when it needs no turn or cannot be turned.
  AVFrame* UprightPicture(AVFrame* frame);
  void ResetPictureInfo();

 private:
  // The decoder, the packet and frame it works with, and the stored picture.
  struct TState;

  enum class TReadResult { Picture, NoPicture, End, BudgetSpent };

  bool IsImageSequence() const;
  void CloseVideoDecoder();
  void DropWaitingPacket();
  TReadResult ReadPicture(AVCodecContext* decoder, int index);
  bool FallBackToFirstPicture(int index);

  std::unique_ptr<TState> FState;
  int FSeekStreamIndex = -1;
  std::int64_t FSeekStartTime = -1;
  int FVideoStreamIndex = -1;
  bool FEndOfStream = false;
  int FPicturePixelFormat = -1;
  int FPictureWidth = -1;
  int FPictureHeight = -1;
  std::int64_t FPicturePTS = NoTimestamp;
  bool FPictureReady = false;
  int FPacketBudget = DefaultPacketBudget;
};
