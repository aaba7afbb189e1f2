// Packet writing: the bitstream filter chain (order, failures, draining),
// the stream's chain made from its filter names, the muxer's refusals, and
// subtitle output (timing, the DVB clearing packet, missing times).
#include "FFmpeg_write.h"
#include "LogCapture.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpeg.h"
#include "FFmpeg_run.h"
#include "MediaFixtures.h"
#include "MemoryOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- helpers ---------------------------------------------------------------------------

TPacketPtr MakePacket(const std::string& bytes, std::int64_t dts = AV_NOPTS_VALUE) {
  // Gives the packet a payload of exactly these bytes and uses one value for both dts and pts, so
  // a caller that wants a pts-only packet must clear dts afterwards. An empty string gives a
  // zero-size payload and skips the copy.
  TPacketPtr pkt(FF.av_packet_alloc());
  EXPECT_EQ(FF.av_new_packet(pkt.get(), static_cast<int>(bytes.size())), 0);
  if (!bytes.empty()) std::memcpy(pkt->data, bytes.data(), bytes.size());
  pkt->dts = dts;
  pkt->pts = dts;
  return pkt;
}

// A packet with no data, whether just allocated or already unreferenced, reads as an empty string,
// so an empty entry in Written means a packet without payload reached the sink.
std::string BytesOf(const AVPacket* pkt) {
  return pkt->data ? std::string(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size))
                   : std::string();
}

// Each test loads the engine libraries first, and a failed load ends the test with the loader's
// error text, so no test body runs against unloaded functions.
class LibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
};

// ---- the chain, with stand-in filters ----------------------------------------------------

// A filter of the chain's tests: keeps what it is sent as bytes and hands it
// out changed by its mode.
class TFakeFilter final : public IPacketFilter {
 public:
  // Append adds the filter's letter to each output. Hold gives nothing back until end of stream.
  // Split makes two outputs per input, with suffixes 1 and 2. FailSend refuses at Send with
  // EINVAL. FailReceive accepts the packet but fails its Receive with invalid-data.
  enum class TMode { Append, Hold, Split, FailSend, FailReceive };
  TFakeFilter(std::string name, TMode mode, char letter = 0) : FName(std::move(name)), FMode(mode), FLetter(letter) {}

  const char* Name() const override { return FName.c_str(); }
  // A null packet marks end of stream: it is logged as "eof" and later Receives may answer EOF.
  // Any other packet is logged before the mode is checked, so a FailSend filter still shows the
  // attempt in Events.
  int Send(AVPacket* pkt) override {
    if (!pkt) {
      Events.push_back("eof");
      FEnded = true;
      return 0;
    }
    Events.push_back("send " + BytesOf(pkt));
    if (FMode == TMode::FailSend) return AVERROR(EINVAL);
    if (FMode == TMode::Split) {
      FQueue.push_back(BytesOf(pkt) + "1");
      FQueue.push_back(BytesOf(pkt) + "2");
    } else {
      FQueue.push_back(BytesOf(pkt));
    }
    // Emptying the caller's packet takes ownership as a real filter does; TChainRun::Write checks
    // that the packet it passed in ends up without data.
    FF.av_packet_unref(pkt);
    return 0;
  }
  int Receive(AVPacket* pkt) override {
    // Hold answers EAGAIN even while it has queued data, so what it holds comes out only after the
    // null packet has ended it.
    if (FMode == TMode::Hold && !FEnded) return AVERROR(EAGAIN);
    // With nothing queued, EAGAIN asks for more input before end of stream, and EOF reports that
    // the filter is finished after it.
    if (FQueue.empty()) return FEnded ? AVERROR_EOF : AVERROR(EAGAIN);
    std::string bytes = FQueue.front();
    FQueue.pop_front();
    // The queued entry is removed before failing, so each failure consumes exactly one sent packet
    // and nothing piles up for later calls.
    if (FMode == TMode::FailReceive) return AVERROR_INVALIDDATA;
    // For example "p" through a filter with letter 'a' comes out as "pa".
    if (FMode == TMode::Append) bytes += FLetter;
    if (FF.av_new_packet(pkt, static_cast<int>(bytes.size())) < 0) return AVERROR(ENOMEM);
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    return 0;
  }

