/*
 * Tests the option layer in two parts: TranslateLegacyOption, which turns an old option name and
 * value into the ordered name/value pairs used today, and the option record built by
 * InitOptionContexts on the loaded libraries. A test stores options with SetDefaultOption
 * (translated) or SetDefaultOptionUntranslated, then pushes them into a codec or format context
 * with ApplyStoredOptions, giving the template of the matching media type and the required flags.
 * The OptionContext fixture captures every log line under a mutex, so refusals, warnings and
 * verbose rewrites can be matched by level and exact text. Calls go Init, Set, Apply, then
 * FreeOptionContexts; calling Init again empties the record.
 */
#include "FFUtils_options.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---- translation of old option names (no libraries needed) ------------------------------------

struct TTranslationCase {
  // Name and Value are the old option as a user gave it; Expected is the whole result, compared
  // with ==, so both the order and the count of pairs matter.
  const char* Name;
  const char* Value;
  TOptionPairs Expected;
};

// The sign of each old item picks the new value, e.g. "-bpyramid" gives "b-pyramid=none" and
// "+bpyramid" gives "normal". Items that are still flags are kept together in one leftover pair,
// which comes before the rewritten ones: "+fast+wpred" gives flags2 "+fast" and then weightb "1".
// Values that do not parse as the old form, such as "auto", "1.5" or "x", pass through under the
// old name.
TEST(LegacyOptionTranslation, OldNamesAndValuesBecomeTodays) {
  const TTranslationCase cases[] = {
      // x264 switches that "flags2" carried.
      {"flags2", "+mixed_refs+wpred+dct8x8+fastpskip",
       {{"mixed-refs", "1"}, {"weightb", "1"}, {"8x8dct", "1"}, {"fast-pskip", "1"}}},
      {"flags2", "-bpyramid-wpred-mixed_refs-dct8x8+fastpskip",
       {{"b-pyramid", "none"}, {"weightb", "0"}, {"mixed-refs", "0"}, {"8x8dct", "0"}, {"fast-pskip", "1"}}},
      {"flags2", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree",
       {{"b-pyramid", "normal"}, {"mixed-refs", "0"}, {"weightb", "1"}, {"8x8dct", "1"}, {"fast-pskip", "1"},
        {"mbtree", "0"}}},
      {"flags2", "wpred", {{"weightb", "1"}}},
      // Items that are still flags stay, in their place.
      {"flags2", "+fast+wpred", {{"flags2", "+fast"}, {"weightb", "1"}}},
      {"flags2", "-dct8x8+local_header-showall", {{"flags2", "+local_header-showall"}, {"8x8dct", "0"}}},
      {"flags2", "+fast", {{"flags2", "+fast"}}},
      {"flags2", "+nosuch", {{"flags2", "+nosuch"}}},
      {"flags2", "+wpred+nosuch", {{"flags2", "+nosuch"}, {"weightb", "1"}}},
      {"flags2", "", {{"flags2", ""}}},
      {"flags2", "+", {{"flags2", "+"}}},
      // "loop" is still a flag, but libx264 must be told directly.
      {"flags", "+loop", {{"flags", "+loop"}}},
      {"flags", "-loop", {{"flags", "-loop"}, {"x264-params", "no-deblock=1"}}},
      {"flags", "+scan_offset", {{"scan_offset", "1"}}},
      {"flags", "+global_header+scan_offset", {{"flags", "+global_header"}, {"scan_offset", "1"}}},
      {"flags", "+qscale", {{"flags", "+qscale"}}},
      // Renamed integer options.
      {"directpred", "1", {{"direct-pred", "1"}}},
      {"directpred", "3", {{"direct-pred", "3"}}},
      {"directpred", "auto", {{"directpred", "auto"}}},
      {"cqp", "0", {{"qp", "0"}}},
      {"cqp", "-1", {{"qp", "-1"}}},
      {"cqp", "1.5", {{"cqp", "1.5"}}},
      {"deblockalpha", "-2", {{"deblock", "-2:0"}}},
      {"deblockbeta", "3", {{"deblock", "0:3"}}},
      {"deblockbeta", "x", {{"deblockbeta", "x"}}},
      // The old partition flags counted from none; x264 wants the list of those set.
      {"partitions", "+parti4x4+parti8x8+partp8x8", {{"partitions", "i4x4,i8x8,p8x8"}}},
      {"partitions", "+parti8x8+parti4x4+partp8x8+partb8x8", {{"partitions", "i4x4,i8x8,p8x8,b8x8"}}},
      {"partitions", "-parti8x8-parti4x4-partp8x8-partb8x8", {{"partitions", "none"}}},
      {"partitions", "-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8", {{"partitions", "i4x4,p8x8"}}},
      {"partitions", "+parti4x4-parti4x4+partb8x8", {{"partitions", "b8x8"}}},
      {"partitions", "parti4x4+partp4x4", {{"partitions", "i4x4,p4x4"}}},
      // Today's forms and unknown items are left for the libraries to judge.
      {"partitions", "i4x4,p8x8", {{"partitions", "i4x4,p8x8"}}},
      {"partitions", "all", {{"partitions", "all"}}},
      {"partitions", "+parti4x4+nosuch", {{"partitions", "+parti4x4+nosuch"}}},
      // Names that work as they are.
      {"me_method", "umh", {{"me_method", "umh"}}},
      {"crf", "24", {{"crf", "24"}}},
      {"rc_eq", "'blurCplx^(1-qComp)'", {{"rc_eq", "'blurCplx^(1-qComp)'"}}},
      {"cmp", "+chroma", {{"cmp", "+chroma"}}},
      {"Flags2", "+wpred", {{"Flags2", "+wpred"}}},
  };
  // The streamed name=value pair identifies the failing case, because the table has no names of
  // its own.
  for (const auto& c : cases)
    EXPECT_EQ(TranslateLegacyOption(c.Name, c.Value), c.Expected) << c.Name << "=" << c.Value;
}

