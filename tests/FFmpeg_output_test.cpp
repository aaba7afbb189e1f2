// Output file and stream creation: the container format, the streams the
// inputs and options call for, the file itself and the mux parameters, the
// extra streams, join mode, and what a failed opening leaves behind.
#include "FFmpeg.h"

#include "FFLoad.h"
#include "FFUtils.h"
#include "Latin1Codec.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture object, so it gets a fresh temporary folder in Dir, and the
// engine libraries are loaded before the test body runs.
class OutputFile : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, and the message carries the loader's
  // last error text.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }

  // MPEG-4 video 320x240 at 25 fps with MP2 audio, 1 s.
  static std::string AviInput() {
    std::string error;
    // FixtureFile returns the path of the named clip built from these parameters, or an empty path
    // with the reason in error.
    const std::string path = FixtureFile("output_av.avi",
                                         TFixtureParams{.container = "avi",
                                                        .videoCodec = "mpeg4",
                                                        .seconds = 1.0,
                                                        .audioCodec = "mp2"},
                                         &error);
    // EXPECT rather than ASSERT because this helper returns a value; an empty path then makes the
    // caller's OpenInputFile fail.
    EXPECT_FALSE(path.empty()) << error;
    return path;
  }
  // Writes a tone WAV of the given length into the test folder and returns its full path, giving
  // tests an audio-only input.
  std::string Wav(const std::string& name, double seconds) {
    const std::string path = Dir.file(name);
    WriteToneWav(path, seconds);
    return path;
  }
  // The files in the test's folder, inputs excepted.
  std::set<std::string> Outputs(const std::set<std::string>& inputs = {}) {
    // The inputs are matched by full path, but the result holds bare file names, so callers
    // compare it with names such as "plain".
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.path()))
      if (!inputs.count(entry.path().string())) names.insert(entry.path().filename().string());
    return names;
  }

  // Every input and output a test writes goes here, so Outputs() can tell whether a failed opening
  // left a file behind.
  TTempDir Dir;
};

// av_dict_get with flags 0 returns the first entry for the key; an absent key gives "", so a
// missing entry and an empty value compare alike.
std::string MetadataValue(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = FF.av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : "";
}

// ---- format ---------------------------------------------------------------------------

TEST_F(OutputFile, TheFormatComesFromTheForcedNameOrTheExtension) {
  // One row per format lookup: Forced is what SetFileFormat receives, with "" meaning no forced
  // format, and Name is the file to open.
  struct TCase {
    std::string Forced;
    std::string Name;
    std::string Muxer;  // empty: the opening fails with Error
    std::string Error;
  };
  const std::string mp4 = Dir.file("x.mp4");
  const std::string qqq = Dir.file("x.qqq");
  // Rows cover, in order: the extension choosing mp4, a forced matroska winning over a .mp4 name,
  // an unknown extension, and an unknown forced name.
  const TCase cases[] = {
      {"", mp4, "mp4", ""},
      {"matroska", Dir.file("y.mp4"), "matroska", ""},
      {"", qqq, "", "Unable to find a suitable output format for '" + qqq + "'"},
      {"nosuch", Dir.file("z.mp4"), "", "Requested output format 'nosuch' is not a suitable output format"},
  };
  for (const TCase& c : cases) {
    // A fresh transcoder per row, so a format left pending by one row cannot reach the next.
    TFFmpeg t(20);
    t.SetFileFormat(c.Forced);
    // OpenOutputFile returns 1 on success and -1 on failure; the false keeps join mode off.
    const int result = t.OpenOutputFile(c.Name, false);
    if (c.Muxer.empty()) {
      EXPECT_EQ(result, -1) << c.Name;
      EXPECT_EQ(t.OpenErrorText(), c.Error);
      EXPECT_EQ(t.OutputCount(), 0);
      // A refused format must not create the file on disk.
      EXPECT_FALSE(fs::exists(c.Name));
      // A refused forced name stays pending; the next file may still use it.
      EXPECT_EQ(t.Opt.FileFormat, c.Forced);
    } else {
      ASSERT_EQ(result, 1) << t.OpenErrorText();
      EXPECT_STREQ(t.OutputFile(0)->oformat->name, c.Muxer.c_str());
      EXPECT_TRUE(fs::exists(c.Name));
      // A successful opening uses up the forced name, so the next output falls back to its own
      // extension.
      EXPECT_TRUE(t.Opt.FileFormat.empty());
    }
  }
}