  // Calls in the order received, for tests that check what reached a filter and when its end came.
  std::vector<std::string> Events;

 private:
  std::string FName;
  TMode FMode;
  char FLetter;
  std::deque<std::string> FQueue;
  bool FEnded = false;
};

using TMode = TFakeFilter::TMode;

// Collects what the chain hands to the sink and each error it reports, so a test can compare both
// after the calls.
struct TChainRun {
  std::vector<std::string> Written;
  // For example a filter named bad failing on stream 3 adds its name, the numeric code and 3,
  // separated by spaces.
  std::vector<std::string> Errors;  // "<filter> <code> <stream>"

  // The handler and the sink capture this run, so the run must outlive each chain call made with
  // them.
  TPacketFilterError OnError() {
    return [this](const IPacketFilter& f, int code, int stream) {
      Errors.push_back(std::string(f.Name()) + " " + std::to_string(code) + " " + std::to_string(stream));
    };
  }
  TPacketSink Sink() {
    return [this](AVPacket* pkt) { Written.push_back(BytesOf(pkt)); };
  }
  // Makes a packet without timestamps, enters the chain at filter index 0, and then expects the
  // chain to have taken the packet.
  void Write(std::vector<TFakeFilter*> chain, const std::string& bytes, int stream = 0) {
    std::vector<IPacketFilter*> filters(chain.begin(), chain.end());
    TPacketPtr pkt = MakePacket(bytes);
    FilterPacket(filters, 0, pkt.get(), OnError(), Sink(), stream);
    EXPECT_EQ(pkt->data, nullptr) << "the chain takes the packet";
  }
  void Drain(std::vector<TFakeFilter*> chain, int stream = 0) {
    std::vector<IPacketFilter*> filters(chain.begin(), chain.end());
    DrainPacketFilters(filters, OnError(), Sink(), stream);
  }
};

class PacketChain : public LibrariesTest {};

// Each row builds a chain of Append filters from its letters. "p" through "ab" gives "pab" and
// through "ba" gives "pba", so output order follows vector order. An empty chain hands "p" to the
// sink unchanged.
TEST_F(PacketChain, FiltersWorkInChainOrder) {
  struct TRow {
    std::string Letters;
    std::string Expected;
  };
  for (const TRow& row : {TRow{"", "p"}, TRow{"a", "pa"}, TRow{"ab", "pab"}, TRow{"ba", "pba"}, TRow{"abc", "pabc"}}) {
    std::vector<std::unique_ptr<TFakeFilter>> owned;
    std::vector<TFakeFilter*> chain;
    for (const char letter : row.Letters) {
      owned.push_back(std::make_unique<TFakeFilter>(std::string(1, letter), TMode::Append, letter));
      chain.push_back(owned.back().get());
    }
    TChainRun run;
    run.Write(chain, "p");
    EXPECT_EQ(run.Written, std::vector<std::string>{row.Expected}) << row.Letters;
    EXPECT_TRUE(run.Errors.empty()) << row.Letters;
  }
}

// Split turns "p" into "p1" and "p2". Both go on through b, giving "p1b" and "p2b", so the chain
// keeps pulling from a filter until it has nothing left.
TEST_F(PacketChain, EveryPacketAFilterMakesGoesThroughTheRest) {
  TFakeFilter split("split", TMode::Split), b("b", TMode::Append, 'b');
  TChainRun run;
  run.Write({&split, &b}, "p");
  EXPECT_EQ(run.Written, (std::vector<std::string>{"p1b", "p2b"}));
}

// In both modes the test expects a's output to skip the failing filter and reach b unchanged ("pa"
// becomes "pab"). It expects one error per packet carrying stream 3, and the second packet shows
// the chain still works after a failure.
TEST_F(PacketChain, AFailingFilterReportsAndPassesThePacketOnAsItWas) {
  for (const TMode mode : {TMode::FailSend, TMode::FailReceive}) {
    TFakeFilter a("a", TMode::Append, 'a'), bad("bad", mode), b("b", TMode::Append, 'b');
    TChainRun run;
    run.Write({&a, &bad, &b}, "p", 3);
    run.Write({&a, &bad, &b}, "q", 3);
    EXPECT_EQ(run.Written, (std::vector<std::string>{"pab", "qab"})) << static_cast<int>(mode);
    // FailSend reports EINVAL from Send, while FailReceive reports invalid-data from Receive.
    const std::string expected = "bad " + std::to_string(AVERROR(EINVAL)) + " 3";
    const std::string expectedData = "bad " + std::to_string(AVERROR_INVALIDDATA) + " 3";
    EXPECT_EQ(run.Errors, (std::vector<std::string>(2, mode == TMode::FailSend ? expected : expectedData)));
  }
}

