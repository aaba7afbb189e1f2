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
// A planted projection must be patched: a file left with it would ask
// players to show the pictures as a 360-degree view. Plant only where
// CanPatchWrittenFile holds, and when the patch cannot be made as written,
// the projection is voided whole so the copy plays as stored.
#pragma once

#include "FFLoad.h"
#include "FFUtils_upright.h"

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

enum class TProjectionOutcome {
  Kept,     // the track's projection is now rectangular with the roll
  Dropped,  // the projection was not as planted: it is now a Void element
  Missing,  // no projection found for the track; nothing changed for it
};

// After av_write_trailer: patches the projections planted in `oc`'s
// streams, whose rolls `rolls` lists in the order of the streams, in the
// file `oc` wrote, through `oc->pb`. The muxer writes the tracks in that
// order and a projection only where one was planted, so the n-th projection
// in the file is the n-th planted. One outcome per roll, in order; all
// Missing when the file could not be read or walked.
std::vector<TProjectionOutcome> MakeProjectionsRectangular(AVFormatContext* oc, const std::vector<double>& rolls);