// A TLegacyDeblock passed in remembers both halves, so each single update emits the full
// "alpha:beta". Traced: alpha -2 gives "-2:0", beta 3 gives "-2:3", and alpha 1 then gives "1:3".
// A fresh pair starts from 0 for the missing half, so beta 1 gives "0:1", the same as the call
// without a pair in the table above.
TEST(LegacyOptionTranslation, DeblockingPairKeepsItsOtherHalf) {
  TLegacyDeblock pair;
  EXPECT_EQ(TranslateLegacyOption("deblockalpha", "-2", &pair), (TOptionPairs{{"deblock", "-2:0"}}));
  EXPECT_EQ(TranslateLegacyOption("deblockbeta", "3", &pair), (TOptionPairs{{"deblock", "-2:3"}}));
  EXPECT_EQ(TranslateLegacyOption("deblockalpha", "1", &pair), (TOptionPairs{{"deblock", "1:3"}}));
  TLegacyDeblock other;
  EXPECT_EQ(TranslateLegacyOption("deblockbeta", "1", &other), (TOptionPairs{{"deblock", "0:1"}}));
}

// ---- the option context on the real libraries --------------------------------------------------------

struct TLogLine {
  // The level and the text of one call to the logger's OnLog callback, kept in the order received.
  TLogLevel Level;
  std::string Text;
};

// Each test gets a fresh TOptionContexts in Ctx and an empty capture of log lines. Tests that need
// to start over call InitOptionContexts on Ctx again rather than building a new record.
class OptionContext : public ::testing::Test {
 protected:
  // The logger is set up before InitOptionContexts so that anything that call logs is captured.
  // llInfo is the baseline that DebugOptionSwitchesTheLogToDebug compares against.
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    GetFFLogger()->TriggerEventInMainThread = false;
    GetFFLogger()->SetLogLevel(llInfo);
    GetFFLogger()->HookFFmpegLog();
    // The callback can run on more than one thread (TasksOnTwoThreadsKeepTheirOwnRefusal logs from
    // two threads at once), so appends take FLock.
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      std::lock_guard lock(FLock);
      FLines.push_back({level, text});
    });
    // SWS_BICUBIC becomes the sws_flags value of ScalerOptions, as
    // TemplatesAreMadeFreshAndReleased reads back.
    InitOptionContexts(Ctx, SWS_BICUBIC);
  }

  // The callback captures this, so it is cleared before the fixture is destroyed; a later log call
  // would otherwise write into a freed vector.
  void TearDown() override {
    GetFFLogger()->SetOnLog(nullptr);
    FreeOptionContexts(Ctx);
  }

  // Returns a copy taken under the lock, so callers can iterate while the callback keeps
  // appending.
  std::vector<TLogLine> Lines() {
    std::lock_guard lock(FLock);
    return FLines;
  }

  void ClearLines() {
    std::lock_guard lock(FLock);
    FLines.clear();
  }

  // Matches on both the level and the whole text; a line with the same text at another level does
  // not count.
  bool Logged(TLogLevel level, const std::string& text) {
    for (const auto& line : Lines())
      if (line.Level == level && line.Text == text) return true;
    return false;
  }

  // The TCodecContextPtr owns the new context. Tests that need libx264 check that it exists before
  // they call this.
  static TCodecContextPtr EncoderContext(const char* name) {
    return TCodecContextPtr(FF.avcodec_alloc_context3(FF.avcodec_find_encoder_by_name(name)));
  }

  static std::string PrivateOption(AVCodecContext* c, const char* name) {
    std::uint8_t* text = nullptr;
    if (FF.av_opt_get(c->priv_data, name, 0, &text) < 0) return "<none>";
    std::string result(reinterpret_cast<char*>(text));
    FF.av_free(text);
    return result;
  }

  // The record under test; SetUp initialises it and TearDown frees it.
  TOptionContexts Ctx;

 private:
  std::mutex FLock;
  std::vector<TLogLine> FLines;
};