// The handler throws, and the test expects the exception to leave FilterPacket before the sink or
// the next filter sees anything, since b never records a send.
TEST_F(PacketChain, AnErrorHandlerThatRaisesStopsThePacket) {
  TFakeFilter bad("bad", TMode::FailReceive), b("b", TMode::Append, 'b');
  std::vector<IPacketFilter*> filters{&bad, &b};
  std::vector<std::string> written;
  TPacketPtr pkt = MakePacket("p");
  EXPECT_THROW(FilterPacket(
                   filters, 0, pkt.get(),
                   [](const IPacketFilter&, int, int) { throw FFmpegException("stop"); },
                   [&](AVPacket* p) { written.push_back(BytesOf(p)); }, 0),
               FFmpegException);
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(b.Events.empty());
}

// Hold keeps both packets, so nothing is written before draining. Draining ends hold, passes p1
// and p2 on to b, and only then ends b, which b's Events show as its eof coming after both sends.
TEST_F(PacketChain, DrainingEndsEachFilterAfterWhatTheOnesBeforeItHeld) {
  TFakeFilter hold("hold", TMode::Hold), b("b", TMode::Append, 'b');
  TChainRun run;
  run.Write({&hold, &b}, "p1");
  run.Write({&hold, &b}, "p2");
  EXPECT_TRUE(run.Written.empty());
  run.Drain({&hold, &b});
  EXPECT_EQ(run.Written, (std::vector<std::string>{"p1b", "p2b"}));
  EXPECT_EQ(b.Events, (std::vector<std::string>{"send p1", "send p2", "eof"}));
  EXPECT_TRUE(run.Errors.empty());
}

// A packet without data is expected to reach the sink as an empty entry without being sent to a,
// so it is not taken for end of stream. The later "p" shows that a is still open.
TEST_F(PacketChain, AnEmptyPacketPassesWithoutEndingAnyFilter) {
  TFakeFilter a("a", TMode::Append, 'a');
  std::vector<IPacketFilter*> filters{&a};
  TChainRun run;
  TPacketPtr empty(FF.av_packet_alloc());
  FilterPacket(filters, 0, empty.get(), run.OnError(), run.Sink(), 0);
  run.Write({&a}, "p");
  EXPECT_EQ(run.Written, (std::vector<std::string>{"", "pa"}));
  EXPECT_EQ(a.Events, std::vector<std::string>{"send p"});
}

// A transcoder and a run around the routines, with the lines it logs.
class RunTest : public LibrariesTest {
 protected:
  // Captures the transcoder's log from verbose level up; TearDown releases the capture when each
  // test ends.
  void SetUp() override {
    LibrariesTest::SetUp();
    Log = std::make_unique<TLogCapture>(&Transcoder, llVerbose);
  }
  void TearDown() override { Log.reset(); }

  std::vector<TLogLine> Lines() const { return Log->Lines(); }

