// A stream whose first packet lies beyond the library's usual probe: the
// reader (and so the file list) and the transcode learn its rate, start and
// reorder delay from its packets all the same; a file whose streams the
// probe reaches is read as before. A pipe, a programme left out and a second
// open that fails keep what the first probe found.
#include "FFDecode.h"
#include "FFDecode_probe.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sound 0-30 s and pictures from `pictureStart` to 30 s at 25 fps with
// B-frames, in Matroska without default durations, as recorders write.
TFixtureParams LatePictureClip(double pictureStart) {
  TFixtureParams p;
  p.container = "matroska";
  p.videoCodec = PreferredH264Encoder();
  p.maxBFrames = 2;
  p.gop = 50;
  p.fps = 25;
  p.startSeconds = pictureStart;
  p.seconds = 30 - pictureStart;
  p.audioCodec = "aac";
  p.audioStartSeconds = 0;
  p.audioSeconds = 30;
  p.videoRateUnstated = true;
  return p;
}

// Pictures from 14 s: beyond the library's probe of a few seconds.
std::string LatePictureFile() { return FixtureFile("late-picture.mkv", LatePictureClip(14)); }
// The same with the rate in the header: the rate is known, the start and
// the order of the pictures are not.
std::string LateStatedPictureFile() {
  TFixtureParams p = LatePictureClip(14);
  p.videoRateUnstated = false;
  return FixtureFile("late-stated-picture.mkv", p);
}
// Pictures from 2 s: within it.
std::string EarlyPictureFile() { return FixtureFile("early-picture.mkv", LatePictureClip(2)); }
// Pictures that trail the sound by a fraction of a second, as a DVD's or a
// broadcast's do.
std::string TrailingPictureFile(double lag) {
  return FixtureFile("trailing-picture-" + std::to_string(static_cast<int>(lag * 1000)) + "ms.mkv",
                     LatePictureClip(lag));
}

// A broadcast multiplex: a television programme (1: pictures and sound) and
// a radio programme (2: sound alone).
std::string RadioMultiplexFile() {
  TFixtureParams p;
  p.container = "mpegts";
  p.videoCodec = "mpeg2video";
  p.audioCodec = "mp2";
  p.audioStreams = 2;
  p.seconds = 4;
  p.tsRadioProgramme = true;
  return FixtureFile("radio-multiplex.ts", p);
}

constexpr const char* FurtherProbeNote = "the probe did not reach stream";

constexpr const char* FurtherProbeFailedNote = "probing again failed, the first probe stands";

// Writes a file's bytes into the writing end of a pipe from a thread of its
// own, as a program piping its output into the converter does, until all is
// written or no reader is left; then closes that end.
class TPipeFeed {
 public:
  TPipeFeed(const std::string& file, int writeEnd)
      : FBytes(std::istreambuf_iterator<char>(std::ifstream(file, std::ios::binary).rdbuf()), {}),
        FThread([this, writeEnd] { Feed(writeEnd); }) {}
  ~TPipeFeed() { FThread.join(); }
  TPipeFeed(const TPipeFeed&) = delete;
  TPipeFeed& operator=(const TPipeFeed&) = delete;
  std::size_t Size() const { return FBytes.size(); }

