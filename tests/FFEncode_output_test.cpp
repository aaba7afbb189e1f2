// The output-option translation: which calls an output record becomes, in
// which order, which of them win, what each extra stream takes, and how the
// component applies them to a task (hooks, failures, the nil record).
#include "FFEncode_output.h"

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFmpeg.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// gtest uses this to print TOutputCall values as {"name", "value"} in failure messages rather than
// as raw bytes.
void PrintTo(const TOutputCall& call, std::ostream* os) { *os << "{\"" << call.Name << "\", \"" << call.Value << "\"}"; }

namespace {

// 2010-07-15 12:00 and 2010-01-15 12:00 as local date values.
constexpr double July15Noon = 40374.5;
// Whole days count the date and the fraction counts the time of day, so .5 is noon and 1/86400 is
// one second, which the rounding checks in LocalTime rely on.
constexpr double January15Noon = 40193.5;

// Puts a TZ value in place for the scope.
class TTimeZoneScope {
 public:
  // The current TZ, if any, is saved before it is overwritten, and tzset makes the C library
  // reread it so local-time conversions follow the new zone at once.
  explicit TTimeZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts back the saved value, or removes TZ if it was unset, then calls tzset again so no zone
  // leaks into later tests.
  ~TTimeZoneScope() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // An empty optional means TZ was unset, which differs from TZ set to an empty string.
  std::optional<std::string> FOld;
};

// Matches on the name alone, whatever the value.
bool HasCall(const TOutputCalls& calls, const std::string& name) {
  return std::any_of(calls.begin(), calls.end(), [&](const TOutputCall& c) { return c.Name == name; });
}

// The calls after the opening of the output file.
TOutputCalls AfterOpening(const TOutputCalls& calls) {
  const auto open = std::find_if(calls.begin(), calls.end(),
                                 [](const TOutputCall& c) { return c.Name == "OpenOutputFile"; });
  // An empty list when no OpenOutputFile call exists; otherwise every call after the first
  // opening.
  return open == calls.end() ? TOutputCalls{} : TOutputCalls(open + 1, calls.end());
}

// ---- the list ---------------------------------------------------------------------------

TEST(OutputTranslation, AFullRecordGivesEveryCallInItsOrder) {
  // UTC fixes the expected SetRecordingTimestamp: July15Noon read as UTC is 1279195200.
  const TTimeZoneScope utc("UTC0");
  TOutputOptions r;
  r.FileFormat = "matroska";
  r.PacketSize = 188;
  r.MuxRate = 100000;
  r.MuxDelay = 0.5f;
  r.MuxPreload = 0.25f;
  r.AudioCodec = "mp2";
  r.AudioPreset = "apreset";
  r.DisableAudio = true;
  r.AudioVolume = 512;
  r.AudioChannels = 1;
  r.AudioSampleRate = 22050;
  r.AudioBitRate = 64000;
  r.AudioBitRateTolerance = 8000;
  r.AudioLanguage = "eng";
  r.AudioSync = 1;
  r.AudioTag = "mp4a";
  r.VideoCodec = "mpeg4";
  r.VideoPreset = "vpreset";
  r.DisableVideo = true;
  r.FrameRate = "30000/1001";
  r.FrameSize = "640x480";
  r.AspectRatio = "16:9";
  r.GopSize = 12;
  r.VideoBitRate = 800000;
  r.VideoMaxRate = 900000;
  r.VideoMinRate = 100000;
  r.VideoBitRateTolerance = 50000;
  r.VideoBufferSize = 400000;
  r.VideoSync = 2;
  r.VideoTag = "XVID";
  r.VideoFilters = "hflip";
  r.VideoLanguage = "deu";
  r.SubtitleCodec = "srt";
  r.SubtitlePreset = "spreset";
  r.DisableSubtitle = true;
  r.SubtitleLanguage = "fra";
  r.InputSync = true;
  r.CopyTimestamps = true;
  r.StartTime = 1500000;
  r.Duration = 30000000;
  r.StreamInfo = TStreamInfo{July15Noon, 2010, 3, "T", "A", "C", "X", "B", "G"};
  r.AudioHook = r.VideoInputHook = r.VideoOutputHook = true;
  r.HookBitsPixel = 32;
  r.Join = true;
  // The extra text mixes separators. threads is dispatched before opening. The acodec line and
  // VFILTERS (kept as vf) feed the extra streams, and newvideo and newaudio start those streams
  // after opening. An acodec line does not replace the record's own mp2.
  r.ExtraOptions = "threads=2\r\nacodec=pcm_s16le<CRLF>VFILTERS=vflip\nnewvideo=\nnewaudio";

  // The order is codecs, then presets, then dispatched extra lines, then record fields grouped by
  // format, audio, video, subtitle, sync and time, and metadata. Frame size and filters come next,
  // apart from the other video fields, then hooks and Join. The file is opened after that, the
  // per-stream calls follow, and PrepareJoin comes last because Join is set. Disable flags become
  // "an"/"vn"/"sn" with "1", and each stream-info field becomes one "metadata" call with
  // "key=value".
  const TOutputCalls expected = {
      {"SetAudioCodec", "mp2"}, {"SetVideoCodec", "mpeg4"}, {"SetSubtitleCodec", "srt"},
      {"apre", "apreset"}, {"vpre", "vpreset"}, {"spre", "spreset"},
      {"threads", "2"},
      {"SetFileFormat", "matroska"}, {"packetsize", "188"}, {"muxrate", "100000"}, {"SetMuxDelay", "0.5"},
      {"SetMuxPreload", "0.25"}, {"an", "1"}, {"SetAudioVolume", "512"}, {"SetChannels", "1"},
      {"SetSampleRate", "22050"}, {"ab", "64000"}, {"abt", "8000"}, {"alang", "eng"}, {"SetAudioSync", "1"},
      {"atag", "mp4a"}, {"vn", "1"}, {"SetFrameRate", "30000/1001"}, {"SetAspectRatio", "16:9"}, {"g", "12"},
      {"vb", "800000"}, {"maxrate", "900000"}, {"minrate", "100000"}, {"bt", "50000"}, {"bufsize", "400000"},
      {"SetVideoSync", "2"}, {"vtag", "XVID"}, {"vlang", "deu"}, {"sn", "1"}, {"slang", "fra"}, {"isync", "1"},
      {"copyts", "1"}, {"SetStartTime", "1500000"}, {"SetRecordingTime", "30000000"},
      {"SetRecordingTimestamp", "1279195200"}, {"metadata", "year=2010"}, {"metadata", "track=3"},
      {"metadata", "title=T"}, {"metadata", "author=A"}, {"metadata", "copyright=C"}, {"metadata", "comment=X"},
      {"metadata", "album=B"}, {"metadata", "genre=G"},
      {"SetFrameSize", "640x480"}, {"SetVideoFilters", "hflip"},
      {"SetAudioHook", "1"}, {"SetVideoInputHook", "1"}, {"SetVideoOutputHook", "1"}, {"SetHookBitsPixel", "32"},
      {"Join", "1"},
      {"OpenOutputFile", "/out/movie.mkv"},
      // The extra video stream: the output's codec, preset and size, the
      // filter line; the extra audio stream: the codec line.
      {"vcodec", "mpeg4"}, {"vpre", "vpreset"}, {"s", "640x480"}, {"vf", "vflip"}, {"newvideo", ""},
      {"acodec", "pcm_s16le"}, {"apre", "apreset"}, {"newaudio", ""},
      {"PrepareJoin", ""},
  };
  // The third argument is the "now" value, used only when the timestamp is 0. The record's
  // timestamp is July15Noon here, so 0.0 plays no part.
  EXPECT_EQ(TranslateOutputOptions("/out/movie.mkv", &r, 0.0), expected);
}

// With no record, no defaults are emitted and no PrepareJoin follows; opening the file is the
// single call.
TEST(OutputTranslation, WithoutARecordOnlyTheFileIsOpened) {
  const TOutputCalls expected = {{"OpenOutputFile", "a.mp4"}};
  EXPECT_EQ(TranslateOutputOptions("a.mp4", nullptr, 0.0), expected);
}

// The target is "type:norm:defaultnorm". Types 1 to 3 give vcd, svcd and dvd. Norms 0 and 9 give
// auto, 1 gives pal and 2 gives ntsc. Default norm 1 gives pal, while 0 and 5 give ntsc. Types 4,
// -1 and 0 give no target.
TEST(OutputTranslation, TargetsPassTheirNormsAndTakeOverTheBitRates) {
  struct TCase {
    int Type, Norm, DefaultNorm;
    std::string Target;  // empty: no target
  };
  const TCase cases[] = {
      {1, 0, 1, "vcd:auto:pal"},  {2, 1, 0, "svcd:pal:ntsc"}, {3, 2, 5, "dvd:ntsc:ntsc"},
      {3, 9, 1, "dvd:auto:pal"},  {4, 1, 1, ""},              {-1, 1, 1, ""},
      {0, 1, 1, ""},
  };
  for (const TCase& c : cases) {
    TOutputOptions r;
    r.TargetType = c.Type;
    r.TargetNorm = c.Norm;
    r.TargetDefaultNorm = c.DefaultNorm;
    r.VideoBitRate = 800000;
    r.AudioBitRate = 64000;
    const TOutputCalls calls = TranslateOutputOptions("x.mpg", &r, 0.0);
    if (c.Target.empty()) {
      EXPECT_FALSE(HasCall(calls, "SetTarget")) << c.Type;
    } else {
      ASSERT_FALSE(calls.empty());
      // SetTarget must be the very first call, before any codec.
      EXPECT_EQ(calls.front(), (TOutputCall{"SetTarget", c.Target})) << c.Type;
    }
    // The record's bit rates count only where no target type is set at all.
    EXPECT_EQ(HasCall(calls, "vb"), c.Type == 0) << c.Type;
    EXPECT_EQ(HasCall(calls, "ab"), c.Type == 0) << c.Type;
  }
}

TEST(OutputTranslation, EachExtraStreamTakesTheNextLineOfItsName) {
  TOutputOptions r;
  // Two acodec lines serve three newaudio lines: the first takes A, the second B, and the third,
  // with none left, gets A again. No preset is set, so each apre is empty.
  r.ExtraOptions = "acodec=A\nnewaudio\nacodec=B\nnewaudio\nnewaudio\nnewsubtitle";
  const TOutputCalls calls = TranslateOutputOptions("x.mkv", &r, 0.0);
  // The first line is also the output's own codec.
  EXPECT_EQ(calls.front(), (TOutputCall{"SetAudioCodec", "A"}));
  const TOutputCalls expected = {
      {"acodec", "A"}, {"apre", ""},   {"newaudio", ""}, {"acodec", "B"}, {"apre", ""},
      {"newaudio", ""}, {"acodec", "A"}, {"apre", ""},   {"newaudio", ""},
      // No subtitle codec anywhere: an empty one, which changes nothing.
      {"scodec", ""}, {"spre", ""},   {"newsubtitle", ""},
  };
  EXPECT_EQ(AfterOpening(calls), expected);
}

// The extra lines are dispatched before the record's fields, so even default field values
// (AudioSync 0, VideoSync -1, InputSync off, empty language) are emitted later and overwrite them.
TEST(OutputTranslation, RecordFieldsComeAfterTheOptionLinesTheyOverride) {
  TOutputOptions r;
  r.ExtraOptions = "async=1\nvsync=1\nisync=1\nalang=eng";
  const TOutputCalls calls = TranslateOutputOptions("x.mkv", &r, 0.0);
  auto position = [&](const TOutputCall& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(position({"async", "1"}), position({"SetAudioSync", "0"}));
  EXPECT_LT(position({"vsync", "1"}), position({"SetVideoSync", "-1"}));
  EXPECT_LT(position({"isync", "1"}), position({"isync", "0"}));
  EXPECT_LT(position({"alang", "eng"}), position({"alang", ""}));
  // find returns end for a missing call, which makes its position equal to the size, so this check
  // proves the empty alang call is present at all.
  EXPECT_LT(position({"alang", ""}), static_cast<long>(calls.size()));
}

TEST(OutputTranslation, RecordingTimeStampFollowsTheRecord) {
  const TTimeZoneScope utc("UTC0");
  struct TCase {
    double Timestamp;
    std::string Expected;  // empty: no call
  };
  // -1 means no call. 0 takes the caller's now, January15Noon, which gives 1263556800 in UTC. Any
  // other value is converted as given.
  for (const TCase& c : {TCase{-1.0, ""}, TCase{0.0, "1263556800"}, TCase{July15Noon, "1279195200"}}) {
    TOutputOptions r;
    r.StreamInfo.Timestamp = c.Timestamp;
    // 0 stands for "now", which the caller passes.
    const TOutputCalls calls = TranslateOutputOptions("x.mkv", &r, January15Noon);
    const auto it = std::find_if(calls.begin(), calls.end(),
                                 [](const TOutputCall& x) { return x.Name == "SetRecordingTimestamp"; });
    if (c.Expected.empty())
      EXPECT_EQ(it, calls.end()) << c.Timestamp;
    else
      EXPECT_EQ(it != calls.end() ? it->Value : "<none>", c.Expected) << c.Timestamp;
  }
}

// ---- local time --------------------------------------------------------------------------

TEST(LocalTime, ConvertsByTheZoneRulesOfTheDate) {
  struct TCase {
    const char* Zone;
    double Local;
    std::int64_t Unix;
  };
  // EST5 is a fixed zone five hours behind UTC, so local noon is five hours later in Unix time.
  // Under the CET rule, July falls in summer time (UTC+2) and January in standard time (UTC+1), so
  // two hours or one hour are subtracted.
  const TCase cases[] = {
      {"UTC0", July15Noon, 1279195200},
      {"UTC0", January15Noon, 1263556800},
      {"EST5", July15Noon, 1279195200 + 5 * 3600},
      {"EST5", January15Noon, 1263556800 + 5 * 3600},
      // Summer time in July, standard time in January, whatever today is.
      {"CET-1CEST,M3.5.0,M10.5.0/3", July15Noon, 1279195200 - 2 * 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", January15Noon, 1263556800 - 3600},
  };
  for (const TCase& c : cases) {
    const TTimeZoneScope zone(c.Zone);
    EXPECT_EQ(LocalTimeToUnix(c.Local), c.Unix) << c.Zone << " " << c.Local;
  }
  const TTimeZoneScope utc("UTC0");
  // To the nearest second.
  EXPECT_EQ(LocalTimeToUnix(July15Noon + 0.6 / 86400), 1279195201);
  EXPECT_EQ(LocalTimeToUnix(July15Noon + 0.4 / 86400), 1279195200);
}

TEST(LocalTime, NowReadsBackAsTheCurrentTime) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const char* zone : {"UTC0", "EST5", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    const TTimeZoneScope scope(zone);
    // Converting LocalNow back must land within two seconds of the system clock in every zone,
    // which allows for a tick between the two reads.
    EXPECT_NEAR(static_cast<double>(LocalTimeToUnix(LocalNow())), static_cast<double>(now), 2.0) << zone;
  }
}

// ---- through the component -------------------------------------------------------------------

class OutputThroughComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine libraries must load before any task. The factory hook records the TFFmpeg each
    // new task gets, so Task always points at the most recently created one, which the encoder
    // owns through the returned unique_ptr.
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    Input = Dir.file("tone.wav");
    WriteToneWav(Input, 0.5);
    Encoder.SetTranscoderFactory([this](int maxFiles) {
      auto t = std::make_unique<TFFmpeg>(maxFiles);
      Task = t.get();
      return t;
    });
  }
  // A task on the tone with the given input options.
  int AddTask(TInputOptions* options = nullptr) {
    const int index = Encoder.AddTask(Input, options);
    // A negative index means AddTask failed; LastError then carries the reason.
    EXPECT_GE(index, 0) << Encoder.LastError();
    return index;
  }
  std::vector<std::string> OutputCodecNames() const {
    std::vector<std::string> names;
    for (const AVCodec* c : Task->OutputCodecs()) names.push_back(c ? c->name : "<none>");
    return names;
  }