  // What a fault leaves without ExitOnError: its text as the only line,
  // at error level.
  void ExpectOnlyError(const std::string& text) const {
    // This uses an ASSERT inside a helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test when the line count is wrong.
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Level, llError);
    EXPECT_EQ(lines[0].Text, text);
  }

  // A stream of `oc` with its record; `encoder` empty makes a copied stream.
  TOutputStream& AddStream(AVFormatContext* oc, const AVCodecParameters& par, AVRational timeBase,
                           const char* encoder = nullptr) {
    // Adds a stream to oc, copies the parameters, sets the time base and records the index.
    // Without an encoder name the codec context is allocated with no codec and EncodingNeeded is
    // 0, which marks a copied stream. Records owns each record, and the returned reference stays
    // valid as the vector grows because only the unique_ptr moves.
    auto ost = std::make_unique<TOutputStream>();
    ost->Stream = FF.avformat_new_stream(oc, nullptr);
    EXPECT_NE(ost->Stream, nullptr);
    EXPECT_GE(FF.avcodec_parameters_copy(ost->Stream->codecpar, &par), 0);
    ost->Stream->time_base = timeBase;
    ost->StreamIndex = ost->Stream->index;
    const AVCodec* codec = encoder ? FF.avcodec_find_encoder_by_name(encoder) : nullptr;
    if (encoder) {
      EXPECT_NE(codec, nullptr) << encoder;
    }
    ost->Enc.reset(FF.avcodec_alloc_context3(codec));
    ost->EncodingNeeded = encoder ? 1 : 0;
    Records.push_back(std::move(ost));
    return *Records.back();
  }

  std::vector<std::unique_ptr<TOutputStream>> Records;
  TCustomFFmpeg Transcoder{4};
  // Run is built from a reference to Transcoder, so Transcoder is declared before it and is
  // constructed first.
  TTranscodeRun Run{Transcoder};
  std::unique_ptr<TLogCapture> Log;
};

// ---- the stream's chain and the muxer --------------------------------------------------------

struct TParamsDeleter {
  // The free call takes a pointer to the pointer, so it is given the address of the local copy.
  void operator()(AVCodecParameters* p) const { FF.avcodec_parameters_free(&p); }
};
using TParamsPtr = std::unique_ptr<AVCodecParameters, TParamsDeleter>;

// Built with an explicit length because the bytes include nul characters, which would end a plain
// string literal.
const std::string StartCode("\0\0\0\1", 4);

// The video of an H.264 MP4 file: its parameters (avcC extradata) and packets.
struct TMp4Video {
  TParamsPtr Par{FF.avcodec_parameters_alloc()};
  AVRational TimeBase{1, 1};
  std::vector<TPacketPtr> Packets;
};