// ---- streams --------------------------------------------------------------------------

TEST_F(OutputFile, OnlyKindsTheInputsHaveGetStreams) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("tone.wav", 0.5))) << t.OpenErrorText();
  // AVI would take MPEG-4 video by default, but no input has video.
  ASSERT_EQ(t.OpenOutputFile(Dir.file("out.avi"), false), 1) << t.OpenErrorText();
  const AVFormatContext* oc = t.OutputFile(0);
  // A single stream, and it is the audio one.
  ASSERT_EQ(oc->nb_streams, 1u);
  EXPECT_EQ(oc->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(t.OutputStreams(0).size(), 1u);
  // The record for the stream points at the same AVStream the muxer holds.
  EXPECT_EQ(t.OutputStreams(0)[0]->Stream, oc->streams[0]);
  // OutputCodecs holds one encoder per output stream.
  EXPECT_EQ(t.OutputCodecs().size(), 1u);
}

// Each row opens the same AVI input in a fresh transcoder: no options gives video then audio; vn
// drops video; an drops audio; codec "copy" marks both streams as copied.
TEST_F(OutputFile, DisableOptionsAndStreamCopyShapeTheStreams) {
  const std::string input = AviInput();
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Options;
    std::vector<AVMediaType> Types;
    std::vector<int> Copied;
  };
  const TCase cases[] = {
      {{}, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, {0, 0}},
      {{{"vn", "1"}}, {AVMEDIA_TYPE_AUDIO}, {0}},
      {{{"an", "1"}}, {AVMEDIA_TYPE_VIDEO}, {0}},
      {{{"vcodec", "copy"}, {"acodec", "copy"}}, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, {1, 1}},
  };
  // Each row writes its own numbered file, so no row opens over an earlier row's output.
  int n = 0;
  for (const TCase& c : cases) {
    TFFmpeg t(20);
    ASSERT_TRUE(t.OpenInputFile(input)) << t.OpenErrorText();
    // Options set before the opening are pending choices that the next OpenOutputFile applies to
    // the streams it creates.
    for (const auto& [name, value] : c.Options) t.SetOption(name, value);
    ASSERT_EQ(t.OpenOutputFile(Dir.file("out" + std::to_string(n++) + ".avi"), false), 1) << t.OpenErrorText();
    const auto& records = t.OutputStreams(0);
    ASSERT_EQ(records.size(), c.Types.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]->Stream->codecpar->codec_type, c.Types[i]) << i;
      EXPECT_EQ(records[i]->StreamCopy, c.Copied[i]) << i;
      // A copied stream still gets an encoder context whose media type matches the stream.
      EXPECT_EQ(records[i]->Enc->codec_type, c.Types[i]) << i;
    }
    // The per-stream choices are used up: an added stream starts clean.
    EXPECT_EQ(t.Opt.StreamCopy[skVideo], 0);
    // The disable switches are reset as well, so a later output gets both kinds again.
    EXPECT_FALSE(t.Opt.VideoDisable);
    EXPECT_FALSE(t.Opt.AudioDisable);
  }
}

