#include "FFmpeg_clock.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

TInputClock::TInputClock(std::vector<std::optional<std::int64_t>> startShifts, std::int64_t threshold)
    : FStreams(startShifts.size()), FStartShifts(std::move(startShifts)), FThreshold(threshold) {}

std::int64_t TInputClock::Correction(int stream) const {
  if (stream < 0 || static_cast<std::size_t>(stream) >= FStreams.size()) return 0;
  return FStreams[static_cast<std::size_t>(stream)].Correction;
}

TInputClock::TJump TInputClock::Take(int stream, std::int64_t time, std::int64_t duration) {
  // A stream the file did not have when the run began is not the loop's.
  if (stream < 0 || static_cast<std::size_t>(stream) >= FStreams.size()) return {};
  TStreamClock& own = FStreams[static_cast<std::size_t>(stream)];
  // Where the input's other streams stand: the furthest any of them got (a
  // sparse or ended stream lags behind and is outrun by the others).
  bool othersRead = false;
  std::int64_t inputClock = 0;
  for (std::size_t i = 0; i < FStreams.size(); ++i) {
    if (i == static_cast<std::size_t>(stream) || !FStreams[i].Read) continue;
    inputClock = othersRead ? std::max(inputClock, FStreams[i].Reached) : FStreams[i].Reached;
    othersRead = true;
  }
  const auto departs = [this](std::int64_t a, std::int64_t b) {
    // Differences of clocks hours apart still fit: stamps are far from the
    // ends of the range.
    return std::llabs(a - b) > FThreshold;
  };

  const std::int64_t t = time - own.Correction;
  std::int64_t target = t;
  if (own.Read) {
    const std::int64_t lead = own.Reached + own.Step;
    if (othersRead && departs(t, lead) && departs(t, inputClock)) target = lead;
  } else if (const auto& shift = FStartShifts[static_cast<std::size_t>(stream)]) {
    target = t - *shift;
  } else if (othersRead && departs(t, inputClock)) {
    target = inputClock;
  }

  TJump jump;
  if (target != t) {
    jump.Jumped = true;
    jump.By = t - target;
    own.Correction += jump.By;
  }
  // The usual step: the packet's own duration, else the distance from the
  // last one when that is no jump.
  if (duration > 0 && duration <= FThreshold)
    own.Step = duration;
  else if (own.Read && target > own.Reached && target - own.Reached <= FThreshold)
    own.Step = target - own.Reached;
  own.Reached = own.Read ? std::max(own.Reached, target) : target;
  own.Read = true;
  return jump;
}
