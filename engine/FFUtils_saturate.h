// Sums and differences of time stamps that stop at the ends of the 64-bit
// range: stamps of a broken file may lie anywhere, and a rescale that
// overflows gives the smallest value.
#pragma once

#include <cstdint>
#include <limits>

// The low end is one above the smallest value, which the libraries read as
// "no time": a stamp that had to stop there is still a time.
inline constexpr std::int64_t EarliestTime = std::numeric_limits<std::int64_t>::min() + 1;
inline constexpr std::int64_t LatestTime = std::numeric_limits<std::int64_t>::max();

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LatestTime : EarliestTime;
  return sum < EarliestTime ? EarliestTime : sum;
}

inline std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? LatestTime : EarliestTime;
  return difference < EarliestTime ? EarliestTime : difference;
}

// |a - b|, the largest value where it does not fit.
inline std::int64_t Distance(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d) || d == std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::max();
  return d < 0 ? -d : d;
}