// An H.264 MP4 fixture read back; false when this system has no H.264 encoder.
bool ReadMp4Video(TMp4Video& video) {
  // Returns false, so the caller skips, when libx264 is missing. The fixture is a 64x48 MP4
  // lasting 0.4 s, and its best video stream's parameters and time base are copied into video.
  if (!HasEncoder("libx264")) return false;
  TFixtureParams params;
  params.container = "mp4";
  params.videoCodec = "libx264";
  params.width = 64;
  params.height = 48;
  params.seconds = 0.4;
  const std::string path = FixtureFile("write_h264.mp4", params);
  EXPECT_FALSE(path.empty());
  AVFormatContext* raw = nullptr;
  EXPECT_GE(FF.avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
  TInputContextPtr ic(raw);
  if (!ic) return false;
  EXPECT_GE(FF.avformat_find_stream_info(ic.get(), nullptr), 0);
  const int index = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(index, 0);
  if (index < 0) return false;
  const AVStream* st = ic->streams[index];
  EXPECT_GE(FF.avcodec_parameters_copy(video.Par.get(), st->codecpar), 0);
  video.TimeBase = st->time_base;
  TPacketPtr pkt(FF.av_packet_alloc());
  while (FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      // Renumbered to 0 because each test writes these packets to an output whose only stream has
      // index 0.
      pkt->stream_index = 0;
      video.Packets.emplace_back(FF.av_packet_clone(pkt.get()));
    }
    // Unreferenced after cloning so the same packet can be reused by the next read.
    FF.av_packet_unref(pkt.get());
  }
  return true;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one byte after each match, so overlapping matches count: "aa" occurs 3
  // times in "aaaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// MP4 H.264 arrives length-prefixed, which the first check confirms. After setup the stream's
// extradata is expected to begin with a start code, and the written output begins with one and has
// at least one per packet. EndDts is expected to reach the end of the last packet, and nothing is
// logged.
TEST_F(RunTest, AnnexBFilterTurnsMp4H264IntoStartCodes) {
  TMp4Video video;
  if (!ReadMp4Video(video)) GTEST_SKIP() << "no H.264 encoder";
  ASSERT_GE(video.Packets.size(), 3u);
  ASSERT_NE(BytesOf(video.Packets[0].get()).substr(0, 4), StartCode) << "the fixture is not length-prefixed";

  TMemoryOutput out("data");
  TOutputStream& ost = AddStream(out.Oc(), *video.Par, video.TimeBase);
  ost.BitstreamFilterNames = {"h264_mp4toannexb"};
  Run.SetupBitstreamFilters(ost, ost.Stream->codecpar, ost.Stream->time_base);
  ASSERT_EQ(ost.BitstreamFilters.size(), 1u);
  // The stream is described as the filter leaves it: SPS and PPS with start codes.
  ASSERT_GE(ost.Stream->codecpar->extradata_size, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ost.Stream->codecpar->extradata), 4), StartCode);

  ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
  const AVPacket& last = *video.Packets.back();
  // Computed before writing because WriteFrame takes each packet, leaving it empty.
  const std::int64_t lastEnd = last.dts + last.duration;
  for (const TPacketPtr& pkt : video.Packets) {
    Run.WriteFrame(out.Oc(), pkt.get(), ost);
    EXPECT_EQ(pkt->data, nullptr);
  }
  Run.DrainBitstreamFilters(out.Oc(), ost);
  ASSERT_GE(FF.av_write_trailer(out.Oc()), 0);

  EXPECT_EQ(out.Bytes().substr(0, 4), StartCode);
  // At least one per packet, because a packet can hold several NAL units, each getting a start
  // code.
  EXPECT_GE(CountOf(out.Bytes(), StartCode), video.Packets.size());
  EXPECT_EQ(ost.EndDts, lastEnd);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RunTest, AFailingFilterOnACopiedStreamIsLoggedAndThePacketStillWritten) {
  TMp4Video video;
  if (!ReadMp4Video(video)) GTEST_SKIP() << "no H.264 encoder";
  // A NAL length far beyond the packet's end.
  const std::string broken("\x00\x00\x10\x00" "AB", 6);
  const std::string text =
      "h264_mp4toannexb failed for stream 0, codec copy: Invalid argument / Invalid data found when processing input";
  // With ExitOnError off, the failure is expected as the only log line and the packet is written
  // unchanged. With it on, the same text comes as an exception and nothing is written.
  for (const bool xerror : {false, true}) {
    Transcoder.Opt.ExitOnError = xerror;
    TMemoryOutput out("data");
    TOutputStream& ost = AddStream(out.Oc(), *video.Par, video.TimeBase);
    ost.BitstreamFilterNames = {"h264_mp4toannexb"};
    Run.SetupBitstreamFilters(ost, ost.Stream->codecpar, ost.Stream->time_base);
    ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
    TPacketPtr pkt = MakePacket(broken, 0);
    if (xerror) {
      try {
        Run.WriteFrame(out.Oc(), pkt.get(), ost);
        ADD_FAILURE() << "no exception";
      } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), text);
      }
      // The trailer's result is not checked here; the test expects the output to be empty after
      // the exception.
      FF.av_write_trailer(out.Oc());
      EXPECT_EQ(out.Bytes(), "");
    } else {
      Run.WriteFrame(out.Oc(), pkt.get(), ost);
      ASSERT_GE(FF.av_write_trailer(out.Oc()), 0);
      EXPECT_EQ(out.Bytes(), broken);
      ASSERT_NO_FATAL_FAILURE(ExpectOnlyError(text));
    }
  }
}

// The H.264 filter refuses an MPEG-4 stream at setup, and the message names the codec because the
// stream is encoded. With ExitOnError off, only that filter is dropped and "null" stays in the
// chain; with it on, setup raises.
TEST_F(RunTest, AFilterThatRefusesTheCodecIsDroppedOrStopsTheTask) {
  TParamsPtr par(FF.avcodec_parameters_alloc());
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_MPEG4;
  par->width = 64;
  par->height = 48;
  const std::string text =
      "h264_mp4toannexb failed for stream 0, codec mpeg4: Invalid argument / Invalid data found when processing input";
  for (const bool xerror : {false, true}) {
    Transcoder.Opt.ExitOnError = xerror;
    TMemoryOutput out("framecrc");
    TOutputStream& ost = AddStream(out.Oc(), *par, AVRational{1, 25}, "mpeg4");
    ost.BitstreamFilterNames = {"h264_mp4toannexb", "null"};
    if (xerror) {
      try {
        Run.SetupBitstreamFilters(ost, ost.Stream->codecpar, ost.Stream->time_base);
        ADD_FAILURE() << "no exception";
      } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), text);
      }
    } else {
      Run.SetupBitstreamFilters(ost, ost.Stream->codecpar, ost.Stream->time_base);
      ASSERT_EQ(ost.BitstreamFilters.size(), 1u);
      EXPECT_STREQ(ost.BitstreamFilters[0]->filter->name, "null");
      ASSERT_NO_FATAL_FAILURE(ExpectOnlyError(text));
    }
  }
}