// Checks that each codec template is at the index of its own codec_type. A second
// InitOptionContexts drops the stored options, rebuilds the templates (900k no longer shows in the
// video bit_rate) and takes the new scaler flags. FreeOptionContexts then leaves every pointer
// null and the count at 0.
TEST_F(OptionContext, TemplatesAreMadeFreshAndReleased) {
  for (int type = 0; type < OptionMediaTypeCount; ++type) {
    ASSERT_TRUE(Ctx.CodecOptions[type]) << type;
    EXPECT_EQ(Ctx.CodecOptions[type]->codec_type, type);
  }
  ASSERT_TRUE(Ctx.FormatOptions);
  ASSERT_TRUE(Ctx.ScalerOptions);
  std::int64_t swsFlags = 0;
  FF.av_opt_get_int(Ctx.ScalerOptions.get(), "sws_flags", 0, &swsFlags);
  EXPECT_EQ(swsFlags, SWS_BICUBIC);

  ASSERT_TRUE(SetDefaultOption(Ctx, "b", "900k"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "crf", "24"));
  InitOptionContexts(Ctx, SWS_BILINEAR);
  EXPECT_EQ(Ctx.OptionCount, 0);
  EXPECT_TRUE(Ctx.OptionNames.empty());
  EXPECT_TRUE(Ctx.OptionValues.empty());
  EXPECT_NE(Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO]->bit_rate, 900000);
  FF.av_opt_get_int(Ctx.ScalerOptions.get(), "sws_flags", 0, &swsFlags);
  EXPECT_EQ(swsFlags, SWS_BILINEAR);

  FreeOptionContexts(Ctx);
  for (const auto& t : Ctx.CodecOptions) EXPECT_FALSE(t);
  EXPECT_FALSE(Ctx.FormatOptions);
  EXPECT_FALSE(Ctx.ScalerOptions);
  EXPECT_EQ(Ctx.OptionCount, 0);
}

// A name that is empty or whitespace only is refused quietly: LastOptionError keeps its earlier
// text, nothing is stored and nothing is logged. Both the translated and the untranslated entry
// points are checked.
TEST_F(OptionContext, BlankNameIsRefusedWithoutAWord) {
  Ctx.LastOptionError = "earlier";
  for (const char* name : {"", " ", "\t", " \r\n"}) {
    EXPECT_FALSE(SetDefaultOption(Ctx, name, "1")) << '"' << name << '"';
    EXPECT_FALSE(SetDefaultOptionUntranslated(Ctx, name, "1")) << '"' << name << '"';
  }
  EXPECT_EQ(Ctx.LastOptionError, "earlier");
  EXPECT_EQ(Ctx.OptionCount, 0);
  EXPECT_TRUE(Lines().empty());
}

// The "g" stored first shows that a refusal leaves earlier options alone: the count stays at 1
// after each failed call.
TEST_F(OptionContext, UnknownNameIsRefusedLoggedAndNotStored) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "g", "100"));
  EXPECT_FALSE(SetDefaultOption(Ctx, "nosuch", "1"));
  EXPECT_EQ(Ctx.LastOptionError, "Unrecognized option \"nosuch\"");
  EXPECT_TRUE(Logged(llError, "Unrecognized option \"nosuch\""));
  EXPECT_EQ(Ctx.OptionCount, 1);
  EXPECT_EQ(Ctx.OptionNames, std::vector<std::string>{"g"});
  // The name is used untrimmed, and a prefix letter does not make it known.
  EXPECT_FALSE(SetDefaultOption(Ctx, " g", "1"));
  EXPECT_EQ(Ctx.LastOptionError, "Unrecognized option \" g\"");
  EXPECT_FALSE(SetDefaultOption(Ctx, "snosuch", "1"));
  EXPECT_EQ(Ctx.LastOptionError, "Unrecognized option \"snosuch\"");
  EXPECT_EQ(Ctx.OptionCount, 1);
}

