/*
 * Tests how file names become library URLs and back: names the narrow encoding holds get a "file:"
 * form, other names get a "unicode:utf8:" form, and the listed scheme words pass through
 * unchanged. Those URLs are then driven through the library: the switch that routes unicode URLs,
 * TUnicodeIO reading, writing and seeking files with CJK names, and TFormatInput and
 * PrepareOutputContext opening and writing real WAV data. TCodecScope with the Latin1 codec makes
 * a CJK name impossible to hold, which forces the unicode form. WriteWav builds the fixture files,
 * ReadAll counts what the library reads back, and TLogCapture collects the logger's lines. The
 * UnicodeIO fixtures load the engine libraries first, and the routing test skips once the
 * libraries are already loaded in the process.
 */
#include "UnicodeProtocol.h"

#include "FFLoad.h"
#include "FFLog.h"
#include "MyUtils.h"
#include "Latin1Codec.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A narrow encoding that cannot hold CJK names, standing in for an 8-bit
// system code page.
const TLatin1Codec Latin1;

// Changes the working directory for the lifetime of the object and restores the previous one on
// destruction, so relative names resolve inside a test folder.
class TWorkingDirScope {
 public:
  // FOld is captured in the initializer, before the body changes the directory.
  explicit TWorkingDirScope(const std::string& dir) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TWorkingDirScope() { std::filesystem::current_path(FOld); }

 private:
  std::filesystem::path FOld;
};

// Returns the file's bytes unchanged (binary mode). If the file cannot be opened, the iterators
// meet at once and the result is empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the lowest byte first; for example, 0x1234 with 2 bytes appends 0x34 and then 0x12.
void PutLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Builds the value from the highest byte down: the bytes 34 12 00 00 give 0x1234. There is no
// bounds check, so at + 3 must lie inside data.
std::uint32_t GetLE32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// One second of a 16-bit mono ramp.
std::string PcmSamples(int sampleRate) {
  std::string samples;
  // i * 37 is cut to 16 bits. Each sample takes 2 bytes, so 8000 samples make the 16000 bytes the
  // media tests expect.
  for (int i = 0; i < sampleRate; ++i) PutLE(samples, static_cast<std::uint16_t>(i * 37), 2);
  return samples;
}

// A 44-byte RIFF/WAVE header followed by PcmSamples.
void WriteWav(const std::string& path, int sampleRate) {
  const std::string data = PcmSamples(sampleRate);
  std::string wav = "RIFF";
  // The RIFF size counts everything after the first 8 bytes: the 36 remaining header bytes plus
  // the samples.
  PutLE(wav, static_cast<std::uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  // The fmt chunk body is 16 bytes for plain PCM.
  PutLE(wav, 16, 4);
  PutLE(wav, 1, 2);  // PCM
  PutLE(wav, 1, 2);  // mono
  PutLE(wav, static_cast<std::uint32_t>(sampleRate), 4);
  // Byte rate is sampleRate * 2, and block align is 2, for 16-bit mono.
  PutLE(wav, static_cast<std::uint32_t>(sampleRate * 2), 4);
  PutLE(wav, 2, 2);
  PutLE(wav, 16, 2);
  wav += "data";
  PutLE(wav, static_cast<std::uint32_t>(data.size()), 4);
  // The header must be exactly 44 bytes, so the samples start at a fixed offset.
  ASSERT_EQ(wav.size(), 44u);
  WriteTextFile(path, wav + data);
}

// The defaults mean "nothing read", so an open that failed shows up as a wrong sample rate or byte
// count.
struct TReadResult {
  int SampleRate = 0;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  std::int64_t Bytes = 0;
  int Packets = 0;
};

// Probes the opened input and reads every packet.
TReadResult ReadAll(AVFormatContext* ic) {
  TReadResult result;
  EXPECT_GE(FF.avformat_find_stream_info(ic, nullptr), 0);
  EXPECT_EQ(ic->nb_streams, 1u);
  // Returns before streams[0] is touched unless there is exactly one stream.
  if (ic->nb_streams != 1) return result;
  result.SampleRate = ic->streams[0]->codecpar->sample_rate;
  result.Codec = ic->streams[0]->codecpar->codec_id;
  AVPacket* packet = FF.av_packet_alloc();
  int error = 0;
  // Stops at the first negative result; only AVERROR_EOF counts as a clean end, so any other error
  // fails the check below.
  while ((error = FF.av_read_frame(ic, packet)) >= 0) {
    result.Bytes += packet->size;
    ++result.Packets;
    FF.av_packet_unref(packet);
  }
  FF.av_packet_free(&packet);
  EXPECT_EQ(error, AVERROR_EOF);
  return result;
}

// Opens with TLocalOpenOptions. On failure it returns an empty result, so the caller's
// expectations on rate and size fail too.
TReadResult OpenAndReadAll(const std::string& url, TFormatInput& input) {
  TLocalOpenOptions options;
  const int error = input.Open(url, nullptr, options.Address());
  EXPECT_EQ(error, 0) << url;
  if (error < 0) return {};
  return ReadAll(input.Context());
}

// Two characters that Latin-1 cannot hold.
const std::string CJK = "\xE8\xA7\x86\xE9\xA2\x91";  // 视频

// Installs a log callback for its lifetime and clears it on destruction, so later log calls never
// reach a destroyed object. The mutex guards both vectors in case the logger calls from another
// thread.
struct TLogCapture {
  TLogCapture() {
    GetFFLogger()->SetOnLog([this](void*, std::uint32_t, TLogLevel level, const std::string& text) {
      std::lock_guard lock(Lock);
      Lines.push_back(text);
      Levels.push_back(level);
    });
  }
  ~TLogCapture() { GetFFLogger()->SetOnLog(nullptr); }
  std::mutex Lock;
  std::vector<std::string> Lines;
  std::vector<TLogLevel> Levels;
};

}  // namespace

