#include "FFmpeg_clock.h"

#include "FFUtils_saturate.h"

#include <algorithm>
#include <utility>

TInputClock::TInputClock(std::vector<std::optional<std::int64_t>> startShifts, std::int64_t threshold)
    : FStreams(startShifts.size()), FStartShifts(std::move(startShifts)), FThreshold(threshold) {}

std::int64_t TInputClock::Correction(int stream) const {
  if (stream < 0 || static_cast<std::size_t>(stream) >= FStreams.size()) return 0;
  return FStreams[static_cast<std::size_t>(stream)].Correction;
}

std::optional<std::int64_t> TInputClock::OthersReached(std::size_t stream) const {
  // A sparse or ended stream lags behind and is outrun by the others.
  std::optional<std::int64_t> reached;
  for (std::size_t i = 0; i < FStreams.size(); ++i)
    if (i != stream && FStreams[i].Read)
      reached = reached ? std::max(*reached, FStreams[i].Reached) : FStreams[i].Reached;
  return reached;
}

bool TInputClock::Departs(std::int64_t a, std::int64_t b) const { return Distance(a, b) > FThreshold; }

bool TInputClock::OutOfLine(int stream, std::int64_t corrected) const {
  if (stream < 0 || static_cast<std::size_t>(stream) >= FStreams.size()) return false;
  const TStreamClock& own = FStreams[static_cast<std::size_t>(stream)];
  const std::optional<std::int64_t> inputClock = OthersReached(static_cast<std::size_t>(stream));
  return own.Read && inputClock && Departs(corrected, SaturatingAdd(own.Reached, own.Step)) &&
         Departs(corrected, *inputClock);
}

TInputClock::TJump TInputClock::Take(int stream, std::int64_t time, std::int64_t duration) {
  // A stream the file did not have when the run began is not the loop's.
  if (stream < 0 || static_cast<std::size_t>(stream) >= FStreams.size()) return {};
  TStreamClock& own = FStreams[static_cast<std::size_t>(stream)];
  // Where the input's other streams stand.
  const std::optional<std::int64_t> inputClock = OthersReached(static_cast<std::size_t>(stream));

  const std::int64_t t = SaturatingSub(time, own.Correction);
  std::int64_t target = t;
  if (own.Read) {
    const std::int64_t lead = SaturatingAdd(own.Reached, own.Step);
    if (inputClock && Departs(t, lead) && Departs(t, *inputClock)) target = lead;
  } else if (const auto& shift = FStartShifts[static_cast<std::size_t>(stream)]) {
    target = SaturatingSub(t, *shift);
  } else if (inputClock && Departs(t, *inputClock)) {
    target = *inputClock;
  }

  TJump jump;
  if (target != t) {
    jump.Jumped = true;
    jump.By = SaturatingSub(t, target);
    // From the stamp itself, not by adding to the old correction: that way a
    // correction that had to stop at an end of the range does not carry its
    // error on to the stream's later packets.
    own.Correction = SaturatingSub(time, target);
  }
  // The usual step: the packet's own duration, else the distance from the
  // last one when that is no jump.
  if (duration > 0 && duration <= FThreshold)
    own.Step = duration;
  else if (own.Read && target > own.Reached && Distance(target, own.Reached) <= FThreshold)
    own.Step = target - own.Reached;
  own.Reached = own.Read ? std::max(own.Reached, target) : target;
  own.Read = true;
  return jump;
}