// With stream copy nothing is re-encoded, so the aspect option must reach the stream's sample
// aspect ratio, not an encoder.
TEST_F(OutputFile, ACopiedVideoStreamTakesTheFrameAspect) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("vcodec", "copy");
  t.SetOption("aspect", "16:9");
  t.SetOption("an", "1");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("copy.avi"), false), 1) << t.OpenErrorText();
  // Worked out, (16/9) / (320/240) = 3840/2880, which reduces to 4/3.
  const AVStream* st = t.OutputFile(0)->streams[0];
  // 16:9 shown on 320x240 pixels: each pixel is 4:3 wide.
  EXPECT_EQ(st->sample_aspect_ratio.num, 4);
  EXPECT_EQ(st->sample_aspect_ratio.den, 3);
  EXPECT_EQ(t.OutputStreams(0)[0]->StreamCopy, 1);
}

// The video encoder takes size and frame rate from the input, so 25 fps gives a 1/25 time base,
// while g, ab and vlang come from the options. The audio time base is one tick per sample at 44100
// Hz.
TEST_F(OutputFile, EncoderTakesTheInputsValuesAndItsOwnOptions) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("vcodec", "mpeg4");
  t.SetOption("acodec", "mp2");
  t.SetOption("g", "7");
  t.SetOption("ab", "96000");
  t.SetOption("vlang", "deu");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("enc.avi"), false), 1) << t.OpenErrorText();
  const AVCodecContext* video = t.OutputStreams(0)[0]->Enc.get();
  const AVCodecContext* audio = t.OutputStreams(0)[1]->Enc.get();
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  EXPECT_EQ(video->time_base.num, 1);
  EXPECT_EQ(video->time_base.den, 25);
  EXPECT_EQ(video->gop_size, 7);
  EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(audio->bit_rate, 96000);
  EXPECT_EQ(audio->sample_rate, 44100);
  EXPECT_EQ(audio->ch_layout.nb_channels, 2);
  EXPECT_EQ(audio->time_base.den, 44100);
  ASSERT_EQ(t.OutputCodecs().size(), 2u);
  EXPECT_STREQ(t.OutputCodecs()[0]->name, "mpeg4");
  EXPECT_STREQ(t.OutputCodecs()[1]->name, "mp2");
  EXPECT_EQ(MetadataValue(t.OutputFile(0)->streams[0]->metadata, "language"), "deu");
  // The language is used up by the stream it was given to.
  EXPECT_TRUE(t.Opt.VideoLanguage.empty());
}

TEST_F(OutputFile, EncoderPrivateOptionsReachTheEncoder) {
  // crf is a libx264 private option, so the test is skipped where that encoder is absent.
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264 in this build";
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("vcodec", "libx264");
  t.SetOption("crf", "31");
  t.SetOption("an", "1");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("x.mp4"), false), 1) << t.OpenErrorText();
  double crf = 0;
  // Private options live in the encoder's priv_data, not in the codec context, so they are read
  // back with av_opt_get_double.
  ASSERT_GE(FF.av_opt_get_double(t.OutputStreams(0)[0]->Enc->priv_data, "crf", 0, &crf), 0);
  EXPECT_DOUBLE_EQ(crf, 31.0);
}

// abt must set bit_rate_tolerance on the audio encoder only; the video encoder keeps a different
// value.
TEST_F(OutputFile, AudioBitRateToleranceIsTheAudioEncodersOnly) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("abt", "64000");  // strict mode: a refusal would raise
  ASSERT_EQ(t.OpenOutputFile(Dir.file("abt.avi"), false), 1) << t.OpenErrorText();
  const AVCodecContext* video = t.OutputStreams(0)[0]->Enc.get();
  const AVCodecContext* audio = t.OutputStreams(0)[1]->Enc.get();
  EXPECT_EQ(audio->bit_rate_tolerance, 64000);
  EXPECT_NE(video->bit_rate_tolerance, 64000);
}

// An unqualified b sets the video encoder's bit rate and leaves the audio encoder's alone.
TEST_F(OutputFile, PlainBitRateIsTheVideoEncodersOnly) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("b", "2000000");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("b.avi"), false), 1) << t.OpenErrorText();
  EXPECT_EQ(t.OutputStreams(0)[0]->Enc->bit_rate, 2000000);
  EXPECT_NE(t.OutputStreams(0)[1]->Enc->bit_rate, 2000000);
}

