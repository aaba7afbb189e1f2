/*
 * Turns an output record into an ordered list of named calls, then applies that list to the
 * transcoder. TranslateOutputOptions first fills a TStreamOptionList with record defaults and
 * stream-option lines. It then appends calls through TCallList and the OutputFieldRows table in a
 * fixed sequence, ending with the opening and one group of calls per extra stream.
 * ApplyOutputCalls walks the list, sending lower-case names to SetOption and looking upper-case
 * names up in StepTable. The StepTable handlers share a TApplyState, so the Join step can reach
 * the later OpenOutputFile. Date helpers convert between day counts from 1899-12-30 and Unix
 * seconds.
 */
#include "FFEncode_output.h"

#include "FFmpeg.h"
#include "MyUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string_view>

namespace {

// ---- dates ---------------------------------------------------------------------------

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of the counted year; a 400-year era has 146097 days.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153*mp+2)/5 gives the days before month mp, counting March as 0. For 1970-01-01: y becomes
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 0000-03-01 and splits off whole eras with floor division; the yoe correction
  // removes the leap days before dividing by 365.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Months 11 and 12 of the March-based count are January and February, which belong to the next
  // calendar year.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Day 0 of the date values: 1899-12-30.
const std::int64_t DateEpochDays = DaysFromCivil(1899, 12, 30);

// ---- texts of values ----------------------------------------------------------------

