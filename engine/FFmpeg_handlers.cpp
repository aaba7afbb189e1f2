// Option handlers: each turns the value text of one option into the
// transcoder's option state.
#include "FFmpeg.h"

#include "FFLog.h"
#include "FFUtils_options.h"
#include "FFmpeg_presets.h"


#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The most streams an option may address in one input or output file.
constexpr int MaxStreams = 20;

// C's strtol with base 0 at *p, moving p past what it read.
long ReadLong(const char*& p) {
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8. When no digits are found, strtol points end back at
  // the start, so p does not move and 0 is returned.
  const long v = std::strtol(p, &end, 0);
  p = end;
  return v;
}

// A decimal fraction at *p, read in the C locale, moving p past it.
double ReadDouble(const char*& p) {
  const char* start = p;
  while (*start == ' ' || *start == '\t') ++start;
  const char* end = start;
  if (*end == '+' || *end == '-') ++end;
  // Only the characters a decimal float can use are taken, and a sign only right after an exponent
  // letter. For example, "1.5e-3,2" stops at the comma, leaving ",2" for the caller.
  while ((*end >= '0' && *end <= '9') || *end == '.' || *end == 'e' || *end == 'E' ||
         ((*end == '+' || *end == '-') && (end[-1] == 'e' || end[-1] == 'E')))
    ++end;
  double v = 0;
  try {
    v = StrToFloatC(std::string_view(start, static_cast<std::size_t>(end - start)));
  } catch (const std::exception&) {
    v = 0;
    end = start;
  }
  p = end;
  return v;
}