// streamid "index:value" sets the container id of that stream index in the next output; the map is
// emptied once that output opens.
TEST_F(OutputFile, StreamIdsGoToTheNextOutputsStreams) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("tone.wav", 0.5))) << t.OpenErrorText();
  t.SetOption("streamid", "0:256");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("ids.ts"), false), 1) << t.OpenErrorText();
  EXPECT_EQ(t.OutputFile(0)->streams[0]->id, 256);
  EXPECT_TRUE(t.Opt.StreamIds.empty());

  // A negative index, a missing colon and a non-numeric index are each refused when the option is
  // set, not when an output is opened; ADD_FAILURE records a value that got through.
  for (const std::string value : {"-1:5", "5", "a:5"}) {
    try {
      t.SetOption("streamid", value);
      ADD_FAILURE() << value << " was taken";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid value \"" + value + "\" for option \"streamid\", required syntax is \"index:value\"");
    }
  }
}

// Groups are "start,end,q", separated by '/'. A positive q becomes qscale, as with 5 here. A
// negative one becomes qscale 0 with quality factor -q/100, so -50 gives 0.5.
TEST_F(OutputFile, RateControlOverridesAreParsedIntoTheEncoder) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetOption("an", "1");
  t.SetOption("rc_override", "0,100,-50/101,200,5");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("rc.avi"), false), 1) << t.OpenErrorText();
  const AVCodecContext* enc = t.OutputStreams(0)[0]->Enc.get();
  ASSERT_EQ(enc->rc_override_count, 2);
  EXPECT_EQ(enc->rc_override[0].start_frame, 0);
  EXPECT_EQ(enc->rc_override[0].end_frame, 100);
  EXPECT_EQ(enc->rc_override[0].qscale, 0);
  EXPECT_FLOAT_EQ(enc->rc_override[0].quality_factor, 0.5f);
  EXPECT_EQ(enc->rc_override[1].start_frame, 101);
  EXPECT_EQ(enc->rc_override[1].end_frame, 200);
  EXPECT_EQ(enc->rc_override[1].qscale, 5);
}

// The three texts have a group with too few fields, a non-number, and a valid group followed by a
// short one. Each fails the whole opening with the video stream step named, and no file is
// created.
TEST_F(OutputFile, BadRateControlTextFailsTheVideoStream) {
  for (const std::string text : {"0,100", "x,1,2", "0,100,5/7"}) {
    TFFmpeg t(20);
    ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
    t.SetOption("rc_override", text);
    const std::string name = Dir.file("rc.avi");
    EXPECT_EQ(t.OpenOutputFile(name, false), -1) << text;
    EXPECT_EQ(t.OpenErrorText(), "new_video_stream fail: error parsing rc_override") << text;
    EXPECT_FALSE(fs::exists(name));
  }
}

// The same matrix options feed both the stream created by the opening and the one added after it.
// Each encoder context must hold its own copies, and intra and inter must be separate arrays too.
TEST_F(OutputFile, EachStreamOwnsItsMatrices) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  std::string matrix = "8";
  // Builds 64 comma-separated values counting up from 8: "8,9,...,71".
  for (int i = 1; i < 64; ++i) matrix += "," + std::to_string(8 + i);
  t.SetOption("intra_matrix", matrix);
  t.SetOption("inter_matrix", matrix);
  t.SetOption("an", "1");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("m.avi"), false), 1) << t.OpenErrorText();
  t.AddOutputStream("newvideo");
  const AVCodecContext* first = t.OutputStreams(0)[0]->Enc.get();
  const AVCodecContext* second = t.OutputStreams(0)[1]->Enc.get();
  ASSERT_NE(first->intra_matrix, nullptr);
  ASSERT_NE(second->intra_matrix, nullptr);
  EXPECT_NE(first->intra_matrix, second->intra_matrix);
  EXPECT_NE(first->inter_matrix, second->inter_matrix);
  EXPECT_NE(first->intra_matrix, first->inter_matrix);
  // The last entry is 8 + 63 = 71, so the whole list reached the added stream.
  EXPECT_EQ(second->intra_matrix[63], 71);
  // Each context frees its own copies (a shared one would be freed twice).
  t.CleanUp();
  EXPECT_EQ(t.OutputCount(), 0);
}

