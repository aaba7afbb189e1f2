/*
 * Tests the helpers that size the output stream table, pick an encoder's sample rate, sample
 * format and pixel format, create output stream records, and convert input clock times to seconds.
 * The GrowArray and GetSyncPts tests run without the libraries. The FFmpegStreams fixture loads
 * the libraries in SetUp before any FF call. It routes every logger line into a mutex-guarded
 * list, and each test filters that list by the address of a local variable it passes as sender.
 * TearDown detaches the logging callback because the callback captures the fixture.
 */
#include "FFmpeg_streams.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "FFmpeg.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- GrowArray -------------------------------------------------------------------

struct TMapEntry {
  // Plain ints, so an entry added by value-initialization reads zero in all four fields.
  int FileIndex, StreamIndex, SyncFileIndex, SyncStreamIndex;
};

TEST(GrowArray, SameOrSmallerCountLeavesTheTableUntouched) {
  std::vector<int> table{7, 8, 9};
  const int* data = table.data();
  // Counts equal to, below, zero and negative all return the same table, never shrink it and never
  // reallocate it, as the unchanged data pointer shows.
  for (const std::int64_t count : {3, 2, 0, -1}) {
    EXPECT_EQ(&GrowArray(table, count), &table) << count;
    EXPECT_EQ(table.data(), data) << count;
    EXPECT_EQ(table, (std::vector<int>{7, 8, 9})) << count;
  }
}

TEST(GrowArray, GrowingKeepsTheHeadAndZeroFillsTheTail) {
  std::vector<TMapEntry> table{{1, 2, 3, 4}};
  GrowArray(table, 4);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].FileIndex, 1);
  EXPECT_EQ(table[0].SyncStreamIndex, 4);
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_EQ(table[i].FileIndex, 0) << i;
    EXPECT_EQ(table[i].StreamIndex, 0) << i;
    EXPECT_EQ(table[i].SyncFileIndex, 0) << i;
    EXPECT_EQ(table[i].SyncStreamIndex, 0) << i;
  }

  // A table of unique_ptr grows with null entries, so new record slots stay empty until something
  // fills them.
  std::vector<std::unique_ptr<TOutputStream>> records;
  GrowArray(records, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], nullptr);
  EXPECT_EQ(records[1], nullptr);
}

// Starts from a one-element table, so the final size check proves the limit is tested before any
// resize takes place.
template <typename T>
void ExpectTooBig(std::int64_t count) {
  std::vector<T> table(1);
  try {
    GrowArray(table, count);
    ADD_FAILURE() << "no exception for " << count << " elements of " << sizeof(T) << " bytes";
  } catch (const FFmpegException& e) {
    // Only FFmpegException is caught; any other exception type escapes and fails the test.
    EXPECT_STREQ(e.what(), "Array too big.") << count;
  }
  EXPECT_EQ(table.size(), 1u) << count;
}

TEST(GrowArray, CountTimesSizeBeyondThe32BitLimitRaises) {
  // The limit is count >= INT_MAX div element size, the boundary included.
  ExpectTooBig<int>(INT_MAX / sizeof(int));
  // This and the next lines sit exactly on the boundary. For char the count INT_MAX itself raises,
  // even though count times size equals INT_MAX and does not exceed it.
  ExpectTooBig<TMapEntry>(INT_MAX / sizeof(TMapEntry));
  ExpectTooBig<std::unique_ptr<TOutputStream>>(INT_MAX / sizeof(void*));
  ExpectTooBig<char>(INT_MAX);
  // Counts past the 32-bit range must raise rather than wrap. INT64_MAX would overflow a plain
  // count-times-size product, which is why the limit is expressed as a division.
  ExpectTooBig<int>(std::int64_t{INT_MAX} + 1);
  ExpectTooBig<int>(INT64_MAX);
}

// ---- with the libraries ------------------------------------------------------------

struct TLogLine {
  // Compared by address only, to tell this test's lines from the lines other senders log.
  void* Sender;
  TLogLevel Level;
  std::string Text;
};