bool SameTextAscii(const std::string& a, const std::string& b) {
  // Different lengths can never match. The characters are then compared byte by byte after
  // tolower, so "VCodec" equals "vcodec".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// ---- simple values -----------------------------------------------------------------

void TCustomFFmpeg::SetFileFormat(const std::string& format) {
  // An empty value keeps the previously forced format. OpenInputFile clears it once one input has
  // used it.
  if (!format.empty()) Opt.FileFormat = format;
}

void TCustomFFmpeg::SetVerbosity(int verbosity) { Opt.Verbosity = verbosity; }

void TCustomFFmpeg::SetFrameRate(const std::string& value) {
  if (value.empty()) return;
  AVRational rate{};
  // av_parse_video_rate takes a number, a fraction such as "30000/1001", or a named rate. On
  // failure the previous rate stays in place.
  if (FF.av_parse_video_rate(&rate, value.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
  Opt.FrameRate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& value) {
  if (value.empty()) return;
  int w = 0, h = 0;
  // Accepts "640x480" or a named size. Both dimensions are written only after a successful parse.
  if (FF.av_parse_video_size(&w, &h, value.c_str()) < 0) throw FFmpegException("Incorrect frame size");
  Opt.FrameWidth = w;
  Opt.FrameHeight = h;
}

bool TCustomFFmpeg::SetBitRate(const std::string& name, const std::string& value) {
  const bool ok = SetContextOption(name, value);
  if (ok) {
    // A name beginning with 'a' (the audio bitrate) reads the audio template's "b"; any other name
    // reads the video template.
    const int type = !name.empty() && name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    std::int64_t rate = 0;
    if (AVCodecContext* tmpl = OptionContexts().CodecOptions[static_cast<std::size_t>(type)].get())
      FF.av_opt_get_int(tmpl, "b", 0, &rate);
    // The value is in bits per second. "128" stores 128 and triggers the warning, while "128k"
    // stores 128000 and does not.
    if (rate < 1000)
      LogMessage(this, llWarning,
                 "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  } else if (StrictOptions) {
    // Without StrictOptions a rejected bitrate only returns false, and LastOptionError keeps the
    // reason.
    throw FFmpegException(LastOptionError());
  }
  return ok;
}

namespace {
// Logs the library's description of every format, heading (-1) first.
template <typename Format, typename Describe>
void LogFormatList(void* sender, int count, Describe describe) {
  char line[128];
  for (int i = -1; i < count; ++i) {
    describe(line, static_cast<int>(sizeof line), static_cast<Format>(i));
    // Each line of the library's description is trimmed before it is logged.
    LogMessage(sender, llInfo, std::string(TrimText(line)));
  }
}
}  // namespace

void TCustomFFmpeg::SetPixelFormat(const std::string& value) {
  // "list" only logs the known formats and leaves FramePixFmt as it was.
  if (value == "list") return LogFormatList<AVPixelFormat>(this, AV_PIX_FMT_NB, FF.av_get_pix_fmt_string);
  const AVPixelFormat format = FF.av_get_pix_fmt(value.c_str());
  if (format == AV_PIX_FMT_NONE) throw FFmpegException(FormatText("Unknown pixel format requested: %s", value));
  Opt.FramePixFmt = format;
}

void TCustomFFmpeg::SetSampleFormat(const std::string& value) {
  if (value == "list") return LogFormatList<AVSampleFormat>(this, AV_SAMPLE_FMT_NB, FF.av_get_sample_fmt_string);
  const AVSampleFormat format = FF.av_get_sample_fmt(value.c_str());
  if (format == AV_SAMPLE_FMT_NONE) throw FFmpegException(FormatText("Invalid sample format \"%s\"", value));
  Opt.AudioSampleFmt = format;
}

void TCustomFFmpeg::SetAspectRatio(const std::string& value) {
  if (value.empty()) return;
  double ratio = 0;
  const auto colon = value.find(':');
  // Unparsable halves become 0, which the zero check below turns into the aspect error.
  auto lenientInt = [](const std::string& s) {
    try {
      return StrToIntC(s);
    } catch (const std::exception&) {
      return 0;
    }
  };
  if (colon == std::string::npos) {
    try {
      ratio = StrToFloatC(value);
    } catch (const std::exception&) {
      ratio = 0;
    }
  } else {
    const int x = lenientInt(value.substr(0, colon));
    const int y = lenientInt(value.substr(colon + 1));
    // "16:9" gives about 1.778, "1.85" takes the plain-number path, and "4:0" gives 0 and is
    // rejected because y must be positive.
    ratio = y > 0 ? static_cast<double>(x) / y : 0;
  }
  if (ratio == 0) throw FFmpegException("Incorrect aspect ratio specification.");
  Opt.FrameAspectRatio = static_cast<float>(ratio);
}

void TCustomFFmpeg::SetMetadataText(const std::string& value) {
  // The split is at the first '=', so "title=a=b" stores key "title" with value "a=b". An empty
  // value is passed on; an empty key is rejected.
  const auto eq = value.find('=');
  if (eq == std::string::npos) throw FFmpegException("Missing =");
  const std::string key = value.substr(0, eq);
  if (key.empty()) throw FFmpegException("wrong parameter of metadata");
  SetMetadata(key, value.substr(eq + 1));
}

void TCustomFFmpeg::SetMetadata(const std::string& key, const std::string& value) {
  // av_dict_set needs the address of a raw pointer because it may create or reallocate the
  // dictionary. Ownership leaves the smart pointer for the call and is handed back afterwards.
  // With flags 0 an existing key is overwritten.
  AVDictionary* metadata = Opt.PendingMetadata.release();
  FF.av_dict_set(&metadata, key.c_str(), value.c_str(), 0);
  Opt.PendingMetadata.reset(metadata);
}

void TCustomFFmpeg::SetQScale(float value) {
  // The accepted range is (0, 255]: 0.5 passes, while 0 and 256 both raise.
  if (value <= 0 || value > 255) throw FFmpegException("qscale must be > 0.0 and <= 255");
  Opt.VideoQScale = value;
}

void TCustomFFmpeg::SetThreadCount(int count) {
  Opt.ThreadCount = count;
  if (Opt.Verbosity >= 0)
    LogMessage(this, llVerbose,
               "Warning: if the ffmpeg libraries were not compiled with thread support, it would be using thread emulation.");
}

void TCustomFFmpeg::SetSampleRate(int rate) {
  // A zero or negative rate keeps the previous one. OpenInputFile only forwards a positive rate as
  // the demuxer's "sample_rate".
  if (rate > 0) Opt.AudioSampleRate = rate;
}

void TCustomFFmpeg::SetChannels(int channels) {
  if (channels > 0) Opt.AudioChannels = channels;
}

void TCustomFFmpeg::SetCodecChoice(int kind, const std::string& value) {
  if (value.empty()) return;
  // The name is cleared first, so "copy" leaves no codec name behind. This method only ever sets
  // the copy flag and never resets it.
  Opt.CodecName[kind].clear();
  if (value == "copy")
    Opt.StreamCopy[kind] = 1;
  else
    Opt.CodecName[kind] = value;
}

void TCustomFFmpeg::SetVideoFilters(const std::string& value) {
  if (!value.empty()) Opt.VideoFilters = value;
}

void TCustomFFmpeg::AddVideoHook(const std::string& value) {
  // A hook library runs in the process: only with the owner's consent, and
  // only from an absolute path to a regular file, never a name the loader
  // would search for.
  if (!FrameHooksAllowed) throw FFmpegException("Frame hooks are switched off: " + value);
  // The first word is the library. It is replaced by its resolved path before loading, and the
  // remaining words are passed to it as arguments.
  std::vector<std::string> words = SplitFrameHookWords(value);
  if (!words.empty()) {
    words[0] = ResolveFrameHookLibrary(words[0]);
    LogMessage(this, llInfo, "Loading frame hook library " + words[0]);
  }
  std::vector<char*> argv;
  // The argv entries point into the strings held by words, so words must stay alive and unchanged
  // until AddFrameHook returns.
  for (auto& word : words) argv.push_back(word.data());
  if (AddFrameHook(FFrameHooks, static_cast<int>(argv.size()), argv.data()) != 0)
    throw FFmpegException("Failed to add video hook function: " + value);
  Opt.UsingVideoHooks = true;
}

void TCustomFFmpeg::SetCodecTag(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  // Only these three names are accepted. Their first letter later picks the stream kind.
  if (name != "atag" && name != "vtag" && name != "stag")
    throw FFmpegException(FormatText("Invalid tag parmeter %s", name));
  std::uint32_t tag = 0;
  try {
    tag = static_cast<std::uint32_t>(StrToInt64C(value));
  } catch (const std::invalid_argument&) {
    if (value.size() != 4) throw FFmpegException("tag parameter must be 4 chars or int value");
    // Four characters are packed with the first in the lowest byte, so "abcd" becomes 0x64636261.
    // The last byte is widened to 32 bits before the 24-bit shift.
    tag = static_cast<std::uint8_t>(value[0]) | static_cast<std::uint8_t>(value[1]) << 8 |
          static_cast<std::uint8_t>(value[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[3])) << 24;
  }
  Opt.CodecTag[StreamKindOf(name[0])] = tag;
}

// ---- lists ---------------------------------------------------------------------------

void TCustomFFmpeg::AddStreamMap(const std::string& value) {
  TStreamMap map;
  const char* p = value.c_str();
  // Any single character separates the numbers. "0:1" maps file 0 stream 1 and syncs to itself,
  // "0:1:2:3" syncs to file 2 stream 3, and a missing number reads as 0.
  map.FileIndex = static_cast<int>(ReadLong(p));
  if (*p) ++p;
  map.StreamIndex = static_cast<int>(ReadLong(p));
  if (*p) {
    ++p;
    map.SyncFileIndex = static_cast<int>(ReadLong(p));
    if (*p) ++p;
    map.SyncStreamIndex = static_cast<int>(ReadLong(p));
  } else {
    map.SyncFileIndex = map.FileIndex;
    map.SyncStreamIndex = map.StreamIndex;
  }
  Opt.StreamMaps.push_back(map);
}

namespace {
// One side of a metadata map: a file index, optionally "," and a type with
// its index.
TMetadataMapSide ReadMetadataSide(const char*& p) {
  TMetadataMapSide side;
  side.FileIndex = static_cast<int>(ReadLong(p));
  // "1,c2" reads as file 1, type 'c', index 2. Without a comma the type stays at its default and
  // no index is read.
  if (*p == ',') {
    ++p;
    side.Type = *p;
    if (*p) ++p;
    switch (side.Type) {
      case 'g': break;
      case 's': case 'c': case 'p': side.Index = static_cast<int>(ReadLong(p)); break;
      // Any other letter raises, as does a comma at the end of the text, since the type is then
      // '\0'.
      default: throw FFmpegException(FormatText("Invalid metadata type %s.", std::string(1, side.Type)));
    }
  }
  return side;
}
}  // namespace

void TCustomFFmpeg::AddMetadataMap(const std::string& value) {
  const char* p = value.c_str();
  TMetadataMap map;
  map.Out = ReadMetadataSide(p);
  if (*p) ++p;
  map.In = ReadMetadataSide(p);
  // Naming 'g', 's' or 'c' on either side switches off the automatic copy of that kind of
  // metadata. A 'p' side switches none off.
  for (const TMetadataMapSide* side : {&map.Out, &map.In}) {
    if (side->Type == 'g') Opt.CopyGlobalMetadata = false;
    if (side->Type == 's') Opt.CopyStreamMetadata = false;
    if (side->Type == 'c') Opt.CopyChapterMetadata = false;
  }
  Opt.MetadataMaps.push_back(map);
}

void TCustomFFmpeg::AddChapterMap(const std::string& value) {
  const char* p = value.c_str();
  TChapterMap map;
  // "0:1" copies the chapters of input 1 into output 0. Any single character may separate the two
  // numbers.
  map.OutFile = static_cast<int>(ReadLong(p));
  if (*p) ++p;
  map.InFile = static_cast<int>(ReadLong(p));
  Opt.ChapterMaps.push_back(map);
}

void TCustomFFmpeg::SetInputTimeScale(const std::string& value) {
  const char* p = value.c_str();
  // A negative index such as "-1:2" wraps to a huge unsigned value and fails the limit check
  // below.
  const auto stream = static_cast<unsigned long>(ReadLong(p));
  if (*p) ++p;
  const double scale = ReadDouble(p);
  if (stream >= static_cast<unsigned long>(MaxStreams))
    throw FFmpegException(FormatText("stream index over MAX_STREAMS(%d)", MaxStreams));
  // The scale is filed under InputCount(), the index the next opened input receives, so it belongs
  // to the input that follows on the command line.
  const auto input = static_cast<std::size_t>(InputCount());
  if (Opt.InputTimeScales.size() <= input) Opt.InputTimeScales.resize(input + 1);
  auto& scales = Opt.InputTimeScales[input];
  // Streams below the given index that have no scale yet are filled with 0.0.
  if (scales.size() <= stream) scales.resize(stream + 1, 0.0);
  scales[stream] = scale;
}

namespace {

std::string SyntaxText(const std::string& name, const std::string& value, const std::string& syntax) {
  return FormatText("Invalid value \"%s\" for option \"%s\", required syntax is \"%s\"", value, name, syntax);
}

// The largest threshold whose microseconds still fit the clock's 64 bits,
// as the option stores it (single precision).
constexpr float MaxThresholdSeconds = static_cast<float>(0x1p63 / 1e6);
// 2^63 / 1e6 is about 9.2e12 seconds. The assert makes sure that rounding this to float did not
// push its microseconds past the signed 64-bit range.
static_assert(static_cast<double>(MaxThresholdSeconds) * 1e6 < 0x1p63);

}  // namespace

void TCustomFFmpeg::SetDtsDeltaThreshold(const std::string& name, const std::string& value) {
  const double seconds = StrToFloatC(value);
  // A negative threshold would make every step a jump; past the maximum the
  // microseconds overflow.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > static_cast<double>(MaxThresholdSeconds))
    throw FFmpegException(SyntaxText(
        name, value,
        FormatText("seconds from 0 to %s", std::to_string(static_cast<std::int64_t>(MaxThresholdSeconds)))));
  Opt.DtsDeltaThreshold = static_cast<float>(seconds);
}

void TCustomFFmpeg::SetStreamId(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  const auto colon = value.find(':');
  // The message is built once and shared by all three rejections below.
  const std::string syntax = SyntaxText(name, value, "index:value");
  if (colon == std::string::npos) throw FFmpegException(syntax);
  int index = 0, id = 0;
  try {
    index = StrToIntC(value.substr(0, colon));
    id = StrToIntC(value.substr(colon + 1));
  } catch (const std::invalid_argument&) {
    throw FFmpegException(syntax);
  }
  // An index is a stream's position in its file: beyond the stream limit
  // it could only ask for a table of gigabytes.
  if (index < 0 || index >= MaxStreams) throw FFmpegException(syntax);
  // "2:301" grows StreamIds to three entries, zero-filled, and stores 301 at index 2.
  if (Opt.StreamIds.size() <= static_cast<std::size_t>(index)) Opt.StreamIds.resize(static_cast<std::size_t>(index) + 1, 0);
  Opt.StreamIds[static_cast<std::size_t>(index)] = id;
}

// ---- times -------------------------------------------------------------------------------

std::int64_t TCustomFFmpeg::ParseTimeOrRaise(const std::string& context, const std::string& text, bool isDuration) {
  std::int64_t us = 0;
  // In duration mode "1:30" gives 90000000 microseconds. In date mode the text is read as a date
  // and time, and the result is microseconds since the epoch.
  if (FF.av_parse_time(&us, text.c_str(), isDuration ? 1 : 0) < 0)
    throw FFmpegException(
        FormatText("Invalid %s specification for %s: %s", isDuration ? "duration" : "date", context, text));
  return us;
}

void TCustomFFmpeg::SetTimestampText(const std::string& name, const std::string& value) {
  const std::int64_t us = ParseTimeOrRaise(name, value, false);
  // To the nearest second, an exact half to the even neighbour.
  Opt.RecordingTimestamp = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
}

void TCustomFFmpeg::SetStartTime(std::int64_t us) {
  // NoTimestamp marks "not given" and leaves the previous start time as it was.
  if (us != NoTimestamp) Opt.StartTime = us;
}

void TCustomFFmpeg::SetRecordingTime(std::int64_t us) {
  if (us == NoTimestamp) return;
  Opt.RecordingTime = us;
  // TotalDuration starts at the recording time. OpenInputFile raises it only for an input whose
  // span is longer.
  TotalDuration = us;
}

void TCustomFFmpeg::SetProgramID(int id) {
  // A negative id is ignored. 0 means no program selection, and OpenInputFile resets the id to 0
  // once a program has been selected.
  if (id >= 0) Opt.ProgramID = id;
}

void TCustomFFmpeg::SetAudioVolume(int volume) {
  if (volume >= 0) Opt.AudioVolume = volume;
}

void TCustomFFmpeg::SetAudioSync(int method) { Opt.AudioSyncMethod = method; }
void TCustomFFmpeg::SetVideoSync(int method) { Opt.VideoSyncMethod = method; }

void TCustomFFmpeg::SetMuxDelay(float seconds) {
  // Zero or negative values keep the previous mux delay.
  if (seconds > 0) Opt.MuxMaxDelay = seconds;
}

void TCustomFFmpeg::SetMuxPreload(float seconds) {
  if (seconds > 0) Opt.MuxPreload = seconds;
}

void TCustomFFmpeg::SetHookBitsPixel(int bitsPixel) {
  // Only depths 8, 15, 16, 24 and 32 are accepted. Anything else raises std::runtime_error, not
  // FFmpegException.
  if (bitsPixel != 8 && bitsPixel != 15 && bitsPixel != 16 && bitsPixel != 24 && bitsPixel != 32)
    throw std::runtime_error(FormatText("Invalid BitsPixel %d", bitsPixel));
  FHookBitsPixel = bitsPixel;
}

// ---- codec lookup -----------------------------------------------------------------------

bool TCustomFFmpeg::FindCodec(const std::string& name, AVMediaType type, bool encoder, int strict, AVCodecID& id) {
  id = AV_CODEC_ID_NONE;
  // An empty name is not an error: id stays AV_CODEC_ID_NONE, which leaves the codec choice to the
  // library.
  if (name.empty()) return true;
  const char* direction = encoder ? "encoder" : "decoder";
  // Encoder names go through EncoderAlias first; decoder names are looked up exactly as given.
  const std::string lookup = encoder ? EncoderAlias(name) : name;
  const AVCodec* codec =
      encoder ? FF.avcodec_find_encoder_by_name(lookup.c_str()) : FF.avcodec_find_decoder_by_name(lookup.c_str());
  if (!codec) {
    SetOpenErrorText(FormatText("Unknown %s '%s'", direction, name));
    return false;
  }
  // A known codec of the wrong kind also fails, for example an audio codec requested for video.
  if (codec->type != type) {
    SetOpenErrorText(FormatText("Invalid %s type '%s'", direction, name));
    return false;
  }
  // Experimental codecs pass only when strict is at or below FF_COMPLIANCE_EXPERIMENTAL. The
  // default strictness of 0 rejects them.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string text = FormatText(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to use it.",
        direction, codec->name);
    // The library's default codec for the same id is suggested if it is not experimental. Every
    // failure here returns false with id still AV_CODEC_ID_NONE.
    const AVCodec* other = encoder ? FF.avcodec_find_encoder(codec->id) : FF.avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      text += FormatText("\r\nOr use the non experimental %s '%s'.", direction, other->name);
    SetOpenErrorText(text);
    return false;
  }
  id = codec->id;
  return true;
}

// ---- option context -----------------------------------------------------------------------

TOptionContexts& TCustomFFmpeg::OptionContexts() {
  // The templates are built lazily, once the libraries are loaded, and an empty first slot marks
  // "not built". Opt.ScalerFlags is read only at that first build.
  if (!FOptionContexts.CodecOptions[0] && EngineLibrariesLoaded()) InitOptionContexts(FOptionContexts, Opt.ScalerFlags);
  return FOptionContexts;
}

bool TCustomFFmpeg::SetContextOption(const std::string& name, const std::string& value) {
  // Without the libraries there are no templates to know any option by.
  if (!OptionContexts().CodecOptions[0]) {
    FOptionContexts.LastOptionError = FormatText("Unrecognized option \"%s\"", name);
    return false;
  }
  return SetDefaultOption(FOptionContexts, name, value);
}

bool TCustomFFmpeg::SetContextOptionInt(const std::string& name, int value) {
  // The integer is stored as its decimal text, so it is parsed exactly like a typed value.
  return SetContextOption(name, std::to_string(value));
}

const std::string& TCustomFFmpeg::LastOptionError() const { return FOptionContexts.LastOptionError; }

// ---- presets ---------------------------------------------------------------------------------

void TCustomFFmpeg::LoadPreset(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  // The option name's first letter picks the kind. 'f' or an empty name reads only a preset file
  // and never a built-in preset.
  const char kindLetter = name.empty() ? 'f' : name[0];
  std::string label = value;
  std::string text;
  bool found = false;
  if (kindLetter != 'f') {
    // The value is tried as a built-in name first, then prefixed with the chosen codec: with codec
    // "h264" and value "fast" the lookup is "h264-fast".
    std::string_view builtIn = FindBuiltInPreset(value);
    const std::string& codec = Opt.CodecName[static_cast<std::size_t>(StreamKindOf(kindLetter))];
    if (builtIn.empty() && !codec.empty()) {
      label = codec + "-" + value;
      builtIn = FindBuiltInPreset(label);
    }
    found = !builtIn.empty();
    text = std::string(builtIn);
  }
  if (!found) {
    // A preset file's errors name the file as given, not a codec-prefixed label.
    label = value;
    std::string error;
    switch (ReadPresetFile(value, text, error)) {
      case TPresetFileResult::Ok: break;
      case TPresetFileResult::NotFound: throw FFmpegException(PresetNotFoundError(value));
      case TPresetFileResult::Failed: throw FFmpegException(error);
    }
  }
  // An invalid line stops the load, but settings from earlier lines stay applied. Codec keys match
  // case-insensitively and may also be "copy".
  for (const TPresetLine& line : ParsePresetText(text)) {
    if (!line.Valid()) throw FFmpegException(PresetSyntaxError(label, line.Line));
    if (SameTextAscii(line.Name, "acodec")) {
      SetCodecChoice(skAudio, line.Value);
    } else if (SameTextAscii(line.Name, "vcodec")) {
      SetCodecChoice(skVideo, line.Value);
    } else if (SameTextAscii(line.Name, "scodec")) {
      SetCodecChoice(skSubtitle, line.Value);
    } else if (!SetContextOption(line.Name, line.Value) && StrictOptions) {
      throw FFmpegException(FormatText("%s\r\n%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                       LastOptionError(), label, line.Line, line.Name, line.Value));
    }
  }
}