// ---- extra streams ------------------------------------------------------------------------

TEST_F(OutputFile, ExtraStreamsNeedAnOutputAndGoToTheLastOne) {
  // Each extra-stream kind throws while no output exists; ADD_FAILURE records one that got
  // through.
  TFFmpeg t(20);
  for (const char* name : {"newvideo", "newaudio", "newsubtitle"}) {
    try {
      t.AddOutputStream(name);
      ADD_FAILURE() << name << " without an output";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "At least one output file must be specified");
    }
  }
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  ASSERT_EQ(t.OpenOutputFile(Dir.file("extra.mkv"), false), 1) << t.OpenErrorText();
  t.SetOption("acodec", "pcm_s16le");
  t.SetOption("alang", "fra");
  // Setting newaudio as an option adds the stream just like AddOutputStream, using the pending
  // acodec and alang, on the last output opened.
  t.SetOption("newaudio", "");
  const AVFormatContext* oc = t.OutputFile(0);
  ASSERT_EQ(oc->nb_streams, 3u);
  EXPECT_EQ(oc->streams[2]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(MetadataValue(oc->streams[2]->metadata, "language"), "fra");
  ASSERT_EQ(t.OutputCodecs().size(), 3u);
  EXPECT_STREQ(t.OutputCodecs()[2]->name, "pcm_s16le");
  // The added stream takes the next index after the two that the opening created.
  EXPECT_EQ(t.OutputStreams(0)[2]->StreamIndex, 2);
}

// An unknown encoder makes the added stream throw. The output keeps its two streams and records,
// and the pending audio codec name is cleared.
TEST_F(OutputFile, ARefusedExtraStreamAddsNothing) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  ASSERT_EQ(t.OpenOutputFile(Dir.file("extra.mkv"), false), 1) << t.OpenErrorText();
  t.SetOption("acodec", "nosuchencoder");
  EXPECT_THROW(t.SetOption("newaudio", ""), FFmpegException);
  EXPECT_EQ(t.OutputFile(0)->nb_streams, 2u);
  EXPECT_EQ(t.OutputStreams(0).size(), 2u);
  EXPECT_EQ(t.OutputCodecs().size(), 2u);
  EXPECT_TRUE(t.Opt.CodecName[skAudio].empty());
}

// ---- the file -------------------------------------------------------------------------------

TEST_F(OutputFile, AFailureLeavesNoEntryRecordsOrFile) {
  // The video encoder is valid and the audio one is not, so the failure comes midway through
  // building streams. The stream built before it must be undone too.
  TFFmpeg t(20);
  const std::string input = AviInput();
  ASSERT_TRUE(t.OpenInputFile(input)) << t.OpenErrorText();
  const std::string name = Dir.file("fail.avi");
  t.SetOption("vcodec", "mpeg4");
  t.SetOption("acodec", "nosuchencoder");
  EXPECT_EQ(t.OpenOutputFile(name, false), -1);
  EXPECT_EQ(t.OpenErrorText(), "new_audio_stream fail: Unknown encoder 'nosuchencoder'");
  EXPECT_EQ(t.OutputCount(), 0);
  EXPECT_TRUE(t.OutputCodecs().empty());
  // No entry 0 exists after the failure, so looking up its records throws out_of_range.
  EXPECT_THROW(t.OutputStreams(0), std::out_of_range);
  EXPECT_TRUE(Outputs().empty());

  // The next opening starts from a clean slate at entry 0.
  ASSERT_EQ(t.OpenOutputFile(name, false), 1) << t.OpenErrorText();
  // This succeeds with both streams, so the bad encoder name did not outlive the failed opening.
  EXPECT_EQ(t.OutputStreams(0).size(), 2u);
  EXPECT_EQ(t.OutputCodecs().size(), 2u);
}

