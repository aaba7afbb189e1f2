// Small routines the transcoder and the media file reader share. Each part of
// this unit sits in its own section below; the parts do not depend on each
// other.
#pragma once

// <cstdint> first: FFmpeg's headers want the C99 constant macros in C++.
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/rational.h>
}

#include "FFUtils_texts.h"  // the error and time-stamp texts

#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVStream;

// ---- time-stamp correction of decoded pictures ------------------------------

struct TPtsCorrection {
  std::int64_t FaultyPtsCount;
  std::int64_t FaultyDtsCount;
  std::int64_t LastPts;
  std::int64_t LastDts;
};

void InitPtsCorrection(TPtsCorrection& ctx);

// Picks the reordered pts unless it has gone wrong more often than the dts;
// updates the counts and the last values seen.
std::int64_t GuessCorrectPts(TPtsCorrection& ctx, std::int64_t reorderedPts, std::int64_t dts);

// ---- whole-file reader ---------------------------------------------------------

// Reads a file into a buffer from av_malloc (release it with av_free) with a
// zero byte after the data; size counts that byte. Returns 0, -1 when the file
// cannot be opened or sized (or is too large), -12 when memory runs out.
int ReadWholeFile(const std::string& fileName, std::uint8_t*& buffer, int& size);

// ---- metadata, codec and media-type names ----------------------------------------

// The value of a metadata entry (case-insensitive key), else the default.
std::string GetMetadataValue(const AVDictionary* metadata, const std::string& key,
                             std::string_view defaultValue);

// The codec's name for reports, "name(long name)" when the library knows it;
// otherwise from the codec tag.
std::string GetCodecName(AVCodecID id, std::uint32_t codecTag, bool encoder);

// "Video", "Audio", "Data", "Subtitle", "Attachment", else "Unknown".
std::string MediaTypeName(int mediaType);

// ---- the kind of a stream ------------------------------------------------------------

// The kind a stream of an input is to this engine: the library's media type,
// except that a cover picture (a stream marked as the file's attached picture:
// album art, a film's poster, one still image) counts as an attachment. The
// libraries used to keep covers out of the stream list, so a song with its
// album art was a sound file; read as video, the one picture would become a
// film of one frame at the cover's clock rate. Whatever chooses, counts or
// describes a file's streams asks this; an explicit stream map alone takes a
// stream for what the library says it is.
AVMediaType StreamKind(const AVStream* stream);

// ---- time bases and the file's span -----------------------------------------------

// A stream's time base made usable for rescaling (a zero denominator takes the
// numerator's value, then 1). The stream itself is left alone: it may belong
// to a task that reads it at the same time.
AVRational UsableTimeBase(AVRational timeBase);

// "dts_delta_threshold"'s default: the reader, which has no options, measures
// with it.
constexpr std::int64_t DefaultJumpThresholdUs = 10'000'000;

// The file's start and duration in microseconds without the streams whose
// stamps lie beyond `threshold` from all the file's other streams.
struct TFileSpan {
  std::int64_t StartTime = AV_NOPTS_VALUE;
  std::int64_t Duration = AV_NOPTS_VALUE;
  std::vector<bool> OutOfLine;  // per stream index
};

// Streams whose spans lie within the threshold of each other belong together;
// of several such groups the one with the most streams counts (on a tie the
// one that starts nearest 0: a broken clock is a huge value), and the others
// are out of line. With one group, or one stream, the file reads as the
// library says.
TFileSpan SoundFileSpan(const AVFormatContext* ic, std::int64_t thresholdUs);