TEST_F(RunTest, WritingKeepsTheStreamTimeAndRaisesWhatTheMuxerRefuses) {
  TParamsPtr par(FF.avcodec_parameters_alloc());
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_MPEG4;
  par->width = 64;
  par->height = 48;
  TMemoryOutput out("framecrc");
  TOutputStream& ost = AddStream(out.Oc(), *par, AVRational{1, 25});
  ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
  // Read after the header is written because the muxer may change the stream's time base then.
  const AVRational tb = ost.Stream->time_base;

  // dts at frame 5 with a duration of one frame, so EndDts should reach frame 6, all rescaled from
  // 1/25 into tb.
  TPacketPtr first = MakePacket("abc", FF.av_rescale_q(5, AVRational{1, 25}, tb));
  first->duration = FF.av_rescale_q(1, AVRational{1, 25}, tb);
  Run.WriteFrame(out.Oc(), first.get(), ost);
  EXPECT_EQ(ost.EndDts, FF.av_rescale_q(6, AVRational{1, 25}, tb));

  // Without a dts the stream's time follows the pts.
  TPacketPtr ptsOnly = MakePacket("def", FF.av_rescale_q(8, AVRational{1, 25}, tb));
  ptsOnly->dts = AV_NOPTS_VALUE;
  ptsOnly->duration = FF.av_rescale_q(2, AVRational{1, 25}, tb);
  Run.WriteFrame(out.Oc(), ptsOnly.get(), ost);
  EXPECT_EQ(ost.EndDts, FF.av_rescale_q(10, AVRational{1, 25}, tb));

  // A join copy writes on the clock of the stream's first record.
  TOutputStream joinCopy;
  // With Master set, writing at frame 11 with a duration of 1 moves the master's EndDts to 12 and
  // leaves the copy's own EndDts at 0.
  joinCopy.Master = &ost;
  joinCopy.Stream = ost.Stream;
  TPacketPtr copied = MakePacket("jkl", FF.av_rescale_q(11, AVRational{1, 25}, tb));
  copied->duration = FF.av_rescale_q(1, AVRational{1, 25}, tb);
  Run.WriteFrame(out.Oc(), copied.get(), joinCopy);
  EXPECT_EQ(ost.EndDts, FF.av_rescale_q(12, AVRational{1, 25}, tb));
  EXPECT_EQ(joinCopy.EndDts, 0);

  // dts at frame 3 comes after packets already written up to frame 11. The muxer is expected to
  // refuse it, raising an exception whose text starts with the muxer call's error; rfind with
  // position 0 tests that prefix.
  TPacketPtr backwards = MakePacket("ghi", FF.av_rescale_q(3, AVRational{1, 25}, tb));
  try {
    Run.WriteFrame(out.Oc(), backwards.get(), ost);
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("av_interleaved_write_frame(): Invalid argument", 0), 0u) << e.what();
  }
}

// ---- subtitles ---------------------------------------------------------------------------------

// An input subtitle stream in milliseconds.
class TSubtitleInput {
 public:
  // Owns a format context only to hold a stream with a millisecond time base. Copying is deleted
  // so the context is freed once.
  TSubtitleInput() {
    FIc = FF.avformat_alloc_context();
    Ist.Stream = FF.avformat_new_stream(FIc, nullptr);
    Ist.Stream->time_base = AVRational{1, 1000};
  }
  ~TSubtitleInput() { FF.avformat_free_context(FIc); }
  TSubtitleInput(const TSubtitleInput&) = delete;
  TSubtitleInput& operator=(const TSubtitleInput&) = delete;
  TInputStream Ist;

 private:
  AVFormatContext* FIc = nullptr;
};

