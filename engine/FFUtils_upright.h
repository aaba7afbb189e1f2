// Pictures that stand the way a player shows them. Phones store their
// pictures as the sensor reads them (landscape) and leave a display matrix
// in the container that tells players to turn them; the libraries of 2010
// did not report it, today's do, and today's converters turn the pictures
// before anything else sees them. So do the transcoder and the reader: a
// turned file then converts, reports its size and shows its thumbnail like
// the upright file a player shows.
//
// Only quarter turns are taken. A matrix that mirrors the picture, or turns
// it by an angle that is not a multiple of 90 degrees, leaves the pictures as
// stored (a matrix we cannot honour should not half-apply).
#pragma once

#include "FFLoad.h"
#include "FFmpeg_filters.h"

#include <optional>

// The clockwise turn a player gives the stored pictures.
enum class TUprightTurn { None, Clockwise, HalfTurn, CounterClockwise };

struct TDisplayTurn {
  TUprightTurn Turn = TUprightTurn::None;
  // The clockwise angle the matrix asks for, in [0, 360), when it asks for
  // one we leave alone (not a multiple of 90 degrees).
  std::optional<double> OddDegrees;
  bool Mirrored = false;
};

// What the stream's display matrix asks for; no matrix is no turn.
TDisplayTurn ReadDisplayTurn(const AVStream* stream);

// A picture's size and the shape of its pixels (0/1: not known).
struct TPictureShape {
  int Width = 0;
  int Height = 0;
  AVRational SampleAspect{0, 1};
};

// A quarter turn either way swaps the sides, and the pixel shape with them.
TPictureShape TurnedShape(TUprightTurn turn, TPictureShape shape);

// The shape a player shows of `stream`'s pictures, whose coded shape is
// `coded` (the stream's parameters when not given): the pixel shape the
// container states, where it states one, before the coded pictures' own
// (players honour the container's), then turned by `turn`. The reader, the
// input's defaults and the transcoder's set-up all take it from here, so
// they tell one shape.
TPictureShape UprightShape(const AVStream& stream, TUprightTurn turn, const TPictureShape& coded);
TPictureShape UprightShape(const AVStream& stream, TUprightTurn turn);

// Turns the pictures of one stream, one at a time, with libavfilter's own
// transpose and flips; the graph is built on the first picture and again when
// the pictures change size or format.
class TUprightPictures {
 public:
  explicit TUprightPictures(TUprightTurn turn) : FTurn(turn) {}
  TUprightPictures(const TUprightPictures&) = delete;
  TUprightPictures& operator=(const TUprightPictures&) = delete;

  TUprightTurn Turn() const { return FTurn; }
  // `frame` turned upright, with its time stamp and properties, in a frame
  // this object keeps until the next call (or Release); `frame` itself when
  // there is nothing to turn; nullptr when the picture could not be turned.
  // `frame` stays the caller's and is not changed.
  AVFrame* Upright(AVFrame* frame);
  // Lets go of the last turned picture.
  void Release();

 private:
  TUprightTurn FTurn;
  TVideoFilterGraph FGraph;
  TFramePtr FOut;
};
