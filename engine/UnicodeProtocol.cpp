#include "UnicodeProtocol.h"

#include "FFLog.h"
#include "MyUtils.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view FilePrefix = "file:";
// The size libavformat's own file I/O buffers with.
constexpr int IOBufferSize = 32768;

std::atomic<bool> GRoutingOn{false};
std::atomic<const TNarrowCodec*> GNarrowCodec{nullptr};

class TSystemNarrowCodec final : public TNarrowCodec {
 public:
  std::string ToNarrow(const std::string& name) const override {
    const QByteArray bytes =
        QFile::encodeName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  std::string FromNarrow(const std::string& narrow) const override {
    const QByteArray bytes =
        QFile::decodeName(QByteArray(narrow.data(), static_cast<qsizetype>(narrow.size()))).toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
};

const TSystemNarrowCodec SystemCodec;

bool IsPassThroughScheme(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  std::string framed;
  framed.reserve(colon + 2);
  framed.append(":").append(name.substr(0, colon)).append(":");
  return PassThroughSchemes.find(framed) != std::string_view::npos;
}

// Drops everything up to and including the first colon, twice
// ("unicode:utf8:/a/b" -> "/a/b"). Without a colon nothing is dropped.
std::string DropSchemeWords(std::string_view url) {
  for (int i = 0; i < 2; ++i) {
    const auto colon = url.find(':');
    if (colon != std::string_view::npos) url.remove_prefix(colon + 1);
  }
  return std::string(url);
}

std::string ErrorText(int errorNumber) { return std::generic_category().message(errorNumber); }

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  return static_cast<TUnicodeIO*>(opaque)->Read(buffer, size);
}

int WritePacket(void* opaque, std::uint8_t* buffer, int size) {
  return static_cast<TUnicodeIO*>(opaque)->Write(buffer, size);
}

std::int64_t SeekPosition(void* opaque, std::int64_t position, int whence) {
  return static_cast<TUnicodeIO*>(opaque)->Seek(position, whence);
}

}  // namespace

// ---- URL form ----------------------------------------------------------------------

bool IsUnicodeURL(std::string_view name) {
  return name.size() > UnicodeURLPrefix.size() && name.substr(0, UnicodeURLPrefix.size()) == UnicodeURLPrefix;
}

bool UnicodeProtocolRegistered() { return GRoutingOn.load(); }

void RegisterUnicodeProtocol() { GRoutingOn.store(true); }

namespace {
// Names the narrow encoding cannot hold go through our own I/O as soon as
// avformat is there.
const int UnicodeRouteStep = AddPostLoadStep(libAvformat, [] { RegisterUnicodeProtocol(); });
}  // namespace

const TNarrowCodec& NarrowCodec() {
  const TNarrowCodec* codec = GNarrowCodec.load();
  return codec ? *codec : SystemCodec;
}

void SetNarrowCodec(const TNarrowCodec* codec) { GNarrowCodec.store(codec); }

std::string FileNameToURL(const std::string& fileName) {
  if (fileName.empty() || IsPassThroughScheme(fileName)) return fileName;
  // The library reads "a:b.mp4" as protocol "a": it only ever gets absolute
  // paths, behind "file:" so that no name selects another protocol.
  const std::string path = ExpandFileNameW(fileName);
  const TNarrowCodec& codec = NarrowCodec();
  std::string narrow = codec.ToNarrow(path);
  if (codec.FromNarrow(narrow) != path) return std::string(UnicodeURLPrefix) + path;
  return std::string(FilePrefix) + narrow;
}

std::string URLToFileName(const std::string& url) {
  if (IsUnicodeURL(url)) return DropSchemeWords(url);
  const std::string_view name(url);
  if (name.substr(0, FilePrefix.size()) == FilePrefix)
    return NarrowCodec().FromNarrow(std::string(name.substr(FilePrefix.size())));
  return NarrowCodec().FromNarrow(url);
}

// ---- TUnicodeIO ----------------------------------------------------------------------

void TAVIOContextDeleter::operator()(AVIOContext* context) const {
  if (!context) return;
  // The library may have replaced the buffer we gave it: free the current one.
  FF.av_freep(&context->buffer);
  FF.avio_context_free(&context);
}

TUnicodeIO::TUnicodeIO(int fd, std::string fileName, bool writable)
    : FFd(fd), FFileName(std::move(fileName)), FWritable(writable) {}

TUnicodeIO::~TUnicodeIO() { Close(); }

int TUnicodeIO::Open(const std::string& url, int flags, TUnicodeIOPtr& io) {
  io.reset();
  std::string fileName = DropSchemeWords(url);
  const bool writable = (flags & AVIO_FLAG_WRITE) != 0;
  int openFlags = O_CLOEXEC;
  if (writable)
    openFlags |= ((flags & AVIO_FLAG_READ) ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else
    openFlags |= O_RDONLY;

  int fd = -1;
  int error = ENOENT;
  if (!fileName.empty()) {
    do fd = ::open(fileName.c_str(), openFlags, 0666);
    while (fd < 0 && errno == EINTR);
    error = errno;
    // A folder opens read-only here, but it is no file to read.
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      error = EISDIR;
    }
  }
  if (fd < 0) {
    // The library's caller only learns "not found"; the log keeps the reason.
    LogMessage(nullptr, llError, FormatText("Open file %s error: %s", fileName, ErrorText(error)));
    return AVERROR(ENOENT);
  }

  // The constructor is private: only Open makes these, always owned at once.
  TUnicodeIOPtr owner(new TUnicodeIO(fd, std::move(fileName), writable));
  auto* buffer = static_cast<unsigned char*>(FF.av_malloc(IOBufferSize));
  if (!buffer) return AVERROR(ENOMEM);
  AVIOContext* context = FF.avio_alloc_context(buffer, IOBufferSize, writable ? 1 : 0, owner.get(),
                                               ReadPacket, WritePacket, SeekPosition);
  if (!context) {
    FF.av_free(buffer);
    return AVERROR(ENOMEM);
  }
  owner->FContext.reset(context);
  io = std::move(owner);
  return 0;
}

