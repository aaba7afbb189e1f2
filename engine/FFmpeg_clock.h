// The clock of one input file, as the transcode loop reads it.
//
// A broken clock is one that disagrees with the rest of its input; a gap that
// the input's other streams agree with is content. So a packet is out of line
// only when its time departs by more than the threshold both from where its
// own stream leads and from the input's clock (the latest time the input's
// other streams have reached, on the corrected clock). It is then moved to
// where its stream leads, or, for a stream's first packet, to the input's
// clock; all later packets of the stream move with it. When every stream
// jumps together, the first to show it is moved against the others and each
// next one against the moved clock, so the input stays in step.
//
// A stream's first packet goes by the file's own start times: when they put
// the stream beyond the threshold from all the others (`TFileSpan::OutOfLine`)
// it moves by the distance between its start and the file's, else it stays.
// Only where the file does not say where the stream starts is its first
// packet held against the input's clock. A stream alone in its input never
// moves.
//
// Times are microseconds on the input's clock after its offsets. Stamps near
// the ends of the 64-bit range (a rescale that overflowed) are taken with
// sums that stop at the ends: such a packet lands as near its place as the
// range allows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class TInputClock {
 public:
  // `startShifts`: per stream of the file, how far its start lies from the
  // file's when the stream is out of line, 0 when it is in line, none when the
  // file does not tell.
  TInputClock(std::vector<std::optional<std::int64_t>> startShifts, std::int64_t threshold);

  struct TJump {
    bool Jumped = false;
    std::int64_t By = 0;  // µs taken off this packet's time (and its stream's)
  };
  // Takes one packet of `stream` at `time` (its dts, else its pts) lasting
  // `duration` (0 when unknown). The packet's stamps are to be moved back by
  // Correction(stream) afterwards; the result says whether this very packet
  // moved the stream's clock.
  TJump Take(int stream, std::int64_t time, std::int64_t duration);
  std::int64_t Correction(int stream) const;
  // Whether a packet of `stream` at `corrected` (on the corrected clock) would
  // be out of line now, so that Take would move it. A stream not read yet, or
  // one the file did not have, is never.
  bool OutOfLine(int stream, std::int64_t corrected) const;

 private:
  struct TStreamClock {
    std::int64_t Correction = 0;
    bool Read = false;
    std::int64_t Reached = 0;  // the last corrected time
    std::int64_t Step = 0;     // its usual distance to the next packet
  };
  // The furthest time the other streams reached; none when none was read.
  std::optional<std::int64_t> OthersReached(std::size_t stream) const;
  bool Departs(std::int64_t a, std::int64_t b) const;
  std::vector<TStreamClock> FStreams;
  std::vector<std::optional<std::int64_t>> FStartShifts;
  std::int64_t FThreshold;
};