// Two impossible targets: a parent folder that does not exist, and a parent that is a plain file.
// Each error text is the name, ": ", then a non-empty reason.
TEST_F(OutputFile, AFileThatCannotBeCreatedGivesTheSystemsReason) {
  const std::string blocker = Dir.file("plain");
  WriteTextFile(blocker, "x");
  const std::string names[] = {Dir.file("missing/out.wav"), blocker + "/out.wav"};
  for (const std::string& name : names) {
    TFFmpeg t(20);
    EXPECT_EQ(t.OpenOutputFile(name, false), -1) << name;
    EXPECT_EQ(t.OpenErrorText().rfind(name + ": ", 0), 0u) << t.OpenErrorText();
    EXPECT_GT(t.OpenErrorText().size(), name.size() + 2);
    EXPECT_EQ(t.OutputCount(), 0);
  }
  // Only the blocker file is left in the folder; neither attempt created anything.
  EXPECT_EQ(Outputs(), (std::set<std::string>{"plain"}));
}

// TSilentServer listens locally. The http, tcp and pipe names must each be refused with a
// name-prefixed error, and the server must see no connection within 200 ms. wav is forced so that
// format lookup is not what refuses them.
TEST_F(OutputFile, NamesOfOtherProtocolsNeverReachThem) {
  TSilentServer server;
  const std::string http = "http://127.0.0.1:" + std::to_string(server.Port()) + "/out.wav";
  const std::string tcp = "tcp://127.0.0.1:" + std::to_string(server.Port());
  for (const std::string& name : {http, tcp, std::string("pipe:1")}) {
    TFFmpeg t(20);
    t.SetFileFormat("wav");
    EXPECT_EQ(t.OpenOutputFile(name, false), -1) << name;
    EXPECT_EQ(t.OpenErrorText().rfind(name + ": ", 0), 0u) << t.OpenErrorText();
  }
  EXPECT_FALSE(server.Accepted.WaitFor(std::chrono::milliseconds(200)));
}

TEST_F(OutputFile, WritesAfterAStopStillReachTheFile) {
  TFFmpeg t(20);
  const std::string name = Dir.file("stop.wav");
  ASSERT_TRUE(t.OpenInputFile(Wav("tone.wav", 0.2))) << t.OpenErrorText();
  ASSERT_EQ(t.OpenOutputFile(name, false), 1) << t.OpenErrorText();
  // A stop without a worker cancels opening steps; the open file keeps going.
  t.Stop(false);
  AVFormatContext* oc = t.OutputFile(0);
  // The interrupt callback reports 0, meaning no interruption, so writes to the open file are not
  // cut short.
  EXPECT_EQ(oc->interrupt_callback.callback(oc->interrupt_callback.opaque), 0);
  std::vector<unsigned char> bytes(100000, 7);
  FF.avio_write(oc->pb, bytes.data(), static_cast<int>(bytes.size()));
  FF.avio_flush(oc->pb);
  EXPECT_EQ(oc->pb->error, 0);
  // The file holds exactly the bytes written, so the opening itself wrote nothing to it.
  EXPECT_EQ(fs::file_size(name), bytes.size());
}

