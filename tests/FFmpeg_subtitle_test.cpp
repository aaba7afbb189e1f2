// Subtitle streams through a transcode: a cue copied or encoded keeps its
// place and its length.
#include "FFEncode.h"

#include "FFLoad.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TranscodeHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A cue: its text, from `Start` to `End`, in seconds.
struct TCue {
  std::string Text;
  double Start = 0, End = 0;
};

// Clip A (MPEG-4 and MP2 in Matroska), `seconds` long, with one SubRip stream
// holding `cues`, written as a subtitle muxer gets them: the text, the start
// as pts and dts, the length as duration. The clip's packets go over as they
// are. Empty on failure, with the reason in `error`.
std::string CueFixture(const std::string& name, const std::vector<TCue>& cues, double seconds, std::string& error) {
  TFixtureParams base = FixtureClipA();
  base.seconds = seconds;
  const std::string clip = FixtureFile("cue-base-" + std::to_string(seconds) + ".mkv", base, &error);
  if (clip.empty()) return {};
  const std::string path = FixtureDir() + "/" + name;
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, clip.c_str(), nullptr, nullptr) < 0) return error = "Cannot open " + clip, "";
  TInputContextPtr in(raw);
  raw = nullptr;
  if (FF.avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()) < 0 || !raw)
    return error = "No Matroska muxer", "";
  struct TOutputDeleter {
    void operator()(AVFormatContext* c) const {
      if (c->pb) FF.avio_closep(&c->pb);
      FF.avformat_free_context(c);
    }
  };
  std::unique_ptr<AVFormatContext, TOutputDeleter> out(raw);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* st = FF.avformat_new_stream(out.get(), nullptr);
    if (!st || FF.avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0)
      return error = "Cannot copy a stream", "";
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[i]->time_base;
  }
  AVStream* sub = FF.avformat_new_stream(out.get(), nullptr);
  if (!sub) return error = "Cannot add the subtitle stream", "";
  sub->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  sub->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  sub->time_base = AVRational{1, 1000};
  if (FF.avio_open2(&out->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0 ||
      FF.avformat_write_header(out.get(), nullptr) < 0)
    return error = "Cannot write the header of " + path, "";
  TPacketPtr pkt(FF.av_packet_alloc());
  for (const TCue& cue : cues) {
    if (FF.av_new_packet(pkt.get(), static_cast<int>(cue.Text.size())) < 0) return error = "No packet", "";
    std::memcpy(pkt->data, cue.Text.data(), cue.Text.size());
    pkt->stream_index = sub->index;
    pkt->pts = pkt->dts = std::llround(cue.Start * 1000);
    pkt->duration = std::llround((cue.End - cue.Start) * 1000);
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->time_base = sub->time_base;
    FF.av_packet_rescale_ts(pkt.get(), AVRational{1, 1000}, sub->time_base);
    if (FF.av_interleaved_write_frame(out.get(), pkt.get()) < 0) return error = "Cannot write a cue", "";
  }
  while (FF.av_read_frame(in.get(), pkt.get()) >= 0) {
    const AVRational from = in->streams[pkt->stream_index]->time_base;
    FF.av_packet_rescale_ts(pkt.get(), from, out->streams[pkt->stream_index]->time_base);
    pkt->pos = -1;
    if (FF.av_interleaved_write_frame(out.get(), pkt.get()) < 0) return error = "Cannot write a packet", "";
  }
  if (FF.av_write_trailer(out.get()) < 0) return error = "Cannot finish " + path, "";
  return path;
}

// The cues of a file's first subtitle stream, as a player reads them.
std::vector<TCue> ReadCues(const std::string& path) {
  std::vector<TCue> cues;
  const TInputContextPtr ic = OpenProbed(path);
  if (!ic) return cues;
  const int index = FF.av_find_best_stream(ic.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (index < 0) return cues;
  const AVRational tb = ic->streams[index]->time_base;
  TPacketPtr pkt(FF.av_packet_alloc());
  while (FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE)
      cues.push_back({std::string(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size)),
                      static_cast<double>(pkt->pts) * av_q2d(tb),
                      static_cast<double>(pkt->pts + pkt->duration) * av_q2d(tb)});
    FF.av_packet_unref(pkt.get());
  }
  return cues;
}

struct TCueCase {
  const char* Name;
  std::vector<TCue> Cues;
  const char* SubtitleCodec;  // empty: the container's own choice
  const char* Codec;          // of the output's subtitle stream
};

void PrintTo(const TCueCase& c, std::ostream* os) { *os << c.Name; }

class LongCue : public ::testing::TestWithParam<TCueCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  TTempDir Dir;
};

// A cue that stays longer than "dts_delta_threshold" lasts that long: no
// clock of its input moved where it ends. Every cue keeps its place and its
// length, copied or encoded.
TEST_P(LongCue, KeepsItsPlaceAndItsLength) {
  const TCueCase c = GetParam();
  std::string error;
  const std::string input = CueFixture(std::string("cues-") + c.Name + ".mkv", c.Cues, 30, error);
  ASSERT_FALSE(input.empty()) << error;
  ASSERT_EQ(ReadCues(input).size(), c.Cues.size()) << "the fixture";
  TOutputOptions options = Record("copy", "copy");
  options.SubtitleCodec = c.SubtitleCodec;
  const std::string out = Dir.file("cues-out.mkv");
  TRun run;
  ASSERT_TRUE(run.Build({input}, out, options)) << run.SetUpError;
  const TTerminateInfo end = run.Go();
  ASSERT_TRUE(end.Completed) << end.ErrorText;
  const TProbe probe = Probe(out);
  const TProbeStream* subtitle = probe.Of(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_TRUE(subtitle);
  EXPECT_EQ(subtitle->Codec, c.Codec);
  const std::vector<TCue> cues = ReadCues(out);
  ASSERT_EQ(cues.size(), c.Cues.size());
  for (std::size_t i = 0; i < cues.size(); ++i) {
    EXPECT_NE(cues[i].Text.find(c.Cues[i].Text), std::string::npos) << cues[i].Text;
    EXPECT_NEAR(cues[i].Start, c.Cues[i].Start, 0.001) << c.Cues[i].Text;
    EXPECT_NEAR(cues[i].End, c.Cues[i].End, 0.001) << c.Cues[i].Text;
  }
  EXPECT_NEAR(probe.Duration, 30.0, 0.1);
}

// One cue from 10 s to 25 s; the same with a short one inside it (the next
// packet of its stream comes before the others get near its end) and one
// after it.
const std::vector<TCue> kLongCue = {{"Hello", 10, 25}};
const std::vector<TCue> kLongCueAndOthers = {{"Hello", 10, 25}, {"Sign", 12, 14}, {"Bye", 27, 28}};

INSTANTIATE_TEST_SUITE_P(
    Outputs, LongCue,
    ::testing::Values(TCueCase{"Copied", kLongCue, "copy", "subrip"}, TCueCase{"Encoded", kLongCue, "", "ass"},
                      TCueCase{"CopiedWithOthers", kLongCueAndOthers, "copy", "subrip"},
                      TCueCase{"EncodedWithOthers", kLongCueAndOthers, "", "ass"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