// ---- conversions --------------------------------------------------------------------

TEST(UnicodeProtocol, NamesTheNarrowEncodingHoldsBecomeFileURLs) {
  // Relative names are expected to come back prefixed with the working directory.
  const std::string cwd = std::filesystem::current_path().string();
  struct TCase {
    std::string Name, URL;
  };
  // No codec scope is active here, so even the CJK name gets the "file:" form, with "x/.." folded
  // away.
  const TCase cases[] = {
      {"/tmp/a b/clip.mp4", "file:/tmp/a b/clip.mp4"},
      {"/tmp/x/../" + CJK + ".mp4", "file:/tmp/" + CJK + ".mp4"},
      // Relative names are made absolute: "a:b.mp4" alone would be protocol "a".
      {"a:b.mp4", "file:" + cwd + "/a:b.mp4"},
      {"concat:a.wav|b.wav", "file:" + cwd + "/concat:a.wav|b.wav"},
      {"subfile:,,start,0,end,0,:x", "file:" + cwd + "/subfile:,,start,0,end,0,:x"},
      {"https:x", "file:" + cwd + "/https:x"},
      {"file:x", "file:" + cwd + "/file:x"},
      // Parts of listed words are not listed words.
      {"ttp:x", "file:" + cwd + "/ttp:x"},
      {"p:x", "file:" + cwd + "/p:x"},
      {":x", "file:" + cwd + "/:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameToURL(c.Name), c.URL) << c.Name;
    // The reverse conversion gives the expanded name, not the one typed, because relative and
    // dotted names came back absolute.
    EXPECT_EQ(URLToFileName(c.URL), ExpandFileNameW(c.Name)) << c.Name;
  }
  // An empty name stays empty instead of becoming "file:".
  EXPECT_EQ(FileNameToURL(""), "");
}

TEST(UnicodeProtocol, ListedSchemesPassThroughUnchanged) {
  TCodecScope codec(Latin1);
  // These scheme words are kept even though Latin-1 cannot hold the rest of the name.
  for (const char* scheme : {"unicode", "stream", "gopher", "http", "pipe", "rtp", "tcp", "udp"}) {
    const std::string name = std::string(scheme) + ":/" + CJK;
    EXPECT_EQ(FileNameToURL(name), name);
  }
  // Only the first scheme decides; the "udp:" after it is left as part of the name.
  EXPECT_EQ(FileNameToURL("http:udp:/" + CJK), "http:udp:/" + CJK);
}

TEST(UnicodeProtocol, NamesTheNarrowEncodingLosesBecomeUnicodeURLs) {
  TCodecScope codec(Latin1);
  const std::string cwd = std::filesystem::current_path().string();
  struct TCase {
    std::string Name, URL;
  };
  const TCase cases[] = {
      {"/media/" + CJK + ".mp4", "unicode:utf8:/media/" + CJK + ".mp4"},
      // Capitals are not the listed word: the encoding decides.
      {"HTTP:/" + CJK, "unicode:utf8:" + cwd + "/HTTP:/" + CJK},
      {"Unicode:utf8:/" + CJK, "unicode:utf8:" + cwd + "/Unicode:utf8:/" + CJK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameToURL(c.Name), c.URL) << c.Name;
    EXPECT_EQ(URLToFileName(c.URL), ExpandFileNameW(c.Name)) << c.Name;
  }
  // A name Latin-1 holds takes Latin-1 bytes behind "file:".
  EXPECT_EQ(FileNameToURL("/tmp/caf\xC3\xA9.mp4"), "file:/tmp/caf\xE9.mp4");
  EXPECT_EQ(URLToFileName("file:/tmp/caf\xE9.mp4"), "/tmp/caf\xC3\xA9.mp4");
  // A name without the "file:" prefix is also read back from the narrow encoding.
  EXPECT_EQ(URLToFileName("/tmp/caf\xE9.mp4"), "/tmp/caf\xC3\xA9.mp4");
}

TEST(UnicodeProtocol, MalformedUtf8NamesKeepTheirBytesInTheUnicodeForm) {
  // The bytes FF FE are not valid UTF-8. The name takes the unicode form with its bytes unchanged,
  // and the round trip is exact.
  const std::string name = "/tmp/old\xFF\xFEname.wav";
  const std::string url = FileNameToURL(name);
  EXPECT_EQ(url, "unicode:utf8:" + name);
  EXPECT_EQ(URLToFileName(url), name);
}

TEST(UnicodeProtocol, RecognisesTheUnicodeFormOnlyWithANameAfterTheExactPrefix) {
  // The prefix must match exactly, in lower case, at the very start, and have at least one byte
  // after it.
  EXPECT_FALSE(IsUnicodeURL("unicode:utf8:"));
  EXPECT_TRUE(IsUnicodeURL("unicode:utf8:x"));
  EXPECT_FALSE(IsUnicodeURL("unicode:utf8"));
  EXPECT_FALSE(IsUnicodeURL("Unicode:utf8:x"));
  EXPECT_FALSE(IsUnicodeURL("unicode:UTF8:x"));
  EXPECT_FALSE(IsUnicodeURL(" unicode:utf8:x"));
  {
    TCodecScope codec(Latin1);
    // A bare prefix is not a unicode URL, so it comes back unchanged.
    EXPECT_EQ(URLToFileName("unicode:utf8:"), "unicode:utf8:");
    // The unicode form is read as UTF-8 whatever the narrow encoding.
    EXPECT_EQ(URLToFileName("unicode:utf8:/a/" + CJK + ":b"), "/a/" + CJK + ":b");
  }
  EXPECT_EQ(URLToFileName("unicode:utf8:"), "unicode:utf8:");
}

TEST(UnicodeProtocol, LongNamesConvertInFull) {
  std::string cjkName = "/tmp/";
  std::string asciiName = "/tmp/";
  // 5000 characters, well past the usual path limits.
  for (int i = 0; i < 5000; ++i) {
    cjkName += "\xE8\xA7\x86";
    asciiName += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(URLToFileName(FileNameToURL(asciiName)), asciiName);
  // The "file:" form adds 5 bytes and the "unicode:utf8:" form adds 13; nothing is cut off.
  EXPECT_EQ(FileNameToURL(asciiName).size(), 5 + asciiName.size());
  TCodecScope codec(Latin1);
  const std::string url = FileNameToURL(cjkName);
  EXPECT_EQ(url.size(), 13 + cjkName.size());
  EXPECT_EQ(URLToFileName(url), cjkName);
}

// ---- routing switch ---------------------------------------------------------------------

TEST(UnicodeProtocol, UnicodeURLsAreNotRoutedUntilRegistered) {
  // Registration is process-wide and stays on, so the state before it can only be seen in a
  // process that has not loaded the libraries yet.
  if (UnicodeProtocolRegistered()) GTEST_SKIP() << "the libraries were loaded earlier in this process";
  AVFormatContext context{};
  TUnicodeIOPtr io;
  // Before registration, a unicode URL is left to the caller's normal open: the result is 0, with
  // no IO object and no pb.
  EXPECT_EQ(PrepareInputContext(&context, "unicode:utf8:/nowhere/x.wav", io), 0);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(context.pb, nullptr);
  RegisterUnicodeProtocol();
  // A second registration is harmless.
  RegisterUnicodeProtocol();
  EXPECT_TRUE(UnicodeProtocolRegistered());
}

TEST(UnicodeProtocol, LoadingLibavformatTurnsRoutingOn) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  EXPECT_TRUE(UnicodeProtocolRegistered());
}

// ---- TUnicodeIO -------------------------------------------------------------------------

class UnicodeIO : public ::testing::Test {
 protected:
  // The ASSERT ends the test if the engine libraries cannot be loaded. Dir is a fresh temporary
  // folder for each test.
  void SetUp() override { ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText(); }
  TTempDir Dir;
};

TEST_F(UnicodeIO, WritingCreatesOrTruncates) {
  // Both write modes are tried, on a new file and on an existing one.
  for (const int flags : {AVIO_FLAG_WRITE, AVIO_FLAG_READ_WRITE}) {
    for (const bool exists : {false, true}) {
      const std::string path = Dir.file(CJK + "-" + std::to_string(flags) + (exists ? "-old" : "-new"));
      if (exists) WriteTextFile(path, "an older and longer content");
      TUnicodeIOPtr io;
      ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, flags, io), 0);
      ASSERT_NE(io->Context(), nullptr);
      EXPECT_EQ(io->Context()->write_flag, 1);
      const std::string text = "new";
      EXPECT_EQ(io->Write(reinterpret_cast<const std::uint8_t*>(text.data()), 3), 3);
      EXPECT_EQ(io->Close(), 0);
      // The longer old content is gone, so opening for writing truncated the file.
      EXPECT_EQ(ReadFile(path), "new") << flags << exists;
    }
  }
}

