#include "FFmpeg_matroska.h"

#include "UnicodeProtocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

// ---- element IDs -------------------------------------------------------------------

constexpr std::uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kTracksId = 0x1654AE6B;
constexpr std::uint32_t kCrc32Id = 0xBF;
constexpr std::uint32_t kVoidId = 0xEC;
constexpr std::uint32_t kTrackEntryId = 0xAE;
constexpr std::uint32_t kVideoId = 0xE0;
constexpr std::uint32_t kProjectionId = 0x7670;
constexpr std::uint32_t kProjectionTypeId = 0x7671;
constexpr std::uint32_t kProjectionPrivateId = 0x7672;
constexpr std::uint32_t kProjectionYawId = 0x7673;
constexpr std::uint32_t kProjectionPitchId = 0x7674;
constexpr std::uint32_t kProjectionRollId = 0x7675;

constexpr std::uint64_t kEquirectangular = 1;
// The muxer's Tracks of a few streams take a few hundred bytes: anything
// near this size is not a Tracks element we wrote.
constexpr std::uint64_t kMaxTracksSize = 1u << 20;
// The roll goes through 16.16 fixed point and a double: a quarter turn comes
// back far closer than this.
constexpr double kRollTolerance = 0.01;

// ---- EBML ------------------------------------------------------------------------------

// An element's header: its ID (marker bits kept, as IDs are written) and
// its data size, none when the size is "unknown".
struct THeader {
  std::uint32_t Id = 0;
  int IdLength = 0;
  int SizeLength = 0;
  std::optional<std::uint64_t> Size;
  int Length() const { return IdLength + SizeLength; }
};

// The length of a variable-length number from its first byte; 0 when the
// byte starts no valid number.
int VintLength(std::uint8_t first) { return first ? std::countl_zero(first) + 1 : 0; }

std::optional<THeader> ParseHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  THeader h;
  h.IdLength = VintLength(bytes[0]);
  if (h.IdLength == 0 || h.IdLength > 4 || bytes.size() < std::size_t(h.IdLength) + 1) return std::nullopt;
  for (int i = 0; i < h.IdLength; ++i) h.Id = (h.Id << 8) | bytes[std::size_t(i)];
  const std::uint8_t first = bytes[std::size_t(h.IdLength)];
  h.SizeLength = VintLength(first);
  if (h.SizeLength == 0 || bytes.size() < std::size_t(h.Length())) return std::nullopt;
  std::uint64_t size = first & (0xFFu >> h.SizeLength);
  for (int i = 1; i < h.SizeLength; ++i) size = (size << 8) | bytes[std::size_t(h.IdLength + i)];
  const std::uint64_t unknown = (std::uint64_t(1) << (7 * h.SizeLength)) - 1;
  if (size != unknown) h.Size = size;
  return h;
}

// Writes `value` as a variable-length number of exactly `length` bytes.
void WriteVint(std::uint8_t* at, int length, std::uint64_t value) {
  for (int i = length - 1; i >= 0; --i, value >>= 8) at[i] = std::uint8_t(value);
  at[0] |= std::uint8_t(0x80u >> (length - 1));
}

std::uint64_t ReadUnsigned(std::span<const std::uint8_t> data) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : data) value = (value << 8) | b;
  return value;
}

std::optional<double> ReadFloat(std::span<const std::uint8_t> data) {
  if (data.empty()) return 0.0;
  if (data.size() == 4) return double(std::bit_cast<float>(std::uint32_t(ReadUnsigned(data))));
  if (data.size() == 8) return std::bit_cast<double>(ReadUnsigned(data));
  return std::nullopt;
}

// One child element inside a buffer: where it starts, its header, its data.
struct TChild {
  std::size_t Offset = 0;
  THeader Header;
  std::span<std::uint8_t> Data;
  std::size_t Length() const { return std::size_t(Header.Length()) + Data.size(); }
};

// The children of a master element's data, in order; none when one of them
// does not fit in it (a layout we did not write).
std::optional<std::vector<TChild>> Children(std::span<std::uint8_t> data) {
  std::vector<TChild> children;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto h = ParseHeader(data.subspan(at));
    if (!h || !h->Size || *h->Size > data.size() - at - std::size_t(h->Length())) return std::nullopt;
    children.push_back({at, *h, data.subspan(at + std::size_t(h->Length()), std::size_t(*h->Size))});
    at += children.back().Length();
  }
  return children;
}

