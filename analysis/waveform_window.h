#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The waveform view: the most recent whole bits of a sample stream, reduced
// to at most a given number of points for drawing.
namespace analysis {

struct WaveformPoints {
  std::vector<double> time;  // in bit periods, from the first bit shown
  std::vector<std::int16_t> level;
};

// The last `bits` whole bits of samples (samples_per_bit > 0); fewer when the
// stream is shorter. A partial bit at the start of samples is left out.
std::span<const std::int16_t> latest_bits(std::span<const std::int16_t> samples,
                                          int samples_per_bit, std::size_t bits);

// Every sample when they fit in max_points; otherwise the lowest and highest
// sample of each of max_points / 2 equal slices, in time order, so that no
// peak or glitch disappears from the drawing. max_points >= 2.
WaveformPoints reduce_for_drawing(std::span<const std::int16_t> samples, int samples_per_bit,
                                  std::size_t max_points);

}  // namespace analysis
