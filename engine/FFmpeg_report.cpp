// The progress report and the video statistics file.
#include "FFmpeg_report.h"

#include "FFLog.h"
#include "FFUtils_saturate.h"
#include "FFmpeg_run.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <vector>

// ---- C-locale formatting ---------------------------------------------------------------


std::string CFormat(const char* format, ...) {
  TCLocaleScope scope;
  va_list args;
  va_start(args, format);
  // The first vsnprintf consumes `args`, so a copy is needed for the second pass. The first pass
  // only measures the length; the second writes n characters plus the zero into size() + 1. A
  // negative (failed) or zero length leaves the text empty.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

void TStatusLine::Append(const char* format, ...) {
  // Stops once only the terminating zero's room is left. vsnprintf returns the length the piece
  // would have had uncut, so the clamp keeps FLength on the last character actually written: with
  // FLength 1000 and a 40-character piece, 23 characters and the zero are written, n is 40, and
  // FLength becomes min(1040, 1023) = 1023.
  if (FLength + 1 >= Capacity) return;
  TCLocaleScope scope;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(FBuffer.data() + FLength, Capacity - FLength, format, args);
  va_end(args);
  if (n > 0) FLength = std::min(FLength + static_cast<std::size_t>(n), Capacity - 1);
}

// ---- pieces of the report -----------------------------------------------------------------

double Psnr(double x) { return -10.0 * std::log(x) / std::log(10.0); }

// Adding 0.5 rounds to the nearest whole number: 250 frames after 4.0 s gives 62.5 + 0.5, which is
// 63.
int ReportFramesPerSecond(int frames, float seconds) {
  return seconds > 1.0f ? static_cast<int>(static_cast<float>(frames) / seconds + 0.5f) : 0;
}

float LambdaToQuality(int lambda) { return static_cast<float>(lambda) / static_cast<float>(FF_QP2LAMBDA); }

// Zero and negative times are skipped. An empty span, or one with no positive time, returns the
// 10^10 sentinel, which PrintReport compares against. For example, {0, 3.2, 1.5} gives 1.5.
double ReportSeconds(std::span<const double> streamSeconds) {
  double t = 10000000000.0;
  for (const double s : streamSeconds)
    if (s < t && s > 0) t = s;
  return std::max(t, 0.01);
}

bool HoldsReportTime(std::int64_t sourceUs, std::int64_t inputUs, std::int64_t thresholdUs) {
  // The lag is the input's furthest time minus the source's time. A source at or ahead of its
  // input's clock has a lag of zero or less.
  return SaturatingSub(inputUs, sourceUs) <= thresholdUs;
}

double ReportBitRate(std::int64_t bytes, double seconds) {
  // Callers pass at least 0.01 s (ReportSeconds' floor). For example, 1,000,000 bytes over 8 s
  // gives 1000 kbit/s.
  return static_cast<double>(bytes) * 8.0 / seconds / 1000.0;
}

void AppendVideoStatus(TStatusLine& line, int frameNumber, int fps, float quality, bool isLast) {
  line.Append("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, static_cast<double>(quality));
  if (isLast) line.Append("L");
}

void AppendExtraVideoQuality(TStatusLine& line, float quality) {
  line.Append("q=%2.1f ", static_cast<double>(quality));
}

void AppendQpHistogram(TStatusLine& line, std::array<int, 52>& histogram, float quality) {
  // lrint rounds halves to even in the default rounding mode.
  const long q = std::lrint(quality);
  // A quality outside 0..51, such as -1 for a copied stream, is not counted. Each of the 32 digits
  // is lrint(log2(count + 1)) in hex: a count of 0 gives 0, and a count of 7 gives 3.
  if (q >= 0 && q < static_cast<long>(histogram.size())) ++histogram[static_cast<std::size_t>(q)];
  for (std::size_t j = 0; j < 32; ++j)
    line.Append("%X", static_cast<unsigned>(std::lrint(std::log2(histogram[j] + 1.0))));
}

void AppendPsnr(TStatusLine& line, const std::array<TPlaneError, 3>& planes) {
  static constexpr char Letters[] = "YUV";
  // Each plane's PSNR is printed from its own ratio. The "*" figure divides the summed errors by
  // the summed scales, not by averaging the three dB values.
  double errorSum = 0, scaleSum = 0;
  line.Append("PSNR=");
  for (std::size_t j = 0; j < planes.size(); ++j) {
    errorSum += planes[j].Error;
    scaleSum += planes[j].Scale;
    line.Append("%c:%2.2f ", Letters[j], Psnr(planes[j].Error / planes[j].Scale));
  }
  line.Append("*:%2.2f ", Psnr(errorSum / scaleSum));
}

void AppendSizeStatus(TStatusLine& line, std::int64_t outputSize, double seconds) {
  line.Append("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(outputSize) / 1024.0, seconds,
              ReportBitRate(outputSize, seconds));
}

void AppendDupDrop(TStatusLine& line, int dupCount, int dropCount) {
  line.Append(" dup=%d drop=%d", dupCount, dropCount);
}

TReportActions DecideReportActions(bool slotBound, int verbosity, bool isLast, bool newDupDrop) {
  TReportActions a;
  // For example, with a slot, verbosity 0 and not last, the size is added and the slot is called,
  // but nothing is logged. Without a slot at verbosity 0, the line is built only on the last
  // report. A negative verbosity silences every log but still lets the slot be called.
  a.AddSize = slotBound || verbosity > 0 || isLast;
  // With a progress handler the line is only logged after new duplicates or
  // drops; the handler shows the rest.
  a.LogDupDrop = a.AddSize && slotBound && newDupDrop && verbosity >= 0;
  a.CallSlot = a.AddSize && slotBound;
  a.LogLine = a.AddSize && !slotBound && verbosity >= 0;
  a.LogSummary = isLast && verbosity >= 0;
  return a;
}

std::string ByteSummaryText(std::int64_t videoBytes, std::int64_t audioBytes, std::int64_t headerBytes,
                            std::int64_t outputSize) {
  // The overhead is the container's bytes beyond the encoded ones, as a share of them: an output
  // of 1,050,000 bytes over 1,000,000 raw bytes prints 5%.
  const std::int64_t raw = videoBytes + audioBytes + headerBytes;
  const double video = static_cast<double>(videoBytes) / 1024.0;
  const double audio = static_cast<double>(audioBytes) / 1024.0;
  const double headers = static_cast<double>(headerBytes) / 1024.0;
  // Nothing encoded (a run of copied streams, or none written): no ratio.
  if (raw == 0)
    return FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead unknown\r\n", video, audio,
                      headers);
  return FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n", video, audio,
                    headers, static_cast<double>(outputSize - raw) * 100.0 / static_cast<double>(raw));
}