// One ASS event, or one small 4-colour bitmap for DVB.
class TSubtitle {
 public:
  // The rectangle points into this object's own arrays. Copies of Sub share the same rects array,
  // as the tests' copies do.
  TSubtitle(std::uint32_t start, std::uint32_t end, bool bitmap) {
    FRect.type = bitmap ? SUBTITLE_BITMAP : SUBTITLE_ASS;
    if (bitmap) {
      // An 8 by 2 bitmap with one byte per pixel, so the 16 pixel bytes use a line size of 8. Each
      // value indexes the four-entry palette given as data[1].
      FRect.w = 8;
      FRect.h = 2;
      FRect.nb_colors = 4;
      FRect.data[0] = FPixels;
      FRect.linesize[0] = 8;
      FRect.data[1] = reinterpret_cast<std::uint8_t*>(FPalette);
    } else {
      FRect.ass = FText;
    }
    FRects[0] = &FRect;
    // Display times are milliseconds relative to the pts passed to EncodeSubtitle: a pts of 5000
    // with a start of 200 puts the packet at 5200.
    Sub.start_display_time = start;
    Sub.end_display_time = end;
    Sub.num_rects = 1;
    Sub.rects = FRects;
  }
  AVSubtitle Sub{};

 private:
  // The array is larger than the event text, and the tests expect the ASS encoder's output size to
  // equal the text's length.
  char FText[40] = "0,0,Default,,0,0,0,,Hello";
  std::uint8_t FPixels[16] = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1, 2, 2, 2, 2};
  std::uint32_t FPalette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  AVSubtitleRect FRect{};
  AVSubtitleRect* FRects[1] = {};
};

class SubtitleTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // Each test gets a fresh input stream.
    Input = std::make_unique<TSubtitleInput>();
  }
  // Output subtitle streams use a 1/90000 time base, and the encoder is opened at once so
  // EncodeSubtitle can use it.
  TOutputStream& AddSubtitleStream(TMemoryOutput& out, AVCodecID id, const char* encoder) {
    TParamsPtr par(FF.avcodec_parameters_alloc());
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = id;
    TOutputStream& ost = AddStream(out.Oc(), *par, AVRational{1, 90000}, encoder);
    OpenEncoder(ost.Enc.get());
    return ost;
  }
  static void OpenEncoder(AVCodecContext* enc) {
    // Millisecond time base and a 720x576 canvas.
    enc->time_base = AVRational{1, 1000};
    enc->width = 720;
    enc->height = 576;
    ASSERT_GE(FF.avcodec_open2(enc, enc->codec, nullptr), 0) << enc->codec->name;
  }
  // Bytes the DVB encoder makes of a subtitle on its own.
  int DvbSize(const AVSubtitle& sub) {
    TCodecContextPtr enc(FF.avcodec_alloc_context3(FF.avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE)));
    OpenEncoder(enc.get());
    std::vector<std::uint8_t> buffer(1 << 20);
    AVSubtitle timed = sub;
    timed.end_display_time -= timed.start_display_time;
    timed.start_display_time = 0;
    return FF.avcodec_encode_subtitle(enc.get(), buffer.data(), static_cast<int>(buffer.size()), &timed);
  }
  std::unique_ptr<TSubtitleInput> Input;
};

// Both ASS outputs should get pts 5000+200=5200 ms and duration 3000-200=2800 ms in their own time
// base. The subtitle's times must stay unchanged, so the second call sees the same input as the
// first.
TEST_F(SubtitleTest, TheDisplayStartMovesIntoThePacketTimeForEveryOutput) {
  TMemoryOutput out("framecrc");
  TOutputStream& first = AddSubtitleStream(out, AV_CODEC_ID_ASS, "ass");
  TOutputStream& second = AddSubtitleStream(out, AV_CODEC_ID_ASS, "ass");
  ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
  const AVRational tb = first.Stream->time_base;

  TSubtitle sub(200, 3000, false);
  Run.EncodeSubtitle(out.Oc(), first, Input->Ist, sub.Sub, 5000);
  Run.EncodeSubtitle(out.Oc(), second, Input->Ist, sub.Sub, 5000);
  EXPECT_EQ(sub.Sub.start_display_time, 200u);
  EXPECT_EQ(sub.Sub.end_display_time, 3000u);
  ASSERT_GE(FF.av_write_trailer(out.Oc()), 0);

  const auto lines = out.FrameLines();
  ASSERT_EQ(lines.size(), 2u) << out.Bytes();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].Stream, i);
    EXPECT_EQ(lines[i].Pts, FF.av_rescale_q(5200, AVRational{1, 1000}, tb)) << i;
    EXPECT_EQ(lines[i].Duration, FF.av_rescale_q(2800, AVRational{1, 1000}, tb)) << i;
    EXPECT_EQ(lines[i].Size, static_cast<int>(std::strlen("0,0,Default,,0,0,0,,Hello"))) << i;
  }
}

