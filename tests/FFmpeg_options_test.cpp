// The option language of a transcoder: the dispatcher's names, the handlers,
// targets, passes, matrices, statistics, bitstream filters, presets and the
// opening of inputs with the options given before them.
#include "FFmpeg.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg_presets.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QTime>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

// Fixture for the option tests: each test gets a fresh transcoder, so no option set in one test is
// seen by another. The 20 passed to TFFmpeg is the stream limit that the itsscale and streamid
// error texts quote.
class OptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside SetUp makes gtest skip the test body. T then stays null instead of
    // being used before the libraries it calls into are loaded.
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    T = std::make_unique<TFFmpeg>(20);
  }
  // Applies one option and returns the exception text, empty when none.
  std::string Apply(const std::string& name, const std::string& value) {
    try {
      T->SetOption(name, value);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Created anew in SetUp for every test and released when the fixture is destroyed.
  std::unique_ptr<TFFmpeg> T;
};

// Collects the engine's log lines.
struct TLogLines {
  std::mutex Lock;
  std::vector<std::pair<TLogLevel, std::string>> Lines;
  TLogLines() {
    // Log events are not routed to the main thread. The handler may therefore run on whatever
    // thread logs, which is why every access below takes Lock.
    GetFFLogger()->TriggerEventInMainThread = false;
    // The level is lowered to debug so lines logged at that level are not filtered out before they
    // reach the handler.
    GetFFLogger()->SetLogLevel(llDebug);
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      std::lock_guard l(Lock);
      Lines.emplace_back(level, text);
    });
  }
  // The handler captures this. Unhooking it here keeps a later log call from writing into a
  // destroyed object.
  ~TLogLines() { GetFFLogger()->SetOnLog(nullptr); }
  // Counts whole-line matches only, not substrings. A repeated line counts each time, so tests can
  // prove a message appeared exactly once.
  int Count(const std::string& text) {
    std::lock_guard l(Lock);
    int n = 0;
    for (const auto& [level, line] : Lines) n += line == text ? 1 : 0;
    return n;
  }
  // Tests take Size before and after an action to learn how many lines that action added.
  std::size_t Size() {
    std::lock_guard l(Lock);
    return Lines.size();
  }
};

}  // namespace

// ---- the dispatcher --------------------------------------------------------------------

