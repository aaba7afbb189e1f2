// Options that set several things at once or prepare data for later stages:
// targets, passes, quantiser matrices, the video statistics file and
// bitstream filters.
#include "FFmpeg.h"

#include "FFLog.h"
#include "FFUtils.h"

#include <QDir>
#include <QStandardPaths>
#include <QTime>

#include <cmath>
#include <cstdlib>

namespace {

// TNorm values index TargetFrameRates: nmPAL gives "25", nmNTSC gives "30000/1001" and nmFilm
// gives "24000/1001". nmUndecided is past the array's end, so SetTarget settles it before
// indexing.
enum TNorm { nmPAL = 0, nmNTSC = 1, nmFilm = 2, nmUndecided = 3 };

constexpr const char* TargetFrameRates[3] = {"25", "30000/1001", "24000/1001"};

// The rate is in thousandths of a frame per second. 25 fps gives 25000, which is PAL. 30000/1001
// rounds to 29970 and 24000/1001 rounds to 23976, and both of those give NTSC, never film. Any
// other value stays undecided.
TNorm NormOfRate(long fr) {
  if (fr == 25000) return nmPAL;
  if (fr == 29970 || fr == 23976) return nmNTSC;
  return nmUndecided;
}

// One row of a disc target's settings; PAL and NTSC values where they differ.
struct TDiscTarget {
  const char* Type;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* Format;
  const char* SizePAL;
  const char* SizeNTSC;
  const char* GopPAL;
  const char* GopNTSC;
  const char* BitRate;
  const char* MaxRate;
  const char* MinRate;
  const char* BufSize;
  const char* Flags;  // nullptr: not set
  const char* AudioBitRate;
  int SampleRate;
  bool StereoAlways;  // else only a mono setting becomes stereo
  const char* PacketSize;
  const char* MuxRate;  // nullptr: not set
  float MuxPreload;     // 0: not set
  const char* Aspect;
};

// SetTarget walks these rows in order and applies only the first row whose Type equals the
// requested type.
constexpr TDiscTarget DiscTargets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", "15", "18", "1150000", "1150000", "1150000",
     "327680", nullptr, "224000", 44100, true, "2324", "1411200", 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", "15", "18", "2040000", "2516000", "0",
     "1835008", "+scan_offset", "224000", 44100, false, "2324", nullptr, 0.0f, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", "15", "18", "6000000", "9000000", "0", "1835008",
     nullptr, "448000", 48000, false, "2048", "10080000", 0.0f, "16:9"},
};

}  // namespace

// A "pal-", "ntsc-" or "film-" prefix picks the norm and is cut off, so "pal-dvd" gives type "dvd"
// with PAL. Without a prefix the norm is "auto": it is found from frame rates, and NTSC is the
// last resort.
void TCustomFFmpeg::SetTargetText(const std::string& value) {
  const std::string text(TrimText(value));
  std::string norm = "auto", type = text;
  if (text.compare(0, 4, "pal-") == 0) {
    norm = "pal";
    type = text.substr(4);
  } else if (text.compare(0, 5, "ntsc-") == 0) {
    norm = "ntsc";
    type = text.substr(5);
  } else if (text.compare(0, 5, "film-") == 0) {
    norm = "film";
    type = text.substr(5);
  }
  SetTarget(type, norm, "ntsc");
}

void TCustomFFmpeg::SetTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm) {
  // Every other norm string, such as "auto", counts as undecided and goes through detection.
  TNorm n = norm == "pal" ? nmPAL : norm == "ntsc" ? nmNTSC : norm == "film" ? nmFilm : nmUndecided;
  if (n == nmUndecided) {
    if (Opt.FrameRate.den == 0) throw FFmpegException("frame_rate is invalid.");
    // The frame-rate option is tried first: 25/1 gives 25000, which is PAL, and the input search
    // is skipped. A zero denominator throws before any setting changes.
    n = NormOfRate(std::lround(static_cast<double>(Opt.FrameRate.num) * 1000.0 / Opt.FrameRate.den));
    // The streams of the inputs opened so far, in order; the first that
    // decides ends the search.
    for (int i = 0; n == nmUndecided && i < InputCount(); ++i) {
      const AVFormatContext* ic = InputFile(i);
      for (unsigned s = 0; n == nmUndecided && ic && s < ic->nb_streams; ++s) {
        const AVStream* st = ic->streams[s];
        if (StreamKind(st) != AVMEDIA_TYPE_VIDEO) continue;
        // The average frame rate is used when both its parts are nonzero, and r_frame_rate
        // otherwise. Rates that are not positive are skipped.
        AVRational rate = st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) n = NormOfRate(std::lround(rate.num * 1000.0 / rate.den));
      }
    }
    // A fallback of "film" or "ntsc" is taken as given, and any other string means PAL.
    if (n == nmUndecided) n = fallbackNorm == "film" ? nmFilm : fallbackNorm == "ntsc" ? nmNTSC : nmPAL;
    // The message reads "NTSC" for film as well.
    if (Opt.Verbosity > 0) LogMessageFmt(this, llVerbose, "Assuming %s for target.", n == nmPAL ? "PAL" : "NTSC");
  }
  // For film, pal is false, so film takes the NTSC sizes and GOP but keeps its own 24000/1001
  // rate.
  const bool pal = n == nmPAL;

  for (const TDiscTarget& t : DiscTargets) {
    if (type != t.Type) continue;
    SetVideoCodec(t.VideoCodec);
    SetAudioCodec(t.AudioCodec);
    SetFileFormat(t.Format);
    SetFrameSize(pal ? t.SizePAL : t.SizeNTSC);
    // Here n is always 0, 1 or 2.
    SetFrameRate(TargetFrameRates[n]);
    // Refusals of codec options are not fatal here.
    SetContextOption("g", pal ? t.GopPAL : t.GopNTSC);
    SetContextOption("b", t.BitRate);
    SetContextOption("maxrate", t.MaxRate);
    SetContextOption("minrate", t.MinRate);
    SetContextOption("bufsize", t.BufSize);
    if (t.Flags) SetContextOption("flags", t.Flags);
    SetContextOption("ab", t.AudioBitRate);
    Opt.AudioSampleRate = t.SampleRate;
    // vcd forces stereo on every setting. svcd and dvd only raise mono to stereo and leave other
    // channel counts alone.
    if (t.StereoAlways || Opt.AudioChannels == 1) Opt.AudioChannels = 2;
    SetContextOption("packetsize", t.PacketSize);
    if (t.MuxRate) SetContextOption("muxrate", t.MuxRate);
    if (t.MuxPreload > 0) Opt.MuxPreload = t.MuxPreload;
    // An aspect ratio already set, meaning nonzero, is kept.
    if (Opt.FrameAspectRatio == 0) {
      SetAspectRatio(t.Aspect);
      LogMessageFmt(this, llInfo, "Assuming %s for aspect ratio", t.Aspect);
    }
    return;
  }
  // The dv targets set no codecs. dv50 is 4:2:2 in both norms, while dv is 4:2:0 for PAL and 4:1:1
  // otherwise.
  if (type == "dv" || type == "dv50") {
    SetFileFormat("dv");
    SetFrameSize(pal ? "720x576" : "720x480");
    SetPixelFormat(type == "dv50" ? "yuv422p" : (pal ? "yuv420p" : "yuv411p"));
    SetFrameRate(TargetFrameRates[n]);
    Opt.AudioSampleRate = 48000;
    Opt.AudioChannels = 2;
    return;
  }
  // An empty type also ends here.
  throw FFmpegException("Unknown target type");
}