TEST_F(UnicodeIO, ReadOnlyOpensAnExistingFileWithoutChangingIt) {
  const std::string path = Dir.file(CJK);
  WriteTextFile(path, "0123456789");
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_READ, io), 0);
  EXPECT_EQ(io->FileName(), path);
  EXPECT_EQ(io->Context()->write_flag, 0);
  const std::uint8_t byte = 'x';
  // Writing to a file opened read-only returns -1.
  EXPECT_EQ(io->Write(&byte, 1), -1);
  EXPECT_EQ(io->Close(), 0);
  EXPECT_EQ(ReadFile(path), "0123456789");
}

TEST_F(UnicodeIO, FailedOpensGiveNotFoundAndLogTheReason) {
  const std::string folder = Dir.file("folder");
  std::filesystem::create_directory(folder);
  struct TCase {
    std::string URL;
    int Flags;
    std::string Reason;
  };
  const TCase cases[] = {
      {"unicode:utf8:" + Dir.file("missing.wav"), AVIO_FLAG_READ, "No such file or directory"},
      {"unicode:utf8:" + Dir.file("no/such/folder.wav"), AVIO_FLAG_WRITE, "No such file or directory"},
      {"unicode:utf8:" + folder, AVIO_FLAG_READ, "Is a directory"},
      {"unicode:utf8:" + folder, AVIO_FLAG_WRITE, "Is a directory"},
  };
  for (const auto& c : cases) {
    TLogCapture log;
    TUnicodeIOPtr io;
    // Every failure, including EISDIR, is reported as AVERROR(ENOENT), which is -2. The real
    // reason only reaches the log, together with the file name.
    EXPECT_EQ(TUnicodeIO::Open(c.URL, c.Flags, io), -2) << c.URL;
    EXPECT_EQ(AVERROR(ENOENT), -2);
    EXPECT_EQ(io, nullptr);
    ASSERT_EQ(log.Lines.size(), 1u) << c.URL;
    EXPECT_EQ(log.Levels[0], llError);
    EXPECT_NE(log.Lines[0].find(URLToFileName(c.URL)), std::string::npos) << log.Lines[0];
    EXPECT_NE(log.Lines[0].find(c.Reason), std::string::npos) << log.Lines[0];
  }
  // The failed read open did not create the file.
  EXPECT_FALSE(std::filesystem::exists(Dir.file("missing.wav")));
}