// Each refusal names the value first and the option second, sets LastOptionError to that text and
// logs the same text at llError. After every case the record still holds only the "g" stored
// first.
TEST_F(OptionContext, BadValuesAreRefusedNamingValueThenOption) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "g", "100"));
  struct TCase {
    bool Translated;
    const char* Name;
    const char* Value;
    const char* Error;
  };
  // Without translation, "+wpred" is not a flag of flags2 and "directpred" is no option at all;
  // the translated path rewrites both.
  const TCase cases[] = {
      {false, "flags2", "+wpred", "Invalid value \"+wpred\" for option \"flags2\""},
      {false, "directpred", "1", "Unrecognized option \"directpred\""},
      {true, "flags2", "+nosuchflag", "Invalid value \"+nosuchflag\" for option \"flags2\""},
      // One old option is all of its parts or nothing.
      {true, "flags2", "+wpred+nosuchflag", "Invalid value \"+nosuchflag\" for option \"flags2\""},
      {true, "g", "abc", "Invalid value \"abc\" for option \"g\""},
      {true, "vb", "abc", "Invalid value \"abc\" for option \"vb\""},
      {true, "packetsize", "x", "Invalid value \"x\" for option \"packetsize\""},
      {true, "sws_flags", "nosuch", "Invalid value \"nosuch\" for option \"sws_flags\""},
  };
  for (const auto& c : cases) {
    ClearLines();
    const bool ok = c.Translated ? SetDefaultOption(Ctx, c.Name, c.Value)
                                 : SetDefaultOptionUntranslated(Ctx, c.Name, c.Value);
    EXPECT_FALSE(ok) << c.Name << "=" << c.Value;
    EXPECT_EQ(Ctx.LastOptionError, c.Error);
    EXPECT_TRUE(Logged(llError, c.Error)) << c.Error;
    // A count still at 1 after "+wpred+nosuchflag" shows that the weightb=1 produced by the valid
    // part was not kept.
    EXPECT_EQ(Ctx.OptionCount, 1) << c.Name << "=" << c.Value;
    EXPECT_EQ(Ctx.OptionNames.size(), 1u);
    EXPECT_EQ(Ctx.OptionValues.size(), 1u);
  }
}

// A StoredValue of nullopt is expected for options of the generic templates. Options of a private
// class keep their text, because they are checked only when applied (see
// BadPrivateValueIsDroppedWithAWarning). The stored name is the one used today: "vb" becomes "b",
// "abt" becomes "bt", "aqmin" becomes "qmin", "cqp" becomes "qp".
TEST_F(OptionContext, AcceptedOptionsAreStoredUnderTheirOwnNames) {
  struct TCase {
    const char* Name;
    const char* Value;
    const char* StoredName;
    std::optional<std::string> StoredValue;  // only for options of a private class
  };
  const TCase cases[] = {
      {"b", "800k", "b", std::nullopt},
      {"vb", "800k", "b", std::nullopt},  // the letter picks the video template
      {"abt", "64k", "bt", std::nullopt},
      {"aqmin", "5", "qmin", std::nullopt},
      {"g", "100", "g", std::nullopt},
      {"packetsize", "500", "packetsize", std::nullopt},
      {"sws_flags", "bilinear", "sws_flags", std::nullopt},
      {"crf", "24", "crf", "24"},
      {"me_method", "umh", "me_method", "umh"},
      {"muxrate", "10080000", "muxrate", "10080000"},
      {"rc_eq", "'blurCplx^(1-qComp)'", "rc_eq", "'blurCplx^(1-qComp)'"},
      {"cqp", "0", "qp", "0"},
      {"directpred", "2", "direct-pred", "2"},
  };
  for (const auto& c : cases) {
    // Starting over for each case keeps the option under test at index 0 with a count of exactly
    // 1.
    InitOptionContexts(Ctx, SWS_BICUBIC);
    ASSERT_TRUE(SetDefaultOption(Ctx, c.Name, c.Value)) << c.Name << ": " << Ctx.LastOptionError;
    ASSERT_EQ(Ctx.OptionCount, 1) << c.Name;
    EXPECT_EQ(Ctx.OptionNames[0], c.StoredName) << c.Name;
    EXPECT_EQ(Ctx.OptionValues[0], c.StoredValue) << c.Name;
  }
}

// CodecOptions is indexed by AVMediaType: video 0, audio 1, data 2, subtitle 3, attachment 4. The
// untranslated "b" sets every index but 3. "vb" sets only the video template. "ab" sets audio, and
// also data and attachment, which take any option.
TEST_F(OptionContext, MediaTypeMasksPickTheTemplates) {
  const auto bitRates = [this] {
    std::vector<std::int64_t> r;
    for (const auto& t : Ctx.CodecOptions) r.push_back(t->bit_rate);
    return r;
  };
  // The default bit rate is read before anything is stored; every template is expected to start at
  // this same value.
  const std::int64_t d = Ctx.CodecOptions[0]->bit_rate;
  // Today's "b" is a video and audio option: not for subtitles; data and
  // attachment take any. (The old name "b" is translated to the video's.)
  ASSERT_TRUE(SetDefaultOptionUntranslated(Ctx, "b", "800k"));
  EXPECT_EQ(bitRates(), (std::vector<std::int64_t>{800000, 800000, 800000, d, 800000}));
  InitOptionContexts(Ctx, SWS_BICUBIC);
  ASSERT_TRUE(SetDefaultOption(Ctx, "vb", "700k"));
  EXPECT_EQ(bitRates(), (std::vector<std::int64_t>{700000, d, d, d, d}));
  InitOptionContexts(Ctx, SWS_BICUBIC);
  // "ab" is an audio option only.
  ASSERT_TRUE(SetDefaultOption(Ctx, "ab", "64000"));
  EXPECT_EQ(bitRates(), (std::vector<std::int64_t>{d, 64000, 64000, d, 64000}));
}