class FFmpegStreams : public ::testing::Test {
 protected:
  // An ASSERT failure here skips the test body, so no test runs against unloaded libraries.
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    // Info level lets the warnings checked below through.
    GetFFLogger()->SetLogLevel(llInfo);
    // The callback is then invoked without waiting for a main thread, which these tests never
    // pump.
    GetFFLogger()->TriggerEventInMainThread = false;
    // The callback may run on another thread, hence the lock around FLines.
    GetFFLogger()->SetOnLog([this](void* sender, std::uint32_t, TLogLevel level, const std::string& text) {
      std::lock_guard lock(FLock);
      FLines.push_back({sender, level, text});
    });
  }
  // Detached before the fixture dies, so no later line reaches a destroyed `this`.
  void TearDown() override { GetFFLogger()->SetOnLog(nullptr); }

  // Lines logged with our sender (the libraries may log for themselves).
  std::vector<TLogLine> LinesOf(void* sender) {
    std::lock_guard lock(FLock);
    std::vector<TLogLine> lines;
    for (const auto& l : FLines)
      if (l.Sender == sender) lines.push_back(l);
    return lines;
  }

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot return from a
  // value-returning function. On failure it returns null and the caller's next use fails.
  static const AVCodec* Encoder(const char* name) {
    const AVCodec* codec = FF.avcodec_find_encoder_by_name(name);
    EXPECT_NE(codec, nullptr) << name;
    return codec;
  }

  // The returned pointer owns the context and frees it when it goes out of scope.
  static TCodecContextPtr Context(const AVCodec* codec) {
    TCodecContextPtr enc(FF.avcodec_alloc_context3(codec));
    EXPECT_NE(enc, nullptr);
    return enc;
  }

 private:
  std::mutex FLock;
  std::vector<TLogLine> FLines;
};

// ---- ChooseSampleRate -----------------------------------------------------------------

struct TRateCase {
  const char* Encoder;
  int Requested;
  int Expected;
  bool Warns;
};

TEST_F(FFmpegStreams, SampleRateTakesTheNearestListedAndWarnsWhenItChanges) {
  // 46050 Hz lies midway between 44100 and 48000: the one listed first wins.
  ASSERT_EQ(Encoder("libmp3lame")->supported_samplerates[0], 44100);
  ASSERT_EQ(Encoder("ac3")->supported_samplerates[0], 48000);
  ASSERT_EQ(Encoder("wmav2")->supported_samplerates, nullptr);
  ASSERT_EQ(Encoder("pcm_s16le")->supported_samplerates, nullptr);

  // A rate outside every listed one takes the nearest end of the list. For example, ac3 at 8000
  // gives 32000 and libmp3lame at 96000 gives 48000. Encoders without a list keep the request and
  // log nothing.
  const TRateCase cases[] = {
      {"libmp3lame", 46050, 44100, true},
      {"ac3", 46050, 48000, true},
      {"libmp3lame", 48000, 48000, false},
      {"ac3", 44100, 44100, false},
      {"ac3", 8000, 32000, true},
      {"libmp3lame", 96000, 48000, true},
      {"wmav2", 46050, 46050, false},
      {"pcm_s16le", 46050, 46050, false},
  };
  // Its address is a sender tag that is unique to this test.
  int sender = 0;
  for (const auto& c : cases) {
    const std::string where = std::string(c.Encoder) + " " + std::to_string(c.Requested);
    const AVCodec* codec = Encoder(c.Encoder);
    auto enc = Context(codec);
    enc->sample_rate = c.Requested;
    // Lines logged before the call are counted so that only the call's own warning is compared.
    const std::size_t before = LinesOf(&sender).size();

    ChooseSampleRate(&sender, *enc, codec);

    EXPECT_EQ(enc->sample_rate, c.Expected) << where;
    const auto lines = LinesOf(&sender);
    if (c.Warns) {
      // Exactly one new line: a warning appears only when the rate changes, and it appears once.
      ASSERT_EQ(lines.size(), before + 1) << where;
      EXPECT_EQ(lines.back().Level, llWarning) << where;
      EXPECT_EQ(lines.back().Text, "Requested sampling rate unsupported using closest supported (" +
                                       std::to_string(c.Expected) + ")")
          << where;
    } else {
      EXPECT_EQ(lines.size(), before) << where;
    }
  }
}

// ---- ChooseSampleFormat ------------------------------------------------------------------

struct TSampleFormatCase {
  const char* Encoder;
  AVSampleFormat Requested;
  AVSampleFormat Expected;
};

// When the requested format is absent from the encoder's list, the first listed one is taken. For
// mp2, FLTP becomes S16 and S16 stays, so S16 heads mp2's list.
TEST_F(FFmpegStreams, SampleFormatStaysWhenListedElseTakesTheFirstListed) {
  const TSampleFormatCase cases[] = {
      {"aac", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP},
      {"mp2", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16},
      {"mp2", AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16},
      {"ac3", AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLTP},
      {"libmp3lame", AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16P},
      {"libmp3lame", AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_S32P},
  };
  for (const auto& c : cases) {
    const AVCodec* codec = Encoder(c.Encoder);
    auto enc = Context(codec);
    enc->sample_fmt = c.Requested;
    ChooseSampleFormat(*enc, codec);
    EXPECT_EQ(enc->sample_fmt, c.Expected)
        << c.Encoder << " " << FF.av_get_sample_fmt_name(c.Requested) << " gave "
        << FF.av_get_sample_fmt_name(enc->sample_fmt);
  }
}