TEST_F(UnicodeIO, ReadsToTheEndThenReportsEndOfFile) {
  const std::string path = Dir.file(CJK);
  WriteTextFile(path, "0123456789");
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_READ, io), 0);
  std::uint8_t buffer[64];
  EXPECT_EQ(io->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
  // A short read returns what is left (6 of 10 bytes); after that, every read returns AVERROR_EOF.
  EXPECT_EQ(io->Read(buffer, 64), 6);
  EXPECT_EQ(io->Read(buffer, 64), AVERROR_EOF);
  EXPECT_EQ(io->Read(buffer, 64), AVERROR_EOF);
  // Through the context too: the end is the end, not an error.
  EXPECT_EQ(io->Seek(0, SEEK_SET), 0);
  AVIOContext* context = io->Context();
  EXPECT_EQ(FF.avio_read(context, buffer, 64), 10);
  EXPECT_EQ(FF.avio_read(context, buffer, 64), AVERROR_EOF);
  EXPECT_TRUE(FF.avio_feof(context));
  // Reaching the end sets the context's EOF state but leaves error at 0.
  EXPECT_EQ(context->error, 0);
}

TEST_F(UnicodeIO, SeeksFromEachOrigin) {
  const std::string path = Dir.file(CJK);
  WriteTextFile(path, "0123456789");
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_READ, io), 0);
  struct TCase {
    std::int64_t Position;
    int Whence;
    std::int64_t Result;
  };
  // SET 3 gives 3, CUR +2 gives 5, END -1 gives 9, and FORCE is ignored, giving 4. AVSEEK_SIZE
  // reports 10 without moving. A negative target and the unknown origin 7 return -1.
  const TCase cases[] = {
      {3, SEEK_SET, 3},       {2, SEEK_CUR, 5},   {-1, SEEK_END, 9},
      {4, SEEK_SET | AVSEEK_FORCE, 4}, {0, AVSEEK_SIZE, 10}, {0, AVSEEK_SIZE | AVSEEK_FORCE, 10},
      {-1, SEEK_SET, -1},     {0, 7, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(io->Seek(c.Position, c.Whence), c.Result) << c.Whence;
  // The size query and the failures left the position where the last move put it.
  std::uint8_t byte = 0;
  EXPECT_EQ(io->Read(&byte, 1), 1);
  EXPECT_EQ(byte, '4');
}

TEST_F(UnicodeIO, SizeOfAFileBeyondFourGigabytes) {
  const std::string path = Dir.file(CJK + ".big");
  // 5 GiB is past what 32 bits can hold, so the size must travel as 64-bit throughout.
  constexpr std::int64_t size = 5LL << 30;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file with ftruncate writes no data; the added range reads as zero bytes.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_READ, io), 0);
  EXPECT_EQ(io->Seek(0, AVSEEK_SIZE), size);
  EXPECT_EQ(FF.avio_size(io->Context()), size);
  EXPECT_EQ(FF.avio_seek(io->Context(), size - 1, SEEK_SET), size - 1);
  std::uint8_t byte = 1;
  EXPECT_EQ(FF.avio_read(io->Context(), &byte, 1), 1);
  EXPECT_EQ(byte, 0);
}

