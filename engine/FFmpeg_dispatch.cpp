// The option language: SetOption's table of names, in the order they are
// tested, and the handlers behind it.
#include "FFmpeg.h"

#include "FFLog.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

using TRowHandler = void (*)(TCustomFFmpeg& t, const std::string& name, const std::string& value);

// One row of the option table. The handler also receives the option's name, so a single handler
// can serve several rows and still tell them apart: SetBitRate serves "b", "vb" and "ab", and
// AddOutputStream serves "newvideo", "newaudio" and "newsubtitle".
struct TOptionRow {
  std::string_view Name;
  TRowHandler Apply;
};

// "0" is off; any other text, the empty one included, is on.
bool FlagValue(const std::string& value) { return value != "0"; }

// Each instantiation is a separate plain function with the member fixed at compile time, so it
// fits TRowHandler without any capture. It stores FlagValue of the text: "-dump 0" clears
// DoPktDump, while "-dump 1" or "-dump" with an empty value sets it.
template <bool TTranscodeOptions::*Member>
void Flag(TCustomFFmpeg& t, const std::string&, const std::string& value) {
  t.Opt.*Member = FlagValue(value);
}

// Parses the value with StrToIntC into the chosen int member. The name is not used, which is why
// the same template serves rows as different as "vsync", "vol" and "copyinkf".
template <int TTranscodeOptions::*Member>
void Int(TCustomFFmpeg& t, const std::string&, const std::string& value) {
  t.Opt.*Member = StrToIntC(value);
}

// Used for "fs" (LimitFileSize). The value is parsed as 64-bit, so a size limit beyond the int
// range is kept whole rather than narrowed.
template <std::int64_t TTranscodeOptions::*Member>
void Int64(TCustomFFmpeg& t, const std::string&, const std::string& value) {
  t.Opt.*Member = StrToInt64C(value);
}

// StrToFloatC's result is narrowed to float before it is stored. "adrift_threshold", "aq",
// "muxdelay" and "muxpreload" all go through here.
template <float TTranscodeOptions::*Member>
void Float(TCustomFFmpeg& t, const std::string&, const std::string& value) {
  t.Opt.*Member = static_cast<float>(StrToFloatC(value));
}

// Stores the value as given, with no parsing or checking. An empty value stores an empty string.
template <std::string TTranscodeOptions::*Member>
void Text(TCustomFFmpeg& t, const std::string&, const std::string& value) {
  t.Opt.*Member = value;
}

// Accepts the option and only logs its name at info level; no option changes. Listing options such
// as "h" or "formats", and "i" and "y", take this path.
void Ignore(TCustomFFmpeg& t, const std::string& name, const std::string&) {
  LogMessage(&t, llInfo, "Do nothing: option - " + name);
}

// Throwing makes SetOption raise for the old crop names. Without this row they would fall through
// to SetContextOption.
void RemovedCrop(TCustomFFmpeg&, const std::string&, const std::string&) {
  throw FFmpegException("Removed, use the crop filter instead");
}

// Same as RemovedCrop, for the five pad names including "padcolor".
void RemovedPad(TCustomFFmpeg&, const std::string&, const std::string&) {
  throw FFmpegException("Removed, use the pad filter instead");
}

// A lambda with no capture converts to the TRowHandler function pointer, so it can sit in the
// constant table. The body sees t, name and value, and casts the ones it does not use to void.
#define FF_HANDLER(body) [](TCustomFFmpeg & t, const std::string& name, const std::string& value) { body; }

using O = TTranscodeOptions;