TEST_F(FFmpegStreams, NoEncoderOrNoListChangesNothing) {
  // A context built with no codec has no format lists anywhere.
  TCodecContextPtr enc(FF.avcodec_alloc_context3(nullptr));
  ASSERT_NE(enc, nullptr);
  enc->sample_fmt = AV_SAMPLE_FMT_DBL;
  enc->sample_rate = 12345;
  enc->pix_fmt = AV_PIX_FMT_NV12;
  int sender = 0;
  ChooseSampleFormat(*enc, nullptr);
  ChooseSampleRate(&sender, *enc, nullptr);
  ChoosePixelFormat(*enc, nullptr, nullptr);
  EXPECT_EQ(enc->sample_fmt, AV_SAMPLE_FMT_DBL);
  EXPECT_EQ(enc->sample_rate, 12345);
  EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_NV12);
  EXPECT_TRUE(LinesOf(&sender).empty());

  // rawvideo has no pixel format list, and with no container known the requested NV12 is kept.
  const AVCodec* raw = Encoder("rawvideo");
  ASSERT_EQ(raw->pix_fmts, nullptr);
  ChoosePixelFormat(*enc, raw, nullptr);
  EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_NV12);
}

// ---- ChoosePixelFormat -------------------------------------------------------------------

struct TPixelFormatCase {
  const char* Encoder;
  int Strict;
  AVPixelFormat Requested;
  AVPixelFormat Expected;
  // An empty string means no container, so no muxer is looked up.
  const char* Container = "";  // the muxer's name; "" when none is known
};

// Each case also opens the encoder with the chosen format, so a format the encoder would refuse at
// open time fails the case even when it is listed.
TEST_F(FFmpegStreams, PixelFormatIsOneTheEncoderOpensWith) {
  const AVCodec* mjpeg = Encoder("mjpeg");
  // Pins the fallback that the mjpeg cases expect.
  ASSERT_EQ(mjpeg->pix_fmts[0], AV_PIX_FMT_YUVJ420P);

  const TPixelFormatCase cases[] = {
      {"mpeg4", 0, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},
      {"mpeg4", 0, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
      // Below "unofficial" MJPEG takes limited-range YUV as it is.
      {"mjpeg", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
      {"mjpeg", FF_COMPLIANCE_EXPERIMENTAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
      {"mjpeg", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P},
      {"mjpeg", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ420P},
      // Above it the encoder lists limited-range YUV but refuses it when opened.
      {"mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P},
      {"mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ420P},
      {"mjpeg", FF_COMPLIANCE_STRICT, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P},
      {"mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVJ420P},
      // JPEG 4:4:4 is more than the players of motion JPEG take.
      {"mjpeg", FF_COMPLIANCE_STRICT, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ420P},
      {"mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ420P, "avi"},
      {"ljpeg", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
      {"ljpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
      // H.264 as the devices, Flash and browsers play it: 8-bit 4:2:0,
      // whatever the source and the container.
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P, "mp4"},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, "flv"},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, "mov"},
      {"libx264", FF_COMPLIANCE_STRICT, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, "avi"},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, "psp"},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, "ipod"},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
      {"libx264", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, "mp4"},
      // Who asks for unofficial output gets what the encoder makes.
      {"libx264", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE, "mp4"},
      {"libx264", FF_COMPLIANCE_EXPERIMENTAL, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P, "matroska"},
      // Raw pictures in AVI: only formats the muxer can tag, at any
      // strictness; YUV sources become 4:2:0, RGB ones 24-bit RGB.
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P, "avi"},
      {"rawvideo", FF_COMPLIANCE_EXPERIMENTAL, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_YUV420P, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB48LE, AV_PIX_FMT_BGR24, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_BGR24, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_PAL8, AV_PIX_FMT_BGR24, "avi"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA, "avi"},
      // ... and in QuickTime: 8-bit 4:2:2 or 24-bit RGB.
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, "mov"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_UYVY422, "mov"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, "mov"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_RGB24, "mov"},
      // A container that stores any raw picture, or none known yet.
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P10LE, "nut"},
      {"rawvideo", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
      // DVD and SVCD players decode MPEG-2 in 4:2:0 only; a plain MPEG
      // file keeps the encoder's 4:2:2.
      {"mpeg2video", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, "dvd"},
      {"mpeg2video", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, "svcd"},
      {"mpeg2video", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, "vob"},
      {"mpeg2video", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P, "mpeg"},
      {"mpeg2video", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P, "mpeg"},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.Encoder) + " strict " + std::to_string(c.Strict) + " " +
                              FF.av_get_pix_fmt_name(c.Requested) + " in \"" + c.Container + "\"";
    const AVCodec* codec = Encoder(c.Encoder);
    const AVOutputFormat* container = *c.Container ? FF.av_guess_format(c.Container, nullptr, nullptr) : nullptr;
    // Catches a misspelled muxer name, which would otherwise be treated as an unknown container.
    ASSERT_TRUE(container || !*c.Container) << where;
    auto enc = Context(codec);
    // Set before the choice because the chosen format depends on the strictness.
    enc->strict_std_compliance = c.Strict;
    enc->pix_fmt = c.Requested;
    ChoosePixelFormat(*enc, codec, container);
    EXPECT_EQ(enc->pix_fmt, c.Expected) << where << " gave " << FF.av_get_pix_fmt_name(enc->pix_fmt);

    // Set only after the choice; even 64x48 dimensions suit every 4:2:0 and 4:2:2 format the cases
    // choose.
    enc->width = 64;
    enc->height = 48;
    enc->time_base = AVRational{1, 25};
    EXPECT_EQ(FF.avcodec_open2(enc.get(), codec, nullptr), 0) << where;
  }
}

// ---- NewOutputStream -----------------------------------------------------------------------

struct TOutputContextDeleter {
  // Freeing the format context also frees the streams created in it.
  void operator()(AVFormatContext* c) const { FF.avformat_free_context(c); }
};
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputContextDeleter>;

// No I/O is opened, so freeing the context is the whole clean-up. On failure the wrapper holds
// null and callers ASSERT on it.
TOutputContextPtr OutputContext() {
  AVFormatContext* oc = nullptr;
  EXPECT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "matroska", nullptr), 0);
  return TOutputContextPtr(oc);
}