TEST_F(UnicodeIO, AShortWriteIsNeverReportedAsComplete) {
  // A file size limit makes write() stop part of the way; what follows
  // fails with EFBIG (SIGXFSZ would end the process).
  const std::string path = Dir.file(CJK);
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_WRITE, io), 0);
  const std::vector<std::uint8_t> data(3000, 0x5A);
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit lets 1000 of the 3000 bytes through, and the partial write is reported as -1. The
  // avio_write is buffered, so its failure shows when Close flushes.
  const int direct = io->Write(data.data(), static_cast<int>(data.size()));
  FF.avio_write(io->Context(), data.data(), static_cast<int>(data.size()));
  const int closed = io->Close();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(direct, -1);
  EXPECT_LT(closed, 0);
  EXPECT_EQ(ReadFile(path).size(), 1000u);
}

TEST_F(UnicodeIO, LargeWritesArriveWhole) {
  const std::string path = Dir.file(CJK);
  std::string data;
  // i * 7 is cut to a byte, so the content is not a constant and misplaced blocks would show.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) data.push_back(static_cast<char>(i * 7));
  TUnicodeIOPtr io;
  ASSERT_EQ(TUnicodeIO::Open("unicode:utf8:" + path, AVIO_FLAG_WRITE, io), 0);
  // The first MiB goes in directly; the other 2 MiB go through the buffered context, which Close
  // has to flush.
  EXPECT_EQ(io->Write(reinterpret_cast<const std::uint8_t*>(data.data()), 1024 * 1024), 1024 * 1024);
  FF.avio_write(io->Context(), reinterpret_cast<const std::uint8_t*>(data.data()) + 1024 * 1024,
                static_cast<int>(data.size()) - 1024 * 1024);
  EXPECT_EQ(io->Close(), 0);
  // A second Close also returns 0.
  EXPECT_EQ(io->Close(), 0);
  EXPECT_EQ(ReadFile(path), data);
}