// Makes the element at `element` (inside `buffer`) a Void element of the
// same length, so that every size around it stays true.
void MakeVoid(std::span<std::uint8_t> buffer, const TChild& element) {
  std::uint8_t* start = buffer.data() + element.Offset;
  const std::size_t length = element.Length();
  // The Void's size field takes the bytes the longer ID leaves over.
  const int sizeLength = std::min(element.Header.IdLength - 1 + element.Header.SizeLength, 8);
  std::memset(start, 0, length);
  start[0] = std::uint8_t(kVoidId);
  WriteVint(start + 1, sizeLength, length - 1 - std::size_t(sizeLength));
}

// The Projection as the muxer writes it from the planted side data:
// equirectangular, 20 bytes of private data (the bounds, all 0), no yaw
// or pitch, and the roll.
TProjectionOutcome PatchProjection(std::span<std::uint8_t> buffer, const TChild& projection, double roll) {
  const auto children = Children(projection.Data);
  const TChild* type = nullptr;
  const TChild* privateData = nullptr;
  std::optional<double> storedRoll;
  bool planted = children.has_value();
  if (children)
    for (const TChild& c : *children) {
      switch (c.Header.Id) {
        case kProjectionTypeId:
          type = &c;
          planted = planted && c.Data.size() <= 8 && ReadUnsigned(c.Data) == kEquirectangular;
          break;
        case kProjectionPrivateId:
          privateData = &c;
          break;
        case kProjectionYawId:
        case kProjectionPitchId:
          planted = planted && ReadFloat(c.Data).value_or(1) == 0;
          break;
        case kProjectionRollId:
          storedRoll = ReadFloat(c.Data);
          break;
        default:
          planted = false;
      }
    }
  planted = planted && type && privateData && storedRoll && std::fabs(*storedRoll - roll) < kRollTolerance;
  if (!planted) {
    MakeVoid(buffer, projection);
    return TProjectionOutcome::Dropped;
  }
  // A rectangular projection is what readers take for a plain picture.
  std::fill(type->Data.begin(), type->Data.end(), std::uint8_t(0));
  // The private data of a rectangular projection must be absent.
  const std::size_t base = std::size_t(projection.Data.data() - buffer.data());
  MakeVoid(buffer, TChild{base + privateData->Offset, privateData->Header, privateData->Data});
  return TProjectionOutcome::Kept;
}

// Patches the planted projections inside the data of one Tracks element.
// False when nothing changed.
bool PatchTracks(std::span<std::uint8_t> tracks, const std::vector<double>& rolls,
                 std::vector<TProjectionOutcome>& outcomes) {
  const auto entries = Children(tracks);
  if (!entries) return false;
  bool changed = false;
  std::size_t next = 0;
  for (const TChild& entry : *entries) {
    if (entry.Header.Id != kTrackEntryId) continue;
    const auto fields = Children(entry.Data);
    if (!fields) continue;
    for (const TChild& field : *fields) {
      if (field.Header.Id != kVideoId) continue;
      const auto video = Children(field.Data);
      if (!video) continue;
      for (const TChild& v : *video) {
        if (v.Header.Id != kProjectionId || next >= rolls.size()) continue;
        const std::size_t offset = std::size_t(v.Data.data() - tracks.data()) - std::size_t(v.Header.Length());
        outcomes[next] = PatchProjection(tracks, TChild{offset, v.Header, v.Data}, rolls[next]);
        ++next;
        changed = true;
      }
    }
  }
  if (changed && !entries->empty() && entries->front().Header.Id == kCrc32Id && entries->front().Data.size() == 4) {
    // The CRC-32 covers the rest of the parent's data; a reader that checks
    // it would otherwise drop the whole Tracks element.
    const TChild& crc = entries->front();
    const std::span<const std::uint8_t> rest = tracks.subspan(crc.Length());
    const std::uint32_t value =
        FF.av_crc(FF.av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, rest.data(), rest.size()) ^ UINT32_MAX;
    for (int i = 0; i < 4; ++i) crc.Data[std::size_t(i)] = std::uint8_t(value >> (8 * i));
  }
  return changed;
}

// ---- the written file ---------------------------------------------------------------------

// The name the library opened for `url`, for a local file.
std::optional<std::string> LocalFileName(const char* url) {
  if (!url) return std::nullopt;
  const std::string_view name(url);
  if (IsUnicodeURL(name)) return URLToFileName(std::string(name));
  constexpr std::string_view filePrefix = "file:";
  if (name.substr(0, filePrefix.size()) == filePrefix) return std::string(name.substr(filePrefix.size()));
  return std::nullopt;
}

