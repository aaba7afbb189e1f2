// A copied picture's display turn in a Matroska output. Matroska keeps it in
// the video track's Projection element: a rectangular projection (type 0,
// the default) whose ProjectionPoseRoll is the counter-clockwise turn in
// degrees, as today's muxers write it and today's readers turn it back into
// a display matrix. The Matroska muxer of the libraries we run on writes a
// Projection only for spherical video, from the stream's spherical side
// data. So the transcoder plants an equirectangular projection with the
// roll, which makes the muxer write and size the element, and once the file
// is finished patches it in place: the type becomes rectangular, the
// projection's private data a Void element of the same length, and the
// Tracks element's CRC-32 is made again. The sizes of every element stay as
// written, so nothing else in the file moves.
//
// A planted projection must never stay: a file left with it asks players
// to show the pictures as a 360-degree view. So the transcoder plants only
// where CanPatchWrittenFile holds, finds the projections in the file right
// after the header, and at the end patches them only when the trailer was
// written and the file still reads as it did then. On any other way out (the
// file cannot be read back, a short read, a failed write, the run ended
// before the trailer) each planted projection is made a Void element whole,
// at the place found after the header, so the copy plays as stored. The
// Tracks element's CRC-32 is first made a Void too and written again last,
// so a write that fails on the way leaves the Tracks element with a CRC
// that holds or with none.
#pragma once

#include "FFLoad.h"
#include "FFUtils_upright.h"
#include "WrittenFile.h"

#include <cstdint>
#include <optional>
#include <vector>

// The ProjectionPoseRoll of a picture that players turn clockwise by
// `turn`: counter-clockwise degrees, in (-180, 180].
double ProjectionRoll(TUprightTurn turn);

// True when `oc` (opened, header not yet written) writes a local file that
// can be read back and written in place once the trailer is written.
bool CanPatchWrittenFile(const AVFormatContext* oc);

// Gives `stream` the spherical side data that makes the Matroska muxer
// write a Projection with `roll` (a quarter turn, not 0). False when there
// was no memory.
bool PlantProjectionRoll(AVStream& stream, double roll);

// Where the muxer wrote the planted projections: offsets in the file.
struct TPlantedLayout {
  std::uint64_t TracksData = 0;   // the data of the (first) Tracks element
  std::uint64_t TracksSize = 0;
  struct TElement {
    std::uint64_t Offset = 0;  // of the element's header
    int HeaderLength = 0;
    std::uint64_t Length = 0;  // header and data
    // Equirectangular with the roll planted for it, nothing else.
    bool AsPlanted = false;
  };
  // The Tracks element's CRC-32, or the Void that holds its place until the
  // trailer writes it; HasCrc tells which it was when read.
  std::optional<TElement> CrcSlot;
  bool HasCrc = false;
  // The projections in the order of the tracks, at most one per roll.
  std::vector<TElement> Projections;
};

// Right after the header: where the projections planted in `oc`'s streams,
// whose rolls `rolls` lists in the order of the streams, were written. The
// muxer writes the tracks in that order and a projection only where one was
// planted, so the n-th projection in the file is the n-th planted. None
// when the file could not be opened with `open`, read or walked.
std::optional<TPlantedLayout> FindPlantedProjections(AVFormatContext* oc, const TWrittenFileOpener& open,
                                                     const std::vector<double>& rolls);

enum class TProjectionOutcome {
  Kept,     // the track's projection is now rectangular with the roll
  Dropped,  // no planted projection is left for the track: it plays as stored
  Left,     // the planted projection may still be in the file
};

// Once the muxer is done with `oc`'s file (`trailerWritten` false when the
// run ended before its trailer was written): patches the planted
// projections, or voids them, as the top of this file tells. `layout` is
// what FindPlantedProjections found, none when it found nothing (the file is
// then walked again). One outcome per roll, in order.
std::vector<TProjectionOutcome> FinishPlantedProjections(AVFormatContext* oc, const TWrittenFileOpener& open,
                                                         std::optional<TPlantedLayout> layout,
                                                         const std::vector<double>& rolls, bool trailerWritten);