std::string VideoStatsLine(const TVideoStatsValues& v) {
  std::string line = CFormat("frame= %5d q= %2.1f ", v.FrameNumber, static_cast<double>(v.Quality));
  if (v.PsnrY) line += CFormat("PSNR= %6.2f ", *v.PsnrY);
  line += CFormat("f_size= %6d ", v.EncodedSize);
  // The elapsed time is ticks times seconds per tick, floored at 0.01 s. The frame's bit rate
  // treats the frame as lasting one tick: 5000 bytes at a time base of 1/25 gives 5000 × 8 × 25 /
  // 1000 = 1000 kbit/s.
  const double ti = std::max(static_cast<double>(v.SyncOpts) * v.TimeBase, 0.01);
  const double bitRate = static_cast<double>(v.EncodedSize) * 8.0 / v.TimeBase / 1000.0;
  const double average = static_cast<double>(v.VideoBytes) * 8.0 / ti / 1000.0;
  line += CFormat("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                  static_cast<double>(v.VideoBytes) / 1024.0, ti, bitRate, average);
  // The file is binary: the line ends are written as a text-mode file had them.
  line += CFormat("type= %c\r\n", v.PictureType);
  return line;
}

// ---- the run's report ------------------------------------------------------------------------

namespace {

AVMediaType MediaTypeOf(const TOutputStream& ost) {
  // The encoder's type is preferred, then the stream's parameters; with neither, the type is
  // unknown.
  if (const AVCodecContext* enc = ost.EncoderContext()) return enc->codec_type;
  return ost.Stream ? ost.Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

// The size of the file so far; the position where the I/O cannot tell its size.
std::int64_t OutputSizeOf(const AVFormatContext* oc) {
  if (!oc || !oc->pb) return 0;
  const std::int64_t size = FF.avio_size(oc->pb);
  // A negative size falls back to the current write position.
  return size >= 0 ? size : FF.avio_seek(oc->pb, 0, SEEK_CUR);
}

// Copied streams have no encoder to ask.
float StreamQuality(const TOutputStream& ost) {
  // The -1 shows up in the line as "q=-1.0".
  return ost.EncodingNeeded ? LambdaToQuality(ost.LastQuality) : -1.0f;
}

std::array<TPlaneError, 3> PlaneErrors(const TOutputStream& ost, const AVCodecContext& enc, bool isLast,
                                       int frameNumber) {
  std::array<TPlaneError, 3> planes{};
  for (std::size_t j = 0; j < planes.size(); ++j) {
    // In double: width × height × 255² × frames leaves 32 bits after a few frames.
    double scale = static_cast<double>(enc.width) * enc.height * 255.0 * 255.0;
    double error;
    if (isLast) {
      error = static_cast<double>(enc.error[j]);
      // The last report uses the encoder's accumulated error, so the scale covers every frame.
      // Earlier reports use the last frame's error over one frame's scale.
      scale *= frameNumber;
    } else {
      error = static_cast<double>(ost.LastErrors[j]);
    }
    // U and V each get a quarter of the luma scale.
    if (j > 0) scale /= 4;
    planes[j] = {error, scale};
  }
  return planes;
}

}  // namespace

void TTranscodeRun::PrintReport(bool isLast, int fileIndex) {
  const auto slot = T.OnProgress.Get();
  const int verbosity = T.Opt.Verbosity;
  // The size and bit rate come from the first output file only; with no output files the size is
  // 0.
  const std::int64_t outputSize = OutputSizeOf(OutputFiles.empty() ? nullptr : OutputFiles.front());

  TStatusLine line;
  int frameNumber = -1;
  int fps = -1;
  float quality = -1.0f;
  bool videoSeen = false;
  std::vector<double> streamSeconds, heldSeconds;
  streamSeconds.reserve(OutputStreams.size());
  heldSeconds.reserve(OutputStreams.size());
  // Where each input stands: the furthest of its streams.
  std::vector<std::int64_t> inputClocks(InputFiles.size(), std::numeric_limits<std::int64_t>::min());
  for (const auto& ist : InputStreams) {
    const auto file = static_cast<std::size_t>(ist->FileIndex);
    // A FileIndex outside the input list, including a negative one after the cast, is ignored.
    if (file < inputClocks.size()) inputClocks[file] = std::max(inputClocks[file], ist->Pts);
  }
  for (const TOutputStream* ost : OutputStreams) {
    const bool video = MediaTypeOf(*ost) == AVMEDIA_TYPE_VIDEO;
    // Only the first active video stream writes frame, fps and q (and the histogram and PSNR).
    // Later video streams add just their q. A video stream that is not active and comes before any
    // active one adds nothing.
    if (videoSeen && video) AppendExtraVideoQuality(line, StreamQuality(*ost));
    if (!videoSeen && video && ost->Active) {
      // ReportClock, when set, replaces the wall clock as the time source.
      const std::int64_t now = ReportClock ? ReportClock() : FF.av_gettime();
      const float t = static_cast<float>(now - StartTime) / 1000000.0f;
      frameNumber = ost->FrameNumber;
      // Nothing to tell before the first picture, not even at the end.
      if (frameNumber < 1) return;
      fps = ReportFramesPerSecond(frameNumber, t);
      quality = StreamQuality(*ost);
      AppendVideoStatus(line, frameNumber, fps, quality, isLast);
      if (T.Opt.QpHist) AppendQpHistogram(line, QpHistogram, quality);
      const AVCodecContext* enc = ost->EncoderContext();
      if (enc && (enc->flags & AV_CODEC_FLAG_PSNR)) AppendPsnr(line, PlaneErrors(*ost, *enc, isLast, frameNumber));
      videoSeen = true;
    }
    // A stream its input has no more of leaves the minimum (0 counts as no
    // time yet), so the progress does not stand still where it ended.
    bool holds = true;
    // A SourceIndex outside the input streams (negative ones too, once cast) leaves the stream
    // holding.
    if (static_cast<std::size_t>(ost->SourceIndex) < InputStreams.size()) {
      const TInputStream& source = SourceOf(*ost);
      const auto file = static_cast<std::size_t>(source.FileIndex);
      holds = file >= inputClocks.size() || HoldsReportTime(source.Pts, inputClocks[file], JumpThreshold());
    }
    streamSeconds.push_back(OutputTime(*ost));
    // A 0 here is skipped by ReportSeconds, so the stream no longer caps the time.
    heldSeconds.push_back(holds ? streamSeconds.back() : 0.0);
  }
  // Should every stream with a time have left it, the plain minimum stands.
  const double held = ReportSeconds(heldSeconds);
  // ReportSeconds({}) is the sentinel: held falls below it only when some holding stream has a
  // positive time. For example, streams at 5.0 s and 2.0 s, with the 2.0 s one lagging past the
  // threshold, give held {5.0, 0}, which is 5.0.
  const double seconds = held < ReportSeconds({}) ? held : ReportSeconds(streamSeconds);

  const bool hasDupDrop = DupCount != 0 || DropCount != 0;
  // Dup/drop counts count as new only when they are nonzero and DupDropChanged is set.
  const TReportActions actions = DecideReportActions(static_cast<bool>(slot), verbosity, isLast,
                                                     hasDupDrop && DupDropChanged);
  if (actions.AddSize) {
    AppendSizeStatus(line, outputSize, seconds);
    if (hasDupDrop) AppendDupDrop(line, DupCount, DropCount);
    if (actions.LogDupDrop) {
      // Clearing the flag means the line is logged once per change, not on every report.
      DupDropChanged = false;
      LogMessage(&T, llVerbose, std::string(line.Text()));
    }
    if (actions.CallSlot) {
      TProgressValues values;
      values.FileIndex = fileIndex;
      values.FrameNumber = frameNumber;
      values.FramesPerSecond = fps;
      values.Quality = quality;
      values.BitRate = static_cast<float>(ReportBitRate(outputSize, seconds));
      values.OutputSize = outputSize;
      values.CurrentTime = static_cast<std::int64_t>(seconds * 1000000.0);
      values.TotalDuration = T.TotalDuration;
      slot(&T, values);
    } else if (actions.LogLine) {
      LogMessage(&T, llVerbose, std::string(line.Text()));
    }
  }
  // The summary does not depend on AddSize, so the last report logs it whenever verbosity is at
  // least 0.
  if (actions.LogSummary) LogMessage(&T, llVerbose, ByteSummaryText(VideoSize, AudioSize, ExtraSize, outputSize));
}

// ---- the video statistics file ------------------------------------------------------------

void TTranscodeRun::WriteVideoStats(TOutputStream& ost, int encodedSize) {
  // The file is opened on the first call and kept open in VStatsFile. A failed open throws before
  // any line is written. Opening happens before the video check, so a non-video stream still
  // creates the file.
  if (!VStatsFile) {
    // Binary: the lines carry their CR LF themselves.
    VStatsFile.reset(std::fopen(T.Opt.VStatsFilename.c_str(), "wb"));
    if (!VStatsFile) throw FFmpegException("fopen fail: " + T.Opt.VStatsFilename);
  }
  const AVCodecContext* enc = ost.EncoderContext();
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  TVideoStatsValues v;
  v.FrameNumber = ost.FrameNumber;
  v.Quality = LambdaToQuality(ost.LastQuality);
  // Only the Y plane's PSNR is taken, from the last frame's error over a single frame's luma
  // scale.
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    v.PsnrY = Psnr(static_cast<double>(ost.LastErrors[0]) /
                   (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0));
  v.EncodedSize = encodedSize;
  v.VideoBytes = VideoSize;
  v.TimeBase = av_q2d(enc->time_base);
  v.SyncOpts = ost.SyncOpts;
  v.PictureType = FF.av_get_picture_type_char(static_cast<AVPictureType>(ost.LastPictureType));
  const std::string line = VideoStatsLine(v);
  std::fwrite(line.data(), 1, line.size(), VStatsFile.get());
}