std::optional<THeader> ReadHeaderAt(std::ifstream& in, std::uint64_t offset) {
  std::uint8_t bytes[12] = {};
  in.clear();
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return ParseHeader(std::span<const std::uint8_t>(bytes, std::size_t(in.gcount())));
}

// Where the data of each level-1 Tracks element lies, and its size.
struct TTracksPlace {
  std::uint64_t DataOffset;
  std::uint64_t Size;
};

// Walks EBML header, Segment and the Segment's level-1 elements by their
// headers; the Tracks elements found, or none when the file is no Matroska
// as our muxer writes it.
std::optional<std::vector<TTracksPlace>> FindTracks(std::ifstream& in, std::uint64_t fileSize) {
  const auto ebml = ReadHeaderAt(in, 0);
  if (!ebml || ebml->Id != kEbmlHeaderId || !ebml->Size) return std::nullopt;
  const std::uint64_t segmentAt = std::uint64_t(ebml->Length()) + *ebml->Size;
  const auto segment = ReadHeaderAt(in, segmentAt);
  if (!segment || segment->Id != kSegmentId) return std::nullopt;
  std::uint64_t at = segmentAt + std::uint64_t(segment->Length());
  const std::uint64_t end = segment->Size ? std::min(fileSize, at + *segment->Size) : fileSize;
  std::vector<TTracksPlace> tracks;
  while (at < end) {
    const auto h = ReadHeaderAt(in, at);
    // A cluster of unknown size ends the walk: nothing after it is level 1.
    if (!h || !h->Size) break;
    const std::uint64_t data = at + std::uint64_t(h->Length());
    if (*h->Size > end - std::min(end, data)) break;
    if (h->Id == kTracksId) tracks.push_back({data, *h->Size});
    at = data + *h->Size;
  }
  return tracks;
}

}  // namespace

double ProjectionRoll(TUprightTurn turn) {
  constexpr double rolls[] = {0, -90, 180, 90};
  return rolls[static_cast<int>(turn)];
}

bool CanPatchWrittenFile(const AVFormatContext* oc) {
  if (!oc || !oc->pb || !(oc->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  const auto name = LocalFileName(oc->url);
  std::error_code ec;
  return name && std::filesystem::is_regular_file(*name, ec);
}

bool PlantProjectionRoll(AVStream& stream, double roll) {
  std::size_t size = 0;
  AVSphericalMapping* mapping = FF.av_spherical_alloc(&size);
  if (!mapping) return false;
  mapping->projection = AV_SPHERICAL_EQUIRECTANGULAR;
  mapping->roll = static_cast<std::int32_t>(std::lround(roll * 65536));
  if (FF.av_stream_add_side_data(&stream, AV_PKT_DATA_SPHERICAL, reinterpret_cast<std::uint8_t*>(mapping), size) <
      0) {
    FF.av_free(mapping);
    return false;
  }
  return true;
}

std::vector<TProjectionOutcome> MakeProjectionsRectangular(AVFormatContext* oc, const std::vector<double>& rolls) {
  std::vector<TProjectionOutcome> outcomes(rolls.size(), TProjectionOutcome::Missing);
  if (rolls.empty() || !oc || !oc->pb) return outcomes;
  const auto name = LocalFileName(oc->url);
  if (!name) return outcomes;
  // What the muxer wrote must be in the file before it is read back.
  FF.avio_flush(oc->pb);
  std::ifstream in(*name, std::ios::binary);
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(*name, ec);
  if (!in || ec) return outcomes;
  const auto places = FindTracks(in, fileSize);
  if (!places) return outcomes;

  const std::int64_t position = FF.avio_seek(oc->pb, 0, SEEK_CUR);
  for (const TTracksPlace& place : *places) {
    if (place.Size > kMaxTracksSize) continue;
    std::vector<std::uint8_t> tracks(place.Size);
    in.clear();
    in.seekg(std::streamoff(place.DataOffset));
    in.read(reinterpret_cast<char*>(tracks.data()), std::streamsize(tracks.size()));
    if (in.gcount() != std::streamsize(tracks.size())) continue;
    std::vector<TProjectionOutcome> found = outcomes;
    if (!PatchTracks(tracks, rolls, found)) continue;
    // Written through the muxer's own context: the file has one writer.
    if (FF.avio_seek(oc->pb, std::int64_t(place.DataOffset), SEEK_SET) < 0) continue;
    FF.avio_write(oc->pb, tracks.data(), int(tracks.size()));
    FF.avio_flush(oc->pb);
    if (oc->pb->error < 0) break;
    outcomes = found;
  }
  if (position >= 0) FF.avio_seek(oc->pb, position, SEEK_SET);
  return outcomes;
}