TEST_F(OptionTest, ResetValuesOfTheOptionState) {
  // Several defaults are values no real setting would take: a frame rate denominator of 0, a
  // quality scale of -99999, the largest int64 as recording time and int max as frame limits.
  // Later tests rely on these to see whether an option changed anything.
  const TTranscodeOptions& o = T->Opt;
  EXPECT_EQ(o.AudioSampleRate, 44100);
  EXPECT_EQ(o.AudioChannels, 2);
  EXPECT_FLOAT_EQ(o.AudioQScale, -99999.0f);
  EXPECT_EQ(o.AudioVolume, 256);
  EXPECT_EQ(o.Verbosity, 1);
  EXPECT_EQ(o.ThreadCount, 1);
  EXPECT_EQ(o.VideoSyncMethod, -1);
  EXPECT_EQ(o.AudioSyncMethod, 0);
  EXPECT_FLOAT_EQ(o.AudioDriftThreshold, 0.1f);
  EXPECT_FLOAT_EQ(o.DtsDeltaThreshold, 10.0f);
  EXPECT_FLOAT_EQ(o.MuxPreload, 0.5f);
  EXPECT_FLOAT_EQ(o.MuxMaxDelay, 0.7f);
  EXPECT_EQ(o.RecordingTime, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(o.LoopOutput, -1);
  EXPECT_EQ(o.TopFieldFirst, -1);
  EXPECT_EQ(o.IntraDcPrecision, 8);
  EXPECT_EQ(o.FramePixFmt, AV_PIX_FMT_NONE);
  EXPECT_EQ(o.AudioSampleFmt, AV_SAMPLE_FMT_NONE);
  EXPECT_EQ(o.MaxVideoFrames, std::numeric_limits<int>::max());
  EXPECT_EQ(o.MaxAudioFrames, std::numeric_limits<int>::max());
  EXPECT_EQ(o.MaxDataFrames, std::numeric_limits<int>::max());
  EXPECT_EQ(o.FrameRate.num, 25);
  EXPECT_EQ(o.FrameRate.den, 0);
  EXPECT_EQ(o.ScalerFlags, 4);
  EXPECT_TRUE(o.CopyGlobalMetadata && o.CopyStreamMetadata && o.CopyChapterMetadata);
  // TotalDuration starts at -1 until an input is opened or -t is given.
  EXPECT_EQ(T->TotalDuration, -1);
}

TEST_F(OptionTest, IgnoredNamesOnlyLog) {
  TLogLines log;
  // Each of these names must succeed whatever the value and leave exactly one "Do nothing" line
  // naming itself.
  for (const char* name : {"y", "i", "L", "benchmark"}) {
    EXPECT_EQ(Apply(name, "whatever"), "");
    EXPECT_EQ(log.Count(std::string("Do nothing: option - ") + name), 1) << name;
  }
  // timelimit is accepted but only logs a warning; nothing is stored.
  EXPECT_EQ(Apply("timelimit", "10"), "");
  EXPECT_EQ(log.Count("Warning: -timelimit not implemented on Windows"), 1);
}

// Only the exact text "0" turns a flag off. "false", "no" and even the empty string all turn it
// on.
TEST_F(OptionTest, FlagsAreOffOnlyForZero) {
  const struct {
    const char* Value;
    bool On;
  } cases[] = {{"0", false}, {"1", true}, {"false", true}, {"no", true}, {"", true}};
  // The cases run in order on the same transcoder, so each one overwrites the flag left by the
  // previous case.
  for (const auto& c : cases) {
    ASSERT_EQ(Apply("copyts", c.Value), "");
    EXPECT_EQ(T->Opt.CopyTs, c.On) << c.Value;
  }
}

// Removed options raise a message pointing to the replacing filter. Names are matched
// case-sensitively, so "VCODEC" is unknown.
TEST_F(OptionTest, RemovedAndUnknownNames) {
  EXPECT_EQ(Apply("croptop", "10"), "Removed, use the crop filter instead");
  EXPECT_EQ(Apply("padcolor", "ff0000"), "Removed, use the pad filter instead");
  EXPECT_EQ(Apply("VCODEC", "mpeg4"), "Unrecognized option \"VCODEC\"");
  EXPECT_TRUE(T->Opt.CodecName[skVideo].empty());
  // With strict checking off, an unknown name raises nothing, but it still stores nothing.
  T->StrictOptions = false;
  EXPECT_EQ(Apply("VCODEC", "mpeg4"), "");
  EXPECT_TRUE(T->Opt.CodecName[skVideo].empty());
}

// A non-numeric value raises, and the field keeps its previous value rather than being set to 0.
// Negative volumes are stored as given.
TEST_F(OptionTest, NumbersAreCheckedAndKeepTheOldValueOnFailure) {
  EXPECT_NE(Apply("dframes", "abc"), "");
  EXPECT_EQ(T->Opt.MaxDataFrames, std::numeric_limits<int>::max());
  EXPECT_EQ(Apply("dframes", "25"), "");
  EXPECT_EQ(T->Opt.MaxDataFrames, 25);
  EXPECT_EQ(Apply("vol", "-5"), "");
  EXPECT_EQ(T->Opt.AudioVolume, -5);
}

// The numeric locale is switched to one with a decimal comma. The parser must still read "0.25"
// with a point and not stop at it.
TEST_F(OptionTest, DecimalsAreReadWithAPointUnderAnyLocale) {
  ASSERT_TRUE(SetCommaDecimalLocale());
  EXPECT_EQ(Apply("adrift_threshold", "0.25"), "");
  EXPECT_EQ(Apply("aq", "4.97"), "");
  EXPECT_EQ(Apply("i_qfactor", "0.71"), "");
  // The "C" locale is restored before the checks, so no later code in the process runs under the
  // comma locale.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_FLOAT_EQ(T->Opt.AudioDriftThreshold, 0.25f);
  EXPECT_FLOAT_EQ(T->Opt.AudioQScale, 4.97f);
  double q = 0;
  // i_qfactor is not a field of Opt. It is stored in the video codec options context and read back
  // through the AVOption API.
  ASSERT_GE(FF.av_opt_get_double(T->OptionContexts().CodecOptions[AVMEDIA_TYPE_VIDEO].get(), "i_qfactor", 0, &q), 0);
  EXPECT_NEAR(q, 0.71, 1e-6);
}

// An empty -vf leaves the earlier chain in place. vfilters writes the same field as vf.
TEST_F(OptionTest, EmptyFilterChainKeepsTheEarlierOne) {
  EXPECT_EQ(Apply("vf", "scale=320:240"), "");
  EXPECT_EQ(Apply("vf", ""), "");
  EXPECT_EQ(T->Opt.VideoFilters, "scale=320:240");
  EXPECT_EQ(Apply("vfilters", "null"), "");
  EXPECT_EQ(T->Opt.VideoFilters, "null");
}

// Two transcoders raise errors from two threads 200 times each. Each thread keeps any message that
// is not its own, so a non-empty a or b would show one instance's error text appearing in the
// other's exception.
TEST_F(OptionTest, EachTranscoderKeepsItsOwnRefusal) {
  auto other = std::make_unique<TFFmpeg>(20);
  std::string a, b;
  std::thread ta([&] {
    for (int i = 0; i < 200; ++i) {
      try {
        T->SetOption("nosuch_a", "1");
      } catch (const std::exception& e) {
        if (std::string(e.what()) != "Unrecognized option \"nosuch_a\"") a = e.what();
      }
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 200; ++i) {
      try {
        other->SetOption("b", "notanumber");
      } catch (const std::exception& e) {
        if (std::string(e.what()).find("notanumber") == std::string::npos) b = e.what();
      }
    }
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "");
}

// ---- handlers --------------------------------------------------------------------------

TEST_F(OptionTest, AspectRatios) {
  // "4:0" has a zero denominator and is refused like text that is no number at all.
  const struct {
    const char* Value;
    float Ratio;
    const char* Error;
  } cases[] = {{"16:9", 16.0f / 9.0f, ""},
               {"1.5", 1.5f, ""},
               {"4:0", 0, "Incorrect aspect ratio specification."},
               {"abc", 0, "Incorrect aspect ratio specification."}};
  for (const auto& c : cases) {
    // The ratio is reset before each case, so a refused value must leave 0 behind.
    T->Opt.FrameAspectRatio = 0;
    EXPECT_EQ(Apply("aspect", c.Value), c.Error) << c.Value;
    EXPECT_FLOAT_EQ(T->Opt.FrameAspectRatio, c.Ratio) << c.Value;
  }
  // An empty value leaves the earlier ratio of 2 untouched.
  T->Opt.FrameAspectRatio = 2;
  EXPECT_EQ(Apply("aspect", ""), "");
  EXPECT_FLOAT_EQ(T->Opt.FrameAspectRatio, 2);
}

// A line without '=' and a line with an empty key are refused with different messages. The split
// is at the first '=', so "comment=a=b" stores "a=b".
TEST_F(OptionTest, MetadataLines) {
  EXPECT_EQ(Apply("metadata", "title"), "Missing =");
  EXPECT_EQ(Apply("metadata", "=x"), "wrong parameter of metadata");
  EXPECT_EQ(Apply("metadata", "comment=a=b"), "");
  // Setting the same key again replaces the value: the dictionary still has one entry, now "c".
  EXPECT_EQ(Apply("metadata", "comment=c"), "");
  const AVDictionaryEntry* e = FF.av_dict_get(T->Opt.PendingMetadata.get(), "comment", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "c");
  EXPECT_EQ(FF.av_dict_count(T->Opt.PendingMetadata.get()), 1);
}

// Four-character text is packed into one integer tag, all-digit text is taken as the number
// itself, and any other length is refused.
TEST_F(OptionTest, CodecTags) {
  EXPECT_EQ(Apply("vtag", "DX50"), "");
  EXPECT_EQ(T->Opt.CodecTag[skVideo], 0x30355844u);
  EXPECT_EQ(Apply("atag", "12345"), "");
  EXPECT_EQ(T->Opt.CodecTag[skAudio], 12345u);
  EXPECT_EQ(Apply("stag", "ABCDE"), "tag parameter must be 4 chars or int value");
  // An empty tag leaves the earlier video tag unchanged.
  EXPECT_EQ(Apply("vtag", ""), "");
  EXPECT_EQ(T->Opt.CodecTag[skVideo], 0x30355844u);
}

TEST_F(OptionTest, StreamAndMetadataMaps) {
  // The dotted form gives file 0, stream 1, and the sync stream defaults to that same stream. The
  // four-field form names the sync stream 1:0 explicitly.
  EXPECT_EQ(Apply("map", "0.1"), "");
  EXPECT_EQ(Apply("map", "0:1:1:0"), "");
  ASSERT_EQ(T->Opt.StreamMaps.size(), 2u);
  const auto& m0 = T->Opt.StreamMaps[0];
  EXPECT_EQ(std::tie(m0.FileIndex, m0.StreamIndex, m0.SyncFileIndex, m0.SyncStreamIndex), std::make_tuple(0, 1, 0, 1));
  const auto& m1 = T->Opt.StreamMaps[1];
  EXPECT_EQ(std::tie(m1.FileIndex, m1.StreamIndex, m1.SyncFileIndex, m1.SyncStreamIndex), std::make_tuple(0, 1, 1, 0));

  // The output spec comes before the comma and the input spec after it. Giving any metadata map
  // turns off copying of global and stream metadata but leaves chapter metadata on.
  EXPECT_EQ(Apply("map_meta_data", "0:0,s1"), "");
  ASSERT_EQ(T->Opt.MetadataMaps.size(), 1u);
  EXPECT_EQ(T->Opt.MetadataMaps[0].In.Type, 's');
  EXPECT_EQ(T->Opt.MetadataMaps[0].In.Index, 1);
  EXPECT_FALSE(T->Opt.CopyGlobalMetadata);
  EXPECT_FALSE(T->Opt.CopyStreamMetadata);
  EXPECT_TRUE(T->Opt.CopyChapterMetadata);
  EXPECT_EQ(Apply("map_meta_data", "0,g:1"), "");
  EXPECT_EQ(T->Opt.MetadataMaps[1].In.FileIndex, 1);
  // Only known type letters are accepted; 'x' is refused with its own message.
  EXPECT_EQ(Apply("map_meta_data", "0,x:0"), "Invalid metadata type x.");

  EXPECT_EQ(Apply("map_chapters", "1:0"), "");
  ASSERT_EQ(T->Opt.ChapterMaps.size(), 1u);
  EXPECT_EQ(T->Opt.ChapterMaps[0].OutFile, 1);
}

TEST_F(OptionTest, InputTimeScales) {
  // Index 20 is refused because indices must stay below the limit of 20.
  EXPECT_EQ(Apply("itsscale", "20:1.0"), "stream index over MAX_STREAMS(20)");
  ASSERT_TRUE(SetCommaDecimalLocale());
  // Under the comma locale "1:0.5" still parses. The result is a per-file vector indexed by
  // stream, with the unnamed stream 0 filled with 0.0.
  EXPECT_EQ(Apply("itsscale", "1:0.5"), "");
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(T->Opt.InputTimeScales.size(), 1u);
  EXPECT_EQ(T->Opt.InputTimeScales[0], (std::vector<double>{0.0, 0.5}));
}

TEST_F(OptionTest, ValueLimits) {
  // The accepted range is above 0 and up to 255. Both refused values leave the earlier 255 in
  // place.
  EXPECT_EQ(Apply("qscale", "255"), "");
  EXPECT_EQ(Apply("qscale", "255.5"), "qscale must be > 0.0 and <= 255");
  EXPECT_EQ(Apply("qscale", "0"), "qscale must be > 0.0 and <= 255");
  EXPECT_FLOAT_EQ(T->Opt.VideoQScale, 255);
  EXPECT_EQ(Apply("r", "abc"), "Incorrect frame rate");
  // An empty rate is accepted but changes nothing, so the denominator stays at its reset value of
  // 0.
  EXPECT_EQ(Apply("r", ""), "");
  EXPECT_EQ(T->Opt.FrameRate.den, 0);
  EXPECT_EQ(Apply("r", "30000/1001"), "");
  EXPECT_EQ(T->Opt.FrameRate.num, 30000);
  // Size names such as hd720 are expanded; "axb" is refused.
  EXPECT_EQ(Apply("s", "hd720"), "");
  EXPECT_EQ(T->Opt.FrameWidth, 1280);
  EXPECT_EQ(Apply("s", "axb"), "Incorrect frame size");
  // A zero or negative sample rate raises nothing but is not stored: the rate stays 44100.
  EXPECT_EQ(Apply("ar", "0"), "");
  EXPECT_EQ(Apply("ar", "-3"), "");
  EXPECT_EQ(T->Opt.AudioSampleRate, 44100);
  EXPECT_EQ(Apply("pix_fmt", "nosuch"), "Unknown pixel format requested: nosuch");
  EXPECT_EQ(Apply("sample_fmt", "nosuch"), "Invalid sample format \"nosuch\"");
  EXPECT_EQ(Apply("pix_fmt", "yuv422p"), "");
  EXPECT_EQ(T->Opt.FramePixFmt, AV_PIX_FMT_YUV422P);
}

// The threshold counts microseconds in 64 bits: a negative one would make
// every step a jump, and one beyond the range cannot be counted.
TEST_F(OptionTest, JumpThresholdIsSecondsFromZeroWithinTheClocksRange) {
  // Every refused text, including NaN, the infinities and values just above the largest bound,
  // gets the same message and leaves the stored 10 seconds unchanged.
  const std::string syntax = "required syntax is \"seconds from 0 to 9223372013568\"";
  for (const char* bad : {"-1", "-0.001", "nan", "-nan", "inf", "-inf", "1e300", "9223372036855", "9223372013569"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Apply("dts_delta_threshold", bad),
              std::string("Invalid value \"") + bad + "\" for option \"dts_delta_threshold\", " + syntax);
    EXPECT_FLOAT_EQ(T->Opt.DtsDeltaThreshold, 10.0f);
  }
  const struct {
    const char* Text;
    std::int64_t Microseconds;
  } good[] = {{"0", 0}, {"0.5", 500000}, {"25", 25000000}, {"9223372013568", 9223372013568000000}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.Text);
    EXPECT_EQ(Apply("dts_delta_threshold", g.Text), "");
    EXPECT_EQ(T->DtsDeltaThresholdUs(), g.Microseconds);
  }
  // Not a number at all is the conversion's own error, as for every number.
  EXPECT_NE(Apply("dts_delta_threshold", "soon"), "");
  // The text "soon" fails in the number conversion itself, and the last accepted threshold stays
  // in force.
  EXPECT_EQ(T->DtsDeltaThresholdUs(), 9223372013568000000);
}

TEST_F(OptionTest, CodecChoices) {
  // After "copy" the stream stays marked for copying even when a codec name follows. The test
  // shows both the name and the copy mark held at once.
  EXPECT_EQ(Apply("vcodec", "copy"), "");
  EXPECT_EQ(Apply("vcodec", "mpeg4"), "");
  EXPECT_EQ(T->Opt.CodecName[skVideo], "mpeg4");
  EXPECT_EQ(T->Opt.StreamCopy[skVideo], 1);
  // An empty codec name stores nothing.
  EXPECT_EQ(Apply("acodec", ""), "");
  EXPECT_TRUE(T->Opt.CodecName[skAudio].empty());
}

TEST_F(OptionTest, TimesAndTheTimestamp) {
  // 00:01:30 is 90 seconds, that is 90,000,000 microseconds. -t also sets TotalDuration, since the
  // output can be no longer than that.
  EXPECT_EQ(Apply("t", "00:01:30"), "");
  EXPECT_EQ(T->Opt.RecordingTime, 90000000);
  EXPECT_EQ(T->TotalDuration, 90000000);
  EXPECT_EQ(Apply("ss", "1.5"), "");
  EXPECT_EQ(T->Opt.StartTime, 1500000);
  // A duration that does not parse is refused with the option name and value in the message.
  EXPECT_EQ(Apply("t", "soon"), "Invalid duration specification for t: soon");
  // The two texts lie one second apart, yet the stored values differ by 2. This shows the half
  // seconds are rounded to the even neighbour: .5 down to the even second, 1.5 up to the next even
  // one.
  EXPECT_EQ(Apply("timestamp", "2010-01-01 00:00:00.5"), "");
  const std::int64_t even = T->Opt.RecordingTimestamp;
  EXPECT_EQ(even % 2, 0);  // the exact half goes to the even neighbour
  EXPECT_EQ(Apply("timestamp", "2010-01-01 00:00:01.5"), "");
  EXPECT_EQ(T->Opt.RecordingTimestamp, even + 2);
  // Passing NoTimestamp leaves the total from -t in place.
  T->SetRecordingTime(NoTimestamp);
  EXPECT_EQ(T->TotalDuration, 90000000);
}

TEST_F(OptionTest, BitRatesWarnWhenGivenInKilobits) {
  TLogLines log;
  // 800 is low enough to warn that the value looks like kbit/s. 128000 adds no second warning, so
  // the count stays at 1.
  EXPECT_EQ(Apply("b", "800"), "");
  EXPECT_EQ(log.Count("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"), 1);
  EXPECT_EQ(Apply("ab", "128000"), "");
  EXPECT_EQ(log.Count("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"), 1);
}

TEST_F(OptionTest, FormatListsAreLogged) {
  TLogLines log;
  const std::size_t before = log.Size();
  // "list" logs one line more than the number of pixel formats and selects no format.
  EXPECT_EQ(Apply("pix_fmt", "list"), "");
  EXPECT_EQ(log.Size() - before, static_cast<std::size_t>(AV_PIX_FMT_NB + 1));
  EXPECT_EQ(T->Opt.FramePixFmt, AV_PIX_FMT_NONE);
}

TEST_F(OptionTest, StreamIdsAndNewStreams) {
  // Stream ids are kept in a vector indexed by output stream position.
  EXPECT_EQ(Apply("streamid", "0:256"), "");
  EXPECT_EQ(T->Opt.StreamIds, std::vector<int>{256});
  for (const char* bad : {"-1:5", "5", "a:5"})
    EXPECT_EQ(Apply("streamid", bad),
              std::string("Invalid value \"") + bad + "\" for option \"streamid\", required syntax is \"index:value\"");
  // An index is a position among a file's streams, below the stream limit;
  // beyond it the table would need gigabytes.
  EXPECT_EQ(Apply("streamid", "19:7"), "");
  // Setting index 19 grows the vector to 20 entries. The indices in between are filled, and only
  // 19 holds the given 7.
  ASSERT_EQ(T->Opt.StreamIds.size(), 20u);
  EXPECT_EQ(T->Opt.StreamIds[19], 7);
  // Index 20 and the int max index are refused with the syntax message. The vector keeps its 20
  // entries and is not grown to reach them.
  for (const char* bad : {"20:5", "2147483647:1"})
    ASSERT_EQ(Apply("streamid", bad),
              std::string("Invalid value \"") + bad + "\" for option \"streamid\", required syntax is \"index:value\"");
  EXPECT_EQ(T->Opt.StreamIds.size(), 20u);
  // newvideo needs an output file to attach the new stream to, and none has been given.
  EXPECT_EQ(Apply("newvideo", ""), "At least one output file must be specified");
}

TEST_F(OptionTest, CodecLookup) {
  AVCodecID id = AV_CODEC_ID_NONE;
  struct TCase {
    const char* Name;
    AVMediaType Type;
    bool Ok;
    const char* Text;
  };
  const TCase cases[] = {
      {"nosuch", AVMEDIA_TYPE_VIDEO, false, "Unknown encoder 'nosuch'"},
      {"libmp3lame", AVMEDIA_TYPE_VIDEO, false, "Invalid encoder type 'libmp3lame'"},
      {"libfaac", AVMEDIA_TYPE_AUDIO, true, ""},  // the built-in aac stands in for it
      {"mpeg4", AVMEDIA_TYPE_VIDEO, true, ""},
  };
  for (const auto& c : cases) {
    // FindCodec reports failures through OpenErrorText rather than by throwing, so the text is
    // cleared before each case.
    T->SetOpenErrorText("");
    EXPECT_EQ(T->FindCodec(c.Name, c.Type, true, 0, id), c.Ok) << c.Name;
    EXPECT_EQ(T->OpenErrorText(), c.Text) << c.Name;
  }
  // libfaac resolves to the AAC codec id. An empty name succeeds and yields no codec.
  EXPECT_TRUE(T->FindCodec("libfaac", AVMEDIA_TYPE_AUDIO, true, 0, id));
  EXPECT_EQ(id, AV_CODEC_ID_AAC);
  EXPECT_TRUE(T->FindCodec("", AVMEDIA_TYPE_AUDIO, true, 0, id));
  EXPECT_EQ(id, AV_CODEC_ID_NONE);
  // An experimental encoder at normal strictness, with and without a stable
  // one for the same codec.
  if (HasEncoder("vorbis") && HasEncoder("libvorbis")) {
    EXPECT_FALSE(T->FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, true, 0, id));
    EXPECT_EQ(T->OpenErrorText(),
              "encoder 'vorbis' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want "
              "to use it.\r\nOr use the non experimental encoder 'libvorbis'.");
    EXPECT_TRUE(T->FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, true, FF_COMPLIANCE_EXPERIMENTAL, id));
  }
}

