#include "FFUtils.h"

#include "FFLoad.h"
#include "FFUtils_saturate.h"
#include "MyUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>

// ---- error and time-stamp texts ---------------------------------------------

namespace {

constexpr TErrorTextRow SameAs(std::int32_t code, std::int32_t other) {
  return {code, nullptr, other};
}

// The texts the system has always shown, whatever the C library of the
// machine would say: 9 tag errors, 129 C error numbers, 62 WinSock codes.
constexpr TErrorTextRow kErrorTexts[] = {
    // FFmpeg's tag errors (tag bytes lowest first).
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},         // 0xF8 M U X
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},       // 0xF8 S T R
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},   // 0xF8 P R O
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},     // 0xF8 D E M
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},       // 0xF8 F I L
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},  // 0xF8 B S F
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},  // P A W E
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},     // 0xF8 E N C
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},     // 0xF8 D E C
    // Negated C error numbers; -22, -32, -33 and -42 read as FFmpeg means them.
    {-1, "Operation not permitted"},
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted function call"},
    {-5, "I/O error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file number"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-15, "Block device required"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, "Text file busy"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "End of file"},
    {-33, "Number syntax expected in filename"},
    {-34, "Math result not representable"},
    {-35, "Resource deadlock would occur"},
    {-36, "File name too long"},
    {-37, "No record locks available"},
    {-38, "Function not implemented"},
    {-39, "Directory not empty"},
    {-40, "Too many symbolic links encountered"},
    {-42, "Unknown format"},
    {-43, "Identifier removed"},
    {-44, "Channel number out of range"},
    {-45, "Level 2 not synchronized"},
    {-46, "Level 3 halted"},
    {-47, "Level 3 reset"},
    {-48, "Link number out of range"},
    {-49, "Protocol driver not attached"},
    {-50, "No CSI structure available"},
    {-51, "Level 2 halted"},
    {-52, "Invalid exchange"},
    {-53, "Invalid request descriptor"},
    {-54, "Exchange full"},
    {-55, "No anode"},
    {-56, "Invalid request code"},
    {-57, "Invalid slot"},
    {-59, "Bad font file format"},
    {-60, "Device not a stream"},
    {-61, "No data available"},
    {-62, "Timer expired"},
    {-63, "Out of streams resources"},
    {-64, "Machine is not on the network"},
    {-65, "Package not installed"},
    {-66, "Object is remote"},
    {-67, "Link has been severed"},
    {-68, "Advertise error"},
    {-69, "Srmount error"},
    {-70, "Communication error on send"},
    {-71, "Protocol error"},
    {-72, "Multihop attempted"},
    {-73, "RFS specific error"},
    {-74, "Not a data message"},
    {-75, "Value too large for defined data type"},
    {-76, "Name not unique on network"},
    {-77, "File descriptor in bad state"},
    {-78, "Remote address changed"},
    {-79, "Can not access a needed shared library"},
    {-80, "Accessing a corrupted shared library"},
    {-81, ".lib section in a.out corrupted"},
    {-82, "Attempting to link in too many shared libraries"},
    {-83, "Cannot exec a shared library directly"},
    {-84, "Illegal byte sequence"},
    {-85, "Interrupted system call should be restarted"},
    {-86, "Streams pipe error"},
    {-87, "Too many users"},
    {-88, "Socket operation on non-socket"},
    {-89, "Destination address required"},
    {-90, "Message too long"},
    {-91, "Protocol wrong type for socket"},
    {-92, "Protocol not available"},
    {-93, "Protocol not supported"},
    {-94, "Socket type not supported"},
    {-95, "Operation not supported on transport endpoint"},
    {-96, "Protocol family not supported"},
    {-97, "Address family not supported by protocol"},
    {-98, "Address already in use"},
    {-99, "Cannot assign requested address"},
    {-100, "Network is down"},
    {-101, "Network is unreachable"},
    {-102, "Network dropped connection because of reset"},
    {-103, "Software caused connection abort"},
    {-104, "Connection reset by peer"},
    {-105, "No buffer space available"},
    {-106, "Transport endpoint is already connected"},
    {-107, "Transport endpoint is not connected"},
    {-108, "Cannot send after transport endpoint shutdown"},
    {-109, "Too many references: cannot splice"},
    {-110, "Connection timed out"},
    {-111, "Connection refused"},
    {-112, "Host is down"},
    {-113, "No route to host"},
    {-114, "Operation already in progress"},
    {-115, "Operation now in progress"},
    {-116, "Stale NFS file handle"},
    {-117, "Structure needs cleaning"},
    {-118, "Not a XENIX named type file"},
    {-119, "No XENIX semaphores available"},
    {-120, "Is a named type file"},
    {-121, "Remote I/O error"},
    {-122, "Quota exceeded"},
    {-123, "No medium found"},
    {-124, "Wrong medium type"},
    {-125, "Operation Canceled"},
    {-126, "Required key not available"},
    {-127, "Key has expired"},
    {-128, "Key has been revoked"},
    {-129, "Key was rejected by service"},
    {-130, "Owner died"},
    {-131, "State not recoverable"},
    // Negated WinSock codes: those with a C equivalent share its text, the
    // others read as the constant's name.
    SameAs(-10004, -4),
    SameAs(-10009, -9),
    SameAs(-10013, -13),
    SameAs(-10014, -14),
    SameAs(-10022, -22),
    SameAs(-10024, -24),
    {-10035, "WSAEWOULDBLOCK"},
    SameAs(-10036, -115),
    SameAs(-10037, -114),
    SameAs(-10038, -88),
    SameAs(-10039, -89),
    SameAs(-10040, -90),
    SameAs(-10041, -91),
    SameAs(-10042, -92),
    SameAs(-10043, -93),
    SameAs(-10044, -94),
    SameAs(-10045, -95),
    SameAs(-10046, -96),
    SameAs(-10047, -97),
    SameAs(-10048, -98),
    SameAs(-10049, -99),
    SameAs(-10050, -100),
    SameAs(-10051, -101),
    SameAs(-10052, -102),
    SameAs(-10053, -103),
    SameAs(-10054, -104),
    SameAs(-10055, -105),
    SameAs(-10056, -106),
    SameAs(-10057, -107),
    SameAs(-10058, -108),
    SameAs(-10059, -109),
    SameAs(-10060, -110),
    SameAs(-10061, -111),
    SameAs(-10062, -40),
    SameAs(-10063, -36),
    SameAs(-10064, -112),
    SameAs(-10065, -113),
    SameAs(-10066, -39),
    {-10067, "WSAEPROCLIM"},
    SameAs(-10068, -87),
    SameAs(-10069, -122),
    SameAs(-10070, -116),
    SameAs(-10071, -66),
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-10101, "WSAEDISCON"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
};

