#include "FFmpeg_matroska.h"

#include "UnicodeProtocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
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

// Makes the `length` bytes at `start`, an element whose header takes
// `headerLength` of them, a Void element of the same length, so that every
// size around it stays true. Only the header changes: what the element held
// is the Void's data, which readers skip.
void MakeVoid(std::uint8_t* start, int headerLength, std::uint64_t length) {
  const int sizeLength = std::min(headerLength - 1, 8);
  start[0] = std::uint8_t(kVoidId);
  WriteVint(start + 1, sizeLength, length - 1 - std::uint64_t(sizeLength));
}

int VoidHeaderLength(int headerLength) { return 1 + std::min(headerLength - 1, 8); }

// The type and private data of a Projection as the muxer writes it from the
// planted side data: equirectangular, 20 bytes of private data (the bounds,
// all 0), no yaw or pitch, and the roll. None for any other.
struct TPlantedFields {
  TChild Type, Private;
};

std::optional<TPlantedFields> PlantedFields(std::span<std::uint8_t> projectionData, double roll) {
  const auto children = Children(projectionData);
  if (!children) return std::nullopt;
  std::optional<TChild> type, privateData;
  std::optional<double> storedRoll;
  for (const TChild& c : *children) {
    switch (c.Header.Id) {
      case kProjectionTypeId:
        if (c.Data.size() > 8 || ReadUnsigned(c.Data) != kEquirectangular) return std::nullopt;
        type = c;
        break;
      case kProjectionPrivateId:
        privateData = c;
        break;
      case kProjectionYawId:
      case kProjectionPitchId:
        if (ReadFloat(c.Data).value_or(1) != 0) return std::nullopt;
        break;
      case kProjectionRollId:
        storedRoll = ReadFloat(c.Data);
        break;
      default:
        return std::nullopt;
    }
  }
  if (!type || !privateData || !storedRoll || std::fabs(*storedRoll - roll) >= kRollTolerance) return std::nullopt;
  return TPlantedFields{*type, *privateData};
}

// A planted projection made rectangular, its roll kept.
void MakeRectangular(const TPlantedFields& fields) {
  // A rectangular projection is what readers take for a plain picture.
  std::fill(fields.Type.Data.begin(), fields.Type.Data.end(), std::uint8_t(0));
  // The private data of a rectangular projection must be absent.
  MakeVoid(fields.Private.Data.data() - fields.Private.Header.Length(), fields.Private.Header.Length(),
           fields.Private.Length());
}

TPlantedLayout::TElement ElementAt(const TChild& c, std::span<const std::uint8_t> tracks, std::uint64_t base) {
  const auto offset = std::uint64_t(c.Data.data() - tracks.data()) - std::uint64_t(c.Header.Length());
  return {base + offset, c.Header.Length(), c.Length(), false};
}

// The CRC-32 and the projections in the data of a Tracks element that lies
// at `base` in the file; none when its children do not fit in it.
std::optional<TPlantedLayout> WalkTracks(std::span<std::uint8_t> tracks, std::uint64_t base,
                                         const std::vector<double>& rolls) {
  const auto entries = Children(tracks);
  if (!entries) return std::nullopt;
  TPlantedLayout layout;
  layout.TracksData = base;
  layout.TracksSize = tracks.size();
  if (!entries->empty() && entries->front().Data.size() == 4) {
    const std::uint32_t id = entries->front().Header.Id;
    if (id == kCrc32Id || id == kVoidId) layout.CrcSlot = ElementAt(entries->front(), tracks, base);
    layout.HasCrc = id == kCrc32Id;
  }
  for (const TChild& entry : *entries) {
    if (entry.Header.Id != kTrackEntryId) continue;
    const auto fields = Children(entry.Data);
    if (!fields) continue;
    for (const TChild& field : *fields) {
      if (field.Header.Id != kVideoId) continue;
      const auto video = Children(field.Data);
      if (!video) continue;
      for (const TChild& v : *video) {
        if (v.Header.Id != kProjectionId || layout.Projections.size() >= rolls.size()) continue;
        TPlantedLayout::TElement element = ElementAt(v, tracks, base);
        element.AsPlanted = PlantedFields(v.Data, rolls[layout.Projections.size()]).has_value();
        layout.Projections.push_back(element);
      }
    }
  }
  return layout;
}

bool SamePlace(const TPlantedLayout::TElement& a, const TPlantedLayout::TElement& b) {
  return a.Offset == b.Offset && a.HeaderLength == b.HeaderLength && a.Length == b.Length;
}

