#pragma once

#include <cstdint>
#include <optional>
#include <span>

// How open the eye is: at each instant within the bit period the samples fall
// into those above the decision threshold (midway between the stream's
// extremes) and those below; the opening at that instant is the gap between
// the lowest of the upper ones and the highest of the lower ones. The eye's
// opening is the widest such gap, at its sampling instant.
namespace analysis {

struct EyeOpening {
  double height;     // lowest upper sample minus highest lower one; <= 0: the eye is closed
  int instant;       // samples after the bit boundary where it is widest, 0 .. samples_per_bit - 1
  double threshold;  // the decision level
  double upper, lower;  // the two levels that bound the opening there
};

// Nothing for fewer than two whole bits, or a stream that never leaves one level.
std::optional<EyeOpening> eye_opening(std::span<const std::int16_t> samples, int samples_per_bit);

}  // namespace analysis