// The shortest text that reads back as the same float (C locale).
std::string FloatText(float value) {
  // std::to_chars without a format gives the shortest round-tripping form, independent of the
  // locale; 32 characters is ample for a float, e.g. 0.7f gives "0.7".
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// ---- the stream option list -------------------------------------------------------------

// Lines "name=value": the defaults "def_<name>" (absent when empty) and the
// stream values of the option lines, in text order.
class TStreamOptionList {
 public:
  // Looks only at "def_" lines, so stream values of the same name are never returned here; the
  // first default added wins.
  std::string Default(std::string_view name) const {
    const std::string prefix = "def_" + std::string(name) + "=";
    for (const auto& line : FLines)
      if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return {};
  }
  void SetDefault(std::string_view name, const std::string& value) {
    // An empty value adds nothing, so Default stays empty and a later call may still supply the
    // default.
    if (!value.empty()) FLines.push_back("def_" + std::string(name) + "=" + value);
  }
  void AddStreamValue(const std::string& line) { FLines.push_back(line); }
  // The first stream value of that name, taken out of the list.
  bool TakeStreamValue(std::string_view name, std::string& value) {
    const std::string prefix = std::string(name) + "=";
    for (auto it = FLines.begin(); it != FLines.end(); ++it) {
      if (it->compare(0, prefix.size(), prefix) != 0) continue;
      value = it->substr(prefix.size());
      // Erasing makes the next call for the same name find the following line, so consecutive
      // extra streams use the lines in text order.
      FLines.erase(it);
      return true;
    }
    return false;
  }

 private:
  std::vector<std::string> FLines;
};

// The names the extra streams take from the list, and the record field that
// gives each its default.
struct TStreamDefault {
  std::string_view Name;
  // A pointer to a string member, so one table can read any of the record's text fields.
  std::string TOutputOptions::*Field;
};

// Defaults for the main output and for extra streams that find no line of their own; frame size
// and filters use the option-line names "s" and "vf".
constexpr TStreamDefault StreamDefaults[] = {
    {"acodec", &TOutputOptions::AudioCodec},  {"vcodec", &TOutputOptions::VideoCodec},
    {"scodec", &TOutputOptions::SubtitleCodec}, {"apre", &TOutputOptions::AudioPreset},
    {"vpre", &TOutputOptions::VideoPreset},   {"spre", &TOutputOptions::SubtitlePreset},
    {"s", &TOutputOptions::FrameSize},        {"vf", &TOutputOptions::VideoFilters},
};

void CollectStreamOptions(TStreamOptionList& list, const TOutputOptions& record) {
  // Record fields go in first, so a non-empty field stays the default even when an option line
  // names another value.
  for (const auto& row : StreamDefaults) list.SetDefault(row.Name, record.*row.Field);
  std::vector<std::string> collected;
  // Runs the before-open path only to collect; the no-op dispatcher drops the dispatched lines,
  // which TranslateOutputOptions adds itself later.
  ApplyOptionText(record.ExtraOptions, TOptionPath::OutputBeforeOpen, [](const std::string&, const std::string&) {},
                  &collected);
  for (const auto& line : collected) {
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    // The record field wins; among lines the first one.
    if (list.Default(name).empty()) list.SetDefault(name, line.substr(eq + 1));
    // Every collected line, including the one that became the default, stays available as a stream
    // value. Example: an empty VideoCodec and the lines vcodec=mpeg4, vcodec=h264 give the default
    // mpeg4 and the stream values mpeg4, then h264.
    list.AddStreamValue(line);
  }
}

// ---- building the list --------------------------------------------------------------------

class TCallList {
 public:
  void Add(std::string name, std::string value) { Calls.push_back({std::move(name), std::move(value)}); }
  void Text(std::string name, const std::string& value) {
    // Text, Positive and Flag drop unset values (empty, zero or negative, false), so no call is
    // made for them.
    if (!value.empty()) Add(std::move(name), value);
  }
  void Positive(std::string name, std::int64_t value) {
    if (value > 0) Add(std::move(name), std::to_string(value));
  }
  void Flag(std::string name, bool value) {
    if (value) Add(std::move(name), "1");
  }
  TOutputCalls Calls;
};

void AddTarget(TCallList& out, const TOutputOptions& r) {
  constexpr const char* Types[] = {"vcd", "svcd", "dvd"};
  // Only types 1 to 3 map to a target; any other value adds no call.
  if (r.TargetType < 1 || r.TargetType > 3) return;
  const char* norm = r.TargetNorm == 1 ? "pal" : r.TargetNorm == 2 ? "ntsc" : "auto";
  const char* fallback = r.TargetDefaultNorm == 1 ? "pal" : "ntsc";
  // Example: TargetType 3, TargetNorm 0 and TargetDefaultNorm 1 give "dvd:auto:pal"; any
  // TargetDefaultNorm other than 1 gives ntsc.
  out.Add("SetTarget", std::string(Types[r.TargetType - 1]) + ":" + norm + ":" + fallback);
}

// One row of the record's fields, in the order they are applied.
using TFieldRow = void (*)(TCallList& out, const TOutputOptions& r, double now);

// The rows run in table order, after the option lines, so a field's call comes later than any
// option line of the same meaning.
const TFieldRow OutputFieldRows[] = {
    [](TCallList& out, const TOutputOptions& r, double) { out.Text("SetFileFormat", r.FileFormat); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("packetsize", r.PacketSize); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("muxrate", r.MuxRate); },
    [](TCallList& out, const TOutputOptions& r, double) {
      // Only positive delays are passed, written by FloatText so that the StrToFloatC parse in the
      // step reads the same float back.
      if (r.MuxDelay > 0) out.Add("SetMuxDelay", FloatText(r.MuxDelay));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.MuxPreload > 0) out.Add("SetMuxPreload", FloatText(r.MuxPreload));
    },
    [](TCallList& out, const TOutputOptions& r, double) { out.Flag("an", r.DisableAudio); },
    [](TCallList& out, const TOutputOptions& r, double) {
      // Zero is passed here, unlike for the Positive fields; the default -1 adds nothing.
      if (r.AudioVolume >= 0) out.Add("SetAudioVolume", std::to_string(r.AudioVolume));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.AudioChannels > 0) out.Add("SetChannels", std::to_string(r.AudioChannels));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.AudioSampleRate > 0) out.Add("SetSampleRate", std::to_string(r.AudioSampleRate));
    },
    // A target sets its own bit rates.
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.TargetType == 0) out.Positive("ab", r.AudioBitRate);
    },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("abt", r.AudioBitRateTolerance); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("alang", r.AudioLanguage); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("SetAudioSync", std::to_string(r.AudioSync)); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Text("atag", r.AudioTag); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Flag("vn", r.DisableVideo); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Text("SetFrameRate", r.FrameRate); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Text("SetAspectRatio", r.AspectRatio); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("g", r.GopSize); },
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.TargetType == 0) out.Positive("vb", r.VideoBitRate);
    },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("maxrate", r.VideoMaxRate); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("minrate", r.VideoMinRate); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("bt", r.VideoBitRateTolerance); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Positive("bufsize", r.VideoBufferSize); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("SetVideoSync", std::to_string(r.VideoSync)); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Text("vtag", r.VideoTag); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("vlang", r.VideoLanguage); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Flag("sn", r.DisableSubtitle); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("slang", r.SubtitleLanguage); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Add("isync", r.InputSync ? "1" : "0"); },
    [](TCallList& out, const TOutputOptions& r, double) { out.Flag("copyts", r.CopyTimestamps); },
    [](TCallList& out, const TOutputOptions& r, double) {
      // NoTimestamp marks an unset time, so a start time of 0 is still passed.
      if (r.StartTime != NoTimestamp) out.Add("SetStartTime", std::to_string(r.StartTime));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      if (r.Duration != NoTimestamp) out.Add("SetRecordingTime", std::to_string(r.Duration));
    },
    [](TCallList& out, const TOutputOptions& r, double now) {
      const double stamp = r.StreamInfo.Timestamp;
      // A negative stamp means none, and 0 stands for the now argument. For example, stamp 0 with
      // now 36526.5 records the Unix time of 2000-01-01 12:00 local.
      if (stamp >= 0) out.Add("SetRecordingTimestamp", std::to_string(LocalTimeToUnix(stamp == 0 ? now : stamp)));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      // Year and track go out as metadata only when positive, so the -1 defaults add nothing.
      if (r.StreamInfo.Year > 0) out.Add("metadata", "year=" + std::to_string(r.StreamInfo.Year));
      if (r.StreamInfo.Track > 0) out.Add("metadata", "track=" + std::to_string(r.StreamInfo.Track));
    },
    [](TCallList& out, const TOutputOptions& r, double) {
      // Pairs each metadata key with its record field; empty texts are skipped.
      const std::pair<const char*, const std::string*> texts[] = {
          {"title", &r.StreamInfo.Title},     {"author", &r.StreamInfo.Author},
          {"copyright", &r.StreamInfo.CopyrightText}, {"comment", &r.StreamInfo.Comment},
          {"album", &r.StreamInfo.Album},     {"genre", &r.StreamInfo.Genre},
      };
      for (const auto& [key, value] : texts)
        if (!value->empty()) out.Add("metadata", std::string(key) + "=" + *value);
    },
};

