// File names on their way to libavformat: local files become "file:" URLs
// (so a name can never select another protocol), and names the narrow
// encoding cannot hold take the engine's own "unicode" URL form, opened
// through an AVIOContext of ours.
#pragma once

#include "FFLoad.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The name to hand to the library.
std::string FileNameToURL(const std::string& fileName);
// The file name behind a name the library holds.
std::string URLToFileName(const std::string& url);
// Turns the routing of "unicode" URLs on; calling it again does nothing.
void RegisterUnicodeProtocol();

// ---- URL form --------------------------------------------------------------

// "unicode:utf8:" followed by the UTF-8 bytes of the file name.
inline constexpr std::string_view UnicodeURLPrefix = "unicode:utf8:";
// Schemes whose names the caller means as URLs: they go to the library as
// given, never as a local file.
inline constexpr std::string_view PassThroughSchemes = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

// At least one byte of name after the exact prefix.
bool IsUnicodeURL(std::string_view name);
// True once RegisterUnicodeProtocol has run: unicode URLs are then opened
// through TUnicodeIO by the helpers below.
bool UnicodeProtocolRegistered();

// ---- narrow encoding -----------------------------------------------------------
// The 8-bit encoding file names take on their way to the library. On Unix it
// is UTF-8 (QFile::encodeName / decodeName), so only malformed names lose
// characters; tests put a narrower codec in its place.

class TNarrowCodec {
 public:
  virtual ~TNarrowCodec() = default;
  // UTF-8 name -> narrow bytes; characters the encoding lacks are replaced.
  virtual std::string ToNarrow(const std::string& name) const = 0;
  // Narrow bytes -> UTF-8 name.
  virtual std::string FromNarrow(const std::string& narrow) const = 0;
};

// The codec in use.
const TNarrowCodec& NarrowCodec();
// Puts `codec` in place (nullptr restores the system's). The caller keeps it
// alive while it is in place.
void SetNarrowCodec(const TNarrowCodec* codec);

// ---- our own I/O ---------------------------------------------------------------

struct TAVIOContextDeleter {
  void operator()(AVIOContext* context) const;
};
using TAVIOContextPtr = std::unique_ptr<AVIOContext, TAVIOContextDeleter>;

// A file behind a unicode URL, opened with a file descriptor, and the
// AVIOContext that reads and writes it. The context goes to a format
// context's pb; this object stays the owner and must outlive that use.
class TUnicodeIO {
 public:
  // Opens the file named by `url` (everything after its second colon) with
  // AVIO_FLAG_READ, AVIO_FLAG_WRITE or AVIO_FLAG_READ_WRITE; writing creates
  // or truncates. Returns 0, or AVERROR(ENOENT) whatever the reason the file
  // would not open (the reason is logged).
  static int Open(const std::string& url, int flags, std::unique_ptr<TUnicodeIO>& io);

  ~TUnicodeIO();
  TUnicodeIO(const TUnicodeIO&) = delete;
  TUnicodeIO& operator=(const TUnicodeIO&) = delete;

  AVIOContext* Context() const { return FContext.get(); }
  const std::string& FileName() const { return FFileName; }

  // Flushes what was written and closes the file: 0, or the first error the
  // writes or the close met. Later calls do nothing and return 0.
  int Close();

  // The operations behind the context. Read gives the bytes read, AVERROR_EOF
  // at the end of the file, or -1; Write writes everything or returns -1;
  // Seek takes SEEK_SET/CUR/END (AVSEEK_FORCE ignored) or AVSEEK_SIZE and
  // gives the position or size, or -1.
  int Read(std::uint8_t* buffer, int size);
  int Write(const std::uint8_t* buffer, int size);
  std::int64_t Seek(std::int64_t position, int whence);

 private:
  TUnicodeIO(int fd, std::string fileName, bool writable);

  int FFd;
  std::string FFileName;
  bool FWritable;
  TAVIOContextPtr FContext;
};
using TUnicodeIOPtr = std::unique_ptr<TUnicodeIO>;

// ---- opening formats -------------------------------------------------------------

// Adds "protocol_whitelist"="file" to `options`, so that a name handed to
// avformat_open_input or avio_open2 cannot select any protocol but a local
// file. Returns av_dict_set's result.
int AddLocalOpenOptions(AVDictionary** options);

// The options for opening an input named by `url`: a file's content must not
// make the demuxer open other files or URLs. For a local name: no protocol
// but the local file and, unless the caller names the format, none of the
// demuxers that follow references inside the file (concat, hls, dash, imf).
// A URL the caller spelled out keeps the library's defaults.
void AddInputOpenOptions(const std::string& url, bool formatForced, AVDictionary** options);

// An owned option dictionary that starts with the local open options. Pass
// Address() to avformat_open_input / avio_open2: they leave in it the
// options nobody used.
class TLocalOpenOptions {
 public:
  TLocalOpenOptions();
  ~TLocalOpenOptions();
  TLocalOpenOptions(const TLocalOpenOptions&) = delete;
  TLocalOpenOptions& operator=(const TLocalOpenOptions&) = delete;
  AVDictionary** Address() { return &FOptions; }
  AVDictionary* Get() const { return FOptions; }

 private:
  AVDictionary* FOptions = nullptr;
};

// Readies `ic` (not yet opened) to open `url`: when url is a unicode URL and
// the routing is on, opens the file, sets ic->pb to our context and hands
// the owner to `io`. `io` must be destroyed only after avformat_close_input,
// or after a failed avformat_open_input (which frees ic but not pb). Returns
// 0 (with `io` empty when nothing was needed) or TUnicodeIO::Open's error.
int PrepareInputContext(AVFormatContext* ic, const std::string& url, TUnicodeIOPtr& io);

// Readies an output context whose file is `url`: for a unicode URL (routing
// on) opens the file for writing and sets oc->pb to our context with
// AVFMT_FLAG_CUSTOM_IO; the owner in `io` flushes and closes it, so destroy
// or Close() it after av_write_trailer and never before the last use of
// oc->pb. Returns 0 with `io` empty when the caller opens oc->pb itself (with
// the local open options), 0 with `io` set, or TUnicodeIO::Open's error.
int PrepareOutputContext(AVFormatContext* oc, const std::string& url, TUnicodeIOPtr& io);

// An input format context and the I/O of ours it may read through; the
// context is always closed before that I/O.
class TFormatInput {
 public:
  TFormatInput() = default;
  ~TFormatInput() { Close(); }
  TFormatInput(const TFormatInput&) = delete;
  TFormatInput& operator=(const TFormatInput&) = delete;

  // avformat_open_input for `url` after PrepareInputContext. `ic` may be a
  // context the caller allocated (interrupt callback, flags); it belongs to
  // this object from the call on, whether the open succeeds or not.
  int Open(const std::string& url, const AVInputFormat* format, AVDictionary** options,
           AVFormatContext* ic = nullptr);
  void Close();

  AVFormatContext* Context() const { return FContext; }
  TUnicodeIO* IO() const { return FIO.get(); }

 private:
  AVFormatContext* FContext = nullptr;
  TUnicodeIOPtr FIO;
};