// TCodecScope makes Latin-1 the narrow encoding while it lives. This name has characters Latin-1
// cannot hold, so the file must be opened through custom I/O, and its url must map back to the
// same name.
TEST_F(OutputFile, NamesTheNarrowEncodingCannotHoldGoThroughOurOwnIO) {
  TLatin1Codec latin1;
  TCodecScope scope(latin1);
  const std::string name = Dir.file("\u8f93\u51fa.wav");
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("tone.wav", 0.2))) << t.OpenErrorText();
  ASSERT_EQ(t.OpenOutputFile(name, false), 1) << t.OpenErrorText();
  AVFormatContext* oc = t.OutputFile(0);
  EXPECT_TRUE(oc->flags & AVFMT_FLAG_CUSTOM_IO);
  EXPECT_EQ(URLToFileName(oc->url), name);
  const unsigned char bytes[] = {1, 2, 3, 4};
  FF.avio_write(oc->pb, bytes, sizeof bytes);
  // CleanUp closes the custom I/O, and the 4 bytes written must then be on disk.
  t.CleanUp();
  EXPECT_EQ(fs::file_size(name), sizeof bytes);

  // A missing parent folder still gives the name-prefixed error on the custom I/O path.
  const std::string missing = Dir.file("nowhere/\u8f93\u51fa.wav");
  EXPECT_EQ(t.OpenOutputFile(missing, false), -1);
  EXPECT_EQ(t.OpenErrorText().rfind(missing + ": ", 0), 0u) << t.OpenErrorText();
}

// SetTarget applies the vcd/pal preset: the vcd muxer, its private muxrate and preload values, the
// packet size, the max delay, and MPEG-1 video with MP2 audio.
TEST_F(OutputFile, ATargetsMuxParametersReachTheMuxer) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(AviInput())) << t.OpenErrorText();
  t.SetTarget("vcd", "pal", "pal");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("disc.mpg"), false), 1) << t.OpenErrorText();
  const AVFormatContext* oc = t.OutputFile(0);
  EXPECT_STREQ(oc->oformat->name, "vcd");
  std::int64_t muxrate = 0, preload = 0, packetSize = 0;
  ASSERT_GE(FF.av_opt_get_int(oc->priv_data, "muxrate", 0, &muxrate), 0);
  ASSERT_GE(FF.av_opt_get_int(oc->priv_data, "preload", 0, &preload), 0);
  // packetsize is an option of the AVFormatContext itself, not of the muxer's priv_data, so it is
  // read from oc.
  ASSERT_GE(FF.av_opt_get_int(const_cast<AVFormatContext*>(oc), "packetsize", 0, &packetSize), 0);
  EXPECT_EQ(muxrate, 1411200);
  EXPECT_EQ(preload, 440000);
  EXPECT_EQ(packetSize, 2324);
  EXPECT_EQ(oc->max_delay, 700000);
  EXPECT_EQ(oc->streams[0]->codecpar->codec_id, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(oc->streams[1]->codecpar->codec_id, AV_CODEC_ID_MP2);
}

// Needs no input. The pending metadata and timestamp land in the file's metadata, with
// creation_time written in microsecond form, and the pending dictionary is released.
TEST_F(OutputFile, PendingMetadataAndTheRecordingTimeStampGoToTheFile) {
  TFFmpeg t(20);
  t.SetFileFormat("matroska");
  t.SetOption("metadata", "title=Walk");
  t.SetOption("timestamp", "2010-07-15T12:00:00Z");
  ASSERT_EQ(t.OpenOutputFile(Dir.file("meta.mkv"), false), 1) << t.OpenErrorText();
  const AVDictionary* metadata = t.OutputFile(0)->metadata;
  EXPECT_EQ(MetadataValue(metadata, "title"), "Walk");
  EXPECT_EQ(MetadataValue(metadata, "creation_time"), "2010-07-15T12:00:00.000000Z");
  EXPECT_EQ(t.Opt.PendingMetadata, nullptr);
}

// ---- join -------------------------------------------------------------------------------------

TEST_F(OutputFile, JoinTurnsOnWithSeveralInputsOnly) {
  // Join is asked for in both passes; it turns on only when two inputs are open.
  for (const int inputs : {1, 2}) {
    TFFmpeg t(20);
    for (int i = 0; i < inputs; ++i) ASSERT_TRUE(t.OpenInputFile(Wav("in" + std::to_string(i) + ".wav", 0.2)));
    ASSERT_EQ(t.OpenOutputFile(Dir.file("join" + std::to_string(inputs) + ".wav"), true), 1);
    EXPECT_EQ(t.Joining(), inputs > 1) << inputs;
  }
}