// What each extra stream takes from the list before it is added.
struct TStreamStep {
  std::string_view Option;
  std::vector<std::string_view> Passed;
};

// The stream options each extra stream takes: a newvideo line first passes codec, preset, frame
// size and filter chain, in that order.
const TStreamStep StreamSteps[] = {
    {"newaudio", {"acodec", "apre"}},
    {"newvideo", {"vcodec", "vpre", "s", "vf"}},
    {"newsubtitle", {"scodec", "spre"}},
};

// The next unused stream value of the name, else the output's own choice
// (also when that is empty: the setters ignore an empty text).
void PassStreamOption(TCallList& out, TStreamOptionList& list, std::string_view name) {
  std::string value;
  // Falls back to the output's default, so a stream without a line of its own repeats the main
  // choice. Example: lines vcodec=mpeg4 and vcodec=h264 with three newvideo lines give mpeg4,
  // h264, then mpeg4 again.
  if (!list.TakeStreamValue(name, value)) value = list.Default(name);
  out.Add(std::string(name), value);
}

void AddStreamOptions(TCallList& out, const std::string& text, TStreamOptionList& list) {
  for (const auto& [name, value] : SplitOptionText(text)) {
    // Only the new* lines start a stream; every other line was handled before the opening.
    if (OptionActionFor(TOptionPath::PerStream, name) != TOptionAction::StartStream) continue;
    for (const auto& step : StreamSteps) {
      if (step.Option != name) continue;
      for (const std::string_view passed : step.Passed) PassStreamOption(out, list, passed);
      // The start call follows the options passed for its stream; a bare "newvideo" line carries
      // an empty value.
      out.Add(name, value);
    }
  }
}

// ---- applying the list ----------------------------------------------------------------------

struct TApplyState {
  // A reference to the caller's relays, valid only while ApplyOutputCalls runs.
  const TOutputHookRelays& Relays;
  // Set by the Join step and read by OpenOutputFile, so Join must precede the opening in the list;
  // without a Join call the file opens without join.
  bool Join = false;
};

using TStepHandler = void (*)(TCustomFFmpeg& t, const std::string& value, TApplyState& state);

struct TStepRow {
  std::string_view Name;
  TStepHandler Apply;
};

