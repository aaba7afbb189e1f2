// Reading a file's stream parameters so that every stream is known from its
// own packets. The library's probe stops after a few seconds of the file; a
// picture that starts later than that (sound first, the camera joining later)
// is then known only from the header: no frame rate but its time base, the
// file's start for its own and no reorder delay. Such a file is opened once
// more and probed further, within bounds; the reader and the transcode both
// open their inputs this way, so they agree. Only a file that can be read
// from its start again is: a pipe keeps what the first probe found. Should
// the second open fail, the first stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct AVFormatContext;

// How far a further probe goes: at most this many bytes, and never beyond
// the file's length.
inline constexpr std::int64_t FurtherProbeBytes = 64LL * 1024 * 1024;

struct TProbeBounds {
  std::int64_t ProbeSize = 0;        // bytes
  std::int64_t AnalyzeDuration = 0;  // microseconds
};

// After avformat_find_stream_info: the bounds of a further probe when it left
// a picture stream unseen (one the chosen program keeps) and the file holds
// more than it read; none otherwise (every stream seen, the whole file read,
// or an input that cannot seek). A further probe is noted in the log at
// verbose level, from `sender`.
std::optional<TProbeBounds> FurtherProbeBounds(AVFormatContext* context, void* sender);

// Raises the probe bounds of a context not yet opened (bounds set by the
// user's own options stay where they are larger).
void RaiseProbeBounds(AVFormatContext* context, const TProbeBounds& bounds);

// Notes in the log at verbose level, from `sender`, that the further open
// failed for `reason` (the open's error text) and the first probe stands.
void NoteFurtherProbeFailed(void* sender, const std::string& reason);