// ---- targets, passes, matrices, statistics, bitstream filters ----------------------------------

TEST_F(OptionTest, PalDvd) {
  // One target sets codecs, container, PAL size and rate, 48 kHz audio and a 16:9 aspect. It logs
  // that aspect choice once and stores a GOP of 15 in the video codec options.
  TLogLines log;
  EXPECT_EQ(Apply("target", "pal-dvd"), "");
  EXPECT_EQ(T->Opt.CodecName[skVideo], "mpeg2video");
  EXPECT_EQ(T->Opt.CodecName[skAudio], "ac3");
  EXPECT_EQ(T->Opt.FileFormat, "dvd");
  EXPECT_EQ(T->Opt.FrameWidth, 720);
  EXPECT_EQ(T->Opt.FrameHeight, 576);
  EXPECT_EQ(T->Opt.FrameRate.num, 25);
  EXPECT_EQ(T->Opt.FrameRate.den, 1);
  EXPECT_EQ(T->Opt.AudioSampleRate, 48000);
  EXPECT_FLOAT_EQ(T->Opt.FrameAspectRatio, 16.0f / 9.0f);
  EXPECT_EQ(log.Count("Assuming 16:9 for aspect ratio"), 1);
  std::int64_t g = 0;
  FF.av_opt_get_int(T->OptionContexts().CodecOptions[AVMEDIA_TYPE_VIDEO].get(), "g", 0, &g);
  EXPECT_EQ(g, 15);
}