// Each record is created right after its stream, so record i gets StreamIndex i. Every record
// keeps the file index it was given.
TEST_F(FFmpegStreams, EachNewStreamGetsTheNextRecord) {
  auto oc = OutputContext();
  ASSERT_NE(oc, nullptr);
  TOutputStreamTable table;
  std::vector<TOutputStream*> made;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(FF.avformat_new_stream(oc.get(), nullptr), nullptr);
    // The returned reference stays valid as the table grows because the table holds unique_ptrs,
    // as the get() comparison below shows.
    made.push_back(&NewOutputStream(table, oc.get(), 2));
  }
  ASSERT_EQ(table.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].get(), made[i]) << i;
    EXPECT_EQ(table[i]->StreamIndex, i);
    EXPECT_EQ(table[i]->FileIndex, 2);
  }
}

TEST_F(FFmpegStreams, ANewRecordStartsEmpty) {
  auto oc = OutputContext();
  ASSERT_NE(oc, nullptr);
  ASSERT_NE(FF.avformat_new_stream(oc.get(), nullptr), nullptr);
  TOutputStreamTable table;
  const TOutputStream& ost = NewOutputStream(table, oc.get(), 0);
  EXPECT_EQ(ost.Stream, nullptr);
  EXPECT_EQ(ost.Enc, nullptr);
  EXPECT_EQ(ost.SyncInput, nullptr);
  // A new record starts with its counters at zero, its handles null, its lists empty and its
  // picture type set to none.
  EXPECT_EQ(ost.EncodingNeeded, 0);
  EXPECT_EQ(ost.FrameNumber, 0);
  EXPECT_EQ(ost.SyncOpts, 0);
  EXPECT_TRUE(ost.BitstreamFilters.empty());
  EXPECT_EQ(ost.TempPicture, nullptr);
  EXPECT_EQ(ost.ScalerContext, nullptr);
  EXPECT_EQ(ost.ForcedKeyFrameCount(), 0);
  EXPECT_EQ(ost.ResampleContext, nullptr);
  EXPECT_EQ(ost.ConversionPair, NoConversionPair);
  EXPECT_EQ(ost.Fifo, nullptr);
  EXPECT_EQ(ost.LogFile, nullptr);
  EXPECT_EQ(ost.Active, 0);
  EXPECT_EQ(ost.LastPictureType, AV_PICTURE_TYPE_NONE);
  EXPECT_EQ(ost.EndDts, 0);
}