// "crf" is stored as a private option and reaches priv_data only when a libx264 context is given
// to ApplyStoredOptions.
TEST_F(OptionContext, PrivateEncoderOptionReachesTheEncodersPrivateData) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "crf", "24"));
  const AVCodec* x264 = FF.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 in this build";
  TCodecContextPtr c = EncoderContext("libx264");
  // The arguments are the target context, the template of the same media type, the codec (whose
  // private class is searched) and the flags that an option must carry to be applied.
  ApplyStoredOptions(Ctx, c.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), x264, OptFlagEncoding | OptFlagVideo);
  EXPECT_EQ(PrivateOption(c.get(), "crf"), "24.000000");
  // An encoder without such an option is left alone.
  TCodecContextPtr mpeg4 = EncoderContext("mpeg4");
  ApplyStoredOptions(Ctx, mpeg4.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                     FF.avcodec_find_encoder_by_name("mpeg4"), OptFlagEncoding | OptFlagVideo);
  EXPECT_EQ(PrivateOption(mpeg4.get(), "crf"), "<none>");
}

// "ab" is an audio option, so the mpeg4 video context keeps its bit rate. "lowres" is a decoding
// option, so it reaches only the h264 decoder context.
TEST_F(OptionContext, RequiredFlagsKeepOptionsToTheirKindOfContext) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "ab", "64000"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "lowres", "1"));  // a decoding option
  TCodecContextPtr video = EncoderContext("mpeg4");
  const std::int64_t videoRate = video->bit_rate;
  ApplyStoredOptions(Ctx, video.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                     FF.avcodec_find_encoder_by_name("mpeg4"), OptFlagEncoding | OptFlagVideo);
  EXPECT_EQ(video->bit_rate, videoRate);
  EXPECT_EQ(video->lowres, 0);

  TCodecContextPtr audio = EncoderContext("aac");
  ApplyStoredOptions(Ctx, audio.get(), Ctx.CodecOptions[AVMEDIA_TYPE_AUDIO].get(),
                     FF.avcodec_find_encoder_by_name("aac"), OptFlagEncoding | OptFlagAudio);
  EXPECT_EQ(audio->bit_rate, 64000);

  const AVCodec* h264 = FF.avcodec_find_decoder_by_name("h264");
  TCodecContextPtr decoder(FF.avcodec_alloc_context3(h264));
  ApplyStoredOptions(Ctx, decoder.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), h264,
                     OptFlagDecoding | OptFlagVideo);
  EXPECT_EQ(decoder->lowres, 1);
}

// Repeats are appended, not replaced, and are applied in the order stored. That is why the later
// values, gop_size 100 and crf 20, are the ones that stay.
TEST_F(OptionContext, SameNameTwiceIsStoredTwiceAndTheLaterWins) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "g", "200"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "g", "100"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "crf", "30"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "crf", "20"));
  EXPECT_EQ(Ctx.OptionCount, 4);
  EXPECT_EQ(Ctx.OptionNames, (std::vector<std::string>{"g", "g", "crf", "crf"}));
  const AVCodec* x264 = FF.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 in this build";
  TCodecContextPtr c = EncoderContext("libx264");
  ApplyStoredOptions(Ctx, c.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), x264, OptFlagEncoding | OptFlagVideo);
  EXPECT_EQ(c->gop_size, 100);
  EXPECT_EQ(PrivateOption(c.get(), "crf"), "20.000000");
}

// The vcd muxer owns the private "muxrate", and "packetsize" is a generic format option. No codec
// is passed, because the target is a format context. TFormatTemplatePtr takes ownership of oc so
// it is freed even when an assertion fails.
TEST_F(OptionContext, FormatOptionsAndMuxerPrivateOptionsReachAnOutput) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "packetsize", "2324"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "muxrate", "10080000"));
  AVFormatContext* oc = nullptr;
  ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "vcd", nullptr), 0);
  TFormatTemplatePtr owner(oc);
  ApplyStoredOptions(Ctx, oc, Ctx.FormatOptions.get(), nullptr, OptFlagEncoding);
  EXPECT_EQ(oc->packet_size, 2324u);
  std::int64_t muxrate = 0;
  ASSERT_GE(FF.av_opt_get_int(oc->priv_data, "muxrate", 0, &muxrate), 0);
  EXPECT_EQ(muxrate, 10080000);
}