// Only the number is stored. The pass itself is run later from Opt.DoPass.
void TCustomFFmpeg::SetPass(int pass) {
  if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
  Opt.DoPass = pass;
}

namespace {
// 64 comma-separated coefficients. A coefficient outside 1..255 is refused
// with the syntax text: a 0 makes the encoder divide by zero.
void ParseMatrix(std::vector<std::uint16_t>& matrix, const std::string& text) {
  // The matrix is resized to 64 entries, which are then filled in order.
  matrix.assign(64, 0);
  std::size_t pos = 0;
  for (int i = 0;; ++i) {
    // C's strtol at the position: leading blanks, a sign, then the digits.
    char* end = nullptr;
    // When no digits are found, strtol returns 0, and that is refused like any value below 1. For
    // example, "1,2,,3" fails at coeff 2.
    const long value = std::strtol(text.c_str() + pos, &end, 10);
    if (value < 1 || value > 255)
      throw FFmpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", text, i));
    matrix[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
    // Reading stops at the 64th coefficient, and any text after it is never examined.
    if (i == 63) return;
    // The search for the comma starts at this coefficient's own start, so characters between its
    // digits and the comma are skipped. For example, "5x,6" reads 5 and then 6.
    const auto comma = text.find(',', pos);
    if (comma == std::string::npos) throw FFmpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", text, i));
    pos = comma + 1;
  }
}
}  // namespace

void TCustomFFmpeg::SetIntraMatrix(const std::string& value) { ParseMatrix(Opt.IntraMatrix, value); }

void TCustomFFmpeg::SetInterMatrix(const std::string& value) { ParseMatrix(Opt.InterMatrix, value); }

std::string TCustomFFmpeg::VideoStatsFolder() const {
  // A folder that has been set explicitly is returned as it is, without being created.
  if (!FVideoStatsFolder.empty()) return FVideoStatsFolder;
  // Never beside the executable: the program's folder is not the user's.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  // The folder is created if it is missing, and the result of mkpath is not checked.
  QDir().mkpath(folder);
  return IncludeTrailingDelimiterW(folder.toStdString());
}

void TCustomFFmpeg::SetVideoStats(bool on) {
  // The name is cleared first, so switching off leaves no file name behind.
  Opt.VStatsFilename.clear();
  if (!on) return;
  // FVideoStatsClock replaces the clock when it is set. At 14:03:07 the file is
  // "vstats_140307.log" in VideoStatsFolder().
  const QTime now = FVideoStatsClock ? FVideoStatsClock() : QTime::currentTime();
  Opt.VStatsFilename =
      FormatText("%svstats_%s.log", VideoStatsFolder(), now.toString("hhmmss").toStdString());
}

// This name lasts only until the next SetVideoStats call, which clears it or replaces it.
void TCustomFFmpeg::SetVideoStatsFile(const std::string& value) { Opt.VStatsFilename = value; }

void TCustomFFmpeg::AddBitstreamFilter(const std::string& name, const std::string& value) {
  // An empty value, or one starting with '=', is ignored without an error.
  if (value.empty() || value[0] == '=') return;
  // The filter name runs up to the first '=' after the first character, so "a=b" gives "a". The
  // text after the '=' is dropped.
  const auto eq = value.find('=', 1);
  const std::string filter = eq == std::string::npos ? value : value.substr(0, eq);
  if (!FF.av_bsf_get_by_name(filter.c_str())) {
    throw FFmpegException(FormatText("Unknown bitstream filter %s", TrimText(value)));
  }
  // The first character of name picks the stream kind's list, so name must not be empty. Filters
  // are appended in the order of the calls.
  Opt.BitstreamFilters[static_cast<std::size_t>(StreamKindOf(name[0]))].push_back(filter);
}