// Codes FFmpeg introduced for meanings the C error numbers above used to
// carry; without these rows they would fall to the libraries' wording.
constexpr TErrorTextRow kLaterLibraryCodes[] = {
    SameAs(AVERROR_INVALIDDATA, -22),
    SameAs(AVERROR_EOF, -32),
    SameAs(AVERROR_EXIT, -4),
};

constexpr const TErrorTextRow* FindRow(std::span<const TErrorTextRow> rows, int code) {
  for (const auto& row : rows)
    if (row.Code == code) return &row;
  return nullptr;
}

// A shared text must point at a row that has one of its own, and a code may
// appear once only.
constexpr bool RowsAreConsistent() {
  for (std::size_t i = 0; i < std::size(kErrorTexts); ++i) {
    for (std::size_t j = i + 1; j < std::size(kErrorTexts); ++j)
      if (kErrorTexts[i].Code == kErrorTexts[j].Code) return false;
  }
  for (std::span<const TErrorTextRow> rows : {std::span<const TErrorTextRow>(kErrorTexts),
                                              std::span<const TErrorTextRow>(kLaterLibraryCodes)}) {
    for (const auto& row : rows) {
      if (row.Text) continue;
      const TErrorTextRow* target = FindRow(kErrorTexts, row.SameTextAs);
      if (!target || !target->Text) return false;
    }
  }
  for (const auto& row : kLaterLibraryCodes)
    if (FindRow(kErrorTexts, row.Code)) return false;
  return true;
}