// Storing "abc" succeeds; on apply the value is refused, a warning naming the encoder is logged,
// and crf keeps the value read into before.
TEST_F(OptionContext, BadPrivateValueIsDroppedWithAWarning) {
  const AVCodec* x264 = FF.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 in this build";
  ASSERT_TRUE(SetDefaultOption(Ctx, "crf", "abc"));  // private values are not checked when stored
  TCodecContextPtr c = EncoderContext("libx264");
  const std::string before = PrivateOption(c.get(), "crf");
  ApplyStoredOptions(Ctx, c.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), x264, OptFlagEncoding | OptFlagVideo);
  EXPECT_EQ(PrivateOption(c.get(), "crf"), before);
  EXPECT_TRUE(Logged(llWarning, "Invalid value \"abc\" for option \"crf\" of libx264 ignored"));
}

// A private option that the chosen encoder lacks does nothing: a warning
// names it, once, with the value that would have won. Options meant for
// other kinds of context (muxers, encoders of the other media type) and
// decoders say nothing.
TEST_F(OptionContext, APrivateOptionTheEncoderLacksIsNamedInAWarning) {
  // rc_eq is stored twice, and the png warning quotes the second value, "qComp".
  ASSERT_TRUE(SetDefaultOption(Ctx, "rc_eq", "tex"));             // MPEG-style video encoders
  ASSERT_TRUE(SetDefaultOption(Ctx, "aac_coder", "fast"));        // the AAC encoder
  ASSERT_TRUE(SetDefaultOption(Ctx, "movflags", "+faststart"));  // the MP4 muxer
  ASSERT_TRUE(SetDefaultOption(Ctx, "rc_eq", "qComp"));
  struct TCase {
    const char* Codec;
    bool Encoder;
    std::vector<std::string> Warnings;
  };
  // mpeg4 has rc_eq and aac has aac_coder, so neither warns. mp2 warns about aac_coder only: rc_eq
  // belongs to video encoders and movflags to the muxer. The h264 decoder warns about nothing.
  const TCase cases[] = {
      {"mpeg4", true, {}},
      {"png", true, {"Option \"rc_eq=qComp\" ignored: encoder png has no such option"}},
      {"aac", true, {}},
      {"mp2", true, {"Option \"aac_coder=fast\" ignored: encoder mp2 has no such option"}},
      {"h264", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Codec);
    const AVCodec* codec =
        c.Encoder ? FF.avcodec_find_encoder_by_name(c.Codec) : FF.avcodec_find_decoder_by_name(c.Codec);
    ASSERT_TRUE(codec);
    TCodecContextPtr context(FF.avcodec_alloc_context3(codec));
    ClearLines();
    // The flags and the template both follow the codec's own media type, so each codec sees only
    // the options meant for its kind.
    const int flags = (c.Encoder ? OptFlagEncoding : OptFlagDecoding) |
                      (codec->type == AVMEDIA_TYPE_VIDEO ? OptFlagVideo : OptFlagAudio);
    ApplyStoredOptions(Ctx, context.get(), Ctx.CodecOptions[codec->type].get(), codec, flags);
    std::vector<std::string> warnings;
    for (const auto& line : Lines())
      if (line.Level == llWarning) warnings.push_back(line.Text);
    EXPECT_EQ(warnings, c.Warnings);
  }
}

// A "0" value leaves the level at llInfo, and any other value raises it to llDebug. Before each
// "on" case the record and the level are reset, so the first case cannot make the second pass. The
// logger is shared between tests, so the level is set back to llInfo at the end.
TEST_F(OptionContext, DebugOptionSwitchesTheLogToDebug) {
  const std::pair<const char*, const char*> off[] = {{"debug", "0"}, {"fdebug", "0"}};
  for (const auto& [name, value] : off) {
    ASSERT_TRUE(SetDefaultOption(Ctx, name, value));
    EXPECT_EQ(GetFFLogger()->LogLevel(), llInfo) << name;
  }
  const std::pair<const char*, const char*> on[] = {{"debug", "1"}, {"fdebug", "ts"}};
  for (const auto& [name, value] : on) {
    InitOptionContexts(Ctx, SWS_BICUBIC);
    GetFFLogger()->SetLogLevel(llInfo);
    ASSERT_TRUE(SetDefaultOption(Ctx, name, value));
    EXPECT_EQ(GetFFLogger()->LogLevel(), llDebug) << name;
  }
  GetFFLogger()->SetLogLevel(llInfo);
}