// Builds a captureless lambda that converts to TStepHandler; handlers cast the parameters they do
// not use to void.
#define FF_STEP(...) [](TCustomFFmpeg & t, const std::string& value, TApplyState& state) { __VA_ARGS__; }

// Every step name the translation writes, and what it does.
const TStepRow StepTable[] = {
    {"SetTarget", FF_STEP((void)state; std::string rest = value; std::string type, norm;
                          SplitFirst(rest, ":", true, type); SplitFirst(rest, ":", true, norm);
                          t.SetTarget(type, norm, rest))},
    {"SetAudioCodec", FF_STEP((void)state; t.SetAudioCodec(value))},
    {"SetVideoCodec", FF_STEP((void)state; t.SetVideoCodec(value))},
    {"SetSubtitleCodec", FF_STEP((void)state; t.SetSubtitleCodec(value))},
    {"SetFileFormat", FF_STEP((void)state; t.SetFileFormat(value))},
    {"SetMuxDelay", FF_STEP((void)state; t.SetMuxDelay(static_cast<float>(StrToFloatC(value))))},
    {"SetMuxPreload", FF_STEP((void)state; t.SetMuxPreload(static_cast<float>(StrToFloatC(value))))},
    {"SetAudioVolume", FF_STEP((void)state; t.SetAudioVolume(StrToIntC(value)))},
    {"SetChannels", FF_STEP((void)state; t.SetChannels(StrToIntC(value)))},
    {"SetSampleRate", FF_STEP((void)state; t.SetSampleRate(StrToIntC(value)))},
    {"SetAudioSync", FF_STEP((void)state; t.SetAudioSync(StrToIntC(value)))},
    {"SetFrameRate", FF_STEP((void)state; t.SetFrameRate(value))},
    {"SetAspectRatio", FF_STEP((void)state; t.SetAspectRatio(value))},
    {"SetVideoSync", FF_STEP((void)state; t.SetVideoSync(StrToIntC(value)))},
    {"SetStartTime", FF_STEP((void)state; t.SetStartTime(StrToInt64C(value)))},
    {"SetRecordingTime", FF_STEP((void)state; t.SetRecordingTime(StrToInt64C(value)))},
    {"SetRecordingTimestamp", FF_STEP((void)state; t.Opt.RecordingTimestamp = StrToInt64C(value))},
    {"SetFrameSize", FF_STEP((void)state; t.SetFrameSize(value))},
    {"SetVideoFilters", FF_STEP((void)state; t.SetVideoFilters(value))},
    {"SetAudioHook", FF_STEP((void)value; if (state.Relays.Audio) t.OnAudioHook.Set(state.Relays.Audio))},
    {"SetVideoInputHook",
     FF_STEP((void)value; if (state.Relays.VideoInput) t.OnVideoInputHook.Set(state.Relays.VideoInput))},
    {"SetVideoOutputHook",
     FF_STEP((void)value; if (state.Relays.VideoOutput) t.OnVideoOutputHook.Set(state.Relays.VideoOutput))},
    {"SetHookBitsPixel", FF_STEP((void)state; t.SetHookBitsPixel(StrToIntC(value)))},
    {"Join", FF_STEP(state.Join = value == "1")},
    {"OpenOutputFile", FF_STEP(if (t.OpenOutputFile(value, state.Join) < 0) throw FFmpegException(t.OpenErrorText()))},
    {"PrepareJoin", FF_STEP((void)value; (void)state; t.PrepareJoin())},
};

#undef FF_STEP

// An empty name is no step, so it goes to SetOption like any option line.
bool IsStepName(const std::string& name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

}  // namespace

// ---- dates ----------------------------------------------------------------------------------------

std::int64_t LocalTimeToUnix(double localDateTime) {
  // Rounds to whole seconds before splitting. For example, 1.5 gives 129600 seconds, day 1 and
  // second 43200, which is 1899-12-31 12:00:00.
  const auto seconds = static_cast<std::int64_t>(std::llround(localDateTime * 86400.0));
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  // Division truncates toward zero, so negative values move to the previous day: -0.25 gives
  // -21600 seconds and day 0, then day -1 and second 64800, that is 1899-12-29 18:00.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  // DateEpochDays is -25569, the offset of 1899-12-30 from 1970-01-01, so the sum counts days from
  // 1970 as CivilFromDays expects.
  CivilFromDays(days + DateEpochDays, year, month, day);
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month) - 1;
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(secondOfDay / 3600);
  local.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  local.tm_sec = static_cast<int>(secondOfDay % 60);
  // The zone's rules for that very date decide whether daylight saving
  // applies, not the state of the clock today.
  local.tm_isdst = -1;
  // mktime reads the fields as local time and returns -1 for a time it cannot represent.
  return static_cast<std::int64_t>(std::mktime(&local));
}

double LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's own tm rather than a shared static one.
  localtime_r(&t, &local);
  const std::int64_t days =
      DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  const double secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  // Example: 2000-01-01 12:00:00 local gives 10957 + 25569 = 36526 days, plus 0.5.
  return static_cast<double>(days - DateEpochDays) + secondOfDay / 86400.0;
}

// ---- the translation ------------------------------------------------------------------------------

TOutputCalls TranslateOutputOptions(const std::string& fileName, const TOutputOptions* options, double now) {
  TCallList out;
  // Without a record only the opening is emitted, with no Join call, so the transcoder keeps its
  // current options.
  if (!options) {
    out.Add("OpenOutputFile", fileName);
    return out.Calls;
  }
  const TOutputOptions& r = *options;
  TStreamOptionList list;
  // Must run before the codec and preset calls, which read their values from the defaults this
  // fills.
  CollectStreamOptions(list, r);

  AddTarget(out, r);
  out.Text("SetAudioCodec", list.Default("acodec"));
  out.Text("SetVideoCodec", list.Default("vcodec"));
  out.Text("SetSubtitleCodec", list.Default("scodec"));
  for (const char* preset : {"apre", "vpre", "spre"}) out.Text(preset, list.Default(preset));
  // Lines that the before-open path dispatches, that is, names missing from PathRules, become
  // option calls ahead of the record fields.
  ApplyOptionText(r.ExtraOptions, TOptionPath::OutputBeforeOpen,
                  [&out](const std::string& name, const std::string& value) { out.Add(name, value); });
  for (const TFieldRow row : OutputFieldRows) row(out, r, now);
  out.Text("SetFrameSize", list.Default("s"));
  out.Text("SetVideoFilters", list.Default("vf"));
  out.Flag("SetAudioHook", r.AudioHook);
  out.Flag("SetVideoInputHook", r.VideoInputHook);
  out.Flag("SetVideoOutputHook", r.VideoOutputHook);
  out.Add("SetHookBitsPixel", std::to_string(r.HookBitsPixel));
  // Always emitted, even as "0", so state.Join is set explicitly before the opening.
  out.Add("Join", r.Join ? "1" : "0");

  // The file opened is always the one named by the argument.
  out.Add("OpenOutputFile", fileName);
  // Extra streams follow the opening, each taking its options from the list filled above.
  AddStreamOptions(out, r.ExtraOptions, list);
  // PrepareJoin comes last, after the extra streams have been added.
  if (r.Join) out.Add("PrepareJoin", "");
  return out.Calls;
}

// ---- the transcoder's side ----------------------------------------------------------------------------

void TCustomFFmpeg::ApplyOutputCalls(const TOutputCalls& calls, const TOutputHookRelays& relays) {
  // Join starts false and is set only by a Join call earlier in the same list.
  TApplyState state{relays};
  for (const TOutputCall& call : calls) {
    if (!IsStepName(call.Name)) {
      // Lower-case names go to the option language with their value, empty values included.
      SetOption(call.Name, call.Value);
      continue;
    }
    const auto row = std::find_if(std::begin(StepTable), std::end(StepTable),
                                  [&](const TStepRow& r) { return r.Name == call.Name; });
    // An unknown upper-case name stops the application at that call; the calls before it have
    // already taken effect.
    if (row == std::end(StepTable)) throw std::invalid_argument("Unknown output step " + call.Name);
    // A failed opening throws FFmpegException from its handler, ending the loop in the same way.
    row->Apply(*this, call.Value, state);
  }
}

void TCustomFFmpeg::SetOutputFile(const std::string& fileName, const TOutputOptions& options) {
  // Uses the current local time for a time stamp of 0, and empty relays, so the hook steps bind
  // nothing here.
  ApplyOutputCalls(TranslateOutputOptions(fileName, &options, LocalNow()), TOutputHookRelays{});
}