TEST_F(OptionTest, TargetNormFromTheFrameRateAndTheFallBack) {
  // The target names are not option names themselves. A target without a frame rate fails because
  // the reset rate has denominator 0.
  EXPECT_EQ(Apply("svcd", ""), "Unrecognized option \"svcd\"");
  EXPECT_EQ(Apply("target", "svcd"), "frame_rate is invalid.");
  // A 30000/1001 rate makes the target choose the NTSC-size 352x240 and a GOP of 18, and the rate
  // itself is kept.
  EXPECT_EQ(Apply("r", "30000/1001"), "");
  EXPECT_EQ(Apply("target", "vcd"), "");
  EXPECT_EQ(T->Opt.FrameWidth, 352);
  EXPECT_EQ(T->Opt.FrameHeight, 240);
  EXPECT_EQ(T->Opt.FrameRate.num, 30000);
  std::int64_t g = 0;
  FF.av_opt_get_int(T->OptionContexts().CodecOptions[AVMEDIA_TYPE_VIDEO].get(), "g", 0, &g);
  EXPECT_EQ(g, 18);

  // 15 fps decides nothing: the option's fall-back is NTSC, the record's PAL.
  TFFmpeg a(20), b(20);
  a.SetOption("r", "15");
  a.SetOption("target", "dvd");
  EXPECT_EQ(a.Opt.FrameHeight, 480);
  b.SetOption("r", "15");
  b.SetTarget("dvd", "auto", "pal");
  EXPECT_EQ(b.Opt.FrameHeight, 576);
}