 private:
  void Feed(int fd) {
    // A reader gone is an error of the write here, not a signal that ends
    // the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (std::size_t done = 0; done < FBytes.size();) {
      const ssize_t n = ::write(fd, FBytes.data() + done, FBytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  std::vector<char> FBytes;
  std::thread FThread;
};

// Bytes the library's own probe reads of `path`, with its default bounds.
std::int64_t LibraryProbeBytes(const std::string& path) {
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return -1;
  return ic->pb->bytes_read;
}

double FirstTime(const TProbeStream& s) {
  return s.Pts.empty() ? -1 : static_cast<double>(*std::min_element(s.Pts.begin(), s.Pts.end())) / 1e6;
}
double LastTime(const TProbeStream& s) { return FirstTime(s) + s.Duration; }

// A conversion of the late-picture clip holds its 16 s of pictures and its
// 30 s of sound.
void ExpectTheLateClipWhole(const TProbe& probe) {
  const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
  const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_NEAR(v->DecodedFrames, 16 * 25, 1);
  EXPECT_NEAR(LastTime(*a), 30.0, 0.1);
}

class UnseenStream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  TTempDir Dir;
};

TEST_F(UnseenStream, TheFixtureHidesItsPicturesFromTheLibrarysProbe) {
  const std::string late = LatePictureFile();
  ASSERT_FALSE(late.empty());
  const TInputContextPtr ic = OpenProbed(late);
  ASSERT_TRUE(ic) << late;
  const int v = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(v, 0);
  EXPECT_EQ(ic->streams[v]->avg_frame_rate.num, 0);
  EXPECT_EQ(ic->streams[v]->codecpar->video_delay, 0);
}

// The further probe reaches no further than the file's end; a file whose
// pictures the probe reached needs none.
TEST_F(UnseenStream, TheFurtherProbeIsBoundedByTheFile) {
  for (const std::string& file : {LatePictureFile(), EarlyPictureFile()}) {
    SCOPED_TRACE(file);
    ASSERT_FALSE(file.empty());
    const TInputContextPtr ic = OpenProbed(file);
    ASSERT_TRUE(ic) << file;
    const std::optional<TProbeBounds> bounds = FurtherProbeBounds(ic.get(), nullptr);
    if (file != LatePictureFile()) {
      EXPECT_FALSE(bounds);
      continue;
    }
    ASSERT_TRUE(bounds);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    ASSERT_LT(size, FurtherProbeBytes);
    EXPECT_EQ(bounds->ProbeSize, size);
    EXPECT_GE(bounds->AnalyzeDuration, ic->duration);
  }
}

// The reader: rate, start and reorder delay of the late pictures from their
// packets; the file whose pictures the probe reaches costs no byte more than
// the library's own probe.
TEST_F(UnseenStream, TheReaderKnowsTheLatePicturesFromTheirPackets) {
  struct TRow {
    const char* Name;
    std::string File;
    double Start;
    bool ProbedFurther;
  };
  const TRow rows[] = {{"late", LatePictureFile(), 14.0, true},
                       {"late, rate stated", LateStatedPictureFile(), 14.0, true},
                       {"early", EarlyPictureFile(), 2.0, false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_FALSE(row.File.empty());
    TLogCapture log(nullptr, llVerbose);
    TFFDecoder reader;
    ASSERT_TRUE(reader.LoadFile(row.File)) << reader.LastError();
    TVideoStreamInfo v;
    reader.GetVideoStreamInfo(-1, v);
    EXPECT_EQ(v.FrameRateNum, 25);
    EXPECT_EQ(v.FrameRateDen, 1);
    EXPECT_NEAR(v.StartTimeUs / 1e6, row.Start, 0.1);
    const AVStream* st = reader.FormatContext()->streams[reader.FirstVideoStreamIndex()];
    EXPECT_GT(st->codecpar->video_delay, 0) << "B-frames: the pictures come out of order";
    TFileStreamInfo file;
    reader.GetFileStreamInfo(file);
    EXPECT_NEAR(file.StartTime / 1e6, 0.0, 0.1);
    EXPECT_NEAR(file.Duration / 1e6, 30.0, 0.2);
    const std::int64_t library = LibraryProbeBytes(row.File);
    ASSERT_GT(library, 0);
    if (row.ProbedFurther)
      EXPECT_GT(reader.FormatContext()->pb->bytes_read, library);
    else
      EXPECT_EQ(reader.FormatContext()->pb->bytes_read, library);
    EXPECT_EQ(log.Has(FurtherProbeNote), row.ProbedFurther);
  }
}

// The transcode opens its input the same way: encoded without a rate the
// pictures keep their 25 fps and end at 30 s. Pictures later than the input's
// clock takes for a pause start at their own time where the container keeps
// a stream's start, as the copy does, and from 0 in AVI, which plays every
// stream from the file's start. Pictures a fraction of a second late fill
// from 0 in every container, MP4 too: no empty edit that players which skip
// edit lists would play out of sync.
TEST_F(UnseenStream, TheTranscodeKnowsTheLatePicturesFromTheirPackets) {
  struct TRow {
    std::string Input;
    std::string Video;
    const char* Audio;
    const char* Extension;
    double VideoStart;
    bool ProbedFurther;
    bool EmptyEdit;
  };
  const TRow rows[] = {{LatePictureFile(), PreferredH264Encoder(), "aac", "mp4", 14.0, true, true},
                       {LatePictureFile(), "mpeg4", "mp2", "avi", 0.0, true, false},
                       {LatePictureFile(), "copy", "copy", "mkv", 14.0, true, false},
                       {TrailingPictureFile(0.3), PreferredH264Encoder(), "aac", "mp4", 0.0, false, false},
                       {TrailingPictureFile(0.5), PreferredH264Encoder(), "aac", "mp4", 0.0, false, false},
                       {TrailingPictureFile(0.5), PreferredH264Encoder(), "aac", "m4v", 0.0, false, false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Input + " " + row.Video + " " + row.Extension);
    const std::string& input = row.Input;
    ASSERT_FALSE(input.empty());
    TLogCapture log(nullptr, llVerbose);
    TRun run;
    const std::string out = Dir.file("late" + std::to_string(&row - rows) + "." + row.Extension);
    ASSERT_TRUE(run.Build({input}, out, Record(row.Video, row.Audio))) << run.SetUpError;
    EXPECT_EQ(log.Has(FurtherProbeNote), row.ProbedFurther);
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText;
    const TProbe probe = Probe(out, true);
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    // 25 pictures a second, to the end.
    EXPECT_NEAR(v->DecodedFrames, (LastTime(*v) - FirstTime(*v)) * 25, 2);
    EXPECT_NEAR(LastTime(*v), 30.0, 0.1);
    EXPECT_NEAR(FirstTime(*v), row.VideoStart, 0.1);
    EXPECT_NEAR(v->DecodedFrames, (30.0 - row.VideoStart) * 25, 1);
    EXPECT_EQ(Mp4HasEmptyEdit(out), row.EmptyEdit);
    EXPECT_NEAR(FirstTime(*a), 0.0, 0.1);
    EXPECT_NEAR(LastTime(*a), 30.0, 0.1);
  }
}

// A file whose pictures the probe reaches is opened once, as before.
TEST_F(UnseenStream, AFileWhoseStreamsTheProbeReachesIsOpenedOnce) {
  const std::string input = EarlyPictureFile();
  ASSERT_FALSE(input.empty());
  TLogCapture log(nullptr, llVerbose);
  TRun run;
  ASSERT_TRUE(run.Build({input}, Dir.file("early.mkv"), Record("copy", "copy"))) << run.SetUpError;
  EXPECT_FALSE(log.Has(FurtherProbeNote));
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
}

// A pipe cannot be read from its start again: the input keeps what the first
// probe found and is converted from it, its bytes read once. Both forms the
// engine takes: the library's pipe protocol on a descriptor, and a named
// pipe given as a file.
TEST_F(UnseenStream, APipeIsOpenedOnceAndConvertedAsTheFirstProbeFoundIt) {
  const std::string late = LatePictureFile();
  ASSERT_FALSE(late.empty());
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named pipe" : "pipe protocol");
    std::string input;
    int readEnd = -1, writeEnd = -1;
    if (named) {
      input = Dir.file("feed.mkv");
      ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
      // A reader of our own, which never reads, keeps the pipe open for the
      // writer whenever the engine has closed its end.
      readEnd = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(readEnd, 0);
      writeEnd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      readEnd = ends[0];
      writeEnd = ends[1];
      input = "pipe:" + std::to_string(readEnd);
    }
    ASSERT_GE(writeEnd, 0);
    TLogCapture log(nullptr, llVerbose);
    bool built = false;
    TTerminateInfo end{};
    const std::string out = Dir.file(std::string(named ? "named" : "protocol") + ".mkv");
    {
      TPipeFeed feed(late, writeEnd);
      {
        TRun run;
        built = run.Build({input}, out, Record("mpeg4", "mp2"));
        if (built) end = run.Go();
        EXPECT_TRUE(built) << run.SetUpError << Complaints(log);
      }
      // The engine is done with the pipe; a writer still blocked hears so.
      ::close(readEnd);
    }
    EXPECT_FALSE(log.Has(FurtherProbeNote));
    if (!built) continue;
    ASSERT_TRUE(end.Completed) << end.ErrorText << Complaints(log);
    // All the sound and all the pictures, as the file holds them.
    const TProbe probe = Probe(out, true);
    ExpectTheLateClipWhole(probe);
    const TProbeStream* v = probe.Of(AVMEDIA_TYPE_VIDEO);
    const TProbeStream* a = probe.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_NEAR(FirstTime(*v), 14.0, 0.1);
    EXPECT_NEAR(FirstTime(*a), 0.0, 0.1);
  }
}

// A programme chosen in a multiplex: the other programmes' streams are never
// read, so no probe, however long, would see them, and the file opens once.
// Without a choice every stream is read and seen at once.
TEST_F(UnseenStream, AChosenProgrammeOpensTheMultiplexOnce) {
  const std::string multiplex = RadioMultiplexFile();
  ASSERT_FALSE(multiplex.empty());
  struct TRow {
    const char* Name;
    int Programme;
    TOutputOptions Output;
    AVMediaType Kept;
  };
  TOutputOptions soundOnly = Record("", "mp2");
  soundOnly.DisableVideo = true;
  const TRow rows[] = {{"radio", 2, soundOnly, AVMEDIA_TYPE_AUDIO},
                       {"television", 1, Record("mpeg2video", "mp2"), AVMEDIA_TYPE_VIDEO},
                       {"no choice", -1, Record("mpeg2video", "mp2"), AVMEDIA_TYPE_VIDEO}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TLogCapture log(nullptr, llVerbose);
    TRun run;
    TInputOptions input;
    input.ProgramID = row.Programme;
    const std::string out = Dir.file(std::string(row.Name) + ".ts");
    ASSERT_TRUE(run.Build({multiplex}, out, row.Output, {input})) << run.SetUpError;
    EXPECT_FALSE(log.Has(FurtherProbeNote));
    const TTerminateInfo end = run.Go();
    ASSERT_TRUE(end.Completed) << end.ErrorText << Complaints(log);
    const TProbe probe = Probe(out);
    EXPECT_TRUE(probe.Of(row.Kept));
    EXPECT_EQ(probe.Of(AVMEDIA_TYPE_VIDEO) != nullptr, row.Kept == AVMEDIA_TYPE_VIDEO);
  }
}

// The file gone between the two opens: the second open fails, and the reader
// and the transcode keep what the first probe found instead of failing.
TEST_F(UnseenStream, AFailedSecondOpenLeavesTheFirstStanding) {
  const std::string late = LatePictureFile();
  ASSERT_FALSE(late.empty());
  for (const bool transcode : {false, true}) {
    SCOPED_TRACE(transcode ? "transcode" : "reader");
    const std::string input = Dir.file(transcode ? "gone-t.mkv" : "gone-r.mkv");
    std::filesystem::copy_file(late, input);
    TLogCapture log(nullptr, llVerbose);
    // The note comes between the two opens, on the opening thread.
    log.OnLine([&](const TLogLine& line) {
      if (line.Text.find(FurtherProbeNote) != std::string::npos) std::filesystem::remove(input);
    });
    if (transcode) {
      TRun run;
      const std::string out = Dir.file("gone.mkv");
      ASSERT_TRUE(run.Build({input}, out, Record("mpeg4", "mp2"))) << run.SetUpError;
      EXPECT_TRUE(log.Has(FurtherProbeFailedNote));
      const TTerminateInfo end = run.Go();
      ASSERT_TRUE(end.Completed) << end.ErrorText << Complaints(log);
      ExpectTheLateClipWhole(Probe(out, true));
    } else {
      TFFDecoder reader;
      ASSERT_TRUE(reader.LoadFile(input)) << reader.LastError();
      EXPECT_TRUE(log.Has(FurtherProbeFailedNote));
      EXPECT_EQ(reader.StreamCount(), 2);
      // As the first probe left it: the pictures' rate unmeasured.
      const AVStream* st = reader.FormatContext()->streams[reader.FirstVideoStreamIndex()];
      EXPECT_EQ(st->avg_frame_rate.num, 0);
      EXPECT_EQ(reader.FormatContext()->pb->bytes_read, LibraryProbeBytes(late));
    }
    EXPECT_FALSE(std::filesystem::exists(input)) << "the second open was not tried";
  }
}

}  // namespace
