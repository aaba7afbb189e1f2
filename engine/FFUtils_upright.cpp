/*
 * Reads a stream's display matrix into a clockwise quarter turn, or flags it as mirrored or at an
 * odd angle, and derives the upright picture shape from that turn. TUprightPictures feeds each
 * frame through a video filter graph that runs the turn's libavfilter chain. The graph is built
 * lazily and rebuilt whenever a frame's source properties differ. The returned frame is owned here
 * and emptied on the next call or on Release.
 */
#include "FFUtils_upright.h"

#include <cmath>
#include <utility>

namespace {

// libavfilter's names for each turn, in the order of TUprightTurn.
constexpr const char* kTurnChains[] = {"", "transpose=dir=clock", "hflip,vflip", "transpose=dir=cclock"};

// The matrix's numbers are 16.16 fixed point: a quarter turn read back from
// it is off by far less than this.
constexpr double kAngleTolerance = 0.5;

}  // namespace

TDisplayTurn ReadDisplayTurn(const AVStream* stream) {
  TDisplayTurn result;
  if (!stream) return result;
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      FF.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // The matrix is 3x3 int32 values; shorter side data is treated as no turn.
  if (!matrix || size < 9 * sizeof(std::int32_t)) return result;
  // A negative determinant flips the picture over; the rotation read from
  // such a matrix is not the turn a player makes.
  const double determinant = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
  if (determinant < 0) {
    result.Mirrored = true;
    return result;
  }
  const double counterClockwise = FF.av_display_rotation_get(matrix);
  if (!std::isfinite(counterClockwise)) return result;
  // The returned angle is counter-clockwise, so it is negated and wrapped into [0, 360): 90
  // becomes -90, then 270, giving three quarters (CounterClockwise).
  double clockwise = std::fmod(-counterClockwise, 360.0);
  if (clockwise < 0) clockwise += 360.0;
  const double quarters = std::round(clockwise / 90.0);
  if (std::fabs(clockwise - quarters * 90.0) > kAngleTolerance) {
    result.OddDegrees = clockwise;
    return result;
  }
  // The modulo folds an angle such as 359.8, which rounds to four quarters, back to None.
  result.Turn = static_cast<TUprightTurn>(static_cast<int>(quarters) % 4);
  return result;
}

TPictureShape TurnedShape(TUprightTurn turn, TPictureShape shape) {
  if (turn != TUprightTurn::Clockwise && turn != TUprightTurn::CounterClockwise) return shape;
  std::swap(shape.Width, shape.Height);
  // An unknown pixel shape (0/1) stays unknown; a known one is inverted, so 4:3 becomes 3:4.
  if (shape.SampleAspect.num > 0 && shape.SampleAspect.den > 0)
    shape.SampleAspect = AVRational{shape.SampleAspect.den, shape.SampleAspect.num};
  return shape;
}

TPictureShape UprightShape(const AVStream& stream, TUprightTurn turn, const TPictureShape& coded) {
  TPictureShape stored = coded;
  // A zero numerator means the container states no pixel shape, so the coded pictures' own is
  // kept.
  if (stream.sample_aspect_ratio.num) stored.SampleAspect = stream.sample_aspect_ratio;
  return TurnedShape(turn, stored);
}

TPictureShape UprightShape(const AVStream& stream, TUprightTurn turn) {
  const AVCodecParameters& par = *stream.codecpar;
  return UprightShape(stream, turn, TPictureShape{par.width, par.height, par.sample_aspect_ratio});
}

AVFrame* TUprightPictures::Upright(AVFrame* frame) {
  if (FTurn == TUprightTurn::None || !frame) return frame;
  // Unrefs the previous output before FOut is filled again.
  Release();
  if (!FGraph.Configured() || FGraph.SourceDiffers(*frame)) {
    TFilterSource source;
    source.Width = frame->width;
    source.Height = frame->height;
    source.PixelFormat = static_cast<AVPixelFormat>(frame->format);
    source.SampleAspect = frame->sample_aspect_ratio;
    // The chain is indexed by the enum's value.
    if (FGraph.ConfigureFilters(source, frame->width, frame->height, source.PixelFormat,
                                kTurnChains[static_cast<int>(FTurn)], SWS_BICUBIC) < 0)
      return nullptr;
  }
  if (!FOut) FOut.reset(FF.av_frame_alloc());
  if (!FOut) return nullptr;
  if (FGraph.AddFrame(frame, frame->pts) < 0) return nullptr;
  // Zero means the graph gave no picture, which is reported as failure too.
  if (FGraph.GetFilteredVideoFrame(FOut.get(), nullptr) <= 0) return nullptr;
  FOut->pts = frame->pts;
  return FOut.get();
}

void TUprightPictures::Release() {
  if (FOut) FF.av_frame_unref(FOut.get());
}