TEST_F(OptionTest, DvAndUnknownTargets) {
  // The DV target picks 4:2:2 sampling and the film rate 24000/1001 at 480 lines. A "pal-cd"
  // target is unknown.
  EXPECT_EQ(Apply("target", "film-dv50"), "");
  EXPECT_EQ(T->Opt.FileFormat, "dv");
  EXPECT_EQ(T->Opt.FrameWidth, 720);
  EXPECT_EQ(T->Opt.FrameHeight, 480);
  EXPECT_EQ(T->Opt.FramePixFmt, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(T->Opt.FrameRate.num, 24000);
  EXPECT_EQ(T->Opt.FrameRate.den, 1001);
  EXPECT_EQ(Apply("target", "pal-cd"), "Unknown target type");
}

TEST_F(OptionTest, SvcdScanOffsetReachesTheEncoder) {
  // The SVCD target stores a private mpeg2video option. It is applied to a fresh encoder context
  // with the video and encoding flags to prove it reaches the encoder's private data.
  EXPECT_EQ(Apply("target", "pal-svcd"), "");
  const AVCodec* codec = FF.avcodec_find_encoder_by_name("mpeg2video");
  TCodecContextPtr enc(FF.avcodec_alloc_context3(codec));
  ApplyStoredOptions(T->OptionContexts(), enc.get(), T->OptionContexts().CodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                     codec, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  std::int64_t scanOffset = 0;
  ASSERT_GE(FF.av_opt_get_int(enc->priv_data, "scan_offset", 0, &scanOffset), 0);
  EXPECT_EQ(scanOffset, 1);
}

TEST_F(OptionTest, PassesAndMatrices) {
  // Only passes 1 and 2 are accepted.
  EXPECT_EQ(Apply("pass", "3"), "pass number can be only 1 or 2");
  EXPECT_EQ(Apply("pass", "2"), "");
  EXPECT_EQ(T->Opt.DoPass, 2);

  // Builds a comma list of count numbers cycling through value, value+1 and value+2. For 64 and 8
  // the last entry is 8 + 63 % 3 = 8.
  auto numbers = [](int count, int value) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(value + i % 3);
    return text;
  };
  EXPECT_EQ(Apply("intra_matrix", numbers(64, 8)), "");
  ASSERT_EQ(T->Opt.IntraMatrix.size(), 64u);
  EXPECT_EQ(T->Opt.IntraMatrix[63], 8 + 63 % 3);
  // 65 numbers are accepted for a 64-entry matrix; the first coefficient is stored as given.
  EXPECT_EQ(Apply("inter_matrix", numbers(65, 16)), "");
  EXPECT_EQ(T->Opt.InterMatrix[0], 16);
  const std::string short63 = numbers(63, 8);
  // A list of 63 numbers is refused, with the message naming coefficient 62, the last one given.
  EXPECT_EQ(Apply("intra_matrix", short63), "Syntax error in matrix \"" + short63 + "\" at coeff 62");
  // A zero coefficient would make the encoder divide by zero.
  const std::string zero = "0," + numbers(63, 8);
  EXPECT_EQ(Apply("inter_matrix", zero), "Syntax error in matrix \"" + zero + "\" at coeff 0");
  // Spaces after the commas are accepted.
  EXPECT_EQ(Apply("intra_matrix", "1, 2," + numbers(62, 3)), "");
}

TEST_F(OptionTest, VideoStatisticsFileName) {
  TTempDir dir;
  T->SetVideoStatsFolder(dir.path() + "/");
  // Folder and clock are injected, so the generated name is predictable: 14:05:09 becomes
  // vstats_140509.log in that folder.
  T->SetVideoStatsClock([] { return QTime(14, 5, 9); });
  EXPECT_EQ(Apply("vstats", "1"), "");
  EXPECT_EQ(T->Opt.VStatsFilename, dir.path() + "/vstats_140509.log");
  // "0" clears the name, and vstats_file stores the given path as is.
  EXPECT_EQ(Apply("vstats", "0"), "");
  EXPECT_EQ(T->Opt.VStatsFilename, "");
  EXPECT_EQ(Apply("vstats_file", "/x/y.log"), "");
  EXPECT_EQ(T->Opt.VStatsFilename, "/x/y.log");
  // By default the file goes to a folder of the user's, never the program's.
  TFFmpeg fresh(20);
  EXPECT_NE(fresh.VideoStatsFolder(), IncludeTrailingDelimiterW(ExtractFilePathW(ExpandFileNameW("/proc/self/exe"))));
}

TEST_F(OptionTest, BitstreamFilters) {
  // A known filter is added to the video list and an unknown one raises. Empty and "=x" values
  // raise nothing; the checks show only the one video filter stored and no audio filter.
  EXPECT_EQ(Apply("vbsf", "h264_mp4toannexb"), "");
  EXPECT_EQ(Apply("absf", "nosuch"), "Unknown bitstream filter nosuch");
  EXPECT_EQ(Apply("sbsf", ""), "");
  EXPECT_EQ(Apply("sbsf", "=x"), "");
  EXPECT_EQ(T->Opt.BitstreamFilters[skVideo], std::vector<std::string>{"h264_mp4toannexb"});
  EXPECT_TRUE(T->Opt.BitstreamFilters[skAudio].empty());
}

// ---- presets through the transcoder --------------------------------------------------------------

TEST_F(OptionTest, PresetsByNameAndCodec) {
  // Preset names are looked up per codec, so "hq" is found only after libx264 is chosen. Loading
  // it adds stored options.
  EXPECT_EQ(Apply("vpre", "hq"), "Preset \"hq\" not found");
  EXPECT_EQ(Apply("vcodec", "libx264"), "");
  const int before = T->OptionContexts().OptionCount;
  EXPECT_EQ(Apply("vpre", "hq"), "");
  EXPECT_GT(T->OptionContexts().OptionCount, before);
  // The name match ignores case. -fpre takes a file path, not a preset name, so the bare name is
  // not found.
  EXPECT_EQ(Apply("vpre", "LIBX264-DEFAULT"), "");
  EXPECT_EQ(Apply("fpre", "libx264-default"), "Preset \"libx264-default\" not found");
}

TEST_F(OptionTest, PresetFiles) {
  TTempDir dir;
  const std::string file = dir.file("my.ffpreset");
  // Comment lines, CRLF endings and blank lines are skipped. acodec=copy marks audio copying, and
  // g=30 lands in the video codec options even through an audio preset.
  WriteTextFile(file, "# a comment\r\nacodec=copy\r\ng=30\r\n\r\n");
  EXPECT_EQ(Apply("apre", file), "");
  EXPECT_EQ(T->Opt.StreamCopy[skAudio], 1);
  std::int64_t g = 0;
  FF.av_opt_get_int(T->OptionContexts().CodecOptions[AVMEDIA_TYPE_VIDEO].get(), "g", 0, &g);
  EXPECT_EQ(g, 30);

  const std::string bad = dir.file("bad.ffpreset");
  // Spaces around '=' are kept as part of the name and the value. The key "b " is therefore
  // unknown, and the message shows both raw and parsed forms.
  WriteTextFile(bad, "b = 1000\n");
  EXPECT_EQ(Apply("fpre", bad), "Unrecognized option \"b \"\r\n" + bad +
                                    ": Invalid option or argument: \"b = 1000\", parsed as \"b \" = \" 1000\"");
  const std::string noEq = dir.file("noeq.ffpreset");
  // A line without '=' is refused as a syntax error that names the file and the line.
  WriteTextFile(noEq, "g=12\nnonsense\n");
  EXPECT_EQ(Apply("fpre", noEq), noEq + ": Invalid syntax: \"nonsense\"");
}

// ---- input opening ---------------------------------------------------------------------------

class InputTest : public OptionTest {};

TEST_F(InputTest, OpensAMediaFileAndReadsItsDefaults) {
  // The fixture's known properties let the test check that opening copies size, rate, sample rate
  // and channels into Opt. The duration is checked within 0.1 s of the 1-second length.
  TFixtureParams p;
  p.videoCodec = "mpeg4";
  p.audioCodec = "mp2";
  p.width = 160;
  p.height = 120;
  p.fps = 15;
  p.sampleRate = 32000;
  p.channels = 1;
  p.seconds = 1;
  const std::string file = FixtureFile("input-defaults.avi", p);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(T->OpenInputFile(file)) << T->OpenErrorText();
  EXPECT_EQ(T->InputCount(), 1);
  EXPECT_EQ(T->Opt.FrameWidth, 160);
  EXPECT_EQ(T->Opt.FrameHeight, 120);
  EXPECT_EQ(T->Opt.FrameRate.num, 15);
  EXPECT_EQ(T->Opt.AudioSampleRate, 32000);
  EXPECT_EQ(T->Opt.AudioChannels, 1);
  EXPECT_NEAR(static_cast<double>(T->TotalDuration), 1e6, 1e5);
  ASSERT_EQ(T->InputDecoders(0).size(), 2u);
  // Without decoder options the set-up makes the contexts later.
  EXPECT_EQ(T->InputDecoders(0)[0].Context, nullptr);

  // Stored decoder options reach a decoder context made at once.
  TFFmpeg withOptions(20);
  withOptions.SetOption("skip_loop_filter", "all");
  ASSERT_TRUE(withOptions.OpenInputFile(file)) << withOptions.OpenErrorText();
  const AVCodecContext* dec = withOptions.InputDecoders(0)[0].Context.get();
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->skip_loop_filter, AVDISCARD_ALL);
  EXPECT_EQ(withOptions.Opt.FrameWidth, 160);
}