int TUnicodeIO::Close() {
  int result = 0;
  if (FContext) {
    if (FWritable) {
      FF.avio_flush(FContext.get());
      if (FContext->error < 0) result = FContext->error;
    }
    FContext.reset();
  }
  if (FFd >= 0) {
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
    if (::close(FFd) != 0 && FWritable && result == 0) result = AVERROR(errno);
    FFd = -1;
  }
  return result;
}

int TUnicodeIO::Read(std::uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  for (;;) {
    const ssize_t count = ::read(FFd, buffer, static_cast<std::size_t>(size));
    if (count > 0) return static_cast<int>(count);
    // libavformat 5.1 takes 0 for "no data yet" on a stream: the end is AVERROR_EOF.
    if (count == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    LogMessage(nullptr, llError, FormatText("Read file %s error: %s", FFileName, ErrorText(errno)));
    return -1;
  }
}

int TUnicodeIO::Write(const std::uint8_t* buffer, int size) {
  if (size < 0) return -1;
  // libavformat ignores a short count, so whatever is left must be written
  // here or reported as a failure.
  std::size_t done = 0;
  const auto total = static_cast<std::size_t>(size);
  while (done < total) {
    const ssize_t count = ::write(FFd, buffer + done, total - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    LogMessage(nullptr, llError,
               FormatText("Write file %s error: %s", FFileName, ErrorText(count < 0 ? errno : EIO)));
    return -1;
  }
  return size;
}

std::int64_t TUnicodeIO::Seek(std::int64_t position, int whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(FFd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const off_t result = ::lseek(FFd, static_cast<off_t>(position), whence);
  return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

// ---- opening formats -------------------------------------------------------------------

int AddLocalOpenOptions(AVDictionary** options) {
  return FF.av_dict_set(options, "protocol_whitelist", "file", 0);
}

TLocalOpenOptions::TLocalOpenOptions() { AddLocalOpenOptions(&FOptions); }

TLocalOpenOptions::~TLocalOpenOptions() { FF.av_dict_free(&FOptions); }

int PrepareInputContext(AVFormatContext* ic, const std::string& url, TUnicodeIOPtr& io) {
  io.reset();
  if (!ic || ic->pb || !UnicodeProtocolRegistered() || !IsUnicodeURL(url)) return 0;
  // Our context goes on pb rather than through io_open: handing it back
  // through io_open for the main input crashes when the input is closed.
  const int result = TUnicodeIO::Open(url, AVIO_FLAG_READ, io);
  if (result < 0) return result;
  ic->pb = io->Context();
  ic->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

int PrepareOutputContext(AVFormatContext* oc, const std::string& url, TUnicodeIOPtr& io) {
  io.reset();
  if (!oc || oc->pb || !UnicodeProtocolRegistered() || !IsUnicodeURL(url)) return 0;
  if (oc->oformat && (oc->oformat->flags & AVFMT_NOFILE)) return 0;
  const int result = TUnicodeIO::Open(url, AVIO_FLAG_WRITE, io);
  if (result < 0) return result;
  oc->pb = io->Context();
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

// ---- TFormatInput ----------------------------------------------------------------------

int TFormatInput::Open(const std::string& url, const AVInputFormat* format, AVDictionary** options,
                       AVFormatContext* ic) {
  Close();
  if (!ic) ic = FF.avformat_alloc_context();
  if (!ic) return AVERROR(ENOMEM);
  int result = PrepareInputContext(ic, url, FIO);
  if (result < 0) {
    FF.avformat_free_context(ic);
    return result;
  }
  result = FF.avformat_open_input(&ic, url.c_str(), format, options);
  if (result < 0) {
    // The failed open freed ic but left our pb to us.
    FIO.reset();
    return result;
  }
  FContext = ic;
  return 0;
}

void TFormatInput::Close() {
  if (FContext) FF.avformat_close_input(&FContext);
  FIO.reset();
}

// ---- what a local input may open --------------------------------------------------------

namespace {

// Only names that reach the local file protocol (plain paths and our own
// unicode form) are held to local files; a URL the caller spelled out keeps
// the library's defaults.
bool IsLocalURL(const std::string& url) { return url.compare(0, 5, "file:") == 0 || IsUnicodeURL(url); }

// Demuxers that open further files or URLs named inside the file: concat
// lists, playlists, manifests, compositions.
constexpr std::string_view ReferencingDemuxers[] = {"concat", "hls", "dash", "imf"};

// Every demuxer of the loaded libavformat but those, as a format whitelist.
const std::string& SelfContainedDemuxers() {
  static const std::string names = [] {
    std::string list;
    void* opaque = nullptr;
    while (const AVInputFormat* format = FF.av_demuxer_iterate(&opaque)) {
      const std::string_view name = format->name ? format->name : "";
      if (name.empty() || std::find(std::begin(ReferencingDemuxers), std::end(ReferencingDemuxers), name) !=
                              std::end(ReferencingDemuxers))
        continue;
      if (!list.empty()) list += ',';
      list += name;
    }
    return list;
  }();
  return names;
}

}  // namespace

void AddInputOpenOptions(const std::string& url, bool formatForced, AVDictionary** options) {
  if (!IsLocalURL(url)) return;
  AddLocalOpenOptions(options);
  if (!formatForced) FF.av_dict_set(options, "format_whitelist", SelfContainedDemuxers().c_str(), 0);
}