TEST_F(SubtitleTest, DvbGetsAClearingPacketWithoutRectanglesAtTheEndOfTheDisplay) {
  TMemoryOutput out("framecrc");
  TOutputStream& ost = AddSubtitleStream(out, AV_CODEC_ID_DVB_SUBTITLE, "dvbsub");
  ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
  const AVRational tb = ost.Stream->time_base;

  TSubtitle sub(1000, 3500, true);
  AVSubtitle none = sub.Sub;
  none.num_rects = 0;
  // The two sizes must differ, so a packet's size tells which encoding it holds.
  const int shown = DvbSize(sub.Sub);
  const int cleared = DvbSize(none);
  ASSERT_GT(shown, 0);
  ASSERT_GT(cleared, 0);
  ASSERT_NE(shown, cleared);

  // Expected: the shown packet at 5000+1000=6000 ms, then the clearing packet with no rectangles
  // at 5000+3500=8500 ms. Afterwards num_rects is back at 1.
  Run.EncodeSubtitle(out.Oc(), ost, Input->Ist, sub.Sub, 5000);
  ASSERT_GE(FF.av_write_trailer(out.Oc()), 0);
  const auto lines = out.FrameLines();
  ASSERT_EQ(lines.size(), 2u) << out.Bytes();
  EXPECT_EQ(lines[0].Pts, FF.av_rescale_q(6000, AVRational{1, 1000}, tb));
  EXPECT_EQ(lines[0].Size, shown);
  EXPECT_EQ(lines[1].Pts, FF.av_rescale_q(8500, AVRational{1, 1000}, tb));
  EXPECT_EQ(lines[1].Size, cleared);
  EXPECT_EQ(sub.Sub.num_rects, 1u);
}

TEST_F(SubtitleTest, ASubtitleWithoutTimeIsSkippedOrStopsTheTask) {
  // A missing pts is expected as the only error line, with nothing written, when ExitOnError is
  // off, and as an exception when it is on. Both runs check that the trailer still succeeds.
  for (const bool xerror : {false, true}) {
    Transcoder.Opt.ExitOnError = xerror;
    TMemoryOutput out("framecrc");
    TOutputStream& ost = AddSubtitleStream(out, AV_CODEC_ID_ASS, "ass");
    ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
    TSubtitle sub(0, 1000, false);
    if (xerror) {
      try {
        Run.EncodeSubtitle(out.Oc(), ost, Input->Ist, sub.Sub, AV_NOPTS_VALUE);
        ADD_FAILURE() << "no exception";
      } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Subtitle packets must have a pts");
      }
    } else {
      Run.EncodeSubtitle(out.Oc(), ost, Input->Ist, sub.Sub, AV_NOPTS_VALUE);
      ASSERT_NO_FATAL_FAILURE(ExpectOnlyError("Subtitle packets must have a pts"));
    }
    ASSERT_GE(FF.av_write_trailer(out.Oc()), 0);
    EXPECT_TRUE(out.FrameLines().empty());
  }
}

TEST_F(SubtitleTest, AnEncoderFailureStopsTheTask) {
  TMemoryOutput out("framecrc");
  TOutputStream& ost = AddSubtitleStream(out, AV_CODEC_ID_ASS, "ass");
  ASSERT_GE(FF.avformat_write_header(out.Oc(), nullptr), 0);
  // The ASS encoder takes text events only.
  TSubtitle bitmap(0, 1000, true);
  try {
    Run.EncodeSubtitle(out.Oc(), ost, Input->Ist, bitmap.Sub, 0);
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Subtitle encoding failed");
  }
}

}  // namespace