static_assert(std::size(kErrorTexts) == 200);
static_assert(RowsAreConsistent());

const char* RowText(const TErrorTextRow* row) {
  if (!row) return nullptr;
  return row->Text ? row->Text : FindRow(kErrorTexts, row->SameTextAs)->Text;
}

}  // namespace

std::span<const TErrorTextRow> ErrorTextRows() { return kErrorTexts; }

const char* ErrorTableText(int code) {
  if (const char* text = RowText(FindRow(kErrorTexts, code))) return text;
  return RowText(FindRow(kLaterLibraryCodes, code));
}

std::string PrintError(const std::string& name, int code) {
  if (const char* text = ErrorTableText(code)) return name + ": " + text;
  // Only negative codes are errors: av_strerror would call 0 "Success".
  if (code < 0 && FFLoader().LibLoaded(libAvutil)) {
    char text[256];
    // For a code it does not know av_strerror writes its own "Error number"
    // text but answers below zero; ours below is the same.
    if (FF.av_strerror(code, text, sizeof text) >= 0) return name + ": " + text;
  }
  return name + ": " + FormatText("Error number %d occurred", code);
}

std::string FormatTimestamp(std::int64_t us) {
  if (us == AV_NOPTS_VALUE) return "N/A";
  // Truncating division: a negative time gives each part its own minus sign
  // ("00:00:-01.-500" for -1.5 s), as the preview caption always showed.
  const std::int64_t seconds = us / 1000000;
  const long long hours = seconds / 60 / 60;
  const long long minutes = seconds / 60 % 60;
  const long long secs = seconds % 60;
  const long long ms = us % 1000000 * 1000 / 1000000;
  char text[96];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld.%.3lld", hours, minutes, secs, ms);
  return text;
}

// ---- time-stamp correction of decoded pictures ------------------------------

void InitPtsCorrection(TPtsCorrection& ctx) {
  ctx.FaultyPtsCount = 0;
  ctx.FaultyDtsCount = 0;
  ctx.LastPts = INT64_MIN;
  ctx.LastDts = INT64_MIN;
}

std::int64_t GuessCorrectPts(TPtsCorrection& ctx, std::int64_t reorderedPts, std::int64_t dts) {
  const bool hasPts = reorderedPts != AV_NOPTS_VALUE;
  const bool hasDts = dts != AV_NOPTS_VALUE;
  if (hasPts) {
    if (reorderedPts <= ctx.LastPts) ++ctx.FaultyPtsCount;
    ctx.LastPts = reorderedPts;
  }
  if (hasDts) {
    if (dts <= ctx.LastDts) ++ctx.FaultyDtsCount;
    ctx.LastDts = dts;
  }
  if (hasPts && (ctx.FaultyPtsCount <= ctx.FaultyDtsCount || !hasDts)) return reorderedPts;
  return dts;
}

// ---- whole-file reader ---------------------------------------------------------

namespace {

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int ReadWholeFile(const std::string& fileName, std::uint8_t*& buffer, int& size) {
  buffer = nullptr;
  size = 0;
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) return -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file.get());
  // The size with its closing zero byte must fit the 32-bit result; an
  // unsizable file (a pipe, some folders) is refused, never read as empty.
  if (length < 0 || length > INT_MAX - 1) return -1;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return -1;
  auto* data = static_cast<std::uint8_t*>(FF.av_malloc(static_cast<std::size_t>(length) + 1));
  if (!data) return AVERROR(ENOMEM);
  const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(length), file.get());
  data[got] = 0;
  buffer = data;
  size = static_cast<int>(got) + 1;
  return 0;
}

// ---- metadata, codec and media-type names ----------------------------------------