// ---- opening media -----------------------------------------------------------------------

class UnicodeMedia : public UnicodeIO {};

TEST_F(UnicodeMedia, InputsTheNarrowEncodingCannotNameAreReadThroughOurIO) {
  TCodecScope codec(Latin1);
  // A CJK name and a malformed UTF-8 name; under Latin-1 both must take the unicode form.
  for (const std::string& name : {CJK + ".wav", std::string("old\xFF\xFEname.wav")}) {
    const std::string path = Dir.file(name);
    WriteWav(path, 8000);
    const std::string url = FileNameToURL(path);
    ASSERT_TRUE(IsUnicodeURL(url)) << url;
    TFormatInput input;
    const TReadResult read = OpenAndReadAll(url, input);
    ASSERT_NE(input.IO(), nullptr);
    // The input reads through our IO's context, not through a file opened by the library.
    EXPECT_EQ(input.Context()->pb, input.IO()->Context());
    EXPECT_EQ(read.Codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(read.SampleRate, 8000);
    // One second at 8000 Hz, 2 bytes per sample, gives 16000 bytes.
    EXPECT_EQ(read.Bytes, 16000);
    EXPECT_EQ(URLToFileName(input.Context()->url), path);
  }
}

TEST_F(UnicodeMedia, LocalFilesOpenThroughTheFileForm) {
  const std::string path = Dir.file(CJK + ".wav");
  WriteWav(path, 11025);
  const std::string url = FileNameToURL(path);
  ASSERT_EQ(url, "file:" + path);
  TFormatInput input;
  const TReadResult read = OpenAndReadAll(url, input);
  // Without a codec scope the name takes the "file:" form and no IO object of ours is created.
  // 11025 samples give 22050 bytes.
  EXPECT_EQ(input.IO(), nullptr);
  EXPECT_EQ(read.SampleRate, 11025);
  EXPECT_EQ(read.Bytes, 22050);
  EXPECT_EQ(URLToFileName(input.Context()->url), path);
}

TEST_F(UnicodeMedia, LocalNamesThatLookLikeProtocolsOpenAsThoseFiles) {
  // The relative names below resolve inside Dir.
  TWorkingDirScope cwd(Dir.path());
  // What concat: or subfile: would read instead.
  WriteWav(Dir.file("x.wav"), 16000);
  for (const std::string name : {"concat:x.wav", "subfile:,,start,0,end,0,:x.wav", "a:b.wav"}) {
    WriteWav(Dir.file(name), 8000);
    const std::string url = FileNameToURL(name);
    EXPECT_EQ(url, "file:" + Dir.file(name));
    TFormatInput input;
    const TReadResult read = OpenAndReadAll(url, input);
    EXPECT_EQ(read.SampleRate, 8000) << name;
    EXPECT_EQ(read.Bytes, 16000) << name;
  }
  // Handed over bare, the whitelist still keeps the library off other protocols.
  TLocalOpenOptions options;
  TFormatInput input;
  // The bare "concat:" URL is refused, and no context is left behind.
  EXPECT_LT(input.Open("concat:" + Dir.file("x.wav"), nullptr, options.Address()), 0);
  EXPECT_EQ(input.Context(), nullptr);
}

TEST_F(UnicodeMedia, FailedInputOpensLeaveNothingBehind) {
  WriteTextFile(Dir.file("empty.wav"), "");
  struct TCase {
    std::string URL;
    int Error;  // 0: any error
  };
  const TCase cases[] = {
      {"unicode:utf8:" + Dir.file("missing.wav"), AVERROR(ENOENT)},
      {"file:" + Dir.file("missing.wav"), AVERROR(ENOENT)},
      {"unicode:utf8:" + Dir.file("empty.wav"), 0},
  };
  for (const auto& c : cases) {
    // Each case runs once with a context the caller allocated and once without.
    for (const bool ownContext : {false, true}) {
      TLocalOpenOptions options;
      TFormatInput input;
      AVFormatContext* ic = ownContext ? FF.avformat_alloc_context() : nullptr;
      // The context is given the engine's interrupt callback first.
      if (ic) ic->interrupt_callback = EngineInterruptCB();
      const int error = input.Open(c.URL, nullptr, options.Address(), ic);
      if (c.Error != 0)
        EXPECT_EQ(error, c.Error) << c.URL;
      else
        EXPECT_LT(error, 0) << c.URL;
      // After a failed open, the input holds neither a context nor an IO object.
      EXPECT_EQ(input.Context(), nullptr);
      EXPECT_EQ(input.IO(), nullptr);
    }
  }
}

TEST_F(UnicodeMedia, ACallersContextKeepsItsSettings) {
  const std::string path = Dir.file(CJK + ".wav");
  WriteWav(path, 8000);
  TCodecScope codec(Latin1);
  AVFormatContext* ic = FF.avformat_alloc_context();
  ASSERT_NE(ic, nullptr);
  ic->interrupt_callback = EngineInterruptCB();
  TLocalOpenOptions options;
  TFormatInput input;
  ASSERT_EQ(input.Open(FileNameToURL(path), nullptr, options.Address(), ic), 0);
  // The caller's context is the one used: the callback stays, and the custom IO flag marks our IO
  // as installed.
  EXPECT_EQ(input.Context(), ic);
  EXPECT_EQ(ic->interrupt_callback.callback, EngineInterruptCB().callback);
  EXPECT_NE(ic->flags & AVFMT_FLAG_CUSTOM_IO, 0);
  EXPECT_EQ(ReadAll(ic).Bytes, 16000);
  // Close clears both the context and the IO object.
  input.Close();
  EXPECT_EQ(input.Context(), nullptr);
  EXPECT_EQ(input.IO(), nullptr);
}

TEST_F(UnicodeMedia, OutputsTheNarrowEncodingCannotNameAreWrittenThroughOurIO) {
  TCodecScope codec(Latin1);
  const std::string path = Dir.file("\xE8\xBE\x93\xE5\x87\xBA.wav");  // 输出
  const std::string url = FileNameToURL(path);
  ASSERT_TRUE(IsUnicodeURL(url));
  const std::string samples = PcmSamples(8000);

  struct TOutputFree {
    void operator()(AVFormatContext* oc) const { FF.avformat_free_context(oc); }
  };
  TUnicodeIOPtr io;  // declared first: outlives the context that writes through it
  // Frees the context with avformat_free_context only; closing io is done separately, after the
  // context is gone.
  std::unique_ptr<AVFormatContext, TOutputFree> output;
  {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "wav", url.c_str()), 0);
    output.reset(oc);
  }
  AVFormatContext* oc = output.get();
  // Under Latin-1 this URL takes the unicode form, so the output writes through our IO, installed
  // as pb with the custom IO flag set.
  ASSERT_EQ(PrepareOutputContext(oc, url, io), 0);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(oc->pb, io->Context());
  EXPECT_NE(oc->flags & AVFMT_FLAG_CUSTOM_IO, 0);
  // Tells the muxer to avoid writing volatile data such as version tags, so the header layout
  // checked below stays fixed.
  oc->flags |= AVFMT_FLAG_BITEXACT;

  AVStream* stream = FF.avformat_new_stream(oc, nullptr);
  ASSERT_NE(stream, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  stream->codecpar->sample_rate = 8000;
  stream->codecpar->bits_per_coded_sample = 16;
  stream->codecpar->block_align = 2;
  FF.av_channel_layout_default(&stream->codecpar->ch_layout, 1);
  stream->time_base = AVRational{1, 8000};
  ASSERT_GE(FF.avformat_write_header(oc, nullptr), 0);
  // 16000 bytes in 1600-byte packets makes 10 packets. Each packet's pts counts samples, which is
  // the byte offset divided by 2.
  constexpr int chunk = 1600;  // bytes: 800 samples
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    AVPacket* packet = FF.av_packet_alloc();
    ASSERT_EQ(FF.av_new_packet(packet, chunk), 0);
    std::memcpy(packet->data, samples.data() + at, chunk);
    packet->pts = packet->dts = static_cast<std::int64_t>(at / 2);
    packet->duration = chunk / 2;
    packet->time_base = AVRational{1, 8000};
    // The stream time base may change during write_header, so the timestamps are rescaled into
    // whatever it became.
    FF.av_packet_rescale_ts(packet, AVRational{1, 8000}, stream->time_base);
    EXPECT_EQ(FF.av_write_frame(oc, packet), 0);
    FF.av_packet_free(&packet);
  }
  // The trailer seeks back to fill in the RIFF and data sizes, so these seeks must work through
  // our IO.
  ASSERT_EQ(FF.av_write_trailer(oc), 0);
  // The context is freed first, while io still holds the open file.
  output.reset();
  EXPECT_EQ(io->Close(), 0);

  // The sizes the trailer wrote back over the header prove the seeks worked.
  const std::string file = ReadFile(path);
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(GetLE32(file, 4), file.size() - 8);
  // Searches after offset 12, past the RIFF header.
  const auto data = file.find("data", 12);
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(GetLE32(file, data + 4), samples.size());
  EXPECT_EQ(file.substr(data + 8), samples);

  TFormatInput input;
  const TReadResult read = OpenAndReadAll(url, input);
  // The written file is read back through the same unicode URL.
  EXPECT_NE(input.IO(), nullptr);
  EXPECT_EQ(read.SampleRate, 8000);
  EXPECT_EQ(read.Bytes, static_cast<std::int64_t>(samples.size()));
}

TEST_F(UnicodeMedia, OutputsWithALocalNameAreLeftToTheCaller) {
  const std::string path = Dir.file("plain.wav");
  const std::string url = FileNameToURL(path);
  AVFormatContext* oc = nullptr;
  ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "wav", url.c_str()), 0);
  TUnicodeIOPtr io;
  // A local name gets 0 with no IO object and no pb, so the caller opens it.
  EXPECT_EQ(PrepareOutputContext(oc, url, io), 0);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(oc->pb, nullptr);
  // The caller's own open keeps to local files as well.
  TLocalOpenOptions options;
  // The caller's own open uses the local options as well: the plain file opens, while "concat:"
  // below is refused.
  EXPECT_EQ(FF.avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, options.Address()), 0);
  EXPECT_EQ(FF.avio_closep(&oc->pb), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  AVIOContext* other = nullptr;
  TLocalOpenOptions otherOptions;
  EXPECT_LT(FF.avio_open2(&other, ("concat:" + path).c_str(), AVIO_FLAG_READ, nullptr,
                          otherOptions.Address()),
            0);
  // The context is freed only after its pb was closed above.
  FF.avformat_free_context(oc);
}