  TTempDir Dir;
  std::string Input;
  TFFEncoder Encoder;
  // Not owned: the encoder holds the task, and the pointer is replaced on each AddTask.
  TFFmpeg* Task = nullptr;
};

TEST_F(OutputThroughComponent, TheRecordsCodecServesTheOutputAndTheLinesTheExtraStreams) {
  struct TCase {
    std::string AudioCodec;
    std::string Extra;
    std::vector<std::string> Codecs;
  };
  // In the first case the record's mp2 serves the output stream and the line's pcm_s16le the extra
  // one. In the second the record has no codec, so the first line's codec serves both the output
  // and the first extra stream, and the second line serves the next.
  const TCase cases[] = {
      {"mp2", "acodec=pcm_s16le\nnewaudio", {"mp2", "pcm_s16le"}},
      {"", "acodec=pcm_s16le\nnewaudio\nacodec=mp2\nnewaudio", {"pcm_s16le", "pcm_s16le", "mp2"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const int index = AddTask();
    TOutputOptions out;
    out.AudioCodec = c.AudioCodec;
    out.ExtraOptions = c.Extra;
    const std::string name = Dir.file("out" + std::to_string(n++) + ".mkv");
    ASSERT_TRUE(Encoder.SetOutputFile(index, name, &out)) << Encoder.LastError();
    EXPECT_EQ(OutputCodecNames(), c.Codecs);
    // One output stream per listed codec, so each newaudio line adds exactly one stream.
    EXPECT_EQ(Task->OutputFile(0)->nb_streams, c.Codecs.size());
    // An empty FileName in the record receives the argument's path.
    EXPECT_EQ(out.FileName, name);
  }
}

TEST_F(OutputThroughComponent, RecordFieldsWinOverOptionLinesOfTheSameMeaning) {
  const int index = AddTask();
  TOutputOptions out;
  out.ExtraOptions = "async=1\nvsync=1\nisync=1\nalang=eng";
  ASSERT_TRUE(Encoder.SetOutputFile(index, Dir.file("out.mkv"), &out)) << Encoder.LastError();
  // The task's options show the record defaults, not the lines: AudioSyncMethod 0, VideoSyncMethod
  // -1 and input sync off.
  EXPECT_EQ(Task->Opt.AudioSyncMethod, 0);
  EXPECT_EQ(Task->Opt.VideoSyncMethod, -1);
  EXPECT_FALSE(Task->Opt.InputSync);
  // The empty AudioLanguage leaves no language entry on the first stream even though a line set
  // "eng".
  EXPECT_EQ(FF.av_dict_get(Task->OutputFile(0)->streams[0]->metadata, "language", nullptr, 0), nullptr);
}

TEST_F(OutputThroughComponent, WithoutARecordTheTasksOptionsStand) {
  TInputOptions in;
  in.ExtraOptions = "async=1";
  const int index = AddTask(&in);
  // With no record, only the file is opened, so the input's async=1 line stays in effect and no
  // extra stream is added.
  ASSERT_TRUE(Encoder.SetOutputFile(index, Dir.file("out.mkv"))) << Encoder.LastError();
  EXPECT_EQ(Task->Opt.AudioSyncMethod, 1);
  EXPECT_EQ(Task->OutputFile(0)->nb_streams, 1u);
}

TEST_F(OutputThroughComponent, TheFileOpenedIsTheArgumentNotTheRecordsName) {
  const int index = AddTask();
  TOutputOptions out;
  out.FileName = Dir.file("record.wav");
  ASSERT_TRUE(Encoder.SetOutputFile(index, Dir.file("argument.wav"), &out)) << Encoder.LastError();
  EXPECT_TRUE(fs::exists(Dir.file("argument.wav")));
  EXPECT_FALSE(fs::exists(Dir.file("record.wav")));
  // A record FileName that is already set is neither used for opening nor overwritten.
  EXPECT_EQ(out.FileName, Dir.file("record.wav"));
}

TEST_F(OutputThroughComponent, HooksAreBoundOnlyWhenTheRecordAsks) {
  std::vector<int> audioTasks;
  std::vector<int> audioFormats;
  Encoder.OnAudioHook.Set([&](void*, int taskIndex, std::int64_t, std::uint8_t*, int, int, int, int format) {
    audioTasks.push_back(taskIndex);
    audioFormats.push_back(format);
  });
  // Without a record, no hook is bound even though the component has an OnAudioHook handler set.
  const int plain = AddTask();
  ASSERT_TRUE(Encoder.SetOutputFile(plain, Dir.file("plain.wav"))) << Encoder.LastError();
  EXPECT_FALSE(Task->OnAudioHook);
  EXPECT_FALSE(Task->OnVideoInputHook);
  EXPECT_FALSE(Task->OnVideoOutputHook);

  const int hooked = AddTask();
  EXPECT_FALSE(Task->OnAudioHook);  // not by AddTask
  TOutputOptions out;
  out.AudioHook = true;
  out.VideoOutputHook = true;
  // Only the flagged hooks are bound: the audio and video-output hooks, not the video-input hook.
  ASSERT_TRUE(Encoder.SetOutputFile(hooked, Dir.file("hooked.wav"), &out)) << Encoder.LastError();
  ASSERT_TRUE(Task->OnAudioHook);
  EXPECT_FALSE(Task->OnVideoInputHook);
  EXPECT_TRUE(Task->OnVideoOutputHook);
  // The binding reaches the component's event with the task's index.
  std::uint8_t samples[4] = {};
  // Calling the task's bound hook directly must reach the component's event with the hooked task's
  // index and the sample format passed through unchanged.
  Task->OnAudioHook.Get()(Task, 0, samples, 4, 44100, 2, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(audioTasks, std::vector<int>{hooked});
  EXPECT_EQ(audioFormats, std::vector<int>{AV_SAMPLE_FMT_FLTP});
}

TEST_F(OutputThroughComponent, FailuresEndInLastError) {
  struct TCase {
    std::string Name;
    std::string Extra;
    std::string Error;
  };
  const std::string qqq = Dir.file("x.qqq");
  // The three cases are an unknown extension, an unrecognised extra option and a bad frame size.
  // Each must make SetOutputFile return false, put the engine's message in LastError and leave no
  // file behind.
  const TCase cases[] = {
      {qqq, "", "Unable to find a suitable output format for '" + qqq + "'"},
      {Dir.file("x.wav"), "nosuchoption=1", "Unrecognized option \"nosuchoption\""},
      {Dir.file("y.wav"), "s=huge", "Incorrect frame size"},
  };
  for (const TCase& c : cases) {
    const int index = AddTask();
    TOutputOptions out;
    out.ExtraOptions = c.Extra;
    EXPECT_FALSE(Encoder.SetOutputFile(index, c.Name, &out)) << c.Name;
    EXPECT_EQ(Encoder.LastError(), c.Error);
    EXPECT_FALSE(fs::exists(c.Name));
    // The failed task is removed so the next case starts from a fresh one.
    Encoder.RemoveTask(index);
  }
}

TEST_F(OutputThroughComponent, ATimeStampOfZeroStampsTheOutputWithNow) {
  for (const double stamp : {0.0, -1.0}) {
    const int index = AddTask();
    TOutputOptions out;
    out.StreamInfo.Timestamp = stamp;
    ASSERT_TRUE(Encoder.SetOutputFile(index, Dir.file("stamp" + std::to_string(index) + ".mkv"), &out))
        << Encoder.LastError();
    // A timestamp of 0 stores creation_time from the current time, while -1 stores none.
    const AVDictionaryEntry* e = FF.av_dict_get(Task->OutputFile(0)->metadata, "creation_time", nullptr, 0);
    if (stamp < 0) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    std::tm utc{};
    // The stored text has no zone, so timegm reads it as UTC, and the result must be within five
    // seconds of now.
    ASSERT_NE(strptime(e->value, "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << e->value;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_NEAR(static_cast<double>(timegm(&utc)), static_cast<double>(now), 5.0) << e->value;
  }
}

TEST_F(OutputThroughComponent, APlainTaskConvertsEndToEnd) {
  const int index = AddTask();
  TOutputOptions out;
  out.AudioCodec = "pcm_s16le";
  const std::string name = Dir.file("converted.wav");
  ASSERT_TRUE(Encoder.SetOutputFile(index, name, &out)) << Encoder.LastError();
  std::optional<TTerminateInfo> ended;
  Encoder.OnTerminate.Set([&](void*, const TTerminateInfo& info) {
    if (info.TaskIndex == 0) ended = info;
  });
  // OnTerminate must already have fired by the time StartTask returns, since ended is checked at
  // once. Index 0 is the only task in this fixture.
  Encoder.StartTask(0);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->Completed) << ended->ErrorText;
  EXPECT_FALSE(ended->HasError) << ended->ErrorText;
  // Half a second of 16-bit stereo at 44100 Hz, and a header.
  EXPECT_GT(fs::file_size(name), 88200u);
  // The task is removed before the fixture's directory and encoder are torn down.
  Encoder.ClearTasks();
}

}  // namespace