std::string GetMetadataValue(const AVDictionary* metadata, const std::string& key,
                             std::string_view defaultValue) {
  const AVDictionaryEntry* entry = FF.av_dict_get(metadata, key.c_str(), nullptr, 0);
  if (entry && entry->value) return entry->value;
  return std::string(defaultValue);
}

namespace {


}  // namespace

std::string GetCodecName(AVCodecID id, std::uint32_t codecTag, bool encoder) {
  const AVCodec* codec = encoder ? FF.avcodec_find_encoder(id) : FF.avcodec_find_decoder(id);
  if (codec) {
    std::string name = codec->name ? codec->name : "";
    const std::string longName(TrimText(codec->long_name ? codec->long_name : ""));
    if (!longName.empty()) name += "(" + longName + ")";
    return name;
  }
  // The library's pseudo codec of a raw MPEG-2 transport stream has no coder.
  if (id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // Codec contexts no longer carry a demuxer-given codec name, so the tag is
  // all that is left to name the stream by.
  char tag[4];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    tag[i] = static_cast<char>((codecTag >> (8 * i)) & 0xFF);
    const auto ch = static_cast<unsigned char>(tag[i]);
    if (ch < 32 || ch > 126) printable = false;
  }
  char text[64];
  if (printable)
    std::snprintf(text, sizeof text, "%c%c%c%c / 0x%04X", tag[0], tag[1], tag[2], tag[3],
                  static_cast<unsigned>(codecTag));
  else
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(codecTag));
  return text;
}

std::string MediaTypeName(int mediaType) {
  // Indexed by FFmpeg's AVMediaType (video 0 to attachment 4).
  constexpr const char* kNames[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
  if (mediaType < 0 || mediaType >= static_cast<int>(std::size(kNames))) return "Unknown";
  return kNames[mediaType];
}

// ---- the kind of a stream ------------------------------------------------------------

AVMediaType StreamKind(const AVStream* stream) {
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return AVMEDIA_TYPE_ATTACHMENT;
  return stream->codecpar->codec_type;
}

// ---- time bases and the file's span -----------------------------------------------

AVRational UsableTimeBase(AVRational timeBase) {
  if (timeBase.den == 0) timeBase.den = timeBase.num;
  if (timeBase.den == 0) timeBase.den = 1;
  return timeBase;
}

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

struct TStreamSpan {
  unsigned Index = 0;
  std::int64_t Start = 0;                   // microseconds
  std::int64_t Duration = AV_NOPTS_VALUE;   // the stream's own, in microseconds
  std::int64_t End = 0;                     // Start while nothing tells
  bool EndKnown = false;
};

struct TStreamGroup {
  std::size_t First = 0;  // into the spans sorted by start
  std::size_t Count = 0;
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool EndKnown = false;
};

// The streams that have a start, each reaching as far as its stamps are
// known to go.
std::vector<TStreamSpan> StreamSpans(const AVFormatContext* ic, std::int64_t thresholdUs) {
  std::vector<TStreamSpan> spans;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->start_time == AV_NOPTS_VALUE) continue;
    const AVRational tb = UsableTimeBase(st->time_base);
    TStreamSpan span;
    span.Index = i;
    span.Start = FF.av_rescale_q(st->start_time, tb, MicrosecondBase);
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      span.Duration = FF.av_rescale_q(st->duration, tb, MicrosecondBase);
    span.End = span.Start;
    spans.push_back(span);
  }
  if (spans.size() < 2) return spans;

  const auto [first, last] = std::minmax_element(
      spans.begin(), spans.end(), [](const TStreamSpan& a, const TStreamSpan& b) { return a.Start < b.Start; });
  const std::int64_t earliest = first->Start;
  const std::int64_t latest = last->Start;
  // ASF writes the file's play time into every stream: one duration that all
  // streams share while their starts lie apart is the file's, counted from
  // its first stamp, and tells nothing of where each stream ends.
  std::int64_t shared = AV_NOPTS_VALUE;
  int withDuration = 0;
  bool same = true;
  for (const TStreamSpan& span : spans) {
    if (span.Duration == AV_NOPTS_VALUE) continue;
    ++withDuration;
    if (shared == AV_NOPTS_VALUE)
      shared = span.Duration;
    else if (span.Duration != shared)
      same = false;
  }
  const bool fileWide = withDuration >= 2 && same && Distance(latest, earliest) > thresholdUs &&
                        SaturatingAdd(earliest, shared) >= latest;
  std::int64_t fileEnd = AV_NOPTS_VALUE;
  if (fileWide)
    fileEnd = SaturatingAdd(earliest, shared);
  else if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0)
    fileEnd = SaturatingAdd(ic->start_time != AV_NOPTS_VALUE ? ic->start_time : earliest, ic->duration);
  // A stream without a length of its own is taken to last as long as what
  // follows the last start holds: a clock that jumped moved a whole stream,
  // and a late track ends with the file.
  const std::int64_t tail = fileEnd != AV_NOPTS_VALUE && fileEnd > latest ? fileEnd - latest : AV_NOPTS_VALUE;
  for (TStreamSpan& span : spans) {
    if (!fileWide && span.Duration != AV_NOPTS_VALUE) {
      span.End = SaturatingAdd(span.Start, span.Duration);
      span.EndKnown = true;
    } else if (tail != AV_NOPTS_VALUE) {
      span.End = SaturatingAdd(span.Start, tail);
      span.EndKnown = true;
    }
  }
  return spans;
}