// Once a joining output is open, a second output is refused. The first entry stays as it was and
// no second file appears.
TEST_F(OutputFile, AJoiningTranscoderTakesNoSecondOutput) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("a.wav", 0.2)));
  ASSERT_TRUE(t.OpenInputFile(Wav("b.wav", 0.2)));
  ASSERT_EQ(t.OpenOutputFile(Dir.file("joined.wav"), true), 1);
  const AVFormatContext* first = t.OutputFile(0);
  EXPECT_EQ(t.OpenOutputFile(Dir.file("second.wav"), false), -1);
  EXPECT_EQ(t.OpenErrorText(), "Cannot join more than one output file.");
  EXPECT_EQ(t.OutputCount(), 1);
  EXPECT_EQ(t.OutputFile(0), first);
  EXPECT_FALSE(fs::exists(Dir.file("second.wav")));
}

// PrepareJoin adds one output entry per input, all sharing one AVFormatContext. The total duration
// is 1 s + 2 s = 3,000,000 microseconds.
TEST_F(OutputFile, PrepareJoinRepeatsTheEntryPerInputSharingItsEncoders) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("one.wav", 1.0)));
  ASSERT_TRUE(t.OpenInputFile(Wav("two.wav", 2.0)));
  ASSERT_EQ(t.OpenOutputFile(Dir.file("joined.wav"), true), 1);
  t.PrepareJoin();
  EXPECT_EQ(t.TotalDuration, 3000000);
  ASSERT_EQ(t.OutputCount(), 2);
  EXPECT_EQ(t.OutputFile(1), t.OutputFile(0));
  const TOutputStream& first = *t.OutputStreams(0).at(0);
  const TOutputStream& copy = *t.OutputStreams(1).at(0);
  EXPECT_EQ(copy.FileIndex, 1);
  EXPECT_EQ(copy.StreamIndex, 0);
  // The copy's record has no encoder of its own. EncoderContext follows Master to reach the first
  // record's encoder.
  EXPECT_EQ(copy.Master, &first);
  EXPECT_EQ(copy.Enc, nullptr);
  EXPECT_EQ(copy.EncoderContext(), first.Enc.get());
  // Only one of the two entries is a file to close.
  t.CleanUp();
  EXPECT_EQ(t.OutputCount(), 0);
}

// A stream whose clock lies 1000 hours from the other's adds nothing to the
// total of a join: 2 s of clip and 1 s of tone are 3 s.
TEST_F(OutputFile, PrepareJoinCountsNoStreamWhoseClockIsOutOfLine) {
  const std::string broken =
      FixtureFile("output-broken-clock.asf", FixtureBrokenClockClip("asf", TFixtureStreams::Video));
  ASSERT_FALSE(broken.empty());
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(broken)) << t.OpenErrorText();
  ASSERT_TRUE(t.OpenInputFile(Wav("one.wav", 1.0)));
  ASSERT_EQ(t.OpenOutputFile(Dir.file("joined.mkv"), true), 1);
  t.PrepareJoin();
  // The clip's length is checked within 0.1 s of the 3 s total rather than exactly.
  EXPECT_NEAR(static_cast<double>(t.TotalDuration), 3e6, 1e5);
}

// Without join, PrepareJoin adds no entries and leaves TotalDuration as the opening set it.
TEST_F(OutputFile, PrepareJoinDoesNothingWithoutJoin) {
  TFFmpeg t(20);
  ASSERT_TRUE(t.OpenInputFile(Wav("one.wav", 1.0)));
  ASSERT_TRUE(t.OpenInputFile(Wav("two.wav", 2.0)));
  ASSERT_EQ(t.OpenOutputFile(Dir.file("plain.wav"), false), 1);
  const std::int64_t before = t.TotalDuration;
  t.PrepareJoin();
  EXPECT_EQ(t.OutputCount(), 1);
  EXPECT_EQ(t.TotalDuration, before);
}

}  // namespace