TEST_F(InputTest, TotalDurationIsTheLongestInput) {
  TFixtureParams p;
  p.audioCodec = "pcm_s16le";
  p.seconds = 1;
  const std::string one = FixtureFile("one.wav", p);
  p.seconds = 2;
  const std::string two = FixtureFile("two.wav", p);
  // The 2-second input opened first is not replaced by the shorter one opened second. A later -t
  // then overrides the total with 5,000,000 microseconds.
  ASSERT_TRUE(T->OpenInputFile(two));
  ASSERT_TRUE(T->OpenInputFile(one));
  EXPECT_NEAR(static_cast<double>(T->TotalDuration), 2e6, 1e5);
  EXPECT_EQ(Apply("t", "5"), "");
  EXPECT_EQ(T->TotalDuration, 5000000);
}

// A stream whose clock lies 1000 hours from the other's counts neither in
// the total nor in the input's start, unless the threshold spans the gap.
TEST_F(InputTest, AStreamWhoseClockIsOutOfLineCountsNeitherInTheTotalNorInTheStart) {
  // One stream in each clip has its clock 1000 hours away. With the default 10-second threshold,
  // that stream changes neither the roughly 2-second total nor the zero start offset.
  for (const TFixtureStreams ahead : {TFixtureStreams::Video, TFixtureStreams::Audio}) {
    const bool video = ahead == TFixtureStreams::Video;
    SCOPED_TRACE(video ? "video ahead" : "audio ahead");
    const std::string file = FixtureFile(video ? "input-video-ahead.asf" : "input-audio-ahead.asf",
                                         FixtureBrokenClockClip("asf", ahead));
    ASSERT_FALSE(file.empty());
    TFFmpeg t(20);
    ASSERT_TRUE(t.OpenInputFile(file)) << t.OpenErrorText();
    EXPECT_NEAR(static_cast<double>(t.TotalDuration), 2e6, 1e5);
    EXPECT_EQ(t.InputTsOffset(0), 0);

    TFFmpeg wide(20);
    // A threshold of 4,000,000 seconds spans the 3,600,000-second gap, so the far stream now
    // counts and the total exceeds 1000 hours in microseconds.
    wide.SetOption("dts_delta_threshold", "4000000");
    ASSERT_TRUE(wide.OpenInputFile(file)) << wide.OpenErrorText();
    EXPECT_GT(wide.TotalDuration, 3'600'000'000'000);
  }

  // Two audio streams an hour in and a video stream at 0: the two count, and
  // the input starts where they do.
  TFixtureParams p = FixtureBrokenClockClip("matroska", TFixtureStreams::Audio);
  p.audioStreams = 2;
  p.jumpBy = 3600;
  const std::string two = FixtureFile("input-two-audio-ahead.mkv", p);
  ASSERT_FALSE(two.empty());
  ASSERT_TRUE(T->OpenInputFile(two)) << T->OpenErrorText();
  // With two audio streams an hour in and one video stream at 0, the input's offset is minus one
  // hour in microseconds. The total still stays near 2 seconds.
  EXPECT_NEAR(static_cast<double>(T->InputTsOffset(0)), -3600e6, 1e5);
  EXPECT_NEAR(static_cast<double>(T->TotalDuration), 2e6, 1e5);
}