// A rewrite is logged with every pair it produced, and an option stored unchanged, such as "g", is
// not logged. The stored names show that the leftover flags pair comes before weightb.
TEST_F(OptionContext, RewritesAreLoggedAtVerboseLevel) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "cqp", "0"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "flags2", "+fast-wpred"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "g", "250"));
  EXPECT_TRUE(Logged(llVerbose, "Option \"cqp=0\" rewritten as \"qp=0\""));
  EXPECT_TRUE(Logged(llVerbose, "Option \"flags2=+fast-wpred\" rewritten as \"flags2=+fast\", \"weightb=0\""));
  for (const auto& line : Lines()) EXPECT_EQ(line.Text.find("g=250"), std::string::npos) << line.Text;
  EXPECT_EQ(Ctx.OptionNames, (std::vector<std::string>{"qp", "flags2", "weightb", "g"}));
}

// libx264 gets the old codec context's value of each setting the old
// wrapper took from there and no stored option sets, and the log says which;
// other encoders, and texts that name x264's own preset, get none.
TEST_F(OptionContext, Libx264GetsTheOldContextDefaultsNoOptionSets) {
  const AVCodec* x264 = FF.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 in this build";
  // Each call makes a new context and clears the log first, so loggedDefaults and Logged see only
  // this call's lines.
  const auto apply = [&](const char* codecName) {
    TCodecContextPtr c = EncoderContext(codecName);
    ClearLines();
    ApplyStoredOptions(Ctx, c.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                       FF.avcodec_find_encoder_by_name(codecName), OptFlagEncoding | OptFlagVideo);
    return c;
  };
  // -99 stays when av_opt_get_int fails, so a missing option cannot pass for 0 or -1.
  const auto number = [](AVCodecContext* c, const char* name) {
    std::int64_t value = -99;
    FF.av_opt_get_int(c->priv_data, name, 0, &value);
    return value;
  };
  const auto loggedDefaults = [&] {
    for (const auto& line : Lines())
      if (line.Text.find("old defaults") != std::string::npos) return true;
    return false;
  };
  constexpr const char* Settings[] = {"coder", "8x8dct", "weightb", "weightp", "b-pyramid", "mixed-refs"};

  // With nothing stored, bf and all six settings are forced to 0, and one verbose line lists each
  // of them.
  TCodecContextPtr bare = apply("libx264");
  EXPECT_EQ(bare->max_b_frames, 0);
  for (const char* name : Settings) EXPECT_EQ(number(bare.get(), name), 0) << name;
  EXPECT_TRUE(Logged(llVerbose, "Options not given to libx264 keep their old defaults: \"bf=0\", \"coder=0\", "
                                "\"8x8dct=0\", \"weightb=0\", \"weightp=0\", \"b-pyramid=none\", \"mixed-refs=0\""));

  // Stored "bf", "+dct8x8" and "wpredp" drop bf, 8x8dct and weightp from the forced list, while
  // coder stays forced to 0.
  ASSERT_TRUE(SetDefaultOption(Ctx, "bf", "3"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "flags2", "+dct8x8"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "wpredp", "2"));
  TCodecContextPtr asked = apply("libx264");
  EXPECT_EQ(asked->max_b_frames, 3);
  EXPECT_EQ(number(asked.get(), "8x8dct"), 1);
  EXPECT_EQ(number(asked.get(), "weightp"), -1);  // "wpredp" decides
  EXPECT_EQ(PrivateOption(asked.get(), "wpredp"), "2");
  EXPECT_EQ(number(asked.get(), "coder"), 0);
  EXPECT_TRUE(Logged(llVerbose, "Options not given to libx264 keep their old defaults: \"coder=0\", "
                                "\"weightb=0\", \"b-pyramid=none\", \"mixed-refs=0\""));

  // mpeg4 gets only what was stored, bf 3, and no old-defaults line is logged.
  TCodecContextPtr mpeg4 = apply("mpeg4");
  EXPECT_EQ(mpeg4->max_b_frames, 3);  // the stored option, nothing more
  EXPECT_FALSE(loggedDefaults());

  // Once "preset" is stored, no setting is forced: each one other than 8x8dct, which the stored
  // "+dct8x8" set to 1, reads -1.
  ASSERT_TRUE(SetDefaultOption(Ctx, "preset", "slow"));
  TCodecContextPtr preset = apply("libx264");
  for (const char* name : Settings)
    if (std::string_view(name) != "8x8dct") EXPECT_EQ(number(preset.get(), name), -1) << name;
  EXPECT_FALSE(loggedDefaults());
}