bool SamePlaces(const TPlantedLayout& a, const TPlantedLayout& b) {
  if (a.TracksData != b.TracksData || a.TracksSize != b.TracksSize || a.CrcSlot.has_value() != b.CrcSlot.has_value() ||
      (a.CrcSlot && !SamePlace(*a.CrcSlot, *b.CrcSlot)) || a.Projections.size() != b.Projections.size())
    return false;
  for (std::size_t i = 0; i < a.Projections.size(); ++i)
    if (!SamePlace(a.Projections[i], b.Projections[i])) return false;
  return true;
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

// The muxer's own context, for a file that cannot be opened again: it
// cannot read, but making an element found after the header a Void needs no
// read.
class TMuxerWrites final : public TWrittenFile {
 public:
  explicit TMuxerWrites(AVIOContext* pb) : Pb(pb) {}
  std::optional<std::uint64_t> Size() override { return std::nullopt; }
  bool Read(std::uint64_t, std::span<std::uint8_t>) override { return false; }
  bool Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const std::int64_t end = FF.avio_seek(Pb, 0, SEEK_CUR);
    if (Pb->error < 0 || end < 0 || FF.avio_seek(Pb, std::int64_t(offset), SEEK_SET) < 0) return false;
    FF.avio_write(Pb, bytes.data(), int(bytes.size()));
    FF.avio_flush(Pb);
    const bool written = Pb->error >= 0;
    FF.avio_seek(Pb, end, SEEK_SET);
    return written;
  }

 private:
  AVIOContext* Pb;
};

// `oc`'s file, with everything the muxer wrote in it.
TWrittenFilePtr OpenAgain(AVFormatContext* oc, const TWrittenFileOpener& open) {
  if (!oc || !open) return nullptr;
  const auto name = LocalFileName(oc->url);
  if (!name) return nullptr;
  if (oc->pb) FF.avio_flush(oc->pb);
  if (TWrittenFilePtr file = open(*name)) return file;
  return oc->pb ? std::make_unique<TMuxerWrites>(oc->pb) : nullptr;
}

std::optional<THeader> ReadHeaderAt(TWrittenFile& file, std::uint64_t offset, std::uint64_t fileSize) {
  std::uint8_t bytes[12] = {};
  if (offset >= fileSize) return std::nullopt;
  const std::size_t length = std::size_t(std::min<std::uint64_t>(sizeof bytes, fileSize - offset));
  if (!file.Read(offset, std::span<std::uint8_t>(bytes, length))) return std::nullopt;
  return ParseHeader(std::span<const std::uint8_t>(bytes, length));
}

// Where the data of a level-1 Tracks element lies, and its size.
struct TTracksPlace {
  std::uint64_t DataOffset;
  std::uint64_t Size;
};

// Walks EBML header, Segment and the Segment's level-1 elements by their
// headers to the first Tracks element; none when the file is no Matroska
// as our muxer writes it.
std::optional<TTracksPlace> FindTracks(TWrittenFile& file, std::uint64_t fileSize) {
  const auto ebml = ReadHeaderAt(file, 0, fileSize);
  if (!ebml || ebml->Id != kEbmlHeaderId || !ebml->Size) return std::nullopt;
  const std::uint64_t segmentAt = std::uint64_t(ebml->Length()) + *ebml->Size;
  const auto segment = ReadHeaderAt(file, segmentAt, fileSize);
  if (!segment || segment->Id != kSegmentId) return std::nullopt;
  std::uint64_t at = segmentAt + std::uint64_t(segment->Length());
  const std::uint64_t end = segment->Size ? std::min(fileSize, at + *segment->Size) : fileSize;
  while (at < end) {
    const auto h = ReadHeaderAt(file, at, fileSize);
    // A cluster of unknown size ends the walk: nothing after it is level 1.
    if (!h || !h->Size) break;
    const std::uint64_t data = at + std::uint64_t(h->Length());
    if (*h->Size > end - std::min(end, data)) break;
    if (h->Id == kTracksId) return TTracksPlace{data, *h->Size};
    at = data + *h->Size;
  }
  return std::nullopt;
}

std::optional<TPlantedLayout> FindLayout(TWrittenFile& file, const std::vector<double>& rolls) {
  const auto fileSize = file.Size();
  if (!fileSize) return std::nullopt;
  const auto place = FindTracks(file, *fileSize);
  if (!place) return std::nullopt;
  // It lies inside the file, and the muxer holds as much of it itself.
  std::vector<std::uint8_t> tracks(place->Size);
  if (!file.Read(place->DataOffset, tracks)) return std::nullopt;
  return WalkTracks(tracks, place->DataOffset, rolls);
}

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  return FF.av_crc(FF.av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, data.data(), data.size()) ^ UINT32_MAX;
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

