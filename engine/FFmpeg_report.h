// The pieces of the progress report and of the video statistics file, built
// from plain values. The status line and the statistics file follow the C
// run time's printf rules in the C locale whatever the process locale is
// (the application's locale comes from the environment, and a comma-decimal
// one would write "1,00"); the byte summary is an engine message and uses the
// engine's formatting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// printf in the C locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The status line: at most 1023 characters; each piece is cut to the room
// that is left.
class TStatusLine {
 public:
  static constexpr std::size_t Capacity = 1024;  // with the terminating zero
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string_view Text() const { return {FBuffer.data(), FLength}; }

 private:
  std::array<char, Capacity> FBuffer{};
  std::size_t FLength = 0;
};

// PSNR in dB of a mean squared error normalised to the peak value.
double Psnr(double x);

// Whole frames per second after `seconds` of running; 0 during the first
// second.
int ReportFramesPerSecond(int frames, float seconds);

// The encoder's quality (lambda units) on the quantiser scale.
float LambdaToQuality(int lambda);

// The report's time in seconds: the smallest positive stream time, 10^10 s
// while no stream has one, never below 0.01 s.
double ReportSeconds(std::span<const double> streamSeconds);

// Whether an output stream whose source stands at `sourceUs` holds the
// report's time back while the input's furthest stream stands at `inputUs`:
// not when it lags by more than `thresholdUs` (its input has no more of it
// for now: it ended, or it is sparse); it does again once it moves.
bool HoldsReportTime(std::int64_t sourceUs, std::int64_t inputUs, std::int64_t thresholdUs);

// kbit/s of `bytes` over `seconds`.
double ReportBitRate(std::int64_t bytes, double seconds);

// "frame=%5d fps=%3d q=%3.1f " and "L" on the last report.
void AppendVideoStatus(TStatusLine& line, int frameNumber, int fps, float quality, bool isLast);
// A further video stream's quality.
void AppendExtraVideoQuality(TStatusLine& line, float quality);

// Counts `quality` (rounded, halves to even) into the histogram when it is a
// quantiser (0..51), then appends the first 32 counters as log2 digits.
void AppendQpHistogram(TStatusLine& line, std::array<int, 52>& histogram, float quality);

// Squared error and its scale (pixels × 255² × frames) of the planes Y, U, V.
struct TPlaneError {
  double Error;
  double Scale;
};
void AppendPsnr(TStatusLine& line, const std::array<TPlaneError, 3>& planes);

// "size=... time=... bitrate=..." and, with duplicates or drops, their counts.
void AppendSizeStatus(TStatusLine& line, std::int64_t outputSize, double seconds);
void AppendDupDrop(TStatusLine& line, int dupCount, int dropCount);

// What one report does once its line is built.
struct TReportActions {
  bool AddSize = false;      // the size, time and bit rate join the line
  bool LogDupDrop = false;   // new duplicates or drops: log the line once, clear the flag
  bool CallSlot = false;     // hand the values to the progress slot
  bool LogLine = false;      // log the line (no slot)
  bool LogSummary = false;   // the byte summary of the last report
};
TReportActions DecideReportActions(bool slotBound, int verbosity, bool isLast, bool newDupDrop);

// "video:...kB audio:...kB global headers:...kB muxing overhead ...%" + CR LF.
std::string ByteSummaryText(std::int64_t videoBytes, std::int64_t audioBytes, std::int64_t headerBytes,
                            std::int64_t outputSize);

// One line of the video statistics file, CR LF included.
struct TVideoStatsValues {
  int FrameNumber = 0;
  float Quality = 0;
  std::optional<double> PsnrY;  // with PSNR reporting
  int EncodedSize = 0;
  std::int64_t VideoBytes = 0;
  double TimeBase = 0;          // seconds per tick of the encoder
  std::int64_t SyncOpts = 0;    // frames so far
  char PictureType = '?';
};
std::string VideoStatsLine(const TVideoStatsValues& v);