// Without a stream in the context there is nothing to index, so the call throws logic_error and
// adds nothing to the table.
TEST_F(FFmpegStreams, NewOutputStreamWantsTheStreamFirst) {
  auto oc = OutputContext();
  ASSERT_NE(oc, nullptr);
  TOutputStreamTable table;
  EXPECT_THROW(NewOutputStream(table, oc.get(), 0), std::logic_error);
  EXPECT_TRUE(table.empty());
}

// Everything a record can hold, made for real; the sanitizer's leak check and
// double-free detection see whether the record releases each exactly once.
TEST_F(FFmpegStreams, ARecordReleasesWhatItHolds) {
  // Holds the two-pass log files, which must outlive the records that write them.
  TTempDir dir;
  auto oc = OutputContext();
  ASSERT_NE(oc, nullptr);
  TOutputStreamTable table;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(FF.avformat_new_stream(oc.get(), nullptr), nullptr);
    TOutputStream& ost = NewOutputStream(table, oc.get(), 0);
    // The stream is borrowed: the output context owns it, and the record only points at it.
    ost.Stream = oc->streams[i];

    const AVCodec* codec = Encoder("mpeg4");
    ost.Enc = Context(codec);
    ost.Enc->width = 64;
    ost.Enc->height = 48;
    ost.Enc->pix_fmt = AV_PIX_FMT_YUV420P;
    ost.Enc->time_base = AVRational{1, 25};
    // The codec is opened for real, so the record must release an opened context, not merely an
    // allocated one.
    ASSERT_EQ(FF.avcodec_open2(ost.Enc.get(), codec, nullptr), 0);
    ost.Enc->stats_in = static_cast<char*>(FF.av_mallocz(16));

    ost.TempPicture.reset(FF.av_frame_alloc());
    ASSERT_NE(ost.TempPicture, nullptr);
    ost.TempPicture->format = AV_PIX_FMT_YUV420P;
    ost.TempPicture->width = 32;
    ost.TempPicture->height = 24;
    // An alignment of 0 lets the library choose its default.
    ASSERT_EQ(FF.av_frame_get_buffer(ost.TempPicture.get(), 0), 0);

    ost.ScalerContext.reset(FF.sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_YUV420P,
                                              SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_NE(ost.ScalerContext, nullptr);

    // swr_alloc_set_opts2 takes the output side first, so this converts 44100 Hz S16 stereo into
    // 48000 Hz planar float stereo.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    ASSERT_EQ(FF.swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &stereo,
                                     AV_SAMPLE_FMT_S16, 44100, 0, nullptr),
              0);
    ost.ResampleContext.reset(swr);
    // Initialized so that the context holds its internal buffers when the record frees it.
    ASSERT_EQ(FF.swr_init(ost.ResampleContext.get()), 0);

    // Planar float, 2 channels, room for 1024 samples.
    ost.Fifo.reset(FF.av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 1024));
    ASSERT_NE(ost.Fifo, nullptr);

    // The filters are allocated but not initialized; the record must still free them.
    for (const char* name : {"null", "dump_extra"}) {
      AVBSFContext* bsf = nullptr;
      ASSERT_EQ(FF.av_bsf_alloc(FF.av_bsf_get_by_name(name), &bsf), 0) << name;
      ost.BitstreamFilters.emplace_back(bsf);
    }

    // Three forced key frame times, so ForcedKeyFrameCount reports 3.
    ost.ForcedKeyFrames = {0, 25, 50};
    ost.LogFile.reset(std::fopen(dir.file("pass-" + std::to_string(i) + ".log").c_str(), "wb"));
    ASSERT_NE(ost.LogFile, nullptr);
  }
  EXPECT_EQ(table[1]->ForcedKeyFrameCount(), 3);
  // Releases both records here, in the test body, so any double free shows up in this test.
  table.clear();
}

// ---- GetSyncPts ----------------------------------------------------------------------------

TEST(GetSyncPts, SecondsOfTheInputClockSinceTheStart) {
  // Both arguments are in microseconds, and the result is their difference in seconds: (2500000 −
  // 500000) / 1000000 = 2.0.
  EXPECT_DOUBLE_EQ(GetSyncPts(2500000, 500000), 2.0);
  EXPECT_DOUBLE_EQ(GetSyncPts(500000, 500000), 0.0);
  // A time before the start gives a negative result: −250000 µs becomes −0.25 s.
  EXPECT_DOUBLE_EQ(GetSyncPts(0, 250000), -0.25);
  EXPECT_DOUBLE_EQ(GetSyncPts(40000, 0), 0.04);
}

}  // namespace