std::optional<TPlantedLayout> FindPlantedProjections(AVFormatContext* oc, const TWrittenFileOpener& open,
                                                     const std::vector<double>& rolls) {
  if (rolls.empty()) return std::nullopt;
  const TWrittenFilePtr file = OpenAgain(oc, open);
  return file ? FindLayout(*file, rolls) : std::nullopt;
}

std::vector<TProjectionOutcome> FinishPlantedProjections(AVFormatContext* oc, const TWrittenFileOpener& open,
                                                         std::optional<TPlantedLayout> layout,
                                                         const std::vector<double>& rolls, bool trailerWritten) {
  std::vector<TProjectionOutcome> outcomes(rolls.size(), TProjectionOutcome::Left);
  if (rolls.empty()) return outcomes;
  const TWrittenFilePtr file = OpenAgain(oc, open);
  if (!file) return outcomes;
  if (!layout) layout = FindLayout(*file, rolls);
  if (!layout) return outcomes;
  // The muxer wrote no projection for these tracks.
  for (std::size_t i = layout->Projections.size(); i < rolls.size(); ++i) outcomes[i] = TProjectionOutcome::Dropped;

  // The trailer writes the Tracks element again where the header put it,
  // from the same bytes: what is read now must agree with what was found
  // then, else the places found then stand and nothing read counts.
  std::vector<std::uint8_t> tracks(layout->TracksSize);
  std::optional<TPlantedLayout> now;
  if (file->Read(layout->TracksData, tracks)) now = WalkTracks(tracks, layout->TracksData, rolls);
  const bool readBack = now && SamePlaces(*now, *layout);
  const auto inTracks = [&](std::uint64_t offset) { return tracks.data() + (offset - layout->TracksData); };

  // Without its CRC-32 the Tracks element stays valid whatever the writes
  // below leave of it; a reader that checks the CRC would drop it whole.
  // Unread, the slot may hold either: a Void written over it is right for
  // both.
  if (layout->CrcSlot && (!readBack || now->HasCrc)) {
    const std::uint8_t voidId = kVoidId;
    if (!file->Write(layout->CrcSlot->Offset, std::span(&voidId, 1))) return outcomes;
    if (readBack) *inTracks(layout->CrcSlot->Offset) = voidId;
  }
  bool allWritten = true;
  for (std::size_t i = 0; i < layout->Projections.size(); ++i) {
    const TPlantedLayout::TElement& p = layout->Projections[i];
    if (trailerWritten && readBack && p.AsPlanted && now->Projections[i].AsPlanted) {
      std::uint8_t* start = inTracks(p.Offset);
      const std::span<std::uint8_t> data(start + p.HeaderLength, std::size_t(p.Length) - std::size_t(p.HeaderLength));
      MakeRectangular(*PlantedFields(data, rolls[i]));
      if (file->Write(p.Offset, std::span<const std::uint8_t>(start, std::size_t(p.Length)))) {
        outcomes[i] = TProjectionOutcome::Kept;
        continue;
      }
      // Part of it may be in the file now: no CRC-32 can be made for it.
      allWritten = false;
    }
    std::uint8_t header[9] = {};
    MakeVoid(header, p.HeaderLength, p.Length);
    if (!file->Write(p.Offset, std::span<const std::uint8_t>(header, std::size_t(VoidHeaderLength(p.HeaderLength))))) {
      allWritten = false;
      continue;
    }
    outcomes[i] = TProjectionOutcome::Dropped;
    if (readBack) MakeVoid(inTracks(p.Offset), p.HeaderLength, p.Length);
  }

  // The CRC-32 again, its value written while it is still a Void; it covers
  // the rest of the Tracks element's data.
  if (readBack && now->HasCrc && allWritten) {
    const TPlantedLayout::TElement& crc = *layout->CrcSlot;
    const std::size_t covered = std::size_t(crc.Offset - layout->TracksData + crc.Length);
    const std::uint32_t value = Crc32(std::span(tracks).subspan(covered));
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
    const std::uint8_t crcId = kCrc32Id;
    if (file->Write(crc.Offset + std::uint64_t(crc.HeaderLength), bytes)) file->Write(crc.Offset, std::span(&crcId, 1));
  }
  return outcomes;
}