TEST_F(InputTest, OpeningFailures) {
  TTempDir dir;
  const std::string missing = dir.file("missing.avi");
  // Missing files, non-media data and a directory all make OpenInputFile return false. The first
  // two also set an error text that starts with the path.
  EXPECT_FALSE(T->OpenInputFile(missing));
  EXPECT_EQ(T->OpenErrorText(), missing + ": No such file or directory");

  const std::string text = dir.file("notes.mp4");
  WriteTextFile(text, "this is not a media file\n");
  EXPECT_FALSE(T->OpenInputFile(text));
  EXPECT_EQ(T->OpenErrorText(), text + ": Invalid argument / Invalid data found when processing input");

  EXPECT_FALSE(T->OpenInputFile(dir.path()));

  // An unknown format name is accepted when set, but opening with it throws instead of returning
  // false. The name stays pending and no input is counted.
  EXPECT_EQ(Apply("f", "nosuch"), "");
  try {
    T->OpenInputFile(missing);
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Unknown input format: \"nosuch\"");
  }
  EXPECT_EQ(T->Opt.FileFormat, "nosuch");  // stays pending
  EXPECT_EQ(T->InputCount(), 0);
}

TEST_F(InputTest, FailedOpeningDropsTheCodecNamesButKeepsTheSize) {
  TTempDir dir;
  EXPECT_EQ(Apply("vcodec", "mpeg4"), "");
  EXPECT_EQ(Apply("s", "320x240"), "");
  // A failed open clears the pending codec names but keeps the frame size.
  EXPECT_FALSE(T->OpenInputFile(dir.file("missing.avi")));
  EXPECT_TRUE(T->Opt.CodecName[skVideo].empty());
  EXPECT_EQ(T->Opt.FrameWidth, 320);
}