// Tested in this order, exactly and case-sensitively; the first equal name
// decides.
const TOptionRow OptionTable[] = {
    {"L", Ignore}, {"h", Ignore}, {"version", Ignore}, {"formats", Ignore}, {"codecs", Ignore},
    {"bsfs", Ignore}, {"protocols", Ignore}, {"filters", Ignore},
    {"loglevel", FF_HANDLER((void)t; (void)name; GetFFLogger()->SetLogLevelByName(value))},
    {"f", FF_HANDLER((void)name; t.SetFileFormat(value))},
    {"i", Ignore}, {"y", Ignore},
    {"map", FF_HANDLER((void)name; t.AddStreamMap(value))},
    {"map_meta_data", FF_HANDLER((void)name; t.AddMetadataMap(value))},
    {"map_chapters", FF_HANDLER((void)name; t.AddChapterMap(value))},
    {"t", FF_HANDLER(t.SetRecordingTime(t.ParseTimeOrRaise(name, value, true)))},
    {"fs", Int64<&O::LimitFileSize>},
    {"ss", FF_HANDLER(t.Opt.StartTime = t.ParseTimeOrRaise(name, value, true))},
    {"itsoffset", FF_HANDLER(t.Opt.InputTsOffset = t.ParseTimeOrRaise(name, value, true))},
    {"itsscale", FF_HANDLER((void)name; t.SetInputTimeScale(value))},
    {"timestamp", FF_HANDLER(t.SetTimestampText(name, value))},
    {"metadata", FF_HANDLER((void)name; t.SetMetadataText(value))},
    {"dframes", Int<&O::MaxDataFrames>},
    {"benchmark", Ignore},
    {"timelimit", FF_HANDLER((void)name; (void)value;
                             LogMessage(&t, llWarning, "Warning: -timelimit not implemented on Windows"))},
    {"dump", Flag<&O::DoPktDump>},
    {"hex", Flag<&O::DoHexDump>},
    {"re", Flag<&O::RateEmu>},
    {"loop_input", Flag<&O::LoopInput>},
    {"loop_output", Int<&O::LoopOutput>},
    {"v", FF_HANDLER((void)name; t.SetVerbosity(StrToIntC(value)))},
    {"target", FF_HANDLER((void)name; t.SetTargetText(value))},
    {"threads", FF_HANDLER((void)name; t.SetThreadCount(StrToIntC(value)))},
    {"vsync", Int<&O::VideoSyncMethod>},
    {"async", Int<&O::AudioSyncMethod>},
    {"adrift_threshold", Float<&O::AudioDriftThreshold>},
    {"vglobal", Int<&O::VideoGlobalHeader>},
    {"copyts", Flag<&O::CopyTs>},
    {"copytb", Flag<&O::CopyTb>},
    {"shortest", Flag<&O::OptShortest>},
    {"dts_delta_threshold", FF_HANDLER(t.SetDtsDeltaThreshold(name, value))},
    {"programid", Int<&O::ProgramID>},
    {"xerror", Flag<&O::ExitOnError>},
    {"copyinkf", Int<&O::CopyInitialNonKeyframes>},
    {"b", FF_HANDLER(t.SetBitRate(name, value))},
    {"vb", FF_HANDLER(t.SetBitRate(name, value))},
    {"vframes", Int<&O::MaxVideoFrames>},
    {"r", FF_HANDLER((void)name; t.SetFrameRate(value))},
    {"s", FF_HANDLER((void)name; t.SetFrameSize(value))},
    {"aspect", FF_HANDLER((void)name; t.SetAspectRatio(value))},
    {"pix_fmt", FF_HANDLER((void)name; t.SetPixelFormat(value))},
    {"croptop", RemovedCrop}, {"cropbottom", RemovedCrop}, {"cropleft", RemovedCrop}, {"cropright", RemovedCrop},
    {"padtop", RemovedPad}, {"padbottom", RemovedPad}, {"padleft", RemovedPad}, {"padright", RemovedPad},
    {"padcolor", RemovedPad},
    {"intra", Flag<&O::IntraOnly>},
    {"vn", Flag<&O::VideoDisable>},
    {"vdt", Int<&O::VideoDiscard>},
    {"qscale", FF_HANDLER((void)name; t.SetQScale(static_cast<float>(StrToFloatC(value))))},
    {"rc_override", Text<&O::VideoRcOverride>},
    {"vcodec", FF_HANDLER((void)name; t.SetVideoCodec(value))},
    {"me_threshold", Int<&O::MeThreshold>},
    {"sameq", Flag<&O::SameQuality>},
    {"pass", FF_HANDLER((void)name; t.SetPass(StrToIntC(value)))},
    {"passlogfile", Text<&O::PassLogFilename>},
    {"deinterlace", Flag<&O::DoDeinterlace>},
    {"psnr", Flag<&O::DoPsnr>},
    {"vstats", FF_HANDLER((void)name; t.SetVideoStats(FlagValue(value)))},
    {"vstats_file", FF_HANDLER((void)name; t.SetVideoStatsFile(value))},
    {"vhook", FF_HANDLER((void)name; t.AddVideoHook(value))},
    {"vfilters", FF_HANDLER((void)name; t.SetVideoFilters(value))},
    {"vf", FF_HANDLER((void)name; t.SetVideoFilters(value))},
    {"intra_matrix", FF_HANDLER((void)name; t.SetIntraMatrix(value))},
    {"inter_matrix", FF_HANDLER((void)name; t.SetInterMatrix(value))},
    {"top", Int<&O::TopFieldFirst>},
    {"dc", Int<&O::IntraDcPrecision>},
    {"vtag", FF_HANDLER(t.SetCodecTag(name, value))},
    {"newvideo", FF_HANDLER((void)value; t.AddOutputStream(name))},
    {"vlang", Text<&O::VideoLanguage>},
    {"qphist", Flag<&O::QpHist>},
    {"force_fps", Flag<&O::ForceFps>},
    {"streamid", FF_HANDLER(t.SetStreamId(name, value))},
    {"force_key_frames", Text<&O::ForcedKeyFrames>},
    {"ab", FF_HANDLER(t.SetBitRate(name, value))},
    {"aframes", Int<&O::MaxAudioFrames>},
    {"aq", Float<&O::AudioQScale>},
    {"ar", FF_HANDLER((void)name; t.SetSampleRate(StrToIntC(value)))},
    {"ac", FF_HANDLER((void)name; t.SetChannels(StrToIntC(value)))},
    {"an", Flag<&O::AudioDisable>},
    {"acodec", FF_HANDLER((void)name; t.SetAudioCodec(value))},
    {"atag", FF_HANDLER(t.SetCodecTag(name, value))},
    {"vol", Int<&O::AudioVolume>},
    {"newaudio", FF_HANDLER((void)value; t.AddOutputStream(name))},
    {"alang", Text<&O::AudioLanguage>},
    {"sample_fmt", FF_HANDLER((void)name; t.SetSampleFormat(value))},
    {"sn", Flag<&O::SubtitleDisable>},
    {"scodec", FF_HANDLER((void)name; t.SetSubtitleCodec(value))},
    {"newsubtitle", FF_HANDLER((void)value; t.AddOutputStream(name))},
    {"slang", Text<&O::SubtitleLanguage>},
    {"stag", FF_HANDLER(t.SetCodecTag(name, value))},
    {"vc", Int<&O::VideoChannel>},
    {"tvstd", Text<&O::TvStandard>},
    {"isync", Flag<&O::InputSync>},
    {"muxdelay", Float<&O::MuxMaxDelay>},
    {"muxpreload", Float<&O::MuxPreload>},
    {"absf", FF_HANDLER(t.AddBitstreamFilter(name, value))},
    {"vbsf", FF_HANDLER(t.AddBitstreamFilter(name, value))},
    {"sbsf", FF_HANDLER(t.AddBitstreamFilter(name, value))},
    {"apre", FF_HANDLER(t.LoadPreset(name, value))},
    {"vpre", FF_HANDLER(t.LoadPreset(name, value))},
    {"spre", FF_HANDLER(t.LoadPreset(name, value))},
    {"fpre", FF_HANDLER(t.LoadPreset(name, value))},
};

#undef FF_HANDLER

}  // namespace

// Uses the same exact, case-sensitive comparison as SetOption. It returns true exactly when
// SetOption would apply a table row rather than hand the name to SetContextOption.
bool IsTranscoderOptionName(const std::string& name) {
  for (const auto& row : OptionTable)
    if (row.Name == name) return true;
  return false;
}

// The table is scanned in order; the first equal name runs its handler and ends the call. Any
// exception a handler throws, for example from ParseTimeOrRaise or RemovedPad, reaches the caller.
void TCustomFFmpeg::SetOption(const std::string& name, const std::string& value) {
  for (const auto& row : OptionTable) {
    // The comparison is exact, so "V" or "-v" matches no row and goes on to SetContextOption.
    if (row.Name != name) continue;
    row.Apply(*this, name, value);
    // Returning here means SetContextOption never sees a name the table knows.
    return;
  }
  // An unknown name is offered to SetContextOption. If that reports failure, the call throws
  // LastOptionError's text only when StrictOptions is set; otherwise the option is dropped without
  // a word.
  if (!SetContextOption(name, value) && StrictOptions) throw FFmpegException(LastOptionError());
}