// Spans sorted by start, each joining the group before it when it starts
// within the threshold of that group's end.
std::vector<TStreamGroup> GroupSpans(const std::vector<TStreamSpan>& sorted, std::int64_t thresholdUs) {
  std::vector<TStreamGroup> groups;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TStreamSpan& span = sorted[i];
    if (groups.empty() || span.Start > SaturatingAdd(groups.back().End, thresholdUs))
      groups.push_back({i, 0, span.Start, span.End, false});
    TStreamGroup& group = groups.back();
    ++group.Count;
    group.End = std::max(group.End, span.End);
    group.EndKnown = group.EndKnown || span.EndKnown;
  }
  return groups;
}

}  // namespace

TFileSpan SoundFileSpan(const AVFormatContext* ic, std::int64_t thresholdUs) {
  TFileSpan result;
  result.StartTime = ic->start_time;
  result.Duration = ic->duration;
  result.OutOfLine.assign(ic->nb_streams, false);
  thresholdUs = std::max<std::int64_t>(thresholdUs, 0);

  std::vector<TStreamSpan> spans = StreamSpans(ic, thresholdUs);
  std::stable_sort(spans.begin(), spans.end(),
                   [](const TStreamSpan& a, const TStreamSpan& b) { return a.Start < b.Start; });
  const std::vector<TStreamGroup> groups = GroupSpans(spans, thresholdUs);
  if (groups.size() < 2) return result;

  const TStreamGroup* chosen = &groups.front();
  for (const TStreamGroup& group : groups) {
    if (group.Count > chosen->Count ||
        (group.Count == chosen->Count && Distance(group.Start, 0) < Distance(chosen->Start, 0)))
      chosen = &group;
  }
  std::int64_t end = chosen->End;
  bool endKnown = chosen->EndKnown;
  bool containerSpansOthers = false;
  const bool containerKnown = ic->start_time != AV_NOPTS_VALUE && ic->duration != AV_NOPTS_VALUE;
  const std::int64_t containerEnd = containerKnown ? SaturatingAdd(ic->start_time, ic->duration) : 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i >= chosen->First && i < chosen->First + chosen->Count) continue;
    result.OutOfLine[spans[i].Index] = true;
    if (containerKnown && spans[i].Start <= containerEnd && spans[i].End >= ic->start_time)
      containerSpansOthers = true;
  }
  // The container's own length counts only where it does not reach over the
  // streams that are out of line.
  if (containerKnown && !containerSpansOthers) {
    end = std::max(end, containerEnd);
    endKnown = true;
  }
  result.StartTime = chosen->Start;
  result.Duration = endKnown ? Distance(end, chosen->Start) : AV_NOPTS_VALUE;
  return result;
}