TEST_F(InputTest, ForcedDecoderMustExist) {
  TFixtureParams p;
  p.audioCodec = "pcm_s16le";
  p.seconds = 0.5;
  const std::string wav = FixtureFile("short.wav", p);
  // A forced decoder name is checked only at open time, and the open fails with that name in the
  // message.
  EXPECT_EQ(Apply("acodec", "nosuchdecoder"), "");
  EXPECT_FALSE(T->OpenInputFile(wav));
  EXPECT_EQ(T->OpenErrorText(), "Unknown decoder 'nosuchdecoder'");
}

TEST_F(InputTest, StartPositionBeyondTheEndStillOpens) {
  TFixtureParams p;
  p.audioCodec = "pcm_s16le";
  p.seconds = 0.5;
  const std::string wav = FixtureFile("short.wav", p);
  // A start point past the end of the 0.5-second file does not stop the open, and StartTime reads
  // 0 afterwards.
  EXPECT_EQ(Apply("ss", "60"), "");
  EXPECT_TRUE(T->OpenInputFile(wav)) << T->OpenErrorText();
  EXPECT_EQ(T->Opt.StartTime, 0);
}

TEST_F(InputTest, ProgramSelection) {
  TFixtureParams p;
  p.container = "mpegts";
  p.videoCodec = "mpeg2video";
  p.audioCodec = "mp2";
  p.width = 64;
  p.height = 48;
  p.seconds = 1;
  const std::string ts = FixtureFile("program.ts", p);
  ASSERT_FALSE(ts.empty());
  // A program id missing from the stream fails the open. Id 1 succeeds, and the stored id reads 0
  // after the open.
  EXPECT_EQ(Apply("programid", "7"), "");
  EXPECT_FALSE(T->OpenInputFile(ts));
  EXPECT_EQ(T->OpenErrorText(), "Specified program id not found");
  EXPECT_EQ(Apply("programid", "1"), "");
  EXPECT_TRUE(T->OpenInputFile(ts)) << T->OpenErrorText();
  EXPECT_EQ(T->Opt.ProgramID, 0);
}

TEST_F(InputTest, ALocalFileCannotMakeTheEngineOpenTheNetwork) {
  // A playlist is outside input: the segments it names must not be fetched.
  TSilentServer server;
  TTempDir dir;
  const std::string list = dir.file("list.m3u8");
  WriteTextFile(list, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:" +
                          std::to_string(server.Port()) + "/seg.ts\n#EXT-X-ENDLIST\n");
  EXPECT_FALSE(T->OpenInputFile(list));
  EXPECT_FALSE(server.Accepted.WaitFor(std::chrono::milliseconds(200)));
}

// Each built-in preset is loaded into its own fresh transcoder under strict checking, with libx264
// as the codec. Any exception is reported with the preset's name, and the loop moves on to the
// next preset.
TEST_F(OptionTest, EveryBuiltInPresetLoadsInStrictMode) {
  for (const TOptionsPreset& preset : BuiltInPresets()) {
    TFFmpeg t(20);
    ASSERT_TRUE(t.StrictOptions);
    try {
      t.SetOption("vcodec", "libx264");
      t.SetOption("vpre", std::string(preset.Name));
    } catch (const std::exception& e) {
      ADD_FAILURE() << preset.Name << ": " << e.what();
    }
  }
}
