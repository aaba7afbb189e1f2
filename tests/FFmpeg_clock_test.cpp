// An input's clock: which packets are out of line with the rest of their
// input, and where they go.
#include "FFmpeg_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t S = 1000000;  // µs in a second
constexpr std::int64_t Threshold = 10 * S;

// One packet read: its stream, its time and duration (µs), and the time it
// must have on the corrected clock.
struct TPacket {
  int Stream;
  std::int64_t Time;
  std::int64_t Duration;
  std::int64_t Corrected;
};

struct TClockCase {
  const char* Name;
  std::vector<std::optional<std::int64_t>> StartShifts;
  std::vector<TPacket> Packets;
  int Jumps;  // packets that moved their stream's clock
};

void PrintTo(const TClockCase& c, std::ostream* os) { *os << c.Name; }

// Video at 25 and audio in 40 ms packets, interleaved, from `from` seconds
// for `seconds`, each time plus `shift` (µs) and expected at plus `expected`.
std::vector<TPacket> Interleaved(double from, double seconds, std::int64_t shift, std::int64_t expected,
                                 bool video = true, bool audio = true) {
  std::vector<TPacket> out;
  for (std::int64_t t = static_cast<std::int64_t>(from * S); t < static_cast<std::int64_t>((from + seconds) * S);
       t += 40000) {
    if (video) out.push_back({0, t + shift, 40000, t + expected});
    if (audio) out.push_back({1, t + shift, 40000, t + expected});
  }
  return out;
}

std::vector<TPacket> Join(std::initializer_list<std::vector<TPacket>> parts) {
  std::vector<TPacket> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class InputClock : public ::testing::TestWithParam<TClockCase> {};

TEST_P(InputClock, MovesOnlyWhatDisagreesWithTheRestOfItsInput) {
  const TClockCase c = GetParam();
  TInputClock clock(c.StartShifts, Threshold);
  int jumps = 0;
  for (std::size_t i = 0; i < c.Packets.size(); ++i) {
    const TPacket& p = c.Packets[i];
    jumps += clock.Take(p.Stream, p.Time, p.Duration).Jumped;
    ASSERT_EQ(p.Time - clock.Correction(p.Stream), p.Corrected) << "packet " << i << " of stream " << p.Stream;
  }
  EXPECT_EQ(jumps, c.Jumps);
}

const std::vector<std::optional<std::int64_t>> InLine = {0, 0};
const std::vector<std::optional<std::int64_t>> Unknown = {std::nullopt, std::nullopt};
constexpr std::int64_t Hours3 = 3 * 3600 * S;
constexpr std::int64_t Bottom = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Top = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, InputClock,
    ::testing::Values(
        TClockCase{"SoundFileIsLeftAlone", InLine, Interleaved(0, 4, 0, 0), 0},
        // Every stream jumps three hours at 2 s: each is moved once, and they
        // go on together where they stood.
        TClockCase{"AJumpOfEveryStreamIsClosed", InLine,
                   Join({Interleaved(0, 2, 0, 0), Interleaved(2, 2, Hours3, 0)}), 2},
        TClockCase{"AJumpBackOfEveryStreamIsClosed", InLine,
                   Join({Interleaved(0, 30, 0, 0), Interleaved(30, 2, -20 * S, 0)}), 2},
        // Video held from 1 s to 13 s while the sound runs on: content.
        TClockCase{"AHeldPictureWithSoundIsContent", InLine,
                   Join({Interleaved(0, 1, 0, 0), Interleaved(1, 12, 0, 0, false, true), Interleaved(13, 2, 0, 0)}),
                   0},
        // The same without sound: a stream alone keeps its stamps.
        TClockCase{"AStreamAloneKeepsItsGaps", InLine,
                   Join({Interleaved(0, 1, 0, 0, true, false), Interleaved(13, 2, 0, 0, true, false)}), 0},
        // A dub track starting at 12 s: the video has got there too.
        TClockCase{"ALateTrackWhereTheOthersStandIsContent", InLine,
                   Join({Interleaved(0, 12, 0, 0, true, false), Interleaved(12, 4, 0, 0)}), 0},
        // The file says the video starts an hour away from the sound: its
        // first packet moves by that, and all its others with it, even when
        // they come after all the sound.
        TClockCase{"AStreamOutOfLineFromItsStartMovesByTheFilesStarts", {3600 * S, 0},
                   Join({Interleaved(0, 2, 0, 0, false, true), Interleaved(0, 2, 3600 * S, 0, true, false)}), 1},
        // Without start times the first packet is held against the others.
        TClockCase{"WithoutStartTimesAFirstPacketGoesToTheInputsClock", Unknown,
                   Join({Interleaved(0, 1, 0, 0, false, true),
                         std::vector<TPacket>{{0, 3600 * S, 40000, 960000}, {0, 3600 * S + 40000, 40000, 1000000}}}),
                   1},
        // Within the threshold nothing is a jump.
        TClockCase{"AGapWithinTheThresholdStays", InLine,
                   Join({Interleaved(0, 1, 0, 0), Interleaved(1, 1, 9 * S, 9 * S)}), 0},
        // A rescale that overflowed gives the smallest stamp. It goes as near
        // its stream's lead (1 s) as a correction above "no time" allows; the
        // next packet is moved back to the lead after it, and the stream goes
        // on from there.
        TClockCase{"AStampAtTheBottomOfTheRange", InLine,
                   Join({Interleaved(0, 1, 0, 0), std::vector<TPacket>{{0, Bottom, 40000, -1}},
                         Interleaved(1, 1, 0, 40000, true, false)}),
                   2},
        // The file puts the pictures an hour after the sound, but their
        // stamps lie at the bottom of the range: moved back they stop at the
        // earliest time, which is still a time, not at "no time".
        TClockCase{"AStreamMovedBackPastTheBottomStopsAtTheEarliestTime", {3600 * S, 0},
                   Join({Interleaved(0, 1, 0, 0, false, true),
                         std::vector<TPacket>{{0, Bottom + 1, 40000, Bottom + 1},
                                              {0, Bottom + 40001, 40000, Bottom + 40001}}}),
                   0},
        // The top of the range while the sound stands before 0 (an encoder's
        // priming): moved to its lead exactly, the next one after it.
        TClockCase{"AStampAtTheTopOfTheRangeWhileTheOthersStandBeforeZero", InLine,
                   Join({Interleaved(-1, 1, 0, 0), std::vector<TPacket>{{0, Top, 40000, 0}},
                         Interleaved(0, 1, 0, 40000, true, false)}),
                   2},
        // A first packet at the top stays where the file puts it; the
        // stream's next packets are no jump from the sound, so they stay too.
        TClockCase{"AFirstStampAtTheTopOfTheRange", InLine,
                   Join({Interleaved(0, 1, 0, 0, false, true), std::vector<TPacket>{{0, Top, 40000, Top}},
                         Interleaved(1, 1, 0, 0)}),
                   0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