// The deblocking pair lives in each record. other's beta never mixes with Ctx's alpha, and
// re-initialising Ctx resets it, so beta 4 gives "0:4".
TEST_F(OptionContext, DeblockingPairIsKeptPerRecord) {
  ASSERT_TRUE(SetDefaultOption(Ctx, "deblockalpha", "-2"));
  TOptionContexts other;
  InitOptionContexts(other, SWS_BICUBIC);
  ASSERT_TRUE(SetDefaultOption(other, "deblockbeta", "1"));
  ASSERT_TRUE(SetDefaultOption(Ctx, "deblockbeta", "3"));
  EXPECT_EQ(Ctx.OptionValues, (std::vector<std::optional<std::string>>{"-2:0", "-2:3"}));
  EXPECT_EQ(other.OptionValues, (std::vector<std::optional<std::string>>{"0:1"}));
  InitOptionContexts(Ctx, SWS_BICUBIC);
  ASSERT_TRUE(SetDefaultOption(Ctx, "deblockbeta", "4"));
  EXPECT_EQ(Ctx.OptionValues, (std::vector<std::optional<std::string>>{"0:4"}));
  FreeOptionContexts(other);
}

// Numbers with a "." must parse even though the process uses ",": "1.5k" must become 1500, not 1.
// The check after ApplyStoredOptions shows that the process locale is still comma-decimal.
TEST_F(OptionContext, NumbersReadTheSameUnderACommaDecimalLocale) {
  const AVCodec* x264 = FF.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 in this build";
  if (!SetCommaDecimalLocale()) GTEST_SKIP() << "no comma-decimal locale can be had";
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  const std::pair<const char*, const char*> options[] = {
      {"i_qfactor", "0.71"}, {"qcomp", "0.6"}, {"aq-strength", "0.5"}, {"bt", "1.5k"}};
  for (const auto& [name, value] : options)
    EXPECT_TRUE(SetDefaultOption(Ctx, name, value)) << name << ": " << Ctx.LastOptionError;
  TCodecContextPtr c = EncoderContext("libx264");
  ApplyStoredOptions(Ctx, c.get(), Ctx.CodecOptions[AVMEDIA_TYPE_VIDEO].get(), x264, OptFlagEncoding | OptFlagVideo);
  // The process keeps its locale; only the option calls ran in the C locale.
  EXPECT_EQ(std::localeconv()->decimal_point, std::string(","));
  // setlocale changes state for the whole process, so the C numeric locale is put back before the
  // test ends.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_FLOAT_EQ(c->i_quant_factor, 0.71f);
  EXPECT_FLOAT_EQ(c->qcompress, 0.6f);
  EXPECT_EQ(c->bit_rate_tolerance, 1500);
  EXPECT_EQ(PrivateOption(c.get(), "aq-strength"), "0.500000");
}

// Each thread refuses 200 unknown names and 200 bad values on its own record. A call that
// succeeds, or error text that names the other thread's option, counts as wrong.
TEST_F(OptionContext, TasksOnTwoThreadsKeepTheirOwnRefusal) {
  TOptionContexts a, b;
  InitOptionContexts(a, SWS_BICUBIC);
  InitOptionContexts(b, SWS_BICUBIC);
  std::atomic<int> ready{0};
  std::atomic<int> wrongA{0}, wrongB{0};
  // Each thread raises ready and then spins until both have started, so the two loops overlap.
  const auto run = [&ready](TOptionContexts& ctx, const std::string& name, std::atomic<int>& wrong) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      if (SetDefaultOption(ctx, name, "1") || ctx.LastOptionError != "Unrecognized option \"" + name + "\"") ++wrong;
      if (SetDefaultOption(ctx, "g", name) || ctx.LastOptionError != "Invalid value \"" + name + "\" for option \"g\"")
        ++wrong;
    }
  };
  std::thread ta(run, std::ref(a), std::string("nosuch_a"), std::ref(wrongA));
  std::thread tb(run, std::ref(b), std::string("nosuch_b"), std::ref(wrongB));
  ta.join();
  tb.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
  FreeOptionContexts(a);
  FreeOptionContexts(b);
}

// "libfaac" maps to "aac", which this build's libraries can find, and a single info line says so.
// Any other name comes back unchanged with no log line, including a match that differs only in
// case ("LIBFAAC"), one with a trailing space, and the empty name.
TEST_F(OptionContext, OldEncoderNamesMapToThisBuildsEncoders) {
  const std::string alias = EncoderAlias("libfaac");
  EXPECT_EQ(alias, "aac");
  EXPECT_NE(FF.avcodec_find_encoder_by_name(alias.c_str()), nullptr);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Level, llInfo);
  EXPECT_EQ(lines[0].Text, "Encoder 'libfaac' is not available, using 'aac' instead");
  ClearLines();
  for (const char* name : {"aac", "libx264", "libmp3lame", "LIBFAAC", "libfaac ", ""})
    EXPECT_EQ(EncoderAlias(name), name);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
