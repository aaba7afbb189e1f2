/*
 * Checks the option-text helpers against fixed tables. SplitOptionText breaks a block of text into
 * lowered-name/value pairs. OptionActionFor decides, for each of three paths, whether a name is
 * skipped, dispatched, collected, consumed or starts a stream. ApplyOptionText combines the two,
 * sending pairs to a dispatcher callback and, on the output path, appending "name=value" strings
 * to an optional list that CollectedValue later searches. The last two tests fill every record
 * field with a non-default value and check that ResetOutputOptions and ResetInputOptions put each
 * one back.
 */
#include "FFEncode_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using TLines = std::vector<TOptionLine>;

// Records what a path hands to the transcoder's option dispatcher.
struct TRecordingDispatcher {
  // Pairs are kept in arrival order, with duplicates and empty pairs included, so a test can
  // compare the exact sequence a path produced.
  TLines Received;
  TOptionDispatcher Dispatch() {
    // The lambda captures this, so the recorder must outlive every call through the returned
    // dispatcher; each test keeps it alive on the stack for the whole ApplyOptionText call.
    return [this](const std::string& name, const std::string& value) { Received.emplace_back(name, value); };
  }
};

}  // namespace

// ---- splitting ---------------------------------------------------------------------

TEST(FFEncodeOptions, SplitterReadsLinesOfNameAndValue) {
  // Separators are the literal token "<CRLF>" (upper case only), CRLF, a lone CR or a lone LF, and
  // a trailing separator adds no line. Only the whole text is trimmed, so " x" keeps its space and
  // "a= 1 " keeps " 1 ". Names are lowered and split at the first '=', which leaves "title=a=b" as
  // one value. A line with no '=' gets an empty value, an empty line between separators gives an
  // empty pair, and whitespace-only text gives no pairs.
  const TLines twoLines{{"a", "1"}, {"b", "2"}};
  const struct {
    std::string Text;
    TLines Expected;
  } cases[] = {
      {"a=1<CRLF>b=2", twoLines},
      {"a=1\r\nb=2", twoLines},
      {"a=1\rb=2", twoLines},
      {"a=1\nb=2", twoLines},
      {"a=1<CRLF>b=2<CRLF>", twoLines},
      {"\t a=1 \r\nb=2\r\n", {{"a", "1 "}, {"b", "2"}}},  // only the whole text is trimmed
      {"a=1<crlf>b=2", {{"a", "1<crlf>b=2"}}},
      {"a=1<CrLf>b=2", {{"a", "1<CrLf>b=2"}}},
      {"VCODEC=X", {{"vcodec", "X"}}},
      {"Vf=Scale=W:H", {{"vf", "Scale=W:H"}}},
      {"metadata=title=a=b", {{"metadata", "title=a=b"}}},
      {"a=1\r\n x=1", {{"a", "1"}, {" x", "1"}}},
      {"a=1\r\nb=2 ", {{"a", "1"}, {"b", "2"}}},
      {"a= 1 \r\nb=2", {{"a", " 1 "}, {"b", "2"}}},
      {"a=1\n\nb=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"a=1\r\n\r\nb=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"a=1<CRLF><CRLF>b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"", {}},
      {" \t\r\n ", {}},
      {"\t a=1 \r\n", {{"a", "1"}}},
      {"an", {{"an", ""}}},
      {"an\r\nb=", {{"an", ""}, {"b", ""}}},
      {"=x", {{"", "x"}}},
      {"\xC3\x84=\xC3\x84", {{"\xC3\x84", "\xC3\x84"}}},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // SCOPED_TRACE labels a failure with its input text, since every case runs through the same
    // EXPECT.
    EXPECT_EQ(SplitOptionText(c.Text), c.Expected);
  }
}

// ---- which path takes which line ------------------------------------------------------

TEST(FFEncodeOptions, EachPathTakesItsNames) {
  using A = TOptionAction;
  // One row per name gives its action on each path. Matching is exact after lowering, so " vcodec"
  // and "vcodec " fall to the default: dispatched on input and on output before open, and skipped
  // per stream. Stream starters act only per stream. Presets and filters are skipped on input, and
  // codec and size names are dispatched there. Both groups are collected before open and consumed
  // per stream.
  const struct {
    std::string Name;
    A Input, OutputBeforeOpen, PerStream;
  } cases[] = {
      {"newaudio", A::Skip, A::Skip, A::StartStream},
      {"newvideo", A::Skip, A::Skip, A::StartStream},
      {"newsubtitle", A::Skip, A::Skip, A::StartStream},
      {"apre", A::Skip, A::Collect, A::Consume},
      {"vpre", A::Skip, A::Collect, A::Consume},
      {"spre", A::Skip, A::Collect, A::Consume},
      {"vf", A::Skip, A::Collect, A::Consume},
      {"vfilters", A::Skip, A::Collect, A::Consume},
      {"acodec", A::Dispatch, A::Collect, A::Consume},
      {"vcodec", A::Dispatch, A::Collect, A::Consume},
      {"scodec", A::Dispatch, A::Collect, A::Consume},
      {"s", A::Dispatch, A::Collect, A::Consume},
      {"b", A::Dispatch, A::Dispatch, A::Skip},
      {"", A::Dispatch, A::Dispatch, A::Skip},
      {" vcodec", A::Dispatch, A::Dispatch, A::Skip},
      {"vcodec ", A::Dispatch, A::Dispatch, A::Skip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.Name + "'");
    EXPECT_EQ(OptionActionFor(TOptionPath::Input, c.Name), c.Input);
    EXPECT_EQ(OptionActionFor(TOptionPath::OutputBeforeOpen, c.Name), c.OutputBeforeOpen);
    EXPECT_EQ(OptionActionFor(TOptionPath::PerStream, c.Name), c.PerStream);
  }
}

// Each single line is run through the input path and, separately, through the output path with a
// list, comparing what each dispatches and collects.
TEST(FFEncodeOptions, ReadingAPathDispatchesAndCollects) {
  const struct {
    std::string Line;
    TLines InputDispatched;
    TLines OutputDispatched;
    // Collected entries are rebuilt as "name=value" with the lowered name, and "vfilters" is
    // stored under "vf". For example, "VFILTERS=crop=8" comes back as "vf=crop=8".
    std::vector<std::string> OutputCollected;
  } cases[] = {
      {"newaudio=", {}, {}, {}},
      {"NewVideo=1", {}, {}, {}},
      {"newsubtitle=x", {}, {}, {}},
      {"apre=hq", {}, {}, {"apre=hq"}},
      {"vpre=slow", {}, {}, {"vpre=slow"}},
      {"spre=sub", {}, {}, {"spre=sub"}},
      {"vf=scale=320:240", {}, {}, {"vf=scale=320:240"}},
      {"vfilters=scale=320:240", {}, {}, {"vf=scale=320:240"}},
      {"VFILTERS=crop=8", {}, {}, {"vf=crop=8"}},
      {"acodec=aac", {{"acodec", "aac"}}, {}, {"acodec=aac"}},
      {"vcodec=mpeg4", {{"vcodec", "mpeg4"}}, {}, {"vcodec=mpeg4"}},
      {"scodec=mov_text", {{"scodec", "mov_text"}}, {}, {"scodec=mov_text"}},
      {"s=320x240", {{"s", "320x240"}}, {}, {"s=320x240"}},
      {"b=800k", {{"b", "800k"}}, {{"b", "800k"}}, {}},
      {"metadata=title=a=b", {{"metadata", "title=a=b"}}, {{"metadata", "title=a=b"}}, {}},
      // Empty values are not collected (but still dispatched where dispatched).
      {"vcodec=", {{"vcodec", ""}}, {}, {}},
      {"vpre=", {}, {}, {}},
      {"vfilters=", {}, {}, {}},
      {"b=", {{"b", ""}}, {{"b", ""}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TRecordingDispatcher input;
    ApplyOptionText(c.Line, TOptionPath::Input, input.Dispatch());
    EXPECT_EQ(input.Received, c.InputDispatched);

    TRecordingDispatcher output;
    std::vector<std::string> collected;
    // Passing the list by pointer is what makes the codec, preset and filter lines kept; without
    // it they vanish, as OutputPathWithoutAListOnlyDispatches shows.
    ApplyOptionText(c.Line, TOptionPath::OutputBeforeOpen, output.Dispatch(), &collected);
    EXPECT_EQ(output.Received, c.OutputDispatched);
    EXPECT_EQ(collected, c.OutputCollected);
  }
}

// One text mixes all four separators, an empty line and a name with a leading space, to check that
// order survives on both paths.
TEST(FFEncodeOptions, WholeTextKeepsItsOrderOnBothPaths) {
  const std::string text =
      "VCODEC=libx264<CRLF>b=1M\r\n\r\nvpre=fast\nnewvideo=\rvcodec=mpeg4\r\n"
      " ac=2\nvfilters=yadif<CRLF>vf=scale=2:2";

  TRecordingDispatcher input;
  ApplyOptionText(text, TOptionPath::Input, input.Dispatch());
  // The input path skips vpre, newvideo, vfilters and vf, but keeps both vcodec lines in order and
  // passes on the empty pair and " ac" untouched.
  EXPECT_EQ(input.Received, (TLines{{"vcodec", "libx264"}, {"b", "1M"}, {"", ""}, {"vcodec", "mpeg4"}, {" ac", "2"}}));

  TRecordingDispatcher output;
  std::vector<std::string> collected;
  ApplyOptionText(text, TOptionPath::OutputBeforeOpen, output.Dispatch(), &collected);
  // On the output path only "b", the empty pair and " ac" are dispatched. Both codec lines, the
  // preset and both filter lines go to the list in text order.
  EXPECT_EQ(output.Received, (TLines{{"b", "1M"}, {"", ""}, {" ac", "2"}}));
  EXPECT_EQ(collected, (std::vector<std::string>{"vcodec=libx264", "vpre=fast", "vcodec=mpeg4", "vf=yadif",
                                                 "vf=scale=2:2"}));

  // The first collected value of a name is the default of its record field.
  const struct {
    std::string Name, Value;
  } firsts[] = {{"vcodec", "libx264"}, {"vpre", "fast"}, {"vf", "yadif"}, {"acodec", ""}, {"vfilters", ""},
                {"v", ""}};
  // CollectedValue returns the first match, so vcodec yields "libx264" rather than "mpeg4". Names
  // never collected (acodec) or stored under another name (vfilters, kept as vf) give an empty
  // string, and "v" shows that a prefix does not match.
  for (const auto& f : firsts) EXPECT_EQ(CollectedValue(collected, f.Name), f.Value) << f.Name;
}

// Without a list the vcodec line is neither dispatched nor kept; only "b" reaches the dispatcher.
TEST(FFEncodeOptions, OutputPathWithoutAListOnlyDispatches) {
  TRecordingDispatcher output;
  ApplyOptionText("vcodec=mpeg4\nb=1", TOptionPath::OutputBeforeOpen, output.Dispatch());
  EXPECT_EQ(output.Received, (TLines{{"b", "1"}}));
}

// ---- record defaults ---------------------------------------------------------------

TEST(FFEncodeOptions, ResetOutputOptionsRestoresEveryDefault) {
  // Every field gets a non-default value first, so a field the reset misses shows up as a failure.
  TOutputOptions o;
  o.FileName = o.FileExtension = o.FileFormat = "x";
  o.AudioCodec = o.AudioPreset = o.AudioLanguage = o.AudioTag = "x";
  o.VideoCodec = o.VideoPreset = o.FrameRate = o.FrameSize = o.AspectRatio = "x";
  o.VideoTag = o.VideoFilters = o.VideoLanguage = "x";
  o.SubtitleCodec = o.SubtitlePreset = o.SubtitleLanguage = o.ExtraOptions = "x";
  o.StreamInfo.Title = o.StreamInfo.Author = o.StreamInfo.CopyrightText = "x";
  o.StreamInfo.Comment = o.StreamInfo.Album = o.StreamInfo.Genre = "x";
  o.PacketSize = o.MuxRate = o.AudioVolume = o.AudioChannels = o.AudioSampleRate = 7;
  o.AudioBitRate = o.AudioBitRateTolerance = o.GopSize = o.VideoBitRate = o.VideoMaxRate = 7;
  o.VideoMinRate = o.VideoBitRateTolerance = o.VideoBufferSize = 7;
  o.AudioSync = o.VideoSync = o.TargetType = o.TargetNorm = o.TargetDefaultNorm = o.HookBitsPixel = 7;
  o.StreamInfo.Year = o.StreamInfo.Track = 7;
  o.MuxDelay = o.MuxPreload = 7.0f;
  o.StreamInfo.Timestamp = 7.0;
  o.StartTime = o.Duration = 7;
  o.DisableAudio = o.DisableVideo = o.DisableSubtitle = o.InputSync = o.CopyTimestamps = true;
  o.AudioHook = o.VideoInputHook = o.VideoOutputHook = o.Join = true;

  ResetOutputOptions(o);

  // Each listed string must be empty, and the streamed value names the field that was missed.
  for (const std::string* s :
       {&o.FileName, &o.FileExtension, &o.FileFormat, &o.AudioCodec, &o.AudioPreset, &o.AudioLanguage,
        &o.AudioTag, &o.VideoCodec, &o.VideoPreset, &o.FrameRate, &o.FrameSize, &o.AspectRatio, &o.VideoTag,
        &o.VideoFilters, &o.VideoLanguage, &o.SubtitleCodec, &o.SubtitlePreset, &o.SubtitleLanguage,
        &o.ExtraOptions, &o.StreamInfo.Title, &o.StreamInfo.Author, &o.StreamInfo.CopyrightText,
        &o.StreamInfo.Comment, &o.StreamInfo.Album, &o.StreamInfo.Genre})
    EXPECT_TRUE(s->empty()) << *s;
  // These int32 fields, VideoSync among them, go back to -1.
  for (const std::int32_t* v :
       {&o.PacketSize, &o.MuxRate, &o.AudioVolume, &o.AudioChannels, &o.AudioSampleRate, &o.AudioBitRate,
        &o.AudioBitRateTolerance, &o.GopSize, &o.VideoBitRate, &o.VideoMaxRate, &o.VideoMinRate,
        &o.VideoBitRateTolerance, &o.VideoBufferSize, &o.VideoSync, &o.StreamInfo.Year, &o.StreamInfo.Track})
    EXPECT_EQ(*v, -1);
  for (const bool* b : {&o.DisableAudio, &o.DisableVideo, &o.DisableSubtitle, &o.InputSync, &o.CopyTimestamps,
                        &o.AudioHook, &o.VideoInputHook, &o.VideoOutputHook, &o.Join})
    EXPECT_FALSE(*b);
  // These fields have defaults other than -1. AudioSync, TargetType and TargetNorm go to 0,
  // TargetDefaultNorm to 1 and HookBitsPixel to 24, while the two float mux times and the stream
  // timestamp go to -1.
  EXPECT_EQ(o.AudioSync, 0);
  EXPECT_EQ(o.TargetType, 0);
  EXPECT_EQ(o.TargetNorm, 0);
  EXPECT_EQ(o.TargetDefaultNorm, 1);
  EXPECT_EQ(o.HookBitsPixel, 24);
  EXPECT_EQ(o.MuxDelay, -1.0f);
  EXPECT_EQ(o.MuxPreload, -1.0f);
  EXPECT_EQ(o.StreamInfo.Timestamp, -1.0);
  EXPECT_EQ(o.StartTime, NoTimestamp);
  EXPECT_EQ(o.Duration, NoTimestamp);
  // NoTimestamp must equal the smallest int64_t, so any real start time or duration compares above
  // it.
  EXPECT_EQ(NoTimestamp, std::numeric_limits<std::int64_t>::min());
}

// The input record has only these five fields; StartTime shares the NoTimestamp sentinel and
// ProgramID resets to -1.
TEST(FFEncodeOptions, ResetInputOptionsRestoresEveryDefault) {
  TInputOptions i;
  i.FileName = i.FileFormat = i.ExtraOptions = "x";
  i.StartTime = 5;
  i.ProgramID = 3;

  ResetInputOptions(i);

  EXPECT_TRUE(i.FileName.empty());
  EXPECT_TRUE(i.FileFormat.empty());
  EXPECT_TRUE(i.ExtraOptions.empty());
  EXPECT_EQ(i.StartTime, NoTimestamp);
  EXPECT_EQ(i.ProgramID, -1);
}
